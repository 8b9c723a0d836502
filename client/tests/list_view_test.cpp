// The list-view wrapper driven as a user drives it: columns and their widths, sorting by header
// clicks, the first column that keeps its width, Delete and Ctrl+A with the rows they free,
// clicks that reach their rows or the dialog, texts by callback and searches.
#include <string>

#include "client/TextTable.h"
#include "client/tests/list_view_fixture.h"
#include "lib/classlib/Str.h"

namespace client_test {
namespace {

using zeq::ui::test::PumpPending;

// A row of one name that counts the rows alive and the calls it gets.
class TestRow : public CListItem {
public:
    // Goes up in the constructor and down in the destructor, so a test can tell a row that was
    // deleted from one whose item was merely removed. SetUp puts it back to 0, so rows left over
    // by a failed test don't disturb the next count.
    static inline int alive = 0;

    TestRow(CListViewCtrl* list, const char* name) : CListItem(list), m_name(name) { ++alive; }
    ~TestRow() override { --alive; }

    // Column 1 alone has an order; rows compare as equal in the others. The comparison ignores
    // case, so "beta" comes before "Gamma", where a plain byte comparison would put the capital
    // first. The cast needs the other row to be a TestRow too.
    int Compare(const CBaseObject* other, int column) const override {
        if (column != 1) {
            return 0;
        }
        return lstrcmpiA(m_name.GetBuffer(), static_cast<const TestRow*>(other)->m_name.GetBuffer());
    }
    LPCSTR GetText(int column) override { return column == 1 ? m_name.GetBuffer() : ""; }
    LRESULT OnSelChange(HWND, BOOL selected) override {
        selections.push_back(selected);
        return 0;
    }
    LRESULT OnCustomDraw(NMLVCUSTOMDRAW*) override { return CDRF_DODEFAULT; }
    LRESULT OnDblClick(const NMITEMACTIVATE*) override { return Note("dbl"); }
    LRESULT OnClick(const NMITEMACTIVATE*) override { return Note("click"); }
    LRESULT OnRClick(const NMITEMACTIVATE*) override { return Note("rclick"); }

    std::vector<BOOL> selections;
    std::vector<std::string> clicks;

private:
    // Answers 1 so that a test can tell an answer handed back from the row from the 0 the wrapper
    // gives when no row was called.
    LRESULT Note(const char* what) {
        clicks.emplace_back(what);
        return 1;
    }
    CStr m_name;
};

// Records the sorts its header clicks made.
class SortSpyList : public CListViewCtrl {
public:
    using CListViewCtrl::CListViewCtrl;
    struct Sorted {
        int count, column;
        BOOL descending;
        bool operator==(const Sorted&) const = default;
    };
    std::vector<Sorted> sorted;
    // Keeps the arguments in call order; the defaulted comparison of Sorted lets a test check the
    // whole history in one step.
    BOOL OnSorted(int count, int column, BOOL descending) override {
        sorted.push_back({count, column, descending});
        return TRUE;
    }
};

class ListViewTest : public ListViewFixture {
protected:
    void SetUp() override {
        ListViewFixture::SetUp();
        TestRow::alive = 0;
        auto wrapper = std::make_unique<SortSpyList>(m_list);
        // Taken before the move, because the fixture holds the wrapper as a plain CListViewCtrl
        // and the recorded sorts are reached through this pointer.
        m_spy = wrapper.get();
        Wrap(std::move(wrapper));
    }
    void TearDown() override {
        // The base TearDown destroys the wrapper, so the rows still in the list must be gone by
        // the time the count is checked.
        ListViewFixture::TearDown();
        EXPECT_EQ(TestRow::alive, 0) << "the wrapper deletes its rows";
    }

