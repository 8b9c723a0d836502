// Raster rules, bit for bit: raster operations, the colour and monochrome conversions, the mask
// recipe of skins, stretching, transparent blits, pens, fills, DC state and reading bits back.
#include <cstring>

#include "platform/ui/tests/gdi_test_support.h"

namespace zeq::ui::test {
namespace {

// Checks drawing down to exact pixel values by painting into tiny bitmaps and comparing the result
// with a computed colour, rows of letters or a list of bytes. A bitmap helper supplies the DC,
// sets and reads single pixels, and turns a picture into strings through a table from colour to
// letter; the constants here are the colours those tables share. The tests build their own
// bitmaps, but within a test the DC's colours, clip, position and selected objects carry over from
// call to call, so the order of calls decides the outcome.
constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kGreen = RGB(0, 255, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);
constexpr COLORREF kMagenta = RGB(255, 0, 255);
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kBlack = RGB(0, 0, 0);

TEST(Raster, EachRopCombinesPatternSourceAndDestinationBitwise) {
    const COLORREF s = RGB(0xF0, 0xCC, 0x0F);
    const COLORREF d = RGB(0xAA, 0x3C, 0x5A);
    const COLORREF p = RGB(0x0F, 0xF0, 0x66);
    // Inverting a COLORREF also sets its top byte, which holds no colour, so the complement is cut
    // to 24 bits before it is compared with a pixel.
    auto bits = [](COLORREF c) { return c & 0xFFFFFF; };
    // In the red channel s is F0, d is AA and p is 0F. SRCAND gives A0, SRCERASE inverts the
    // destination first and gives F0 & 55 = 50, and MERGECOPY gives F0 & 0F = 00.
    struct Case {
        const char* name;
        DWORD rop;
        COLORREF expected;
    } cases[] = {
        {"SRCCOPY", SRCCOPY, s},
        {"SRCAND", SRCAND, s & d},
        {"SRCPAINT", SRCPAINT, s | d},
        {"SRCINVERT", SRCINVERT, s ^ d},
        {"NOTSRCCOPY", NOTSRCCOPY, bits(~s)},
        {"SRCERASE", SRCERASE, s & bits(~d)},
        {"MERGECOPY", MERGECOPY, s & p},
        {"PATCOPY", PATCOPY, p},
        {"PATINVERT", PATINVERT, p ^ d},
        {"DSTINVERT", DSTINVERT, bits(~d)},
        {"BLACKNESS", BLACKNESS, 0},
        {"WHITENESS", WHITENESS, 0xFFFFFF},
    };
    MemBitmap source(1, 1, 32, s);
    for (const Case& c : cases) {
        MemBitmap dest(1, 1, 32, d);
        HBRUSH brush = CreateSolidBrush(p);
        HGDIOBJ old = SelectObject(dest.Dc(), brush);
        ASSERT_TRUE(BitBlt(dest.Dc(), 0, 0, 1, 1, source.Dc(), 0, 0, c.rop)) << c.name;
        EXPECT_EQ(dest.At(0, 0), c.expected) << c.name;
        SelectObject(dest.Dc(), old);
        DeleteObject(brush);
    }
}

TEST(Raster, ColourToMonochromeIsOneWhereTheSourceBackgroundIs) {
    MemBitmap colour(4, 1);
    colour.Set(0, 0, kMagenta);
    colour.Set(1, 0, RGB(254, 0, 255));  // near is not equal
    colour.Set(2, 0, kWhite);            // white is not the background either
    colour.Set(3, 0, kMagenta);
    // The background colour of the source DC steers this conversion, so it has to be set before
    // the blit. The destination's colours play no part.
    SetBkColor(colour.Dc(), kMagenta);
    MemBitmap mono(4, 1, 1);
    ASSERT_TRUE(BitBlt(mono.Dc(), 0, 0, 4, 1, colour.Dc(), 0, 0, SRCCOPY));
    EXPECT_EQ(mono.Picture({{kWhite, '1'}, {kBlack, '0'}}), std::vector<std::string>{"1001"});
}

TEST(Raster, MonochromeToColourTakesTheDestinationsColours) {
    // The leftmost pixel is the highest bit: 0xA0 is 1010 0000, and the four pixels take the first
    // four bits.
    const BYTE rows[] = {0xA0, 0x00};  // 1 0 1 0 (rows padded to 16 bits)
    HBITMAP bits = CreateBitmap(4, 1, 1, 1, rows);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, bits);
    MemBitmap dest(4, 1, 32, kGreen);
    SetTextColor(dest.Dc(), kRed);  // 0 bits
    SetBkColor(dest.Dc(), kBlue);   // 1 bits
    ASSERT_TRUE(BitBlt(dest.Dc(), 0, 0, 4, 1, dc, 0, 0, SRCCOPY));
    EXPECT_EQ(dest.Picture({{kRed, 'T'}, {kBlue, 'B'}}), std::vector<std::string>{"BTBT"});
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(bits);
}

// The skins' transparent blit: a mask from the key colour, the key painted black in the image,
// then the mask ANDed and the image ORed onto the background.
TEST(Raster, MaskRecipeLeavesTheBackgroundWhereTheKeyColourWas) {
    const std::vector<std::string> picture = {"MRRM", "RGGR", "MGGM"};
    MemBitmap image(4, 3);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 4; ++x) {
            const char c = picture[static_cast<size_t>(y)][static_cast<size_t>(x)];
            image.Set(x, y, c == 'M' ? kMagenta : c == 'R' ? kRed : kGreen);
        }
    }
    MemBitmap mask(4, 3, 1);
    SetBkColor(image.Dc(), kMagenta);
    BitBlt(mask.Dc(), 0, 0, 4, 3, image.Dc(), 0, 0, SRCCOPY);
    // The mask is now the source and the image the destination, so the image DC's colours apply: 1
    // becomes black and 0 white. The AND blackens the key pixels and keeps the others. With
    // magenta still as background, the key pixels would be ANDed with magenta and survive.
    SetBkColor(image.Dc(), kBlack);
    SetTextColor(image.Dc(), kWhite);
    BitBlt(image.Dc(), 0, 0, 4, 3, mask.Dc(), 0, 0, SRCAND);
    EXPECT_EQ(image.At(0, 0), kBlack);
    EXPECT_EQ(image.At(1, 0), kRed);

    MemBitmap background(4, 3, 32, kBlue);
    // This DC has its default colours, black text on white, so a mask bit of 1 keeps the
    // background and 0 clears it. At 1, 0 blue & black is black, and black | red is red. At 0, 0
    // blue & white stays blue, and ORing the blackened key pixel changes nothing.
    BitBlt(background.Dc(), 0, 0, 4, 3, mask.Dc(), 0, 0, SRCAND);
    BitBlt(background.Dc(), 0, 0, 4, 3, image.Dc(), 0, 0, SRCPAINT);
    EXPECT_EQ(background.Picture({{kBlue, 'B'}, {kRed, 'R'}, {kGreen, 'G'}}),
              (std::vector<std::string>{"BRRB", "RGGR", "BGGB"}));
}

