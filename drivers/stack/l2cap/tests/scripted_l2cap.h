#pragma once
// The scripted L2CAP: a link-time double of what a protocol above L2CAP calls (registration, the
// six requests, kick, queries), for tests of one protocol layer on the virtual clock without the
// HCI manager below it. A test executable lists its sources (SCRIPTED_L2CAP_SUPPORT) and links
// the stack library; the double then stands in for the real upper interface.
//
// The double plays the remote side: it records every request the layer under test makes, lets the
// test give the layer the indications and confirmations the peer's L2CAP would cause (the
// callbacks run with the stack lock held, as L2CAP calls them), hands frames to slot 9, and pulls
// the layer's packets through slot 10 when the test asks, flattening each into bytes and freeing
// it. It can keep a pulled packet half sent, as L2CAP does while a link's frame is still going
// out in fragments: its bytes are read and the packet freed only when the test finishes it.
//
// Channel records follow the L2CAP channel states: a connect request or indication takes one,
// the connect confirmation or answer moves it to configuration, both configuration directions
// done (the layer's request confirmed with 0 by the test, the test's request answered with 0 by
// the layer) open it; a refusal, the disconnect response or confirmation free it.
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "drivers/stack/l2cap/l2cap_signal.h"
#include "drivers/stack/l2cap/l2cap_upper.h"

namespace zeq::stack::test {

// The requests the layer makes.
enum class L2capCall {
    RegisterPsm,
    DeregisterPsm,
    ConnectReq,
    ConnectRsp,
    ConfigReq,
    ConfigRsp,
    DisconnectReq,
    DisconnectRsp,
    KickTransmit,
    KickPendingRequests,
};

// One request as the double saw it; the fields the call does not have stay 0.
struct L2capRequestRecord {
    L2capCall Call;
    L2capChannel* Channel;
    uint32_t Psm;
    uint32_t Identifier;
    uint32_t Result;
    uint32_t Status;
    uint32_t Flags;
    uint32_t Mtu;
    uint32_t FlushTimeout;
    uint32_t UserValue;
    BdAddr Address;
    uint32_t Answer;  // what the double returned
};

// One packet the layer gave through slot 10: its channel and its bytes (headers, then both
// segments), without the basic L2CAP header.
struct L2capSentFrame {
    L2capChannel* Channel;
    std::vector<uint8_t> Bytes;
};

class ScriptedL2cap {
public:
    // Installs this double as the one the layer's calls reach; there is one at a time.
    ScriptedL2cap();
    // Frees a held packet and the packets nobody pulled; uninstalls the double.
    ~ScriptedL2cap();
    ScriptedL2cap(const ScriptedL2cap&) = delete;
    ScriptedL2cap& operator=(const ScriptedL2cap&) = delete;

    // ---- Answers

    // The next request of that kind returns result instead of doing anything (once per call).
    void FailNext(L2capCall call, uint32_t result);
    // What L2cap_GetChannelHandle answers for a channel in use (default 1).
    void SetHandle(int32_t handle) { m_handle = handle; }

    // ---- The remote side (each runs the layer's callback under the stack lock)

    // A connection request from the peer: a new channel in state 2, then slot 1. Null when all
    // channel records are in use or the PSM is not registered.
    L2capChannel* ConnectInd(const BdAddr& address, uint32_t psm, uint32_t identifier = 1);
    // The peer's connection response: result 0 moves the channel to configuration, results 2
    // and above free it after slot 2.
    void ConnectCfm(L2capChannel* channel, uint32_t result, uint32_t status = 0);
    // The peer's configuration request (slot 3); the layer's answer is recorded.
    void ConfigInd(L2capChannel* channel, uint32_t mtu, uint32_t identifier = 2,
                   uint32_t flushTimeout = L2CAP_OPTION_ABSENT);
    // The peer's configuration response (slot 4); result 0 completes the layer's direction.
    void ConfigCfm(L2capChannel* channel, uint32_t result, uint32_t mtu = L2CAP_OPTION_ABSENT);
    // Both directions: the peer's request with that MTU, then the confirmation of the layer's.
    void Configure(L2capChannel* channel, uint32_t mtu);
    // The peer closes the channel, or a time-out or link loss does (slot 5).
    void DisconnectInd(L2capChannel* channel, uint32_t identifier = 3, uint32_t reason = 0);
    // The answer to the layer's disconnect request (slot 6); the channel goes after it.
    void DisconnectCfm(L2capChannel* channel);
    // Slot 7 (1 RTX, 2 ERTX), slot 8.
    void TimeoutInd(L2capChannel* channel, uint32_t kind);
    void QosViolationInd(const BdAddr& address);
    // One received frame's payload (slot 9).
    void DataInd(L2capChannel* channel, const std::vector<uint8_t>& payload);
    void DataInd(L2capChannel* channel, const uint8_t* payload, uint32_t length);

