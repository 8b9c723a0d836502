// DrawTextA and DrawTextExA: text laid out in a rectangle: lines (broken at line breaks, and at
// spaces with DT_WORDBREAK), tabs, mnemonic prefixes, alignment, measuring with DT_CALCRECT.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ui/dc.h"
#include "platform/ui/font.h"
#include "platform/ui/winuser.h"

namespace zeq::ui {
namespace {

constexpr int kDefaultTabLength = 8;  // characters

// One output line after prefixes are stripped and wrapping is done; `width` is filled in only once
// all lines are known.
struct Line {
    std::string text;
    int underlined = -1;  // the mnemonic's index in text
    int width = 0;
};

struct Layout {
    RealFont& font;
    UINT format;
    int tabWidth;  // pixels; 0 without DT_EXPANDTABS

    // The width of a line, tabs going to the next multiple of the tab width from its start.
    int Width(std::string_view text) const {
        int x = 0;
        for (char c : text) {
            if (c == '\t' && tabWidth > 0) {
                // Moves on even from an exact stop: with a tab width of 40, x = 39 goes to 40 and
                // x = 40 goes to 80.
                x = (x / tabWidth + 1) * tabWidth;
            } else {
                x += font.Advance(static_cast<unsigned char>(c));
            }
        }
        return x;
    }
};

// Removes mnemonic prefixes: "&&" is "&", "&x" is an underlined x.
Line StripPrefixes(std::string_view text, bool keep) {
    Line line;
    if (keep) {
        line.text = text;
        return line;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            line.text += text[i];
        } else if (i + 1 < text.size()) {
            // The index counts stripped text, and the last mnemonic wins: "&File && E&xit" becomes
            // "File & Exit" with index 8, the x. A single "&" at the very end is dropped.
            if (text[i + 1] != '&') {
                line.underlined = static_cast<int>(line.text.size());
            }
            line.text += text[++i];
        }
    }
    return line;
}

// The paragraphs of the text: one for a single line, else split at CR LF, LF and CR.
std::vector<std::string_view> Paragraphs(std::string_view text, bool singleLine) {
    std::vector<std::string_view> out;
    if (singleLine) {
        out.push_back(text);
        return out;
    }
    size_t start = 0;
    // Runs one step past the last character to push the final piece, so an empty text still gives
    // one empty line and "a\n" gives "a" and an empty one.
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\r' || text[i] == '\n') {
            out.push_back(text.substr(start, i - start));
            if (i + 1 < text.size() && text[i] == '\r' && text[i + 1] == '\n') {
                ++i;
            }
            start = i + 1;
        }
    }
    return out;
}

// Breaks a line between words so that each piece fits `width`; a word wider than that stands
// alone. The spaces where a line breaks are dropped.
std::vector<Line> WrapLine(const Line& line, const Layout& layout, int width) {
    // Greedy filling: each round takes the spaces before a word together with the word and tests
    // the line as a whole. At 10 pixels a character and a width of 50, "aa bb cc" keeps "aa bb"
    // (50), finds 80 with the next word, emits, skips the space and goes on with "cc".
    std::vector<Line> out;
    const std::string& t = line.text;
    size_t lineStart = 0;
    size_t lineEnd = 0;  // end of the last word that fits
    size_t i = 0;
    auto emit = [&](size_t from, size_t to) {
        Line piece;
        piece.text = t.substr(from, to - from);
        // The mnemonic goes only to the piece that contains it, with its index counted from the
        // start of that piece.
        if (line.underlined >= static_cast<int>(from) && line.underlined < static_cast<int>(to)) {
            piece.underlined = line.underlined - static_cast<int>(from);
        }
        out.push_back(std::move(piece));
    };
    while (i < t.size()) {
        size_t wordEnd = i;
        while (wordEnd < t.size() && t[wordEnd] == ' ') {
            ++wordEnd;
        }
        while (wordEnd < t.size() && t[wordEnd] != ' ') {
            ++wordEnd;
        }
        // The first test lets the first word of a line through however wide it is; without it an
        // overlong word would be emitted as nothing again and again.
        if (lineEnd > lineStart &&
            layout.Width(std::string_view(t).substr(lineStart, wordEnd - lineStart)) > width) {
            emit(lineStart, lineEnd);
            lineStart = lineEnd;
            while (lineStart < t.size() && t[lineStart] == ' ') {
                ++lineStart;
            }
            lineEnd = lineStart;
            i = lineStart;
            continue;
        }
        lineEnd = wordEnd;
        i = wordEnd;
    }
    emit(lineStart, std::max(lineStart, lineEnd));
    return out;
}

void DrawLine(DcObject& dc, const Layout& layout, const Line& line, int x, int y,
              const RECT* limit) {
    const bool opaque = dc.state.bkMode == OPAQUE;
    if (layout.tabWidth <= 0) {
        DrawTextLine(dc, x, y, line.text, limit, opaque, nullptr, line.underlined);
        return;
    }
    size_t start = 0;
    int pen = 0;
    // With tabs expanded, the line is drawn in runs between them.
    while (start <= line.text.size()) {
        const size_t tab = std::min(line.text.find('\t', start), line.text.size());
        // Counted from the start of the run: negative in runs after the mnemonic, and past the end
        // in runs before it.
        const int mnemonic = line.underlined - static_cast<int>(start);
        pen += DrawTextLine(dc, x + pen, y, std::string_view(line.text).substr(start, tab - start),
                            limit, opaque, nullptr, mnemonic);
        if (tab == line.text.size()) {
            break;
        }
        // The same rule as Layout::Width, measured from the line's start and not from the
        // rectangle; the two must change together or aligned lines with tabs shift.
        pen = (pen / layout.tabWidth + 1) * layout.tabWidth;
        start = tab + 1;
    }
}

