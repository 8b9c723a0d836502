/*
 * Takes over an existing dialog item and paints a bitmap in its place. Create and CreateFromFile
 * look the item up, load the picture into a one-image list, store the object in the window's user
 * data and replace its window procedure. From then on BitmapCtrlProc finds the object again and
 * passes each message to WindowProc, which classifies clicks, informs the parent and paints
 * through Draw. Detach undoes all this and also runs when the window is destroyed, so the object
 * may outlive its window.
 */
#include "client/BitmapCtrl.h"

#include "client/BaseCtrl.h"
#include "platform/ui/wingdi.h"
#include "platform/win32/dll.h"
#include "platform/win32/files.h"

namespace {

// LR_LOADMAP3DCOLORS swaps certain greys for the system's 3-D colours, so a picture that uses them
// can look different from its source.
constexpr UINT kLoadFlags = LR_CREATEDIBSECTION | LR_LOADMAP3DCOLORS | LR_VGACOLOR | LR_DEFAULTSIZE;

// The bitmap must be selected out again before the DC goes, because a bitmap still selected into a
// DC cannot be deleted, and TakePicture deletes it afterwards.
COLORREF TopLeftPixel(HBITMAP bitmap) {
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, bitmap);
    const COLORREF colour = GetPixel(dc, 0, 0);
    SelectObject(dc, old);
    DeleteDC(dc);
    return colour;
}

}  // namespace

CBitmapCtrl::CBitmapCtrl() : m_file(""), m_resourcePath("") {
    m_log.Open("zeqkes.log", FALSE, nullptr);
}

CBitmapCtrl::CBitmapCtrl(HWND parent, int controlId, int bitmapId, BOOL centred, BOOL transparent,
                         BOOL doubleClick)
    : CBitmapCtrl() {
    // Set before Create, because the loading it starts already reads m_transparent. Called from a
    // constructor, Create is this class's own version, not a derived class's override.
    m_centred = centred;
    m_transparent = transparent;
    m_doubleClick = doubleClick;
    m_log.PrintLine("CBitmapCtrl Konstruktor");
    Create(parent, controlId, bitmapId);
}

CBitmapCtrl::~CBitmapCtrl() {
    m_log.PrintLine("~CBitmapCtrl");
    FreeResourceModule();
    Detach();
}

BOOL CBitmapCtrl::Reserved() { return TRUE; }

// On success m_busy stays TRUE, and the caller clears it after Bind; on failure it is cleared
// here. Meanwhile a nested Create or CreateFromFile only repaints.
BOOL CBitmapCtrl::AttachTo(HWND parent, int controlId) {
    m_busy = TRUE;
    if (m_window != nullptr && m_replacedProc != nullptr) {
        // Re-created on another control: that one gets its own procedure back first.
        SetWindowLongPtrA(m_window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_replacedProc));
        // Cleared after the procedure is given back: BitmapCtrlProc answers 0 to everything once
        // the user data is empty.
        SetWindowLongPtrA(m_window, GWLP_USERDATA, 0);
        // Bind replaces the procedure only while this is null, so without the reset the next item
        // would keep its own.
        m_replacedProc = nullptr;
    }
    HWND item = GetDlgItem(parent, controlId);
    if (item == nullptr) {
        m_window = nullptr;
        m_busy = FALSE;
        return FALSE;
    }
    m_window = item;
    m_parent = parent;
    m_controlId = controlId;
    return TRUE;
}

// The last steps of Create: the item is ours, shown with its new picture.
static BOOL Bind(HWND item, CBitmapCtrl* control, WNDPROC* replaced) {
    // The text is emptied while the item still has its own procedure; afterwards WM_SETTEXT ends
    // in OnSetText and changes nothing.
    SetWindowTextA(item, "");
    // Stored before the procedure is replaced, so that the first message to BitmapCtrlProc already
    // finds its object.
    SetWindowLongPtrA(item, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(control));
    if (*replaced == nullptr) {
        *replaced = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrA(item, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&BitmapCtrlProc)));
    }
    InvalidateRect(item, nullptr, TRUE);
    return TRUE;
}

