// MDI: the client window ("MDICLIENT") that holds a frame's document windows, and the default
// procedures of the frame (DefFrameProcA) and of the document windows (DefMDIChildProcA).
#include <algorithm>
#include <vector>

#include "platform/ui/controls.h"
#include "platform/ui/geometry.h"
#include "platform/ui/menu_bar.h"
#include "platform/ui/standard_controls.h"
#include "platform/ui/window_class.h"
#include "platform/ui/window_manager.h"

namespace zeq::ui {
namespace {

constexpr DWORD kChildStyles =
    WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX |
    WS_MAXIMIZEBOX;

constexpr char kClientClass[] = "MDICLIENT";

class MdiClient : public Control {
public:
    MdiClient(HWND window, const CREATESTRUCTA& cs) : Control(window) {
        if (const auto* ccs = static_cast<const CLIENTCREATESTRUCT*>(cs.lpCreateParams)) {
            m_firstChildId = ccs->idFirstChild;
        }
    }
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam) override;

    // The child the window menu's id names, or null.
    HWND ChildOfId(UINT id) {
        Prune();
        return id >= m_firstChildId && id - m_firstChildId < m_made.size() ? m_made[id - m_firstChildId]
                                                                                 : nullptr;
    }

private:
    void Paint(HDC dc) override {
        const RECT client = Client();
        FillRect(dc, &client, GetSysColorBrush(COLOR_APPWORKSPACE));
    }

    HWND Create(const MDICREATESTRUCTA& mcs);
    void Destroy(HWND child);
    void Activate(HWND child);
    void Maximize(HWND child);
    void Restore(HWND child);
    HWND Next(HWND from, bool previous);
    BOOL Tile(UINT how);
    // The maximised child fitted again to the client.
    void FitMaximized() const;

    bool Holds(HWND child) const {
        return child && std::find(m_children.begin(), m_children.end(), child) != m_children.end();
    }
    // Children destroyed without the client's knowledge (DestroyWindow) are let go.
    void Prune();
    // The children's ids follow the order they were made in.
    void Renumber() const;

    std::vector<HWND> m_children;  // the active one first, then in the order of activation
    std::vector<HWND> m_made;      // in the order they were made
    HWND m_active = nullptr;
    UINT m_firstChildId = 0;
};

MdiClient* ClientOf(HWND window) {
    {
        UserGuard lk(UserLock());
        const std::shared_ptr<Window> w = WindowOf(window);
        if (!w || !w->windowClass || !ClassIs(*w->windowClass, kClientClass)) {
            return nullptr;
        }
    }
    return static_cast<MdiClient*>(ControlOf(window));
}

void MdiClient::Prune() {
    auto gone = [this](HWND w) { return !IsWindow(w) || GetParent(w) != Window(); };
    std::erase_if(m_children, gone);
    std::erase_if(m_made, gone);
    if (m_active && !Holds(m_active)) {
        m_active = nullptr;
    }
}

void MdiClient::Renumber() const {
    UINT id = m_firstChildId;
    for (HWND child : m_made) {
        SetWindowLongPtrA(child, GWLP_ID, static_cast<LONG_PTR>(id++));
    }
}

HWND MdiClient::Create(const MDICREATESTRUCTA& mcs) {
    Prune();
    const bool all = (Style() & MDIS_ALLCHILDSTYLES) != 0;
    DWORD style = (all ? mcs.style | WS_CHILD | WS_CLIPSIBLINGS : mcs.style | kChildStyles) & ~WS_POPUP;
    // A child made while the active one is maximised is maximised in its place.
    const bool maximize = (style & WS_MAXIMIZE) || (m_active && IsZoomed(m_active));
    style &= ~(WS_MAXIMIZE | WS_VISIBLE);
    const RECT client = Client();
    const int step = GetSystemMetrics(SM_CYCAPTION) + GetSystemMetrics(SM_CYFRAME);
    const int offset = static_cast<int>(m_children.size() % 8) * step;
    const int x = mcs.x == CW_USEDEFAULT ? offset : mcs.x;
    const int y = mcs.y == CW_USEDEFAULT ? offset : mcs.y;
    const int cx = mcs.cx == CW_USEDEFAULT ? client.right * 3 / 4 : mcs.cx;
    const int cy = mcs.cy == CW_USEDEFAULT ? client.bottom * 3 / 4 : mcs.cy;
    const UINT id = m_firstChildId + static_cast<UINT>(m_made.size());
    HWND child = CreateWindowExA(WS_EX_MDICHILD, mcs.szClass, mcs.szTitle, style, x, y, cx, cy, Window(),
                                 reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), mcs.hOwner,
                                 const_cast<MDICREATESTRUCTA*>(&mcs));
    if (!child) {
        return nullptr;
    }
    m_children.push_back(child);
    m_made.push_back(child);
    if (maximize) {
        Maximize(child);
    }
    if (mcs.style & WS_VISIBLE) {
        ShowWindow(child, SW_SHOW);
    }
    Activate(child);
    return child;
}

