/*
 * Shortens a text in place until the current measurer reports that it fits its window. FitText is
 * the entry: it sets a first line aside, measures the rest, picks one of three ways to shorten it
 * by the separator, and then joins the lines again. The measurer is a single pointer shared by all
 * CFitStr objects, so replacing it affects later fits of existing texts too.
 */
#include "lib/classlib/FitStr.h"

#include <cstring>
#include <string>
#include <vector>

#include "lib/classlib/StrBaseList.h"

namespace {

CFixedWidthMeasurer g_fixedMeasurer;
CTextMeasurer* g_measurer = &g_fixedMeasurer;

// The tokens of `text` between the bytes of `separator`, with `trim` blanks around each removed.
std::vector<std::string> Tokens(LPCSTR text, LPCSTR separator, bool trim) {
    std::vector<std::string> tokens;
    CStrBaseList list(text, 0);
    const int count = static_cast<int>(std::strlen(separator));
    for (LPCSTR token = list.GetFirstToken(separator, count); token != nullptr;
         token = list.GetNextToken(nullptr)) {
        std::string field = token;
        // A field of blanks becomes empty: the first erase removes everything, and npos + 1 wraps
        // to 0 for the second.
        if (trim) {
            field.erase(0, field.find_first_not_of(' '));
            field.erase(field.find_last_not_of(' ') + 1);
        }
        tokens.push_back(field);
    }
    return tokens;
}

}  // namespace

int CFixedWidthMeasurer::TextWidth(HWND, LPCSTR text, BOOL) {
    return text != nullptr ? static_cast<int>(std::strlen(text)) * m_charWidth : 0;
}

int CFixedWidthMeasurer::ClientWidth(HWND) {
    return m_clientWidth;
}

CTextMeasurer* CFitStr::SetMeasurer(CTextMeasurer* measurer) {
    CTextMeasurer* old = g_measurer;
    // The pointer is only borrowed, so an installed measurer must outlive its use here.
    g_measurer = measurer != nullptr ? measurer : &g_fixedMeasurer;
    return old;
}

// Only a separator of exactly one tab selects row fitting; a null separator is tested before
// strcmp, which could not take it.
CFitStr::CFitStr(LPCSTR text, int size, HWND window, LPCSTR ellipsis, LPCSTR separator)
    : CStr(text, size),
      m_ellipsis(ellipsis, 0),
      m_window(window),
      m_separator(separator, 0),
      m_firstLine(nullptr, 0),
      m_tabSeparator(separator != nullptr && std::strcmp(separator, "\t") == 0) {}

CFitStr::~CFitStr() = default;

BOOL CFitStr::Fits(LPCSTR text) {
    if (m_window == nullptr) {
        return FALSE;
    }
    return g_measurer->TextWidth(m_window, text, m_ownFont) <= g_measurer->ClientWidth(m_window);
}

bool CFitStr::SplitLines() {
    LPCSTR text = GetBuffer();
    LPCSTR lineBreak = std::strchr(text, '\n');
    // A break at the very start or end leaves one line empty; FitText then returns the text
    // unshortened.
    if (lineBreak == nullptr || lineBreak == text || lineBreak[1] == '\0') {
        return false;
    }
    m_firstLine.SetN(text, static_cast<int>(lineBreak - text));
    // The second line is copied first because lineBreak points into the buffer that Set is about
    // to replace.
    const std::string second = lineBreak + 1;
    Set(second.c_str(), 0);
    m_twoLines = TRUE;
    return true;
}

LPSTR CFitStr::FitText(BOOL ownFont) {
    m_ownFont = ownFont;
    if (GetLength() == 0) {
        return GetBuffer();
    }
    if (std::strchr(GetBuffer(), '\n') != nullptr && !SplitLines()) {
        return GetBuffer();
    }
    // Without a window Fits is false, so even a short text goes through the shortening below.
    if (!Fits(GetBuffer())) {
        if (m_tabSeparator) {
            // The result is ignored: a row with fewer than five fields stays as it is.
            FitMiddle();
        } else if (m_separator.GetLength() > 0) {
            if (!FitByTokens()) {
                FitByCutting();
            }
        } else {
            FitByCutting();
        }
    }
    if (m_twoLines) {
        const std::string second = GetBuffer();
        Set(m_firstLine.GetBuffer(), 0);
        Add("\n");
        Add(second.c_str());
    }
    return GetBuffer();
}

BOOL CFitStr::FitByCutting() {
    const std::string text = GetBuffer();
    // At 8 per byte and a client width of 320, 40 bytes fit: a 50-byte text with "..." starts at
    // 47 kept bytes and stops at 37. A text of three bytes or fewer skips the loop and stays
    // unchanged; if nothing fits, the last attempt remains in the buffer.
    for (int keep = static_cast<int>(text.size()) - 3; keep > 0; --keep) {
        CStr cut(nullptr, 0);
        cut.SetN(text.data(), keep);
        if (cut.IsEmpty()) {
            break;
        }
        Set(cut.GetBuffer(), 0);
        Add(m_ellipsis.GetBuffer());
        if (Fits(GetBuffer())) {
            return TRUE;
        }
    }
    return FALSE;
}

BOOL CFitStr::FitByTokens() {
    if (m_separator.GetLength() == 0 || FindIn(m_separator.GetBuffer(), TRUE) == nullptr) {
        return FALSE;
    }
    const std::vector<std::string> tokens = Tokens(GetBuffer(), m_separator.GetBuffer(), true);
    if (tokens.empty()) {
        return FALSE;
    }
    const std::string ellipsis = m_ellipsis.GetBuffer();
    std::string shown = tokens.front();
    // The first token with the ellipsis is the minimum result and is taken without being measured.
    std::string taken = shown + ellipsis;
    for (size_t i = 1; i < tokens.size(); ++i) {
        shown += m_separator.GetBuffer() + std::string(" ") + tokens[i];
        const std::string candidate = shown + ellipsis;
        // With room for 15 bytes, "alpha,beta,gamma" gives "alpha, beta..." (14 bytes), as the
        // candidate with all three tokens needs 21.
        if (Fits(candidate.c_str())) {
            taken = candidate;
        }
    }
    Set(taken.c_str(), 0);
    return TRUE;
}

BOOL CFitStr::FitMiddle() {
    const std::vector<std::string> fields = Tokens(GetBuffer(), "\t", false);
    if (fields.size() < 5) {
        return FALSE;
    }
    std::string text;
    for (size_t i = 0; i < 3; ++i) {
        text += fields[i] + "\t";
    }
    // Five fields a to e become a, b and c, each followed by a tab, then the ellipsis; the new
    // width is not measured.
    text += m_ellipsis.GetBuffer();
    Set(text.c_str(), 0);
    return TRUE;
}
