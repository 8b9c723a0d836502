/*
 * Runs dialogs and plain windows as C++ objects and gives them their shared services: message
 * boxes, help, a keyboard filter, background colours and windows shaped by a bitmap. Create hands
 * the object to Windows as creation parameter, BaseDialogProc stores it in the window's user data
 * at WM_INITDIALOG, and from then on WindowProc shows each message to the tool tips and calls the
 * matching virtual handler. OnDestroy cuts that link again, so the object has to live as long as
 * its window. Modeless dialogs share one table across threads, and when it is empty and no tray
 * window exists, the message loop is told to end. The hooks belong to the thread that installed
 * them.
 */
#include "client/BaseDialog.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "client/WindowTextMeasurer.h"
#include "client/core/DataPool.h"
#include "client/core/TrayWindow.h"
#include "client/dialogs/DialogHandles.h"
#include "lib/classlib/PathStr.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/shellapi.h"
#include "platform/win32/windows.h"

namespace {

// The picture ids of the close button's states.
constexpr int kClosePressed = 230;
constexpr int kCloseNormal = 232;
constexpr int kCloseHighlighted = 231;
// The rectangle list of a region grows by this many rectangles.
constexpr size_t kRegionGrowth = 40;

// Guards g_modeless, which is shared by the whole process, while the hook variables below exist
// once per thread.
std::mutex g_modelessLock;
HWND g_modeless[CBaseDialog::kModelessTableSize] = {};

// Guards the single message-box handle of the process. With boxes open on two threads it names the
// one created last.
std::mutex g_messageBoxLock;
HWND g_messageBoxWindow = nullptr;

// SetWindowsHookExA is called with the current thread's id, so each hook procedure runs on the
// thread that installed it and finds its own handle here.
thread_local HHOOK t_messageBoxHook = nullptr;
thread_local HHOOK t_filterHook = nullptr;
thread_local int t_filterControlId = 0;

CRITICAL_SECTION* g_winMainLock = nullptr;

void EnterModeless(HWND window) {
    std::lock_guard<std::mutex> lock(g_modelessLock);
    // The first free slot is taken. When the table is full the window is left out, and then
    // neither GetModelessCount nor LeaveModeless takes it into account.
    const auto free = std::find(std::begin(g_modeless), std::end(g_modeless), nullptr);
    if (free != std::end(g_modeless)) {
        *free = window;
    }
}

// Removes the window; true when the table is empty afterwards.
bool LeaveModeless(HWND window) {
    // The answer describes the table and not the window: a modal dialog, which was never entered,
    // also gets true when no modeless dialog is open.
    std::lock_guard<std::mutex> lock(g_modelessLock);
    const auto entry = std::find(std::begin(g_modeless), std::end(g_modeless), window);
    if (entry != std::end(g_modeless)) {
        *entry = nullptr;
    }
    return std::all_of(std::begin(g_modeless), std::end(g_modeless),
                       [](HWND slot) { return slot == nullptr; });
}

bool IsDialogClass(const CBT_CREATEWNDA* create) {
    if (create == nullptr || create->lpcs == nullptr) {
        return false;
    }
    const LPCSTR name = create->lpcs->lpszClass;
    const auto value = reinterpret_cast<ULONG_PTR>(name);
    // lpszClass holds either a string pointer or a class atom in its low 16 bits. The range test
    // must come first, because reading an atom as a string would access an invalid address.
    if (value <= 0xFFFF) {
        return value == zeq::ui::kDialogClassAtom;  // message boxes are dialogs of this class
    }
    return std::string(name) == "#32770";
}

// Records the message-box window while it exists.
LRESULT CALLBACK MessageBoxHook(int code, WPARAM wParam, LPARAM lParam) {
    const HWND window = reinterpret_cast<HWND>(wParam);
    // lParam points to a CBT_CREATEWNDA only for HCBT_CREATEWND, so the code is tested before the
    // cast pointer is used. The box's buttons and text have other classes and do not replace the
    // recorded handle.
    if (code == HCBT_CREATEWND && IsDialogClass(reinterpret_cast<CBT_CREATEWNDA*>(lParam))) {
        std::lock_guard<std::mutex> lock(g_messageBoxLock);
        g_messageBoxWindow = window;
    } else if (code == HCBT_DESTROYWND) {
        std::lock_guard<std::mutex> lock(g_messageBoxLock);
        // The box's child windows report their destruction here too, as do other windows of the
        // thread. The comparison lets only the recorded window clear the handle.
        if (g_messageBoxWindow == window) {
            g_messageBoxWindow = nullptr;
        }
    }
    // A nonzero answer to a creation would stop the window from being made, so the decision is
    // left to the next hook.
    return CallNextHookEx(t_messageBoxHook, code, wParam, lParam);
}

// The dialog that holds the filter's control: the parent of the control found in the message's
// window, its parent or its grandparent.
HWND FilterTarget(HWND window) {
    // GetDlgItem sees direct children only, hence the climb. With the focus in the edit field of a
    // combo box, the loop tests the edit field, then the combo box, and finds the control in the
    // dialog at the third level.
    for (int level = 0; level < 3 && window != nullptr; ++level) {
        const HWND control = GetDlgItem(window, t_filterControlId);
        if (control != nullptr) {
            return GetParent(control);
        }
        window = GetParent(window);
    }
    return nullptr;
}

// Hands Tab, Shift and Ctrl to the dialog that holds the filter's control, Escape as IDCANCEL;
// notes F1. True when the key was Tab: the dialog moved the focus itself, so the dialog manager
// must not move it again.
bool FilterMessage(const MSG& message) {
    if (message.message != WM_KEYDOWN && message.message != WM_KEYUP) {
        return false;
    }
    const WPARAM key = message.wParam;
    // F1 is noted before the target is looked up, so it counts whether or not the filter's dialog
    // is in front. OnHelp reads the flag and then skips the balloon.
    if (key == VK_F1) {
        DataPool().SetF1Pressed(TRUE);
        return false;
    }
    const HWND target = FilterTarget(message.hwnd);
    // Keys are redirected only while the target is visible and itself the foreground window;
    // otherwise the dialog manager gets them untouched.
    if (target == nullptr || !IsWindowVisible(target) || GetForegroundWindow() != target) {
        return false;
    }
    // Both key-down and key-up are handed over. Shift and Ctrl also continue to the dialog
    // manager, since only Tab yields true.
    if (key == VK_TAB || key == VK_SHIFT || key == VK_CONTROL) {
        SendMessageA(target, message.message, message.wParam, message.lParam);
        return key == VK_TAB;
    }
    // The key-down test keeps the release of the key from sending a second cancel.
    if (key == VK_ESCAPE && message.message == WM_KEYDOWN) {
        SendMessageA(target, WM_COMMAND, IDCANCEL, 0);
    }
    return false;
}

LRESULT CALLBACK MessageFilterHook(int code, WPARAM wParam, LPARAM lParam) {
    // MSGF_DIALOGBOX leaves out menu loops, which use the same hook type. The next hook is called
    // even for a handled key, but its answer is then replaced by 1, which tells the system to drop
    // the message.
    const bool handled =
        code == MSGF_DIALOGBOX && lParam != 0 && FilterMessage(*reinterpret_cast<const MSG*>(lParam));
    const LRESULT next = CallNextHookEx(t_filterHook, code, wParam, lParam);
    return handled ? 1 : next;
}

// The box type's refusal: what a box dropped while another is open answers.
int RefusalOf(UINT type) {
    // The mask removes icon and default-button flags: MB_YESNO with MB_ICONQUESTION is 0x24,
    // leaves 4, and answers IDNO. The default branch serves the types that have a Cancel button.
    switch (type & MB_TYPEMASK) {
        case MB_OK:
            return IDOK;
        case MB_YESNO:
            return IDNO;
        case MB_ABORTRETRYIGNORE:
            return IDABORT;
        default:
            return IDCANCEL;
    }
}

HWND MessageBoxOwner(HWND own) {
    // Each handle is loaded once into a local, so the value tested is the value returned even if
    // another thread changes it meanwhile.
    if (const HWND client = g_hClientDlg.load()) {
        return client;
    }
    if (const HWND tree = g_hDeviceTreeDlg.load()) {
        return tree;
    }
    // While the version dialog exists and neither dialog above does, the box gets no owner, so it
    // disables no window.
    return g_hVersionDlg.load() != nullptr ? nullptr : own;
}

// The bitmap's rows, bottom-up at its own depth, and its colour table (8 bits per pixel).
struct BitmapBits {
    int width = 0;
    int height = 0;
    int bitsPerPixel = 0;
    size_t stride = 0;
    std::vector<BYTE> bits;
    RGBQUAD colours[256] = {};
};

bool ReadBitmapBits(HBITMAP bitmap, int bitsPerPixel, BitmapBits& out) {
    BITMAP info{};
    if (bitmap == nullptr || GetObjectA(bitmap, sizeof info, &info) == 0) {
        return false;
    }
    // These are the depths PixelAt can read. A bitmap of 1 or 4 bits per pixel is refused, and the
    // caller gets no region.
    if (bitsPerPixel != 8 && bitsPerPixel != 16 && bitsPerPixel != 24 && bitsPerPixel != 32) {
        return false;
    }
    out.bitsPerPixel = bitsPerPixel;
    out.width = info.bmWidth;
    out.height = info.bmHeight;
    // DIB rows are padded to a multiple of 4 bytes. A width of 10 at 24 bits needs 240 bits: (240
    // + 31) / 32 = 8, times 4 gives 32 bytes, two of them padding.
    out.stride = ((static_cast<size_t>(out.width) * out.bitsPerPixel + 31) / 32) * 4;
    out.bits.assign(out.stride * out.height, 0);

    // BITMAPINFO declares room for one colour only, but GetDIBits writes up to 256 entries for 8
    // bits per pixel. The buffer therefore holds the header plus the full table.
    std::vector<BYTE> header(sizeof(BITMAPINFOHEADER) + sizeof out.colours);
    auto* bitmapInfo = reinterpret_cast<BITMAPINFO*>(header.data());
    bitmapInfo->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bitmapInfo->bmiHeader.biWidth = out.width;
    // A positive height asks for the rows bottom-up, and OpaqueRuns depends on that order.
    bitmapInfo->bmiHeader.biHeight = out.height;
    bitmapInfo->bmiHeader.biPlanes = 1;
    bitmapInfo->bmiHeader.biBitCount = static_cast<WORD>(out.bitsPerPixel);
    bitmapInfo->bmiHeader.biCompression = BI_RGB;
    const HDC screen = GetDC(nullptr);
    const int rows = GetDIBits(screen, bitmap, 0, out.height, out.bits.data(), bitmapInfo,
                               DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    std::copy_n(bitmapInfo->bmiColors, 256, out.colours);
    // A partial read counts as failure, since the missing rows would stay zero and distort the
    // shape.
    return rows == out.height;
}

// The transparent colour in the pixel format of the bitmap.
DWORD PixelOf(COLORREF colour, int bitsPerPixel) {
    const DWORD red = GetRValue(colour);
    const DWORD green = GetGValue(colour);
    const DWORD blue = GetBValue(colour);
    if (bitsPerPixel == 16) {
        return ((red >> 3) << 11) | ((green >> 2) << 5) | (blue >> 3);
    }
    // A COLORREF has red in its low byte, while PixelAt returns blue there, so the two channels
    // change places: RGB(255, 0, 128) is 0x8000FF as a COLORREF and becomes 0xFF0080. This form
    // also serves 8-bit bitmaps, whose indices PixelAt turns into colours.
    return (red << 16) | (green << 8) | blue;  // memory order blue, green, red
}

DWORD PixelAt(const BitmapBits& bitmap, const BYTE* row, int x) {
    switch (bitmap.bitsPerPixel) {
        case 8: {
            const RGBQUAD& entry = bitmap.colours[row[x]];
            return (DWORD{entry.rgbRed} << 16) | (DWORD{entry.rgbGreen} << 8) | entry.rgbBlue;
        }
        case 16:
            return row[2 * x] | (DWORD{row[2 * x + 1]} << 8);
        case 24:
            return row[3 * x] | (DWORD{row[3 * x + 1]} << 8) | (DWORD{row[3 * x + 2]} << 16);
        default:
            // The fourth byte of a 32-bit pixel is left out, so an alpha value cannot make a
            // transparent pixel look opaque.
            return row[4 * x] | (DWORD{row[4 * x + 1]} << 8) | (DWORD{row[4 * x + 2]} << 16);
    }
}

// Every maximal run of opaque pixels, row by row from the top, as one-pixel-high rectangles.
std::vector<RECT> OpaqueRuns(const BitmapBits& bitmap, DWORD transparent) {
    std::vector<RECT> runs;
    runs.reserve(bitmap.height);
    for (int y = 0; y < bitmap.height; ++y) {
        // The top row is last in memory: in a bitmap 3 rows high, y = 0 reads stored row 2.
        const BYTE* row = bitmap.bits.data() + bitmap.stride * (bitmap.height - 1 - y);
        int start = -1;
        // The loop goes one step past the last pixel, and that step counts as transparent, which
        // closes a run touching the right edge. In a row of 5 with opaque pixels 1, 2 and 4, x = 3
        // closes the run 1 to 3 and x = 5 closes the run 4 to 5. The width test stands before
        // PixelAt, so nothing is read beyond the row.
        for (int x = 0; x <= bitmap.width; ++x) {
            const bool opaque = x < bitmap.width && PixelAt(bitmap, row, x) != transparent;
            if (opaque && start < 0) {
                start = x;
            } else if (!opaque && start >= 0) {
                if (runs.size() == runs.capacity()) {
                    runs.reserve(runs.size() + kRegionGrowth);
                }
                runs.push_back(RECT{start, y, x, y + 1});
                start = -1;
            }
        }
    }
    return runs;
}

}  // namespace

CBaseDialog::CBaseDialog() {
    InstallWindowTextMeasurer();
    SetBackgroundColor(DataPool().GetDlgBkColor());
    // SetBackgroundColor has to run first, because it sets the colour passed on here.
    m_staticCtrl.SetBackground(m_backgroundColour);
}

CBaseDialog::~CBaseDialog() {
    // A window that ended with its thread heard no WM_DESTROY: its object must still leave the
    // subscriber list, or the next forwarded record reaches a freed object.
    if (m_hWnd != nullptr) {
        DataPool().RemovePacketSubscriber(this);
    }
    DeleteBrushes();
}

// A null brush means that the dialog has no colour of its own, and the colour handlers test or
// return it as such. The handles are therefore cleared along with the brushes.
void CBaseDialog::DeleteBrushes() {
    if (m_dialogBrush != nullptr) {
        DeleteObject(m_dialogBrush);
        m_dialogBrush = nullptr;
    }
    if (m_darkerBrush != nullptr) {
        DeleteObject(m_darkerBrush);
        m_darkerBrush = nullptr;
    }
}

INT_PTR CBaseDialog::Create(HWND parent, int templateId, BOOL show, BOOL modal) {
    // One object serves one window at a time. OnDestroy clears m_hWnd, after which the object can
    // be created again.
    if (m_hWnd != nullptr) {
        return 0;
    }
    m_modal = modal;
    // A parent set earlier wins over the argument, and the first one stored stays for later calls.
    if (m_hParent == nullptr) {
        m_hParent = parent;
    }
    const HINSTANCE instance = GetModuleHandleA(nullptr);
    if (modal) {
        // This call blocks until the dialog ends and returns the value Close gave to EndDialog.
        // The dialog never enters the modeless table, and `show` is not consulted.
        return DialogBoxParamA(instance, MAKEINTRESOURCEA(templateId), m_hParent, BaseDialogProc,
                               reinterpret_cast<LPARAM>(this));
    }
    const HWND window = CreateDialogParamA(instance, MAKEINTRESOURCEA(templateId), m_hParent,
                                           BaseDialogProc, reinterpret_cast<LPARAM>(this));
    if (window == nullptr) {
        return 0;
    }
    m_hWnd = window;
    // WM_INITDIALOG has already been handled inside CreateDialogParamA, so while OnInitDialog runs
    // the window is not yet in the table.
    EnterModeless(window);
    if (show) {
        ShowWindow(window, SW_SHOWNORMAL);
    }
    return reinterpret_cast<INT_PTR>(window);
}

HWND CBaseDialog::GetParentHwnd() {
    return m_hParent;
}

INT_PTR CBaseDialog::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // The tool tips only listen, and their answer does not stop the dispatch. At the first
    // WM_INITDIALOG m_hWnd is still null, as OnInitDialog sets it afterwards.
    m_toolTips.RelayEvent(m_hWnd, message, wParam, lParam);
    // For most messages a handler's 0 means not handled: the dialog manager, or DefWindowProcA
    // through BaseWindowProc, then does the default processing. An override returns another value
    // to prevent that.
    switch (message) {
        case WM_CREATE: return OnCreate(hwnd, wParam, lParam);
        case WM_INITDIALOG: return OnInitDialog(hwnd, wParam, lParam);
        case WM_CLOSE: return OnClose(wParam, lParam);
        case WM_DESTROY: return OnDestroy(wParam, lParam);
        case WM_HELP: return OnHelp(wParam, lParam);
        case WM_COMMAND: return OnCommand(wParam, lParam);
        case WM_PAINT: return OnPaint(wParam, lParam);
        case WM_CONTEXTMENU: return OnContextMenu(wParam, lParam);
        case WM_KEYDOWN: return OnKeyDown(wParam, lParam);
        case WM_KEYUP: return OnKeyUp(wParam, lParam);
        case WM_ACTIVATE: return OnActivate(wParam, lParam);
        case WM_ACTIVATEAPP: return OnActivateApp(wParam, lParam);
        case WM_SHOWWINDOW: return OnShowWindow(wParam, lParam);
        case WM_ERASEBKGND: return OnEraseBkgnd(wParam, lParam);
        case WM_SIZE: return OnSize(wParam, lParam);
        case WM_LBUTTONDOWN: return OnLButtonDown(wParam, lParam);
        case WM_LBUTTONUP: return OnLButtonUp(wParam, lParam);
        case WM_LBUTTONDBLCLK: return OnLButtonDblClk(wParam, lParam);
        case WM_RBUTTONDOWN: return OnRButtonDown(wParam, lParam);
        case WM_RBUTTONUP: return OnRButtonUp(wParam, lParam);
        case WM_RBUTTONDBLCLK: return OnRButtonDblClk(wParam, lParam);
        case WM_MOUSEMOVE: return OnMouseMove(wParam, lParam);
        case WM_MOUSEWHEEL: return OnMouseWheel(wParam, lParam);
        case WM_APP_1B: return OnAppMsg1B(wParam, lParam);
        case WM_APP_SERVICE_PACKET: return OnServicePacket(wParam, lParam);
        case WM_CTLCOLOREDIT: return OnCtlColorEdit(wParam, lParam);
        case WM_CTLCOLORBTN: return OnCtlColorBtn(wParam, lParam);
        case WM_CTLCOLORSTATIC: return OnCtlColorStatic(wParam, lParam);
        case WM_CTLCOLORDLG: return OnCtlColorDlg(wParam, lParam);
        case WM_NOTIFY: return OnNotify(wParam, lParam);
        case WM_TIMER: return OnTimer(wParam, lParam);
        default: return OnUserMessage(message, wParam, lParam);
    }
}