    // The wrapper takes over the new row and deletes it with its item, unless SetDeleteRows(FALSE)
    // was called. The returned pointer is for looking at the row and must not be used once the
    // item is deleted.
    TestRow* Add(const char* name) {
        auto* row = new TestRow(m_wrapper.get(), name);
        m_wrapper->AddItem(row);
        return row;
    }
    // Reads column 1 from the top item down, so the result shows the order in the list as well as
    // which rows are left.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (int i = 0; i < m_wrapper->GetItemCount(); ++i) {
            char text[64];
            EXPECT_TRUE(m_wrapper->GetItemText(text, i, 1, sizeof text));
            names.emplace_back(text);
        }
        return names;
    }
    void ClickHeader(int column) {
        const RECT r = HeaderItem(column);
        // The middle of the header item keeps the click away from the dividers at its edges, where
        // a press would start a drag. ClickAt then moves the clock on, so two calls count as two
        // single clicks and not as a double click.
        ClickAt(POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
    }
    // A drag of the divider after a column by 30 pixels.
    void DragDivider(int column) {
        const RECT r = HeaderItem(column);
        const int y = (r.top + r.bottom) / 2;
        // The divider lies at the item's right edge. Pending messages are handled after the press,
        // the move and the release, so the header has seen one step before the next is injected.
        zeq::ui::InjectMouseMove(r.right, y);
        zeq::ui::InjectMouseButton(VK_LBUTTON, true);
        PumpPending();
        zeq::ui::InjectMouseMove(r.right + 30, y);
        PumpPending();
        zeq::ui::InjectMouseButton(VK_LBUTTON, false);
        PumpPending();
    }

    // Points into m_wrapper, which owns the object; it is not valid after TearDown.
    SortSpyList* m_spy = nullptr;
};

TEST_F(ListViewTest, ColumnsTakeTheirShareOfTheListWidthAndTheirTitles) {
    // The shares are percentages of the list's 400 pixels: 10 gives 40, 40 gives 160 and 20 gives
    // 80.
    EXPECT_EQ(ColumnWidth(0), 40);
    EXPECT_EQ(ColumnWidth(1), 160);
    EXPECT_EQ(ColumnWidth(3), 80);
    char title[32];
    EXPECT_TRUE(m_wrapper->GetColumnText(3, title, sizeof title));
    EXPECT_STREQ(title, "Address");
    const DWORD extended = static_cast<DWORD>(SendMessageA(m_list, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0));
    // Masked with the three styles asked for, so that other extended styles don't matter to the
    // check.
    EXPECT_EQ(extended & (LVS_EX_INFOTIP | LVS_EX_FULLROWSELECT | LVS_EX_SUBITEMIMAGES),
              LVS_EX_INFOTIP | LVS_EX_FULLROWSELECT | LVS_EX_SUBITEMIMAGES);
    EXPECT_FALSE(CListViewCtrl(nullptr).SetColumnsByText(nullptr, 0));

    // Titles by text id come from the text provider.
    HWND other = Keep(CreateWindowExA(0, WC_LISTVIEWA, "", WS_CHILD | LVS_REPORT, 0, 0, 250, 100, m_dialog, nullptr,
                                      nullptr, nullptr));
    // Declared before byId, so the table outlives the wrapper that was given its plain pointer.
    std::unique_ptr<CTextTable> english(NewTextTable(static_cast<int>(LanguageCode::English), 0, 0));
    CListViewCtrl byId(other);
    byId.SetTextProvider(english.get());
    const ListColumnById columns[] = {{20, 148}, {80, 158}};
    ASSERT_TRUE(byId.SetColumnsById(columns, 2));
    EXPECT_TRUE(byId.GetColumnText(1, title, sizeof title));
    EXPECT_STREQ(title, "Start Verification");
    // The list is 250 wide, yet a share of 20 gives 40 and not 50. That matches a width cut to
    // whole hundredths first: 250 / 100 = 2, then 2 * 20 = 40.
    EXPECT_EQ(static_cast<int>(SendMessageA(other, LVM_GETCOLUMNWIDTH, 0, 0)), 40);
}

TEST_F(ListViewTest, TheHeaderGetsBothSortArrowsWithTheirCornerColourTransparent) {
    auto* images = reinterpret_cast<HIMAGELIST>(SendMessageA(Header(), HDM_GETIMAGELIST, 0, 0));
    ASSERT_NE(images, nullptr);
    EXPECT_EQ(ImageList_GetImageCount(images), 2);
    int width = 0;
    int height = 0;
    ImageList_GetIconSize(images, &width, &height);
    EXPECT_EQ(width, 10);
    EXPECT_EQ(height, 10);
    HDC dc = CreateCompatibleDC(nullptr);
    HDC screen = GetDC(nullptr);
    // Made to match the screen and not dc: a new memory DC holds a monochrome bitmap, and a
    // surface made to match it would have no colours.
    HBITMAP surface = CreateCompatibleBitmap(screen, 20, 10);
    ReleaseDC(nullptr, screen);
    HGDIOBJ old = SelectObject(dc, surface);
    const RECT all{0, 0, 20, 10};
    HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
    FillRect(dc, &all, white);
    ImageList_Draw(images, 0, dc, 0, 0, ILD_TRANSPARENT);
    // The second image starts at x = 10, so surface pixel (14, 5) is its own pixel (4, 5), and
    // (14, 2) is its (4, 2).
    ImageList_Draw(images, 1, dc, 10, 0, ILD_TRANSPARENT);
    // The surface was filled with white, so a pixel that is still white after the drawing was
    // transparent in the image.
    EXPECT_EQ(GetPixel(dc, 0, 0), RGB(255, 255, 255));
    EXPECT_NE(GetPixel(dc, 4, 4), RGB(255, 255, 255)) << "the upward arrow's point";
    EXPECT_NE(GetPixel(dc, 14, 5), RGB(255, 255, 255)) << "the downward arrow's point";
    EXPECT_EQ(GetPixel(dc, 14, 2), RGB(255, 255, 255));
    // The bitmap must be out of the DC before it is deleted, so the old one goes back first.
    SelectObject(dc, old);
    DeleteObject(white);
    DeleteObject(surface);
    DeleteDC(dc);
}

TEST_F(ListViewTest, AnIconResourceBecomesAnImageOfTheRows) {
    auto* images = reinterpret_cast<HIMAGELIST>(SendMessageA(m_list, LVM_GETIMAGELIST, LVSIL_SMALL, 0));
    ASSERT_NE(images, nullptr);
    EXPECT_TRUE(m_wrapper->AddIcon(530));
    // The row image list exists before any icon is added and starts empty, so the first icon gets
    // index 0, the one used below.
    EXPECT_EQ(ImageList_GetImageCount(images), 1);
    Add("row");
    EXPECT_TRUE(m_wrapper->SetItemImage(0, 0, 0));
    LVITEMA item{};
    // LVM_GETITEM fills in just the fields named in the mask; the zeroed item and subitem numbers
    // choose row 0, column 0.
    item.mask = LVIF_IMAGE;
    ASSERT_TRUE(SendMessageA(m_list, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item)));
    EXPECT_EQ(item.iImage, 0);
}

