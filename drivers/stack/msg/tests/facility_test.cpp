// The FACILITY functions: the selector table with its checks, HCI manager commands and later
// indications; the pending requests; Profile Name List; the responses and indications.
#include <functional>
#include <string>
#include <vector>

#include "drivers/stack/hm/devdb.h"
#include "drivers/stack/msg/appl_registry.h"
#include "drivers/stack/msg/ncci.h"
#include "drivers/stack/msg/profile_records.h"
#include "os/StackLock.h"
#include "platform/base/byteorder.h"

#include "drivers/stack/hm/hm_command.h"
#include "drivers/stack/msg/facility.h"
#include "drivers/stack/msg/plci.h"
#include "drivers/stack/msg/tests/facility_fakes.h"
#include "drivers/stack/msg/tests/profile_fakes.h"

namespace proftest {
namespace {

using factest::Hm;
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint32_t kManagementPlci = 0x101;  // Plci(0)
constexpr uint32_t kUserPlci = 0x201;        // Plci(1)

class FacilityTest : public ProfileTest {
protected:
    void SetUp() override {
        ProfileTest::SetUp();
        factest::ResetFacilityFakes();
        Register(1);
        OwnPlci(1, 0, BT_PROFILE_MANAGEMENT);
        OwnPlci(1, 1, 4);
    }
    void TearDown() override {
        Bt_DropAllPendingRequests();
        ProfileTest::TearDown();
    }
    // Plci(index) active, of that profile, in the application's slots.
    PlciRecord& OwnPlci(uint16_t applId, uint32_t index, uint32_t profileId) {
        PlciRecord& plci = Plci(index);
        plci.InUse = PLCI_IN_USE;
        plci.State = PLCI_STATE_ACTIVE;
        plci.ProfileId = profileId;
        plci.Owner = Bt_FindApplication(applId);
        Bt_ApplAddPlci(applId, &plci);
        return plci;
    }
    // Sends the application's request through the codec, as the dispatch hands it over.
    void Request(uint16_t applId, uint32_t address, uint16_t selector,
                 const std::function<void(BtMsgRecord&)>& fill = {}) {
        BtMsgRecord record;
        const uint32_t block[2] = {selector, 0};
        BtMsg_Init(&record, applId, BT_FACILITY, BT_REQ, ++messageNumber_, address, block, 2);
        if (fill) {
            fill(record);
        }
        wire_.assign(2048, 0);
        ASSERT_EQ(BtMsg_Encode(&record, wire_.data(), static_cast<uint32_t>(wire_.size())), 0);
        BtMsgRecord decoded;
        ASSERT_EQ(BtMsg_Decode(&decoded, wire_.data(), static_cast<uint32_t>(wire_.size())), 0);
        Bt_FacilityReq(&decoded);
    }
    // The one message sent since the last call; its structures stay valid until the next call.
    const BtMsgRecord& Answer() {
        auto& sent = SentMessages();
        EXPECT_EQ(sent.size(), 1u);
        last_ = sent.empty() ? Sent{} : std::move(sent.back());  // the record points into its wire
        sent.clear();
        return last_.Record;
    }
    Sent last_;
    // An active NCCI of Plci(index) (its first NCCI, value 0x10000 + the PLCI's).
    NcciRecord& OwnNcci(uint32_t index, uint32_t profileId) {
        PlciRecord& plci = Plci(index);
        plci.ProfileId = profileId;
        plci.ChannelNumber = 3;
        nccis_[index] = {};
        nccis_[index].Plci = &plci;
        nccis_[index].Value = 0x10000 + plci.Value;
        nccis_[index].InUse = NCCI_IN_USE;
        nccis_[index].State = NCCI_STATE_ACTIVE;
        slots_[index].assign(NCCI_COUNT, nullptr);
        slots_[index][0] = &nccis_[index];
        plci.Nccis = slots_[index].data();
        return nccis_[index];
    }
    // A raw parameter structure of the bytes.
    BtStruct Raw(const Bytes& bytes) {
        raw_.assign(1, static_cast<uint8_t>(bytes.size()));
        raw_.insert(raw_.end(), bytes.begin(), bytes.end());
        return raw_.data();
    }
    static Bytes Dwords(std::initializer_list<uint32_t> values) {
        Bytes bytes;
        for (uint32_t v : values) {
            for (int i = 0; i < 4; ++i) {
                bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
            }
        }
        return bytes;
    }
    static Bytes StructBytes(BtStruct s) {
        uint16_t length = 0;
        const uint8_t* data = Bt_ReadStructLen(s, &length);
        return data != nullptr ? Bytes(data, data + length) : Bytes();
    }
    uint16_t messageNumber_ = 0;
    Bytes wire_;
    Bytes raw_;
    NcciRecord nccis_[PLCI_COUNT] = {};
    // Each PLCI's NCCI table as Plci_Alloc makes it: NCCI_COUNT entries on the heap.
    std::vector<NcciRecord*> slots_[PLCI_COUNT];
};

// ---- Scan Configuration

struct ScanCase {
    const char* name;
    uint32_t address;
    bool page, inquiry;
    uint16_t pageEnable, pageInterval, pageWindow;
    uint16_t inquiryEnable, inquiryInterval, inquiryWindow;
    uint16_t info;
    std::vector<uint32_t> words;  // of command 256 (words 1..6), empty: none posted
};

TEST_F(FacilityTest, ScanConfigurationChecksItsRangesAndPostsOneCommand) {
    const ScanCase cases[] = {
        {"page on", kManagementPlci, true, false, 1, 2048, 18, 0, 0, 0, 0,
         {1, kNone, kNone, kNone, 18, 2048}},
        {"both", kManagementPlci, true, true, 0, 0, 0, 1, 4096, 4096, 0, {0, 1, 4096, 4096, 0, 0}},
        {"page interval 17", kManagementPlci, true, false, 1, 17, 18, 0, 0, 0, 0x3004, {}},
        {"inquiry window 4097", kManagementPlci, false, true, 0, 0, 0, 1, 18, 4097, 0x3004, {}},
        {"enable 2 any interval", kManagementPlci, true, false, 2, 1, 1, 0, 0, 0, 0,
         {2, kNone, kNone, kNone, 1, 1}},
        {"enable 3", kManagementPlci, true, false, 3, 2048, 18, 0, 0, 0, 0x3004, {}},
        {"both parts empty", kManagementPlci, false, false, 0, 0, 0, 0, 0, 0, 0x2007, {}},
        {"not the management PLCI", kUserPlci, true, false, 1, 2048, 18, 0, 0, 0, 0x300E, {}},
        {"no such PLCI", 0x901, true, false, 1, 2048, 18, 0, 0, 0, 0x2002, {}},
    };
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(c.name);
        Hm().Posted.clear();
        Request(1, c.address, BT_FAC_SCAN_CONFIGURATION, [&](BtMsgRecord& r) {
            BtFacScanConfiguration& scan = r.FacDepParams.ScanConfiguration;
            scan.PageScanConfig = {c.page ? 0u : 1u, c.pageEnable, c.pageInterval, c.pageWindow};
            scan.InquiryScanConfig = {c.inquiry ? 0u : 1u, c.inquiryEnable, c.inquiryInterval,
                                      c.inquiryWindow};
        });
        const BtMsgRecord& conf = Answer();
        EXPECT_EQ(conf.Subcommand, BT_CONF);
        EXPECT_EQ(conf.FacilitySelector, BT_FAC_SCAN_CONFIGURATION);
        EXPECT_EQ(conf.Address, c.address);
        EXPECT_EQ(conf.MessageNumber, messageNumber_);
        EXPECT_EQ(conf.Info, c.info);
        if (c.words.empty()) {
            EXPECT_TRUE(Hm().Posted.empty());
            continue;
        }
        ASSERT_EQ(Hm().Posted.size(), 1u);
        const HmRecord& command = Hm().Posted[0];
        EXPECT_EQ(command.w[0], HM_CMD_SCAN_SETTINGS);
        EXPECT_EQ(std::vector<uint32_t>(command.w + 1, command.w + 7), c.words);
    }
}

TEST_F(FacilityTest, CommonChecksRefuseForeignInactivePlcisAndLackOfRecords) {
    const auto scan = [](BtMsgRecord& r) {
        r.FacDepParams.ScanConfiguration.PageScanConfig = {0, 1, 2048, 18};
        r.FacDepParams.ScanConfiguration.InquiryScanConfig.Empty = 1;
    };
    Register(2);
    Request(2, kManagementPlci, BT_FAC_SCAN_CONFIGURATION, scan);  // application 1's PLCI
    EXPECT_EQ(Answer().Info, 0x2002);
    Plci(0).State = PLCI_STATE_OUTGOING;
    Request(1, kManagementPlci, BT_FAC_SCAN_CONFIGURATION, scan);
    EXPECT_EQ(Answer().Info, 0x2001);
    Plci(0).State = PLCI_STATE_ACTIVE;
    Hm().FreeRecords = 0;
    Request(1, kManagementPlci, BT_FAC_SCAN_CONFIGURATION, scan);
    EXPECT_EQ(Answer().Info, 0x1008);
    Hm().FreeRecords = 1;
    Hm().PostFails = true;
    Request(1, kManagementPlci, BT_FAC_SCAN_CONFIGURATION, scan);
    EXPECT_EQ(Answer().Info, 0x1008);
    EXPECT_EQ(Hm().FreeRecords, 1u);
    EXPECT_TRUE(Hm().Posted.empty());
}

TEST_F(FacilityTest, FunctionsNotServedHereAreRefused) {
    Request(1, kManagementPlci, BT_FAC_HCI_GENERIC, [](BtMsgRecord& r) {
        r.FacDepParams.HciGeneric.Opcode = 0x0C03;
    });
    const BtMsgRecord generic = Answer();
    EXPECT_EQ(generic.Info, 0x300E);
    EXPECT_EQ(generic.FacDepParams.HciGeneric.Opcode, 0x0C03);
    Request(1, kManagementPlci, BT_FAC_POWER_SAVE);
    EXPECT_EQ(Answer().Info, 0x300E);
    Request(1, kManagementPlci, BT_FAC_SDP_SERVER);
    EXPECT_TRUE(SentMessages().empty());
}

// ---- The selectors answered through the HCI manager

struct SelectorCase {
    const char* name;
    uint16_t selector;
    uint32_t address;  // the request's PLCI
    std::function<void(BtMsgRecord&)> fill;
    uint16_t info;
    uint32_t command;  // posted, 0 none
};

TEST_F(FacilityTest, SelectorTableChecksThePlciAndPostsTheCommand) {
    PlciRecord& sdp = OwnPlci(1, 2, BT_PROFILE_SDP_CLIENT);
    PlciRecord& remote = Plci(1);
    remote.RemoteAddress = Address(7);
    remote.HciHandle = 0x2A;
    const auto remotePlci = [](uint32_t value) {
        return [value](BtMsgRecord& r) { r.FacDepParams.ReadRemoteName.RemotePLCI = value; };
    };
    const SelectorCase cases[] = {
        {"inquiry", BT_FAC_INQUIRY, kManagementPlci,
         [](BtMsgRecord& r) { r.FacDepParams.Inquiry = {10, 5, nullptr, 0, 0, 0}; }, 0, HM_CMD_INQUIRY},
        {"inquiry on the SDP client", BT_FAC_INQUIRY, sdp.Value, {}, 0, HM_CMD_INQUIRY},
        {"inquiry on profile 4", BT_FAC_INQUIRY, kUserPlci, {}, 0x300E, 0},
        {"inquiry stop on profile 4", BT_FAC_INQUIRY_STOP, kUserPlci, {}, 0x300E, 0},
        {"local name on profile 4", BT_FAC_CHANGE_LOCAL_NAME, kUserPlci, {}, 0x300E, 0},
        {"remote name", BT_FAC_READ_REMOTE_NAME, kManagementPlci, remotePlci(kUserPlci), 0,
         HM_CMD_REMOTE_NAME},
        {"remote name of no PLCI", BT_FAC_READ_REMOTE_NAME, kManagementPlci, remotePlci(0x701), 0x2002, 0},
        {"remote features", BT_FAC_READ_REMOTE_FEATURES, kUserPlci, remotePlci(kUserPlci), 0,
         HM_CMD_REMOTE_FEATURES},
        {"remote version", BT_FAC_READ_REMOTE_VERSION, sdp.Value, remotePlci(kUserPlci), 0,
         HM_CMD_REMOTE_VERSION},
        {"local statistic of no record", BT_FAC_READ_LOCAL_STATISTIC, kManagementPlci,
         [](BtMsgRecord& r) { r.FacDepParams.ReadLocalStatistic.RemoteSLCI = 5; }, 0x6708, 0},
        {"remote statistic on profile 4", BT_FAC_READ_REMOTE_STATISTIC, kUserPlci, {}, 0x300E, 0},
        {"baseband status on management", BT_FAC_BASEBAND_CONNECT_STATUS, kManagementPlci, {}, 0x300E, 0},
        {"baseband status", BT_FAC_BASEBAND_CONNECT_STATUS, kUserPlci, {}, 0, HM_CMD_LINK_REPORT},
        {"power save", BT_FAC_POWER_SAVE, kManagementPlci, {}, 0x300E, 0},
    };
    for (const SelectorCase& c : cases) {
        SCOPED_TRACE(c.name);
        Hm().Posted.clear();
        Request(1, c.address, c.selector, c.fill);
        const BtMsgRecord& conf = Answer();
        EXPECT_EQ(conf.FacilitySelector, c.selector);
        EXPECT_EQ(conf.Info, c.info);
        ASSERT_EQ(Hm().Posted.size(), c.command != 0 ? 1u : 0u);
        if (c.command != 0) {
            EXPECT_EQ(Hm().Posted[0].w[0], c.command);
        }
    }
    remote.State = PLCI_STATE_OUTGOING;
    Request(1, kManagementPlci, BT_FAC_READ_REMOTE_FEATURES, remotePlci(kUserPlci));
    EXPECT_EQ(Answer().Info, 0x2001);
    remote.RemoteAddress = BdAddr{};
    remote.State = PLCI_STATE_ACTIVE;
    Request(1, kUserPlci, BT_FAC_BASEBAND_CONNECT_STATUS);
    EXPECT_EQ(Answer().Info, 0x2001);
    EXPECT_EQ(Bt_CountPendingRequests(), 6u);
}

// One application's requests waiting for the HCI manager take no more than their share of the
// pending slots: another application's request is still taken.
TEST_F(FacilityTest, OneApplicationTakesOnlyItsShareOfThePendingRequests) {
    Plci(1).RemoteAddress = Address(7);
    Plci(1).HciHandle = 0x2A;
    uint32_t taken = 0;
    for (int i = 0; i < 40; ++i) {
        Request(1, kUserPlci, BT_FAC_BASEBAND_CONNECT_STATUS);
        taken += Answer().Info == 0 ? 1 : 0;
    }
    EXPECT_EQ(taken, 8u);
    Register(2);
    OwnPlci(2, 3, 4).RemoteAddress = Address(8);
    Plci(3).HciHandle = 0x2B;
    Request(2, 0x401, BT_FAC_BASEBAND_CONNECT_STATUS);
    EXPECT_EQ(Answer().Info, 0);
}

TEST_F(FacilityTest, InquiryResultsReachTheRequesterUntilItsEnd) {
    Request(1, kManagementPlci, BT_FAC_INQUIRY,
            [](BtMsgRecord& r) { r.FacDepParams.Inquiry = {10, 5, nullptr, 0, 0, 0}; });
    EXPECT_EQ(Answer().Info, 0);
    ASSERT_EQ(Hm().Posted.size(), 1u);
    EXPECT_EQ(Hm().Posted[0].w[3], 10u);
    EXPECT_EQ(Hm().Posted[0].w[4], 5u);
    factest::Complete(0, {0x44332211, 0x6655, 0x5A020C, 0x1234, 2, 0, 0});
    const BtMsgRecord found = Answer();
    EXPECT_EQ(found.Subcommand, BT_IND);
    EXPECT_EQ(found.FacilitySelector, BT_FAC_INQUIRY);
    EXPECT_EQ(found.Address, kManagementPlci);
    EXPECT_EQ(Bytes(found.FacDepParams.Inquiry.BdAddress, found.FacDepParams.Inquiry.BdAddress + 7),
              (Bytes{6, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}));
    EXPECT_EQ(found.FacDepParams.Inquiry.DeviceClass, 0x5A020Cu);
    EXPECT_EQ(found.FacDepParams.Inquiry.ClockOffset, 0x1234);
    EXPECT_EQ(found.FacDepParams.Inquiry.PageScanRepetitionMode, 1);
    factest::Complete(0, {0, 0, 0, 0, 0, HM_CLASS_HCI_ERROR, 0x0C});
    const BtMsgRecord end = Answer();
    EXPECT_EQ(end.FacilitySelector, BT_FAC_INQUIRY_STOP);
    EXPECT_EQ(end.Info, 0x640C);
    // Its pending request went: a further result sends nothing.
    factest::Complete(0, {0x44332211, 0x6655, 0, 0, 0, 0, 0});
    EXPECT_TRUE(SentMessages().empty());
    EXPECT_EQ(Bt_CountPendingRequests(), 0u);
}

TEST_F(FacilityTest, CompletionsOfDroppedOrReusedRequestsSendNothing) {
    Register(2);
    OwnPlci(2, 3, BT_PROFILE_MANAGEMENT);
    Request(2, 0x401, BT_FAC_INQUIRY_STOP);
    Request(1, kManagementPlci, BT_FAC_INQUIRY_STOP);
    EXPECT_TRUE(SentMessages().empty());
    ProfReg_CleanupAppl(2);  // application 2 is released
    factest::Complete(0, {HM_CLASS_SUCCESS, 0});
    EXPECT_TRUE(SentMessages().empty());
    // The slot serves a new request: the old word still finds nothing.
    Request(1, kManagementPlci, BT_FAC_INQUIRY_STOP);
    factest::Complete(0, {HM_CLASS_SUCCESS, 0});
    EXPECT_TRUE(SentMessages().empty());
    factest::Complete(1, {HM_CLASS_NOTHING_TO_DO, 0});
    const BtMsgRecord& conf = Answer();
    EXPECT_EQ(conf.ApplID, 1);
    EXPECT_EQ(conf.FacilitySelector, BT_FAC_INQUIRY_STOP);
    EXPECT_EQ(conf.MessageNumber, 2);
    EXPECT_EQ(conf.Info, 0);
    factest::Complete(1, {HM_CLASS_SUCCESS, 0});
    EXPECT_TRUE(SentMessages().empty());
    EXPECT_EQ(Bt_CountPendingRequests(), 1u);
}

TEST_F(FacilityTest, ChangeLocalNameConfirmsWithTheControllersName) {
    Request(1, kManagementPlci, BT_FAC_CHANGE_LOCAL_NAME, [](BtMsgRecord& r) {
        static const uint8_t name[] = {5, 'L', 'o', 'c', 'a', 'l'};
        r.FacDepParams.ChangeLocalName = {name, 0x80240404};
    });
    EXPECT_TRUE(SentMessages().empty());
    ASSERT_EQ(Hm().Posted.size(), 2u);
    EXPECT_EQ(Hm().Posted[0].w[0], HM_CMD_CLASS_OF_DEVICE);
    EXPECT_EQ(Hm().Posted[0].w[3], 0x240404u);
    EXPECT_EQ(Hm().Posted[1].w[0], HM_CMD_LOCAL_NAME);
    EXPECT_EQ(factest::OwnedName(Hm().Posted[1].w[3]), "Local");
    const uint32_t reported = Hm_CopyName("Reported", 8);
    factest::Complete(1, {reported, HM_CLASS_SUCCESS, 0});
    const BtMsgRecord& conf = Answer();
    EXPECT_EQ(conf.Info, 0);
    EXPECT_EQ(Bytes(conf.FacDepParams.ChangeLocalName.Name, conf.FacDepParams.ChangeLocalName.Name + 9),
              (Bytes{8, 'R', 'e', 'p', 'o', 'r', 't', 'e', 'd'}));
    // The name handed over in the command is the HCI manager's; the reported one was freed.
    EXPECT_EQ(Hm().OwnedNames, 1u);
    // Without records an early confirmation echoes the requested name.
    Hm().FreeRecords = 0;
    Request(1, kManagementPlci, BT_FAC_CHANGE_LOCAL_NAME, [](BtMsgRecord& r) {
        static const uint8_t name[] = {2, 'N', 'o'};
        r.FacDepParams.ChangeLocalName = {name, 0};
    });
    const BtMsgRecord early = Answer();
    EXPECT_EQ(early.Info, 0x1008);
    EXPECT_EQ(Bytes(early.FacDepParams.ChangeLocalName.Name, early.FacDepParams.ChangeLocalName.Name + 3),
              (Bytes{2, 'N', 'o'}));
    EXPECT_EQ(Hm().OwnedNames, 1u);
    EXPECT_EQ(Bt_CountPendingRequests(), 0u);
}

TEST_F(FacilityTest, RemoteInformationIndicationsCarryTheRemotePlciAndTheMappedResult) {
    PlciRecord& remote = Plci(1);
    remote.RemoteAddress = Address(7);
    remote.HciHandle = 0x2A;
    Request(1, kManagementPlci, BT_FAC_READ_REMOTE_NAME, [](BtMsgRecord& r) {
        r.FacDepParams.ReadRemoteName = {kUserPlci, 0x1234, 1, nullptr};
    });
    Request(1, kManagementPlci, BT_FAC_READ_REMOTE_VERSION,
            [](BtMsgRecord& r) { r.FacDepParams.ReadRemoteVersion.RemotePLCI = kUserPlci; });
    SentMessages().clear();
    ASSERT_EQ(Hm().Posted.size(), 2u);
    const HmRecord& name = Hm().Posted[0];
    EXPECT_EQ(name.w[3], 7u);
    EXPECT_EQ(name.w[5], 0x1234u);
    EXPECT_EQ(name.w[6], 2u);
    EXPECT_EQ(Hm().Posted[1].w[3], 0x2Au);
    static const uint8_t copy[] = {4, 'P', 'e', 'e', 'r'};
    factest::Complete(0, {7, 0, factest::PointerWord(copy), HM_CLASS_SUCCESS, 0});
    const BtMsgRecord named = Answer();
    EXPECT_EQ(named.FacilitySelector, BT_FAC_READ_REMOTE_NAME);
    EXPECT_EQ(named.FacDepParams.ReadRemoteName.RemotePLCI, kUserPlci);
    EXPECT_EQ(named.Info, 0);
    EXPECT_EQ(Bytes(named.FacDepParams.ReadRemoteName.RemoteName,
                    named.FacDepParams.ReadRemoteName.RemoteName + 5),
              Bytes(copy, copy + 5));
    factest::Complete(1, {0x2A, 6, 15, 0x0203, HM_CLASS_TIMEOUT, 0});
    const BtMsgRecord version = Answer();
    EXPECT_EQ(version.Info, 0x6807);
    EXPECT_EQ(version.FacDepParams.ReadRemoteVersion.LmpVersion, 6);
    EXPECT_EQ(version.FacDepParams.ReadRemoteVersion.CompanyID, 15);
    EXPECT_EQ(version.FacDepParams.ReadRemoteVersion.LmpSubversion, 0x0203);
}

TEST_F(FacilityTest, BasebandConnectStatusReportsTheLinkOfThePlcisDevice) {
    PlciRecord& plci = Plci(1);
    plci.RemoteAddress = Address(7);
    HmConnection link{};
    link.Address = Address(7);
    Hm().Links = {link};
    const auto reported = [&](std::vector<uint32_t> values) {
        Request(1, kUserPlci, BT_FAC_BASEBAND_CONNECT_STATUS);
        EXPECT_EQ(Answer().Info, 0);
        factest::Complete(Hm().Posted.size() - 1, std::move(values));
        return Answer().FacDepParams.BasebandConnectStatus;
    };
    const auto linked = reported({1, 0xCC18, 5, 1, 0, 0, 3, 1, HM_CLASS_SUCCESS, 0});
    EXPECT_EQ(linked.Reason, 0);
    EXPECT_EQ(linked.AuthMode, 2u);
    EXPECT_EQ(linked.AuthReason, 0x6405);
    EXPECT_EQ(linked.PacketCapabil, 0xCC18u);
    EXPECT_EQ(linked.EncryptMode, 1u);
    EXPECT_EQ(linked.L2capLinks, 3u);
    EXPECT_EQ(linked.Active, 1u);
    EXPECT_EQ(reported({1, 0, HM_STEP_NOT_RUN, 0, 0, 0, 0, 1, 0, 0}).AuthMode, 0u);
    EXPECT_EQ(reported({1, 0, 0, 0, 0, 0, 0, 1, 0, 0}).AuthMode, 1u);
    EXPECT_EQ(reported({0, 0, 0, 0, 0, 0, 0, 0, HM_CLASS_NO_SUCH_HANDLE, 0}).Reason, 0x6402);
    Hm().Links[0].Address = Address(8);
    EXPECT_EQ(reported({1, 0, 0, 0, 0, 0, 0, 1, 0, 0}).Reason, 0x3010);
}

TEST_F(FacilityTest, LinkChangesReachTheManagementApplicationOutsideTheStackLock) {
    HmConnection link{};
    link.Address = Address(7);
    const HmLinkReport report{1, 0xCC18, 0, 1, 1, 0, 2};
    Bt_Lock();  // as L2CAP reports a channel count
    Bt_BasebandStatusChanged(&link, report, HM_CLASS_SUCCESS);
    Bt_BasebandStatusChanged(&link, report, HM_CLASS_NO_SUCH_HANDLE);
    Bt_Unlock();
    EXPECT_TRUE(SentMessages().empty());
    Bt_SendDeferredFacility();
    ASSERT_EQ(SentMessages().size(), 2u);
    const BtFacBasebandConnectStatus& up = SentMessages()[0].Record.FacDepParams.BasebandConnectStatus;
    EXPECT_EQ(SentMessages()[0].Record.Address, kManagementPlci);
    EXPECT_EQ(up.Reason, 0);
    EXPECT_EQ(up.Active, 1u);
    EXPECT_EQ(up.AuthMode, 1u);
    EXPECT_EQ(up.Role, 1u);
    EXPECT_EQ(StructBytes(up.BdAddress), (Bytes{7, 0, 0, 0, 0, 0}));
    const BtFacBasebandConnectStatus& gone = SentMessages()[1].Record.FacDepParams.BasebandConnectStatus;
    EXPECT_EQ(gone.Reason, 0x680B);
    EXPECT_EQ(gone.Active, 0u);
    SentMessages().clear();
    Bt_SendDeferredFacility();
    EXPECT_TRUE(SentMessages().empty());
}

// ---- Profiles and profile connections

struct DependedCase {
    const char* name;
    uint32_t profileId;
    Bytes parameter;
    uint32_t layerResult;  // of RFCOMM or the headset
    uint16_t info;
    std::vector<std::string> calls;
};

TEST_F(FacilityTest, ProfileDependedStatusActsByTheNccisProfile) {
    const DependedCase cases[] = {
        {"rfcomm", 4, Dwords({0x63, 9600}), 0, 0, {"speed 3 9600", "modem 3 "+ std::to_string(0x5C)}},
        {"rfcomm no speed", 2, Dwords({0x08, 0}), 0, 0, {"modem 3 128"}},
        {"rfcomm refused", 5, Dwords({0, 14400}), 0xFFFF, 0x2007, {"speed 3 14400", "modem 3 0"}},
        {"rfcomm short", 6, Dwords({1}), 0, 0x2007, {}},
        {"cmtp", 1, Dwords({100}), 0, 0, {"echo 100"}},
        {"cmtp too long", 1, Dwords({2024}), 0, 0x3006, {}},
        {"headset keeps the speaker", 7, Dwords({0xFFFFFFFF, 5}), 0, 0, {"mic 5"}},
        {"headset busy", 16, Dwords({2, 5}), 1, 0x1008, {"speaker 2"}},
        {"headset range", 7, Dwords({99, 0xFFFFFFFF}), 3, 0x3006, {"speaker 99"}},
        {"headset fault", 7, Dwords({1, 1}), 9, 0x66FF, {"speaker 1"}},
        {"other profile", 9, Dwords({0}), 0, 0x300E, {}},
    };
    for (const DependedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const NcciRecord& ncci = OwnNcci(1, c.profileId);
        factest::Layers().RfcResult = c.layerResult;
        factest::Layers().HeadsetResult = c.layerResult;
        Calls().clear();
        Request(1, ncci.Value, BT_FAC_PROFILE_DEPENDED_STATUS,
                [&](BtMsgRecord& r) { r.FacilityReqParam = Raw(c.parameter); });
        EXPECT_EQ(Answer().Info, c.info);
        EXPECT_EQ(Calls(), c.calls);
    }
    NcciRecord& ncci = OwnNcci(1, 4);
    const auto answer = [&](uint16_t applId, uint32_t address, bool parameter) {
        Request(applId, address, BT_FAC_PROFILE_DEPENDED_STATUS, [&](BtMsgRecord& r) {
            r.FacilityReqParam = parameter ? Raw(Dwords({0, 0})) : nullptr;
        });
        return Answer().Info;
    };
    EXPECT_EQ(answer(1, ncci.Value, false), 0x2007);
    EXPECT_EQ(answer(1, 0x20000 + kUserPlci, true), 0x2002);
    Register(2);
    EXPECT_EQ(answer(2, ncci.Value, true), 0x2002);
    ncci.State = NCCI_STATE_CONNECTING;
    EXPECT_EQ(answer(1, ncci.Value, true), 0x2001);
}

// The core accepts a maxLogicalConnection above the PLCI's NCCI_COUNT entries: looking an NCCI up
// walks the table, never the owner's figure.
TEST_F(FacilityTest, AnOwnerAllowedMoreConnectionsThanTheTableHasFindsNoNcciBeyondIt) {
    Register(2, 64);
    OwnPlci(2, 2, 4);
    const NcciRecord& ncci = OwnNcci(2, 4);
    Request(2, ncci.Value + 0x10000, BT_FAC_PROFILE_DEPENDED_STATUS,
            [&](BtMsgRecord& r) { r.FacilityReqParam = Raw(Dwords({0, 0})); });
    EXPECT_EQ(Answer().Info, 0x2002);
}

TEST_F(FacilityTest, V24BitsMapBothWays) {
    const std::pair<uint32_t, uint32_t> bits[] = {{1u << 0, 1u << 2}, {1u << 1, 1u << 3}, {1u << 6, 1u << 4},
                                                  {1u << 5, 1u << 6}, {1u << 3, 1u << 7}};
    uint32_t allSignals = 0, allV24 = 0;
    for (const auto& [signal, v24] : bits) {
        EXPECT_EQ(Bt_V24FromSignals(signal), v24);
        EXPECT_EQ(Bt_SignalsFromV24(v24), signal);
        allSignals |= signal;
        allV24 |= v24;
    }
    EXPECT_EQ(Bt_V24FromSignals(~allSignals), 0u);
    EXPECT_EQ(Bt_SignalsFromV24(~allV24), 0u);
    EXPECT_EQ(Bt_SignalsFromV24(Bt_V24FromSignals(allSignals)), allSignals);
}

TEST_F(FacilityTest, PassiveConnectModeSetsOneOrAllProfiles) {
    const auto mode = [&](uint32_t address, uint16_t profile) {
        Calls().clear();
        Request(1, address, BT_FAC_PASSIVE_CONNECT_MODE,
                [&](BtMsgRecord& r) { r.FacDepParams.PassiveConnectMode = {profile, 1, nullptr, 0}; });
        return Answer().Info;
    };
    EXPECT_EQ(mode(kManagementPlci, 40), 0x3006);
    EXPECT_TRUE(Calls().empty());
    EXPECT_EQ(mode(kManagementPlci, 0), 0);
    EXPECT_EQ(Calls(), std::vector<std::string>{"passive-mode 0 1"});
    EXPECT_EQ(mode(kUserPlci, 4), 0x300E);
}

TEST_F(FacilityTest, ProfileInformationReachesTheHcrpControlChannelOnce) {
    OwnPlci(1, 2, 11);
    const auto control = [&](uint32_t function, const Bytes& structure) {
        Calls().clear();
        Bytes parameter = Dwords({function});
        parameter.insert(parameter.end(), structure.begin(), structure.end());
        Request(1, 0x301, BT_FAC_PROFILE_INFORMATION, [&](BtMsgRecord& r) { r.FacilityReqParam = Raw(parameter); });
        return Answer().Info;
    };
    EXPECT_EQ(control(3, {0}), 0x3006);
    EXPECT_TRUE(Calls().empty());
    EXPECT_EQ(control(6, {9, 1, 2, 3}), 0x2007);  // the structure runs past the parameter
    factest::Layers().HcrpResult = 1;
    EXPECT_EQ(control(5, {0}), 0x2001);
    EXPECT_EQ(Bt_CountPendingRequests(), 0u);
    factest::Layers().HcrpResult = 0;
    EXPECT_EQ(control(6, {8, 0, 0, 0, 0, 0x10, 0, 0, 0}), 0);
    EXPECT_EQ(Calls(), std::vector<std::string>{"hcrp 6"});
    static const uint8_t data[] = {3, 0xAA, 0xBB, 0xCC};
    factest::Layers().HcrpDone(0, 7, 6, data, factest::Layers().HcrpUser);
    const BtMsgRecord& ind = Answer();
    EXPECT_EQ(ind.Subcommand, BT_IND);
    EXPECT_EQ(ind.FacilitySelector, BT_FAC_PROFILE_INFORMATION);
    EXPECT_EQ(ind.Address, 0x301u);
    Bytes expected{0, 0};
    const Bytes values = Dwords({7, 6});
    expected.insert(expected.end(), values.begin(), values.end());
    expected.insert(expected.end(), {0xAA, 0xBB, 0xCC});
    EXPECT_EQ(StructBytes(ind.FacilityIndParam), expected);
    factest::Layers().HcrpDone(4, 0, 6, data, factest::Layers().HcrpUser);
    EXPECT_TRUE(SentMessages().empty());
    Request(1, kManagementPlci, BT_FAC_PROFILE_INFORMATION,
            [&](BtMsgRecord& r) { r.FacilityReqParam = Raw(Dwords({9, 0, 0, 0})); });
    EXPECT_EQ(Answer().Info, 0x6708);
}

// The HCRP control channel answers on its receive path, under the stack lock: the indication
// waits for the message step. The LPT status's four octets go as they are, whatever they hold.
TEST_F(FacilityTest, ProfileInformationAnsweredUnderTheStackLockWaitsForTheMessageStep) {
    OwnPlci(1, 2, 11);
    const auto ask = [&](uint32_t function) {
        Bytes parameter = Dwords({function});
        parameter.push_back(0);
        Request(1, 0x301, BT_FAC_PROFILE_INFORMATION, [&](BtMsgRecord& r) { r.FacilityReqParam = Raw(parameter); });
        EXPECT_EQ(Answer().Info, 0);
        SentMessages().clear();
        return factest::Layers().HcrpUser;
    };
    const uint32_t status = ask(5);
    const uint32_t id = ask(6);
    static const uint8_t lptStatus[] = {0x38, 0, 0, 0};
    static const uint8_t piece[] = {2, 'I', 'D'};
    Bt_Lock();
    factest::Layers().HcrpDone(0, 0, 5, lptStatus, status);
    factest::Layers().HcrpDone(0, 0, 6, piece, id);
    Bt_Unlock();
    EXPECT_TRUE(SentMessages().empty());
    Bt_SendDeferredFacility();
    ASSERT_EQ(SentMessages().size(), 2u);
    const auto data = [&](size_t i) {
        const Bytes all = StructBytes(SentMessages()[i].Record.FacilityIndParam);
        return Bytes(all.begin() + 10, all.end());
    };
    EXPECT_EQ(data(0), (Bytes{0x38, 0, 0, 0}));
    EXPECT_EQ(data(1), (Bytes{'I', 'D'}));
    EXPECT_EQ(Bt_CountPendingRequests(), 0u);
    SentMessages().clear();
    Bt_SendDeferredFacility();
    EXPECT_TRUE(SentMessages().empty());
}

TEST_F(FacilityTest, ProfileConnectAsksTheOneApplicationOfThatName) {
    BtApplRecord* client = Register(2);
    ASSERT_EQ(Bt_ApplSetProfile(client, BT_SET_CLIENT, 4, "Port", 4), 0u);
    const auto connect = [&](const char* name, bool address) {
        Request(1, kManagementPlci, BT_FAC_PROFILE_CONNECT, [&](BtMsgRecord& r) {
            static uint8_t text[32];
            text[0] = static_cast<uint8_t>(std::strlen(name));
            std::memcpy(text + 1, name, text[0]);
            static const uint8_t bd[] = {6, 1, 2, 3, 4, 5, 6};
            static const uint8_t remote[] = {3, 'S', 'P', 'P'};
            r.FacDepParams.ProfileConnect.Profile = 4;
            r.FacDepParams.ProfileConnect.ProfileName = text;
            r.FacDepParams.ProfileConnect.BdAddress = address ? bd : nullptr;
            r.FacDepParams.ProfileConnect.DestinationProfileName = remote;
        });
    };
    connect("Port", true);
    ASSERT_EQ(SentMessages().size(), 2u);
    const BtMsgRecord& conf = SentMessages()[0].Record;
    EXPECT_EQ(conf.Info, 0);
    const uint32_t slci = conf.FacDepParams.ProfileConnect.SLCI;
    const BtMsgRecord& ask = SentMessages()[1].Record;
    EXPECT_EQ(ask.ApplID, 2);
    EXPECT_EQ(ask.Address, 1u);
    EXPECT_EQ(ask.FacilitySelector, BT_FAC_CONNECT_TO_PROFILE_REQUEST);
    EXPECT_EQ(StructBytes(ask.FacDepParams.ConnectToProfileRequest.Name), (Bytes{'P', 'o', 'r', 't'}));
    EXPECT_EQ(StructBytes(ask.FacDepParams.ConnectToProfileRequest.BdAddress), (Bytes{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(StructBytes(ask.FacDepParams.ConnectToProfileRequest.DestinationProfileName),
              (Bytes{'S', 'P', 'P'}));
    ASSERT_NE(ProfReg_FindBySlci(slci), nullptr);
    EXPECT_EQ(ProfReg_FindBySlci(slci)->State, PROFREG_STATE_INDICATED);
    SentMessages().clear();
    connect("Port", false);  // no address stored for the name
    EXPECT_EQ(Answer().Info, 0x3010);
    connect("Other", true);
    EXPECT_EQ(Answer().Info, 0x3003);
    ASSERT_EQ(Bt_ApplSetProfile(Register(3), BT_SET_CLIENT, 4, "Port", 4), 0u);
    connect("Port", true);
    EXPECT_EQ(Answer().Info, 0x3003);

    // The application refuses: the management application hears of the record's end.
    Calls().clear();
    BtMsgRecord response;
    const uint32_t block[2] = {BT_FAC_CONNECT_TO_PROFILE_REQUEST, 0};
    BtMsg_Init(&response, 2, BT_FACILITY, BT_RESP, 1, 1, block, 2);
    response.FacDepParams.ConnectToProfileRequest.Profile = 4;
    response.FacDepParams.ConnectToProfileRequest.Reason = 0x3301;
    Bt_FacilityResp(&response);
    EXPECT_EQ(Calls(), std::vector<std::string>{"profile-disconnect-record 0x" + [&] {
                  char hex[16];
                  std::snprintf(hex, sizeof(hex), "%x", slci);
                  return std::string(hex);
              }() + " 0x3301"});
}

TEST_F(FacilityTest, ProfileDisconnectAsksTheNccisOwnerAndWaitsForItsAnswer) {
    Register(2);
    OwnPlci(2, 4, 4);
    NcciRecord& ncci = OwnNcci(4, 4);
    const BdAddr address = Address(7);
    const ProfRegNames names{"Port", 4, &address, "SPP", 3};
    ProfConnRecord* record = nullptr;
    ASSERT_EQ(ProfReg_CreateForB3(PROFREG_KIND_INCOMING, 2, 4, names, ncci.Value, &record), 0u);
    ProfReg_SetConnected(record, 0);
    const auto disconnect = [&](uint32_t slci) {
        Request(1, kManagementPlci, BT_FAC_PROFILE_DISCONNECT,
                [&](BtMsgRecord& r) { r.FacDepParams.ProfileDisconnect.SLCI = slci; });
    };
    disconnect(record->Slci + 5);
    EXPECT_EQ(Answer().Info, 0x6708);
    ncci.State = NCCI_STATE_DISCONNECT_B3_IND_SENT;
    disconnect(record->Slci);
    EXPECT_EQ(Answer().Info, 0x2001);
    ncci.State = NCCI_STATE_ACTIVE;
    disconnect(record->Slci);
    ASSERT_EQ(SentMessages().size(), 2u);
    EXPECT_EQ(SentMessages()[0].Record.Info, 0);
    const BtMsgRecord& ask = SentMessages()[1].Record;
    EXPECT_EQ(ask.ApplID, 2);
    EXPECT_EQ(ask.Address, 0x501u);
    EXPECT_EQ(ask.FacDepParams.DisconnectFromProfileRequest.IncomingNCCI, ncci.Value);
    EXPECT_EQ(record->State, PROFREG_STATE_DISCONNECT_ASKED);
    SentMessages().clear();
    disconnect(record->Slci);
    EXPECT_EQ(Answer().Info, 0x3010);

    BtMsgRecord response;
    const uint32_t block[2] = {BT_FAC_DISCONNECT_FROM_PROFILE_REQUEST, 0};
    BtMsg_Init(&response, 2, BT_FACILITY, BT_RESP, 1, 0x901, block, 2);
    Bt_FacilityResp(&response);  // no such PLCI: ignored
    EXPECT_EQ(record->State, PROFREG_STATE_DISCONNECT_ASKED);
    response.Address = 0x501;
    Bt_FacilityResp(&response);
    EXPECT_EQ(record->State, PROFREG_STATE_ENDING);
}

// ---- Responses and the management indications

TEST_F(FacilityTest, RequestPinAnswersReachTheDeviceOnlyFromTheManagementPlci) {
    const BdAddr device = Address(7);
    const auto answer = [&](uint32_t address, uint16_t reason, const Bytes& pin) {
        factest::Layers().DeviceIds[5] = device;
        Hm().Posted.clear();
        BtMsgRecord response;
        const uint32_t block[2] = {BT_FAC_REQUEST_PIN, 0};
        BtMsg_Init(&response, 1, BT_FACILITY, BT_RESP, 1, address, block, 2);
        response.FacDepParams.RequestPin.Handle = 5;
        response.FacDepParams.RequestPin.Reason = reason;
        response.FacDepParams.RequestPin.PIN = pin.empty() ? nullptr : Raw(pin);
        Bt_FacilityResp(&response);
        return Hm().Posted;
    };
    const auto sent = answer(kManagementPlci, 0, {'1', '2', '3', '4'});
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].w[0], HM_CMD_PIN_REPLY);
    EXPECT_EQ(sent[0].w[3], 7u);
    EXPECT_EQ(sent[0].w[5], 4u);
    EXPECT_EQ(sent[0].w[6], zeq::ReadLe32(reinterpret_cast<const uint8_t*>("1234")));
    EXPECT_EQ(factest::Layers().DeviceIds.count(5), 0u);  // the request is forgotten
    const auto refused = answer(kManagementPlci, 0x6704, {'1', '2'});
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].w[5], 0u);
    EXPECT_TRUE(answer(kManagementPlci, 0x6703, {'1'}).empty());
    EXPECT_TRUE(answer(kUserPlci, 0, {'1'}).empty());
    Register(2);
    EXPECT_TRUE(answer(0x901, 0, {'1'}).empty());
    EXPECT_EQ(answer(kManagementPlci, 0, Bytes(20, '9'))[0].w[5], 16u);
}

