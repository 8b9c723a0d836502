// Message boxes: the real box driven by injected keys, and the scripted mode's record.
#include <algorithm>

#include "platform/base/clock.h"
#include "platform/ui/input_injector.h"
#include "platform/ui/scripted_ui.h"
#include "platform/ui/screen.h"
#include "platform/ui/system_tables.h"
#include "platform/ui/tests/gdi_test_support.h"
#include "platform/ui/tests/ui_test_support.h"

namespace zeq::ui::test {
namespace {

class MessageBoxTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        ResetSystemTables();
        ClearBeeps();
        m_owner = MakeAt(0, 0, 300, 200, WS_OVERLAPPED | WS_CAPTION | WS_VISIBLE, nullptr, 0, "Owner");
        PumpPending();
    }
    void TearDown() override {
        for (BYTE key : {VK_SHIFT, VK_CONTROL, VK_MENU}) {
            InjectKey(key, false);
        }
        UiTest::TearDown();
    }

    ScopedVirtualClock m_clock;
    HWND m_owner = nullptr;
};

HWND OpenBox() {
    return FindWindowExA(nullptr, nullptr, "#32770", nullptr);
}

TEST_F(MessageBoxTest, KeysChooseAmongTheButtonsOfTheBoxsType) {
    struct Case {
        UINT type;
        std::vector<BYTE> keys;
        int result;
    };
    for (const Case& c : {Case{MB_YESNOCANCEL | MB_DEFBUTTON2, {VK_RETURN}, IDNO},
                          Case{MB_YESNOCANCEL, {VK_ESCAPE}, IDCANCEL},
                          Case{MB_OK | MB_ICONHAND, {VK_ESCAPE}, IDOK},
                          Case{MB_YESNO, {VK_ESCAPE, VK_RETURN}, IDYES},  // no Cancel: Escape does nothing
                          Case{MB_OKCANCEL, {VK_TAB, VK_RETURN}, IDCANCEL},
                          Case{MB_ABORTRETRYIGNORE | MB_DEFBUTTON3, {VK_RETURN}, IDIGNORE}}) {
        bool ownerEnabled = true;
        HWND box = nullptr;
        Recorder::Get().On(WM_APP, [&](HWND, WPARAM, LPARAM) -> LRESULT {
            box = OpenBox();
            ownerEnabled = IsWindowEnabled(m_owner) != FALSE;
            for (BYTE key : c.keys) {
                InjectKey(key, true);
                InjectKey(key, false);
            }
            return 0;
        });
        PostMessageA(m_owner, WM_APP, 0, 0);
        EXPECT_EQ(MessageBoxA(m_owner, "Text", "Caption", c.type), c.result) << std::hex << c.type;
        EXPECT_TRUE(box) << std::hex << c.type;
        EXPECT_FALSE(ownerEnabled);
        EXPECT_TRUE(IsWindowEnabled(m_owner));
        EXPECT_FALSE(IsWindow(box));
    }
    EXPECT_EQ(Beeps(), (std::vector<UINT>{MB_OK, MB_OK, MB_ICONHAND, MB_OK, MB_OK, MB_OK}));
}

TEST_F(MessageBoxTest, SnapshotOfABoxWithIconAndButtonsMatchesItsGoldenImage) {
    TempFolder dir;
    const std::string shot = (dir.Path() / "box.png").string();
    bool saved = false;
    Recorder::Get().On(WM_APP, [&](HWND, WPARAM, LPARAM) -> LRESULT {
        const HWND box = OpenBox();
        EXPECT_TRUE(GetDlgItem(box, IDYES) && GetDlgItem(box, IDNO) && !GetDlgItem(box, IDCANCEL));
        EXPECT_EQ(GetFocus(), GetDlgItem(box, IDYES));
        saved = SaveWindowPng(box, shot);
        EndDialog(box, IDNO);
        return 0;
    });
    PostMessageA(m_owner, WM_APP, 0, 0);
    EXPECT_EQ(MessageBoxA(m_owner, "Remove the device \"Headset\"?\nIts link key is deleted too.",
                          "Devices", MB_YESNO | MB_ICONQUESTION),
              IDNO);
    ASSERT_TRUE(saved);
    ExpectGolden(shot, "message_box.png");
}

TEST_F(MessageBoxTest, TheScriptedModeRecordsEachBoxWhichHooksStillSee) {
    static std::vector<HWND> made;
    static std::vector<HWND> destroyed;
    made.clear();
    destroyed.clear();
    HHOOK hook = SetWindowsHookExA(
        WH_CBT,
        [](int code, WPARAM wParam, LPARAM lParam) -> LRESULT {
            const auto window = reinterpret_cast<HWND>(wParam);
            if (code == HCBT_CREATEWND) {
                LPCSTR name = reinterpret_cast<const CBT_CREATEWNDA*>(lParam)->lpcs->lpszClass;
                if (IS_INTRESOURCE(name) && LOWORD(name) == 32770) {
                    made.push_back(window);
                }
            } else if (code == HCBT_DESTROYWND &&
                       std::find(made.begin(), made.end(), window) != made.end()) {
                destroyed.push_back(window);
            }
            return 0;
        },
        nullptr, GetCurrentThreadId());
    ASSERT_TRUE(hook);
    ScriptedUi ui;
    ui.Answer(ModalKind::MessageBox, IDNO);
    std::vector<ModalCall> unscripted;
    ui.OnUnscripted([&](const ModalCall& call) { unscripted.push_back(call); });

    EXPECT_EQ(MessageBoxA(m_owner, "Pair?", "Headset", MB_YESNO | MB_ICONQUESTION), IDNO);
    EXPECT_EQ(MessageBoxA(nullptr, "Again", nullptr, MB_OKCANCEL), IDCANCEL);  // nothing queued
    UnhookWindowsHookEx(hook);

    const std::vector<ModalCall> calls = ui.Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].kind, ModalKind::MessageBox);
    EXPECT_EQ(calls[0].owner, m_owner);
    EXPECT_EQ(calls[0].text, "Pair?");
    EXPECT_EQ(calls[0].caption, "Headset");
    EXPECT_EQ(calls[0].flags, MB_YESNO | MB_ICONQUESTION);
    EXPECT_EQ(calls[1].caption, "Error");
    ASSERT_EQ(unscripted.size(), 1u);
    EXPECT_EQ(unscripted[0].text, "Again");
    // Each box was a dialog window, made and destroyed.
    EXPECT_EQ(made.size(), 2u);
    EXPECT_EQ(destroyed, made);
    EXPECT_EQ(OpenBox(), nullptr);
    EXPECT_TRUE(Beeps().empty());
}

}  // namespace
}  // namespace zeq::ui::test
