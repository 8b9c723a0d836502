// The device frame under the power manager: sleeping and waking, vetoed sleep, power work against
// a removal, repeated device states, idle power-down, wake-up, and the WMI power settings.
#include <chrono>
#include <cstring>
#include <future>

#include "os/powerpnpdevice.h"
#include "os/tests/frame_fixture.h"

namespace zeq::os::test {
namespace {

POWER_STATE DeviceState(DEVICE_POWER_STATE state) {
    POWER_STATE power{};
    power.DeviceState = state;
    return power;
}

POWER_STATE System(SYSTEM_POWER_STATE state) {
    POWER_STATE power{};
    power.SystemState = state;
    return power;
}

TEST_F(FrameTest, SleepPowersTheDeviceDownAndWakingUp) {
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    ASSERT_EQ(SetSystemPowerState(PowerSystemSleeping3), STATUS_SUCCESS);
    EXPECT_EQ(Device()->DevicePower(), PowerDeviceD3);
    EXPECT_EQ(Device()->SystemPower(), PowerSystemSleeping3);
    EXPECT_EQ(RootDevicePowerState(pdo), PowerDeviceD3);
    EXPECT_EQ(RecordedDevicePowerState(Device()->Device()), PowerDeviceD3);
    EXPECT_EQ(script.gates.back(), kGatePause);
    EXPECT_EQ(Count("QueryPowerDown D3"), 1u);
    EXPECT_EQ(Count("DevicePowerChanged D3"), 1u);

    ASSERT_EQ(SetSystemPowerState(PowerSystemWorking), STATUS_SUCCESS);
    ASSERT_TRUE(WaitForWorkQueuesIdle());
    EXPECT_EQ(Device()->DevicePower(), PowerDeviceD0);
    EXPECT_EQ(Device()->SystemPower(), PowerSystemWorking);
    EXPECT_EQ(RootDevicePowerState(pdo), PowerDeviceD0);
    EXPECT_EQ(script.gates.back(), kGateRun);
    EXPECT_EQ(Count("DevicePowerChanged D0"), 1u);
}

TEST_F(FrameTest, ReturnToD0HasLostPowerAfterD3ThatLosesItOrAfterHibernation) {
    struct Case {
        SYSTEM_POWER_STATE sleep;
        BOOLEAN losesPowerInD3;
        const char* expected;
    };
    const Case cases[] = {
        {PowerSystemSleeping3, FALSE, "DevicePowerChanged D0"},
        {PowerSystemSleeping3, TRUE, "DevicePowerChanged D0 lost"},
        {PowerSystemHibernate, FALSE, "DevicePowerChanged D0 lost"},
    };
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "S" << c.sleep - 1 << " " << int(c.losesPowerInD3));
        script.losesPowerInD3 = c.losesPowerInD3;
        script.calls.clear();
        ASSERT_EQ(SetSystemPowerState(c.sleep), STATUS_SUCCESS);
        ASSERT_EQ(SetSystemPowerState(PowerSystemWorking), STATUS_SUCCESS);
        ASSERT_TRUE(WaitForWorkQueuesIdle());
        EXPECT_EQ(script.calls.back(), c.expected);
    }
}

