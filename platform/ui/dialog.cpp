// Dialogs: windows made from templates, the default dialog procedure and the calls on dialog
// items.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/base/trace.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/geometry.h"
#include "platform/ui/system_tables.h"
#include "platform/ui/window_class.h"
#include "platform/ui/wingdi.h"

namespace zeq::ui {
namespace {

const TraceTag kDialogTag("ui.dialogs");

// What the dialog manager keeps of a dialog besides its window extra bytes.
struct DialogData {
    HFONT font = nullptr;          // WM_GETFONT's answer
    HFONT templateFont = nullptr;  // made from the template, deleted with the dialog
    // `result` means something only once `ended` is set; until then ManagedDialogResult answers
    // -1.
    bool ended = false;
    INT_PTR result = 0;
    // May name a control that has since been destroyed, hidden or disabled, so RestoreFocus checks
    // it before use.
    HWND savedFocus = nullptr;
    int defaultId = 0;  // 0: no default button
};

// The lock and the map are never deleted, so they stay usable while other static objects are
// destroyed at exit.
std::mutex& DataLock() {
    static auto* lock = new std::mutex;
    return *lock;
}
std::map<HWND, DialogData>& AllData() {
    static auto* data = new std::map<HWND, DialogData>;
    return *data;
}

// Runs f under the lock with the dialog's data, or with null for a window that has none. The mutex
// is not recursive, so f must not send messages or call WithData again, and the pointer must not
// outlive f.
template <class F>
auto WithData(HWND dialog, F f) {
    std::lock_guard lk(DataLock());
    auto it = AllData().find(dialog);
    return f(it == AllData().end() ? nullptr : &it->second);
}

// The answers of the dialog procedure that are the message's result themselves.
bool AnswersDirectly(UINT message) {
    return (message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC) ||
           message == WM_COMPAREITEM || message == WM_VKEYTOITEM || message == WM_CHARTOITEM ||
           message == WM_INITDIALOG;
}

// IsChild is false for the ancestor itself, so a focus on the dialog's own window does not count
// as one of its controls.
bool IsDescendantOf(HWND ancestor, HWND window) {
    return window && IsChild(ancestor, window);
}

void SetSavedFocus(HWND dialog, HWND focus) {
    WithData(dialog, [&](DialogData* d) {
        if (d) {
            d->savedFocus = focus;
        }
        return 0;
    });
}

void SaveFocus(HWND dialog) {
    const HWND focus = GetFocus();
    // When the focus is elsewhere, the control saved earlier is kept.
    if (IsDescendantOf(dialog, focus)) {
        SetSavedFocus(dialog, focus);
    }
}

// A hidden window cannot stay active: a dialog not shown yet gets its focus once it is.
void RestoreFocus(HWND dialog) {
    if (!IsWindowVisible(dialog)) {
        return;
    }
    HWND target = WithData(dialog, [](DialogData* d) { return d ? d->savedFocus : nullptr; });
    // A saved control that can no longer take the focus is replaced by the first tab stop.
    if (!IsDescendantOf(dialog, target) || !IsWindowVisible(target) || !IsWindowEnabled(target)) {
        target = GetNextDlgTabItem(dialog, nullptr, FALSE);
    }
    if (target && GetFocus() != target) {
        DialogSetFocus(dialog, target);
    }
}

LRESULT EraseBackground(HWND dialog, HDC dc) {
    // The dialog asks itself, so its procedure can supply the brush; if it does not,
    // DefWindowProcA answers with the face colour's.
    const auto brush = reinterpret_cast<HBRUSH>(SendMessageA(
        dialog, WM_CTLCOLORDLG, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(dialog)));
    RECT client{};
    GetClientRect(dialog, &client);
    FillRect(dc, &client, brush ? brush : GetSysColorBrush(COLOR_3DFACE));
    return TRUE;
}

// Close box and Alt+F4: IDCANCEL, as a Cancel button would send it, unless that button is
// disabled.
LRESULT Close(HWND dialog) {
    const HWND cancel = GetDlgItem(dialog, IDCANCEL);
    if (cancel && !IsWindowEnabled(cancel)) {
        MessageBeep(MB_OK);
        return 0;
    }
    // Posted, not sent: WM_CLOSE returns before the command is handled, and the dialog is not
    // destroyed here. Without a Cancel button the command still goes out, with a null control
    // handle.
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                 reinterpret_cast<LPARAM>(cancel));
    return 0;
}

// WM_NEXTDLGCTL: lParam non-zero: wParam is the control; else the next (wParam 0) or previous
// tab stop after the focus.
LRESULT NextControl(HWND dialog, WPARAM wParam, LPARAM lParam) {
    HWND target = nullptr;
    if (LOWORD(lParam)) {
        target = reinterpret_cast<HWND>(wParam);
    } else {
        HWND focus = GetFocus();
        // With the focus outside the dialog the search starts afresh instead of from a foreign
        // window.
        if (!IsDescendantOf(dialog, focus)) {
            focus = nullptr;
        }
        target = GetNextDlgTabItem(dialog, focus, wParam != 0);
    }
    if (target) {
        DialogSetFocus(dialog, target);
    }
    return 0;
}

// Keeps BM_SETSTYLE away from other controls: a check box that happens to have the default id
// would otherwise be turned into a push button.
bool IsPushButton(HWND window) {
    return (SendMessageA(window, WM_GETDLGCODE, 0, 0) &
            (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) != 0;
}

LRESULT SetDefaultId(HWND dialog, int id) {
    // The id is swapped under the lock and the buttons are restyled after it, because their
    // messages may lead back into WithData. The old button loses its style before the new one
    // gains it, so setting the same id again still ends with a default button.
    const int old = WithData(dialog, [&](DialogData* d) {
        const int previous = d ? d->defaultId : 0;
        if (d) {
            d->defaultId = id;
        }
        return previous;
    });
    if (HWND before = old ? GetDlgItem(dialog, old) : nullptr; before && IsPushButton(before)) {
        SendMessageA(before, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
    }
    if (HWND now = id ? GetDlgItem(dialog, id) : nullptr; now && IsPushButton(now)) {
        SendMessageA(now, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
    }
    return TRUE;
}

void ForgetDialog(HWND dialog) {
    // The font is fetched before the entry goes and deleted afterwards. Only the font made from
    // the template is deleted; one set through WM_SETFONT stays its sender's.
    HFONT font = WithData(dialog, [](DialogData* d) { return d ? d->templateFont : nullptr; });
    {
        std::lock_guard lk(DataLock());
        AllData().erase(dialog);
    }
    if (font) {
        DeleteObject(font);
    }
}

// What DefDlgProcA does with a message the dialog procedure left.
LRESULT DefaultHandling(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_ERASEBKGND:
            return EraseBackground(dialog, reinterpret_cast<HDC>(wParam));
        case WM_ACTIVATE:
            if (LOWORD(wParam) == WA_INACTIVE) {
                SaveFocus(dialog);
            } else {
                RestoreFocus(dialog);
            }
            return 0;
        case WM_SETFOCUS:
            RestoreFocus(dialog);
            return 0;
        case WM_WINDOWPOSCHANGED:
            // Activated while still hidden (say from its own WM_SHOWWINDOW), the dialog had no
            // focus to restore: it takes it once it shows, else its keys would find no control.
            if ((reinterpret_cast<const WINDOWPOS*>(lParam)->flags & SWP_SHOWWINDOW) &&
                GetActiveWindow() == dialog && !IsDescendantOf(dialog, GetFocus())) {
                RestoreFocus(dialog);
            }
            return DefWindowProcA(dialog, message, wParam, lParam);
        case WM_CLOSE:
            return Close(dialog);
        case WM_NEXTDLGCTL:
            return NextControl(dialog, wParam, lParam);
        case DM_GETDEFID: {
            const int id = WithData(dialog, [](DialogData* d) { return d ? d->defaultId : 0; });
            // The id is in the low word and the DC_HASDEFID mark in the high word, so a plain 0
            // can mean "no default button".
            return id ? MAKELONG(id, DC_HASDEFID) : 0;
        }
        case DM_SETDEFID:
            return SetDefaultId(dialog, static_cast<int>(wParam));
        case WM_SETFONT:
            WithData(dialog, [&](DialogData* d) {
                if (d) {
                    d->font = reinterpret_cast<HFONT>(wParam);
                }
                return 0;
            });
            return 0;
        case WM_GETFONT:
            return reinterpret_cast<LRESULT>(
                WithData(dialog, [](DialogData* d) { return d ? d->font : nullptr; }));
        case WM_NCDESTROY:
            ForgetDialog(dialog);
            return DefWindowProcA(dialog, message, wParam, lParam);
        default:
            return DefWindowProcA(dialog, message, wParam, lParam);
    }
}

// Where a dialog's window goes: centred on the work area (DS_CENTER), in the parent's client
// area (a child), or with its client area where the template puts it relative to the owner's
// client area (the screen without an owner). A top-level dialog is then moved, as little as it
// takes, to lie on the work area, its top-left corner first: a template at 0, 0 would otherwise
// put the caption above the screen.
POINT DialogOrigin(const DialogTemplate& t, const RECT& client, const RECT& frame, SIZE size,
                   HWND owner) {
    // The frame's left and top are negative insets: a client area at 10 with an inset of 3 puts
    // the window at 7.
    const POINT at{client.left + frame.left, client.top + frame.top};
    if (t.style & WS_CHILD) {
        return at;
    }
    const RECT area = WorkArea();
    if (t.style & DS_CENTER) {
        return POINT{area.left + (area.right - area.left - size.cx) / 2,
                     area.top + (area.bottom - area.top - size.cy) / 2};
    }
    POINT origin{};
    // With DS_ABSALIGN or no owner the origin stays 0, 0 and the template's position is a screen
    // position.
    if (owner && !(t.style & DS_ABSALIGN)) {
        ClientToScreen(owner, &origin);
    }
    const auto fit = [](int from, int length, int low, int high) {
        // On an area from 0 to 1000 a length of 400 at 700 moves to 600, and at -20 to 0. The
        // lower bound is applied last, so a length of 1200 gives -200 and then 0: the top-left
        // corner stays on the area.
        return std::max(low, std::min(from, high - length));
    };
    return POINT{fit(origin.x + at.x, size.cx, area.left, area.right),
                 fit(origin.y + at.y, size.cy, area.top, area.bottom)};
}

// The dialog's controls; false when one could not be made and the template does not allow it.
bool MakeControls(HWND dialog, HINSTANCE instance, const DialogTemplate& t, SIZE base, HFONT font) {
    for (const DialogItem& item : t.items) {
        const RECT r = DialogUnitsToPixels(item.units, base);
        const HWND control = CreateWindowExA(
            item.exStyle | WS_EX_NOPARENTNOTIFY, item.className.c_str(), item.text.c_str(),
            item.style, r.left, r.top, r.right - r.left, r.bottom - r.top, dialog,
            reinterpret_cast<HMENU>(static_cast<INT_PTR>(item.id)), instance, nullptr);
        if (!control) {
            ZEQ_TRACE(kDialogTag, "control %d of class %s not made", item.id, item.className.c_str());
            // With DS_NOFAILCREATE the dialog goes on without this control; otherwise the caller
            // destroys the dialog.
            if (t.style & DS_NOFAILCREATE) {
                continue;
            }
            return false;
        }
        if (font) {
            SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        }
        // The first control that reports itself as a default button sets the id; later ones do not
        // replace it.
        if (SendMessageA(control, WM_GETDLGCODE, 0, 0) & DLGC_DEFPUSHBUTTON) {
            WithData(dialog, [&](DialogData* d) {
                if (d && !d->defaultId) {
                    d->defaultId = item.id;
                }
                return 0;
            });
        }
    }
    return true;
}

}  // namespace

HFONT TemplateFont(const DialogTemplate& t) {
    if (!t.hasFont) {
        return nullptr;
    }
    LOGFONTA lf{};
    // Points to pixels, rounded to the nearest by adding half of 72: 8 points at 96 dpi give (768
    // + 36) / 72 = 11. The minus sign asks for character height rather than cell height.
    lf.lfHeight = -((t.pointSize * ScreenDpi() + 36) / 72);
    lf.lfWeight = t.weight;
    lf.lfItalic = t.italic ? 1 : 0;
    lf.lfCharSet = DEFAULT_CHARSET;
    std::snprintf(lf.lfFaceName, sizeof lf.lfFaceName, "%s", t.face.c_str());
    return CreateFontIndirectA(&lf);
}

// True from the moment CreateDialogFromTemplate stores the data until WM_NCDESTROY removes it.
bool IsManagedDialog(HWND window) {
    return WithData(window, [](DialogData* d) { return d != nullptr; });
}

bool DialogEnded(HWND dialog) {
    return WithData(dialog, [](DialogData* d) { return d && d->ended; });
}

// The order matters: window, data, procedure, font, controls, WM_INITDIALOG, focus, and showing
// last, so the user does not see a half-built dialog. The caller gets null if a step fails or the
// procedure destroys the dialog.
HWND CreateDialogFromTemplate(HINSTANCE instance, const DialogTemplate& t, HWND owner, DLGPROC proc,
                              LPARAM param, bool show) {
    const SIZE base = DialogBaseUnits(t);
    const RECT client = DialogUnitsToPixels(t.units, base);
    DWORD style = t.style;
    DWORD exStyle = t.exStyle;
    if (style & DS_MODALFRAME) {
        exStyle |= WS_EX_DLGMODALFRAME;
    }
    if (style & DS_CONTROL) {
        style &= ~(WS_CAPTION | WS_SYSMENU);
        exStyle |= WS_EX_CONTROLPARENT;
    }
    if (style & DS_SYSMODAL) {
        exStyle |= WS_EX_TOPMOST;
    }
    // Taken after the style changes above, since the frame's size depends on the final styles.
    const RECT insets = FrameInsets(style, exStyle);
    const RECT frame{-insets.left, -insets.top, insets.right, insets.bottom};
    const int width = client.right - client.left + insets.left + insets.right;
    const int height = client.bottom - client.top + insets.top + insets.bottom;
    const POINT at = DialogOrigin(t, client, frame, SIZE{width, height}, owner);
    const HWND dialog = CreateWindowExA(exStyle, MAKEINTATOM(kDialogClassAtom), t.caption.c_str(),
                                        style & ~WS_VISIBLE, at.x, at.y, width, height, owner,
                                        nullptr, instance, reinterpret_cast<LPVOID>(param));
    if (!dialog) {
        return nullptr;
    }
    const HFONT font = TemplateFont(t);
    {
        std::lock_guard lk(DataLock());
        AllData()[dialog] = DialogData{font, font, false, 0, nullptr, 0};
    }
    // Set after the window exists, so messages sent during its creation find no procedure in
    // DefDlgProcA and get the default handling.
    SetWindowLongPtrA(dialog, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(proc));
    if (font) {
        SendMessageA(dialog, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    }
    if (!MakeControls(dialog, instance, t, base, font)) {
        // Destroying the window also frees the data and the font, through WM_NCDESTROY. The error
        // is set afterwards so that the clean-up cannot overwrite it.
        DestroyWindow(dialog);
        SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
        return nullptr;
    }
    const HWND first = GetNextDlgTabItem(dialog, nullptr, FALSE);
    const LRESULT setFocus =
        SendMessageA(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param);
    // The procedure may have destroyed the dialog while handling WM_INITDIALOG.
    if (!IsWindow(dialog)) {
        return nullptr;
    }
    // The focus goes to a top-level dialog when it is shown and activated; a child dialog (a
    // page) takes it at once.
    if (setFocus && first && IsWindow(first) && (style & WS_CHILD)) {
        DialogSetFocus(dialog, first);
    } else if (setFocus && first && IsWindow(first)) {
        SetSavedFocus(dialog, first);
    } else {
        SaveFocus(dialog);  // where the procedure put it
    }
    // A dialog ended during WM_INITDIALOG is not shown, but its handle is still returned.
    if (show && (t.style & WS_VISIBLE) && !DialogEnded(dialog)) {
        ShowWindow(dialog, SW_SHOWNORMAL);
        UpdateWindow(dialog);
    }
    return dialog;
}

// Just records the outcome; it neither hides nor destroys the dialog. A second call replaces the
// result, and false means the window has no dialog data.
bool EndManagedDialog(HWND dialog, INT_PTR result) {
    return WithData(dialog, [&](DialogData* d) {
        if (d) {
            d->ended = true;
            d->result = result;
        }
        return d != nullptr;
    });
}

INT_PTR ManagedDialogResult(HWND dialog) {
    return WithData(dialog, [](DialogData* d) { return d && d->ended ? d->result : INT_PTR{-1}; });
}

}  // namespace zeq::ui

using namespace zeq::ui;

LRESULT WINAPI DefDlgProcA(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    const auto proc = reinterpret_cast<DLGPROC>(GetWindowLongPtrA(dialog, DWLP_DLGPROC));
    if (proc) {
        // The procedure's message result is read for this message alone: a nested message may
        // set its own meanwhile.
        const LONG_PTR outer = SetWindowLongPtrA(dialog, DWLP_MSGRESULT, 0);
        const INT_PTR handled = proc(dialog, message, wParam, lParam);
        // The procedure may have destroyed the dialog, and then there are no extra bytes left to
        // read or put back.
        const LONG_PTR result = IsWindow(dialog) ? GetWindowLongPtrA(dialog, DWLP_MSGRESULT) : 0;
        if (IsWindow(dialog)) {
            SetWindowLongPtrA(dialog, DWLP_MSGRESULT, outer);
        }
        if (AnswersDirectly(message)) {
            // WM_INITDIALOG returns even a zero, because zero there means that the procedure
            // placed the focus itself. For the other direct answers zero falls through to the
            // default.
            if (handled || message == WM_INITDIALOG) {
                return handled;
            }
        } else if (handled) {
            return result;
        }
        if (!IsWindow(dialog)) {
            return 0;
        }
    }
    return DefaultHandling(dialog, message, wParam, lParam);
}

HWND WINAPI CreateDialogParamA(HINSTANCE instance, LPCSTR templateName, HWND parent,
                               DLGPROC dialogProc, LPARAM param) {
    std::optional<DialogTemplate> t = LoadDialogTemplate(instance, templateName);
    return t ? CreateDialogFromTemplate(instance, *t, parent, dialogProc, param) : nullptr;
}

// Looks at direct children only; when ids repeat, the first in sibling order wins.
HWND WINAPI GetDlgItem(HWND dialog, int id) {
    for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        if (GetWindowLongPtrA(c, GWLP_ID) == id) {
            return c;
        }
    }
    return nullptr;
}

int WINAPI GetDlgCtrlID(HWND control) {
    return static_cast<int>(GetWindowLongPtrA(control, GWLP_ID));
}

BOOL WINAPI SetDlgItemTextA(HWND dialog, int id, LPCSTR text) {
    const HWND item = GetDlgItem(dialog, id);
    return item ? SetWindowTextA(item, text) : FALSE;
}

UINT WINAPI GetDlgItemTextA(HWND dialog, int id, LPSTR buffer, int size) {
    const HWND item = GetDlgItem(dialog, id);
    if (!item) {
        // A missing control still leaves a valid empty string in the buffer.
        if (buffer && size > 0) {
            buffer[0] = 0;
        }
        return 0;
    }
    return static_cast<UINT>(GetWindowTextA(item, buffer, size));
}

UINT WINAPI GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned) {
    char text[32]{};
    const UINT length = GetDlgItemTextA(dialog, id, text, sizeof text);
    if (translated) {
        *translated = FALSE;
    }
    const char* p = text;
    while (*p == ' ') {
        ++p;
    }
    // In unsigned mode a minus sign is not skipped and then fails the digit test below.
    const bool negative = isSigned && *p == '-';
    p += negative ? 1 : 0;
    // A length of 31 fills the buffer and may be a cut-off text, so it is refused rather than read
    // as a shorter number.
    if (length == 0 || length >= sizeof text - 1 || *p < '0' || *p > '9') {
        return 0;
    }
    int64_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        // Checked after each digit, so the 64-bit value cannot overflow. Signed input may reach
        // 2147483647, or 2147483648 after a minus sign; unsigned input 4294967295.
        if (value > (negative ? int64_t{0x80000000} : isSigned ? 0x7FFFFFFF : 0xFFFFFFFF)) {
            return 0;  // out of range: not translated
        }
    }
    while (*p == ' ') {
        ++p;
    }
    // Anything but spaces after the digits refuses the whole text, so "12a" gives 0 and not 12. As
    // "0" also gives 0, `translated` is what tells them apart.
    if (*p) {
        return 0;
    }
    if (translated) {
        *translated = TRUE;
    }
    // A negative number comes back as its 32-bit pattern, -5 as 0xFFFFFFFB, for the caller to cast
    // to int.
    return static_cast<UINT>(negative ? -value : value);
}

LRESULT WINAPI SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wParam,
                                   LPARAM lParam) {
    const HWND item = GetDlgItem(dialog, id);
    return item ? SendMessageA(item, message, wParam, lParam) : 0;
}

BOOL WINAPI CheckDlgButton(HWND dialog, int id, UINT check) {
    const HWND item = GetDlgItem(dialog, id);
    if (!item) {
        return FALSE;
    }
    // The control's answer is ignored: TRUE only means that the control exists.
    SendMessageA(item, BM_SETCHECK, check, 0);
    return TRUE;
}

UINT WINAPI IsDlgButtonChecked(HWND dialog, int id) {
    // A missing control gives 0, the same as an unchecked button.
    return static_cast<UINT>(SendDlgItemMessageA(dialog, id, BM_GETCHECK, 0, 0));
}
