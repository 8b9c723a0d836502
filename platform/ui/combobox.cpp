// The "ComboBox" class: the chosen item's text (CBS_DROPDOWNLIST) or an edit (CBS_DROPDOWN)
// beside a button that drops a list down. The list is a popup window of the class "ComboLBox"
// that the combo box draws and runs itself, with the mouse captured while it is down.
#include <algorithm>
#include <utility>

#include "platform/ui/list_items.h"
#include "platform/ui/standard_controls.h"

namespace zeq::ui {
namespace {

constexpr int kEditId = 1001;

class ComboBox : public Control {
public:
    ComboBox(HWND window, const CREATESTRUCTA& cs)
        : Control(window), m_items((cs.style & CBS_SORT) != 0), m_droppedHeight(cs.cy) {}
    ~ComboBox() override {
        if (m_list) {
            DestroyWindow(m_list);
        }
    }
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam) override;
    void PaintList(HWND list, HDC dc);

protected:
    void FontChanged() override;

private:
    bool DropList() const { return (Style() & 0x3) == CBS_DROPDOWNLIST; }
    int ItemHeight() const { return FontLineHeight(); }
    int ClosedHeight() const { return ItemHeight() + 8; }
    RECT ButtonRect() const;
    void Create();
    void ShowText();
    // The selection moves to `index` (-1: none); the parent hears of a change the user made.
    void Select(int index, bool byUser);
    void Drop();
    void CloseUp(bool accept);
    RECT ListScreenRect() const;
    int ListIndexAt(POINT screen) const;
    void Mouse(UINT message, LPARAM lParam);
    void Key(WPARAM key);
    LRESULT DialogCode(const MSG* msg) const;
    void Paint(HDC dc) override;

    ItemList m_items;
    int m_selected = -1;
    int m_hot = -1;  // the highlighted row of the dropped list
    int m_top = 0;   // the dropped list's first row shown
    int m_droppedHeight;
    HWND m_edit = nullptr;
    HWND m_list = nullptr;
    bool m_settingText = false;
};

RECT ComboBox::ButtonRect() const {
    const RECT c = Client();
    return RECT{c.right - GetSystemMetrics(SM_CXVSCROLL), c.top, c.right, c.bottom};
}

void ComboBox::Create() {
    if (!DropList()) {
        const RECT b = ButtonRect();
        m_edit = CreateWindowExA(0, "Edit", "", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 0, 0, b.left,
                                 ClosedHeight(), Window(),
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(kEditId)), nullptr,
                                 nullptr);
    }
    FontChanged();
}

