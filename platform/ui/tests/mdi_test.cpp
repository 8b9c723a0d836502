/*
 * Drives a frame window, its MDI client and the client's children with sent messages and injected
 * input, then checks the order of notifications, the window rectangles and which child is active
 * or maximised. The fixture makes the frame; a test calls MakeClient once and then Make for its
 * children, since Make sends to the client that MakeClient stored. Both window procedures reach
 * the running fixture through one static pointer, and the child procedure writes what it receives
 * to a log that tests empty and compare.
 */
#include <map>
#include <string>
#include <vector>

#include "platform/base/clock.h"
#include "platform/ui/input_injector.h"
#include "platform/ui/screen.h"
#include "platform/ui/tests/gdi_test_support.h"
#include "platform/ui/tests/ui_test_support.h"

namespace zeq::ui::test {
namespace {

// A frame with an MDI client whose children record, by their titles, what activation, sizing and
// closing tell them.
class Mdi : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        // Set before any window exists: ChildProc dereferences this pointer without a check.
        s_self = this;
        WNDCLASSA wc{};
        wc.lpfnWndProc = FrameProc;
        wc.lpszClassName = "MdiTestFrame";
        ASSERT_NE(RegisterClassA(&wc), 0);
        wc.lpfnWndProc = ChildProc;
        wc.lpszClassName = "MdiTestChild";
        ASSERT_NE(RegisterClassA(&wc), 0);
        m_frame = CreateWindowExA(0, "MdiTestFrame", "Frame", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 640, 480,
                                  nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(m_frame, nullptr);
    }
    void TearDown() override {
        // The frame goes first and takes the client and remaining children with it. They still
        // receive messages while dying, so s_self must stay set until then, and a class can't be
        // unregistered while it has windows. A class left registered would make the next SetUp's
        // RegisterClassA fail.
        DestroyWindow(m_frame);
        UnregisterClassA("MdiTestFrame", nullptr);
        UnregisterClassA("MdiTestChild", nullptr);
        s_self = nullptr;
        UiTest::TearDown();
    }

    // Creates the client with no size, then lets the frame's default WM_SIZE handling stretch it
    // over the frame's client area. That works only because m_client is assigned before the
    // message is sent: FrameProc passes it on to DefFrameProcA.
    HWND MakeClient(DWORD style = 0) {
        // No window menu is given, and child ids start at 100, so the first child gets 100 and the
        // second 101.
        CLIENTCREATESTRUCT ccs{nullptr, 100};
        m_client = CreateWindowExA(WS_EX_CLIENTEDGE, "MDICLIENT", nullptr, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0,
                                   m_frame, nullptr, nullptr, &ccs);
        RECT r{};
        GetClientRect(m_frame, &r);
        SendMessageA(m_frame, WM_SIZE, SIZE_RESTORED, MAKELPARAM(r.right, r.bottom));
        return m_client;
    }
    // Children are made by asking the client with WM_MDICREATE, not by creating them directly, so
    // the client numbers, places and activates them. A style of 0 gives a child that is not shown.
    HWND Make(const char* title, DWORD style = WS_VISIBLE) {
        MDICREATESTRUCTA mcs{"MdiTestChild", title, nullptr, CW_USEDEFAULT, CW_USEDEFAULT,
                             CW_USEDEFAULT, CW_USEDEFAULT, style, 0};
        return reinterpret_cast<HWND>(SendMessageA(m_client, WM_MDICREATE, 0, reinterpret_cast<LPARAM>(&mcs)));
    }
    // Returns null when no child is active. A non-null pointer also receives whether the active
    // child is maximised.
    HWND Active(BOOL* maximized = nullptr) const {
        return reinterpret_cast<HWND>(SendMessageA(m_client, WM_MDIGETACTIVE, 0, reinterpret_cast<LPARAM>(maximized)));
    }
    HWND ByTitle(const std::string& title) const {
        for (const auto& [window, name] : m_names) {
            // Names outlive their windows in the map, so a destroyed child is ruled out here by
            // its handle.
            if (name == title && IsWindow(window)) {
                return window;
            }
        }
        return nullptr;
    }
    std::vector<std::string> TakeLog() { return std::exchange(m_log, {}); }

