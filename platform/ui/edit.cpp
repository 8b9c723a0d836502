// The "Edit" class: a text with a caret and a selection, typed into, single or multi line,
// password and read-only. The text is the window's text; lines of a multi-line edit end at CR LF
// and, without ES_AUTOHSCROLL, wrap at the last space that fits the width (or inside a word too
// long for it); a single-line edit scrolls sideways to keep the caret in view.
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "platform/ui/controls.h"
#include "platform/ui/standard_controls.h"

namespace zeq::ui {
namespace {

constexpr size_t kDefaultLimit = 0x7FFFFFFE;
constexpr int kMargin = 2;  // pixels left of the text

class Edit : public Control {
public:
    Edit(HWND window, const CREATESTRUCTA& cs)
        : Control(window), m_password((cs.style & ES_PASSWORD) ? '*' : 0) {}
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    bool Multiline() const { return (Style() & ES_MULTILINE) != 0; }
    bool ReadOnly() const { return (Style() & ES_READONLY) != 0; }
    size_t SelStart() const { return std::min(m_anchor, m_caret); }
    size_t SelEnd() const { return std::max(m_anchor, m_caret); }
    // The text as shown: the password character in place of each character.
    std::string Shown(const std::string& text) const {
        return m_password ? std::string(text.size(), m_password) : text;
    }
    bool Wraps() const { return Multiline() && !(Style() & ES_AUTOHSCROLL); }
    // Line starts (offsets) of the text.
    std::vector<size_t> LineStarts(const std::string& text) const;
    // Adds the starts of the wrapped lines inside [begin, end), which starts a line.
    void WrapLine(HDC dc, const std::string& shown, size_t begin, size_t end, int width,
                  std::vector<size_t>& starts) const;
    size_t LineOf(const std::vector<size_t>& starts, size_t offset) const;
    size_t LineEnd(const std::string& text, const std::vector<size_t>& starts, size_t line) const;

    void SetText(std::string text, bool notify);
    // Replaces the selection as the user or EM_REPLACESEL does: cut to the limit (EN_MAXTEXT
    // when something was left out); false when nothing could go in.
    bool ReplaceSelection(std::string text);
    void MoveCaret(size_t to, bool extend);
    void Char(char c);
    void Key(WPARAM key);
    size_t OffsetAt(POINT p);
    LRESULT GetSel(WPARAM wParam, LPARAM lParam) const;
    void SetSel(LPARAM start, LPARAM end);
    LRESULT DialogCode(const MSG* msg) const;
    void Paint(HDC dc) override;

    size_t m_anchor = 0;
    size_t m_caret = 0;
    size_t m_limit = kDefaultLimit;
    char m_password;
    int m_scroll = 0;  // pixels the single line is scrolled left
    bool m_modified = false;
    bool m_selecting = false;
};

std::vector<size_t> Edit::LineStarts(const std::string& text) const {
    std::vector<size_t> starts{0};
    if (!Multiline()) {
        return starts;
    }
    std::vector<size_t> hard{0};
    for (size_t i = text.find("\r\n"); i != std::string::npos; i = text.find("\r\n", i + 2)) {
        hard.push_back(i + 2);
    }
    if (!Wraps()) {
        return hard;
    }
    const HDC dc = GetDC(Window());
    FontScope font(dc, Font());
    const std::string shown = Shown(text);
    const int width = std::max(1, static_cast<int>(Client().right) - 2 * kMargin);
    starts.clear();
    for (size_t line = 0; line < hard.size(); ++line) {
        starts.push_back(hard[line]);
        const size_t end = line + 1 < hard.size() ? hard[line + 1] - 2 : text.size();
        WrapLine(dc, shown, hard[line], end, width, starts);
    }
    ReleaseDC(Window(), dc);
    return starts;
}

void Edit::WrapLine(HDC dc, const std::string& shown, size_t begin, size_t end, int width,
                    std::vector<size_t>& starts) const {
    const std::string_view all(shown);
    while (TextWidth(dc, all.substr(begin, end - begin)) > width) {
        // The longest part that fits, at least one character.
        size_t fits = begin + 1;
        while (fits < end && TextWidth(dc, all.substr(begin, fits + 1 - begin)) <= width) {
            ++fits;
        }
        // Break after the last space in it; spaces at the break stay on the line they end.
        const size_t space = all.substr(begin, fits - begin + 1).find_last_of(' ');
        size_t next = space != std::string_view::npos && space > 0 ? begin + space + 1 : fits;
        while (next < end && all[next] == ' ') {
            ++next;
        }
        if (next >= end) {
            return;
        }
        starts.push_back(next);
        begin = next;
    }
}

size_t Edit::LineOf(const std::vector<size_t>& starts, size_t offset) const {
    return static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), offset) -
                               starts.begin()) -
           1;
}

