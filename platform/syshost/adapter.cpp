#include "platform/syshost/adapter.h"

#include <sys/stat.h>

#include <filesystem>

#include "platform/base/machine_settings.h"
#include "platform/base/trace.h"
#include "platform/kernel/pnpmgr.h"
#include "platform/usb/backends.h"
#include "platform/usb/usbbus.h"

namespace zeq::syshost {
namespace {

TraceTag kTag("syshost");

// The device setup class of Bluetooth radios, under which the stack driver is installed.
constexpr GUID kBluetoothClass = {0xE0CBF06C, 0xCD8B, 0x4647, {0xBB, 0x8A, 0x26, 0x3B, 0x43, 0xF0, 0xF9, 0x74}};

std::shared_ptr<usb::BtsnoopCapture> MachineCapture() {
    if (!LoadMachineSettings().btsnoopCapture) {
        return nullptr;
    }
    const std::filesystem::path path = usb::MachineCapturePath();
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    std::string error;
    std::shared_ptr<usb::BtsnoopCapture> capture = usb::BtsnoopCapture::Create(path, &error);
    if (!capture) {
        std::fprintf(stderr, "syshost: no capture: %s\n", error.c_str());
    }
    return capture;
}

}  // namespace

bool AdapterHost::Start(const std::string& spec, std::string* error) {
    std::unique_ptr<usb::UsbBackend> backend = usb::MakeBackend(spec, error);
    if (!backend) {
        return false;
    }
    usb::UsbDeviceSettings settings;
    settings.capture = MachineCapture();
    settings.onRemoved = [this] {
        std::lock_guard<std::mutex> hold(m_lock);
        m_gone = true;
        m_changed.notify_all();
    };
    m_pdo = usb::CreateUsbDevice(std::move(backend), std::move(settings), error);
    if (m_pdo == nullptr) {
        return false;
    }
    m_watcher = std::thread(&AdapterHost::WatchRemoval, this);
    const NTSTATUS status = PnpAddDevice(m_pdo, usb::UsbDeviceNodeSpec(m_pdo, kBluetoothClass));
    ZEQ_TRACE(kTag, "adapter %s: PnP add 0x%08X", spec.c_str(), static_cast<unsigned>(status));
    if (!NT_SUCCESS(status)) {
        std::fprintf(stderr, "syshost: adapter %s has no running driver (0x%08X)\n", spec.c_str(),
                     static_cast<unsigned>(status));
    }
    return true;
}

// The removal runs on a thread of its own: the bus reports it on its backend's thread, which
// must go on completing the device's requests while the drivers let go of it.
void AdapterHost::WatchRemoval() {
    std::unique_lock<std::mutex> hold(m_lock);
    m_changed.wait(hold, [this] { return m_gone || m_stopping; });
    if (m_gone && !m_stopping) {
        hold.unlock();
        ZEQ_TRACE(kTag, "adapter left the bus: surprise removal");
        PnpSurpriseRemoveDevice(m_pdo);
    }
}

void AdapterHost::Stop() {
    if (m_pdo == nullptr) {
        return;
    }
    bool gone;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        gone = m_gone;
        if (!gone) {
            m_stopping = true;
        }
        m_changed.notify_all();
    }
    m_watcher.join();
    if (!gone) {
        PnpRemoveDevice(m_pdo);
    }
    usb::DeleteUsbDevice(m_pdo);
    m_pdo = nullptr;
}

}  // namespace zeq::syshost
