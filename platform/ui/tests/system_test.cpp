// The system's tables and what tests set in them, the one monitor, beeps, the run-time lookups
// of "USER32.DLL", and the screen the windows are composed on.
#include "platform/ui/input_injector.h"
#include "platform/ui/screen.h"
#include "platform/ui/system_tables.h"
#include "platform/ui/tests/gdi_test_support.h"
#include "platform/ui/tests/ui_test_support.h"

namespace zeq::ui::test {
namespace {

// Checks what the window calls report about the system around them: metrics, parameters, the
// monitor, beeps, functions found by name and the composed picture. Tests change shared tables
// through setters and read them back through the ordinary calls. Those tables outlive a test, so
// the fixture resets them on both sides of it.
class System : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        ResetSystemTables();
    }
    void TearDown() override {
        ResetSystemTables();
        UiTest::TearDown();
    }
};

TEST_F(System, MetricsAreATableTestsCanSet) {
    struct Case {
        int index;
        int value;
    } defaults[] = {{SM_CXSCREEN, 1024}, {SM_CYSCREEN, 768}, {SM_CYCAPTION, 19},
                    {SM_CXICON, 32},     {SM_CXSMICON, 16},  {SM_CXDOUBLECLK, 4},
                    {SM_CXSMSIZE, 12},   {SM_CMONITORS, 1},  {9999, 0}};
    // The last row is an index without an entry, which reads as 0.
    for (const Case& c : defaults) {
        EXPECT_EQ(GetSystemMetrics(c.index), c.value) << c.index;
    }
    SetSystemMetric(SM_CXSMICON, 20);
    SetScreenSize(640, 480);
    EXPECT_EQ(GetSystemMetrics(SM_CXSMICON), 20);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 640);
    HDC screen = GetDC(nullptr);
    EXPECT_EQ(GetDeviceCaps(screen, HORZRES), 640);
    EXPECT_EQ(GetDeviceCaps(screen, BITSPIXEL), 32);
    EXPECT_EQ(GetDeviceCaps(screen, LOGPIXELSX), 96);
    // The device context was taken before this change and still reports 120 below, so it looks the
    // value up when asked and holds no copy from GetDC.
    SetScreenDpi(120);
    EXPECT_EQ(GetDeviceCaps(screen, LOGPIXELSY), 120);
    ReleaseDC(nullptr, screen);
    EXPECT_EQ(GetDoubleClickTime(), 500u);
    SetDoubleClickTime(300);
    EXPECT_EQ(GetDoubleClickTime(), 300u);
    ResetSystemTables();
    EXPECT_EQ(GetSystemMetrics(SM_CXSMICON), 16);
    EXPECT_EQ(GetDoubleClickTime(), 500u);
}

TEST_F(System, ParametersAndTheMonitor) {
    RECT work{};
    ASSERT_TRUE(SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0));
    EXPECT_EQ(work.right, 1024);
    // Only the work area shrinks, by 30 rows: the monitor info below must give 738 for it and
    // still 768 for the whole monitor.
    SetWorkArea(RECT{0, 0, 1024, 738});  // a taskbar at the bottom
    UINT hover = 0;
    BOOL on = FALSE;
    ASSERT_TRUE(SystemParametersInfoA(SPI_GETMOUSEHOVERWIDTH, 0, &hover, 0));
    EXPECT_EQ(hover, 4u);
    ASSERT_TRUE(SystemParametersInfoA(SPI_GETTOOLTIPANIMATION, 0, &on, 0));
    EXPECT_TRUE(on);
    // The variable holds TRUE from the query before, so the FALSE read next must come from the
    // table.
    SetSystemParameter(SPI_GETTOOLTIPFADE, FALSE);
    ASSERT_TRUE(SystemParametersInfoA(SPI_GETTOOLTIPFADE, 0, &on, 0));
    EXPECT_FALSE(on);
    EXPECT_FALSE(SystemParametersInfoA(0x4242, 0, &hover, 0));

    HMONITOR monitor = MonitorFromPoint(POINT{10, 10}, MONITOR_DEFAULTTONULL);
    ASSERT_NE(monitor, nullptr);
    EXPECT_EQ(MonitorFromPoint(POINT{-5, 10}, MONITOR_DEFAULTTONULL), nullptr);
    EXPECT_EQ(MonitorFromPoint(POINT{-5, 10}, MONITOR_DEFAULTTONEAREST), monitor);
    MONITORINFOEXA info{};
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetMonitorInfoA(monitor, &info));
    EXPECT_EQ(info.rcWork.bottom, 738);
    EXPECT_EQ(info.rcMonitor.bottom, 768);
    EXPECT_EQ(info.dwFlags, MONITORINFOF_PRIMARY);
    EXPECT_STREQ(info.szDevice, "\\\\.\\DISPLAY1");
    // The size tells the call which structure it was given; 12 fits neither the 40-byte plain form
    // nor the 72-byte one with the device name.
    info.cbSize = 12;
    EXPECT_FALSE(GetMonitorInfoA(monitor, &info));
    HWND offscreen = MakeAt(-500, -500, 10, 10, WS_POPUP);
    EXPECT_EQ(MonitorFromWindow(offscreen, MONITOR_DEFAULTTONULL), nullptr);
}

