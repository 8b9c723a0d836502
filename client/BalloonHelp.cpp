#include "client/BalloonHelp.h"

#include <algorithm>
#include <vector>

#include "client/core/Rects.h"
#include "platform/ui/shellapi.h"
#include "platform/ui/wingdi.h"
#include "platform/win32/dll.h"

namespace {

constexpr char kShadowClass[] = "MyBalloonClassShadow";
constexpr char kPlainClass[] = "MyBalloonClass";
constexpr int kGap = 5;            // between icon, title, close button and content
constexpr int kCorner = 20;        // the body's corner ellipses
constexpr int kTailBase = 12;      // width of the tail's base
constexpr UINT kFadeTime = 200;    // ms
constexpr size_t kTextSize = 255;  // text, title and link buffers

// Registers one balloon class; an existing registration counts as success.
BOOL RegisterBalloonClass(LPCSTR name, UINT style) {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof(wc);
    wc.style = style;
    wc.lpfnWndProc = &BalloonWindowProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
    wc.lpszClassName = name;
    return RegisterClassExA(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// A colour whose every channel is made from the channels of `a` and `b`.
template <typename F>
COLORREF MixColour(COLORREF a, COLORREF b, F channel) {
    return RGB(channel(GetRValue(a), GetRValue(b)), channel(GetGValue(a), GetGValue(b)),
               channel(GetBValue(a), GetBValue(b)));
}

BOOL HasIcon(HIMAGELIST icon, SIZE* size) {
    int cx = 0;
    int cy = 0;
    if (icon == nullptr || !ImageList_GetIconSize(icon, &cx, &cy)) {
        *size = SIZE{0, 0};
        return FALSE;
    }
    *size = SIZE{cx, cy};
    return TRUE;
}

}  // namespace

// The hooks are per thread: one hook of each kind serves every balloon of the thread that asked
// for it, so each balloon reacts exactly once to each event.
struct BalloonHooks {
    std::vector<CBalloonHelp*> keyboard;
    std::vector<CBalloonHelp*> mouse;
    std::vector<CBalloonHelp*> parentMove;
    HHOOK keyboardHook = nullptr;
    HHOOK mouseHook = nullptr;
    HHOOK parentMoveHook = nullptr;

    static BalloonHooks& OfThread() {
        thread_local BalloonHooks hooks;
        return hooks;
    }

    static LRESULT CALLBACK KeyboardProc(int code, WPARAM wParam, LPARAM lParam) {
        BalloonHooks& hooks = OfThread();
        for (CBalloonHelp* balloon : std::vector<CBalloonHelp*>(hooks.keyboard)) {
            balloon->OnKeyboardHook(code, lParam);
        }
        return CallNextHookEx(hooks.keyboardHook, code, wParam, lParam);
    }
    static LRESULT CALLBACK MouseProc(int code, WPARAM wParam, LPARAM lParam) {
        BalloonHooks& hooks = OfThread();
        if (code >= 0) {
            const auto& info = *reinterpret_cast<const MOUSEHOOKSTRUCT*>(lParam);
            for (CBalloonHelp* balloon : std::vector<CBalloonHelp*>(hooks.mouse)) {
                balloon->OnMouseHook(wParam, info);
            }
        }
        return CallNextHookEx(hooks.mouseHook, code, wParam, lParam);
    }
    static LRESULT CALLBACK ParentMoveProc(int code, WPARAM wParam, LPARAM lParam) {
        BalloonHooks& hooks = OfThread();
        if (code >= 0) {
            const auto& info = *reinterpret_cast<const CWPRETSTRUCT*>(lParam);
            for (CBalloonHelp* balloon : std::vector<CBalloonHelp*>(hooks.parentMove)) {
                balloon->OnWindowProcReturn(info);
            }
        }
        return CallNextHookEx(hooks.parentMoveHook, code, wParam, lParam);
    }

    // Adds the balloon to a hook's list, installing the hook for the first; its handle.
    static HHOOK Add(std::vector<CBalloonHelp*>& list, HHOOK& hook, int type, HOOKPROC proc,
                     CBalloonHelp* balloon) {
        if (std::find(list.begin(), list.end(), balloon) == list.end()) {
            if (hook == nullptr) {
                hook = SetWindowsHookExA(type, proc, nullptr, GetCurrentThreadId());
                if (hook == nullptr) {
                    return nullptr;
                }
            }
            list.push_back(balloon);
        }
        return hook;
    }
    static void Remove(std::vector<CBalloonHelp*>& list, HHOOK& hook, CBalloonHelp* balloon) {
        list.erase(std::remove(list.begin(), list.end(), balloon), list.end());
        if (list.empty() && hook != nullptr) {
            UnhookWindowsHookEx(hook);
            hook = nullptr;
        }
    }
};

CBalloonHelp::CBalloonHelp() : m_text(nullptr, kTextSize), m_title(nullptr, kTextSize),
                               m_link(nullptr, kTextSize) {
    m_background = GetSysColor(COLOR_INFOBK);
    m_textColour = GetSysColor(COLOR_INFOTEXT);
    m_log.Open("zeqkes.log", FALSE, nullptr);
    m_log.PrintLine("CBalloonHelp Konstruktor");
    if (HMODULE user32 = GetModuleHandleA("USER32.DLL")) {
        m_animateWindow = reinterpret_cast<AnimateWindowProc>(GetProcAddress(user32, "AnimateWindow"));
    }
    if (HMODULE theme = LoadLibraryA("UxTheme.dll")) {
        m_openThemeData = reinterpret_cast<OpenThemeDataProc>(GetProcAddress(theme, "OpenThemeData"));
        m_closeThemeData = reinterpret_cast<CloseThemeDataProc>(GetProcAddress(theme, "CloseThemeData"));
        m_drawThemeBackground =
            reinterpret_cast<DrawThemeBackgroundProc>(GetProcAddress(theme, "DrawThemeBackground"));
    }
    UINT hoverWidth = 0;
    if (SystemParametersInfoA(SPI_GETMOUSEHOVERWIDTH, 0, &hoverWidth, 0) && hoverWidth > 0) {
        m_hoverTolerance = hoverWidth > 10 ? 3 : static_cast<int>(hoverWidth);
    } else {
        m_hoverTolerance = 3;
        m_log.PrintLine("CBalloonHelp - Maustolerance konnte nicht ermittelt werden - benutze default");
    }
}

CBalloonHelp::~CBalloonHelp() {
    m_log.PrintLine("~CBalloonHelp");
    m_options &= ~static_cast<DWORD>(kDeleteSelf | kDelayClose);
    if (m_window != nullptr) {
        Hide();
    }
    for (HICON& icon : m_closeIcons) {
        if (icon != nullptr) {
            ::DestroyIcon(icon);
            icon = nullptr;
        }
    }
    RemoveKeyboardHook();
    RemoveMouseHook();
    RemoveParentMoveHook();
    DestroyIcon();
    DeleteTitleFont();
    if (m_region != nullptr) {
        DeleteObject(m_region);
    }
}

BOOL CBalloonHelp::Reserved() { return TRUE; }

// ---- the window -----------------------------------------------------------------------------

LRESULT CALLBACK BalloonWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* balloon = reinterpret_cast<CBalloonHelp*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (balloon == nullptr) {
        if (message != WM_NCCREATE) {
            return DefWindowProcA(hwnd, message, wParam, lParam);
        }
        balloon = static_cast<CBalloonHelp*>(reinterpret_cast<const CREATESTRUCTA*>(lParam)->lpCreateParams);
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(balloon));
        balloon->m_window = hwnd;
    }
    const LRESULT result = balloon->WindowProc(hwnd, message, wParam, lParam);
    if (message == WM_NCDESTROY) {
        // The object outlives its window unless it deletes itself, after the dispatch.
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
        balloon->m_window = nullptr;
        if (balloon->m_deleteOnDestroy) {
            delete balloon;
        }
    }
    return result;
}

