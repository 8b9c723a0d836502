// The skin composers on pictures of the tests' own (a skin module written into the program
// folder): slices read from a marker and the nine-slice composition, bands and ratios, masks,
// state pictures, the device-symbol table; and the generated skins, which must hold every skin
// bitmap at its size and, in the test module, lack the dialog background.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "client/DeviceSymbols.h"
#include "client/SkinBackground.h"
#include "client/SkinImage.h"
#include "client/SkinImageList.h"
#include "lib/classlib/tests/machine_fixture.h"
#include "platform/ui/commctrl.h"
#include "platform/ui/image_files.h"
#include "platform/ui/wingdi.h"
#include "platform/ui/winuser.h"

namespace {

using zeq::ui::PixelOf;
using zeq::ui::Surface;

constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kGreen = RGB(0, 160, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);
constexpr COLORREF kYellow = RGB(255, 255, 0);
constexpr COLORREF kCyan = RGB(0, 255, 255);
constexpr COLORREF kGrey = RGB(128, 128, 128);
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kKey = RGB(255, 0, 255);

// A picture painted by a function of (x, y).
template <typename F>
Surface Picture(int w, int h, F colourAt) {
    Surface s(w, h, 32);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            s.Row(y)[x] = PixelOf(colourAt(x, y));
        }
    }
    return s;
}

COLORREF PixelAt(HBITMAP bitmap, int x, int y) {
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, bitmap);
    const COLORREF c = GetPixel(dc, x, y);
    SelectObject(dc, old);
    DeleteDC(dc);
    return c;
}

SIZE SizeOf(HBITMAP bitmap) {
    BITMAP info{};
    GetObjectA(bitmap, sizeof info, &info);
    return SIZE{info.bmWidth, info.bmHeight};
}

// Band colours of the test background, one per band of a 38-row source whose band marker
// changes at rows 3, 14, 24 and 35.
constexpr COLORREF kBandColour[5] = {kRed, kGreen, kBlue, kYellow, kCyan};
int BandOfRow(int y) {
    return (y >= 3) + (y >= 14) + (y >= 24) + (y >= 35);
}

// A skin module of the test's own in the program folder ("testskinN.dll" is its folder alone;
// a new name for each test, as a process reads a module's resources once), and a window whose
// client area the composers fill.
class SkinImageTest : public classlib_test::MachineFixture {
protected:
    void SetUp() override {
        static int count = 0;
        m_name = "testskin" + std::to_string(++count);
        m_folder = ProgramFolder() / (m_name + ".res");
        std::filesystem::create_directories(m_folder / "bitmap");
    }
    void TearDown() override {
        if (m_window != nullptr) {
            DestroyWindow(m_window);
        }
        std::error_code ec;
        std::filesystem::remove_all(m_folder, ec);
    }

