// The tab control ("SysTabControl32"): one row of tabs along the top, the selected one raised
// and joined to the display area's frame below. The display area itself is left to the windows
// the parent lays there (a property sheet's pages), so the control never paints over them.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/ui/commctrl.h"
#include "platform/ui/common_controls.h"
#include "platform/ui/controls.h"

namespace zeq::ui {
namespace {

constexpr int kFirstTab = 2;  // where the first tab starts, leaving room for the raised one
constexpr int kRaise = 2;     // how far the selected tab stands out on each side and above
constexpr int kTextPad = 6;   // left and right of a tab's text
constexpr int kFrame = 2;     // the display area's raised frame
constexpr int kMargin = 2;    // between the frame and the display area

bool Contains(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

// The selected tab's rectangle: kRaise wider on each side and higher.
RECT Raised(RECT r) {
    r.left -= kRaise;
    r.right += kRaise;
    r.top -= kRaise;
    return r;
}

struct Tab {
    std::string text;
    int image = -1;
    LPARAM lParam = 0;
    DWORD state = 0;
};

class TabControl : public Control {
public:
    TabControl(HWND window, const CREATESTRUCTA&) : Control(window) {}
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    // Like the tool tips and bars, in the GUI font until told otherwise.
    HFONT DefaultFont() const override { return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)); }
    int Count() const { return static_cast<int>(m_tabs.size()); }
    int RowHeight() const { return FontLineHeight() + 6; }
    // The tab's rectangle as an unselected tab (the selected one is drawn kRaise larger).
    RECT ItemRect(int index) const;
    int HitTest(POINT p) const;
    void AdjustRect(BOOL larger, RECT& rect) const;
    LRESULT Insert(int index, const TCITEMA* item);
    LRESULT Get(int index, TCITEMA* item) const;
    LRESULT Set(int index, const TCITEMA* item);
    LRESULT Delete(int index);
    // The selection as a user makes it: asked with TCN_SELCHANGING, told with TCN_SELCHANGE.
    void Choose(int index);
    void KeyDown(WPARAM key, LPARAM lParam);
    void Paint(HDC dc) override;
    void PaintTab(HDC dc, int index) const;

