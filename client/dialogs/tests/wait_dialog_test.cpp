// The verification wait dialog on a virtual clock, against a service end of the mailbox: the
// countdown and its stop, the service's answers, the pause around a question, the hidden mode's
// reports to the search dialog, and the start without an adapter.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "client/core/DataPool.h"
#include "client/core/PipePaket.h"
#include "client/dialogs/WaitDlg.h"
#include "client/dialogs/tests/dialog_fixture.h"
#include "lib/classlib/tests/machine_fixture.h"
#include "platform/base/clock.h"
#include "platform/ui/scripted_ui.h"

namespace {

using namespace dialogs_test;
using zeq::ui::test::UiTest;

constexpr DWORD kDeviceHandle = 0x5A;
constexpr BYTE kAddress[6] = {0x55, 0x44, 0x33, 0x22, 0x11, 0x00};  // 00:11:22:33:44:55
constexpr BYTE kOther[6] = {0x66, 0x44, 0x33, 0x22, 0x11, 0x00};
constexpr int kGerman = 0;
constexpr int kWaitEnglish = 1;

// The record the pool forwards, from its code field on.
std::vector<BYTE> Forwarded(DWORD code, DWORD result, const BYTE* address, size_t at) {
    std::vector<BYTE> record(kWaitAnswerSize);
    std::memcpy(record.data(), &code, sizeof code);
    std::memcpy(record.data() + 4, &result, sizeof result);
    std::memcpy(record.data() + at, address, 6);
    return record;
}

class WaitDialogTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        DataPool().CreateTextTable(kWaitEnglish, 0, 0);
        SetWaitTime("3");
        DataPool().ClientList().AddOrUpdateDevice("00:AA:BB:CC:DD:EE", kDeviceHandle);
        Sent();
        // The mailbox finds its peer on the real clock; the countdown runs on a virtual one.
        m_clock.emplace();
    }
    // One service end for the suite: the pool's mailbox opens once.
    static void SetUpTestSuite() { s_service = OpenServiceEnd(); }
    static void TearDownTestSuite() { CloseServiceEnd(s_service); }
    void TearDown() override {
        m_clock.reset();
        DataPool().SetWindow(CDataPool::kSearchDialog, nullptr);
        std::filesystem::remove(classlib_test::LinuxPath(DataPool().GetIniPath()));
        UiTest::TearDown();
    }
    static void SetWaitTime(const char* seconds) {
        std::ofstream(classlib_test::LinuxPath(DataPool().GetIniPath()))
            << "[Settings]\nWaitVerifyTime=" << seconds << "\n";
    }
    std::unique_ptr<DialogThread> Verify(BOOL visible, const BYTE* address = kAddress) {
        m_window = nullptr;
        auto thread = std::make_unique<DialogThread>([this, visible, address] {
            return ShowWaitDlg(nullptr, m_answer, &m_window, address, FALSE, visible);
        });
        EXPECT_TRUE(WaitUntil([&] { return Window() != nullptr; }));
        return thread;
    }
    // The dialog's window as its thread wrote it.
    HWND Window() { return std::atomic_ref<HWND>(m_window).load(); }
    std::string Remaining() { return ItemText(m_window, CWaitDlg::kRemainingText); }
    // The requests the service got since the last look, by code.
    static std::vector<DWORD> Sent() {
        std::vector<DWORD> codes;
        for (const PipePaket& r : s_service->AllBefore(DataPool().Pipe())) {
            codes.push_back(r.header.whatToDo);
        }
        return codes;
    }
    void Tick() { (**m_clock).AdvanceMs(CWaitDlg::kTimerPeriod); }
    // Moves the clock a second on and waits for the label to read `text`.
    void TickTo(const std::string& text) {
        Tick();
        EXPECT_TRUE(WaitUntil([&] { return Remaining() == text; })) << Remaining();
    }

    std::optional<zeq::ScopedVirtualClock> m_clock;
    static inline ServiceEnd* s_service = nullptr;
    BYTE m_answer[kWaitAnswerSize] = {};
    HWND m_window = nullptr;
};

