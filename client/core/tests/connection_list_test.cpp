// The client's driver-table entries: taken from the service's record and found again by the
// searches the request builders and the habitat list make.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "client/core/ConnectionList.h"
#include "lib/classlib/CritSec.h"

namespace {

DriverTableEntry Entry(const BYTE (&address)[6], uint16_t profileIndex, uint32_t type) {
    DriverTableEntry entry{};
    std::memcpy(entry.address, address, 6);
    entry.profileIndex = profileIndex;
    entry.type = type;
    return entry;
}

TEST(ConnectionEntry, TakesTheServicesRecordWithNamesFillingTheirFields) {
    const BYTE address[6] = {0x13, 0x71, 0xDA, 0x7D, 0x1A, 0x00};
    DriverTableEntry record = Entry(address, 9, 0);
    std::memset(record.localName, 'L', sizeof(record.localName));
    std::memset(record.remoteName, 'R', sizeof(record.remoteName));
    record.linkKeyKnown = 0x52525252;  // the field after the address is no part of a name

    CConnectionEntry entry;
    EXPECT_EQ(entry.GetType(), CConnectionEntry::kActive);
    entry.FromDriverTableEntry(record);
    EXPECT_STREQ(entry.GetText(CConnectionEntry::kAddress), "00:1A:7D:DA:71:13");
    EXPECT_EQ(entry.GetProfileIndex(), 9u);
    EXPECT_EQ(entry.GetType(), CConnectionEntry::kPassive);
    EXPECT_FALSE(entry.IsActive());
    EXPECT_EQ(std::string(entry.GetText(CConnectionEntry::kLocalName)), std::string(254, 'L'));
    EXPECT_EQ(std::string(entry.GetText(CConnectionEntry::kRemoteName)), std::string(256, 'R'));
    EXPECT_EQ(entry.GetText(1103), nullptr);

    EXPECT_FALSE(entry.SetRemoteName(CConnectionEntry::kLocalName, "x"));
    EXPECT_TRUE(entry.SetRemoteName(CConnectionEntry::kRemoteName, "Peer"));
    EXPECT_TRUE(entry.IsRemoteName("Peer"));
    EXPECT_FALSE(entry.IsNameEmpty());
}

class ConnectionListTest : public testing::Test {
protected:
    void Add(LPCSTR address, DWORD profileIndex, LPCSTR local, LPCSTR remote, DWORD type) {
        auto* entry = new CConnectionEntry(address, profileIndex, local, remote);
        DriverTableEntry record{};
        std::memcpy(record.address, entry->GetAddressBytes(), 6);
        record.profileIndex = static_cast<uint16_t>(profileIndex);
        record.type = type;
        std::strcpy(record.localName, local);
        std::strcpy(record.remoteName, remote);
        entry->FromDriverTableEntry(record);
        list.AddElement(entry);
    }

    CConnectionList list;
};

TEST_F(ConnectionListTest, SearchesFindFirstAndContinueFromTheCursor) {
    Add("00:00:00:00:00:01", 2, "COM5", "Modem", 1);
    Add("00:00:00:00:00:02", 2, "COM6", "Phone", 0);
    Add("00:00:00:00:00:01", 1, "CAPI", "Modem", 1);
    Add("00:00:00:00:00:03", 2, "COM7", "Other", 1);

    EXPECT_STREQ(list.FindByProfile(2, nullptr)->GetText(1100), "COM5");
    EXPECT_STREQ(list.FindNextByProfile(2, nullptr)->GetText(1100), "COM6");
    EXPECT_STREQ(list.FindNextByProfile(2, nullptr)->GetText(1100), "COM7");
    EXPECT_EQ(list.FindNextByProfile(2, nullptr), nullptr);
    EXPECT_STREQ(list.FindByProfile(2, "COM7")->GetText(1101), "Other");
    EXPECT_EQ(list.FindByProfile(2, "COM9"), nullptr);

    EXPECT_STREQ(list.FindFirstByAddress("00:00:00:00:00:01")->GetText(1100), "COM5");
    EXPECT_STREQ(list.FindNextByAddress("00:00:00:00:00:01")->GetText(1100), "CAPI");
    EXPECT_EQ(list.FindNextByAddress("00:00:00:00:00:01"), nullptr);

    EXPECT_STREQ(list.FindByProfileType(2, 1)->GetText(1100), "COM5");
    EXPECT_STREQ(list.FindNextByProfileType(2, 1)->GetText(1100), "COM7");
    EXPECT_STREQ(list.FindByProfileType(2, 0)->GetText(1100), "COM6");

    EXPECT_STREQ(list.FindByAddressProfileLocal("00:00:00:00:00:01", 1, nullptr)->GetText(1100),
                 "CAPI");
    EXPECT_EQ(list.FindByAddressProfileLocal("00:00:00:00:00:01", 1, "COM5"), nullptr);
    EXPECT_STREQ(list.FindByAddressProfileRemote("00:00:00:00:00:02", 2, "Phone")->GetText(1100),
                 "COM6");
    EXPECT_EQ(list.FindByAddressProfileRemote("00:00:00:00:00:02", 2, "Modem"), nullptr);
}

TEST_F(ConnectionListTest, ProfileMaskOfAnAddressJoinsItsEntries) {
    Add("00:00:00:00:00:01", 1, "CAPI", "", 1);
    Add("00:00:00:00:00:01", 2, "COM5", "", 1);
    Add("00:00:00:00:00:02", 13, "OPP", "", 1);
    Add("00:00:00:00:00:00", 3, "NET", "", 2);
    EXPECT_EQ(list.ProfileMaskOfAddress("00:00:00:00:00:01"), 0x3u);
    EXPECT_EQ(list.ProfileMaskOfAddress("00:00:00:00:00:00"), 0x4u);
    EXPECT_EQ(list.ProfileMaskOfAddress("not an address"), 0x4u);
    EXPECT_EQ(list.ProfileMaskOfAddress("00:00:00:00:00:09"), 0u);
}

TEST_F(ConnectionListTest, AWalkUnderTheListsLockIsNotDisturbedByFiling) {
    for (int i = 0; i < 8; ++i) {
        Add("00:00:00:00:00:01", 2, "COM", "", 1);
    }
    std::atomic<bool> stop = false;
    std::thread filer([&] {
        while (!stop) {
            Add("00:00:00:00:00:02", 2, "COM", "", 1);
            classlib::CritSecLock hold(list.Lock());
            list.DeleteElement(list.GetCount() - 1);
        }
    });
    for (int round = 0; round < 200; ++round) {
        classlib::CritSecLock hold(list.Lock());
        int found = 0;
        for (CConnectionEntry* entry = list.FindFirstByAddress("00:00:00:00:00:01");
             entry != nullptr; entry = list.FindNextByAddress("00:00:00:00:00:01")) {
            ++found;
        }
        EXPECT_EQ(found, 8);
    }
    stop = true;
    filer.join();
}

}  // namespace
