// The window base: binding and dispatch, modeless windows and the quit rule, colours, layout,
// regions cut from bitmaps, dragging, message boxes, help and the theme texture.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <tuple>
#include <vector>

#include "client/BaseDialog.h"
#include "client/IniPath.h"
#include "client/core/DataPool.h"
#include "client/core/TrayWindow.h"
#include "client/dialogs/DialogHandles.h"
#include "lib/classlib/tests/machine_fixture.h"
#include "platform/base/clock.h"
#include "platform/ui/input_injector.h"
#include "platform/ui/scripted_ui.h"
#include "platform/ui/shellapi.h"
#include "platform/ui/system_tables.h"

namespace {

using zeq::ui::ModalKind;

constexpr int kTemplate = 100;
constexpr int kEdit = 102;
constexpr int kHelpItem = 103;
// OnUserMessage runs onProbe for this value. Other values from WM_USER up are recorded in calls
// instead, which is why the dispatch test sends WM_USER + 3.
constexpr UINT kProbe = WM_USER + 1;
constexpr COLORREF kMagenta = RGB(255, 0, 255);

// Records the handlers the dispatcher reached and lets a test act inside the window's loop.
class SpyDialog : public CBaseDialog {
public:
    // Message numbers in order of arrival. Key presses, packets, balloon requests and a handled
    // probe do not show up here, so a test can compare the whole vector with an exact list.
    std::vector<UINT> calls;
    std::vector<WPARAM> commands;
    std::vector<WPARAM> keys;
    std::vector<std::tuple<int, int, int>> balloonRequests;
    std::vector<std::pair<WPARAM, std::string>> packets;
    std::function<void()> onInit;
    std::function<void()> onProbe;
    std::function<void()> whileMoving;
    BOOL balloonAnswer = TRUE;

    // Sets the base's busy flag directly, so a test reaches the refusal path of MessageBox without
    // a real box being open.
    void SetBusy(BOOL busy) { m_messageBoxBusy = busy; }
    const CBalloonToolTips& ToolTips() const { return m_toolTips; }

    // The message is recorded before the base handler runs and the hook is called after it, so
    // onInit can already use GetOwnHwnd, for example to post a probe to the window.
    INT_PTR OnInitDialog(HWND hwnd, WPARAM wParam, LPARAM lParam) override {
        calls.push_back(WM_INITDIALOG);
        const INT_PTR result = CBaseDialog::OnInitDialog(hwnd, wParam, lParam);
        if (onInit) {
            onInit();
        }
        return result;
    }
    // IDOK and IDCANCEL close the dialog with their own id, and that id is what a modal Create
    // then returns. Other commands are recorded and leave the window open. The result 1 differs
    // from the 0 of an unbound window, so a test can tell that the handler was reached.
    INT_PTR OnCommand(WPARAM wParam, LPARAM) override {
        calls.push_back(WM_COMMAND);
        commands.push_back(wParam);
        if (LOWORD(wParam) == IDCANCEL || LOWORD(wParam) == IDOK) {
            Close(LOWORD(wParam));
        }
        return 1;
    }
    INT_PTR OnKeyDown(WPARAM wParam, LPARAM) override {
        keys.push_back(wParam);
        return 0;
    }
    // The result 7 is returned by no other handler here, so finding it at the caller proves that
    // the dispatcher hands back the handler's own result.
    INT_PTR OnTimer(WPARAM, LPARAM) override {
        calls.push_back(WM_TIMER);
        return 7;
    }
    // The order of the branches matters. A probe without a hook falls through to the last branch
    // and is recorded like another user message. WM_ENTERSIZEMOVE lies below WM_USER, so without a
    // hook it leaves no trace in calls.
    INT_PTR OnUserMessage(UINT message, WPARAM, LPARAM) override {
        if (message == kProbe && onProbe) {
            onProbe();
        } else if (message == WM_ENTERSIZEMOVE && whileMoving) {
            whileMoving();
        } else if (message >= WM_USER) {
            calls.push_back(message);
        }
        return 0;
    }
    BOOL GetBalloonHelp(int controlId, int x, int y) override {
        balloonRequests.emplace_back(controlId, x, y);
        return balloonAnswer;
    }
    // Reads the packet as a zero-terminated string and stores a copy of it, because the forwarded
    // memory is freed after delivery and the pointer must not be kept.
    INT_PTR OnPaket(WPARAM code, const void* packet) override {
        packets.emplace_back(code, static_cast<const char*>(packet));
        return 0;
    }
};

// A 32-bit bitmap filled with one colour, written pixel by pixel.
class TestBitmap {
public:
    TestBitmap(int width, int height, COLORREF fill) : m_width(width) {
        BITMAPINFO info{};
        // The negative height makes the bitmap top-down, so row 0 comes first in memory and Set
        // can index rows without flipping them. At 32 bits a row needs no padding, so the stride
        // is exactly the width.
        info.bmiHeader = BITMAPINFOHEADER{
            sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        void* bits = nullptr;
        // The pixel memory belongs to the bitmap: m_bits is valid until the destructor calls
        // DeleteObject and must not be freed separately.
        m_bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        m_bits = static_cast<uint32_t*>(bits);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                Set(x, y, fill);
            }
        }
    }
    ~TestBitmap() { DeleteObject(m_bitmap); }
    // Copying is ruled out because both copies would delete the same bitmap handle.
    TestBitmap(const TestBitmap&) = delete;
    TestBitmap& operator=(const TestBitmap&) = delete;