BOOL CBitmapCtrl::Create(HWND parent, int controlId, int bitmapId) {
    m_log.PrintLine("CBitmapCtrl::Create CtrlID:%i", controlId);
    if (parent == nullptr || controlId == 0 || bitmapId == 0) {
        return FALSE;
    }
    if ((bitmapId == m_bitmapId && controlId == m_controlId && m_window != nullptr) || m_busy) {
        InvalidateRect(m_window, nullptr, TRUE);
        return TRUE;
    }
    if (!AttachTo(parent, controlId)) {
        return FALSE;
    }
    // The picture survives a move to another control, so it is loaded only for a new id.
    // LoadFromResource reads m_bitmapId, which therefore has to be set first.
    if (bitmapId != m_bitmapId) {
        m_log.Print("CBitmapCtrl::Create ID:%d\n", bitmapId);
        m_bitmapId = bitmapId;
        LoadFromResource();
    }
    Bind(m_window, this, &m_replacedProc);
    m_busy = FALSE;
    return TRUE;
}

BOOL CBitmapCtrl::CreateFromFile(HWND parent, int controlId, LPCSTR file) {
    if (parent == nullptr || controlId == 0 || file == nullptr || *file == '\0') {
        return FALSE;
    }
    const BOOL sameFile = lstrcmpiA(file, m_file.GetBuffer()) == 0;
    if ((sameFile && controlId == m_controlId && m_window != nullptr) || m_busy) {
        InvalidateRect(m_window, nullptr, TRUE);
        return TRUE;
    }
    if (!AttachTo(parent, controlId)) {
        return FALSE;
    }
    if (!sameFile) {
        m_file.Set(file, 0);
        LoadFromFile(file);
    }
    Bind(m_window, this, &m_replacedProc);
    m_busy = FALSE;
    return TRUE;
}

// Works without a window as well: the picture is loaded, and a later Create with the same id only
// attaches. With a window, UpdateWindow paints at once instead of waiting for the message queue.
BOOL CBitmapCtrl::SetBitmap(int bitmapId) {
    if (bitmapId == 0) {
        return FALSE;
    }
    m_bitmapId = bitmapId;
    LoadFromResource();
    if (m_window != nullptr) {
        InvalidateRect(m_window, nullptr, TRUE);
        UpdateWindow(m_window);
    }
    return TRUE;
}

BOOL CBitmapCtrl::SetCentred(BOOL centred) {
    m_centred = centred;
    return TRUE;
}

// The mask is built while a picture is loaded, so this belongs before Create or SetBitmap; a later
// change alters only how the existing picture is drawn.
BOOL CBitmapCtrl::SetTransparent(BOOL transparent) {
    m_transparent = transparent;
    return TRUE;
}

// Added to the centred position when centring is on, otherwise measured from the top left corner.
// Nothing is repainted here.
BOOL CBitmapCtrl::SetOffset(int x, int y) {
    m_offsetX = x;
    m_offsetY = y;
    return TRUE;
}

BOOL CBitmapCtrl::GetDoubleClickFlag() const { return m_doubleClick; }

BOOL CBitmapCtrl::SetDoubleClickFlag(BOOL value) {
    m_doubleClick = value;
    return TRUE;
}

HWND CBitmapCtrl::GetParent() const { return m_parent; }

// Centring and transparency go back to TRUE, so an opaque control must be set up again before it
// is re-created. The double-click flag and the resource module are kept.
BOOL CBitmapCtrl::Detach() {
    if (m_window != nullptr && m_replacedProc != nullptr) {
        SetWindowLongPtrA(m_window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_replacedProc));
    }
    if (m_window != nullptr) {
        SetWindowLongPtrA(m_window, GWLP_USERDATA, 0);
    }
    m_replacedProc = nullptr;
    if (m_images != nullptr) {
        ImageList_Destroy(m_images);
        m_images = nullptr;
    }
    m_bitmapId = 0;
    m_controlId = 0;
    m_offsetX = 0;
    m_offsetY = 0;
    m_centred = TRUE;
    m_transparent = TRUE;
    m_window = nullptr;
    return TRUE;
}

