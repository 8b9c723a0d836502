// The client's remote-device record: its wire form both ways, the slot table through refreshes
// and connections, and the older and verified-device records it is filled from.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/ListItems.h"
#include "client/core/ApRecord.h"
#include "client/core/BtInfo.h"
#include "client/core/DataPool.h"
#include "client/core/PipePaket.h"
#include "client/core/tests/tshark_events.h"

namespace {

using cfgstore::kDeletionMarkerText;

// A record as the service sends it: every field set, profile rows dense.
ApDataRecord ServiceRecord() {
    ApDataRecord record{};
    SetPipeText(record.key, "00:1A:7D:DA:71:13");
    SetPipeText(record.name, "Phone of Anna");
    SetPipeText(record.comment, "office");
    for (uint8_t i = 0; i < 16; ++i) {
        record.lastAccess[i] = static_cast<uint8_t>(i + 1);
        record.linkKey[i] = static_cast<uint8_t>(0xA0 + i);
    }
    record.linkKeyKnown = 1;
    record.classOfDevice = 0x5A0204;
    record.supportedProfiles = 0x2 | 0x8;
    record.bitmapId = 6;
    record.profiles[0] = {2, "Dial-up Networking"};
    record.profiles[1] = {4, "Serial Port (COM4)"};
    record.profiles[2] = {13, "Object Push"};
    record.encrypt = 1;
    record.masterSlave = 1;
    record.powerControl = 1;
    record.lmpFeatures[0] = 0x87654321;
    record.lmpFeatures[1] = 0x0FEDCBA9;
    record.lmpVersion = 3;
    record.lmpSubVersion = 0x1234;
    record.lmpCompanyId = 10;
    record.passive = 1;
    return record;
}

TEST(ApRecord, WireFormRoundTripsByteForByte) {
    const ApDataRecord sent = ServiceRecord();
    CApRecord record;
    record.FromApDataRecord(sent);
    EXPECT_EQ(record.GetInt(kRpFilled), 1u);
    EXPECT_EQ(record.GetInt(kRpActive), 0u);
    EXPECT_STREQ(record.GetText(kRpAddress), "00:1A:7D:DA:71:13");
    EXPECT_EQ(record.GetProfileValue(kRpProfileIndex, 1), 4u);
    EXPECT_STREQ(record.GetProfileName(1), "Serial Port (COM4)");

    ApDataRecord back;
    record.ToApDataRecord(back);
    EXPECT_EQ(std::memcmp(&back, &sent, sizeof(sent)), 0);
}

TEST(ApRecord, PictureFromTheWireIsARowOrAPictureId) {
    struct Case {
        DWORD wire;
        DWORD picture;
    };
    for (const Case c : {Case{0, 0}, Case{10, 10}, Case{357, 0}, Case{504, 10}, Case{361, 8},
                         Case{11, 10}, Case{9999, 10}}) {
        ApDataRecord sent = ServiceRecord();
        sent.bitmapId = c.wire;
        CApRecord record;
        record.FromApDataRecord(sent);
        EXPECT_EQ(record.GetInt(kRpPicture), c.picture) << c.wire;
    }
}

TEST(ApRecord, IgnoreSlotsLeaveNoGapOnTheWire) {
    CApRecord record;
    record.SetProfileSlot(0, 2, "DUN");
    record.SetProfileSlot(1, 7, "Incoming headset");
    record.SetProfileValue(kRpIgnore, 1, 1);
    record.SetProfileSlot(2, 4, "SPP");
    ApDataRecord wire;
    record.ToApDataRecord(wire);
    EXPECT_EQ(wire.profiles[0].value, 2u);
    EXPECT_EQ(wire.profiles[1].value, 4u);
    EXPECT_STREQ(wire.profiles[1].name, "SPP");
    EXPECT_EQ(wire.profiles[2].value, 0u);
}

TEST(ApRecord, ARefreshKeepsAConnectedProfileTheTableNoLongerLists) {
    CApRecord record;
    record.FromApDataRecord(ServiceRecord());
    record.SetProfileValue(kRpConnectionHandle, 0, 0x55);  // DUN connected
    record.SetProfileValue(kRpTicket, 0, 9);

    ApDataRecord refreshed = ServiceRecord();
    std::memset(refreshed.profiles, 0, sizeof(refreshed.profiles));
    refreshed.profiles[0] = {4, "Serial Port (COM4)"};
    refreshed.profiles[1] = {13, "Object Push"};
    record.FromApDataRecord(refreshed);

    EXPECT_EQ(record.GetProfileValue(kRpProfileIndex, 0), 4u);
    EXPECT_EQ(record.GetProfileValue(kRpProfileIndex, 2), 2u);
    EXPECT_STREQ(record.GetProfileName(2), "Dial-up Networking");
    EXPECT_EQ(record.GetProfileValue(kRpConnectionHandle, 2), 0x55u);
    EXPECT_EQ(record.GetProfileValue(kRpTicket, 2), 9u);
    EXPECT_EQ(record.FindConnectedSlot(2), 2);

    // A listed connected profile keeps its own slot.
    record.FromApDataRecord(ServiceRecord());
    EXPECT_EQ(record.GetProfileValue(kRpConnectionHandle, 0), 0x55u);
    EXPECT_EQ(record.GetProfileValue(kRpProfileIndex, 3), 0u);
}

TEST(ApRecord, TheLastAccessReadsAsTheUsersDateAndA24HourTime) {
    ApDataRecord sent = ServiceRecord();
    const SYSTEMTIME access{2026, 12, 3, 16, 21, 5, 7, 0};
    std::memcpy(sent.lastAccess, &access, sizeof access);
    CApRecord record;
    record.FromApDataRecord(sent);
    CStr date;
    CStr time;
    record.FormatLastAccessTime(&date, &time);
    EXPECT_STREQ(date.GetBuffer(), "12/16/2026");
    EXPECT_STREQ(time.GetBuffer(), "21:05:07");
}

TEST(ApRecord, OnlyADeletionSendsTheMarker) {
    for (const char* text : {kDeletionMarkerText, "*** KESTRIX: DEVICE TO BE DELETED ***"}) {
        CApRecord record;
        record.SetText(kRpComment, text);
        record.SetText(kRpName, text);
        ApDataRecord wire;
        record.ToApDataRecord(wire);
        EXPECT_EQ(std::string(wire.comment), std::string(text) + " ");
        EXPECT_STRCASENE(wire.comment, kDeletionMarkerText);
        EXPECT_STREQ(wire.name, text);  // the store looks at the comment only
    }
}

TEST(ApRecord, TextFieldsWithoutTerminatorEndAtTheirFieldsEnd) {
    ApDataRecord sent = ServiceRecord();
    std::memset(sent.name, 'N', sizeof(sent.name));
    std::memset(sent.comment, 'C', sizeof(sent.comment));
    std::memset(sent.profiles[0].name, 'P', sizeof(sent.profiles[0].name));
    for (auto& row : sent.profiles) {
        row.value = 1;  // 33 full rows: no terminating row
    }
    CApRecord record;
    record.FromApDataRecord(sent);
    EXPECT_EQ(std::string(record.GetText(kRpName)), std::string(255, 'N'));
    EXPECT_EQ(std::string(record.GetText(kRpComment)), std::string(256, 'C'));
    EXPECT_EQ(std::strlen(record.GetProfileName(0)), 51u);
    EXPECT_EQ(record.GetProfileValue(kRpProfileIndex, 32), 1u);
}

TEST(ApRecord, NameReceivedInUtf8ReadsInTheAnsiCodePage) {
    CApRecord record;
    record.SetText(kRpName, "M\xC3\xBCller");
    EXPECT_STREQ(record.GetText(kRpName), "M\xFCller");
}

TEST(ApRecord, OlderRemoteRecordByKind) {
    struct Case {
        uint32_t kind;
        DWORD profiles;
    };
    for (const Case c : {Case{0, 1}, Case{3, 0xB}, Case{5, 7}, Case{7, 0xF}, Case{8, 0}}) {
        cfgstore::RemoteDataRecord older{};
        SetPipeText(older.key, "00:00:00:00:00:2a");
        SetPipeText(older.name, "Old");
        older.profileKind = c.kind;
        older.linkKeyKnown = 1;
        older.linkKey[0] = 0x11;
        CApRecord record;
        record.SetInt(kRpEncryption, 1);
        record.FromRemoteDataRecord(older);
        EXPECT_EQ(record.GetInt(kRpSupportedProfiles), c.profiles) << c.kind;
        EXPECT_STREQ(record.GetText(kRpAddress), "00:00:00:00:00:2A");
        EXPECT_EQ(record.GetInt(kRpEncryption), 0u);
        EXPECT_EQ(record.GetInt(kRpCompanyId), CApRecord::kUnknownCompany);
        EXPECT_EQ(record.GetInt(kRpPicture), 10u);
        EXPECT_EQ(record.GetInt(kRpFilled), 1u);
        BYTE key[CApRecord::kLinkKeySize];
        record.GetLinkkey(key);
        EXPECT_EQ(key[0], 0x11);
    }
}

TEST(ApRecord, VerifiedDeviceBlock) {
    BYTE block[kVerifyBlockSize] = {};
    std::strcpy(reinterpret_cast<char*>(block + 14), "Caf\xC3\xA9");
    block[272] = 0xFF;
    const uint16_t numbers[3] = {2, 0x20B, 15};
    std::memcpy(block + 280, numbers, sizeof(numbers));
    const ProfileTableEntry row = {7, "Headset"};
    std::memcpy(block + 292, &row, sizeof(row));
    CApRecord record;
    record.SetInt(kRpActive, 0);
    record.FromVerifyBlock(block);
    EXPECT_STREQ(record.GetText(kRpName), "Caf\xE9");
    EXPECT_EQ(record.GetInt(kRpLmpVersion), 2u);
    EXPECT_EQ(record.GetInt(kRpLmpSubVersion), 0x20Bu);
    EXPECT_EQ(record.GetInt(kRpCompanyId), 15u);
    EXPECT_EQ(record.GetInt(kRpActive), 1u);
    EXPECT_EQ(record.GetProfileValue(kRpProfileIndex, 0), 7u);
}

TEST(ApRecord, LinkKeys) {
    CApRecord record;
    const BYTE key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    EXPECT_TRUE(record.SetLinkkey(key, 16));
    EXPECT_EQ(record.GetInt(kRpLinkKeyKnown), 1u);
    record.SetInt(kRpLinkKeyKnown, 7);
    EXPECT_FALSE(record.SetLinkkey(key, 16));  // the stored key again
    EXPECT_EQ(record.GetInt(kRpLinkKeyKnown), 7u);
    BYTE longKey[CApRecord::kLinkKeySize + 1] = {};
    EXPECT_FALSE(record.SetLinkkey(longKey, sizeof(longKey)));
    EXPECT_TRUE(record.SetLinkkey(nullptr, 0));
    EXPECT_EQ(record.GetInt(kRpLinkKeyKnown), 0u);
}

TEST(ApRecord, SlotIndex33IsRefusedEverywhere) {
    CApRecord record;
    EXPECT_FALSE(record.SetProfileSlot(33, 2, "x"));
    EXPECT_FALSE(record.SetProfileValue(kRpConnectionHandle, 33, 1));
    EXPECT_FALSE(record.SetProfileName(33, "x"));
    EXPECT_FALSE(record.RemoveSlot(33));
    EXPECT_EQ(record.GetProfileValue(kRpProfileIndex, 33), 0u);
    EXPECT_EQ(record.GetProfileName(33), nullptr);
    EXPECT_FALSE(record.SetProfileSlot(-1, 2, "x"));
}

TEST(ApRecord, ConnectionsComeAndGoByTicketAndHandle) {
    CApRecord record;
    record.SetProfileSlot(0, 2, "DUN");
    record.SetProfileSlot(1, 4, "SPP");
    record.SetProfileSlot(2, 7, "Incoming");
    record.SetProfileValue(kRpIgnore, 2, 1);
    record.SetProfileValue(kRpConnectionHandle, 2, 0x30);
    record.SetProfileValue(kRpTicket, 1, 5);

    EXPECT_TRUE(record.SetConnectionByTicket(5, 0x20));
    EXPECT_FALSE(record.SetConnectionByTicket(5, 0x21));
    EXPECT_TRUE(record.HasSeveralConnections());
    EXPECT_EQ(record.FindConnectedIgnoreSlot(7), 2);
    EXPECT_EQ(record.FindConnectedSlot(7), -1);
    EXPECT_EQ(record.FirstConnectionHandle(), 0x20u);
    EXPECT_FALSE(record.HandleHasNoTicket(0x20));
    EXPECT_TRUE(record.ClearTicket(0x20));
    EXPECT_TRUE(record.HandleHasNoTicket(0x20));

    EXPECT_TRUE(record.ConnectionEnded(0x30));  // the ignore slot goes
    EXPECT_EQ(record.GetProfileValue(kRpProfileIndex, 2), 0u);
    EXPECT_FALSE(record.HasSeveralConnections());

    record.SetProfileSlot(2, 7, "Incoming");
    record.SetProfileValue(kRpIgnore, 2, 1);
    record.ResetConnections();
    EXPECT_EQ(record.FirstConnectionHandle(), 0u);
    EXPECT_EQ(record.GetProfileValue(kRpProfileIndex, 2), 0u);
    EXPECT_EQ(record.GetProfileValue(kRpProfileIndex, 1), 4u);
}

// The AP profile mask is what the slots support; when both ends have the serial port profile
// (index 4, 0x8) the modem (0x2) and telephony (0x80) profiles leave it, the serial port stays.
TEST(ApRecord, ProfileMasksFromTheSlots) {
    struct Case {
        std::vector<std::pair<DWORD, const char*>> slots;  // profile index, name
        DWORD clientMask;
        DWORD supported;
        DWORD apMask;
    };
    const Case cases[] = {
        {{{2, "DUN"}, {4, "SPP"}, {1, "CIP"}}, 0x8, 0xB, 0x9},
        {{{2, "DUN"}, {4, "SPP"}, {1, "CIP"}}, 0x1, 0xB, 0xB},    // the client lacks the serial port
        {{{3, "PAN"}, {4, "SPP"}}, 0x0F, 0xC, 0xC},               // both offered, as the menu wants
        {{{8, "CTP"}, {4, "SPP"}, {2, "DUN"}}, 0x0F, 0x8A, 0x8},
        {{{8, "CTP"}, {2, "DUN"}}, 0x0F, 0x82, 0x82},             // no serial port on the device
    };
    for (const Case& c : cases) {
        CApRecord record;
        for (size_t i = 0; i < c.slots.size(); ++i) {
            record.SetProfileSlot(static_cast<int>(i), c.slots[i].first, c.slots[i].second);
        }
        record.UpdateProfileMask4(c.clientMask);
        EXPECT_EQ(record.GetInt(kRpSupportedProfiles), c.supported) << c.clientMask;
        EXPECT_EQ(record.GetInt(kRpApProfileMask), c.apMask) << std::hex << c.supported << " " << c.clientMask;
    }
}

TEST(ApRecord, HabitatRecordsOnePerHabitat) {
    CApRecord record;
    record.SetText(kRpAddress, "00:1A:7D:DA:71:13");
    record.AddHabitat("Home");
    record.AddHabitat("Office");
    record.AddHabitat("home");
    EXPECT_EQ(record.HabitatCount(), 2);
    std::unique_ptr<ApHabitatRecord> first(record.NewHabitatRecordFirst());
    std::unique_ptr<ApHabitatRecord> second(record.NewHabitatRecordNext());
    std::unique_ptr<ApHabitatRecord> none(record.NewHabitatRecordNext());
    ASSERT_TRUE(first && second);
    EXPECT_EQ(none, nullptr);
    EXPECT_STREQ(first->key, "00:1A:7D:DA:71:13");
    EXPECT_STREQ(first->habitat, "Home");
    EXPECT_STREQ(second->habitat, "Office");
    record.ReleaseUse();
    EXPECT_EQ(record.GetUseCount(), 0);
}

}  // namespace