INT_PTR CBaseDialog::OnCreate(HWND hwnd, WPARAM, LPARAM) {
    // Reached by windows that use BaseWindowProc; a dialog gets its handle from OnInitDialog
    // instead.
    m_hWnd = hwnd;
    return 0;
}

INT_PTR CBaseDialog::OnInitDialog(HWND hwnd, WPARAM, LPARAM) {
    // The handle must be known before the layout below, because ScaleItem looks up its controls in
    // m_hWnd.
    m_hWnd = hwnd;
    m_toolTips.Create(hwnd, 1, -1, -1);
    if (m_layoutWidth != -1 && m_layoutHeight != -1) {
        RECT client{};
        GetClientRect(hwnd, &client);
        // An empty client area would divide by zero, so the factors then keep their earlier
        // values. They are taken before the resize changes the client area: a layout width of 800
        // over a client width of 640 gives 1.25.
        if (client.right > 0 && client.bottom > 0) {
            m_scaleX = static_cast<float>(m_layoutWidth) / static_cast<float>(client.right);
            m_scaleY = static_cast<float>(m_layoutHeight) / static_cast<float>(client.bottom);
        }
        // The dialog is hidden while its controls move. For a modeless dialog, Create shows it
        // afterwards if asked to.
        SetWindowPos(hwnd, nullptr, 0, 0, m_layoutWidth, m_layoutHeight,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_HIDEWINDOW);
        for (HWND child = GetWindow(hwnd, GW_CHILD); child != nullptr;
             child = GetWindow(child, GW_HWNDNEXT)) {
            ScaleItem(GetDlgCtrlID(child));
        }
    }
    m_closeButton.InitWith(hwnd, kCloseButtonId, kClosePressed, kCloseNormal, kCloseHighlighted,
                           kCloseNormal, 0, FALSE, nullptr, WM_APP_SKIN_CLICK);
    // For WM_INITDIALOG, 0 tells the dialog manager not to set the default keyboard focus.
    return 0;
}