LRESULT CBalloonHelp::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_SHOWWINDOW:
            return OnShowWindow(static_cast<BOOL>(wParam));
        case WM_PRINT:
            return OnPrint(reinterpret_cast<HDC>(wParam), static_cast<DWORD>(lParam));
        case WM_PRINTCLIENT:
            return OnPrintClient(reinterpret_cast<HDC>(wParam), static_cast<DWORD>(lParam));
        case WM_ERASEBKGND:
            return OnEraseBackground(reinterpret_cast<HDC>(wParam));
        case WM_PAINT:
            return OnPaint();
        case WM_NCPAINT:
            return OnNcPaint();
        case WM_LBUTTONDOWN:
            return OnLButtonDown(wParam, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
        case WM_LBUTTONUP:
            return OnLButtonUp(wParam, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
        case WM_NCCALCSIZE:
            return OnNcCalcSize(static_cast<BOOL>(wParam), reinterpret_cast<RECT*>(lParam));
        case WM_TIMER:
            return OnTimer(wParam);
        case WM_MOUSEMOVE:
            return OnMouseMove(wParam, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
        case WM_NCHITTEST:
            return OnNcHitTest();
        case WM_CLOSE:
            return OnClose();
        case WM_DESTROY:
            return OnDestroy();
        default:
            return DefWindowProcA(hwnd, message, wParam, lParam);
    }
}

LRESULT CBalloonHelp::OnShowWindow(BOOL show) {
    if (m_animateWindow == nullptr) {
        return 0;
    }
    if (show && (m_options & kNoFadeIn) == 0) {
        m_animateWindow(m_window, kFadeTime, AW_BLEND);
    } else if (!show && (m_options & kNoFadeOut) == 0) {
        m_animateWindow(m_window, kFadeTime, AW_HIDE | AW_BLEND);
    }
    return 0;
}

LRESULT CBalloonHelp::OnPrint(HDC dc, DWORD flags) {
    if (flags & PRF_NONCLIENT) {
        DrawNonClient(dc);
    }
    return 0;
}

LRESULT CBalloonHelp::OnPrintClient(HDC dc, DWORD flags) {
    if (flags & PRF_ERASEBKGND) {
        OnEraseBackground(dc);
    }
    DrawClient(dc);
    return 0;
}

LRESULT CBalloonHelp::OnEraseBackground(HDC dc) {
    RECT client{};
    GetClientRect(m_window, &client);
    HBRUSH brush = CreateSolidBrush(m_background);
    FillRect(dc, &client, brush);
    DeleteObject(brush);
    return 1;
}

LRESULT CBalloonHelp::OnPaint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(m_window, &ps);
    DrawClient(dc);
    EndPaint(m_window, &ps);
    return 0;
}

LRESULT CBalloonHelp::OnNcPaint() {
    HDC dc = GetWindowDC(m_window);
    DrawNonClient(dc);
    ReleaseDC(m_window, dc);
    return 0;
}

LRESULT CBalloonHelp::OnLButtonDown(WPARAM, int x, int y) {
    if ((m_options & kShowCloseButton) != 0 && m_title.GetLength() > 0) {
        const RECT button = CloseButtonRect();
        if (RectContains(button, POINT{x, y})) {
            m_closeDown = TRUE;
            m_closeState = kClosePushed;
            SetCapture(m_window);
            InvalidateRect(m_window, &button, FALSE);
            UpdateWindow(m_window);
        }
    }
    return 0;
}

LRESULT CBalloonHelp::OnLButtonUp(WPARAM, int x, int y) {
    const POINT at{x, y};
    if (m_closeDown) {
        m_closeDown = FALSE;
        if (GetCapture() == m_window) {
            ReleaseCapture();
        }
        const RECT button = CloseButtonRect();
        if (RectContains(button, at)) {
            Hide();
        }
        return 0;
    }
    RECT client{};
    GetClientRect(m_window, &client);
    if (m_link.GetLength() > 0 && RectContains(client, at)) {
        ShellExecuteA(nullptr, nullptr, m_link.GetBuffer(), nullptr, nullptr, SW_SHOWNORMAL);
        Hide();
    }
    return 0;
}