    std::vector<Tab> m_tabs;
    int m_selected = -1;
};

RECT TabControl::ItemRect(int index) const {
    HDC dc = GetDC(Window());
    int left = kFirstTab;
    int right = left;
    {
        const FontScope font(dc, Font());
        for (int i = 0; i <= index; ++i) {
            left = right;
            right = left + TextWidth(dc, m_tabs[static_cast<size_t>(i)].text) + 2 * kTextPad;
        }
    }
    ReleaseDC(Window(), dc);
    return RECT{left, kRaise, right, RowHeight()};
}

int TabControl::HitTest(POINT p) const {
    for (int i = 0; i < Count(); ++i) {
        const RECT r = i == m_selected ? Raised(ItemRect(i)) : ItemRect(i);
        if (Contains(r, p)) {
            return i;
        }
    }
    return -1;
}

void TabControl::AdjustRect(BOOL larger, RECT& rect) const {
    const int inset = kFrame + kMargin;
    const int top = RowHeight() + kMargin;
    if (larger) {
        rect.left -= inset;
        rect.right += inset;
        rect.top -= top;
        rect.bottom += inset;
    } else {
        rect.left += inset;
        rect.right -= inset;
        rect.top += top;
        rect.bottom -= inset;
    }
}

LRESULT TabControl::Insert(int index, const TCITEMA* item) {
    if (!item || index < 0) {
        return -1;
    }
    index = std::min(index, Count());
    m_tabs.insert(m_tabs.begin() + index, Tab{});
    Set(index, item);
    if (m_selected >= index) {
        ++m_selected;
    }
    Invalidate();
    return index;
}

LRESULT TabControl::Get(int index, TCITEMA* item) const {
    if (!item || index < 0 || index >= Count()) {
        return FALSE;
    }
    const Tab& t = m_tabs[static_cast<size_t>(index)];
    if ((item->mask & TCIF_TEXT) && item->pszText && item->cchTextMax > 0) {
        const size_t n = std::min(t.text.size(), static_cast<size_t>(item->cchTextMax - 1));
        t.text.copy(item->pszText, n);
        item->pszText[n] = '\0';
    }
    if (item->mask & TCIF_IMAGE) {
        item->iImage = t.image;
    }
    if (item->mask & TCIF_PARAM) {
        item->lParam = t.lParam;
    }
    if (item->mask & TCIF_STATE) {
        item->dwState = t.state & item->dwStateMask;
    }
    return TRUE;
}

LRESULT TabControl::Set(int index, const TCITEMA* item) {
    if (!item || index < 0 || index >= Count()) {
        return FALSE;
    }
    Tab& t = m_tabs[static_cast<size_t>(index)];
    if (item->mask & TCIF_TEXT) {
        t.text = item->pszText && item->pszText != LPSTR_TEXTCALLBACKA ? item->pszText : "";
    }
    if (item->mask & TCIF_IMAGE) {
        t.image = item->iImage;
    }
    if (item->mask & TCIF_PARAM) {
        t.lParam = item->lParam;
    }
    if (item->mask & TCIF_STATE) {
        t.state = (t.state & ~item->dwStateMask) | (item->dwState & item->dwStateMask);
    }
    Invalidate();
    return TRUE;
}

LRESULT TabControl::Delete(int index) {
    if (index < 0 || index >= Count()) {
        return FALSE;
    }
    m_tabs.erase(m_tabs.begin() + index);
    if (m_selected == index) {
        m_selected = -1;
    } else if (m_selected > index) {
        --m_selected;
    }
    Invalidate();
    return TRUE;
}

void TabControl::Choose(int index) {
    if (index < 0 || index >= Count() || index == m_selected) {
        return;
    }
    NMHDR n{};
    if (Notify(n, TCN_SELCHANGING) != 0 || !IsWindow(Window())) {
        return;
    }
    m_selected = index;
    Invalidate();
    NMHDR changed{};
    Notify(changed, TCN_SELCHANGE);
}

void TabControl::KeyDown(WPARAM key, LPARAM lParam) {
    NMTCKEYDOWN n{};
    n.wVKey = static_cast<WORD>(key);
    n.flags = static_cast<UINT>(HIWORD(lParam));
    Notify(n.hdr, TCN_KEYDOWN);
    if (Count() == 0 || !IsWindow(Window())) {
        return;
    }
    switch (key) {
        case VK_LEFT:
            Choose(std::max(0, m_selected - 1));
            break;
        case VK_RIGHT:
            Choose(std::min(Count() - 1, m_selected + 1));
            break;
        case VK_HOME:
            Choose(0);
            break;
        case VK_END:
            Choose(Count() - 1);
            break;
        default:
            break;
    }
}

void TabControl::PaintTab(HDC dc, int index) const {
    const bool selected = index == m_selected;
    RECT r = selected ? Raised(ItemRect(index)) : ItemRect(index);
    if (selected) {
        r.bottom += kFrame;  // over the frame's top edge: the tab opens into the display area
    }
    FillSystem(dc, r, COLOR_3DFACE);
    // Left and top in the highlight, right in the shadows, with rounded upper corners.
    const auto line = [dc](int colour, int x0, int y0, int x1, int y1) {
        const HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(colour));
        const HGDIOBJ old = SelectObject(dc, pen);
        MoveToEx(dc, x0, y0, nullptr);
        LineTo(dc, x1, y1);
        SelectObject(dc, old);
        DeleteObject(pen);
    };
    const int bottom = selected ? r.bottom - 1 : r.bottom;
    line(COLOR_BTNHIGHLIGHT, r.left, bottom, r.left, r.top + 2);
    line(COLOR_BTNHIGHLIGHT, r.left + 1, r.top + 1, r.left + 2, r.top);
    line(COLOR_BTNHIGHLIGHT, r.left + 2, r.top, r.right - 2, r.top);
    line(COLOR_3DDKSHADOW, r.right - 2, r.top + 1, r.right - 1, r.top + 2);
    line(COLOR_3DDKSHADOW, r.right - 1, r.top + 2, r.right - 1, bottom);
    line(COLOR_BTNSHADOW, r.right - 2, r.top + 2, r.right - 2, bottom);
    const Tab& t = m_tabs[static_cast<size_t>(index)];
    RECT text{r.left + kTextPad, r.top + 1, r.right - kTextPad, selected ? r.bottom - kFrame : r.bottom};
    const UINT format = DT_CENTER | DT_VCENTER | DT_SINGLELINE;
    if (Enabled()) {
        SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
        DrawTextA(dc, t.text.c_str(), static_cast<int>(t.text.size()), &text, format);
    } else {
        DrawDisabledText(dc, t.text.c_str(), text, format);
    }
    if (selected && Focused()) {
        RECT focus{text.left - (kTextPad - 3), text.top + 1, text.right + (kTextPad - 3), text.bottom - 1};
        DrawFocusRect(dc, &focus);
    }
}