INT_PTR CBaseDialog::OnClose(WPARAM, LPARAM) { return 0; }

INT_PTR CBaseDialog::OnDestroy(WPARAM, LPARAM) {
    // Leaving the subscriber list comes first, so that no further packet is directed at an object
    // whose window is going away.
    DataPool().RemovePacketSubscriber(this);
    // LeaveModeless stands first because && would skip it if the tray test failed, and the window
    // would stay in the table. It also needs m_hWnd, which is cleared only below.
    if (LeaveModeless(m_hWnd) && g_hTrayWnd.load() == nullptr) {
        PostQuitMessage(0);
    }
    if (m_hWnd != nullptr) {
        // Messages that follow WM_DESTROY, such as WM_NCDESTROY, now find no object and get the
        // default processing.
        SetWindowLongPtrA(m_hWnd, GWLP_USERDATA, 0);
    }
    m_hWnd = nullptr;
    return 0;
}

INT_PTR CBaseDialog::OnHelp(WPARAM, LPARAM helpInfo) {
    CDataPool& pool = DataPool();
    const auto* info = reinterpret_cast<const HELPINFO*>(helpInfo);
    // The balloon is tried only when help was not asked for with F1. If GetBalloonHelp shows one,
    // the 1 marks the request as handled and the help document stays closed.
    if (!pool.IsF1Pressed() && info != nullptr &&
        IsWindowVisible(static_cast<HWND>(info->hItemHandle)) &&
        GetBalloonHelp(info->iCtrlId, info->MousePos.x, info->MousePos.y)) {
        return 1;
    }
    if (pool.IsHelpReady()) {
        // The flag is cleared before help opens, so further WM_HELP messages open nothing until it
        // is set again.
        pool.SetHelpReady(FALSE);
        OpenHelp();
        // Without a tray window SetTimer would start a thread timer that nobody ever stops.
        if (const HWND tray = g_hTrayWnd.load()) {
            SetTimer(tray, kHelpTimerId, kHelpTimerPeriod, nullptr);
        }
    }
    return 0;
}

