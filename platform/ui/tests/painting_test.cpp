// Painting: when WM_PAINT comes and how often, erasing before painting, what a window's DC may
// draw (update region, window region, children), WM_SETREDRAW, WM_PRINT, and a window tree on the
// screen against its golden image.
#include <algorithm>
#include <tuple>

#include "platform/ui/geometry.h"
#include "platform/ui/screen.h"
#include "platform/ui/system_tables.h"
#include "platform/ui/tests/gdi_test_support.h"
#include "platform/ui/tests/ui_test_support.h"

namespace zeq::ui::test {
namespace painting_test {

constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);
constexpr COLORREF kGreen = RGB(0, 160, 0);

class Painting : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        ResetSystemTables();
        PumpPending();
    }

    // A WM_PAINT handler that fills the update rectangle with a colour per window.
    void PaintWith(std::map<HWND, COLORREF> colours) {
        Recorder::Get().On(WM_PAINT, [colours](HWND w, WPARAM, LPARAM) -> LRESULT {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(w, &ps);
            auto it = colours.find(w);
            if (it != colours.end()) {
                HBRUSH brush = CreateSolidBrush(it->second);
                RECT client{};
                GetClientRect(w, &client);
                FillRect(dc, &client,
                         brush);  // the whole client area: the DC keeps to the update region
                DeleteObject(brush);
            }
            EndPaint(w, &ps);
            return 0;
        });
    }
    static COLORREF Screen(int x, int y) {
        HDC dc = GetDC(nullptr);
        const COLORREF c = GetPixel(dc, x, y);
        ReleaseDC(nullptr, dc);
        return c;
    }
    static std::vector<UINT> Only(const std::vector<UINT>& messages,
                                  std::initializer_list<UINT> kept) {
        std::vector<UINT> out;
        std::copy_if(messages.begin(), messages.end(), std::back_inserter(out),
                     [&](UINT m) { return std::find(kept.begin(), kept.end(), m) != kept.end(); });
        return out;
    }
};

TEST_F(Painting, ShowingErasesAtOnceAndInvalidatingErasesInBeginPaint) {
    HWND w = MakeAt(10, 10, 100, 80, WS_POPUP);
    ShowWindow(w, SW_SHOW);
    // Shown: the frame and the background at once, the paint later from the queue.
    EXPECT_EQ(Only(AllMessages(w), {WM_NCPAINT, WM_ERASEBKGND, WM_PAINT}),
              (std::vector<UINT>{WM_NCPAINT, WM_ERASEBKGND}));
    PumpPending();
    EXPECT_EQ(Only(AllMessages(w), {WM_NCPAINT, WM_ERASEBKGND, WM_PAINT}),
              (std::vector<UINT>{WM_NCPAINT, WM_ERASEBKGND, WM_PAINT}));
    EXPECT_EQ(Screen(50, 50), GetSysColor(COLOR_WINDOW));  // the class brush

    // Invalidated with erase: WM_ERASEBKGND comes inside BeginPaint, before the drawing.
    Recorder::Get().Reset();
    bool erasedFirst = false;
    Recorder::Get().On(WM_PAINT, [&](HWND h, WPARAM, LPARAM) -> LRESULT {
        PAINTSTRUCT ps;
        BeginPaint(h, &ps);
        erasedFirst = AllMessages(h).back() == WM_ERASEBKGND;
        EXPECT_FALSE(ps.fErase);  // the class brush erased it
        EndPaint(h, &ps);
        return 0;
    });
    InvalidateRect(w, nullptr, TRUE);
    UpdateWindow(w);
    EXPECT_TRUE(erasedFirst);
    Recorder::Get().Reset();
    InvalidateRect(w, nullptr, FALSE);
    UpdateWindow(w);
    EXPECT_EQ(AllMessages(w), std::vector<UINT>{WM_PAINT});
}

TEST_F(Painting, WithoutABrushTheWindowMustErase) {
    HWND w = Make(nullptr, WS_POPUP | WS_VISIBLE);
    PumpPending();
    BOOL mustErase = FALSE;
    Recorder::Get().On(WM_PAINT, [&](HWND h, WPARAM, LPARAM) -> LRESULT {
        PAINTSTRUCT ps;
        BeginPaint(h, &ps);
        mustErase = ps.fErase;
        EXPECT_EQ(ps.rcPaint.right, 30);
        EndPaint(h, &ps);
        return 0;
    });
    const RECT part{10, 10, 30, 20};
    InvalidateRect(w, &part, TRUE);
    UpdateWindow(w);
    EXPECT_TRUE(mustErase);
}

