// Context menus built from menu items (as the scripted record shows them, and walked by keys on a
// real popup), and the location menu's texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/ContextMenu.h"
#include "client/HabitatMenu.h"
#include "client/core/HabitatAp.h"
#include "client/dialogs/MenuItem.h"
#include "platform/base/clock.h"
#include "platform/ui/input_injector.h"
#include "platform/ui/scripted_ui.h"
#include "platform/ui/tests/ui_test_support.h"

namespace {

using namespace zeq::ui;
using namespace zeq::ui::test;

struct Item {
    LPCSTR text;
    int level;
    int parent;
    UINT command;
    BOOL isDefault = FALSE;
    BOOL enabled = TRUE;
    BOOL checked = FALSE;
};

// A menu as text: entries separated by '|', "-" a separator, "text#id", then '*' default,
// '~' grayed, 'x' checked, and a submenu as "text>[...]".
std::string Render(const std::vector<MenuRecord>& menu) {
    std::string out;
    for (const MenuRecord& entry : menu) {
        if (!out.empty()) {
            out += '|';
        }
        if (entry.flags & MF_SEPARATOR) {
            out += '-';
            continue;
        }
        out += entry.text;
        if (entry.flags & MF_POPUP) {
            out += ">[" + Render(entry.submenu) + "]";
        } else {
            out += "#" + std::to_string(entry.id);
        }
        out += entry.isDefault ? "*" : "";
        out += (entry.flags & (MF_GRAYED | MF_DISABLED)) == (MF_GRAYED | MF_DISABLED) ? "~" : "";
        out += entry.flags & MF_CHECKED ? "x" : "";
    }
    return out;
}

class ContextMenuTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        m_owner = MakeAt(100, 100, 300, 200, WS_POPUP | WS_VISIBLE);
        PumpPending();
        Recorder::Get().Reset();
    }
    void TearDown() override {
        m_items.CutFront(m_items.CurrSize());
        UiTest::TearDown();
    }
    void Fill(const std::vector<Item>& items) {
        m_items.CutFront(m_items.CurrSize());
        for (const Item& i : items) {
            m_items.Append(new CMenuItem(i.text, i.level, i.parent, i.isDefault, i.command,
                                         i.enabled, i.checked));
        }
    }
    std::vector<UINT> Commands() {
        std::vector<UINT> out;
        for (const Received& r : Recorder::Get().Log()) {
            if (r.window == m_owner && r.message == WM_COMMAND) {
                out.push_back(LOWORD(r.wParam));
            }
        }
        return out;
    }

    zeq::ScopedVirtualClock m_clock;
    HWND m_owner = nullptr;
    CDynArray m_items{32};
};