TEST_F(FacilityTest, ManagementIndicationsGoToTheManagementPlci) {
    const BdAddr device = Address(7);
    Calls().clear();
    Bt_IndRequestPIN(device, 4, 9);
    const BtMsgRecord& pin = Answer();
    EXPECT_EQ(pin.Address, kManagementPlci);
    EXPECT_EQ(pin.FacilitySelector, BT_FAC_REQUEST_PIN);
    EXPECT_EQ(pin.FacDepParams.RequestPin.Handle, 9u);
    EXPECT_EQ(pin.FacDepParams.RequestPin.Profile, 4);
    EXPECT_EQ(Calls(), std::vector<std::string>{"kick " + Text(device)});
    const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    Bt_IndNotifyLinkKey(device, key);
    EXPECT_EQ(StructBytes(Answer().FacDepParams.NotifyLinkKey.LinkKey), Bytes(key, key + 16));
    Bt_IndNotifyLinkKey(device, nullptr);
    EXPECT_TRUE(StructBytes(Answer().FacDepParams.NotifyLinkKey.LinkKey).empty());
    EXPECT_TRUE(Bt_IndPassiveConnectMode(4, device));
    EXPECT_EQ(Answer().FacDepParams.PassiveConnectMode.Profile, 4);
    // RFCOMM offers a DLC under the stack lock: the indication waits for the message step.
    Bt_Lock();
    EXPECT_TRUE(Bt_IndPassiveConnectMode(13, device));
    Bt_Unlock();
    EXPECT_TRUE(SentMessages().empty());
    Bt_SendDeferredPassiveConnects();
    const BtFacPassiveConnectMode& offered = Answer().FacDepParams.PassiveConnectMode;
    EXPECT_EQ(offered.Profile, 13);
    EXPECT_EQ(StructBytes(offered.BdAddress), (Bytes{7, 0, 0, 0, 0, 0}));
    Bt_SendDeferredPassiveConnects();
    EXPECT_TRUE(SentMessages().empty());

    // Without a management application nothing is sent, but the waiting requests still go on.
    Plci(0).InUse = PLCI_FREE;
    Calls().clear();
    Bt_IndRequestPIN(device, 4, 9);
    EXPECT_FALSE(Bt_IndPassiveConnectMode(4, device));
    EXPECT_TRUE(SentMessages().empty());
    EXPECT_EQ(Calls(), std::vector<std::string>{"kick " + Text(device)});
}