    // A COLORREF keeps red in its low byte while the pixel keeps blue there, so the channels are
    // swapped: RGB(10, 20, 30) is 0x001E140A and is stored as 0x000A141E. Coordinates are not
    // checked; an x equal to the width would land in the next row.
    void Set(int x, int y, COLORREF c) {
        m_bits[y * m_width + x] = (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c);
    }
    HBITMAP Bitmap() const { return m_bitmap; }

private:
    int m_width;
    HBITMAP m_bitmap;
    uint32_t* m_bits;
};

// Returns as soon as the queue is empty instead of waiting. It also takes out a WM_QUIT, so a test
// that wants to see the quit message must call TakeQuit before pumping.
void Pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

// Takes a posted WM_QUIT from the queue; true when there was one.
bool TakeQuit() {
    MSG msg;
    // The filter range holds just WM_QUIT, so other waiting messages stay queued for a later Pump.
    return PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != 0;
}

// For a modeless window the result of Create is the window handle, hence the cast. For a modal one
// it is the value passed to Close, so this helper must keep FALSE as the last argument.
HWND OpenModeless(CBaseDialog& dialog, BOOL show = TRUE) {
    return reinterpret_cast<HWND>(dialog.Create(nullptr, kTemplate, show, FALSE));
}

class BaseDialogTest : public testing::Test {
protected:
    // Brings the thread to a known state: a message or quit left by an earlier test would
    // otherwise be taken for one that this test caused.
    void SetUp() override {
        zeq::ui::ResetSystemTables();
        Pump();
        TakeQuit();
    }
    // These handles and flags are global. A stale window handle would change the message box owner
    // or suppress the quit message in the next test. The final count check obliges each test to
    // destroy the modeless windows it opened.
    void TearDown() override {
        g_hTrayWnd = nullptr;
        g_hClientDlg = nullptr;
        g_hDeviceTreeDlg = nullptr;
        g_hVersionDlg = nullptr;
        DataPool().SetF1Pressed(FALSE);
        DataPool().SetHelpReady(TRUE);
        std::filesystem::remove(IniFile());
        Pump();
        TakeQuit();
        EXPECT_EQ(CBaseDialog::GetModelessCount(), 0);
    }
    // The client's ini path is in Windows form; the standard file streams and std::filesystem need
    // it converted first.
    static std::filesystem::path IniFile() {
        return classlib_test::LinuxPath(client::ClientIniPath());
    }
};

