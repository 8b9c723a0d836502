// The tree wrapper: data objects deleted with their items and every item below, ExpandAll's
// flags as they recurse, the walks through the tree, the items' text, images and bold state,
// and the notifications it answers for its parent.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "client/TreeCtrl.h"
#include "platform/ui/tests/ui_test_support.h"

namespace client_test {
namespace {

using zeq::ui::test::PumpPending;
using zeq::ui::test::Recorder;

// A data object that counts the live ones.
struct Counted : CBaseObject {
    // One counter serves all instances. SetUp sets it to 0 before any item exists and TearDown
    // expects 0 again, so a data object that is leaked or deleted twice shows up as a wrong count.
    static inline int live = 0;
    Counted() { ++live; }
    ~Counted() override { --live; }
};

// Colours by data: items with data are red on yellow.
class ColouredTree : public CTreeCtrl {
public:
    using CTreeCtrl::CTreeCtrl;
    // The notification test reaches these two overrides through OnNotify, which puts their answers
    // into the custom draw structure.
    COLORREF GetItemTextColour(HTREEITEM, CBaseObject* data) override {
        return data != nullptr ? RGB(255, 0, 0) : RGB(0, 0, 0);
    }
    // Without data the colour passed in comes back unchanged, so such an item keeps the background
    // the control chose.
    COLORREF GetItemBackColour(HTREEITEM, CBaseObject* data, COLORREF current) override {
        return data != nullptr ? RGB(255, 255, 0) : current;
    }
};

// Root "I" with children C1 (G11 (H111), G12 (H121)) and C2 (G21 (H211)), then a second root
// "J"; every item carries a counted data object.
class TreeCtrlTest : public zeq::ui::test::UiTest {
protected:
    // The order matters: the tree view class must be registered before CreateWindowExA can use it,
    // the counter must be 0 before the first Add, and each parent must be added before its
    // children because Add looks the parent up by name.
    void SetUp() override {
        UiTest::SetUp();
        INITCOMMONCONTROLSEX init{sizeof init, ICC_TREEVIEW_CLASSES};
        ASSERT_TRUE(InitCommonControlsEx(&init));
        Counted::live = 0;
        // The parent of the tree window. The notification test looks here for the posted selection
        // message and for the stored message result.
        m_dialog = MakeAt(0, 0, 300, 300, WS_POPUP | WS_VISIBLE);
        m_window = Keep(CreateWindowExA(0, WC_TREEVIEWA, "", WS_CHILD | WS_VISIBLE | TVS_HASLINES, 0, 0, 280, 280,
                                        m_dialog, reinterpret_cast<HMENU>(200), nullptr, nullptr));
        m_tree = std::make_unique<ColouredTree>(m_window);
        Add("I", nullptr);
        Add("C1", "I");
        Add("G11", "C1");
        Add("H111", "G11");
        Add("G12", "C1");
        Add("H121", "G12");
        Add("C2", "I");
        Add("G21", "C2");
        Add("H211", "G21");
        Add("J", nullptr);
    }
    // The wrapper goes first and the count is read before the base class tears down, so the
    // deletions counted are the ones made by the wrapper's own destruction.
    void TearDown() override {
        m_tree.reset();
        EXPECT_EQ(Counted::live, 0) << "the tree's end deletes every data object";
        UiTest::TearDown();
    }
    // A failed ASSERT here leaves only Add, not SetUp. The name then stays out of the maps, and a
    // later child of that item fails in at(), which throws for an unknown key.
    void Add(const char* name, const char* parent) {
        HTREEITEM item = m_tree->AddTreeItem(parent != nullptr ? m_items.at(parent) : nullptr, name, new Counted,
                                             1, FALSE, nullptr);
        ASSERT_NE(item, nullptr);
        // Both directions are kept: tests address items by name, and Name turns the handles
        // returned by the walks back into readable text.
        m_items[name] = item;
        m_names[item] = name;
    }
    // Gives "-" for no item, so that the tables can state a null result as text. An item not made
    // through Add makes at() throw.
    std::string Name(HTREEITEM item) { return item != nullptr ? m_names.at(item) : "-"; }
    // The map is ordered by name, not by place in the tree, so the expected lists must be
    // alphabetical: C1, C2, G11, G12, I.
    std::vector<std::string> Expanded() {
        std::vector<std::string> names;
        for (const auto& [name, item] : m_items) {
            if (SendMessageA(m_window, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(item), TVIS_EXPANDED) &
                TVIS_EXPANDED) {
                names.push_back(name);
            }
        }
        return names;
    }

