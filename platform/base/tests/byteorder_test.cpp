#include "platform/base/byteorder.h"

#include <gtest/gtest.h>

namespace zeq {
namespace {

TEST(ByteOrder, FieldsAtOddAddressesRoundTripInWireOrder) {
    uint8_t buf[11] = {};
    WriteLe16(buf + 1, 0x1234);
    WriteLe32(buf + 3, 0xA1B2C3D4);
    EXPECT_EQ(buf[1], 0x34);
    EXPECT_EQ(buf[2], 0x12);
    EXPECT_EQ(buf[3], 0xD4);
    EXPECT_EQ(buf[6], 0xA1);
    EXPECT_EQ(ReadLe16(buf + 1), 0x1234);
    EXPECT_EQ(ReadLe32(buf + 3), 0xA1B2C3D4u);
    WriteLe64(buf + 3, 0x0102030405060708ull);
    EXPECT_EQ(ReadLe64(buf + 3), 0x0102030405060708ull);
    EXPECT_EQ(buf[3], 0x08);
    WriteBe16(buf, 0xBEEF);
    EXPECT_EQ(buf[0], 0xBE);
    EXPECT_EQ(ReadBe16(buf), 0xBEEF);
    WriteBe32(buf, 0x11223344);
    EXPECT_EQ(ReadBe32(buf), 0x11223344u);
    EXPECT_EQ(buf[3], 0x44);
}

}  // namespace
}  // namespace zeq
