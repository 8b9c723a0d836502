// The SDP manager against the local records of another stack, two stacks in two processes on one
// vradio server, and on btvirt (two_stacks.h). The answering process serves serial port under a
// name of its own, OBEX push and PAN NAP for an application, as its server listen makes them; the
// test's process queues three searches for one PLCI at once: they share one SDP connection, and
// each finds its record with its name, channel or PSM and the values of its SDP Profile Data.
// Once the answering application is released, its records are gone. tshark reads the capture
// clean, with the service classes and the name attribute asked for.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "drivers/stack/msg/appl_registry.h"
#include "drivers/stack/msg/btmsg.h"
#include "drivers/stack/msg/local_records.h"
#include "drivers/stack/msg/plci.h"
#include "drivers/stack/msg/tests/sdm_searches.h"
#include "drivers/stack/sdp/sdp_database.h"
#include "drivers/stack/sdp/sdp_server.h"
#include "drivers/stack/tests/two_stacks.h"

namespace zeq::stack::test {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
Bytes Capi(const Bytes& content) { return Bytes{static_cast<uint8_t>(content.size())} + content; }
Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes Le16(uint16_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }
Bytes Le32Bytes(uint32_t v) {
    return Le16(static_cast<uint16_t>(v)) + Le16(static_cast<uint16_t>(v >> 16));
}

// ---- The answering process: one application's server listen, released on the third request.

constexpr uint32_t kListened = 1u << 4 | 1u << 10 | 1u << 13;
BtApplRecord g_appl;
Bytes g_information;
std::thread g_releaser;
std::atomic<bool> g_released{false};

bool SdpRegistered() {
    for (int i = 0; i < 2000; ++i) {
        if (Locked([] { return Sdp_Registration() != nullptr; })) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

uint32_t ListenForProfiles() {
    g_information =
        Capi(Capi(Capi(Str("Test Port"))) +
             Capi(Capi({}) + Capi(Capi(Le16(0x0800) + Le16(0x0806)) + Le16(5) +
                                  Le32Bytes(10000000) + Capi(Str("Test net")) + Le16(1))) +
             Capi(Capi({}) + Capi(Le32Bytes(1) + Le32Bytes(2))));
    g_appl = BtApplRecord{};
    g_appl.ApplID = 1;
    g_appl.InUse = 1;
    BtMsgRecord listen{};
    listen.ApplID = 1;
    listen.ListenReq.Profile1 = kListened;
    listen.ListenReq.AdditionalProfileInformation = g_information.data();
    const uint32_t check = SdpRec_Register(listen, &g_appl, SDPREC_CHECK);
    return check != 0 ? check : SdpRec_Register(listen, &g_appl, SDPREC_APPLY);
}

void ReleaseApplication() {
    SdpRec_ReleaseAppl(&g_appl);
    for (uint32_t p = 1; p < BT_APPL_PROFILES; ++p) {
        Bt_ApplClearProfile(&g_appl, BT_SET_SERVER, p);
    }
    g_appl.InUse = 0;
    SdpRec_RemoveAppl();
}

bool StartServer(std::string* error) {
    if (!SdpRegistered()) {
        *error = "SDP did not register";
        return false;
    }
    if (const uint32_t result = Locked(ListenForProfiles); result != 0) {
        *error = "listen refused: " + std::to_string(result);
        return false;
    }
    // The application goes once the three searches on the first connection are answered.
    g_releaser = std::thread([] {
        for (int i = 0; i < 6000 && !AnswererTraced("transaction 0x0003"); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        Locked([] {
            ReleaseApplication();
            return true;
        });
        g_released = true;
    });
    return true;
}
bool FinishServer(std::string* error) {
    if (g_releaser.joinable()) {
        g_releaser.join();
    }
    *error = "the application was not released after three searches";
    return g_released && Locked([] { return Sdp_Records() != nullptr && Sdp_Records()->Next == nullptr; });
}
ZEQ_ANSWERER_ROLE(kListenerRole, "sdm-listener", StartServer, FinishServer);

class SdmTwoStacks : public TwoStacksTest, public ::testing::WithParamInterface<TwoStacksServer> {
protected:
    SdmTwoStacks() : TwoStacksTest("sdp,sdp.client,sdp.server,sdm") {}
    std::string Capture() const { return (m_root / "initiator.btsnoop").string(); }
};

ZEQ_ON_VRADIO_AND_BTVIRT(SdmTwoStacks);

TEST_P(SdmTwoStacks, SearchesFindTheListenedRecordsUntilTheApplicationIsReleased) {
    TwoStacksBus bus(GetParam(), Socket());
    ZEQ_BUS_RUNNING(bus);
    Answerer answerer(bus.Socket(), "sdm-listener", "sdp,sdp.server");
    ASSERT_TRUE(answerer.Ready()) << "the answering process did not come up";
    std::string error;
    ASSERT_TRUE(StartStack(bus.Socket(), kInitiatorAddressText, &error, Capture())) << error;
    ASSERT_TRUE(SdpRegistered()) << Trace();
    PlciRecord plci{};
    plci.Value = 0x101;
    plci.InUse = PLCI_IN_USE;
    plci.RemoteAddress = bus.AnswererAddress();
    ASSERT_NE(ConnectAcl(plci.RemoteAddress), -1) << Trace();

    ExpectListenedRecords(SdmSearchAll(&plci));
    // The three searches shared one connection.
    EXPECT_TRUE(Traced("connection 1 open")) << Trace();
    EXPECT_FALSE(Traced("connection 2 open")) << Trace();

    // Released, the application's records are gone: searches find nothing.
    ASSERT_TRUE(SdmRecordsGone(&plci)) << Trace();
    EXPECT_TRUE(answerer.Finish()) << "the answering process did not release its application";

    m_stack.Unplug();
    ExpectCleanSearchCapture(Capture(), {"Test Port", "Zeq OBEX Push", "Zeq PAN Network Access Point"});
}

}  // namespace
}  // namespace zeq::stack::test