void MdiClient::Activate(HWND child) {
    Prune();
    if (!Holds(child) || child == m_active) {
        return;
    }
    const HWND old = m_active;
    const bool zoomed = old && IsZoomed(old);
    if (old) {
        SendMessageA(old, WM_NCACTIVATE, FALSE, 0);
        SendMessageA(old, WM_MDIACTIVATE, reinterpret_cast<WPARAM>(old), reinterpret_cast<LPARAM>(child));
    }
    m_active = child;
    std::erase(m_children, child);
    m_children.insert(m_children.begin(), child);
    if (zoomed) {
        Maximize(child);
    }
    SetWindowPos(child, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    SendMessageA(child, WM_NCACTIVATE, TRUE, 0);
    SendMessageA(child, WM_MDIACTIVATE, reinterpret_cast<WPARAM>(old), reinterpret_cast<LPARAM>(child));
    // The keys go to the active child while its frame has them.
    const HWND focus = GetFocus();
    if (focus == Window() || (focus && IsChild(Window(), focus) && !IsChild(child, focus))) {
        SetFocus(child);
    }
}

void MdiClient::Destroy(HWND child) {
    Prune();
    if (!Holds(child)) {
        return;
    }
    if (child == m_active) {
        if (const HWND next = m_children.size() > 1 ? m_children[1] : nullptr) {
            Activate(next);  // maximised in its place when the closing one was
        } else {
            SendMessageA(child, WM_NCACTIVATE, FALSE, 0);
            SendMessageA(child, WM_MDIACTIVATE, reinterpret_cast<WPARAM>(child), 0);
            m_active = nullptr;
        }
    }
    std::erase(m_children, child);
    std::erase(m_made, child);
    DestroyWindow(child);
    Renumber();
}

void MdiClient::Maximize(HWND child) {
    if (!Holds(child)) {
        return;
    }
    // One maximised child at a time.
    for (HWND other : std::vector<HWND>(m_children)) {
        if (other != child && IsZoomed(other)) {
            ShowWindow(other, SW_SHOWNOACTIVATE);
        }
    }
    if (!IsZoomed(child)) {
        ShowWindow(child, SW_MAXIMIZE);
    }
}

void MdiClient::Restore(HWND child) {
    if (Holds(child) && (IsZoomed(child) || IsIconic(child))) {
        ShowWindow(child, SW_RESTORE);
    }
}

HWND MdiClient::Next(HWND from, bool previous) {
    Prune();
    const std::vector<HWND> order = m_made;
    if (order.size() < 2) {
        return nullptr;
    }
    auto at = std::find(order.begin(), order.end(), from ? from : m_active);
    const size_t index = at == order.end() ? 0 : static_cast<size_t>(at - order.begin());
    const size_t next = previous ? (index + order.size() - 1) % order.size() : (index + 1) % order.size();
    Activate(order[next]);
    return order[next];
}

BOOL MdiClient::Tile(UINT how) {
    Prune();
    if (m_active && IsZoomed(m_active)) {
        Restore(m_active);
    }
    std::vector<HWND> tiled;
    for (HWND child : m_made) {
        if (IsWindowVisible(child) && !IsIconic(child) &&
            !((how & MDITILE_SKIPDISABLED) && !IsWindowEnabled(child))) {
            tiled.push_back(child);
        }
    }
    if (tiled.empty()) {
        return FALSE;
    }
    const RECT client = Client();
    const bool rows = (how & MDITILE_HORIZONTAL) != 0;
    const int count = static_cast<int>(tiled.size());
    const int length = rows ? client.bottom : client.right;
    for (int i = 0; i < count; ++i) {
        const int from = length * i / count;
        const int to = length * (i + 1) / count;
        if (rows) {
            MoveWindow(tiled[i], 0, from, client.right, to - from, TRUE);
        } else {
            MoveWindow(tiled[i], from, 0, to - from, client.bottom, TRUE);
        }
    }
    return TRUE;
}

void MdiClient::FitMaximized() const {
    if (!m_active || !IsZoomed(m_active)) {
        return;
    }
    const RECT r = FrameAround(Client(), static_cast<DWORD>(GetWindowLongPtrA(m_active, GWL_STYLE)),
                               static_cast<DWORD>(GetWindowLongPtrA(m_active, GWL_EXSTYLE)));
    SetWindowPos(m_active, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT MdiClient::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    const auto child = reinterpret_cast<HWND>(wParam);
    switch (message) {
    case WM_MDICREATE:
        return lParam ? reinterpret_cast<LRESULT>(Create(*reinterpret_cast<const MDICREATESTRUCTA*>(lParam))) : 0;
    case WM_MDIDESTROY:
        Destroy(child);
        return 0;
    case WM_MDIACTIVATE:
        Activate(child);
        return 0;
    case WM_MDIGETACTIVE:
        Prune();
        if (lParam) {
            *reinterpret_cast<BOOL*>(lParam) = m_active && IsZoomed(m_active);
        }
        return reinterpret_cast<LRESULT>(m_active);
    case WM_MDIMAXIMIZE:
        Maximize(child);
        return 0;
    case WM_MDIRESTORE:
        Restore(child);
        return 0;
    case WM_MDINEXT:
        return reinterpret_cast<LRESULT>(Next(child, lParam != 0));
    case WM_MDITILE:
        return Tile(static_cast<UINT>(wParam));
    case WM_MDISETMENU: {
        // The frame's bar (no window menu is kept: its children are not listed in it).
        const HWND frame = GetParent(Window());
        const HMENU previous = GetMenu(frame);
        if (wParam) {
            SetMenu(frame, reinterpret_cast<HMENU>(wParam));
        }
        return reinterpret_cast<LRESULT>(previous);
    }
    case WM_SIZE:
        FitMaximized();
        return 0;
    case WM_SETFOCUS:
        Prune();
        if (m_active) {
            SetFocus(m_active);
        }
        return 0;
    default:
        return DefWindowProcA(Window(), message, wParam, lParam);
    }
}

// While maximised, a child with a system menu puts its icon and buttons on its frame's bar;
// restored, minimised or destroyed, it takes them away again.
void ShowOnFrameBar(HWND client, HWND child, bool maximized) {
    const HWND frame = GetParent(client);
    if (maximized && (GetWindowLongPtrA(child, GWL_STYLE) & WS_SYSMENU)) {
        SetMenuBarChild(frame, child);
    } else if (MenuBarChild(frame) == child) {
        SetMenuBarChild(frame, nullptr);
    }
}

HWND ClientParentOf(HWND child) {
    const HWND client = GetParent(child);
    return ClientOf(client) ? client : nullptr;
}

}  // namespace

bool RegisterMdiClientClass() {
    return RegisterControlClass(kClientClass, ControlProc<MdiClient>, 0, IDC_ARROW, nullptr);
}

}  // namespace zeq::ui

