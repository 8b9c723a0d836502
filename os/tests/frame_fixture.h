#pragma once
// A driver built on the device frame, started by the PnP manager on a root-bus device, with a
// fake hardware controller whose answers the test sets and whose calls it reads.
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "os/controllerdevice.h"
#include "os/driver.h"
#include "os/tests/machine_registry.h"
#include "platform/kernel/iomgr.h"
#include "platform/kernel/pnpmgr.h"

namespace zeq::os::test {

constexpr GUID kStackInterface = {
    0x4CB48F9C, 0x502E, 0x45AD, {0x99, 0x9C, 0x50, 0xCE, 0xE9, 0x3A, 0xFB, 0x34}};

// What the fake controller answers, and what it was told.
struct ControllerScript {
    BOOLEAN idle = FALSE;
    BOOLEAN wake = FALSE;
    BOOLEAN surpriseOk = FALSE;
    BOOLEAN losesPowerInD3 = FALSE;
    ULONG queryExitAnswer = 0;
    NTSTATUS queryPowerDown = STATUS_SUCCESS;
    BOOLEAN readyDuringStart = FALSE;
    NTSTATUS startStatus = STATUS_SUCCESS;
    ULONG state = 0;
    std::vector<std::string> calls;
    std::vector<ULONG> gates;
    // Runs in every SupportsIdlePowerDown (on whichever thread asks) when set.
    std::function<void()> onIdleQuery;
    std::atomic<bool> stackStopped{false};
};

// The controller the frame's tests script (not capi_fixture.h's FakeController: os_tests links
// both, and two classes of one name would be one class to the linker).
class ScriptedController : public CCtlrInterface {
public:
    explicit ScriptedController(ControllerScript& script) : m_script(script) {}
    BOOLEAN SupportsPowerManagement() override { return TRUE; }
    BOOLEAN SupportsIdlePowerDown() override {
        if (m_script.onIdleQuery) {
            m_script.onIdleQuery();
        }
        return m_script.idle;
    }
    BOOLEAN SupportsPowerState(DEVICE_POWER_STATE state) override { return state != PowerDeviceD1; }
    BOOLEAN CanWake(DEVICE_POWER_STATE* deepest) override {
        *deepest = PowerDeviceD2;
        return m_script.wake;
    }
    BOOLEAN SurpriseRemovalOk() override { return m_script.surpriseOk; }
    NTSTATUS QueryPowerDown(DEVICE_POWER_STATE target, BOOLEAN) override {
        Log("QueryPowerDown D" + std::to_string(target - 1));
        return m_script.queryPowerDown;
    }
    BOOLEAN LosesPowerInD3() override { return m_script.losesPowerInD3; }
    VOID DevicePowerChanged(DEVICE_POWER_STATE state, BOOLEAN powerLost) override {
        Log("DevicePowerChanged D" + std::to_string(state - 1) + (powerLost ? " lost" : ""));
        m_devicePowerState = state;
    }
    NTSTATUS SetWakeArmed(BOOLEAN armed) override {
        Log(armed ? "WakeArmed" : "WakeDisarmed");
        return STATUS_SUCCESS;
    }
    VOID SetWoken() override { Log("Woken"); }
    ULONG GetState() override { return m_script.state; }
    VOID SetState(ULONG state) override {
        m_script.state = state;
        Log("SetState " + std::to_string(state));
    }
    ULONG PostStackRequest(ULONG code) override {
        Log("PostStackRequest " + std::to_string(code));
        if (m_script.queryExitAnswer == 0) {
            m_script.state = 2;  // the stack parks until the exit or the cancel
        }
        return m_script.queryExitAnswer;
    }

private:
    void Log(const std::string& call) { m_script.calls.push_back(call); }
    ControllerScript& m_script;
};

class FakeStackDevice : public CControllerDevice {
public:
    FakeStackDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo, ControllerScript& script)
        : CControllerDevice(driver, pdo,
                            CDeviceSpec{nullptr, 0x8001, 0, FALSE,
                                        DO_BUFFERED_IO | DO_POWER_PAGABLE, &kStackInterface}),
          m_script(script) {}

