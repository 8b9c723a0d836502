#pragma once
// Bitmaps in memory DCs for the drawing tests, written pixel by pixel and read back, and a
// temporary folder per test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/ui/wingdi.h"
#include "platform/ui/winuser.h"
#include "platform/base/tests/machine_folder.h"

namespace zeq::ui::test {

// A 32-bit (DIB section, rows top first) or monochrome bitmap selected into a memory DC.
class MemBitmap {
public:
    MemBitmap(int width, int height, int bitsPixel = 32, COLORREF fill = RGB(0, 0, 0))
        : m_width(width), m_height(height), m_dc(CreateCompatibleDC(nullptr)) {
        if (bitsPixel == 1) {
            m_bitmap = CreateBitmap(width, height, 1, 1, nullptr);
        } else {
            BITMAPINFO info{};
            info.bmiHeader = BITMAPINFOHEADER{
                sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
            void* bits = nullptr;
            m_bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
            m_bits = static_cast<uint32_t*>(bits);
        }
        m_old = SelectObject(m_dc, m_bitmap);
        Fill(fill);
    }
    ~MemBitmap() {
        SelectObject(m_dc, m_old);
        DeleteDC(m_dc);
        DeleteObject(m_bitmap);
    }
    MemBitmap(const MemBitmap&) = delete;
    MemBitmap& operator=(const MemBitmap&) = delete;

    HDC Dc() const { return m_dc; }
    HBITMAP Bitmap() const { return m_bitmap; }
    int Width() const { return m_width; }
    int Height() const { return m_height; }

    void Fill(COLORREF c) {
        HBRUSH brush = CreateSolidBrush(c);
        const RECT all{0, 0, m_width, m_height};
        FillRect(m_dc, &all, brush);
        DeleteObject(brush);
    }
    // 32-bit bitmaps: one pixel written straight into the bits.
    void Set(int x, int y, COLORREF c) {
        m_bits[y * m_width + x] = ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
    }
    COLORREF At(int x, int y) const { return GetPixel(m_dc, x, y); }
    // The rows as characters: `key` maps colours to letters ('?' for others).
    std::vector<std::string> Picture(const std::vector<std::pair<COLORREF, char>>& key) const {
        std::vector<std::string> rows;
        for (int y = 0; y < m_height; ++y) {
            std::string row;
            for (int x = 0; x < m_width; ++x) {
                char c = '?';
                for (const auto& [colour, letter] : key) {
                    if (At(x, y) == colour) {
                        c = letter;
                    }
                }
                row += c;
            }
            rows.push_back(row);
        }
        return rows;
    }

private:
    int m_width;
    int m_height;
    HDC m_dc;
    HBITMAP m_bitmap = nullptr;
    HGDIOBJ m_old = nullptr;
    uint32_t* m_bits = nullptr;
};

// A folder of its own for the test, removed afterwards.
class TempFolder {
public:
    TempFolder() {
        char pattern[] = "/tmp/zeq-ui-test-XXXXXX";
        m_path = ::mkdtemp(pattern);
    }
    ~TempFolder() { zeq::test::RemoveMachineFolder(m_path); }
    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

inline void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

inline void WriteFile(const std::filesystem::path& path, const std::string& text) {
    WriteFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// Runs a shell command; its exit status.
inline int Shell(const std::string& command) {
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs a shell command; its standard output (its standard error unless redirected).
inline std::string Output(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) {
            out.append(buffer, n);
        }
        ::pclose(p);
    }
    return out;
}

// A region of rectangles in any order, through ExtCreateRegion.
inline HRGN RegionOfRects(const std::vector<RECT>& rects) {
    std::vector<uint8_t> data(sizeof(RGNDATAHEADER) + rects.size() * sizeof(RECT));
    auto* rd = reinterpret_cast<RGNDATA*>(data.data());
    rd->rdh = RGNDATAHEADER{
        sizeof(RGNDATAHEADER), RDH_RECTANGLES, static_cast<DWORD>(rects.size()), 0, {}};
    std::memcpy(rd->Buffer, rects.data(), rects.size() * sizeof(RECT));
    return ExtCreateRegion(nullptr, static_cast<DWORD>(data.size()), rd);
}

// A snapshot against its golden image in tests/golden (ZEQ_UPDATE_GOLDEN=1 writes the golden
// image instead): a PNG that pngcheck passes, and at most `tolerance` pixels apart by more than
// 10% (text may move by a pixel with another FreeType).
inline void ExpectGolden(const std::string& snapshot, const std::string& name, int tolerance = 40) {
    const std::string golden = std::string(ZEQ_UI_TEST_SOURCE_DIR) + "/tests/golden/" + name;
    if (std::getenv("ZEQ_UPDATE_GOLDEN")) {
        std::filesystem::copy_file(snapshot, golden,
                                   std::filesystem::copy_options::overwrite_existing);
    }
    if (Shell("command -v pngcheck") != 0 || Shell("command -v compare") != 0) {
        GTEST_SKIP() << "pngcheck or ImageMagick is not installed (scripts/install-deps)";
    }
    ASSERT_TRUE(std::filesystem::exists(golden)) << golden;
    EXPECT_EQ(Shell("pngcheck -q '" + snapshot + "'"), 0);
    const std::string differ =
        Output("compare -metric AE -fuzz 10% '" + snapshot + "' '" + golden + "' null: 2>&1");
    ASSERT_FALSE(differ.empty());
    ASSERT_TRUE(std::isdigit(static_cast<unsigned char>(differ[0]))) << differ;
    EXPECT_LE(std::atoi(differ.c_str()), tolerance) << differ;
}

}  // namespace zeq::ui::test