void TabControl::Paint(HDC dc) {
    const RECT client = Client();
    const int row = RowHeight();
    // The strip behind the tabs and the frame; the display area inside it stays as it is.
    FillSystem(dc, RECT{client.left, client.top, client.right, row}, COLOR_3DFACE);
    const RECT frame{client.left, row, client.right, client.bottom};
    DrawEdgeOf(dc, frame, Edge::Raised);
    const FontScope font(dc, Font());
    SetBkMode(dc, TRANSPARENT);
    for (int i = 0; i < Count(); ++i) {
        if (i != m_selected) {
            PaintTab(dc, i);
        }
    }
    if (m_selected >= 0) {
        PaintTab(dc, m_selected);
    }
}

LRESULT TabControl::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case TCM_GETITEMCOUNT:
            return Count();
        case TCM_INSERTITEMA:
            return Insert(static_cast<int>(wParam), reinterpret_cast<const TCITEMA*>(lParam));
        case TCM_GETITEMA:
            return Get(static_cast<int>(wParam), reinterpret_cast<TCITEMA*>(lParam));
        case TCM_SETITEMA:
            return Set(static_cast<int>(wParam), reinterpret_cast<const TCITEMA*>(lParam));
        case TCM_DELETEITEM:
            return Delete(static_cast<int>(wParam));
        case TCM_DELETEALLITEMS:
            m_tabs.clear();
            m_selected = -1;
            Invalidate();
            return TRUE;
        case TCM_GETITEMRECT:
            if (!lParam || static_cast<int>(wParam) < 0 || static_cast<int>(wParam) >= Count()) {
                return FALSE;
            }
            *reinterpret_cast<RECT*>(lParam) = ItemRect(static_cast<int>(wParam));
            return TRUE;
        case TCM_GETCURSEL:
        case TCM_GETCURFOCUS:
            return m_selected;
        case TCM_SETCURSEL: {
            const int index = static_cast<int>(wParam);
            if (index < 0 || index >= Count()) {
                return -1;
            }
            const int previous = m_selected;
            m_selected = index;
            Invalidate();
            return previous;
        }
        case TCM_SETCURFOCUS:
            Choose(static_cast<int>(wParam));
            return 0;
        case TCM_HITTEST: {
            auto* info = reinterpret_cast<TCHITTESTINFO*>(lParam);
            if (!info) {
                return -1;
            }
            const int hit = HitTest(info->pt);
            info->flags = hit < 0 ? TCHT_NOWHERE : TCHT_ONITEMLABEL;
            return hit;
        }
        case TCM_ADJUSTRECT:
            if (lParam) {
                AdjustRect(static_cast<BOOL>(wParam), *reinterpret_cast<RECT*>(lParam));
            }
            return 0;
        case WM_LBUTTONDOWN: {
            const int hit = HitTest(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
            if (hit >= 0 && !(Style() & TCS_FOCUSNEVER)) {
                SetFocus(Window());
            }
            Choose(hit);
            return 0;
        }
        case WM_KEYDOWN:
            KeyDown(wParam, lParam);
            return 0;
        case WM_GETDLGCODE:
            return DLGC_WANTARROWS;
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
        case WM_ENABLE:
            Invalidate();
            return 0;
        default:
            return DefWindowProcA(Window(), message, wParam, lParam);
    }
}

}  // namespace

LRESULT CALLBACK TabControlProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return ControlProc<TabControl>(window, message, wParam, lParam);
}

}  // namespace zeq::ui