TEST(Raster, CompatibleBitmapsFollowTheDcsBitmap) {
    // A new memory DC holds a monochrome bitmap of one pixel, so a bitmap compatible with it is
    // monochrome too, whatever the screen's depth.
    HDC fresh = CreateCompatibleDC(nullptr);
    HDC screen = GetDC(nullptr);
    struct Case {
        HDC dc;
        WORD bits;
    } cases[] = {{fresh, 1}, {screen, 32}};
    for (const Case& c : cases) {
        HBITMAP b = CreateCompatibleBitmap(c.dc, 5, 3);
        BITMAP info{};
        ASSERT_EQ(GetObjectA(b, sizeof info, &info), static_cast<int>(sizeof info));
        EXPECT_EQ(info.bmBitsPixel, c.bits);
        EXPECT_EQ(info.bmWidth, 5);
        // Rows are padded to 16 bits: 5 pixels of 1 bit fit in 1 byte but take 2, while 5 pixels
        // of 32 bits take 20.
        EXPECT_EQ(info.bmWidthBytes, c.bits == 1 ? 2 : 20);
        DeleteObject(b);
    }
    ReleaseDC(nullptr, screen);
    DeleteDC(fresh);
}

TEST(Raster, StretchModesCombineTheShrunkPixels) {
    // Four source pixels fall on two: (red, green) and (blue, white).
    MemBitmap source(4, 1);
    source.Set(0, 0, kRed);
    source.Set(1, 0, kGreen);
    source.Set(2, 0, kBlue);
    source.Set(3, 0, kWhite);
    // On the left, red and green give black when ANDed and yellow when ORed. COLORONCOLOR keeps
    // the first pixel of the pair, and HALFTONE averages 255 and 0 to 127.5, which is expected as
    // 128.
    struct Case {
        int mode;
        COLORREF left;
        COLORREF right;
    } cases[] = {
        {BLACKONWHITE, kRed & kGreen, kBlue & kWhite},
        {WHITEONBLACK, kRed | kGreen, kBlue | kWhite},
        {COLORONCOLOR, kRed, kBlue},
        {HALFTONE, RGB(128, 128, 0), RGB(128, 128, 255)},
    };
    for (const Case& c : cases) {
        MemBitmap dest(2, 1);
        SetStretchBltMode(dest.Dc(), c.mode);
        ASSERT_TRUE(StretchBlt(dest.Dc(), 0, 0, 2, 1, source.Dc(), 0, 0, 4, 1, SRCCOPY));
        EXPECT_EQ(dest.At(0, 0), c.left) << c.mode;
        EXPECT_EQ(dest.At(1, 0), c.right) << c.mode;
    }
    // Enlarging repeats pixels; a negative width mirrors.
    MemBitmap wide(8, 1);
    ASSERT_TRUE(StretchBlt(wide.Dc(), 0, 0, 8, 1, source.Dc(), 0, 0, 4, 1, SRCCOPY));
    EXPECT_EQ(wide.Picture({{kRed, 'R'}, {kGreen, 'G'}, {kBlue, 'B'}, {kWhite, 'W'}}),
              std::vector<std::string>{"RRGGBBWW"});
    MemBitmap mirror(4, 1);
    // Starting at 3 with a width of -4 runs leftwards: source pixel 0 lands on x 3 and source
    // pixel 3 on x 0.
    ASSERT_TRUE(StretchBlt(mirror.Dc(), 3, 0, -4, 1, source.Dc(), 0, 0, 4, 1, SRCCOPY));
    EXPECT_EQ(mirror.Picture({{kRed, 'R'}, {kGreen, 'G'}, {kBlue, 'B'}, {kWhite, 'W'}}),
              std::vector<std::string>{"WBGR"});
}

