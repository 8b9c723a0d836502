// L2CAP data path: reassembly and frame decoding, fragmentation, the transmit scheduler's order
// across links and channels, the controller's credits, and sends the transport does not take.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/stack/l2cap/tests/l2cap_fixture.h"
#include "platform/base/byteorder.h"

namespace zeq::stack::test {
namespace {

// ---- Receive

struct Piece {
    uint32_t boundary;
    Bytes data;
};
struct ReassemblyCase {
    const char* name;
    std::vector<Piece> pieces;
    std::vector<Bytes> delivered;  // payloads handed to the channel, in order
};

Bytes Header(uint32_t length, uint32_t cid) { return Le16s({length, cid}); }

TEST_F(L2capTest, FragmentsAreReassembledIntoFrames) {
    Register();
    LinkUp();
    L2capChannel* channel = OpenOutgoing();
    const uint32_t cid = channel->LocalCid;
    const Bytes big = Pattern(4092);
    const ReassemblyCase cases[] = {
        {"a frame in one fragment", {{2, Header(3, cid) + Bytes{1, 2, 3}}}, {{1, 2, 3}}},
        {"a frame in three fragments", {{2, Header(5, cid)}, {1, {1, 2}}, {1, {3, 4, 5}}}, {{1, 2, 3, 4, 5}}},
        {"a header split in two", {{2, {5, 0}}, {1, Le16s({cid}) + Bytes{9, 8, 7, 6, 5}}}, {{9, 8, 7, 6, 5}}},
        {"an empty frame waits until a start discards it",
         {{2, Header(0, cid)}, {1, {}}, {2, Header(1, cid) + Bytes{7}}}, {{7}}},
        {"a start discards a half frame", {{2, Header(4, cid) + Bytes{1, 2}}, {2, Header(2, cid) + Bytes{3, 4}}},
         {{3, 4}}},
        {"a continuation with nothing collected", {{1, Header(1, cid) + Bytes{1}}}, {}},
        {"flag 0 drops the frame being collected", {{2, Header(2, cid) + Bytes{1}}, {0, {2}}, {1, {3}}}, {}},
        {"flag 3 drops the frame being collected", {{2, Header(2, cid) + Bytes{1}}, {3, {2}}}, {}},
        {"more than the length field says", {{2, Header(2, cid) + Bytes{1, 2, 3}}}, {}},
        {"a frame of the maximum size", {{2, Header(4092, cid) + big}}, {big}},
        {"one byte past the maximum", {{2, Header(4093, cid) + big}, {1, {0, 1}}, {1, Header(1, cid) + Bytes{5}}},
         {}},
        {"an empty data frame", {{2, Header(0, cid)}, {2, Header(1, cid) + Bytes{6}}}, {{6}}},
        {"the connectionless channel", {{2, Header(1, 0x0002) + Bytes{1}}}, {}},
        {"a CID nobody uses", {{2, Header(1, 0x0050) + Bytes{1}}}, {}},
    };
    for (const ReassemblyCase& c : cases) {
        Calls().clear();
        for (const Piece& p : c.pieces) {
            Fragment(p.data, p.boundary);
        }
        std::vector<Bytes> delivered;
        for (const Callback& call : Calls()) {
            EXPECT_EQ(call.Slot, 9u) << c.name;
            delivered.push_back(call.Data);
        }
        EXPECT_EQ(delivered, c.delivered) << c.name;
        Fragment(Header(0, cid), 2);  // the next case starts afresh
    }
    Calls().clear();
    Fragment(Header(1, cid) + Bytes{1}, 2, kOtherHandle);
    EXPECT_TRUE(Calls().empty()) << "a fragment without link";
}

// ---- Transmit

// Reassembles the sent ACL packets of one handle into L2CAP frames.
std::vector<Bytes> Frames(const std::vector<SentAcl>& sent, uint32_t handle) {
    std::vector<Bytes> frames;
    for (const SentAcl& acl : sent) {
        if (acl.Handle != handle) {
            continue;
        }
        if (acl.Boundary == 2) {
            frames.push_back(acl.Data);
        } else if (!frames.empty()) {
            frames.back().insert(frames.back().end(), acl.Data.begin(), acl.Data.end());
        }
    }
    return frames;
}

// 3000 bytes over an ACL length of 672 with 20 credits: five fragments, the first a start, each
// counted on the link and taken from the credits; the frame carries its basic header.
TEST_F(L2capTest, APacketIsCutIntoAclPacketsWithinTheCredits) {
    Register();
    LinkUp();
    L2capChannel* channel = OpenOutgoing();
    Outgoing(channel).push_back(Packet(3000, 9));
    ASSERT_EQ(L2cap_KickTransmit(channel), 0u);
    Pump();
    const std::vector<SentAcl> sent = TakeSent();
    ASSERT_EQ(sent.size(), 5u);
    std::vector<uint32_t> flags, lengths;
    for (const SentAcl& acl : sent) {
        flags.push_back(acl.Boundary);
        lengths.push_back(static_cast<uint32_t>(acl.Data.size()));
        EXPECT_EQ(acl.Handle, kHandle);
    }
    EXPECT_EQ(flags, (std::vector<uint32_t>{2, 1, 1, 1, 1}));
    EXPECT_EQ(lengths, (std::vector<uint32_t>{672, 672, 672, 672, 316}));
    EXPECT_EQ(channel->Link->Outstanding, 5u);
    EXPECT_EQ(L2cap_Layer().Credits, 15u);
    EXPECT_EQ(Frames(sent, kHandle), std::vector<Bytes>{Header(3000, channel->RemoteCid) + Pattern(3000, 9)});

    // Completed counts beyond what is outstanding floor the link at 0 and cap the credits.
    Completed({{static_cast<uint16_t>(kHandle), 3}, {0x0FFF, 4}});
    EXPECT_EQ(channel->Link->Outstanding, 2u);
    EXPECT_EQ(L2cap_Layer().Credits, 20u);
    Completed({{static_cast<uint16_t>(kHandle), 9}});
    EXPECT_EQ(channel->Link->Outstanding, 0u);
    EXPECT_EQ(L2cap_Layer().Credits, 20u);
}

// A pull that gives nothing clears the channel's bit: the protocol is not asked again until it
// kicks once more.
TEST_F(L2capTest, APullWithoutPacketWaitsForTheNextKick) {
    Register();
    LinkUp();
    L2capChannel* channel = OpenOutgoing();
    ASSERT_EQ(L2cap_KickTransmit(channel), 0u);
    Pump();
    EXPECT_EQ(TakeSlots(), std::vector<uint32_t>{10});
    Completed({});
    Pump();
    EXPECT_TRUE(Calls().empty());
    Outgoing(channel).push_back(Packet(10));
    Outgoing(channel).push_back(Packet(20));
    ASSERT_EQ(L2cap_KickTransmit(channel), 0u);
    Pump();
    EXPECT_EQ(TakeSlots(), (std::vector<uint32_t>{10, 10, 10}));
    EXPECT_EQ(TakeSent().size(), 2u);
}

// The link with the fewest packets in the controller is served first; on equal counts the one
// after the link served last; the channels of one link take turns.
TEST_F(L2capTest, TheSchedulerIsFairAcrossLinksAndChannels) {
    Register();
    LinkUp();
    LinkUp(kOtherHandle, kOtherPeer);
    L2capChannel* a1 = OpenOutgoing();
    L2capChannel* a2 = OpenOutgoing();
    L2capChannel* b = OpenOutgoing(kOtherHandle);
    Completed({{static_cast<uint16_t>(kHandle), 20}, {static_cast<uint16_t>(kOtherHandle), 20}});
    for (int i = 0; i < 3; ++i) {
        Outgoing(a1).push_back(Packet(1, static_cast<uint8_t>(0x10 + i)));
        Outgoing(a2).push_back(Packet(1, static_cast<uint8_t>(0x20 + i)));
        Outgoing(b).push_back(Packet(1, static_cast<uint8_t>(0x30 + i)));
    }
    a1->Link->Outstanding = 2;  // the first link has packets in the controller
    L2cap_KickTransmit(a1);
    L2cap_KickTransmit(a2);
    L2cap_KickTransmit(b);
    Pump();
    std::vector<uint8_t> order;
    for (const SentAcl& acl : TakeSent()) {
        order.push_back(acl.Data.back());
    }
    // b until the counts are equal, then the links in turn; a1 and a2 in turn on theirs.
    EXPECT_EQ(order, (std::vector<uint8_t>{0x30, 0x31, 0x10, 0x32, 0x20, 0x11, 0x21, 0x12, 0x22}));
}

// A signalling frame for a link whose packet is half sent waits for the packet's last fragment.
TEST_F(L2capTest, SignallingWaitsBehindAHalfSentPacket) {
    Register();
    LinkUp();
    L2capChannel* channel = OpenOutgoing();
    L2capChannel* other = OpenOutgoing();
    Completed({{static_cast<uint16_t>(kHandle), 20}});
    L2cap_Layer().Credits = 2;
    Outgoing(channel).push_back(Packet(2000));
    L2cap_KickTransmit(channel);
    Pump();
    EXPECT_EQ(TakeSent().size(), 2u);
    ASSERT_EQ(L2ca_DisconnectReq(other), 0u);
    Completed({{static_cast<uint16_t>(kHandle), 2}});
    Pump();
    const std::vector<SentAcl> sent = TakeSent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].Boundary, 1u) << "the packet's last fragment first";
    EXPECT_EQ(sent[1].Boundary, 2u);
    EXPECT_EQ(ReadLe16(&sent[1].Data[2]), L2CAP_SIGNALLING_CID);
}

