// The HCI core between two adapters in one air, on the virtual clock: the stack's bring-up,
// inquiry, paging, ACL both ways with credits, names and remote information, the fault
// switches; every packet captured and checked by tshark.
#include <sys/stat.h>

#include "sim/radio/tests/two_adapters.h"

namespace zeq::radio::test {
namespace {

// A capture holds PIN replies and link keys: only its owner may read it, whatever the umask.
TEST_F(TwoAdapters, CapturesAreReadableByTheirOwnerOnly) {
    const mode_t previous = umask(0);
    BtsnoopWriter open(scratch / "open.btsnoop");
    umask(previous);
    struct stat st {};
    ASSERT_EQ(stat((scratch / "open.btsnoop").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(TwoAdapters, InquiryPagingAndAclBothWaysAreValidHci) {
    Create();
    BringUp(*hostA);
    BringUp(*hostB);

    Expect(*hostA, 0x0401, {0x33, 0x8B, 0x9E, 0x02, 0x00});
    clock->AdvanceMs(2 * 1280 + 10);
    const auto result = hostA->NextEvent();
    ASSERT_TRUE(result);
    ASSERT_EQ((*result)[0], 0x02);
    EXPECT_EQ((*result)[2], 1);
    EXPECT_EQ(Bytes(result->begin() + 3, result->begin() + 9), AddrBytes(b->Address()));
    EXPECT_EQ(result->size(), 2u + 15);
    const auto complete = hostA->NextEvent();
    ASSERT_TRUE(complete);
    EXPECT_EQ((*complete)[0], 0x01);

    Bytes rn = AddrBytes(b->Address());
    rn.insert(rn.end(), {0x01, 0x00, 0x00, 0x00});
    Expect(*hostA, 0x0419, rn);
    clock->AdvanceMs(100);
    const auto name = hostA->NextEvent();
    ASSERT_TRUE(name);
    EXPECT_EQ((*name)[0], 0x07);
    EXPECT_EQ((*name)[9], 'Z');

    const auto [ha, hb] = Connect();
    Expect(*hostA, 0x041B, {static_cast<uint8_t>(ha), 0});
    Expect(*hostA, 0x041D, {static_cast<uint8_t>(ha), 0});
    clock->AdvanceMs(20);
    EXPECT_TRUE(hostA->TakeEvent(0x0B));
    const auto version = hostA->TakeEvent(0x0C);
    ASSERT_TRUE(version);
    EXPECT_EQ(ReadLe16(&(*version)[6]), kMakerCompanyId);

    // An L2CAP signalling frame each way; each packet earns its sender a credit.
    const Bytes toB = {0x08, 0x00, 0x01, 0x00, 0x02, 0x01, 0x04, 0x00, 0x01, 0x00, 0x40, 0x00};
    const Bytes toA = {0x0C, 0x00, 0x01, 0x00, 0x03, 0x01, 0x08, 0x00, 0x40, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00};
    hostA->Acl(ha, toB);
    hostB->Acl(hb, toA);
    clock->AdvanceMs(10);
    const auto atB = hostB->NextAcl();
    const auto atA = hostA->NextAcl();
    ASSERT_TRUE(atB && atA);
    EXPECT_EQ(ReadLe16(atB->data()) & 0x0FFF, hb);
    EXPECT_EQ(Bytes(atB->begin() + 4, atB->end()), toB);
    EXPECT_EQ(Bytes(atA->begin() + 4, atA->end()), toA);
    for (RadioHost* h : {hostA.get(), hostB.get()}) {
        const auto credits = h->TakeEvent(0x13);
        ASSERT_TRUE(credits);
        EXPECT_EQ((*credits)[2], 1);
        EXPECT_EQ(ReadLe16(&(*credits)[5]), 1);
    }

    Expect(*hostA, 0x0406, {static_cast<uint8_t>(ha), 0, 0x13});
    clock->AdvanceMs(20);
    const auto da = hostA->TakeEvent(0x05);
    const auto db = hostB->TakeEvent(0x05);
    ASSERT_TRUE(da && db);
    EXPECT_EQ((*da)[5], 0x16);
    EXPECT_EQ((*db)[5], 0x13);

    // The vendor link statistics framing, for the capture.
    const uint32_t values[8] = {ha, 1, 2, 3, 4, 5, 6, 7};
    a->Hci().SendLinkStatistics(0, 18, values);

    // Every packet of the exchange decodes in tshark with no malformed one.
    const std::string all = Decode(snoop, "a");
    EXPECT_NE(all.find("Rcvd Inquiry Result"), std::string::npos) << all;
    EXPECT_NE(all.find("Rcvd Connect Complete"), std::string::npos) << all;
    EXPECT_NE(all.find("Rcvd Number of Completed Packets"), std::string::npos) << all;
    EXPECT_NE(all.find("L2CAP"), std::string::npos) << all;
}

TEST_F(TwoAdapters, ALongInquiryReportsTheDeviceAroundWithinItsFirstTrain) {
    Create();
    BringUp(*hostA);
    BringUp(*hostB);

    // The longest inquiry a host may ask for (48 x 1.28 s): B answers within the first train.
    Expect(*hostA, 0x0401, {0x33, 0x8B, 0x9E, 0x30, 0x00});
    clock->AdvanceMs(2560);
    const auto result = hostA->TakeEvent(0x02);
    ASSERT_TRUE(result);
    EXPECT_EQ(Bytes(result->begin() + 3, result->begin() + 9), AddrBytes(b->Address()));
    EXPECT_FALSE(hostA->TakeEvent(0x01)) << "the inquiry runs to its length";
    clock->AdvanceMs(48 * 1280);
    EXPECT_TRUE(hostA->TakeEvent(0x01));
}

TEST_F(TwoAdapters, CreditsAndHostFlowControl) {
    AdapterOptions small;
    small.aclCount = 2;
    Create(small, {});
    BringUp(*hostA, 2);
    BringUp(*hostB);
    Expect(*hostB, 0x0C33, {0xC0, 0x00, 0x40, 0x01, 0x00, 0x08, 0x00});  // one ACL buffer in B's host
    Expect(*hostB, 0x0C31, {0x01});
    const auto [ha, hb] = Connect();

    // Three packets against two buffers: the third overflows.
    for (int i = 0; i < 3; ++i) {
        hostA->Acl(ha, {0x01, 0x00, 0x01, 0x00, static_cast<uint8_t>(i)});
    }
    const auto overflow = hostA->TakeEvent(0x1A);
    ASSERT_TRUE(overflow);
    EXPECT_EQ((*overflow)[2], 0x01);
    clock->AdvanceMs(10);
    // B's host holds one buffer: the second packet waits for its Host Number Of Completed Packets.
    EXPECT_TRUE(hostB->NextAcl());
    EXPECT_FALSE(hostB->NextAcl());
    hostB->Command(0x0C35, {1, static_cast<uint8_t>(hb), 0, 1, 0});
    clock->RunDue();
    EXPECT_EQ(hostB->PendingEvents(), 0u) << "no event answers Host Number Of Completed Packets";
    const auto second = hostB->NextAcl();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->back(), 1);
}

// Number Of Completed Packets and Host Number Of Completed Packets carry (handle, count) pairs,
// entry after entry: A's packets on two links that leave in the same moment are reported in one
// event; B's host gives back one buffer of one link in a two-entry report.
TEST_F(TwoAdapters, CompletedPacketsGoEntryAfterEntry) {
    Create();
    Adapter& c = air.CreateAdapter({});
    RadioHost hostC(c);
    hostC.Configure();
    Expect(*hostB, 0x0C1A, {0x03});
    Expect(hostC, 0x0C1A, {0x03});
    Expect(*hostB, 0x0C33, {0xC0, 0x00, 0x40, 0x01, 0x00, 0x08, 0x00});  // one ACL buffer in B's host
    Expect(*hostB, 0x0C31, {0x01});
    const auto [ha, hb] = Connect();
    Bytes cc = AddrBytes(c.Address());
    cc.insert(cc.end(), {0x18, 0xCC, 0x01, 0x00, 0x00, 0x00, 0x01});
    Expect(*hostA, 0x0405, cc);
    clock->AdvanceMs(100);
    ASSERT_TRUE(hostC.TakeEvent(0x04));
    Bytes accept = AddrBytes(a->Address());
    accept.push_back(1);
    hostC.Command(0x0409, accept);
    clock->AdvanceMs(100);
    const auto toC = hostA->TakeEvent(0x03);
    ASSERT_TRUE(toC && (*toC)[2] == 0);
    const uint16_t hc = ReadLe16(&(*toC)[3]);

    hostA->Acl(ha, {0x01, 0x00, 0x01, 0x00, 0x00});
    hostA->Acl(ha, {0x01, 0x00, 0x01, 0x00, 0x01});
    hostA->Acl(hc, {0x01, 0x00, 0x01, 0x00, 0x02});
    hostA->Acl(ha, {0x01, 0x00, 0x01, 0x00, 0x03});
    clock->AdvanceMs(10);
    const auto credits = hostA->TakeEvent(0x13);
    ASSERT_TRUE(credits);
    EXPECT_EQ(*credits, (Bytes{0x13, 9, 2, static_cast<uint8_t>(ha), static_cast<uint8_t>(ha >> 8), 3, 0,
                               static_cast<uint8_t>(hc), static_cast<uint8_t>(hc >> 8), 1, 0}));
    EXPECT_FALSE(hostA->TakeEvent(0x13)) << "one event for the links of one moment";

    // B's host took the first packet; a report of (hb, 1) and (0x0123, 0) releases the second
    // alone (read as arrays, 0x0123 buffers would release the third too).
    ASSERT_TRUE(hostB->NextAcl());
    EXPECT_FALSE(hostB->NextAcl());
    hostB->Command(0x0C35, {2, static_cast<uint8_t>(hb), static_cast<uint8_t>(hb >> 8), 1, 0, 0x23, 0x01, 0, 0});
    clock->RunDue();
    const auto second = hostB->NextAcl();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->back(), 1);
    EXPECT_FALSE(hostB->NextAcl());
}

TEST_F(TwoAdapters, PacketsOfALostLinkGiveTheirBuffersBack) {
    AdapterOptions small;
    small.aclCount = 2;
    Create(small, {});
    Expect(*hostB, 0x0C1A, {0x03});
    auto [ha, hb] = Connect();
    hostA->Acl(ha, {0x01, 0x00, 0x01, 0x00, 0x00});
    hostA->Acl(ha, {0x01, 0x00, 0x01, 0x00, 0x01});
    a->Hci().LoseLink(ha);  // before either packet left
    ASSERT_TRUE(hostA->TakeEvent(0x05));
    clock->AdvanceMs(10);
    hostA->DropEvents();
    hostB->DropEvents();
    std::tie(ha, hb) = Connect();
    hostA->Acl(ha, {0x01, 0x00, 0x01, 0x00, 0x02});
    hostA->Acl(ha, {0x01, 0x00, 0x01, 0x00, 0x03});
    EXPECT_FALSE(hostA->TakeEvent(0x1A)) << "both buffers are free again";
}

struct CancelCase {
    uint8_t hciVersion;
    uint8_t completeStatus;                 // of the Command Complete
    std::optional<uint8_t> connectionStatus;  // of the Connection Complete that follows
};

class ConnectionCancel : public TwoAdapters, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(ConnectionCancel, FollowsTheReportedHciVersion) {
    AdapterOptions ao;
    ao.hciVersion = GetParam().hciVersion;
    Create(ao, {});
    BringUp(*hostA);
    Expect(*hostB, 0x0C1A, {0x03});
    Bytes cc = AddrBytes(b->Address());
    cc.insert(cc.end(), {0x18, 0xCC, 0x01, 0x00, 0x00, 0x00, 0x01});
    Expect(*hostA, 0x0405, cc);
    Expect(*hostA, 0x0408, AddrBytes(b->Address()), GetParam().completeStatus);
    clock->AdvanceMs(1);
    const auto complete = hostA->TakeEvent(0x03);
    ASSERT_EQ(complete.has_value(), GetParam().connectionStatus.has_value());
    if (complete) {
        EXPECT_EQ((*complete)[2], *GetParam().connectionStatus);
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, ConnectionCancel,
                         ::testing::Values(CancelCase{1, 0x01, std::nullopt}, CancelCase{2, 0x00, 0x02}));

TEST_F(TwoAdapters, PagingAnAbsentAdapterTimesOut) {
    Create();
    Expect(*hostA, 0x0C18, {0x00, 0x08});  // 2048 slots, 1.28 s
    Bytes cc = {1, 2, 3, 4, 5, 6, 0x18, 0xCC, 0x01, 0x00, 0x00, 0x00, 0x01};
    Expect(*hostA, 0x0405, cc);
    clock->AdvanceMs(1200);
    EXPECT_FALSE(hostA->TakeEvent(0x03));
    clock->AdvanceMs(100);
    const auto complete = hostA->TakeEvent(0x03);
    ASSERT_TRUE(complete);
    EXPECT_EQ((*complete)[2], 0x04);
}

TEST_F(TwoAdapters, FaultSwitches) {
    std::string error;
    const auto options = ParseAdapterOptions("drop=0x1009,refuse=0x0C1A:0x0c,delay=0x1001:500,lose_link=300", &error);
    ASSERT_TRUE(options) << error;
    Create(*options, {});
    Expect(*hostB, 0x0C1A, {0x03});
    hostA->Command(0x1009, {});
    clock->AdvanceMs(5000);
    EXPECT_EQ(hostA->PendingEvents(), 0u);
    Expect(*hostA, 0x0C1A, {0x03}, 0x0C);
    hostA->Command(0x1001, {});
    clock->AdvanceMs(499);
    EXPECT_EQ(hostA->PendingEvents(), 0u);
    clock->AdvanceMs(1);
    EXPECT_EQ(hostA->PendingEvents(), 1u);
    hostA->DropEvents();

    const auto [ha, hb] = Connect();
    clock->AdvanceMs(300);
    const auto lostA = hostA->TakeEvent(0x05);
    const auto lostB = hostB->TakeEvent(0x05);
    ASSERT_TRUE(lostA && lostB);
    EXPECT_EQ((*lostA)[5], 0x08);
    EXPECT_EQ(ReadLe16(&(*lostB)[3]), hb);
}

}  // namespace
}  // namespace zeq::radio::test