void ComboBox::FontChanged() {
    if (m_edit) {
        SendMessageA(m_edit, WM_SETFONT, reinterpret_cast<WPARAM>(Font()), FALSE);
    }
    // Closed, the box is one row high; the template's height is the dropped list's.
    RECT r{};
    GetWindowRect(Window(), &r);
    SetWindowPos(Window(), nullptr, 0, 0, r.right - r.left, ClosedHeight(),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    if (m_edit) {
        const RECT b = ButtonRect();
        MoveWindow(m_edit, 0, 0, b.left, ClosedHeight(), TRUE);
    }
}

void ComboBox::ShowText() {
    if (m_edit) {
        m_settingText = true;
        SetWindowTextA(m_edit, m_items.Valid(m_selected) ? m_items[m_selected].text.c_str() : "");
        m_settingText = false;
    }
    Invalidate();
}

void ComboBox::Select(int index, bool byUser) {
    index = m_items.Valid(index) ? index : -1;
    const bool changed = index != m_selected;
    m_selected = index;
    m_hot = index;
    ShowText();
    if (changed && byUser) {
        Command(CBN_SELCHANGE);
    }
}

RECT ComboBox::ListScreenRect() const {
    RECT r{};
    GetWindowRect(Window(), &r);
    const int rows = std::clamp((m_droppedHeight - ClosedHeight()) / ItemHeight(), 1,
                                std::max(1, m_items.Count()));
    return RECT{r.left, r.bottom, r.right, r.bottom + rows * ItemHeight() + 2};
}

void ComboBox::Drop() {
    if (m_list) {
        return;
    }
    Command(CBN_DROPDOWN);
    const RECT r = ListScreenRect();
    m_hot = m_selected;
    const int rows = (r.bottom - r.top - 2) / ItemHeight();
    m_top = std::clamp(m_selected - rows + 1, 0, std::max(0, m_items.Count() - rows));
    m_list = CreateWindowExA(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, "ComboLBox", "", WS_POPUP | WS_BORDER,
                             r.left, r.top, r.right - r.left, r.bottom - r.top, Window(), nullptr,
                             nullptr, nullptr);
    SetWindowLongPtrA(m_list, 0, reinterpret_cast<LONG_PTR>(this));
    ShowWindow(m_list, SW_SHOWNOACTIVATE);
    UpdateWindow(m_list);
    SetCapture(Window());
}

void ComboBox::CloseUp(bool accept) {
    if (!m_list) {
        return;
    }
    const HWND list = std::exchange(m_list, nullptr);
    DestroyWindow(list);
    if (GetCapture() == Window()) {
        ReleaseCapture();
    }
    if (accept && m_hot >= 0) {
        Select(m_hot, true);
    }
    Command(accept ? CBN_SELENDOK : CBN_SELENDCANCEL);
    Command(CBN_CLOSEUP);
}

int ComboBox::ListIndexAt(POINT screen) const {
    const RECT r = ListScreenRect();
    if (screen.x < r.left || screen.x >= r.right || screen.y < r.top + 1 || screen.y >= r.bottom - 1) {
        return -1;
    }
    const int index = m_top + (screen.y - r.top - 1) / ItemHeight();
    return index < m_items.Count() ? index : -1;
}

void ComboBox::Mouse(UINT message, LPARAM lParam) {
    POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    ClientToScreen(Window(), &p);
    const int index = m_list ? ListIndexAt(p) : -1;
    switch (message) {
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
            if (!m_list) {
                SetFocus(m_edit ? m_edit : Window());
                Drop();
            } else if (index < 0) {
                CloseUp(false);  // on the box again, or outside both
            }
            return;
        case WM_MOUSEMOVE:
            if (m_list && index >= 0 && index != m_hot) {
                m_hot = index;
                InvalidateRect(m_list, nullptr, TRUE);
            }
            return;
        case WM_LBUTTONUP:
            if (m_list && index >= 0) {
                m_hot = index;
                CloseUp(true);
            }
            return;
        default:
            return;
    }
}

void ComboBox::Key(WPARAM key) {
    if (key == VK_F4 || (key == VK_DOWN && GetKeyState(VK_MENU) < 0)) {
        m_list ? CloseUp(true) : Drop();
        return;
    }
    if (m_list && (key == VK_RETURN || key == VK_ESCAPE)) {
        CloseUp(key == VK_RETURN);
        return;
    }
    int to = m_list ? m_hot : m_selected;
    switch (key) {
        case VK_UP:
            to = to < 0 ? 0 : to - 1;
            break;
        case VK_DOWN:
            to = to + 1;
            break;
        case VK_HOME:
            to = 0;
            break;
        case VK_END:
            to = m_items.Count() - 1;
            break;
        default:
            return;
    }
    to = std::clamp(to, 0, m_items.Count() - 1);
    if (m_items.Count() == 0) {
        return;
    }
    if (m_list) {
        m_hot = to;
        const int rows = (ListScreenRect().bottom - ListScreenRect().top - 2) / ItemHeight();
        m_top = std::clamp(m_top, to - rows + 1, to);
        InvalidateRect(m_list, nullptr, TRUE);
    } else {
        Select(to, true);
    }
}

LRESULT ComboBox::DialogCode(const MSG* msg) const {
    LRESULT code = DLGC_WANTARROWS | DLGC_WANTCHARS;
    if (m_list && msg && msg->message == WM_KEYDOWN &&
        (msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE)) {
        code |= DLGC_WANTMESSAGE;  // they close the list, not the dialog
    }
    return code;
}

void ComboBox::Paint(HDC dc) {
    const RECT client = Client();
    const RECT button = ButtonRect();
    const bool enabled = Enabled();
    if (DropList()) {
        RECT field{client.left, client.top, button.left, client.bottom};
        FillRect(dc, &field, ParentColours(dc, WM_CTLCOLOREDIT));
        if (Focused() && !m_list) {
            FillSystem(dc, RECT{field.left + 2, field.top + 2, field.right - 2, field.bottom - 2},
                       COLOR_HIGHLIGHT);
            SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
        }
        if (m_items.Valid(m_selected)) {
            FontScope font(dc, Font());
            SetBkMode(dc, TRANSPARENT);
            RECT text{field.left + 4, field.top, field.right, field.bottom};
            const char* t = m_items[m_selected].text.c_str();
            enabled ? static_cast<void>(DrawTextA(dc, t, -1, &text,
                                                  DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX))
                    : DrawDisabledText(dc, t, text, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
        }
    }
    FillSystem(dc, button, COLOR_3DFACE);
    DrawEdgeOf(dc, button, m_list ? Edge::ButtonPushed : Edge::Button);
    DrawArrowGlyph(dc, button, Arrow::Down, GetSysColor(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
}

void ComboBox::PaintList(HWND list, HDC dc) {
    RECT client{};
    GetClientRect(list, &client);
    FillRect(dc, &client, ParentColours(dc, WM_CTLCOLORLISTBOX));
    FontScope font(dc, Font());
    PaintRows(dc, client, m_items, m_top, ItemHeight(), m_hot, -1);
}

LRESULT ComboBox::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    const auto text = [lParam] { return std::string(lParam ? reinterpret_cast<LPCSTR>(lParam) : ""); };
    const int selected = m_selected;
    LRESULT result = 0;
    switch (HandleItemMessage(m_items, kComboBoxItemMessages, message, wParam, lParam, m_selected,
                              result)) {
        case ItemMessage::Changed:
            if (selected >= 0 && m_selected < 0) {
                ShowText();  // the chosen row went
            }
            if (m_list) {
                InvalidateRect(m_list, nullptr, TRUE);
            }
            return result;
        case ItemMessage::Read:
            return result;
        case ItemMessage::NotOne:
            break;
    }
    switch (message) {
        case WM_CREATE:
            Create();
            return 0;
        case WM_GETDLGCODE:
            return DialogCode(reinterpret_cast<const MSG*>(lParam));
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
        case WM_LBUTTONUP:
        case WM_MOUSEMOVE:
            Mouse(message, lParam);
            return 0;
        case WM_CAPTURECHANGED:
            if (m_list && reinterpret_cast<HWND>(lParam) != Window()) {
                CloseUp(false);
            }
            return 0;
        case WM_KEYDOWN:
            Key(wParam);
            return 0;
        case WM_CHAR:
            if (DropList()) {  // the next item starting with the letter
                const int found =
                    m_items.Find(m_selected, std::string(1, static_cast<char>(wParam)), false);
                if (found >= 0) {
                    m_list ? static_cast<void>(m_hot = found) : Select(found, true);
                }
            }
            return 0;
        case WM_SETFOCUS:
            if (m_edit) {
                SetFocus(m_edit);
                SendMessageA(m_edit, EM_SETSEL, 0, -1);
            }
            Invalidate();
            Command(CBN_SETFOCUS);
            return 0;
        case WM_KILLFOCUS:
            CloseUp(false);
            Invalidate();
            Command(CBN_KILLFOCUS);
            return 0;
        case WM_ENABLE:
            if (m_edit) {
                EnableWindow(m_edit, static_cast<BOOL>(wParam));
            }
            Invalidate();
            return 0;
        case WM_COMMAND:  // from the edit: what the user typed
            if (reinterpret_cast<HWND>(lParam) == m_edit && !m_settingText) {
                if (HIWORD(wParam) == EN_CHANGE) {
                    Command(CBN_EDITCHANGE);
                } else if (HIWORD(wParam) == EN_UPDATE) {
                    Command(CBN_EDITUPDATE);
                }
            }
            return 0;
        case WM_SETTEXT:
            if (m_edit) {
                return SendMessageA(m_edit, WM_SETTEXT, wParam, lParam);
            } else {
                const int found = m_items.Find(-1, text(), true);
                Select(found, false);
                return found >= 0 ? TRUE : CB_ERR;
            }
        case WM_GETTEXT:
        case WM_GETTEXTLENGTH:
            if (m_edit) {
                return SendMessageA(m_edit, message, wParam, lParam);
            } else {
                const std::string shown = m_items.Valid(m_selected) ? m_items[m_selected].text : "";
                if (message == WM_GETTEXTLENGTH) {
                    return static_cast<LRESULT>(shown.size());
                }
                const size_t n = wParam ? std::min<size_t>(shown.size(), wParam - 1) : 0;
                if (wParam && lParam) {
                    shown.copy(reinterpret_cast<char*>(lParam), n);
                    reinterpret_cast<char*>(lParam)[n] = 0;
                }
                return static_cast<LRESULT>(n);
            }
        case CB_RESETCONTENT:
            CloseUp(false);
            m_items.Clear();
            Select(-1, false);
            return CB_OKAY;
        case CB_GETCURSEL:
            return m_selected;
        case CB_SETCURSEL:
            Select(static_cast<int>(wParam), false);
            return m_selected >= 0 ? m_selected : CB_ERR;
        case CB_SELECTSTRING: {
            const int found = m_items.Find(static_cast<int>(wParam), text(), false);
            if (found >= 0) {
                Select(found, false);
            }
            return found;
        }
        case CB_SHOWDROPDOWN:
            wParam ? Drop() : CloseUp(false);
            return TRUE;
        case CB_GETDROPPEDSTATE:
            return m_list != nullptr;
        case CB_GETDROPPEDCONTROLRECT:
            if (auto* r = reinterpret_cast<RECT*>(lParam)) {
                GetWindowRect(Window(), r);
                r->bottom = r->top + m_droppedHeight;
            }
            return CB_OKAY;
        case CB_GETITEMHEIGHT:
            return ItemHeight();
        case CB_LIMITTEXT:
            if (!m_edit) {
                return CB_ERR;
            }
            SendMessageA(m_edit, EM_LIMITTEXT, wParam, 0);
            return TRUE;
        case CB_GETEDITSEL:
            return m_edit ? SendMessageA(m_edit, EM_GETSEL, wParam, lParam) : CB_ERR;
        case CB_SETEDITSEL:
            if (!m_edit) {
                return CB_ERR;
            }
            SendMessageA(m_edit, EM_SETSEL, static_cast<WPARAM>(static_cast<short>(LOWORD(lParam))),
                         static_cast<short>(HIWORD(lParam)));
            return TRUE;
        default:
            break;
    }
    return DefWindowProcA(Window(), message, wParam, lParam);
}

}  // namespace

// The dropped list's window: the combo box that made it draws it.
LRESULT CALLBACK ComboListProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_MOUSEACTIVATE:
            return MA_NOACTIVATE;
        case WM_ERASEBKGND:
            return 1;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            const HDC dc = BeginPaint(window, &ps);
            if (auto* combo = reinterpret_cast<ComboBox*>(GetWindowLongPtrA(window, 0))) {
                combo->PaintList(window, dc);
            }
            EndPaint(window, &ps);
            return 0;
        }
        default:
            return DefWindowProcA(window, message, wParam, lParam);
    }
}

LRESULT CALLBACK ComboBoxProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return ControlProc<ComboBox>(window, message, wParam, lParam);
}

}  // namespace zeq::ui