INT_PTR CBaseDialog::OnCommand(WPARAM, LPARAM) { return 0; }

INT_PTR CBaseDialog::OnPaint(WPARAM, LPARAM) {
    PAINTSTRUCT paint{};
    // BeginPaint also validates the update region; without the pair Windows would keep sending
    // WM_PAINT. Derived dialogs can draw by overriding Paint and leave this bracket alone.
    const HDC dc = BeginPaint(m_hWnd, &paint);
    Paint(dc);
    EndPaint(m_hWnd, &paint);
    return 0;
}

INT_PTR CBaseDialog::OnContextMenu(WPARAM, LPARAM) { return 0; }
INT_PTR CBaseDialog::OnKeyDown(WPARAM, LPARAM) { return 0; }
INT_PTR CBaseDialog::OnKeyUp(WPARAM, LPARAM) { return 0; }
INT_PTR CBaseDialog::OnActivate(WPARAM, LPARAM) { return 0; }
INT_PTR CBaseDialog::OnActivateApp(WPARAM, LPARAM) { return 0; }
INT_PTR CBaseDialog::OnShowWindow(WPARAM, LPARAM) { return 0; }
INT_PTR CBaseDialog::OnEraseBkgnd(WPARAM, LPARAM) { return 0; }

INT_PTR CBaseDialog::OnSize(WPARAM, LPARAM) {
    Repaint();
    return 0;
}