namespace {

TEST(ApList, FindsByAddressTicketAndHandleAndKeepsItsRecords) {
    CApList list;
    CApRecord first;
    CApRecord second;
    first.SetText(kRpAddress, "00:00:00:00:00:01");
    second.SetText(kRpAddress, "00:00:00:00:00:02");
    second.SetProfileSlot(0, 2, "DUN");
    second.SetProfileValue(kRpTicket, 0, 7);
    second.SetProfileValue(kRpConnectionHandle, 0, 0x40);
    second.SetInt(kRpConnectedProfiles, 0x2);
    EXPECT_TRUE(list.AddIfNew(&first, -1));
    EXPECT_TRUE(list.AddIfNew(&second, -1));
    CApRecord again;
    again.SetText(kRpAddress, "00:00:00:00:00:01");
    EXPECT_FALSE(list.AddIfNew(&again, 0));

    int index = -2;
    EXPECT_EQ(list.FindByAddress("00:00:00:00:00:02", &index), &second);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(list.FindByAddress("00:00:00:00:00:03", &index), nullptr);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(list.FindByTicket(7), &second);
    EXPECT_EQ(list.FindByConnectionHandle(0x40), &second);
    EXPECT_EQ(list.GetAt(0), &first);
    EXPECT_EQ(list.GetAt(2), nullptr);

    list.ResetStates();
    EXPECT_EQ(second.FirstConnectionHandle(), 0u);
    EXPECT_EQ(second.GetInt(kRpConnectedProfiles), 0u);

    cfgstore::RemoteDataRecord older{};
    SetPipeText(older.key, "00:00:00:00:00:01");
    SetPipeText(older.name, "Renamed");
    EXPECT_EQ(list.AddOrUpdateFromRemoteData(older), &first);
    EXPECT_STREQ(first.GetText(kRpName), "Renamed");
    SetPipeText(older.key, "00:00:00:00:00:05");
    std::unique_ptr<CApRecord> made(list.AddOrUpdateFromRemoteData(older));
    EXPECT_EQ(list.GetCount(), 3);
    list.ClearList();  // the records stay the caller's
    EXPECT_STREQ(first.GetText(kRpName), "Renamed");
}

}  // namespace

