// CSystray: the client's tray icon and its balloons, and the locator that finds the icon on the
// screen (the shell tells where it shows the icon; without a taskbar the balloon points next to
// the screen's bottom-right corner).
#include "client/Systray.h"

#include <cstring>

#include "client/BalloonHelp.h"
#include "platform/win32/sysinfo.h"

namespace {

constexpr DWORD kBalloonOptions = 0x1C00;  // close button, raised border, topmost
constexpr int kCornerWidth = 40;           // the notification area assumed without a taskbar
constexpr int kCornerHeight = 20;
constexpr int kAnchorInset = 6;            // NT 5 and later: the anchor 6 pixels into the area

// The system icon a balloon's icon code stands for; other codes keep `iconId`.
int BalloonIconId(int iconCode, int iconId) {
    // A listed code wins over `iconId`: MB_ICONHAND with 101 gives 32513. An unlisted code with
    // `iconId` 0 gives 0, for which BalloonIcon returns no icon.
    switch (iconCode) {
        case MB_ICONHAND:
            return 32513;
        case MB_ICONQUESTION:
            return 32514;
        case MB_ICONEXCLAMATION:
            return 32515;
        case MB_ICONASTERISK:
            return 32516;
        default:
            return iconId;
    }
}

HICON BalloonIcon(HINSTANCE client, int id) {
    if (id == 0) {
        return nullptr;
    }
    // System icons are loaded with a null instance, others from the client's module: 32515 comes
    // from the system, 101 from the client.
    const bool system = id >= 32512 && id <= 32517;
    return LoadIconA(system ? nullptr : client, MAKEINTRESOURCEA(id));
}

}  // namespace

CTrayIconLocator::CTrayIconLocator() = default;

CTrayIconLocator::~CTrayIconLocator() = default;

void CTrayIconLocator::ForgetScan() { m_lastScan = 0; }

BOOL CTrayIconLocator::RestoreIcon(HICON icon) {
    NOTIFYICONDATAA data{};
    data.cbSize = NOTIFYICONDATAA_SIZE;
    data.hWnd = m_window;
    data.uID = m_id;
    // Only the icon is flagged as valid, so the shell leaves the tip and the callback message as
    // they are.
    data.uFlags = NIF_ICON;
    data.hIcon = icon;
    return Shell_NotifyIconA(NIM_MODIFY, &data);
}

void CTrayIconLocator::SetIntervals(DWORD mode1Seconds, DWORD mode2Seconds, DWORD mode3Seconds) {
    m_intervals[0] = mode1Seconds;
    m_intervals[1] = mode2Seconds;
    m_intervals[2] = mode3Seconds;
}

RECT CTrayIconLocator::NotificationArea() {
    RECT area{};
    HWND bar = FindWindowA("Shell_TrayWnd", nullptr);
    HWND notify = bar != nullptr ? FindWindowExA(bar, nullptr, "TrayNotifyWnd", nullptr) : nullptr;
    if (notify != nullptr && GetWindowRect(notify, &area)) {
        return area;
    }
    // On a 1920 x 1080 screen this gives (1880, 1060, 1920, 1080).
    const int width = GetSystemMetrics(SM_CXSCREEN);
    const int height = GetSystemMetrics(SM_CYSCREEN);
    return RECT{width - kCornerWidth, height - kCornerHeight, width, height};
}

POINT CTrayIconLocator::FallbackPoint(const RECT& area) {
    const POINT centre{(area.left + area.right) / 2, (area.top + area.bottom) / 2};
    OSVERSIONINFOA version{};
    // GetVersionExA fails unless the size is filled in first; on failure the centre is returned.
    // For the area (1880, 1060, 1920, 1080) the centre is (1900, 1070), while NT 5 and later get
    // (1886, 1070).
    version.dwOSVersionInfoSize = sizeof version;
    if (GetVersionExA(&version) && version.dwPlatformId == VER_PLATFORM_WIN32_NT &&
        version.dwMajorVersion >= 5) {
        return POINT{area.left + kAnchorInset, centre.y};
    }
    return centre;
}

