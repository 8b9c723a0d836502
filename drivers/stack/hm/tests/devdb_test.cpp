// Device database: remote devices, named entries, the application's write and the lookups.
#include "drivers/stack/hm/devdb.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/stack/tests/stack_fixture.h"

namespace {

constexpr BdAddr kPhone{{0x01, 0x02, 0x03, 0x04, 0x05, 0x06}};
constexpr BdAddr kHeadset{{0x11, 0x12, 0x13, 0x14, 0x15, 0x16}};

struct Announcements {
    std::vector<std::vector<uint8_t>> Keys;  // empty vector: a cleared key
    std::vector<uint32_t> KeyTypes;
    int NameLists = 0;
};
Announcements g_seen;

DevDbName Name(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), static_cast<uint32_t>(s.size())};
}

// A CAPI-style struct holding the bytes (short form below 255 bytes).
std::vector<uint8_t> Struct(const std::string& s) {
    std::vector<uint8_t> out;
    if (s.size() < 0xFF) {
        out.push_back(static_cast<uint8_t>(s.size()));
    } else {
        out = {0xFF, static_cast<uint8_t>(s.size()), static_cast<uint8_t>(s.size() >> 8)};
    }
    out.insert(out.end(), s.begin(), s.end());
    return out;
}

std::string Text(const uint8_t* prefixed) {
    return prefixed == nullptr ? "<null>" : std::string(reinterpret_cast<const char*>(prefixed + 1), prefixed[0]);
}

class DevDbTest : public zeq::stack::test::StackTest {
protected:
    void SetUp() override {
        StackTest::SetUp();
        g_seen = {};
        DevDb_SetNotifications({
            [](const BdAddr&, const uint8_t* key, uint32_t type) {
                g_seen.Keys.emplace_back(key == nullptr ? std::vector<uint8_t>{}
                                                        : std::vector<uint8_t>(key, key + 16));
                g_seen.KeyTypes.push_back(type);
            },
            [] { ++g_seen.NameLists; },
        });
        DevDb_TakeChanged();
    }
    void TearDown() override {
        DevDb_Clear();
        DevDb_SetNotifications({});
        StackTest::TearDown();
    }

    // The application's write of a remote device.
    static uint32_t WriteRemote(const std::string& address, const std::string& key, const std::string& pin,
                                uint32_t pinMode, uint32_t what) {
        const auto a = Struct(address);
        const auto k = Struct(key);
        const auto p = Struct(pin);
        DevDbEntryWrite w{};
        w.Kind = DEVDB_KIND_REMOTE;
        w.Address = a.data();
        w.LinkKey = k.data();
        w.Pin = p.data();
        w.PinMode = pinMode;
        w.What = what;
        return DevDb_SetEntry(w);
    }
    static std::string Addr(const BdAddr& a) { return std::string(reinterpret_cast<const char*>(a.b), 6); }
};

TEST_F(DevDbTest, RemoteDeviceValuesAreStoredOncePerAddress) {
    DevDb_SetClassOfDevice(kPhone, 0x5A020C);
    DevDb_SetName(kPhone, reinterpret_cast<const uint8_t*>("Phone"), 0);
    const uint8_t prefixed[] = {7, 'H', 'e', 'a', 'd', 's', 'e', 't'};
    DevDb_SetName(kHeadset, prefixed, DEVDB_NAME_PREFIXED);

    EXPECT_EQ(DevDb_GetClassOfDevice(kPhone), 0x5A020Cu);
    EXPECT_EQ(Text(DevDb_GetName(kPhone)), "Phone");
    EXPECT_EQ(DevDb_GetName(kPhone)[6], 0) << "remote names carry a terminating 0";
    EXPECT_EQ(Text(DevDb_GetName(kHeadset)), "Headset");
    EXPECT_EQ(DevDb_GetClassOfDevice(kHeadset), 0u);
    DevDb_SetName(kPhone, nullptr, 0);
    EXPECT_EQ(Text(DevDb_GetName(kPhone)), "Phone") << "a null name changes nothing";
    EXPECT_EQ(DevDb_Clear(), 2u);
    EXPECT_EQ(DevDb_FindByAddress(kPhone), nullptr);
    EXPECT_EQ(DevDb_TakeChanged(), 0u) << "names and classes are not the application's data";
}

