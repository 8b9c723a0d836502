// The check-box list: state images on enable and disable, toggles by click and space key with the
// owner's callback, the owner-drawn rule.
#include "lib/shared/zeqhemi/check_list.h"

#include <utility>
#include <vector>

#include "lib/shared/zeqhemi/tests/controls_fixture.h"

namespace {

using zeq::hemi::test::ControlsTest;

class CheckListTest : public ControlsTest {
protected:
    void Make(DWORD extraStyle = 0) {
        ASSERT_TRUE(m_list.Create(WS_CHILD | WS_VISIBLE | WS_BORDER | LVS_REPORT | LVS_NOCOLUMNHEADER |
                                      LVS_SHOWSELALWAYS | extraStyle,
                                  CRect(10, 10, 250, 150), &m_parent, 1));
        m_list.InsertColumn(0, "", LVCFMT_LEFT, 200);
        for (const char* text : {"first", "second", "third"}) {
            m_list.InsertItem(m_list.GetItemCount(), text);
        }
        m_list.Init(&CheckListTest::Toggled, this);
        Pump();
    }
    static void Toggled(void* context, int item, bool checked) {
        static_cast<CheckListTest*>(context)->m_toggles.emplace_back(item, checked);
    }
    std::vector<UINT> Images() const {
        std::vector<UINT> out;
        for (int i = 0; i < m_list.GetItemCount(); ++i) {
            out.push_back(m_list.GetItemState(i, LVIS_STATEIMAGEMASK) >> 12);
        }
        return out;
    }
    CPoint StateIconOf(int item) const {
        CRect row;
        m_list.GetItemRect(item, &row, LVIR_BOUNDS);
        return CPoint(row.left + 8, (row.top + row.bottom) / 2);
    }
    CPoint LabelOf(int item) const {
        CRect label;
        m_list.GetItemRect(item, &label, LVIR_LABEL);
        return CPoint(label.left + 20, (label.top + label.bottom) / 2);
    }
    int Selected() const { return m_list.GetNextItem(-1, LVNI_SELECTED); }

    CListCtrlWithCheck m_list;
    std::vector<std::pair<int, bool>> m_toggles;
};

TEST_F(CheckListTest, TheStateImagesComeFromBitmap2000) {
    Make();
    const HIMAGELIST images = reinterpret_cast<HIMAGELIST>(m_list.SendMessage(LVM_GETIMAGELIST, LVSIL_STATE));
    ASSERT_NE(images, nullptr);
    EXPECT_EQ(ImageList_GetImageCount(images), 4);
    int width = 0;
    int height = 0;
    ASSERT_TRUE(ImageList_GetIconSize(images, &width, &height));
    EXPECT_EQ(CSize(width, height), CSize(16, 16));
}

TEST_F(CheckListTest, EnableAndDisableChangeOnlyTheLook) {
    struct Case {
        const char* name;
        bool disabledLook;
        std::vector<UINT> disabled;  // items checked, unchecked, checked
        std::vector<UINT> enabledAgain;
    };
    const Case cases[] = {
        {"with the disabled look", true, {4, 3, 4}, {2, 1, 2}},
        {"without", false, {2, 1, 2}, {2, 1, 2}},
    };
    for (const Case& c : cases) {
        Make();
        m_list.SetCheck(0, true, c.disabledLook, true);
        m_list.SetCheck(1, false, c.disabledLook, true);
        m_list.SetCheck(2, true, c.disabledLook, true);
        EXPECT_EQ(Images(), (std::vector<UINT>{2, 1, 2})) << c.name;
        m_list.EnableWindow(FALSE);
        EXPECT_EQ(Images(), c.disabled) << c.name;
        EXPECT_TRUE(m_list.IsChecked(0) && !m_list.IsChecked(1)) << c.name;
        m_list.EnableWindow(TRUE);
        EXPECT_EQ(Images(), c.enabledAgain) << c.name;
        m_list.DestroyWindow();
    }
}

TEST_F(CheckListTest, SetCheckDisabledAndTogglesWhileDisabledKeepTheirState) {
    Make();
    m_list.SetCheck(0, true, true, false);
    m_list.SetCheck(1, false, true, false);
    EXPECT_EQ(Images(), (std::vector<UINT>{4, 3, 0}));
    m_list.EnableWindow(FALSE);
    m_list.ToggleCheckItem(1);  // always the enabled images, even under the disabled look
    m_list.ToggleCheckItem(0);
    EXPECT_EQ(Images(), (std::vector<UINT>{1, 2, 3}));
    m_list.EnableWindow(TRUE);  // the toggled item stays checked
    EXPECT_EQ(Images(), (std::vector<UINT>{1, 2, 1}));
}

TEST_F(CheckListTest, ClicksToggleOnTheCheckBoxAndSelectOnTheLabel) {
    struct Case {
        const char* name;
        DWORD style;
        bool onStateIcon;  // else on the label
        bool toggles;
    };
    const Case cases[] = {
        {"report, state icon", 0, true, true},
        {"report, label", 0, false, false},
        {"owner-drawn, left of the icon", LVS_OWNERDRAWFIXED, true, true},
        {"owner-drawn, label", LVS_OWNERDRAWFIXED, false, false},
    };
    for (const Case& c : cases) {
        Make(c.style);
        m_toggles.clear();
        m_list.SetCheck(1, false, false, true);
        const CPoint at = c.onStateIcon ? StateIconOf(1) : LabelOf(1);
        UINT hit = 0;
        EXPECT_EQ(m_list.HitTest(at, &hit), 1) << c.name;
        EXPECT_EQ(hit, c.style ? LVHT_ONITEM : c.onStateIcon ? LVHT_ONITEMSTATEICON : LVHT_ONITEMLABEL) << c.name;
        Click(m_list, at);
        if (c.toggles) {
            EXPECT_EQ(m_toggles, (std::vector<std::pair<int, bool>>{{1, true}})) << c.name;
            EXPECT_TRUE(m_list.IsChecked(1)) << c.name;
            EXPECT_EQ(Selected(), -1) << c.name;  // the click is consumed
        } else {
            EXPECT_TRUE(m_toggles.empty()) << c.name;
            EXPECT_FALSE(m_list.IsChecked(1)) << c.name;
            EXPECT_EQ(Selected(), 1) << c.name;
        }
        m_list.DestroyWindow();
    }
}

TEST_F(CheckListTest, SpaceTogglesTheFirstSelectedItem) {
    Make();
    m_list.SetCheck(0, false, false, true);
    m_list.SetCheck(2, true, false, true);
    SetFocus(m_list);
    Key(VK_SPACE);  // nothing selected: default handling only
    EXPECT_TRUE(m_toggles.empty());
    EXPECT_EQ(Images(), (std::vector<UINT>{1, 0, 2}));

    m_list.SetItemState(2, LVIS_SELECTED, LVIS_SELECTED);
    m_list.SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
    Key(VK_SPACE);
    EXPECT_EQ(m_toggles, (std::vector<std::pair<int, bool>>{{0, true}}));
    Key('a');  // other characters: default handling
    EXPECT_EQ(m_toggles.size(), 1u);
    EXPECT_EQ(Images(), (std::vector<UINT>{2, 0, 2}));
}

}  // namespace
