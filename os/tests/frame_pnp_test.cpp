// The device frame under the PnP manager: state and run-gate sequences, refused queries,
// surprise removal, removal in the middle of I/O, the interface and the capabilities.
#include <algorithm>
#include <thread>

#include "os/tests/frame_fixture.h"

namespace zeq::os::test {
namespace {

TEST_F(FrameTest, StartCreatesTheControllerAndRunsTheWorker) {
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    ASSERT_NE(Device(), nullptr);
    EXPECT_EQ(Device()->PnpState(), kPnpStarted);
    EXPECT_EQ(script.gates.back(), kGateRun);
    ASSERT_GE(script.calls.size(), 2u);
    EXPECT_EQ(
        script.calls[0],
        "Create "
        "SYSTEM\\CurrentControlSet\\Control\\Class\\{E0CBF06C-CD8B-4647-BB8A-263B43F0F974}\\0000");
    EXPECT_EQ(script.calls[1], "StartStack");
}

TEST_F(FrameTest, StateAndRunGateFollowEachPnpRequest) {
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    struct Step {
        UCHAR minor;
        ULONG state;
        ULONG gate;
    };
    const Step steps[] = {
        {IRP_MN_QUERY_STOP_DEVICE, kPnpStopPending, kGatePause},
        {IRP_MN_CANCEL_STOP_DEVICE, kPnpStarted, kGateRun},
        {IRP_MN_QUERY_REMOVE_DEVICE, kPnpRemovePending, kGatePause},
        {IRP_MN_CANCEL_REMOVE_DEVICE, kPnpStarted, kGateRun},
        {IRP_MN_QUERY_STOP_DEVICE, kPnpStopPending, kGatePause},
        {IRP_MN_STOP_DEVICE, kPnpStopped, kGatePause},
        {IRP_MN_START_DEVICE, kPnpStarted, kGateRun},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.minor);
        EXPECT_EQ(PnpSendRequest(pdo, step.minor), STATUS_SUCCESS);
        EXPECT_EQ(Device()->PnpState(), step.state);
        EXPECT_EQ(script.gates.back(), step.gate);
    }
    EXPECT_EQ(Count("StopStack"), 1u);
    EXPECT_EQ(Count("StartStack"), 2u);
    // The cancels let the parked stack run again, and so does the stop that ends an accepted
    // query, before it waits for the worker and stops the stack.
    EXPECT_EQ(Count("SetState 0"), 3u);
    const auto released = std::find(script.calls.rbegin(), script.calls.rend(), "SetState 0");
    const auto stopped = std::find(script.calls.rbegin(), script.calls.rend(), "StopStack");
    EXPECT_GT(released - script.calls.rbegin(), stopped - script.calls.rbegin());
}

TEST_F(FrameTest, RefusedQueriesAreCancelledAndTheDeviceRunsAgain) {
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    script.queryExitAnswer = 1;
    for (auto sequence : {PnpStopDevice, PnpRemoveDevice}) {
        EXPECT_EQ(sequence(pdo), STATUS_UNSUCCESSFUL);
        ASSERT_NE(Device(), nullptr);
        EXPECT_EQ(Device()->PnpState(), kPnpStarted);
        EXPECT_EQ(script.gates.back(), kGateRun);
    }
    EXPECT_EQ(Count("PostStackRequest 2"), 2u);
    EXPECT_EQ(Count("StopStack"), 0u);
}

TEST_F(FrameTest, SurpriseRemovalThenRemoveStopsTheControllerOnce) {
    script.readyDuringStart = TRUE;
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    EXPECT_TRUE(InterfaceEnabled());
    EXPECT_EQ(PnpSendRequest(pdo, IRP_MN_SURPRISE_REMOVAL), STATUS_SUCCESS);
    EXPECT_EQ(Device()->PnpState(), kPnpSurpriseRemoved);
    EXPECT_EQ(script.gates.back(), kGateFail);
    EXPECT_FALSE(InterfaceEnabled());
    EXPECT_EQ(RecordedDevicePowerState(Device()->Device()), PowerDeviceD3);
    // Not powered: the REMOVE still gets through.
    EXPECT_EQ(PnpSendRequest(pdo, IRP_MN_REMOVE_DEVICE), STATUS_SUCCESS);
    EXPECT_EQ(pdo->AttachedDevice, nullptr);
    EXPECT_EQ(Count("StopStack"), 1u);
    EXPECT_EQ(m_driverObject->DeviceCount(), 0);
}

TEST_F(FrameTest, RemoveWaitsForRequestsInFlightBeforeGoingDown) {
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    PIO_REMOVE_LOCK lock = Device()->RemoveLock();
    ASSERT_EQ(IoAcquireRemoveLock(lock, this), STATUS_SUCCESS);  // a request in flight
    NTSTATUS removed = STATUS_PENDING;
    std::thread remover([&] { removed = PnpRemoveDevice(pdo); });
    while (!lock->Removed) {
        std::this_thread::yield();
    }
    // The removal waits: the lower drivers have not seen it.
    EXPECT_NE(pdo->AttachedDevice, nullptr);
    EXPECT_EQ(removed, STATUS_PENDING);
    IoReleaseRemoveLock(lock, this);
    remover.join();
    EXPECT_EQ(removed, STATUS_SUCCESS);
    EXPECT_EQ(pdo->AttachedDevice, nullptr);
}

TEST_F(FrameTest, InterfaceIsEnabledOnlyOnceStartedAndReady) {
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    EXPECT_FALSE(InterfaceEnabled());  // started, not ready
    Device()->ControllerReady();
    EXPECT_TRUE(InterfaceEnabled());
    EXPECT_EQ(PnpRemoveDevice(pdo), STATUS_SUCCESS);
    EXPECT_FALSE(InterfaceEnabled());
}

TEST_F(FrameTest, FailedControllerStartFailsTheStart) {
    script.startStatus = STATUS_INSUFFICIENT_RESOURCES;
    EXPECT_EQ(Start(), STATUS_INSUFFICIENT_RESOURCES);
    ASSERT_NE(Device(), nullptr);
    EXPECT_EQ(Device()->PnpState(), kPnpStopped);
    EXPECT_EQ(PnpSendRequest(pdo, IRP_MN_REMOVE_DEVICE), STATUS_SUCCESS);
    EXPECT_EQ(Count("StopStack"), 0u);
}

TEST_F(FrameTest, SecondControllerDeviceIsAConfigurationError) {
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    auto* second = new FakeStackDevice(m_driver, pdo, script);
    EXPECT_EQ(second->Status(), STATUS_DEVICE_CONFIGURATION_ERROR);
    delete second;
}

TEST_F(FrameTest, CapabilitiesOfAnotherVersionOrSizeAreRefused) {
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    struct Case {
        USHORT version;
        USHORT size;
        NTSTATUS status;
    };
    for (const Case& c : {Case{1, 64, STATUS_SUCCESS}, Case{2, 64, STATUS_UNSUCCESSFUL},
                          Case{1, 63, STATUS_UNSUCCESSFUL}}) {
        DEVICE_CAPABILITIES asked = PnpNewCapabilities();
        asked.Version = c.version;
        asked.Size = c.size;
        EXPECT_EQ(PnpQueryCapabilities(pdo, &asked), c.status) << c.version << " " << c.size;
    }
}

TEST_F(FrameTest, SurpriseRemovalOkWhenRemovableAndTheControllerAllowsIt) {
    script.surpriseOk = TRUE;
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    DEVICE_CAPABILITIES answer = PnpNewCapabilities();
    ASSERT_EQ(PnpQueryCapabilities(pdo, &answer), STATUS_SUCCESS);
    EXPECT_EQ(answer.SurpriseRemovalOK, 1u);
    EXPECT_EQ(answer.SystemWake, PowerSystemSleeping3);
}

}  // namespace
}  // namespace zeq::os::test
