// clientdemo: the client's window framework on the headless screen: a modal property sheet of
// two pages, a search list with rows coloured by what is known of each device, and a context
// menu with its submenu open over the list; the screen is written as a PNG whose path is printed.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/BasePage.h"
#include "client/BaseSheet.h"
#include "client/ContextMenu.h"
#include "client/ListItems.h"
#include "client/TextTable.h"
#include "client/core/DataPool.h"
#include "client/demo/display_demo.h"
#include "client/dialogs/MenuItem.h"
#include "platform/ui/input_injector.h"
#include "platform/ui/screen.h"
#include "platform/ui/system_tables.h"

namespace {

constexpr int kScreenWidth = 880;
constexpr int kScreenHeight = 420;
constexpr int kMargin = 8;  // between the screen's edge, the sheet and the list
constexpr int kSheetTemplate = 480;
constexpr int kFirstPageTemplate = 481;
constexpr int kFirstTab = 610;
constexpr int kListTemplate = 485;
constexpr int kListId = 486;
// The steps the demo runs inside the modal loops, posted to its hidden window.
constexpr UINT kShowList = WM_APP + 1;
constexpr UINT kOpenSubmenu = WM_APP + 2;
// The picture step runs on a timer: input comes after posted messages, so the keys that open the
// submenu are handled before the timer's next turn. It gives up after about ten seconds.
constexpr UINT_PTR kPictureTimer = 1;
constexpr UINT kPictureTimerPeriod = 20;
constexpr int kPictureTries = 500;

void Usage(std::FILE* out) {
    std::fprintf(out,
                 "usage: clientdemo [--display] [--skin NAME] --output FILE.png\n"
                 "Shows the client's window framework on the headless screen: a property sheet of\n"
                 "two pages, a search list with coloured rows and a context menu with its submenu\n"
                 "open, and writes the screen to FILE.png. With --display it shows the client\n"
                 "window's display instead: the local device, six rows, a shortened name popped up\n"
                 "in full, a connection being made and the tray icon's balloon. Both are drawn from\n"
                 "the program's own skin or, with --skin, from the skin module NAME beside the\n"
                 "program (KestrixAmber).\n"
                 "  --output FILE.png   where the picture goes\n"
                 "  --display           the client window's display\n"
                 "  --skin NAME         the skin module to draw from\n"
                 "  --help              this text\n");
}

// The list of found devices: the dialog hands its list's notifications to the wrapper.
class DeviceListDialog : public CBaseDialog {
public:
    INT_PTR OnInitDialog(HWND hwnd, WPARAM wParam, LPARAM lParam) override {
        CBaseDialog::OnInitDialog(hwnd, wParam, lParam);
        m_list = std::make_unique<CListViewCtrl>(GetDlgItem(hwnd, kListId));
        const ListColumnByText columns[] = {{4, ""}, {40, "Name"}, {20, "Services"}, {36, "Address"}};
        m_list->SetColumnsByText(columns, 4);
        const struct {
            LPCSTR name, address;
            DWORD offersProfile, verified;
        } devices[] = {{"Phone", "00:02:ad:00:00:01", 1, 1},
                       {"Headset", "00:02:ad:00:00:02", 0, 1},
                       {"Printer", "00:02:ad:00:00:03", 0, 0},
                       {"Laptop", "00:1b:dc:00:00:0b", 1, 0}};
        for (const auto& d : devices) {
            auto* row = new CListItemAdapter(m_list.get());
            row->m_name = d.name;
            row->m_address = d.address;
            row->m_offersProfile = d.offersProfile;
            row->m_verified = d.verified;
            m_list->AddItem(row);
        }
        m_list->SelectItem(1);
        return 0;
    }
    INT_PTR OnNotify(WPARAM wParam, LPARAM lParam) override {
        if (!m_list) {
            return 0;  // the list's notifications while the dialog is made
        }
        const LRESULT result = m_list->OnNotify(wParam, reinterpret_cast<NMHDR*>(lParam));
        SetWindowLongPtrA(m_hWnd, DWLP_MSGRESULT, result);
        return 1;
    }
    // The rows go with the list's items, while the list exists.
    INT_PTR OnDestroy(WPARAM wParam, LPARAM lParam) override {
        m_list.reset();
        return CBaseDialog::OnDestroy(wParam, lParam);
    }
    // The menus that opened over the list (the owner hears of each popup).
    INT_PTR OnUserMessage(UINT message, WPARAM, LPARAM) override {
        popupsOpened += message == WM_INITMENUPOPUP ? 1 : 0;
        return 0;
    }
    HWND List() const { return m_list->GetHwnd(); }

