#include "platform/registry/hive.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/registry/tests/hive_fixture.h"
#include "platform/registry/names.h"

namespace zeq::reg::testing {
namespace {

using Names = std::vector<std::u16string>;

TEST_F(HiveTest, KeysAndValuesAreFoundWithoutRegardToCaseAndKeepTheirSpelling) {
    const KeyId key = Create(u"Software\\ZEQ\\KesClient");
    KeyId found = 0;
    ASSERT_EQ(Open(u"SOFTWARE\\zeq\\kESCLIENT", found), Status::Ok);
    EXPECT_EQ(found, key);
    CreateResult again;
    ASSERT_EQ(m_hive->CreateKey(m_hive->Root(), u"software\\Zeq\\KESCLIENT", {}, again), Status::Ok);
    EXPECT_FALSE(again.created);
    EXPECT_EQ(again.key, key);
    std::u16string path;
    ASSERT_EQ(m_hive->KeyPath(key, path), Status::Ok);
    EXPECT_EQ(path, u"Software\\ZEQ\\KesClient");

    ASSERT_EQ(m_hive->SetValue(key, u"DeviceName", kRegSz, Bytes(u"one")), Status::Ok);
    ASSERT_EQ(m_hive->SetValue(key, u"DEVICENAME", kRegSz, Bytes(u"two")), Status::Ok);
    Value v;
    ASSERT_EQ(m_hive->QueryValue(key, u"devicename", v), Status::Ok);
    EXPECT_EQ(v.name, u"DeviceName");
    EXPECT_EQ(v.data, Bytes(u"two"));
    EXPECT_EQ(ValueNames(key), Names{u"DeviceName"});
    // Letters beyond ASCII fold too.
    const KeyId umlaut = Create(u"Software\\Ärger");
    ASSERT_EQ(Open(u"software\\äRGER", found), Status::Ok);
    EXPECT_EQ(found, umlaut);
}

TEST_F(HiveTest, SubkeysEnumerateInCaseInsensitiveOrder) {
    const KeyId parent = Create(u"P");
    for (const char16_t* name :
         {u"beta", u"Alpha", u"_under", u"Gamma", u"delta", u"ALPHA2", u"a1", u"Ärger", u"zeta"}) {
        Create(std::u16string(u"P\\") + name);
    }
    // Upper-cased code units: '_' (0x5F) sorts after 'Z', 'Ä' (0xC4) after both.
    EXPECT_EQ(Subkeys(parent), (Names{u"a1", u"Alpha", u"ALPHA2", u"beta", u"delta", u"Gamma",
                                      u"zeta", u"_under", u"Ärger"}));
    SubkeyEntry e;
    EXPECT_EQ(m_hive->EnumKey(parent, 9, e), Status::NoMoreEntries);
}

TEST_F(HiveTest, ValuesKeepCreationOrderThroughRewritesAndDeletes) {
    const KeyId key = Create(u"K");
    for (const char16_t* name : {u"c", u"a", u"b"}) {
        ASSERT_EQ(m_hive->SetValue(key, name, kRegDword, Dword(1)), Status::Ok);
    }
    ASSERT_EQ(m_hive->SetValue(key, u"A", kRegBinary, Dword(2)), Status::Ok);
    ASSERT_EQ(m_hive->DeleteValue(key, u"C"), Status::Ok);
    ASSERT_EQ(m_hive->SetValue(key, u"d", kRegDword, Dword(3)), Status::Ok);
    ASSERT_EQ(m_hive->SetValue(key, u"", kRegSz, Bytes(u"default")), Status::Ok);
    Reopen(1);
    EXPECT_EQ(ValueNames(key), (Names{u"a", u"b", u"d", u""}));
    Value v;
    EXPECT_EQ(m_hive->EnumValue(key, 4, v), Status::NoMoreEntries);
    EXPECT_EQ(m_hive->DeleteValue(key, u"c"), Status::NotFound);
}

TEST_F(HiveTest, ValuesKeepTheirTypeAndExactBytes) {
    const struct {
        const char16_t* name;
        uint32_t type;
        std::vector<uint8_t> data;
    } cases[] = {
        {u"sz without NUL", kRegSz, Bytes(u"abc")},
        {u"sz with NUL", kRegSz, Bytes(std::u16string_view(u"abc", 4))},
        {u"expand", kRegExpandSz, Bytes(std::u16string_view(u"%SystemRoot%\\x", 15))},
        {u"multi", kRegMultiSz, Bytes(std::u16string_view(u"a\0bc\0\0", 6))},
        {u"dword", kRegDword, Dword(0xDEADBEEF)},
        {u"big endian", kRegDwordBigEndian, {0x12, 0x34, 0x56, 0x78}},
        {u"binary with zeros", kRegBinary, {0, 0, 1, 0, 0xFF}},
        {u"empty binary", kRegBinary, {}},
        {u"none", kRegNone, {1, 2, 3}},
        {u"odd sz", kRegSz, {0x41}},
        {u"other type", 0x12345, {9, 8, 7}},
    };
    const KeyId key = Create(u"Types");
    for (const auto& c : cases) {
        ASSERT_EQ(m_hive->SetValue(key, c.name, c.type, c.data), Status::Ok);
    }
    Reopen(1);
    for (const auto& c : cases) {
        Value v;
        ASSERT_EQ(m_hive->QueryValue(key, c.name, v), Status::Ok);
        EXPECT_EQ(v.type, c.type) << std::string(v.name.begin(), v.name.end());
        EXPECT_EQ(v.data, c.data) << std::string(v.name.begin(), v.name.end());
    }
}

TEST_F(HiveTest, TypedQueryAnswersMismatchWithTheValueFilled) {
    const KeyId key = Create(u"K");
    ASSERT_EQ(m_hive->SetValue(key, u"InquiryScan", kRegDword, Dword(1)), Status::Ok);
    Value v;
    EXPECT_EQ(m_hive->QueryValueOfType(key, u"InquiryScan", kRegSz, v), Status::TypeMismatch);
    EXPECT_EQ(v.type, kRegDword);
    EXPECT_EQ(v.data, Dword(1));
    EXPECT_EQ(m_hive->QueryValueOfType(key, u"InquiryScan", kRegDword, v), Status::Ok);
    EXPECT_EQ(m_hive->QueryValueOfType(key, u"Missing", kRegDword, v), Status::NotFound);
}

TEST_F(HiveTest, EnumerationWithLongNamesGrowsTheBufferAndReportsEachKeyOnce) {
    const KeyId parent = Create(u"Long");
    Names expected;
    for (size_t length : {1, 8, 9, 40, 100, 254, 255}) {
        expected.push_back(std::u16string(length, u'a' + char16_t(length % 26)));
        Create(u"Long\\" + expected.back());
    }
    std::sort(expected.begin(), expected.end(),
              [](const auto& a, const auto& b) { return Upcase(a) < Upcase(b); });
    // The kernel's loop: basic information is 16 fixed bytes and the name; the buffer starts at
    // 32 bytes and grows to the size reported whenever the answer overflows it.
    constexpr size_t kFixed = 16;
    size_t capacity = 32;
    Names seen;
    int grown = 0;
    for (uint32_t index = 0;;) {
        SubkeyEntry e;
        const Status status = m_hive->EnumKey(parent, index, e);
        if (status == Status::NoMoreEntries) {
            break;
        }
        ASSERT_EQ(status, Status::Ok);
        const Fit fit = FitBuffer(capacity, kFixed, kFixed + 2 * e.name.size());
        if (fit.status == Status::BufferOverflow) {
            capacity = fit.needed;
            ++grown;
            continue;  // the same index again
        }
        ASSERT_EQ(fit.status, Status::Ok);
        seen.push_back(e.name);
        ++index;
    }
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(grown, 4);  // at 9, 40, 254 and 255 characters, in enumeration order
    CreateResult r;
    EXPECT_EQ(m_hive->CreateKey(parent, std::u16string(256, u'x'), {}, r), Status::InvalidName);
}

TEST(FitBuffer, AnswersOverflowOnlyWhenTheFixedPartFits) {
    const struct {
        size_t capacity, fixed, total;
        Status status;
    } cases[] = {{24, 16, 24, Status::Ok},         {100, 16, 24, Status::Ok},
                 {23, 16, 24, Status::BufferOverflow}, {16, 16, 24, Status::BufferOverflow},
                 {15, 16, 24, Status::BufferTooSmall}, {0, 16, 24, Status::BufferTooSmall}};
    for (const auto& c : cases) {
        const Fit fit = FitBuffer(c.capacity, c.fixed, c.total);
        EXPECT_EQ(fit.status, c.status) << c.capacity;
        EXPECT_EQ(fit.needed, c.total);
    }
}

TEST_F(HiveTest, DeletingATreeRemovesEverythingBelowAndNothingElse) {
    const KeyId top = Create(u"Software\\ZEQ\\KesClient\\Eigenschaft\\A\\B");
    Create(u"Software\\ZEQ\\KesClient\\Other");
    ASSERT_EQ(m_hive->SetValue(top, u"v", kRegDword, Dword(1)), Status::Ok);
    KeyId branch = 0;
    KeyId parent = 0;
    ASSERT_EQ(Open(u"Software\\ZEQ\\KesClient\\Eigenschaft", branch), Status::Ok);
    ASSERT_EQ(Open(u"Software\\ZEQ\\KesClient", parent), Status::Ok);
    EXPECT_EQ(m_hive->DeleteKey(branch), Status::CannotDelete);  // it has subkeys
    ASSERT_EQ(m_hive->DeleteTree(branch), Status::Ok);
    EXPECT_EQ(Subkeys(parent), Names{u"Other"});
    KeyId gone = 0;
    EXPECT_EQ(Open(u"Software\\ZEQ\\KesClient\\Eigenschaft\\A", gone), Status::NotFound);
    // A handle of a deleted key answers so, and a new key of the same name starts empty.
    Value v;
    EXPECT_EQ(m_hive->QueryValue(top, u"v", v), Status::KeyDeleted);
    EXPECT_EQ(m_hive->SetValue(top, u"v", kRegDword, Dword(2)), Status::KeyDeleted);
    SubkeyEntry e;
    EXPECT_EQ(m_hive->EnumKey(branch, 0, e), Status::KeyDeleted);
    const KeyId again = Create(u"Software\\ZEQ\\KesClient\\Eigenschaft\\A\\B");
    EXPECT_NE(again, top);
    EXPECT_EQ(m_hive->EnumValue(again, 0, v), Status::NoMoreEntries);
    // A leaf goes with DeleteKey; the root never does, but DeleteTree empties it.
    KeyId other = 0;
    ASSERT_EQ(Open(u"Software\\ZEQ\\KesClient\\Other", other), Status::Ok);
    EXPECT_EQ(m_hive->DeleteKey(other), Status::Ok);
    EXPECT_EQ(m_hive->DeleteKey(m_hive->Root()), Status::CannotDelete);
    ASSERT_EQ(m_hive->DeleteTree(m_hive->Root()), Status::Ok);
    EXPECT_TRUE(Subkeys(m_hive->Root()).empty());
}

TEST_F(HiveTest, VolatileKeysVanishWithTheRun) {
    CreateOptions volatileKey;
    volatileKey.isVolatile = true;
    Create(u"Stable");
    const KeyId key = Create(u"Stable\\Volatile", volatileKey);
    Create(u"Stable\\Volatile\\Child", volatileKey);
    CreateResult r;
    EXPECT_EQ(m_hive->CreateKey(key, u"StableChild", {}, r), Status::ChildMustBeVolatile);
    KeyInfo info;
    ASSERT_EQ(m_hive->QueryKeyInfo(key, info), Status::Ok);
    EXPECT_TRUE(info.isVolatile);

    Reopen(1);  // the same run: still there
    KeyId found = 0;
    EXPECT_EQ(Open(u"Stable\\Volatile\\Child", found), Status::Ok);
    Reopen(2);  // a new run of the machine
    EXPECT_EQ(Open(u"Stable\\Volatile", found), Status::NotFound);
    EXPECT_EQ(Open(u"Stable", found), Status::Ok);
}

TEST_F(HiveTest, KeyInfoCountsAndMeasures) {
    CreateOptions withClass;
    withClass.className = u"Class7";
    const KeyId key = Create(u"Info");
    Create(u"Info\\abc", withClass);
    Create(u"Info\\abcdefgh");
    ASSERT_EQ(m_hive->SetValue(key, u"v", kRegBinary, std::vector<uint8_t>(300)), Status::Ok);
    ASSERT_EQ(m_hive->SetValue(key, u"longer name", kRegDword, Dword(1)), Status::Ok);
    KeyInfo info;
    ASSERT_EQ(m_hive->QueryKeyInfo(key, info), Status::Ok);
    EXPECT_EQ(info.name, u"Info");
    EXPECT_EQ(info.subkeys, 2u);
    EXPECT_EQ(info.maxSubkeyNameLength, 8u);
    EXPECT_EQ(info.maxClassLength, 6u);
    EXPECT_EQ(info.values, 2u);
    EXPECT_EQ(info.maxValueNameLength, 11u);
    EXPECT_EQ(info.maxValueDataLength, 300u);
    EXPECT_GT(info.securityLength, 20u);
    EXPECT_FALSE(info.isVolatile);
}

TEST_F(HiveTest, BatchCommitsAllOrNothing) {
    const KeyId key = Create(u"K");
    const Status failed = m_hive->Batch([&] {
        EXPECT_EQ(m_hive->SetValue(key, u"a", kRegDword, Dword(1)), Status::Ok);
        Create(u"K\\Child");
        return Status::AccessDenied;
    });
    EXPECT_EQ(failed, Status::AccessDenied);
    EXPECT_TRUE(ValueNames(key).empty());
    EXPECT_TRUE(Subkeys(key).empty());
    ASSERT_EQ(m_hive->Batch([&] { return m_hive->SetValue(key, u"a", kRegDword, Dword(1)); }),
              Status::Ok);
    EXPECT_EQ(ValueNames(key), Names{u"a"});
}

TEST_F(HiveTest, PathsAreCheckedAndIntermediatesOptional) {
    const struct {
        const char16_t* path;
        Status status;
    } cases[] = {{u"\\Leading", Status::InvalidName},
                 {u"Double\\\\Sep", Status::InvalidName},
                 {u"Trailing\\", Status::Ok},
                 {u"", Status::Ok}};
    for (const auto& c : cases) {
        CreateResult r;
        EXPECT_EQ(m_hive->CreateKey(m_hive->Root(), c.path, {}, r), c.status)
            << std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path));
    }
    CreateOptions kernelStyle;
    kernelStyle.intermediates = false;
    CreateResult r;
    EXPECT_EQ(m_hive->CreateKey(m_hive->Root(), u"No\\Such\\Path", kernelStyle, r),
              Status::NotFound);
    EXPECT_EQ(m_hive->CreateKey(m_hive->Root(), u"One", kernelStyle, r), Status::Ok);
    EXPECT_TRUE(r.created);
}

}  // namespace
}  // namespace zeq::reg::testing
