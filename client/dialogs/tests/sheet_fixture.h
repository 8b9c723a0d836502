#pragma once
// The device sheets' tests: a sheet runs modally on a thread of its own over an owner of the
// test's thread, against a service end of the mailbox that keeps what the client sends; the
// data pool holds a local adapter, two locations and a phone.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/core/DataPool.h"
#include "client/core/PipePaket.h"
#include "client/dialogs/tests/dialog_fixture.h"
#include "platform/ui/commctrl.h"

namespace dialogs_test {

class SheetTest : public zeq::ui::test::UiTest {
protected:
    static constexpr DWORD kDeviceHandle = 0x5A;
    static constexpr const char* kPhone = "00:11:22:33:44:55";

    static void SetUpTestSuite() { s_service = OpenServiceEnd(); }
    static void TearDownTestSuite() { CloseServiceEnd(s_service); }
    void SetUp() override {
        UiTest::SetUp();
        CDataPool& pool = DataPool();
        pool.CreateTextTable(1, 0, 0);
        const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX),
                                            ICC_UPDOWN_CLASS | ICC_LISTVIEW_CLASSES};
        InitCommonControlsEx(&controls);
        m_owner = MakeAt(0, 0, 200, 100, WS_POPUP | WS_VISIBLE);
        m_client = pool.ClientList().AddOrUpdateDevice("00:AA:BB:CC:DD:EE", kDeviceHandle);
        m_client->SetText(kCpName, "Desk");
        m_client->SetText(kCpComment, "Mine");
        m_client->SetInt(kCpProfileMask, 0xFFFF);
        m_office = NewHabitat("Office");
        m_home = NewHabitat("Home");
        auto* phone = new CApRecord;
        phone->SetText(kRpAddress, kPhone);
        phone->SetText(kRpName, "Phone");
        phone->SetProfileSlot(0, 4, "Serial");
        phone->SetProfileSlot(1, 2, "Dialup");
        phone->SetProfileSlot(2, 1, "CIP");
        phone->SetProfileSlot(3, 10, "NAP");
        m_phone = pool.StoreAp(phone);
        m_office->AddDevice(m_phone, -1);
        pool.GetHabitatList()->AddConnectionEntry(new CConnectionEntry(kPhone, 4, "COM4", "Phone"));
        pool.GetHabitatList()->AddConnectionEntry(new CConnectionEntry(kPhone, 1, "ISDN1", "Phone"));
        pool.SetCurrentHabitat(m_office);
        Sent();
    }
    void TearDown() override {
        if (m_thread) {
            if (const HWND sheet = Sheet()) {
                PostMessageA(sheet, WM_COMMAND, IDCANCEL, 0);
            }
            m_thread->Join();
        }
        EmptyPool();
        UiTest::TearDown();
    }
    // Runs the Show function on its thread and waits for the sheet in its pool slot.
    HWND Open(std::function<INT_PTR()> show, CDataPool::WindowSlot slot) {
        m_slot = slot;
        m_thread = std::make_unique<DialogThread>(std::move(show));
        EXPECT_TRUE(WaitUntil([&] {
            const HWND sheet = Sheet();
            return sheet != nullptr && IsWindowVisible(sheet);
        }));
        return Sheet();
    }
    HWND Sheet() const { return DataPool().GetWindow(m_slot); }
    // Ends the sheet with the command and answers its result.
    INT_PTR Close(WORD command) {
        PostMessageA(Sheet(), WM_COMMAND, command, 0);
        const INT_PTR result = m_thread->Join();
        m_thread.reset();
        return result;
    }
    // The page of the sheet that holds the control.
    static HWND PageWith(HWND sheet, int controlId) {
        for (HWND child = GetWindow(sheet, GW_CHILD); child != nullptr;
             child = GetWindow(child, GW_HWNDNEXT)) {
            if (GetDlgItem(child, controlId) != nullptr) {
                return child;
            }
        }
        return nullptr;
    }
    // Sends a message to the sheet's thread and waits for it to be handled.
    static void Settle(HWND window) { SendMessageA(window, WM_NULL, 0, 0); }
    // The requests the service got since the last look, by code.
    static std::vector<DWORD> Sent() {
        std::vector<DWORD> codes;
        for (const PipePaket& r : SentRecords()) {
            codes.push_back(r.header.whatToDo);
        }
        return codes;
    }
    static std::vector<PipePaket> SentRecords() { return s_service->AllBefore(DataPool().Pipe()); }
    static bool Has(const std::vector<DWORD>& codes, DWORD code) {
        return std::find(codes.begin(), codes.end(), code) != codes.end();
    }

    static inline ServiceEnd* s_service = nullptr;
    HWND m_owner = nullptr;
    CClientRecord* m_client = nullptr;
    CHabitat* m_office = nullptr;
    CHabitat* m_home = nullptr;
    CApRecord* m_phone = nullptr;
    CDataPool::WindowSlot m_slot = CDataPool::kLocalSheet;
    std::unique_ptr<DialogThread> m_thread;
};

}  // namespace dialogs_test
