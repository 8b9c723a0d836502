// Property sheets: a dialog made from a template of its own (the tab control and the buttons),
// laid out in pixels around its largest page once the tab control knows its font, and the pages
// as child dialogs placed in the tab control's display area, each made when first shown.
#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/ui/dialogs.h"
#include "platform/ui/prsht.h"

namespace zeq::ui {
namespace {

// Dialog units of the sheet's font.
constexpr int kPropertySheetMargin = 7;
constexpr int kButtonWidth = 50;
constexpr int kButtonHeight = 14;
constexpr int kButtonGap = 4;

// A page's own copies of its description, template and title, with its window once made. The
// window gets a pointer to psp, so a Page must not move in memory after that.
struct Page {
    PROPSHEETPAGEA psp{};
    DialogTemplate dialog;
    std::string title;
    HWND window = nullptr;
    bool changed = false;
};

// All the state of one sheet. It is held by unique_ptr, so its address stays the same when
// ownership passes from `pending` to the map, and pages is filled before the first window exists.
struct Sheet {
    DWORD flags = 0;
    std::vector<Page> pages;
    int start = 0;
    // Stays -1 until Show succeeds for the first time; code that notifies the current page tests
    // for that first.
    int current = -1;
    HWND window = nullptr;
    HWND tab = nullptr;
    RECT display{};    // where the pages lie, in the sheet's client coordinates
    SIZE base{};       // the dialog units of the sheet's font
    bool applied = false;
    bool ended = false;  // a modeless sheet that OK or Cancel ended