using namespace zeq::ui;

LRESULT WINAPI DefFrameProcA(HWND frame, HWND mdiClient, UINT message, WPARAM wParam, LPARAM lParam) {
    MdiClient* client = mdiClient ? ClientOf(mdiClient) : nullptr;
    if (client) {
        switch (message) {
        case WM_COMMAND:
            // The window menu's entries activate their child.
            if (HWND child = client->ChildOfId(LOWORD(wParam))) {
                SendMessageA(mdiClient, WM_MDIACTIVATE, reinterpret_cast<WPARAM>(child), 0);
                return 0;
            }
            break;
        case WM_SIZE:
            MoveWindow(mdiClient, 0, 0, LOWORD(lParam), HIWORD(lParam), TRUE);
            return 0;
        case WM_SETFOCUS:
            SetFocus(mdiClient);
            return 0;
        case WM_NCACTIVATE:
            // The active child's caption follows its frame's.
            if (HWND active = reinterpret_cast<HWND>(SendMessageA(mdiClient, WM_MDIGETACTIVE, 0, 0))) {
                SendMessageA(active, WM_NCACTIVATE, wParam, 0);
            }
            break;
        default:
            break;
        }
    }
    return DefWindowProcA(frame, message, wParam, lParam);
}

LRESULT WINAPI DefMDIChildProcA(HWND child, UINT message, WPARAM wParam, LPARAM lParam) {
    const HWND client = ClientParentOf(child);
    if (!client) {
        return DefWindowProcA(child, message, wParam, lParam);
    }
    const auto self = reinterpret_cast<WPARAM>(child);
    switch (message) {
    case WM_SYSCOMMAND:
        switch (wParam & 0xFFF0) {
        case SC_MAXIMIZE:
            SendMessageA(client, WM_MDIMAXIMIZE, self, 0);
            return 0;
        case SC_RESTORE:
            SendMessageA(client, WM_MDIRESTORE, self, 0);
            return 0;
        case SC_CLOSE:
            SendMessageA(child, WM_CLOSE, 0, 0);
            return 0;
        default:
            break;
        }
        break;
    case WM_CLOSE:
        SendMessageA(client, WM_MDIDESTROY, self, 0);
        return 0;
    case WM_CHILDACTIVATE:
        SendMessageA(client, WM_MDIACTIVATE, self, 0);
        return 0;
    case WM_SIZE:
        ShowOnFrameBar(client, child, wParam == SIZE_MAXIMIZED);
        break;
    case WM_DESTROY:
        ShowOnFrameBar(client, child, false);
        break;
    case WM_MOUSEACTIVATE:
        SendMessageA(client, WM_MDIACTIVATE, self, 0);
        break;
    case WM_SETFOCUS:
        if (reinterpret_cast<HWND>(SendMessageA(client, WM_MDIGETACTIVE, 0, 0)) != child) {
            SendMessageA(client, WM_MDIACTIVATE, self, 0);
        }
        return 0;
    default:
        break;
    }
    return DefWindowProcA(child, message, wParam, lParam);
}