TEST_F(DevDbTest, LongTextsAreCutToTheirFields) {
    const std::string longText(300, 'x');
    DevDb_SetName(kPhone, reinterpret_cast<const uint8_t*>(longText.c_str()), 0);
    EXPECT_EQ(Text(DevDb_GetName(kPhone)), std::string(254, 'x'));

    DevDb_Add(DEVDB_KIND_SERVICE, Name(longText), 7);
    const auto desc = Struct(longText);
    const auto name = Struct(longText);
    DevDbEntryWrite w{};
    w.Kind = DEVDB_KIND_SERVICE;
    w.Name = name.data();
    w.Value = 7;
    w.Description = desc.data();
    ASSERT_EQ(DevDb_SetEntry(w), 0u);
    const uint8_t* text = DevDb_GetEntryText(DEVDB_KIND_SERVICE, Name(std::string(248, 'x')), 7);
    ASSERT_NE(text, nullptr) << "the entry name was stored as its first 248 bytes";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(text)), std::string(248, 'x'));
}

TEST_F(DevDbTest, LinkKeyChangesAreAnnounced) {
    const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    DevDb_SetLinkKey(kPhone, key, 2);
    uint32_t type = 0;
    const uint8_t* stored = DevDb_GetLinkKey(kPhone, &type);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(stored, stored + 16), std::vector<uint8_t>(key, key + 16));
    EXPECT_EQ(type, 2u);

    DevDb_SetLinkKey(kPhone, nullptr, 2);
    EXPECT_EQ(DevDb_GetLinkKey(kPhone, &type), nullptr);
    ASSERT_EQ(g_seen.Keys.size(), 2u);
    EXPECT_EQ(g_seen.Keys[0].size(), 16u);
    EXPECT_TRUE(g_seen.Keys[1].empty()) << "clearing a key is announced too";
    EXPECT_EQ(g_seen.KeyTypes[1], 0u);
    EXPECT_EQ(g_seen.NameLists, 2);
    EXPECT_EQ(DevDb_TakeChanged(), 1u);
    EXPECT_EQ(DevDb_TakeChanged(), 0u);
}

TEST_F(DevDbTest, OneTimePinIsHandedOutOnce) {
    ASSERT_EQ(WriteRemote(Addr(kPhone), "", "1234", DEVDB_PIN_ONE_TIME, DEVDB_WHAT_SET_PIN), 0u);
    ASSERT_EQ(WriteRemote(Addr(kHeadset), "", "0000", DEVDB_PIN_FIXED, DEVDB_WHAT_SET_PIN), 0u);
    DevDb_TakeChanged();
    uint8_t pin[16] = {};
    ASSERT_EQ(DevDb_GetPin(kPhone, pin, 1), 4u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(pin), 4), "1234");
    EXPECT_EQ(DevDb_GetPin(kPhone, pin, 1), 0u);
    EXPECT_EQ(g_seen.NameLists, 1) << "the application learns that the PIN is gone";
    EXPECT_EQ(DevDb_TakeChanged(), 1u);

    EXPECT_EQ(DevDb_GetPin(kHeadset, pin, 1), 4u);
    EXPECT_EQ(DevDb_GetPin(kHeadset, pin, 1), 4u) << "a fixed PIN stays";
    EXPECT_EQ(DevDb_GetPin(kHeadset, pin, 2), 0u);

    ASSERT_EQ(WriteRemote(Addr(kHeadset), "", "", DEVDB_PIN_CLEAR, DEVDB_WHAT_CLEAR_PIN), 0u);
    EXPECT_EQ(DevDb_GetPin(kHeadset, pin, 1), 0u);
}

