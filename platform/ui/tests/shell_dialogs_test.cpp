// The shell's dialogs: the folder browser and the open-file dialog driven by injected input and
// by the scripted mode.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/base/clock.h"
#include "platform/ui/commdlg.h"
#include "platform/ui/input_injector.h"
#include "platform/ui/scripted_ui.h"
#include "platform/ui/shlobj.h"
#include "platform/ui/system_tables.h"
#include "platform/ui/tests/ui_test_support.h"
#include "platform/ui/tests/shell_test_support.h"

namespace zeq::ui::test {
namespace {

// Tests the folder browser and the open-file dialog, which run a modal loop and return only once
// they are closed. The interactive tests therefore queue their input first: WhenOpen posts a
// message to the owner, the dialog's loop delivers it, and the handler presses keys or clicks
// while the dialog is open. The scripted tests hand their answers to ScriptedUi beforehand and
// check the calls it noted. Browse and PushDialog fill in the parameters, and a hook follows the
// message box that opens over the file dialog, with g_notFound as its shared state.
constexpr BYTE kPeriodKey = 0xBE;  // VK_OEM_PERIOD on a US keyboard

void Press(BYTE key) {
    InjectKey(key, true);
    InjectKey(key, false);
}

// Types lower-case letters, digits and dots.
void Type(const std::string& text) {
    for (char c : text) {
        // The key code of a letter is that of its capital, so 'n' is sent as 'N' and, without
        // Shift, still types a small letter. The inner cast is needed because toupper is not
        // defined for negative values other than EOF.
        Press(c == '.' ? kPeriodKey : static_cast<BYTE>(std::toupper(static_cast<unsigned char>(c))));
    }
}

// A path that ends in a backslash makes a folder, another one a file with its parent folders.
// back() needs a path that is not empty.
void MakeFiles(const std::vector<std::string>& windowsPaths) {
    for (const std::string& p : windowsPaths) {
        const std::filesystem::path linux = LinuxPathOf(p);
        if (p.back() == '\\') {
            std::filesystem::create_directories(linux);
        } else {
            std::filesystem::create_directories(linux.parent_path());
            std::ofstream(linux) << "x";
        }
    }
}

std::string Text(HWND window) {
    char text[512] = "";
    GetWindowTextA(window, text, sizeof text);
    return text;
}

// Finds a top-level window of the system's dialog class, or null when none is open. The tests also
// use it to check that a dialog has gone.
HWND OpenDialog() { return FindWindowExA(nullptr, nullptr, "#32770", nullptr); }

class ShellDialogTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        ResetSystemTables();
        m_owner = MakeAt(0, 0, 300, 200, WS_OVERLAPPED | WS_CAPTION | WS_VISIBLE, nullptr, 0, "Owner");
        PumpPending();
    }
    void TearDown() override {
        InjectKey(VK_SHIFT, false);
        UiTest::TearDown();
    }
    // Runs `act` inside the dialog's modal loop, once it is open.
    void WhenOpen(std::function<void(HWND dialog)> act) {
        // The handler keeps its own copy of act, because it runs after WhenOpen has returned.
        // Variables that act refers to must live until the dialog closes.
        Recorder::Get().On(WM_APP, [act](HWND, WPARAM, LPARAM) -> LRESULT {
            act(OpenDialog());
            return 0;
        });
        // Posted and not sent, so the message waits in the queue until the dialog's own loop
        // fetches it; sent, it would run before there is a dialog.
        PostMessageA(m_owner, WM_APP, 0, 0);
    }

    ScopedVirtualClock m_clock;
    HWND m_owner = nullptr;
};

// What the folder browser of the file frontend does with the callback: the initial folder
// selected and shown in the status line, each new selection shown there too.
struct BrowseRecord {
    std::vector<std::string> changes;
    std::string status;  // the status line after the callback's last call
};

int CALLBACK BrowseCallback(HWND dialog, UINT message, LPARAM lParam, LPARAM data) {
    // This is the lParam of the BROWSEINFOA, where Browse put the address of its record.
    auto* record = reinterpret_cast<BrowseRecord*>(data);
    if (message == BFFM_INITIALIZED) {
        // TRUE says that lParam is a path and not an item list. The test expects this selection to
        // be reported as a change too, so A shows up in changes.
        SendMessageA(dialog, BFFM_SETSELECTIONA, TRUE, reinterpret_cast<LPARAM>("C:\\Data\\A"));
        SendMessageA(dialog, BFFM_SETSTATUSTEXTA, 0, reinterpret_cast<LPARAM>("C:\\Data\\A"));
        SetWindowTextA(dialog, "Zeq BT OBEX");
    } else if (message == BFFM_SELCHANGED) {
        char path[MAX_PATH] = "";
        SHGetPathFromIDListA(reinterpret_cast<LPCITEMIDLIST>(lParam), path);
        record->changes.push_back(path);
        SendMessageA(dialog, BFFM_SETSTATUSTEXTA, 0, reinterpret_cast<LPARAM>(path));
    }
    record->status = Text(GetDlgItem(dialog, 0x3743));  // the status line as the dialog shows it
    return 0;
}

