// The built-in texts as data: which ids each language holds, the placeholders the callers fill,
// the quoted wording, and the code page of each table against glibc's iconv.
#include <gtest/gtest.h>
#include <iconv.h>

#include <set>
#include <string>
#include <vector>

#include "client/tests/text_fixture.h"

namespace client_test {
namespace {

// Compares the built-in texts of nine languages with expectations spelled out here, both directly
// in the language tables and through the text table's lookups. kLanguages ties each language code
// to its texts and its code page, and Of picks a row by code. GermanIds and OwnIds rebuild the id
// sets that the lookup and placeholder tests walk. Because the tables hold code page bytes while
// the expectations are UTF-8, wording is converted before it is compared. The last test repeats
// that conversion with iconv, so an error in one converter cannot hide itself.
struct Language {
    LanguageCode code;
    const client::LanguageTexts* texts;
    // The number for the platform conversion; it must mean the same page as iconvName, since both
    // readings of a text are held against one UTF-8 string.
    UINT codePage;
    const char* iconvName;
};

// The rows stand in the numeric order of LanguageCode, because Of uses the code as an index. A row
// inserted or moved without the enum would pair a language with another one's texts and code page.
const Language kLanguages[] = {
    {LanguageCode::German, &client::kTextsGer, 1252, "CP1252"},
    {LanguageCode::English, &client::kTextsEng, 1252, "CP1252"},
    {LanguageCode::French, &client::kTextsFra, 1252, "CP1252"},
    {LanguageCode::Italian, &client::kTextsIta, 1252, "CP1252"},
    {LanguageCode::Spanish, &client::kTextsEsp, 1252, "CP1252"},
    {LanguageCode::Polish, &client::kTextsPol, 1250, "CP1250"},
    {LanguageCode::Dutch, &client::kTextsDut, 1252, "CP1252"},
    {LanguageCode::Croatian, &client::kTextsCro, 1250, "CP1250"},
    {LanguageCode::Czech, &client::kTextsCsz, 1250, "CP1250"},
};

// Does no range check, so the code must have a row in kLanguages.
const Language& Of(LanguageCode code) {
    return kLanguages[static_cast<int>(code)];
}

// The ids of the German table: 5-474 less those the German client never had.
std::set<UiTextId> GermanIds() {
    // Single ids absent from the German table; the unbroken run 360-389 is excluded in the loop
    // instead. An id added to the German texts has to leave this list, and the totals checked in
    // the lookup test change with it.
    const std::set<UiTextId> missing = {6,   32,  51,  53,  55,  70,  71,  72,  73,  74,  78,  93,  101, 113,
                                        198, 204, 205, 206, 227, 235, 319, 320, 325, 329, 333, 337, 338, 340,
                                        341, 342, 343, 348, 357, 358, 394, 395, 397, 400, 403, 412};
    std::set<UiTextId> ids;
    for (UiTextId id = 5; id <= 474; ++id) {
        // From the 470 ids of 5-474 this drops the 40 listed and the 30 of the run, which leaves
        // 400.
        if (!missing.contains(id) && !(id >= 360 && id <= 389)) {
            ids.insert(id);
        }
    }
    return ids;
}

// The ids for which a language has a text of its own, as opposed to one answered from the common
// texts or the fallback.
std::set<UiTextId> OwnIds(LanguageCode code) {
    const std::set<UiTextId> german = GermanIds();
    switch (code) {
        case LanguageCode::German: return german;
        // lower_bound(405) is the excluded end of the range, so English gets the German ids up to
        // 404: 400 less the 69 from 405 on, which is 331.
        case LanguageCode::English: return {german.begin(), german.lower_bound(405)};
        // The other seven languages hold just these three. Id 4 is also a common text, and there
        // the language's own wording wins; 319 and 320 are ids German and English lack.
        default: return {4, 319, 320};
    }
}

// The expected common texts, written out again here so that the lookup is not measured against
// itself. nullptr means there is none, which differs from the empty string of id 3: that one is a
// real answer and must not lead to the fallback.
LPCSTR CommonText(UiTextId id) {
    switch (id) {
        case 1: return " Kestrix! ";
        case 3: return "";
        case 4: return "OK";
        case 6: return "SEPARATOR";
        case 403: return "zeqobex.exe";
        default: return nullptr;
    }
}

// Every language answers every id: its own text where it has one, else the common text, else its
// fallback text.
TEST_F(TextTableTest, EachLanguageHoldsItsIdsAndFallsBackForTheRest) {
    for (const Language& language : kLanguages) {
        const std::set<UiTextId> own = OwnIds(language.code);
        auto table = Table(language.code);
        // Runs past both ends of the ids in use, so negative ids, 0 and 475-480 are covered too.
        for (UiTextId id = -2; id <= 480; ++id) {
            LPCSTR answer = table->GetBuiltinText(id);
            LPCSTR expected = own.contains(id) ? language.texts->Find(id)
                              : CommonText(id) != nullptr ? CommonText(id)
                                                          : language.texts->fallback;
            ASSERT_NE(answer, nullptr);
            // Holds the id set in both directions: a text missing from the language's table fails
            // here, and so does one that OwnIds does not expect.
            EXPECT_EQ(own.contains(id), language.texts->Find(id) != nullptr)
                << "language " << static_cast<int>(language.code) << ", id " << id;
            EXPECT_STREQ(answer, expected) << "language " << static_cast<int>(language.code) << ", id " << id;
        }
    }
    EXPECT_EQ(GermanIds().size(), 400u);
    EXPECT_EQ(OwnIds(LanguageCode::English).size(), 331u);
}

// The conversions of a printf format, in order ("%%" is no conversion).
std::vector<std::string> Conversions(LPCSTR text) {
    std::vector<std::string> found;
    for (std::string_view rest = text; !rest.empty();) {
        const size_t percent = rest.find('%');
        if (percent == std::string_view::npos) {
            break;
        }
        // The blank counts as a flag, as in printf, so a percent sign followed by a blank and a
        // conversion letter, such as "% d", is taken as a conversion.
        const size_t end = rest.find_first_not_of("-+ #0123456789.l", percent + 1);
        if (end != std::string_view::npos && std::string_view("diouxXcsfegp%").find(rest[end]) != std::string_view::npos) {
            if (rest[end] != '%') {
                found.emplace_back(rest.substr(percent, end - percent + 1));
            }
            // Steps over the whole conversion. For "%%" that includes the second sign, which would
            // otherwise start a conversion of its own: "%%d" yields nothing.
            rest.remove_prefix(end + 1);
        } else {
            // No conversion letter follows, so only the "%" is passed and the rest is searched
            // again: "50%, %s" still yields "%s".
            rest.remove_prefix(percent + 1);
        }
    }
    return found;
}

// The callers format a text with the same arguments whatever the language, so German and English
// carry the same placeholders; only 68 (German ignores the name) and 330 (English ignores the
// folder) differ, and of the German-only texts only 446, 457 and 466 take one.
TEST(BuiltinTexts, GermanAndEnglishCarryTheSamePlaceholders) {
    for (UiTextId id : GermanIds()) {
        const auto german = Conversions(client::kTextsGer.Find(id));
        // English has no texts from 405 on, so these ids must be settled before the English lookup
        // below, whose null result Conversions could not take.
        if (id >= 405) {
            const bool takesOne = id == 446 || id == 457 || id == 466;
            EXPECT_EQ(german, takesOne ? std::vector<std::string>{"%s"} : std::vector<std::string>{}) << id;
            continue;
        }
        const auto english = Conversions(client::kTextsEng.Find(id));
        if (id == 68) {
            EXPECT_TRUE(german.empty());
            EXPECT_EQ(english, std::vector<std::string>{"%s"});
        } else if (id == 330) {
            EXPECT_EQ(german, std::vector<std::string>{"%s"});
            EXPECT_TRUE(english.empty());
        } else {
            EXPECT_EQ(german, english) << "id " << id;
        }
    }
    // Pins the order as well as the kinds: the arguments are passed by position, and the "%d" has
    // to stay fourth.
    EXPECT_EQ(Conversions(client::kTextsGer.Find(147)), (std::vector<std::string>{"%s", "%s", "%s", "%d", "%s"}));
}

struct Quoted {
    LanguageCode language;
    UiTextId id;
    const char* utf8;
};

// The texts the callers fill by format, as they are quoted (UTF-8 here, the table's code page
// there); 339 and 466 only by their beginning.
TEST(BuiltinTexts, QuotedFormatTexts) {
    constexpr LanguageCode ger = LanguageCode::German;
    constexpr LanguageCode eng = LanguageCode::English;
    const Quoted cases[] = {
        {eng, 8, "%s: Bluetooth connection established"},
        {ger, 8, "%s - Bluetooth-Verbindung aufgebaut"},
        {eng, 9, "%s: No Bluetooth connection"},
        {ger, 9, "%s - keine Bluetooth-Verbindung"},
        {eng, 18, "An error occurred while connecting. Code(%s)"},
        {ger, 18, "Ein Fehler ist beim Verbindungsaufbau aufgetreten. Code(%s)"},
        {eng, 68, "Properties of '%s'"},
        {ger, 68, "Eigenschaften von eigenem Bluetooth-Gerät"},
        {eng, 112, "Location '%s'"},
        {ger, 112, "Standort '%s'"},
        {eng, 123, "The Bluetooth device '%s' is no longer used in any location.\nWould you like to delete the device "
                   "from the list of known Bluetooth devices?"},
        {ger, 123, "Das Bluetooth-Gerät '%s' wird in keinem Standort mehr verwendet.\nMöchten Sie das Gerät aus der "
                   "Liste der bekannten Bluetooth-Geräte löschen?"},
        {eng, 139, "%d seconds"},
        {ger, 139, "%d Sekunde"},
        {eng, 140, "%d seconds"},
        {ger, 140, "%d Sekunden"},
        {eng, 147, " Name:\t\t\t%s\n BT Address:\t\t%s\n%s\n Version:\t\t%d\n Manufacturer:\t\t%s\n Profiles Supported:"},
        {ger, 147, " Name:\t\t\t%s\n BT-Adresse:\t\t%s\n%s\n Version:\t\t%d\n Hersteller:\t\t%s\n Unterstützte Profile:"},
        {eng, 156, "The remote site with the Bluetooth address %s is already included in the list."},
        {ger, 156, "Die Gegenstelle mit der Bluetooth-Adresse %s befindet sich schon in der Liste."},
        {eng, 157, "The remote site with the Bluetooth addresse %s is already in use in your location '%s'.\nPlease "
                   "select another Bluetooth device."},
        {ger, 157, "Die Gegenstelle mit der Bluetooth-Adresse %s wird im Standort '%s' bereits verwendet.\nBitte "
                   "wählen Sie ein anderes Bluetooth-Gerät aus."},
        {eng, 195, "To log in to the Bluetooth device with the address '%s' a Bluetooth password is required. Please "
                   "enter the password. The Bluetooth password will not be saved."},
        {ger, 195, "Bei der Anmeldung am Bluetooth-Gerät mit der Adresse '%s' wird ein Bluetooth-Kennwort benötigt. "
                   "Bitte geben Sie das Kennwort ein. Das Bluetooth-Kennwort wird nicht gespeichert."},
        {eng, 207, "The Bluetooth device (%s) is attempting to connect.\n\nDo you want to accept the connection?"},
        {ger, 207, "Das Bluetooth-Gerät (%s) versucht eine Verbindung aufzubauen.\n\nWollen Sie die Verbindung "
                   "annehmen?"},
        {eng, 330, "Starts a protocol of the parameters. The protocol file expert.log will be generated in "
                   "theinstallation directory of the client."},
        {ger, 330, "Startet ein Protokoll der oben angezeigten Leistungsparameter. Das Protokoll wird als expert.log "
                   "im Verzeichnis '%s' abgelegt."},
        {ger, 446, "IP %s"},
        {ger, 457, "Die Operation '%s' steht im Augenblick nicht zur Verfügung."},
    };
    for (const Quoted& c : cases) {
        // The fixed 1252 fits because the cases are German and English only; a language stored in
        // 1250 would need the code page of its row.
        EXPECT_EQ(ToUtf8(1252, Of(c.language).texts->Find(c.id)), c.utf8) << c.id;
    }
    // rfind with position 0 can match only at the start, so a result of 0 means the text begins
    // with these words.
    EXPECT_EQ(ToUtf8(1252, client::kTextsEng.Find(339)).rfind("%s integrates two OBEX functions", 0), 0u);
    EXPECT_EQ(ToUtf8(1252, client::kTextsGer.Find(339)).rfind("%s integriert zwei OBEX-Anwendungen", 0), 0u);
    EXPECT_EQ(ToUtf8(1252, client::kTextsGer.Find(466)).rfind("%s sieht vor", 0), 0u);
}

// glibc's reading of bytes in a code page, as UTF-8.
std::string Iconv(const char* codePage, const std::string& bytes) {
    iconv_t cd = iconv_open("UTF-8", codePage);
    // iconv wants a writable input pointer, hence the copy.
    std::string in = bytes;
    // A UTF-8 character takes at most four bytes, so a single-byte code page cannot outgrow this
    // buffer.
    std::string out(bytes.size() * 4, '\0');
    char* ip = in.data();
    char* op = out.data();
    size_t il = in.size();
    size_t ol = out.size();
    const size_t done = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    // iconv counts ol down by what it writes, so the size less ol is the length of the result. The
    // four bytes of "Błąd" get 16 bytes of room, use 6 and leave 10. The failure text equals none
    // of the expected wordings, so a failed conversion shows up as a mismatch.
    return done == static_cast<size_t>(-1) ? "<iconv failed>" : out.substr(0, out.size() - ol);
}

struct Wording {
    LanguageCode language;
    UiTextId id;  // 0: the fallback text
    const char* utf8;
};

// A text read back through the table reaches the UTF-8 side as the language wrote it, read in the
// table's code page by our conversion and by iconv alike.
TEST_F(TextTableTest, TextsAreStoredInTheirLanguagesCodePage) {
    const Wording cases[] = {
        {LanguageCode::Polish, 319, "Błąd"},
        {LanguageCode::Polish, 320, "&Anuluj"},
        {LanguageCode::Polish, 0, "Nieznany błąd!"},
        {LanguageCode::Croatian, 319, "Pogreška"},
        {LanguageCode::Croatian, 0, "Došlo je do nepoznate pogreške!"},
        {LanguageCode::Czech, 4, "&Dále"},
        {LanguageCode::Czech, 320, "&Zrušit"},
        {LanguageCode::Czech, 0, "Vyskytla se neznámá chyba!"},
        {LanguageCode::Italian, 0, "Si è verificato un errore sconosciuto!"},
        {LanguageCode::French, 4, "&Suite"},
        {LanguageCode::Spanish, 320, "&Interrumpir"},
        {LanguageCode::Dutch, 0, "Er is een onbekende fout opgetreden."},
        {LanguageCode::German, 21, "Schließen"},
        {LanguageCode::German, 30, "Nach neuen Bluetooth-Geräten suchen"},
        {LanguageCode::English, 12, "No"},
    };
    for (const Wording& c : cases) {
        const Language& language = Of(c.language);
        // The std::string copies the text before the temporary table is destroyed at the end of
        // the statement. The fixture has removed the ini file, so no override stands in for the
        // built-in text.
        const std::string bytes = Table(c.language)->GetText(c.id);
        EXPECT_EQ(ToUtf8(language.codePage, bytes), c.utf8) << c.utf8;
        EXPECT_EQ(Iconv(language.iconvName, bytes), c.utf8) << c.utf8;
    }
    // Checks the raw bytes without any converter; in Windows-1252 the same two would read "³¹".
    // The literal is split because a hex escape takes every hex digit that follows, and the "d"
    // would become part of it.
    EXPECT_EQ(std::string(Table(LanguageCode::Polish)->GetText(319)), "B\xB3\xB9" "d");  // Windows-1250 bytes
}

}  // namespace
}  // namespace client_test
