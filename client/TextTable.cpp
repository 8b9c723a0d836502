#include "client/TextTable.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "client/IniPath.h"
#include "lib/classlib/CritSec.h"

namespace {

constexpr char kMacroEnd = '\xA7';  // "§" in both ANSI code pages of the client
constexpr char kOsMacro[] = "$O\xA7";

// The texts every language shares; the base table answers these alone.
constexpr client::BuiltinText kCommonEntries[] = {
    {1, " Kestrix! "},       // the product name, one blank before and after
    {3, ""},                 //
    {4, "OK"},               //
    {6, "SEPARATOR"},        // marker that a menu or text view turns into a separator line
    {403, "zeqobex.exe"},    // program file of the OBEX frontend
};
constexpr client::LanguageTexts kCommonTexts{kCommonEntries, nullptr};

// Case-insensitive test for "$G" without copying the text.
bool HasMacroStart(LPCSTR text) {
    for (LPCSTR p = std::strchr(text, '$'); p != nullptr; p = std::strchr(p + 1, '$')) {
        if (p[1] == 'G' || p[1] == 'g') {
            return true;
        }
    }
    return false;
}

// Case-insensitive test for "$O§" without copying the text.
bool HasOsMacro(LPCSTR text) {
    for (LPCSTR p = std::strchr(text, '$'); p != nullptr; p = std::strchr(p + 1, '$')) {
        if ((p[1] == 'O' || p[1] == 'o') && p[2] == kMacroEnd) {
            return true;
        }
    }
    return false;
}

LPCSTR OsName(int osClass) {
    switch (osClass) {
        case CSysInfo::kWin2000: return "Windows XP/2000";
        case CSysInfo::kWinXP: return "Windows XP";
        default: return "Windows 98/Me";
    }
}

// The text id a key of the [Text] sections names: the key without any "Txt" (any case), read as
// a decimal number from its leading digits; 0 when there are none. Large numbers saturate.
UiTextId IdOfKey(LPCSTR key) {
    CStr name(key, CTextTable::kTextSize);
    name.Remove("Txt");
    long long id = 0;
    for (LPCSTR p = name.GetBuffer(); *p >= '0' && *p <= '9'; ++p) {
        id = std::min<long long>(id * 10 + (*p - '0'), INT_MAX);
    }
    return static_cast<UiTextId>(id);
}

bool IsBlank(LPCSTR text) {
    return std::strspn(text, " \t\r\n") == std::strlen(text);
}

// The NUL-separated key names of a section, read into a buffer that grows by 255 characters
// while the read fills it (the profile call then answers its size minus 2).
std::vector<char> ReadKeyNames(LPCSTR iniPath, LPCSTR section) {
    std::vector<char> keys(CTextTable::kTextSize);
    while (GetPrivateProfileStringA(section, nullptr, "", keys.data(), static_cast<DWORD>(keys.size()), iniPath) ==
           keys.size() - 2) {
        keys.resize(keys.size() + CTextTable::kTextSize);
    }
    return keys;
}

}  // namespace

CTextOverride::CTextOverride(UiTextId id, LPCSTR text) : m_text(text, CTextTable::kTextSize), m_id(id) {}

struct CTextTable::Ring {
    Ring() {
        for (CStr& slot : slots) {
            slot.Set("", kTextSize);
        }
    }
    CStr slots[kRingSize];
    int index = 0;  // the slot of the latest text; the first call takes slot 1
};

CTextTable::CTextTable(int variant, int osClass)
    : m_variant(variant), m_osClass(osClass), m_shortName("", kTextSize) {
    InitializeCriticalSection(&m_ringLock);
    m_overrides.SetDeleteData(1);
}

CTextTable::~CTextTable() {
    DeleteCriticalSection(&m_ringLock);
}

CTextTable::Ring& CTextTable::ThisThreadsRing() {
    classlib::CritSecLock lock(m_ringLock);
    std::unique_ptr<Ring>& ring = m_rings[std::this_thread::get_id()];
    if (!ring) {
        ring = std::make_unique<Ring>();
    }
    return *ring;
}

CStr& CTextTable::CurrentSlot() {
    Ring& ring = ThisThreadsRing();
    return ring.slots[ring.index];
}

LPCSTR CTextTable::GetText(UiTextId id) {
    Ring& ring = ThisThreadsRing();
    ring.index = (ring.index + 1) % kRingSize;
    CStr& slot = ring.slots[ring.index];
    slot.Set(GetOverrideText(id), 0);
    if (slot.IsEmpty()) {
        slot.Set(GetBuiltinText(id), 0);
    }
    ExpandMacros();
    InsertOsName();
    return slot.GetBuffer();
}

