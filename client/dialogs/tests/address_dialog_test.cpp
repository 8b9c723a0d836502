// The address entry, the text input, the notice and the stack question: keys typed into them
// on their own thread, what the fields then hold and where the focus is, the refusals of OK,
// and the answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/core/DataPool.h"
#include "client/core/PipePaket.h"
#include "client/dialogs/AddressDlg.h"
#include "client/dialogs/NoticeDlg.h"
#include "client/dialogs/QuestionDlg.h"
#include "client/dialogs/TextInputDlg.h"
#include "client/dialogs/tests/dialog_fixture.h"
#include "lib/classlib/tests/machine_fixture.h"
#include "platform/ui/scripted_ui.h"

namespace {

using namespace dialogs_test;
using zeq::ui::test::UiTest;

constexpr int kAddressEnglish = 1;
// Asked of a dialog window subclassed by the test: its thread's focus; setting it.
constexpr UINT kGetFocus = WM_APP + 0x7E0;
constexpr UINT kSetFocus = WM_APP + 0x7E1;

WNDPROC g_dialogProc = nullptr;

LRESULT CALLBACK FocusProbe(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kGetFocus) {
        return reinterpret_cast<LRESULT>(GetFocus());
    }
    if (message == kSetFocus) {
        SetFocus(reinterpret_cast<HWND>(wParam));
        SendMessageA(reinterpret_cast<HWND>(wParam), EM_SETSEL, lParam, lParam);
        return 0;
    }
    return CallWindowProcA(g_dialogProc, window, message, wParam, lParam);
}

// Shift held around a key.
void Shifted(BYTE key) {
    zeq::ui::InjectKey(VK_SHIFT, true);
    Key(key);
    zeq::ui::InjectKey(VK_SHIFT, false);
}

class AddressDialogTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        DataPool().CreateTextTable(kAddressEnglish, 0, 0);
        m_owner = MakeAt(0, 0, 100, 100, WS_POPUP | WS_VISIBLE);
    }
    // Opens the address dialog on its own thread; its window, probed for the focus.
    HWND Open() {
        m_thread = std::make_unique<DialogThread>(
            [this] { return ShowAddressDlg(m_owner, &m_result, FALSE); });
        HWND dialog = nullptr;
        EXPECT_TRUE(WaitUntil([&] {
            dialog = FindWindowA(nullptr, "Enter Bluetooth Address Manually");
            return dialog != nullptr && GetForegroundWindow() == dialog;
        }));
        g_dialogProc = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrA(dialog, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&FocusProbe)));
        return dialog;
    }
    static HWND Field(HWND dialog, int index) {
        return GetDlgItem(dialog, CAddressDlg::kFields[index]);
    }
    static int FocusedField(HWND dialog) {
        const auto focus = reinterpret_cast<HWND>(SendMessageA(dialog, kGetFocus, 0, 0));
        for (int i = 0; i < 6; ++i) {
            if (Field(dialog, i) == focus) {
                return i;
            }
        }
        return -1;
    }
    static std::vector<std::string> Fields(HWND dialog) {
        std::vector<std::string> texts;
        for (int i = 0; i < 6; ++i) {
            texts.push_back(Text(Field(dialog, i)));
        }
        return texts;
    }
    // Waits until every key typed so far was handled: the dialog's thread answers after them.
    static void Settle(HWND dialog) {
        for (int i = 0; i < 3; ++i) {
            SendMessageA(dialog, WM_NULL, 0, 0);
            zeq::ui::test::PumpPending();
        }
    }

    HWND m_owner = nullptr;
    CStr m_result;
    std::unique_ptr<DialogThread> m_thread;
};

struct KeyCase {
    const char* name;
    std::vector<std::string> texts;  // the fields before
    int field;                       // the field with the focus before
    int caret;                       // the caret there
    std::function<void(HWND)> keys;  // given the focused field
    std::vector<std::string> expected;
    int focus;
};