TEST_F(FacilityTest, ProfileConnectB3MakesARecordAndTellsTheDevicesClass) {
    PlciRecord& plci = Plci(1);
    plci.RemoteAddress = Address(7);
    std::strcpy(plci.ProfileName, "Serial");
    DevDb_SetClassOfDevice(Address(7), 0x5A020C);
    NcciRecord& ncci = OwnNcci(1, 4);
    ASSERT_TRUE(Bt_IndProfileConnectB3(&ncci));
    const BtMsgRecord& ind = Answer();
    EXPECT_EQ(ind.FacilitySelector, BT_FAC_PROFILE_CONNECT);
    EXPECT_EQ(ind.Address, kManagementPlci);
    EXPECT_EQ(ind.FacDepParams.ProfileConnect.Profile, 4);
    EXPECT_EQ(ind.FacDepParams.ProfileConnect.DeviceClass, 0x5A020Cu);
    EXPECT_EQ(StructBytes(ind.FacDepParams.ProfileConnect.ProfileName), (Bytes{'S', 'e', 'r', 'i', 'a', 'l'}));
    const ProfConnRecord* record = ProfReg_FindByPlci(kUserPlci);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(ind.FacDepParams.ProfileConnect.SLCI, record->Slci);
    EXPECT_EQ(record->State, PROFREG_STATE_CONNECTED);
    EXPECT_EQ(record->Ncci, ncci.Value);
}