    // The page's answer to a notification from the sheet.
    LRESULT Notify(int index, UINT code, LPARAM lParam = 0) const;
    // Makes the page's window (hidden) unless it exists.
    bool Make(int index);
    // Shows the page (PSN_SETACTIVE first) and hides the current one.
    bool Show(int index);
    // As the user asks: the current page may refuse to be left.
    bool Select(int index);
    bool Apply(bool ok);
    void Cancel();
    void End(INT_PTR result);
    void UpdateApply() const;
    int IndexOf(HWND page) const;
    void Layout();
    void AddTabs() const;
};

// Sheets by window, on the thread that runs them; the sheet being made waits in `pending` until
// its WM_INITDIALOG.
std::unordered_map<HWND, std::unique_ptr<Sheet>>& Sheets() {
    // One map per thread, so no lock is needed, but a sheet can be found only on the thread that
    // made it.
    thread_local std::unordered_map<HWND, std::unique_ptr<Sheet>> sheets;
    return sheets;
}
thread_local std::unique_ptr<Sheet> pending;

Sheet* SheetOf(HWND window) {
    const auto it = Sheets().find(window);
    return it == Sheets().end() ? nullptr : it->second.get();
}

// A text or a string id of the module.
std::string TextOf(HINSTANCE module, LPCSTR text) {
    if (!text) {
        return {};
    }
    if (!IS_INTRESOURCE(text)) {
        return text;
    }
    // The zeroed buffer makes a failed load come out as an empty string. A loaded text is limited
    // to 255 characters.
    char loaded[256] = {};
    LoadStringA(module, static_cast<UINT>(reinterpret_cast<ULONG_PTR>(text)), loaded, sizeof loaded);
    return loaded;
}

LRESULT Sheet::Notify(int index, UINT code, LPARAM lParam) const {
    const HWND page = pages[static_cast<size_t>(index)].window;
    // A page that was never made has nothing to ask. The 0 counts as consent: it equals
    // PSNRET_NOERROR for PSN_APPLY and lets PSN_KILLACTIVE and PSN_QUERYCANCEL pass.
    if (!page) {
        return 0;
    }
    PSHNOTIFY n{};
    n.hdr.hwndFrom = window;
    n.hdr.idFrom = 0;
    n.hdr.code = code;
    n.lParam = lParam;
    return SendMessageA(page, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&n));
}

bool Sheet::Make(int index) {
    Page& page = pages[static_cast<size_t>(index)];
    if (page.window) {
        return true;
    }
    DialogTemplate t = page.dialog;
    // The template may describe a free-standing dialog. Its frame, caption and popup styles are
    // removed so it can live as a child, and WS_VISIBLE goes too because Show decides when the
    // page appears. DS_CONTROL lets the keyboard move between the page's controls and the sheet's.
    t.style = (t.style & ~(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_BORDER | DS_MODALFRAME | WS_VISIBLE |
                           WS_DISABLED)) |
              WS_CHILD | DS_CONTROL;
    // The rectangle is moved to the origin with its size kept: 10, 20, 210, 120 becomes 0, 0, 200,
    // 100. The position comes from `display` below.
    t.units.right -= t.units.left;
    t.units.bottom -= t.units.top;
    t.units.left = t.units.top = 0;
    // A new page must not take the focus from where the user is (the tab, a button).
    const HWND focus = GetFocus();
    page.window = CreateDialogFromTemplate(page.psp.hInstance, t, window, page.psp.pfnDlgProc,
                                           reinterpret_cast<LPARAM>(&page.psp), false);
    if (!page.window) {
        return false;
    }
    // Below the tab control, which leaves its display area to the page.
    SetWindowPos(page.window, tab, display.left, display.top, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
    // The earlier focus window may have been destroyed while the page's procedure ran, so it is
    // checked before it gets the focus back.
    if (focus && IsWindow(focus) && GetFocus() != focus) {
        SetFocus(focus);
    }
    return true;
}

bool Sheet::Show(int index) {
    // The range is tested before Make, which indexes pages unchecked. A page that cannot be made
    // leaves the current one in place.
    if (index < 0 || index >= static_cast<int>(pages.size()) || !Make(index)) {
        return false;
    }
    // The page gets this while still hidden, so it can refresh its controls before the user sees
    // them. Its answer is not used.
    Notify(index, PSN_SETACTIVE);
    const HWND shown = pages[static_cast<size_t>(index)].window;
    if (!IsWindow(window) || !IsWindow(shown)) {
        return false;
    }
    ShowWindow(shown, SW_SHOWNA);
    const int previous = current;
    current = index;
    // Apply may show the page that is already current, which must not be hidden again.
    if (previous >= 0 && previous != index) {
        const HWND hidden = pages[static_cast<size_t>(previous)].window;
        const HWND focus = GetFocus();
        ShowWindow(hidden, SW_HIDE);
        // Focus inside the hidden page would send keys to controls nobody can see, so it goes to
        // the tab control. Focus elsewhere, on a button for instance, stays.
        if (focus && (focus == hidden || IsChild(hidden, focus))) {
            SetFocus(tab);
        }
    }
    // Brings the tab in line when the change did not start there, as with Ctrl+Tab or
    // PSM_SETCURSEL. TCM_SETCURSEL sends no TCN_SELCHANGING or TCN_SELCHANGE, so this does not
    // come back into Show.
    SendMessageA(tab, TCM_SETCURSEL, static_cast<WPARAM>(index), 0);
    return true;
}

bool Sheet::Select(int index) {
    if (index < 0 || index >= static_cast<int>(pages.size())) {
        return false;
    }
    // Choosing the page already shown succeeds without asking it to let go.
    if (index == current) {
        return true;
    }
    if (current >= 0 && Notify(current, PSN_KILLACTIVE) != 0) {
        return false;
    }
    return Show(index);
}

// Runs in two passes: the pages are asked in order, and only when none refuses are their `changed`
// marks cleared. If the second of three refuses, the first has already handled PSN_APPLY, the
// third is not asked, and the marks and `applied` stay as they were.
bool Sheet::Apply(bool ok) {
    if (current >= 0 && Notify(current, PSN_KILLACTIVE) != 0) {
        return false;
    }
    for (int i = 0; i < static_cast<int>(pages.size()); ++i) {
        const LRESULT answer = Notify(i, PSN_APPLY, ok);
        if (answer == PSNRET_INVALID) {
            Show(i);
            return false;
        }
        if (answer == PSNRET_INVALID_NOCHANGEPAGE) {
            return false;
        }
    }
    for (Page& page : pages) {
        page.changed = false;
    }
    applied = true;
    UpdateApply();
    return true;
}

void Sheet::Cancel() {
    if (current >= 0 && Notify(current, PSN_QUERYCANCEL) != 0) {
        return;
    }
    for (int i = 0; i < static_cast<int>(pages.size()); ++i) {
        Notify(i, PSN_RESET);
    }
    // Cancel cannot take back an earlier successful Apply, so the result still tells the caller
    // that something was applied.
    End(applied ? 1 : 0);
}

void Sheet::End(INT_PTR result) {
    // EndDialog is only for modal dialogs. A modeless sheet just notes that it ended; its window
    // and this object remain until the program destroys the window.
    if (flags & PSH_MODELESS) {
        ended = true;
    } else {
        EndDialog(window, result);
    }
}

void Sheet::UpdateApply() const {
    const bool any = std::any_of(pages.begin(), pages.end(), [](const Page& p) { return p.changed; });
    // With PSH_NOAPPLYNOW the template has no such button and GetDlgItem answers null.
    if (const HWND apply = GetDlgItem(window, ID_APPLY_NOW)) {
        EnableWindow(apply, any);
    }
}

int Sheet::IndexOf(HWND page) const {
    for (size_t i = 0; i < pages.size(); ++i) {
        // The null test keeps a null handle from matching a page whose window has not been made
        // yet.
        if (pages[i].window && pages[i].window == page) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void Sheet::AddTabs() const {
    for (size_t i = 0; i < pages.size(); ++i) {
        TCITEMA item{};
        item.mask = TCIF_TEXT | TCIF_PARAM;
        // TCITEMA serves for reading texts as well and so wants a writable pointer.
        item.pszText = const_cast<LPSTR>(pages[i].title.c_str());
        item.lParam = static_cast<LPARAM>(i);
        SendMessageA(tab, TCM_INSERTITEMA, i, reinterpret_cast<LPARAM>(&item));
    }
}

// The tab control around the largest page, the buttons below it at the right, the sheet around
// both, centred over its owner (else the work area).
void Sheet::Layout() {
    // Must run before the first Show, because Make places pages by `display`. It needs `base` and
    // the tab control's window to be set.
    SIZE largest{};
    for (const Page& page : pages) {
        // Each page is measured with its own font's units, so pages with different fonts are
        // compared in pixels.
        const RECT r = DialogUnitsToPixels(page.dialog.units, DialogBaseUnits(page.dialog));
        largest.cx = std::max(largest.cx, r.right - r.left);
        largest.cy = std::max(largest.cy, r.bottom - r.top);
    }
    // One conversion yields both distances: left and top are the margins, and the differences are
    // the button's size.
    const RECT margin = DialogUnitsToPixels(RECT{kPropertySheetMargin, kPropertySheetMargin, kPropertySheetMargin + kButtonWidth, kPropertySheetMargin + kButtonHeight}, base);
    const int mx = margin.left, my = margin.top, bw = margin.right - margin.left, bh = margin.bottom - margin.top;
    RECT tabRect{0, 0, largest.cx, largest.cy};
    // With TRUE the tab control turns a wanted display area into the window rectangle around it,
    // which can start at negative coordinates. Only its size is used, moved to the margins.
    SendMessageA(tab, TCM_ADJUSTRECT, TRUE, reinterpret_cast<LPARAM>(&tabRect));
    tabRect = RECT{mx, my, mx + tabRect.right - tabRect.left, my + tabRect.bottom - tabRect.top};
    MoveWindow(tab, tabRect.left, tabRect.top, tabRect.right - tabRect.left, tabRect.bottom - tabRect.top, FALSE);
    display = tabRect;
    // With FALSE the conversion goes the other way, from the tab control's rectangle to the area
    // left for pages.
    SendMessageA(tab, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&display));
    const int gap = DialogUnitsToPixels(RECT{0, 0, kButtonGap, 0}, base).right;
    int right = tabRect.right;
    const int top = tabRect.bottom + my;
    // Placed from the right edge inwards, so they read OK, Cancel, Apply. With the edge at 400,
    // width 75 and gap 6 they start at 325, 244 and 163 in this order; without Apply, Cancel takes
    // the place at 325.
    for (int id : {ID_APPLY_NOW, IDCANCEL, IDOK}) {
        if (const HWND button = GetDlgItem(window, id)) {
            MoveWindow(button, right - bw, top, bw, bh, FALSE);
            right -= bw + gap;
        }
    }
    RECT outer{}, client{};
    GetWindowRect(window, &outer);
    GetClientRect(window, &client);
    // Window size minus client size is the room for frame and caption, added to what the contents
    // need.
    const int width = tabRect.right + mx + (outer.right - outer.left) - client.right;
    const int height = top + bh + my + (outer.bottom - outer.top) - client.bottom;
    RECT over{};
    const HWND owner = GetWindow(window, GW_OWNER);
    if (owner && IsWindowVisible(owner) && !IsIconic(owner)) {
        GetWindowRect(owner, &over);
    } else {
        SystemParametersInfoA(SPI_GETWORKAREA, 0, &over, 0);
    }
    MoveWindow(window, over.left + (over.right - over.left - width) / 2, over.top + (over.bottom - over.top - height) / 2,
               width, height, FALSE);
}

// Ctrl+Tab and Ctrl+PageDown go to the next page, with Shift or PageUp to the one before.
bool SwitchKey(Sheet& sheet, const MSG& msg) {
    if (msg.message != WM_KEYDOWN || !(GetKeyState(VK_CONTROL) & 0x8000)) {
        return false;
    }
    const bool shift = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
    int step = 0;
    if (msg.wParam == VK_TAB) {
        step = shift ? -1 : 1;
    } else if (msg.wParam == VK_NEXT) {
        step = 1;
    } else if (msg.wParam == VK_PRIOR) {
        step = -1;
    } else {
        return false;
    }
    const int count = static_cast<int>(sheet.pages.size());
    // Adding count keeps the dividend from going negative: from page 0 of 3, one back is (0 - 1 +
    // 3) % 3 = 2. The key counts as handled even when the current page refuses to be left.
    sheet.Select((sheet.current + step + count) % count);
    return true;
}

BOOL SheetDialogMessage(HWND window, LPMSG msg) {
    Sheet* sheet = SheetOf(window);
    // Messages for windows outside the sheet are turned away, so a program's loop can offer every
    // message here.
    if (!sheet || !msg || (msg->hwnd != window && !IsChild(window, msg->hwnd))) {
        return FALSE;
    }
    // SwitchKey goes first, because IsDialogMessageA uses Tab itself to move between controls.
    // Modal sheets get here through DialogBoxFromTemplate, modeless ones through
    // PSM_ISDIALOGMESSAGE.
    return SwitchKey(*sheet, *msg) || IsDialogMessageA(window, msg);
}

// A dialog procedure's answer to a message whose result is not its return value.
INT_PTR Answer(HWND window, LRESULT result) {
    SetWindowLongPtrA(window, DWLP_MSGRESULT, result);
    return TRUE;
}

INT_PTR CALLBACK SheetProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG && pending) {
        Sheet& sheet = *pending;
        sheet.window = window;
        sheet.tab = GetDlgItem(window, IDC_PROPSHEET_TAB);
        // The sheet must be in the map before Show, since page procedures run there and may send
        // PSM_ messages that look it up. The reference stays valid, as only the owning pointer
        // moves.
        Sheets()[window] = std::move(pending);
        sheet.AddTabs();
        sheet.Layout();
        sheet.Show(sheet.start);
        SetFocus(sheet.tab);
        // FALSE tells the dialog manager that the focus has been set here and must not be moved to
        // the first control.
        return FALSE;
    }
    Sheet* sheet = SheetOf(window);
    if (!sheet) {
        return FALSE;
    }
    switch (message) {
        case WM_NOTIFY: {
            const auto* n = reinterpret_cast<const NMHDR*>(lParam);
            if (n->hwndFrom != sheet->tab) {
                return FALSE;
            }
            if (n->code == TCN_SELCHANGING) {
                // A nonzero answer makes the tab control keep its selection. The page is asked
                // here, so TCN_SELCHANGE calls Show rather than Select, which would ask a second
                // time.
                return Answer(window, sheet->current >= 0 && sheet->Notify(sheet->current, PSN_KILLACTIVE) != 0);
            }
            if (n->code == TCN_SELCHANGE) {
                sheet->Show(static_cast<int>(SendMessageA(sheet->tab, TCM_GETCURSEL, 0, 0)));
            }
            return TRUE;
        }
        case WM_COMMAND:
            if (HIWORD(wParam) != BN_CLICKED) {
                return FALSE;
            }
            switch (LOWORD(wParam)) {
                case IDOK:
                    if (sheet->Apply(true)) {
                        sheet->End(1);
                    }
                    return TRUE;
                case IDCANCEL:
                    sheet->Cancel();
                    return TRUE;
                case ID_APPLY_NOW:
                    sheet->Apply(false);
                    return TRUE;
                default:
                    return FALSE;
            }
        case PSM_SETCURSEL:
            return Answer(window, sheet->Select(static_cast<int>(wParam)));
        case PSM_CHANGED:
        case PSM_UNCHANGED:
            // A handle that belongs to none of the pages made so far is ignored.
            if (const int index = sheet->IndexOf(reinterpret_cast<HWND>(wParam)); index >= 0) {
                sheet->pages[static_cast<size_t>(index)].changed = message == PSM_CHANGED;
                sheet->UpdateApply();
            }
            return Answer(window, 0);
        case PSM_APPLY:
            return Answer(window, sheet->Apply(false));
        case PSM_SETTITLEA:
            SetWindowTextA(window, TextOf(nullptr, reinterpret_cast<LPCSTR>(lParam)).c_str());
            return Answer(window, 0);
        case PSM_PRESSBUTTON: {
            const int id = wParam == PSBTN_OK ? IDOK : wParam == PSBTN_CANCEL ? IDCANCEL
                           : wParam == PSBTN_APPLYNOW ? ID_APPLY_NOW : 0;
            const HWND button = id ? GetDlgItem(window, id) : nullptr;
            if (button && IsWindowEnabled(button)) {
                // Posted rather than sent, so a page may press a button from its own handler and
                // finish before the sheet acts on it. A disabled or absent button does nothing.
                PostMessageA(window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
            }
            return Answer(window, 0);
        }
        case PSM_GETTABCONTROL:
            return Answer(window, reinterpret_cast<LRESULT>(sheet->tab));
        case PSM_ISDIALOGMESSAGE:
            return Answer(window, SheetDialogMessage(window, reinterpret_cast<LPMSG>(lParam)));
        case PSM_GETCURRENTPAGEHWND:
            return Answer(window, sheet->ended || sheet->current < 0
                                      ? 0
                                      : reinterpret_cast<LRESULT>(sheet->pages[static_cast<size_t>(sheet->current)].window));
        case WM_NCDESTROY:
            // Frees the Sheet, so `sheet` must not be used after this line.
            Sheets().erase(window);
            return FALSE;
        default:
            return FALSE;
    }
}

// The sheet's pages with their templates and titles; null (the last error set) when a page's
// template is missing.
std::unique_ptr<Sheet> MakeSheet(const PROPSHEETHEADERA& header) {
    auto sheet = std::make_unique<Sheet>();
    sheet->flags = header.dwFlags;
    // A start index outside the pages falls back to the first one.
    sheet->start = header.nStartPage < header.nPages ? static_cast<int>(header.nStartPage) : 0;
    for (UINT i = 0; i < header.nPages; ++i) {
        Page page;
        page.psp = header.ppsp[i];
        std::optional<DialogTemplate> t = LoadDialogTemplate(page.psp.hInstance, page.psp.pszTemplate);
        if (!t) {
            return nullptr;
        }
        page.dialog = std::move(*t);
        page.title = (page.psp.dwFlags & PSP_USETITLE) ? TextOf(page.psp.hInstance, page.psp.pszTitle)
                                                        : page.dialog.caption;
        sheet->pages.push_back(std::move(page));
    }
    return sheet;
}

// The sheet's own template: the first page's font; the tab control and the buttons, placed by
// Layout.
DialogTemplate SheetTemplate(const Sheet& sheet, const PROPSHEETHEADERA& header) {
    // Relies on there being at least one page, which PropertySheetA checks before it builds the
    // sheet.
    const DialogTemplate& first = sheet.pages.front().dialog;
    DialogTemplate t;
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | ((sheet.flags & PSH_MODELESS) ? WS_VISIBLE : 0);
    t.caption = TextOf(header.hInstance, header.pszCaption);
    t.hasFont = first.hasFont;
    t.pointSize = first.pointSize;
    t.face = first.face;
    t.weight = first.weight;
    t.italic = first.italic;
    // Only a provisional size; Layout sets the real one once the tab control can be measured.
    t.units = RECT{0, 0, 100, 100};
    const DWORD child = WS_CHILD | WS_VISIBLE;
    // The order of the items is also the order in which Tab visits them.
    t.items.push_back(DialogItem{WC_TABCONTROLA, "", IDC_PROPSHEET_TAB, child | WS_TABSTOP | WS_GROUP, 0, RECT{}});
    t.items.push_back(
        DialogItem{"Button", "OK", IDOK, child | WS_TABSTOP | WS_GROUP | BS_DEFPUSHBUTTON, 0, RECT{}});
    t.items.push_back(DialogItem{"Button", "Cancel", IDCANCEL, child | WS_TABSTOP | BS_PUSHBUTTON, 0, RECT{}});
    if (!(sheet.flags & PSH_NOAPPLYNOW)) {
        // Apply starts disabled because no page has reported a change yet; UpdateApply enables it.
        t.items.push_back(
            DialogItem{"Button", "&Apply", ID_APPLY_NOW, child | WS_TABSTOP | WS_DISABLED | BS_PUSHBUTTON, 0, RECT{}});
    }
    return t;
}

}  // namespace
}  // namespace zeq::ui

