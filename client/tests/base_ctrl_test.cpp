// The control base: its dispatcher on a subclassed control and on a window bound at creation,
// the mouse moves it drops while another window is in front, what it gives back to the control,
// and the click classification of the bitmap control on the virtual clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/BaseCtrl.h"
#include "platform/base/clock.h"
#include "platform/ui/input_injector.h"
#include "platform/ui/system_tables.h"
#include "platform/ui/tests/ui_test_support.h"
#include "platform/ui/wingdi.h"

namespace client_test {
namespace {

using zeq::ui::test::PumpPending;

// Drives CBaseCtrl and ClassifyClick through window messages and checks what comes out. SpyCtrl
// overrides the handlers and logs a name for each, so a test subclasses a control, sends it a
// message and compares the log, while OwnProc counts what still reaches the control's original
// procedure. The click tests inject mouse input instead, pump the queue, advance the virtual clock
// and read the messages recorded for the parent. Both fixtures build on ControlClassesTest, whose
// classes must be registered before their windows are made.
constexpr int kControlId = 100;

// Records which handler each message reached.
class SpyCtrl : public CBaseCtrl {
public:
    using CBaseCtrl::CBaseCtrl;

    std::vector<std::string> calls;

    LRESULT DefaultProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        // The number keeps unhandled messages apart in the log: WM_SETTEXT is 12 and appears as
        // "Default:12".
        calls.push_back("Default:" + std::to_string(message));
        return CBaseCtrl::DefaultProc(message, wParam, lParam);
    }
    // The base handler runs while the arguments are evaluated, so "Destroy" is logged after it,
    // behind anything the base handler itself causes to be logged.
    LRESULT OnDestroy() override { return Note("Destroy", CBaseCtrl::OnDestroy()); }
    // The 5 differs from the other handlers' results, so a test can tell that the sender gets this
    // handler's own value.
    LRESULT OnCommand(WPARAM, LPARAM) override { return Note("Command", 5); }
    LRESULT OnPaint(WPARAM, LPARAM) override { return Note("Paint", 0); }
    LRESULT OnEraseBkgnd(WPARAM, LPARAM) override { return Note("EraseBkgnd", 1); }
    LRESULT OnKeyDown(WPARAM, LPARAM) override { return Note("KeyDown", 1); }
    LRESULT OnKeyUp(WPARAM, LPARAM) override { return Note("KeyUp", 1); }
    LRESULT OnLButtonDown(WPARAM, LPARAM) override { return Note("LButtonDown", 1); }
    LRESULT OnLButtonUp(WPARAM, LPARAM) override { return Note("LButtonUp", 1); }
    LRESULT OnLButtonDblClk(WPARAM, LPARAM) override { return Note("LButtonDblClk", 1); }
    LRESULT OnRButtonDown(WPARAM, LPARAM) override { return Note("RButtonDown", 1); }
    LRESULT OnRButtonUp(WPARAM, LPARAM) override { return Note("RButtonUp", 1); }
    LRESULT OnRButtonDblClk(WPARAM, LPARAM) override { return Note("RButtonDblClk", 1); }
    LRESULT OnMouseMove(WPARAM, LPARAM) override { return Note("MouseMove", 1); }
    LRESULT OnTimer(WPARAM, LPARAM) override { return Note("Timer", 1); }
    LRESULT OnMouseWheel(WPARAM, LPARAM) override { return Note("MouseWheel", 1); }

private:
    LRESULT Note(const char* what, LRESULT result) {
        calls.emplace_back(what);
        return result;
    }
};

// The control's own procedure: counts what reaches it once the object has let it go.
int g_ownProcCalls = 0;
LRESULT CALLBACK OwnProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    ++g_ownProcCalls;
    return DefWindowProcA(w, m, wp, lp);
}

constexpr char kOwnClass[] = "ZeqCtrlOwn";
constexpr char kBoundClass[] = "ZeqCtrlBound";

// Registers the test's window classes {name, procedure, class style} and removes them after.
class ControlClassesTest : public zeq::ui::test::UiTest {
protected:
    struct Class {
        const char* name;
        WNDPROC proc;
        UINT style;
    };

    void Register(std::initializer_list<Class> classes) {
        zeq::ui::ResetSystemTables();
        for (const Class& c : classes) {
            WNDCLASSEXA wc{};
            wc.cbSize = sizeof wc;
            wc.style = c.style;
            wc.lpfnWndProc = c.proc;
            wc.lpszClassName = c.name;
            // A failed ASSERT leaves only this function, not the SetUp that called it. The name is
            // stored after the check, so TearDown unregisters just the classes that were really
            // registered.
            ASSERT_NE(RegisterClassExA(&wc), 0);
            m_classes.push_back(c.name);
        }
    }
    void TearDown() override {
        // The base teardown comes first because a class cannot be unregistered while a window of
        // it still exists.
        UiTest::TearDown();
        for (const char* name : m_classes) {
            EXPECT_TRUE(UnregisterClassA(name, nullptr));
        }
    }

private:
    std::vector<const char*> m_classes;
};