TEST_F(DevDbTest, FindByNameComparesWholeNames) {
    const BdAddr kEmpty{{0x21, 0, 0, 0, 0, 0}};
    DevDb_SetName(kPhone, reinterpret_cast<const uint8_t*>("Phone"), 0);
    DevDb_SetName(kHeadset, reinterpret_cast<const uint8_t*>("Phone 2"), 0);
    DevDb_SetName(kEmpty, reinterpret_cast<const uint8_t*>(""), 0);
    DevDb_SetClassOfDevice(BdAddr{{0x31, 0, 0, 0, 0, 0}}, 1);  // a device without a name

    const BdAddr* found = DevDb_FindByName(Name("Phone"));
    ASSERT_NE(found, nullptr);
    EXPECT_TRUE(BdAddr_Equal(*found, kPhone));
    EXPECT_EQ(DevDb_FindByName(Name("Phon")), nullptr) << "no prefix match";
    EXPECT_EQ(DevDb_FindByName(Name("Phone 2 ")), nullptr);
    found = DevDb_FindByName(Name(""));
    ASSERT_NE(found, nullptr);
    EXPECT_TRUE(BdAddr_Equal(*found, kEmpty)) << "an empty name matches only the empty name";

    DevDb_SetName(kEmpty, reinterpret_cast<const uint8_t*>("Phone"), 0);
    EXPECT_EQ(DevDb_FindByName(Name("Phone")), nullptr) << "two devices of that name";
}

TEST_F(DevDbTest, NamedEntriesAreFoundByKindNameAndValue) {
    DevDb_Add(DEVDB_KIND_PROFILE, Name("Serial"), 3);
    DevDb_Add(DEVDB_KIND_PROFILE, Name("Serial"), 3);
    DevDb_Add(DEVDB_KIND_PROFILE, Name("Serial"), 4);
    DevDb_Add(DEVDB_KIND_SERVICE, Name(""), 9);
    EXPECT_EQ(DevDb_TakeChanged(), 1u);

    DevDbEntryFields f{};
    std::vector<std::pair<uint32_t, std::string>> seen;
    for (const DevDbEntry* e = DevDb_GetEntry(nullptr, &f); e != nullptr; e = DevDb_GetEntry(e, &f)) {
        seen.emplace_back(f.Value, std::string(reinterpret_cast<const char*>(f.Name.Bytes), f.Name.Length));
    }
    const std::vector<std::pair<uint32_t, std::string>> expected{{3, "Serial"}, {4, "Serial"}, {9, ""}};
    EXPECT_EQ(seen, expected) << "entries in the order they were added, no duplicate";

    EXPECT_EQ(DevDb_Remove(DEVDB_KIND_PROFILE, Name("Serial"), 3), 0u);
    EXPECT_EQ(DevDb_Remove(DEVDB_KIND_PROFILE, Name("Serial"), 3), 1u);
    EXPECT_EQ(DevDb_Remove(DEVDB_KIND_PROFILE, Name("Seria"), 4), 1u);
    EXPECT_EQ(DevDb_GetAddress(DEVDB_KIND_SERVICE, {nullptr, 0}, 9), nullptr)
        << "a missing name finds the unnamed entry, which holds no address";
    EXPECT_EQ(DevDb_SetBlob(DEVDB_KIND_SERVICE, {nullptr, 0}, 9, nullptr), 0u);
    EXPECT_EQ(DevDb_SetBlob(DEVDB_KIND_SERVICE, Name("x"), 9, nullptr), 1u);
}

TEST_F(DevDbTest, SetEntryStoresServiceAddressAndDescription) {
    DevDb_Add(DEVDB_KIND_SERVICE, Name("Fax"), 5);
    const auto name = Struct("Fax");
    const auto desc = Struct("Office fax");
    const auto addr = Struct(Addr(kPhone));
    DevDbEntryWrite w{};
    w.Kind = DEVDB_KIND_SERVICE;
    w.Name = name.data();
    w.Value = 5;
    w.Description = desc.data();
    w.Address = addr.data();
    ASSERT_EQ(DevDb_SetEntry(w), 0u);
    const BdAddr* a = DevDb_GetAddress(DEVDB_KIND_SERVICE, Name("Fax"), 5);
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(BdAddr_Equal(*a, kPhone));
    EXPECT_STREQ(reinterpret_cast<const char*>(DevDb_GetEntryText(DEVDB_KIND_SERVICE, Name("Fax"), 5)),
                 "Office fax");

    const uint8_t empty = 0;
    w.Description = &empty;
    w.Address = &empty;
    ASSERT_EQ(DevDb_SetEntry(w), 0u);
    EXPECT_EQ(DevDb_GetAddress(DEVDB_KIND_SERVICE, Name("Fax"), 5), nullptr);
    EXPECT_EQ(DevDb_GetEntryText(DEVDB_KIND_SERVICE, Name("Fax"), 5), nullptr);
}