// ---- Profile Name List

// One entry as the write and the read code it.
struct ListEntry {
    Bytes Address, Key, Pin;
    uint32_t PinState = 0, Kind = 0;
    uint16_t Value = 0;
    std::string Name, Text;
    uint32_t DeviceClass = 0;
    bool WithText = true, WithClass = true;
};

Bytes Coded(const ListEntry& e) {
    Bytes out;
    const auto put = [&](const Bytes& bytes) {
        out.push_back(static_cast<uint8_t>(bytes.size()));
        out.insert(out.end(), bytes.begin(), bytes.end());
    };
    const auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            out.push_back(static_cast<uint8_t>(v >> (8 * i)));
        }
    };
    put(e.Address);
    put(e.Key);
    put(e.Pin);
    u32(e.PinState);
    u32(e.Kind);
    out.push_back(static_cast<uint8_t>(e.Value));
    out.push_back(static_cast<uint8_t>(e.Value >> 8));
    put(Bytes(e.Name.begin(), e.Name.end()));
    if (e.WithText) {
        put(Bytes(e.Text.begin(), e.Text.end()));
        if (e.WithClass) {
            u32(e.DeviceClass);
        }
    }
    Bytes entry;
    if (out.size() < 0xFF) {
        entry.push_back(static_cast<uint8_t>(out.size()));
    } else {
        entry = {0xFF, static_cast<uint8_t>(out.size()), static_cast<uint8_t>(out.size() >> 8)};
    }
    entry.insert(entry.end(), out.begin(), out.end());
    return entry;
}

