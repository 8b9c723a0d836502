// A skinned window as the client builds one: its pictures in a skin module opened as a data file,
// its shape cut from the background bitmap's key colour, a title and a status text, and a bitmap
// button drawn transparently in its pressed and normal states. The button is clicked and the
// window dragged through the input devices' path, and the window's snapshot is compared with its
// golden image.
#include <cctype>
#include <cstring>
#include <functional>

#include "platform/base/machine.h"
#include "platform/ui/image_files.h"
#include "platform/ui/input_injector.h"
#include "platform/ui/screen.h"
#include "platform/ui/system_tables.h"
#include "platform/ui/tests/gdi_test_support.h"
#include "platform/win32/threads.h"

namespace zeq::ui::test {
namespace skinned_window_test {

constexpr COLORREF kKey = RGB(255, 0, 255);  // the skins' transparent colour
constexpr int kBackground = 579;
constexpr int kButtonNormal = 232;
constexpr int kButtonPressed = 230;
constexpr int kButtonId = 275;
constexpr SIZE kSkin{220, 140};
constexpr RECT kButtonPlace{140, 100, 204, 122};

// Draws a picture into a new 32-bit bitmap with the drawing calls and writes it as a BMP file.
void WriteSkinBitmap(const std::filesystem::path& file, SIZE size,
                     const std::function<void(HDC)>& draw) {
    MemBitmap image(size.cx, size.cy, 32, kKey);
    draw(image.Dc());
    BITMAP bm{};
    GetObjectA(image.Bitmap(), sizeof bm, &bm);
    Surface pixels(size.cx, size.cy, 32);
    for (int y = 0; y < size.cy; ++y) {
        for (int x = 0; x < size.cx; ++x) {
            pixels.Row(y)[x] = PixelOf(image.At(x, y));
        }
    }
    WriteFile(file, WriteBmp(pixels, 24));
}

void FillRegion(HDC dc, HRGN region, COLORREF colour) {
    HBRUSH brush = CreateSolidBrush(colour);
    FillRgn(dc, region, brush);
    DeleteObject(brush);
    DeleteObject(region);
}

// The skin module: a background with a rounded body and a title band, and two button pictures
// with cut corners.
void MakeSkin(const std::filesystem::path& folder) {
    WriteSkinBitmap(folder / "bitmap" / (std::to_string(kBackground) + ".bmp"), kSkin, [](HDC dc) {
        FillRegion(dc, CreateRoundRectRgn(0, 0, kSkin.cx, kSkin.cy, 40, 40), RGB(40, 70, 120));
        FillRegion(dc, CreateRectRgn(12, 10, kSkin.cx - 12, 34), RGB(90, 130, 190));
        FillRegion(dc, CreateRectRgn(12, 44, kSkin.cx - 12, 90), RGB(230, 236, 245));
    });
    for (auto [id, face] :
         {std::pair{kButtonNormal, RGB(60, 160, 60)}, std::pair{kButtonPressed, RGB(20, 90, 20)}}) {
        const COLORREF colour = face;
        WriteSkinBitmap(
            folder / "bitmap" / (std::to_string(id) + ".bmp"), SIZE{64, 22},
            [colour](HDC dc) { FillRegion(dc, CreateRoundRectRgn(0, 0, 64, 22, 10, 10), colour); });
    }
}

// The window's region: every run of pixels other than the key colour, row by row.
HRGN RegionFromBitmap(HBITMAP bitmap) {
    BITMAP bm{};
    GetObjectA(bitmap, sizeof bm, &bm);
    BITMAPINFO info{};
    info.bmiHeader = BITMAPINFOHEADER{
        sizeof(BITMAPINFOHEADER), bm.bmWidth, bm.bmHeight, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    std::vector<uint32_t> bits(static_cast<size_t>(bm.bmWidth) * bm.bmHeight);
    HDC dc = CreateCompatibleDC(nullptr);
    GetDIBits(dc, bitmap, 0, static_cast<UINT>(bm.bmHeight), bits.data(), &info, DIB_RGB_COLORS);
    DeleteDC(dc);
    const uint32_t key = RGB(GetBValue(kKey), GetGValue(kKey), GetRValue(kKey));
    std::vector<RECT> runs;
    for (int y = 0; y < bm.bmHeight; ++y) {
        const uint32_t* row = bits.data() + static_cast<size_t>(bm.bmWidth) * (bm.bmHeight - 1 - y);
        for (int x = 0; x < bm.bmWidth;) {
            if ((row[x] & 0xFFFFFF) == key) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < bm.bmWidth && (row[x] & 0xFFFFFF) != key) {
                ++x;
            }
            runs.push_back(RECT{start, y, x, y + 1});
        }
    }
    return RegionOfRects(runs);
}

struct SkinnedWindow {
    HMODULE skin = nullptr;
    HBITMAP background = nullptr;
    HBITMAP normal = nullptr;
    HBITMAP pressed = nullptr;
    HFONT titleFont = nullptr;
    std::string status = "Not connected";
    bool buttonDown = false;
    bool dragging = false;
    int commands = 0;
    std::function<void()> whileMoving;  // the hand that goes on moving the mouse in the move loop
};
SkinnedWindow g_skin;

void Blit(HDC dc, HBITMAP bitmap, int x, int y, bool transparent) {
    HDC memory = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BITMAP bm{};
    GetObjectA(bitmap, sizeof bm, &bm);
    if (transparent) {
        TransparentBlt(dc, x, y, bm.bmWidth, bm.bmHeight, memory, 0, 0, bm.bmWidth, bm.bmHeight,
                       GetPixel(memory, 0, 0));
    } else {
        BitBlt(dc, x, y, bm.bmWidth, bm.bmHeight, memory, 0, 0, SRCCOPY);
    }
    SelectObject(memory, old);
    DeleteDC(memory);
}

LRESULT CALLBACK SkinProc(HWND w, UINT message, WPARAM wp, LPARAM lp) {
    switch (message) {
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(w, &ps);
            Blit(dc, g_skin.background, 0, 0, false);
            SetBkMode(dc, TRANSPARENT);
            HGDIOBJ old = SelectObject(dc, g_skin.titleFont);
            SetTextColor(dc, RGB(255, 255, 255));
            RECT title{12, 10, kSkin.cx - 12, 34};
            DrawTextA(dc, "Zeq &Skin", -1, &title, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
            SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
            SetTextColor(dc, RGB(20, 30, 60));
            RECT body{20, 48, kSkin.cx - 20, 88};
            DrawTextA(dc, ("Headset\t" + g_skin.status).c_str(), -1, &body,
                      DT_EXPANDTABS | DT_WORDBREAK | DT_NOPREFIX);
            SelectObject(dc, old);
            EndPaint(w, &ps);
            return 0;
        }
        case WM_COMMAND:
            if (LOWORD(wp) == kButtonId) {
                ++g_skin.commands;
                g_skin.status = "Connected";
                const RECT body{20, 48, kSkin.cx - 20, 88};
                InvalidateRect(w, &body, FALSE);
            }
            return 0;
        case WM_LBUTTONDOWN:  // a captionless window is dragged by its body
            g_skin.dragging = true;
            return 0;
        case WM_MOUSEMOVE:
            if (g_skin.dragging) {
                g_skin.dragging = false;
                POINT p{};
                GetCursorPos(&p);
                PostMessageA(w, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(p.x, p.y));
            }
            return 0;
        case WM_LBUTTONUP:
            g_skin.dragging = false;
            return 0;
        case WM_ENTERSIZEMOVE:
            if (g_skin.whileMoving) {
                g_skin.whileMoving();
            }
            return 0;
        default:
            return DefWindowProcA(w, message, wp, lp);
    }
}

LRESULT CALLBACK ButtonProc(HWND w, UINT message, WPARAM wp, LPARAM lp) {
    switch (message) {
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(w, &ps);
            Blit(dc, g_skin.buttonDown ? g_skin.pressed : g_skin.normal, 0, 0, true);
            SetBkMode(dc, TRANSPARENT);
            SetTextColor(dc, RGB(255, 255, 255));
            SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
            RECT r{3, 3, 61, 19};
            DrawTextA(dc, "Connect", -1, &r, DT_NOPREFIX | DT_SINGLELINE | DT_VCENTER | DT_CENTER);
            EndPaint(w, &ps);
            return 0;
        }
        case WM_ERASEBKGND:
            return 1;  // the picture covers what it needs; its corners show the skin
        case WM_LBUTTONDOWN:
            SetCapture(w);
            g_skin.buttonDown = true;
            InvalidateRect(w, nullptr, FALSE);
            UpdateWindow(w);
            return 0;
        case WM_LBUTTONUP: {
            ReleaseCapture();
            g_skin.buttonDown = false;
            InvalidateRect(w, nullptr, FALSE);
            RECT r{};
            GetClientRect(w, &r);
            const POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
            if (p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom) {
                PostMessageA(GetParent(w), WM_COMMAND, MAKEWPARAM(GetWindowLongPtrA(w, GWLP_ID), 0),
                             reinterpret_cast<LPARAM>(w));
            }
            return 0;
        }
        default:
            return DefWindowProcA(w, message, wp, lp);
    }
}

void Pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

class SkinnedWindowTest : public testing::Test {
protected:
    void SetUp() override {
        ResetSystemTables();
        m_folder = MachineRoot() / "drive_c" / "Program Files" / "Zeq" / "kestskin.res";
        MakeSkin(m_folder);
        for (auto [name, proc] : {std::pair<LPCSTR, WNDPROC>{"ZeqSkinned", SkinProc},
                                  std::pair<LPCSTR, WNDPROC>{"ZeqSkinButton", ButtonProc}}) {
            WNDCLASSA wc{};
            wc.lpfnWndProc = proc;
            wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
            wc.lpszClassName = name;
            ASSERT_NE(RegisterClassA(&wc), 0);
        }
    }
    void TearDown() override {
        if (IsWindow(m_window)) {
            DestroyWindow(m_window);
        }
        for (HGDIOBJ o :
             {static_cast<HGDIOBJ>(g_skin.background), static_cast<HGDIOBJ>(g_skin.normal),
              static_cast<HGDIOBJ>(g_skin.pressed), static_cast<HGDIOBJ>(g_skin.titleFont)}) {
            DeleteObject(o);
        }
        if (g_skin.skin) {
            FreeLibrary(g_skin.skin);
        }
        g_skin = SkinnedWindow{};
        UnregisterClassA("ZeqSkinned", nullptr);
        UnregisterClassA("ZeqSkinButton", nullptr);
        std::error_code ec;
        std::filesystem::remove_all(m_folder.parent_path().parent_path(), ec);
    }

