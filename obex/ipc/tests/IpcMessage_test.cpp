// Transport messages: what each builder writes, what the accessors read, and validation, which
// trims extra bytes and drops what is short, unknown or claims more than it holds.
#include "obex/ipc/IpcMessage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/base/byteorder.h"

namespace {

std::vector<BYTE> Words(std::initializer_list<uint32_t> words, size_t extra = 0) {
    std::vector<BYTE> bytes(words.size() * 4 + extra, 0xAA);
    size_t at = 0;
    for (uint32_t w : words) {
        zeq::WriteLe32(bytes.data() + at, w);
        at += 4;
    }
    return bytes;
}

void Fill(CIpcMessage& m, const std::vector<BYTE>& bytes) {
    BYTE* p = m.Allocate(static_cast<DWORD>(bytes.size()));
    ASSERT_NE(p, nullptr);
    std::memcpy(p, bytes.data(), bytes.size());
}

struct ValidateCase {
    const char* name;
    std::vector<BYTE> bytes;
    bool valid;
    DWORD size;  // after validation
};

class Validate : public testing::TestWithParam<ValidateCase> {};

TEST_P(Validate, TrimsOrDrops) {
    CIpcMessage m;
    Fill(m, GetParam().bytes);
    EXPECT_EQ(m.Validate(), GetParam().valid);
    EXPECT_EQ(m.GetSize(), GetParam().size);
}

INSTANTIATE_TEST_SUITE_P(
    IpcMessage, Validate,
    testing::Values(ValidateCase{"TooShortForACommand", {1, 0, 0}, false, 0},
                    ValidateCase{"UnknownCommand", Words({4, 0, 0, 0}), false, 0},
                    ValidateCase{"ConnectShort", Words({1, 5}, 4), false, 0},
                    ValidateCase{"ConnectWithoutLengthWord", Words({1}), false, 0},
                    ValidateCase{"ConnectExact", Words({1, 5}, 5), true, 13},
                    ValidateCase{"ConnectLongerIsTrimmed", Words({1, 5}, 9), true, 13},
                    ValidateCase{"ConnectLengthNear4G", Words({1, 0xFFFFFFF9}, 8), false, 0},
                    ValidateCase{"DisconnectShort", Words({2, 1}), false, 0},
                    ValidateCase{"DisconnectLongerIsTrimmed", Words({2, 1, 0}, 3), true, 12},
                    ValidateCase{"ConnectConfExact", Words({0x80000001, 1, 0}), true, 12},
                    ValidateCase{"DisconnectConfShort", Words({0x80000002, 1}, 3), false, 0},
                    ValidateCase{"DataShort", Words({3, 1, 2, 10}, 9), false, 0},
                    ValidateCase{"DataWithoutLengthWord", Words({3, 1, 2}), false, 0},
                    ValidateCase{"DataExact", Words({3, 1, 2, 10}, 10), true, 26},
                    ValidateCase{"DataLongerIsTrimmed", Words({3, 1, 2, 10}, 20), true, 26},
                    // 16 + n wraps to 8 in 32 bits: the check must not be fooled into copying 4 GB.
                    ValidateCase{"DataLengthNear4G", Words({3, 1, 2, 0xFFFFFFF8}, 8), false, 0},
                    ValidateCase{"DataConfShort", Words({0x80000003, 1, 0}), false, 0},
                    ValidateCase{"DataConfLongerIsTrimmed", Words({0x80000003, 1, 0, 9}, 1), true,
                                 16}),
    [](const testing::TestParamInfo<ValidateCase>& info) { return info.param.name; });

TEST(IpcMessage, BuildersWriteTheTransportLayouts) {
    CIpcMessage m;
    ASSERT_TRUE(m.BuildConnect("Global\\Inbox"));
    EXPECT_EQ(m.GetSize(), 8u + 12u);
    EXPECT_EQ(m.GetCommand(), static_cast<DWORD>(IPC_CONNECT_REQ));
    EXPECT_EQ(m.GetId(), 0u);  // a connect request has no id
    EXPECT_EQ(m.GetClientName(), "Global\\Inbox");

    ASSERT_TRUE(m.BuildConnectConf(4, 0));
    EXPECT_EQ(m.GetSize(), 12u);
    EXPECT_EQ(m.GetId(), 4u);
    EXPECT_EQ(m.GetValue(), 0u);
    EXPECT_EQ(m.GetClientName(), "");

    ASSERT_TRUE(m.BuildDisconnect(4, 0));
    EXPECT_EQ(zeq::ReadLe32(m.GetBuffer()), 2u);
    ASSERT_TRUE(m.BuildDisconnectConf(4, 7));
    EXPECT_EQ(m.GetValue(), 7u);

    ASSERT_TRUE(m.BuildData(4, 99, "abc", 3));
    EXPECT_EQ(m.GetSize(), 19u);
    EXPECT_EQ(m.GetHandle(), 99u);
    EXPECT_EQ(m.GetValue(), 0u);  // a data request has no value word
    const BYTE* data = nullptr;
    DWORD length = 0;
    ASSERT_TRUE(m.GetData(data, length));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), length), "abc");

    ASSERT_TRUE(m.BuildDataConf(4, 5, 99));
    EXPECT_EQ(m.GetSize(), 16u);
    EXPECT_EQ(m.GetValue(), 5u);  // the error
    EXPECT_EQ(m.GetHandle(), 99u);
    EXPECT_FALSE(m.GetData(data, length));
}

// A queue's reader takes message after message into one object, whose buffer is used again:
// a long one, a short one, one dropped by validation, then a long one again.
TEST(IpcMessage, OneObjectCarriesMessagesOfEverySizeInTurn) {
    CIpcMessage m;
    const std::string body(100, 'b');
    const BYTE* data = nullptr;
    DWORD length = 0;
    ASSERT_TRUE(m.BuildData(1, 2, body.data(), 100));
    ASSERT_TRUE(m.BuildDataConf(1, 0, 2));
    EXPECT_EQ(m.GetSize(), 16u);
    EXPECT_FALSE(m.GetData(data, length));
    Fill(m, Words({3, 1, 2, 50}, 10));
    EXPECT_FALSE(m.Validate());
    EXPECT_EQ(m.GetBuffer(), nullptr);
    ASSERT_TRUE(m.BuildData(1, 2, body.data(), 100));
    ASSERT_TRUE(m.GetData(data, length));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), length), body);
    ASSERT_TRUE(m.BuildData(1, 2, "abc", 3));
    EXPECT_EQ(m.GetSize(), 19u);
    ASSERT_TRUE(m.GetData(data, length));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), length), "abc");
}

TEST(IpcMessage, AccessorsOfShortMessagesReadZero) {
    CIpcMessage m;
    Fill(m, Words({3, 6}));
    EXPECT_EQ(m.GetId(), 6u);
    EXPECT_EQ(m.GetHandle(), 0u);
    const BYTE* data = nullptr;
    DWORD length = 0;
    EXPECT_FALSE(m.GetData(data, length));
    Fill(m, {1, 0});
    EXPECT_EQ(m.GetCommand(), 0u);
    EXPECT_EQ(m.GetId(), 0u);
}

}  // namespace
