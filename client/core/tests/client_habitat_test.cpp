// The local adapter records and the habitats: adapters coming and going, the adapter
// information, habitats' entries, busy profile groups and the filing of driver-table entries.
#include <gtest/gtest.h>

#include <cstring>

#include "client/core/ClientRecord.h"
#include "client/core/Habitat.h"
#include "client/core/PipePaket.h"

namespace {

TEST(ClientList, AdaptersComingAndGoing) {
    CClientList list;
    CClientRecord* first = list.AddOrUpdateDevice("00:00:00:00:00:01", 0x10);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetInt2(kCpState), kAdapterPresent);
    EXPECT_EQ(first->GetDeviceHandle(), 0x10u);
    EXPECT_EQ(first->GetInt(kCpDeviceHandle), 0u);  // only its own getter gives the handle
    // An adapter of an unknown address re-addresses the one record.
    EXPECT_EQ(list.AddOrUpdateDevice("00:00:00:00:00:02", 0x20), first);
    EXPECT_EQ(list.GetCount(), 1);
    EXPECT_STREQ(first->GetText(kCpAddress), "00:00:00:00:00:02");
    EXPECT_EQ(list.AddOrUpdateDevice("00:00:00:00:00:02", 0), first);
    EXPECT_EQ(first->GetInt2(kCpState), kAdapterAbsent);

    const BYTE other[6] = {3, 0, 0, 0, 0, 0};
    EXPECT_TRUE(list.SetNameByAddress(other, "Second"));
    EXPECT_EQ(list.GetCount(), 2);
    EXPECT_STREQ(list.FindByAddressText("00:00:00:00:00:03")->GetText(kCpName), "Second");
    EXPECT_TRUE(list.DeleteByAddress("00:00:00:00:00:03"));
    EXPECT_FALSE(list.DeleteByAddress("00:00:00:00:00:03"));
    EXPECT_EQ(list.GetAt(0), first);
}

TEST(ClientRecord, AdapterInformationAndDefaults) {
    CClientRecord record;
    EXPECT_EQ(record.GetInt(kCpAutostartGui), 1u);
    EXPECT_EQ(record.GetInt(kCpShowSwitchBox), 1u);
    EXPECT_EQ(record.GetIncomingCall(), 2u);
    EXPECT_EQ(record.GetInt(1099), 0u);
    EXPECT_EQ(record.GetText(1099), nullptr);

    BYTE block[kInfoBlockSize] = {};
    block[36] = 0x20;  // role switch only
    block[38] = 0x04;  // power control
    const WORD versions[5] = {1, 2, 3, 4, 5};
    std::memcpy(block + 44, versions, sizeof(versions));
    const BYTE address[6] = {0x13, 0x71, 0xDA, 0x7D, 0x1A, 0x00};
    std::memcpy(block + 54, address, 6);
    std::memset(block + 68, 'A', 255);  // a name filling its field
    std::memset(block + 323, 'v', 30);
    record.FromInfoBlock(block);
    EXPECT_EQ(std::string(record.GetText(kCpName)), std::string(255, 'A'));
    EXPECT_STREQ(record.GetText(kCpComment), record.GetText(kCpName));
    EXPECT_STREQ(record.GetText(kCpAddress), "00:1A:7D:DA:71:13");
    EXPECT_EQ(record.GetInt(kCpEncryption), 0u);
    EXPECT_EQ(record.GetInt(kCpMasterSlave), 1u);
    EXPECT_EQ(record.GetInt(kCpPowerControl), 1u);
    EXPECT_EQ(record.GetInt2(kCpVersion), 2u);
    EXPECT_EQ(std::string(record.GetVersionText()), std::string(17, 'v'));

    record.SetText(kCpComment, "mine");
    record.FromInfoBlock(block);
    EXPECT_STREQ(record.GetText(kCpComment), "mine");
}