LRESULT CBalloonHelp::OnNcCalcSize(BOOL, RECT* rects) {
    // The client area: the window inset by the frame, and by the tail on the tail's side.
    RECT& r = rects[0];
    const int quadrant = GetQuadrant();
    r.left += kFrame;
    r.right -= kFrame;
    r.top += kFrame;
    r.bottom -= kFrame;
    if (quadrant == kTailTopRight || quadrant == kTailTopLeft) {
        r.top += kTailHeight;
    } else {
        r.bottom -= kTailHeight;
    }
    return 0;
}

LRESULT CBalloonHelp::OnTimer(UINT_PTR id) {
    if (id == kTimeoutTimer) {
        KillTimer(m_window, kTimeoutTimer);
        m_timerId = 0;
        Hide();
    }
    return 0;
}

LRESULT CBalloonHelp::OnMouseMove(WPARAM keys, int x, int y) {
    if ((m_options & kShowCloseButton) == 0 || m_title.GetLength() == 0) {
        return 0;
    }
    const RECT button = CloseButtonRect();
    int state = kCloseNormal;
    if (RectContains(button, POINT{x, y})) {
        state = (m_closeDown && (keys & MK_LBUTTON) != 0) ? kClosePushed : kCloseHot;
    }
    if (state != m_closeState) {
        m_closeState = state;
        InvalidateRect(m_window, &button, FALSE);
        UpdateWindow(m_window);
    }
    return 0;
}

LRESULT CBalloonHelp::OnNcHitTest() { return HTCLIENT; }

LRESULT CBalloonHelp::OnClose() {
    Hide();
    return 0;
}

LRESULT CBalloonHelp::OnDestroy() {
    m_log.PrintLine("CBalloonHelp::OnDestroy");
    RemoveKeyboardHook();
    RemoveMouseHook();
    RemoveParentMoveHook();
    DestroyIcon();
    if (m_region != nullptr) {
        DeleteObject(m_region);  // a new window gets its region again
        m_region = nullptr;
    }
    m_deleteOnDestroy = (m_options & kDeleteSelf) != 0;
    return 0;
}

// ---- creating, showing, hiding --------------------------------------------------------------

HWND CBalloonHelp::CreateBalloon(LPCSTR title, LPCSTR text, POINT anchor, DWORD options,
                                 HWND parent, BOOL screenCoordinates, LPCSTR link, DWORD timeout,
                                 HICON icon) {
    if (m_window != nullptr) {
        m_log.PrintLine("CBalloonHelp::CreateBalloon - der Balloon war vor diesem Aufruf schon sichtbar.");
        const BOOL sameParent = parent == m_parent && !screenCoordinates;
        const BOOL onScreen = m_parent == nullptr && screenCoordinates;
        if (options == m_options && (sameParent || onScreen)) {
            SetBalloonHelp(title, text, anchor, link, timeout, icon);
            Show();
            return m_window;
        }
        const DWORD kept = m_options;
        m_options &= ~static_cast<DWORD>(kDeleteSelf | kDelayClose);  // this object goes on
        Hide();
        m_options = kept;
    }
    if (text != nullptr) {
        m_text.Set(text, kTextSize);
    }
    if (m_text.GetLength() == 0) {
        return nullptr;
    }
    m_log.PrintLine("CBalloonHelp::CreateBalloon  - Balloontext:%s", m_text.GetBuffer());
    if (title != nullptr) {
        m_title.Set(title, kTextSize);
    }
    SetBalloonAnchorPoint(anchor.x, anchor.y, screenCoordinates);
    m_options = options;
    if (link != nullptr) {
        m_link.Set(link, kTextSize);
    }
    m_timeout = timeout;
    if (icon != nullptr) {
        SetBalloonIconScaled(icon, GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON));
    }
    if (parent == nullptr) {
        return nullptr;
    }
    m_parent = screenCoordinates ? nullptr : parent;
    if (!MakeFonts()) {
        return nullptr;
    }
    const BOOL shadowClass = RegisterBalloonClass(kShadowClass, CS_DROPSHADOW | CS_SAVEBITS | CS_DBLCLKS);
    if (!RegisterBalloonClass(kPlainClass, CS_SAVEBITS | CS_DBLCLKS)) {
        m_log.PrintLine("CBalloonHelp::CreateBalloon - konnte die Balloon-Klasse nicht registrieren.\n"
                        "Der Balloon wird nicht angezeigt.");
        return nullptr;
    }
    BOOL animation = FALSE;
    BOOL fade = FALSE;
    SystemParametersInfoA(SPI_GETTOOLTIPANIMATION, 0, &animation, 0);
    SystemParametersInfoA(SPI_GETTOOLTIPFADE, 0, &fade, 0);
    if (!animation || !fade || m_animateWindow == nullptr) {
        m_options |= kNoFadeIn | kNoFadeOut;
    }
    if ((m_options & kShowCloseButton) != 0 && (m_options & kSystemCloseButton) == 0 &&
        !LoadCloseIcons()) {
        return nullptr;
    }
    DWORD exStyle = WS_EX_TOOLWINDOW;
    if (m_options & kTopmost) {
        exStyle |= WS_EX_TOPMOST;
    }
    const BOOL useShadow = shadowClass && (m_options & kNoShadow) == 0;
    CreateWindowExA(exStyle, useShadow ? kShadowClass : kPlainClass, m_title.GetBuffer(), WS_POPUP,
                    0, 0, 10, 10, parent, nullptr, GetModuleHandleA(nullptr), this);
    if (m_window == nullptr) {
        m_log.PrintLine("CBalloonHelp::CreateBalloon - das Balloon-Wnd konnte nicht erzeugt werden.");
        return nullptr;
    }
    Layout();
    if (m_options & kCaptureMouse) {
        SetCapture(m_window);
    }
    CaptureForCloseRules();
    if (m_options & kCloseOnKeyDown) {
        InstallKeyboardHook();
    }
    Show();
    return m_window;
}

