#pragma once
// A list view in a dialog-like host window that passes the list's notifications to its wrapper,
// as the client's dialogs do, with helpers that click and type on it through the input path.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "client/ListViewCtrl.h"
#include "platform/base/clock.h"
#include "platform/ui/input_injector.h"
#include "platform/ui/system_tables.h"
#include "platform/ui/tests/ui_test_support.h"

namespace client_test {

inline constexpr int kListId = 200;

class ListViewFixture : public zeq::ui::test::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        zeq::ui::ResetSystemTables();
        const INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_LISTVIEW_CLASSES};
        ASSERT_TRUE(InitCommonControlsEx(&init));
        m_dialog = MakeAt(100, 100, 400, 300, WS_POPUP | WS_VISIBLE);
        m_list = Keep(CreateWindowExA(0, WC_LISTVIEWA, "", WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_SHOWSELALWAYS, 0,
                                      0, 400, 300, m_dialog, reinterpret_cast<HMENU>(kListId), nullptr, nullptr));
        ASSERT_NE(m_list, nullptr);
        zeq::ui::test::PumpPending();
        zeq::ui::test::Recorder::Get().Reset();
        zeq::ui::test::Recorder::Get().On(WM_NOTIFY, [this](HWND, WPARAM w, LPARAM l) -> LRESULT {
            return m_wrapper ? m_wrapper->OnNotify(w, reinterpret_cast<NMHDR*>(l)) : 0;
        });
    }
    void TearDown() override {
        m_wrapper.reset();
        UiTest::TearDown();
    }

    // The wrapper takes four columns: the image, name, profiles and address.
    void Wrap(std::unique_ptr<CListViewCtrl> wrapper) {
        m_wrapper = std::move(wrapper);
        const ListColumnByText columns[] = {{10, ""}, {40, "Name"}, {30, "Profiles"}, {20, "Address"}};
        ASSERT_TRUE(m_wrapper->SetColumnsByText(columns, 4));
    }

    // Screen point inside an item's cell.
    POINT CellPoint(int index, int column) const {
        RECT cell{};
        cell.top = column;
        cell.left = LVIR_BOUNDS;
        SendMessageA(m_list, LVM_GETSUBITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&cell));
        POINT p{(cell.left + cell.right) / 2, (cell.top + cell.bottom) / 2};
        ClientToScreen(m_list, &p);
        return p;
    }
    HWND Header() const { return reinterpret_cast<HWND>(SendMessageA(m_list, LVM_GETHEADER, 0, 0)); }
    RECT HeaderItem(int column) const {
        RECT r{};
        SendMessageA(Header(), HDM_GETITEMRECT, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&r));
        MapWindowPoints(Header(), nullptr, reinterpret_cast<POINT*>(&r), 2);
        return r;
    }
    int ColumnWidth(int column) const {
        return static_cast<int>(SendMessageA(m_list, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(column), 0));
    }
    // A press and release of a button at a screen point, then the messages handled; the next
    // click comes after the double-click time.
    void ClickAt(POINT p, int button = VK_LBUTTON) {
        zeq::ui::InjectClick(p.x, p.y, button);
        zeq::ui::test::PumpPending();
        m_clock->AdvanceMs(GetDoubleClickTime() + 1);
    }
    // Keys typed to the list (held modifier first).
    void Type(BYTE key, BYTE modifier = 0) {
        SetFocus(m_list);
        if (modifier) {
            zeq::ui::InjectKey(modifier, true);
        }
        zeq::ui::InjectKey(key, true);
        zeq::ui::InjectKey(key, false);
        if (modifier) {
            zeq::ui::InjectKey(modifier, false);
        }
        zeq::ui::test::PumpPending();
    }
    // How often the dialog got a message.
    int Got(UINT message) const {
        int count = 0;
        for (const auto& r : zeq::ui::test::Recorder::Get().Log()) {
            count += r.window == m_dialog && r.message == message ? 1 : 0;
        }
        return count;
    }

    zeq::ScopedVirtualClock m_clock;
    HWND m_dialog = nullptr;
    HWND m_list = nullptr;
    std::unique_ptr<CListViewCtrl> m_wrapper;
};

}  // namespace client_test