TEST_F(BaseDialogTest, MessagesBeforeInitDialogAreAnsweredZeroThenRoutedToTheirSlots) {
    SpyDialog dialog;
    // A plain window rather than one made from the template, because the test calls BaseDialogProc
    // by hand and so decides itself which messages come before WM_INITDIALOG.
    const HWND window = CreateWindowExA(0, "Static", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                        nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(BaseDialogProc(window, WM_COMMAND, 5, 0), 0);
    EXPECT_EQ(BaseDialogProc(window, WM_INITDIALOG, 0, 0), 0);  // no object: still unbound
    EXPECT_TRUE(dialog.calls.empty());

    // The object travels in lParam of WM_INITDIALOG. From here on the same WM_COMMAND that was
    // answered 0 above reaches OnCommand and is answered 1.
    BaseDialogProc(window, WM_INITDIALOG, 0, reinterpret_cast<LPARAM>(&dialog));
    EXPECT_EQ(BaseDialogProc(window, WM_COMMAND, 5, 0), 1);
    EXPECT_EQ(BaseDialogProc(window, WM_TIMER, 1, 0), 7);
    EXPECT_EQ(BaseDialogProc(window, WM_USER + 3, 0, 0), 0);
    EXPECT_EQ(dialog.calls, (std::vector<UINT>{WM_INITDIALOG, WM_COMMAND, WM_TIMER, WM_USER + 3}));
    EXPECT_EQ(dialog.GetOwnHwnd(), window);
    DestroyWindow(window);
}

TEST_F(BaseDialogTest, ForwardedRecordsReachOnPaketAndTheCopyIsFreed) {
    SpyDialog dialog;
    const HWND window = OpenModeless(dialog);
    ASSERT_NE(window, nullptr);
    // ForwardPaket receives a pointer but no length, so the buffer must have the full forwarded
    // size even for a short text. The zero fill also terminates the string that OnPaket reads.
    std::vector<char> record(CDataPool::kForwardedSize, 0);
    std::strcpy(record.data(), "record");
    ASSERT_TRUE(DataPool().AddPacketSubscriber(&dialog, 14));
    DataPool().ForwardPaket(14, record.data());
    DataPool().ForwardPaket(15, record.data());  // nobody subscribed to 15
    PostMessageA(window, WM_APP_SERVICE_PACKET, 16, 0);  // no copy: nothing happens
    Pump();
    // One entry from three attempts: 15 has no subscriber, and the message for 16 was posted by
    // hand without a packet pointer.
    EXPECT_EQ(dialog.packets, (std::vector<std::pair<WPARAM, std::string>>{{14, "record"}}));

    // Destruction leaves the subscriber list: nothing more is posted (the sanitizer sees a
    // copy posted to a window that is gone as a leak).
    DestroyWindow(window);
    DataPool().ForwardPaket(14, record.data());
    Pump();
    EXPECT_EQ(dialog.packets.size(), 1u);
}

// A window that ends with its thread is freed without WM_DESTROY (as on Windows); its object,
// deleted afterwards, leaves the subscriber list all the same.
TEST_F(BaseDialogTest, AnObjectWhoseWindowEndedWithItsThreadGetsNoMoreRecords) {
    WNDCLASSEXA plain{};  // a class whose windows own nothing of their own
    plain.cbSize = sizeof plain;
    plain.lpfnWndProc = DefWindowProcA;
    plain.lpszClassName = "PlainWindow";
    ASSERT_NE(RegisterClassExA(&plain), 0);
    auto* dialog = new SpyDialog;
    // The window is created, bound and subscribed on the worker, so it ends together with that
    // thread. The join makes sure this has happened before the object is deleted.
    std::thread([dialog] {
        const HWND window = CreateWindowExA(0, "PlainWindow", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                            nullptr, nullptr);
        BaseDialogProc(window, WM_INITDIALOG, 0, reinterpret_cast<LPARAM>(dialog));
        DataPool().AddPacketSubscriber(dialog, 14);
    }).join();
    delete dialog;
    const std::vector<char> record(CDataPool::kForwardedSize, 0);
    DataPool().ForwardPaket(14, record.data());  // on a freed object without the removal
    Pump();
    // A class cannot be unregistered while one of its windows exists, so success here also
    // confirms that the worker's window is gone.
    EXPECT_TRUE(UnregisterClassA("PlainWindow", nullptr));
}

TEST_F(BaseDialogTest, CreateOnAnExistingWindowCreatesNothing) {
    SpyDialog dialog;
    const HWND window = OpenModeless(dialog);
    ASSERT_NE(window, nullptr);
    // The second call answers 0 and not the existing handle, and it must not register the window
    // again: the count below stays at 1, so one destruction brings it back to 0.
    EXPECT_EQ(dialog.Create(nullptr, kTemplate, TRUE, FALSE), 0);
    EXPECT_EQ(CBaseDialog::GetModelessCount(), 1);
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_FALSE(dialog.IsModal());
    DestroyWindow(window);
    EXPECT_EQ(dialog.GetOwnHwnd(), nullptr);
    // After destruction the object can be created again.
    const HWND again = OpenModeless(dialog);
    EXPECT_NE(again, nullptr);
    DestroyWindow(again);
}

TEST_F(BaseDialogTest, TheLastModelessWindowEndsTheLoopUnlessTheTrayWindowExists) {
    SpyDialog first;
    SpyDialog second;
    const HWND a = OpenModeless(first);
    const HWND b = OpenModeless(second);
    DestroyWindow(a);
    // One modeless window is still left, so the loop must go on; the destruction of the second one
    // brings the count to 0 and posts the quit message.
    EXPECT_FALSE(TakeQuit());
    DestroyWindow(b);
    EXPECT_TRUE(TakeQuit());

    const HWND tray = CreateWindowExA(0, "Static", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                      nullptr, nullptr);
    // Only the handle matters to the quit rule, so a plain window is enough. With it set,
    // destroying the single modeless window must not end the loop.
    g_hTrayWnd = tray;
    DestroyWindow(OpenModeless(first));
    EXPECT_FALSE(TakeQuit());
    DestroyWindow(tray);
}

TEST_F(BaseDialogTest, ANinthModelessWindowTakesNoPartInTheQuitDecision) {
    std::vector<std::unique_ptr<SpyDialog>> dialogs;
    std::vector<HWND> windows;
    // Opens one window more than the table has slots. The extra one is created normally but gets
    // no slot, so the count stops at the table size.
    for (int i = 0; i < CBaseDialog::kModelessTableSize + 1; ++i) {
        dialogs.push_back(std::make_unique<SpyDialog>());
        windows.push_back(OpenModeless(*dialogs.back(), FALSE));
        ASSERT_NE(windows.back(), nullptr);
    }
    EXPECT_EQ(CBaseDialog::GetModelessCount(), CBaseDialog::kModelessTableSize);
    for (int i = 0; i < CBaseDialog::kModelessTableSize; ++i) {
        DestroyWindow(windows[i]);
    }
    EXPECT_TRUE(TakeQuit());  // the ninth still exists
    DestroyWindow(windows.back());
    EXPECT_TRUE(TakeQuit());  // the table is empty at every destruction after that
}

TEST_F(BaseDialogTest, DarkerColoursAndBrushes) {
    struct Case {
        COLORREF colour;
        COLORREF darker;
    };
    // The expected values equal each channel less its twentieth in integer division: 255 - 12 =
    // 243, 222 - 11 = 211, 20 - 1 = 19. A channel below 20 loses nothing, so 19 and 1 stay as they
    // are.
    for (const Case& c : {Case{RGB(255, 222, 0), RGB(243, 211, 0)},
                          Case{RGB(20, 19, 1), RGB(19, 19, 1)},
                          Case{CDataPool::kDefaultDlgBkColor, RGB(211, 221, 239)}}) {
        EXPECT_EQ(CBaseDialog::DarkerColor(c.colour), c.darker) << std::hex << c.colour;
    }

    SpyDialog dialog;
    EXPECT_EQ(dialog.GetBackgroundColor(), DataPool().GetDlgBkColor());
    const HWND window = OpenModeless(dialog);
    HDC dc = GetDC(window);
    const HBRUSH brush = dialog.GetDialogBrush();
    ASSERT_NE(brush, nullptr);
    EXPECT_EQ(SendMessageA(window, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), 0),
              reinterpret_cast<LRESULT>(brush));
    // SetBkMode returns the previous mode, so this reads what the WM_CTLCOLORSTATIC handler left
    // in the device context and at the same time puts it back to opaque.
    EXPECT_EQ(SetBkMode(dc, OPAQUE), TRANSPARENT);
    EXPECT_EQ(SendMessageA(window, WM_CTLCOLORDLG, reinterpret_cast<WPARAM>(dc), 0),
              reinterpret_cast<LRESULT>(brush));

    // Colour 0 means no brushes at all, so both getters must return null afterwards instead of the
    // brushes made for the earlier colour.
    dialog.SetBackgroundColor(0);
    EXPECT_EQ(dialog.GetDialogBrush(), nullptr);
    EXPECT_EQ(dialog.GetDarkerBrush(), nullptr);
    // Called directly, so the checked value is the handler's own answer and not what the dialog's
    // default processing makes of a zero.
    EXPECT_EQ(dialog.OnCtlColorStatic(reinterpret_cast<WPARAM>(dc), 0), 0);
    ReleaseDC(window, dc);
    DestroyWindow(window);
}

