#pragma once
// Answers the frontend's modal dialogs and wizard pages from the scripted UI's queue as a user
// would: each dialog made on the test's thread is known by its controls and, once its modal loop
// runs, takes the next Dialog answer (recorded under the dialog's class name): the answer's text
// typed into the dialog's edit (the transfer question: the overwrite choice clicked, the drive
// dialog: the letter pressed in its list, the object page: "send" or "fetch" clicked and then its
// browse button, which takes the next open-file or folder answer; the type page: "major/minor";
// the password page: the password and "1" on a second line to keep it), then the answer's button
// pressed. A dialog with no answer queued is cancelled. An action queued with Then takes the next
// dialog instead, to do what it likes.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <deque>
#include <functional>
#include <string>

#include "platform/ui/commctrl.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/prsht.h"
#include "platform/ui/scripted_ui.h"
#include "platform/ui/winuser.h"
#include "platform/win32/threads.h"

namespace obexfe::test {

class SmallDialogDriver {
public:
    SmallDialogDriver() {
        static const bool registered = [] {
            WNDCLASSA wc{};
            wc.lpfnWndProc = Drive;
            wc.lpszClassName = "SmallDialogDriver";
            return ::RegisterClassA(&wc) != 0;
        }();
        EXPECT_TRUE(registered);
        Window() = ::CreateWindowExA(0, "SmallDialogDriver", "", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                                     nullptr);
        Hook() = ::SetWindowsHookExA(WH_CBT, Created, nullptr, ::GetCurrentThreadId());
    }
    ~SmallDialogDriver() {
        ::UnhookWindowsHookEx(Hook());
        ::DestroyWindow(Window());
        Window() = nullptr;
        Actions().clear();
    }
    SmallDialogDriver(const SmallDialogDriver&) = delete;
    SmallDialogDriver& operator=(const SmallDialogDriver&) = delete;

    void Then(std::function<void(HWND dialog)> act) { Actions().push_back(std::move(act)); }
    // Dispatches what is posted meanwhile (the dialog's own posted messages), from inside an action.
    static void PumpPosted() {
        MSG msg;
        while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageA(&msg);
        }
    }
    static void Press(HWND dialog, int id) {
        if (const HWND button = ::GetDlgItem(dialog, id); button && ::IsWindowEnabled(button)) {
            ::SendMessageA(button, BM_CLICK, 0, 0);
        } else if (!button && !ClickToolButton(dialog, id)) {
            ::SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
        }
    }
    // The button of that command on one of the dialog's toolbars (their ids are their resources':
    // 137 the folder bar, 146 the objects' bar), pressed and let go where it lies; false when no
    // toolbar has it.
    static bool ClickToolButton(HWND dialog, int id) {
        for (const int barId : {137, 146}) {
            const HWND bar = ::GetDlgItem(dialog, barId);
            const LRESULT index = bar ? ::SendMessageA(bar, TB_COMMANDTOINDEX, id, 0) : -1;
            RECT r{};
            if (index < 0 || !::SendMessageA(bar, TB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r))) {
                continue;
            }
            const LPARAM at = MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
            ::SendMessageA(bar, WM_LBUTTONDOWN, MK_LBUTTON, at);
            ::SendMessageA(bar, WM_LBUTTONUP, 0, at);
            return true;
        }
        return false;
    }