void CBalloonHelp::CaptureForCloseRules() {
    if ((m_options & kCloseOptions) != 0) {
        GetCursorPos(&m_cursorAtCreation);
        InstallMouseHook();
    }
    if ((m_options & kButtonUpCloseOptions) != 0 && GetCapture() == nullptr) {
        SetCapture(m_window);
    }
}

BOOL CBalloonHelp::MakeFonts() {
    if (m_contentFont == nullptr) {
        m_contentFont = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    }
    if (m_titleFont == nullptr && m_contentFont != nullptr) {
        LOGFONTA font{};
        if (GetObjectA(m_contentFont, sizeof(font), &font) != 0) {
            font.lfWeight = FW_BOLD;
            m_titleFont = CreateFontIndirectA(&font);
            m_ownTitleFont = m_titleFont != nullptr;
        }
    }
    return m_contentFont != nullptr && m_titleFont != nullptr;
}

BOOL CBalloonHelp::LoadCloseIcons() {
    static constexpr int kIds[3] = {kCloseNormalIcon, kCloseHotIcon, kClosePushedIcon};
    for (int i = 0; i < 3; ++i) {
        if (m_closeIcons[i] == nullptr) {
            m_closeIcons[i] = static_cast<HICON>(LoadImageA(GetModuleHandleA(nullptr),
                                                            MAKEINTRESOURCEA(kIds[i]), IMAGE_ICON,
                                                            0, 0, LR_DEFAULTSIZE));
        }
        if (m_closeIcons[i] == nullptr) {
            return FALSE;
        }
    }
    return TRUE;
}

void CBalloonHelp::StartTimeout() {
    if (m_window != nullptr && m_timeout != 0) {
        m_timerId = SetTimer(m_window, kTimeoutTimer, m_timeout, nullptr);
    }
}

BOOL CBalloonHelp::Show() {
    ShowWindow(m_window, SW_SHOWNOACTIVATE);
    if ((m_options & kDelayClose) == 0) {
        StartTimeout();
    }
    return TRUE;
}

BOOL CBalloonHelp::Hide() {
    if (m_options & kDelayClose) {
        m_options &= ~static_cast<DWORD>(kCloseOptions | kDelayClose);
        StartTimeout();
        return TRUE;
    }
    if (m_window == nullptr) {
        return FALSE;
    }
    ShowWindow(m_window, SW_HIDE);
    if (GetCapture() == m_window) {
        ReleaseCapture();
    }
    DestroyWindow(m_window);
    return TRUE;
}

BOOL CBalloonHelp::PostClose() {
    return m_window != nullptr && PostMessageA(m_window, WM_CLOSE, 0, 0);
}

// ---- hooks ----------------------------------------------------------------------------------

void CBalloonHelp::OnKeyboardHook(int code, LPARAM lParam) {
    if (code >= 0 && (static_cast<DWORD>(lParam) & 0x80000000u) == 0) {
        PostClose();
    }
}

void CBalloonHelp::OnMouseHook(WPARAM message, const MOUSEHOOKSTRUCT& info) {
    DWORD rule = 0;
    switch (message) {
        case WM_LBUTTONUP: case WM_NCLBUTTONUP: rule = kCloseOnLButtonUp; break;
        case WM_MBUTTONUP: case WM_NCMBUTTONUP: rule = kCloseOnMButtonUp; break;
        case WM_RBUTTONUP: case WM_NCRBUTTONUP: rule = kCloseOnRButtonUp; break;
        case WM_LBUTTONDOWN: case WM_NCLBUTTONDOWN: rule = kCloseOnLButtonDown; break;
        case WM_MBUTTONDOWN: case WM_NCMBUTTONDOWN: rule = kCloseOnMButtonDown; break;
        case WM_RBUTTONDOWN: case WM_NCRBUTTONDOWN: rule = kCloseOnRButtonDown; break;
        case WM_MOUSEMOVE: case WM_NCMOUSEMOVE:
            if ((m_options & kCloseOnMouseMove) != 0 &&
                (std::abs(info.pt.x - m_cursorAtCreation.x) > m_hoverTolerance ||
                 std::abs(info.pt.y - m_cursorAtCreation.y) > m_hoverTolerance)) {
                PostClose();
            }
            return;
        default:
            return;
    }
    if (m_options & rule) {
        PostClose();
    }
}

void CBalloonHelp::OnWindowProcReturn(const CWPRETSTRUCT& info) {
    if (info.message == WM_MOVE && info.hwnd == m_parent && m_parent != nullptr && m_window != nullptr) {
        Layout();
    }
}

BOOL CBalloonHelp::InstallKeyboardHook() {
    BalloonHooks& h = BalloonHooks::OfThread();
    m_keyboardHook = BalloonHooks::Add(h.keyboard, h.keyboardHook, WH_KEYBOARD,
                                       &BalloonHooks::KeyboardProc, this);
    return m_keyboardHook != nullptr;
}

BOOL CBalloonHelp::RemoveKeyboardHook() {
    if (m_keyboardHook != nullptr) {
        BalloonHooks& h = BalloonHooks::OfThread();
        BalloonHooks::Remove(h.keyboard, h.keyboardHook, this);
        m_keyboardHook = nullptr;
    }
    return TRUE;
}

BOOL CBalloonHelp::InstallMouseHook() {
    BalloonHooks& h = BalloonHooks::OfThread();
    m_mouseHook = BalloonHooks::Add(h.mouse, h.mouseHook, WH_MOUSE, &BalloonHooks::MouseProc, this);
    return m_mouseHook != nullptr;
}