class NameListTest : public FacilityTest {
protected:
    // The write of these entries (count as given): its Info.
    uint16_t Write(const std::vector<Bytes>& entries, uint32_t count) {
        Bytes parameter = Dwords({count});
        for (const Bytes& e : entries) {
            parameter.insert(parameter.end(), e.begin(), e.end());
        }
        Bytes wire = {0xFF, static_cast<uint8_t>(parameter.size()), static_cast<uint8_t>(parameter.size() >> 8)};
        wire.insert(wire.end(), parameter.begin(), parameter.end());
        Request(1, kManagementPlci, BT_FAC_PROFILE_NAME_LIST, [&](BtMsgRecord& r) { r.FacilityReqParam = wire.data(); });
        return Answer().Info;
    }
    // The read: each confirmation's {count, entries} contents, in order.
    std::vector<Bytes> Read() {
        Request(1, kManagementPlci, BT_FAC_PROFILE_NAME_LIST,
                [&](BtMsgRecord& r) { r.FacilityReqParam = Raw(Dwords({0})); });
        std::vector<Bytes> pages;
        for (const Sent& sent : SentMessages()) {
            EXPECT_EQ(sent.Record.Info, 0);
            EXPECT_EQ(sent.Record.MessageNumber, messageNumber_);
            EXPECT_LE(sent.Wire.size(), 2034u + 12u + 4u);
            pages.push_back(StructBytes(sent.Record.FacilityConfParam));
        }
        SentMessages().clear();
        return pages;
    }
};

