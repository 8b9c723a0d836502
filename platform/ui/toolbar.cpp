// The toolbar ("ToolbarWindow32"): a row of buttons showing pictures from its image lists. A
// click on an enabled button sends WM_COMMAND with its command id to the parent. With
// TBSTYLE_TOOLTIPS it keeps a tool tip control with one tool per button, relays its mouse
// messages to it and passes the tips' TTN_NEEDTEXT on to its parent.
#include <algorithm>
#include <vector>

#include "platform/ui/commctrl.h"
#include "platform/ui/common_controls.h"
#include "platform/ui/controls.h"

namespace zeq::ui {
namespace {

constexpr int kDefaultSeparator = 8;
constexpr COLORREF kBitmapMask = RGB(192, 192, 192);  // transparent in TB_ADDBITMAP's bitmaps

class Toolbar : public Control {
public:
    Toolbar(HWND window, const CREATESTRUCTA&) : Control(window) {}
    ~Toolbar() override;
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    bool Separator(const TBBUTTON& b) const { return (b.fsStyle & TBSTYLE_SEP) != 0; }
    int WidthOf(const TBBUTTON& b) const;
    // The rectangle of the button at `index` in the row, empty for a hidden one.
    RECT ItemRect(size_t index) const;
    // The index of the button under a point, -1 for none.
    int ButtonAt(POINT p) const;
    int IndexOf(WPARAM command) const;
    // Puts buttons in before `at` (the end when past it).
    BOOL InsertButtons(size_t at, size_t count, const TBBUTTON* buttons);
    BOOL DeleteButton(size_t index);
    // Sets or clears state bits of the button with that command id.
    BOOL ChangeState(WPARAM command, BYTE bits, bool on);
    // Checks a button; a check group's other buttons (adjacent, up to a separator) are unchecked.
    void Check(size_t index);
    // TB_ADDBITMAP: the index of the first image added, -1 on failure.
    int AddBitmap(int count, const TBADDBITMAP* bitmap);
    // The own tool tips' tools follow the buttons: one per visible button, by command id.
    void SyncTools();
    void Relay(UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT PassNotify(LPARAM lParam);
    void Release(POINT p);
    // Without CCS_NORESIZE the toolbar spans its parent's top, one button high.
    void AutoSize();
    // The flat style's hot button follows the mouse unless the parent keeps the old one.
    void SetHot(int index);
    void Paint(HDC dc) override;
    HIMAGELIST ListFor(const TBBUTTON& b, int index) const;

    std::vector<TBBUTTON> m_buttons;
    SIZE m_button{24, 22};
    SIZE m_bitmap{16, 15};
    HIMAGELIST m_images = nullptr;
    HIMAGELIST m_hot = nullptr;
    HIMAGELIST m_disabled = nullptr;
    HIMAGELIST m_ownImages = nullptr;  // made by TB_ADDBITMAP
    HWND m_tips = nullptr;
    bool m_ownTips = false;
    std::vector<UINT_PTR> m_toolIds;  // the tools added to m_tips
    int m_pressed = -1;   // the button held down by the mouse
    int m_hotIndex = -1;  // the flat style's button under the mouse
};

int Toolbar::WidthOf(const TBBUTTON& b) const {
    if (b.fsState & TBSTATE_HIDDEN) {
        return 0;
    }
    return Separator(b) ? (b.iBitmap > 0 ? b.iBitmap : kDefaultSeparator) : m_button.cx;
}

RECT Toolbar::ItemRect(size_t index) const {
    int x = 0;
    for (size_t i = 0; i < index; ++i) {
        x += WidthOf(m_buttons[i]);
    }
    return RECT{x, 0, x + WidthOf(m_buttons[index]), m_button.cy};
}

int Toolbar::ButtonAt(POINT p) const {
    for (size_t i = 0; i < m_buttons.size(); ++i) {
        const RECT r = ItemRect(i);
        if (!Separator(m_buttons[i]) && p.x >= r.left && p.x < r.right && p.y >= r.top &&
            p.y < r.bottom) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

int Toolbar::IndexOf(WPARAM command) const {
    const auto it = std::find_if(m_buttons.begin(), m_buttons.end(), [command](const TBBUTTON& b) {
        return b.idCommand == static_cast<int>(command);
    });
    return it == m_buttons.end() ? -1 : static_cast<int>(it - m_buttons.begin());
}

Toolbar::~Toolbar() {
    if (m_ownImages) {
        ImageList_Destroy(m_ownImages);
    }
}

BOOL Toolbar::InsertButtons(size_t at, size_t count, const TBBUTTON* buttons) {
    if (!buttons) {
        return FALSE;
    }
    m_buttons.insert(m_buttons.begin() + static_cast<ptrdiff_t>(std::min(at, m_buttons.size())),
                     buttons, buttons + count);
    m_pressed = -1;
    m_hotIndex = -1;
    SyncTools();
    Invalidate();
    return TRUE;
}

BOOL Toolbar::DeleteButton(size_t index) {
    if (index >= m_buttons.size()) {
        return FALSE;
    }
    m_buttons.erase(m_buttons.begin() + static_cast<ptrdiff_t>(index));
    m_pressed = -1;
    m_hotIndex = -1;
    SyncTools();
    Invalidate();
    return TRUE;
}

BOOL Toolbar::ChangeState(WPARAM command, BYTE bits, bool on) {
    const int index = IndexOf(command);
    if (index < 0) {
        return FALSE;
    }
    BYTE& state = m_buttons[static_cast<size_t>(index)].fsState;
    state = static_cast<BYTE>(on ? state | bits : state & ~bits);
    if (on && (bits & TBSTATE_CHECKED)) {
        Check(static_cast<size_t>(index));
    }
    if (bits & TBSTATE_HIDDEN) {
        SyncTools();
    }
    Invalidate();
    return TRUE;
}

void Toolbar::Check(size_t index) {
    m_buttons[index].fsState |= TBSTATE_CHECKED;
    if ((m_buttons[index].fsStyle & TBSTYLE_CHECKGROUP) != TBSTYLE_CHECKGROUP) {
        return;
    }
    const auto inGroup = [this](size_t i) {
        return (m_buttons[i].fsStyle & TBSTYLE_CHECKGROUP) == TBSTYLE_CHECKGROUP;
    };
    size_t first = index;
    while (first > 0 && inGroup(first - 1)) {
        --first;
    }
    for (size_t i = first; i < m_buttons.size() && inGroup(i); ++i) {
        if (i != index) {
            m_buttons[i].fsState &= static_cast<BYTE>(~TBSTATE_CHECKED);
        }
    }
}

int Toolbar::AddBitmap(int count, const TBADDBITMAP* bitmap) {
    if (!bitmap || count <= 0 || bitmap->hInst == HINST_COMMCTRL) {
        return -1;
    }
    const bool loaded = bitmap->hInst != nullptr;
    const HBITMAP image = loaded ? LoadBitmapA(bitmap->hInst, MAKEINTRESOURCEA(bitmap->nID))
                                 : reinterpret_cast<HBITMAP>(bitmap->nID);
    if (!image) {
        return -1;
    }
    if (!m_images) {
        m_ownImages = ImageList_Create(m_bitmap.cx, m_bitmap.cy, ILC_COLOR32 | ILC_MASK, count, 4);
        m_images = m_ownImages;
    }
    const int first = ImageList_AddMasked(m_images, image, kBitmapMask);
    if (loaded) {
        DeleteObject(image);
    }
    Invalidate();
    return first;
}

void Toolbar::SyncTools() {
    if (!m_tips || !IsWindow(m_tips)) {
        return;
    }
    TOOLINFOA info{};
    info.cbSize = sizeof info;
    info.hwnd = Window();
    for (const UINT_PTR id : m_toolIds) {
        info.uId = id;
        SendMessageA(m_tips, TTM_DELTOOLA, 0, reinterpret_cast<LPARAM>(&info));
    }
    m_toolIds.clear();
    for (size_t i = 0; i < m_buttons.size(); ++i) {
        const RECT r = ItemRect(i);
        if (Separator(m_buttons[i]) || r.right == r.left) {
            continue;
        }
        info = TOOLINFOA{sizeof info, 0, Window(), static_cast<UINT_PTR>(m_buttons[i].idCommand), r,
                         nullptr, LPSTR_TEXTCALLBACKA, 0, nullptr};
        if (SendMessageA(m_tips, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&info))) {
            m_toolIds.push_back(info.uId);
        }
    }
}

void Toolbar::Relay(UINT message, WPARAM wParam, LPARAM lParam) {
    if (m_tips) {
        MSG msg{Window(), message, wParam, lParam, 0, {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}};
        SendMessageA(m_tips, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&msg));
    }
}

// The tips of the own tool tip control ask the toolbar; its parent gives the texts.
LRESULT Toolbar::PassNotify(LPARAM lParam) {
    const auto* header = reinterpret_cast<const NMHDR*>(lParam);
    if (!header || header->hwndFrom != m_tips) {
        return 0;
    }
    return SendMessageA(Parent(), WM_NOTIFY, header->idFrom, lParam);
}

void Toolbar::Release(POINT p) {
    const int index = m_pressed;
    m_pressed = -1;
    ReleaseCapture();
    Invalidate();
    if (index < 0 || ButtonAt(p) != index) {
        return;  // let go outside the button: no command
    }
    TBBUTTON& b = m_buttons[static_cast<size_t>(index)];
    if ((b.fsStyle & TBSTYLE_CHECKGROUP) == TBSTYLE_CHECKGROUP) {
        Check(static_cast<size_t>(index));  // a group's checked button stays checked
    } else if (b.fsStyle & TBSTYLE_CHECK) {
        b.fsState ^= TBSTATE_CHECKED;
    }
    SendMessageA(Parent(), WM_COMMAND, MAKEWPARAM(static_cast<WORD>(b.idCommand), BN_CLICKED),
                 reinterpret_cast<LPARAM>(Window()));
}

void Toolbar::AutoSize() {
    if (Style() & CCS_NORESIZE) {
        return;
    }
    RECT parent{};
    GetClientRect(Parent(), &parent);
    MoveWindow(Window(), 0, 0, parent.right, m_button.cy, TRUE);
}

void Toolbar::SetHot(int index) {
    if (index == m_hotIndex) {
        return;
    }
    const auto idOf = [this](int i) {
        return i < 0 ? 0 : m_buttons[static_cast<size_t>(i)].idCommand;
    };
    NMTBHOTITEM info{
        {}, idOf(m_hotIndex), idOf(index), HICF_MOUSE | (index < 0 ? HICF_LEAVING : 0)};
    if (Notify(info.hdr, TBN_HOTITEMCHANGE)) {
        return;
    }
    m_hotIndex = index;
    Invalidate();
}

HIMAGELIST Toolbar::ListFor(const TBBUTTON& b, int index) const {
    if (!(b.fsState & TBSTATE_ENABLED) && m_disabled) {
        return m_disabled;
    }
    if (index == m_hotIndex && m_hot) {
        return m_hot;
    }
    return m_images;
}

void Toolbar::Paint(HDC dc) {
    const RECT c = Client();
    FillSystem(dc, c, COLOR_3DFACE);
    const bool flat = (Style() & TBSTYLE_FLAT) != 0;
    for (size_t i = 0; i < m_buttons.size(); ++i) {
        const TBBUTTON& b = m_buttons[i];
        const RECT r = ItemRect(i);
        if (Separator(b) || r.right == r.left) {
            continue;
        }
        const int index = static_cast<int>(i);
        const bool down = index == m_pressed || (b.fsState & (TBSTATE_CHECKED | TBSTATE_PRESSED));
        if (down) {
            DrawEdgeOf(dc, r, Edge::ButtonPushed);
        } else if (!flat || index == m_hotIndex) {
            DrawEdgeOf(dc, r, Edge::Button);
        }
        if (HIMAGELIST list = ListFor(b, index)) {
            const int x = r.left + (m_button.cx - m_bitmap.cx) / 2 + (down ? 1 : 0);
            const int y = r.top + (m_button.cy - m_bitmap.cy) / 2 + (down ? 1 : 0);
            ImageList_Draw(list, b.iBitmap, dc, x, y, ILD_TRANSPARENT);
        }
    }
}

LRESULT Toolbar::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    if (HandlePaint(message, wParam, result) || HandleFont(message, wParam, lParam, result)) {
        return result;
    }
    const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    switch (message) {
        case WM_CREATE:
            if (Style() & TBSTYLE_TOOLTIPS) {
                m_tips = CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASSA, nullptr, WS_POPUP | TTS_ALWAYSTIP, 0, 0, 0,
                                         0, Window(), nullptr, nullptr, nullptr);
                m_ownTips = m_tips != nullptr;
            }
            AutoSize();
            return 0;
        case TB_AUTOSIZE:
            AutoSize();
            return 0;
        case WM_DESTROY:
            if (m_ownTips && IsWindow(m_tips)) {
                DestroyWindow(m_tips);
            }
            m_tips = nullptr;
            return 0;
        case WM_NOTIFY:
            return PassNotify(lParam);
        case WM_NOTIFYFORMAT:
            // The tips ask in which form to notify: as the parent wants it.
            return lParam == NF_QUERY && reinterpret_cast<HWND>(wParam) == m_tips
                       ? SendMessageA(Parent(), WM_NOTIFYFORMAT, reinterpret_cast<WPARAM>(Window()), NF_QUERY)
                       : DefWindowProcA(Window(), message, wParam, lParam);
        case TB_GETTOOLTIPS:
            return reinterpret_cast<LRESULT>(m_tips);
        case TB_SETTOOLTIPS:
            if (m_ownTips && IsWindow(m_tips)) {
                DestroyWindow(m_tips);
            }
            m_tips = reinterpret_cast<HWND>(wParam);
            m_ownTips = false;
            SyncTools();
            return 0;
        case TB_ADDBITMAP:
            return AddBitmap(static_cast<int>(wParam), reinterpret_cast<const TBADDBITMAP*>(lParam));
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK: {
            Relay(message, wParam, lParam);
            const int index = ButtonAt(p);
            if (index >= 0 && (m_buttons[static_cast<size_t>(index)].fsState & TBSTATE_ENABLED)) {
                m_pressed = index;
                SetCapture(Window());
                Invalidate();
            }
            return 0;
        }
        case WM_LBUTTONUP:
            Relay(message, wParam, lParam);
            if (m_pressed >= 0) {
                Release(p);
            }
            return 0;
        case WM_MOUSEMOVE:
            Relay(message, wParam, lParam);
            if (Style() & TBSTYLE_FLAT) {
                SetHot(ButtonAt(p));
            }
            return 0;
        case WM_CAPTURECHANGED:
            if (m_pressed >= 0) {
                m_pressed = -1;
                Invalidate();
            }
            return 0;
        case TB_GETHOTITEM:
            return m_hotIndex;
        case TB_SETHOTITEM: {
            const int old = m_hotIndex;
            SetHot(static_cast<int>(wParam) < static_cast<int>(m_buttons.size())
                       ? static_cast<int>(wParam)
                       : -1);
            return old;
        }
        case TB_BUTTONSTRUCTSIZE:
            return 0;
        case TB_ADDBUTTONSA:
            return InsertButtons(m_buttons.size(), wParam,
                                 reinterpret_cast<const TBBUTTON*>(lParam));
        case TB_INSERTBUTTONA:
            return InsertButtons(wParam, 1, reinterpret_cast<const TBBUTTON*>(lParam));
        case TB_DELETEBUTTON:
            return DeleteButton(wParam);
        case TB_BUTTONCOUNT:
            return static_cast<LRESULT>(m_buttons.size());
        case TB_GETBUTTON: {
            auto* out = reinterpret_cast<TBBUTTON*>(lParam);
            if (!out || wParam >= m_buttons.size()) {
                return FALSE;
            }
            *out = m_buttons[wParam];
            return TRUE;
        }
        case TB_COMMANDTOINDEX:
            return IndexOf(wParam);
        case TB_GETITEMRECT: {
            auto* out = reinterpret_cast<RECT*>(lParam);
            if (!out || wParam >= m_buttons.size()) {
                return FALSE;
            }
            *out = ItemRect(wParam);
            return TRUE;
        }
        case TB_GETMAXSIZE: {
            auto* out = reinterpret_cast<SIZE*>(lParam);
            if (!out) {
                return FALSE;
            }
            const RECT last = m_buttons.empty() ? RECT{} : ItemRect(m_buttons.size() - 1);
            *out = SIZE{last.right, m_buttons.empty() ? 0 : m_button.cy};
            return TRUE;
        }
        case TB_SETBUTTONSIZE:
            m_button = SIZE{LOWORD(lParam), HIWORD(lParam)};
            SyncTools();
            Invalidate();
            return TRUE;
        case TB_GETBUTTONSIZE:
            return MAKELONG(m_button.cx, m_button.cy);
        case TB_SETBITMAPSIZE:
            m_bitmap = SIZE{LOWORD(lParam), HIWORD(lParam)};
            return TRUE;
        case TB_SETIMAGELIST:
        case TB_SETHOTIMAGELIST:
        case TB_SETDISABLEDIMAGELIST: {
            HIMAGELIST& slot = message == TB_SETIMAGELIST      ? m_images
                               : message == TB_SETHOTIMAGELIST ? m_hot
                                                               : m_disabled;
            const HIMAGELIST old = slot;
            slot = reinterpret_cast<HIMAGELIST>(lParam);
            Invalidate();
            return reinterpret_cast<LRESULT>(old);
        }
        case TB_GETIMAGELIST:
            return reinterpret_cast<LRESULT>(m_images);
        case TB_GETHOTIMAGELIST:
            return reinterpret_cast<LRESULT>(m_hot);
        case TB_GETDISABLEDIMAGELIST:
            return reinterpret_cast<LRESULT>(m_disabled);
        case TB_ENABLEBUTTON:
            return ChangeState(wParam, TBSTATE_ENABLED, LOWORD(lParam) != 0);
        case TB_CHECKBUTTON:
            return ChangeState(wParam, TBSTATE_CHECKED, LOWORD(lParam) != 0);
        case TB_HIDEBUTTON:
            return ChangeState(wParam, TBSTATE_HIDDEN, LOWORD(lParam) != 0);
        case TB_PRESSBUTTON:
            return ChangeState(wParam, TBSTATE_PRESSED, LOWORD(lParam) != 0);
        case TB_SETSTATE:
            return ChangeState(wParam, 0xFF, false) &&
                   ChangeState(wParam, static_cast<BYTE>(lParam), true);
        case TB_ISBUTTONENABLED:
        case TB_ISBUTTONCHECKED:
        case TB_GETSTATE: {
            const int index = IndexOf(wParam);
            if (index < 0) {
                return -1;
            }
            const BYTE state = m_buttons[static_cast<size_t>(index)].fsState;
            return message == TB_GETSTATE          ? state
                   : message == TB_ISBUTTONENABLED ? (state & TBSTATE_ENABLED) != 0
                                                   : (state & TBSTATE_CHECKED) != 0;
        }
        default:
            return DefWindowProcA(Window(), message, wParam, lParam);
    }
}

}  // namespace

LRESULT CALLBACK ToolbarProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return ControlProc<Toolbar>(window, message, wParam, lParam);
}

}  // namespace zeq::ui