INT_PTR CBaseDialog::OnLButtonDown(WPARAM, LPARAM) {
    // Pressing the button in the client area only arms the drag; the next mouse move starts it,
    // and a release before that cancels it.
    m_dragging = TRUE;
    return 0;
}

INT_PTR CBaseDialog::OnLButtonUp(WPARAM, LPARAM) {
    m_dragging = FALSE;
    return 0;
}

INT_PTR CBaseDialog::OnLButtonDblClk(WPARAM, LPARAM) { return 0; }
INT_PTR CBaseDialog::OnRButtonDown(WPARAM, LPARAM) { return 0; }
INT_PTR CBaseDialog::OnRButtonUp(WPARAM, LPARAM) { return 0; }
INT_PTR CBaseDialog::OnRButtonDblClk(WPARAM, LPARAM) { return 0; }

INT_PTR CBaseDialog::OnMouseMove(WPARAM, LPARAM) {
    if (m_dragging) {
        GetCursorPos(&m_dragPoint);
        // The system takes this for a press on the title bar and moves the window itself. That
        // message carries screen coordinates, hence GetCursorPos and not the client position in
        // lParam.
        PostMessageA(m_hWnd, WM_NCLBUTTONDOWN, HTCAPTION,
                     MAKELPARAM(m_dragPoint.x, m_dragPoint.y));
        // The system's move loop takes the button release, so OnLButtonUp cannot be relied on to
        // end the drag.
        m_dragging = FALSE;
    }
    return 0;
}

INT_PTR CBaseDialog::OnMouseWheel(WPARAM, LPARAM) { return 0; }
INT_PTR CBaseDialog::OnAppMsg1B(WPARAM, LPARAM) { return 0; }

