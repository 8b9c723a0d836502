// Draws bitmap 2000 of the library (resources/zeqhemi/bitmap/2000.bmp): four 16 x 16 check boxes
// side by side (unchecked, checked, and both with the disabled look) on the red key colour, as a
// 4-bit BMP in the 16 colours of the classic Windows palette the client draws with.
//
//   zeqhemi_gen_check_bitmap FILE     writes the bitmap (FILE "-": standard output)
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 16;
constexpr int kRowBytes = kWidth / 2;  // 4 bits a pixel, a multiple of 4 bytes

// The classic 16-colour palette as (blue, green, red, 0).
constexpr std::array<std::array<uint8_t, 4>, 16> kPalette{{
    {0, 0, 0, 0}, {0, 0, 128, 0}, {0, 128, 0, 0}, {0, 128, 128, 0},
    {128, 0, 0, 0}, {128, 0, 128, 0}, {128, 128, 0, 0}, {192, 192, 192, 0},
    {128, 128, 128, 0}, {0, 0, 255, 0}, {0, 255, 0, 0}, {0, 255, 255, 0},
    {255, 0, 0, 0}, {255, 0, 255, 0}, {255, 255, 0, 0}, {255, 255, 255, 0},
}};
constexpr uint8_t kBlack = 0;
constexpr uint8_t kSilver = 7;  // button face
constexpr uint8_t kGrey = 8;    // button shadow
constexpr uint8_t kRed = 9;     // the key: transparent
constexpr uint8_t kWhite = 15;

using Pixels = std::array<std::array<uint8_t, kWidth>, kHeight>;  // top row first

// One check box in the cell at x0: the sunken 13 x 13 frame at (1, 1), a white (or, disabled,
// silver) field and the mark in black (or grey).
void DrawBox(Pixels& p, int x0, bool checked, bool disabled) {
    for (int i = 1; i <= 13; ++i) {
        p[1][x0 + i] = p[i][x0 + 1] = kGrey;     // outer shadow, top and left
        p[13][x0 + i] = p[i][x0 + 13] = kWhite;  // outer highlight, bottom and right
    }
    for (int i = 2; i <= 12; ++i) {
        p[2][x0 + i] = p[i][x0 + 2] = kBlack;     // inner shadow
        p[12][x0 + i] = p[i][x0 + 12] = kSilver;  // inner light
    }
    p[13][x0 + 1] = kWhite;
    p[1][x0 + 13] = kWhite;
    p[12][x0 + 2] = kSilver;
    p[2][x0 + 12] = kSilver;
    for (int y = 3; y <= 11; ++y) {
        for (int x = 3; x <= 11; ++x) {
            p[y][x0 + x] = disabled ? kSilver : kWhite;
        }
    }
    if (!checked) {
        return;
    }
    // The mark: columns 1-7 of the field, three pixels tall, falling then rising.
    constexpr int kTop[7] = {4, 5, 6, 5, 4, 3, 2};
    for (int c = 0; c < 7; ++c) {
        for (int r = 0; r < 3; ++r) {
            p[3 + kTop[c] + r][x0 + 3 + 1 + c] = disabled ? kGrey : kBlack;
        }
    }
}

void Put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

std::vector<uint8_t> Bitmap() {
    Pixels p;
    for (auto& row : p) {
        row.fill(kRed);
    }
    DrawBox(p, 0, false, false);
    DrawBox(p, 16, true, false);
    DrawBox(p, 32, false, true);
    DrawBox(p, 48, true, true);

    constexpr uint32_t kBitsOffset = 14 + 40 + 16 * 4;
    constexpr uint32_t kBitsSize = kRowBytes * kHeight;
    std::vector<uint8_t> out{'B', 'M'};
    Put32(out, kBitsOffset + kBitsSize);
    Put32(out, 0);
    Put32(out, kBitsOffset);
    Put32(out, 40);  // BITMAPINFOHEADER
    Put32(out, kWidth);
    Put32(out, kHeight);  // bottom-up
    Put16(out, 1);
    Put16(out, 4);
    Put32(out, 0);  // BI_RGB
    Put32(out, kBitsSize);
    Put32(out, 2835);  // 72 dots per inch
    Put32(out, 2835);
    Put32(out, 16);
    Put32(out, 0);
    for (const auto& colour : kPalette) {
        out.insert(out.end(), colour.begin(), colour.end());
    }
    for (int y = kHeight - 1; y >= 0; --y) {
        for (int x = 0; x < kWidth; x += 2) {
            out.push_back(static_cast<uint8_t>(p[y][x] << 4 | p[y][x + 1]));
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || std::strcmp(argv[1], "--help") == 0) {
        std::printf("usage: zeqhemi_gen_check_bitmap FILE\n"
                    "Writes the library's check-box bitmap (2000.bmp) to FILE, or to standard output for \"-\".\n");
        return argc == 2 ? 0 : 2;
    }
    const std::vector<uint8_t> bitmap = Bitmap();
    const bool toStdout = std::strcmp(argv[1], "-") == 0;
    std::FILE* file = toStdout ? stdout : std::fopen(argv[1], "wb");
    if (!file) {
        std::fprintf(stderr, "zeqhemi_gen_check_bitmap: cannot write %s\n", argv[1]);
        return 1;
    }
    const bool written = std::fwrite(bitmap.data(), 1, bitmap.size(), file) == bitmap.size();
    if (!toStdout) {
        std::fclose(file);
    }
    return written ? 0 : 1;
}