class BaseCtrlTest : public ControlClassesTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        // The two classes stand for the two ways of binding: kOwnClass has a procedure of its own
        // that subclassing replaces, while windows of kBoundClass run CtrlProc from their first
        // message.
        Register({{kOwnClass, OwnProc, 0}, {kBoundClass, CtrlProc, 0}});
        m_owner = MakeAt(0, 0, 300, 200, WS_POPUP | WS_VISIBLE);
        // The dialog is a popup owned by m_owner, whereas m_other has no tie to either; the
        // foreground test depends on that difference.
        m_dialog = Keep(CreateWindowExA(0, zeq::ui::test::kTestClass, "", WS_POPUP | WS_VISIBLE, 50, 50, 300, 200,
                                        m_owner, nullptr, nullptr, nullptr));
        m_control = Keep(CreateWindowExA(0, kOwnClass, "", WS_CHILD | WS_VISIBLE, 10, 10, 100, 50, m_dialog,
                                         reinterpret_cast<HMENU>(kControlId), nullptr, nullptr));
        m_other = MakeAt(400, 300, 100, 100, WS_POPUP | WS_VISIBLE);
        PumpPending();
        // Creating and showing the control already sends messages through OwnProc, so the count
        // starts only here.
        g_ownProcCalls = 0;
    }

    HWND m_owner = nullptr;
    HWND m_dialog = nullptr;
    HWND m_control = nullptr;
    HWND m_other = nullptr;
};

TEST_F(BaseCtrlTest, MouseMovesAreDroppedWhileAnotherWindowIsInFront) {
    SpyCtrl spy(m_dialog, kControlId);
    ASSERT_TRUE(spy.Subclass());
    const struct {
        HWND front;
        bool dispatched;
    } cases[] = {{m_dialog, true}, {m_owner, true}, {m_other, false}};
    for (const auto& c : cases) {
        SetForegroundWindow(c.front);
        // Cleared after the change of foreground window, so that messages caused by the activation
        // do not count as part of the case.
        spy.calls.clear();
        SendMessageA(m_control, WM_MOUSEMOVE, 0, MAKELPARAM(5, 5));
        EXPECT_EQ(spy.calls, (c.dispatched ? std::vector<std::string>{"MouseMove"} : std::vector<std::string>{}))
            << (c.front == m_other ? "another window in front" : "the dialog or its owner in front");
    }
}

TEST_F(BaseCtrlTest, EachMessageReachesItsHandlerAndTheRestTheDefault) {
    SpyCtrl spy(m_dialog, kControlId);
    ASSERT_TRUE(spy.Subclass());
    // The table holds a WM_MOUSEMOVE, which would be dropped with an unrelated window in front.
    SetForegroundWindow(m_dialog);
    const struct {
        UINT message;
        const char* handler;
        LRESULT result;
    } cases[] = {
        {WM_ERASEBKGND, "EraseBkgnd", 1}, {WM_KEYDOWN, "KeyDown", 1},         {WM_KEYUP, "KeyUp", 1},
        {WM_COMMAND, "Command", 5},       {WM_TIMER, "Timer", 1},             {WM_MOUSEMOVE, "MouseMove", 1},
        {WM_LBUTTONDOWN, "LButtonDown", 1}, {WM_LBUTTONUP, "LButtonUp", 1},   {WM_LBUTTONDBLCLK, "LButtonDblClk", 1},
        {WM_RBUTTONDOWN, "RButtonDown", 1}, {WM_RBUTTONUP, "RButtonUp", 1},   {WM_RBUTTONDBLCLK, "RButtonDblClk", 1},
        {WM_MOUSEWHEEL, "MouseWheel", 1},
    };
    for (const auto& c : cases) {
        spy.calls.clear();
        EXPECT_EQ(SendMessageA(m_control, c.message, 0, 0), c.result) << c.handler;
        EXPECT_EQ(spy.calls, std::vector<std::string>{c.handler});
    }
    // A painted control answers 1 whatever its handler did; others go to the default procedure
    // and never to the control's own one.
    spy.calls.clear();
    // The spy's OnPaint returns 0, so the 1 can only come from the dispatcher.
    EXPECT_EQ(SendMessageA(m_control, WM_PAINT, 0, 0), 1);
    EXPECT_EQ(spy.calls, std::vector<std::string>{"Paint"});
    spy.calls.clear();
    SendMessageA(m_control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("x"));
    EXPECT_EQ(spy.calls, std::vector<std::string>{"Default:" + std::to_string(WM_SETTEXT)});
    // The count has run since SetUp, so this covers the subclassing and every message sent above,
    // including the one that went to the default procedure.
    EXPECT_EQ(g_ownProcCalls, 0);
}