    void AddBitmap(int id, const Surface& picture) {
        const std::vector<uint8_t> bytes = zeq::ui::WriteBmp(picture, 24);
        std::ofstream(m_folder / "bitmap" / (std::to_string(id) + ".bmp"), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    std::string ModuleName() const { return ProgramFolderWindows() + "\\" + m_name + ".dll"; }

    HWND Window(int width, int height) {
        m_window = CreateWindowExA(0, "Static", "", WS_POPUP, 0, 0, width, height, nullptr, nullptr,
                                   nullptr, nullptr);
        return m_window;
    }

    // The 21 x 18 marker whose top row changes colour at x = 5 and 16 and whose left column
    // changes at y = 4 and 14.
    void AddButtonMarker(int id) {
        AddBitmap(id, Picture(21, 18, [](int x, int y) {
                      return ((x >= 5) + (x >= 16) + (y >= 4) + (y >= 14)) % 2 ? kBlack : kWhite;
                  }));
    }
    // The background's three sources: bands 100, band marker 101, ratio marker `ratioId` with
    // a change at `ratioRow` (none when it is 50).
    void AddBackground(int ratioRow, int ratioId = 102) {
        AddBitmap(100, Picture(10, 38, [](int x, int y) {
                      // Band 3's first row differs, so that its three pieces show.
                      return x == 9 ? kGrey : y == 24 ? kWhite : kBandColour[BandOfRow(y)];
                  }));
        AddBitmap(101,
                  Picture(7, 38, [](int, int y) { return BandOfRow(y) % 2 ? kBlack : kWhite; }));
        AddBitmap(ratioId, Picture(2, 50, [ratioRow](int, int y) {
                      return y >= ratioRow ? kBlack : kWhite;
                  }));
    }

    std::string m_name;
    std::filesystem::path m_folder;
    HWND m_window = nullptr;
};

TEST_F(SkinImageTest, TheMarkerGivesTheSlicesAndTheFillColour) {
    AddButtonMarker(2);
    AddBitmap(1, Picture(21, 18, [](int x, int y) { return x == 5 && y == 4 ? kGreen : kGrey; }));
    CSkinImage image;
    ASSERT_TRUE(image.LoadResourceModule(ModuleName().c_str()));
    ASSERT_TRUE(image.LoadResources(1, 2));
    const std::vector<RECT> expected{
        {0, 0, 4, 3},     {0, 14, 4, 18},  {0, 4, 4, 13}, {16, 0, 21, 3},
        {16, 14, 21, 18}, {16, 4, 21, 13}, {5, 0, 15, 3}, {5, 14, 15, 18},
    };
    for (int k = 0; k < kSliceCount; ++k) {
        const RECT& r = image.GetSlices().slice[k];
        EXPECT_EQ((std::vector<LONG>{r.left, r.top, r.right, r.bottom}),
                  (std::vector<LONG>{expected[k].left, expected[k].top, expected[k].right,
                                     expected[k].bottom}))
            << "slice " << k;
    }
    COLORREF fill = 0;
    ASSERT_NE(image.Compose(Window(40, 30), 0, 0, 0, &fill), nullptr);
    EXPECT_EQ(fill, kGreen);
    EXPECT_EQ(image.GetFillColour(), kGreen);
}

TEST_F(SkinImageTest, CornersAreKeptEdgesStretchedAndTheMiddleFilled) {
    // Each region of the source in its own colour; the middle (5, 4) in the fill colour.
    AddButtonMarker(2);
    AddBitmap(1, Picture(21, 18, [](int x, int y) {
                  const int col = (x >= 5) + (x >= 16);
                  const int row = (y >= 4) + (y >= 14);
                  const COLORREF grid[3][3] = {{kRed, kGreen, kBlue},
                                               {kYellow, kWhite, kCyan},
                                               {kGrey, kBlack, RGB(10, 20, 30)}};
                  return grid[row][col];
              }));
    CSkinImage image;
    image.LoadResourceModule(ModuleName().c_str());
    ASSERT_TRUE(image.LoadResources(1, 2));
    HBITMAP composed = image.Compose(Window(60, 40), 0, 0, 0, nullptr);
    ASSERT_NE(composed, nullptr);
    EXPECT_EQ(SizeOf(composed).cx, 60);
    EXPECT_EQ(SizeOf(composed).cy, 40);
    const struct {
        const char* where;
        int x, y;
        COLORREF colour;
    } probes[] = {
        {"top-left corner", 0, 0, kRed},
        {"top-left corner's inside", 3, 2, kRed},
        {"top edge", 30, 1, kGreen},
        {"top-right corner", 59, 0, kBlue},
        {"top-right corner's start", 55, 2, kBlue},
        {"left edge", 1, 20, kYellow},
        {"middle", 30, 20, kWhite},
        {"right edge", 58, 20, kCyan},
        {"bottom-left corner", 0, 39, kGrey},
        {"bottom-left corner's top", 3, 36, kGrey},
        {"bottom edge", 30, 38, kBlack},
        {"bottom-right corner", 59, 39, RGB(10, 20, 30)},
    };
    for (const auto& p : probes) {
        EXPECT_EQ(PixelAt(composed, p.x, p.y), p.colour) << p.where;
    }
    // Composing used the sources up; the image stays in the array until Reset.
    EXPECT_EQ(image.Compose(m_window, 0, 0, 0, nullptr), nullptr);
    RECT rect{};
    EXPECT_EQ(image.GetImage(0, &rect), composed);
    EXPECT_EQ(rect.right, 60);

    // Restretched to 30 x 20, the picture replaces the old one at the end of the array.
    HBITMAP smaller = image.Restretch(m_window, 0, RECT{0, 0, 30, 20});
    ASSERT_NE(smaller, nullptr);
    EXPECT_EQ(image.Images().CurrSize(), 1);
    EXPECT_EQ(image.GetImage(0, nullptr), smaller);
    EXPECT_EQ(SizeOf(smaller).cx, 30);
    EXPECT_EQ(PixelAt(smaller, 29, 19), RGB(10, 20, 30));
    EXPECT_EQ(image.GetTargetRect().bottom, 20);
}

TEST_F(SkinImageTest, AMaskedImageIsBlackWhereTransparentAndDrawsTheBackgroundThere) {
    // A button face with magenta corners, stretched without a marker.
    AddBitmap(1, Picture(8, 8, [](int x, int y) { return (x < 2 && y < 2) ? kKey : kBlue; }));
    CSkinImage image;
    image.LoadResourceModule(ModuleName().c_str());
    ASSERT_TRUE(image.LoadResources(1, 0));
    image.SetStretch(1);
    HBITMAP composed = image.Compose(Window(16, 16), 1, 1, kKey, nullptr);
    ASSERT_NE(composed, nullptr);
    CImageEntry* entry = image.Images().GetEntry(0);
    ASSERT_NE(entry->GetMask(), nullptr);
    EXPECT_EQ(entry->GetKey(), static_cast<DWORD>(reinterpret_cast<uintptr_t>(composed)));
    // Key pixels: black in the image, 1 (white) in the mask; the others unchanged and 0.
    EXPECT_EQ(PixelAt(composed, 0, 0), kBlack);
    EXPECT_EQ(PixelAt(entry->GetMask(), 0, 0), kWhite);
    EXPECT_EQ(PixelAt(composed, 10, 10), kBlue);
    EXPECT_EQ(PixelAt(entry->GetMask(), 10, 10), kBlack);

    // Drawn at the offset over a yellow surface, the key pixels show the yellow.
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP surface = CreateBitmap(24, 24, 1, 32, nullptr);
    HGDIOBJ old = SelectObject(dc, surface);
    HBRUSH yellow = CreateSolidBrush(kYellow);
    const RECT all{0, 0, 24, 24};
    FillRect(dc, &all, yellow);
    image.SetOffset(4, 4);
    ASSERT_TRUE(image.Draw(m_window, dc, 0, FALSE));
    EXPECT_EQ(GetPixel(dc, 4, 4), kYellow);
    EXPECT_EQ(GetPixel(dc, 14, 14), kBlue);
    EXPECT_EQ(GetPixel(dc, 2, 2), kYellow);            // outside the image
    EXPECT_FALSE(image.Draw(m_window, dc, 1, FALSE));  // no second image
    SelectObject(dc, old);
    DeleteObject(yellow);
    DeleteObject(surface);
    DeleteDC(dc);
}

// The row ranges a composed background shows for each band.
struct BandRows {
    int band;
    int first;
    int last;
};

void ExpectBands(HBITMAP bitmap, const std::vector<BandRows>& rows) {
    for (const BandRows& r : rows) {
        for (int y : {r.first, r.last}) {
            const COLORREF c = PixelAt(bitmap, 0, y);
            EXPECT_TRUE(c == kBandColour[r.band] || (r.band == 3 && c == kWhite))
                << "row " << y << " should show band " << r.band;
        }
    }
}

TEST_F(SkinImageTest, BandsFollowTheRatioMarkerOrTheRatioGiven) {
    // Sources: h0 = 2, h1 = 10, h2 = 9, h3 = 10, h4 = 3 (a band ends one row before the next
    // starts). On 200 rows band 1 stretches to 200 * r / 100 - 2 - 4 rows.
    const struct {
        const char* name;
        int ratioRow;  // change in the 50-row ratio marker (50: none)
        int given;     // SetRatio's band-1 percentage, -1 for none
        int stretch1;
        int ratio1;
    } cases[] = {
        {"marker at row 4", 4, -1, 200 * 8 / 100 - 6, 8},
        {"marker without a change", 50, -1, 200 - 6, 100},
        {"ratio given over the marker", 4, 50, 100 - 6, 50},
    };
    int ratioId = 102;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AddBackground(c.ratioRow, ++ratioId);
        CSkinBackground background;
        background.LoadResourceModule(ModuleName().c_str());
        ASSERT_TRUE(background.LoadResources3(100, 101, ratioId));
        if (c.given >= 0) {
            background.SetRatio(c.given, 100 - c.given);
        }
        COLORREF fill = 0;
        HBITMAP composed = background.Compose(Window(120, 200), 0, 0, 0, &fill);
        ASSERT_NE(composed, nullptr);
        EXPECT_EQ(background.GetRatio1(), c.ratio1);
        EXPECT_EQ(fill, kRed);  // band 0's top-left pixel
        // The picture keeps the source's width where the window is wider; the rest is filled.
        EXPECT_EQ(SizeOf(composed).cx, 120);
        EXPECT_EQ(PixelAt(composed, 9, 100), kGrey);
        EXPECT_EQ(PixelAt(composed, 60, 100), kRed);
        const int s1 = c.stretch1;
        std::vector<BandRows> rows{
            {0, 0, 1}, {1, 2, 2 + s1 - 1}, {2, 2 + s1, std::min(199, 2 + s1 + 8)}};
        if (2 + s1 + 9 + 3 <= 200) {
            rows.push_back({3, 2 + s1 + 9, 196});
            rows.push_back({4, 197, 199});
        }
        ExpectBands(composed, rows);
        DestroyWindow(m_window);
        m_window = nullptr;
    }
}

TEST_F(SkinImageTest, FixedBandHeightsCutBand3IntoThreeEqualPieces) {
    AddBackground(4);
    CSkinBackground background;
    background.LoadResourceModule(ModuleName().c_str());
    ASSERT_TRUE(background.LoadResources3(100, 101, 102));
    background.SetBandHeights(40, 60);
    EXPECT_EQ(background.GetRatio1(), 0);
    background.SetFillPixel(9, 0);
    COLORREF fill = 0;
    HBITMAP composed = background.Compose(Window(10, 300), 0, 0, 0, &fill);
    ASSERT_NE(composed, nullptr);
    EXPECT_EQ(fill, kGrey);
    // Band 3 starts at 2 + 40 + 9 = 51: three pieces of 20 rows, each beginning with band 3's
    // white first row (stretched to two rows), then band 4.
    for (int piece : {51, 71, 91}) {
        EXPECT_EQ(PixelAt(composed, 0, piece), kWhite) << piece;
        EXPECT_EQ(PixelAt(composed, 0, piece + 3), kYellow) << piece;
        EXPECT_EQ(PixelAt(composed, 0, piece + 19), kYellow) << piece;
    }
    EXPECT_EQ(PixelAt(composed, 0, 111), kCyan);
    EXPECT_EQ(PixelAt(composed, 0, 50), kBlue);
}

TEST_F(SkinImageTest, FourStatesAreComposedFromTheirLayers) {
    const COLORREF colours[] = {kRed, kGreen, kBlue, kYellow};
    CSkinImageList list;
    HWND window = Window(12, 10);
    for (int s = 0; s < 4; ++s) {
        AddBitmap(10 + s, Picture(6, 5, [&](int, int) { return colours[s]; }));
        auto* layer = new CSkinImage;
        layer->LoadResourceModule(ModuleName().c_str());
        ASSERT_TRUE(layer->LoadResources(10 + s, 0));
        layer->SetTargetRect(0, 0, 6, 5);
        layer->Compose(window, 0, 0, 0, nullptr);
        layer->SetOffset(3, 2);
        layer->SetKey(s);
        ASSERT_TRUE(list.AddImage(layer));
    }
    EXPECT_TRUE(list.ContainsKey(3));
    EXPECT_FALSE(list.ContainsKey(4));
    auto* replacement = new CSkinImage;
    EXPECT_FALSE(list.ReplaceImage(7, replacement));  // no layer with key 7: the caller keeps it
    delete replacement;

    const int bounds[5] = {0, 1, 2, 3, 4};
    HBITMAP last = list.ComposeStates(window, bounds, 1);
    ASSERT_NE(last, nullptr);
    ASSERT_EQ(list.Images().CurrSize(), 4);
    EXPECT_EQ(list.FirstImage(), nullptr);  // the layers are used up
    for (int s = 0; s < 4; ++s) {
        CImageEntry* state = list.Images().GetEntry(s);
        EXPECT_EQ(PixelAt(state->GetBitmap(), 5, 4), colours[s]) << "state " << s;
        EXPECT_EQ(PixelAt(state->GetBitmap(), 0, 0), kBlack);
        EXPECT_EQ(PixelAt(state->GetMask(), 0, 0), kWhite) << "black is transparent";
        EXPECT_EQ(PixelAt(state->GetMask(), 5, 4), kBlack);
    }
    EXPECT_EQ(list.Images().GetEntry(3)->GetBitmap(), last);
}

TEST_F(SkinImageTest, ResourceModulesThatCannotServe) {
    CSkinImage image;
    EXPECT_FALSE(image.LoadResourceModule(nullptr));
    EXPECT_FALSE(image.LoadResourceModule(""));
    EXPECT_FALSE(image.LoadResourceModule((ProgramFolderWindows() + "\\nosuchskin.dll").c_str()));
    EXPECT_EQ(image.GetModuleError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    EXPECT_EQ(image.GetResourceModule(), nullptr);
    // No image loaded: nothing to compose. (The program's own resources lack bitmap 4242.)
    EXPECT_EQ(image.Compose(Window(10, 10), 0, 0, 0, nullptr), nullptr);
    EXPECT_FALSE(image.LoadResources(4242, 0));
    EXPECT_EQ(image.GetLoadError(), CSkinImage::kLoadErrorImage);
    // A missing marker is the marker's error.
    AddBitmap(1, Picture(4, 4, [](int, int) { return kRed; }));
    ASSERT_TRUE(image.LoadResourceModule(ModuleName().c_str()));
    EXPECT_FALSE(image.LoadResources(1, 99));
    EXPECT_EQ(image.GetLoadError(), CSkinImage::kLoadErrorMarker);
}

TEST_F(SkinImageTest, TextsArePaintedOverTheImageOnlyWhenAsked) {
    AddBitmap(1, Picture(40, 20, [](int, int) { return kWhite; }));
    CSkinImage image;
    image.LoadResourceModule(ModuleName().c_str());
    ASSERT_TRUE(image.LoadResources(1, 0));
    ASSERT_NE(image.Compose(Window(40, 20), 0, 0, 0, nullptr), nullptr);
    ASSERT_TRUE(
        image.AddTextInRect(RECT{0, 0, 40, 20}, "MMM", 0x825, 16, 700, FALSE, FALSE, kBlue));
    auto countOf = [&](BOOL withTexts, COLORREF colour) {
        HDC dc = CreateCompatibleDC(nullptr);
        HBITMAP surface = CreateBitmap(40, 20, 1, 32, nullptr);
        HGDIOBJ old = SelectObject(dc, surface);
        image.Draw(m_window, dc, 0, withTexts);
        int count = 0;
        for (int y = 0; y < 20; ++y) {
            for (int x = 0; x < 40; ++x) {
                count += GetPixel(dc, x, y) == colour;
            }
        }
        SelectObject(dc, old);
        DeleteObject(surface);
        DeleteDC(dc);
        return count;
    };
    EXPECT_EQ(countOf(FALSE, kBlue), 0);
    EXPECT_GT(countOf(TRUE, kBlue), 10);
    // The composer's text colour, when its use flag is set, paints over the text's own.
    image.SetTextColour(kRed, TRUE);
    EXPECT_EQ(countOf(TRUE, kBlue), 0);
    EXPECT_GT(countOf(TRUE, kRed), 10);
    image.ClearTexts();
    EXPECT_EQ(countOf(TRUE, kRed), 0);
}

TEST_F(SkinImageTest, WithoutAModuleTheProgramsOwnBitmapsServe) {
    // The tests' own resources hold bitmap 524 (the sort arrow); no module is loaded.
    CSkinImage image;
    EXPECT_TRUE(image.LoadResources(524, 0));
    EXPECT_NE(image.Compose(Window(11, 11), 0, 0, 0, nullptr), nullptr);
}

TEST(DeviceSymbols, IndexesCodesAndBitmaps) {
    const struct {
        int value, index, bitmap;
    } cases[] = {
        {0, 0, 251},   {5, 5, 249},    {7, 7, 258},    {10, 10, 253}, {357, 0, 251}, {503, 5, 249},
        {557, 1, 252}, {504, 10, 253}, {999, 10, 253}, {11, 10, 253}, {-1, 10, 253},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DeviceSymbolIndex(c.value), c.index) << c.value;
        EXPECT_EQ(DeviceSymbolBitmap(c.value), c.bitmap) << c.value;
    }
    EXPECT_EQ(DeviceSymbolIndexOfBitmap(249), 5);
    EXPECT_EQ(DeviceSymbolIndexOfBitmap(251), 0);
    EXPECT_EQ(DeviceSymbolIndexOfBitmap(300), 10);
}

// ---------------------------------------------------------------------------------------------
// The generated skins.

// Every skin bitmap of the client with its size.
std::map<int, std::pair<int, int>> SkinBitmapSizes() {
    std::map<int, std::pair<int, int>> sizes;
    auto range = [&](int first, int last, int w, int h) {
        for (int id = first; id <= last; ++id) {
            sizes[id] = {w, h};
        }
    };
    range(200, 200, 693, 38);
    range(220, 220, 693, 38);
    range(201, 201, 7, 38);
    range(202, 202, 2, 50);
    range(203, 210, 63, 22);
    range(211, 216, 41, 25);
    range(217, 219, 16, 16);
    range(230, 232, 16, 16);
    range(221, 221, 69, 22);
    range(223, 223, 69, 22);
    range(222, 222, 80, 22);
    range(224, 224, 80, 22);
    range(225, 229, 32, 32);
    range(233, 237, 32, 31);
    range(238, 240, 30, 28);
    range(242, 243, 103, 68);
    range(244, 248, 21, 18);
    range(260, 269, 21, 18);
    for (int id : {581, 583, 585, 587, 588}) {
        sizes[id] = {21, 18};
    }
    range(249, 259, 52, 51);
    range(297, 305, 28, 16);
    range(306, 306, 89, 57);
    range(308, 308, 15, 15);
    range(524, 525, 11, 11);
    range(536, 537, 16, 15);
    range(579, 579, 535, 38);
    return sizes;
}

// What ImageMagick's identify reports for the files of a folder: "<file> WxH" a line for each
// image, in one call.
std::map<std::string, std::string> Identify(const std::filesystem::path& folder) {
    const std::string command =
        "identify -format '%f %wx%h\\n' '" + folder.string() + "'/* 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return {};
    }
    std::map<std::string, std::string> sizes;  // file: "WxH " of each of its images
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) {
        std::string line(buffer);
        const size_t blank = line.find(' ');
        if (blank != std::string::npos) {
            sizes[line.substr(0, blank)] +=
                line.substr(blank + 1, line.find('\n') - blank - 1) + " ";
        }
    }
    pclose(pipe);
    return sizes;
}