// Answers from the last find while that is recent enough, else asks the shell again. With -1
// `point` is left untouched.
int CTrayIconLocator::Locate(POINT* point, int mode) {
    if (m_window == nullptr || m_id == 0) {
        return -1;
    }
    const int used = mode != 0 ? mode : m_mode;
    // A mode outside 1 to 3 uses the third interval, so mode 7 acts like mode 3.
    const DWORD interval = used >= 1 && used <= 3 ? m_intervals[used - 1] : m_intervals[2];
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFF00 to 0x100 it
    // is 0x200, or 512 ms.
    if (m_lastScan != 0 && GetTickCount() - m_lastScan < interval * 1000) {
        *point = m_found;
        return 1;
    }
    m_area = NotificationArea();
    RECT icon{};
    if (zeq::ui::TrayIconRect(m_window, m_id, &icon)) {
        m_found = POINT{(icon.left + icon.right) / 2, (icon.top + icon.bottom) / 2};
        m_lastScan = GetTickCount() | 1;  // never 0, which means "not scanned"
        *point = m_found;
        return 1;
    }
    *point = FallbackPoint(m_area);
    // A miss is not stored: m_found and m_lastScan keep their values, and the fallback point is
    // never returned as a find.
    return 0;
}

// An earlier find is kept, so a locator reused for another icon also needs ForgetScan.
void CTrayIconLocator::SetIcon(HWND window, UINT id) {
    m_window = window;
    m_id = id;
}

void CTrayIconLocator::SetMode(int mode) { m_mode = mode; }

int CTrayIconLocator::GetMode() const { return m_mode; }

