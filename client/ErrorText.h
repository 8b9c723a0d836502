#pragma once
// CErrorText: the readable text of a 16-bit stack info code, "<text> (0x<code>)", through the
// text table. The families 0x6400-0x68FF (HCI status, lower-layer outcomes, profile connection
// errors, HCI manager results) have texts; a code of a family without its own text takes the
// language's fallback text, and a code outside the families reads "Unknown Error", untranslated.
#include "client/TextTable.h"

class CErrorText : public CBaseObject {
public:
    static constexpr DWORD kFirstFamilyCode = 0x6400;
    static constexpr DWORD kEndOfFamilies = 0x6900;

    // The table is not owned; it must outlive the object. Without a table (the data pool has
    // none while no language is chosen) every code reads "Unknown Error".
    explicit CErrorText(CTextTable* table);

    // Fills the result and returns it; valid as long as this object.
    LPCSTR GetErrorText(DWORD code);

    // The text id of a code inside the families: 0 for a code without its own text.
    static UiTextId TextIdOf(DWORD code);

private:
    CTextTable* m_table;
    CStr m_result;
};