BOOL CTextTable::ExpandMacros() {
    CStr& slot = CurrentSlot();
    if (slot.IsEmpty()) {
        return FALSE;
    }
    if (!HasMacroStart(slot.GetBuffer())) {
        return TRUE;
    }
    // Each round replaces a macro by part of its body, so the text shrinks and the loop ends.
    for (LPCSTR start = std::strstr(slot.GetBuffer(), "$G"); start != nullptr;
         start = std::strstr(slot.GetBuffer(), "$G")) {
        LPCSTR end = std::strchr(start + 2, kMacroEnd);
        if (end == nullptr) {
            return FALSE;
        }
        const std::string macro(start, end + 1);
        const std::string_view body(start + 2, static_cast<size_t>(end - start - 2));
        const size_t slash = body.find('/');
        std::string replacement;
        if (slash != std::string_view::npos) {
            replacement = m_variant == 1 ? body.substr(0, slash) : body.substr(slash + 1);
        }
        slot.Expand(macro.c_str(), replacement.c_str(), FALSE, nullptr);
    }
    return TRUE;
}

BOOL CTextTable::InsertOsName() {
    CStr& slot = CurrentSlot();
    if (HasOsMacro(slot.GetBuffer())) {
        slot.Expand(kOsMacro, OsName(m_osClass), FALSE, nullptr);
    }
    return TRUE;
}

LPCSTR CTextTable::GetBuiltinText(UiTextId id) {
    return kCommonTexts.Find(id);
}

LPCSTR CTextTable::GetOverrideText(UiTextId id) {
    if (const CTextOverride* product = FindOverride(1)) {
        char line[200];  // the debugger line is cut to 199 characters
        std::snprintf(line, sizeof line, "My String '%s'\n", product->m_text.GetBuffer());
        OutputDebugStringA(line);
    }
    const CTextOverride* entry = FindOverride(id);
    return entry != nullptr ? entry->m_text.GetBuffer() : nullptr;
}

CTextOverride* CTextTable::FindOverride(UiTextId id) {
    // The list is complete after construction; walking its nodes leaves its shared cursor alone,
    // so threads may look up at the same time.
    for (CListNode* node = m_overrides.GetListHead(); node != nullptr; node = node->next) {
        auto* entry = static_cast<CTextOverride*>(node->data);
        if (entry->m_id == id) {
            return entry;
        }
    }
    return nullptr;
}

BOOL CTextTable::LoadOverrides() {
    const std::string iniPath = client::ClientIniPath();
    ReadSection(iniPath.c_str(), "Text", false);
    if (m_shortName.GetLength() > 0) {
        const std::string section = std::string("Text.") + m_shortName.GetBuffer();
        ReadSection(iniPath.c_str(), section.c_str(), true);
    }
    return TRUE;
}

void CTextTable::ReadSection(LPCSTR iniPath, LPCSTR section, bool languageSection) {
    const std::vector<char> keys = ReadKeyNames(iniPath, section);
    for (LPCSTR key = keys.data(); *key != '\0'; key += std::strlen(key) + 1) {
        char value[kTextSize];  // values are cut to 254 characters
        GetPrivateProfileStringA(section, key, "", value, kTextSize, iniPath);
        const UiTextId id = IdOfKey(key);
        // [Text] takes every key; the language's section only real ids with a text, and it
        // replaces an earlier entry of the same id.
        if (languageSection) {
            if (id == 0 || IsBlank(value)) {
                continue;
            }
            if (CTextOverride* existing = FindOverride(id)) {
                existing->m_text.Set(value, kTextSize);
                continue;
            }
        }
        m_overrides.AddElement(new (std::nothrow) CTextOverride(id, value));
    }
}

CTextTable* NewTextTable(int languageCode, int variant, int osClass) {
    switch (static_cast<LanguageCode>(languageCode)) {
        case LanguageCode::German: return new (std::nothrow) CTextTableGer(variant, osClass);
        case LanguageCode::French: return new (std::nothrow) CTextTableFra(variant, osClass);
        case LanguageCode::Italian: return new (std::nothrow) CTextTableIta(variant, osClass);
        case LanguageCode::Spanish: return new (std::nothrow) CTextTableEsp(variant, osClass);
        case LanguageCode::Polish: return new (std::nothrow) CTextTablePol(variant, osClass);
        case LanguageCode::Dutch: return new (std::nothrow) CTextTableDut(variant, osClass);
        case LanguageCode::Croatian: return new (std::nothrow) CTextTableCro(variant, osClass);
        case LanguageCode::Czech: return new (std::nothrow) CTextTableCsz(variant, osClass);
        default: return new (std::nothrow) CTextTableEng(variant, osClass);
    }
}