TEST_F(Painting, WmPaintWaitsForTheQueueAndComesUntilValidated) {
    HWND w = MakeAt(0, 0, 50, 50, WS_POPUP | WS_VISIBLE);
    PumpPending();
    Recorder::Get().On(WM_PAINT,
                       [](HWND, WPARAM, LPARAM) -> LRESULT { return 0; });  // validates nothing
    InvalidateRect(w, nullptr, FALSE);
    PostMessageA(w, WM_USER, 0, 0);
    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
        EXPECT_EQ(msg.message, static_cast<UINT>(WM_PAINT));
        DispatchMessageA(&msg);
    }
    ValidateRect(w, nullptr);
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    // A paint asked for without an update region comes once.
    RedrawWindow(w, nullptr, nullptr, RDW_INTERNALPAINT);
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_PAINT));
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    // A hidden window collects nothing.
    ShowWindow(w, SW_HIDE);
    InvalidateRect(w, nullptr, TRUE);
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(Painting, SetRedrawStopsPaintingWithoutHiding) {
    HWND w = MakeAt(20, 20, 40, 40, WS_POPUP | WS_VISIBLE);
    PaintWith({{w, kRed}});
    PumpPending();
    SendMessageA(w, WM_SETREDRAW, FALSE, 0);
    EXPECT_FALSE(IsWindowVisible(w));
    InvalidateRect(w, nullptr, TRUE);
    MSG msg;
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(Screen(30, 30), kRed);  // still on the screen as it was
    SendMessageA(w, WM_SETREDRAW, TRUE, 0);
    EXPECT_TRUE(IsWindowVisible(w));
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));  // nothing repaints by itself
}

TEST_F(Painting, ChildrenPaintAfterTheirParentAndClipByStyle) {
    struct Case {
        DWORD parentStyle;
        bool childRepaints;
    } cases[] = {{0, true}, {WS_CLIPCHILDREN, false}};
    for (const Case& c : cases) {
        Recorder::Get().Reset();
        HWND parent = MakeAt(0, 0, 100, 100, WS_POPUP | WS_VISIBLE | c.parentStyle);
        HWND child = MakeAt(20, 20, 30, 30, WS_CHILD | WS_VISIBLE, parent);
        PaintWith({{parent, kRed}, {child, kBlue}});
        PumpPending();
        std::vector<HWND> painted;
        for (const Received& r : Recorder::Get().Log()) {
            if (r.message == WM_PAINT) {
                painted.push_back(r.window);
            }
        }
        EXPECT_EQ(painted, (std::vector<HWND>{parent, child}));
        EXPECT_EQ(Screen(30, 30), kBlue);
        EXPECT_EQ(Screen(10, 10), kRed);

        Recorder::Get().Reset();
        InvalidateRect(parent, nullptr, FALSE);
        PumpPending();
        const bool childPainted = !Only(AllMessages(child), {WM_PAINT}).empty();
        EXPECT_EQ(childPainted, c.childRepaints) << c.parentStyle;
        EXPECT_EQ(Screen(30, 30), kBlue)
            << c.parentStyle;  // painted over and repainted, or never touched
        DestroyWindow(parent);
    }
}

TEST_F(Painting, AChildsBorderComesBackWhenItsParentPaintsOverIt) {
    HWND parent = MakeAt(0, 0, 100, 100, WS_POPUP | WS_VISIBLE);
    HWND child = MakeAt(20, 20, 30, 30, WS_CHILD | WS_VISIBLE | WS_BORDER, parent);
    PaintWith({{parent, kRed}, {child, kBlue}});
    PumpPending();
    const COLORREF border = GetSysColor(COLOR_WINDOWFRAME);
    struct Case {
        RECT area;  // in the parent
        bool frame;
    } cases[] = {{{0, 0, 100, 100}, true}, {{15, 25, 25, 35}, true}, {{25, 25, 35, 35}, false}};
    for (const Case& c : cases) {
        Recorder::Get().Reset();
        InvalidateRect(parent, &c.area, FALSE);
        PumpPending();
        EXPECT_EQ(!Only(AllMessages(child), {WM_NCPAINT}).empty(), c.frame) << c.area.left;
        EXPECT_EQ(Screen(20, 20), border);
        EXPECT_EQ(Screen(20, 30), border) << c.area.left;
        EXPECT_EQ(Screen(30, 30), kBlue);
    }
}