// The chosen folder's path (empty when cancelled), the list freed as its callers free it.
std::string Browse(HWND owner, BrowseRecord& record, char* name) {
    BROWSEINFOA info{owner, nullptr, name, "Choose a folder", BIF_RETURNONLYFSDIRS | BIF_STATUSTEXT,
                     BrowseCallback, reinterpret_cast<LPARAM>(&record), 0};
    LPITEMIDLIST list = SHBrowseForFolderA(&info);
    char path[MAX_PATH] = "";
    if (list) {
        SHGetPathFromIDListA(list, path);
        IMalloc* allocator = nullptr;
        // The list comes from the shell's allocator and belongs to the caller, so it goes back
        // through IMalloc and not through free or delete.
        SHGetMalloc(&allocator);
        allocator->Free(list);
    }
    return path;
}

TEST_F(ShellDialogTest, TheFolderBrowserFollowsTheKeysFromTheInitialFolder) {
    MakeFiles({"C:\\Data\\A\\", "C:\\Data\\B\\", "C:\\Data\\B\\inner\\", "C:\\Other\\"});
    struct Case {
        std::vector<BYTE> keys;
        std::string chosen;
        std::string status;
    };
    // The keys start from A, which the callback selected. Down moves to B, the next folder beside
    // it, and Return takes the selection. After Escape no path comes back, but the status line had
    // already followed to B, so chosen and status differ.
    for (const Case& c : {Case{{VK_DOWN, VK_RETURN}, "C:\\Data\\B", "C:\\Data\\B"},
                          Case{{VK_RETURN}, "C:\\Data\\A", "C:\\Data\\A"},
                          Case{{VK_DOWN, VK_ESCAPE}, "", "C:\\Data\\B"}}) {
        BrowseRecord record;
        std::string caption;
        // Starts as true, so finding it false later shows both that the handler ran and that the
        // owner was disabled while the dialog was open.
        bool ownerEnabled = true;
        WhenOpen([&](HWND dialog) {
            caption = Text(dialog);
            ownerEnabled = IsWindowEnabled(m_owner) != FALSE;
            for (BYTE key : c.keys) {
                Press(key);
            }
        });
        char name[MAX_PATH] = "unchanged";
        EXPECT_EQ(Browse(m_owner, record, name), c.chosen);
        EXPECT_EQ(caption, "Zeq BT OBEX");
        EXPECT_FALSE(ownerEnabled);
        // The dialog has to enable its owner again before it returns.
        EXPECT_TRUE(IsWindowEnabled(m_owner));
        ASSERT_FALSE(record.changes.empty());
        EXPECT_EQ(record.changes.back(), c.status);
        EXPECT_EQ(record.status, c.status);
        EXPECT_NE(std::find(record.changes.begin(), record.changes.end(), "C:\\Data\\A"), record.changes.end());
        // The display name is the last part of the path, "B" for "C:\Data\B". After a cancel the
        // buffer must still hold what was put in.
        EXPECT_STREQ(name, c.chosen.empty() ? "unchanged" : c.chosen.substr(c.chosen.rfind('\\') + 1).c_str());
        EXPECT_EQ(OpenDialog(), nullptr);
    }
}

TEST_F(ShellDialogTest, TheScriptedFolderBrowserRecordsTheStartTheCallbackChose) {
    MakeFiles({"C:\\Data\\A\\", "C:\\Data\\B\\"});
    ScriptedUi ui;
    // The answers are used up in this order, one for each Browse: a path, an OK without a path,
    // which takes the current selection, and a cancel.
    ui.Answer(ModalKind::FolderBrowser, IDOK, "C:\\Data\\B");
    ui.Answer(ModalKind::FolderBrowser, IDOK);
    ui.Answer(ModalKind::FolderBrowser, IDCANCEL);
    BrowseRecord record;
    char name[MAX_PATH] = "";
    EXPECT_EQ(Browse(m_owner, record, name), "C:\\Data\\B");
    EXPECT_STREQ(name, "B");
    EXPECT_EQ(Browse(m_owner, record, name), "C:\\Data\\A");  // the selection as the start left it
    EXPECT_EQ(Browse(m_owner, record, name), "");
    const std::vector<ModalCall> calls = ui.Calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].kind, ModalKind::FolderBrowser);
    EXPECT_EQ(calls[0].owner, m_owner);
    EXPECT_EQ(calls[0].text, "Choose a folder");
    // For a folder browser the caption field carries the folder selected at the start, here the
    // one set by the callback.
    EXPECT_EQ(calls[0].caption, "C:\\Data\\A");
    EXPECT_EQ(calls[0].flags, BIF_RETURNONLYFSDIRS | BIF_STATUSTEXT);
    EXPECT_EQ(OpenDialog(), nullptr);
}