// Three seconds count down 3, 2, 1, 0 a second apart, then the stop goes out; Cancel while it is
// pending is ignored, and the service's stop confirmation ends the dialog with 2 and the
// dialog's address in the answer.
TEST_F(WaitDialogTest, TheCountdownRunsOutAndStopsTheVerification) {
    DataPool().CreateTextTable(kGerman, 0, 0);
    auto verifying = Verify(TRUE);
    EXPECT_TRUE(WaitUntil([&] { return Remaining() == "3 Sekunden"; })) << Remaining();
    EXPECT_EQ(Sent(), std::vector<DWORD>{ID_START_VERIFY_REQ});
    TickTo("2 Sekunden");
    TickTo("1 Sekunde");
    TickTo("0 Sekunden");
    EXPECT_TRUE(WaitUntil([&] {
        return ItemText(m_window, CWaitDlg::kAddressText) == DataPool().GetText(335);
    }));
    EXPECT_EQ(Sent(), std::vector<DWORD>{ID_STOP_VERIFY_REQ});
    SendMessageA(m_window, WM_COMMAND, IDCANCEL, 0);
    Tick();
    EXPECT_EQ(Sent(), std::vector<DWORD>{});  // no second stop

    const std::vector<BYTE> stopped = Forwarded(ID_STOP_VERIFY_CONF, 0, kOther, 8);
    DataPool().ForwardPaket(ID_STOP_VERIFY_CONF, stopped.data());
    EXPECT_EQ(verifying->Join(), 2);
    EXPECT_EQ(m_answer[0], ID_STOP_VERIFY_CONF);
    EXPECT_EQ(std::memcmp(m_answer + 8, kAddress, 6), 0);
    EXPECT_EQ(Window(), nullptr);
}

// An indication for another device changes nothing; the pause freezes the countdown until the
// resume; the indication for this device ends the dialog with 1 and its record.
TEST_F(WaitDialogTest, OnlyThisDevicesIndicationEndsTheWaitAndThePauseFreezesIt) {
    auto verifying = Verify(TRUE);
    EXPECT_TRUE(WaitUntil([&] { return Remaining() == "3 seconds"; }));
    const std::vector<BYTE> other = Forwarded(ID_VERIFY_IND, 0, kOther, 32);
    DataPool().ForwardPaket(ID_VERIFY_IND, other.data());
    SendMessageA(m_window, WM_APP_WAIT_PAUSE, 0, 0);
    for (int i = 0; i < 5; ++i) {
        Tick();
    }
    SendMessageA(m_window, WM_NULL, 0, 0);
    EXPECT_EQ(Remaining(), "3 seconds");
    SendMessageA(m_window, WM_APP_WAIT_RESUME, 0, 0);
    TickTo("2 seconds");

    const std::vector<BYTE> verified = Forwarded(ID_VERIFY_IND, 0, kAddress, 32);
    DataPool().ForwardPaket(ID_VERIFY_IND, verified.data());
    EXPECT_EQ(verifying->Join(), 1);
    EXPECT_EQ(m_answer[0], ID_VERIFY_IND);
    EXPECT_EQ(std::memcmp(m_answer + 32, kAddress, 6), 0);
}