// Keys typed into the fields as a table: what the fields hold and which has the focus after.
TEST_F(AddressDialogTest, KeysMoveBetweenTheFieldsAndOnlyHexDigitsGoIn) {
    const std::vector<std::string> empty(6);
    const std::vector<KeyCase> cases = {
        {"g is refused", empty, 0, 0, [](HWND) { Type("G1"); }, {"1", "", "", "", "", ""}, 0},
        {"A is taken", empty, 0, 0, [](HWND) { Shifted('A'); }, {"A", "", "", "", "", ""}, 0},
        {"':' and a blank are refused", empty, 0, 0,
         [](HWND f) {
             PostMessageA(f, WM_CHAR, ':', 0);
             Key(VK_SPACE);
             Key('2');
         },
         {"2", "", "", "", "", ""}, 0},
        {"two characters move on", empty, 2, 0, [](HWND) { Type("1F"); },
         {"", "", "1f", "", "", ""}, 3},
        {"field 6 never moves on", empty, 5, 0, [](HWND) { Type("123"); },
         {"", "", "", "", "", "12"}, 5},
        {"Backspace in an empty field goes back", empty, 3, 0, [](HWND) { Key(VK_BACK); }, empty, 2},
        {"Backspace in field 1 stays", empty, 0, 0, [](HWND) { Key(VK_BACK); Key('5'); },
         {"5", "", "", "", "", ""}, 0},
        {"Left at the start once stays", {"11", "22", "33", "", "", ""}, 2, 0,
         [](HWND) { Key(VK_LEFT); }, {"11", "22", "33", "", "", ""}, 2},
        {"Left at the start twice goes back", {"11", "22", "33", "", "", ""}, 2, 0,
         [](HWND) { Key(VK_LEFT); Key(VK_LEFT); }, {"11", "22", "33", "", "", ""}, 1},
        {"Right at the end twice goes on", {"11", "22", "33", "44", "", ""}, 2, 2,
         [](HWND) { Key(VK_RIGHT); Key(VK_RIGHT); }, {"11", "22", "33", "44", "", ""}, 3},
        {"Right in an empty field goes on at once", empty, 1, 0, [](HWND) { Key(VK_RIGHT); }, empty, 2},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        const HWND dialog = Open();
        ASSERT_NE(dialog, nullptr);
        for (int i = 0; i < 6; ++i) {
            SetWindowTextA(Field(dialog, i), c.texts[static_cast<size_t>(i)].c_str());
        }
        SendMessageA(dialog, kSetFocus, reinterpret_cast<WPARAM>(Field(dialog, c.field)), c.caret);
        c.keys(Field(dialog, c.field));
        // Every case ends in a state its last key makes.
        WaitUntil([&] { return Fields(dialog) == c.expected && FocusedField(dialog) == c.focus; });
        Settle(dialog);
        EXPECT_EQ(Fields(dialog), c.expected);
        EXPECT_EQ(FocusedField(dialog), c.focus);
        PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
        EXPECT_EQ(m_thread->Join(), 2);
    }
}

// The hidden edit fills the fields; a one-character group is accepted and comes back in the
// two-digit form; an empty field refuses OK with two boxes and takes the focus.
TEST_F(AddressDialogTest, TheWholeAddressFillsTheFieldsAndOkNeedsEveryField) {
    zeq::ui::ScriptedUi boxes;
    boxes.Answer(zeq::ui::ModalKind::MessageBox, IDOK);
    boxes.Answer(zeq::ui::ModalKind::MessageBox, IDOK);
    const HWND dialog = Open();
    ASSERT_NE(dialog, nullptr);
    SetDlgItemTextA(dialog, CAddressDlg::kWholeAddress, "0A:1B:2C:3D:4E:5F");
    EXPECT_EQ(Fields(dialog), (std::vector<std::string>{"0a", "1b", "2c", "3d", "4e", "5f"}));
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dialog, IDOK)));

    SetWindowTextA(Field(dialog, 3), "");
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, IDOK)));
    SendMessageA(dialog, WM_COMMAND, IDOK, 0);
    ASSERT_EQ(boxes.Calls().size(), 2u);
    EXPECT_EQ(boxes.Calls()[0].text, "No Bluetooth Device was specified!");
    EXPECT_EQ(boxes.Calls()[1].text,
              "The Bluetooth address is incorrect. Please enter the complete address.");
    EXPECT_EQ(FocusedField(dialog), 3);
    EXPECT_TRUE(IsWindow(dialog));

    SetWindowTextA(Field(dialog, 3), "7");
    SendMessageA(dialog, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(m_thread->Join(), 1);
    EXPECT_STREQ(m_result.GetBuffer(), "0a:1b:2c:7:4e:5f");
    CBdAddress parsed;
    EXPECT_TRUE(parsed.Parse(m_result.GetBuffer()));
    EXPECT_STREQ(parsed.ToString(), "0A:1B:2C:07:4E:5F");
}