    int popupsOpened = 0;

private:
    std::unique_ptr<CListViewCtrl> m_list;
};

// Skinned as the client's own sheets are: cut to its background, the title drawn over it.
class SkinnedSheet : public CBaseSheet {
public:
    void ApplySkin() {
        if (InitSkin()) {
            SetRegionFromBitmap(m_skinBackground.GetImage(0, nullptr));
            InvalidateRect(GetOwnHwnd(), nullptr, TRUE);
        }
    }
};

// The colours a client's ini sets beside a skin module ([Settings] DlgBkColor and StaticBkColor):
// the client's own skin goes with the defaults, the second skin with the face and panel colours
// of the palette skingen paints it in.
struct SkinColours {
    const char* skin;
    COLORREF dialog, statics;
};
constexpr SkinColours kSkinColours[] = {{"KestrixAmber", RGB(250, 238, 218), RGB(228, 194, 146)}};

// A page in the colours of the skin the demo draws from.
class DemoPage : public CBasePage {
public:
    void TakeColours(const std::string& skin) {
        for (const SkinColours& c : kSkinColours) {
            if (skin == c.skin) {
                SetBackgroundColor(c.dialog);
                m_staticCtrl.SetBackground(c.statics);
            }
        }
    }
};

struct Demo {
    std::string output;
    bool written = false;
    SkinnedSheet sheet;
    DemoPage pages[2];
    DeviceListDialog devices;
    CDynArray menuItems{32};
    HWND window = nullptr;
    int tries = 0;

