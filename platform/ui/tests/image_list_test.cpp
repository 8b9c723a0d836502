// Image lists: pictures cut from strips with masks or a colour key, the colour depth, drawing
// with a background, transparently, in part and blended, icons in and out, and the drag image.
#include "platform/base/clock.h"
#include "platform/ui/commctrl.h"
#include "platform/ui/input_injector.h"
#include "platform/ui/system_tables.h"
#include "platform/ui/tests/gdi_test_support.h"
#include "platform/ui/tests/ui_test_support.h"

namespace zeq::ui::test {
namespace image_list_test {

constexpr COLORREF kKey = RGB(255, 0, 255);
constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kGreen = RGB(0, 255, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);
constexpr COLORREF kWhite = RGB(255, 255, 255);

// Three 4 x 2 pictures side by side: red, green with its top-left pixel in the key colour, blue.
void PaintStrip(MemBitmap& strip) {
    const COLORREF colours[] = {kRed, kGreen, kBlue};
    for (int x = 0; x < 12; ++x) {
        for (int y = 0; y < 2; ++y) {
            // x / 4 is the picture a column belongs to: columns 0 to 3 are red, 4 to 7 green, 8 to
            // 11 blue.
            strip.Set(x, y, colours[x / 4]);
        }
    }
    strip.Set(4, 0, kKey);
}

class ImageListTest : public testing::Test {
protected:
    void SetUp() override {
        PaintStrip(m_strip);
        // ILC_MASK gives the list a mask to keep transparency in; ImageList_AddMasked fills it
        // from the key colour.
        m_list = ImageList_Create(4, 2, ILC_COLOR24 | ILC_MASK, 3, 1);
        ASSERT_TRUE(m_list);
        // The result is the index of the first picture added, so 0 for a list that was empty. A
        // failed assertion here keeps the test body from running.
        ASSERT_EQ(ImageList_AddMasked(m_list, m_strip.Bitmap(), kKey), 0);
    }
    void TearDown() override { ImageList_Destroy(m_list); }