class GeneratedSkin : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        if (std::system("command -v identify >/dev/null 2>&1") != 0) {
            GTEST_SKIP() << "identify (ImageMagick) is not installed";
        }
    }
    std::filesystem::path Folder() const {
        return std::filesystem::path(ZEQ_SKIN_DIR) / GetParam();
    }
};

TEST_P(GeneratedSkin, IdentifyReportsEveryBitmapAtItsSize) {
    const std::map<std::string, std::string> bitmaps = Identify(Folder() / "bitmap");
    for (const auto& [id, size] : SkinBitmapSizes()) {
        const auto found = bitmaps.find(std::to_string(id) + ".bmp");
        ASSERT_NE(found, bitmaps.end()) << id;
        EXPECT_EQ(found->second,
                  std::to_string(size.first) + "x" + std::to_string(size.second) + " ")
            << id;
    }
    // Tray icons at 16 and 32 pixels, the close-button icons, the hand cursor, and the
    // animations' frames at the size of their windows.
    const std::map<std::string, std::string> icons = Identify(Folder() / "icon");
    for (const char* id : {"285.ico", "286.ico", "287.ico"}) {
        EXPECT_EQ(icons.at(id), "16x16 32x32 ") << id;
    }
    for (const char* id : {"290.ico", "291.ico", "292.ico"}) {
        EXPECT_EQ(icons.at(id), "16x16 ") << id;
    }
    EXPECT_EQ(Identify(Folder() / "cursor").at("529.cur"), "32x32 ");
    for (int id = 553; id <= 558; ++id) {
        const std::map<std::string, std::string> frames =
            Identify(Folder() / "avi" / std::to_string(id));
        const bool right = id == 553 || id == 555;
        EXPECT_EQ(frames.size(), 8u) << id;
        EXPECT_EQ(frames.at("0.bmp"), right ? "45x10 " : "55x10 ") << id;
    }
}

