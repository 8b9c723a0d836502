/*
 * Builds a dialog from its template, fills a check-box list and docks two toolbars in it, then
 * photographs the screen with the mouse resting on a button. RunControlsDemo drives it all: Show
 * must succeed first, because the button position and the tool tip come from the toolbar it makes.
 * Messages are handled only when Pump runs, so each injected or timed event is followed by a call
 * to it. Failures travel up as text, and an empty string means success.
 */
#include "lib/shared/zeqhemi/demo/controls_demo.h"

#include "lib/shared/zeqhemi/check_list.h"
#include "lib/shared/zeqhemi/toolbar2.h"
#include "platform/mfc/module_state.h"
#include "platform/ui/input_injector.h"
#include "platform/ui/screen.h"
#include "platform/ui/system_tables.h"

namespace zeq::hemi {

namespace {

constexpr UINT kDialog = 100;
constexpr UINT kList = 1001;
constexpr UINT kFirstStatic = 1002;
constexpr UINT kSecondStatic = 1003;
// CCS_NORESIZE and CCS_NOPARENTALIGN stop the toolbar from sizing and moving itself to the
// parent's edge, which would undo the place DockOnCtrl gives it.
constexpr DWORD kBarStyle = WS_CHILD | WS_VISIBLE | TBSTYLE_FLAT | CCS_NORESIZE | CCS_NOPARENTALIGN | CCS_NODIVIDER;

INT_PTR CALLBACK DemoDialogProc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

// Empties the message queue and returns at once; it does not wait for messages still to come.
void Pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

void FillList(CListCtrlWithCheck& list) {
    CRect client;
    list.GetClientRect(&client);
    list.InsertColumn(0, "", LVCFMT_LEFT, client.Width());
    // The four pairs cover the four state images: in this order the items get 2, 1, 4 and 3.
    const struct {
        const char* text;
        bool checked;
        bool enabled;
    } items[] = {
        {"Headset", true, true},
        {"Printer", false, true},
        {"Modem (locked on)", true, false},
        {"Keyboard (locked off)", false, false},
    };
    for (const auto& item : items) {
        const int index = list.InsertItem(list.GetItemCount(), item.text);
        list.SetCheck(index, item.checked, true, item.enabled);
    }
    list.Init(nullptr, nullptr);
}

// A toolbar of the resource with its 256-colour pictures, docked on the dialog's static.
bool DockBar(CToolBar2Ctrl& bar, CWnd& dialog, UINT toolbarId, int normal, int hot, int disabled, UINT staticId,
             UINT flags) {
    if (!bar.Create(&dialog, kBarStyle, toolbarId) || !bar.LoadToolBar(toolbarId)) {
        return false;
    }
    bar.Load256Bitmaps(normal, hot, disabled);
    CWnd* frame = dialog.GetDlgItem(static_cast<int>(staticId));
    if (!frame) {
        return false;
    }
    bar.DockOnCtrl(frame, flags);
    return true;
}

}  // namespace

struct ControlsDemo::Controls {
    CWnd dialog;
    CListCtrlWithCheck list;
    CToolBar2Ctrl devices;
    CToolBar2Ctrl files;
};

ControlsDemo::ControlsDemo() : m_controls(std::make_unique<Controls>()) {}

// The window goes first, while the control objects attached to its children still exist;
// m_controls is released only after this body.
ControlsDemo::~ControlsDemo() { m_controls->dialog.DestroyWindow(); }

std::string ControlsDemo::Show() {
    ui::SetScreenSize(kDemoScreenWidth, kDemoScreenHeight);
    // The list view and toolbar classes must be registered before the dialog is made: a template
    // naming an unknown window class fails to create.
    INITCOMMONCONTROLSEX init{sizeof init, ICC_LISTVIEW_CLASSES | ICC_BAR_CLASSES};
    InitCommonControlsEx(&init);
    Controls& c = *m_controls;
    const HINSTANCE module = AfxFindResourceHandle(MAKEINTRESOURCEA(kDialog), RT_DIALOG);
    if (!module || !c.dialog.Attach(CreateDialogParamA(module, MAKEINTRESOURCEA(kDialog), nullptr, DemoDialogProc, 0))) {
        return "the demo dialog (template 100) cannot be made";
    }
    SetWindowPos(c.dialog, nullptr, 40, 30, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    // The list object must be attached to the dialog's control before FillList, which works
    // through its window.
    if (!c.list.SubclassDlgItem(kList, &c.dialog)) {
        return "the dialog has no list";
    }
    FillList(c.list);
    if (!DockBar(c.devices, c.dialog, 200, 210, 211, 212, kFirstStatic,
                 CToolBar2Ctrl::kTopRight | CToolBar2Ctrl::kAboveControl) ||
        !DockBar(c.files, c.dialog, 201, 213, 214, 0, kSecondStatic,
                 CToolBar2Ctrl::kBottomLeft | CToolBar2Ctrl::kFitBoth | CToolBar2Ctrl::kAboveControl)) {
        return "a toolbar cannot be made or docked";
    }
    Pump();
    return {};
}

// GetItemRect answers in the toolbar's client coordinates, while the injected mouse needs screen
// ones. A button from 50 to 74 across gives x = 62.
POINT ControlsDemo::HotButtonCentre() const {
    CRect button;
    m_controls->devices.GetItemRect(0, &button);
    m_controls->devices.ClientToScreen(&button);
    return POINT{(button.left + button.right) / 2, (button.top + button.bottom) / 2};
}

HWND ControlsDemo::Dialog() const { return m_controls->dialog.m_hWnd; }
HWND ControlsDemo::ToolTip() const { return m_controls->devices.ToolTip().m_hWnd; }

std::string RunControlsDemo(const std::string& png, const std::function<void(DWORD)>& wait) {
    ControlsDemo demo;
    if (std::string failure = demo.Show(); !failure.empty()) {
        return failure;
    }
    // The mouse rests on the first button: it is hot, and its tool tip comes after the delay.
    const POINT at = demo.HotButtonCentre();
    ui::InjectMouseMove(at.x, at.y);
    Pump();
    // At most 20 waits of 100 ms, so about two seconds; the loop ends as soon as the tip is
    // visible.
    for (int tries = 0; tries < 20 && !IsWindowVisible(demo.ToolTip()); ++tries) {
        wait(100);
        Pump();
    }
    if (!IsWindowVisible(demo.ToolTip())) {
        return "the tool tip did not appear";
    }
    // The picture is written before demo is destroyed, so the dialog is still on the screen.
    return ui::SaveScreenPng(png) ? std::string() : "cannot write " + png;
}

}  // namespace zeq::hemi