TEST(ClientRecord, StoredSettingsRoundTrip) {
    CClientRecord record;
    record.SetText(kCpAddress, "00:1A:7D:DA:71:13");
    record.SetText(kCpName, "Adapter");
    record.SetText(kCpComment, "desk");
    record.SetInt(kCpInquiryScan, 0);
    record.SetInt(kCpAutoConnect, 5);
    record.SetInt(kCpIncomingCall, 7);
    record.SetInt(kCpAutostartGui, 0);
    record.SetInt(kCpShowSwitchBox, 9);
    CHabitat home;
    home.SetName("Home");
    record.SetHabitat(&home);
    cfgstore::ClientDataRecord wire;
    record.ToClientDataRecord(wire);
    EXPECT_STREQ(wire.currentHabitat, "Home");
    CClientRecord back;
    back.FromClientDataRecord(wire);
    cfgstore::ClientDataRecord again;
    back.ToClientDataRecord(again);
    EXPECT_EQ(std::memcmp(&wire, &again, sizeof(wire)), 0);
    record.SetHabitat(nullptr);
    EXPECT_STREQ(record.GetText(kCpHabitatName), "");
}

CHabitatAp* Entry(LPCSTR address, DWORD profileIndex, LPCSTR profileName) {
    auto* entry = new CHabitatAp;
    entry->SetText(CHabitatAp::kAddress, address);
    entry->SetValue(CHabitatAp::kProfileIndex, profileIndex);
    entry->SetText(CHabitatAp::kProfileName, profileName);
    return entry;
}

TEST(Habitat, EntriesMarkedAndRemoved) {
    CHabitat habitat;
    habitat.AddEntry(Entry("00:00:00:00:00:01", 2, "DUN"));
    habitat.AddEntry(Entry("00:00:00:00:00:02", 4, "SPP"));
    habitat.AddEntry(Entry("00:00:00:00:00:01", 13, "OPP"));
    EXPECT_FALSE(habitat.AddEntry(nullptr));
    EXPECT_EQ(habitat.EntryProfileMask(), 0x2u | 0x8u | 0x800u);
    EXPECT_FALSE(habitat.MarkEntriesOfAddress("00:00:00:00:00:09"));
    EXPECT_EQ(habitat.EntryCount(), 3);
    int index = -1;
    EXPECT_NE(habitat.EntryByProfile(13, &index), nullptr);
    EXPECT_EQ(index, 2);
    EXPECT_TRUE(habitat.MarkEntriesOfAddress("00:00:00:00:00:01"));
    habitat.RemoveMarkedEntries();
    ASSERT_EQ(habitat.EntryCount(), 1);
    EXPECT_EQ(habitat.EntryAt(0)->GetProfileIndex(), 4u);
    habitat.RemoveEntriesOfAddress("00:00:00:00:00:02");
    EXPECT_EQ(habitat.EntryCount(), 0);
}

TEST(Habitat, OneConnectionMakesItsProfileGroupBusy) {
    CApRecord phone;
    CApRecord pc;
    phone.SetText(kRpAddress, "00:00:00:00:00:01");
    pc.SetText(kRpAddress, "00:00:00:00:00:02");
    phone.SetProfileSlot(0, 2, "DUN");
    pc.SetProfileSlot(0, 10, "PAN");
    pc.SetProfileSlot(1, 7, "Headset");
    CHabitat habitat;
    ASSERT_TRUE(habitat.AddDevice(&phone, -1));
    ASSERT_TRUE(habitat.AddDevice(&pc, -1));
    EXPECT_FALSE(habitat.AddDevice(&phone, -1));

    DWORD mask = 0x2 | 0x8 | 0x100 | 0x200 | 0x40 | 0x1;
    EXPECT_FALSE(habitat.HasConnectedDevice());
    EXPECT_FALSE(habitat.RemoveBusyProfiles(mask));
    EXPECT_EQ(mask, 0x2u | 0x8u | 0x100u | 0x200u | 0x40u | 0x1u);

    phone.SetProfileValue(kRpConnectionHandle, 0, 1);  // DUN: SPP busy too
    pc.SetProfileValue(kRpConnectionHandle, 0, 2);     // one PAN variant: both busy
    EXPECT_TRUE(habitat.HasConnectedDevice());
    pc.UpdateHasConnected();
    EXPECT_TRUE(habitat.RemoveBusyProfiles(mask));
    EXPECT_EQ(mask, 0x40u | 0x1u);
    int count = 0;
    habitat.CountConnectedProfiles(nullptr, &count);
    EXPECT_EQ(count, 2);

    pc.SetInt(kRpConnectedProfiles, 0x200);
    EXPECT_EQ(habitat.IncomingProfileMask(), 0x300u);
}