// The controls' rectangles in the dialog's client coordinates.
std::vector<RECT> ControlRects(HWND dialog) {
    std::vector<RECT> rects;
    // Children come in z-order, which is the same for two dialogs made from one template. That
    // lets the layout test compare the lists index by index.
    for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        RECT r{};
        GetWindowRect(child, &r);
        // A RECT is laid out as two POINTs, hence the count of 2. A null source window means that
        // the coordinates are screen coordinates.
        MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
        rects.push_back(r);
    }
    return rects;
}

TEST_F(BaseDialogTest, LayoutSizeScalesTheControls) {
    SpyDialog plain;
    const HWND window = OpenModeless(plain);
    RECT client{};
    GetClientRect(window, &client);
    const std::vector<RECT> original = ControlRects(window);
    DestroyWindow(window);
    // Destroying the only modeless window has posted a quit message; it is removed so that it does
    // not reach the windows opened next.
    TakeQuit();
    ASSERT_GT(client.right, 0);

    // The template's own size leaves every control as it is.
    SpyDialog same;
    same.SetLayoutSize(client.right, client.bottom);
    const HWND sameWindow = OpenModeless(same);
    EXPECT_EQ(same.GetScaleX(), 1.0F);
    EXPECT_EQ(same.GetScaleY(), 1.0F);
    const std::vector<RECT> unchanged = ControlRects(sameWindow);
    ASSERT_EQ(unchanged.size(), original.size());
    for (size_t i = 0; i < original.size(); ++i) {
        EXPECT_EQ(std::tie(unchanged[i].left, unchanged[i].top, unchanged[i].right, unchanged[i].bottom),
                  std::tie(original[i].left, original[i].top, original[i].right, original[i].bottom))
            << i;
    }
    DestroyWindow(sameWindow);
    TakeQuit();

    // Twice as wide and half again as high: positions and sizes follow, truncated.
    SpyDialog scaled;
    // The height is halved in integers: 101 gives 303 / 2 = 151, which is not exactly one and a
    // half times. The vertical checks therefore use the scale the dialog reports and not 1.5.
    scaled.SetLayoutSize(client.right * 2, client.bottom * 3 / 2);
    const HWND scaledWindow = OpenModeless(scaled);
    RECT scaledClient{};
    GetClientRect(scaledWindow, &scaledClient);
    EXPECT_EQ(scaledClient.right, client.right * 2);
    const std::vector<RECT> grown = ControlRects(scaledWindow);
    ASSERT_EQ(grown.size(), original.size());
    for (size_t i = 0; i < original.size(); ++i) {
        const RECT& o = original[i];
        // The cast drops the fraction, and position and size are scaled separately. At 1.5 a
        // control with top 5 and height 5 gets top 7 and height 7 and so ends at 14, although its
        // old edge 10 would scale to 15.
        const auto y = [&](LONG v) { return static_cast<LONG>(v * scaled.GetScaleY()); };
        EXPECT_EQ(grown[i].left, o.left * 2) << i;
        EXPECT_EQ(grown[i].right - grown[i].left, (o.right - o.left) * 2) << i;
        EXPECT_EQ(grown[i].top, y(o.top)) << i;
        EXPECT_EQ(grown[i].bottom - grown[i].top, y(o.bottom - o.top)) << i;
    }
    DestroyWindow(scaledWindow);
}

// A 12 x 3 picture: magenta except for the runs named.
std::unique_ptr<TestBitmap> KeyedBitmap() {
    auto bitmap = std::make_unique<TestBitmap>(12, 3, kMagenta);
    // Row 0 holds two runs, 2 to 4 and the single pixel 8, with key colour before, between and
    // after them, so both the start and the end of a run are tested.
    for (int x : {2, 3, 4, 8}) {
        bitmap->Set(x, 0, RGB(10, 20, 30));
    }
    for (int x = 0; x < 12; ++x) {
        // With five bits for red and blue, 250 and 255 both become 31, so at 16 bits the left half
        // of this row turns into the key colour. At the other depths it stays different.
        bitmap->Set(x, 1, x < 6 ? RGB(250, 0, 250) : RGB(0, 0, 255));  // near magenta, not it
    }
    // The last pixel of the last row: a run that ends at the picture's edge has no key pixel after
    // it to close it.
    bitmap->Set(11, 2, RGB(255, 255, 255));
    return bitmap;
}

