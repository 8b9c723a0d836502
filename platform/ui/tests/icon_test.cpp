// Icons: colour and mask, made from bits or bitmaps, read back, drawn by their parts; the system's
// icons and cursors; caption buttons.
#include "platform/ui/tests/gdi_test_support.h"

namespace zeq::ui::test {
namespace icon_test {

constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kBlack = RGB(0, 0, 0);

// A 2 x 2 icon: the top row shows the screen through (mask 1), the bottom row is red and black.
HICON TwoByTwo() {
    // One bit a pixel, the highest bit leftmost: 0xC0 is 11000000, so both pixels of the top row
    // are set. Two bytes make a row.
    const BYTE andBits[] = {0xC0, 0, 0x00, 0};  // rows padded to 16 bits
    // These pixels are 0x00RRGGBB, the reverse of a COLORREF, so 0x00FF0000 is red and stands at
    // (0, 1).
    const uint32_t xorBits[] = {0, 0, 0x00FF0000, 0};
    return CreateIcon(nullptr, 2, 2, 1, 32, andBits, reinterpret_cast<const BYTE*>(xorBits));
}

TEST(Icons, DrawingAndsTheMaskThenXorsTheColour) {
    HICON icon = TwoByTwo();
    ASSERT_NE(icon, nullptr);
    struct Case {
        UINT flags;
        std::vector<std::string> picture;
    } cases[] = {
        {DI_NORMAL, {"BB", "RK"}},
        {DI_MASK, {"WW", "KK"}},
        {DI_IMAGE, {"KK", "RK"}},
    };
    // With DI_NORMAL a pixel becomes (screen AND mask) XOR colour: on top blue AND white XOR black
    // stays blue, below blue AND black is 0 and the icon's colour remains. DI_MASK and DI_IMAGE
    // each put down one part by itself, so the blue disappears.
    for (const Case& c : cases) {
        MemBitmap screen(2, 2, 32, kBlue);
        // Width and height 0 without DI_DEFAULTSIZE mean the icon's own size, here 2 x 2.
        ASSERT_TRUE(DrawIconEx(screen.Dc(), 0, 0, icon, 0, 0, 0, nullptr, c.flags));
        EXPECT_EQ(screen.Picture({{kBlue, 'B'}, {kRed, 'R'}, {kBlack, 'K'}, {kWhite, 'W'}}),
                  c.picture)
            << c.flags;
    }
    // Stretched, over a background brush.
    MemBitmap screen(4, 4, 32, kBlack);
    HBRUSH white = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    // Each icon pixel turns into a 2 x 2 block. The brush is laid down first, so the see-through
    // top rows come out white although the screen was black.
    ASSERT_TRUE(DrawIconEx(screen.Dc(), 0, 0, icon, 4, 4, 0, white, DI_NORMAL));
    EXPECT_EQ(screen.Picture({{kWhite, 'W'}, {kRed, 'R'}, {kBlack, 'K'}}),
              (std::vector<std::string>{"WWWW", "WWWW", "RRKK", "RRKK"}));
    // Flags of 0 ask for neither the mask nor the image, which counts as a failure.
    EXPECT_FALSE(DrawIconEx(screen.Dc(), 0, 0, icon, 0, 0, 0, nullptr, 0));
    EXPECT_TRUE(DestroyIcon(icon));
    EXPECT_FALSE(DestroyIcon(icon));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_CURSOR_HANDLE);
}

TEST(Icons, MonochromeIconsKeepAndAboveXor) {
    // The four combinations follow AND then XOR: 0x80 keeps the screen at (0, 0), 0x40 in the
    // second row turns (1, 1) white, and the two pixels with 0 in both become black.
    const BYTE andBits[] = {0x80, 0, 0x00, 0};  // (0, 0) transparent
    const BYTE xorBits[] = {0x00, 0, 0x40, 0};  // (1, 1) white: with AND 0, white
    HICON icon = CreateIcon(nullptr, 2, 2, 1, 1, andBits, xorBits);
    ASSERT_NE(icon, nullptr);
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(icon, &info));
    // A monochrome icon has no colour bitmap. Its mask bitmap holds both parts, two AND rows above
    // two XOR rows, hence the height of 4 for an icon 2 high.
    EXPECT_EQ(info.hbmColor, nullptr);
    BITMAP bm{};
    GetObjectA(info.hbmMask, sizeof bm, &bm);
    EXPECT_EQ(bm.bmHeight, 4);
    MemBitmap screen(2, 2, 32, kBlue);
    DrawIconEx(screen.Dc(), 0, 0, icon, 0, 0, 0, nullptr, DI_NORMAL);
    EXPECT_EQ(screen.Picture({{kBlue, 'B'}, {kBlack, 'K'}, {kWhite, 'W'}}),
              (std::vector<std::string>{"BK", "KW"}));
    // GetIconInfo makes new bitmaps that belong to the caller; destroying the icon does not free
    // them.
    DeleteObject(info.hbmMask);
    DestroyIcon(icon);
    // At 24 bits the colour data would need at least 12 bytes and xorBits has 4, so the refusal
    // has to come before the bits are read.
    EXPECT_EQ(CreateIcon(nullptr, 2, 2, 1, 24, andBits, xorBits), nullptr);
}

