// The PAN network list window: the peers polled from the PAN application once a second, the
// row menu's commands (proxy, Internet access, shares, the network test), hidden by the user,
// destroyed only at the client's end.
#include "client/dialogs/NetControl.h"

#include <cstdio>
#include <string>

#include "client/ListItems.h"
#include "client/core/DataPool.h"
#include "client/core/PanRequests.h"
#include "client/core/PipePaket.h"
#include "lib/shared/zeqcsock/zeqcsock.h"
#include "platform/ui/commctrl.h"
#include "platform/win32/files.h"
#include "platform/win32/process.h"
#include "platform/win32/sysinfo.h"

namespace {

constexpr UiTextId kNetControlCaptionText = 1;
constexpr UiTextId kNetControlCloseText = 21;
constexpr UiTextId kExplanationText = 191;
constexpr UiTextId kNetControlTitleText = 192;
constexpr UiTextId kNetControlHelpText = 193;
constexpr UiTextId kNoIpText = 220;
constexpr UiTextId kAddressColumn = 145;
constexpr UiTextId kIpColumn = 221;
constexpr UiTextId kNameColumn = 222;
constexpr int kIcons[] = {294, 293, 295, 296};
constexpr char kLogName[] = "Clientdlg";

CNetControl* g_netControl = nullptr;
HWND g_netControlWindow = nullptr;

// F1 noted for the help; Escape hides the window while it shows in the foreground.
LRESULT CALLBACK NetControlFilter(int code, WPARAM wParam, LPARAM lParam) {
    const auto* message = reinterpret_cast<const MSG*>(lParam);
    if (code >= 0 && message != nullptr && message->message == WM_KEYDOWN) {
        const HWND window = g_netControlWindow;
        if (message->wParam == VK_F1) {
            DataPool().SetF1Pressed(TRUE);
        } else if (message->wParam == VK_ESCAPE && window != nullptr && IsWindowVisible(window) &&
                   GetForegroundWindow() == window) {
            PostMessageA(window, WM_COMMAND, IDCANCEL, 0);
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

}  // namespace

CNetControl::CNetControl() = default;

CNetControl::~CNetControl() = default;

INT_PTR CNetControl::OnInitDialog(HWND hwnd, WPARAM wParam, LPARAM lParam) {
    CBaseDialog::OnInitDialog(hwnd, wParam, lParam);
    CDataPool& pool = DataPool();
    if (g_netControlWindow == nullptr) {
        g_netControlWindow = hwnd;
        pool.SetWindow(CDataPool::kNetworkView, hwnd);
    }
    pool.AddPacketSubscriber(this, ID_MANAGEMENT_DISCONNECT_IND);
    m_list = std::make_unique<CListViewCtrl>(GetDlgItem(hwnd, kList));
    m_list->SetTextProvider(pool.GetTextTable());
    const ListColumnById columns[] = {{0, 0}, {32, kNameColumn}, {30, kAddressColumn}, {40, kIpColumn}};
    m_list->SetColumnsById(columns, 4);
    for (const int icon : kIcons) {
        m_list->AddIcon(icon);
    }
    SetWindowTextA(hwnd, PoolText(kNetControlTitleText));
    SetDlgItemTextA(hwnd, kCaption, PoolText(kExplanationText));
    SetDlgItemTextA(hwnd, IDOK, PoolText(kNetControlCloseText));
    m_hook = SetWindowsHookExA(WH_MSGFILTER, NetControlFilter, nullptr, GetCurrentThreadId());
    m_log = debug_gethandle(kLogName);
    m_windowsFamily = GetWindowsFamily();
    SetTimer(hwnd, kPollTimer, kPollPeriod, nullptr);
    SetTimer(hwnd, kRequestTimer, kRequestPeriod, nullptr);
    SetPanList(m_list.get());
    return 1;
}

INT_PTR CNetControl::OnDestroy(WPARAM wParam, LPARAM lParam) {
    if (m_hook != nullptr) {
        UnhookWindowsHookEx(m_hook);
        m_hook = nullptr;
    }
    SetPanList(nullptr);
    m_list.reset();
    DataPool().LogAt(1, "CNetControl::OnDestroy called...");
    m_destroyed = TRUE;
    KillTimer(m_hWnd, kPollTimer);
    KillTimer(m_hWnd, kRequestTimer);
    if (g_netControlWindow == m_hWnd) {
        g_netControlWindow = nullptr;
        DataPool().SetWindow(CDataPool::kNetworkView, nullptr);
    }
    return CBaseDialog::OnDestroy(wParam, lParam);
}

INT_PTR CNetControl::OnShowWindow(WPARAM wParam, LPARAM) {
    if (wParam != 0) {
        SetWindowPos(m_hWnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        SetForegroundWindow(m_hWnd);
    }
    return 0;
}

// Polling.

INT_PTR CNetControl::OnTimer(WPARAM wParam, LPARAM) {
    if (wParam == kPollTimer) {
        Poll();
        return 1;
    }
    if (wParam == kRequestTimer) {
        if (!m_destroyed && m_hWnd != nullptr && IsWindow(m_hWnd)) {
            PanRequestA();
        }
        return 1;
    }
    return 0;
}

void CNetControl::Poll() {
    const DWORD now = GetTickCount();
    if (now - m_lastPollLog > kPollLogPeriod || now < m_lastPollLog) {
        m_lastPollLog = now;
        if (bDebugOutput) {
            debugmsg(m_log, "Poll=%u/%u", m_polls, m_failures);
        }
    }
    if (m_destroyed) {
        return;
    }
    ++m_polls;
    if (!PollStatusFromService()) {
        errmsg("PollStatusFromService: Service läuft nicht ?");
        ++m_failures;
        if (!m_serviceDown) {
            RefreshPanList(FALSE, nullptr);
            m_serviceDown = TRUE;
        }
        return;
    }
    m_serviceDown = FALSE;
    RefreshPanList(TRUE, &PanStatus());
}

// Commands of the row menu.

CPanListItem* CNetControl::SelectedRow() const {
    return m_list ? static_cast<CPanListItem*>(m_list->GetFirstSelectedRow()) : nullptr;
}

INT_PTR CNetControl::OnCommand(WPARAM wParam, LPARAM) {
    const UINT id = LOWORD(wParam);
    if (id == IDOK || id == IDCANCEL) {
        if (HIWORD(wParam) == 0) {
            ShowWindow(m_hWnd, SW_HIDE);
        }
        return 1;
    }
    CPanListItem* row = SelectedRow();
    if (row == nullptr) {
        return 0;
    }
    switch (id) {
        case CPanListItem::kProxyCommand: ToggleProxy(row); return 1;
        case CPanListItem::kInternetAccessCommand: PanConnect(row); return 1;
        case CPanListItem::kConnectCommand: PanOpenShare(row); return 1;
        case CPanListItem::kTestCommand: PingPeer(row); return 1;
        default: return 0;
    }
}

INT_PTR CNetControl::OnUserMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kOpenShareMessage && wParam != 0) {
        PanOpenShare(reinterpret_cast<CPanListItem*>(wParam));
        return 1;
    }
    return CBaseDialog::OnUserMessage(message, wParam, lParam);
}

INT_PTR CNetControl::OnNotify(WPARAM wParam, LPARAM lParam) {
    if (!m_list) {
        return 0;
    }
    const LRESULT result = m_list->OnNotify(wParam, reinterpret_cast<NMHDR*>(lParam));
    SetWindowLongPtrA(m_hWnd, DWLP_MSGRESULT, result);
    return 1;
}

INT_PTR CNetControl::OnPaket(WPARAM code, const void*) {
    if (code == ID_MANAGEMENT_DISCONNECT_IND) {
        PostMessageA(m_hWnd, WM_COMMAND, IDCANCEL, 0);
    }
    return 1;
}

BOOL CNetControl::GetBalloonHelp(int, int x, int y) {
    return ShowHelpBalloon(kNetControlHelpText, x, y, nullptr);
}

// The peer's second state flag carries the ports of its proxy: the proxy port in its low half,
// the socks port (0: none) in its high half.
void CNetControl::ToggleProxy(CPanListItem* row) {
    if (row->m_ip == "-") {
        return;
    }
    if (row->m_proxyMatch != 0) {
        row->m_proxyMatch = 0;
    } else {
        for (int i = 0; i < m_list->GetItemCount(); ++i) {
            static_cast<CPanListItem*>(m_list->GetItemData(i))->m_proxyMatch = 0;
        }
        row->m_proxyMatch = 1;
    }
    const DWORD ports = row->m_entry.stateFlag[1];
    SetProxy(row->m_proxyMatch, row->m_ip.GetBuffer(), row->m_entry.ipv4, LOWORD(ports), HIWORD(ports));
    m_list->RedrawItems(-1, -1);
}

void CNetControl::PingPeer(CPanListItem* row) {
    if (row->m_ip == "-") {
        MessageBox(PoolText(kNoIpText), PoolText(kNetControlCaptionText), MB_OK | MB_ICONINFORMATION);
        return;
    }
    char windows[MAX_PATH] = {};
    GetWindowsDirectoryA(windows, sizeof windows);
    char line[MAX_PATH + 64];
    std::snprintf(line, sizeof line,
                  m_windowsFamily == kWindowsNtFamily ? "%s\\system32\\ping.exe %s -n 20" : "%s\\ping.exe %s -n 20",
                  windows, row->m_ip.GetBuffer());
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // Normal priority (no creation flags), the Windows directory as the current one where the
    // machine has it (a machine's drive may lack the folder; the test needs none).
    const bool hasWindows = GetFileAttributesA(windows) != INVALID_FILE_ATTRIBUTES;
    if (CreateProcessA(nullptr, line, nullptr, nullptr, FALSE, 0, nullptr, hasWindows ? windows : nullptr, &startup,
                       &process)) {
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    } else {
        DataPool().LogAt(1, "start FAILED: %s", line);
    }
}

HWND ShowNetControl(HWND parent, BOOL destroy) {
    if (destroy) {
        if (g_netControl != nullptr) {
            if (const HWND window = g_netControl->GetOwnHwnd()) {
                DestroyWindow(window);
            }
            delete g_netControl;
            g_netControl = nullptr;
        }
        return nullptr;
    }
    if (g_netControl != nullptr) {
        return nullptr;
    }
    g_netControl = new CNetControl;
    const auto window = reinterpret_cast<HWND>(g_netControl->Create(parent, CNetControl::kTemplate, FALSE, FALSE));
    if (window == nullptr) {
        delete g_netControl;
        g_netControl = nullptr;
    }
    return window;
}