TEST_F(BaseCtrlTest, TheControlGetsItsProcedureBackAtDestructionOfEither) {
    const auto own = GetWindowLongPtrA(m_control, GWLP_WNDPROC);
    {
        CBaseCtrl control(m_dialog, kControlId);
        ASSERT_TRUE(control.Subclass());
        EXPECT_EQ(GetWindowLongPtrA(m_control, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&CtrlProc));
        // The window's user data holds the object's address. It has to be cleared when the object
        // goes, or the window would keep a pointer to a dead object; the checks after this block
        // test that.
        EXPECT_EQ(GetWindowLongPtrA(m_control, GWLP_USERDATA), reinterpret_cast<LONG_PTR>(&control));
    }
    EXPECT_EQ(GetWindowLongPtrA(m_control, GWLP_WNDPROC), own);
    EXPECT_EQ(GetWindowLongPtrA(m_control, GWLP_USERDATA), 0);

    // The window goes first: its WM_DESTROY hands it back, and the object's end changes nothing.
    SpyCtrl spy(m_dialog, kControlId);
    ASSERT_TRUE(spy.Subclass());
    g_ownProcCalls = 0;
    DestroyWindow(m_control);
    // Stops the test on an empty log, since calling back() on an empty vector is undefined.
    ASSERT_FALSE(spy.calls.empty());
    // "Destroy" is the last entry because the procedure is handed back during WM_DESTROY, so the
    // WM_NCDESTROY that follows no longer passes through the spy.
    EXPECT_EQ(spy.calls.back(), "Destroy");
    EXPECT_GT(g_ownProcCalls, 0) << "WM_NCDESTROY reaches the control's own procedure";
}

TEST_F(BaseCtrlTest, AnObjectWithoutItsControlPostsAndSendsNothing) {
    // The dialog has no child with this id. The object still constructs, with a null handle, and
    // can be attached to an existing control later.
    CBaseCtrl control(m_dialog, kControlId + 1);
    EXPECT_EQ(control.GetHwnd(), nullptr);
    EXPECT_FALSE(control.Attach(m_dialog, kControlId + 1));
    EXPECT_EQ(control.PostToCtrl(WM_USER, 0, 0), 0);
    EXPECT_EQ(control.SendToCtrl(WM_USER, 0, 0), 0);
    EXPECT_TRUE(control.Attach(m_dialog, kControlId));
    EXPECT_EQ(control.GetHwnd(), m_control);
    EXPECT_EQ(control.GetParentHwnd(), m_dialog);
}

TEST_F(BaseCtrlTest, AWindowMadeWithItsObjectIsBoundAtCreation) {
    SpyCtrl spy(m_dialog, 0);
    // The last argument reaches the window procedure as lpCreateParams during creation, which is
    // how CtrlProc learns of the object without a call to Subclass.
    HWND made = CreateWindowExA(0, kBoundClass, "", WS_CHILD | WS_VISIBLE, 0, 0, 20, 20, m_dialog, nullptr, nullptr,
                                &spy);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(spy.GetHwnd(), made);
    SetForegroundWindow(m_dialog);
    spy.calls.clear();
    SendMessageA(made, WM_LBUTTONDOWN, 0, 0);
    EXPECT_EQ(spy.calls, std::vector<std::string>{"LButtonDown"});
    // This window was not passed to Keep, so the test destroys it itself, while spy is still alive
    // to receive the closing messages.
    DestroyWindow(made);
}

TEST_F(BaseCtrlTest, RectanglesAddUpInARegion) {
    CBaseCtrl control(m_dialog, kControlId);
    HRGN region = CreateRectRgn(0, 0, 0, 0);
    const RECT first{0, 0, 10, 10};
    const RECT second{20, 0, 30, 10};
    EXPECT_TRUE(control.AddRectToRegion(region, &first));
    EXPECT_TRUE(control.AddRectToRegion(region, &second));
    EXPECT_TRUE(PtInRegion(region, 5, 5));
    EXPECT_TRUE(PtInRegion(region, 25, 5));
    // x = 15 lies in the gap between 0..10 and 20..30, so the region is the union of the two
    // rectangles and not their bounding box.
    EXPECT_FALSE(PtInRegion(region, 15, 5));
    DeleteObject(region);
}

// ---------------------------------------------------------------------------------------------
// The click classification: a control whose procedure feeds every message to ClassifyClick, in
// a parent that records the reports.

BOOL g_detectDouble = TRUE;
// A window procedure has no parameter for the detection flag, hence the global. The default
// procedure sees each message too, whatever the classification did with it.
LRESULT CALLBACK ClickProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    ClassifyClick(w, m, wp, lp, g_detectDouble);
    return DefWindowProcA(w, m, wp, lp);
}