TEST_F(NameListTest, AnEmptyDatabaseReadsAsTheTerminatorAlone) {
    EXPECT_EQ(Read(), std::vector<Bytes>{(Bytes{1, 0, 0, 0, 0})});
}

TEST_F(NameListTest, ReadPagesOnOverSeveralMessagesWithOneTerminator) {
    constexpr uint32_t kEntries = 20;
    for (uint32_t i = 0; i < kEntries; ++i) {
        const std::string name = std::to_string(i) + std::string(240, 'n');
        DevDb_Add(DEVDB_KIND_SERVICE, {reinterpret_cast<const uint8_t*>(name.data()), static_cast<uint32_t>(name.size())}, 4);
    }
    const std::vector<Bytes> pages = Read();
    ASSERT_GE(pages.size(), 4u);
    uint32_t listed = 0;
    for (size_t i = 0; i + 1 < pages.size(); ++i) {
        const uint32_t count = zeq::ReadLe32(pages[i].data());
        EXPECT_GT(count, 0u);
        // A full page: the next entry would not have fitted.
        EXPECT_LE(pages[i].size() + 3, 2034u);
        listed += count;
    }
    EXPECT_EQ(listed, kEntries);
    EXPECT_EQ(pages.back(), (Bytes{1, 0, 0, 0, 0}));
}