// The text input takes at most 40 characters; OK hands them over with 1, Cancel answers 0.
TEST_F(AddressDialogTest, TheTextInputTakesFortyCharacters) {
    for (const INT_PTR answer : {IDOK, IDCANCEL}) {
        HWND window = nullptr;
        DialogThread asking([&] { return ShowTextInputDlg(m_owner, &m_result, &window); });
        HWND dialog = nullptr;
        ASSERT_TRUE(WaitUntil([&] {
            dialog = std::atomic_ref<HWND>(window).load();
            return dialog != nullptr && GetForegroundWindow() == dialog;
        }));
        EXPECT_EQ(Text(dialog), "Define New Location");
        Type(std::string(45, 'K'));
        const HWND edit = GetDlgItem(dialog, CTextInputDlg::kEdit);
        ASSERT_TRUE(WaitUntil([&] { return GetWindowTextLengthA(edit) == 40; }));
        m_result = "";
        PostMessageA(dialog, WM_COMMAND, static_cast<WPARAM>(answer), 0);
        EXPECT_EQ(asking.Join(), answer == IDOK ? 1 : 0);
        EXPECT_EQ(std::string(m_result.GetBuffer()), answer == IDOK ? std::string(40, 'k') : "");
        EXPECT_EQ(std::atomic_ref<HWND>(window).load(), nullptr);
    }
}

// The question's box sets the caller's answer to 2 while ticked, also when the user then says
// No; switching back offers no box (it is disabled). The notice ends on OK and on a management disconnect.
TEST_F(AddressDialogTest, TheQuestionAndTheNoticeAnswer) {
    struct Case {
        BOOL toSystem;
        bool tick;
        WPARAM button;
        INT_PTR result;
        int answer;
    };
    for (const Case& c : {Case{TRUE, true, IDCANCEL, 2, 2}, Case{TRUE, false, IDOK, 1, 1},
                          Case{FALSE, false, IDOK, 1, 1}}) {
        SCOPED_TRACE(testing::Message() << c.toSystem << c.tick << c.button);
        int answer = 1;
        DialogThread asking([&] { return ShowQuestionDlg(m_owner, c.toSystem, &answer, FALSE); });
        const HWND dialog = WaitForSlot(CDataPool::kQuestionDialog);
        ASSERT_NE(dialog, nullptr);
        const HWND box = GetDlgItem(dialog, CQuestionDlg::kDoNotAsk);
        EXPECT_EQ(IsWindowEnabled(box) != FALSE, c.toSystem != FALSE);
        EXPECT_EQ(ShowQuestionDlg(m_owner, c.toSystem, &answer, FALSE), 0);  // one at a time
        if (c.tick) {
            SendMessageA(box, BM_CLICK, 0, 0);
        }
        ClickOn(GetDlgItem(dialog, static_cast<int>(c.button)));
        EXPECT_EQ(asking.Join(), c.result);
        EXPECT_EQ(answer, c.answer);
    }
    for (const bool disconnect : {false, true}) {
        SCOPED_TRACE(disconnect);
        DialogThread noticing([&] { return ShowNoticeDlg(nullptr, FALSE); });
        const HWND dialog = WaitForSlot(CDataPool::kNoticeDialog);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(ItemText(dialog, CNoticeDlg::kNoticeText), DataPool().GetText(10));
        if (disconnect) {
            std::vector<BYTE> record(CDataPool::kForwardedSize);
            DataPool().ForwardPaket(ID_MANAGEMENT_DISCONNECT_IND, record.data());
        } else {
            ClickOn(GetDlgItem(dialog, IDOK));
        }
        EXPECT_EQ(noticing.Join(), disconnect ? IDCANCEL : IDOK);
        EXPECT_EQ(DataPool().GetWindow(CDataPool::kNoticeDialog), nullptr);
    }
}

}  // namespace
