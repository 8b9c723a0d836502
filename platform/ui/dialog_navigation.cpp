// The keyboard interface of dialogs: Tab order, groups, the default button, Enter and Escape.
#include <algorithm>

#include "platform/ui/dialogs.h"

namespace zeq::ui {
namespace {

DWORD StyleOf(HWND window) {
    return static_cast<DWORD>(GetWindowLongPtrA(window, GWL_STYLE));
}

// The control's own WS_VISIBLE and WS_DISABLED: a dialog that is not shown yet (during
// WM_INITDIALOG) has usable controls too.
bool Usable(HWND window) {
    return (StyleOf(window) & (WS_VISIBLE | WS_DISABLED)) == WS_VISIBLE;
}

void Collect(HWND parent, std::vector<HWND>& out) {
    for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        if ((GetWindowLongPtrA(c, GWL_EXSTYLE) & WS_EX_CONTROLPARENT) && Usable(c)) {
            Collect(c, out);
        } else {
            out.push_back(c);
        }
    }
}

// The next (or previous) entry of `list` after `from` that passes `wanted`, with wrapping; from
// the start (or end) when `from` is not in it.
template <class F>
HWND Step(const std::vector<HWND>& list, HWND from, bool previous, F wanted) {
    if (list.empty()) {
        return nullptr;
    }
    const auto n = static_cast<ptrdiff_t>(list.size());
    const auto found = std::find(list.begin(), list.end(), from);
    ptrdiff_t at = found == list.end() ? (previous ? 0 : n - 1) : found - list.begin();
    for (ptrdiff_t k = 0; k < n; ++k) {
        at = (at + (previous ? n - 1 : 1)) % n;
        if (wanted(list[static_cast<size_t>(at)])) {
            return list[static_cast<size_t>(at)];
        }
    }
    return nullptr;
}

LRESULT DialogCode(HWND control, const MSG* msg) {
    return SendMessageA(control, WM_GETDLGCODE, msg ? msg->wParam : 0,
                        reinterpret_cast<LPARAM>(msg));
}

// The focused push button looks like the default button; when the focus is elsewhere the
// dialog's default button does.
void ShowDefaultLook(HWND dialog, HWND focus) {
    const LRESULT def = SendMessageA(dialog, DM_GETDEFID, 0, 0);
    const HWND defaultButton =
        HIWORD(def) == DC_HASDEFID ? GetDlgItem(dialog, LOWORD(def)) : nullptr;
    const bool focusIsButton =
        (DialogCode(focus, nullptr) & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) != 0;
    const HWND look = focusIsButton ? focus : defaultButton;
    for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        const LRESULT code = DialogCode(c, nullptr);
        if (!(code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON))) {
            continue;
        }
        const bool want = c == look;
        if (want != ((code & DLGC_DEFPUSHBUTTON) != 0)) {
            SendMessageA(c, BM_SETSTYLE, want ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
        }
    }
}

// Enter: the focused push button, else the default button (IDOK when none), unless it is
// disabled.
void Enter(HWND dialog) {
    const HWND focus = GetFocus();
    if (focus && IsChild(dialog, focus) &&
        (DialogCode(focus, nullptr) & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON))) {
        SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(focus), BN_CLICKED),
                     reinterpret_cast<LPARAM>(focus));
        return;
    }
    const LRESULT def = SendMessageA(dialog, DM_GETDEFID, 0, 0);
    const int id = HIWORD(def) == DC_HASDEFID ? LOWORD(def) : IDOK;
    const HWND button = GetDlgItem(dialog, id);
    if (button && !IsWindowEnabled(button)) {
        MessageBeep(MB_OK);
        return;
    }
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
}

// MoveInGroup keys within a group; an automatic radio button that gets the focus is clicked.
void MoveInGroup(HWND dialog, HWND from, bool previous) {
    const HWND next = NextGroupItem(dialog, from, previous);
    if (!next || next == from) {
        return;
    }
    DialogSetFocus(dialog, next);
    if ((DialogCode(next, nullptr) & DLGC_RADIOBUTTON) &&
        (StyleOf(next) & BS_TYPEMASK) == BS_AUTORADIOBUTTON) {
        SendMessageA(next, BM_CLICK, 0, 0);
    }
}

