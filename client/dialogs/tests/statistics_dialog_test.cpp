// The connection monitor: statistics packets into values and curves (a foreign or zero handle
// and a failed confirmation change nothing; the first packets count against the zero windows),
// the time window edit, the data pool's words about the throughput test, OK storing the curve
// choice.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "client/core/DataPool.h"
#include "client/core/PipePaket.h"
#include "client/dialogs/StatisticsDlg.h"
#include "client/dialogs/tests/dialog_fixture.h"
#include "lib/classlib/tests/machine_fixture.h"
#include "platform/ui/commctrl.h"

namespace {

using namespace dialogs_test;
using zeq::ui::test::UiTest;

constexpr DWORD kHandle = 0x77;

// A forwarded statistics record: result, connection handle and the twelve words.
std::vector<BYTE> Statistics(DWORD code, DWORD result, DWORD handle, std::vector<DWORD> words) {
    std::vector<BYTE> record(CDataPool::kForwardedSize);
    std::memcpy(record.data(), &code, 4);
    std::memcpy(record.data() + 4, &result, 4);
    std::memcpy(record.data() + 24, &handle, 4);
    words.resize(12);
    std::memcpy(record.data() + 28, words.data(), 48);
    return record;
}

class StatisticsDialogTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        DataPool().CreateTextTable(1, 0, 0);
        // As the client program does at its start.
        const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_UPDOWN_CLASS};
        InitCommonControlsEx(&controls);
        m_owner = MakeAt(0, 0, 100, 100, WS_POPUP | WS_VISIBLE);
        m_device.SetText(kRpAddress, "00:11:22:33:44:55");
        m_device.SetText(kRpName, "Phone");
        m_device.SetProfileSlot(0, 1, "CIP");
        m_device.SetProfileValue(kRpConnectionHandle, 0, kHandle);
        m_device.SetInt(kRpConnectedProfiles, 1);
        m_dialog = std::make_unique<CStatisticsDlg>(&m_device, &m_client);
        m_thread = std::make_unique<DialogThread>(
            [this] { return m_dialog->Create(m_owner, CStatisticsDlg::kTemplate, TRUE, TRUE); });
        EXPECT_TRUE(WaitUntil([&] {
            m_window = DataPool().GetWindow(CDataPool::kStatisticsDialog);
            return m_window != nullptr && IsWindowVisible(m_window);
        }));
    }
    void TearDown() override {
        if (m_thread) {
            PostMessageA(m_window, WM_COMMAND, IDCANCEL, 0);
            m_thread->Join();
        }
        UiTest::TearDown();
    }
    void Forward(const std::vector<BYTE>& record) {
        DWORD code = 0;
        std::memcpy(&code, record.data(), 4);
        DataPool().ForwardPaket(code, record.data());
        SendMessageA(m_window, WM_NULL, 0, 0);
    }
    std::vector<std::string> Values() {
        std::vector<std::string> values;
        for (int i = 0; i < kStatCurves; ++i) {
            values.push_back(ItemText(m_window, CStatisticsDlg::kFirstValue + i));
        }
        return values;
    }

    HWND m_owner = nullptr;
    CApRecord m_device;
    CClientRecord m_client;
    std::unique_ptr<CStatisticsDlg> m_dialog;
    std::unique_ptr<DialogThread> m_thread;
    HWND m_window = nullptr;
};