TEST_F(ListViewTest, AHeaderClickedTwiceSortsInTheRowsOrderThenInReverse) {
    Add("beta");
    Add("Gamma");
    Add("alpha");
    ClickHeader(1);
    EXPECT_EQ(Names(), (std::vector<std::string>{"alpha", "beta", "Gamma"}));
    ClickHeader(1);
    EXPECT_EQ(Names(), (std::vector<std::string>{"Gamma", "beta", "alpha"}));
    // Both sorts covered three rows by column 1. The first click sorts upwards, and the second
    // turns the direction round.
    EXPECT_EQ(m_spy->sorted, (std::vector<SortSpyList::Sorted>{{3, 1, FALSE}, {3, 1, TRUE}}));
    EXPECT_TRUE(m_wrapper->GetSortDescending(1));
    // The list has columns 0 to 3; asking about one it doesn't have gives FALSE.
    EXPECT_FALSE(m_wrapper->GetSortDescending(7));

    m_wrapper->SetSortable(FALSE);
    ClickHeader(1);
    EXPECT_EQ(Names(), (std::vector<std::string>{"Gamma", "beta", "alpha"}));
    // With sorting off, the click neither moves rows nor calls OnSorted, so the record stays at
    // two.
    EXPECT_EQ(m_spy->sorted.size(), 2U);

    // A sort asked for by the program takes the column's state as it stands.
    EXPECT_TRUE(m_wrapper->Sort(1));
    // Column 1 was left descending by the second click, and Sort doesn't turn it round as a click
    // does. It also works while SetSortable is off, which stops header clicks only.
    EXPECT_EQ(Names(), (std::vector<std::string>{"Gamma", "beta", "alpha"}));
    EXPECT_FALSE(m_wrapper->Sort(4));
}