namespace {

// A search-result row of a verified device.
void FillRow(CListItemAdapter& row) {
    row.m_address = "00:1A:7D:DA:71:13";
    row.m_name = "Phone of Anna";
    row.m_classOfDevice = 0x5A020C;
    row.m_recordValue32[0] = 0x04030201;
    row.m_recordValue32[1] = 0x08070605;
    row.m_recordValue16[0] = 3;
    row.m_recordValue16[1] = 0x1234;
    row.m_recordValue16[2] = 10;
    row.m_profileTable[0] = {2, "Dial-up Networking"};
    row.m_profileTable[1] = {13, "Object Push"};
}

TEST(ApRecord, SearchRowsInAndOut) {
    CListItemAdapter row(nullptr);
    FillRow(row);
    CApRecord record;
    record.FromListItem(row);
    EXPECT_STREQ(record.GetText(kRpComment), "Phone of Anna");  // the device's own name
    EXPECT_EQ(record.GetInt(kRpSupportedProfiles), 0x2u | 0x800u);
    EXPECT_EQ(record.GetInt(kRpPicture), 6u);  // a phone that is no ISDN phone: bitmap 254
    EXPECT_EQ(record.GetInt(kRpFilled), 1u);
    EXPECT_TRUE(record.EqualsListItem(row));

    CListItemAdapter out(nullptr);
    record.ToListItem(out);
    EXPECT_TRUE(record.EqualsListItem(out));
    EXPECT_EQ(out.m_verified, 1u);
    EXPECT_EQ(out.m_offersProfile, 1u);
    EXPECT_EQ(out.m_highlight, 0u);
    row.m_profileTable[1].name[0] = 'X';
    EXPECT_FALSE(record.EqualsListItem(row));

    // The list updates the record of the row's address, or makes one.
    CApList list;
    list.AddIfNew(&record, -1);
    EXPECT_EQ(list.AddOrUpdateFromListItem(row), &record);
    row.m_address = "00:00:00:00:00:44";
    std::unique_ptr<CApRecord> made(list.AddOrUpdateFromListItem(row));
    EXPECT_EQ(list.GetCount(), 2);
    EXPECT_STREQ(made->GetText(kRpAddress), "00:00:00:00:00:44");
    list.ClearList();
    row.m_address = "00:1A:7D:DA:71:13";

    // A filled record keeps the user's comment.
    record.SetText(kRpComment, "mine");
    record.FromListItem(row);
    EXPECT_STREQ(record.GetText(kRpComment), "mine");
}

TEST(ApRecord, SingleFeatureBitsAsTsharkReadsThem) {
    const std::vector<std::pair<int, int>> bits = {{0, 0}, {0, 1}, {0, 2}, {0, 5}, {0, 6},
                                                   {1, 2}, {2, 1}, {2, 2}, {2, 5}};
    std::vector<std::vector<uint8_t>> events;
    for (const auto& [byte, bit] : bits) {
        std::vector<uint8_t> event = {0x0B, 11, 0, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0};
        event[5 + byte] = static_cast<uint8_t>(1 << bit);
        events.push_back(event);
    }
    clientcore_test::TsharkEvents tshark;
    const auto rows = tshark.Decode(
        events, {"bthci_evt.lmp_features.encryption", "bthci_evt.lmp_features.role_switch",
                 "bthci_evt.lmp_features.power_control"});
    ASSERT_EQ(rows.size(), bits.size());
    for (size_t i = 0; i < bits.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "byte " << bits[i].first << " bit " << bits[i].second);
        CListItemAdapter row(nullptr);
        FillRow(row);
        BYTE features[8] = {};
        features[bits[i].first] = static_cast<BYTE>(1 << bits[i].second);
        std::memcpy(row.m_recordValue32, features, sizeof(features));
        CApRecord record;
        record.FromListItem(row);
        EXPECT_EQ(record.GetInt(kRpEncryption), clientcore_test::TsharkEvents::Number(rows[i][0]));
        EXPECT_EQ(record.GetInt(kRpMasterSlave), clientcore_test::TsharkEvents::Number(rows[i][1]));
        EXPECT_EQ(record.GetInt(kRpPowerControl),
                  clientcore_test::TsharkEvents::Number(rows[i][2]));
    }
}

}  // namespace