INSTANTIATE_TEST_SUITE_P(BothSkins, GeneratedSkin, testing::Values("Kestrix", "KestrixAmber"));

// The generated modules, linked into the program folder as resource-only libraries.
class SkinModules : public classlib_test::MachineFixture {
protected:
    void Link(const char* name) {
        const std::filesystem::path link = ProgramFolder() / (std::string(name) + ".res");
        std::filesystem::create_directory_symlink(std::filesystem::path(ZEQ_SKIN_DIR) / name, link);
        m_links.push_back(link);
    }
    void TearDown() override {
        for (const auto& link : m_links) {
            std::filesystem::remove(link);
        }
    }
    std::string Module(const char* name) const {
        return ProgramFolderWindows() + "\\" + name + ".dll";
    }
    std::vector<std::filesystem::path> m_links;
};

TEST_F(SkinModules, AModuleWithoutTheDialogBackgroundGivesNoBackground) {
    Link("KestrixTest");
    Link("Kestrix");
    HWND window = CreateWindowExA(0, "Static", "", WS_POPUP, 0, 0, 535, 300, nullptr, nullptr,
                                  nullptr, nullptr);
    // The test module has the markers but not 579; the client's own resources are not asked.
    CSkinBackground without;
    ASSERT_TRUE(without.LoadResourceModule(Module("KestrixTest").c_str()));
    EXPECT_FALSE(without.LoadResources3(579, 201, 202));
    EXPECT_EQ(without.GetLoadError(), CSkinImage::kLoadErrorImage);
    EXPECT_EQ(without.Compose(window, 0, 0, 0, nullptr), nullptr);

    CSkinBackground with;
    ASSERT_TRUE(with.LoadResourceModule(Module("Kestrix").c_str()));
    ASSERT_TRUE(with.LoadResources3(579, 201, 202));
    EXPECT_EQ(with.GetRatio1(), -1);
    HBITMAP composed = with.Compose(window, 0, 0, 0, nullptr);
    ASSERT_NE(composed, nullptr);
    EXPECT_EQ(with.GetRatio1(), 8);  // the ratio marker's change at row 4 of 50
    EXPECT_EQ(SizeOf(composed).cx, 535);
    EXPECT_EQ(SizeOf(composed).cy, 300);
    // A dialog shaped by its background loses the key-coloured corners only.
    EXPECT_EQ(PixelAt(composed, 0, 0), kKey);
    EXPECT_EQ(PixelAt(composed, 534, 299), kKey);
    EXPECT_NE(PixelAt(composed, 0, 150), kKey);
    EXPECT_NE(PixelAt(composed, 267, 0), kKey);
    DestroyWindow(window);
}