size_t Edit::LineEnd(const std::string& text, const std::vector<size_t>& starts,
                     size_t line) const {
    if (line + 1 >= starts.size()) {
        return text.size();
    }
    // A wrapped line ends where the next begins; one that ended at CR LF before it.
    const size_t next = starts[line + 1];
    return next >= 2 && text.compare(next - 2, 2, "\r\n") == 0 ? next - 2 : next;
}

void Edit::SetText(std::string text, bool notify) {
    DefWindowProcA(Window(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
    m_caret = std::min(m_caret, text.size());
    m_anchor = std::min(m_anchor, text.size());
    Invalidate();
    if (notify) {
        Command(EN_UPDATE);
        Command(EN_CHANGE);
    }
}

bool Edit::ReplaceSelection(std::string text) {
    std::string now = Text();
    const size_t start = SelStart();
    const size_t room = m_limit - std::min(m_limit, now.size() - (SelEnd() - start));
    if (!Multiline()) {
        text = text.substr(0, text.find_first_of("\r\n"));
    }
    const bool cut = text.size() > room;
    text.resize(std::min(text.size(), room));
    if (cut) {
        Command(EN_MAXTEXT);
    }
    if (text.empty() && start == SelEnd()) {
        return false;
    }
    now.replace(start, SelEnd() - start, text);
    m_anchor = m_caret = start + text.size();
    m_modified = true;
    SetText(std::move(now), true);
    return true;
}

void Edit::MoveCaret(size_t to, bool extend) {
    m_caret = std::min(to, Text().size());
    if (!extend) {
        m_anchor = m_caret;
    }
    Invalidate();
}

void Edit::Char(char c) {
    if (ReadOnly()) {
        return;
    }
    if (c == '\b') {
        if (SelStart() == SelEnd() && m_caret > 0) {
            const std::string text = Text();
            m_anchor = m_caret - (m_caret >= 2 && text.compare(m_caret - 2, 2, "\r\n") == 0 ? 2 : 1);
        }
        ReplaceSelection("");
        return;
    }
    if (c == '\r' && Multiline()) {
        ReplaceSelection("\r\n");
        return;
    }
    if (static_cast<unsigned char>(c) < 0x20) {
        return;
    }
    if ((Style() & ES_NUMBER) && !std::isdigit(static_cast<unsigned char>(c))) {
        MessageBeep(MB_OK);
        return;
    }
    if (Style() & ES_UPPERCASE) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    } else if (Style() & ES_LOWERCASE) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (!ReplaceSelection(std::string(1, c))) {
        MessageBeep(MB_OK);
    }
}

void Edit::Key(WPARAM key) {
    const bool shift = GetKeyState(VK_SHIFT) < 0;
    const std::string text = Text();
    const std::vector<size_t> starts = LineStarts(text);
    const size_t line = LineOf(starts, m_caret);
    switch (key) {
        case VK_LEFT:
            if (!shift && SelStart() != SelEnd()) {
                MoveCaret(SelStart(), false);
            } else if (m_caret > 0) {
                MoveCaret(m_caret - (m_caret >= 2 && text.compare(m_caret - 2, 2, "\r\n") == 0 ? 2 : 1),
                          shift);
            }
            return;
        case VK_RIGHT:
            if (!shift && SelStart() != SelEnd()) {
                MoveCaret(SelEnd(), false);
            } else if (m_caret < text.size()) {
                MoveCaret(m_caret + (text.compare(m_caret, 2, "\r\n") == 0 ? 2 : 1), shift);
            }
            return;
        case VK_HOME:
            MoveCaret(starts[line], shift);
            return;
        case VK_END:
            MoveCaret(LineEnd(text, starts, line), shift);
            return;
        case VK_UP:
        case VK_DOWN: {
            if (!Multiline() || (key == VK_UP ? line == 0 : line + 1 >= starts.size())) {
                return;
            }
            const size_t to = key == VK_UP ? line - 1 : line + 1;
            const size_t column = m_caret - starts[line];
            MoveCaret(std::min(starts[to] + column, LineEnd(text, starts, to)), shift);
            return;
        }
        case VK_DELETE:
            if (ReadOnly()) {
                return;
            }
            if (SelStart() == SelEnd() && m_caret < text.size()) {
                m_anchor = m_caret + (text.compare(m_caret, 2, "\r\n") == 0 ? 2 : 1);
            }
            ReplaceSelection("");
            return;
        default:
            return;
    }
}

size_t Edit::OffsetAt(POINT p) {
    const std::string text = Text();
    const std::vector<size_t> starts = LineStarts(text);
    const HDC dc = GetDC(Window());
    FontScope font(dc, Font());
    const int height = std::max(1, LineHeight(dc));
    const size_t line = std::min<size_t>(static_cast<size_t>(std::max<LONG>(p.y, 0) / height),
                                         starts.size() - 1);
    const std::string shown = Shown(text);
    size_t at = starts[line];
    const size_t end = LineEnd(text, starts, line);
    const int x = p.x - kMargin + m_scroll;
    while (at < end) {
        const int before = TextWidth(dc, std::string_view(shown).substr(starts[line], at - starts[line]));
        const int after =
            TextWidth(dc, std::string_view(shown).substr(starts[line], at + 1 - starts[line]));
        if (x < (before + after) / 2) {
            break;
        }
        ++at;
    }
    ReleaseDC(Window(), dc);
    return at;
}

LRESULT Edit::GetSel(WPARAM wParam, LPARAM lParam) const {
    if (auto* start = reinterpret_cast<DWORD*>(wParam)) {
        *start = static_cast<DWORD>(SelStart());
    }
    if (auto* end = reinterpret_cast<DWORD*>(lParam)) {
        *end = static_cast<DWORD>(SelEnd());
    }
    return MAKELONG(std::min<size_t>(SelStart(), 0xFFFF), std::min<size_t>(SelEnd(), 0xFFFF));
}

// EM_SETSEL: -1 as the start takes the selection away; -1 (or beyond the text) as the end is the
// text's end; the caret goes to the end given.
void Edit::SetSel(LPARAM start, LPARAM end) {
    const auto size = static_cast<LPARAM>(Text().size());
    if (static_cast<int>(start) == -1) {
        m_anchor = m_caret;
    } else {
        const auto clamp = [size](LPARAM v) {
            return static_cast<size_t>(static_cast<int>(v) < 0 || v > size ? size : v);
        };
        m_anchor = clamp(start);
        m_caret = clamp(end);
    }
    Invalidate();
}

// Enter belongs to a multi-line edit with ES_WANTRETURN; the other keys it takes are characters,
// arrows and the selection.
LRESULT Edit::DialogCode(const MSG* msg) const {
    LRESULT code = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
    if (msg && Multiline() && (Style() & ES_WANTRETURN) &&
        ((msg->message == WM_KEYDOWN && msg->wParam == VK_RETURN) ||
         (msg->message == WM_CHAR && msg->wParam == '\r'))) {
        code |= DLGC_WANTMESSAGE;
    }
    return code;
}

void Edit::Paint(HDC dc) {
    const RECT client = Client();
    const bool grey = ReadOnly() || !Enabled();
    const HBRUSH brush = ParentColours(dc, grey ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT);
    FillRect(dc, &client, brush);
    FontScope font(dc, Font());
    const std::string text = Text();
    const std::string shown = Shown(text);
    const std::vector<size_t> starts = LineStarts(text);
    const int height = LineHeight(dc);
    const bool showSelection = Focused() || (Style() & ES_NOHIDESEL);
    if (!Enabled()) {
        SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
    }
    // A single line keeps the caret in view.
    if (!Multiline()) {
        const int caretX = TextWidth(dc, std::string_view(shown).substr(0, m_caret));
        const int width = client.right - 2 * kMargin;
        m_scroll = std::clamp(m_scroll, std::max(0, caretX - width), caretX);
    }
    for (size_t line = 0; line < starts.size(); ++line) {
        const size_t begin = starts[line];
        const size_t end = LineEnd(text, starts, line);
        int x = kMargin - m_scroll;
        const int y = static_cast<int>(line) * height;
        // Three runs: before, in and after the selection.
        const size_t cuts[] = {begin, std::clamp(SelStart(), begin, end),
                               std::clamp(SelEnd(), begin, end), end};
        for (int run = 0; run < 3; ++run) {
            const std::string_view part =
                std::string_view(shown).substr(cuts[run], cuts[run + 1] - cuts[run]);
            if (part.empty()) {
                continue;
            }
            const bool selected = run == 1 && showSelection;
            COLORREF oldText = 0;
            if (selected) {
                oldText = SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
                SetBkColor(dc, GetSysColor(COLOR_HIGHLIGHT));
            }
            SetBkMode(dc, selected ? OPAQUE : TRANSPARENT);
            ExtTextOutA(dc, x, y, 0, nullptr, part.data(), static_cast<UINT>(part.size()), nullptr);
            if (selected) {
                SetTextColor(dc, oldText);
            }
            x += TextWidth(dc, part);
        }
    }
    if (Focused() && SelStart() == SelEnd()) {
        const size_t line = LineOf(starts, m_caret);
        const int x = kMargin - m_scroll +
                      TextWidth(dc, std::string_view(shown).substr(starts[line], m_caret - starts[line]));
        const int y = static_cast<int>(line) * height;
        FillColour(dc, RECT{x, y, x + 1, y + height}, GetSysColor(COLOR_WINDOWTEXT));
    }
}

LRESULT Edit::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_GETDLGCODE:
            return DialogCode(reinterpret_cast<const MSG*>(lParam));
        case WM_SETTEXT: {
            std::string text = lParam ? reinterpret_cast<LPCSTR>(lParam) : "";
            text.resize(std::min(text.size(), m_limit));
            m_anchor = m_caret = 0;
            m_modified = false;
            SetText(std::move(text), true);
            return TRUE;
        }
        case WM_CHAR:
            Char(static_cast<char>(wParam));
            return 0;
        case WM_KEYDOWN:
            Key(wParam);
            return 0;
        case WM_LBUTTONDOWN:
            SetFocus(Window());
            MoveCaret(OffsetAt(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}),
                      (wParam & MK_SHIFT) != 0);
            SetCapture(Window());
            m_selecting = true;
            return 0;
        case WM_MOUSEMOVE:
            if (m_selecting) {
                MoveCaret(OffsetAt(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}), true);
            }
            return 0;
        case WM_LBUTTONUP:
            if (m_selecting) {
                m_selecting = false;
                ReleaseCapture();
            }
            return 0;
        case WM_CAPTURECHANGED:
            m_selecting = false;
            return 0;
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
            Invalidate();
            Command(message == WM_SETFOCUS ? EN_SETFOCUS : EN_KILLFOCUS);
            return 0;
        case WM_ENABLE:
            Invalidate();
            return 0;
        case EM_GETSEL:
            return GetSel(wParam, lParam);
        case EM_SETSEL:
            SetSel(static_cast<LPARAM>(wParam), lParam);
            return 0;
        case EM_REPLACESEL:
            ReplaceSelection(lParam ? reinterpret_cast<LPCSTR>(lParam) : "");
            return 0;
        case EM_LIMITTEXT:
            m_limit = wParam ? static_cast<size_t>(wParam) : kDefaultLimit;
            return 0;
        case EM_GETLIMITTEXT:
            return static_cast<LRESULT>(m_limit);
        case EM_GETMODIFY:
            return m_modified;
        case EM_SETMODIFY:
            m_modified = wParam != 0;
            return 0;
        case EM_SETREADONLY: {
            const DWORD style = wParam ? Style() | ES_READONLY : Style() & ~ES_READONLY;
            SetWindowLongPtrA(Window(), GWL_STYLE, static_cast<LONG>(style));
            Invalidate();
            return TRUE;
        }
        case EM_SETPASSWORDCHAR:
            m_password = static_cast<char>(wParam);
            Invalidate();
            return 0;
        case EM_GETPASSWORDCHAR:
            return static_cast<unsigned char>(m_password);
        case EM_GETLINECOUNT:
            return static_cast<LRESULT>(LineStarts(Text()).size());
        case EM_LINEINDEX: {
            const std::string text = Text();
            const std::vector<size_t> starts = LineStarts(text);
            const size_t line = static_cast<int>(wParam) < 0 ? LineOf(starts, m_caret) : wParam;
            return line < starts.size() ? static_cast<LRESULT>(starts[line]) : -1;
        }
        case EM_LINEFROMCHAR: {
            const std::string text = Text();
            const size_t at = static_cast<int>(wParam) < 0 ? m_caret : std::min(wParam, text.size());
            return static_cast<LRESULT>(LineOf(LineStarts(text), at));
        }
        default:
            break;
    }
    return DefWindowProcA(Window(), message, wParam, lParam);
}

}  // namespace

LRESULT CALLBACK EditProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return ControlProc<Edit>(window, message, wParam, lParam);
}

}  // namespace zeq::ui