LRESULT CBitmapCtrl::OnPaint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(m_window, &ps);
    Draw(dc);
    EndPaint(m_window, &ps);
    return 0;
}

LRESULT CBitmapCtrl::OnMouseMove(WPARAM, LPARAM) { return 0; }
LRESULT CBitmapCtrl::OnLButtonDown(WPARAM, LPARAM) { return 0; }
LRESULT CBitmapCtrl::OnLButtonUp(WPARAM, LPARAM) { return 0; }
LRESULT CBitmapCtrl::OnSetText(WPARAM, LPARAM) { return 1; }

LRESULT CBitmapCtrl::OnLButtonDblClk(WPARAM wParam, LPARAM lParam) {
    if (!m_doubleClick) {
        // Sent through the whole window procedure, so ClassifyClick captures the mouse and the
        // release that follows counts as a click.
        SendMessageA(m_window, WM_LBUTTONDOWN, wParam, lParam);
    }
    return 0;
}

// Height comes first, then width; both pointers must be valid. The values are those of the last
// picture loaded, 0 before the first.
BOOL CBitmapCtrl::GetSize(int* height, int* width) const {
    *height = m_height;
    *width = m_width;
    return TRUE;
}

void CBitmapCtrl::FreeResourceModule() {
    if (m_resourceModule != nullptr) {
        FreeLibrary(m_resourceModule);
        m_resourceModule = nullptr;
    }
}

