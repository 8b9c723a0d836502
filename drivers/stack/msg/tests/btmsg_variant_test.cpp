// What differs between the table variants: the earlier revisions of the FACILITY structures that
// the CIP CAPI controller and the PAN application carry, and the stack service's decode rule.
// Built against each variant; BTMSG_TABLES and BTMSG_SERVICE_DECODE say which.
#include <gtest/gtest.h>

#include "drivers/stack/msg/btmsg_tables.h"
#include "drivers/stack/msg/tests/btmsg_test_util.h"

namespace btmsg_test {
namespace {

constexpr bool kStack = BTMSG_TABLES == 0;
constexpr bool kCip = BTMSG_TABLES == 1;
constexpr bool kPan = BTMSG_TABLES == 2;

const Bytes kVariantBd = Hex("06 11 22 33 44 55 66");
const Bytes kVariantName = Struct("Name");
const Bytes kVariantProfileName = Struct("PAN");
const Bytes kVariantRemoteName = Struct("NAP");

uint32_t Parameters(const btmsg::Level& level) {
    uint32_t n = 0;
    for (uint32_t row = 0; row < level.count; ++row) {
        for (const btmsg::Element* e = level.layouts[row].elements; e && e->kind != BtKindEnd;
             ++e) {
            ++n;
        }
    }
    return n;
}

TEST(BtMsgTables, RowsAndParametersOfEachLevel) {
    EXPECT_EQ(btmsg::kTables[0].count, 84u);
    EXPECT_EQ(btmsg::kTables[1].count, 148u);
    EXPECT_EQ(btmsg::kTables[2].count, 96u);
    // Every parameter of levels 1 and 2 is its own element: the stack's tables hold 152 and 25
    // of them besides their three end elements each.
    EXPECT_EQ(Parameters(btmsg::kTables[1]), kStack ? 152u : kCip ? 153u : 149u);
    EXPECT_EQ(Parameters(btmsg::kTables[2]), 25u);
}

TEST(BtMsgTables, RowNames) {
    const btmsg::Level& l0 = btmsg::kTables[0];
    EXPECT_STREQ(l0.layouts[38].name, "BT_CONNECT_IND");
    EXPECT_STREQ(l0.layouts[74].name, "BT_REGISTER");
    EXPECT_STREQ(l0.layouts[83].name, "BT_FACILITY_RESP_rawParams");
    EXPECT_EQ(l0.layouts[0].name, nullptr);
    const btmsg::Level& l1 = btmsg::kTables[1];
    EXPECT_STREQ(l1.layouts[4].name, "invalid");
    EXPECT_STREQ(l1.layouts[15].name, "invalid");
    EXPECT_STREQ(l1.layouts[16 + 4 * 29 + 1].name, "Profile Name List");
    EXPECT_STREQ(l1.layouts[16 + 4 * 1].name, "invalid");
    EXPECT_EQ(l1.layouts[16 + 4 * 6].name, nullptr);
    const btmsg::Level& l2 = btmsg::kTables[2];
    EXPECT_STREQ(l2.layouts[35].name, "PAN-U");
    EXPECT_STREQ(l2.layouts[43].name, "HCR");
    EXPECT_STREQ(l2.layouts[95].name, "HCI/L2CAP Testmode");
    EXPECT_STREQ(l2.layouts[30].name, "invalid");
    EXPECT_EQ(l2.layouts[50].name, nullptr);
}

// The FacDepParams structure of the message the record codes to.
std::string FacDepParams(const BtMsgRecord& r) {
    const Bytes m = MustEncode(r);
    const size_t at = r.Subcommand == BT_CONF ? 16 : 14;
    return ToHex(m.data() + at, m.size() - at);
}

BtMsgRecord Facility(uint8_t sub, uint16_t selector) {
    BtMsgRecord r;
    const uint32_t block[2] = {selector, 0};
    EXPECT_EQ(BtMsg_Init(&r, 0x11, BT_FACILITY, sub, 0x203, 0x101, block, 2), 0);
    return r;
}

TEST(BtMsgVariants, ProfileConnectIndication) {
    BtMsgRecord r = Facility(BT_IND, BT_FAC_PROFILE_CONNECT);
    BtFacProfileConnect& p = r.FacDepParams.ProfileConnect;
    p.SLCI = 0x301;
    p.Profile = 3;
    p.ProfileName = kVariantProfileName.data();
    p.BdAddress = kVariantBd.data();
    p.RemoteProfileName = kVariantRemoteName.data();
    p.DeviceName = kVariantName.data();
    p.DeviceClass = 0x005A020C;
    p.IncomingNCCI = 0x10101;
    const char* expected =
        kStack ? "1e 01 03 00 00 03 00 03 50 41 4e 06 11 22 33 44 55 66 03 4e 41 50 04 4e 61 6d 65 "
                 "0c 02 5a 00"
        : kCip ? "1e 03 00 06 11 22 33 44 55 66 04 4e 61 6d 65 03 4e 41 50 01 01 01 00 03 50 41 4e "
                 "01 03 00 00"
               : "1a 03 00 06 11 22 33 44 55 66 04 4e 61 6d 65 03 4e 41 50 01 01 01 00 03 50 41 4e";
    EXPECT_EQ(FacDepParams(r), expected);
}

TEST(BtMsgVariants, ProfileDisconnectIndication) {
    BtMsgRecord r = Facility(BT_IND, BT_FAC_PROFILE_DISCONNECT);
    r.Info = 0x3003;
    BtFacProfileDisconnect& p = r.FacDepParams.ProfileDisconnect;
    p.SLCI = 0x301;
    p.Profile = 3;
    p.ProfileName = kVariantProfileName.data();
    p.BdAddress = kVariantBd.data();
    p.RemoteProfileName = kVariantRemoteName.data();
    p.IncomingNCCI = 0x10101;
    const char* expected =
        kStack ? "17 03 30 01 03 00 00 03 00 03 50 41 4e 06 11 22 33 44 55 66 03 4e 41 50"
        : kCip ? "1b 03 00 06 11 22 33 44 55 66 03 4e 41 50 01 01 01 00 03 30 03 50 41 4e 01 03 00 "
                 "00"
               : "17 03 00 06 11 22 33 44 55 66 03 4e 41 50 01 01 01 00 03 30 03 50 41 4e";
    EXPECT_EQ(FacDepParams(r), expected);
}

TEST(BtMsgVariants, ProfileDisconnectRequestAndProfileConnectConfirmation) {
    BtMsgRecord req = Facility(BT_REQ, BT_FAC_PROFILE_DISCONNECT);
    req.FacDepParams.ProfileDisconnect.SLCI = 0x301;
    req.FacDepParams.ProfileDisconnect.IncomingNCCI = 0x10101;
    EXPECT_EQ(FacDepParams(req), kStack ? "04 01 03 00 00" : "04 01 01 01 00");
    BtMsgRecord conf = Facility(BT_CONF, BT_FAC_PROFILE_CONNECT);
    conf.FacDepParams.ProfileConnect.SLCI = 0x301;
    EXPECT_EQ(FacDepParams(conf), kPan ? "00" : "04 01 03 00 00");
    EXPECT_TRUE(btmsg::FacilityDefined(BT_FAC_PROFILE_CONNECT, BT_CONF)) << "empty, not absent";
}

TEST(BtMsgVariants, ReadRemoteStatisticIndication) {
    BtMsgRecord r = Facility(BT_IND, BT_FAC_READ_REMOTE_STATISTIC);
    r.Info = 0x3003;
    r.FacDepParams.ReadRemoteStatistic.RemoteSLCI = 0x201;
    r.FacDepParams.ReadRemoteStatistic.SendPwrLevel = 1;
    const std::string params = FacDepParams(r);
    EXPECT_EQ(params.substr(0, 3 * 11 - 1),
              kPan ? "31 01 02 00 00 01 00 00 00 00 00" : "33 01 02 00 00 03 30 01 00 00 00");
    const std::vector<std::string> fields = Fields(r);
    ASSERT_GT(fields.size(), 4u);
    EXPECT_EQ(fields[3], kStack ? "1:Remote SLCI=0x201" : "1:Remote PLCI=0x201");
}

TEST(BtMsgVariants, RawReferenceOfAStructuredFunctionOnDecode) {
    // Inquiry Stop IND (structured) and Profile Name List IND (raw).
    Exact structured(Hex("11 00 01 00 80 82 01 00 01 01 00 00 08 00 02 05 00"));
    BtMsgRecord r;
    ASSERT_EQ(structured.Decode(&r), BT_INFO_SUCCESS);
    EXPECT_EQ(r.Info, 5);
    EXPECT_EQ(r.FacilityIndParam, BTMSG_SERVICE_DECODE ? nullptr : structured.data() + 14);
    Exact raw(Hex("14 00 01 00 80 82 01 00 01 01 00 00 1d 00 05 01 00 00 00 00"));
    ASSERT_EQ(raw.Decode(&r), BT_INFO_SUCCESS);
    EXPECT_EQ(r.FacilityIndParam, raw.data() + 14);
}

}  // namespace
}  // namespace btmsg_test
