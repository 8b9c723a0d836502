// BT_LISTEN_REQ checked in order, applied, then answered; the release of an application in its
// seven steps; the Profile Name List and Profile Disconnect indications.
#include <cstring>

#include "drivers/stack/hm/hm_command.h"
#include "drivers/stack/msg/appl_registry.h"
#include "drivers/stack/msg/facility.h"
#include "drivers/stack/msg/msg_interface.h"
#include "drivers/stack/msg/plci.h"
#include "drivers/stack/msg/profile_records.h"
#include "drivers/stack/msg/tests/msg_fakes.h"

namespace msgtest {
namespace msg_listen_test {

constexpr uint16_t kManagement = 1;
constexpr uint16_t kAppl = 2;
constexpr uint32_t kPlciValue = 0x0301;

class ListenTest : public MsgTest {
protected:
    // The core has to know an application before Bt_RegisterApplication accepts it, hence
    // CoreRegister first.
    void SetUp() override {
        MsgTest::SetUp();
        for (uint16_t id : {kManagement, kAppl}) {
            CoreRegister(id);
            ASSERT_EQ(Bt_RegisterApplication(id), 0u);
        }
        m_management.InUse = PLCI_IN_USE;
        m_management.ProfileId = BT_PROFILE_MANAGEMENT;
        m_management.Value = 0x0101;
        // The registry keeps this address rather than a copy, so a test can later change
        // m_management and the lookup sees it.
        ASSERT_EQ(Bt_ApplAddPlci(kManagement, &m_management), 0u);
    }

    // Both PLCIs leave the registry while the fixture members still exist. The results are ignored
    // because many tests never add m_plci, and one has already released kAppl.
    void TearDown() override {
        Bt_ApplRemovePlci(kManagement, &m_management);
        Bt_ApplRemovePlci(kAppl, &m_plci);
        MsgTest::TearDown();
    }

    // Member order matters: the cases fill it by position. {Bit(4), 0, 1, 3} means Profile1 16, no
    // class mask, security mode 1, application 3.
    struct Listen {
        // Bit n requests profile n. Bit 0 selects the client set instead of the server set.
        uint32_t Profile1 = 0;
        // Bit 31 asks for the class to be posted; the bits below it carry the value.
        uint32_t DeviceClassMask = 0;
        uint16_t SecurityMode = 0;
        uint16_t ApplID = kAppl;
    };

    // Sends the LISTEN_REQ; the Info of its CONF (0xFFFF when none came).
    uint32_t Send(const Listen& listen) {
        BtMsgRecord record;
        BtMsg_Init(&record, listen.ApplID, BT_LISTEN, BT_REQ, 5, 1, nullptr, 0);
        record.ListenReq.Profile1 = listen.Profile1;
        record.ListenReq.DeviceClassMask = listen.DeviceClassMask;
        record.ListenReq.PinConfiguration.SecurityMode = listen.SecurityMode;
        // Cleared after the caller's setup and before processing, so leftovers of an earlier
        // request cannot satisfy an expectation.
        SentMessages().clear();
        Calls().clear();
        QueueMessage(Encode(record));
        // 1 means a message was taken from the mailbox; an empty mailbox gives 0.
        EXPECT_EQ(Bt_ProcessApplMessage(), 1u);
        // The CONF is searched for because a Profile Name List indication may be sent in the same
        // step.
        for (const Sent& sent : SentMessages()) {
            if (sent.Record.Command == BT_LISTEN && sent.Record.Subcommand == BT_CONF) {
                EXPECT_EQ(sent.Record.ApplID, listen.ApplID);
                EXPECT_EQ(sent.Record.MessageNumber, 5);
                EXPECT_EQ(sent.Record.Address, 1u);
                return sent.Record.Info;
            }
        }
        return 0xFFFF;
    }

    // Matches the whole recorded text, arguments included, and these are decimal: profile 4
    // appears as 16.
    bool Called(const std::string& call) const {
        return std::find(Calls().begin(), Calls().end(), call) != Calls().end();
    }