    using CPnpDevice::RemoveLock;

protected:
    VOID SetRunGate(ULONG gate) override { m_script.gates.push_back(gate); }
    CTransport* CreateTransport() override { return nullptr; }
    NTSTATUS CreateHardwareController(PCUNICODE_STRING path, CCtlrInterface** out) override {
        m_script.calls.push_back("Create " +
                                 std::string(path->Buffer, path->Buffer + path->Length / 2));
        *out = new ScriptedController(m_script);
        return STATUS_SUCCESS;
    }
    NTSTATUS StartStack(CCtlrInterface*, PCUNICODE_STRING) override {
        m_script.calls.push_back("StartStack");
        if (m_script.readyDuringStart) {
            ControllerReady();
        }
        return m_script.startStatus;
    }
    VOID StopStack(CCtlrInterface*) override {
        m_script.stackStopped = true;
        m_script.calls.push_back("StopStack");
    }

private:
    ControllerScript& m_script;
};

class FakeDriver : public CDriver {
public:
    explicit FakeDriver(ControllerScript& script) : m_script(script) {}
    NTSTATUS AddDevice(PDEVICE_OBJECT pdo) override {
        auto* device = new FakeStackDevice(DriverObject(), pdo, m_script);
        const NTSTATUS status =
            device == nullptr ? STATUS_INSUFFICIENT_RESOURCES : device->Status();
        if (!NT_SUCCESS(status)) {
            delete device;
            return status;
        }
        device->FinishInit();
        m_device = device;
        return status;
    }
    FakeStackDevice* m_device = nullptr;

private:
    ControllerScript& m_script;
};

class FrameTest : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        ASSERT_EQ(PnpInstallDriver(kBluetoothClass, u"USB\\VID_0A12&PID_0001", u"stackhci", u""),
                  STATUS_SUCCESS);
        m_driverObject = new FakeDriver(script);
        UNICODE_STRING path;
        RtlInitUnicodeString(&path, kServiceKey);
        ASSERT_EQ(m_driverObject->Initialize(m_driver, &path), STATUS_SUCCESS);
        capabilities.Size = sizeof capabilities;
        capabilities.Version = 1;
        capabilities.Removable = 1;
        capabilities.DeviceState[PowerSystemWorking] = PowerDeviceD0;
        for (int s = PowerSystemSleeping1; s <= PowerSystemShutdown; ++s) {
            capabilities.DeviceState[s] = PowerDeviceD3;
        }
        capabilities.SystemWake = PowerSystemSleeping3;
        capabilities.DeviceWake = PowerDeviceD2;
    }

    void TearDown() override {
        if (CurrentSystemPowerState() != PowerSystemWorking) {
            SetSystemPowerState(PowerSystemWorking);
            WaitForWorkQueuesIdle();
        }
        if (pdo != nullptr) {
            if (Device() != nullptr) {
                EXPECT_EQ(PnpSurpriseRemoveDevice(pdo), STATUS_SUCCESS);
            }
            DeleteRootDevice(pdo);
        }
        CDriver::DriverUnloadRoutine(m_driver);
        m_driver->DriverUnload = [](PDRIVER_OBJECT) {};
        delete m_driverObject;
        DriverTest::TearDown();
    }

    // The root-bus device and its driver's stack, started.
    NTSTATUS Start() {
        pdo = CreateRootDevice(capabilities);
        const DeviceNodeSpec spec{u"USB\\VID_0A12&PID_0001\\5&1&0&1",
                                  {u"USB\\VID_0A12&PID_0001&REV_0100", u"USB\\VID_0A12&PID_0001"},
                                  kBluetoothClass,
                                  ULONG{1}};
        return PnpAddDevice(pdo, spec);
    }

    FakeStackDevice* Device() {
        return pdo != nullptr && pdo->AttachedDevice != nullptr ? m_driverObject->m_device
                                                                : nullptr;
    }

    size_t Count(const std::string& call) const {
        size_t n = 0;
        for (const std::string& c : script.calls) {
            n += c == call ? 1 : 0;
        }
        return n;
    }

    bool InterfaceEnabled() const { return !EnabledDeviceInterfaces(kStackInterface).empty(); }

    ControllerScript script;
    DEVICE_CAPABILITIES capabilities{};
    PDEVICE_OBJECT pdo = nullptr;
    FakeDriver* m_driverObject = nullptr;
};

}  // namespace zeq::os::test