TEST(Raster, TransparentBltSkipsTheKeyColourAndStretches) {
    MemBitmap source(2, 2);
    source.Set(0, 0, kMagenta);
    source.Set(1, 0, kRed);
    source.Set(0, 1, kGreen);
    source.Set(1, 1, kMagenta);
    MemBitmap dest(4, 4, 32, kBlue);
    ASSERT_TRUE(TransparentBlt(dest.Dc(), 0, 0, 4, 4, source.Dc(), 0, 0, 2, 2, kMagenta));
    EXPECT_EQ(dest.Picture({{kBlue, '.'}, {kRed, 'R'}, {kGreen, 'G'}}),
              (std::vector<std::string>{"..RR", "..RR", "GG..", "GG.."}));
    // A negative width, which mirrors in StretchBlt, is refused here.
    EXPECT_FALSE(TransparentBlt(dest.Dc(), 0, 0, -1, 4, source.Dc(), 0, 0, 2, 2, kMagenta));
}

TEST(Raster, BlitsStayInsideTheSourceAndTheClip) {
    // Reading 4 by 4 pixels from 1, 1 of this 2 by 2 source finds a single pixel inside it. That
    // one lands at 0, 0, and the rest of the destination stays blue.
    MemBitmap source(2, 2, 32, kRed);
    MemBitmap dest(4, 4, 32, kBlue);
    // Only the part of the source rectangle inside the source bitmap is copied.
    BitBlt(dest.Dc(), 0, 0, 4, 4, source.Dc(), 1, 1, SRCCOPY);
    EXPECT_EQ(dest.Picture({{kBlue, '.'}, {kRed, 'R'}}),
              (std::vector<std::string>{"R...", "....", "....", "...."}));
    dest.Fill(kBlue);
    HRGN clip = CreateRectRgn(1, 1, 3, 3);
    EXPECT_EQ(SelectClipRgn(dest.Dc(), clip), SIMPLEREGION);
    DeleteObject(clip);  // the DC keeps its own copy
    // The region from 1, 1 to 3, 3 met with 2, 0 to 4, 4 leaves 2, 1 to 3, 3. Right and bottom
    // edges are not included, so the fill reaches two pixels: x 2 in rows 1 and 2.
    EXPECT_EQ(IntersectClipRect(dest.Dc(), 2, 0, 4, 4), SIMPLEREGION);
    HBRUSH red = CreateSolidBrush(kRed);
    const RECT all{0, 0, 4, 4};
    FillRect(dest.Dc(), &all, red);
    EXPECT_EQ(GetPixel(dest.Dc(), 0, 0), CLR_INVALID);  // outside the clip
    EXPECT_EQ(SelectClipRgn(dest.Dc(), nullptr), SIMPLEREGION);
    EXPECT_EQ(dest.Picture({{kBlue, '.'}, {kRed, 'R'}}),
              (std::vector<std::string>{"....", "..R.", "..R.", "...."}));
    EXPECT_EQ(GetPixel(dest.Dc(), 9, 9), CLR_INVALID);  // outside the bitmap
    DeleteObject(red);
}