TEST_F(StatisticsDialogTest, PacketsOfTheDevicesConnectionBecomeValues) {
    ASSERT_NE(m_window, nullptr);
    const std::vector<DWORD> local = {static_cast<DWORD>(-12), static_cast<DWORD>(-60), 30, 0,
                                      6, 10, 18, 30};
    Forward(Statistics(ID_STATISTIC_CLIENT_CONF, 0, 0x99, local));  // another connection
    Forward(Statistics(ID_STATISTIC_CLIENT_CONF, 0, 0, local));     // no connection
    Forward(Statistics(ID_STATISTIC_CLIENT_CONF, 5, kHandle, local));  // failed
    EXPECT_TRUE(WaitUntil([&] { return Values() == std::vector<std::string>(10); }));
    Forward(Statistics(ID_STATISTIC_CLIENT_CONF, 0, kHandle, local));
    // Against the zero windows: Tx errors 10 of 10 + 30, Rx errors 6 of 6 + 18.
    EXPECT_TRUE(WaitUntil([&] {
        return Values() == std::vector<std::string>{"-12", "-60", "25.00", "25.00", "30", "", "",
                                                    "", "", ""};
    })) << testing::PrintToString(Values());
    Forward(Statistics(ID_STATISTIC_REMOTE_IND, 0, kHandle, {4, static_cast<DWORD>(-80), 12, 0, 0, 1, 0, 0}));
    EXPECT_TRUE(WaitUntil([&] { return Values()[5] == "4" && Values()[7] == "100.00"; }))
        << testing::PrintToString(Values());
    EXPECT_EQ(m_dialog->Chart()->Samples(0).Samples().size(), 1u);
    EXPECT_EQ(m_dialog->Chart()->Samples(9).Samples().back().value, 12);
}

// The time window follows the edit within 30..120 only; an emptied edit changes nothing.
TEST_F(StatisticsDialogTest, TheTimeWindowFollowsTheEditInItsRange) {
    ASSERT_NE(m_window, nullptr);
    struct Case {
        const char* typed;
        int window;
    };
    for (const Case& c : {Case{"45", 45}, Case{"", 45}, Case{"5", 45}, Case{"500", 45},
                          Case{"30", 30}, Case{"120", 120}}) {
        SetDlgItemTextA(m_window, CStatisticsDlg::kTimeEdit, c.typed);
        SendMessageA(m_window, WM_NULL, 0, 0);
        EXPECT_EQ(m_dialog->Chart()->TimeWindow(), c.window) << c.typed;
    }
}