TEST(HabitatList, DriverTableEntriesAreFiledOncePerAddressAndProfile) {
    CHabitatList habitats;
    auto entry = [](LPCSTR address, DWORD profile, LPCSTR local, LPCSTR remote, DWORD type) {
        DriverTableEntry record{};
        CBdAddress parsed;
        parsed.Parse(address);
        parsed.Get(record.address);
        record.profileIndex = static_cast<uint16_t>(profile);
        record.type = type;
        SetPipeText(record.localName, local);
        SetPipeText(record.remoteName, remote);
        auto* made = new CConnectionEntry;
        made->FromDriverTableEntry(record);
        return made;
    };
    habitats.AddConnectionEntry(entry("00:00:00:00:00:01", 0, "", "", 2));
    habitats.AddConnectionEntry(entry("00:00:00:00:00:01", 0, "", "", 2));  // dropped
    habitats.AddConnectionEntry(entry("00:00:00:00:00:01", 2, "COM5", "Old", 1));
    habitats.AddConnectionEntry(entry("00:00:00:00:00:01", 2, "COM5", "New", 1));  // renames
    habitats.AddConnectionEntry(entry("00:00:00:00:00:01", 2, "COM5", "Passive", 0));
    habitats.AddConnectionEntry(
        entry("00:00:00:00:00:01", 2, "COM5", "Renamed", 0));               // the passive one
    habitats.AddConnectionEntry(entry("00:00:00:00:00:02", 0, "", "", 1));  // no profile: dropped
    EXPECT_EQ(habitats.DeviceEntries().GetCount(), 1);
    ASSERT_EQ(habitats.ProfileEntries().GetCount(), 2);
    EXPECT_STREQ(
        habitats.ProfileEntries().FindByProfileType(2, 1)->GetText(CConnectionEntry::kRemoteName),
        "New");
    EXPECT_STREQ(
        habitats.ProfileEntries().FindByProfileType(2, 0)->GetText(CConnectionEntry::kRemoteName),
        "Renamed");
    EXPECT_EQ(habitats.ActiveProfileMask(2), 0x2u);
    EXPECT_EQ(habitats.ActiveProfileMask(4), 0u);
    habitats.ClearEntries();
    EXPECT_EQ(habitats.ProfileEntries().GetCount(), 0);
}

TEST(HabitatList, HabitatsByNameAndTheirEntries) {
    CHabitatList habitats;
    auto* home = new CHabitat;
    home->SetName("Home");
    home->AddEntry(Entry("00:00:00:00:00:01", 2, "DUN"));
    home->AddEntry(Entry("00:00:00:00:00:02", 4, "SPP"));
    auto* office = new CHabitat;
    office->SetName("Office");
    office->AddEntry(Entry("00:00:00:00:00:01", 13, "OPP"));
    habitats.AddElement(home);
    habitats.AddElement(office);
    habitats.SetCurrent(office);

    EXPECT_EQ(habitats.FindByName("Office"), office);
    EXPECT_STREQ(habitats.NameAt(0), "Home");
    EXPECT_EQ(habitats.NameAt(2), nullptr);
    ASSERT_NE(habitats.SelectByName("Home"), nullptr);
    EXPECT_EQ(habitats.NextSelectedEntry()->GetProfileIndex(), 4u);
    EXPECT_EQ(habitats.NextSelectedEntry(), nullptr);
    EXPECT_TRUE(habitats.SetDeviceName("00:00:00:00:00:01", "Phone"));
    EXPECT_FALSE(habitats.SetDeviceName("00:00:00:00:00:01", "Phone"));
    EXPECT_STREQ(office->EntryAt(0)->GetText(CHabitatAp::kDeviceName), "Phone");
    EXPECT_TRUE(habitats.DeleteByName("Office"));
    EXPECT_EQ(habitats.GetCurrent(), nullptr);
    EXPECT_FALSE(habitats.DeleteByName("Office"));
}

}  // namespace
