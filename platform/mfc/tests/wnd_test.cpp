// Windows as objects: dispatch through a class's message map and its base's, the creation hook,
// and the per-thread handle map across subclassing, FromHandle and destruction.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/mfc/afxwin.h"

namespace {

constexpr char kClass[] = "MfcTestWindow";
constexpr UINT kNote = 0U - 900U;  // a notification code of the tests

// The class procedure: counts the messages it gets (the "previous procedure" of subclassed
// windows) and answers WM_CHAR with 7.
std::vector<UINT> g_classSaw;
LRESULT CALLBACK ClassProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    g_classSaw.push_back(m);
    return m == WM_CHAR ? 7 : DefWindowProcA(w, m, wp, lp);
}

class CBaseWnd : public CWnd {
public:
    std::vector<std::string> calls;

protected:
    void OnEnable(BOOL enable) { calls.push_back(enable ? "base enable" : "base disable"); }
    void OnChar(UINT ch, UINT, UINT) { calls.push_back(std::string("base char ") + static_cast<char>(ch)); }
    BOOL OnNote(UINT id, NMHDR*, LRESULT* result) {
        calls.push_back("base note " + std::to_string(id));
        *result = 2;
        return TRUE;
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CBaseWnd, CWnd)
ON_WM_ENABLE()
ON_WM_CHAR()
ON_NOTIFY_EX_RANGE(kNote, 0, 0xFFFF, OnNote)
END_MESSAGE_MAP()

class CDerivedWnd : public CBaseWnd {
public:
    std::vector<UINT> seen;  // every message WindowProc got, creation's first
    LRESULT charDefault = 0;
    bool destroyed = false;

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        seen.push_back(message);
        return CBaseWnd::WindowProc(message, wParam, lParam);
    }
    void OnChar(UINT ch, UINT repeat, UINT) {
        calls.push_back(std::string("derived char ") + static_cast<char>(ch) + " x" + std::to_string(repeat));
        charDefault = Default();
    }
    // Ids 10-20; 15 is declined and goes on to the base's entry.
    BOOL OnNote(UINT id, NMHDR*, LRESULT* result) {
        if (id == 15) {
            return FALSE;
        }
        calls.push_back("derived note " + std::to_string(id));
        *result = 1;
        return TRUE;
    }
    void PostNcDestroy() override { destroyed = true; }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CDerivedWnd, CBaseWnd)
ON_WM_CHAR()
ON_NOTIFY_EX_RANGE(kNote, 10, 20, OnNote)
END_MESSAGE_MAP()

class WndTest : public testing::Test {
protected:
    void SetUp() override {
        g_classSaw.clear();
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = ClassProc;
        wc.lpszClassName = kClass;
        wc.hInstance = AfxGetInstanceHandle();  // the module windows are made for
        ASSERT_NE(RegisterClassExA(&wc), 0);
    }
    void TearDown() override {
        AfxDeleteTempMap();
        EXPECT_TRUE(UnregisterClassA(kClass, AfxGetInstanceHandle()));
    }
    static HWND Plain(HWND parent = nullptr, int id = 0) {
        return CreateWindowExA(0, kClass, "", parent ? WS_CHILD : WS_POPUP, 0, 0, 50, 50, parent,
                               reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), AfxGetInstanceHandle(), nullptr);
    }
    static LRESULT Notify(HWND window, UINT_PTR id) {
        NMHDR header{nullptr, id, kNote};
        return SendMessageA(window, WM_NOTIFY, id, reinterpret_cast<LPARAM>(&header));
    }
};

TEST_F(WndTest, CreateBindsTheObjectBeforeItsFirstMessage) {
    CDerivedWnd wnd;
    ASSERT_TRUE(wnd.CreateEx(0, kClass, "", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr));
    ASSERT_FALSE(wnd.seen.empty());
    EXPECT_EQ(wnd.seen.front(), WM_NCCREATE);
    EXPECT_EQ(g_classSaw.front(), WM_NCCREATE);  // and passed on to the class's procedure
    EXPECT_EQ(CWnd::FromHandlePermanent(wnd.m_hWnd), &wnd);
    EXPECT_EQ(CWnd::FromHandle(wnd.m_hWnd), &wnd);
}

