// The selection field: an item chosen in its popup menu is fitted into the text control and told
// to the owner (text first, then index).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/MenuSelector.h"
#include "platform/base/clock.h"
#include "platform/ui/scripted_ui.h"
#include "platform/ui/tests/ui_test_support.h"

namespace {

using namespace zeq::ui;
using namespace zeq::ui::test;

// The ids of the owner's two child controls. The selector gets the same pair through m_controls,
// and its messages to the owner carry the text control's id in wParam.
constexpr DWORD kTextId = 700;
constexpr DWORD kButtonId = 701;

// Items are texts; the menu shows them with a mark so the menu's texts are told apart.
class TextSelector : public CMenuSelector {
public:
    using CMenuSelector::CMenuSelector;
    LPCSTR GetItemText(int index) override {
        return static_cast<CStr*>(m_items->GetAt(index))->GetBuffer();
    }
    // The text is built in a member because the returned pointer has to stay valid after the call.
    // The next call overwrites it, so a caller that needs two menu texts must copy the first.
    LPCSTR GetMenuText(int index) override {
        m_menuText = "> ";
        m_menuText += GetItemText(index);
        return m_menuText.GetBuffer();
    }

private:
    CStr m_menuText;
};

// Gives the selector an owner window with a text control and a button, and three items to choose
// from. Messages to the owner are turned into short strings in m_told, so a test can compare both
// their order and their content.
class MenuSelectorTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        m_owner = MakeAt(100, 100, 300, 200, WS_POPUP | WS_VISIBLE);
        CreateWindowExA(0, "Static", "", WS_CHILD | WS_VISIBLE, 10, 10, 120, 20, m_owner,
                        reinterpret_cast<HMENU>(kTextId), nullptr, nullptr);
        CreateWindowExA(0, "Button", "", WS_CHILD | WS_VISIBLE | BS_BITMAP, 140, 10, 20, 20,
                        m_owner, reinterpret_cast<HMENU>(kButtonId), nullptr, nullptr);
        // The third text is too long for the 120-pixel text control, so showing it needs the
        // fitting.
        for (LPCSTR text : {"Home", "Office", "Car, left side of the road, with a long name"}) {
            m_items.Append(new CStr(text));
        }
        // Messages from building the windows are handled and cleared first, so that the record
        // starts with what the test itself does.
        PumpPending();
        Recorder::Get().Reset();
        Listen();
    }

    // Records the owner's WM_APP+0x1A and +0x1E in order, with the text told (read while it is
    // sent: the selector may change it afterwards) or the index.
    void Listen() {
        m_told.clear();
        Recorder::Get().On(CMenuSelector::kTextChanged, [this](HWND w, WPARAM wp, LPARAM lp) {
            // Messages to other windows or for another control id are left out of the record.
            if (w == m_owner && wp == kTextId) {
                m_told.push_back("text " + std::string(reinterpret_cast<LPCSTR>(lp)));
            }
            return LRESULT{0};
        });
        Recorder::Get().On(CMenuSelector::kItemChosen, [this](HWND w, WPARAM wp, LPARAM lp) {
            if (w == m_owner && wp == kTextId) {
                m_told.push_back("index " + std::to_string(lp));
            }
            return LRESULT{0};
        });
    }
    std::vector<std::string> Told() { return m_told; }
    std::string ShownText() {
        char text[256] = "";
        GetDlgItemTextA(m_owner, kTextId, text, sizeof text);
        return text;
    }

    zeq::ScopedVirtualClock m_clock;
    HWND m_owner = nullptr;
    CDynArray m_items{4};
    std::vector<std::string> m_told;
    const CMenuSelectorControls m_controls{kTextId, kButtonId, 1};
};

TEST_F(MenuSelectorTest, InitShowsTheItemOrNothingAndAlwaysSetsTheBitmap) {
    TextSelector selector(m_owner, &m_items, &m_controls, 0, CMenuSelector::kAtTopRight);
    ASSERT_TRUE(selector.Init(1));
    EXPECT_EQ(ShownText(), "Office");
    EXPECT_NE(SendDlgItemMessageA(m_owner, kButtonId, BM_GETIMAGE, IMAGE_BITMAP, 0), 0);

    // -1 stands for no item: the control is emptied, and the owner is told an empty text.
    ASSERT_TRUE(selector.Init(-1));
    EXPECT_EQ(ShownText(), "");
    EXPECT_EQ(selector.GetCurrentIndex(), -1);
    EXPECT_NE(SendDlgItemMessageA(m_owner, kButtonId, BM_GETIMAGE, IMAGE_BITMAP, 0), 0);

    // An index beyond the items keeps the texts.
    ASSERT_TRUE(selector.Init(2));
    const std::string fitted = ShownText();
    // The control shows a shortened text ending in dots, while GetFullText still gives the whole
    // one.
    EXPECT_LT(fitted.size(), std::string(selector.GetFullText()).size());
    EXPECT_EQ(fitted.substr(fitted.size() - 3), "...");
    // Init succeeds with index 7 though there are three items. It leaves the shown text alone and
    // tells the owner nothing, so four calls give three messages.
    ASSERT_TRUE(selector.Init(7));
    EXPECT_EQ(ShownText(), fitted);
    // The owner is told the full text of the long item, not the shortened one in the control.
    EXPECT_EQ(Told(), (std::vector<std::string>{
                          "text Office", "text ",
                          "text Car, left side of the road, with a long name"}));
}

