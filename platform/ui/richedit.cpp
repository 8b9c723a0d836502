// "RICHED32.DLL": the "RICHEDIT" class, registered while the library is loaded. The control shows
// its window text in character formats (face, size, colour, bold, italic, underline, strike-out)
// over a background colour; lines end at CR LF (or a lone LF or CR), tabs go to the tab stops,
// a multi-line control wraps words at its width and, with WS_VSCROLL, scrolls by the wheel and
// its bar. It is for reading only: programs select text (EM_EXSETSEL) to format it, the user
// selects and types nothing, and no selection is drawn.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ui/controls.h"
#include "platform/ui/richedit.h"
#include "platform/ui/system_tables.h"
#include "platform/win32/dll.h"

namespace zeq::ui {
namespace {

constexpr int kMargin = 1;           // pixels around the text
constexpr int kDefaultTabUnits = 32;  // dialog units between default tab stops
constexpr int kWheelLines = 3;
constexpr DWORD kEffects = CFE_BOLD | CFE_ITALIC | CFE_UNDERLINE | CFE_STRIKEOUT;

// A character format as the control keeps it. An empty face and a height of 0 take the
// control's font; an automatic colour is the window text colour.
struct Format {
    std::string face;
    LONG twips = 0;
    DWORD effects = CFE_AUTOCOLOR;
    COLORREF colour = 0;

    bool operator==(const Format&) const = default;
};

// What CHARFORMATA's mask changes of a format.
Format Applied(Format f, const CHARFORMATA& cf) {
    if (cf.dwMask & CFM_FACE) {
        f.face.assign(cf.szFaceName, strnlen(cf.szFaceName, sizeof cf.szFaceName));
    }
    if ((cf.dwMask & CFM_SIZE) && cf.yHeight > 0) {
        f.twips = cf.yHeight;
    }
    if (cf.dwMask & CFM_COLOR) {
        f.colour = cf.crTextColor;
        f.effects = (f.effects & ~CFE_AUTOCOLOR) | (cf.dwEffects & CFE_AUTOCOLOR);
    }
    const DWORD effects = cf.dwMask & kEffects;
    f.effects = (f.effects & ~effects) | (cf.dwEffects & effects);
    return f;
}

// The attributes in which two formats agree, as a CFM_ mask.
DWORD Agreeing(const Format& a, const Format& b) {
    DWORD mask = 0;
    mask |= a.face == b.face ? CFM_FACE : 0;
    mask |= a.twips == b.twips ? CFM_SIZE : 0;
    mask |= a.colour == b.colour && (a.effects & CFE_AUTOCOLOR) == (b.effects & CFE_AUTOCOLOR) ? CFM_COLOR : 0;
    for (const DWORD bit : {CFE_BOLD, CFE_ITALIC, CFE_UNDERLINE, CFE_STRIKEOUT}) {
        mask |= (a.effects & bit) == (b.effects & bit) ? bit : 0;  // CFE_x and CFM_x share bits
    }
    return mask;
}

// value * numerator / denominator, rounded to the nearest.
int Scaled(int value, int numerator, int denominator) {
    const long long product = static_cast<long long>(value) * numerator;
    return static_cast<int>((product + (product >= 0 ? denominator : -denominator) / 2) / denominator);
}

void CopyFace(char (&to)[32], const std::string& face) {
    std::memset(to, 0, sizeof to);
    face.copy(to, sizeof to - 1);
}

// A piece of a line: characters [begin, end) of one format, drawn from x.
struct Piece {
    size_t begin;
    size_t end;
    int x;
    int format;  // index into the layout's fonts
};

struct Line {
    std::vector<Piece> pieces;
    int top = 0;
    int height = 0;
    int ascent = 0;
};

class RichEdit : public Control {
public:
    RichEdit(HWND window, const CREATESTRUCTA& cs) : Control(window) {
        m_text = cs.lpszName ? cs.lpszName : "";
        m_charFormat.assign(m_text.size(), -1);
    }
    ~RichEdit() override { DropFonts(); }
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    struct MadeFont {
        Format format;
        HFONT font;
        int height;
        int ascent;
    };

