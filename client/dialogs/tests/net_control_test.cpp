// The PAN network list window: its rows from the fake PAN application (hemi_test_peer panserve)
// polled once a second, emptied when the application stops and back once it runs again (the other
// cases hold the polls on a virtual clock); the proxy held by one row at a time; the network test started with the row's
// address, or the notice for a row without one; hidden, never destroyed, by the user.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "client/ListItems.h"
#include "client/core/DataPool.h"
#include "client/core/PanRequests.h"
#include "client/dialogs/NetControl.h"
#include "client/dialogs/tests/dialog_fixture.h"
#include "lib/shared/zeqhemi/tests/peer.h"
#include "platform/base/clock.h"
#include "platform/base/machine.h"
#include "platform/ui/commctrl.h"
#include "platform/ui/scripted_ui.h"
#include "platform/ui/tests/gdi_test_support.h"

namespace {

using dialogs_test::WaitUntil;
using zeq::ui::ModalKind;

PanStatusEntry Entry(BYTE last, DWORD ipv4, const char* name, DWORD flag2 = 0) {
    PanStatusEntry entry{};
    entry.inUse = 1;
    entry.address[5] = last;
    entry.ipv4 = ipv4;
    entry.netmask = 0xFFFFFF00;
    entry.stateFlag[0] = 1;
    entry.stateFlag[1] = flag2;
    std::strncpy(entry.name, name, sizeof entry.name - 1);
    return entry;
}

class NetControlTest : public zeq::ui::test::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        DataPool().CreateTextTable(1, 0, 0);
        const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_LISTVIEW_CLASSES};
        InitCommonControlsEx(&controls);
        m_clock.emplace();
        m_window = ShowNetControl(nullptr, FALSE);
        ASSERT_NE(m_window, nullptr);
        m_net = static_cast<CNetControl*>(reinterpret_cast<CBaseDialog*>(GetWindowLongPtrA(m_window, GWLP_USERDATA)));
    }
    void TearDown() override {
        ShowNetControl(nullptr, TRUE);
        m_clock.reset();
        UiTest::TearDown();
    }
    std::vector<std::string> Rows() const {
        std::vector<std::string> rows;
        for (int i = 0; i < m_net->List()->GetItemCount(); ++i) {
            auto* row = static_cast<CPanListItem*>(m_net->List()->GetItemData(i));
            rows.push_back(std::string(row->m_name.GetBuffer()) + " " + row->m_ip.GetBuffer());
        }
        return rows;
    }
    CPanListItem* Row(int i) const { return static_cast<CPanListItem*>(m_net->List()->GetItemData(i)); }
    void Command(int row, UINT command) {
        m_net->List()->SelectItem(row);
        SendMessageA(m_window, WM_COMMAND, command, 0);
    }
    // Rows of a block: the host, one peer with a proxy on ports 8080/1080, one without, one
    // without an address.
    void FillRows() {
        PanStatusBlock block{};
        block.state = 1;
        block.local = Entry(1, 0xC0A80101, "host");
        block.remote[0] = Entry(2, 0xC0A80102, "one", 8080 | (1080u << 16));
        block.remote[1] = Entry(3, 0xC0A80103, "two", 3128);
        block.remote[2] = Entry(4, 0, "three");
        RefreshPanList(TRUE, &block);
        ASSERT_EQ(Rows(), (std::vector<std::string>{"HOST 192.168.1.1", "ONE 192.168.1.2", "TWO 192.168.1.3",
                                                    "THREE -"}));
    }

    std::optional<zeq::ScopedVirtualClock> m_clock;
    HWND m_window = nullptr;
    CNetControl* m_net = nullptr;
};