    HWND m_frame = nullptr;
    HWND m_client = nullptr;

private:
    // Gives "-" for a null or unrecorded handle. The first activation has no predecessor, so A
    // logs "A mdiactivate ->A": the "-", the ">" and then its own name.
    std::string NameOf(HWND window) const {
        auto it = m_names.find(window);
        return it == m_names.end() ? "-" : it->second;
    }
    static LRESULT CALLBACK FrameProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
        // The client is still null while the frame itself is being created.
        return DefFrameProcA(w, s_self ? s_self->m_client : nullptr, m, wp, lp);
    }
    static LRESULT CALLBACK ChildProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
        Mdi& t = *s_self;
        // Looked up before the switch, so it is "-" until WM_NCCREATE has stored the title; the
        // cases that log use it afterwards.
        const std::string me = t.NameOf(w);
        switch (m) {
        case WM_NCCREATE:
            t.m_names[w] = reinterpret_cast<const CREATESTRUCTA*>(lp)->lpszName;
            break;
        case WM_MDIACTIVATE:
            // wParam is the child losing activation and lParam the one gaining it. Both children
            // get the same pair, so the leading name tells whose message it was.
            t.m_log.push_back(me + " mdiactivate " + t.NameOf(reinterpret_cast<HWND>(wp)) + ">" +
                              t.NameOf(reinterpret_cast<HWND>(lp)));
            break;
        case WM_NCACTIVATE:
            t.m_log.push_back(me + (wp ? " active" : " inactive"));
            break;
        case WM_SIZE:
            // Any size type other than maximised is logged as "restored", including a plain move
            // to a new size.
            t.m_log.push_back(me + (wp == SIZE_MAXIMIZED ? " maximized" : " restored"));
            break;
        case WM_CLOSE:
        case WM_DESTROY:
            t.m_log.push_back(me + (m == WM_CLOSE ? " close" : " destroy"));
            break;
        default:
            break;
        }
        // Logging comes before the default handling, so messages which that handling causes appear
        // later in the log: "C close" stands ahead of the deactivation and "C destroy" it leads
        // to.
        return DefMDIChildProcA(w, m, wp, lp);
    }

    static inline Mdi* s_self = nullptr;
    std::map<HWND, std::string> m_names;
    std::vector<std::string> m_log;
};