// A busy ACL-out request keeps the fragment with L2CAP and gives its credit back; the request's
// completion sends it, and the frame arrives whole. A stopped transport loses the frame, gives
// the credit back and frees a channel that was to close after it.
TEST_F(L2capTest, SendsTheTransportDoesNotTake) {
    Register();
    LinkUp();
    L2capChannel* channel = OpenOutgoing();
    holdAclOut = true;
    for (int i = 0; i < 19; ++i) {  // 19 requests in flight, credits given back at once
        Outgoing(channel).push_back(Packet(100, static_cast<uint8_t>(i)));
        L2cap_KickTransmit(channel);
        Pump();
        Completed({{static_cast<uint16_t>(kHandle), 1}});
    }
    Outgoing(channel).push_back(Packet(1500, 0x77));
    L2cap_KickTransmit(channel);
    Pump();
    EXPECT_EQ(Usb().InFlightCount(kAclDataOut), 20u);
    EXPECT_EQ(L2cap_Layer().Credits, 19u) << "the busy fragment's credit came back";
    EXPECT_NE(channel->Link->Tx.Fragment, nullptr);
    Usb().CompleteOldest(kAclDataOut);
    Pump();
    holdAclOut = false;
    Pump();
    std::vector<Bytes> frames = Frames(TakeSent(), kHandle);
    ASSERT_EQ(frames.size(), 20u);
    EXPECT_EQ(frames.back(), Header(1500, channel->RemoteCid) + Pattern(1500, 0x77));

    L2capChannel* closing = OpenIncoming(0x0091);
    Completed({{static_cast<uint16_t>(kHandle), 20}});
    Signal(6, 0x69, Le16s({closing->LocalCid, 0x0091}));
    ASSERT_EQ(L2ca_DisconnectRsp(closing, 0x69), 0u);
    Hci_TransportError(kTransportFailed, Usb().InFlight(kHciEvent).front());  // the transport stops
    const uint32_t credits = L2cap_Layer().Credits;
    Pump();
    EXPECT_EQ(L2cap_Layer().Credits, credits);
    EXPECT_EQ(closing->InUse, 0u);
    EXPECT_TRUE(TakeSent().empty());
}

class SmallBuffers : public L2capTest {
protected:
    uint16_t AclLength() const override { return 192; }
    uint16_t AclCount() const override { return 1; }
};

// One buffer of 192 bytes: a frame of 4092 bytes goes out one fragment per credit.
TEST_F(SmallBuffers, OneCreditAtATime) {
    Register();
    LinkUp();
    L2capChannel* channel = OpenOutgoing();
    Completed({{static_cast<uint16_t>(kHandle), 1}});
    Outgoing(channel).push_back(Packet(4092, 3));
    L2cap_KickTransmit(channel);
    std::vector<SentAcl> sent;
    for (int i = 0; i < 30; ++i) {
        Pump();
        const std::vector<SentAcl> now = TakeSent();
        ASSERT_LE(now.size(), 1u);
        sent.insert(sent.end(), now.begin(), now.end());
        Completed({{static_cast<uint16_t>(kHandle), 1}});
    }
    EXPECT_EQ(sent.size(), 22u);  // 4096 bytes in pieces of 192
    EXPECT_EQ(Frames(sent, kHandle), std::vector<Bytes>{Header(4092, channel->RemoteCid) + Pattern(4092, 3)});
}

}  // namespace
}  // namespace zeq::stack::test