TEST_F(System, BeepsAreRecordedAlsoForClicksThatHitNothing) {
    ClearBeeps();
    MessageBeep(MB_ICONEXCLAMATION);
    HWND w = MakeAt(0, 0, 50, 50, WS_POPUP | WS_VISIBLE);
    Recorder::Get().On(WM_NCHITTEST, [](HWND, WPARAM, LPARAM) -> LRESULT { return HTERROR; });
    PumpPending();
    InjectClick(10, 10);
    PumpPending();
    // The whole list is compared, so order and number count: the explicit beep, then exactly one
    // for the click.
    EXPECT_EQ(Beeps(), (std::vector<UINT>{MB_ICONEXCLAMATION,
                                          MB_OK}));  // the button-down beeps, the move does not
    (void)w;
}

TEST_F(System, User32AnswersForAnimateWindowAndThemesAreAbsent) {
    HMODULE user32 = GetModuleHandleA("USER32.DLL");
    ASSERT_NE(user32, nullptr);
    using Animate = BOOL(WINAPI*)(HWND, DWORD, DWORD);
    // The module handle adds no reference, so nothing is freed at the end.
    auto animate = reinterpret_cast<Animate>(GetProcAddress(user32, "AnimateWindow"));
    ASSERT_NE(animate, nullptr);
    EXPECT_EQ(LoadLibraryA("UxTheme.dll"), nullptr);
    HWND w = MakeAt(0, 0, 50, 50, WS_POPUP);
    EXPECT_TRUE(animate(w, 200, AW_BLEND));  // at once, without WM_SHOWWINDOW
    EXPECT_TRUE(IsWindowVisible(w));
    // The result depends on the window's state: showing succeeds while it is hidden, fails once it
    // is visible, and hiding then succeeds.
    EXPECT_FALSE(animate(w, 200, AW_BLEND));  // already shown
    EXPECT_NE(GetActiveWindow(), w);
    EXPECT_TRUE(animate(w, 200, AW_HIDE | AW_BLEND));
    EXPECT_FALSE(IsWindowVisible(w));
    const std::vector<UINT> got = AllMessages(w);
    EXPECT_EQ(std::count(got.begin(), got.end(), WM_SHOWWINDOW), 0);
}

TEST_F(System, TheScreenComposesWindowsBottomToTopThroughTheirShapes) {
    HWND lower = MakeAt(10, 10, 50, 50, WS_POPUP | WS_VISIBLE);
    HWND upper = MakeAt(30, 30, 50, 50, WS_POPUP | WS_VISIBLE);
    // The region is in window coordinates, so it covers 40 to 79 on the screen. Point 35,35 is 5,5
    // in the window and falls outside; 45,45 is 15,15 and falls inside. The lower window spans 10
    // to 59 and lies under both. The system owns the region after this call, so it is not deleted
    // here.
    SetWindowRgn(upper, CreateRectRgn(10, 10, 50, 50), FALSE);
    auto fill = [](HWND w, COLORREF c) {
        HDC dc = GetDC(w);
        HBRUSH brush = CreateSolidBrush(c);
        const RECT all{0, 0, 100, 100};
        FillRect(dc, &all, brush);
        DeleteObject(brush);
        ReleaseDC(w, dc);
    };
    // Messages left from creating the windows are handled first, so that no late painting covers
    // the fills.
    PumpPending();
    fill(lower, RGB(255, 0, 0));
    fill(upper, RGB(0, 0, 255));
    std::shared_ptr<Surface> screen = ComposeScreen();
    EXPECT_EQ(ColourOf(screen->At(35, 35)), RGB(255, 0, 0));  // cut out of the upper window
    EXPECT_EQ(ColourOf(screen->At(45, 45)), RGB(0, 0, 255));
    EXPECT_EQ(ColourOf(screen->At(5, 5)), GetSysColor(COLOR_DESKTOP));
    ShowWindow(upper, SW_MINIMIZE);
    // Nothing is painted again in between: the lower window's kept pixels show as soon as the
    // upper one is minimised.
    EXPECT_EQ(ColourOf(ComposeScreen()->At(45, 45)), RGB(255, 0, 0));
    TempFolder dir;
    const std::string shot = (dir.Path() / "screen.png").string();
    ASSERT_TRUE(SaveScreenPng(shot));
    // The identify tool is optional; without it only this check of size and channels is left out.
    if (Shell("command -v identify") == 0) {
        EXPECT_EQ(Output("identify -format '%w %h %[channels]' '" + shot + "' 2>/dev/null"),
                  "1024 768 srgb");
    }
    EXPECT_FALSE(SaveScreenPng((dir.Path() / "missing" / "x.png").string()));
}

}  // namespace
}  // namespace zeq::ui::test