// On the real clock: the poll waits for the application's answer.
TEST_F(NetControlTest, TheRowsFollowThePanApplication) {
    m_clock.reset();
    ShowNetControl(nullptr, TRUE);
    m_window = ShowNetControl(nullptr, FALSE);
    m_net = static_cast<CNetControl*>(reinterpret_cast<CBaseDialog*>(GetWindowLongPtrA(m_window, GWLP_USERDATA)));
    EXPECT_FALSE(IsWindowVisible(m_window));
    EXPECT_EQ(DataPool().GetWindow(CDataPool::kNetworkView), m_window);
    {
        zeq::hemi::test::Peer pan({"panserve"});
        ASSERT_EQ(pan.ReadLine(), "ready");
        EXPECT_TRUE(WaitUntil([&] { return Rows() == std::vector<std::string>{"HOST 192.168.1.1", "PEER 192.168.1.2"}; }));
    }
    EXPECT_TRUE(WaitUntil([&] { return Rows().empty(); }));
    zeq::hemi::test::Peer again({"panserve"});
    ASSERT_EQ(again.ReadLine(), "ready");
    EXPECT_TRUE(WaitUntil([&] { return Rows().size() == 2; }));
}

TEST_F(NetControlTest, OneRowHoldsTheProxyAtATime) {
    FillRows();
    Command(1, CPanListItem::kProxyCommand);
    EXPECT_EQ(Row(1)->m_proxyMatch, 1u);
    Command(2, CPanListItem::kProxyCommand);
    EXPECT_EQ(Row(1)->m_proxyMatch, 0u);
    EXPECT_EQ(Row(2)->m_proxyMatch, 1u);
    Command(2, CPanListItem::kProxyCommand);
    EXPECT_EQ(Row(2)->m_proxyMatch, 0u);
    Command(3, CPanListItem::kProxyCommand);  // no address: nothing
    EXPECT_EQ(Row(3)->m_proxyMatch, 0u);
}

// The test starts "ping.exe <address> -n 20" from the Windows directory: a stand-in on the
// program path writes what it got; a row without address gets the notice instead.
TEST_F(NetControlTest, TheNetworkTestGetsTheRowsAddressOrTheNoticeShows) {
    const zeq::ui::test::TempFolder bin;
    const std::filesystem::path got = bin.Path() / "argv";
    {
        std::ofstream script(bin.Path() / "ping");
        script << "#!/bin/sh\necho \"$PWD|$*\" > '" << got.string() << "'\n";
    }
    std::filesystem::permissions(bin.Path() / "ping", std::filesystem::perms::owner_all);
    setenv("ZEQ_BIN_PATH", bin.Path().c_str(), 1);
    FillRows();
    {
        zeq::ui::ScriptedUi script;
        script.Answer(ModalKind::MessageBox, IDOK);
        Command(3, CPanListItem::kTestCommand);
        ASSERT_EQ(script.Calls().size(), 1u);
        EXPECT_EQ(script.Calls()[0].text, PoolText(220));
    }
    EXPECT_FALSE(std::filesystem::exists(got));
    Command(1, CPanListItem::kTestCommand);
    std::string line;
    ASSERT_TRUE(WaitUntil([&] {
        std::ifstream in(got);
        return std::getline(in, line) && !line.empty();
    }));
    EXPECT_EQ(line.substr(line.find('|')), "|192.168.1.2 -n 20");
    unsetenv("ZEQ_BIN_PATH");
}

TEST_F(NetControlTest, TheColumnsHaveTheirTitles) {
    EXPECT_EQ(dialogs_test::ColumnTitles(GetDlgItem(m_window, CNetControl::kList), 4),
              (std::vector<std::string>{"", "Computer Name", "Bluetooth address", "IP Address"}));
}

TEST_F(NetControlTest, TheUserOnlyHidesIt) {
    ShowWindow(m_window, SW_SHOW);
    SendMessageA(m_window, WM_COMMAND, IDCANCEL, 0);
    EXPECT_FALSE(IsWindowVisible(m_window));
    EXPECT_TRUE(IsWindow(m_window));
    ShowWindow(m_window, SW_SHOW);
    SendMessageA(m_window, WM_COMMAND, IDOK, 0);
    EXPECT_FALSE(IsWindowVisible(m_window));
    EXPECT_EQ(ShowNetControl(nullptr, FALSE), nullptr);  // one at a time
}

}  // namespace