TEST_F(ListViewTest, TheFirstColumnKeepsItsWidthWhenItsDividerIsDragged) {
    DragDivider(0);
    EXPECT_EQ(ColumnWidth(0), 40);
    DragDivider(1);
    // 160 + 30 = 190. This also shows that the drag itself works, so the unchanged width of column
    // 0 comes from the refusal.
    EXPECT_EQ(ColumnWidth(1), 190);
}

TEST_F(ListViewTest, HeaderChangesOfTheFirstColumnAreRefusedInBothCharacterSets) {
    const struct {
        UINT code;
        int item;
        LRESULT answer;
    } cases[] = {
        {HDN_BEGINTRACKA, 0, 1}, {HDN_TRACKA, 0, 1}, {HDN_ITEMCHANGINGA, 0, 1}, {HDN_BEGINTRACKW, 0, 1},
        {HDN_TRACKW, 0, 1},      {HDN_ITEMCHANGINGW, 0, 1}, {HDN_ITEMCHANGINGA, 1, 0}, {HDN_ITEMCHANGINGW, 2, 0},
        {HDN_ITEMCHANGEDA, 0, 0}, {HDN_ITEMCLICKW, 0, 0},
    };
    // An answer of 1 refuses the change. It is due for the tracking and changing codes of item 0
    // alone: the same codes for other columns pass, and so do a finished change and a click on
    // item 0.
    for (const auto& c : cases) {
        NMHEADERW header{};  // the A and W forms share their layout up to the item
        header.hdr.hwndFrom = Header();
        header.hdr.code = c.code;
        header.iItem = c.item;
        EXPECT_EQ(m_wrapper->OnNotify(0, &header.hdr), c.answer) << "code " << static_cast<int>(c.code) << " item "
                                                                 << c.item;
    }
    // Another list's header is that list's business.
    HWND other = Keep(CreateWindowExA(0, WC_LISTVIEWA, "", WS_CHILD | LVS_REPORT, 0, 0, 100, 100, m_dialog, nullptr,
                                      nullptr, nullptr));
    NMHEADERA foreign{};
    foreign.hdr.hwndFrom = reinterpret_cast<HWND>(SendMessageA(other, LVM_GETHEADER, 0, 0));
    // The code and item 0 would be refused if they came from the wrapper's own header, so the
    // sender alone makes the difference here.
    foreign.hdr.code = HDN_BEGINTRACKA;
    EXPECT_EQ(m_wrapper->OnNotify(0, &foreign.hdr), 0);
}

TEST_F(ListViewTest, DeleteAndCtrlAFreeTheRowsOfTheItemsTheyRemove) {
    Add("one");
    Add("two");
    Add("three");
    Add("four");
    m_wrapper->SelectItem(1);
    m_wrapper->SelectItem(3);
    // SelectItem adds to the selection, so items 1 and 3 are both selected, while the mark moves
    // to the last one.
    EXPECT_EQ(m_wrapper->GetSelectionMark(), 3);
    Type(VK_DELETE);
    // Removing item 1 moves "four" from index 3 to 2. Both rows must still go, so a deletion can't
    // rely on the indices it had at the start.
    EXPECT_EQ(Names(), (std::vector<std::string>{"one", "three"}));
    EXPECT_EQ(TestRow::alive, 2);

    Type('A', VK_CONTROL);
    EXPECT_EQ(m_wrapper->GetSelectedCount(), 2);
    Type(VK_DELETE);
    EXPECT_EQ(m_wrapper->GetItemCount(), 0);
    EXPECT_EQ(TestRow::alive, 0);

    // 'A' alone selects nothing.
    Add("five");
    Type('A');
    EXPECT_EQ(m_wrapper->GetSelectedCount(), 0);
}

