#pragma once
// SDP on the real L2CAP, HCI manager and transport over the scripted controller, on virtual time.
// The peer's side is written by the test: it opens channels to PSM 1 (or answers the client's),
// configures them with the MTU it chooses and sends hand-built PDUs; what SDP sends comes back as
// PDUs. Every ACL frame both ways is kept for tshark.
#include <cstdint>
#include <string>
#include <vector>

#include "drivers/stack/l2cap/tests/l2cap_fixture.h"
#include "drivers/stack/sdp/sdp_client.h"
#include "drivers/stack/sdp/sdp_result.h"
#include "drivers/stack/tests/tshark_capture.h"

namespace zeq::stack::test {

inline constexpr uint32_t kPeerCid = 0x0050;

// Big-endian 16-bit fields, as SDP writes them.
Bytes Be16s(std::initializer_list<uint32_t> values);

// Bytes from hex digits (spaces ignored), and a text's bytes.
Bytes Hex(const std::string& digits);
Bytes Text(const std::string& text);

// What the client reported.
struct ClientEvents {
    std::vector<std::vector<uint32_t>> events;  // kind, reason, open
    std::vector<SdpResultList*> results;         // owned by the fixture
    std::vector<uint32_t> userValues;
};

class SdpTest : public L2capTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // ---- The peer as a client of our server
    // The peer opens a channel to PSM 1 and configures it with its MTU (both ways open): the
    // server's connection.
    SdpConnection* Accept(uint32_t peerMtu = 672);
    // One PDU on the peer's channel; the PDUs the server answered with.
    std::vector<Bytes> Ask(const Bytes& pdu);
    // The peer's Configuration Request with an MTU: the result of the answer, and its MTU option.
    std::pair<uint32_t, uint32_t> Configure(uint32_t mtu);

    // ---- The peer as a server for our client
    // Sdp_ClientOpen to kPeer, answered and configured by the peer with its MTU: the connection.
    SdpConnection* OpenClient(uint32_t peerMtu = 672);
    // One PDU from the peer's side of the client channel.
    void Answer(const Bytes& pdu);
    // The PDUs the client sent since the last call.
    std::vector<Bytes> ClientSent();
    static ClientEvents& Client();

    // ---- The wire
    // A frame of the peer (recorded for the capture).
    void PeerFrame(uint32_t cid, const Bytes& payload);
    void PeerSignal(uint32_t code, uint32_t identifier, const Bytes& data);
    // The frames the stack sent since the last call (recorded), as (CID, payload).
    std::vector<std::pair<uint32_t, Bytes>> Frames();
    // The capture so far through tshark: per frame the fields (with `every`, all occurrences
    // joined by ','); frames the stack sent that tshark marks malformed fail the test.
    std::vector<std::vector<std::string>> Decode(const std::vector<std::string>& fields, bool every = false);

    uint32_t m_local = 0;        // our CID of the peer's channel
    uint32_t m_clientLocal = 0;  // our CID of the client channel
    uint8_t m_identifier = 0x20;
    std::vector<CaptureFrame> m_capture;
};

}  // namespace zeq::stack::test
