// The text table: where a text comes from (ini overrides, built-in, common, fallback), the key
// forms of the ini file, the two macros, the ring of result strings and its threads, the
// debugger line, and the ini file's path.
#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "client/tests/text_fixture.h"
#include "platform/base/trace.h"

namespace client_test {
namespace {

// Test strings are written in UTF-8 with "§"; the table holds the ANSI end mark 0xA7.
std::string Ansi(std::string text) {
    for (size_t at; (at = text.find("\xC2\xA7")) != std::string::npos;) {
        text.replace(at, 2, "\xA7");
    }
    return text;
}

// A table whose every built-in text is one given text, to put the macros through GetText; it
// keeps what the macro expansion answered.
class FixedTextTable : public CTextTable {
public:
    FixedTextTable(int variant, int osClass, std::string text)
        : CTextTable(variant, osClass), m_text(std::move(text)) {}
    LPCSTR GetBuiltinText(UiTextId) override { return m_text.c_str(); }
    BOOL ExpandMacros() override { return m_expanded = CTextTable::ExpandMacros(); }

    BOOL m_expanded = -1;

private:
    std::string m_text;
};

constexpr LanguageCode kGer = LanguageCode::German;
constexpr LanguageCode kEng = LanguageCode::English;
constexpr LanguageCode kFra = LanguageCode::French;

struct Source {
    LanguageCode language;
    UiTextId id;
    const char* expected;
};

// Built-in texts alone: the language's own, then the common texts, then its fallback.
TEST_F(TextTableTest, BuiltinCommonAndFallbackTexts) {
    const char* gerFallback = "Ein unbekannter Fehler ist aufgetreten!";
    const char* fraFallback = "Une erreur inconnue est apparue !";
    const Source cases[] = {
        {kGer, 0, gerFallback},           {kGer, 1, " Kestrix! "},
        {kGer, 4, "OK"},                  {kGer, 319, gerFallback},
        {kGer, 320, gerFallback},         {kGer, 405, " Angaben zur Hardware"},
        {kGer, 474, "Diese Meldung in Zukunft nicht mehr anzeigen."},
        {kGer, 475, gerFallback},         {kGer, -1, gerFallback},
        {kEng, 0, "Unknown error!"},      {kEng, 1, " Kestrix! "},
        {kEng, 4, "OK"},                  {kEng, 319, "Unknown error!"},
        {kEng, 320, "Unknown error!"},    {kEng, 405, "Unknown error!"},
        {kEng, 474, "Unknown error!"},    {kEng, 475, "Unknown error!"},
        {kEng, -1, "Unknown error!"},     {kFra, 0, fraFallback},
        {kFra, 1, " Kestrix! "},          {kFra, 4, "&Suite"},
        {kFra, 319, "Erreur"},            {kFra, 320, "&Annuler"},
        {kFra, 405, fraFallback},         {kFra, 474, fraFallback},
        {kFra, 8, fraFallback},           {kFra, -1, fraFallback},
    };
    for (const Source& c : cases) {
        EXPECT_STREQ(Table(c.language)->GetText(c.id), c.expected)
            << "language " << static_cast<int>(c.language) << ", id " << c.id;
    }
}

// The language's section wins over [Text], [Text] applies to every language, both win over
// the built-in texts; a key without an id makes an id-0 entry in [Text] only.
TEST_F(TextTableTest, OverridesTakePrecedence) {
    WriteIni("[Text]\r\nTxt4=General four\r\nTxt405=General 405\r\nTxt320=General 320\r\nCaption=Zero\r\n"
             "[Text.ger]\r\nTxt4=German four\r\nTxt474=German 474\r\nTxt1=German product\r\nCaption=Skipped\r\n"
             "[Text.eng]\r\nTxt405=English 405\r\n"
             "[Text.fra]\r\nTxt319=French 319\r\n");
    const Source cases[] = {
        {kGer, 0, "Zero"},             {kGer, 1, "German product"}, {kGer, 4, "German four"},
        {kGer, 319, "Ein unbekannter Fehler ist aufgetreten!"},     {kGer, 320, "General 320"},
        {kGer, 405, "General 405"},    {kGer, 474, "German 474"},   {kGer, -1, "Ein unbekannter Fehler ist aufgetreten!"},
        {kEng, 0, "Zero"},             {kEng, 1, " Kestrix! "},     {kEng, 4, "General four"},
        {kEng, 319, "Unknown error!"}, {kEng, 320, "General 320"},  {kEng, 405, "English 405"},
        {kEng, 474, "Unknown error!"}, {kFra, 4, "General four"},   {kFra, 319, "French 319"},
        {kFra, 320, "General 320"},    {kFra, 405, "General 405"},  {kFra, 475, "Une erreur inconnue est apparue !"},
    };
    for (const Source& c : cases) {
        EXPECT_STREQ(Table(c.language)->GetText(c.id), c.expected)
            << "language " << static_cast<int>(c.language) << ", id " << c.id;
    }
}

TEST_F(TextTableTest, KeyFormsAndValues) {
    const std::string longValue(300, 'v');
    WriteIni("[Text]\n"
             "  Txt10  =  spaced  \n"
             "TXT11=upper\n"
             "12=bare\n"
             "txt20=lower\n"
             "Txt21=\"  quoted blanks  \"\n"
             "Txt13=first\n"
             "Txt13=second\n"
             "TxtTxt14=twice\n"
             "Txt15th=suffix\n"
             "Txt-16=no digits\n"
             "Txt475=beyond the ids in use\n"
             "Txt99999999999=saturated\n"
             "Txt17=general seventeen\n"
             "Txt18=\"   \"\n"
             "Txt19=" + longValue + "\n"
             "[Text.eng]\n"
             "Txt13=english thirteen\n"
             "Txt17=\"   \"\n"
             "Txt22=\n");
    auto table = Table(kEng);
    EXPECT_STREQ(table->GetText(10), "spaced");
    EXPECT_STREQ(table->GetText(11), "upper");
    EXPECT_STREQ(table->GetText(12), "bare");
    EXPECT_STREQ(table->GetText(20), "lower");
    EXPECT_STREQ(table->GetText(21), "  quoted blanks  ");
    EXPECT_STREQ(table->GetText(13), "english thirteen");  // the language replaces the first entry
    EXPECT_STREQ(table->GetText(14), "twice");
    EXPECT_STREQ(table->GetText(15), "suffix");
    EXPECT_STREQ(table->GetText(0), "no digits");  // "-16" has no leading digits: id 0
    EXPECT_STREQ(table->GetText(475), "beyond the ids in use");
    EXPECT_STREQ(table->GetText(INT32_MAX), "saturated");
    EXPECT_STREQ(table->GetText(17), "general seventeen");  // a blank language value is skipped
    EXPECT_STREQ(table->GetText(18), "An error occurred while connecting. Code(%s)");  // blank: built-in
    EXPECT_EQ(std::string(table->GetText(19)), longValue.substr(0, 254));
    EXPECT_STREQ(table->GetText(22), "Exit");  // an empty language value is skipped
}

// Duplicate keys: the key list names both, and each read takes the first one's value.
TEST_F(TextTableTest, DuplicateKeysBothReadTheFirstValue) {
    WriteIni("[Text]\nTxt7=one\nTxt7=two\n[Text.ger]\nTxt7=German\n");
    EXPECT_STREQ(Table(kEng)->GetText(7), "one");
    EXPECT_STREQ(Table(kGer)->GetText(7), "German");
}

TEST_F(TextTableTest, KeyListLongerThanTheFirstBufferIsReadWhole) {
    std::string ini = "[Text]\n";
    std::string german = "[Text.ger]\n";
    for (int id = 100; id < 180; ++id) {  // 80 keys of 7 bytes with their NUL: three buffers
        ini += "Txt" + std::to_string(id) + "=general " + std::to_string(id) + "\n";
        german += "Txt" + std::to_string(id + 100) + "=German " + std::to_string(id + 100) + "\n";
    }
    WriteIni(ini + german);
    auto table = Table(kGer);
    for (int id = 100; id < 180; ++id) {
        EXPECT_EQ(std::string(table->GetText(id)), "general " + std::to_string(id));
        EXPECT_EQ(std::string(table->GetText(id + 100)), "German " + std::to_string(id + 100));
    }
}

TEST_F(TextTableTest, WithoutIniFileOrSectionsTheBuiltinTextsStand) {
    EXPECT_STREQ(Table(kEng)->GetText(21), "Close");
    WriteIni("[Settings]\nLanguage=english\n");
    EXPECT_STREQ(Table(kEng)->GetText(21), "Close");
    EXPECT_EQ(Table(kEng)->FindOverride(21), nullptr);
}

struct MacroCase {
    int variant;
    int osClass;
    const char* text;
    const char* expected;
    BOOL expandResult;
};

TEST_F(TextTableTest, Macros) {
    const MacroCase cases[] = {
        {0, 6, "x $Gup/down§ y $Gup/down§", "x down y down", TRUE},
        {1, 6, "x $Gup/down§ y $Gup/down§", "x up y up", TRUE},
        {0, 6, "$Gupdown§", "", TRUE},
        {1, 6, "$Gupdown§", "", TRUE},
        {1, 6, "Start $GNow/Later§", "Start Now", TRUE},
        {2, 6, "Start $GNow/Later§", "Start Later", TRUE},
        {0, 6, "end $Ga/b§", "end b", TRUE},
        {1, 6, "$Ga/b§-$Gc/d§", "a-c", TRUE},
        {0, 6, "$Ga/b/c§", "b/c", TRUE},
        {1, 6, "$Gx/y§ $gX/Y§", "x x", TRUE},      // the lower-case copy matches the macro
        {1, 6, "a $gx/y§", "a $gx/y§", TRUE},      // alone, the lower-case form is no macro
        {0, 6, "a $Gx/y", "a $Gx/y", FALSE},      // unterminated: left as it is
        {0, 6, "a $Gx/y§ b $Gz", "a y b $Gz", FALSE},
        {0, 6, "no macro", "no macro", TRUE},
        {0, 6, "  ", "  ", FALSE},
        {0, 6, "$O§", "Windows XP/2000", TRUE},
        {0, 7, "on $O§", "on Windows XP", TRUE},
        {0, 3, "$O§ and $o§", "Windows 98/Me and Windows 98/Me", TRUE},
        {0, 8, "$O without end", "$O without end", TRUE},
        {1, 7, "$Gfor/x§ $O§", "for Windows XP", TRUE},
        {1, 7, "$Gx $O§/y§", "/y§", TRUE},  // the first "§" after "$G" ends the macro: "/y§" remains
    };
    for (const MacroCase& c : cases) {
        FixedTextTable table(c.variant, c.osClass, Ansi(c.text));
        EXPECT_EQ(table.GetText(5), Ansi(c.expected)) << c.text << " variant " << c.variant;
        EXPECT_EQ(table.m_expanded, c.expandResult) << c.text;
    }
}

TEST_F(TextTableTest, OsNameInTheStackTexts) {
    EXPECT_STREQ(Table(kGer, 0, CSysInfo::kWinXP)->GetText(418), "Bluetooth-Stack von Windows XP");
    WriteIni(Ansi("[Text]\nTxt9=$o§ $Gfirst/second§\n"));
    EXPECT_STREQ(Table(kEng, 1, 2)->GetText(9), "Windows 98/Me first");
}

TEST_F(TextTableTest, TheFortyFirstCallReusesTheFirstSlot) {
    auto table = Table(kEng);
    LPCSTR first = table->GetText(21);
    for (int i = 0; i < 39; ++i) {
        table->GetText(12);
    }
    EXPECT_STREQ(first, "Close");  // 39 further calls leave it alone
    LPCSTR fortyFirst = table->GetText(13);
    EXPECT_EQ(fortyFirst, first);
    EXPECT_STREQ(first, "Yes");
}

// The GUI thread and the mailbox reader thread ask at the same time; each keeps its own 40-call
// lifetime, untouched by the other (the sanitized build sees any freed or rewritten buffer).
TEST_F(TextTableTest, TwoThreadsKeepTheirOwnTexts) {
    WriteIni("[Text]\nTxt5=an override long enough to outgrow a slot's first buffer: " + std::string(230, 'o') + "\n");
    auto table = Table(kGer);
    std::latch start(2);
    auto ask = [&](std::vector<UiTextId> ids, bool* ok) {
        std::vector<std::pair<LPCSTR, std::string>> held;  // the last 39 texts and their copies
        start.arrive_and_wait();
        for (int call = 0; call < 2000 && *ok; ++call) {
            LPCSTR text = table->GetText(ids[static_cast<size_t>(call) % ids.size()]);
            for (const auto& [pointer, copy] : held) {
                *ok = *ok && copy == pointer;
            }
            held.emplace_back(text, text);
            if (held.size() > 39) {
                held.erase(held.begin());
            }
        }
    };
    bool okA = true;
    bool okB = true;
    std::thread a(ask, std::vector<UiTextId>{5, 21, 195, 1, 8, 123}, &okA);
    std::thread b(ask, std::vector<UiTextId>{289, 4, 10, 193, 22, 418, 0}, &okB);
    a.join();
    b.join();
    EXPECT_TRUE(okA);
    EXPECT_TRUE(okB);
}

class DebuggerLine : public TextTableTest {
protected:
    void SetUp() override {
        TextTableTest::SetUp();
        zeq::SetTraceFilter("win32.debug");
        zeq::SetTraceSink([this](std::string_view, std::string_view text) { m_lines.emplace_back(text); });
    }
    void TearDown() override {
        zeq::SetTraceSink({});
        zeq::SetTraceFilter("");
        TextTableTest::TearDown();
    }
    std::vector<std::string> m_lines;
};

// With an override of the product name, every lookup first shows it to the debugger, cut to 199
// characters.
TEST_F(DebuggerLine, EveryLookupShowsTheProductNameOverride) {
    const std::string product(240, 'p');
    WriteIni("[Text]\nTxt1=" + product + "\n");
    auto table = Table(kEng);
    table->GetText(21);
    table->GetText(1);
    const std::string line = ("My String '" + product).substr(0, 199);
    EXPECT_EQ(m_lines, (std::vector<std::string>{line, line}));
    WriteIni("[Text]\nTxt1=Short\n");
    Table(kEng)->GetText(3);
    EXPECT_EQ(m_lines.back(), "My String 'Short'");
}

TEST_F(DebuggerLine, NoLineWithoutAProductNameOverride) {
    WriteIni("[Text]\nTxt2=two\n");
    Table(kEng)->GetText(2);
    EXPECT_TRUE(m_lines.empty());
}

// The ini file is the program file with its extension replaced: folders keep their dots.
TEST(IniPath, ExtensionOfTheFileNameOnly) {
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\Program Files\\zeqclient\\kestrix.exe", "C:\\Program Files\\zeqclient\\kestrix.ini"},
        {"C:\\old.exe.files\\kestrix.exe", "C:\\old.exe.files\\kestrix.ini"},
        {"C:\\tools\\KESTRIX.EXE", "C:\\tools\\KESTRIX.ini"},
        {"C:\\a.b\\kestrix", "C:\\a.b\\kestrix.ini"},
        {"C:\\a\\kestrix.run.exe", "C:\\a\\kestrix.run.ini"},
        {"C:kestrix.exe", "C:kestrix.ini"},
        {"kestrix.exe", "kestrix.ini"},
    };
    for (const auto& [program, ini] : cases) {
        EXPECT_EQ(client::IniPathOf(program), ini) << program;
    }
    char module[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, module, MAX_PATH);
    EXPECT_EQ(client::ClientIniPath(), client::IniPathOf(module));
}

}  // namespace
}  // namespace client_test
