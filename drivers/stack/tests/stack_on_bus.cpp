/*
 * Brings the stack driver up in this process on a USB adapter and takes it down again. Plug turns
 * a socket into an adapter spec, and PlugBackend loads the driver, makes the backend and the
 * optional capture, creates the device and hands it to the PnP manager; the first step that fails
 * ends the attempt. IsUp and WaitUntilUp look at the first controller of the process-wide CAPI
 * core, not at this object's device. The object holds a single device, so call Unplug before
 * plugging in another.
 */
#include "drivers/stack/tests/stack_on_bus.h"

#include <chrono>
#include <thread>

#include "os/StackDevice.h"
#include "platform/kernel/iomgr.h"
#include "platform/kernel/pnpmgr.h"
#include "platform/usb/backends.h"
#include "platform/usb/btsnoop.h"
#include "platform/usb/usbbus.h"

namespace zeq::stack::test {
namespace {

constexpr char kH4Prefix[] = "h4:";
constexpr ULONG kBtvirtManufacturer = 0x05F1;  // the company identifier btvirt reports

// The stack accepts a controller of that maker (its driver parameter "ManufacturerId").
bool AcceptManufacturer(ULONG identifier) {
    std::u16string path = u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Services\\stackhci\\Parameters";
    std::u16string name = u"ManufacturerId";
    // The lengths are in bytes without a terminator: the 14 characters of the value name give 28.
    // The strings only point into path and name, which must outlive the calls below.
    UNICODE_STRING keyName{static_cast<USHORT>(path.size() * 2), static_cast<USHORT>(path.size() * 2), path.data()};
    UNICODE_STRING valueName{static_cast<USHORT>(name.size() * 2), static_cast<USHORT>(name.size() * 2), name.data()};
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &keyName, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    HANDLE key = nullptr;
    // Opens the key if it is already there and creates it otherwise.
    if (!NT_SUCCESS(ZwCreateKey(&key, KEY_ALL_ACCESS, &attributes, 0, nullptr, 0, nullptr))) {
        return false;
    }
    const bool set = NT_SUCCESS(ZwSetValueKey(key, &valueName, 0, REG_DWORD, &identifier, sizeof identifier));
    ZwClose(key);
    return set;
}

constexpr GUID kBluetoothClass = {0xE0CBF06C, 0xCD8B, 0x4647, {0xBB, 0x8A, 0x26, 0x3B, 0x43, 0xF0, 0xF9, 0x74}};

}  // namespace

bool StackOnBus::LoadDriver() {
    // Runs once per process, and its outcome is kept: after a failure later calls return false
    // without another try, and a changed machine root does not install the driver again.
    static const bool loaded = [] {
        PDRIVER_OBJECT driver = nullptr;
        return NT_SUCCESS(StartDriver(StackDriverEntry, u"stackhci",
                                      u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\stackhci",
                                      &driver)) &&
               NT_SUCCESS(PnpInstallDriver(kBluetoothClass, u"USB\\VID_FFFF&PID_0001", u"stackhci", u""));
    }();
    return loaded;
}

bool StackOnBus::Plug(const std::string& socket, const std::string& options, std::string* error,
                      const std::string& capture) {
    if (socket.starts_with(kH4Prefix)) {
        return PlugBackend(socket, error, capture);
    }
    // Socket /tmp/a with options x becomes sim:/tmp/a,x; without options there is no trailing
    // comma.
    return PlugBackend("sim:" + socket + (options.empty() ? "" : "," + options), error, capture);
}

bool StackOnBus::PlugBackend(const std::string& spec, std::string* error, const std::string& capture) {
    if (!LoadDriver()) {
        *error = "the stack driver did not start";
        return false;
    }
    // Written before the device is added, because that is when the stack starts on the adapter.
    if (spec.starts_with(kH4Prefix) && !AcceptManufacturer(kBtvirtManufacturer)) {
        // A controller of another maker: the stack is told to accept it.
        *error = "the driver parameter ManufacturerId was not set";
        return false;
    }
    std::unique_ptr<usb::UsbBackend> backend = usb::MakeBackend(spec, error);
    if (backend == nullptr) {
        return false;
    }
    usb::UsbDeviceSettings settings;
    // An empty path leaves the capture unset. A capture that was asked for but cannot be created
    // fails the plug before any device exists.
    if (!capture.empty()) {
        settings.capture = usb::BtsnoopCapture::Create(capture, error);
        if (settings.capture == nullptr) {
            return false;
        }
    }
    // The device takes over the backend and the settings, so neither may be used after this call.
    m_pdo = usb::CreateUsbDevice(std::move(backend), std::move(settings), error);
    if (m_pdo == nullptr) {
        return false;
    }
    const NTSTATUS status = PnpAddDevice(m_pdo, usb::UsbDeviceNodeSpec(m_pdo, kBluetoothClass));
    // m_pdo stays set on this path, so Unplug, or the destructor through it, still removes the
    // device.
    if (!NT_SUCCESS(status)) {
        *error = "the stack did not start on the adapter: " + std::to_string(status);
        return false;
    }
    return true;
}

// A core that does not exist yet or has no controller counts as not up, so this can be polled from
// the start.
bool StackOnBus::IsUp() {
    CCapiManager* core = CCapiManager::Instance();
    CCapiController* controller = core != nullptr ? core->Controllers().First() : nullptr;
    return controller != nullptr && controller->IsReady() != 0;
}

bool StackOnBus::WaitUntilUp(unsigned timeoutMs) const {
    // Counts sleeps, not clock time. Each lasts at least a millisecond, so the real wait can
    // exceed timeoutMs; a timeout of 0 checks once without sleeping.
    for (unsigned waited = 0; !IsUp(); waited += 1) {
        if (waited >= timeoutMs) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void StackOnBus::Unplug() {
    if (m_pdo != nullptr) {
        // The PnP manager must let go of the device before it is deleted, since the stack is
        // attached to it. Clearing the pointer afterwards makes a second call, such as the
        // destructor's, do nothing.
        PnpRemoveDevice(m_pdo);
        usb::DeleteUsbDevice(m_pdo);
        m_pdo = nullptr;
    }
}

}  // namespace zeq::stack::test