    HWND m_dialog = nullptr;
    HWND m_window = nullptr;
    std::unique_ptr<ColouredTree> m_tree;
    std::map<std::string, HTREEITEM> m_items;
    std::map<HTREEITEM, std::string> m_names;
};

// Of the ten objects made by SetUp, five go with C1 and its subtree; I, C2, G21, H211 and J keep
// theirs until DeleteAll.
TEST_F(TreeCtrlTest, DeletingAnItemDeletesTheDataOfEveryItemBelowIt) {
    ASSERT_EQ(Counted::live, 10);
    EXPECT_TRUE(m_tree->DeleteItem(m_items["C1"]));
    EXPECT_EQ(Counted::live, 5) << "C1, G11, H111, G12 and H121 are gone";
    EXPECT_EQ(Name(m_tree->GetNextDeep(m_items["I"])), "C2");
    EXPECT_FALSE(m_tree->DeleteItem(nullptr));
    EXPECT_TRUE(m_tree->DeleteAll());
    EXPECT_EQ(Counted::live, 0);
    EXPECT_EQ(m_tree->GetNextDeep(nullptr), nullptr);
}

TEST_F(TreeCtrlTest, ExpandAllRecursesWithItsResetFlagAsTheChildrenFlag) {
    const struct {
        BOOL withChildren;
        BOOL withSiblings;
        BOOL reset;
        std::vector<std::string> expanded;
    } cases[] = {
        {TRUE, FALSE, FALSE, {"C1", "C2", "I"}},                // the item and all its children
        {TRUE, FALSE, TRUE, {"C1", "C2", "G11", "G12", "I"}},   // and the children of its first child
        {FALSE, FALSE, TRUE, {"I"}},
        {FALSE, TRUE, FALSE, {"I"}},                            // J has no children to show it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.withChildren << c.withSiblings << c.reset);
        for (const auto& [name, item] : m_items) {
            // Every item is collapsed before each case, or one left open by the previous row would
            // be counted in this one.
            SendMessageA(m_window, TVM_EXPAND, TVE_COLLAPSE, reinterpret_cast<LPARAM>(item));
        }
        EXPECT_TRUE(m_tree->ExpandAll(m_items["I"], c.withChildren, c.withSiblings, c.reset));
        EXPECT_EQ(Expanded(), c.expanded);
    }
    EXPECT_FALSE(m_tree->ExpandAll(nullptr, TRUE, TRUE, TRUE)) << "no item and no selection";
}

TEST_F(TreeCtrlTest, TheWalksFollowTheTree) {
    std::string order;
    // A null argument starts the walk at the first root and a null result ends it. Each item comes
    // before its children, and the second root follows the whole first subtree.
    for (HTREEITEM item = m_tree->GetNextDeep(nullptr); item != nullptr; item = m_tree->GetNextDeep(item)) {
        order += Name(item) + " ";
    }
    EXPECT_EQ(order, "I C1 G11 H111 G12 H121 C2 G21 H211 J ");
    // GetPrevious is not the reverse of GetNextDeep. Before C2 the deep walk visits H121, but
    // GetPrevious goes to the sibling C1 and takes its first child, G11. With no previous sibling
    // it gives the parent, as for H211. Skipping the children of H211 climbs past G21 and C2,
    // which have no next sibling, to I, whose next is J.
    const struct {
        const char* from;
        std::string previous;
        std::string skipChildren;
    } cases[] = {
        {"I", "-", "J"},       // no previous sibling, no parent
        {"C2", "G11", "J"},    // the first child of the previous sibling; the parent's next
        {"G12", "H111", "C2"},
        {"H211", "G21", "J"},  // the next of the nearest ancestor that has one
        {"J", "C1", "-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        EXPECT_EQ(Name(m_tree->GetPrevious(m_items[c.from])), c.previous);
        EXPECT_EQ(Name(m_tree->GetNextSkipChildren(m_items[c.from])), c.skipChildren);
    }
    EXPECT_EQ(Name(m_tree->GetPrevious(nullptr)), "I");
    EXPECT_TRUE(m_tree->HasChildren(m_items["C1"]));
    EXPECT_TRUE(m_tree->HasNoChildren(m_items["H111"]));
}

TEST_F(TreeCtrlTest, ItemsKeepTextImagesBoldAndData) {
    // The tree takes over this object: nothing here deletes it, and the count in TearDown includes
    // it.
    auto* data = new Counted;
    HTREEITEM bold = m_tree->AddTreeItem(nullptr, "Bold", data, 3, TRUE, m_items["I"]);
    // Image 3 and bold are asked for here too, but the table below expects image 0 and no bold:
    // with a null text the item gets neither.
    HTREEITEM empty = m_tree->AddTreeItem(nullptr, nullptr, nullptr, 3, TRUE, nullptr);
    ASSERT_NE(bold, nullptr);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(m_tree->GetNextSkipChildren(m_items["I"]), bold) << "inserted after I";
    EXPECT_EQ(m_tree->GetItemData(bold), data);
    const struct {
        HTREEITEM item;
        const char* text;
        int image;
        UINT bold;
    } cases[] = {{bold, "Bold", 3, TVIS_BOLD}, {empty, "", 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The buffer starts as "x", so the empty text of the second item must really be written by
        // the call.
        char text[32] = "x";
        EXPECT_TRUE(m_tree->GetItemText(c.item, text, sizeof text));
        EXPECT_STREQ(text, c.text);
        TVITEMA item{};
        item.mask = TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_STATE | TVIF_HANDLE;
        item.hItem = c.item;
        item.stateMask = TVIS_BOLD;
        ASSERT_TRUE(SendMessageA(m_window, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item)));
        EXPECT_EQ(item.iImage, c.image);
        EXPECT_EQ(item.iSelectedImage, c.image);
        EXPECT_EQ(item.state & TVIS_BOLD, c.bold);
    }
    char text[8] = "x";
    // A failed call also empties the buffer, so a caller that ignores the result doesn't read old
    // text.
    EXPECT_FALSE(m_tree->GetItemText(nullptr, text, sizeof text));
    EXPECT_STREQ(text, "");
}

TEST_F(TreeCtrlTest, ItAnswersItsOwnNotificationsForTheParent) {
    // EnsureVisible also selects the item, which the next line relies on.
    ASSERT_TRUE(m_tree->EnsureVisible(m_items["G11"]));
    EXPECT_TRUE(m_tree->IsSelected(m_items["G11"]));
    // The notification is built by hand and given straight to OnNotify, with the item and its data
    // filled in as the control would send them.
    NMTREEVIEWA change{};
    change.hdr = NMHDR{m_window, 200, TVN_SELCHANGEDA};
    change.itemNew.hItem = m_items["G11"];
    change.itemNew.lParam = reinterpret_cast<LPARAM>(m_tree->GetItemData(m_items["G11"]));
    EXPECT_EQ(m_tree->OnNotify(0, &change.hdr), 0);
    // The selection message is posted, not sent, so it reaches the dialog's log only once the
    // queue is pumped.
    PumpPending();
    bool posted = false;
    for (const auto& r : Recorder::Get().Log()) {
        if (r.window == m_dialog && r.message == WM_APP_TREE_SELCHANGED) {
            // Each matching message overwrites the result, so the last selection message in the
            // log decides.
            posted = r.wParam == reinterpret_cast<WPARAM>(m_items["G11"]) && r.lParam == change.itemNew.lParam;
        }
    }
    EXPECT_TRUE(posted);

    NMTVCUSTOMDRAW draw{};
    draw.nmcd.hdr = NMHDR{m_window, 200, NM_CUSTOMDRAW};
    // Custom draw takes two steps: the answer to the first stage asks for a notification per item,
    // and only the item stage carries the colours.
    draw.nmcd.dwDrawStage = CDDS_PREPAINT;
    EXPECT_EQ(m_tree->OnNotify(0, &draw.nmcd.hdr), CDRF_NOTIFYITEMDRAW);
    draw.nmcd.dwDrawStage = CDDS_ITEMPREPAINT;
    draw.nmcd.dwItemSpec = reinterpret_cast<DWORD_PTR>(m_items["C2"]);
    draw.nmcd.lItemlParam = reinterpret_cast<LPARAM>(m_tree->GetItemData(m_items["C2"]));
    // A background that is neither yellow nor the default shows that the override's colour
    // replaces it.
    draw.clrTextBk = RGB(1, 2, 3);
    EXPECT_EQ(m_tree->OnNotify(0, &draw.nmcd.hdr), CDRF_NEWFONT);
    EXPECT_EQ(draw.clrText, RGB(255, 0, 0));
    EXPECT_EQ(draw.clrTextBk, RGB(255, 255, 0));
    // A dialog procedure hands its notification result back through DWLP_MSGRESULT, so OnNotify
    // must store it in the parent as well as return it.
    EXPECT_EQ(GetWindowLongPtrA(m_dialog, DWLP_MSGRESULT), CDRF_NEWFONT);

    draw.nmcd.hdr.hwndFrom = m_dialog;
    EXPECT_EQ(m_tree->OnNotify(0, &draw.nmcd.hdr), 0) << "another window's notification";
}

TEST_F(TreeCtrlTest, BitmapsBecomeTheTreesImages) {
    EXPECT_EQ(m_tree->LoadBitmap(4711, FALSE), nullptr) << "no such bitmap";
    HIMAGELIST images = m_tree->LoadBitmap(524, TRUE);
    ASSERT_NE(images, nullptr);
    EXPECT_EQ(ImageList_GetImageCount(images), 1);
    // The second bitmap joins the list made for the first, so the handle already set in the
    // control stays the same.
    EXPECT_EQ(m_tree->LoadBitmap(525, TRUE), images) << "one list for every bitmap";
    EXPECT_EQ(SendMessageA(m_window, TVM_GETIMAGELIST, TVSIL_NORMAL, 0), reinterpret_cast<LRESULT>(images));
}

}  // namespace
}  // namespace client_test