TEST_F(BaseDialogTest, RegionsFromBitmapsOfEveryDepthLeaveOutTheKeyColour) {
    const auto bitmap = KeyedBitmap();
    for (int depth : {8, 16, 24, 32}) {
        const HRGN region = RegionFromBitmapBits(bitmap->Bitmap(), kMagenta, depth);
        ASSERT_NE(region, nullptr) << depth;
        struct Probe {
            int x, y;
            bool inside;
        };
        // The points lie on both sides of the run borders: 1 is out and 2 in, 4 is in and 5 out. A
        // run shifted or lengthened by one pixel fails at one of them.
        for (const Probe& p : {Probe{1, 0, false}, Probe{2, 0, true}, Probe{4, 0, true},
                               Probe{5, 0, false}, Probe{8, 0, true}, Probe{9, 0, false},
                               Probe{11, 0, false}, Probe{11, 2, true}, Probe{10, 2, false}}) {
            EXPECT_EQ(PtInRegion(region, p.x, p.y) != 0, p.inside)
                << depth << " bits at " << p.x << "," << p.y;
        }
        // 250,0,250 is a colour of its own except at 16 bits, where 5-6-5 makes it magenta.
        EXPECT_EQ(PtInRegion(region, 0, 1) != 0, depth != 16) << depth;
        EXPECT_TRUE(PtInRegion(region, 6, 1)) << depth;
        EXPECT_TRUE(PtInRegion(region, 11, 1)) << depth;
        DeleteObject(region);
    }
    // An unsupported depth and a missing bitmap give a null handle. That differs from the picture
    // without visible pixels below, which gives a real but empty region that the caller still has
    // to delete.
    EXPECT_EQ(RegionFromBitmapBits(bitmap->Bitmap(), kMagenta, 4), nullptr);
    EXPECT_EQ(RegionFromBitmapBits(nullptr, kMagenta, 32), nullptr);
    // A picture all in the key colour: an empty region.
    TestBitmap clear(12, 3, kMagenta);
    const HRGN empty = RegionFromBitmapBits(clear.Bitmap(), kMagenta, 32);
    ASSERT_NE(empty, nullptr);
    RECT box{1, 1, 1, 1};
    EXPECT_EQ(GetRgnBox(empty, &box), NULLREGION);
    DeleteObject(empty);
}

TEST_F(BaseDialogTest, SetRegionFromBitmapShapesAndCentresTheWindow) {
    SpyDialog dialog;
    const HWND window = OpenModeless(dialog);
    const auto bitmap = KeyedBitmap();
    ASSERT_TRUE(dialog.SetRegionFromBitmap(bitmap->Bitmap()));
    RECT r{};
    GetWindowRect(window, &r);
    // The window is centred by the picture's size, with halves truncated: 12 / 2 = 6 to the left
    // of the screen's middle and 3 / 2 = 1 above it.
    EXPECT_EQ(r.left, GetSystemMetrics(SM_CXSCREEN) / 2 - 6);
    EXPECT_EQ(r.top, GetSystemMetrics(SM_CYSCREEN) / 2 - 1);
    EXPECT_EQ(r.right - r.left, 12);
    // GetWindowRgn copies into a region that must already exist, so an empty one is made first.
    // The copy belongs to the test and is deleted here; the window keeps its own.
    const HRGN shape = CreateRectRgn(0, 0, 0, 0);
    ASSERT_NE(GetWindowRgn(window, shape), ERROR);
    EXPECT_TRUE(PtInRegion(shape, 2, 0));
    EXPECT_FALSE(PtInRegion(shape, 1, 0));
    DeleteObject(shape);

    // A region that cannot be set leaves the window where it is.
    SpyDialog unshown;
    EXPECT_FALSE(unshown.SetRegionFromBitmap(bitmap->Bitmap()));  // no window
    DestroyWindow(window);
}