// The data pool's word that the connection went away unchecks and disables a test's box; a
// profile connection that came up enables it again. OK stores the curve choice.
TEST_F(StatisticsDialogTest, TheDataPoolsWordsAndOk) {
    ASSERT_NE(m_window, nullptr);
    const HWND outgoing = GetDlgItem(m_window, CStatisticsDlg::kOutgoing);
    EXPECT_TRUE(IsWindowEnabled(outgoing));
    SendMessageA(m_window, WM_COMMAND, CStatisticsDlg::kOutgoing, 1);
    EXPECT_FALSE(IsWindowEnabled(outgoing));
    EXPECT_EQ(SendMessageA(outgoing, BM_GETCHECK, 0, 0), BST_UNCHECKED);
    SendMessageA(m_window, WM_COMMAND, CStatisticsDlg::kOutgoing, 2);
    EXPECT_TRUE(IsWindowEnabled(outgoing));

    SendMessageA(GetDlgItem(m_window, CStatisticsDlg::kFirstCheck + 3), BM_CLICK, 0, 0);
    SendMessageA(m_window, WM_NULL, 0, 0);
    PostMessageA(m_window, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(m_thread->Join(), IDOK);
    m_thread.reset();
}

// The details toggle: a click hides the logging and throughput groups and ends the window at
// the line above them, OK staying; a second click brings all back at the full height.
TEST_F(StatisticsDialogTest, TheDetailsButtonFoldsTheGroupsUnderTheLine) {
    ASSERT_NE(m_window, nullptr);
    const HWND toggle = GetDlgItem(m_window, CStatisticsDlg::kDetails);
    const auto height = [&] {
        RECT r{};
        GetWindowRect(m_window, &r);
        return r.bottom - r.top;
    };
    const auto shown = [&](int id) { return IsWindowVisible(GetDlgItem(m_window, id)) != FALSE; };
    const int full = height();
    EXPECT_EQ(Text(toggle), "No Details");
    ClickOn(toggle);
    EXPECT_TRUE(WaitUntil([&] { return Text(toggle) == "Details"; }));
    RECT line{};
    RECT window{};
    GetWindowRect(GetDlgItem(m_window, CStatisticsDlg::kDetailsLine), &line);
    GetWindowRect(m_window, &window);
    EXPECT_LT(height(), full);
    EXPECT_GE(window.bottom, line.bottom);
    EXPECT_LT(window.bottom, line.bottom + 20);
    for (const int id : {CStatisticsDlg::kRecord, CStatisticsDlg::kOutgoing, CStatisticsDlg::kFileLabel, 589}) {
        EXPECT_FALSE(shown(id)) << id;
    }
    EXPECT_TRUE(shown(IDOK));
    EXPECT_TRUE(shown(CStatisticsDlg::kTimeEdit));
    ClickOn(toggle);
    EXPECT_TRUE(WaitUntil([&] { return Text(toggle) == "No Details"; }));
    EXPECT_EQ(height(), full);
    EXPECT_TRUE(shown(CStatisticsDlg::kRecord));
    EXPECT_TRUE(shown(CStatisticsDlg::kIncomingRate));
}

// The five quantities' labels show their English texts whole, and no control covers another
// (but the group boxes round their own; the range label "(30-120)" lay under the details button).
TEST_F(StatisticsDialogTest, TheLabelsFitAndNoControlCoversAnother) {
    ASSERT_NE(m_window, nullptr);
    for (const int id : {403, 404, 405, 406, 407, 442, 443}) {
        const HWND label = GetDlgItem(m_window, id);
        const std::string text = Text(label);
        RECT client{};
        GetClientRect(label, &client);
        const HDC dc = GetDC(label);
        const HGDIOBJ old =
            SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageA(label, WM_GETFONT, 0, 0)));
        SIZE size{};
        GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &size);
        SelectObject(dc, old);
        ReleaseDC(label, dc);
        EXPECT_FALSE(text.empty()) << id;
        EXPECT_LE(size.cx, client.right) << id << ": \"" << text << "\" " << size.cx << " pixels";
    }
    struct Placed {
        int id;
        RECT rect;
    };
    std::vector<Placed> placed;
    for (HWND c = GetWindow(m_window, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
        if (GetDlgCtrlID(c) == 453 || GetDlgCtrlID(c) == 271) {
            continue;  // the group boxes
        }
        Placed p{GetDlgCtrlID(c), {}};
        GetWindowRect(c, &p.rect);
        placed.push_back(p);
    }
    for (size_t i = 0; i < placed.size(); ++i) {
        for (size_t j = i + 1; j < placed.size(); ++j) {
            const RECT& a = placed[i].rect;
            const RECT& b = placed[j].rect;
            EXPECT_FALSE(a.left < b.right && b.left < a.right && a.top < b.bottom &&
                         b.top < a.bottom)
                << placed[i].id << " and " << placed[j].id;
        }
    }
}

}  // namespace

namespace {

// The balloon help's text by control: the throughput test's, the recording's (naming the folder
// the recording goes to) and the dialog's.
class BalloonRecordingDlg : public CStatisticsDlg {
public:
    using CStatisticsDlg::CStatisticsDlg;
    BOOL ShowHelpBalloon(int textId, int, int, LPCSTR text) override {
        shown = {textId, text != nullptr ? text : ""};
        return TRUE;
    }
    std::pair<int, std::string> shown;
};

TEST(StatisticsDialogHelp, EachControlHasItsBalloonText) {
    DataPool().CreateTextTable(0, 0, 0);
    CApRecord device;
    CClientRecord client;
    BalloonRecordingDlg dialog(&device, &client);
    for (const int id : {271, 401, 402, 448, 449, 400, 451, 453, 440, 384}) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(dialog.GetBalloonHelp(id, 10, 20));
        const bool throughput = id == 271 || (id >= 401 && id <= 402) || id == 448 || id == 449;
        const bool recording = id == 400 || id == 451 || id == 453;
        EXPECT_EQ(dialog.shown.first, throughput ? 331 : recording ? 330 : 182);
        if (recording) {
            EXPECT_NE(dialog.shown.second.find("'" + RecordingFolder() + "'"), std::string::npos)
                << dialog.shown.second;
        }
    }
}

}  // namespace