TEST_F(NameListTest, WrittenPinStatesReadBackAsTheStoredPinsState) {
    const Bytes address{1, 2, 3, 4, 5, 6};
    const Bytes key(16, 0x4B);
    // The PIN state written, the one read back.
    const std::pair<uint32_t, uint32_t> states[] = {{1, 1}, {3, 3}, {4, 0}, {2, 0}, {0, 0}};
    for (const auto& [written, read] : states) {
        SCOPED_TRACE(written);
        ListEntry entry{address, key, {'1', '2', '3', '4'}, written, DEVDB_KIND_REMOTE, 0, "", "", 0x5A020C};
        ASSERT_EQ(Write({Coded(entry)}, 1), 0);
        const std::vector<Bytes> pages = Read();
        ASSERT_EQ(pages.size(), 2u);
        ListEntry expected = entry;
        expected.PinState = read;
        expected.Pin = read == 0 ? Bytes{} : entry.Pin;
        Bytes page = Dwords({1});
        const Bytes coded = Coded(expected);
        page.insert(page.end(), coded.begin(), coded.end());
        EXPECT_EQ(pages[0], page);
        DevDb_Clear();
    }
}

TEST_F(NameListTest, WriteChecksEveryEntryAndReportsTheFirstError) {
    const Bytes address{1, 2, 3, 4, 5, 6};
    const ListEntry good{address, {}, {}, 0, DEVDB_KIND_REMOTE, 0, "", "", 0};
    const auto with = [&](auto change) {
        ListEntry e = good;
        change(e);
        return Coded(e);
    };
    struct Case {
        const char* name;
        Bytes entry;
        uint16_t info;
    };
    const Case cases[] = {
        {"good", Coded(good), 0},
        {"no text, no class", with([](ListEntry& e) { e.WithText = false; }), 0},
        {"address of 5", with([](ListEntry& e) { e.Address.pop_back(); }), 0x3006},
        {"key of 15", with([](ListEntry& e) { e.Key = Bytes(15, 1); }), 0x3006},
        {"PIN of 17", with([](ListEntry& e) { e.Pin = Bytes(17, '1'); }), 0x3006},
        {"PIN state 5", with([](ListEntry& e) { e.PinState = 5; }), 0x3006},
        {"kind 3", with([](ListEntry& e) { e.Kind = 3; }), 0x3006},
        {"value 59", with([](ListEntry& e) { e.Kind = 10; e.Value = 59; }), 0x3006},
        {"value 63", with([](ListEntry& e) { e.Kind = 10; e.Value = 63; }), 0x3006},
        {"value 40", with([](ListEntry& e) { e.Kind = 10; e.Value = 40; }), 0},
        {"name of 249", with([](ListEntry& e) { e.Kind = 10; e.Name = std::string(249, 'x'); }), 0x3006},
        {"remote with a value", with([](ListEntry& e) { e.Value = 4; }), 0x3006},
        {"cut short", Bytes{4, 6, 1, 2, 3}, 0x2007},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Write({c.entry}, 1), c.info);
    }
    // The first error of several, and a count beyond the entries given.
    EXPECT_EQ(Write({cases[2].entry, cases[3].entry, cases[12].entry}, 3), 0x3006);
    EXPECT_EQ(Write({Coded(good)}, 2), 0x2007);
    Request(1, kManagementPlci, BT_FAC_PROFILE_NAME_LIST);
    EXPECT_EQ(Answer().Info, 0x2007);
    Request(1, kUserPlci, BT_FAC_PROFILE_NAME_LIST, [&](BtMsgRecord& r) { r.FacilityReqParam = Raw(Dwords({0})); });
    EXPECT_EQ(Answer().Info, 0x300E);
}

// ---- The HCI manager's results

TEST_F(FacilityTest, HciManagerResultsMapToInfo) {
    const std::vector<std::pair<std::vector<uint32_t>, uint32_t>> cases = {
        {{}, 0x6809},          {{0xFFFFFFFFu, 0}, 0x6809}, {{0, 0}, 0},       {{5, 0}, 0},
        {{10, 0}, 0},          {{6, 0x05}, 0x6405},        {{6, 0}, 0},       {{7, 0}, 0x6807},
        {{11, 0}, 0x680B},     {{9, 0}, 0x6809},           {{12, 0}, 0x6809}, {{8, 0}, 0x6808},
    };
    for (const auto& [values, info] : cases) {
        EXPECT_EQ(Bt_MapHmResult(values.empty() ? nullptr : values.data(),
                                 static_cast<uint32_t>(values.size())),
                  info)
            << (values.empty() ? -1 : static_cast<int>(values[0]));
    }
}

}  // namespace
}  // namespace proftest