INT_PTR CBaseDialog::OnServicePacket(WPARAM code, LPARAM packet) {
    if (packet != 0) {
        // The message owns a heap copy of the packet, which is freed as soon as OnPaket returns.
        // OnPaket must not keep the pointer, and an override of this handler takes over the duty
        // to free it.
        void* copy = reinterpret_cast<void*>(packet);
        OnPaket(code, copy);
        std::free(copy);
    }
    return 0;
}

INT_PTR CBaseDialog::OnUserMessage(UINT, WPARAM, LPARAM) { return 0; }
INT_PTR CBaseDialog::OnCtlColorEdit(WPARAM, LPARAM) { return 0; }
INT_PTR CBaseDialog::OnCtlColorBtn(WPARAM, LPARAM) { return 0; }

INT_PTR CBaseDialog::OnCtlColorStatic(WPARAM dc, LPARAM) {
    if (m_dialogBrush == nullptr) {
        return 0;
    }
    // Without the transparent mode, text would be drawn on its own background colour over the
    // brush. The returned brush still belongs to the dialog.
    SetBkMode(reinterpret_cast<HDC>(dc), TRANSPARENT);
    return reinterpret_cast<INT_PTR>(m_dialogBrush);
}

INT_PTR CBaseDialog::OnCtlColorDlg(WPARAM, LPARAM) {
    return reinterpret_cast<INT_PTR>(m_dialogBrush);
}

INT_PTR CBaseDialog::OnNotify(WPARAM, LPARAM) { return 0; }
INT_PTR CBaseDialog::OnTimer(WPARAM, LPARAM) { return 0; }

int CBaseDialog::MessageBox(LPCSTR text, LPCSTR caption, UINT type) {
    // A message box runs its own message loop, so a handler of this dialog can ask for another box
    // while one is open. That one is logged and answered at once.
    if (m_messageBoxBusy) {
        DataPool().Log().PrintLine("Message lost '%s'", text != nullptr ? text : "");
        return RefusalOf(type);
    }
    m_messageBoxBusy = TRUE;
    const HWND owner = MessageBoxOwner(m_hWnd);
    // Another dialog of this thread may have a box open with its own hook. Its handle is kept and
    // put back, because MessageBoxHook and the unhooking both use the thread's variable.
    const HHOOK outer = t_messageBoxHook;
    t_messageBoxHook = SetWindowsHookExA(WH_CBT, MessageBoxHook, nullptr, GetCurrentThreadId());
    const int result = MessageBoxA(owner, text, caption, type);
    UnhookWindowsHookEx(t_messageBoxHook);
    t_messageBoxHook = outer;
    m_messageBoxBusy = FALSE;
    return result;
}

BOOL CBaseDialog::OpenHelp() {
    CDataPool& pool = DataPool();
    const std::string ini = pool.GetIniPath();
    char name[MAX_PATH] = {};
    GetPrivateProfileStringA("Settings", "Help", "", name, sizeof name, ini.c_str());
    if (name[0] == '\0') {
        return TRUE;
    }
    // The folder keeps its trailing backslash. Without any backslash, npos + 1 wraps to 0 and the
    // folder is empty.
    const std::string folder = ini.substr(0, ini.find_last_of('\\') + 1);
    CPathStr path(folder.c_str(), MAX_PATH);
    path.MakePath(name);
    ShellExecuteA(m_hWnd, "open", path.GetBuffer(), nullptr, folder.c_str(), SW_SHOWNORMAL);
    return TRUE;
}

HRESULT CBaseDialog::EnableThemeTexture(HWND window, DWORD flags) {
    if (window == nullptr) {
        return 0;
    }
    // The library is loaded at run time, so a system without it, or without the function, yields
    // kThemeMissing and the program still starts.
    const HMODULE theme = LoadLibraryA("uxtheme.dll");
    if (theme == nullptr) {
        return kThemeMissing;
    }
    using EnableTexture = HRESULT(WINAPI*)(HWND, DWORD);
    const auto enable =
        reinterpret_cast<EnableTexture>(GetProcAddress(theme, "EnableThemeDialogTexture"));
    const HRESULT result = enable != nullptr ? enable(window, flags) : kThemeMissing;
    FreeLibrary(theme);
    return result;
}

HRESULT CBaseDialog::EnableThemeTextures(CBaseDialog* dialog, const HWND* windows, int count,
                                         DWORD flags) {
    // A null dialog or list makes the loop do nothing, and null entries are passed over by
    // EnableThemeTexture. The single results are dropped.
    for (int i = 0; dialog != nullptr && windows != nullptr && i < count; ++i) {
        dialog->EnableThemeTexture(windows[i], flags);
    }
    return 0;
}

HWND CBaseDialog::GetOwnHwnd() {
    return m_hWnd;
}

BOOL CBaseDialog::InstallMsgFilter(int controlId) {
    // A thread has one filter at a time; a second request leaves the first with its control id.
    if (t_filterHook != nullptr) {
        return FALSE;
    }
    t_filterControlId = controlId;
    t_filterHook = SetWindowsHookExA(WH_MSGFILTER, MessageFilterHook, nullptr, GetCurrentThreadId());
    return TRUE;
}

BOOL CBaseDialog::RemoveMsgFilter() {
    // The hook handle is per thread, so the filter has to be removed on the thread that installed
    // it. A call without a filter only resets the id.
    if (t_filterHook != nullptr) {
        UnhookWindowsHookEx(t_filterHook);
        t_filterHook = nullptr;
    }
    t_filterControlId = 0;
    return 0;
}

