// The profile name list: confirmations gathered into entries, entries coded into requests.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "service/ProfileNameList.h"

namespace profile_name_list_test {

using Bytes = std::vector<uint8_t>;

void Put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void PutStruct(Bytes& b, const Bytes& contents) {
    if (contents.size() < 255) {
        b.push_back(static_cast<uint8_t>(contents.size()));
    } else {
        b.push_back(0xFF);
        Put16(b, static_cast<uint16_t>(contents.size()));
    }
    b.insert(b.end(), contents.begin(), contents.end());
}
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// An entry as the stack writes it: PIN struct and state, and the device class after the names.
Bytes StackEntry(const Bytes& address, const Bytes& key, uint32_t kind, uint16_t profile, const std::string& name,
                 const std::string& remote) {
    Bytes e;
    PutStruct(e, address);
    PutStruct(e, key);
    PutStruct(e, Text("0000"));
    Put32(e, 2);
    Put32(e, kind);
    Put16(e, profile);
    PutStruct(e, Text(name));
    PutStruct(e, Text(remote));
    Put32(e, 0x5A020C);
    return e;
}

Bytes Confirmation(const std::vector<Bytes>& entries) {
    Bytes list;
    Put32(list, static_cast<uint32_t>(entries.size()));
    for (const Bytes& e : entries) PutStruct(list, e);
    Bytes param;
    PutStruct(param, list);
    return param;
}

const Bytes kAddress = {1, 2, 3, 4, 5, 6};
const Bytes kKey(16, 0xAB);

TEST(ProfileNameListTest, AListOverThreeConfirmationsIsCompleteOnlyAtTheEndEntry) {
    ProfileNameAccumulator accumulator;
    const Bytes first = Confirmation({StackEntry(kAddress, {}, 1, 4, "Serial Port", "COM5"),
                                      StackEntry({}, {}, 1, 7, "Dial-up", "")});
    const Bytes second = Confirmation({StackEntry(kAddress, kKey, 2, 0, "", "")});
    const Bytes end = Confirmation({Bytes{}});
    EXPECT_EQ(accumulator.Feed(first.data()), ProfileNameAccumulator::Outcome::More);
    EXPECT_EQ(accumulator.Feed(second.data()), ProfileNameAccumulator::Outcome::More);
    ASSERT_EQ(accumulator.Feed(end.data()), ProfileNameAccumulator::Outcome::Complete);
    const std::vector<ProfileNameEntry>& entries = accumulator.Entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(Bytes(entries[0].address, entries[0].address + 6), kAddress);
    EXPECT_EQ(entries[0].type, 1u);
    EXPECT_EQ(entries[0].profileIndex, 4u);
    EXPECT_STREQ(entries[0].localName, "Serial Port");
    EXPECT_STREQ(entries[0].remoteName, "COM5");
    EXPECT_EQ(entries[0].linkKeyKnown, 0u);
    EXPECT_EQ(entries[2].linkKeyKnown, 1u);
    EXPECT_EQ(Bytes(entries[2].linkKey, entries[2].linkKey + 16), kKey);
}

TEST(ProfileNameListTest, ACountOfZeroChangesNothing) {
    ProfileNameAccumulator accumulator;
    const Bytes first = Confirmation({StackEntry(kAddress, {}, 1, 4, "a", "b")});
    ASSERT_EQ(accumulator.Feed(first.data()), ProfileNameAccumulator::Outcome::More);
    EXPECT_EQ(accumulator.Feed(Confirmation({}).data()), ProfileNameAccumulator::Outcome::Unchanged);
    EXPECT_EQ(accumulator.Entries().size(), 1u);
}

TEST(ProfileNameListTest, AMalformedEntryDiscardsWhatWasGathered) {
    const std::string longName(255, 'x');
    Bytes truncated = StackEntry(kAddress, {}, 1, 4, "a", "b");
    truncated.resize(12);
    Bytes countPastEntries = Confirmation({StackEntry(kAddress, {}, 1, 4, "a", "b")});
    countPastEntries[3] = 2;  // the count (after the long-form header) claims two entries
    const std::vector<Bytes> bad = {
        Confirmation({StackEntry({1, 2, 3, 4, 5}, {}, 1, 4, "a", "b")}),
        Confirmation({StackEntry(kAddress, Bytes(8, 1), 2, 0, "", "")}),
        Confirmation({StackEntry(kAddress, {}, 1, 4, longName, "b")}),
        Confirmation({StackEntry(kAddress, {}, 1, 4, "a", longName)}),
        Confirmation({truncated}),
        countPastEntries,
    };
    for (size_t i = 0; i < bad.size(); ++i) {
        ProfileNameAccumulator accumulator;
        const Bytes good = Confirmation({StackEntry(kAddress, {}, 1, 4, "a", "b")});
        ASSERT_EQ(accumulator.Feed(good.data()), ProfileNameAccumulator::Outcome::More);
        EXPECT_EQ(accumulator.Feed(bad[i].data()), ProfileNameAccumulator::Outcome::Malformed) << i;
        EXPECT_TRUE(accumulator.Entries().empty()) << i;
    }
}

TEST(ProfileNameListTest, NamesOf254CharactersAreReadWhole) {
    const std::string name(254, 'n');
    ProfileNameAccumulator accumulator;
    ASSERT_EQ(accumulator.Feed(Confirmation({StackEntry(kAddress, {}, 1, 4, name, name)}).data()),
              ProfileNameAccumulator::Outcome::More);
    // The local name field holds 254 bytes with its NUL: 253 characters stay.
    EXPECT_EQ(std::string(accumulator.Entries()[0].localName), name.substr(0, 253));
    EXPECT_EQ(std::string(accumulator.Entries()[0].remoteName), name);
}

ProfileNameEntry Entry(uint16_t profile, const std::string& name, bool key) {
    ProfileNameEntry e = {};
    std::memcpy(e.address, kAddress.data(), 6);
    e.type = key ? 2 : 1;
    e.linkKeyKnown = key ? 1 : 0;
    if (key) std::memset(e.linkKey, 0xAB, 16);
    e.profileIndex = profile;
    std::strncpy(e.localName, name.c_str(), sizeof(e.localName) - 1);
    std::strncpy(e.remoteName, name.c_str(), sizeof(e.remoteName) - 1);
    return e;
}

TEST(ProfileNameListTest, ARequestCodesTheEntriesAsTheStackReadsThem) {
    const ProfileNameEntry entries[] = {Entry(4, "Serial Port", false), Entry(0, "", true)};
    uint8_t out[2000];
    uint32_t length = 0;
    ASSERT_EQ(BuildProfileNameList(entries, 2, out, sizeof(out), length), 2u);
    Bytes expected;
    Bytes list;
    Put32(list, 2);
    Bytes e1;
    PutStruct(e1, kAddress);
    PutStruct(e1, {});
    e1.push_back(0);
    Put32(e1, 0);
    Put32(e1, 1);
    Put16(e1, 4);
    PutStruct(e1, Text("Serial Port"));
    PutStruct(e1, Text("Serial Port"));
    PutStruct(list, e1);
    Bytes e2;
    PutStruct(e2, kAddress);
    PutStruct(e2, kKey);
    e2.push_back(0);
    Put32(e2, 0);
    Put32(e2, 2);
    Put16(e2, 0);
    PutStruct(e2, {});
    PutStruct(e2, {});
    PutStruct(list, e2);
    expected.push_back(0xFF);
    Put16(expected, static_cast<uint16_t>(list.size()));
    expected.insert(expected.end(), list.begin(), list.end());
    EXPECT_EQ(Bytes(out, out + length), expected);

    // And the gatherer reads it back (an end entry after it).
    ProfileNameAccumulator accumulator;
    ASSERT_EQ(accumulator.Feed(out), ProfileNameAccumulator::Outcome::More);
    ASSERT_EQ(accumulator.Entries().size(), 2u);
    EXPECT_EQ(std::memcmp(&accumulator.Entries()[1], &entries[1], sizeof(ProfileNameEntry)), 0);
}

TEST(ProfileNameListTest, TenLongEntriesGoOutInBatchesThatFit) {
    std::vector<ProfileNameEntry> entries;
    for (uint16_t i = 0; i < 10; ++i) entries.push_back(Entry(i, std::string(254, 'a' + i), true));
    uint8_t out[1983];
    uint32_t sent = 0, batches = 0;
    while (sent < entries.size()) {
        uint32_t length = 0;
        const uint32_t n = BuildProfileNameList(entries.data() + sent, 10 - sent, out, sizeof(out), length);
        ASSERT_GT(n, 0u);
        EXPECT_LE(length, sizeof(out));
        ProfileNameAccumulator accumulator;
        ASSERT_EQ(accumulator.Feed(out), ProfileNameAccumulator::Outcome::More);
        ASSERT_EQ(accumulator.Entries().size(), n);
        EXPECT_EQ(accumulator.Entries()[0].profileIndex, sent);
        sent += n;
        ++batches;
    }
    EXPECT_GE(batches, 3u);
    uint32_t length = 0;
    EXPECT_EQ(BuildProfileNameList(entries.data(), 10, out, 100, length), 0u);
}

TEST(ProfileNameListTest, TheQueryIsACountOfZeroAndOneEmptyEntry) {
    uint8_t out[8];
    ASSERT_EQ(BuildProfileNameQuery(out, sizeof(out)), 6u);
    EXPECT_EQ(Bytes(out, out + 6), (Bytes{5, 0, 0, 0, 0, 0}));
}

}  // namespace profile_name_list_test
