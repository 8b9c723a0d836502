// The BD address: storage order, text forms, and parsing that refuses what is not an address.
#include <gtest/gtest.h>

#include <string>

#include "lib/classlib/BdAddress.h"

namespace {

const BYTE kAddress[6] = {0x13, 0x71, 0xDA, 0x7D, 0x1A, 0x00};  // storage order

TEST(CBdAddress, TextFormsAreMostSignificantFirst) {
    CBdAddress address;
    EXPECT_TRUE(address.IsZero());
    address.Set(kAddress);
    EXPECT_STREQ(address.ToString(), "00:1A:7D:DA:71:13");
    EXPECT_STREQ(address.ByteText(0), "00");
    EXPECT_STREQ(address.ByteText(3), "DA");
    EXPECT_STREQ(address.ByteText(5), "13");
    EXPECT_EQ(address.ByteText(6), nullptr);
    EXPECT_EQ(address.ByteText(-1), nullptr);
    EXPECT_EQ(address.GetByte(0), 0x13);
    EXPECT_EQ(address.GetByte(6), 0);
    EXPECT_FALSE(address.IsZero());
}

TEST(CBdAddress, CopiesAndComparesInStorageOrder) {
    CBdAddress address;
    address.Set(kAddress);
    BYTE copy[6] = {};
    EXPECT_TRUE(address.CopyTo(copy));
    EXPECT_TRUE(address.IsEqual(copy));
    EXPECT_FALSE(address.CopyTo(nullptr));
    EXPECT_FALSE(address.IsEqual(nullptr));
    BYTE record[6] = {};
    EXPECT_TRUE(address.Get(record));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(record), 6), std::string(reinterpret_cast<const char*>(kAddress), 6));
    EXPECT_TRUE(address.Get(nullptr));
    copy[5] = 1;
    EXPECT_FALSE(address.IsEqual(copy));
    address.Set(nullptr);  // nothing changes
    EXPECT_TRUE(address.IsEqual(kAddress));
    address.Clear();
    EXPECT_TRUE(address.IsZero());
}

TEST(CBdAddress, ParseRoundTrip) {
    for (const char* text : {"00:1A:7D:DA:71:13", "00-1a-7d-da-71-13", "0:1a:7D-da:71:13"}) {
        CBdAddress address;
        EXPECT_TRUE(address.Parse(text)) << text;
        EXPECT_TRUE(address.IsEqual(kAddress)) << text;
        EXPECT_STREQ(address.ToString(), "00:1A:7D:DA:71:13");
    }
}

TEST(CBdAddress, ParseRefusesAnythingElseAndLeavesZero) {
    const char* refused[] = {
        "",
        "00:1A:7D:DA:71",           // five groups
        "00:1A:7D:DA:71:13:55",     // seven
        "00:1A:7D:DA:71:",          // empty group
        "00::1A:7D:DA:71:13",
        "001:1A:7D:DA:71:13",       // three digits
        "00:1A:7D:DA:71:1G",
        "00 1A 7D DA 71 13",
        " 00:1A:7D:DA:71:13",
        "00:1A:7D:DA:71:13 ",
        "0x0:1A:7D:DA:71:13",
        "00.1A.7D.DA.71.13",
    };
    for (const char* text : refused) {
        CBdAddress address;
        address.Set(kAddress);
        EXPECT_FALSE(address.Parse(text)) << '"' << text << '"';
        EXPECT_TRUE(address.IsZero()) << '"' << text << '"';
    }
    CBdAddress address;
    EXPECT_FALSE(address.Parse(nullptr));
}

TEST(CBdAddress, SetByteText) {
    CBdAddress address;
    EXPECT_TRUE(address.SetByteText("1a", 0));
    EXPECT_TRUE(address.SetByteText("F", 5));
    EXPECT_EQ(address.GetByte(5), 0x1A);
    EXPECT_EQ(address.GetByte(0), 0x0F);
    EXPECT_FALSE(address.SetByteText("123", 1));
    EXPECT_FALSE(address.SetByteText("zz", 1));
    EXPECT_FALSE(address.SetByteText("", 1));
    EXPECT_FALSE(address.SetByteText("12", 6));
    EXPECT_FALSE(address.SetByteText(nullptr, 0));
    EXPECT_EQ(address.GetByte(4), 0);
}

}  // namespace
