#pragma once
// The dialogs' tests: a dialog runs modally on a thread of its own (as the PIN and confirmation
// questions run on the mailbox reader), owned by a window of the test's thread; the test types
// into it through the input devices and reads its controls.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "client/core/DataPool.h"
#include "client/core/tests/service_end.h"
#include "platform/ui/commctrl.h"
#include "platform/ui/input_injector.h"
#include "platform/ui/tests/ui_test_support.h"

namespace dialogs_test {

template <typename Condition>
bool WaitUntil(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        zeq::ui::test::PumpPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Runs a Show function on a thread of its own; the result once it returned.
class DialogThread {
public:
    explicit DialogThread(std::function<INT_PTR()> show)
        : m_thread([this, show = std::move(show)] {
              m_result = show();
              m_done = true;
          }) {}
    ~DialogThread() { Join(); }
    DialogThread(const DialogThread&) = delete;
    DialogThread& operator=(const DialogThread&) = delete;
    INT_PTR Join() {
        if (m_thread.joinable()) {
            EXPECT_TRUE(WaitUntil([this] { return m_done.load(); }));
            m_thread.join();
        }
        return m_result;
    }

private:
    std::atomic<bool> m_done = false;
    INT_PTR m_result = -1;
    std::thread m_thread;
};

inline void Key(BYTE key) {
    zeq::ui::InjectKey(key, true);
    zeq::ui::InjectKey(key, false);
}

// Types digits and upper-case letters as keys.
inline void Type(const std::string& text) {
    for (const char c : text) {
        Key(static_cast<BYTE>(c));
    }
}

inline void ClickOn(HWND control) {
    RECT r{};
    GetWindowRect(control, &r);
    zeq::ui::InjectClick((r.left + r.right) / 2, (r.top + r.bottom) / 2);
}

inline std::string Text(HWND window) {
    char text[2048] = {};
    GetWindowTextA(window, text, sizeof text);
    return text;
}

inline std::string ItemText(HWND dialog, int id) { return Text(GetDlgItem(dialog, id)); }

// The window in the pool's slot once it is there and has the focus in it.
inline HWND WaitForSlot(CDataPool::WindowSlot slot) {
    HWND window = nullptr;
    EXPECT_TRUE(WaitUntil([&] {
        window = DataPool().GetWindow(slot);
        return window != nullptr && IsWindowVisible(window) && GetForegroundWindow() == window;
    }));
    return window;
}

// A location of the pool's, which owns it.
inline CHabitat* NewHabitat(const char* name) {
    auto* habitat = new CHabitat;
    habitat->SetName(name);
    DataPool().AddHabitat(habitat);
    return habitat;
}

// Takes out of the pool every location, device, connection entry and adapter a test put there:
// the pool is the program's, so the next test in the process starts from empty lists again (and
// its own locations of the same names are added, not refused).
inline void EmptyPool() {
    CDataPool& pool = DataPool();
    pool.SetCurrentHabitat(nullptr);
    while (pool.GetHabitatCount() > 0) {
        const CStr name(pool.GetHabitatAt(0)->GetName());
        ASSERT_TRUE(pool.DeleteHabitat(name.GetBuffer())) << name.GetBuffer();
    }
    while (pool.GetApCount() > 0) {
        const CStr address(pool.GetApAt(0)->GetText(kRpAddress));
        ASSERT_TRUE(pool.DeleteAp(address.GetBuffer())) << address.GetBuffer();
    }
    pool.GetHabitatList()->ClearEntries();
    while (pool.GetClientCount() > 0) {
        const CStr address(pool.GetClientAt(0)->GetText(kCpAddress));
        ASSERT_TRUE(pool.ClientList().DeleteByAddress(address.GetBuffer())) << address.GetBuffer();
    }
}

// A suite's service end of the mailbox (the pool's mailbox opens once a program), found by the
// pool's end, once the pool has handled the connection: a record sent from now on is not held for
// a later one, and the connection's own record does not arrive in the middle of a test.
inline ServiceEnd* OpenServiceEnd() {
    auto* service = new ServiceEnd;
    EXPECT_TRUE(DataPool().CreatePipe());
    EXPECT_TRUE(service->WaitForClient());
    EXPECT_TRUE(WaitUntil([] { return DataPool().IsPipeConnected() != FALSE; }));
    return service;
}

inline void CloseServiceEnd(ServiceEnd* service) {
    DataPool().Pipe().Close();
    delete service;
}

// The titles of a list view's first COUNT columns.
inline std::vector<std::string> ColumnTitles(HWND list, int count) {
    std::vector<std::string> titles;
    for (int i = 0; i < count; ++i) {
        char text[128] = {};
        LVCOLUMNA column{};
        column.mask = LVCF_TEXT;
        column.pszText = text;
        column.cchTextMax = sizeof text;
        EXPECT_TRUE(SendMessageA(list, LVM_GETCOLUMNA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&column)));
        titles.emplace_back(text);
    }
    return titles;
}

}  // namespace dialogs_test