TEST_F(BaseDialogTest, ACaptionlessDialogIsDraggedByItsBody) {
    SpyDialog dialog;
    const HWND window = OpenModeless(dialog);
    SetWindowPos(window, nullptr, 100, 100, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    Pump();
    const int x = 100;
    const int y = 100;
    // Runs on WM_ENTERSIZEMOVE, when the move loop has started and Pump does not return until it
    // ends. The release of the button must therefore be injected from inside, after the move that
    // drags the window.
    dialog.whileMoving = [&] {
        zeq::ui::InjectMouseMove(x + 46, y + 66);
        zeq::ui::InjectMouseButton(VK_LBUTTON, false);
    };
    zeq::ui::InjectMouseMove(x + 5, y + 5);
    zeq::ui::InjectMouseButton(VK_LBUTTON, true);
    // The first move with the button down starts the drag, and the distance counts from this
    // point: 46 - 6 = 40 across and 66 - 6 = 60 down, which are the offsets checked below.
    zeq::ui::InjectMouseMove(x + 6, y + 6);
    Pump();
    RECT r{};
    GetWindowRect(window, &r);
    EXPECT_EQ(r.left, x + 40);
    EXPECT_EQ(r.top, y + 60);
    DestroyWindow(window);
}

TEST_F(BaseDialogTest, TheMessageBoxOwnerIsChosenAmongTheClientWindows) {
    SpyDialog dialog;
    const HWND own = OpenModeless(dialog);
    SpyDialog other;
    const HWND client = OpenModeless(other);
    // An arbitrary value and not a window; the scripted box just has to report it back as its
    // owner.
    const HWND tree = reinterpret_cast<HWND>(0x1234);
    struct Case {
        HWND client, tree, version, owner;
    };
    zeq::ui::ScriptedUi ui;
    // The client window wins over the others, and the tree window wins over the version window.
    // With the version window alone the box gets no owner, not even the dialog itself. The dialog
    // is the owner when none of the three is set.
    const std::vector<Case> cases = {
        {nullptr, nullptr, nullptr, own},
        {client, tree, client, client},
        {nullptr, tree, client, tree},
        {nullptr, nullptr, client, nullptr},
    };
    for (const Case& c : cases) {
        g_hClientDlg = c.client;
        g_hDeviceTreeDlg = c.tree;
        g_hVersionDlg = c.version;
        ui.Answer(ModalKind::MessageBox, IDYES);
        EXPECT_EQ(dialog.MessageBox("text", "caption", MB_YESNO), IDYES);
    }
    const auto calls = ui.Calls();
    ASSERT_EQ(calls.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(calls[i].owner, cases[i].owner) << i;
        EXPECT_EQ(calls[i].text, "text");
        EXPECT_EQ(calls[i].flags, static_cast<UINT>(MB_YESNO));
    }
    DestroyWindow(client);
    DestroyWindow(own);
}

TEST_F(BaseDialogTest, ABoxDroppedWhileOneIsOpenAnswersItsTypesRefusal) {
    zeq::ui::ScriptedUi ui;
    SpyDialog dialog;
    dialog.SetBusy(TRUE);
    // The refusal is the answer that agrees to nothing: cancel where there is such a button,
    // otherwise no or abort, and OK for a box with no other button. The last pair adds an icon
    // flag, so the button type must be separated from the other flags before it is compared.
    const std::vector<std::pair<UINT, int>> cases = {
        {MB_OK, IDOK},           {MB_OKCANCEL, IDCANCEL},    {MB_YESNO, IDNO},
        {MB_YESNOCANCEL, IDCANCEL}, {MB_RETRYCANCEL, IDCANCEL}, {MB_ABORTRETRYIGNORE, IDABORT},
        {MB_YESNO | MB_ICONQUESTION, IDNO},
    };
    for (const auto& [type, refusal] : cases) {
        EXPECT_EQ(dialog.MessageBox("lost", "caption", type), refusal) << type;
    }
    // A dropped box must not reach the user interface at all; the caller sees nothing but the
    // returned answer.
    EXPECT_TRUE(ui.Calls().empty());
    dialog.SetBusy(FALSE);
    ui.Answer(ModalKind::MessageBox, IDYES);
    EXPECT_EQ(dialog.MessageBox("shown", "caption", MB_YESNO), IDYES);
}

// The open message box other than `other`, waited for while another thread opens it.
HWND WaitForBoxOtherThan(HWND other) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
        const HWND box = CBaseDialog::GetMessageBoxWindow();
        if (box != nullptr && box != other) {
            return box;
        }
        std::this_thread::yield();
    }
    return nullptr;
}

TEST_F(BaseDialogTest, AModalDialogOnASecondThreadWithABoxOpenOnEachThread) {
    SpyDialog second;  // lives on the worker thread while its window exists
    std::atomic<int> secondAnswer{0};
    // The probe is posted and not run at once, so the box opens from the modal loop after
    // initialisation has finished, and not in the middle of it.
    second.onInit = [&] { PostMessageA(second.GetOwnHwnd(), kProbe, 0, 0); };
    second.onProbe = [&] {
        secondAnswer = second.MessageBox("from the worker", "worker", MB_OKCANCEL);
        // Closing with the box's answer makes that answer the result of the modal Create, which
        // the worker stores in secondEnd.
        second.Close(secondAnswer);
    };
    std::atomic<INT_PTR> secondEnd{0};
    std::thread worker([&] { secondEnd = second.Create(nullptr, kTemplate, TRUE, TRUE); });
    const HWND workerBox = WaitForBoxOtherThan(nullptr);
    ASSERT_NE(workerBox, nullptr);

    SpyDialog first;
    const HWND own = OpenModeless(first);
    // MessageBox blocks the test thread and the worker waits in its own box, so a third thread has
    // to close them. It finds the second box by excluding the worker's, then answers the newer box
    // first while the older one is still open.
    std::thread closer([&] {
        const HWND box = WaitForBoxOtherThan(workerBox);
        PostMessageA(box, WM_COMMAND, IDOK, 0);
        PostMessageA(workerBox, WM_COMMAND, IDCANCEL, 0);
    });
    EXPECT_EQ(first.MessageBox("from the test", "test", MB_OKCANCEL), IDOK);
    closer.join();
    worker.join();
    EXPECT_EQ(secondAnswer, IDCANCEL);
    EXPECT_EQ(secondEnd, IDCANCEL);
    EXPECT_EQ(CBaseDialog::GetMessageBoxWindow(), nullptr);
    DestroyWindow(own);
}

// The tray window stand-in: a hidden plain window of its own class, bound to its object at
// WM_CREATE; its timer 9092 makes help ready again and clears the F1 flag.
class TrayStandIn : public CBaseDialog {
public:
    INT_PTR OnTimer(WPARAM id, LPARAM) override {
        if (id != kHelpTimerId) {
            return 0;
        }
        // A window timer repeats until it is killed; killing it here makes the help delay run once
        // per request.
        KillTimer(GetOwnHwnd(), id);
        DataPool().SetF1Pressed(FALSE);
        DataPool().SetHelpReady(TRUE);
        return 1;
    }
};

