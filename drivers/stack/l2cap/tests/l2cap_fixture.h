#pragma once
// L2CAP on the real HCI manager, senders and transport, over the scripted controller and USB
// device, on virtual time: a test protocol records every callback and answers as a test scripts
// it; the peer's signalling and data are fed in as ACL fragments, and what L2CAP sends is read
// back from the ACL-out transfers.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "drivers/stack/l2cap/l2cap_core.h"
#include "drivers/stack/l2cap/l2cap_signal.h"
#include "drivers/stack/l2cap/l2cap_upper.h"
#include "drivers/stack/tests/hm_fixture.h"
#include "drivers/stack/tests/le_bytes.h"

namespace zeq::stack::test {

using Bytes = std::vector<uint8_t>;

// A callback of the test protocol: its slot (1-10), channel and values in order.
struct Callback {
    uint32_t Slot;
    L2capChannel* Channel;
    std::vector<uint32_t> Values;
    Bytes Data;  // slot 9
    std::optional<L2capQos> Qos;
};

// How the test protocol answers; unset answers nothing.
struct Answers {
    std::optional<uint32_t> Connect;     // slot 1: L2ca_ConnectRsp with this result
    std::optional<uint32_t> Configure;   // slot 3: L2ca_ConfigRsp with this result
    bool Disconnect = false;             // slot 5: L2ca_DisconnectRsp
    bool ConfigureOnConnect = false;     // slot 2 with result 0: L2ca_ConfigReq (MTU 672)
};

// One ACL packet L2CAP sent: handle, packet-boundary flag, data.
struct SentAcl {
    uint32_t Handle;
    uint32_t Boundary;
    Bytes Data;
};

// A signalling command: code, identifier, data.
struct Command {
    uint32_t Code;
    uint32_t Identifier;
    Bytes Data;
    bool operator==(const Command&) const = default;
};

inline constexpr uint32_t kTestPsm = 0x1001;
inline constexpr uint32_t kHandle = 0x0021;
inline constexpr uint32_t kOtherHandle = 0x0022;
extern const BdAddr kPeer;
extern const BdAddr kOtherPeer;

class L2capTest : public HmFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    // The controller's buffers as Read Buffer Size reports them.
    virtual uint16_t AclLength() const { return 672; }
    virtual uint16_t AclCount() const { return 20; }

    // ---- The test protocol
    PsmRegistration* Register(uint32_t psm = kTestPsm);
    std::vector<Callback>& Calls();
    // The slots of the callbacks so far, and forgets them.
    std::vector<uint32_t> TakeSlots();
    Answers& Answer();
    // Packets the protocol hands out on a transmit pull of the channel, oldest first.
    std::deque<BtPacket*>& Outgoing(L2capChannel* channel);
    // A packet of `length` bytes of a counting pattern from `seed`, in a buffer it owns.
    static BtPacket* Packet(uint32_t length, uint8_t seed = 0);
    static Bytes Pattern(uint32_t length, uint8_t seed = 0);

    // ---- The peer
    void LinkUp(uint32_t handle = kHandle, const BdAddr& address = kPeer);
    // One fragment of the peer (packet-boundary flag 2 starts a frame).
    void Fragment(const Bytes& data, uint32_t boundary = 2, uint32_t handle = kHandle);
    // A whole frame on a CID, as one start fragment.
    void Frame(uint32_t cid, const Bytes& payload, uint32_t handle = kHandle);
    // One signalling command in a frame of its own.
    void Signal(uint32_t code, uint32_t identifier, const Bytes& data, uint32_t handle = kHandle);
    // The controller gives buffers back: Number Of Completed Packets through the dispatcher.
    void Completed(const std::vector<std::pair<uint16_t, uint16_t>>& entries);

    // ---- L2CAP's side
    // Runs L2CAP's scheduler step until it has no work; the ACL-out transfers complete unless
    // holdAclOut is set.
    void Pump();
    // Pumps while the controller gives back at once every buffer L2CAP fills on the handle.
    void Exchange(uint32_t handle = kHandle);
    // The ACL packets sent since the last call.
    std::vector<SentAcl> TakeSent();
    // The signalling commands sent since the last call (the ACL packets are taken).
    std::vector<Command> TakeCommands();
    // Lets virtual time pass and runs L2CAP.
    void Advance(uint32_t ms);

    // A channel of the test protocol, outgoing and open: connect, configure both ways.
    L2capChannel* OpenOutgoing(uint32_t handle = kHandle);
    // The channel of an accepted incoming request of the peer's source CID, open.
    L2capChannel* OpenIncoming(uint32_t remoteCid, uint32_t handle = kHandle);
    static L2capState State(const L2capChannel* channel) { return channel->State; }

    PsmRegistration* m_registration = nullptr;
    bool holdAclOut = false;
};

}  // namespace zeq::stack::test