BOOL CBalloonHelp::RemoveMouseHook() {
    if (m_mouseHook != nullptr) {
        BalloonHooks& h = BalloonHooks::OfThread();
        BalloonHooks::Remove(h.mouse, h.mouseHook, this);
        m_mouseHook = nullptr;
    }
    return TRUE;
}

BOOL CBalloonHelp::InstallParentMoveHook() {
    BalloonHooks& h = BalloonHooks::OfThread();
    m_parentMoveHook = BalloonHooks::Add(h.parentMove, h.parentMoveHook, WH_CALLWNDPROCRET,
                                         &BalloonHooks::ParentMoveProc, this);
    return m_parentMoveHook != nullptr;
}

BOOL CBalloonHelp::RemoveParentMoveHook() {
    if (m_parentMoveHook != nullptr) {
        BalloonHooks& h = BalloonHooks::OfThread();
        BalloonHooks::Remove(h.parentMove, h.parentMoveHook, this);
        m_parentMoveHook = nullptr;
    }
    return TRUE;
}

// ---- contents -------------------------------------------------------------------------------

BOOL CBalloonHelp::SetTitleFont(HFONT font) {
    DeleteTitleFont();
    m_titleFont = font;
    return Layout();
}

BOOL CBalloonHelp::SetContentFont(HFONT font) {
    m_contentFont = font;
    return Layout();
}

void CBalloonHelp::DeleteTitleFont() {
    if (m_ownTitleFont && m_titleFont != nullptr) {
        DeleteObject(m_titleFont);
    }
    m_titleFont = nullptr;
    m_ownTitleFont = FALSE;
}

void CBalloonHelp::DestroyIcon() {
    if (m_icon != nullptr) {
        ImageList_Destroy(m_icon);
        m_icon = nullptr;
    }
}

BOOL CBalloonHelp::SetIconBitmap(HBITMAP bitmap, COLORREF maskColour) {
    BITMAP info{};
    if (bitmap == nullptr || GetObjectA(bitmap, sizeof(info), &info) == 0) {
        return FALSE;
    }
    DestroyIcon();
    m_icon = ImageList_Create(info.bmWidth, info.bmHeight, ILC_COLOR24 | ILC_MASK, 1, 1);
    return m_icon != nullptr && ImageList_AddMasked(m_icon, bitmap, maskColour) >= 0;
}

BOOL CBalloonHelp::SetIconBitmaps(HBITMAP colour, HBITMAP mask) {
    BITMAP info{};
    if (colour == nullptr || GetObjectA(colour, sizeof(info), &info) == 0) {
        return FALSE;
    }
    DestroyIcon();
    m_icon = ImageList_Create(info.bmWidth, info.bmHeight, ILC_COLOR24 | ILC_MASK, 1, 1);
    return m_icon != nullptr && ImageList_Add(m_icon, colour, mask) >= 0;
}

BOOL CBalloonHelp::SetIconFromList(HIMAGELIST list, int index) {
    HICON icon = ImageList_GetIcon(list, index, ILD_NORMAL);
    if (icon == nullptr) {
        return FALSE;
    }
    const BOOL set = SetBalloonicon(icon);
    ::DestroyIcon(icon);
    return set;
}

BOOL CBalloonHelp::SetBalloonicon(HICON icon) {
    m_log.PrintLine("CBalloonHelp::SetBalloonicon(HICON hIcon)");
    ICONINFO info{};
    if (icon == nullptr || !GetIconInfo(icon, &info)) {
        return FALSE;
    }
    const BOOL set = SetIconBitmaps(info.hbmColor, info.hbmMask);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    if (m_window != nullptr) {
        InvalidateRect(m_window, nullptr, TRUE);
    }
    return set;
}

BOOL CBalloonHelp::SetBalloonIconScaled(HICON icon, int width, int height) {
    m_log.PrintLine("CBalloonHelp::SetBalloonIconScaled(x:%i,y:%i)", width, height);
    ICONINFO info{};
    BITMAP bits{};
    if (icon == nullptr || !GetIconInfo(icon, &info)) {
        return FALSE;
    }
    GetObjectA(info.hbmMask, sizeof(bits), &bits);
    const int iconWidth = bits.bmWidth;
    const int iconHeight = info.hbmColor != nullptr ? bits.bmHeight : bits.bmHeight / 2;
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    // The icon on the background colour, stretched; the background colour is then the mask.
    HDC screen = GetDC(nullptr);
    HDC source = CreateCompatibleDC(screen);
    HDC target = CreateCompatibleDC(screen);
    HBITMAP drawn = CreateCompatibleBitmap(screen, iconWidth, iconHeight);
    HBITMAP scaled = CreateCompatibleBitmap(screen, width, height);
    ReleaseDC(nullptr, screen);
    HGDIOBJ oldSource = SelectObject(source, drawn);
    HGDIOBJ oldTarget = SelectObject(target, scaled);
    const RECT all{0, 0, iconWidth, iconHeight};
    HBRUSH brush = CreateSolidBrush(m_background);
    FillRect(source, &all, brush);
    DeleteObject(brush);
    DrawIconEx(source, 0, 0, icon, iconWidth, iconHeight, 0, nullptr, DI_NORMAL);
    SetStretchBltMode(target, HALFTONE);
    StretchBlt(target, 0, 0, width, height, source, 0, 0, iconWidth, iconHeight, SRCCOPY);
    SelectObject(source, oldSource);
    SelectObject(target, oldTarget);
    DeleteDC(source);
    DeleteDC(target);
    const BOOL set = SetIconBitmap(scaled, m_background);
    DeleteObject(drawn);
    DeleteObject(scaled);
    return set;
}