    MemBitmap m_strip{12, 2};
    HIMAGELIST m_list = nullptr;
};

TEST_F(ImageListTest, AStripGivesPicturesAndTheKeyColourIsTransparent) {
    EXPECT_EQ(ImageList_GetImageCount(m_list), 3);
    int width = 0;
    int height = 0;
    EXPECT_TRUE(ImageList_GetIconSize(m_list, &width, &height));
    EXPECT_EQ(width, 4);
    EXPECT_EQ(height, 2);
    MemBitmap narrow(3, 2);
    EXPECT_EQ(ImageList_Add(m_list, narrow.Bitmap(), nullptr), -1);  // no whole picture in it

    // Where the key was: the target stays (transparent), or the background shows.
    struct Case {
        COLORREF background;  // the list's
        UINT style;
        COLORREF atKey;
        COLORREF beside;
    };
    for (const Case& c : {Case{CLR_NONE, ILD_NORMAL, kWhite, kGreen},
                          Case{RGB(255, 255, 0), ILD_NORMAL, RGB(255, 255, 0), kGreen},
                          Case{RGB(255, 255, 0), ILD_TRANSPARENT, kWhite, kGreen},
                          Case{CLR_NONE, ILD_BLEND50, kWhite, RGB(0, 127, 0)},
                          Case{CLR_NONE, ILD_MASK, kWhite, RGB(0, 0, 0)}}) {
        // A fresh white target for each case, so a pixel that stays white was left alone or, with
        // ILD_MASK, painted by the mask's white.
        MemBitmap target(6, 4, 32, kWhite);
        ImageList_SetBkColor(m_list, c.background);
        // Size 0, 0 draws the whole picture and CLR_DEFAULT takes the list's own background. Drawn
        // at (1, 1), the key pixel lands on (1, 1) and a green one on (2, 1). The black foreground
        // is what ILD_BLEND50 mixes in: half of green 255 gives 127.
        ASSERT_TRUE(ImageList_DrawEx(m_list, 1, target.Dc(), 1, 1, 0, 0, CLR_DEFAULT, RGB(0, 0, 0),
                                     c.style));
        EXPECT_EQ(target.At(1, 1), c.atKey) << c.style;
        EXPECT_EQ(target.At(2, 1), c.beside) << c.style;
        EXPECT_EQ(target.At(0, 0), kWhite);  // nothing outside the picture
    }
    // A smaller size draws the top-left part only.
    MemBitmap target(6, 4, 32, kWhite);
    ASSERT_TRUE(ImageList_DrawEx(m_list, 2, target.Dc(), 0, 0, 2, 1, CLR_NONE, CLR_NONE, ILD_NORMAL));
    EXPECT_EQ(target.Picture({{kBlue, 'b'}, {kWhite, '.'}}),
              (std::vector<std::string>{"bb....", "......", "......", "......"}));
}

TEST_F(ImageListTest, IconsGoInAndComeOutWithTheirMasks) {
    // The icon carries picture 1 with its mask. The list takes copies, which is why the icon can
    // be destroyed before the pictures are drawn.
    HICON icon = ImageList_GetIcon(m_list, 1, ILD_NORMAL);
    ASSERT_TRUE(icon);
    EXPECT_EQ(ImageList_ReplaceIcon(m_list, 0, icon), 0);  // picture 0 is now picture 1's
    // Appended behind pictures 0 to 2, hence 3. The list then has four pictures, so index 7 below
    // names none and is refused.
    EXPECT_EQ(ImageList_AddIcon(m_list, icon), 3);
    EXPECT_EQ(ImageList_ReplaceIcon(m_list, 7, icon), -1);
    DestroyIcon(icon);
    for (int index : {0, 3}) {
        MemBitmap target(4, 2, 32, kWhite);
        ImageList_Draw(m_list, index, target.Dc(), 0, 0, ILD_TRANSPARENT);
        // The dot in the corner is the old key pixel: its transparency went into the icon and came
        // back through both ways of adding it.
        EXPECT_EQ(target.Picture({{kGreen, 'g'}, {kWhite, '.'}}),
                  (std::vector<std::string>{".ggg", "gggg"}))
            << index;
    }
}

TEST_F(ImageListTest, ColourDepthRemovalAndDestroyedLists) {
    HIMAGELIST vga = ImageList_Create(1, 1, ILC_COLOR4, 1, 1);
    HIMAGELIST cube = ImageList_Create(1, 1, ILC_COLOR8, 1, 1);
    MemBitmap one(1, 1, 32, RGB(200, 10, 10));
    ASSERT_EQ(ImageList_Add(vga, one.Bitmap(), nullptr), 0);
    ASSERT_EQ(ImageList_Add(cube, one.Bitmap(), nullptr), 0);
    MemBitmap target(1, 1);
    ImageList_Draw(vga, 0, target.Dc(), 0, 0, ILD_NORMAL);
    EXPECT_EQ(target.At(0, 0), RGB(255, 0, 0));  // the nearest of the 16 colours
    // Each channel keeps its top bits and is then spread over 0 to 255 again: red 200 >> 5 = 6 and
    // 6 * 255 / 7 = 218, while 10 is too small to leave a bit in green or blue.
    ImageList_Draw(cube, 0, target.Dc(), 0, 0, ILD_NORMAL);
    EXPECT_EQ(target.At(0, 0), RGB(218, 0, 0));  // 3 bits of red (6 of 7), 3 of green, 2 of blue
    ImageList_Destroy(vga);
    ImageList_Destroy(cube);

    EXPECT_TRUE(ImageList_Remove(m_list, 1));
    EXPECT_EQ(ImageList_GetImageCount(m_list), 2);
    EXPECT_FALSE(ImageList_Remove(m_list, 5));
    // Index -1 stands for every picture. The list itself lives on, empty, so drawing from it fails
    // but its handle is still good.
    EXPECT_TRUE(ImageList_Remove(m_list, -1));
    EXPECT_EQ(ImageList_GetImageCount(m_list), 0);
    EXPECT_FALSE(ImageList_Draw(m_list, 0, target.Dc(), 0, 0, ILD_NORMAL));
    HIMAGELIST gone = ImageList_Create(2, 2, ILC_COLOR24, 1, 1);
    EXPECT_TRUE(ImageList_Destroy(gone));
    // The handle is dead now. Using it again must be recognised and answered with failure or 0.
    EXPECT_FALSE(ImageList_Destroy(gone));
    EXPECT_EQ(ImageList_GetImageCount(gone), 0);
    EXPECT_EQ(ImageList_Create(0, 16, ILC_COLOR24, 1, 1), nullptr);
}

class DragImage : public UiTest {
protected:
    ScopedVirtualClock m_clock;
};

TEST_F(DragImage, FollowsTheMouseAboveTheWindowsWithoutTakingIt) {
    ResetSystemTables();
    MemBitmap strip(12, 2);
    PaintStrip(strip);
    HIMAGELIST list = ImageList_Create(4, 2, ILC_COLOR24 | ILC_MASK, 3, 1);
    ImageList_AddMasked(list, strip.Bitmap(), kKey);
    HWND window = MakeAt(100, 100, 200, 100, WS_POPUP | WS_VISIBLE);
    // Drags picture 1, held at its pixel (1, 1); the positions below all have this hot spot taken
    // off.
    ASSERT_TRUE(ImageList_BeginDrag(list, 1, 1, 1));
    EXPECT_FALSE(ImageList_BeginDrag(list, 0, 0, 0));  // one drag at a time
    ASSERT_TRUE(ImageList_DragEnter(window, 10, 20));
    HWND drag = FindWindowExA(nullptr, nullptr, "ZeqDragImage", nullptr);
    ASSERT_TRUE(drag);
    RECT r{};
    GetWindowRect(drag, &r);
    // The point is relative to the window at (100, 100): 100 + 10 - 1 = 109, and 100 + 20 - 1 =
    // 119 for the top.
    EXPECT_EQ(r.left, 109);  // the hot spot at the point
    EXPECT_EQ(r.top, 119);
    EXPECT_TRUE(IsWindowVisible(drag));
    Recorder::Get().Reset();
    // The 4 x 2 drag image covers x 109 to 112 and y 119 to 120, so this point lies on it and the
    // click really tests that it lets the mouse pass.
    InjectClick(111, 120);  // the mouse goes through it
    PumpPending();
    std::vector<UINT> got;
    for (const Received& m : Recorder::Get().Log()) {
        if (m.message == WM_LBUTTONDOWN) {
            // Stores 1 if the press reached the window and 0 if another got it, so the expected
            // {1} checks both the count and the receiver.
            got.push_back(m.window == window);
        }
    }
    EXPECT_EQ(got, std::vector<UINT>{1});
    EXPECT_TRUE(ImageList_DragMove(30, 40));
    GetWindowRect(drag, &r);
    EXPECT_EQ(r.left, 129);
    EXPECT_EQ(r.top, 139);
    // Leaving hides the image but the drag goes on; ImageList_EndDrag destroys its window, after
    // which there is nothing left to move.
    EXPECT_TRUE(ImageList_DragLeave(window));
    EXPECT_FALSE(IsWindowVisible(drag));
    ImageList_EndDrag();
    EXPECT_FALSE(IsWindow(drag));
    EXPECT_FALSE(ImageList_DragMove(1, 1));
    ImageList_Destroy(list);
}

}  // namespace image_list_test
}  // namespace zeq::ui::test