TEST(Raster, SaveAndRestoreBringBackColoursClipAndObjects) {
    MemBitmap dest(2, 1, 32, kBlue);
    HBRUSH red = CreateSolidBrush(kRed);
    const int level = SaveDC(dest.Dc());
    EXPECT_EQ(level, 1);
    SetTextColor(dest.Dc(), kGreen);
    HGDIOBJ before = SelectObject(dest.Dc(), red);
    IntersectClipRect(dest.Dc(), 0, 0, 1, 1);
    EXPECT_EQ(SaveDC(dest.Dc()), 2);
    EXPECT_TRUE(RestoreDC(dest.Dc(), 1));  // drops level 2 as well
    // Restoring level 1 emptied the stack, so -1, the latest save, has nothing to bring back.
    EXPECT_FALSE(RestoreDC(dest.Dc(), -1));
    // Setting a value returns the previous one, which is how the restored state is read: black,
    // and not the green set after the first save.
    EXPECT_EQ(SetTextColor(dest.Dc(), kBlack), kBlack);
    EXPECT_EQ(SelectObject(dest.Dc(), before), before);  // the white stock brush is back
    EXPECT_NE(GetPixel(dest.Dc(), 1, 0), CLR_INVALID);   // and no clip
    DeleteObject(red);
}

TEST(Raster, ObjectsFollowTheirSelection) {
    MemBitmap a(1, 1);
    HDC other = CreateCompatibleDC(nullptr);
    // A bitmap lives in one DC at a time and is not deleted while it is there.
    EXPECT_EQ(SelectObject(other, a.Bitmap()), nullptr);
    EXPECT_FALSE(DeleteObject(a.Bitmap()));
    // A selected brush loses its handle but keeps painting until it is replaced.
    HBRUSH red = CreateSolidBrush(kRed);
    HGDIOBJ old = SelectObject(a.Dc(), red);
    EXPECT_TRUE(DeleteObject(red));
    EXPECT_EQ(GetObjectType(red), 0u);
    // PATCOPY reads no source, so the source DC may be null.
    ASSERT_TRUE(BitBlt(a.Dc(), 0, 0, 1, 1, nullptr, 0, 0, PATCOPY));
    EXPECT_EQ(a.At(0, 0), kRed);
    SelectObject(a.Dc(), old);
    DeleteDC(other);
    EXPECT_EQ(GetObjectType(a.Dc()), OBJ_MEMDC);
    LOGBRUSH lb{};
    EXPECT_EQ(GetObjectA(GetStockObject(NULL_BRUSH), sizeof lb, &lb), static_cast<int>(sizeof lb));
    EXPECT_EQ(lb.lbStyle, BS_NULL);
}

TEST(Raster, FillsTakeBrushesSystemColoursAndRegions) {
    MemBitmap dest(5, 5, 32, kBlack);
    const RECT all{0, 0, 5, 5};
    // A system colour passes as a brush in the form of its index plus 1, so that index 0 does not
    // look like a null handle.
    EXPECT_TRUE(FillRect(dest.Dc(), &all, reinterpret_cast<HBRUSH>(COLOR_INFOBK + 1)));
    EXPECT_EQ(dest.At(2, 2), GetSysColor(COLOR_INFOBK));
    EXPECT_TRUE(FillRect(dest.Dc(), &all, static_cast<HBRUSH>(GetStockObject(NULL_BRUSH))));
    EXPECT_EQ(dest.At(2, 2), GetSysColor(COLOR_INFOBK));
    EXPECT_EQ(GetSysColorBrush(COLOR_INFOBK), GetSysColorBrush(COLOR_INFOBK));
    HRGN region = CreateRectRgn(0, 0, 5, 5);
    HBRUSH red = CreateSolidBrush(kRed);
    // The 1 is the thickness of the left and right edges and the 2 that of the top and bottom
    // ones, so of five rows only the middle one still shows the inside.
    EXPECT_TRUE(FrameRgn(dest.Dc(), region, red, 1, 2));
    EXPECT_EQ(dest.Picture({{kRed, '#'}, {GetSysColor(COLOR_INFOBK), '.'}}),
              (std::vector<std::string>{"#####", "#####", "#...#", "#####", "#####"}));
    DeleteObject(red);
    DeleteObject(region);
}