BOOL CBalloonHelp::SetBalloonHelp(LPCSTR title, LPCSTR text, POINT anchor, LPCSTR link,
                                  DWORD timeout, HICON icon) {
    m_log.PrintLine("CBalloonHelp::SetBalloonHelp");
    if (text != nullptr) {
        m_text.Set(text, kTextSize);
    }
    if (title != nullptr) {
        m_title.Set(title, kTextSize);
    }
    if (link != nullptr) {
        m_link.Set(link, kTextSize);
    }
    m_timeout = timeout;
    m_anchor = anchor;
    if (icon != nullptr) {
        SetBalloonIconScaled(icon, GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON));
    } else {
        DestroyIcon();
    }
    if (!MakeFonts()) {
        return FALSE;
    }
    Layout();
    if (m_options & kCaptureMouse) {
        SetCapture(m_window);
    }
    CaptureForCloseRules();
    return TRUE;
}

BOOL CBalloonHelp::SetLink(LPCSTR link) {
    m_link.Set(link, kTextSize);
    return TRUE;
}

BOOL CBalloonHelp::SetTimeout(DWORD milliseconds) {
    m_timeout = milliseconds;
    if (m_window != nullptr) {
        if (milliseconds != 0) {
            StartTimeout();
        } else {
            KillTimer(m_window, kTimeoutTimer);
            m_timerId = 0;
        }
    }
    return TRUE;
}

BOOL CBalloonHelp::SetHoverTolerance(int pixels) {
    m_hoverTolerance = pixels;
    return TRUE;
}

BOOL CBalloonHelp::SetBalloonAnchorPoint(int x, int y, BOOL screenCoordinates) {
    m_log.PrintLine("CBalloonHelp::SetBalloonAnchorPoint - Punkt(%i|%i)", x, y);
    m_anchor = POINT{x, y};
    if (screenCoordinates) {
        RemoveParentMoveHook();
    } else {
        InstallParentMoveHook();
    }
    if (m_window != nullptr) {
        Layout();
    }
    return TRUE;
}

BOOL CBalloonHelp::SetTitle(LPCSTR title) {
    m_title.Set(title, kTextSize);
    if (m_window != nullptr) {
        SetWindowTextA(m_window, m_title.GetBuffer());
        Layout();
    }
    return TRUE;
}

BOOL CBalloonHelp::SetBalloonContent(LPCSTR text) {
    if (text == nullptr) {
        return FALSE;
    }
    m_log.PrintLine("CBalloonHelp::SetBalloonContent: %s", text);
    m_text.Set(text, kTextSize);
    if (m_window != nullptr) {
        Layout();
    }
    return TRUE;
}

BOOL CBalloonHelp::SetTextColour(COLORREF colour) {
    m_textColour = colour;
    if (m_window != nullptr) {
        InvalidateRect(m_window, nullptr, FALSE);
    }
    return TRUE;
}

BOOL CBalloonHelp::SetBackgroundColour(COLORREF colour) {
    m_background = colour;
    if (m_window != nullptr) {
        RedrawWindow(m_window, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_ERASE);
    }
    return TRUE;
}

BOOL CBalloonHelp::SetMaxWidth(int pixels) {
    const RECT work = GetWorkArea();
    if ((pixels >= 1 && pixels <= 10) || pixels > work.right - work.left || pixels < 0) {
        return FALSE;
    }
    m_maxWidth = pixels;
    return TRUE;
}

int CBalloonHelp::GetMaxWidth() const { return m_maxWidth; }

BOOL CBalloonHelp::IsShown() const { return m_window != nullptr; }

// ---- sizes and shape ------------------------------------------------------------------------

POINT CBalloonHelp::GetAnchorOnScreen() const {
    POINT at = m_anchor;
    if (m_parent != nullptr) {
        ClientToScreen(m_parent, &at);
    }
    return at;
}

RECT CBalloonHelp::GetWorkArea() {
    if (m_workArea.right <= m_workArea.left || m_workArea.bottom <= m_workArea.top) {
        MONITORINFO info{};
        info.cbSize = sizeof(info);
        if (GetMonitorInfoA(MonitorFromPoint(GetAnchorOnScreen(), MONITOR_DEFAULTTONEAREST), &info)) {
            m_workArea = info.rcWork;
        } else {
            SystemParametersInfoA(SPI_GETWORKAREA, 0, &m_workArea, 0);
        }
    }
    return m_workArea;
}

int CBalloonHelp::GetQuadrant() {
    const POINT at = GetAnchorOnScreen();
    const RECT work = GetWorkArea();
    const SIZE window = GetWindowSize();
    const BOOL below = at.y < window.cy + kTailHeight;
    const BOOL left = at.x < work.left + (work.right - work.left) / 2;
    if (below) {
        return left ? kTailTopLeft : kTailTopRight;
    }
    return left ? kTailBottomLeft : kTailBottomRight;
}

RECT CBalloonHelp::CloseButtonRect() {
    RECT client{};
    GetClientRect(m_window, &client);
    const int cx = GetSystemMetrics(SM_CXSMSIZE);
    const int cy = GetSystemMetrics(SM_CYSMSIZE);
    return RECT{client.right - cx, 0, client.right, cy};
}

BOOL CBalloonHelp::MeasureHeader(SIZE* size, HDC dc, BOOL draw) {
    SIZE icon{};
    HasIcon(m_icon, &icon);
    if (draw && m_icon != nullptr) {
        ImageList_Draw(m_icon, 0, dc, 0, 0, ILD_TRANSPARENT);
    }
    if (m_title.GetLength() == 0) {
        *size = icon;
        return TRUE;
    }
    SIZE header = icon;
    SIZE button{};
    if (m_options & kShowCloseButton) {
        button = SIZE{GetSystemMetrics(SM_CXSMSIZE), GetSystemMetrics(SM_CYSMSIZE)};
        header.cx += button.cx + (header.cx != 0 ? kGap : 0);
        header.cy = std::max(header.cy, button.cy);
    }
    HGDIOBJ old = SelectObject(dc, m_titleFont);
    RECT text{0, 0, 0, 0};
    constexpr UINT kTitleFormat = DT_SINGLELINE | DT_EXPANDTABS | DT_NOPREFIX;
    DrawTextA(dc, m_title.GetBuffer(), -1, &text, kTitleFormat | DT_CALCRECT);
    const int titleLeft = icon.cx != 0 ? icon.cx + kGap : 0;
    header.cx += (text.right - text.left) + (icon.cx != 0 ? kGap : 0);
    header.cy = std::max(header.cy, static_cast<LONG>(text.bottom - text.top));
    if (draw) {
        RECT client{};
        GetClientRect(m_window, &client);
        const int right = (m_options & kShowCloseButton) ? client.right - button.cx : client.right;
        RECT place{titleLeft, 0, right, header.cy};
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, m_textColour);
        DrawTextA(dc, m_title.GetBuffer(), -1, &place, kTitleFormat | DT_CENTER | DT_VCENTER);
        if (m_options & kShowCloseButton) {
            DrawCloseButton(dc);
        }
    }
    SelectObject(dc, old);
    *size = header;
    return TRUE;
}