TEST(Icons, IndirectIconsCopyTheirBitmapsBothWays) {
    MemBitmap colour(2, 2, 32, kRed);
    MemBitmap mask(2, 2, 1, kBlack);
    // fIcon is FALSE, which makes this a cursor with its hot spot at (1, 0). The all-black mask
    // makes every pixel opaque.
    ICONINFO in{FALSE, 1, 0, mask.Bitmap(), colour.Bitmap()};
    HCURSOR cursor = CreateIconIndirect(&in);
    ASSERT_NE(cursor, nullptr);
    colour.Fill(kBlue);  // the icon keeps its own copy
    ICONINFO out{};
    ASSERT_TRUE(GetIconInfo(cursor, &out));
    EXPECT_FALSE(out.fIcon);
    EXPECT_EQ(out.xHotspot, 1u);
    EXPECT_NE(out.hbmColor, colour.Bitmap());
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, out.hbmColor);
    EXPECT_EQ(GetPixel(dc, 1, 1), kRed);
    // A bitmap cannot be deleted while it is selected into a DC, so the old one goes back before
    // the DC and then the bitmap are deleted.
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(out.hbmColor);
    DeleteObject(out.hbmMask);
    DestroyIcon(cursor);
    // An icon may lack the colour bitmap but not the mask.
    ICONINFO noMask{TRUE, 0, 0, nullptr, colour.Bitmap()};
    EXPECT_EQ(CreateIconIndirect(&noMask), nullptr);
}

TEST(Icons, SystemIconsAndCursorsAreSharedPictures) {
    for (LPCSTR id :
         {IDI_APPLICATION, IDI_HAND, IDI_QUESTION, IDI_EXCLAMATION, IDI_ASTERISK, IDI_WINLOGO}) {
        HICON icon = LoadIconA(nullptr, id);
        ASSERT_NE(icon, nullptr);
        MemBitmap screen(32, 32, 32, kBlue);
        ASSERT_TRUE(DrawIconEx(screen.Dc(), 0, 0, icon, 0, 0, 0, nullptr, DI_NORMAL));
        // An untouched screen would read as 32 rows of 32 dots, so a single changed pixel is
        // enough to pass.
        EXPECT_NE(screen.Picture({{kBlue, '.'}}),
                  std::vector<std::string>(32, std::string(32, '.')))
            << LOWORD(id);
        // Shared icons belong to the system: destroying one reports success but leaves it in
        // place, so the next load returns the same handle.
        EXPECT_TRUE(DestroyIcon(icon));
        EXPECT_EQ(LoadIconA(nullptr, id), icon);
    }
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(LoadCursorA(nullptr, IDC_ARROW), &info));
    EXPECT_EQ(info.xHotspot, 0u);
    // `info` is filled again below, which would lose these two handles, so they are deleted first.
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    ASSERT_TRUE(GetIconInfo(LoadCursorA(nullptr, IDC_CROSS), &info));
    EXPECT_EQ(info.xHotspot, 16u);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    // The system pictures at another size are icons of their own.
    auto small = static_cast<HICON>(LoadImageA(nullptr, IDI_HAND, IMAGE_ICON, 16, 16, 0));
    ASSERT_NE(small, nullptr);
    EXPECT_NE(small, LoadIconA(nullptr, IDI_HAND));
    // Loaded without LR_SHARED, so this copy is the caller's to destroy.
    DestroyIcon(small);
    // Sets a known cursor first, since SetCursor returns the one it replaces. Comparing handles
    // works because loading a system cursor again gives the same one.
    SetCursor(LoadCursorA(nullptr, IDC_ARROW));
    EXPECT_EQ(SetCursor(LoadCursorA(nullptr, IDC_WAIT)), LoadCursorA(nullptr, IDC_ARROW));
    EXPECT_EQ(GetCursor(), LoadCursorA(nullptr, IDC_WAIT));
}

TEST(Icons, CaptionButtonsByState) {
    // The expected edges are read from the system colours, so the test holds for any colour scheme
    // that is set.
    const COLORREF face = GetSysColor(COLOR_3DFACE);
    const COLORREF light = GetSysColor(COLOR_3DHILIGHT);
    const COLORREF shadow = GetSysColor(COLOR_3DSHADOW);
    struct Case {
        UINT state;
        COLORREF topLeft;
        COLORREF bottomRight;
    } cases[] = {
        {DFCS_CAPTIONCLOSE, light, GetSysColor(COLOR_3DDKSHADOW)},
        {DFCS_CAPTIONCLOSE | DFCS_PUSHED, shadow, light},
        {DFCS_CAPTIONCLOSE | DFCS_FLAT, face, face},
        {DFCS_CAPTIONCLOSE | DFCS_FLAT | DFCS_HOT, light, shadow},
        {DFCS_CAPTIONCLOSE | DFCS_FLAT | DFCS_HOT | DFCS_PUSHED, shadow, light},
    };
    for (const Case& c : cases) {
        MemBitmap button(16, 14, 32, kBlue);
        RECT r{0, 0, 16, 14};
        ASSERT_TRUE(DrawFrameControl(button.Dc(), &r, DFC_CAPTION, c.state));
        // A raised button is light at the top left and dark at the bottom right, and a pushed one
        // swaps this round. A flat button shows plain face colour until DFCS_HOT gives it an edge.
        // (15, 13) is the last pixel inside, as the rectangle's right and bottom are exclusive.
        EXPECT_EQ(button.At(0, 0), c.topLeft) << c.state;
        EXPECT_EQ(button.At(15, 13), c.bottomRight) << c.state;
        // The cross of the close glyph, shifted by a pixel when pushed.
        const int shift = (c.state & DFCS_PUSHED) ? 1 : 0;
        EXPECT_EQ(button.At(5 + shift, 3 + shift), GetSysColor(COLOR_BTNTEXT)) << c.state;
    }
    MemBitmap button(16, 14);
    RECT r{0, 0, 16, 14};
    EXPECT_FALSE(DrawFrameControl(button.Dc(), &r, 3, 0));
}

}  // namespace icon_test
}  // namespace zeq::ui::test