class HelpTest : public BaseDialogTest {
protected:
    void SetUp() override {
        // The base set-up comes first because it resets the system tables and empties the queue;
        // the class and the window made below must not be affected by that.
        BaseDialogTest::SetUp();
        WNDCLASSA wc{};
        wc.lpfnWndProc = BaseWindowProc;
        wc.lpszClassName = "TrayStandIn";
        ASSERT_NE(RegisterClassA(&wc), 0);
        m_tray = CreateWindowExA(0, "TrayStandIn", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                 nullptr, &m_trayObject);
        ASSERT_NE(m_tray, nullptr);
        ASSERT_EQ(m_trayObject.GetOwnHwnd(), m_tray);
        g_hTrayWnd = m_tray;
        // Earlier launches are forgotten so that the tests can compare the number of executions
        // with exact counts.
        zeq::ui::ClearShellExecutions();
    }
    void TearDown() override {
        // The window goes before its class, since a class in use cannot be unregistered. The base
        // part runs last and clears g_hTrayWnd, which until then still holds the destroyed handle.
        DestroyWindow(m_tray);
        UnregisterClassA("TrayStandIn", nullptr);
        BaseDialogTest::TearDown();
    }

    // WM_HELP for the help item at (40, 50), as F1 or the context help sends it.
    static void Help(HWND window) {
        HELPINFO info{};
        info.cbSize = sizeof info;
        info.iContextType = HELPINFO_WINDOW;
        info.iCtrlId = kHelpItem;
        info.hItemHandle = GetDlgItem(window, kHelpItem);
        info.MousePos = POINT{40, 50};
        // Sent and not posted, because info lives on this stack frame and must stay valid while
        // the handler reads it.
        SendMessageA(window, WM_HELP, 0, reinterpret_cast<LPARAM>(&info));
    }

    // Timers follow this clock, so time passes just when a test advances it, and the 200 ms limit
    // can be checked without waiting.
    zeq::ScopedVirtualClock m_clock;
    TrayStandIn m_trayObject;
    HWND m_tray = nullptr;
};

TEST_F(HelpTest, F1OpensTheHelpFileOnceWithin200MsWhileTheHelpButtonShowsTheBalloon) {
    std::ofstream(IniFile()) << "[Settings]\nHelp=manual.chm\n";
    SpyDialog dialog;
    const HWND window = OpenModeless(dialog);

    // The help button (no F1): the control's balloon help.
    Help(window);
    EXPECT_EQ(dialog.balloonRequests, (std::vector<std::tuple<int, int, int>>{{kHelpItem, 40, 50}}));
    EXPECT_TRUE(zeq::ui::ShellExecutions().empty());

    // F1: the help file, not the balloon; a second F1 within 200 ms opens nothing.
    DataPool().SetF1Pressed(TRUE);
    Help(window);
    // 150 of the 200 ms have passed, so the tray window's timer is not due yet and Pump must not
    // make help ready again.
    m_clock->AdvanceMs(150);
    Pump();
    DataPool().SetF1Pressed(TRUE);
    Help(window);
    // Still the one request from the help button: a refused F1 opens nothing and does not fall
    // back to the balloon either.
    EXPECT_EQ(dialog.balloonRequests.size(), 1u);
    auto opened = zeq::ui::ShellExecutions();
    ASSERT_EQ(opened.size(), 1u);
    const std::string ini = DataPool().GetIniPath();
    const std::string folder = ini.substr(0, ini.rfind('\\') + 1);
    EXPECT_EQ(opened[0].verb, "open");
    EXPECT_EQ(opened[0].file, folder + "manual.chm");
    EXPECT_EQ(opened[0].directory, folder);
    EXPECT_EQ(opened[0].show, SW_SHOWNORMAL);

    // The tray window's timer makes help ready again and clears the F1 flag.
    m_clock->AdvanceMs(50);
    // 150 + 50 = 200 ms: the timer is now due, and pumping lets the tray object handle it.
    Pump();
    EXPECT_TRUE(DataPool().IsHelpReady());
    EXPECT_FALSE(DataPool().IsF1Pressed());
    DataPool().SetF1Pressed(TRUE);
    Help(window);
    EXPECT_EQ(zeq::ui::ShellExecutions().size(), 2u);
    DestroyWindow(window);
}

TEST_F(HelpTest, WithoutAHelpValueOrAVisibleItemNothingOpens) {
    std::ofstream(IniFile()) << "[Settings]\nLanguage=english\n";
    SpyDialog dialog;
    const HWND window = OpenModeless(dialog);
    ShowWindow(GetDlgItem(window, kHelpItem), SW_HIDE);
    Help(window);  // hidden item: no balloon, the help file instead
    EXPECT_TRUE(dialog.balloonRequests.empty());
    // The request has used up the readiness although no file was opened, so a missing Help value
    // still starts the waiting time.
    EXPECT_FALSE(DataPool().IsHelpReady());
    EXPECT_TRUE(zeq::ui::ShellExecutions().empty());  // no Help value
    DestroyWindow(window);
}

