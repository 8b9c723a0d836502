// SDP end to end against a plain host (peer_stack.h) on a second controller: simulated adapters
// with one ACL buffer of 192 bytes, and btvirt. The other device's scripted SDP side sends
// hand-built requests to our server, hostile ones included, and relays between our client and our
// server (our client's channel goes to the other device, which passes each PDU on to our server's
// channel and back), with and without continuation. Both captures read clean in tshark.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "drivers/stack/hci/hci_events.h"
#include "drivers/stack/l2cap/l2cap_data.h"
#include "drivers/stack/l2cap/l2cap_signal.h"
#include "drivers/stack/l2cap/l2cap_upper.h"
#include "drivers/stack/msg/msg_interface.h"
#include "drivers/stack/sdp/sdp_result.h"
#include "drivers/stack/sdp/tests/sdp_records.h"
#include "drivers/stack/tests/l2cap_peer_fixture.h"
#include "drivers/stack/tests/le_bytes.h"
#include "drivers/stack/tests/tshark_capture.h"
#include "os/StackLock.h"

namespace zeq::stack::test {
namespace {

Bytes Hex(const std::string& digits) {
    Bytes out;
    for (size_t i = 0; i + 1 < digits.size();) {
        if (digits[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

struct Found {
    std::vector<uint32_t> events;  // kinds, with the open flag in bit 8
    std::vector<SdpResultList*> results;
};
Found g_found;

void OnResult(SdpConnection*, uint32_t, uint32_t, SdpResultList* result) { g_found.results.push_back(result); }
void OnEvent(SdpConnection*, L2capChannel*, uint32_t kind, uint32_t, uint32_t open) {
    g_found.events.push_back(kind | open << 8);
}

class SdpPeerTest : public L2capPeerFixture {
protected:
    void SetUp() override {
        L2capPeerFixture::SetUp();
        if (!L2capStarted()) {
            return;
        }
        ASSERT_EQ(Sdp_Init(), 0);
        m_started = true;
    }
    void TearDown() override {
        if (m_started) {
            Sdp_Exit();
        }
        StopL2cap();
        for (SdpResultList* r : g_found.results) {
            Sdp_FreeResultList(r);
        }
        g_found = {};
        L2capPeerFixture::TearDown();
    }

    // Both devices up, an ACL link from the stack to the other device, and the other device's
    // SDP channel to our server, open.
    uint16_t ServerChannel() {
        InitController();
        Discoverable();
        AwaitPeer();
        Connect();
        const uint16_t local = Other().OpenChannel(L2CAP_PSM_SDP);
        EXPECT_TRUE(RunUntil([&] {
            const SdpConnection* c = Sdp_Connections();
            return Other().Open(local) && c != nullptr && c->State == SdpState::Open;
        }));
        return local;
    }
    // One request on the channel: the answers.
    std::vector<Bytes> Ask(uint16_t local, const Bytes& request) {
        std::vector<Bytes>& frames = Other().channels[local].frames;
        frames.clear();
        Other().SendData(local, request);
        EXPECT_TRUE(RunUntil([&] { return !frames.empty(); }));
        Settle();
        return frames;
    }
    std::vector<std::string> ErrorCodes() {
        std::vector<std::string> codes;
        for (const auto& f : TsharkCaptureFields(m_capture, {"btsdp.pdu", "btsdp.error_code"})) {
            if (f[0] == "0x01") {
                codes.push_back(f[1]);
            }
        }
        return codes;
    }

    // ---- The scenarios each controller runs

    void HostileRequestsGetErrorResponses() {
        Sdp_AddSerialPortRecord(3, nullptr);
        const uint16_t local = ServerChannel();
        Bytes thirteen = Hex("35 27");
        for (int i = 0; i < 13; ++i) {
            thirteen = thirteen + Hex("19 0100");
        }
        const struct {
            Bytes request;
            Bytes answer;
        } cases[] = {
            {Hex("02 0001 0008 35 03 19 1101 0005 00"), Hex("03 0001 0009 0001 0001 00010000 00")},
            {Hex("02 0002 002C") + thirteen + Hex("0005 00"), Hex("01 0002 0003 0003 00")},
            {Hex("02 0003 0009 35 03 19 1101 0005 01 00"), Hex("01 0003 0003 0005 00")},
            {Hex("02 0004 0030 35 03 19 1101 0005 00"), Hex("01 0004 0003 0004 00")},
            {Hex("04 0005 000E 00020000 0100 35 05 0A 0000 FFFF 00"), Hex("01 0005 0003 0002 00")},
            {Hex("06 0006 0011 35 03 19 1101 0100 35 05 0A 0000 FFFF 02 7FFF"), Hex("01 0006 0003 0005 00")},
            {Hex("06 0007 000F 35 03 19 1101 0006 35 05 0A 0000 FFFF 00"), Hex("01 0007 0003 0003 00")},
        };
        for (const auto& c : cases) {
            EXPECT_EQ(Ask(local, c.request), std::vector<Bytes>{c.answer});
        }
        ExpectCleanCaptures();
        EXPECT_EQ(ErrorCodes(), (std::vector<std::string>{"0x0003", "0x0005", "0x0004", "0x0002", "0x0005", "0x0003"}));
    }

    // Our client's channel goes to the other device, which relays every PDU to our server's
    // channel and back: each builder's record is found, and all at once.
    void ClientFindsTheServersRecordsThroughTheRelay() {
        BuildEveryRecord();
        // The relay asks our server for no more than our client takes in one PDU.
        Other().l2cap.mtu = std::min<uint16_t>(Other().l2cap.mtu, SDP_MTU);
        const bool pieces = Other().l2cap.mtu < SDP_MTU;
        const uint16_t toServer = ServerChannel();
        const BdAddr peer = ToBdAddr(Other().address);
        ASSERT_EQ(Sdp_ClientOpen(&peer, OnResult, OnEvent), 0u);
        uint16_t toClient = 0;
        ASSERT_TRUE(RunUntil([&] {
            for (const auto& [local, c] : Other().channels) {
                toClient = local != toServer && Other().Open(local) ? local : toClient;
            }
            return toClient != 0 && g_found.events == std::vector<uint32_t>{0x100};
        }));
        SdpConnection* client = Sdp_ClientConnection(peer);
        const auto relay = [&] {
            for (auto [from, to] : {std::pair{toClient, toServer}, std::pair{toServer, toClient}}) {
                std::vector<Bytes>& frames = Other().channels[from].frames;
                for (const Bytes& f : frames) {
                    Other().SendData(to, f);
                }
                frames.clear();
            }
        };
        const auto search = [&](uint16_t uuid) {
            EXPECT_EQ(Sdp_ClientSearch(client, Sdp_Uuid16(uuid), uuid), 0u);
            EXPECT_TRUE(RunUntil([&] {
                relay();
                return !g_found.results.empty();
            }));
            SdpResultList* result = g_found.results.empty() ? nullptr : g_found.results.back();
            g_found.results.clear();
            return result;
        };
        for (const BuiltRecord& k : kBuiltRecords) {
            SCOPED_TRACE(k.name);
            SdpResultList* result = search(k.serviceClass);
            ASSERT_NE(result, nullptr);
            EXPECT_EQ(Sdp_ResultCount(result), 1u);
            EXPECT_EQ(Sdp_ResultChannel(result, 1), k.channel);
            EXPECT_EQ(Sdp_ResultPsm(result, 1), k.psm);
            Sdp_FreeResultList(result);
        }
        if (!pieces) {
            // Each record in one PDU. Pieces are not held against tshark here: both conversations
            // on the one link carry the same pieces, which its reassembly does not tell apart
            // (the server's own tests have tshark read pieces).
            ExpectCleanCaptures();
        }
        SdpResultList* all = search(SDP_UUID_L2CAP);  // in pieces: more than the MTU
        ASSERT_NE(all, nullptr);
        EXPECT_EQ(Sdp_ResultCount(all), 9u);
        Sdp_FreeResultList(all);
        Sdp_ClientClose(client);
        ASSERT_TRUE(RunUntil([&] { return g_found.events.size() == 2; }));
        EXPECT_EQ(g_found.events.back(), 0u) << "closed at the client's request";
    }

    bool m_started = false;
};

// ---- On simulated adapters with one ACL buffer of 192 bytes, as btvirt reports

class SdpOneBuffer : public OnRadio<SdpPeerTest> {
protected:
    radio::AdapterOptions StackAdapter() const override { return OneAclBuffer(); }
    radio::AdapterOptions PeerAdapter() const override { return OneAclBuffer(); }
};

TEST_F(SdpOneBuffer, HostileRequestsGetErrorResponses) { HostileRequestsGetErrorResponses(); }
TEST_F(SdpOneBuffer, ClientFindsTheServersRecordsThroughTheRelay) { ClientFindsTheServersRecordsThroughTheRelay(); }
// The other device configures both channels with an MTU of 48: every response comes in pieces.
TEST_F(SdpOneBuffer, ClientFindsTheServersRecordsInPiecesOf48) {
    Other().l2cap.mtu = 48;
    ClientFindsTheServersRecordsThroughTheRelay();
}

// ---- On btvirt

using SdpBtvirt = OnBtvirt<SdpPeerTest>;

TEST_F(SdpBtvirt, HostileRequestsGetErrorResponses) { HostileRequestsGetErrorResponses(); }
TEST_F(SdpBtvirt, ClientFindsTheServersRecordsInPiecesOf48) {
    Other().l2cap.mtu = 48;
    ClientFindsTheServersRecordsThroughTheRelay();
}

}  // namespace
}  // namespace zeq::stack::test