    void ShowList();
    void TakePicture();
};

Demo* g_demo = nullptr;

void Demo::ShowList() {
    sheet.ApplySkin();
    RECT sheetRect{};
    GetWindowRect(sheet.GetOwnHwnd(), &sheetRect);
    // The sheet moves to the screen's left edge, so that the list fits on the screen beside it.
    sheetRect.right += kMargin - sheetRect.left;
    sheetRect.left = kMargin;
    SetWindowPos(sheet.GetOwnHwnd(), nullptr, sheetRect.left, sheetRect.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    const HWND list = reinterpret_cast<HWND>(devices.Create(nullptr, kListTemplate, TRUE, FALSE));
    if (list == nullptr) {
        PostMessageA(sheet.GetOwnHwnd(), WM_COMMAND, IDCANCEL, 0);
        return;
    }
    SetWindowPos(list, nullptr, sheetRect.right + kMargin, sheetRect.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    UpdateWindow(list);
    // The menu opens over the second row, where a right click would open it.
    RECT row{LVIR_BOUNDS, 0, 0, 0};
    SendMessageA(devices.List(), LVM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&row));
    POINT at{row.left + 40, (row.top + row.bottom) / 2};
    ClientToScreen(devices.List(), &at);
    zeq::ui::InjectMouseMove(at.x, at.y);

    const struct {
        LPCSTR text;
        int level, parent;
        BOOL isDefault;
        UINT command;
        BOOL enabled, checked;
    } items[] = {{"Connect", 1, 1, TRUE, 9001, TRUE, FALSE},
                 {"", 0, 1, FALSE, 0, TRUE, FALSE},
                 {"Services", 2, 1, FALSE, 0, TRUE, FALSE},
                 {"Serial port", 1, 2, FALSE, 9011, TRUE, FALSE},
                 {"Dial-up networking", 1, 2, FALSE, 9012, TRUE, TRUE},
                 {"Fax", 1, 2, FALSE, 9013, FALSE, FALSE},
                 {"Rename", 1, 1, FALSE, 9002, FALSE, FALSE},
                 {"Properties", 1, 1, FALSE, 9003, TRUE, FALSE}};
    for (const auto& i : items) {
        menuItems.Append(new CMenuItem(i.text, i.level, i.parent, i.isDefault, i.command, i.enabled,
                                       i.checked));
    }
    PostMessageA(window, kOpenSubmenu, 0, 0);
    CContextMenu menu(list, &menuItems);  // shown now, until the picture step closes it
    menuItems.CutFront(menuItems.CurrSize());
    PostMessageA(sheet.GetOwnHwnd(), WM_COMMAND, IDOK, 0);
}

// Inside the menu's loop: once the submenu is open, the screen is written and the menus closed.
void Demo::TakePicture() {
    const bool submenuOpen = devices.popupsOpened >= 2;
    if (!submenuOpen && ++tries < kPictureTries) {
        return;
    }
    KillTimer(window, kPictureTimer);
    written = submenuOpen && zeq::ui::SaveScreenPng(output);
    for (int i = 0; i < 2; ++i) {
        zeq::ui::InjectKey(VK_ESCAPE, true);
        zeq::ui::InjectKey(VK_ESCAPE, false);
    }
}

LRESULT CALLBACK DemoWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case kShowList:
        g_demo->ShowList();
        return 0;
    case kOpenSubmenu:
        // Down to the submenu's entry (past the separator), Right opens it.
        for (BYTE key : {VK_DOWN, VK_DOWN, VK_RIGHT}) {
            zeq::ui::InjectKey(key, true);
            zeq::ui::InjectKey(key, false);
        }
        SetTimer(window, kPictureTimer, kPictureTimerPeriod, nullptr);
        return 0;
    case WM_TIMER:
        g_demo->TakePicture();
        return 0;
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}

bool Run(Demo& demo) {
    zeq::ui::SetScreenSize(kScreenWidth, kScreenHeight);
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&controls);
    WNDCLASSA demoClass{};
    demoClass.lpfnWndProc = DemoWindowProc;
    demoClass.lpszClassName = "ClientDemo";
    RegisterClassA(&demoClass);
    demo.window = CreateWindowExA(0, "ClientDemo", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                  nullptr, nullptr);
    const LPCSTR titles[] = {"General", "Services"};
    for (int i = 0; i < 2; ++i) {
        demo.pages[i].SetTemplateId(kFirstPageTemplate + i);
        demo.pages[i].SetTab(kFirstTab + i, titles[i]);
        demo.sheet.AddPage(&demo.pages[i]);
    }
    demo.sheet.SetTitle("Properties of this computer");
    PostMessageA(demo.window, kShowList, 0, 0);
    const INT_PTR ended = demo.sheet.Create(demo.window, kSheetTemplate, TRUE, TRUE);
    if (HWND list = demo.devices.GetOwnHwnd()) {
        DestroyWindow(list);
    }
    DestroyWindow(demo.window);
    return ended == IDOK && demo.written;
}

}  // namespace

int main(int argc, char** argv) {
    std::string output;
    std::string skin;
    bool display = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            Usage(stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--output") == 0 && i + 1 < argc) {
            output = argv[++i];
        } else if (std::strcmp(argv[i], "--skin") == 0 && i + 1 < argc) {
            skin = argv[++i];
        } else if (std::strcmp(argv[i], "--display") == 0) {
            display = true;
        } else {
            std::fprintf(stderr, "clientdemo: unknown argument %s\n", argv[i]);
            Usage(stderr);
            return 2;
        }
    }
    if (output.empty()) {
        std::fprintf(stderr, "clientdemo: --output FILE.png is missing\n");
        Usage(stderr);
        return 2;
    }
    // The demo speaks English whatever language the settings leave (none picks German).
    DataPool().CreateTextTable(static_cast<int>(LanguageCode::English), 0, 0);
    // A module named without a folder is looked for beside the program; without one the
    // program's own skin serves.
    DataPool().SetResourceDllPath(skin.c_str());
    if (display) {
        if (!RunDisplayDemo(output)) {
            std::fprintf(stderr, "clientdemo: the display could not be shown and written to %s\n",
                         output.c_str());
            return 1;
        }
        std::printf("%s\n", output.c_str());
        return 0;
    }
    auto demo = std::make_unique<Demo>();
    demo->output = output;
    for (DemoPage& page : demo->pages) {
        page.TakeColours(skin);
    }
    g_demo = demo.get();
    if (!Run(*demo)) {
        std::fprintf(stderr, "clientdemo: the sheet, list and menu could not be shown and written to %s\n",
                     output.c_str());
        return 1;
    }
    std::printf("%s\n", output.c_str());
    return 0;
}
