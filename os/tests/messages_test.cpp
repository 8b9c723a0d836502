// The driver's message table in its seven languages: every language carries every message, with
// the insertion string where the English text has it, in the language's own code page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "os/messages.h"

namespace zeq::os::test {
namespace {

// The ids of the table: the errors 0xE0070FA1 to 0xE0070FC9 and two warnings in their place.
std::vector<ULONG> TableIds() {
    std::vector<ULONG> ids;
    for (ULONG code = 0x0FA1; code <= 0x0FC9; ++code) {
        ids.push_back((code == 0x0FA9 || code == 0x0FAB ? 0xA0070000 : 0xE0070000) | code);
    }
    return ids;
}

std::u16string Text(ULONG id, USHORT language) {
    const PCWSTR text = FindMessage(id, language);
    return text != nullptr ? std::u16string(reinterpret_cast<const char16_t*>(text)) : std::u16string();
}

TEST(MessageTableTest, EveryLanguageCarriesEveryMessageTranslated) {
    const struct {
        const char* name;
        USHORT id;
    } languages[] = {{"German", 1031}, {"French", 1036}, {"Spanish", 1034}, {"Italian", 1040},
                     {"Dutch", 1043},  {"Polish", 1045}};
    ASSERT_EQ(TableIds().size(), 41u);
    for (const auto& language : languages) {
        for (ULONG id : TableIds()) {
            SCOPED_TRACE(::testing::Message() << language.name << " 0x" << std::hex << id);
            const std::u16string english = Text(id, kLanguageEnglish);
            const std::u16string text = Text(id, language.id);
            ASSERT_FALSE(english.empty());
            EXPECT_NE(text, english);
            EXPECT_EQ(text.find(u"%2") != std::u16string::npos, english.find(u"%2") != std::u16string::npos);
            EXPECT_TRUE(text.size() > 2 && text.ends_with(u"\r\n"));
        }
    }
}

TEST(MessageTableTest, TextsAreReadInTheirLanguagesCodePage) {
    EXPECT_EQ(Text(0xE0070FBF, 1031), u"Fehler beim \u00D6ffnen der Datei %2.\r\n"
                                      u"Weitere Informationen finden Sie im Handbuch oder in der Readme-Datei.\r\n");
    EXPECT_EQ(Text(0xE0070FAC, 1045), u"B\u0142\u0105d podczas tworzenia obiektu urz\u0105dzenia %2.\r\n");
    EXPECT_EQ(Text(0xE0070FA1, 1036).substr(0, 5), u"\u00C9chec");
}

TEST(MessageTableTest, LanguagesGoByTheirPrimaryLanguageWithEnglishForTheRest) {
    EXPECT_EQ(Text(0xE0070FB2, 3082), Text(0xE0070FB2, 1034)) << "Spanish, modern sort";
    EXPECT_EQ(Text(0xE0070FB2, 1041), u"Invalid I/O address.\r\n") << "Japanese: no table";
    EXPECT_EQ(FindMessage(0xE0070FD0, 1031), nullptr);
}

}  // namespace
}  // namespace zeq::os::test
