// Message boxes: a small dialog of the class "#32770" made from a template built for the box's
// text, icon and buttons, run modally for its owner.
#include <algorithm>
#include <array>

#include "platform/base/trace.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/scripted_ui.h"
#include "platform/ui/wingdi.h"

namespace zeq::ui {
namespace {

const TraceTag kTag("ui.dialogs");
constexpr int kTextId = 0xFFFF;
constexpr int kIconId = 20;
constexpr int kMaxTextWidth = 400;  // pixels before the text wraps
constexpr int kMargin = 10;         // pixels
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 23;
constexpr int kButtonGap = 6;

struct Button {
    int id;
    const char* text;
};

std::vector<Button> ButtonsOf(UINT type) {
    switch (type & MB_TYPEMASK) {
        case MB_OKCANCEL:
            return {{IDOK, "OK"}, {IDCANCEL, "Cancel"}};
        case MB_ABORTRETRYIGNORE:
            return {{IDABORT, "&Abort"}, {IDRETRY, "&Retry"}, {IDIGNORE, "&Ignore"}};
        case MB_YESNOCANCEL:
            return {{IDYES, "&Yes"}, {IDNO, "&No"}, {IDCANCEL, "Cancel"}};
        case MB_YESNO:
            return {{IDYES, "&Yes"}, {IDNO, "&No"}};
        case MB_RETRYCANCEL:
            return {{IDRETRY, "&Retry"}, {IDCANCEL, "Cancel"}};
        case MB_CANCELTRYCONTINUE:
            return {{IDCANCEL, "Cancel"}, {IDTRYAGAIN, "&Try Again"}, {IDCONTINUE, "&Continue"}};
        default:
            return {{IDOK, "OK"}};
    }
}

LPCSTR IconOf(UINT type) {
    switch (type & MB_ICONMASK) {
        case MB_ICONHAND:
            return IDI_HAND;
        case MB_ICONQUESTION:
            return IDI_QUESTION;
        case MB_ICONEXCLAMATION:
            return IDI_EXCLAMATION;
        case MB_ICONASTERISK:
            return IDI_ASTERISK;
        default:
            return nullptr;
    }
}

struct Box {
    UINT type;
    std::vector<Button> buttons;
};

bool HasButton(const Box& box, int id) {
    return std::any_of(box.buttons.begin(), box.buttons.end(),
                       [id](const Button& b) { return b.id == id; });
}

INT_PTR CALLBACK BoxProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG: {
            const auto* box = reinterpret_cast<const Box*>(lParam);
            SetWindowLongPtrA(dialog, GWLP_USERDATA, lParam);
            if (LPCSTR icon = IconOf(box->type)) {
                SendDlgItemMessageA(dialog, kIconId, STM_SETICON,
                                    reinterpret_cast<WPARAM>(LoadIconA(nullptr, icon)), 0);
            }
            const LRESULT def = SendMessageA(dialog, DM_GETDEFID, 0, 0);
            DialogSetFocus(dialog, GetDlgItem(dialog, LOWORD(def)));
            return FALSE;
        }
        case WM_COMMAND: {
            const auto* box = reinterpret_cast<const Box*>(GetWindowLongPtrA(dialog, GWLP_USERDATA));
            int id = LOWORD(wParam);
            // Escape and the close box: Cancel, or OK for a box with only OK; nothing else.
            if (id == IDCANCEL && !HasButton(*box, IDCANCEL)) {
                id = box->buttons.size() == 1 && box->buttons[0].id == IDOK ? IDOK : 0;
            }
            if (id && HasButton(*box, id)) {
                EndDialog(dialog, id);
            }
            return TRUE;
        }
        default:
            return FALSE;
    }
}

// Pixels to dialog units of the template's base units, rounded up.
RECT Units(int x, int y, int width, int height, SIZE base) {
    auto ux = [&](int px) { return static_cast<LONG>((px * 4 + base.cx - 1) / base.cx); };
    auto uy = [&](int px) { return static_cast<LONG>((px * 8 + base.cy - 1) / base.cy); };
    return RECT{ux(x), uy(y), ux(x) + ux(width), uy(y) + uy(height)};
}