TEST_F(WndTest, MessagesGoThroughTheDerivedMapThenTheBase) {
    CDerivedWnd wnd;
    ASSERT_TRUE(wnd.CreateEx(0, kClass, "", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr));
    struct Case {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
        LRESULT result;
        const char* call;  // null: no handler of the maps
    };
    const Case cases[] = {
        {WM_CHAR, 'a', 3, 0, "derived char a x3"},  // the derived entry; Default reached the class
        {WM_ENABLE, FALSE, 0, 0, "base disable"},   // only the base has it
        {WM_SETTEXT, 0, reinterpret_cast<LPARAM>("t"), TRUE, nullptr},
    };
    for (const Case& c : cases) {
        wnd.calls.clear();
        EXPECT_EQ(SendMessageA(wnd.m_hWnd, c.message, c.wParam, c.lParam), c.result) << c.message;
        EXPECT_EQ(wnd.calls, c.call ? std::vector<std::string>{c.call} : std::vector<std::string>{}) << c.message;
    }
    EXPECT_EQ(wnd.charDefault, 7);

    const struct {
        UINT_PTR id;
        LRESULT result;
        const char* call;
    } notes[] = {{12, 1, "derived note 12"}, {15, 2, "base note 15"}, {30, 2, "base note 30"}};
    for (const auto& n : notes) {
        wnd.calls.clear();
        EXPECT_EQ(Notify(wnd.m_hWnd, n.id), n.result) << n.id;
        EXPECT_EQ(wnd.calls, std::vector<std::string>{n.call}) << n.id;
    }
}

TEST_F(WndTest, TheHandleMapFollowsSubclassingAndDestruction) {
    const HWND parent = Plain();
    const HWND child = Plain(parent, 7);
    ASSERT_TRUE(child);
    CWnd* temp = CWnd::FromHandle(parent);
    ASSERT_NE(temp, nullptr);
    EXPECT_EQ(CWnd::FromHandle(parent), temp);  // one temporary object per window
    EXPECT_EQ(CWnd::FromHandlePermanent(parent), nullptr);

    CDerivedWnd wnd;
    ASSERT_TRUE(wnd.SubclassDlgItem(7, temp));
    EXPECT_EQ(CWnd::FromHandle(child), &wnd);
    EXPECT_FALSE(CDerivedWnd().SubclassWindow(child));  // one object per window
    EXPECT_EQ(SendMessageA(child, WM_CHAR, 'b', 1), 0);
    EXPECT_EQ(wnd.calls, std::vector<std::string>{"derived char b x1"});
    EXPECT_EQ(wnd.charDefault, 7);  // Default: the procedure it had before

    EXPECT_EQ(wnd.UnsubclassWindow(), child);
    EXPECT_EQ(CWnd::FromHandlePermanent(child), nullptr);
    wnd.calls.clear();
    EXPECT_EQ(SendMessageA(child, WM_CHAR, 'c', 1), 7);
    EXPECT_TRUE(wnd.calls.empty());

    ASSERT_TRUE(wnd.SubclassWindow(child));
    ASSERT_TRUE(DestroyWindow(parent));  // the child goes with it
    EXPECT_TRUE(wnd.destroyed);
    EXPECT_EQ(wnd.m_hWnd, nullptr);
    EXPECT_EQ(CWnd::FromHandlePermanent(child), nullptr);
}

TEST_F(WndTest, TheObjectDestroysItsWindowAndTheMapIsPerThread) {
    HWND window = nullptr;
    {
        CDerivedWnd wnd;
        ASSERT_TRUE(wnd.CreateEx(0, kClass, "", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr));
        window = wnd.m_hWnd;
        CWnd* other = &wnd;
        std::thread([&] { other = CWnd::FromHandlePermanent(window); }).join();
        EXPECT_EQ(other, nullptr);
    }
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(CWnd::FromHandlePermanent(window), nullptr);
}

}  // namespace