TEST_F(FrameTest, VetoedSleepLeavesTheDeviceRunning) {
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    script.queryPowerDown = STATUS_UNSUCCESSFUL;
    EXPECT_EQ(SetSystemPowerState(PowerSystemSleeping3), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(Device()->DevicePower(), PowerDeviceD0);
    EXPECT_EQ(script.gates.back(), kGateRun);
    EXPECT_EQ(Count("DevicePowerChanged D3"), 0u);
    EXPECT_EQ(Count("DevicePowerChanged D0"), 0u);
}

// Work of the device that found it started (the wake permission's, queued as the system returned
// to working) is done with the controller before a surprise removal stops it under the work.
TEST_F(FrameTest, ARemovalWaitsForWorkStillUsingTheController) {
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    ASSERT_TRUE(WaitForWorkQueuesIdle());
    std::promise<void> inside, go;
    std::shared_future<void> goAhead = go.get_future().share();
    std::atomic<bool> first{true};
    std::atomic<bool> stoppedUnderTheWork{false};
    script.onIdleQuery = [&] {
        if (first.exchange(false)) {
            inside.set_value();
            goAhead.wait();
            stoppedUnderTheWork = script.stackStopped.load();
        }
    };
    ASSERT_EQ(PoSendRequest(pdo, IRP_MN_SET_POWER, SystemPowerState, System(PowerSystemWorking)), STATUS_SUCCESS);
    ASSERT_EQ(inside.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    auto removal = std::async(std::launch::async, [&] { return PnpSurpriseRemoveDevice(pdo); });
    EXPECT_EQ(removal.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    go.set_value();
    EXPECT_EQ(removal.get(), STATUS_SUCCESS);
    EXPECT_FALSE(stoppedUnderTheWork);
    EXPECT_TRUE(script.stackStopped);
    script.onIdleQuery = nullptr;
}

TEST_F(FrameTest, UnchangedSetPowerAfterAnAcceptedQueryResumesTheStack) {
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    // Accepted here; another device's veto makes the power manager send the unchanged state.
    ASSERT_EQ(
        PoSendRequest(pdo, IRP_MN_QUERY_POWER, SystemPowerState, System(PowerSystemSleeping3)),
        STATUS_SUCCESS);
    EXPECT_EQ(script.gates.back(), kGatePause);
    ASSERT_EQ(PoSendRequest(pdo, IRP_MN_SET_POWER, SystemPowerState, System(PowerSystemWorking)),
              STATUS_SUCCESS);
    ASSERT_TRUE(WaitForWorkQueuesIdle());
    EXPECT_EQ(script.gates.back(), kGateRun);
    EXPECT_EQ(script.calls.back(), "SetState 0");
    EXPECT_EQ(Count("DevicePowerChanged D0"), 0u);  // nothing was powered down
    EXPECT_EQ(Device()->DevicePower(), PowerDeviceD0);
    // The query mark is gone: activity in D3 powers up again.
    ASSERT_EQ(PoSendRequest(pdo, IRP_MN_SET_POWER, DevicePowerState, DeviceState(PowerDeviceD3)),
              STATUS_SUCCESS);
    Device()->SignalBusy();
    ASSERT_TRUE(WaitForWorkQueuesIdle());
    EXPECT_EQ(Device()->DevicePower(), PowerDeviceD0);
}

TEST_F(FrameTest, DeviceStateD3TwiceChangesOnce) {
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(
            PoSendRequest(pdo, IRP_MN_SET_POWER, DevicePowerState, DeviceState(PowerDeviceD3)),
            STATUS_SUCCESS);
    }
    EXPECT_EQ(Count("DevicePowerChanged D3"), 1u);
    EXPECT_EQ(Device()->DevicePower(), PowerDeviceD3);
    // PnP requests of a device in D3 wait for D0: activity brings it up first.
    EXPECT_EQ(PnpSendRequest(pdo, IRP_MN_QUERY_STOP_DEVICE), STATUS_SUCCESS);
    EXPECT_EQ(Device()->DevicePower(), PowerDeviceD0);
    EXPECT_EQ(PnpSendRequest(pdo, IRP_MN_CANCEL_STOP_DEVICE), STATUS_SUCCESS);
}

TEST_F(FrameTest, StackDeviceRegistersNoGuidAndNeverIdles) {
    const std::u16string hardwareKey =
        u"SYSTEM\\CurrentControlSet\\Hardware Profiles\\Current\\SYSTEM\\CurrentControlSet\\Enum"
        u"\\USB\\VID_0A12&PID_0001\\5&1&0&1\\Device Parameters";
    SetDword(hardwareKey, u"AllowAutoPowerManagement", 1);
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    EXPECT_TRUE(WmiRegistered(Device()->Device()));
    std::vector<GUID> guids;
    ASSERT_EQ(WmiRegisteredGuids(Device()->Device(), guids), STATUS_SUCCESS);
    EXPECT_TRUE(guids.empty());
    EXPECT_FALSE(Device()->IdleEnabled());
    EXPECT_FALSE(Device()->WakeArmed());
    EXPECT_FALSE(RootWaitWakePending(pdo));
}

TEST_F(FrameTest, IdleDevicePowersDownAndActivityBringsItBack) {
    script.idle = TRUE;
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    std::vector<UCHAR> on{1};
    ASSERT_EQ(WmiSetDataBlock(Device()->Device(), GUID_POWER_DEVICE_ENABLE, 0, on), STATUS_SUCCESS);
    ASSERT_TRUE(WaitForWorkQueuesIdle());
    ASSERT_TRUE(Device()->IdleEnabled());
    const ULONG inUse = SystemRequiredCount();
    m_clock->AdvanceMs(59'000);
    ASSERT_TRUE(WaitForWorkQueuesIdle());
    EXPECT_EQ(Device()->DevicePower(), PowerDeviceD0);
    m_clock->AdvanceMs(1'000);
    ASSERT_TRUE(WaitForWorkQueuesIdle());
    EXPECT_EQ(Device()->DevicePower(), PowerDeviceD3);
    EXPECT_EQ(Count("QueryPowerDown D3"), 1u);
    Device()->SignalBusy();
    ASSERT_TRUE(WaitForWorkQueuesIdle());
    EXPECT_EQ(Device()->DevicePower(), PowerDeviceD0);
    // Activity of a powered device restarts the timer and keeps the system in use.
    Device()->SignalBusy();
    ASSERT_TRUE(WaitForWorkQueuesIdle());
    EXPECT_GT(SystemRequiredCount(), inUse);
    m_clock->AdvanceMs(59'000);
    ASSERT_TRUE(WaitForWorkQueuesIdle());
    EXPECT_EQ(Device()->DevicePower(), PowerDeviceD0);
}

TEST_F(FrameTest, WakeIsArmedWhenStartedAndRearmedAfterWaking) {
    script.wake = TRUE;
    capabilities.DeviceState[PowerSystemSleeping3] = PowerDeviceD2;  // within DeviceWake
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    ASSERT_TRUE(WaitForWorkQueuesIdle());
    EXPECT_TRUE(RootWaitWakePending(pdo));
    EXPECT_EQ(Count("WakeArmed"), 1u);
    ASSERT_TRUE(CompleteRootWaitWake(pdo, STATUS_SUCCESS));
    ASSERT_TRUE(WaitForWorkQueuesIdle());
    EXPECT_EQ(Count("Woken"), 1u);
    EXPECT_TRUE(RootWaitWakePending(pdo));  // armed again
    // Sleeping within the wake range keeps it armed and uses the mapped device state.
    ASSERT_EQ(SetSystemPowerState(PowerSystemSleeping3), STATUS_SUCCESS);
    EXPECT_TRUE(RootWaitWakePending(pdo));
    EXPECT_EQ(Device()->DevicePower(), PowerDeviceD2);
    ASSERT_EQ(SetSystemPowerState(PowerSystemWorking), STATUS_SUCCESS);
    ASSERT_TRUE(WaitForWorkQueuesIdle());
    // Hibernation is beyond the wake range: disarmed.
    ASSERT_EQ(SetSystemPowerState(PowerSystemHibernate), STATUS_SUCCESS);
    EXPECT_FALSE(RootWaitWakePending(pdo));
}

// One byte of a data block, or the status.
NTSTATUS QueryByte(PDEVICE_OBJECT device, const GUID& guid, ULONG instance, ULONG room,
                   UCHAR* value) {
    std::vector<UCHAR> data;
    const NTSTATUS status = WmiQueryDataBlock(device, guid, instance, room, data);
    if (NT_SUCCESS(status)) {
        EXPECT_EQ(data.size(), 1u);
        *value = data.empty() ? 0xFF : data[0];
    }
    return status;
}

TEST_F(FrameTest, WmiQueriesAndSetsBothPowerSettings) {
    script.idle = TRUE;
    script.wake = TRUE;
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    PDEVICE_OBJECT device = Device()->Device();
    std::vector<GUID> guids;
    ASSERT_EQ(WmiRegisteredGuids(device, guids), STATUS_SUCCESS);
    ASSERT_EQ(guids.size(), 2u);
    EXPECT_EQ(std::memcmp(&guids[0], &GUID_POWER_DEVICE_WAKE_ENABLE, sizeof(GUID)), 0);
    EXPECT_EQ(std::memcmp(&guids[1], &GUID_POWER_DEVICE_ENABLE, sizeof(GUID)), 0);

    UCHAR value = 0;
    EXPECT_EQ(QueryByte(device, GUID_POWER_DEVICE_WAKE_ENABLE, 0, 1, &value), STATUS_SUCCESS);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(QueryByte(device, GUID_POWER_DEVICE_ENABLE, 0, 1, &value), STATUS_SUCCESS);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(QueryByte(device, GUID_POWER_DEVICE_ENABLE, 0, 0, &value), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(QueryByte(device, GUID_POWER_DEVICE_ENABLE, 1, 1, &value),
              STATUS_INVALID_DEVICE_REQUEST);
    const GUID unknown = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    EXPECT_EQ(QueryByte(device, unknown, 0, 1, &value), STATUS_WMI_GUID_NOT_FOUND);

    ASSERT_EQ(WmiSetDataBlock(device, GUID_POWER_DEVICE_ENABLE, 0, {1}), STATUS_SUCCESS);
    ASSERT_EQ(WmiSetDataBlock(device, GUID_POWER_DEVICE_WAKE_ENABLE, 0, {0}), STATUS_SUCCESS);
    ASSERT_TRUE(WaitForWorkQueuesIdle());
    EXPECT_EQ(QueryByte(device, GUID_POWER_DEVICE_ENABLE, 0, 1, &value), STATUS_SUCCESS);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(QueryByte(device, GUID_POWER_DEVICE_WAKE_ENABLE, 0, 1, &value), STATUS_SUCCESS);
    EXPECT_EQ(value, 0);
    EXPECT_TRUE(Device()->IdleEnabled());
    EXPECT_FALSE(RootWaitWakePending(pdo));  // wake no longer allowed: disarmed

    // Both saved in the hardware key.
    CHardwareKeySettings saved;
    ASSERT_EQ(saved.Load(pdo), STATUS_SUCCESS);
    EXPECT_TRUE(saved.AllowAutoPowerManagement());
    EXPECT_FALSE(saved.AllowDeviceWake());
}

}  // namespace
}  // namespace zeq::os::test
