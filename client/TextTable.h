#pragma once
// The client's UI text table: every caption, label, menu entry, tool tip, help text and message
// of the main client is fetched by its text id from the one table of the current language. A
// table answers, in this order, an override from the client's ini file ([Text] for every
// language, [Text.<short name>] for its own), the built-in text of its language, the text common
// to all languages, and the language's fallback text; then it expands the "$G" and "$O§" macros
// (the end mark is the byte 0xA7).
//
// Texts handed out live in a ring of 40 result strings per calling thread: a text stays valid
// for the caller's next 39 calls on the same table from the same thread, and no other thread's
// calls touch it (the client asks from the GUI thread and from the mailbox reader thread). The
// override list is read once, in the constructor, and never changes afterwards.
#include <map>
#include <memory>
#include <thread>

#include "client/BuiltinTexts.h"
#include "lib/classlib/List.h"
#include "lib/classlib/Str.h"
#include "lib/classlib/SysInfo.h"

// One text of the ini file's [Text] sections.
class CTextOverride : public CBaseObject {
public:
    CTextOverride(UiTextId id, LPCSTR text);

    CStr m_text;
    UiTextId m_id;
};

class CTextTable : public CBaseObject {
public:
    static constexpr int kRingSize = 40;
    // The text size of ring slots, overrides and values read from the ini file.
    static constexpr int kTextSize = 255;

    // The OS class is one of CSysInfo::GetOsClass: "$O§" names 2000 and XP alike for kWin2000,
    // XP alone for kWinXP and 98/Me for every other class.
    CTextTable(int variant, int osClass);
    CTextTable(const CTextTable&) = delete;
    CTextTable& operator=(const CTextTable&) = delete;
    ~CTextTable() override;

    // The finished text of the id, never null; valid for 39 further calls of this thread.
    virtual LPCSTR GetText(UiTextId id);
    // Expands every "$G<first>/<second>§" in the current slot to the alternative the variant
    // chooses. 0 when the slot is blank or a macro has no end mark, else 1.
    virtual BOOL ExpandMacros();
    // Replaces every "$O§" (any case) in the current slot by the OS class's name; 1.
    virtual BOOL InsertOsName();
    // The base answers only the common texts, null for every other id.
    virtual LPCSTR GetBuiltinText(UiTextId id);
    // The first override's text of the id, or null.
    virtual LPCSTR GetOverrideText(UiTextId id);
    // Reads [Text] and [Text.<short name>] of the client's ini file; 1.
    virtual BOOL LoadOverrides();
    virtual CTextOverride* FindOverride(UiTextId id);

protected:
    void SetShortName(LPCSTR shortName) { m_shortName.Set(shortName, kTextSize); }

private:
    struct Ring;

    // The calling thread's ring, made on its first call.
    Ring& ThisThreadsRing();
    CStr& CurrentSlot();
    // Reads the key names of one ini section, then each key's value into an override.
    void ReadSection(LPCSTR iniPath, LPCSTR section, bool languageSection);

    CRITICAL_SECTION m_ringLock;  // guards the map, not the rings
    std::map<std::thread::id, std::unique_ptr<Ring>> m_rings;
    int m_variant;
    int m_osClass;
    CList m_overrides;
    CStr m_shortName;
};

// One language: it sets its short name, reads its overrides and answers its own texts, then the
// common texts, then its fallback text. Each language class is one of these.
template <const client::LanguageTexts& kTexts>
class CLanguageTextTable : public CTextTable {
public:
    LPCSTR GetBuiltinText(UiTextId id) override {
        if (LPCSTR own = kTexts.Find(id)) {
            return own;
        }
        LPCSTR common = CTextTable::GetBuiltinText(id);
        return common != nullptr ? common : kTexts.fallback;
    }

protected:
    CLanguageTextTable(int variant, int osClass, LPCSTR shortName) : CTextTable(variant, osClass) {
        SetShortName(shortName);
        LoadOverrides();
    }
};

class CTextTableGer : public CLanguageTextTable<client::kTextsGer> {
public:
    CTextTableGer(int variant, int osClass) : CLanguageTextTable(variant, osClass, "ger") {}
};
class CTextTableEng : public CLanguageTextTable<client::kTextsEng> {
public:
    CTextTableEng(int variant, int osClass) : CLanguageTextTable(variant, osClass, "eng") {}
};
class CTextTableFra : public CLanguageTextTable<client::kTextsFra> {
public:
    CTextTableFra(int variant, int osClass) : CLanguageTextTable(variant, osClass, "fra") {}
};
class CTextTableIta : public CLanguageTextTable<client::kTextsIta> {
public:
    CTextTableIta(int variant, int osClass) : CLanguageTextTable(variant, osClass, "ita") {}
};
class CTextTableEsp : public CLanguageTextTable<client::kTextsEsp> {
public:
    CTextTableEsp(int variant, int osClass) : CLanguageTextTable(variant, osClass, "esp") {}
};
class CTextTablePol : public CLanguageTextTable<client::kTextsPol> {
public:
    CTextTablePol(int variant, int osClass) : CLanguageTextTable(variant, osClass, "pol") {}
};
class CTextTableDut : public CLanguageTextTable<client::kTextsDut> {
public:
    CTextTableDut(int variant, int osClass) : CLanguageTextTable(variant, osClass, "dut") {}
};
class CTextTableCro : public CLanguageTextTable<client::kTextsCro> {
public:
    CTextTableCro(int variant, int osClass) : CLanguageTextTable(variant, osClass, "cro") {}
};
class CTextTableCsz : public CLanguageTextTable<client::kTextsCsz> {
public:
    CTextTableCsz(int variant, int osClass) : CLanguageTextTable(variant, osClass, "csz") {}
};

// Language codes of the data pool.
enum class LanguageCode : int {
    German = 0,
    English = 1,
    French = 2,
    Italian = 3,
    Spanish = 4,
    Polish = 5,
    Dutch = 6,
    Croatian = 7,
    Czech = 8,
};

// The table of a language code (every code not listed makes an English table); null when the
// allocation fails.
CTextTable* NewTextTable(int languageCode, int variant, int osClass);