BOOL CBitmapCtrl::LoadResourceModule(LPCSTR path) {
    m_resourcePath.Set(path != nullptr ? path : "", 0);
    if (path == nullptr || *path == '\0' || GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES) {
        return FALSE;
    }
    // A path that is empty or does not exist returns above and leaves the previous library loaded;
    // from here on the old one is gone even if the new one fails. Pictures already shown are
    // copies in the image list and do not need it.
    FreeResourceModule();
    m_resourceModule = LoadLibraryExA(path, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (m_resourceModule == nullptr) {
        m_loadError = GetLastError();
        return FALSE;
    }
    return TRUE;
}

// Takes ownership of the bitmap and deletes it once the image list has its copy. The list's image
// size is the whole bitmap, so there is exactly one image, index 0, which Draw uses. With
// transparency, every pixel of the top left pixel's colour is masked out.
BOOL CBitmapCtrl::TakePicture(HBITMAP bitmap) {
    BITMAP info{};
    GetObjectA(bitmap, sizeof(info), &info);
    m_width = info.bmWidth;
    m_height = info.bmHeight;
    if (m_images != nullptr) {
        ImageList_Destroy(m_images);
    }
    m_images = ImageList_Create(m_width, m_height, m_transparent ? ILC_COLOR32 | ILC_MASK : ILC_COLOR32,
                                1, 1);
    if (m_transparent) {
        ImageList_AddMasked(m_images, bitmap, TopLeftPixel(bitmap));
    } else {
        ImageList_Add(m_images, bitmap, nullptr);
    }
    DeleteObject(bitmap);
    return TRUE;
}

BOOL CBitmapCtrl::LoadFromResource() {
    // Without a loaded skin library the picture comes from the program's own resources.
    HINSTANCE module = m_resourceModule != nullptr ? m_resourceModule : GetModuleHandleA(nullptr);
    const UINT flags = kLoadFlags | (m_transparent ? LR_LOADTRANSPARENT : 0);
    auto* bitmap = static_cast<HBITMAP>(
        LoadImageA(module, MAKEINTRESOURCEA(m_bitmapId), IMAGE_BITMAP, 0, 0, flags));
    if (bitmap == nullptr) {
        m_log.PrintLine("CBitmapCtrl::LoadBitmap das Bitmap konnte nicht geladen werden");
        return FALSE;
    }
    return TakePicture(bitmap);
}

BOOL CBitmapCtrl::LoadFromFile(LPCSTR file) {
    const UINT flags = kLoadFlags | LR_LOADFROMFILE | (m_transparent ? LR_LOADTRANSPARENT : 0);
    auto* bitmap = static_cast<HBITMAP>(LoadImageA(nullptr, file, IMAGE_BITMAP, 0, 0, flags));
    if (bitmap == nullptr) {
        m_log.PrintLine("CBitmapCtrl::LoadBitmap das %s-Bitmap konnte nicht geladen werden", file);
        return FALSE;
    }
    return TakePicture(bitmap);
}

BOOL CBitmapCtrl::Draw(HDC dc) {
    if (dc == nullptr || m_images == nullptr) {
        return FALSE;
    }
    int x = m_offsetX;
    int y = m_offsetY;
    if (m_centred) {
        RECT client{};
        GetClientRect(m_window, &client);
        // In a client area of 200 x 100 a picture of 50 x 30 with offset (5, 0) lands at x = 5 +
        // 75 = 80 and y = 35. A picture larger than the area gets a negative start and is cut on
        // both sides.
        x += (client.right - m_width) / 2;
        y += (client.bottom - m_height) / 2;
    }
    SetBkMode(dc, m_transparent ? TRANSPARENT : OPAQUE);
    return ImageList_Draw(m_images, 0, dc, x, y, m_transparent ? ILD_TRANSPARENT : ILD_NORMAL);
}

LRESULT CBitmapCtrl::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // Sees every message before the switch, since it needs the timer messages as well as the mouse
    // buttons.
    ClassifyClick(hwnd, message, wParam, lParam, m_doubleClick);
    // The parent gets the parameters unchanged, so mouse positions are relative to this control,
    // not to the parent.
    const auto toParent = [&] {
        if (m_parent != nullptr) {
            SendMessageA(m_parent, message, wParam, lParam);
        }
    };
    switch (message) {
        case WM_DESTROY: {
            // The replaced procedure has to run first, because Detach clears m_replacedProc.
            // Messages after this one go straight to that procedure.
            const LRESULT result = CallWindowProcA(m_replacedProc, hwnd, message, wParam, lParam);
            Detach();
            return result;
        }
        case WM_NCPAINT:
            return 0;
        case WM_SETTEXT:
            return OnSetText(wParam, lParam);
        case WM_PAINT:
        case WM_ERASEBKGND:
            return OnPaint();
        case WM_MOUSEMOVE:
            toParent();
            OnMouseMove(wParam, lParam);
            return CallWindowProcA(m_replacedProc, hwnd, message, wParam, lParam);
        // Unlike moves and the other buttons, left button messages never reach the replaced
        // procedure.
        case WM_LBUTTONDOWN:
            toParent();
            return OnLButtonDown(wParam, lParam);
        case WM_LBUTTONUP:
            toParent();
            return OnLButtonUp(wParam, lParam);
        case WM_LBUTTONDBLCLK:
            toParent();
            return OnLButtonDblClk(wParam, lParam);
        case WM_SETCURSOR: case WM_RBUTTONDOWN: case WM_RBUTTONUP: case WM_RBUTTONDBLCLK:
        case WM_MBUTTONDOWN: case WM_MBUTTONUP: case WM_MBUTTONDBLCLK:
            toParent();
            return CallWindowProcA(m_replacedProc, hwnd, message, wParam, lParam);
        default:
            return CallWindowProcA(m_replacedProc, hwnd, message, wParam, lParam);
    }
}

LRESULT CALLBACK BitmapCtrlProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* control = reinterpret_cast<CBitmapCtrl*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (control == nullptr) {
        return 0;
    }
    return control->WindowProc(hwnd, message, wParam, lParam);
}