private:
    static constexpr UINT kDialogMade = WM_APP + 41;

    static HWND& Window() {
        static HWND window = nullptr;
        return window;
    }
    static std::deque<std::function<void(HWND)>>& Actions() {
        static std::deque<std::function<void(HWND)>> actions;
        return actions;
    }
    static HHOOK& Hook() {
        static HHOOK hook = nullptr;
        return hook;
    }
    static LRESULT CALLBACK Created(int code, WPARAM wParam, LPARAM lParam) {
        const auto* made = reinterpret_cast<const CBT_CREATEWNDA*>(lParam);
        if (code == HCBT_CREATEWND && made && made->lpcs &&
            made->lpcs->lpszClass == MAKEINTATOM(zeq::ui::kDialogClassAtom)) {
            ::PostMessageA(Window(), kDialogMade, wParam, 0);
        }
        return ::CallNextHookEx(Hook(), code, wParam, lParam);
    }
    static std::string Text(HWND dialog, int id) {
        char text[1024] = {};
        ::GetDlgItemTextA(dialog, id, text, sizeof text);
        return text;
    }
    // The dialog's class name and what it shows, or an empty name for a dialog of another kind.
    static std::pair<std::string, std::string> Recognise(HWND dialog) {
        if (::GetDlgItem(dialog, IDC_PROPSHEET_TAB) && !(::GetWindowLongPtrA(dialog, GWL_STYLE) & WS_CHILD)) {
            return {"CConfigSheet", {}};  // the frontend's one property sheet
        }
        if (::GetDlgItem(dialog, 1097) && ::GetDlgItem(dialog, 1098)) {
            return {"CAboutDlg", Text(dialog, 1097)};
        }
        if (::GetDlgItem(dialog, 1026) && ::GetDlgItem(dialog, 1033)) {
            return {"CWizardObject", Text(dialog, 1029)};
        }
        if (::GetDlgItem(dialog, 1013) && ::GetDlgItem(dialog, 1014) && ::GetDlgItem(dialog, 1026)) {
            return {"CWizardType", Text(dialog, 1029)};
        }
        if (::GetDlgItem(dialog, 1019) && ::GetDlgItem(dialog, 1038)) {
            return {"CWizardPassword", {}};
        }
        if (::GetDlgItem(dialog, 1013) && ::GetDlgItem(dialog, 1015)) {
            return {"CDlgObexPushObjectType", Text(dialog, 1015)};
        }
        if (::GetDlgItem(dialog, 1050) && ::GetDlgItem(dialog, 1051)) {
            return {"CDlgInput", Text(dialog, 1050) + "\n" + Text(dialog, 1051)};
        }
        if (::GetDlgItem(dialog, 1052)) {
            return {"CDlgChangeDrive", {}};
        }
        if (::GetDlgItem(dialog, 1054)) {
            return {"CDlgSendFile", Text(dialog, 1053)};
        }
        if (::GetDlgItem(dialog, 1077)) {
            return {"CDlgTransferAsk", Text(dialog, 1032)};
        }
        if (::GetDlgItem(dialog, 1033) && ::GetDlgItem(dialog, 32)) {
            return {"CDlgAskOverwrite", Text(dialog, 1033)};
        }
        return {};
    }
    static void Answer(HWND dialog) {
        const auto [name, shown] = Recognise(dialog);
        if (name.empty() || !::IsWindow(dialog)) {
            return;
        }
        if (!Actions().empty()) {
            const auto act = std::move(Actions().front());
            Actions().pop_front();
            act(dialog);
            return;
        }
        const zeq::ui::ModalCall call{zeq::ui::ModalKind::Dialog, ::GetWindow(dialog, GW_OWNER), name, shown, 0, {}, {}};
        const zeq::ui::ModalAnswer answer =
            zeq::ui::TakeScriptedAnswer(call).value_or(zeq::ui::ModalAnswer{IDCANCEL, {}});
        const int value = static_cast<int>(answer.value);
        if (name == "CWizardObject" && !answer.text.empty()) {
            Press(dialog, answer.text == "fetch" ? 1027 : 1026);
            Press(dialog, 32774);
        } else if (name == "CWizardType" && value == IDOK) {
            PumpPosted();
            const size_t slash = answer.text.find('/');
            ::SetDlgItemTextA(dialog, 1013, answer.text.substr(0, slash).c_str());
            ::SetDlgItemTextA(dialog, 1014, slash == std::string::npos ? "" : answer.text.substr(slash + 1).c_str());
        } else if (name == "CWizardPassword" && value == IDOK) {
            const size_t line = answer.text.find('\n');
            ::SetDlgItemTextA(dialog, 1019, answer.text.substr(0, line).c_str());
            ::CheckDlgButton(dialog, 1038, line != std::string::npos && answer.text.substr(line + 1) == "1");
        } else if (name == "CDlgInput" && value == IDOK) {
            ::SetDlgItemTextA(dialog, 1051, answer.text.c_str());
        } else if (name == "CDlgSendFile" && value == IDOK && !answer.text.empty()) {
            ::SetDlgItemTextA(dialog, 1054, answer.text.c_str());
        } else if (name == "CDlgTransferAsk" && !answer.text.empty()) {
            Press(dialog, 1077 + std::atoi(answer.text.c_str()));
        } else if (name == "CDlgChangeDrive" && value == IDOK && !answer.text.empty()) {
            ::SendDlgItemMessageA(dialog, 1052, WM_KEYDOWN, static_cast<WPARAM>(std::toupper(answer.text[0])), 0);
        }
        if (!zeq::ui::DialogEnded(dialog)) {
            Press(dialog, value);
        }
    }
    static LRESULT CALLBACK Drive(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == kDialogMade) {
            Answer(reinterpret_cast<HWND>(wParam));
            return 0;
        }
        return ::DefWindowProcA(window, message, wParam, lParam);
    }
};

}  // namespace obexfe::test