    bool Multiline() const { return (Style() & ES_MULTILINE) != 0; }
    const Format& FormatAt(size_t i) const {
        return m_charFormat[i] < 0 ? m_default : m_formats[static_cast<size_t>(m_charFormat[i])];
    }
    int Intern(const Format& f);
    void SetText(LPCSTR text);
    // The font of a format, made once per format and kept until the fonts change.
    int FontOf(HDC dc, const Format& f);
    void DropFonts();
    void FontChanged() override { DropFonts(); }
    LOGFONTA ControlFont() const;
    Format Resolved(Format f) const;
    // The em of the control's font in pixels.
    int ControlEm() const;

    LRESULT SetCharFormat(WPARAM scope, const CHARFORMATA* cf);
    LRESULT GetCharFormat(WPARAM scope, CHARFORMATA* cf) const;
    void Fill(CHARFORMATA& cf, const Format& f) const;
    LRESULT SetSelection(const CHARRANGE* range);
    LRESULT Find(WPARAM flags, FINDTEXTEXA* find) const;
    bool WholeWordAt(size_t at, size_t length) const;
    LRESULT SetTabStops(WPARAM count, const int* stops);
    int NextTab(int x) const;

    // Lines of the text for a width, with the pixel height of all of them.
    std::vector<Line> Layout(HDC dc, int width);
    void Measure(HDC dc, size_t begin, size_t end, int& x, Line& line);
    RECT TextArea(bool withBar) const;
    void Scroll(int lines);
    void Paint(HDC dc) override;