    std::filesystem::path m_folder;
    HWND m_window = nullptr;
};

TEST_F(SkinnedWindowTest, AClickedSkinnedShapedWindowMatchesItsGoldenImage) {
    // The skin's pictures from its module, as the composers load them.
    g_skin.skin =
        LoadLibraryExA("C:\\Program Files\\Zeq\\kestskin.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(g_skin.skin, nullptr);
    auto load = [](int id) {
        return static_cast<HBITMAP>(
            LoadImageA(g_skin.skin, MAKEINTRESOURCEA(id), IMAGE_BITMAP, 0, 0, LR_DEFAULTSIZE));
    };
    g_skin.background = load(kBackground);
    g_skin.normal = load(kButtonNormal);
    g_skin.pressed = load(kButtonPressed);
    ASSERT_TRUE(g_skin.background && g_skin.normal && g_skin.pressed);
    LOGFONTA lf{};
    GetObjectA(GetStockObject(DEFAULT_GUI_FONT), sizeof lf, &lf);
    lf.lfHeight = -13;
    lf.lfWeight = FW_BOLD;
    g_skin.titleFont = CreateFontIndirectA(&lf);

    // The window, centred on the screen with the background's size and shape.
    const int x = GetSystemMetrics(SM_CXSCREEN) / 2 - kSkin.cx / 2;
    const int y = GetSystemMetrics(SM_CYSCREEN) / 2 - kSkin.cy / 2;
    m_window = CreateWindowExA(0, "ZeqSkinned", "Skinned", WS_POPUP, x, y, kSkin.cx, kSkin.cy,
                               nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(m_window, nullptr);
    HWND button = CreateWindowExA(
        0, "ZeqSkinButton", "", WS_CHILD | WS_VISIBLE, kButtonPlace.left, kButtonPlace.top, 64, 22,
        m_window, reinterpret_cast<HMENU>(static_cast<uintptr_t>(kButtonId)), nullptr, nullptr);
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(SetWindowRgn(m_window, RegionFromBitmap(g_skin.background), TRUE));
    ShowWindow(m_window, SW_SHOW);
    UpdateWindow(m_window);
    Pump();

    // The corners are not the window's: a click there goes through to the desktop.
    EXPECT_EQ(WindowFromPoint(POINT{x + 1, y + 1}), nullptr);
    EXPECT_EQ(WindowFromPoint(POINT{x + 110, y + 70}), m_window);

    // A click on the button through the devices' path.
    InjectMouseMove(x + kButtonPlace.left + 30, y + kButtonPlace.top + 10);
    InjectMouseButton(VK_LBUTTON, true);
    Pump();
    EXPECT_TRUE(g_skin.buttonDown);
    EXPECT_EQ(GetCapture(), button);
    InjectMouseButton(VK_LBUTTON, false);
    Pump();
    EXPECT_EQ(g_skin.commands, 1);
    EXPECT_EQ(g_skin.status, "Connected");
    EXPECT_EQ(GetCapture(), nullptr);

    // Dragged by its body, as a captionless skinned window is: the first move hands the drag to
    // the system's move loop, and the mouse goes on moving while it runs.
    InjectMouseMove(x + 60, y + 60);
    InjectMouseButton(VK_LBUTTON, true);
    InjectMouseMove(x + 61, y + 61);
    g_skin.whileMoving = [&] {
        InjectMouseMove(x + 101, y + 91);
        InjectMouseButton(VK_LBUTTON, false);
    };
    Pump();
    RECT r{};
    GetWindowRect(m_window, &r);
    EXPECT_EQ(r.left, x + 40);
    EXPECT_EQ(r.top, y + 30);

    // The snapshot: the window's pixels, transparent outside its shape.
    TempFolder dir;
    const std::string shot = (dir.Path() / "skinned.png").string();
    ASSERT_TRUE(SaveWindowPng(m_window, shot));
    HDC dc = GetWindowDC(m_window);
    EXPECT_EQ(GetPixel(dc, 0, 0), CLR_INVALID);  // outside the shape
    EXPECT_EQ(GetPixel(dc, kButtonPlace.left, kButtonPlace.top),
              RGB(40, 70, 120));  // the button's cut corner
    EXPECT_EQ(GetPixel(dc, kButtonPlace.left + 32, kButtonPlace.top + 1), RGB(60, 160, 60));
    ReleaseDC(m_window, dc);
    ExpectGolden(shot, "skinned_window.png");
}

}  // namespace skinned_window_test
}  // namespace zeq::ui::test
