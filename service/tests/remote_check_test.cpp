// The remote device check's machine against a transport that records what the machine sends.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "service/RemoteCheck.h"

namespace {

const uint8_t kAddress[6] = {1, 2, 3, 4, 5, 6};

class RecordingTransport : public CheckTransport {
public:
    std::vector<std::string> sent;
    std::map<std::string, DWORD> failing;  // action -> the error it answers
    bool plci = true;
    uint32_t reported = 0xFFFFFFFF;
    CheckResultRecord record = {};

    DWORD Connect(const uint8_t*, uint32_t& handle) override {
        handle = 0x1234;
        return Act("connect");
    }
    DWORD ReadRemoteName() override { return Act("name"); }
    DWORD ReadRemoteFeatures() override { return Act("features"); }
    DWORD ReadRemoteVersion() override { return Act("version"); }
    DWORD AskService(uint16_t profile) override { return Act("sdp " + std::to_string(profile)); }
    bool HasPlci() override { return plci; }
    DWORD Disconnect() override { return Act("disconnect"); }
    void FreeConnection() override { Act("free"); }
    void Abandon() override { Act("abandon"); }
    void StartConfirmed(const uint8_t*) override { Act("start-conf"); }
    void StopConfirmed() override { Act("stop-conf"); }
    void Report(uint32_t result, const CheckResultRecord& body) override {
        Act("report " + std::to_string(result));
        reported = result;
        record = body;
    }

    std::string Log() const {
        std::string all;
        for (const std::string& s : sent) all += (all.empty() ? "" : ", ") + s;
        return all;
    }

private:
    DWORD Act(const std::string& what) {
        sent.push_back(what);
        const auto it = failing.find(what);
        return it == failing.end() ? 0 : it->second;
    }
};

class RemoteCheckTest : public ::testing::Test {
protected:
    // Drives a check started with `mask` into `state` along its successful path (Stopping and
    // DisconnectingFailed by a stop and a failed features read), then forgets what was sent.
    void DriveTo(CheckState state, uint32_t mask = 0x0006) {
        ASSERT_EQ(check.Start(7, kAddress, mask), 0u);
        const CheckEvent path[] = {CheckEvent::Active, CheckEvent::NameDone, CheckEvent::FeaturesDone,
                                   CheckEvent::VersionDone, CheckEvent::DiscoveryDone, CheckEvent::DiscoveryDone};
        if (state == CheckState::Stopping) {
            check.OnEvent(CheckEvent::Active, 0);
            check.OnEvent(CheckEvent::Stop, 0);
        } else if (state == CheckState::DisconnectingFailed) {
            check.OnEvent(CheckEvent::Active, 0);
            check.OnEvent(CheckEvent::NameDone, 0);
            check.OnEvent(CheckEvent::FeaturesDone, 0x4711);
        } else {
            for (CheckEvent event : path) {
                if (check.State() == state) break;
                check.OnEvent(event, 0);
            }
        }
        ASSERT_EQ(check.State(), state);
        transport.sent.clear();
    }