TEST_F(ContextMenuTest, ItemListsBecomeMenuTrees) {
    const struct {
        const char* name;
        std::vector<Item> items;
        std::string menu;
    } cases[] = {
        {"plain items, separator, default, grayed and checked",
         {{"Connect", 1, 1, 100, TRUE}, {"", 0, 1, 0}, {"Rename", 1, 0, 101, FALSE, FALSE},
          {"Trusted", 1, 1, 102, FALSE, TRUE, TRUE}, {"Both", 1, 1, 103, FALSE, FALSE, TRUE}},
         "Connect#100*|-|Rename#101~|Trusted#102x|Both#103~x"},
        {"level 3 opens submenu 1, its items follow it there",
         {{"Open", 1, 1, 100}, {"Profiles", 3, 1, 0}, {"Serial", 1, 3, 201, TRUE},
          {"", 0, 3, 0}, {"Fax", 1, 3, 202, FALSE, FALSE}, {"Close", 1, 1, 103}},
         "Open#100|Profiles>[Serial#201*|-|Fax#202~]|Close#103"},
        {"five submenus, a default header and items given out of order",
         {{"S0", 2, 1, 0}, {"S1", 3, 1, 0}, {"S2", 4, 1, 0, TRUE}, {"S3", 5, 1, 0},
          {"S4", 6, 1, 0, FALSE, FALSE}, {"a", 1, 6, 60}, {"b", 1, 2, 20}, {"c", 1, 4, 40},
          {"d", 1, 5, 50, FALSE, TRUE, TRUE}, {"e", 1, 3, 30}},
         "S0>[b#20]|S1>[e#30]|S2>[c#40]*|S3>[d#50x]|S4>[a#60]~"},
        {"an item of a submenu without header and levels beyond the five are left out",
         {{"lost", 1, 4, 40}, {"S7", 9, 1, 0}, {"deep", 1, 9, 90}, {"kept", 1, 0, 1}},
         "kept#1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fill(c.items);
        ScriptedUi script;
        script.Answer(ModalKind::PopupMenu, 0);
        CContextMenu menu(m_owner, &m_items);
        const std::vector<ModalCall> calls = script.Calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(Render(calls[0].menu), c.menu);
        EXPECT_EQ(calls[0].owner, m_owner);
    }
}

TEST_F(ContextMenuTest, AMenuWaitsForOwnerAndItemsAndIsShownAtTheMouse) {
    Fill({{"One", 1, 1, 100}});
    ScriptedUi script;
    script.Answer(ModalKind::PopupMenu, 100);
    CContextMenu waiting;
    EXPECT_FALSE(waiting.Attach(m_owner, nullptr));
    EXPECT_FALSE(waiting.Attach(nullptr, &m_items));
    EXPECT_TRUE(script.Calls().empty());
    InjectMouseMove(150, 160);
    PumpPending();
    EXPECT_TRUE(waiting.Attach(m_owner, &m_items));
    ASSERT_EQ(script.Calls().size(), 1u);
    EXPECT_EQ(script.Calls()[0].at.x, 150);
    EXPECT_EQ(script.Calls()[0].at.y, 160);
    PumpPending();
    EXPECT_EQ(Commands(), std::vector<UINT>{100});
    EXPECT_EQ(waiting.GetSubmenuIndex(0), -1);
    EXPECT_EQ(waiting.GetCommand(5), 0u);
}

// A real popup: keys walk into the submenu (which opens on its first entry) and choose its second
// entry; the command reaches the owner after the menu closed.
TEST_F(ContextMenuTest, KeysWalkIntoASubmenuOfARealPopup) {
    Fill({{"Open", 1, 1, 100}, {"Profiles", 2, 1, 0}, {"Serial", 1, 2, 201},
          {"Fax", 1, 2, 202}, {"Close", 1, 1, 103}});
    Recorder::Get().On(WM_APP, [](HWND, WPARAM, LPARAM) -> LRESULT {
        for (BYTE key : {VK_DOWN, VK_DOWN, VK_RIGHT, VK_DOWN, VK_RETURN}) {
            InjectKey(key, true);
            InjectKey(key, false);
        }
        return 0;
    });
    PostMessageA(m_owner, WM_APP, 0, 0);
    CContextMenu menu(m_owner, &m_items);
    EXPECT_EQ(FindWindowExA(nullptr, nullptr, "#32768", nullptr), nullptr);
    PumpPending();
    EXPECT_EQ(Commands(), std::vector<UINT>{202});
}

TEST_F(ContextMenuTest, ALocationIsListedByNameOrWithItsProfile) {
    const struct {
        LPCSTR name, driver, profile;
        DWORD mark;
    } entries[] = {{"Phone", "Serial", "Dial-up \xC3\xA4", 0}, {"Laptop", "LAN", "PAN", 1}};
    CDynArray habitats{4};
    for (const auto& e : entries) {
        auto* entry = new CHabitatAp();
        entry->SetText(CHabitatAp::kDeviceName, e.name);
        entry->SetText(CHabitatAp::kDriverName, e.driver);
        entry->SetText(CHabitatAp::kProfileName, e.profile);
        entry->SetValue(CHabitatAp::kProfileIndex, 7);
        entry->SetValue(CHabitatAp::kDeleteMark, e.mark);
        habitats.Append(entry);
    }
    const CMenuSelectorControls controls{700, 701, 1};
    CHabitatMenu menu(m_owner, &habitats, &controls, 0, CMenuSelector::kAtMouse);
    EXPECT_STREQ(menu.GetMenuText(0), "Phone (Serial <-> Dial-up \xE4)");
    EXPECT_STREQ(menu.GetMenuText(1), "Laptop");
    EXPECT_EQ(menu.GetMenuText(2), nullptr);
    EXPECT_STREQ(menu.GetItemText(0), "Phone");
    EXPECT_EQ(menu.GetItemText(-1), nullptr);
    EXPECT_STREQ(menu.GetCurrentText2(), "Serial");
    EXPECT_EQ(menu.GetCurrentValue(), 7);
    CBdAddress address;
    EXPECT_FALSE(menu.CopyCurrentAddress(&address));  // no address given
}

}  // namespace