TEST_F(ListViewTest, KeepingTheSelectionDeletesTheOthersAndRowsStayWithTheirOwnerWhenAsked) {
    TestRow* keep = Add("keep");
    Add("drop");
    m_wrapper->SelectItem(0);
    m_wrapper->KeepSelected();
    EXPECT_EQ(Names(), std::vector<std::string>{"keep"});
    // The kept item loses its selection, so a Delete that follows has nothing to remove.
    EXPECT_EQ(m_wrapper->GetSelectedCount(), 0);
    EXPECT_EQ(TestRow::alive, 1);

    // From here on, removing an item leaves its row alive, and the test has to delete it before
    // TearDown counts the rows.
    m_wrapper->SetDeleteRows(FALSE);
    m_wrapper->DeleteAllItems();
    EXPECT_EQ(TestRow::alive, 1);
    delete keep;
}

TEST_F(ListViewTest, ClicksReachTheirRowsAndARightClickOnEmptySpaceTheDialog) {
    TestRow* row = Add("row");
    ClickAt(CellPoint(0, 1), VK_RBUTTON);
    EXPECT_EQ(row->clicks, std::vector<std::string>{"rclick"});
    EXPECT_EQ(Got(CListViewCtrl::kEmptySpaceRClick), 0);

    // The dialog's top is at 100, so y = 350 is 250 pixels down the 300-pixel list: still inside
    // it, but under the row.
    ClickAt(POINT{300, 350}, VK_RBUTTON);  // below the only row
    EXPECT_EQ(Got(CListViewCtrl::kEmptySpaceRClick), 1);
    EXPECT_EQ(row->clicks.size(), 1U);

    // Column 2 has no text, but with full-row selection a click there still belongs to the row.
    ClickAt(CellPoint(0, 2));
    EXPECT_EQ(row->clicks.back(), "click");
    EXPECT_EQ(row->selections, std::vector<BOOL>{TRUE});
    EXPECT_EQ(m_wrapper->GetFirstSelectedRow(), row);
    NMITEMACTIVATE activation{};
    activation.iItem = 0;
    // Called directly, because ClickAt lets the double-click time run out after a click. The 1 is
    // the row's own answer; without an activation no row is asked and the answer is 0.
    EXPECT_EQ(m_wrapper->OnDblClick(kListId, &activation), 1);
    EXPECT_EQ(row->clicks.back(), "dbl");
    EXPECT_EQ(m_wrapper->OnDblClick(kListId, nullptr), 0);
}

TEST_F(ListViewTest, RowsAreFoundByTheirTextInAnyCase) {
    // Gives the search for an empty text a row that would match it, so the -1 below is a real
    // refusal.
    Add("");
    TestRow* second = Add("Headset");
    EXPECT_EQ(m_wrapper->FindItemIndex("HEADSET", 1), 1);
    EXPECT_EQ(m_wrapper->FindItem("headset", 1), second);
    EXPECT_EQ(m_wrapper->FindItemIndex("", 1), -1) << "empty texts are never found";
    // The search looks in the column asked for alone, and these rows have no text in column 2.
    EXPECT_EQ(m_wrapper->FindItemIndex("Headset", 2), -1);
    EXPECT_EQ(m_wrapper->GetItemData(5), nullptr);
    m_wrapper->DeleteItem(1);
    // second was freed with its item, so from here the row may be looked for by text but not
    // through that pointer.
    EXPECT_EQ(m_wrapper->FindItemIndex("Headset", 1), -1);
}

}  // namespace
}  // namespace client_test
