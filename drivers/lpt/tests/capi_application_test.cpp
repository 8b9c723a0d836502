// The printer profile application: registration and listening, the stack's Connect To Profile
// Requests, the numbered data blocks, close with its waits, and the registration retries.
#include "drivers/lpt/capi_application.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "drivers/lpt/tests/recording_binding.h"
#include "platform/base/handle_table.h"
#include "platform/kernel/tests/kernel_fixture.h"

namespace lpttest {
namespace capi_application_test {

constexpr ULONG kPlci = 0x101;
constexpr ULONG kNcci = 0x10101;
const char kServiceName[] = "Bluetooth Printer Port (LPT1)";

class Application : public CCapiApplication {
public:
    VOID OnControlChannelUp() override { events.push_back("up"); }
    VOID OnControlChannelDown() override { events.push_back("down"); }
    VOID OnDataConfirmed(CByteBuffer*, ULONG info) override {
        events.push_back("confirmed " + std::to_string(info));
    }
    VOID OnDataReceived(CByteBuffer* buffer) override {
        received.assign(buffer->Data(), buffer->Data() + buffer->Length());
    }

    std::vector<std::string> events;
    Bytes received;
};

class CapiApplicationTest : public zeq::KernelTest {
protected:
    CapiApplicationTest() {
        binder.binding = &binding;
        BtPp_SetStackBinder(&binder);
        EXPECT_TRUE(application.RegisterProfile(kServiceName, 11, 0));
        EXPECT_EQ(application.State(), kLinkRegistered);
        application.SetApplId(2);
    }
    ~CapiApplicationTest() override { BtPp_SetStackBinder(nullptr); }

    // The messages put since the last call, every put completed.
    std::vector<Bytes> Puts() { return CompletePuts(binding, application); }

    VOID Deliver(UCHAR command, UCHAR subcommand, ULONG id, const Bytes& parameters) {
        lpttest::Deliver(application, command, subcommand, id, parameters);
    }

    // A Connect To Profile Request: ProfileId, an echoed structure, the address, a name.
    VOID AskToConnect(ULONG id, USHORT profile) {
        const Bytes address = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
        Bytes parameter = {
            static_cast<UCHAR>(profile), static_cast<UCHAR>(profile >> 8), 2, 0xE1, 0xE2, 6};
        parameter.insert(parameter.end(), address.begin(), address.end());
        parameter.insert(parameter.end(), {3, 'H', 'C', 'R'});
        Bytes facility = {kSelectorConnectToProfile, 0, static_cast<UCHAR>(parameter.size())};
        facility.insert(facility.end(), parameter.begin(), parameter.end());
        Deliver(kCmdFacility, kSubInd, id, facility);
    }

    // Up to the active B3 connection of a connection the stack asked for.
    VOID ConnectAll() {
        AskToConnect(1, 11);
        Deliver(kCmdConnect, kSubConf, kPlci, {0, 0});
        Deliver(kCmdConnectActive, kSubInd, kPlci, {0, 0});
        Deliver(kCmdConnectB3, kSubConf, kNcci, {0, 0});
        Deliver(kCmdConnectB3Active, kSubInd, kNcci, {0});
        Puts();
        ASSERT_EQ(application.State(), kLinkB3Active);
    }