// A key the dialog takes for itself; false when it goes to the control.
bool DialogKey(HWND dialog, const MSG& msg, LRESULT code) {
    if (code & DLGC_WANTMESSAGE) {
        return false;
    }
    switch (msg.wParam) {
        case VK_TAB:
            if (code & DLGC_WANTTAB) {
                return false;
            }
            SendMessageA(dialog, WM_NEXTDLGCTL, GetKeyState(VK_SHIFT) < 0 ? 1 : 0, 0);
            return true;
        case VK_LEFT:
        case VK_UP:
        case VK_RIGHT:
        case VK_DOWN:
            if (code & DLGC_WANTARROWS) {
                return false;
            }
            MoveInGroup(dialog, msg.hwnd, msg.wParam == VK_LEFT || msg.wParam == VK_UP);
            return true;
        case VK_ESCAPE:
            SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                         reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
            return true;
        case VK_RETURN:
            Enter(dialog);
            return true;
        default:
            return false;
    }
}

// Tab, Enter and Escape make characters too; a control that did not want the key does not get
// them.
bool EatenCharacter(const MSG& msg, LRESULT code) {
    if (code & (DLGC_WANTMESSAGE | DLGC_WANTCHARS)) {
        return msg.wParam == '\t' && !(code & DLGC_WANTTAB) && !(code & DLGC_WANTMESSAGE);
    }
    return msg.wParam == '\t' || msg.wParam == '\r' || msg.wParam == 0x1B;
}

}  // namespace

std::vector<HWND> DialogControls(HWND dialog) {
    std::vector<HWND> list;
    Collect(dialog, list);
    return list;
}

std::vector<HWND> DialogGroupOf(HWND control) {
    const HWND parent = GetParent(control);
    std::vector<HWND> siblings;
    for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        siblings.push_back(c);
    }
    const auto self = std::find(siblings.begin(), siblings.end(), control);
    if (self == siblings.end()) {
        return {};
    }
    auto first = self;
    while (first != siblings.begin() && !(StyleOf(*first) & WS_GROUP)) {
        --first;
    }
    auto last = self + 1;
    while (last != siblings.end() && !(StyleOf(*last) & WS_GROUP)) {
        ++last;
    }
    return std::vector<HWND>(first, last);
}

HWND NextGroupItem(HWND, HWND control, bool previous) {
    return Step(DialogGroupOf(control), control, previous, Usable);
}

void DialogSetFocus(HWND dialog, HWND control) {
    if (DialogCode(control, nullptr) & DLGC_HASSETSEL) {
        SendMessageA(control, EM_SETSEL, 0, -1);
    }
    ShowDefaultLook(dialog, control);
    SetFocus(control);
}

}  // namespace zeq::ui

using namespace zeq::ui;

HWND WINAPI GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous) {
    if (!IsWindow(dialog)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    const std::vector<HWND> controls = DialogControls(dialog);
    // A window inside a control (a combo box's edit) steps from that control.
    HWND from = control;
    while (from && from != dialog && std::find(controls.begin(), controls.end(), from) == controls.end()) {
        from = GetParent(from);
    }
    const HWND next = Step(controls, from == dialog ? control : from, previous != FALSE, [](HWND c) {
        return (StyleOf(c) & WS_TABSTOP) && Usable(c);
    });
    return next ? next : control;
}

BOOL WINAPI IsDialogMessageA(HWND dialog, LPMSG msg) {
    if (!msg) {
        return FALSE;
    }
    if (CallMsgFilterA(msg, MSGF_DIALOGBOX)) {
        return TRUE;
    }
    if (!dialog || (msg->hwnd != dialog && !IsChild(dialog, msg->hwnd))) {
        return FALSE;
    }
    const bool key = msg->message == WM_KEYDOWN || msg->message == WM_CHAR;
    const LRESULT code = key ? DialogCode(msg->hwnd, msg) : 0;
    if (msg->message == WM_KEYDOWN && DialogKey(dialog, *msg, code)) {
        return TRUE;
    }
    if (msg->message == WM_CHAR && EatenCharacter(*msg, code)) {
        return TRUE;
    }
    TranslateMessage(msg);
    DispatchMessageA(msg);
    return TRUE;
}