    RecordingTransport transport;
    CRemoteCheck check{transport};
};

TEST_F(RemoteCheckTest, AMaskOfZeroAsksTheDefaultProfilesInOrderAndReportsSuccess) {
    ASSERT_EQ(check.Start(7, kAddress, 0), 0u);
    check.OnEvent(CheckEvent::Active, 0);
    check.KeepName("remote", 6);
    check.OnEvent(CheckEvent::NameDone, 0);
    check.KeepFeatures(0x11, 0x22);
    check.OnEvent(CheckEvent::FeaturesDone, 0);
    check.KeepVersion(3, 4, 5);
    check.OnEvent(CheckEvent::VersionDone, 0);
    while (check.State() == CheckState::Discovering) check.OnEvent(CheckEvent::DiscoveryDone, 0);
    EXPECT_EQ(check.State(), CheckState::DisconnectingDone);
    check.OnEvent(CheckEvent::Gone, 0);
    EXPECT_EQ(transport.Log(),
              "start-conf, connect, name, features, version, sdp 1, sdp 2, sdp 3, sdp 4, sdp 7, sdp 8, sdp 9, "
              "sdp 10, sdp 11, sdp 13, sdp 14, sdp 15, disconnect, free, report 0");
    EXPECT_EQ(transport.record.deviceHandle, 7u);
    EXPECT_EQ(transport.record.connection, 0u);
    EXPECT_STREQ(transport.record.name, "remote");
    EXPECT_EQ(transport.record.features2, 0x22u);
    EXPECT_EQ(transport.record.companyId, 5u);
    EXPECT_FALSE(check.IsRunning());
}

TEST_F(RemoteCheckTest, AMaskOfOnlyBitZeroAsksNoProfile) {
    ASSERT_EQ(check.Start(7, kAddress, 0x0001), 0u);
    for (CheckEvent event : {CheckEvent::Active, CheckEvent::NameDone, CheckEvent::FeaturesDone,
                             CheckEvent::VersionDone, CheckEvent::Gone})
        check.OnEvent(event, 0);
    EXPECT_EQ(transport.Log(), "start-conf, connect, name, features, version, disconnect, free, report 0");
}

TEST_F(RemoteCheckTest, TheVersionNotReadLeavesTheCompanyUnknown) {
    ASSERT_EQ(check.Start(7, kAddress, 0), 0u);
    check.OnEvent(CheckEvent::Gone, 0x3301);
    EXPECT_EQ(transport.reported, 0x3301u);
    EXPECT_EQ(transport.record.companyId, 0xFFFFu);
}

TEST_F(RemoteCheckTest, ThirtyThreeServicesKeepTheFirstThirtyTwo) {
    ASSERT_EQ(check.Start(7, kAddress, 0), 0u);
    const std::string longName(80, 'n');
    int kept = 0;
    for (int i = 0; i < 33; ++i) kept += check.AddService(static_cast<uint16_t>(i), longName.data(), longName.size());
    EXPECT_EQ(kept, 32);
    check.OnEvent(CheckEvent::Gone, 0);
    EXPECT_EQ(transport.record.serviceCount, 32u);
    EXPECT_EQ(transport.record.services[31].profileId, 31u);
    EXPECT_EQ(std::string(transport.record.services[0].name), std::string(49, 'n'));
}

TEST_F(RemoteCheckTest, ASecondCheckWhileOneRunsIsBusy) {
    ASSERT_EQ(check.Start(7, kAddress, 0), 0u);
    EXPECT_EQ(check.Start(7, kAddress, 0), 32776u);
    EXPECT_EQ(transport.Log(), "start-conf, connect");
}

TEST_F(RemoteCheckTest, StopWhileIdleIsConfirmedAtOnce) {
    EXPECT_EQ(check.Stop(), 0u);
    EXPECT_EQ(transport.Log(), "stop-conf");
}

TEST_F(RemoteCheckTest, ForgettingARunningCheckDisconnectsItsConnection) {
    DriveTo(CheckState::ReadingFeatures);
    check.Forget();
    EXPECT_EQ(transport.Log(), "abandon");
    EXPECT_FALSE(check.IsRunning());
    check.OnEvent(CheckEvent::Gone, 0);
    EXPECT_EQ(transport.Log(), "abandon");
}

// (state, event, info) -> state after, what was sent.
struct Step {
    CheckState from;
    CheckEvent event;
    uint32_t info;
    CheckState to;
    const char* sent;
    const char* failing = "";  // an action that fails with 0x2001
};

class RemoteCheckTable : public RemoteCheckTest, public ::testing::WithParamInterface<Step> {};

TEST_P(RemoteCheckTable, Step) {
    const Step& step = GetParam();
    DriveTo(step.from);
    if (*step.failing) transport.failing[step.failing] = 0x2001;
    check.OnEvent(step.event, step.info);
    EXPECT_EQ(check.State(), step.to);
    EXPECT_EQ(transport.Log(), step.sent);
}

using S = CheckState;
using E = CheckEvent;
INSTANTIATE_TEST_SUITE_P(
    Events, RemoteCheckTable,
    ::testing::Values(
        // The successful path.
        Step{S::Connecting, E::Active, 0, S::ReadingName, "name"},
        Step{S::ReadingName, E::NameDone, 0, S::ReadingFeatures, "features"},
        Step{S::ReadingFeatures, E::FeaturesDone, 0, S::ReadingVersion, "version"},
        Step{S::ReadingVersion, E::VersionDone, 0, S::Discovering, "sdp 1"},
        Step{S::Discovering, E::DiscoveryDone, 0, S::Discovering, "sdp 2"},
        // Events out of their state change nothing.
        Step{S::ReadingName, E::FeaturesDone, 0, S::ReadingName, ""},
        Step{S::Connecting, E::NameDone, 0, S::Connecting, ""},
        // The connection ending early.
        Step{S::Connecting, E::Gone, 0, S::Idle, "free, report 32781"},
        Step{S::Discovering, E::Gone, 0, S::Idle, "free, report 32781"},
        Step{S::ReadingVersion, E::Gone, 0x3310, S::Idle, "free, report 13072"},
        // Stops.
        Step{S::Connecting, E::Stop, 0, S::Stopping, "disconnect"},
        Step{S::ReadingName, E::Stop, 0, S::Stopping, "disconnect"},
        Step{S::Stopping, E::Gone, 0, S::Idle, "free, stop-conf"},
        Step{S::Stopping, E::Active, 0, S::Stopping, "disconnect"},
        Step{S::Stopping, E::Stop, 0, S::Stopping, ""},
        Step{S::Stopping, E::NameDone, 0x2002, S::Idle, "free, stop-conf"},
        Step{S::ReadingName, E::Stop, 0, S::Idle, "disconnect, free, stop-conf", "disconnect"},
        // Failures.
        Step{S::ReadingFeatures, E::FeaturesDone, 0x4711, S::DisconnectingFailed, "disconnect"},
        Step{S::DisconnectingFailed, E::Gone, 0, S::Idle, "free, report 18193"},
        Step{S::DisconnectingFailed, E::Gone, 0x3316, S::Idle, "free, report 18193"},
        Step{S::DisconnectingFailed, E::Stop, 0, S::Stopping, ""},
        Step{S::Connecting, E::Active, 0, S::DisconnectingFailed, "name, disconnect", "name"},
        Step{S::ReadingFeatures, E::FeaturesDone, 0x4711, S::Idle, "disconnect, free, report 8193", "disconnect"},
        Step{S::Connecting, E::Gone, 0x3304, S::Idle, "free, report 13060"}));

TEST_F(RemoteCheckTest, AStopDuringTheNameReadEndsWithTheStopConfirmationAlone) {
    DriveTo(CheckState::ReadingName);
    EXPECT_EQ(check.Stop(), 0u);
    check.OnEvent(CheckEvent::Gone, 0);
    EXPECT_EQ(transport.Log(), "disconnect, free, stop-conf");
    EXPECT_EQ(transport.reported, 0xFFFFFFFFu);
}

TEST_F(RemoteCheckTest, AConnectionThatCannotBeMadeIsReported) {
    transport.failing["connect"] = 32772;
    ASSERT_EQ(check.Start(7, kAddress, 0), 0u);
    EXPECT_EQ(transport.Log(), "start-conf, connect, report 32772");
    EXPECT_FALSE(check.IsRunning());
}

}  // namespace