TEST_F(SkinModules, TheTwoSkinsPaintTheSameButtonInTheirOwnColours) {
    Link("Kestrix");
    Link("KestrixAmber");
    HWND window = CreateWindowExA(0, "Static", "", WS_POPUP, 0, 0, 80, 24, nullptr, nullptr,
                                  nullptr, nullptr);
    COLORREF fills[2] = {};
    const char* skins[2] = {"Kestrix", "KestrixAmber"};
    for (int i = 0; i < 2; ++i) {
        CSkinImage button;
        ASSERT_TRUE(button.LoadResourceModule(Module(skins[i]).c_str()));
        ASSERT_TRUE(button.LoadResources(262, 264));
        HBITMAP composed = button.Compose(window, 0, 0, 0, &fills[i]);
        ASSERT_NE(composed, nullptr);
        // Rounded corners in the key colour, a frame around a face of the fill colour.
        EXPECT_EQ(PixelAt(composed, 0, 0), kKey) << skins[i];
        EXPECT_EQ(PixelAt(composed, 79, 23), kKey) << skins[i];
        EXPECT_EQ(PixelAt(composed, 40, 12), fills[i]) << skins[i];
        EXPECT_NE(PixelAt(composed, 40, 0), fills[i]) << skins[i];
    }
    EXPECT_NE(fills[0], fills[1]);
    DestroyWindow(window);
}

}  // namespace