SIZE MeasureText(const DialogTemplate& t, const std::string& text) {
    const HFONT font = TemplateFont(t);
    const HDC dc = CreateCompatibleDC(nullptr);
    const HGDIOBJ old = SelectObject(dc, font);
    RECT r{0, 0, kMaxTextWidth, 0};
    DrawTextA(dc, text.c_str(), -1, &r, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS);
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(font);
    return SIZE{r.right - r.left, r.bottom - r.top};
}

DialogTemplate BoxTemplate(const std::string& text, const std::string& caption, const Box& box) {
    DialogTemplate t;
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER;
    t.caption = caption;
    t.hasFont = true;
    t.pointSize = 8;
    t.face = "MS Sans Serif";
    const SIZE base = DialogBaseUnits(t);
    const SIZE textSize = MeasureText(t, text);
    const int icon = IconOf(box.type) ? GetSystemMetrics(SM_CXICON) : 0;
    const int textLeft = kMargin + (icon ? icon + kMargin : 0);
    const int top = kMargin;
    const int bodyHeight = std::max<int>(textSize.cy, icon);
    const int count = static_cast<int>(box.buttons.size());
    const int buttonsWidth = count * kButtonWidth + (count - 1) * kButtonGap;
    const int width = std::max<int>(textLeft + textSize.cx, buttonsWidth + kMargin) + kMargin;
    const int buttonTop = top + bodyHeight + kMargin;
    if (icon) {
        t.items.push_back(DialogItem{"Static", "", kIconId, WS_CHILD | WS_VISIBLE | SS_ICON, 0,
                                     Units(kMargin, top, icon, icon, base)});
    }
    t.items.push_back(DialogItem{"Static", text, kTextId,
                                 WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT | SS_NOPREFIX, 0,
                                 Units(textLeft, top, textSize.cx, textSize.cy, base)});
    const size_t def = std::min<size_t>((box.type & MB_DEFMASK) >> 8, box.buttons.size() - 1);
    int x = (width - buttonsWidth) / 2;
    for (size_t i = 0; i < box.buttons.size(); ++i) {
        const DWORD kind = i == def ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON;
        t.items.push_back(DialogItem{"Button", box.buttons[i].text, box.buttons[i].id,
                                     WS_CHILD | WS_VISIBLE | WS_TABSTOP | (i ? 0 : WS_GROUP) | kind,
                                     0, Units(x, buttonTop, kButtonWidth, kButtonHeight, base)});
        x += kButtonWidth + kButtonGap;
    }
    t.units = Units(0, 0, width, buttonTop + kButtonHeight + kMargin, base);
    return t;
}

}  // namespace
}  // namespace zeq::ui

using namespace zeq::ui;

int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    owner = DialogOwnerOf(owner);
    const Box box{type, ButtonsOf(type)};
    const std::string body = text ? text : "";
    const std::string title = caption ? caption : "Error";
    ZEQ_TRACE(kTag, "message box \"%s\": %s", title.c_str(), body.c_str());
    const DialogTemplate t = BoxTemplate(body, title, box);
    const auto param = reinterpret_cast<LPARAM>(&box);
    ModalCall call{ModalKind::MessageBox, owner, body, title, type, {}, {}};
    if (std::optional<ModalAnswer> answer = TakeScriptedAnswer(call)) {
        // Still a window of its own, which hooks see made and destroyed.
        if (HWND window = CreateDialogFromTemplate(nullptr, t, owner, BoxProc, param, false)) {
            DestroyWindow(window);
        }
        return static_cast<int>(answer->value);
    }
    MessageBeep(type & MB_ICONMASK);
    const INT_PTR result = DialogBoxFromTemplate(nullptr, t, owner, BoxProc, param);
    return result < 0 ? 0 : static_cast<int>(result);
}