TEST_F(Painting, SiblingsClipWithClipSiblings) {
    HWND parent = MakeAt(0, 0, 100, 100, WS_POPUP | WS_VISIBLE);
    HWND lower = MakeAt(10, 10, 40, 40, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, parent);
    HWND upper = MakeAt(30, 30, 40, 40, WS_CHILD | WS_VISIBLE, parent);
    SetWindowPos(upper, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    PaintWith({{parent, kRed}, {lower, kBlue}, {upper, kGreen}});
    PumpPending();
    InvalidateRect(lower, nullptr, FALSE);  // the lower one may not paint where the upper one lies
    PumpPending();
    EXPECT_EQ(Screen(40, 40), kGreen);
    EXPECT_EQ(Screen(20, 20), kBlue);
}

TEST_F(Painting, AWindowDcKeepsToTheUpdateRegionAndTheWindowRegion) {
    HWND w = MakeAt(0, 0, 60, 60, WS_POPUP | WS_VISIBLE);
    PaintWith({{w, kRed}});
    PumpPending();
    PaintWith({{w, kBlue}});
    const RECT part{10, 10, 20, 20};
    InvalidateRect(w, &part, FALSE);
    PumpPending();
    EXPECT_EQ(Screen(15, 15), kBlue);
    EXPECT_EQ(Screen(40, 40), kRed);
    // A window region: the window draws and shows only inside it.
    PaintWith({{w, kGreen}});
    SetWindowRgn(w, CreateRoundRectRgn(0, 0, 60, 60, 30, 30), TRUE);
    PumpPending();
    EXPECT_EQ(Screen(30, 30), kGreen);
    EXPECT_EQ(Screen(0, 0), GetSysColor(COLOR_DESKTOP));
    HRGN copy = CreateRectRgn(0, 0, 0, 0);
    EXPECT_EQ(GetWindowRgn(w, copy), COMPLEXREGION);
    EXPECT_FALSE(PtInRegion(copy, 0, 0));
    DeleteObject(copy);
    HDC dc = GetWindowDC(w);
    EXPECT_EQ(GetPixel(dc, 0, 0), CLR_INVALID);  // outside the region nothing may be drawn
    EXPECT_EQ(GetPixel(dc, 30, 30), kGreen);
    ReleaseDC(w, dc);
}

TEST_F(Painting, ADcOutlivingItsWindowsSizeStaysInsideTheBackingStore) {
    HWND w = MakeAt(0, 0, 80, 60, WS_POPUP | WS_VISIBLE);
    PumpPending();
    HDC dc = GetDC(w);
    EXPECT_NE(GetPixel(dc, 70, 50), CLR_INVALID);
    MoveWindow(w, 0, 0, 20, 20, TRUE);  // the backing store shrinks under the DC
    EXPECT_EQ(GetPixel(dc, 70, 50), CLR_INVALID);
    const RECT all{0, 0, 80, 60};
    EXPECT_TRUE(FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH))));
    ReleaseDC(w, dc);
}

TEST_F(Painting, PrintDrawsTheWindowIntoAnyDc) {
    HWND w = MakeAt(0, 0, 80, 60, WS_POPUP | WS_BORDER | WS_VISIBLE);
    HWND child = MakeAt(10, 10, 20, 20, WS_CHILD | WS_VISIBLE, w);
    Recorder::Get().On(WM_PRINTCLIENT, [&](HWND h, WPARAM wp, LPARAM) -> LRESULT {
        HBRUSH brush = CreateSolidBrush(h == child ? kBlue : kGreen);
        RECT r{};
        GetClientRect(h, &r);
        FillRect(reinterpret_cast<HDC>(wp), &r, brush);
        DeleteObject(brush);
        return 0;
    });
    MemBitmap image(80, 60, 32, kRed);
    SendMessageA(w, WM_PRINT, reinterpret_cast<WPARAM>(image.Dc()),
                 PRF_NONCLIENT | PRF_CLIENT | PRF_CHILDREN);
    EXPECT_EQ(image.At(0, 0), GetSysColor(COLOR_WINDOWFRAME));  // the border
    EXPECT_EQ(image.At(5, 5), kGreen);                          // the client area
    EXPECT_EQ(image.At(1 + 15, 1 + 15), kBlue);                 // the child, below the border
    image.Fill(kRed);
    ShowWindow(w, SW_HIDE);
    SendMessageA(w, WM_PRINT, reinterpret_cast<WPARAM>(image.Dc()), PRF_CHECKVISIBLE | PRF_CLIENT);
    EXPECT_EQ(image.At(5, 5), kRed);
}