BOOL CBalloonHelp::MeasureContent(SIZE* size, HDC dc, POINT offset, BOOL, BOOL draw) {
    if (m_text.GetLength() == 0) {
        *size = SIZE{0, 0};
        return TRUE;
    }
    const RECT work = GetWorkArea();
    const int wrap = m_maxWidth != 0 ? m_maxWidth : (work.right - work.left) / 2;
    HGDIOBJ old = SelectObject(dc, m_contentFont);
    constexpr UINT kContentFormat = DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX;
    RECT text{offset.x, offset.y, offset.x + wrap, offset.y};
    DrawTextA(dc, m_text.GetBuffer(), -1, &text, kContentFormat | DT_CALCRECT);
    if (draw) {
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, m_textColour);
        DrawTextA(dc, m_text.GetBuffer(), -1, &text, kContentFormat);
    }
    SelectObject(dc, old);
    *size = SIZE{text.right - text.left, text.bottom - text.top};
    return TRUE;
}

SIZE CBalloonHelp::GetClientSize(HDC dc) {
    SIZE header{};
    return GetClientSize(dc, &header);
}

SIZE CBalloonHelp::GetClientSize(HDC dc, SIZE* header) {
    MeasureHeader(header, dc, FALSE);
    SIZE content{};
    if (m_title.GetLength() == 0) {
        const int besideIcon = header->cx != 0 ? header->cx + kGap : 0;
        MeasureContent(&content, dc, POINT{besideIcon, 0}, TRUE, FALSE);
        return SIZE{besideIcon + content.cx, std::max(header->cy, content.cy)};
    }
    const int below = header->cy != 0 ? header->cy + kGap : 0;
    MeasureContent(&content, dc, POINT{0, below}, FALSE, FALSE);
    return SIZE{std::max(header->cx, content.cx), below + content.cy};
}

SIZE CBalloonHelp::GetClientSizeRaw() {
    HDC dc = GetDC(m_window);
    const SIZE size = GetClientSize(dc);
    ReleaseDC(m_window, dc);
    return size;
}

SIZE CBalloonHelp::GetWindowSize() {
    const SIZE client = GetClientSizeRaw();
    return SIZE{client.cx + 2 * kFrame, client.cy + 2 * kFrame + kTailHeight};
}

BOOL CBalloonHelp::Layout() {
    if (m_window == nullptr) {
        return FALSE;
    }
    const SIZE size = GetWindowSize();
    const int w = size.cx;
    const int h = size.cy;
    const int c = (w - 12) / 4;
    const int quadrant = GetQuadrant();
    const BOOL tailTop = quadrant == kTailTopRight || quadrant == kTailTopLeft;
    const auto keep = [&](int x) { return std::clamp(x, kFrame, std::max(kFrame, w - kFrame)); };

    // The tail: a triangle from its base on the body to its tip at the anchor.
    int baseLeft = quadrant == kTailTopRight || quadrant == kTailBottomRight ? 3 * c : c;
    int tipX = quadrant == kTailTopRight || quadrant == kTailBottomRight ? 3 * c + kTailBase
               : quadrant == kTailTopLeft                               ? c + kTailBase
                                                                        : c;
    baseLeft = keep(baseLeft);
    const int baseRight = keep(baseLeft + kTailBase);
    tipX = keep(tipX);
    const int baseY = tailTop ? kTailHeight + 1 : h - kTailHeight - 2;
    const int tipY = tailTop ? 1 : h - 2;

    // The tip on the anchor, the window inside the work area: what the window moves, the tip
    // moves back so that it still points at the anchor.
    const POINT anchor = GetAnchorOnScreen();
    const RECT work = GetWorkArea();
    POINT origin{anchor.x - tipX, anchor.y - tipY};
    if (origin.x < work.left) {
        const int shift = work.left - origin.x;
        origin.x += shift;
        tipX -= shift;
    } else if (origin.x + w > work.right) {
        const int shift = origin.x + w - work.right;
        origin.x -= shift;
        tipX += shift;
    }
    if (origin.y + kTailHeight < work.top) {
        origin.y += work.top - (origin.y + kTailHeight);
    } else if (origin.y + h - kTailHeight >= work.bottom) {
        origin.y -= origin.y + h - kTailHeight - work.bottom;
    }
    MoveWindow(m_window, origin.x, origin.y, w, h, TRUE);

    const POINT tail[3] = {{baseLeft, baseY}, {baseRight, baseY}, {tipX, tipY}};
    HRGN region = CreatePolygonRgn(tail, 3, ALTERNATE);
    HRGN body = tailTop ? CreateRoundRectRgn(0, kTailHeight, w, h, kCorner, kCorner)
                        : CreateRoundRectRgn(0, 0, w, h - kTailHeight, kCorner, kCorner);
    CombineRgn(region, region, body, RGN_OR);
    DeleteObject(body);
    if (m_region != nullptr && EqualRgn(m_region, region)) {
        DeleteObject(region);
        return TRUE;
    }
    if (m_region == nullptr) {
        m_region = CreateRectRgn(0, 0, 0, 0);
    }
    CombineRgn(m_region, region, nullptr, RGN_COPY);
    SetWindowRgn(m_window, region, TRUE);  // the window owns the region now
    return TRUE;
}