    // ---- Sending

    // Pulls the kicked channels round-robin, each while it gives packets (its kick is then
    // cleared), at most limit packets; the packets' bytes are recorded as sent. The number pulled.
    size_t Pull(size_t limit = SIZE_MAX);
    // One packet of the channel through slot 10, whether kicked or not; the caller owns it
    // (null when the layer gave none).
    BtPacket* PullPacket(L2capChannel* channel);
    // The next packet Pull takes stays held, half sent: neither read nor freed.
    void HoldNextPacket() { m_holdNext = true; }
    bool HoldsPacket() const { return m_held != nullptr; }
    // Reads the held packet's bytes as the rest of its frame goes out, records them and frees it.
    void FinishHeldPacket();
    // Whether the channel's kick is pending.
    bool Kicked(const L2capChannel* channel) const;

    // ---- What happened

    // The frames pulled so far, taken (the list starts empty again).
    std::vector<L2capSentFrame> TakeSent();
    // The requests so far, taken.
    std::vector<L2capRequestRecord> TakeRequests();
    const std::vector<L2capRequestRecord>& Requests() const { return m_requests; }
    // The last request of that kind, or null.
    const L2capRequestRecord* Last(L2capCall call) const;
    // The channel record when in use, else null; its state.
    L2capChannel* Valid(const L2capChannel* channel);
    L2capState State(const L2capChannel* channel);
    // A registration of the layer (by PSM), or null.
    PsmRegistration* Registration(uint32_t psm);

    // ---- The calls of the layer (the free functions of l2cap_upper.h land here)

    static ScriptedL2cap* Current();
    uint32_t Answer(L2capRequestRecord record);
    uint32_t Register(uint32_t psm, const PsmCallbacks& callbacks, PsmRegistration** registration);
    void Deregister(PsmRegistration* registration);
    uint32_t Connect(PsmRegistration* registration, L2capChannel** channel, uint32_t psm,
                     const BdAddr* address, uint32_t userValue);
    int32_t Handle(const L2capChannel* channel);
    uint32_t UserValue(const L2capChannel* channel);

private:
    // Whether a failure is scripted for the call: its result, used up.
    bool TakeFailure(L2capCall call, uint32_t* result);
    uint32_t TakeRegistration(uint32_t psm, const PsmCallbacks& callbacks, PsmRegistration** registration);
    L2capChannel* TakeChannel(PsmRegistration* registration, uint32_t psm, L2capState state);
    void Free(L2capChannel* channel);
    void OpenWhenConfigured(L2capChannel* channel);
    void Record(BtPacket* packet, L2capChannel* channel);
    uint32_t Apply(const L2capRequestRecord& record);

    PsmRegistration m_registrations[L2CAP_REGISTRATIONS] = {};
    L2capChannel m_channels[L2CAP_CHANNELS] = {};
    uint32_t m_kicked = 0;  // channel bits
    uint32_t m_cursor = 0;  // the channel index pulled last
    int32_t m_handle = 1;
    std::vector<L2capRequestRecord> m_requests;
    std::deque<std::pair<L2capCall, uint32_t>> m_failures;
    std::vector<L2capSentFrame> m_sent;
    bool m_holdNext = false;
    BtPacket* m_held = nullptr;
    L2capChannel* m_heldChannel = nullptr;
};

}  // namespace zeq::stack::test
