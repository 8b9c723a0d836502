// The packet descriptor: length, headers prepended in front of each other, owner release.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "drivers/stack/rtos/BtPacket.h"
#include "os/tests/driver_fixture.h"

namespace zeq::stack::test {
namespace {

class PacketTest : public os::test::DriverTest {
protected:
    static int CountRelease(PVOID owner) {
        ++*static_cast<int*>(owner);
        return 0;
    }
};

TEST_F(PacketTest, LengthCountsHeadersAndBothSegments) {
    const UCHAR payload[32] = {};
    struct Case {
        ULONG headers, first, second, length;
    };
    for (const Case& c : {Case{0, 32, 0, 32}, Case{20, 0, 0, 20}, Case{4, 10, 7, 21}}) {
        BtPacket* packet = Bt_AllocPacket();
        ASSERT_NE(packet, nullptr);
        EXPECT_EQ(Bt_PacketLength(packet), 0u);
        if (c.headers != 0) {
            ASSERT_NE(Bt_PrependHeader(packet, c.headers), nullptr);
        }
        packet->first = {c.first, payload};
        packet->second = {c.second, payload};
        EXPECT_EQ(Bt_PacketLength(packet), c.length);
        Bt_FreePacket(packet);
    }
}

TEST_F(PacketTest, LastPrependedHeaderComesFirstAndTheAreaNeverOverflows) {
    BtPacket* packet = Bt_AllocPacket();
    ASSERT_NE(packet, nullptr);
    std::memcpy(Bt_PrependHeader(packet, 4), "\x05\x00\x40\x00", 4);  // an L2CAP header
    std::memcpy(Bt_PrependHeader(packet, 2), "\x0B\xEF", 2);          // then an RFCOMM one
    ASSERT_EQ(Bt_PacketHeaderLength(packet), 6u);
    EXPECT_EQ(std::memcmp(Bt_PacketHeaders(packet), "\x0B\xEF\x05\x00\x40\x00", 6), 0);

    EXPECT_EQ(Bt_PrependHeader(packet, 15), nullptr);
    EXPECT_EQ(Bt_PacketHeaderLength(packet), 6u);
    EXPECT_NE(Bt_PrependHeader(packet, 14), nullptr);
    EXPECT_EQ(Bt_PrependHeader(packet, 1), nullptr);
    Bt_FreePacket(packet);
}

TEST_F(PacketTest, FreeReleasesTheOwnerOnce) {
    int released = 0;
    BtPacket* plain = Bt_AllocPacket();
    ASSERT_NE(plain, nullptr);
    Bt_FreePacket(plain);
    Bt_FreePacket(nullptr);

    BtPacket* owning = Bt_AllocPacket();
    ASSERT_NE(owning, nullptr);
    owning->owner = &released;
    owning->release = CountRelease;
    Bt_FreePacket(owning);
    EXPECT_EQ(released, 1);
}

// A split moves the front bytes into a new packet, headers first, across both segments; the
// pieces together hold the packet's bytes in order and the owner stays with the rest.
TEST_F(PacketTest, SplitMovesTheFrontBytesAndKeepsTheOwnerWithTheRest) {
    UCHAR first[10], second[7];
    for (UCHAR i = 0; i < 10; ++i) first[i] = static_cast<UCHAR>(0x10 + i);
    for (UCHAR i = 0; i < 7; ++i) second[i] = static_cast<UCHAR>(0x20 + i);
    auto bytes = [](const BtPacket* p) {
        std::vector<UCHAR> out(Bt_PacketHeaders(p), Bt_PacketHeaders(p) + Bt_PacketHeaderLength(p));
        out.insert(out.end(), p->first.data, p->first.data + p->first.length);
        out.insert(out.end(), p->second.data, p->second.data + p->second.length);
        return out;
    };
    for (ULONG cut : {2u, 4u, 9u, 14u, 20u}) {
        int released = 0;
        BtPacket* packet = Bt_AllocPacket();
        ASSERT_NE(packet, nullptr);
        std::memcpy(Bt_PrependHeader(packet, 4), "\x11\x00\x40\x00", 4);
        packet->first = {sizeof(first), first};
        packet->second = {sizeof(second), second};
        packet->owner = &released;
        packet->release = CountRelease;
        const std::vector<UCHAR> whole = bytes(packet);

        BtPacket* piece = Bt_SplitPacket(packet, cut);
        ASSERT_NE(piece, nullptr) << cut;
        EXPECT_EQ(Bt_PacketLength(piece), cut);
        EXPECT_EQ(Bt_PacketLength(packet), whole.size() - cut);
        std::vector<UCHAR> joined = bytes(piece);
        const std::vector<UCHAR> rest = bytes(packet);
        joined.insert(joined.end(), rest.begin(), rest.end());
        EXPECT_EQ(joined, whole) << cut;
        Bt_FreePacket(piece);
        EXPECT_EQ(released, 0) << "the piece owns nothing";
        Bt_FreePacket(packet);
        EXPECT_EQ(released, 1);
    }
}

TEST_F(PacketTest, NothingSplitsOffAPacketNotLongerThanTheCut) {
    const UCHAR payload[8] = {};
    BtPacket* packet = Bt_AllocPacket();
    ASSERT_NE(packet, nullptr);
    packet->first = {sizeof(payload), payload};
    EXPECT_EQ(Bt_SplitPacket(packet, 8), nullptr);
    PoolFailAllocation(1);
    EXPECT_EQ(Bt_SplitPacket(packet, 4), nullptr);
    PoolClearFailures();
    EXPECT_EQ(Bt_PacketLength(packet), 8u) << "a failed split changes nothing";
    Bt_FreePacket(packet);
}

TEST_F(PacketTest, AllocationFailsWhenThePoolIsExhausted) {
    PoolFailAllocation(1);
    EXPECT_EQ(Bt_AllocPacket(), nullptr);
    PoolClearFailures();
}

}  // namespace
}  // namespace zeq::stack::test