// ---- drawing --------------------------------------------------------------------------------

BOOL CBalloonHelp::DrawNonClient(HDC dc) {
    // Window coordinates: the frame around the client area in the background colour.
    RECT window{};
    GetWindowRect(m_window, &window);
    POINT clientOrigin{0, 0};
    ClientToScreen(m_window, &clientOrigin);
    RECT client{};
    GetClientRect(m_window, &client);
    const int dx = clientOrigin.x - window.left;
    const int dy = clientOrigin.y - window.top;
    const int width = window.right - window.left;
    const int height = window.bottom - window.top;
    HBRUSH background = CreateSolidBrush(m_background);
    const RECT bands[4] = {{0, 0, width, dy},
                           {0, dy + client.bottom, width, height},
                           {0, dy, dx, dy + client.bottom},
                           {dx + client.right, dy, width, dy + client.bottom}};
    for (const RECT& band : bands) {
        FillRect(dc, &band, background);
    }
    DeleteObject(background);
    if (m_region == nullptr) {
        return TRUE;
    }
    HRGN outline = CreateRectRgn(0, 0, 0, 0);
    CombineRgn(outline, m_region, nullptr, RGN_COPY);
    if (m_options & kRaisedBorder) {
        const COLORREF light = MixColour(m_background, m_background,
                                         [](int b, int) { return b / 3 + 170; });
        const COLORREF dark = MixColour(m_background, m_textColour,
                                        [](int b, int t) { return b / 3 * 2 + t / 3; });
        HBRUSH lightBrush = CreateSolidBrush(light);
        HBRUSH darkBrush = CreateSolidBrush(dark);
        if (lightBrush == nullptr || darkBrush == nullptr) {
            m_log.PrintLine("CBalloonHelp Draw: konnte Brush nicht erzeugen");
        } else {
            OffsetRgn(outline, 1, 1);
            FrameRgn(dc, outline, lightBrush, 2, 2);
            OffsetRgn(outline, -2, -2);
            FrameRgn(dc, outline, darkBrush, 2, 2);
            OffsetRgn(outline, 1, 1);
        }
        DeleteObject(lightBrush);
        DeleteObject(darkBrush);
    }
    HBRUSH line = CreateSolidBrush(m_textColour);
    FrameRgn(dc, outline, line, 1, 1);
    DeleteObject(line);
    DeleteObject(outline);
    return TRUE;
}

BOOL CBalloonHelp::DrawClient(HDC dc) {
    SIZE header{};
    MeasureHeader(&header, dc, TRUE);
    SIZE content{};
    if (m_title.GetLength() == 0) {
        const int besideIcon = header.cx != 0 ? header.cx + kGap : 0;
        return MeasureContent(&content, dc, POINT{besideIcon, 0}, TRUE, TRUE);
    }
    const int below = header.cy != 0 ? header.cy + kGap : 0;
    return MeasureContent(&content, dc, POINT{0, below}, FALSE, TRUE);
}

void CBalloonHelp::DrawCloseButton(HDC dc) {
    RECT button = CloseButtonRect();
    if (m_options & kSystemCloseButton) {
        static constexpr int kThemeStates[3] = {1, 2, 3};  // normal, hot, pushed
        if (m_openThemeData != nullptr && m_closeThemeData != nullptr &&
            m_drawThemeBackground != nullptr) {
            static constexpr WCHAR kToolTip[] = {'T', 'O', 'O', 'L', 'T', 'I', 'P', 0};
            if (HANDLE theme = m_openThemeData(m_window, kToolTip)) {
                m_drawThemeBackground(theme, dc, 5, kThemeStates[m_closeState], &button, nullptr);
                m_closeThemeData(theme);
                return;
            }
        }
        static constexpr UINT kFrameStates[3] = {DFCS_FLAT, DFCS_HOT, DFCS_PUSHED | DFCS_HOT};
        DrawFrameControl(dc, &button, DFC_CAPTION, DFCS_CAPTIONCLOSE | kFrameStates[m_closeState]);
        return;
    }
    HBRUSH background = CreateSolidBrush(m_background);
    FillRect(dc, &button, background);
    DeleteObject(background);
    if (m_closeIcons[m_closeState] != nullptr) {
        DrawIconEx(dc, button.left, button.top, m_closeIcons[m_closeState],
                   button.right - button.left, button.bottom - button.top, 0, nullptr, DI_NORMAL);
    }
}

HICON LoadBalloonIcon(int iconId) {
    const BOOL system = iconId >= 32512 && iconId <= 32517;
    return static_cast<HICON>(LoadImageA(system ? nullptr : GetModuleHandleA(nullptr),
                                         MAKEINTRESOURCEA(iconId), IMAGE_ICON,
                                         GetSystemMetrics(SM_CXSMICON),
                                         GetSystemMetrics(SM_CYSMICON), LR_SHARED));
}

// ---- LaunchBalloon --------------------------------------------------------------------------

HWND LaunchBalloon(LPCSTR title, LPCSTR text, POINT anchor, HWND parent, int iconId,
                   DWORD options, BOOL screenCoordinates, LPCSTR link, DWORD timeout) {
    auto* balloon = new CBalloonHelp;
    if (HICON icon = iconId != 0 ? LoadBalloonIcon(iconId) : nullptr) {
        balloon->SetBalloonIconScaled(icon, GetSystemMetrics(SM_CXSMICON),
                                      GetSystemMetrics(SM_CYSMICON));
    }
    HWND window = balloon->CreateBalloon(title, text, anchor, options | kDeleteSelf, parent,
                                         screenCoordinates, link, timeout, nullptr);
    if (window == nullptr) {
        delete balloon;
        return nullptr;
    }
    return window;
}