BOOL CBaseDialog::SetRegionFromBitmap(HBITMAP bitmap) {
    BITMAP info{};
    if (bitmap == nullptr || GetObjectA(bitmap, sizeof info, &info) == 0) {
        return FALSE;
    }
    // The top-left pixel, read through a memory device context.
    const HDC screen = GetDC(nullptr);
    const HDC memory = CreateCompatibleDC(screen);
    const HGDIOBJ old = SelectObject(memory, bitmap);
    const COLORREF transparent = GetPixel(memory, 0, 0);
    // The bitmap must leave the device context before CreateRegionFromBitmap, since GetDIBits
    // requires a bitmap that is not selected into one.
    SelectObject(memory, old);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);

    const HRGN region = CreateRegionFromBitmap(bitmap, transparent);
    // After a successful SetWindowRgn the system owns the region, and it must not be deleted here.
    // On failure it still belongs to this method, which deletes it.
    if (region == nullptr || !SetWindowRgn(m_hWnd, region, TRUE)) {
        if (region != nullptr) {
            DeleteObject(region);
        }
        return FALSE;
    }
    m_region = region;
    // The region is measured from the window's top-left corner in bitmap pixels, so the window
    // takes the bitmap's exact size.
    CentreOnScreen(info.bmWidth, info.bmHeight);
    return TRUE;
}

void CBaseDialog::CentreOnScreen(int width, int height) {
    // On a 1920 by 1080 screen a window of 400 by 300 goes to 960 - 200 = 760 and 540 - 150 = 390.
    // A window larger than the screen gets negative coordinates.
    const int x = GetSystemMetrics(SM_CXSCREEN) / 2 - width / 2;
    const int y = GetSystemMetrics(SM_CYSCREEN) / 2 - height / 2;
    SetWindowPos(m_hWnd, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

BOOL CBaseDialog::PaintBackground(HDC dc) {
    // Only a dialog shaped by SetRegionFromBitmap has a skin to draw; others keep the background
    // of the dialog brush.
    if (m_region != nullptr) {
        m_skinBackground.Draw(m_hWnd, dc, 0, TRUE);
    }
    return TRUE;
}

BOOL CBaseDialog::Paint(HDC dc) {
    PaintBackground(dc);
    return TRUE;
}

BOOL CBaseDialog::Repaint() {
    const HDC screen = GetDC(nullptr);
    const HDC memory = CreateCompatibleDC(screen);
    PaintBackground(memory);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return TRUE;
}

BOOL CBaseDialog::ScaleItem(int controlId) {
    const HWND control = GetDlgItem(m_hWnd, controlId);
    if (control == nullptr) {
        return TRUE;
    }
    RECT rect{};
    GetWindowRect(control, &rect);
    // Two points convert the whole rectangle from screen to client coordinates, which SetWindowPos
    // expects for a child window.
    MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&rect), 2);
    const auto scale = [](LONG value, float factor) {
        return static_cast<int>(static_cast<float>(value) * factor);
    };
    // Size and position are scaled separately, with fractions cut off: left 10 and right 90 at a
    // factor of 1.5 give position 15 and width 120. SWP_SHOWWINDOW also reveals a control that was
    // hidden.
    SetWindowPos(control, nullptr, scale(rect.left, m_scaleX), scale(rect.top, m_scaleY),
                 scale(rect.right - rect.left, m_scaleX), scale(rect.bottom - rect.top, m_scaleY),
                 SWP_NOZORDER | SWP_SHOWWINDOW);
    return TRUE;
}

BOOL CBaseDialog::GetBalloonHelp(int, int, int) {
    // FALSE lets OnHelp go on to the help document. A dialog with balloon texts overrides this and
    // can show them with ShowHelpBalloon.
    return FALSE;
}

BOOL CBaseDialog::ShowHelpBalloon(int textId, int x, int y, LPCSTR text) {
    CDataPool& pool = DataPool();
    // The text table is required even when `text` is given, because this test comes before the
    // choice between the two.
    if (pool.GetTextTable() == nullptr) {
        pool.Log().PrintLine("m_pMsg==0 no Help");
        return FALSE;
    }
    const LPCSTR shown = text != nullptr ? text : pool.GetText(textId);
    const POINT at{x, y};
    return m_toolTips.ShowTool(m_hWnd, shown, kHelpBalloonOptions, &at, nullptr, 128, 0, 0);
}

DWORD CBaseDialog::GetUserValue() {
    return m_userValue;
}

COLORREF CBaseDialog::DarkerColor(COLORREF colour) {
    const auto darker = [](int channel) {
        // The 5 percent is cut towards zero: 200 loses 10 and becomes 190, 255 loses 12 and
        // becomes 243, and a channel below 20 stays as it is.
        const int value = channel + static_cast<int>(channel * -0.05);
        return static_cast<BYTE>(std::clamp(value, 0, 255));
    };
    return RGB(darker(GetRValue(colour)), darker(GetGValue(colour)), darker(GetBValue(colour)));
}