constexpr char kClickClass[] = "ZeqClickCtrl";

class ClassifyClickTest : public ControlClassesTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        // Without CS_DBLCLKS the system sends the second press as another button-down and never as
        // a double-click message.
        Register({{kClickClass, ClickProc, CS_DBLCLKS}});
        m_parent = MakeAt(100, 100, 200, 200, WS_POPUP | WS_VISIBLE);
        m_control = Keep(CreateWindowExA(0, kClickClass, "", WS_CHILD | WS_VISIBLE, 20, 20, 80, 80, m_parent,
                                         reinterpret_cast<HMENU>(kControlId), nullptr, nullptr));
        PumpPending();
        m_clock->AdvanceMs(1000);  // no earlier click counts towards a double click
        zeq::ui::test::Recorder::Get().Reset();
    }
    void TearDown() override {
        ControlClassesTest::TearDown();
        // The global outlives the fixture, so a test that switches detection off must not pass
        // that on to the next one.
        g_detectDouble = TRUE;
    }

    // The click codes the parent was told of, each checked to name the control.
    std::vector<int> Reports() {
        std::vector<int> codes;
        for (const auto& r : zeq::ui::test::Recorder::Get().Log()) {
            if (r.window == m_parent && r.message == WM_APP_CLICK) {
                EXPECT_EQ(LOWORD(r.wParam), kControlId);
                EXPECT_EQ(r.lParam, reinterpret_cast<LPARAM>(m_control));
                codes.push_back(HIWORD(r.wParam));
            }
        }
        // The log is read but not emptied, so a second call returns the earlier codes again until
        // the recorder is reset.
        return codes;
    }
    void Click(int button, int times) {
        for (int i = 0; i < times; ++i) {
            // The control starts at 100 + 20 = 120 on the screen and is 80 wide and high, so (150,
            // 150) lies inside it. The clock is not advanced between clicks, which keeps two of
            // them within the double-click time.
            zeq::ui::InjectClick(150, 150, button);
            PumpPending();
        }
    }

    zeq::ScopedVirtualClock m_clock;
    HWND m_parent = nullptr;
    HWND m_control = nullptr;
};

TEST_F(ClassifyClickTest, ClicksAreReportedOnlyOnceTheDoubleClickTimeHasPassed) {
    const struct {
        int button;
        int clicks;
        std::vector<int> codes;
    } cases[] = {
        {VK_LBUTTON, 1, {kClickLeft}},
        {VK_LBUTTON, 2, {kClickLeftDouble}},
        {VK_RBUTTON, 1, {kClickRight}},
        {VK_RBUTTON, 2, {kClickRightDouble}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "button " << c.button << ", clicks " << c.clicks);
        zeq::ui::test::Recorder::Get().Reset();
        Click(c.button, c.clicks);
        if (c.clicks == 1) {
            // With a double-click time of 500 ms, 499 ms pass here without a report, and the 501
            // ms below take the click past the limit.
            m_clock->AdvanceMs(GetDoubleClickTime() - 1);
            PumpPending();
            EXPECT_EQ(Reports(), std::vector<int>{}) << "reported before the double-click time";
        }
        m_clock->AdvanceMs(GetDoubleClickTime() + 1);
        PumpPending();
        // A double click must give its one code alone, with no single click reported before it.
        EXPECT_EQ(Reports(), c.codes);
        EXPECT_EQ(GetCapture(), nullptr);
    }
}

TEST_F(ClassifyClickTest, WithoutDetectionALeftClickIsReportedAtItsRelease) {
    g_detectDouble = FALSE;
    Click(VK_LBUTTON, 1);
    // The clock has not been advanced since the click, so the report cannot have waited for the
    // double-click time.
    EXPECT_EQ(Reports(), std::vector<int>{kClickLeft});
}

TEST_F(ClassifyClickTest, APressReleasedOutsideTheControlIsNoClick) {
    zeq::ui::InjectMouseMove(150, 150);
    zeq::ui::InjectMouseButton(VK_LBUTTON, true);
    PumpPending();
    EXPECT_EQ(GetCapture(), m_control);
    // (250, 250) is outside the control, which ends at 200, but still inside the parent. The
    // release reaches the control only because the press captured the mouse.
    zeq::ui::InjectMouseMove(250, 250);
    zeq::ui::InjectMouseButton(VK_LBUTTON, false);
    PumpPending();
    // Waits out the double-click time, so that a report that was merely delayed would show up in
    // the check.
    m_clock->AdvanceMs(GetDoubleClickTime() + 1);
    PumpPending();
    EXPECT_EQ(Reports(), std::vector<int>{});
    EXPECT_EQ(GetCapture(), nullptr);
}

}  // namespace
}  // namespace client_test