LRESULT CALLBACK SystrayWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // CreateWindowExA passes the object as its last argument, and it is stored here. Messages that
    // arrive before WM_CREATE find no object and get default handling; WM_CREATE itself already
    // reaches the object.
    if (message == WM_CREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        SetWindowLongPtrA(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* tray = reinterpret_cast<CSystray*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    return tray != nullptr ? tray->WindowProc(window, message, wParam, lParam)
                           : DefWindowProcA(window, message, wParam, lParam);
}

CSystray::CSystray() : m_instance(GetModuleHandleA(nullptr)) {
    DWORD error = 0;
    DWORD detail = 0;
    m_log = OpenObjectLog(&error, &detail);
    m_data.cbSize = NOTIFYICONDATAA_SIZE;
}

// The order matters: the icon is removed while its notification window still exists, and the class
// can be unregistered only after the window made from it is gone.
CSystray::~CSystray() {
    m_log->PrintLine("~CSystray");
    HideBalloon();
    delete m_balloon;
    RemoveIcon();
    if (m_ownWindow != nullptr) {
        DestroyWindow(m_ownWindow);
    }
    if (m_atom != 0) {
        UnregisterClassA(kSystrayClass, m_instance);
    }
}

BOOL CSystray::MakeOwnWindow() {
    if (m_atom == 0) {
        WNDCLASSA wc{};
        wc.style = CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
        wc.lpfnWndProc = SystrayWindowProc;
        wc.hInstance = m_instance;
        wc.lpszClassName = kSystrayClass;
        m_atom = RegisterClassA(&wc);  // 0 when another tray object registered it
    }
    if (m_ownWindow != nullptr) {
        DestroyWindow(m_ownWindow);
    }
    // Works by class name, so it succeeds also when another tray object registered the class and
    // m_atom is 0. Without WS_VISIBLE the window stays hidden.
    m_ownWindow = CreateWindowExA(0, kSystrayClass, "", WS_POPUP, CW_USEDEFAULT, CW_USEDEFAULT,
                                  CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, m_instance, this);
    return m_ownWindow != nullptr;
}

void CSystray::DestroyIcon() {
    if (m_data.hIcon != nullptr) {
        ::DestroyIcon(m_data.hIcon);
        m_data.hIcon = nullptr;
    }
}

// Only prepares the object; the icon appears with the first AddOrModify, which refuses to work
// before this call. Id 0 is replaced because the locator takes 0 as "not set".
BOOL CSystray::InitSystray(UINT callbackMessage, HWND window, UINT iconId) {
    m_log->PrintLine("CSystray::InitSystray");
    m_callbackMessage = callbackMessage;
    m_iconId = iconId != 0 ? iconId : 1;
    if (window == nullptr && !MakeOwnWindow()) {
        return FALSE;
    }
    m_notifyWindow = window != nullptr ? window : m_ownWindow;
    DestroyIcon();
    return TRUE;
}

BOOL CSystray::AddOrModifyById(LPCSTR tip, int iconResourceId) {
    return AddOrModify(tip, MAKEINTRESOURCEA(iconResourceId));
}

BOOL CSystray::AddOrModify(LPCSTR tip, LPCSTR iconResource) {
    m_log->PrintLine("CSystray::AddOrModify");
    if (m_instance == nullptr || m_notifyWindow == nullptr || m_callbackMessage == 0) {
        m_log->PrintLine("AddOrModify: Membervariabeln sind nicht init");
        return FALSE;
    }
    auto* icon = static_cast<HICON>(
        LoadImageA(m_instance, iconResource, IMAGE_ICON, 16, 16, LR_DEFAULTCOLOR));
    DestroyIcon();
    m_data.hWnd = m_notifyWindow;
    m_data.uCallbackMessage = m_callbackMessage;
    std::memset(m_data.szTip, 0, sizeof m_data.szTip);
    if (tip != nullptr) {
        // strncpy writes no terminator when the tip fills the space it is given; the last byte,
        // left 0 by the memset, ends the text.
        std::strncpy(m_data.szTip, tip, sizeof m_data.szTip - 1);
    }
    m_data.uFlags = NIF_TIP | NIF_ICON | NIF_MESSAGE;
    m_data.uID = m_iconId;
    m_data.hIcon = icon;
    // The icon is gone after the taskbar was made anew: add it again.
    return Shell_NotifyIconA(NIM_MODIFY, &m_data) || Shell_NotifyIconA(NIM_ADD, &m_data);
}

BOOL CSystray::RemoveIcon() {
    // m_data keeps its window after a removal, but the shell no longer knows the icon, so a second
    // call ends here with FALSE.
    if (!IsIconPresent()) {
        return FALSE;
    }
    const BOOL removed = Shell_NotifyIconA(NIM_DELETE, &m_data);
    DestroyIcon();
    return removed;
}

UINT CSystray::GetIconId() const { return m_iconId; }

BOOL CSystray::IsIconPresent() {
    // There is no plain query here: the modify request succeeds only while the shell has the icon.
    // It sends the stored tip and icon again as a side effect. Before the first AddOrModify the
    // window is null and the shell is not asked.
    return m_data.hWnd != nullptr && Shell_NotifyIconA(NIM_MODIFY, &m_data);
}

BOOL CSystray::ShowBalloon(LPCSTR text, LPCSTR title, int iconCode, int iconId, UINT timeout) {
    m_log->PrintLine("CSystray::ShowBalloon");
    if (text == nullptr || title == nullptr || m_notifyWindow == nullptr || m_instance == nullptr) {
        m_log->PrintLine("Variablen/Paramter sind nicht gültig initialisiert(sind NULL)");
        return FALSE;
    }
    if (*title == '\0' || !IsIconPresent()) {
        return FALSE;
    }
    const int icon = BalloonIconId(iconCode, iconId);
    POINT anchor{};
    {
        // A new locator has no earlier find, so each balloon asks for the icon's current place.
        // The result needs no test: window and id are set, so `anchor` gets either the icon's
        // centre or the fallback point.
        CTrayIconLocator locator;
        locator.SetIcon(m_notifyWindow, m_iconId);
        locator.Locate(&anchor, 0);
        locator.RestoreIcon(m_data.hIcon);
    }
    // The old balloon is hidden before it is deleted, and each call makes a new one; a pointer
    // taken from GetBalloon earlier is invalid from here on.
    HideBalloon();
    delete m_balloon;
    m_balloon = new CBalloonHelp();
    const DWORD options = m_plainBalloon ? 0 : kBalloonOptions;
    return m_balloon->CreateBalloon(title, text, anchor, options, m_notifyWindow, TRUE, nullptr,
                                    timeout, BalloonIcon(m_instance, icon)) != nullptr;
}

// The hidden balloon object stays allocated until the next ShowBalloon or the destructor deletes
// it.
BOOL CSystray::HideBalloon() {
    if (m_balloon == nullptr || !m_balloon->IsShown()) {
        return FALSE;
    }
    return m_balloon->Hide();
}

LRESULT CSystray::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // The test for 0 keeps WM_NULL, whose value is 0, from being taken for the icon's message
    // before InitSystray has set one.
    if (message == m_callbackMessage && m_callbackMessage != 0) {
        return OnIconMessage(wParam, lParam);
    }
    if (message == WM_COMMAND) {
        // The result of OnCommand is not used; default handling follows whatever an override
        // returns.
        OnCommand(wParam, lParam);
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// Read when a balloon is created, so one already on the screen keeps its look.
void CSystray::SetPlainBalloon(BOOL plain) { m_plainBalloon = plain; }

LRESULT CSystray::OnIconMessage(WPARAM wParam, LPARAM) { return wParam == m_iconId ? 1 : 0; }

LRESULT CSystray::OnCommand(WPARAM, LPARAM) { return 1; }