int DrawTextImpl(HDC dc, LPCSTR text, int length, LPRECT rect, UINT format,
                 DRAWTEXTPARAMS* params) {
    // Held from the lookup of the DC until the last line is drawn, as the font and its metrics are
    // used by reference throughout.
    GdiGuard lk(GdiLock());
    std::shared_ptr<DcObject> d = DcOf(dc);
    RealFont* font = d ? FontOf(*d) : nullptr;
    // A null text is accepted only with length 0, which then lays out one empty line.
    if (!font || !rect || (!text && length != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (length < 0) {
        length = static_cast<int>(std::strlen(text));
    }
    const TEXTMETRICA& tm = font->Metrics();
    int tabLength = kDefaultTabLength;
    // Has to come before the flags are tested: a tab length of 4 in that byte is 0x400, which
    // would otherwise read as DT_CALCRECT and suppress the drawing.
    if (format & DT_TABSTOP) {
        if (params) {
            tabLength = params->iTabLength;
        } else {
            // Without parameters the high byte of the low word is the tab length, not flags.
            tabLength = static_cast<int>((format >> 8) & 0xFF);
            format &= ~0xFF00u;
        }
    }
    const Layout layout{*font, format,
                        (format & DT_EXPANDTABS) ? std::max(tabLength, 1) * tm.tmAveCharWidth : 0};
    const int leftMargin = params ? params->iLeftMargin : 0;
    const int rightMargin = params ? params->iRightMargin : 0;
    const int lineHeight = tm.tmHeight + ((format & DT_EXTERNALLEADING) ? tm.tmExternalLeading : 0);
    const bool singleLine = (format & DT_SINGLELINE) != 0;
    const int width = rect->right - rect->left - leftMargin - rightMargin;

    std::vector<Line> lines;
    for (std::string_view paragraph :
         Paragraphs(std::string_view(text ? text : "", static_cast<size_t>(length)), singleLine)) {
        Line line = StripPrefixes(paragraph, (format & DT_NOPREFIX) != 0);
        if ((format & DT_WORDBREAK) && !singleLine) {
            for (Line& piece : WrapLine(line, layout, width)) {
                lines.push_back(std::move(piece));
            }
        } else {
            lines.push_back(std::move(line));
        }
    }
    int widest = 0;
    for (Line& line : lines) {
        line.width = layout.Width(line.text);
        widest = std::max(widest, line.width);
    }
    const int height = lineHeight * static_cast<int>(lines.size());
    if (params) {
        params->uiLengthDrawn = static_cast<UINT>(length);
    }
    // Measuring changes only the right and bottom edges and returns before any drawing; the
    // margins are added back because `widest` covers the text alone.
    if (format & DT_CALCRECT) {
        rect->right = rect->left + leftMargin + widest + rightMargin;
        rect->bottom = rect->top + height;
        return height;
    }
    int y = rect->top;
    // Vertical placement applies to single lines only, and centring wins over bottom: a 16-pixel
    // line in a 50-pixel rectangle starts 17 down.
    if (singleLine && (format & DT_VCENTER)) {
        y = rect->top + (rect->bottom - rect->top - lineHeight) / 2;
    } else if (singleLine && (format & DT_BOTTOM)) {
        y = rect->bottom - lineHeight;
    }
    const RECT* limit = (format & DT_NOCLIP) ? nullptr : rect;
    for (const Line& line : lines) {
        int x = rect->left + leftMargin;
        if (format & DT_CENTER) {
            // Negative for a line wider than the space, which then sticks out equally on both
            // sides: 120 in 100 starts 10 to the left.
            x += (width - line.width) / 2;
        } else if (format & DT_RIGHT) {
            x += width - line.width;
        }
        DrawLine(*d, layout, line, x, y, limit);
        y += lineHeight;
    }
    // For a centred or bottom line the result is the distance from the rectangle's top to the end
    // of the line, 17 + 16 = 33 in the case above, and not the line height of 16.
    return (singleLine && (format & (DT_VCENTER | DT_BOTTOM))) ? y - rect->top : height;
}

}  // namespace
}  // namespace zeq::ui

using namespace zeq::ui;

int WINAPI DrawTextA(HDC dc, LPCSTR text, int length, LPRECT rect, UINT format) {
    return DrawTextImpl(dc, text, length, rect, format, nullptr);
}

int WINAPI DrawTextExA(HDC dc, LPSTR text, int length, LPRECT rect, UINT format,
                       LPDRAWTEXTPARAMS params) {
    // Refused before any field is read, since a different size means the structure is not laid out
    // as expected here.
    if (params && params->cbSize != sizeof(DRAWTEXTPARAMS)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return DrawTextImpl(dc, text, length, rect, format, params);
}