// Writes that fail leave the database as it was.
TEST_F(DevDbTest, SetEntryRefusals) {
    DevDb_Add(DEVDB_KIND_SERVICE, Name("Fax"), 5);
    const std::string phone = Addr(kPhone);
    const std::string key(16, 'k');
    struct Case {
        const char* what;
        int32_t kind;
        uint32_t value;
        std::string address;
        std::string key;
        std::string pin;
        uint32_t pinMode;
        uint32_t op;
    };
    const Case cases[] = {
        {"negative kind", -1, 0, phone, "", "", 0, 0},
        {"named entry without value", DEVDB_KIND_SERVICE, 0, phone, "", "", 0, 0},
        {"named entry that does not exist", DEVDB_KIND_SERVICE, 6, phone, "", "", 0, 0},
        {"service address of 5 bytes", DEVDB_KIND_SERVICE, 5, phone.substr(0, 5), "", "", 0, 0},
        {"service address of 7 bytes", DEVDB_KIND_SERVICE, 5, phone + "x", "", "", 0, 0},
        {"remote device with a value", DEVDB_KIND_REMOTE, 1, phone, "", "", 0, 0},
        {"remote address of 5 bytes", DEVDB_KIND_REMOTE, 0, phone.substr(0, 5), "", "", 0, 0},
        {"remote address of 8 bytes", DEVDB_KIND_REMOTE, 0, phone + "xy", "", "", 0, 0},
        {"link key of 8 bytes", DEVDB_KIND_REMOTE, 0, phone, key.substr(0, 8), "", 0, 0},
        {"link key of 17 bytes", DEVDB_KIND_REMOTE, 0, phone, key + "k", "", 0, 0},
        {"unknown kind", 4, 0, phone, "", "", 0, 0},
    };
    for (const Case& c : cases) {
        const auto name = Struct("Fax");
        const auto a = Struct(c.address);
        const auto k = Struct(c.key);
        const auto p = Struct(c.pin);
        DevDbEntryWrite w{c.kind, name.data(), c.value, nullptr, a.data(), k.data(), p.data(), c.pinMode, c.op};
        EXPECT_EQ(DevDb_SetEntry(w), 1u) << c.what;
        EXPECT_EQ(DevDb_FindByAddress(kPhone), nullptr) << c.what;
        EXPECT_EQ(DevDb_GetAddress(DEVDB_KIND_SERVICE, Name("Fax"), 5), nullptr) << c.what;
    }
    EXPECT_EQ(WriteRemote(phone, "", "", DEVDB_PIN_FIXED, DEVDB_WHAT_SET_PIN), 1u) << "PIN store without a PIN";
    EXPECT_EQ(WriteRemote(phone, "", "1234", DEVDB_PIN_CLEAR, DEVDB_WHAT_SET_PIN), 1u) << "PIN store, wrong mode";
    DevDbEntryWrite ignored{};
    ignored.Kind = DEVDB_KIND_IGNORED;
    EXPECT_EQ(DevDb_SetEntry(ignored), 0u);
}

