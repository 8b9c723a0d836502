#pragma once
// RFCOMM over the scripted L2CAP on virtual time: the layer registered with recording callbacks,
// frames the peer sends built and frames the layer sends decoded by the test's own code (a bitwise
// CRC from the TS 07.10 definition), and the two ways a multiplexer and a DLC come up.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "drivers/stack/l2cap/tests/scripted_l2cap.h"
#include "drivers/stack/rfcomm/rfcomm.h"
#include "drivers/stack/rfcomm/tests/bitwise_fcs.h"
#include "drivers/stack/tests/stack_fixture.h"

namespace zeq::stack::test {

using Bytes = std::vector<uint8_t>;

// Control fields with P/F.
inline constexpr uint8_t kSabm = 0x3F, kUa = 0x73, kDm = 0x1F, kDisc = 0x53, kUih = 0xEF, kUihPf = 0xFF;
// Multiplexer message types (command octets).
inline constexpr uint8_t kPn = 0x83, kMsc = 0xE3, kRpn = 0x93, kRls = 0x53, kFcOn = 0xA3, kFcOff = 0x63,
                         kTest = 0x23, kNsc = 0x13;
inline constexpr uint8_t AsResponse(uint8_t type) { return static_cast<uint8_t>(type & ~2); }

// A frame as the peer sends it (credits < 0: none).
Bytes PeerFrame(uint32_t dlci, bool cr, uint8_t control, const Bytes& info = {}, int credits = -1);
// A multiplexer message: type octet, length, values.
Bytes Mcc(uint8_t type, const Bytes& values);

// A frame the layer sent, taken apart by the test.
struct SentFrame {
    uint32_t Dlci = 0;
    bool Cr = false;
    uint8_t Control = 0;
    int Credits = -1;
    Bytes Info;
    bool FcsRight = false;
    // The multiplexer message in the information (DLCI 0).
    uint8_t Type() const { return Info.empty() ? 0 : Info[0]; }
    Bytes Values() const;
};
SentFrame Decode(const Bytes& bytes);

struct RfcEvents {
    std::vector<std::pair<uint32_t, uint32_t>> DlcEvents;  // word, opened here
    std::vector<std::pair<uint32_t, uint32_t>> Closed;     // word, reason
    std::vector<uint32_t> Modem;                           // signals
    uint32_t Ready = 0;
    Bytes Received;
    uint32_t Sessions = 0;
    RfcMux* Mux = nullptr;  // of the last session indication
    uint32_t SessionAnswer = 0;  // what the session callback answers (0xFFFFFFFF: later)
    bool AcceptDlcs = true;
    uint32_t BufferSize = 2048;
    Bytes Source;  // what the data source hands out, front first
    uint32_t SourceCalls = 0;
};
extern RfcEvents g_rfc;

class RfcommTest : public StackTest {
protected:
    static constexpr uint32_t kMtu = 672;
    const BdAddr kPeer{{0x11, 0x22, 0x33, 0x44, 0x55, 0x66}};

    void SetUp() override;
    void TearDown() override;

    // The frames the layer sent so far, decoded (every L2CAP pull done first).
    std::vector<SentFrame> Sent();
    // Sends the peer's frame to the multiplexer.
    void Peer(const Bytes& frame) { m_l2cap.DataInd(m_channel, frame); }
    // Moves virtual time on and drains "RFCOMM-T".
    void Advance(uint32_t ms);

    // This side opens server channel 1: the multiplexer and the DLC up (credit mode, N1 given),
    // the MSC exchange done both ways. The DLC's word.
    uint32_t OpenAsInitiator(uint32_t n1 = 667, bool credits = true, uint32_t peerMtu = kMtu);
    // The peer opens the multiplexer and DLCI 2 (its server channel 1 here) with a PN first.
    uint32_t OpenAsResponder(bool credits = true, uint32_t n1 = 667);
    // The multiplexer's L2CAP channel up and configured in the responder's role.
    void AcceptSession(uint32_t peerMtu = kMtu);
    RfcDlc& Dlc(uint32_t dlci) { return m_mux->Dlcs[dlci]; }

    ScriptedL2cap m_l2cap;
    L2capChannel* m_channel = nullptr;
    RfcMux* m_mux = nullptr;
    bool m_initiator = true;
};

}  // namespace zeq::stack::test
