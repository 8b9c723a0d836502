// The FACILITY functions: the selector table with its checks, HCI manager commands and later
// indications; the pending requests; Profile Name List; the responses and indications.
#include <functional>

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
    // The one message sent since the last call.
    BtMsgRecord Answer() {
        auto& sent = SentMessages();
        EXPECT_EQ(sent.size(), 1u);
        BtMsgRecord record = sent.empty() ? BtMsgRecord{} : sent.back().Record;
        sent.clear();
        return record;
    }
    uint16_t messageNumber_ = 0;
    Bytes wire_;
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
        const BtMsgRecord conf = Answer();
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