TEST_F(HelpTest, ShowHelpBalloonShowsABalloonWithItsTipAtThePoint) {
    SpyDialog dialog;
    const HWND window = OpenModeless(dialog);
    ASSERT_NE(DataPool().GetTextTable(), nullptr);
    for (const int textId : {0, 23}) {
        SCOPED_TRACE(textId);
        // Text id 0 shows the text passed in; id 23 comes with a null text, so the words must come
        // from the text table.
        ASSERT_TRUE(dialog.ShowHelpBalloon(textId, 30, 40, textId == 0 ? "given" : nullptr));
        // The balloon belongs to the dialog; its tail points at the dialog's point.
        const HWND balloon = FindWindowA("MyBalloonClassShadow", nullptr);
        ASSERT_NE(balloon, nullptr);
        EXPECT_EQ(GetWindow(balloon, GW_OWNER), window);
        POINT at{30, 40};
        ClientToScreen(window, &at);
        RECT rect{};
        GetWindowRect(balloon, &rect);
        // The balloon may open below or above the point, so its tip is either one pixel under the
        // top edge or two above the bottom edge.
        EXPECT_TRUE(rect.top + 1 == at.y || rect.bottom - 2 == at.y);
        // It must be gone before the next round, or FindWindow could find the old balloon and the
        // check would prove nothing about the new one.
        DestroyWindow(balloon);  // the balloon deletes itself
    }
    EXPECT_FALSE(dialog.ShowHelpBalloon(0, 30, 40, ""));
    DestroyWindow(window);
}

TEST_F(BaseDialogTest, TheMessageFilterForwardsTabAndEscapeAndNotesF1) {
    SpyDialog dialog;
    dialog.onProbe = [&] {
        EXPECT_TRUE(dialog.InstallMsgFilter(kEdit));
        EXPECT_FALSE(dialog.InstallMsgFilter(kEdit));  // one filter per thread
        SetFocus(GetDlgItem(dialog.GetOwnHwnd(), kEdit));
        // The keys are only queued here and are handled by the modal loop once the probe returns.
        // Escape comes last because it closes the dialog; keys after it would find no window.
        for (BYTE key : {VK_TAB, VK_F1, VK_ESCAPE}) {
            zeq::ui::InjectKey(key, true);
            zeq::ui::InjectKey(key, false);
        }
    };
    // The probe runs inside the modal loop, where the filter is called.
    dialog.onInit = [&] { PostMessageA(dialog.GetOwnHwnd(), kProbe, 0, 0); };
    EXPECT_EQ(dialog.Create(nullptr, kTemplate, TRUE, TRUE), IDCANCEL);
    // The filter belongs to the thread and a thread can hold just one, so leaving it installed
    // would make a later InstallMsgFilter on this thread fail.
    dialog.RemoveMsgFilter();
    EXPECT_NE(std::find(dialog.keys.begin(), dialog.keys.end(), VK_TAB), dialog.keys.end());
    EXPECT_TRUE(DataPool().IsF1Pressed());
    // The filter's IDCANCEL comes before the one the dialog manager makes of the same key.
    EXPECT_EQ(std::count(dialog.commands.begin(), dialog.commands.end(), WPARAM{IDCANCEL}), 2);
}

TEST_F(BaseDialogTest, ThemeTextureThroughTheThemeLibraryWhenItExists) {
    SpyDialog dialog;
    const HWND window = OpenModeless(dialog);
    // A null window is answered 0 before the missing library matters; a valid window gets
    // kThemeMissing while the library cannot be loaded.
    EXPECT_EQ(dialog.EnableThemeTexture(nullptr, 6), 0);
    EXPECT_EQ(dialog.EnableThemeTexture(window, 6), kThemeMissing);

    ::setenv("ZEQ_DLL_PATH", CLIENT_TEST_THEME_DIR, 1);
    // The test's own reference keeps the library loaded between calls, so the last window and
    // flags it recorded can still be read. The two function pointers are valid until FreeLibrary
    // below.
    const HMODULE theme = LoadLibraryA("uxtheme.dll");
    ASSERT_NE(theme, nullptr);
    using Window = HWND(WINAPI*)();
    using Flags = DWORD(WINAPI*)();
    const auto lastWindow = reinterpret_cast<Window>(GetProcAddress(theme, "LastThemeWindow"));
    const auto lastFlags = reinterpret_cast<Flags>(GetProcAddress(theme, "LastThemeFlags"));
    EXPECT_EQ(dialog.EnableThemeTexture(window, 6), 0x106);
    EXPECT_EQ(lastWindow(), window);
    EXPECT_EQ(lastFlags(), 6u);
    const HWND edit = GetDlgItem(window, kEdit);
    const HWND windows[] = {window, edit};
    // The array is handled in order, so the edit control must be the last window the library saw,
    // this time with flags 2 instead of 6.
    EXPECT_EQ(dialog.EnableThemeTextures(&dialog, windows, 2, 2), 0);
    EXPECT_EQ(lastWindow(), edit);
    EXPECT_EQ(lastFlags(), 2u);
    FreeLibrary(theme);
    ::unsetenv("ZEQ_DLL_PATH");
    DestroyWindow(window);
}

TEST_F(BaseDialogTest, WinMainLockExitPostsQuit) {
    // Init has to precede Exit. Both run on the test thread, and the quit message goes to the
    // queue of the calling thread, which is where TakeQuit looks.
    WinMainLockInit();
    WinMainLockExit();
    EXPECT_TRUE(TakeQuit());
}

}  // namespace