namespace {

TEST_F(SkinModules, IconsTheCursorAndTheAnimationsOpenFromTheModule) {
    Link("KestrixAmber");
    HMODULE skin =
        LoadLibraryExA(Module("KestrixAmber").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(skin, nullptr);
    for (int id : {285, 286, 287, 290, 291, 292}) {
        HANDLE icon = LoadImageA(skin, MAKEINTRESOURCEA(id), IMAGE_ICON, 16, 16, 0);
        EXPECT_NE(icon, nullptr) << id;
        DestroyIcon(static_cast<HICON>(icon));
    }
    EXPECT_NE(LoadCursorA(skin, MAKEINTRESOURCEA(529)), nullptr);

    // Each animation opens in a connection row's window at its frames' size and plays its
    // eight frames.
    INITCOMMONCONTROLSEX init{sizeof init, ICC_ANIMATE_CLASS};
    ASSERT_TRUE(InitCommonControlsEx(&init));
    HWND parent = CreateWindowExA(0, "Static", "", WS_POPUP, 0, 0, 200, 50, nullptr, nullptr,
                                  nullptr, nullptr);
    for (int id = 553; id <= 558; ++id) {
        HWND animation = CreateWindowExA(0, ANIMATE_CLASSA, "", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10,
                                         parent, nullptr, nullptr, nullptr);
        ASSERT_TRUE(SendMessageA(animation, ACM_OPENA, reinterpret_cast<WPARAM>(skin),
                                 reinterpret_cast<LPARAM>(MAKEINTRESOURCEA(id))))
            << id;
        RECT r{};
        GetClientRect(animation, &r);
        EXPECT_EQ(r.right, id == 553 || id == 555 ? 45 : 55) << id;
        EXPECT_EQ(r.bottom, 10) << id;
        EXPECT_TRUE(SendMessageA(animation, ACM_PLAY, 1, MAKELONG(0, 7))) << id;
        EXPECT_FALSE(SendMessageA(animation, ACM_PLAY, 1, MAKELONG(8, 8))) << id;
        DestroyWindow(animation);
    }
    DestroyWindow(parent);
    FreeLibrary(skin);
}

}  // namespace