TEST_F(MenuSelectorTest, AChosenEntryIsToldAsTextThenIndex) {
    TextSelector selector(m_owner, &m_items, &m_controls, 0, CMenuSelector::kAtTopRight);
    ASSERT_TRUE(selector.Init(0));
    // Drops the "Home" that Init told, so that what follows comes from the menu alone.
    m_told.clear();
    // The selector doesn't see the menu's command by itself: the owner has to pass its WM_COMMAND
    // on to OnCommand, as this handler does.
    Recorder::Get().On(WM_COMMAND, [&](HWND, WPARAM wp, LPARAM lp) -> LRESULT {
        return selector.OnCommand(wp, lp);
    });
    ScriptedUi script;
    // Stands in for the user's choice. Commands count up from kFirstCommand in item order, so
    // adding 1 chooses "Office", index 1.
    script.Answer(ModalKind::PopupMenu, CMenuSelector::kFirstCommand + 1);
    ASSERT_TRUE(selector.ShowMenu());
    PumpPending();
    EXPECT_EQ(Told(), (std::vector<std::string>{"text Office", "index 1"}));
    EXPECT_EQ(selector.GetCurrentIndex(), 1);
    EXPECT_EQ(ShownText(), "Office");

    const std::vector<ModalCall> calls = script.Calls();
    ASSERT_EQ(calls.size(), 1u);
    RECT button{};
    GetWindowRect(GetDlgItem(m_owner, kButtonId), &button);
    // With kAtTopRight the menu opens at the button's top right corner, in screen coordinates.
    EXPECT_EQ(calls[0].at.x, button.right);
    EXPECT_EQ(calls[0].at.y, button.top);
    ASSERT_EQ(calls[0].menu.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(calls[0].menu[i].id, CMenuSelector::kFirstCommand + i);
        // Entry 0 is the single default. It was the current item when the menu opened; the choice
        // has since moved the current index to 1.
        EXPECT_EQ(calls[0].menu[i].isDefault, i == 0);
    }
    // The menu takes its texts from GetMenuText, with the mark, while the control and the owner
    // get the plain item text.
    EXPECT_EQ(calls[0].menu[1].text, "> Office");
}

TEST_F(MenuSelectorTest, OtherCommandsAndMissingPartsChangeNothing) {
    TextSelector selector(m_owner, &m_items, &m_controls, 0, CMenuSelector::kBelow);
    ASSERT_TRUE(selector.Init(0));
    m_told.clear();
    // With three items the valid commands end at kFirstCommand + 2, so the first is one too high
    // and 9999 is far outside. The last names a real entry, but BN_CLICKED is 0, so its high word
    // holds 1 and it doesn't count as a choice.
    for (WPARAM command : {WPARAM{CMenuSelector::kFirstCommand + 3}, WPARAM{9999},
                           MAKEWPARAM(CMenuSelector::kFirstCommand + 1, BN_CLICKED + 1)}) {
        // OnCommand answers TRUE even for a command it ignores, so the result doesn't tell whether
        // an item was chosen.
        EXPECT_TRUE(selector.OnCommand(command, 0));
    }
    EXPECT_TRUE(Told().empty());
    EXPECT_EQ(selector.GetCurrentIndex(), 0);

    // Each of the three lacks one part: the owner, the items or the controls. Init and ShowMenu
    // must then both return FALSE, and the real owner, which two of them still have, must hear
    // nothing.
    TextSelector noOwner(nullptr, &m_items, &m_controls, 0, 0);
    TextSelector noItems(m_owner, nullptr, &m_controls, 0, 0);
    TextSelector noControls(m_owner, &m_items, nullptr, 0, 0);
    for (CMenuSelector* s : {static_cast<CMenuSelector*>(&noOwner), static_cast<CMenuSelector*>(&noItems),
                             static_cast<CMenuSelector*>(&noControls)}) {
        EXPECT_FALSE(s->Init(0));
        EXPECT_FALSE(s->ShowMenu());
    }
    EXPECT_TRUE(Told().empty());
}

}  // namespace