    std::string m_text;
    std::vector<int> m_charFormat;  // per character: index into m_formats, -1 the default
    std::vector<Format> m_formats;
    Format m_default;
    std::vector<MadeFont> m_fonts;
    CHARRANGE m_selection{0, 0};
    COLORREF m_background = CLR_INVALID;  // the system window colour
    std::vector<int> m_tabUnits;          // dialog units; empty: every kDefaultTabUnits
    ScrollBar m_bar;                      // in lines
};

int RichEdit::Intern(const Format& f) {
    if (f == m_default) {
        return -1;
    }
    const auto it = std::find(m_formats.begin(), m_formats.end(), f);
    if (it != m_formats.end()) {
        return static_cast<int>(it - m_formats.begin());
    }
    m_formats.push_back(f);
    return static_cast<int>(m_formats.size() - 1);
}

void RichEdit::SetText(LPCSTR text) {
    m_text = text ? text : "";
    m_charFormat.assign(m_text.size(), -1);
    m_formats.clear();
    m_selection = CHARRANGE{0, 0};
    m_bar.pos = 0;
    Invalidate();
}

LOGFONTA RichEdit::ControlFont() const {
    LOGFONTA lf{};
    if (!GetObjectA(Font(), sizeof lf, &lf)) {
        GetObjectA(GetStockObject(DEFAULT_GUI_FONT), sizeof lf, &lf);
    }
    return lf;
}

// The format with the control's font filled in for an empty face or a height of 0.
Format RichEdit::Resolved(Format f) const {
    const LOGFONTA lf = ControlFont();
    if (f.face.empty()) {
        f.face = lf.lfFaceName;
    }
    if (f.twips <= 0) {
        f.twips = Scaled(ControlEm(), 1440, ScreenDpi());
    }
    return f;
}

int RichEdit::ControlEm() const {
    const HDC dc = GetDC(Window());
    TEXTMETRICA tm{};
    {
        FontScope scope(dc, Font());
        GetTextMetricsA(dc, &tm);
    }
    ReleaseDC(Window(), dc);
    return std::max(1, static_cast<int>(tm.tmHeight - tm.tmInternalLeading));
}

int RichEdit::FontOf(HDC dc, const Format& f) {
    for (size_t i = 0; i < m_fonts.size(); ++i) {
        if (m_fonts[i].format == f) {
            return static_cast<int>(i);
        }
    }
    LOGFONTA lf = ControlFont();
    const Format r = Resolved(f);
    CopyFace(lf.lfFaceName, r.face);
    if (f.twips > 0) {
        lf.lfHeight = -Scaled(f.twips, ScreenDpi(), 1440);
    }
    lf.lfWeight = (f.effects & CFE_BOLD) ? FW_BOLD : FW_NORMAL;
    lf.lfItalic = (f.effects & CFE_ITALIC) ? 1 : 0;
    lf.lfUnderline = (f.effects & CFE_UNDERLINE) ? 1 : 0;
    lf.lfStrikeOut = (f.effects & CFE_STRIKEOUT) ? 1 : 0;
    const HFONT font = CreateFontIndirectA(&lf);
    TEXTMETRICA tm{};
    {
        FontScope scope(dc, font);
        GetTextMetricsA(dc, &tm);
    }
    m_fonts.push_back(MadeFont{f, font, tm.tmHeight, tm.tmAscent});
    return static_cast<int>(m_fonts.size() - 1);
}

void RichEdit::DropFonts() {
    for (const MadeFont& f : m_fonts) {
        DeleteObject(f.font);
    }
    m_fonts.clear();
}

LRESULT RichEdit::SetCharFormat(WPARAM scope, const CHARFORMATA* cf) {
    if (!cf || cf->cbSize != sizeof(CHARFORMATA)) {
        return FALSE;
    }
    if (scope == SCF_DEFAULT) {
        // Characters without a format of their own follow the default.
        m_default = Applied(m_default, *cf);
        for (int& index : m_charFormat) {
            if (index >= 0 && m_formats[static_cast<size_t>(index)] == m_default) {
                index = -1;
            }
        }
    } else {
        const bool all = (scope & SCF_ALL) != 0;
        const size_t begin = all ? 0 : static_cast<size_t>(m_selection.cpMin);
        const size_t end = all ? m_text.size() : static_cast<size_t>(m_selection.cpMax);
        for (size_t i = begin; i < end; ++i) {
            m_charFormat[i] = Intern(Applied(FormatAt(i), *cf));
        }
    }
    Invalidate();
    return TRUE;
}

void RichEdit::Fill(CHARFORMATA& cf, const Format& f) const {
    const Format r = Resolved(f);
    cf.dwEffects = r.effects;
    cf.yHeight = r.twips;
    cf.yOffset = 0;
    cf.crTextColor = r.colour;
    cf.bCharSet = ControlFont().lfCharSet;
    cf.bPitchAndFamily = 0;
    CopyFace(cf.szFaceName, r.face);
}

LRESULT RichEdit::GetCharFormat(WPARAM scope, CHARFORMATA* cf) const {
    if (!cf || cf->cbSize != sizeof(CHARFORMATA)) {
        return 0;
    }
    const DWORD all = CFM_FACE | CFM_SIZE | CFM_COLOR | kEffects;
    if (scope == SCF_DEFAULT || m_text.empty()) {
        Fill(*cf, m_default);
        return cf->dwMask = all;
    }
    // The selection's first character (the one before an empty selection) gives the values; the
    // mask keeps what every selected character shares.
    const size_t begin = static_cast<size_t>(m_selection.cpMin);
    const size_t end = static_cast<size_t>(m_selection.cpMax);
    const size_t first = begin < end ? begin : (begin > 0 ? begin - 1 : 0);
    const Format& f = FormatAt(first);
    DWORD mask = all;
    for (size_t i = first + 1; i < end; ++i) {
        mask &= Agreeing(f, FormatAt(i));
    }
    Fill(*cf, f);
    return cf->dwMask = mask;
}

LRESULT RichEdit::SetSelection(const CHARRANGE* range) {
    if (!range) {
        return static_cast<LRESULT>(m_selection.cpMax);
    }
    const LONG length = static_cast<LONG>(m_text.size());
    // cpMin -1 leaves nothing selected at the end; cpMax -1 (or past the text) is the end.
    LONG first = range->cpMin < 0 ? length : std::min(range->cpMin, length);
    LONG last = range->cpMin < 0 ? length : (range->cpMax < 0 ? length : std::min(range->cpMax, length));
    if (last < first) {
        std::swap(first, last);
    }
    m_selection = CHARRANGE{first, last};
    return last;
}

bool RichEdit::WholeWordAt(size_t at, size_t length) const {
    const auto word = [this](size_t i) {
        return std::isalnum(static_cast<unsigned char>(m_text[i])) || m_text[i] == '_';
    };
    return (at == 0 || !word(at - 1)) && (at + length >= m_text.size() || !word(at + length));
}

LRESULT RichEdit::Find(WPARAM flags, FINDTEXTEXA* find) const {
    if (!find || !find->lpstrText) {
        return -1;
    }
    const std::string_view wanted(find->lpstrText);
    const size_t length = m_text.size();
    const size_t from = std::min(static_cast<size_t>(std::max<LONG>(find->chrg.cpMin, 0)), length);
    const size_t to = find->chrg.cpMax < 0 ? length : std::min(static_cast<size_t>(find->chrg.cpMax), length);
    const auto same = [flags](char a, char b) {
        return (flags & FR_MATCHCASE) ? a == b
                                       : std::tolower(static_cast<unsigned char>(a)) ==
                                             std::tolower(static_cast<unsigned char>(b));
    };
    // The search goes forward from cpMin; the match lies wholly before cpMax.
    for (size_t at = from; !wanted.empty() && at + wanted.size() <= to; ++at) {
        if (std::equal(wanted.begin(), wanted.end(), m_text.begin() + static_cast<ptrdiff_t>(at), same) &&
            (!(flags & FR_WHOLEWORD) || WholeWordAt(at, wanted.size()))) {
            find->chrgText = CHARRANGE{static_cast<LONG>(at), static_cast<LONG>(at + wanted.size())};
            return static_cast<LRESULT>(at);
        }
    }
    find->chrgText = CHARRANGE{-1, -1};
    return -1;
}

LRESULT RichEdit::SetTabStops(WPARAM count, const int* stops) {
    if (count > 0 && !stops) {
        return FALSE;
    }
    if (std::any_of(stops, stops + count, [](int u) { return u <= 0; })) {
        return FALSE;
    }
    m_tabUnits.assign(stops, stops + count);
    Invalidate();
    return TRUE;
}

// The next tab stop after x. Dialog units are those of a dialog in the control's font: a
// quarter of three quarters of its point size, in pixels at the screen's density.
int RichEdit::NextTab(int x) const {
    const int dpi = ScreenDpi();
    const int points = std::max(1, Scaled(ControlEm(), 72, dpi));
    const auto pixels = [&](int units) { return std::max(1, Scaled(units * points * 3, dpi, 4 * 4 * 96)); };
    for (const int units : m_tabUnits.size() == 1 ? std::vector<int>{} : m_tabUnits) {
        if (pixels(units) > x) {
            return pixels(units);
        }
    }
    // One stop: every so many units; after the last of several (or none): the default spacing.
    const int every = pixels(m_tabUnits.size() == 1 ? m_tabUnits[0] : kDefaultTabUnits);
    return (x / every + 1) * every;
}

// Adds the pieces of characters [begin, end) (one word, or spaces) at x, one per format.
void RichEdit::Measure(HDC dc, size_t begin, size_t end, int& x, Line& line) {
    for (size_t i = begin; i < end;) {
        size_t j = i + 1;
        while (j < end && FormatAt(j) == FormatAt(i)) {
            ++j;
        }
        const int index = FontOf(dc, FormatAt(i));
        const MadeFont& font = m_fonts[static_cast<size_t>(index)];
        line.pieces.push_back(Piece{i, j, x, index});
        line.height = std::max(line.height, font.height);
        line.ascent = std::max(line.ascent, font.ascent);
        FontScope scope(dc, font.font);
        x += TextWidth(dc, std::string_view(m_text).substr(i, j - i));
        i = j;
    }
}

std::vector<Line> RichEdit::Layout(HDC dc, int width) {
    std::vector<Line> lines(1);
    int x = 0;
    const auto newLine = [&] {
        lines.push_back(Line{});
        x = 0;
    };
    const auto isBreak = [](char c) { return c == '\r' || c == '\n'; };
    for (size_t i = 0; i < m_text.size();) {
        const char c = m_text[i];
        if (isBreak(c)) {
            i += (c == '\r' && i + 1 < m_text.size() && m_text[i + 1] == '\n') ? 2 : 1;
            newLine();
            continue;
        }
        if (c == '\t') {
            Line& line = lines.back();
            const MadeFont& font = m_fonts[static_cast<size_t>(FontOf(dc, FormatAt(i)))];
            line.height = std::max(line.height, font.height);
            line.ascent = std::max(line.ascent, font.ascent);
            x = NextTab(x);
            ++i;
            continue;
        }
        size_t end = i + 1;
        while (end < m_text.size() && m_text[end] != '\t' && !isBreak(m_text[end]) &&
               (m_text[end] == ' ') == (c == ' ')) {
            ++end;
        }
        Line word;
        int wordEnd = x;
        Measure(dc, i, end, wordEnd, word);
        // A word that does not fit goes to a new line, unless it starts one already.
        if (c != ' ' && Multiline() && x > 0 && wordEnd > width) {
            newLine();
            word = Line{};
            wordEnd = 0;
            Measure(dc, i, end, wordEnd, word);
        }
        Line& line = lines.back();
        line.pieces.insert(line.pieces.end(), word.pieces.begin(), word.pieces.end());
        line.height = std::max(line.height, word.height);
        line.ascent = std::max(line.ascent, word.ascent);
        x = wordEnd;
        i = end;
    }
    // An empty line is as high as the default format's font.
    int top = 0;
    for (Line& line : lines) {
        if (line.height == 0) {
            const MadeFont& font = m_fonts[static_cast<size_t>(FontOf(dc, m_default))];
            line.height = font.height;
            line.ascent = font.ascent;
        }
        line.top = top;
        top += line.height;
    }
    return lines;
}

RECT RichEdit::TextArea(bool withBar) const {
    RECT area = Client();
    if (withBar) {
        area = m_bar.Left(area);
    }
    return RECT{area.left + kMargin, area.top + kMargin, area.right - kMargin, area.bottom - kMargin};
}

void RichEdit::Scroll(int lines) {
    m_bar.pos += lines;
    m_bar.Clamp();
    Invalidate();
}

void RichEdit::Paint(HDC dc) {
    const RECT client = Client();
    FillColour(dc, client, m_background == CLR_INVALID ? GetSysColor(COLOR_WINDOW) : m_background);
    RECT area = TextArea(false);
    std::vector<Line> lines = Layout(dc, area.right - area.left);
    m_bar.total = m_bar.page = 0;
    if ((Style() & WS_VSCROLL) && Multiline() && lines.back().top + lines.back().height > area.bottom - area.top) {
        area = TextArea(true);
        lines = Layout(dc, area.right - area.left);
        // Whole lines per page: the lines that fit from the first one.
        int page = 0;
        while (page < static_cast<int>(lines.size()) && lines[static_cast<size_t>(page)].top +
                                                                 lines[static_cast<size_t>(page)].height <=
                                                             area.bottom - area.top) {
            ++page;
        }
        m_bar.total = static_cast<int>(lines.size());
        m_bar.page = std::max(1, page);
        m_bar.Clamp();
        m_bar.Draw(dc, ScrollBar::BarOf(client));
    } else {
        m_bar.pos = 0;
    }
    SaveDC(dc);
    IntersectClipRect(dc, area.left, area.top, area.right, area.bottom);
    SetBkMode(dc, TRANSPARENT);
    const int shift = lines[static_cast<size_t>(m_bar.pos)].top;
    for (size_t l = static_cast<size_t>(m_bar.pos); l < lines.size(); ++l) {
        const Line& line = lines[l];
        const int top = area.top + line.top - shift;
        if (top >= area.bottom) {
            break;
        }
        for (const Piece& p : line.pieces) {
            const MadeFont& font = m_fonts[static_cast<size_t>(p.format)];
            const bool automatic = (font.format.effects & CFE_AUTOCOLOR) != 0;
            SetTextColor(dc, automatic ? GetSysColor(COLOR_WINDOWTEXT) : font.format.colour);
            FontScope scope(dc, font.font);
            ExtTextOutA(dc, area.left + p.x, top + line.ascent - font.ascent, 0, nullptr,
                        m_text.data() + p.begin, static_cast<UINT>(p.end - p.begin), nullptr);
        }
    }
    RestoreDC(dc, -1);
}

LRESULT RichEdit::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_SETTEXT: {
            const LRESULT result = DefWindowProcA(Window(), message, wParam, lParam);
            SetText(reinterpret_cast<LPCSTR>(lParam));
            return result;
        }
        case WM_GETDLGCODE:
            return DLGC_WANTARROWS;
        case WM_MOUSEWHEEL:
            Scroll(GET_WHEEL_DELTA_WPARAM(wParam) > 0 ? -kWheelLines : kWheelLines);
            return 0;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
            if (m_bar.Needed() && m_bar.Press(ScrollBar::BarOf(Client()), POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)})) {
                if (m_bar.Holding()) {
                    SetCapture(Window());
                }
                Invalidate();
            }
            return 0;
        case WM_MOUSEMOVE:
            if (m_bar.Drag(ScrollBar::BarOf(Client()), GET_Y_LPARAM(lParam))) {
                Invalidate();
            }
            return 0;
        case WM_LBUTTONUP:
            if (m_bar.Holding()) {
                m_bar.Release();
                ReleaseCapture();
            }
            return 0;
        case WM_KEYDOWN:
            if (wParam == VK_UP || wParam == VK_DOWN) {
                Scroll(wParam == VK_UP ? -1 : 1);
            } else if (wParam == VK_PRIOR || wParam == VK_NEXT) {
                Scroll(wParam == VK_PRIOR ? -std::max(1, m_bar.page) : std::max(1, m_bar.page));
            }
            return 0;
        case WM_CHAR:
            return 0;  // nothing is typed
        case EM_SETBKGNDCOLOR: {
            const COLORREF old = m_background == CLR_INVALID ? GetSysColor(COLOR_WINDOW) : m_background;
            m_background = wParam ? CLR_INVALID : static_cast<COLORREF>(lParam);
            Invalidate();
            return static_cast<LRESULT>(old);
        }
        case EM_SETCHARFORMAT:
            return SetCharFormat(wParam, reinterpret_cast<const CHARFORMATA*>(lParam));
        case EM_GETCHARFORMAT:
            return GetCharFormat(wParam, reinterpret_cast<CHARFORMATA*>(lParam));
        case EM_EXSETSEL:
            return SetSelection(reinterpret_cast<const CHARRANGE*>(lParam));
        case EM_EXGETSEL:
            if (auto* out = reinterpret_cast<CHARRANGE*>(lParam)) {
                *out = m_selection;
            }
            return 0;
        case EM_FINDTEXTEX:
            return Find(wParam, reinterpret_cast<FINDTEXTEXA*>(lParam));
        case EM_SETTABSTOPS:
            return SetTabStops(wParam, reinterpret_cast<const int*>(lParam));
        case EM_SETREADONLY:
            return TRUE;  // read-only always
        default:
            return DefWindowProcA(Window(), message, wParam, lParam);
    }
}

LRESULT CALLBACK RichEditProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return ControlProc<RichEdit>(window, message, wParam, lParam);
}

// The class lives from the library's attach to its detach: the last FreeLibrary removes it.
BOOL RichEditDllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        RegisterControlClass(RICHEDIT_CLASSA, RichEditProc, CS_DBLCLKS, IDC_IBEAM, nullptr, instance);
    } else if (reason == DLL_PROCESS_DETACH) {
        UnregisterClassA(RICHEDIT_CLASSA, instance);
    }
    return TRUE;
}

}  // namespace
}  // namespace zeq::ui

static const ZEQ_DLL_EXPORT kExports[] = {
    ZEQ_DLL_EXPORT{1, "DllMain", reinterpret_cast<FARPROC>(&zeq::ui::RichEditDllMain)},
};
ZEQ_DLL_NAMED("RICHED32", zeq::ui::RichEditDllMain, kExports)