// A box the style leaves out is drawn greyed beside the other and is no button to click.
TEST_F(Painting, CaptionBoxesFollowTheStyle) {
    struct Case {
        DWORD boxes;
        UINT maximize;
        UINT minimize;
    } cases[] = {
        {WS_MINIMIZEBOX | WS_MAXIMIZEBOX, DFCS_CAPTIONMAX, DFCS_CAPTIONMIN},
        {WS_MINIMIZEBOX, DFCS_CAPTIONMAX | DFCS_INACTIVE, DFCS_CAPTIONMIN},
        {WS_MAXIMIZEBOX, DFCS_CAPTIONMAX, DFCS_CAPTIONMIN | DFCS_INACTIVE},
    };
    for (const Case& c : cases) {
        const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_VISIBLE | c.boxes;
        HWND w = MakeAt(0, 0, 200, 100, style);
        PumpPending();
        const CaptionLayout layout = CaptionOf(style, 0, 200);
        for (auto [box, state, hit] : {std::tuple{layout.maximize, c.maximize, HTMAXBUTTON},
                                       std::tuple{layout.minimize, c.minimize, HTMINBUTTON}}) {
            const int width = box.right - box.left;
            const int height = box.bottom - box.top;
            MemBitmap expected(width, height);
            RECT r{0, 0, width, height};
            DrawFrameControl(expected.Dc(), &r, DFC_CAPTION, state);
            // One screen DC for the box: each one made holds a copy of the whole screen.
            HDC screen = GetDC(nullptr);
            int differing = 0;
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    differing += GetPixel(screen, box.left + x, box.top + y) != expected.At(x, y);
                }
            }
            ReleaseDC(nullptr, screen);
            EXPECT_EQ(differing, 0) << c.boxes << " " << state;
            const LRESULT at = SendMessageA(w, WM_NCHITTEST, 0,
                                            MAKELPARAM(box.left + width / 2, box.top + height / 2));
            EXPECT_EQ(at == hit, !(state & DFCS_INACTIVE)) << c.boxes << " " << state;
        }
        DestroyWindow(w);
    }
}

// A window tree with a caption, text and children on the screen, against its golden image.
TEST_F(Painting, SnapshotOfAWindowTreeMatchesItsGoldenImage) {
    HWND top = MakeAt(30, 20, 200, 120,
                      WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX,
                      nullptr, 0, "Devices");
    HWND panel = MakeAt(10, 10, 120, 50, WS_CHILD | WS_VISIBLE | WS_BORDER, top);
    Recorder::Get().On(WM_PAINT, [&](HWND h, WPARAM, LPARAM) -> LRESULT {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(h, &ps);
        RECT r{};
        GetClientRect(h, &r);
        if (h == panel) {
            HBRUSH face = GetSysColorBrush(COLOR_INFOBK);
            FillRect(dc, &r, face);
            SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
            SetBkMode(dc, TRANSPARENT);
            DrawTextA(dc, "Headset\nconnected", -1, &r, DT_CENTER);
        } else {
            HPEN pen = CreatePen(PS_DOT, 1, RGB(0, 0, 128));
            HGDIOBJ old = SelectObject(dc, pen);
            MoveToEx(dc, 5, r.bottom - 10, nullptr);
            LineTo(dc, r.right - 5, r.bottom - 10);
            SelectObject(dc, old);
            DeleteObject(pen);
        }
        EndPaint(h, &ps);
        return 0;
    });
    ShowWindow(top, SW_SHOW);
    PumpPending();
    TempFolder dir;
    const std::string shot = (dir.Path() / "tree.png").string();
    ASSERT_TRUE(SaveWindowPng(top, shot));
    EXPECT_EQ(std::filesystem::status(shot).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    ExpectGolden(shot, "window_tree.png");
}

}  // namespace painting_test
}  // namespace zeq::ui::test