    PlciRecord m_management{};
    PlciRecord m_plci{};
};

constexpr uint32_t Bit(uint32_t profile) { return 1u << profile; }

TEST_F(ListenTest, ChecksInOrder) {
    struct Case {
        const char* What;
        Listen Request;
        uint32_t FreeChannels, CheckResult;
        uint32_t Info;
    };
    // Rows with two faults prove the order of the checks. The last one lacks a channel and also
    // has CheckResult 1, which alone would give 0x2007; 0x2005 shows that channels are counted
    // first.
    const Case kCases[] = {
        {"only unsupported profiles", {Bit(12)}, 21, 0, 0x3003},
        {"unsupported before everything", {Bit(12), 0, 1, 3}, 21, 0, 0x3003},
        {"a supported one passes", {Bit(12) | Bit(4)}, 21, 0, 0},
        {"Profile1 = 1 requests nothing", {1}, 21, 0, 0},
        {"security mode", {Bit(4), 0, 1}, 21, 0, 0x300A},
        {"security before registration", {Bit(4), 0, 1, 3}, 21, 0, 0x300A},
        {"not registered", {Bit(4), 0, 0, 3}, 21, 0, 0x1101},
        {"channels for 4 and 13", {Bit(4) | Bit(13)}, 1, 0, 0x2005},
        {"PAN takes no channel", {Bit(4) | Bit(3)}, 1, 0, 0},
        {"bad information", {Bit(4)}, 21, 1, 0x2007},
        {"name conflict", {Bit(4)}, 21, 2, 0x2005},
        {"channels before information", {Bit(4) | Bit(2)}, 1, 1, 0x2005},
    };
    for (const Case& c : kCases) {
        // Both answers are set for each row, but profiles applied by earlier rows stay with the
        // application.
        Layers().FreeChannels = c.FreeChannels;
        Layers().CheckResult = c.CheckResult;
        EXPECT_EQ(Send(c.Request), c.Info) << c.What;
        // A refused request changes nothing.
        EXPECT_EQ(Called("SdpRec_Register apply(" + std::to_string(c.Request.ApplID) + "," +
                         std::to_string(c.Request.Profile1) + ")"),
                  c.Info == 0)
            << c.What;
    }
}

TEST_F(ListenTest, DroppingAProfileWithAnActiveConnectionIsRefused) {
    ASSERT_EQ(Send({Bit(4) | Bit(2)}), 0u);
    m_plci.InUse = PLCI_IN_USE;
    m_plci.ProfileId = 4;
    m_plci.Value = kPlciValue;
    m_plci.State = PLCI_STATE_ACTIVE;
    // The refusal depends on a PLCI that the application owns, so setting its state alone would
    // not be enough.
    ASSERT_EQ(Bt_ApplAddPlci(kAppl, &m_plci), 0u);
    // A new server listen replaces the set {2, 4}. Leaving out 4 would drop a profile whose PLCI
    // is active.
    EXPECT_EQ(Send({Bit(2)}), 0x3010u);
    EXPECT_EQ(Send({Bit(4) | 1}), 0u);  // the client set holds nothing to drop
    m_plci.State = PLCI_STATE_IDLE;
    EXPECT_EQ(Send({0}), 0u);  // an empty server listen clears the set
    EXPECT_EQ(Bt_FindApplication(kAppl)->ServerProfiles, 0u);
}

TEST_F(ListenTest, AppliesThenAnswersTheOutcomeThenRefreshes) {
    // 0x80123456 has bit 31 set; the rest, 0x123456, is the 1193046 expected in Hm_Post.
    ASSERT_EQ(Send({Bit(4), 0x80123456}), 0u);
    const std::vector<std::string> kOrder = {
        "SdpRec_Register check(2,16)", "SdpRec_Register apply(2,16)", "sent BT_LISTEN_CONF",
        "Hm_Post(267,1193046)",        "SdpRec_RemoveAppl",
    };
    // Comparing the full list also catches an extra call. The CONF follows the apply because it
    // carries its result.
    EXPECT_EQ(Calls(), kOrder);

    Layers().ApplyResult = 0x1008;  // the apply failed and undid itself
    EXPECT_EQ(Send({Bit(13), 0x80123456}), 0x1008u);
    EXPECT_FALSE(Called("Hm_Post(267,1193046)"));

    // Reset so that the missing post below is due to the class mask, not to a failed apply.
    Layers().ApplyResult = 0;
    EXPECT_EQ(Send({Bit(4), 0x00123456}), 0u);  // bit 31 clear
    EXPECT_FALSE(Called("Hm_Post(267,1193046)"));
    EXPECT_EQ(Send({Bit(4) | 1, 0x80123456}), 0u);  // a client listen
    EXPECT_FALSE(Called("Hm_Post(267,1193046)"));
}

TEST_F(ListenTest, ProfileNameListGoesToTheManagementApplication) {
    Layers().DeviceDbChanged = 1;
    ASSERT_EQ(Send({Bit(4)}), 0u);
    ASSERT_EQ(SentMessages().size(), 2u);
    // Refers into SentMessages(), so it must not be used after the clear further down.
    const BtMsgRecord& ind = SentMessages()[1].Record;
    EXPECT_EQ(ind.ApplID, kManagement);
    EXPECT_EQ(ind.Command, BT_FACILITY);
    EXPECT_EQ(ind.Subcommand, BT_IND);
    EXPECT_EQ(ind.Address, m_management.Value);
    EXPECT_EQ(ind.FacilitySelector, BT_FAC_PROFILE_NAME_LIST);
    // 10 counts the ten bytes after it and 5 the last five. The first of those five is 1 here and
    // 0 in the device announcement.
    const Bytes kApplications = {10, 1, 0, 0, 0, 5, 1, 0, 0, 0, 0};
    EXPECT_EQ(Bytes(ind.FacilityIndParam, ind.FacilityIndParam + kApplications.size()), kApplications);

    // The device database's announcement waits for the message step.
    SentMessages().clear();
    ASSERT_NE(Layers().NameListNotification, nullptr);
    Layers().NameListNotification();
    EXPECT_TRUE(SentMessages().empty());
    // Returns 0 as no message is queued, yet this step sends the postponed indication.
    EXPECT_EQ(Bt_ProcessApplMessage(), 0u);
    ASSERT_EQ(SentMessages().size(), 1u);
    const BtMsgRecord& device = SentMessages()[0].Record;
    const Bytes kDevice = {10, 1, 0, 0, 0, 5, 0, 0, 0, 0, 0};
    EXPECT_EQ(Bytes(device.FacilityIndParam, device.FacilityIndParam + kDevice.size()), kDevice);

    // Without a management application nothing is sent.
    m_management.InUse = PLCI_FREE;
    Layers().DeviceDbChanged = 1;
    ASSERT_EQ(Send({Bit(2)}), 0u);
    EXPECT_EQ(SentMessages().size(), 1u);
}

TEST_F(ListenTest, ReleaseRunsItsSevenStepsInOrder) {
    // Fills both sets, client with 4 and server with 13. They come back below as
    // DevDb_Remove(1,,4) and DevDb_Remove(0,,13).
    ASSERT_EQ(Send({Bit(4) | 1}), 0u);
    ASSERT_EQ(Send({Bit(13)}), 0u);
    m_plci.InUse = PLCI_IN_USE;
    m_plci.Value = kPlciValue;
    ASSERT_EQ(Bt_ApplAddPlci(kAppl, &m_plci), 0u);
    Calls().clear();
    SentMessages().clear();
    // Without a reported change the last step would send no indication.
    Layers().DeviceDbChanged = 1;
    ASSERT_EQ(Bt_ReleaseApplication(kAppl), 0u);
    // 769 is kPlciValue, 0x0301. The PLCI goes before the records and names of the application.
    const std::vector<std::string> kOrder = {
        "ProfReg_CleanupAppl(2)",
        "Plci_Release(769,1)",
        "SdpRec_ReleaseAppl(2,in use 0)",
        "SdpRec_RemoveAppl",
        "DevDb_Remove(1,,4)",
        "DevDb_Remove(0,,13)",
        "sent BT_FACILITY_IND_rawParams",
    };
    EXPECT_EQ(Calls(), kOrder);
    EXPECT_EQ(Bt_ApplOwnsPlci(kAppl, &m_plci), 0u);
    EXPECT_EQ(Bt_ReleaseApplication(kAppl), 1u);
    EXPECT_TRUE(Bt_HasApplications());  // the management application
}

TEST_F(ListenTest, ProfileDisconnectDescribesTheRecordAndDeletesIt) {
    ProfConnRecord record{};
    record.Slci = 0x80000003;
    record.ProfileId = 4;
    record.ProfileName = {4, "Port"};
    record.AddressLength = 6;
    record.Address = {{1, 2, 3, 4, 5, 6}};
    record.RemoteProfileName = {3, "COM"};
    Layers().Record = &record;
    Layers().RecordValue = 0x20301;  // an NCCI

    EXPECT_FALSE(Bt_IndProfileDisconnect(0x0501, 0));
    EXPECT_TRUE(SentMessages().empty());
    EXPECT_TRUE(Bt_IndProfileDisconnect(0x20301, 0x3304));
    ASSERT_EQ(SentMessages().size(), 1u);
    const BtMsgRecord& ind = SentMessages()[0].Record;
    EXPECT_EQ(ind.ApplID, kManagement);
    EXPECT_EQ(ind.Address, m_management.Value);
    EXPECT_EQ(ind.FacilitySelector, BT_FAC_PROFILE_DISCONNECT);
    const BtFacProfileDisconnect& d = ind.FacDepParams.ProfileDisconnect;
    EXPECT_EQ(d.SLCI, 0x80000003u);
    EXPECT_EQ(d.Profile, 4);
    // Byte 0 holds the length and the text follows without relying on a terminator.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.ProfileName + 1), d.ProfileName[0]), "Port");
    EXPECT_EQ(Bytes(d.BdAddress, d.BdAddress + 7), (Bytes{6, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(d.RemoteProfileName[0], 3);
    // 2147483651 is the SLCI 0x80000003. The delete comes last because the indication is built
    // from the record.
    EXPECT_EQ(Calls().back(), "ProfReg_Delete(2147483651)");

    // Without a management application the record still goes.
    m_management.InUse = PLCI_FREE;
    Calls().clear();
    Bt_IndProfileDisconnectRecord(&record, 0);
    // Still the one message from before, as only Calls() was cleared.
    EXPECT_EQ(SentMessages().size(), 1u);
    EXPECT_EQ(Calls(), std::vector<std::string>{"ProfReg_Delete(2147483651)"});
}

}  // namespace msg_listen_test
}  // namespace msgtest
