/*
 * Plays the remote end of RFCOMM for the tests. The callbacks registered in SetUp record what the
 * layer reports in g_rfc and take their answers from it, so a test sets those fields before it
 * provokes a callback. Peer frames are built octet by octet and go in through the scripted L2CAP,
 * while outgoing frames wait there until Sent pulls and decodes them. The two Open helpers play
 * both directions of the handshake to bring up DLCI 2 and store the channel and multiplexer that
 * Peer and Dlc rely on.
 */
#include "drivers/stack/rfcomm/tests/rfcomm_fixture.h"

#include <algorithm>

#include "drivers/stack/l2cap/l2cap_signal.h"
#include "drivers/stack/rtos/rtos.h"

namespace zeq::stack::test {

RfcEvents g_rfc;

namespace {

// Bit 0 set marks the last length octet, so 127 still fits in one. 667 becomes 0x36 (27 << 1, bit
// 0 clear) and then 0x05, since 5 * 128 + 27 = 667.
void PutLength(Bytes& out, size_t length) {
    if (length < 128) {
        out.push_back(static_cast<uint8_t>(length << 1 | 1));
    } else {
        out.push_back(static_cast<uint8_t>((length & 0x7F) << 1));
        out.push_back(static_cast<uint8_t>(length >> 7));
    }
}

int SessionIndication(RfcMux* mux, const BdAddr*) {
    ++g_rfc.Sessions;
    g_rfc.Mux = mux;
    // No answer is given here; the multiplexer is already recorded, so the test can call
    // Rfc_AnswerSession on it later.
    if (g_rfc.SessionAnswer == 0xFFFFFFFF) {
        return 1;
    }
    Rfc_AnswerSession(mux, g_rfc.SessionAnswer);
    return 0;
}

void DataReceived(RfcMux*, uint32_t, const uint8_t* data, uint32_t length) {
    g_rfc.Received.insert(g_rfc.Received.end(), data, data + length);
}

void ModemStatus(RfcMux*, uint32_t, uint32_t signals) { g_rfc.Modem.push_back(signals); }

uint32_t DataSource(RfcMux*, uint32_t, uint8_t* buffer) {
    ++g_rfc.SourceCalls;
    // The cap is the size DlcEvent announced, so raising g_rfc.BufferSize after the DLC is
    // accepted would let this copy exceed it. An empty Source returns 0, which the layer takes as
    // nothing to send.
    const size_t count = std::min<size_t>(g_rfc.Source.size(), g_rfc.BufferSize);
    std::copy_n(g_rfc.Source.begin(), count, buffer);
    g_rfc.Source.erase(g_rfc.Source.begin(), g_rfc.Source.begin() + static_cast<ptrdiff_t>(count));
    return static_cast<uint32_t>(count);
}

int DlcEvent(RfcMux* mux, uint32_t word, uint32_t openedHere) {
    g_rfc.DlcEvents.emplace_back(word, openedHere);
    Rfc_AcceptDlc(mux, word, DataReceived, ModemStatus, DataSource, g_rfc.BufferSize, g_rfc.AcceptDlcs ? 0 : 1);
    return 0;
}

int DlcClosed(RfcMux*, uint32_t word, uint32_t reason) {
    g_rfc.Closed.emplace_back(word, reason);
    return 0;
}

}  // namespace

Bytes PeerFrame(uint32_t dlci, bool cr, uint8_t control, const Bytes& info, int credits) {
    Bytes frame = {static_cast<uint8_t>(dlci << 2 | (cr ? 2 : 0) | 1), control};
    PutLength(frame, info.size());
    // The credit octet follows the length field and is not counted in it.
    if (credits >= 0) {
        frame.push_back(static_cast<uint8_t>(credits));
    }
    frame.insert(frame.end(), info.begin(), info.end());
    // Masking out P/F treats 0xEF and 0xFF alike: for UIH the FCS covers address and control only,
    // for other frames the first length octet too.
    const size_t covered = (control & 0xEF) == 0xEF ? 2 : 3;
    frame.push_back(BitwiseFcs(frame.data(), covered));
    return frame;
}

Bytes Mcc(uint8_t type, const Bytes& values) {
    Bytes message = {type};
    PutLength(message, values.size());
    message.insert(message.end(), values.begin(), values.end());
    return message;
}

Bytes SentFrame::Values() const {
    if (Info.size() < 2) {
        return {};
    }
    // A two-octet length moves the values from offset 2 to 3; the min below keeps the range valid
    // when Info ends early.
    const size_t head = (Info[1] & 1) != 0 ? 2 : 3;
    return Bytes(Info.begin() + static_cast<ptrdiff_t>(std::min(head, Info.size())), Info.end());
}

SentFrame Decode(const Bytes& bytes) {
    SentFrame frame;
    // Here and on a length mismatch FcsRight stays false, so Sent reports the malformed frame as a
    // failure.
    if (bytes.size() < 4) {
        return frame;
    }
    frame.Dlci = bytes[0] >> 2;
    frame.Cr = (bytes[0] & 2) != 0;
    frame.Control = bytes[1];
    size_t at = 2;
    size_t length = bytes[at] >> 1;
    if ((bytes[at++] & 1) == 0) {
        length |= static_cast<size_t>(bytes[at++]) << 7;
    }
    if (frame.Control == kUihPf) {
        frame.Credits = bytes[at++];
    }
    if (at + length + 1 != bytes.size()) {
        return frame;
    }
    frame.Info.assign(bytes.begin() + static_cast<ptrdiff_t>(at), bytes.end() - 1);
    const size_t covered = (frame.Control & 0xEF) == 0xEF ? 2 : 3;
    frame.FcsRight = BitwiseFcs(bytes.data(), covered) == bytes.back();
    return frame;
}

void RfcommTest::SetUp() {
    StackTest::SetUp();
    Os_InitTimers();
    // The events are global and would otherwise carry over from the previous test.
    g_rfc = {};
    ASSERT_EQ(Rfc_Init(), 0);
    ASSERT_EQ(Rfc_Register(SessionIndication, DlcEvent, DlcClosed, kMtu), 0);
}

void RfcommTest::TearDown() {
    // Held and queued packets are drained while the layer is still up; this last Sent also checks
    // the FCS of frames the test never collected.
    m_l2cap.FinishHeldPacket();
    Sent();
    Rfc_Deregister();
    Rfc_Exit();
    Os_ExitTimers();
    StackTest::TearDown();
}

std::vector<SentFrame> RfcommTest::Sent() {
    m_l2cap.Pull();
    std::vector<SentFrame> frames;
    for (const L2capSentFrame& sent : m_l2cap.TakeSent()) {
        frames.push_back(Decode(sent.Bytes));
        EXPECT_TRUE(frames.back().FcsRight) << "frame " << frames.size();
    }
    return frames;
}

void RfcommTest::Advance(uint32_t ms) {
    m_clock->AdvanceMs(ms);
    while (Rfc_Run() != 0) {
    }
}

uint32_t RfcommTest::OpenAsInitiator(uint32_t n1, bool credits, uint32_t peerMtu) {
    // Goes in as the server channel and comes back as the DLC's word.
    uint32_t word = 1;
    uint32_t status = 0xFFFF;
    m_mux = Rfc_Connect(&kPeer, &word, &status);
    EXPECT_NE(m_mux, nullptr) << status;
    const L2capRequestRecord* connect = m_l2cap.Last(L2capCall::ConnectReq);
    EXPECT_NE(connect, nullptr);
    // EXPECT does not stop the function, so this return prevents the null dereferences below.
    if (m_mux == nullptr || connect == nullptr) {
        return 0;
    }
    m_channel = connect->Channel;
    m_l2cap.ConnectCfm(m_channel, L2CAP_CONN_SUCCESS);
    m_l2cap.Configure(m_channel, peerMtu);
    Sent();  // SABM on DLCI 0
    // The peer is the responder here: its UA carries C/R 1, its own UIH frames C/R 0. In
    // OpenAsResponder the roles swap and its UIH frames carry 1.
    Peer(PeerFrame(0, true, kUa));
    Sent();  // PN
    const uint8_t cl = credits ? 0xE0 : 0x00;
    Peer(PeerFrame(0, false, kUih,
                   Mcc(AsResponse(kPn), {2, cl, 1, 0, static_cast<uint8_t>(n1), static_cast<uint8_t>(n1 >> 8), 0,
                                         static_cast<uint8_t>(credits ? 7 : 0)})));
    Sent();  // SABM on DLCI 2
    Peer(PeerFrame(2, true, kUa));
    Sent();  // RPN, MSC
    Peer(PeerFrame(0, false, kUih, Mcc(AsResponse(kRpn), {0x0B, 7, 3, 0x28, 0x11, 0x13, 0x01, 0x28})));
    Peer(PeerFrame(0, false, kUih, Mcc(AsResponse(kMsc), {0x0B, 0x8D})));
    // MaySend holds data back while both low bits of MscFlags are clear, so the MSC exchange has
    // to finish before a test expects data.
    Peer(PeerFrame(0, false, kUih, Mcc(kMsc, {0x0B, 0x8D})));
    Sent();  // MSC response
    return word;
}

void RfcommTest::AcceptSession(uint32_t peerMtu) {
    m_initiator = false;
    m_channel = m_l2cap.ConnectInd(kPeer, 3, 9);
    ASSERT_NE(m_channel, nullptr);
    // SessionIndication must have run inside ConnectInd for this to be set.
    m_mux = g_rfc.Mux;
    ASSERT_NE(m_mux, nullptr);
    EXPECT_EQ(Rfc_GetL2capChannel(m_mux), m_channel);
    m_l2cap.Configure(m_channel, peerMtu);
}

uint32_t RfcommTest::OpenAsResponder(bool credits, uint32_t n1) {
    AcceptSession();
    Peer(PeerFrame(0, true, kSabm));
    const uint8_t cl = credits ? 0xF0 : 0x00;
    Peer(PeerFrame(0, true, kUih,
                   Mcc(kPn, {2, cl, 1, 0, static_cast<uint8_t>(n1), static_cast<uint8_t>(n1 >> 8), 0,
                             static_cast<uint8_t>(credits ? 7 : 0)})));
    Peer(PeerFrame(2, true, kSabm));
    Peer(PeerFrame(0, true, kUih, Mcc(kMsc, {0x0B, 0x8D})));
    Peer(PeerFrame(0, true, kUih, Mcc(AsResponse(kMsc), {0x0B, 0x81})));
    // The layer's replies have piled up during the handshake; taking them here leaves the test
    // only later frames.
    Sent();
    return 0x81;  // DLCI 2: server channel 1, direction bit 0
}

}  // namespace zeq::stack::test