TEST(Raster, FocusRectangleInvertsEveryOtherFramePixelAndUndoesItself) {
    MemBitmap dest(5, 4, 32, kBlack);
    const RECT r{0, 0, 5, 4};
    // Frame pixels whose x + y is even are inverted: x 0, 2 and 4 in row 0, but neither end of row
    // 1, as 0 + 1 and 4 + 1 are odd. Inverting twice gives the old colour, so the second call
    // erases the first.
    ASSERT_TRUE(DrawFocusRect(dest.Dc(), &r));
    EXPECT_EQ(dest.Picture({{kWhite, '#'}, {kBlack, '.'}}),
              (std::vector<std::string>{"#.#.#", ".....", "#...#", ".#.#."}));
    ASSERT_TRUE(DrawFocusRect(dest.Dc(), &r));
    EXPECT_EQ(dest.Picture({{kBlack, '.'}}),
              (std::vector<std::string>{".....", ".....", ".....", "....."}));
}

TEST(Raster, PensLeaveTheLastPointOutAndKeepTheirStyle) {
    MemBitmap dest(10, 3, 32, kWhite);
    HPEN pen = CreatePen(PS_SOLID, 1, kRed);
    HGDIOBJ old = SelectObject(dest.Dc(), pen);
    MoveToEx(dest.Dc(), 0, 0, nullptr);
    LineTo(dest.Dc(), 4, 0);
    POINT at{};
    MoveToEx(dest.Dc(), 0, 0, &at);
    EXPECT_EQ(at.x, 4);
    // The corner at 9, 2 is painted as the start of the second segment; the final point at 6, 2 is
    // the one left out.
    const POINT corner[] = {{9, 0}, {9, 2}, {6, 2}};
    ASSERT_TRUE(Polyline(dest.Dc(), corner, 3));
    HPEN dots = CreatePen(PS_DOT, 1, kBlue);
    SelectObject(dest.Dc(), dots);
    SetBkColor(dest.Dc(), kGreen);  // the gaps take the background colour (OPAQUE)
    // The dots run three pixels on and three off, so eight pixels give BBB GGG BB. With the
    // TRANSPARENT mode set below, the gaps keep what lies under them, and a line of five shows BBB
    // and two untouched pixels.
    MoveToEx(dest.Dc(), 0, 1, nullptr);
    LineTo(dest.Dc(), 8, 1);
    SetBkMode(dest.Dc(), TRANSPARENT);
    MoveToEx(dest.Dc(), 0, 2, nullptr);
    LineTo(dest.Dc(), 5, 2);
    EXPECT_EQ(dest.Picture({{kWhite, '.'}, {kRed, 'R'}, {kBlue, 'B'}, {kGreen, 'G'}}),
              (std::vector<std::string>{"RRRR.....R", "BBBGGGBB.R", "BBB....RRR"}));
    SelectObject(dest.Dc(), old);
    DeleteObject(pen);
    DeleteObject(dots);
}