using namespace zeq::ui;

INT_PTR WINAPI PropertySheetA(LPCPROPSHEETHEADERA header) {
    if (!header || header->dwSize != sizeof(PROPSHEETHEADERA) || !(header->dwFlags & PSH_PROPSHEETPAGE) ||
        !header->ppsp || header->nPages == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    // The tab control's class must be registered before a template that names it is turned into
    // windows.
    INITCOMMONCONTROLSEX init{sizeof init, ICC_TAB_CLASSES};
    InitCommonControlsEx(&init);
    std::unique_ptr<Sheet> sheet = MakeSheet(*header);
    if (!sheet) {
        return -1;
    }
    const DialogTemplate t = SheetTemplate(*sheet, *header);
    // Set before the dialog is made, because Layout reads it during WM_INITDIALOG.
    sheet->base = DialogBaseUnits(t);
    const bool modeless = (header->dwFlags & PSH_MODELESS) != 0;
    pending = std::move(sheet);
    INT_PTR result = 0;
    if (modeless) {
        result = reinterpret_cast<INT_PTR>(
            CreateDialogFromTemplate(nullptr, t, DialogOwnerOf(header->hwndParent), SheetProc, 0));
    } else {
        // Returns after the sheet has closed, with the value End gave to EndDialog.
        result = DialogBoxFromTemplate(nullptr, t, header->hwndParent, SheetProc, 0, SheetDialogMessage);
    }
    pending.reset();  // a sheet whose window was never made
    return result;
}
