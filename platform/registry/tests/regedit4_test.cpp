/*
 * Tests the way between a hive and REGEDIT4 text in both directions. ReadTree turns a subtree into
 * a RegFile and WriteRegedit4 turns that into bytes in a code page; ParseRegedit4 reads such bytes
 * back and ApplyRegFile carries out the result on the hives a resolver names. Round trips export,
 * delete the tree and import again, so the values found afterwards come from the text. Other tests
 * feed in hand-written files, pin the parser's error messages, and check that a refused import
 * leaves the hive alone.
 */
#include "platform/registry/regedit4.h"

#include <gtest/gtest.h>

#include "platform/registry/tests/hive_fixture.h"

namespace zeq::reg::testing {
namespace {

class Regedit4Test : public HiveTest {
protected:
    // Everything below `name` of the test hive, as "HKEY_LOCAL_MACHINE\<name>".
    RegFile Export(std::u16string_view name) {
        KeyId key = 0;
        EXPECT_EQ(Open(name, key), Status::Ok);
        RegFile file;
        EXPECT_EQ(ReadTree(*m_hive, key, u"HKEY_LOCAL_MACHINE\\" + std::u16string(name), file),
                  Status::Ok);
        return file;
    }
    Status Import(std::string_view text, unsigned codePage = 1252) {
        RegFile file;
        std::string error;
        // A parse failure is recorded but does not stop the helper; the status returned is that of
        // ApplyRegFile alone.
        EXPECT_TRUE(ParseRegedit4(text, codePage, file, error)) << error;
        return ApplyRegFile(file, Resolver(), error);
    }
    HiveResolver Resolver() {
        // Captures the fixture, so the resolver must not outlive the test. It knows one root, in
        // exactly this spelling.
        return [this](std::u16string_view name, std::shared_ptr<Hive>& hive, std::u16string& rest) {
            constexpr std::u16string_view kRoot = u"HKEY_LOCAL_MACHINE";
            if (name.substr(0, kRoot.size()) != kRoot) {
                return Status::NotFound;
            }
            hive = m_hive;
            // Skips the root and its backslash: HKEY_LOCAL_MACHINE\A gives A, from offset 19. The
            // bare root has only 18 characters, so without the min substr would throw; with it the
            // rest is empty.
            rest = std::u16string(name.substr(std::min(name.size(), kRoot.size() + 1)));
            return Status::Ok;
        };
    }
    Value Get(std::u16string_view path, std::u16string_view name) {
        KeyId key = 0;
        Value v;
        EXPECT_EQ(Open(path, key), Status::Ok);
        EXPECT_EQ(m_hive->QueryValue(key, name, v), Status::Ok);
        return v;
    }
};

TEST_F(Regedit4Test, ExportAndImportRoundTripEveryValueExactly) {
    const KeyId key = Create(u"Software\\ZEQ\\KesClient");
    Create(u"Software\\ZEQ\\KesClient\\Sub\\Deeper");
    Create(u"Software\\ZEQ\\Empty");
    // Explicit lengths take in the terminating NUL, as in 8 for the seven letters of "default".
    // Strings without a NUL, the two-byte dword and the unknown type do not fit the plain quoted
    // or dword: forms, yet must come back with the same type and bytes. The characters used all
    // exist in 1252, so nothing may be reported as lossy.
    const struct {
        std::u16string name;
        uint32_t type;
        std::vector<uint8_t> data;
    } values[] = {
        {u"", kRegSz, Bytes(std::u16string_view(u"default", 8))},
        {u"Text \"quoted\" \\ back", kRegSz, Bytes(std::u16string_view(u"C:\\Zeq \"x\" äöü €", 17))},
        {u"NoNul", kRegSz, Bytes(u"abc")},
        {u"Empty", kRegSz, {}},
        {u"Lines", kRegSz, Bytes(std::u16string_view(u"a\r\nb", 5))},
        {u"Expand", kRegExpandSz, Bytes(std::u16string_view(u"%windir%\\x", 11))},
        {u"Multi", kRegMultiSz, Bytes(std::u16string_view(u"one\0two\0\0", 9))},
        {u"Dword", kRegDword, Dword(0x0A0B0C0D)},
        {u"ShortDword", kRegDword, {1, 2}},
        {u"BigEndian", kRegDwordBigEndian, {0, 0, 0, 1}},
        {u"Binary", kRegBinary, std::vector<uint8_t>(100, 0xA5)},
        {u"NoneEmpty", kRegNone, {}},
        {u"Custom", 0x1234ABCD, {1, 2, 3}},
    };
    for (const auto& v : values) {
        ASSERT_EQ(m_hive->SetValue(key, v.name, v.type, v.data), Status::Ok);
    }
    const RegFile before = Export(u"Software\\ZEQ");
    std::vector<std::string> lossy;
    const std::string text = WriteRegedit4(before, 1252, &lossy);
    EXPECT_TRUE(lossy.empty());
    EXPECT_EQ(text.substr(0, 12), "REGEDIT4\r\n\r\n");
    EXPECT_EQ(text.find("\n\n"), std::string::npos);  // every line ends in CR LF
    // Quotes would add a NUL on import, so this string goes out as hex(1), with one code page byte
    // per character rather than the UTF-16 bytes 61,00,62,00,63,00.
    EXPECT_NE(text.find("\"NoNul\"=hex(1):61,62,63\r\n"), std::string::npos);
    EXPECT_NE(text.find("@=\"default\"\r\n"), std::string::npos);
    EXPECT_NE(text.find("\"Dword\"=dword:0a0b0c0d\r\n"), std::string::npos);

    // Empties the hive but leaves its root usable for the import below; `key` must not be used
    // after this.
    ASSERT_EQ(m_hive->DeleteTree(m_hive->Root()), Status::Ok);
    ASSERT_EQ(Import(text), Status::Ok);
    const RegFile after = Export(u"Software\\ZEQ");
    ASSERT_EQ(after.keys.size(), before.keys.size());
    for (size_t k = 0; k < after.keys.size(); ++k) {
        EXPECT_EQ(after.keys[k], before.keys[k]) << k;
    }
    // Identical bytes on the second export show that the order of keys and values survives too.
    EXPECT_EQ(WriteRegedit4(after, 1252), text);
}

TEST_F(Regedit4Test, WhatTheCodePageLacksTravelsAsUtf8) {
    // 1252 has no Ω, so the whole file is written in UTF-8, marked by the three-byte BOM checked
    // below.
    const KeyId key = Create(u"Greek Ω");
    ASSERT_EQ(m_hive->SetValue(key, u"Ohm", kRegSz, Bytes(std::u16string_view(u"Ω = V/A", 8))),
              Status::Ok);
    // "Ã¤" in 1252 is the UTF-8 spelling of "ä": written in 1252 it would come back as "ä".
    ASSERT_EQ(m_hive->SetValue(key, u"Mojibake", kRegSz, Bytes(std::u16string_view(u"Ã¤", 3))),
              Status::Ok);
    // Three bytes are one UTF-16 unit, 0x0041, and half of another. The half is lost and reported
    // in `lossy`, so 41 00 is what comes back.
    ASSERT_EQ(m_hive->SetValue(key, u"Odd", kRegSz, std::vector<uint8_t>{0x41, 0x00, 0x42}), Status::Ok);
    const RegFile before = Export(u"Greek Ω");
    std::vector<std::string> lossy;
    const std::string text = WriteRegedit4(before, 1252, &lossy);
    EXPECT_EQ(text.substr(0, 13), "\xEF\xBB\xBFREGEDIT4\r\n");
    // Only the odd byte of a string cannot be carried by any REGEDIT4 form.
    EXPECT_EQ(lossy, std::vector<std::string>{"HKEY_LOCAL_MACHINE\\Greek Ω\\Odd"});
    ASSERT_EQ(m_hive->DeleteTree(key), Status::Ok);
    ASSERT_EQ(Import(text), Status::Ok);
    // The indexes rely on ReadTree listing the exported key first and its values in the order they
    // were set, which is not alphabetical.
    EXPECT_EQ(Get(u"Greek Ω", u"Ohm").data, before.keys[0].values[0].data);
    EXPECT_EQ(Get(u"Greek Ω", u"Mojibake").data, before.keys[0].values[1].data);
    EXPECT_EQ(Get(u"Greek Ω", u"Odd").data, (std::vector<uint8_t>{0x41, 0x00}));
}

// A file as another tool writes it: ANSI text, CR LF, hex(2) and hex(7) holding ANSI bytes,
// wrapped hex lists, comments, deletions.
TEST_F(Regedit4Test, ImportsAFileAsOtherToolsWriteIt) {
    const KeyId old = Create(u"SOFTWARE\\Old\\Child");
    ASSERT_EQ(m_hive->SetValue(old, u"x", kRegDword, Dword(1)), Status::Ok);
    const KeyId keep = Create(u"SOFTWARE\\Zeq\\PAN");
    ASSERT_EQ(m_hive->SetValue(keep, u"Obsolete", kRegDword, Dword(1)), Status::Ok);
    // \xFC is ü in 1252 and, followed by n, is not valid UTF-8, so this text has to be read in the
    // code page. A backslash at the end of a hex line continues the list on the next line, whose
    // leading spaces do not count.
    const std::string text =
        "REGEDIT4\r\n"
        "\r\n"
        "; written by hand\r\n"
        "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Old]\r\n"
        "\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zeq\\PAN]\r\n"
        "\"Obsolete\"=-\r\n"
        "@=\"Standard\"\r\n"
        "\"Ort\"=\"M\xFCnchen\"\r\n"
        "\"Path\"=\"C:\\\\Program Files\\\\zeqbt\"\r\n"
        "\"Level\"=dword:0000000A\r\n"
        "\"EventMessageFile\"=hex(2):25,53,79,73,74,65,6d,52,6f,6f,74,25,5c,61,2e,64,6c,\\\r\n"
        "  6c,00\r\n"
        "\"Names\"=hex(7):61,00,62,63,00,00\r\n"
        "\"Key\"=hex:00,11,22,33,44,55,66,77,88,99,aa,bb,cc,dd,ee,ff\r\n"
        "\"Nothing\"=hex(0):\r\n"
        "\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zeq\\PAN\\CurrentVersion\\Debug\\netagent]\r\n"
        "\"trace\"=\"on\"\r\n"
        "\r\n";
    ASSERT_EQ(Import(text), Status::Ok);
    KeyId gone = 0;
    EXPECT_EQ(Open(u"SOFTWARE\\Old", gone), Status::NotFound);
    Value v;
    EXPECT_EQ(m_hive->QueryValue(keep, u"Obsolete", v), Status::NotFound);
    const std::u16string pan = u"SOFTWARE\\Zeq\\PAN";
    EXPECT_EQ(Get(pan, u"").data, Bytes(std::u16string_view(u"Standard", 9)));
    EXPECT_EQ(Get(pan, u"Ort").data, Bytes(std::u16string_view(u"München", 8)));
    EXPECT_EQ(Get(pan, u"Path").data, Bytes(std::u16string_view(u"C:\\Program Files\\zeqbt", 23)));
    EXPECT_EQ(Get(pan, u"Level").data, Dword(10));
    EXPECT_EQ(Get(pan, u"Level").type, kRegDword);
    const Value expand = Get(pan, u"EventMessageFile");
    EXPECT_EQ(expand.type, kRegExpandSz);
    // The 19 ANSI bytes in the text become 19 UTF-16 units in the hive, 38 bytes. hex(7) is
    // widened the same way, while plain hex is binary and Key keeps its 16 bytes.
    EXPECT_EQ(expand.data, Bytes(std::u16string_view(u"%SystemRoot%\\a.dll", 19)));
    EXPECT_EQ(Get(pan, u"Names").data, Bytes(std::u16string_view(u"a\0bc\0\0", 6)));
    EXPECT_EQ(Get(pan, u"Key").data.size(), 16u);
    EXPECT_EQ(Get(pan, u"Key").type, kRegBinary);
    EXPECT_EQ(Get(pan, u"Nothing").type, kRegNone);
    EXPECT_TRUE(Get(pan, u"Nothing").data.empty());
    // CurrentVersion and Debug have no section of their own; applying the key creates its missing
    // parents.
    EXPECT_EQ(Get(pan + u"\\CurrentVersion\\Debug\\netagent", u"trace").type, kRegSz);
}

TEST_F(Regedit4Test, CodePageOfTheMachineCarriesTheText) {
    const KeyId key = Create(u"Polski");
    ASSERT_EQ(m_hive->SetValue(key, u"Miasto", kRegSz, Bytes(std::u16string_view(u"Łódź", 5))),
              Status::Ok);
    const std::string text = WriteRegedit4(Export(u"Polski"), 1250);
    // Ł, ó, d and ź in 1250. The d is spelled \x64 because a plain d right after \xF3 would be
    // read as one more hex digit of that escape.
    EXPECT_NE(text.find("\"Miasto\"=\"\xA3\xF3\x64\x9F\"\r\n"), std::string::npos);
    ASSERT_EQ(m_hive->DeleteTree(key), Status::Ok);
    ASSERT_EQ(Import(text, 1250), Status::Ok);
    EXPECT_EQ(Get(u"Polski", u"Miasto").data, Bytes(std::u16string_view(u"Łódź", 5)));
    // A UTF-8 file is taken as UTF-8 whatever the code page.
    ASSERT_EQ(Import("REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\Polski]\r\n\"Utf8\"=\"Łódź\"\r\n"),
              Status::Ok);
    EXPECT_EQ(Get(u"Polski", u"Utf8").data, Bytes(std::u16string_view(u"Łódź", 5)));
}

TEST(ParseRegedit4, ReportsTheFirstErrorWithItsLine) {
    // Lines count from 1; 0 stands for a file that has none. A deletion such as [-HKLM\X] opens no
    // key, so a value after it is outside one. In "a="b" the name ends at the second quote and is
    // a=, so b stands where '=' is expected.
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"", "line 0: empty file"},
        {"Windows Registry Editor Version 5.00\r\n", "line 1: the file does not start with REGEDIT4"},
        {"REGEDIT4\r\n\"a\"=\"b\"\r\n", "line 2: a value outside a key"},
        {"REGEDIT4\r\n[-HKLM\\X]\r\n\"a\"=\"b\"\r\n", "line 3: a value outside a key"},
        {"REGEDIT4\r\n[HKLM\\X\r\n", "line 2: a key without ']'"},
        {"REGEDIT4\r\n[]\r\n", "line 2: a key without a name"},
        {"REGEDIT4\r\n[HKLM\\X]\r\n\"a\"=dword:123456789\r\n", "line 3: a dword needs 1 to 8 hex digits"},
        {"REGEDIT4\r\n[HKLM\\X]\r\n\"a\"=dword:xyz\r\n", "line 3: a dword needs 1 to 8 hex digits"},
        {"REGEDIT4\r\n[HKLM\\X]\r\n\"a\"=hex:01,0g\r\n", "line 3: bytes of a hex list must be separated by commas"},
        {"REGEDIT4\r\n[HKLM\\X]\r\n\"a\"=hex:01,\\\r\n", "line 3: a hex list continued past the end of the file"},
        {"REGEDIT4\r\n[HKLM\\X]\r\n\"a\"=hex(123456789):00\r\n", "line 3: a type in hex(n) needs 1 to 8 hex digits"},
        {"REGEDIT4\r\n[HKLM\\X]\r\n\"a\"=hex()\r\n", "line 3: a type in hex(n) needs 1 to 8 hex digits"},
        {"REGEDIT4\r\n[HKLM\\X]\r\n\"a\"=hex(2)00\r\n", "line 3: hex data without ':'"},
        {"REGEDIT4\r\n[HKLM\\X]\r\n\"a=\"b\"\r\n", "line 3: a value without '='"},
        {"REGEDIT4\r\n[HKLM\\X]\r\n\"a\"=\"b\r\n", "line 3: a text without its closing quote"},
        {"REGEDIT4\r\n[HKLM\\X]\r\n\"a\"=\"b\" x\r\n", "line 3: text after the closing quote"},
        {"REGEDIT4\r\n[HKLM\\X]\r\n\"a\"=str:b\r\n", "line 3: unknown value data"},
        {"REGEDIT4\r\n[HKLM\\X]\r\nname=1\r\n", "line 3: not a key, a value or a comment"},
    };
    for (const auto& c : cases) {
        RegFile file;
        std::string error;
        EXPECT_FALSE(ParseRegedit4(c.text, 1252, file, error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}

TEST_F(Regedit4Test, ImportNeverDeletesARootAndChangesNothingThen) {
    RegFile file;
    std::string error;
    // The new key A comes before the forbidden deletion on purpose: it is missing afterwards only
    // if the refusal covers the whole file, not just the part from the root's line on.
    ASSERT_TRUE(ParseRegedit4("REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\A]\r\n[-HKEY_LOCAL_MACHINE]\r\n",
                              1252, file, error));
    EXPECT_EQ(ApplyRegFile(file, Resolver(), error), Status::CannotDelete);
    KeyId key = 0;
    EXPECT_EQ(Open(u"A", key), Status::NotFound);
    ASSERT_TRUE(ParseRegedit4("REGEDIT4\r\n[HKEY_CLASSES_ROOT\\A]\r\n", 1252, file, error));
    // This refusal comes from Resolver, which does not know HKEY_CLASSES_ROOT; ApplyRegFile passes
    // its NotFound on.
    EXPECT_EQ(ApplyRegFile(file, Resolver(), error), Status::NotFound);
}

}  // namespace
}  // namespace zeq::reg::testing
