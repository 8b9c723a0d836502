// The local service records of server listens: names checked against the other applications,
// records built, shared and released, the server channel pool, the refresh and the busy state.
#include <string>

#include "drivers/stack/hm/devdb.h"
#include "drivers/stack/layer_entries.h"
#include "drivers/stack/msg/local_records.h"
#include "drivers/stack/msg/tests/profile_fakes.h"
#include "drivers/stack/msg/tests/sdp_elements.h"
#include "drivers/stack/sdp/sdp_database.h"

namespace proftest {
namespace local_records_test {

Bytes Capi(const Bytes& content) {
    if (content.size() <= 254) {
        return Bytes{static_cast<uint8_t>(content.size())} + content;
    }
    return Bytes{0xFF, static_cast<uint8_t>(content.size()), static_cast<uint8_t>(content.size() >> 8)} + content;
}
Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes Le16(uint16_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }
Bytes Le32(uint32_t v) { return Le16(static_cast<uint16_t>(v)) + Le16(static_cast<uint16_t>(v >> 16)); }

// One profile's structure: name, parameters, security block.
Bytes Profile(const std::string& name, const Bytes& parameters = {}) { return Capi(Capi(Str(name)) + Capi(parameters)); }
Bytes PanParameters(const Bytes& types = Le16(0x0800), const std::string& description = "Net") {
    return Capi(types) + Capi(Str(description)) + Le16(1);
}
Bytes NapParameters() { return Capi(Le16(0x0800) + Le16(0x0806)) + Le16(5) + Le32(10000000) + Capi(Str("Net")) + Le16(1); }

constexpr uint32_t kServer = 0;

class LocalRecordsTest : public ProfileTest {
protected:
    // A LISTEN for the profiles (bit n: profile n, bit 0 the client set) with their structures.
    uint32_t Listen(BtApplRecord* appl, uint32_t mode, uint32_t profiles, const Bytes& information) {
        m_information = Capi(information);
        BtMsgRecord record{};
        record.ApplID = appl->ApplID;
        record.ListenReq.Profile1 = profiles;
        record.ListenReq.AdditionalProfileInformation = m_information.data();
        return SdpRec_Register(record, appl, mode);
    }
    uint32_t Apply(BtApplRecord* appl, uint32_t profiles, const Bytes& information) {
        const uint32_t check = Listen(appl, SDPREC_CHECK, profiles, information);
        return check != 0 ? check : Listen(appl, SDPREC_APPLY, profiles, information);
    }
    static uint32_t FindRecord(uint16_t serviceClass, const std::string& name) {
        return Sdp_FindRecordByClass(Sdp_Uuid16(serviceClass), name.data(), static_cast<uint32_t>(name.size()));
    }
    static uint32_t CountRecords() {
        uint32_t count = 0;
        for (const SdpRecord* r = Sdp_Records(); r != nullptr; r = r->Next) {
            ++count;
        }
        return count;
    }

private:
    Bytes m_information;
};

TEST_F(LocalRecordsTest, AServerListenWithItsOwnNameGetsARecordOnANewServerChannel) {
    BtApplRecord* appl = Register(1);
    ASSERT_EQ(Apply(appl, 1u << 4, Profile("My Port")), 0u);
    const uint32_t handle = FindRecord(0x1101, "My Port");
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(Sdp_GetRecordRfcommChannel(handle), 10u);
    EXPECT_EQ(Rfc_CountFreeServerChannels(), 20u);
    EXPECT_EQ(appl->ServerProfiles, 1u << 4);
    EXPECT_STREQ(Bt_ApplProfileName(appl, kServer, 4), "My Port");
    EXPECT_TRUE(Bt_IsStackBusy());

    // The application's release takes the record and its channel back.
    SdpRec_ReleaseAppl(appl);
    EXPECT_EQ(FindRecord(0x1101, ""), 0u);
    EXPECT_EQ(Rfc_CountFreeServerChannels(), 21u);
    // The name is the device database's server entry of the profile.
    EXPECT_EQ(DevDb_Remove(DEVDB_KIND_PROFILE, {reinterpret_cast<const uint8_t*>("My Port"), 7}, 4), 0u);
}

TEST_F(LocalRecordsTest, ANameEndsAtItsFirstZeroByte) {
    // An application may send its name with the terminator, or bytes after it: the name is the
    // text before the zero everywhere, so withdrawing it finds its device database entry.
    BtApplRecord* appl = Register(1);
    ASSERT_EQ(Apply(appl, 1u << 4, Profile(std::string("My Port\0\x09junk", 12))), 0u);
    EXPECT_NE(FindRecord(0x1101, "My Port"), 0u);
    EXPECT_STREQ(Bt_ApplProfileName(appl, kServer, 4), "My Port");
    ASSERT_EQ(Apply(appl, 0, {}), 0u);
    DevDbEntryFields fields;
    EXPECT_EQ(DevDb_GetEntry(nullptr, &fields), nullptr);
}

TEST_F(LocalRecordsTest, DefaultRecordsAreSharedByReference) {
    BtApplRecord* one = Register(1);
    BtApplRecord* two = Register(2);
    ASSERT_EQ(Apply(one, 1u << 4, {}), 0u);
    const uint32_t handle = FindRecord(0x1101, "Zeq Serial Port");
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(Sdp_GetRecordRfcommChannel(handle), 2u);  // the profile's own channel
    // Another application naming the default name shares the record, channel and all.
    ASSERT_EQ(Apply(two, 1u << 4, Profile("Zeq Serial Port")), 0u);
    EXPECT_EQ(CountRecords(), 1u);
    EXPECT_EQ(Rfc_CountFreeServerChannels(), 21u);
    SdpRec_ReleaseAppl(one);
    EXPECT_EQ(FindRecord(0x1101, ""), handle);
    SdpRec_Release(handle, false);
    EXPECT_EQ(FindRecord(0x1101, ""), 0u);
    EXPECT_EQ(Rfc_CountFreeServerChannels(), 21u);
}

TEST_F(LocalRecordsTest, WithoutEnoughServerChannelsAListenChangesNothing) {
    BtApplRecord* appl = Register(1);
    uint32_t taken = 0;
    while (Rfc_CountFreeServerChannels() > 1) {
        taken = Rfc_AllocServerChannel();
    }
    EXPECT_EQ(taken, 29u);
    // Two own-named RFCOMM profiles, one channel: the first record built is given back.
    EXPECT_EQ(Apply(appl, 1u << 2 | 1u << 4, Profile("Dial") + Profile("Port")), 0x2005u);
    EXPECT_EQ(appl->ServerProfiles, 0u);
    EXPECT_EQ(CountRecords(), 0u);
    EXPECT_EQ(Rfc_CountFreeServerChannels(), 1u);
    EXPECT_EQ(Rfc_AllocServerChannel(), 30u);
    EXPECT_EQ(Rfc_AllocServerChannel(), 0u);
    Rfc_FreeServerChannel(9);  // outside the pool: ignored
    Rfc_FreeServerChannel(31);
    EXPECT_EQ(Rfc_CountFreeServerChannels(), 0u);
}

TEST_F(LocalRecordsTest, NamesAreCheckedAgainstTheOtherApplications) {
    BtApplRecord* one = Register(1);
    BtApplRecord* two = Register(2);
    ASSERT_EQ(Apply(one, 1u << 4, Profile("A")), 0u);
    ASSERT_EQ(Apply(one, 1u << 4 | 1, Profile("X")), 0u);  // client set
    struct Case {
        BtApplRecord* Appl;
        uint32_t Profiles;
        const char* Name;
        uint32_t Result;
    };
    const Case cases[] = {
        {two, 1u << 4, "A", SDPREC_NAME_CONFLICT},       // served by another
        {two, 1u << 4, "B", 0},
        {one, 1u << 4, "A", 0},                          // its own
        {one, 1u << 4, "C", SDPREC_NAME_CONFLICT},       // already serves it under another name
        {two, 1u << 4 | 1, "X", SDPREC_NAME_CONFLICT},   // client sets count on a client listen
        {two, 1u << 4 | 1, "A", SDPREC_NAME_CONFLICT},   // server sets always
        {two, 1u << 4, "X", 0},                          // client sets not on a server listen
        {two, 1u << 2, "A", 0},                          // another profile
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Listen(c.Appl, SDPREC_CHECK, c.Profiles, Profile(c.Name)), c.Result)
            << c.Appl->ApplID << " " << c.Profiles << " " << c.Name;
    }
}

TEST_F(LocalRecordsTest, ProfileInformationIsChecked) {
    BtApplRecord* appl = Register(1);
    const Bytes badSecurity = Capi(Capi(Str("N")) + Capi(PanParameters()) + Capi({0x05, 0x01}));
    struct Case {
        const char* Name;
        uint32_t Profiles;
        Bytes Information;
        uint32_t Result;
    };
    const Case cases[] = {
        {"PAN user without parameters", 1u << 3, Profile("N"), SDPREC_BAD_INFORMATION},
        {"PAN user", 1u << 3, Profile("N", PanParameters()), 0},
        {"one byte of packet types", 1u << 3, Profile("N", PanParameters({0x00})), SDPREC_BAD_INFORMATION},
        {"empty description", 1u << 9, Profile("N", PanParameters(Le16(1), "")), SDPREC_BAD_INFORMATION},
        {"NAP", 1u << 10, Profile("N", NapParameters()), 0},
        {"NAP with PAN user parameters", 1u << 10, Profile("N", PanParameters()), SDPREC_BAD_INFORMATION},
        {"push without formats", 1u << 13, Profile("N", {}), SDPREC_BAD_INFORMATION},
        {"push", 1u << 13, Profile("N", Le32(1) + Le32(0xFF)), 0},
        {"client push: parameters unread", 1u << 13 | 1, Profile("N", {0x01}), 0},
        {"client push without parameters", 1u << 13 | 1, Profile("N"), 0},
        {"client push without a name", 1u << 13 | 1, Profile(""), SDPREC_BAD_INFORMATION},
        {"client PAN profiles named, no parameters", 1u << 3 | 1u << 9 | 1u << 10 | 1,
         Profile("PAN Client") + Profile("PAN Client") + Profile("PAN Client"), 0},
        {"client PAN-G without a name", 1u << 9 | 1, Profile(""), SDPREC_BAD_INFORMATION},
        {"server PAN-G without parameters", 1u << 9, Profile("PAN Client"), SDPREC_BAD_INFORMATION},
        {"structure cut short", 1u << 4, {0x05, 0x02, 'N'}, SDPREC_BAD_INFORMATION},
        {"security block refused", 1u << 3, badSecurity, SDPREC_BAD_INFORMATION},
        {"missing structures read as empty", 1u << 4 | 1u << 2, {}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Listen(appl, SDPREC_CHECK, c.Profiles, c.Information), c.Result) << c.Name;
    }
}

TEST_F(LocalRecordsTest, RecordsOfEveryBuiltProfile) {
    BtApplRecord* appl = Register(1);
    const Bytes first = Profile("", {}) + Profile("", {}) + Profile("", PanParameters()) + Profile("", {});
    const Bytes rest = Profile("", PanParameters()) + Profile("", NapParameters()) + Profile("", Le32(1)) +
                       Profile("", {}) + Profile("", {});
    const uint32_t profiles = 1u << 1 | 1u << 2 | 1u << 3 | 1u << 4 | 1u << 9 | 1u << 10 | 1u << 13 | 1u << 14 | 1u << 16;
    ASSERT_EQ(Apply(appl, profiles, first + rest), 0u);
    const std::pair<uint16_t, const char*> records[] = {
        {0x1128, "Zeq Common ISDN Access"}, {0x1103, "Zeq Dialup Networking"}, {0x1115, "Zeq PAN User"},
        {0x1101, "Zeq Serial Port"},        {0x1117, "Zeq PAN Group Ad-Hoc Network"},
        {0x1116, "Zeq PAN Network Access Point"}, {0x1105, "Zeq OBEX Push"}, {0x1106, "Zeq OBEX File Transfer"},
        {0x1112, "Zeq Headset Audio Gateway"},
    };
    for (const auto& [serviceClass, name] : records) {
        EXPECT_NE(FindRecord(serviceClass, name), 0u) << name;
    }
    EXPECT_EQ(Rfc_CountFreeServerChannels(), 21u);  // default names take the profiles' channels
    // Fax (5) has no record of its own to build: it only reuses one.
    ASSERT_EQ(Apply(appl, profiles | 1u << 5, first + Profile("") + rest), 0u);
    EXPECT_EQ(appl->ServerProfiles, profiles | 1u << 5);
    EXPECT_EQ(CountRecords(), 9u);
}

TEST_F(LocalRecordsTest, RefreshRemovesTheRecordsOfWithdrawnProfilesAudioGatewayIncluded) {
    BtApplRecord* appl = Register(1);
    ASSERT_EQ(Apply(appl, 1u << 4 | 1u << 16, Profile("My Port") + Profile("")), 0u);
    SdpRec_RemoveAppl();
    EXPECT_EQ(Calls().back(), "busy 1");
    EXPECT_EQ(CountRecords(), 2u);
    // The application withdraws both: the refresh removes the records and frees the channel.
    ASSERT_EQ(Apply(appl, 0, {}), 0u);
    EXPECT_EQ(appl->ServerProfiles, 0u);
    EXPECT_EQ(Bt_ApplProfileName(appl, kServer, 4), nullptr);
    SdpRec_RemoveAppl();
    EXPECT_EQ(CountRecords(), 0u);
    EXPECT_EQ(Rfc_CountFreeServerChannels(), 21u);
    EXPECT_EQ(Calls().back(), "busy 0");
    // The record left the application's list: its release releases nothing twice.
    SdpRec_ReleaseAppl(appl);
    EXPECT_EQ(appl->SdpRecords, 0u);
    EXPECT_EQ(Rfc_CountFreeServerChannels(), 21u);
}

TEST_F(LocalRecordsTest, OnlyUserProfilesMakeTheStackBusy) {
    BtApplRecord* appl = Register(1);
    EXPECT_FALSE(Bt_IsStackBusy());
    appl->ServerProfiles = 1ULL << 59 | 1ULL << 63;
    EXPECT_FALSE(Bt_IsStackBusy());
    appl->ServerProfiles |= 1ULL << 60;
    EXPECT_TRUE(Bt_IsStackBusy());
    appl->ServerProfiles = 1ULL << 4;
    EXPECT_TRUE(Bt_IsStackBusy());
    appl->InUse = 0;
    EXPECT_FALSE(Bt_IsStackBusy());
    appl->InUse = 1;
    appl->ServerProfiles = 0;
}

}  // namespace local_records_test
}  // namespace proftest
