// The packet descriptor: length, headers prepended in front of each other, owner release.
#include <gtest/gtest.h>

#include <cstring>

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

TEST_F(PacketTest, AllocationFailsWhenThePoolIsExhausted) {
    PoolFailAllocation(1);
    EXPECT_EQ(Bt_AllocPacket(), nullptr);
    PoolClearFailures();
}

}  // namespace
}  // namespace zeq::stack::test