TEST_F(Mdi, ChildrenAreMadeActivatedMaximisedTiledAndClosedInOrder) {
    ASSERT_NE(MakeClient(MDIS_ALLCHILDSTYLES), nullptr);
    // With MDIS_ALLCHILDSTYLES the client adds no styles of its own, so the caption, system menu
    // and maximise box that the steps rely on are asked for here.
    const DWORD childStyle = WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MAXIMIZEBOX;
    struct Step {
        const char* what;
        std::function<void()> act;
        std::vector<std::string> log;
    };
    // The steps build on each other: each starts with the children and the maximised state left by
    // the one before, so they can't be reordered. Titles are looked up when a step runs, as the
    // windows don't exist while the table is built.
    const std::vector<Step> steps = {
        {"make A", [&] { Make("A", childStyle); }, {"A restored", "A active", "A mdiactivate ->A"}},
        {"make B", [&] { Make("B", childStyle); },
         {"B restored", "A inactive", "A mdiactivate A>B", "B active", "B mdiactivate A>B"}},
        {"activate A", [&] { SendMessageA(m_client, WM_MDIACTIVATE, reinterpret_cast<WPARAM>(ByTitle("A")), 0); },
         {"B inactive", "B mdiactivate B>A", "A active", "A mdiactivate B>A"}},
        {"activate A again", [&] { SendMessageA(m_client, WM_MDIACTIVATE, reinterpret_cast<WPARAM>(ByTitle("A")), 0); },
         {}},
        {"maximise A", [&] { SendMessageA(ByTitle("A"), WM_SYSCOMMAND, SC_MAXIMIZE, 0); }, {"A maximized"}},
        {"make C while A is maximised", [&] { Make("C", childStyle); },
         {"C restored", "A restored", "C maximized", "A inactive", "A mdiactivate A>C", "C active",
          "C mdiactivate A>C"}},
        {"close C", [&] { SendMessageA(ByTitle("C"), WM_SYSCOMMAND, SC_CLOSE, 0); },
         {"C close", "C inactive", "C mdiactivate C>A", "C restored", "A maximized", "A active",
          "A mdiactivate C>A", "C destroy"}},
        {"tile", [&] { SendMessageA(m_client, WM_MDITILE, MDITILE_VERTICAL, 0); },
         {"A restored", "A restored", "B restored"}},  // restored, then placed
        {"close A", [&] { SendMessageA(ByTitle("A"), WM_CLOSE, 0, 0); },
         {"A close", "A inactive", "A mdiactivate A>B", "B active", "B mdiactivate A>B", "A destroy"}},
        {"close B, the last", [&] { SendMessageA(m_client, WM_MDIDESTROY, reinterpret_cast<WPARAM>(ByTitle("B")), 0); },
         {"B inactive", "B mdiactivate B>-", "B destroy"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        TakeLog();
        step.act();
        EXPECT_EQ(TakeLog(), step.log);
    }
    EXPECT_EQ(Active(), nullptr);
}

TEST_F(Mdi, AMaximisedChildFillsTheClientWithItsFrameOutside) {
    ASSERT_NE(MakeClient(), nullptr);
    HWND a = Make("A");
    HWND b = Make("B");
    // Without MDIS_ALLCHILDSTYLES every child gets caption, sizing border and both boxes.
    EXPECT_EQ(GetWindowLongPtrA(a, GWL_STYLE) & (WS_CAPTION | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX),
              static_cast<LONG_PTR>(WS_CAPTION | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX));
    EXPECT_TRUE(GetWindowLongPtrA(a, GWL_EXSTYLE) & WS_EX_MDICHILD);
    EXPECT_EQ(GetDlgCtrlID(a), 100);
    EXPECT_EQ(GetDlgCtrlID(b), 101);

    SendMessageA(m_client, WM_MDIMAXIMIZE, reinterpret_cast<WPARAM>(b), 0);
    BOOL maximized = FALSE;
    EXPECT_EQ(Active(&maximized), b);
    EXPECT_TRUE(maximized);
    RECT client{}, child{};
    GetClientRect(m_client, &client);
    GetClientRect(b, &child);
    // Equal client areas and a shared origin mean that the child's caption and borders lie outside
    // the client's visible area.
    EXPECT_EQ(child.right, client.right);
    EXPECT_EQ(child.bottom, client.bottom);
    POINT origin{0, 0};
    MapWindowPoints(b, m_client, &origin, 1);
    EXPECT_EQ(origin.x, 0);
    EXPECT_EQ(origin.y, 0);

    // The frame grows: the client follows it, and the maximised child the client.
    SetWindowPos(m_frame, nullptr, 0, 0, 800, 600, SWP_NOMOVE | SWP_NOZORDER);
    RECT frameClient{};
    GetClientRect(m_frame, &frameClient);
    SendMessageA(m_frame, WM_SIZE, SIZE_RESTORED, MAKELPARAM(frameClient.right, frameClient.bottom));
    GetClientRect(m_client, &client);
    GetClientRect(b, &child);
    EXPECT_EQ(child.right, client.right);
    EXPECT_EQ(child.bottom, client.bottom);

    // The window menu's ids activate their child; closing one numbers the rest again.
    SendMessageA(m_frame, WM_COMMAND, 100, 0);
    // The maximised state passes to the newly activated child: A becomes maximised and B is
    // restored.
    EXPECT_EQ(Active(&maximized), a);
    EXPECT_TRUE(maximized);
    EXPECT_FALSE(IsZoomed(b));
    SendMessageA(m_client, WM_MDINEXT, 0, 0);
    EXPECT_EQ(Active(), b);
    SendMessageA(a, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(a));
    // B had 101; with A gone it moves down to 100, the first id.
    EXPECT_EQ(GetDlgCtrlID(b), 100);

    // A child destroyed behind the client's back is forgotten.
    DestroyWindow(b);
    EXPECT_EQ(Active(), nullptr);
    EXPECT_EQ(SendMessageA(m_client, WM_MDITILE, MDITILE_HORIZONTAL, 0), FALSE);
}

TEST_F(Mdi, TilingSharesTheClientAmongTheShownChildren) {
    ASSERT_NE(MakeClient(), nullptr);
    HWND a = Make("A");
    HWND b = Make("B");
    // Made between B and C, so a tiling that counted hidden children would leave a gap before C.
    HWND hidden = Make("H", 0);
    HWND c = Make("C");
    RECT client{};
    GetClientRect(m_client, &client);
    for (UINT how : {MDITILE_VERTICAL, MDITILE_HORIZONTAL}) {
        SCOPED_TRACE(how);
        EXPECT_EQ(SendMessageA(m_client, WM_MDITILE, how, 0), TRUE);
        // The edge where the next child must begin. Each child starts where the previous one ended
        // and the last ends at the client's edge, so there are no gaps or overlaps. Equal shares
        // aren't required: columns of 33, 33 and 34 in a width of 100 would pass.
        int along = 0;
        for (HWND w : {a, b, c}) {
            RECT r{};
            GetWindowRect(w, &r);
            // Treats the rectangle as two points, turning screen coordinates into the client's own
            // so that they compare with its client rectangle.
            MapWindowPoints(nullptr, m_client, reinterpret_cast<POINT*>(&r), 2);
            EXPECT_EQ(how == MDITILE_VERTICAL ? r.left : r.top, along);
            EXPECT_EQ(how == MDITILE_VERTICAL ? r.bottom - r.top : r.right - r.left,
                      how == MDITILE_VERTICAL ? client.bottom : client.right);
            along = how == MDITILE_VERTICAL ? r.right : r.bottom;
        }
        EXPECT_EQ(along, how == MDITILE_VERTICAL ? client.right : client.bottom);
    }
    EXPECT_FALSE(IsWindowVisible(hidden));
}

// A maximised child's system-menu icon lies at the left of the frame's bar and its minimise,
// restore and close buttons at the right: each button sends its command to the child, the icon
// opens the child's system menu, and a child no longer maximised leaves the bar without them.
TEST_F(Mdi, AMaximisedChildsIconAndButtonsLieOnTheFramesBar) {
    ScopedVirtualClock clock;
    const HMENU file = CreatePopupMenu();
    AppendMenuA(file, MF_STRING, 101, "&Open");
    const HMENU bar = CreateMenu();
    AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), "&File");
    // Attached before MakeClient, so the client is sized to the area left below the bar. The frame
    // now owns the bar and its popup, and destroys them with itself.
    ASSERT_TRUE(SetMenu(m_frame, bar));
    ASSERT_NE(MakeClient(), nullptr);
    const HWND a = Make("A");
    const HWND b = Make("B");

    RECT window{};
    GetWindowRect(m_frame, &window);
    const int edge = GetSystemMetrics(SM_CXFRAME);
    // Clicks use screen coordinates: down past the sizing border and caption, then half the bar's
    // height. The points below are offsets from the inner edges; with a border of 4 and a right
    // edge of 640, close is at 640 - 4 - 10 = 626.
    const int middle = window.top + edge + GetSystemMetrics(SM_CYCAPTION) + GetSystemMetrics(SM_CYMENU) / 2;
    const int right = window.right - edge;
    const POINT icon{window.left + edge + 9, middle};
    const POINT minimize{right - 44, middle};
    const POINT restore{right - 28, middle};
    const POINT close{right - 10, middle};
    auto click = [](POINT p) {
        InjectClick(p.x, p.y);
        PumpPending();
    };
    auto restored = [](HWND w) { return IsWindow(w) && !IsZoomed(w) && !IsIconic(w); };

    // B was made last and is active, so A is activated before it is maximised.
    SendMessageA(m_client, WM_MDIACTIVATE, reinterpret_cast<WPARAM>(a), 0);
    SendMessageA(m_client, WM_MDIMAXIMIZE, reinterpret_cast<WPARAM>(a), 0);
    PumpPending();
    TempFolder dir;
    const std::string shot = (dir.Path() / "bar.png").string();
    ASSERT_TRUE(SaveWindowPng(m_frame, shot));
    ExpectGolden(shot, "mdi_maximised_bar.png");

    struct Row {
        const char* what;
        POINT at;
        BYTE key;  // chosen in the system menu
        std::function<bool()> done;
    };
    // Close must stay last, because it destroys the child that the other rows maximise again.
    const std::vector<Row> rows = {
        {"minimise", minimize, 0, [&] { return IsIconic(a); }},
        {"restore", restore, 0, [&] { return restored(a); }},
        {"system menu's restore", icon, 'R', [&] { return restored(a); }},
        {"close", close, 0, [&] { return !IsWindow(a) && IsZoomed(b); }},  // B maximised in its place
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SendMessageA(m_client, WM_MDIMAXIMIZE, reinterpret_cast<WPARAM>(a), 0);
        ASSERT_TRUE(IsZoomed(a));
        // The click and the key are both queued before pumping. An open menu runs its own message
        // loop, so a key injected only after pumping would come too late to end it.
        InjectClick(row.at.x, row.at.y);
        if (row.key) {
            InjectKey(row.key, true);
            InjectKey(row.key, false);
        }
        PumpPending();
        EXPECT_TRUE(row.done());
    }

    // Restored, B takes its buttons away: a press where they were leaves it as it is.
    SendMessageA(b, WM_SYSCOMMAND, SC_RESTORE, 0);
    for (const POINT at : {minimize, restore, close}) {
        click(at);
        EXPECT_TRUE(restored(b));
    }
    // Injected without the click helper, which would pump before the Escapes were queued.
    InjectClick(icon.x, icon.y);  // the bar's first item now: File's popup opens, Escape twice ends it
    for (int i = 0; i < 2; ++i) {
        InjectKey(VK_ESCAPE, true);
        InjectKey(VK_ESCAPE, false);
    }
    PumpPending();
    EXPECT_TRUE(restored(b));
}

}  // namespace
}  // namespace zeq::ui::test