// The object push page's open-file dialog: several files, files must exist, the picture filter.
constexpr char kFilter[] = "Bilder (*.jpg,*.png)\0*.jpg; *.png\0Alle Dateien (*.*)\0*.*\0";

// The structure keeps a pointer into buffer, so the vector must outlive the dialog call and must
// not be resized before it. nFilterIndex counts from 1, which makes the picture filter the active
// one.
OPENFILENAMEA PushDialog(HWND owner, std::vector<char>& buffer, DWORD flags) {
    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = owner;
    ofn.lpstrFilter = kFilter;
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = buffer.data();
    ofn.nMaxFile = static_cast<DWORD>(buffer.size());
    ofn.lpstrInitialDir = "C:\\Media";
    ofn.lpstrTitle = "Datei ausw\xE4hlen";
    ofn.Flags = flags;
    return ofn;
}

std::vector<std::string> ListEntries(HWND list) {
    std::vector<std::string> out;
    const int count = static_cast<int>(SendMessageA(list, LB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        char text[MAX_PATH] = "";
        SendMessageA(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(text));
        out.emplace_back(text);
    }
    return out;
}

// OFN_EXPLORER together with OFN_ALLOWMULTISELECT makes the result a folder followed by file
// names, each ended by a NUL.
constexpr DWORD kPushFlags = OFN_ALLOWMULTISELECT | OFN_FILEMUSTEXIST | OFN_HIDEREADONLY | OFN_EXPLORER;

TEST_F(ShellDialogTest, TheOpenFileDialogTakesSeveralFilesClickedInItsList) {
    MakeFiles({"C:\\Media\\x.jpg", "C:\\Media\\y.png", "C:\\Media\\z.txt", "C:\\Media\\sub\\"});
    std::vector<char> buffer(8192, 0);
    OPENFILENAMEA ofn = PushDialog(m_owner, buffer, kPushFlags);
    std::vector<std::string> entries;
    std::string caption;
    WhenOpen([&](HWND dialog) {
        caption = Text(dialog);
        const HWND list = GetDlgItem(dialog, 1120);
        entries = ListEntries(list);
        // Items 0 and 1 are "[..]" and "[sub]", so 2 and 3 are the two pictures; the filter keeps
        // z.txt out of the list.
        for (int item : {2, 3}) {
            RECT r{};
            SendMessageA(list, LB_GETITEMRECT, item, reinterpret_cast<LPARAM>(&r));
            POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
            // The item's rectangle is in the list's client coordinates, while the injected click
            // needs a point on the screen.
            ClientToScreen(list, &p);
            InjectClick(p.x, p.y);
            m_clock->AdvanceMs(1000);  // two clicks, not a double click
        }
        Press(VK_RETURN);
    });
    ASSERT_TRUE(GetOpenFileNameA(&ofn)) << CommDlgExtendedError();
    EXPECT_EQ(caption, "Datei ausw\xE4hlen");
    EXPECT_EQ(entries, (std::vector<std::string>{"[..]", "[sub]", "x.jpg", "y.png"}));
    // The length is given because the text contains NULs: 9 bytes for the folder with its NUL, 6
    // for each file name with its own, and 1 that ends the list make 22.
    EXPECT_EQ(std::string(buffer.data(), 22), std::string("C:\\Media\0x.jpg\0y.png\0\0", 22));
    // The first file name starts right after the folder's 8 characters and their NUL.
    EXPECT_EQ(ofn.nFileOffset, 9);
    EXPECT_EQ(ofn.nFilterIndex, 1u);
}

// The "File not found." box as the user meets it: its text, and its window (to answer it once it
// is open and to go on once it is gone).
struct NotFoundBox {
    HWND owner = nullptr;
    HWND box = nullptr;
    std::string text;
};
// A hook procedure has no parameter for a caller's data, so WatchTheBox and the test share this
// global. The test sets it afresh before it installs the hook.
NotFoundBox g_notFound;

LRESULT CALLBACK WatchTheBox(int code, WPARAM wParam, LPARAM lParam) {
    const auto window = reinterpret_cast<HWND>(wParam);
    if (code == HCBT_CREATEWND) {
        const CREATESTRUCTA* create = reinterpret_cast<const CBT_CREATEWNDA*>(lParam)->lpcs;
        // The box is recognised by the text of a control created inside it, whose parent is then
        // the box itself. A window may be created without a name, hence the check for null.
        if (create->lpszName && std::string(create->lpszName).find("not found") != std::string::npos) {
            g_notFound.text = create->lpszName;
            g_notFound.box = create->hwndParent;
            // Posted, so that the answer is given from the message loop once the creation is over,
            // and not from within the hook.
            PostMessageA(g_notFound.owner, WM_APP + 1, 0, 0);  // the box is open
        }
    } else if (code == HCBT_DESTROYWND && window == g_notFound.box) {
        PostMessageA(g_notFound.owner, WM_APP + 2, 0, 0);  // the box is gone
    }
    // Another value than 0 would make the system refuse to create or destroy the window.
    return 0;
}

TEST_F(ShellDialogTest, AFileThatMustExistAndDoesNotIsNamedAndAnotherTyped) {
    MakeFiles({"C:\\Media\\x.jpg", "C:\\Media\\y.png"});
    std::vector<char> buffer(8192, 0);
    OPENFILENAMEA ofn = PushDialog(m_owner, buffer, kPushFlags);
    g_notFound = NotFoundBox{m_owner, nullptr, {}};
    WhenOpen([&](HWND) {
        Type("no.jpg");
        Press(VK_RETURN);
    });
    // The steps follow each other by messages: WM_APP types the missing name, WM_APP + 1 closes
    // the box that complains of it, and WM_APP + 2 types a name that exists once the box is gone.
    Recorder::Get().On(WM_APP + 1, [](HWND, WPARAM, LPARAM) -> LRESULT {
        Press(VK_RETURN);
        return 0;
    });
    Recorder::Get().On(WM_APP + 2, [](HWND, WPARAM, LPARAM) -> LRESULT {
        Type("y.png");  // over the name the box complained of, which is selected again
        Press(VK_RETURN);
        return 0;
    });
    HHOOK hook = SetWindowsHookExA(WH_CBT, WatchTheBox, nullptr, GetCurrentThreadId());
    ASSERT_TRUE(hook);
    ASSERT_TRUE(GetOpenFileNameA(&ofn)) << CommDlgExtendedError();
    UnhookWindowsHookEx(hook);
    EXPECT_EQ(g_notFound.text, "no.jpg\nFile not found.\nCheck the file name and try again.");
    EXPECT_STREQ(buffer.data(), "C:\\Media\\y.png");
    EXPECT_EQ(ofn.nFileOffset, 9);
    // In "C:\Media\y.png" the name starts at 9, its dot is at 10 and the extension follows at 11.
    EXPECT_EQ(ofn.nFileExtension, 11);
}

TEST_F(ShellDialogTest, TheScriptedOpenFileDialogFillsTheBufferOrSaysItIsTooSmall) {
    MakeFiles({"C:\\Media\\x.jpg"});
    ScriptedUi ui;
    // A newline separates the files of a scripted answer. y.png was not created, yet it comes back
    // despite OFN_FILEMUSTEXIST: a scripted answer is taken as given.
    ui.Answer(ModalKind::OpenFile, IDOK, "C:\\Media\\x.jpg\nC:\\Media\\y.png");
    ui.Answer(ModalKind::OpenFile, IDOK, "C:\\Media\\x.jpg");
    ui.Answer(ModalKind::OpenFile, IDCANCEL);
    std::vector<char> buffer(8192, 0);
    OPENFILENAMEA ofn = PushDialog(m_owner, buffer, kPushFlags);
    ASSERT_TRUE(GetOpenFileNameA(&ofn));
    EXPECT_EQ(std::string(buffer.data(), 22), std::string("C:\\Media\0x.jpg\0y.png\0\0", 22));

    std::vector<char> small(10, 0);
    OPENFILENAMEA tight = PushDialog(m_owner, small, OFN_FILEMUSTEXIST);
    EXPECT_FALSE(GetOpenFileNameA(&tight));
    EXPECT_EQ(CommDlgExtendedError(), FNERR_BUFFERTOOSMALL);
    // When the buffer is too small, its first two bytes receive the size needed, low byte first.
    // The path has 14 characters, 15 with the NUL.
    EXPECT_EQ(static_cast<unsigned char>(small[0]), 15);  // "C:\Media\x.jpg" and its NUL

    EXPECT_FALSE(GetOpenFileNameA(&ofn));
    // A code of 0 tells a cancel from an error, and shows that the code left by the call before
    // has been cleared.
    EXPECT_EQ(CommDlgExtendedError(), 0u);
    const std::vector<ModalCall> calls = ui.Calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].kind, ModalKind::OpenFile);
    EXPECT_EQ(calls[0].text, "Datei ausw\xE4hlen");
    // For the open-file dialog the text field carries the title, and the caption field the initial
    // folder.
    EXPECT_EQ(calls[0].caption, "C:\\Media");
    EXPECT_EQ(calls[0].flags, kPushFlags);
    EXPECT_EQ(OpenDialog(), nullptr);
}

}  // namespace
}  // namespace zeq::ui::test