// The bits of a 3 x 2 bitmap (top row red, green, blue; bottom row white, black, magenta) as
// GetDIBits gives them at each depth, rows bottom up.
TEST(Raster, DibitsAtEachDepthBottomUp) {
    MemBitmap image(3, 2);
    const COLORREF top[] = {kRed, kGreen, kBlue};
    const COLORREF bottom[] = {kWhite, kBlack, kMagenta};
    for (int x = 0; x < 3; ++x) {
        image.Set(x, 0, top[x]);
        image.Set(x, 1, bottom[x]);
    }
    // Colour bytes run blue, green, red at 24 and 32 bits, and rows are padded to 4 bytes: 9 bytes
    // become 12 at 24 bits, 6 become 8 at 16 bits, and 3 become 4 at 8 bits.
    struct Case {
        WORD bits;
        std::vector<uint8_t> expected;
    } cases[] = {
        {32, {0xFF, 0xFF, 0xFF, 0, 0, 0,    0, 0, 0xFF, 0, 0xFF, 0,
              0,    0,    0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0,    0}},
        {24, {0xFF, 0xFF, 0xFF, 0, 0,    0, 0xFF, 0, 0xFF, 0, 0, 0,
              0,    0,    0xFF, 0, 0xFF, 0, 0xFF, 0, 0,    0, 0, 0}},
        // 5-6-5: white FFFF, black 0000, magenta F81F; red F800, green 07E0, blue 001F.
        {16, {0xFF, 0xFF, 0x00, 0x00, 0x1F, 0xF8, 0, 0, 0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0, 0}},
        // The colour table holds the bitmap's colours as they occur from the top row.
        {8, {3, 4, 5, 0, 0, 1, 2, 0}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> buffer(sizeof(BITMAPINFO) + 256 * sizeof(RGBQUAD));
        auto* info = reinterpret_cast<BITMAPINFO*>(buffer.data());
        info->bmiHeader =
            BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), 3, 2, 1, c.bits, BI_RGB, 0, 0, 0, 0, 0};
        // The 0xEE filling makes a padding byte that was never written differ from the expected 0.
        std::vector<uint8_t> bits(c.expected.size(), 0xEE);
        EXPECT_EQ(GetDIBits(image.Dc(), image.Bitmap(), 0, 2, bits.data(), info, DIB_RGB_COLORS), 2)
            << c.bits;
        EXPECT_EQ(bits, c.expected) << c.bits;
        EXPECT_EQ(info->bmiHeader.biSizeImage, c.expected.size()) << c.bits;
        if (c.bits == 8) {
            // Red is met first from the top row and gets index 0; magenta comes last with 5. The
            // bottom row leads in the bits, so those begin with 3, 4, 5.
            const auto* table = reinterpret_cast<const RGBQUAD*>(info->bmiColors);
            EXPECT_EQ(RGB(table[0].rgbRed, table[0].rgbGreen, table[0].rgbBlue), kRed);
            EXPECT_EQ(RGB(table[5].rgbRed, table[5].rgbGreen, table[5].rgbBlue), kMagenta);
        }
    }
}

TEST(Raster, DibitsHeaderQueriesPartialRowsAndMonochrome) {
    MemBitmap mono(2, 3, 1, kWhite);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    // Without a buffer and with a bit count of 0, the call just fills in the header. The size is
    // 12 because 2 pixels of 1 bit are padded to 4 bytes, times 3 rows.
    ASSERT_TRUE(GetDIBits(mono.Dc(), mono.Bitmap(), 0, 3, nullptr, &info, DIB_RGB_COLORS));
    EXPECT_EQ(info.bmiHeader.biBitCount, 1);
    EXPECT_EQ(info.bmiHeader.biWidth, 2);
    EXPECT_EQ(info.bmiHeader.biHeight, 3);
    EXPECT_EQ(info.bmiHeader.biSizeImage, 12u);

    // A monochrome bitmap reads as black (0) and white (1); a top-down request gives row 0 first.
    std::vector<uint8_t> buffer(sizeof(BITMAPINFO) + 256 * sizeof(RGBQUAD));
    auto* eight = reinterpret_cast<BITMAPINFO*>(buffer.data());
    eight->bmiHeader =
        BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), 2, -3, 1, 8, BI_RGB, 0, 0, 0, 0, 0};
    const RECT black{0, 0, 1, 1};
    FillRect(mono.Dc(), &black, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    std::vector<uint8_t> rows(8, 0xEE);
    // The negative height makes scan lines count from the top, so starting at 1 gives rows 1 and
    // 2, both white. Counted from the bottom, the black pixel of row 0 would show up.
    EXPECT_EQ(GetDIBits(mono.Dc(), mono.Bitmap(), 1, 2, rows.data(), eight, DIB_RGB_COLORS), 2);
    EXPECT_EQ(rows, (std::vector<uint8_t>{1, 1, 0, 0, 1, 1, 0, 0}));
    EXPECT_EQ(GetDIBits(mono.Dc(), mono.Bitmap(), 3, 1, rows.data(), eight, DIB_RGB_COLORS), 0);
    eight->bmiHeader.biCompression = BI_RLE8;
    EXPECT_EQ(GetDIBits(mono.Dc(), mono.Bitmap(), 0, 1, rows.data(), eight, DIB_RGB_COLORS), 0);
}

}  // namespace
}  // namespace zeq::ui::test