// A failed start confirmation and a management disconnect end the wait with 2; a countdown of
// 0 seconds stops at the first tick.
TEST_F(WaitDialogTest, AFailedStartADisconnectAndAZeroCountdownEndTheWait) {
    {
        auto verifying = Verify(TRUE);
        const std::vector<BYTE> refused = Forwarded(ID_START_VERIFY_CONF, 7, kAddress, 8);
        DataPool().ForwardPaket(ID_START_VERIFY_CONF, refused.data());
        EXPECT_EQ(verifying->Join(), 2);
        EXPECT_EQ(m_answer[4], 7);
    }
    {
        auto verifying = Verify(TRUE);
        const std::vector<BYTE> gone(kWaitAnswerSize);
        DataPool().ForwardPaket(ID_MANAGEMENT_DISCONNECT_IND, gone.data());
        EXPECT_EQ(verifying->Join(), 2);
    }
    SetWaitTime("0");
    auto verifying = Verify(TRUE);
    EXPECT_TRUE(WaitUntil([&] { return Remaining() == "0 seconds"; }));
    Sent();
    Tick();
    EXPECT_TRUE(WaitUntil([&] {
        return ItemText(m_window, CWaitDlg::kAddressText) == DataPool().GetText(335);
    }));
    EXPECT_EQ(Sent(), std::vector<DWORD>{ID_STOP_VERIFY_REQ});
    EXPECT_EQ(ShowWaitDlg(nullptr, nullptr, nullptr, nullptr, TRUE, TRUE), 0);
    EXPECT_EQ(verifying->Join(), 2);
}

// Hidden, the dialog reports the seconds left and the stop to the search dialog and stays
// hidden when shown.
TEST_F(WaitDialogTest, HiddenTheDialogReportsToTheSearchDialog) {
    std::vector<std::pair<UINT, LPARAM>> reports;
    const HWND search = MakeAt(0, 0, 50, 50, WS_POPUP);
    for (const UINT message : {WM_APP_WAIT_REMAINING, WM_APP_WAIT_STOPPING}) {
        zeq::ui::test::Recorder::Get().On(message, [&reports, message](HWND, WPARAM, LPARAM l) {
            reports.emplace_back(message, l);
            return LRESULT{0};
        });
    }
    DataPool().SetWindow(CDataPool::kSearchDialog, search);
    auto verifying = Verify(FALSE);
    EXPECT_TRUE(WaitUntil([&] { return reports.size() == 1; }));
    ShowWindow(m_window, SW_SHOW);
    EXPECT_FALSE(IsWindowVisible(m_window));
    for (size_t seen = 2; seen <= 3; ++seen) {
        Tick();
        EXPECT_TRUE(WaitUntil([&] { return reports.size() == seen; }));
    }
    Tick();
    EXPECT_TRUE(WaitUntil([&] { return reports.size() == 6; }));
    EXPECT_EQ(reports, (std::vector<std::pair<UINT, LPARAM>>{{WM_APP_WAIT_REMAINING, 3},
                                                             {WM_APP_WAIT_REMAINING, 2},
                                                             {WM_APP_WAIT_REMAINING, 1},
                                                             {WM_APP_WAIT_REMAINING, 0},
                                                             {WM_APP_WAIT_REMAINING, 0},
                                                             {WM_APP_WAIT_STOPPING, 0}}));
    EXPECT_FALSE(IsWindowVisible(m_window));
    PostMessageA(m_window, WM_APP_WAIT_END, 2, 0);
    EXPECT_EQ(verifying->Join(), 2);
}

// Without an adapter the wait says the operation is not available and ends unstarted; a zero
// address ends it unstarted too.
TEST_F(WaitDialogTest, WithoutAnAdapterOrAddressNothingStarts) {
    constexpr BYTE kZero[6] = {};
    EXPECT_EQ(Verify(TRUE, kZero)->Join(), 0);
    DataPool().CreateTextTable(kGerman, 0, 0);
    zeq::ui::ScriptedUi boxes;
    boxes.Answer(zeq::ui::ModalKind::MessageBox, IDOK);
    CClientRecord* adapter = DataPool().GetClientAt(0);
    adapter->SetInt(kCpDeviceHandle, 0);
    EXPECT_EQ(Verify(TRUE)->Join(), 0);
    adapter->SetInt(kCpDeviceHandle, kDeviceHandle);
    ASSERT_EQ(boxes.Calls().size(), 1u);
    EXPECT_NE(boxes.Calls()[0].text.find(std::string("'") + DataPool().GetText(158) + "'"),
              std::string::npos)
        << boxes.Calls()[0].text;
    EXPECT_EQ(Sent(), std::vector<DWORD>{});
}

}  // namespace
