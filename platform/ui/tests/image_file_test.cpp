// BMP files read and written, checked against ImageMagick (convert, identify) at each depth; icon
// files as ImageMagick makes them; damaged files refused.
#include <array>
#include <random>

#include "platform/ui/image_files.h"
#include "platform/ui/tests/gdi_test_support.h"

namespace zeq::ui::test {
namespace {

// Opened as binary so that no byte is translated. A file that cannot be opened gives an empty
// vector, not an error, so callers notice it when they parse the result.
std::vector<uint8_t> ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// An image as rows of RGB bytes.
struct Rgb {
    int width;
    int height;
    // Three bytes a pixel, top row first, with no padding: pixel (x, y) starts at 3 * (y * width +
    // x).
    std::vector<uint8_t> bytes;
};

Rgb RgbOf(const Surface& s) {
    Rgb out{s.Width(), s.Height(), {}};
    for (int y = 0; y < s.Height(); ++y) {
        for (int x = 0; x < s.Width(); ++x) {
            // A Pixel holds red in bits 16 to 23, then green, then blue. The casts cut off
            // whatever lies above.
            const Pixel p = s.At(x, y);
            out.bytes.push_back(static_cast<uint8_t>(p >> 16));
            out.bytes.push_back(static_cast<uint8_t>(p >> 8));
            out.bytes.push_back(static_cast<uint8_t>(p));
        }
    }
    return out;
}

void WritePpm(const std::filesystem::path& path, const Rgb& image) {
    // The header of a binary PPM is text: size, then the highest channel value. The pixel bytes
    // start right after its last newline, so nothing may be added behind it.
    std::string header =
        "P6\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n";
    std::vector<uint8_t> bytes(header.begin(), header.end());
    bytes.insert(bytes.end(), image.bytes.begin(), image.bytes.end());
    WriteFile(path, bytes);
}

// What ImageMagick reads from a file, as RGB bytes.
std::vector<uint8_t> ImageMagickPixels(const std::filesystem::path& path) {
    // `rgb:-` writes bare channel bytes with no header, which makes the result directly comparable
    // with RgbOf. Building the vector from iterators keeps zero bytes, which are plain black here.
    const std::string out = Output("convert '" + path.string() + "' -depth 8 rgb:- 2>/dev/null");
    return std::vector<uint8_t>(out.begin(), out.end());
}

// 13 x 5 (rows of odd lengths, so every depth pads): `colours` distinct colours at random places.
Rgb Picture(int colours, unsigned seed) {
    // The standard fixes the sequence of mt19937, so the same seed gives the same picture on every
    // run.
    std::mt19937 random(seed);
    std::vector<std::array<uint8_t, 3>> palette;
    for (int i = 0; i < colours; ++i) {
        palette.push_back({static_cast<uint8_t>(random()), static_cast<uint8_t>(random()),
                           static_cast<uint8_t>(random())});
    }
    // The 1-bit case goes through ImageMagick's bilevel type, which has just black and white, so
    // the picture starts out with those.
    if (colours == 2) {
        palette = {{0, 0, 0}, {255, 255, 255}};
    }
    Rgb image{13, 5, {}};
    for (int i = 0; i < 13 * 5; ++i) {
        // The first pixels go through the palette in order, so each entry is used at least once
        // while `colours` is at most 65, the number of pixels. With 200 asked for, the first 65
        // entries appear and no random choice is made.
        const auto& c = palette[i < colours ? i : random() % colours];
        image.bytes.insert(image.bytes.end(), c.begin(), c.end());
    }
    return image;
}

// Both programs are needed: convert makes and decodes the files, identify reports their size.
bool HaveImageMagick() {
    return Shell("convert -version") == 0 && Shell("identify -version") == 0;
}

uint16_t BitCountOf(const std::vector<uint8_t>& bmp) {
    // Offset 28 is the 14-byte file header plus 14 bytes into the info header, low byte first:
    // bytes 24, 0 give 24. The file must have at least 30 bytes and an info header, not the
    // shorter core header.
    return static_cast<uint16_t>(bmp[28] | bmp[29] << 8);
}

TEST(ImageFiles, BmpReaderReadsWhatImageMagickWritesAtEachDepth) {
    if (!HaveImageMagick()) {
        GTEST_SKIP() << "ImageMagick is not installed (scripts/install-deps)";
    }
    TempFolder dir;
    struct Case {
        const char* name;
        int colours;
        const char* options;  // ImageMagick's output format and options
        uint16_t bitCount;
    } cases[] = {
        {"1", 2, "-type bilevel -compress none BMP3:", 1},
        {"4", 12, "-type palette -compress none BMP3:", 4},
        {"8", 60, "-type palette -compress none BMP3:", 8},
        {"8 core header", 60, "-type palette -compress none BMP2:", 8},
        {"16 5-6-5", 60, "-define bmp:subtype=RGB565 BMP:", 16},
        {"16 5-5-5", 60, "-define bmp:subtype=RGB555 BMP:", 16},
        {"24", 60, "-type truecolor BMP3:", 24},
        {"32 masks", 60, "-alpha set -define bmp:subtype=ARGB8888 BMP:", 32},
    };
    for (const Case& c : cases) {
        const std::filesystem::path ppm = dir.Path() / "in.ppm";
        const std::filesystem::path bmp = dir.Path() / "out.bmp";
        WritePpm(ppm, Picture(c.colours, 7));
        // The options end in a format prefix such as `BMP3:`, and the quoted path follows without
        // a space, because ImageMagick takes prefix and path as one argument.
        ASSERT_EQ(Shell("convert '" + ppm.string() + "' " + c.options + "'" + bmp.string() + "'"),
                  0)
            << c.name;
        const std::vector<uint8_t> file = ReadAll(bmp);
        std::shared_ptr<Surface> read = ReadBmp(file.data(), file.size());
        ASSERT_NE(read, nullptr) << c.name;
        // Compared with what ImageMagick reads back from the same BMP, not with the source
        // picture, since the conversion to 16 bits has already lost colour bits.
        EXPECT_EQ(RgbOf(*read).bytes, ImageMagickPixels(bmp)) << c.name;
        // The core header of BMP2 keeps its sizes in 16 bits, so the depth stands at another
        // offset and BitCountOf would read the wrong bytes.
        if (std::string(c.options).find("BMP2") == std::string::npos) {
            EXPECT_EQ(BitCountOf(file), c.bitCount) << c.name;
        }
    }
}

TEST(ImageFiles, BmpWriterIsReadByImageMagickAtEachDepth) {
    if (!HaveImageMagick()) {
        GTEST_SKIP() << "ImageMagick is not installed (scripts/install-deps)";
    }
    TempFolder dir;
    struct Case {
        int bitCount;
        int colours;
    } cases[] = {{1, 2}, {4, 16}, {8, 200}, {16, 60}, {24, 60}, {32, 60}};
    for (const Case& c : cases) {
        const Rgb picture = Picture(c.colours, 11);
        Surface image(picture.width, picture.height, 32);
        for (int i = 0; i < picture.width * picture.height; ++i) {
            // Pixel i lies in row i / 13 and column i % 13. For i = 15 that is row 1, column 2,
            // with its bytes starting at 45.
            const uint8_t* p = &picture.bytes[3 * static_cast<size_t>(i)];
            image.Row(i / picture.width)[i % picture.width] =
                static_cast<Pixel>(p[0] << 16 | p[1] << 8 | p[2]);
        }
        const std::vector<uint8_t> file = WriteBmp(image, c.bitCount);
        ASSERT_FALSE(file.empty());
        EXPECT_EQ(BitCountOf(file), c.bitCount);
        const std::filesystem::path bmp = dir.Path() / ("w" + std::to_string(c.bitCount) + ".bmp");
        WriteFile(bmp, file);
        EXPECT_EQ(Output("identify -format '%w %h' '" + bmp.string() + "' 2>/dev/null"), "13 5")
            << c.bitCount;
        // Exact at every depth with a colour table; 16 bits keep the top bits of each channel.
        const std::vector<uint8_t> seen = ImageMagickPixels(bmp);
        ASSERT_EQ(seen.size(), picture.bytes.size()) << c.bitCount;
        if (c.bitCount == 16) {
            std::shared_ptr<Surface> back = ReadBmp(file.data(), file.size());
            ASSERT_NE(back, nullptr);
            const std::vector<uint8_t> ours = RgbOf(*back).bytes;
            // Widening 5 or 6 bits back to 8 can be rounded in different ways, so the two readers
            // may differ by 1.
            for (size_t i = 0; i < seen.size(); ++i) {
                EXPECT_NEAR(seen[i], ours[i], 1) << i;
                // Every third byte from index 1 is green, which has 6 bits; red and blue have 5. A
                // red of 200 must come back with the same top five bits, 200 >> 3 = 25.
                const int bits = (i % 3 == 1) ? 6 : 5;
                EXPECT_EQ(ours[i] >> (8 - bits), picture.bytes[i] >> (8 - bits)) << i;
            }
        } else {
            EXPECT_EQ(seen, picture.bytes) << c.bitCount;
        }
    }
    // No BMP depth of 12 exists, and the writer reports that with an empty file.
    EXPECT_TRUE(WriteBmp(Surface(2, 2, 32), 12).empty());
}

TEST(ImageFiles, DamagedBmpsAreRefused) {
    Surface image(5, 3, 32);
    const std::vector<uint8_t> good = WriteBmp(image, 8);
    // If the undamaged file were refused as well, the refusals below would prove nothing.
    ASSERT_NE(ReadBmp(good.data(), good.size()), nullptr);
    // Changes one field in a copy of the good file. Offsets count from the start of the file and
    // values are little-endian: 10 is where the bits begin, 14 the header size, 18 the width, 26
    // the planes, 28 the depth, 30 the compression, 46 the colour count. So {0, 2, 0, 0} at 46
    // asks for 512 colours where 8 bits can address 256.
    auto with = [&](size_t offset, std::vector<uint8_t> bytes) {
        std::vector<uint8_t> f = good;
        std::copy(bytes.begin(), bytes.end(), f.begin() + static_cast<ptrdiff_t>(offset));
        return f;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
    } cases[] = {
        {"empty", {}},
        {"magic", with(0, {'X', 'M'})},
        {"bits beyond the end", with(10, {0xFF, 0xFF, 0, 0})},
        {"bits inside the table", with(10, {20, 0, 0, 0})},
        {"short bits", std::vector<uint8_t>(good.begin(), good.end() - 4)},
        {"width 0", with(18, {0, 0, 0, 0})},
        {"huge width", with(18, {0xFF, 0xFF, 0xFF, 0x7F})},
        {"bad depth", with(28, {7, 0})},
        {"run-length", with(30, {BI_RLE8, 0, 0, 0})},
        {"more colours than fit", with(46, {0, 2, 0, 0})},
        {"header size", with(14, {0xFF, 0xFF, 0, 0})},
        {"planes", with(26, {2, 0})},
    };
    // Channel masks that are not runs of bits, or overlap.
    Surface wide(3, 1, 32);
    // At 16 bits the file carries three channel masks behind the 40-byte info header, so the red
    // one stands at 14 + 40 = 54.
    const std::vector<uint8_t> masked = WriteBmp(wide, 16);
    // 0x1919 has gaps between its set bits. 0x07E0 is a proper run, but it is the green mask of
    // 5-6-5, so red and green would claim the same bits.
    for (const std::vector<uint8_t>& masks :
         {std::vector<uint8_t>{0x19, 0x19, 0, 0}, std::vector<uint8_t>{0xE0, 0x07, 0, 0}}) {
        std::vector<uint8_t> f = masked;
        std::copy(masks.begin(), masks.end(), f.begin() + 54);  // the red mask
        EXPECT_EQ(ReadBmp(f.data(), f.size()), nullptr);
    }
    for (const Case& c : cases) {
        EXPECT_EQ(ReadBmp(c.file.data(), c.file.size()), nullptr) << c.what;
    }
    // ReadDib starts at the info header, hence the 14 bytes skipped. The 30 bytes offered are
    // fewer than the 40 that header needs.
    EXPECT_EQ(ReadDib(good.data() + 14, 30), nullptr);
}

TEST(ImageFiles, IconsAsImageMagickMakesThem) {
    if (!HaveImageMagick()) {
        GTEST_SKIP() << "ImageMagick is not installed (scripts/install-deps)";
    }
    TempFolder dir;
    const std::filesystem::path ico = dir.Path() / "dot.ico";
    ASSERT_EQ(Shell("convert -size 32x32 xc:none -fill red -draw 'circle 16,16 16,6' -define "
                    "icon:auto-resize=16,32 '" +
                    ico.string() + "'"),
              0);
    const std::vector<uint8_t> file = ReadAll(ico);
    std::optional<std::vector<IconEntry>> entries =
        ReadIconDirectory(file.data(), file.size(), false);
    ASSERT_TRUE(entries);
    // Asserted before the entries are indexed: [0] and [1] below rely on there being two.
    ASSERT_EQ(entries->size(), 2u);
    std::optional<IconImage> big = ReadIconImage(file.data(), file.size(), (*entries)[1]);
    ASSERT_TRUE(big);
    EXPECT_EQ(big->colour->Width(), 32);
    EXPECT_EQ(big->mask->At(0, 0), kWhite);    // the corner shows the screen through
    EXPECT_EQ(big->mask->At(16, 16), kBlack);  // the dot does not
    EXPECT_EQ(big->colour->At(16, 16), 0xFF0000u);
    EXPECT_FALSE(ReadIconDirectory(file.data(), file.size(), true));  // an icon is no cursor
    // Two entries need 6 + 2 * 16 = 38 bytes, so 30 bytes end in the middle of the second one.
    std::vector<uint8_t> cut(file.begin(), file.begin() + 30);
    EXPECT_FALSE(ReadIconDirectory(cut.data(), cut.size(), false));
    std::vector<uint8_t> damaged = file;
    // The directory is left whole, so the damage can only show once the picture itself is read.
    damaged[(*entries)[0].offset] = 0xFF;  // header size
    EXPECT_FALSE(ReadIconImage(damaged.data(), damaged.size(), (*entries)[0]));
}

}  // namespace
}  // namespace zeq::ui::test
