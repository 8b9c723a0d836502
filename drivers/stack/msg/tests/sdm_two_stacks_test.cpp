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
#include "drivers/stack/msg/sdp_manager.h"
#include "drivers/stack/msg/sdp_profile_data.h"
#include "drivers/stack/sdp/sdp_result.h"
#include "drivers/stack/tests/tshark_capture.h"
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
Bytes Le32(uint32_t v) { return Le16(static_cast<uint16_t>(v)) + Le16(static_cast<uint16_t>(v >> 16)); }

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
    g_information = Capi(Capi(Capi(Str("Test Port"))) +
                         Capi(Capi({}) + Capi(Capi(Le16(0x0800) + Le16(0x0806)) + Le16(5) + Le32(10000000) +
                                              Capi(Str("Test net")) + Le16(1))) +
                         Capi(Capi({}) + Capi(Le32(1) + Le32(2))));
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

// ---- The test's process: what the searches found, written by the stack thread.

struct Found {
    uint32_t Result = 0;
    uint32_t Count = 0;
    std::string Name;
    int64_t Channel = -1;
    int64_t Psm = -1;
    Bytes ProfileData;
};
std::vector<Found> g_found;
uint32_t g_profile = 0;  // of the search the next answer belongs to

void SearchDone(PlciRecord*, SdpResultList* results, uint32_t result) {
    Found found;
    found.Result = result;
    found.Count = Sdp_ResultCount(results);
    if (found.Count != 0) {
        char* name = Sdp_ResultServiceName(results, 1, SDP_TEXT_BASE, 0);
        found.Name = name != nullptr ? name : "";
        Os_Free(name);
        found.Channel = Sdp_ResultChannel(results, 1);
        found.Psm = Sdp_ResultPsm(results, 1);
    }
    found.ProfileData.resize(SDM_PROFILE_DATA_MAX);
    found.ProfileData.resize(Sdm_BuildProfileData(results, g_profile, found.ProfileData.data(), SDM_PROFILE_DATA_MAX));
    Sdp_FreeResultList(results);
    CStackLockScope lock;
    g_found.push_back(found);
    g_profile = g_profile == 4 ? 13 : g_profile == 13 ? 10 : 4;
}

class SdmTwoStacks : public TwoStacksTest, public ::testing::WithParamInterface<TwoStacksServer> {
protected:
    SdmTwoStacks() : TwoStacksTest("sdp,sdp.client,sdp.server,sdm") {}
    std::string Capture() const { return (m_root / "initiator.btsnoop").string(); }
    void TearDown() override {
        g_found.clear();
        m_stack.Unplug();
    }
    // Queues the searches of serial port, OBEX push and PAN NAP for the PLCI, in this order.
    void SearchAll(PlciRecord* plci) {
        Locked([] {
            g_profile = 4;
            g_found.clear();
            return true;
        });
        for (uint16_t uuid : {0x1101, 0x1105, 0x1116}) {
            ASSERT_EQ(Sdm_SearchForPlci(plci, Sdp_Uuid16(uuid), SearchDone), 0u);
        }
        ASSERT_TRUE(Eventually([] { return Locked([] { return g_found.size() == 3; }); }, 40)) << Trace();
    }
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

    SearchAll(&plci);
    const Bytes push = Bytes{13} + Str("Zeq OBEX Push") + Bytes{0xFF, 8, 0} + Le32(1) + Le32(2);
    const Bytes pushEntry = Bytes{0xFF, static_cast<uint8_t>(push.size()), 0} + push;
    const Bytes obex = Bytes{0xFF, static_cast<uint8_t>(pushEntry.size()), 0} + pushEntry;
    {
        CStackLockScope lock;
        ASSERT_EQ(g_found.size(), 3u);
        EXPECT_EQ(g_found[0].Name, "Test Port");
        EXPECT_EQ(g_found[0].Channel, 10);
        EXPECT_EQ(g_found[0].ProfileData, Bytes({0xFF, 13, 0, 0xFF, 10, 0, 9}) + Str("Test Port"));
        EXPECT_EQ(g_found[1].Name, "Zeq OBEX Push");
        EXPECT_EQ(g_found[1].Channel, 3);
        EXPECT_EQ(g_found[1].ProfileData, obex);
        EXPECT_EQ(g_found[2].Name, "Zeq PAN Network Access Point");
        EXPECT_EQ(g_found[2].Psm, 15);
        // Name, version 1.0, packet types, description, security, access type 5, 10 Mb/s.
        const Bytes nap = Bytes{28} + Str("Zeq PAN Network Access Point") + Le32(0x0100) + Bytes{0xFF, 8, 0} +
                          Le32(0x0800) + Le32(0x0806) + Bytes{8} + Str("Test net") + Le32(1) + Le32(5) + Le32(10000000);
        const Bytes entry = Bytes{0xFF, static_cast<uint8_t>(nap.size()), 0} + nap;
        EXPECT_EQ(g_found[2].ProfileData, Bytes({0xFF, static_cast<uint8_t>(entry.size()), 0}) + entry);
    }
    // The three searches shared one connection.
    EXPECT_TRUE(Traced("connection 1 open")) << Trace();
    EXPECT_FALSE(Traced("connection 2 open")) << Trace();

    // Released, the application's records are gone: searches find nothing.
    ASSERT_TRUE(Eventually(
        [&] {
            SearchAll(&plci);
            return Locked([] { return g_found[0].Count == 0 && g_found[1].Count == 0 && g_found[2].Count == 0; });
        },
        30))
        << Trace();
    EXPECT_TRUE(answerer.Finish()) << "the answering process did not release its application";

    // The capture as tshark reads it: clean, the three classes asked for, the name attribute answered.
    m_stack.Unplug();
    const auto frames = TsharkCaptureFields(
        Capture(), {"btsdp.data_element.value.uuid_16", "btsdp.service.attribute", "btsdp.service_name", "_ws.malformed"},
        true);
    std::string uuids;
    std::string attributes;
    std::string names;
    for (const auto& f : frames) {
        ASSERT_EQ(f.size(), 4u);
        EXPECT_EQ(f[3], "") << "malformed frame";
        uuids += f[0] + ",";
        attributes += f[1] + ",";
        names += f[2] + ",";
    }
    for (const char* uuid : {"0x1101", "0x1105", "0x1116"}) {
        EXPECT_NE(uuids.find(uuid), std::string::npos) << uuid << " in " << uuids;
    }
    EXPECT_NE(attributes.find("0x0100"), std::string::npos) << attributes;
    for (const char* name : {"Test Port", "Zeq OBEX Push", "Zeq PAN Network Access Point"}) {
        EXPECT_NE(names.find(name), std::string::npos) << name << " in " << names;
    }
}

}  // namespace
}  // namespace zeq::stack::test