TEST_F(DevDbTest, GetEntryReportsPinPresence) {
    struct Case {
        std::string pin1;
        std::string pin2;
        uint32_t mode;
        uint32_t presence;
        std::string given;
    };
    const Case cases[] = {
        {"1111", "", DEVDB_PIN_FIXED, 1, "1111"},
        {"", "22", DEVDB_PIN_FIXED, 2, "22"},
        {"1111", "22", DEVDB_PIN_FIXED, 3, "1111"},
        {"1111", "", DEVDB_PIN_ONE_TIME, 1, "1111"},
        {"", "22", DEVDB_PIN_ONE_TIME, 0, ""},
        {"1111", "22", DEVDB_PIN_NONE, 0, ""},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(WriteRemote(Addr(kPhone), "", "x", DEVDB_PIN_FIXED, 0), 0u);
        DevDbEntry* e = DevDb_FindByAddress(kPhone);
        ASSERT_NE(e, nullptr);
        e->Pin1Length = static_cast<uint8_t>(c.pin1.size());
        std::copy(c.pin1.begin(), c.pin1.end(), e->Pin1);
        e->Pin2Length = static_cast<uint8_t>(c.pin2.size());
        std::copy(c.pin2.begin(), c.pin2.end(), e->Pin2);
        e->PinMode = c.mode;
        DevDbEntryFields f{};
        ASSERT_EQ(DevDb_GetEntry(nullptr, &f), e);
        EXPECT_EQ(f.PinPresence, c.presence) << c.pin1 << "/" << c.pin2 << " mode " << c.mode;
        EXPECT_EQ(f.Pin == nullptr ? "" : std::string(reinterpret_cast<const char*>(f.Pin), f.PinLength), c.given);
        DevDb_Clear();
    }
}

TEST_F(DevDbTest, ProfileDataFormCheck) {
    struct Case {
        const char* what;
        std::vector<uint8_t> data;
        uint32_t result;
    };
    const Case cases[] = {
        {"four bytes and an empty list", {1, 2, 3, 4, 0}, 0},
        {"empty list with trailing bytes", {1, 2, 3, 4, 0, 9}, 1},
        {"shorter than four bytes", {1, 2, 3}, 1},
        {"no list length", {1, 2, 3, 4}, 1},
        {"one item", {1, 2, 3, 4, 10, 9, 1, 2, 3, 4, 5, 6, 2, 'a', 'b'}, 0},
        {"an empty item", {1, 2, 3, 4, 1, 0}, 0},
        {"item struct runs past the end", {1, 2, 3, 4, 10, 9, 1, 2, 3, 4, 5, 6, 5, 'a'}, 1},
        {"item address cut", {1, 2, 3, 4, 10, 9, 1, 2, 3}, 1},
        {"long-form length cut", {1, 2, 3, 4, 0xFF, 1}, 1},
        {"long-form item", {1, 2, 3, 4, 0xFF, 10, 0, 9, 1, 2, 3, 4, 5, 6, 0xFF, 1, 0, 'z'}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DevDb_StoreProfileData(0, 0, {nullptr, 0}, 1, c.data.data(), static_cast<uint32_t>(c.data.size())),
                  c.result)
            << c.what;
    }
}

TEST_F(DevDbTest, ProfileDataIsStoredAsStruct) {
    DevDb_Add(DEVDB_KIND_PROFILE, Name("Net"), 15);
    const std::vector<uint8_t> data(300, 0xAB);
    EXPECT_EQ(DevDb_StoreProfileData(1, DEVDB_KIND_PROFILE, Name("Other"), 15, data.data(), 300), 1u);
    ASSERT_EQ(DevDb_StoreProfileData(1, DEVDB_KIND_PROFILE, Name("Net"), 15, data.data(), 300), 0u);
    const DevDbEntry* e = DevDb_FindByAddress(kPhone);
    EXPECT_EQ(e, nullptr);
    DevDbEntryFields f{};
    e = DevDb_GetEntry(nullptr, &f);
    ASSERT_NE(e, nullptr);
    ASSERT_NE(e->ProfileData, nullptr);
    EXPECT_EQ(e->ProfileData[0], 0xFF) << "300 bytes take the long form";
    EXPECT_EQ(e->ProfileData[1] | e->ProfileData[2] << 8, 300);
    EXPECT_EQ(e->ProfileData[302], 0xAB);
}

}  // namespace
