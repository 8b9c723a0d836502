/*
 * Drives SDP over a simulated radio link by playing the remote device with raw L2CAP frames. Bytes
 * go in through PeerFrame and come out through Frames, which drains whatever the stack has sent;
 * Accept, Ask, OpenClient and ClientSent pick out the channel or signal they need and drop the
 * rest. Both directions append to m_capture in order, and Decode later checks that record. A
 * channel must be opened with Accept before Ask, and with OpenClient before Answer, because those
 * calls set the CIDs used.
 */
#include "drivers/stack/sdp/tests/sdp_fixture.h"

#include "drivers/stack/l2cap/l2cap_signal.h"
#include "platform/base/byteorder.h"

namespace zeq::stack::test {

namespace {

// At file scope because the callbacks are plain functions without a fixture pointer. It outlives
// each test object, so SetUp and TearDown both empty it.
ClientEvents g_client;

void OnResult(SdpConnection*, uint32_t reserved, uint32_t userValue, SdpResultList* result) {
    EXPECT_EQ(reserved, 0u);
    g_client.results.push_back(result);
    g_client.userValues.push_back(userValue);
}

void OnEvent(SdpConnection*, L2capChannel*, uint32_t kind, uint32_t reason, uint32_t open) {
    g_client.events.push_back({kind, reason, open});
}

std::string Joined(const std::vector<std::string>& fields) {
    std::string text;
    for (const std::string& f : fields) {
        text += f + "|";
    }
    return text;
}

// H4 type 2 marks ACL data. 0x2000 puts 2 in the boundary bits above the 12-bit handle, meaning
// the start of a frame.
Bytes H4Acl(const Bytes& frame) {
    return Bytes{0x02} + Le16s({kHandle | 0x2000, frame.size()}) + frame;
}

}  // namespace

Bytes Be16s(std::initializer_list<uint32_t> values) {
    Bytes out;
    for (uint32_t v : values) {
        out.push_back(static_cast<uint8_t>(v >> 8));
        out.push_back(static_cast<uint8_t>(v));
    }
    return out;
}

// Digits pair up across spaces, so "1 2" gives the single byte 0x12. A last digit without a
// partner yields no byte.
Bytes Hex(const std::string& digits) {
    Bytes out;
    std::string pair;
    for (char c : digits) {
        if (c != ' ') {
            pair += c;
        }
        if (pair.size() == 2) {
            out.push_back(static_cast<uint8_t>(std::stoul(pair, nullptr, 16)));
            pair.clear();
        }
    }
    return out;
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

ClientEvents& SdpTest::Client() { return g_client; }

void SdpTest::SetUp() {
    L2capTest::SetUp();
    for (SdpResultList* r : g_client.results) {
        Sdp_FreeResultList(r);
    }
    g_client = {};
    ASSERT_EQ(Sdp_Init(), 0);
    LinkUp();
}

void SdpTest::TearDown() {
    // Runs before the lists are freed, so a result reported during shutdown is freed too.
    Sdp_Exit();
    for (SdpResultList* r : g_client.results) {
        Sdp_FreeResultList(r);
    }
    g_client = {};
    L2capTest::TearDown();
}

void SdpTest::PeerFrame(uint32_t cid, const Bytes& payload) {
    const Bytes frame = Le16s({payload.size(), cid}) + payload;
    // Recorded before delivery so that the request precedes its reply in the capture. Flag 1 marks
    // the peer as sender, which Decode tests.
    m_capture.push_back({1, H4Acl(frame)});
    Fragment(frame);
}

void SdpTest::PeerSignal(uint32_t code, uint32_t identifier, const Bytes& data) {
    PeerFrame(L2CAP_SIGNALLING_CID,
              Bytes{static_cast<uint8_t>(code), static_cast<uint8_t>(identifier)} + Le16s({data.size()}) + data);
}

std::vector<std::pair<uint32_t, Bytes>> SdpTest::Frames() {
    Exchange();
    std::vector<std::pair<uint32_t, Bytes>> frames;
    for (const SentAcl& acl : TakeSent()) {
        m_capture.push_back({0, Bytes{0x02} + Le16s({kHandle | acl.Boundary << 12, acl.Data.size()}) + acl.Data});
        // Boundary 1 carries no L2CAP header, so its bytes extend the previous frame. The capture
        // still keeps each fragment as its own packet.
        if (acl.Boundary == 1 && !frames.empty()) {
            frames.back().second = frames.back().second + acl.Data;  // a continuing fragment
            continue;
        }
        // Skips the length and CID: 02 00 50 00 AA BB becomes CID 0x0050 with payload AA BB.
        frames.emplace_back(ReadLe16(&acl.Data[2]), Bytes(acl.Data.begin() + 4, acl.Data.end()));
    }
    return frames;
}

SdpConnection* SdpTest::Accept(uint32_t peerMtu) {
    PeerSignal(2, ++m_identifier, Le16s({L2CAP_PSM_SDP, kPeerCid}));
    uint32_t configIdentifier = 0;
    for (const auto& [cid, f] : Frames()) {
        // Signal codes: 2 and 3 are connection request and response, 4 and 5 configuration request
        // and response. Their data starts at f[4], after code, identifier and length.
        if (cid == L2CAP_SIGNALLING_CID && f[0] == 3) {
            m_local = ReadLe16(&f[4]);
            EXPECT_EQ(ReadLe16(&f[8]), 0u) << "accepted";
        } else if (cid == L2CAP_SIGNALLING_CID && f[0] == 4) {
            configIdentifier = f[1];
            const Bytes expected = Le16s({kPeerCid, 0}) + Bytes{1, 2} + Le16s({672});
            EXPECT_EQ(Bytes(f.begin() + 4, f.end()), expected);
        }
    }
    EXPECT_NE(m_local, 0u);
    // The response must echo the identifier of the stack's own request. The channel opens only
    // once both directions are configured, hence the Configure call next.
    PeerSignal(5, configIdentifier, Le16s({m_local, 0, 0}));
    EXPECT_EQ(Configure(peerMtu).first, 0u);
    SdpConnection* c = Sdp_ConnectionOfChannel(L2cap_ChannelByCid(m_local));
    EXPECT_NE(c, nullptr);
    if (c != nullptr) {
        EXPECT_EQ(c->State, SdpState::Open);
    }
    return c;
}

std::pair<uint32_t, uint32_t> SdpTest::Configure(uint32_t mtu) {
    PeerSignal(4, ++m_identifier, Le16s({m_local, 0}) + Bytes{1, 2} + Le16s({mtu}));
    for (const auto& [cid, f] : Frames()) {
        if (cid == L2CAP_SIGNALLING_CID && f[0] == 5) {
            // The result is at f[8] and options start at f[10]. An MTU option (type 1, length 2)
            // ends at byte 14, so a bare 10-byte response reports 0.
            const uint32_t option = f.size() >= 14 && f[10] == 1 ? ReadLe16(&f[12]) : 0;
            return {ReadLe16(&f[8]), option};
        }
    }
    // No 16-bit result can equal this, so a missing response stands apart from a refusal.
    return {0xFFFFFFFF, 0};
}

std::vector<Bytes> SdpTest::Ask(const Bytes& pdu) {
    PeerFrame(m_local, pdu);
    std::vector<Bytes> answers;
    for (const auto& [cid, f] : Frames()) {
        if (cid == kPeerCid) {
            answers.push_back(f);
        }
    }
    return answers;
}

SdpConnection* SdpTest::OpenClient(uint32_t peerMtu) {
    EXPECT_EQ(Sdp_ClientOpen(&kPeer, OnResult, OnEvent), 0u);
    SdpConnection* c = Sdp_ClientConnection(kPeer);
    EXPECT_NE(c, nullptr);
    if (c == nullptr) {
        return nullptr;
    }
    m_clientLocal = c->Channel->LocalCid;
    uint32_t identifier = 0;
    for (const auto& [cid, f] : Frames()) {
        if (cid == L2CAP_SIGNALLING_CID && f[0] == 2) {
            identifier = f[1];
            EXPECT_EQ(Bytes(f.begin() + 4, f.end()), Le16s({L2CAP_PSM_SDP, m_clientLocal}));
        }
    }
    // The peer's end is 0x0051 here, one above the server channel's, so Ask and ClientSent can
    // tell the two channels apart.
    PeerSignal(3, identifier, Le16s({kPeerCid + 1, m_clientLocal, 0, 0}));
    for (const auto& [cid, f] : Frames()) {
        if (cid == L2CAP_SIGNALLING_CID && f[0] == 4) {
            PeerSignal(5, f[1], Le16s({m_clientLocal, 0, 0}));
        }
    }
    PeerSignal(4, ++m_identifier, Le16s({m_clientLocal, 0}) + Bytes{1, 2} + Le16s({peerMtu}));
    // Lets the stack process the last signal. The returned frames are dropped, so ClientSent
    // starts from here, though the capture keeps them.
    Frames();
    EXPECT_EQ(c->State, SdpState::Open);
    return c;
}

void SdpTest::Answer(const Bytes& pdu) { PeerFrame(m_clientLocal, pdu); }

std::vector<Bytes> SdpTest::ClientSent() {
    std::vector<Bytes> sent;
    for (const auto& [cid, f] : Frames()) {
        if (cid == kPeerCid + 1) {
            sent.push_back(f);
        }
    }
    return sent;
}

std::vector<std::vector<std::string>> SdpTest::Decode(const std::vector<std::string>& fields, bool every) {
    // These two go first so the check below finds them at fixed positions. They are erased
    // afterwards, leaving index 0 as the caller's first field.
    std::vector<std::string> all = {"_ws.malformed", "_ws.expert.severity"};
    all.insert(all.end(), fields.begin(), fields.end());
    std::vector<std::vector<std::string>> decoded = TsharkFields(m_capture, all, every);
    EXPECT_EQ(decoded.size(), m_capture.size());
    for (size_t i = 0; i < decoded.size(); ++i) {
        // The peer's hostile requests may read malformed; what the stack sends never does.
        EXPECT_TRUE(decoded[i][0].empty() || (m_capture[i].Flags & 1) != 0) << "frame " << i + 1 << " malformed: " << Joined(decoded[i]);
        decoded[i].erase(decoded[i].begin(), decoded[i].begin() + 2);
    }
    return decoded;
}

}  // namespace zeq::stack::test