    ScriptedBinder binder;
    RecordingBinding binding;
    Application application;
};

TEST_F(CapiApplicationTest, RegistersAndListensForTheProfile) {
    const std::vector<Bytes> puts = Puts();
    ASSERT_EQ(puts.size(), 2u);
    EXPECT_EQ(binder.sizes, (std::vector<std::pair<USHORT, USHORT>>{{8192, 2048}}));
    // LISTEN_REQ: device class mask 0, Profile1, Profile2 0, then the profile information: a
    // structure holding the service name as a structure and an empty one.
    const size_t name = sizeof kServiceName - 1;
    Bytes expected = {0,
                      0,
                      0,
                      0,
                      0x01,
                      0x08,
                      0,
                      0,
                      0,
                      0,
                      0,
                      0,
                      static_cast<UCHAR>(name + 3),
                      static_cast<UCHAR>(name + 2),
                      static_cast<UCHAR>(name)};
    expected.insert(expected.end(), kServiceName, kServiceName + name);
    expected.insert(expected.end(), {0, 0});  // the empty structure and the PIN configuration
    EXPECT_EQ(puts[0][4], kCmdListen);
    EXPECT_EQ(Bytes(puts[0].begin() + 12, puts[0].end()), expected);
    expected[4] = 0x00;  // the second listens for the profile alone
    EXPECT_EQ(Bytes(puts[1].begin() + 12, puts[1].end()), expected);
}

TEST_F(CapiApplicationTest, ConnectToProfileRequestsAreAnsweredAsTheyCanBeServed) {
    Puts();
    struct Row {
        ULONG id;
        USHORT profile;
        USHORT result;
    };
    for (const Row& row : {Row{2, 11, kProfileRejected}, Row{1, 5, kProfileNotListening},
                           Row{1, 43, kProfileNotListening}, Row{1, 0, kProfileNotListening}}) {
        AskToConnect(row.id, row.profile);
        const std::vector<Bytes> puts = Puts();
        ASSERT_EQ(puts.size(), 1u) << row.profile;
        const Bytes& answer = puts[0];
        EXPECT_EQ(answer[4], kCmdFacility);
        EXPECT_EQ(answer[5], kSubResp);
        // Selector 27, then the structure {ProfileId, the echoed structure, result}.
        const Bytes tail(answer.end() - 2, answer.end());
        EXPECT_EQ(tail,
                  (Bytes{static_cast<UCHAR>(row.result), static_cast<UCHAR>(row.result >> 8)}))
            << row.id << " " << row.profile;
    }

    // Accepted: the connection request goes first, with the destination device 01 + address and
    // the ProfileId in the B3 word; then the answer 0.
    AskToConnect(1, 11);
    const std::vector<Bytes> puts = Puts();
    ASSERT_EQ(puts.size(), 2u);
    const Bytes& connect = puts[0];
    EXPECT_EQ(connect[4], kCmdConnect);
    EXPECT_EQ(connect[5], kSubReq);
    EXPECT_EQ(Bytes(connect.begin() + 12, connect.begin() + 22),
              (Bytes{0, 0, 7, 0x01, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}));
    const Bytes answer = puts[1];
    EXPECT_EQ(Bytes(answer.end() - 2, answer.end()), (Bytes{0, 0}));
    EXPECT_EQ(application.State(), kLinkConnectRequested);

    // Busy now: a second request is not served.
    AskToConnect(1, 11);
    const std::vector<Bytes> busy = Puts();
    ASSERT_EQ(busy.size(), 1u);
    EXPECT_EQ(Bytes(busy[0].end() - 2, busy[0].end()),
              (Bytes{static_cast<UCHAR>(kProfileNotListening), kProfileNotListening >> 8}));
}

TEST_F(CapiApplicationTest, DataBlocksAreNumberedConfirmedAndCompletedWhenTheLinkGoes) {
    Puts();
    UCHAR bytes[4] = {'d', 'a', 't', 'a'};
    CByteBuffer buffer(bytes, sizeof bytes);
    buffer.SetLength(sizeof bytes);
    EXPECT_EQ(application.SendData(&buffer), kDataNoConnection);
    ConnectAll();
    EXPECT_EQ(application.events, (std::vector<std::string>{"up"}));
    for (ULONG i = 0; i < CCapiApplication::kDataEntries; ++i) {
        EXPECT_EQ(application.SendData(&buffer), kCapiOk);
    }
    EXPECT_EQ(application.SendData(&buffer), kDataTableFull);
    const std::vector<Bytes> sent = Puts();
    ASSERT_EQ(sent.size(), 8u);
    EXPECT_EQ(sent[3][18], 3);  // DataHandle = the entry's index
    // The payload travels as a handle of the handle table.
    const ULONG handle = sent[0][12] | sent[0][13] << 8 | sent[0][14] << 16 | sent[0][15] << 24;
    EXPECT_EQ(zeq::ResolveHandle(handle), bytes);

    Deliver(kCmdDataB3, kSubConf, kNcci, {3, 0, 0, 0});
    EXPECT_EQ(application.events.back(), "confirmed 0");
    EXPECT_EQ(application.DataInUse(), 7u);
    Deliver(kCmdDataB3, kSubConf, kNcci, {3, 0, 0, 0});  // confirmed already: ignored
    EXPECT_EQ(application.DataInUse(), 7u);
    EXPECT_EQ(zeq::ResolveHandle(handle) != nullptr, true);  // entry 0 is still out

    // Received data is handed on and answered.
    UCHAR payload[3] = {'a', 'c', 'k'};
    const uint32_t payloadHandle = zeq::RegisterAddress(payload);
    Deliver(kCmdDataB3, kSubInd, kNcci,
            {static_cast<UCHAR>(payloadHandle), static_cast<UCHAR>(payloadHandle >> 8),
             static_cast<UCHAR>(payloadHandle >> 16), static_cast<UCHAR>(payloadHandle >> 24), 3, 0,
             5, 0, 0, 0});
    zeq::ReleaseHandle(payloadHandle);
    EXPECT_EQ(application.received, (Bytes{'a', 'c', 'k'}));
    const std::vector<Bytes> response = Puts();
    ASSERT_EQ(response.size(), 1u);
    EXPECT_EQ(response[0][4], kCmdDataB3);
    EXPECT_EQ(response[0][5], kSubResp);

    // The link goes: the seven still out complete as not sent.
    application.events.clear();
    Deliver(kCmdDisconnectB3, kSubInd, kNcci, {0, 0, 0});
    EXPECT_EQ(application.DataInUse(), 0u);
    EXPECT_EQ(std::count(application.events.begin(), application.events.end(),
                         "confirmed " + std::to_string(kInfoB3Down)),
              7);
    EXPECT_EQ(application.events.back(), "down");
    EXPECT_EQ(zeq::ResolveHandle(handle), nullptr);
}

TEST_F(CapiApplicationTest, CloseReleasesAndWaitsForTheRelease) {
    Puts();
    HANDLE closer = Start([this] { application.Close(1); });
    Settle();
    EXPECT_EQ(binding.releases, 1);
    EXPECT_EQ(application.OpenState(), 3u);
    application.Detach();  // the stack device released the application
    Join(closer);
    EXPECT_EQ(application.OpenState(), 1u);
    EXPECT_EQ(application.State(), kLinkNotRegistered);
    // A closed channel does not register again by itself.
    clock->AdvanceMs(5000);
    zeq::RunPendingDpcs();
    EXPECT_EQ(binder.sizes.size(), 1u);
}

TEST_F(CapiApplicationTest, RegistrationIsRetriedAfterFailuresAndReleases) {
    Puts();
    // Released by the stack (device gone): registered again after 1 s.
    application.Detach();
    clock->AdvanceMs(999);
    zeq::RunPendingDpcs();
    EXPECT_EQ(binder.sizes.size(), 1u);
    binder.code = 0x1001;  // the next registration fails
    clock->AdvanceMs(1);
    zeq::RunPendingDpcs();
    EXPECT_EQ(binder.sizes.size(), 2u);
    EXPECT_EQ(application.State(), kLinkNotRegistered);
    binder.code = 0;
    clock->AdvanceMs(5000);
    zeq::RunPendingDpcs();
    EXPECT_EQ(binder.sizes.size(), 3u);
    EXPECT_EQ(application.State(), kLinkRegistered);
}

}  // namespace capi_application_test
}  // namespace lpttest