namespace {

TEST(ApRecord, PortTextsOfASlot) {
    struct Case {
        DWORD profileIndex;
        const char* name;
        std::string port;
    };
    const Case cases[] = {
        {4, "Serial Port (COM4)", "COM4"},    {4, "Printer (LPT1) (COM9)", "LPT1"},
        {4, "Serial (other)", PoolText(440)}, {2, "Dial-up", PoolText(442)},
        {9, "Network (COM3)", PoolText(91)},
    };
    for (const Case& c : cases) {
        CApRecord record;
        record.SetProfileSlot(0, c.profileIndex, c.name);
        CStr name;
        CStr port;
        CStr profile;
        ASSERT_TRUE(record.GetPortTexts(0, &name, &port, &profile)) << c.name;
        EXPECT_STREQ(name.GetBuffer(), c.name);
        EXPECT_STREQ(port.GetBuffer(), c.port.c_str()) << c.name;
        EXPECT_STREQ(profile.GetBuffer(),
                     PoolText(static_cast<UiTextId>(
                         CBtInfo().ProfileIndexToTextId(static_cast<int>(c.profileIndex)))));
    }
    CApRecord record;
    record.SetProfileSlot(0, 4, "Serial (COM4)");
    record.SetProfileValue(kRpIgnore, 0, 1);
    CStr name("x");
    CStr port("x");
    CStr profile("x");
    EXPECT_FALSE(record.GetPortTexts(0, &name, &port, &profile));
    EXPECT_FALSE(record.GetPortTexts(1, &name, &port, &profile));
    EXPECT_STREQ(port.GetBuffer(), "");
}

}  // namespace