BOOL CBaseDialog::SetBackgroundColor(COLORREF colour) {
    m_backgroundColour = colour;
    // The old brushes go before the test for 0, so that 0 takes the dialog back to the system's
    // colours. Black has the same value and therefore cannot be chosen as a background.
    DeleteBrushes();
    if (colour == 0) {
        return TRUE;
    }
    m_darkerColour = DarkerColor(colour);
    m_darkerBrush = CreateSolidBrush(m_darkerColour);
    m_dialogBrush = CreateSolidBrush(colour);
    return TRUE;
}

INT_PTR CBaseDialog::OnPaket(WPARAM, const void*) {
    return 0;
}

BOOL CBaseDialog::Close(INT_PTR result) {
    // EndDialog ends the loop inside DialogBoxParamA and makes `result` the return value of
    // Create. A modeless dialog has no such loop and must be destroyed, and `result` is then
    // unused.
    if (m_modal) {
        EndDialog(m_hWnd, result);
    } else {
        DestroyWindow(m_hWnd);
    }
    return 0;
}

HRGN CBaseDialog::CreateRegionFromBitmap(HBITMAP bitmap, COLORREF transparent) {
    BITMAP info{};
    if (bitmap == nullptr || GetObjectA(bitmap, sizeof info, &info) == 0) {
        return nullptr;
    }
    // The bitmap is read at its own depth. The caller owns the returned region.
    return RegionFromBitmapBits(bitmap, transparent, info.bmBitsPixel);
}

HRGN RegionFromBitmapBits(HBITMAP bitmap, COLORREF transparent, int bitsPerPixel) {
    BitmapBits bits;
    if (!ReadBitmapBits(bitmap, bitsPerPixel, bits)) {
        return nullptr;
    }
    const std::vector<RECT> runs = OpaqueRuns(bits, PixelOf(transparent, bits.bitsPerPixel));
    // ExtCreateRegion takes a header followed directly by the rectangles: two runs need 32 + 2 *
    // 16 = 64 bytes. Passing all runs at once spares a combine call for each.
    std::vector<BYTE> data(sizeof(RGNDATAHEADER) + runs.size() * sizeof(RECT));
    auto* region = reinterpret_cast<RGNDATA*>(data.data());
    region->rdh.dwSize = sizeof(RGNDATAHEADER);
    region->rdh.iType = RDH_RECTANGLES;
    region->rdh.nCount = static_cast<DWORD>(runs.size());
    region->rdh.nRgnSize = static_cast<DWORD>(runs.size() * sizeof(RECT));
    region->rdh.rcBound = RECT{0, 0, bits.width, bits.height};
    std::copy(runs.begin(), runs.end(), reinterpret_cast<RECT*>(region->Buffer));
    return ExtCreateRegion(nullptr, static_cast<DWORD>(data.size()), region);
}

HWND CBaseDialog::GetMessageBoxWindow() {
    std::lock_guard<std::mutex> lock(g_messageBoxLock);
    // The lock covers only the reading; the box may close right after this returns, so the handle
    // can already be stale. It is null while no box is recorded.
    return g_messageBoxWindow;
}

int CBaseDialog::GetModelessCount() {
    std::lock_guard<std::mutex> lock(g_modelessLock);
    return static_cast<int>(std::count_if(std::begin(g_modeless), std::end(g_modeless),
                                          [](HWND slot) { return slot != nullptr; }));
}

INT_PTR CALLBACK BaseDialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* object = reinterpret_cast<CBaseDialog*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (object == nullptr) {
        // Messages such as WM_SETFONT arrive before WM_INITDIALOG and get the default processing,
        // as do those of a dialog created without an object.
        if (message != WM_INITDIALOG || lParam == 0) {
            return 0;
        }
        object = reinterpret_cast<CBaseDialog*>(lParam);
        // The object is stored before the dispatch, so that messages OnInitDialog causes, for
        // example by resizing, already reach it.
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, lParam);
    }
    return object->WindowProc(hwnd, message, wParam, lParam);
}

LRESULT CALLBACK BaseWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* object = reinterpret_cast<CBaseDialog*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (object == nullptr && message == WM_CREATE && lParam != 0) {
        const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        // The creation parameter must have been passed as a CBaseDialog pointer, since the cast
        // from void* adjusts nothing. With a null parameter the window simply gets the default
        // processing.
        object = static_cast<CBaseDialog*>(create->lpCreateParams);
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(object));
    }
    const LRESULT result = object != nullptr ? object->WindowProc(hwnd, message, wParam, lParam) : 0;
    return result != 0 ? result : DefWindowProcA(hwnd, message, wParam, lParam);
}

ATOM RegisterPlainWindowClass(LPCSTR name, HINSTANCE instance) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = BaseWindowProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    // A system colour used as class brush is given as its index plus 1, so that index 0 differs
    // from no brush.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_INACTIVEBORDER + 1);
    wc.lpszClassName = name;
    return RegisterClassA(&wc);
}

void WinMainLockInit() {
    g_winMainLock = new CRITICAL_SECTION;
    InitializeCriticalSection(g_winMainLock);
}

void WinMainLockExit() {
    if (g_winMainLock != nullptr) {
        // Entering and leaving once waits until a thread that still holds the lock has left it.
        // After that no thread may use it, because it is deleted next.
        EnterCriticalSection(g_winMainLock);
        LeaveCriticalSection(g_winMainLock);
        DeleteCriticalSection(g_winMainLock);
        delete g_winMainLock;
        g_winMainLock = nullptr;
    }
    // The quit message is posted even if the lock was never created, and it goes to the calling
    // thread's message loop.
    PostQuitMessage(0);
}
