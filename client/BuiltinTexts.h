#pragma once
// The built-in texts of the client, as data: one table per language, generated at build time by
// texts/mktexts from texts/<short name>.txt into the language's ANSI code page (Windows-1250
// for Polish, Croatian and Czech, Windows-1252 for the rest).
#include <cstdint>
#include <span>

#include "platform/win32/windows.h"

// A numeric text id of the client; 0 and ids without a text give the language's fallback text.
using UiTextId = int32_t;

namespace client {

struct BuiltinText {
    UiTextId id;
    LPCSTR text;
};

struct LanguageTexts {
    std::span<const BuiltinText> texts;  // ascending ids
    LPCSTR fallback;                     // the text of every id without one

    // The language's own text of the id, or null.
    LPCSTR Find(UiTextId id) const;
};

extern const LanguageTexts kTextsGer;
extern const LanguageTexts kTextsEng;
extern const LanguageTexts kTextsFra;
extern const LanguageTexts kTextsIta;
extern const LanguageTexts kTextsEsp;
extern const LanguageTexts kTextsPol;
extern const LanguageTexts kTextsDut;
extern const LanguageTexts kTextsCro;
extern const LanguageTexts kTextsCsz;

}  // namespace client
