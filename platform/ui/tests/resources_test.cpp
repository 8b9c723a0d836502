// Module resources: the program's own folder, another module's folder opened as a data file (a
// skin), raw and string resources, bitmaps, icons and cursors with LoadImageA's flags.
#include "platform/ui/resources.h"

#include "platform/base/machine.h"
#include "platform/ui/icons.h"
#include "platform/ui/image_files.h"
#include "platform/ui/tests/gdi_test_support.h"

namespace zeq::ui::test {
namespace resources_test {

constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kGreen = RGB(0, 128, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);

// A skin: a module of its own under drive C, only a resource folder, opened as a data file.
class Resources : public testing::Test {
protected:
    void SetUp() override {
        m_folder = MachineRoot() / "drive_c" / "skins" / "skin.res";
        std::filesystem::create_directories(m_folder);
        Surface image(3, 1, 32);
        image.Row(0)[0] = 0x808080;  // grey
        image.Row(0)[1] = 0x0000FF;  // blue
        image.Row(0)[2] = 0xC0C0C0;  // light grey
        WriteFile(m_folder / "bitmap" / "579.bmp", WriteBmp(image, 8));
        WriteFile(m_folder / "bitmap" / "580.bmp", WriteBmp(image, 24));
        WriteFile(m_folder / "rcdata" / "Hello.bin", std::string("hi\0there", 8));
        WriteFile(m_folder / "strings.txt", std::string("7 Sk\xC3\xB6n\n"));
        m_skin = LoadLibraryExA("C:\\skins\\SKIN.DLL", nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(m_skin, nullptr);
    }
    void TearDown() override {
        FreeLibrary(m_skin);
        std::error_code ec;
        std::filesystem::remove_all(m_folder.parent_path(), ec);
    }

    COLORREF PixelOf(HBITMAP bitmap, int x, int y) {
        HDC dc = CreateCompatibleDC(nullptr);
        HGDIOBJ old = SelectObject(dc, bitmap);
        const COLORREF c = GetPixel(dc, x, y);
        SelectObject(dc, old);
        DeleteDC(dc);
        return c;
    }

    std::filesystem::path m_folder;
    HMODULE m_skin = nullptr;
};

TEST_F(Resources, ADataFileModuleIsItsFolderAndNothingElse) {
    EXPECT_EQ(GetProcAddress(m_skin, "DllMain"), nullptr);
    EXPECT_EQ(ResourceFolder(m_skin), m_folder);
    // The same module by another spelling is the same handle.
    HMODULE again = LoadLibraryExA("c:\\SKINS\\skin.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
    EXPECT_EQ(again, m_skin);
    FreeLibrary(again);
    EXPECT_EQ(LoadLibraryExA("C:\\skins\\none.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST_F(Resources, RawResourcesByNumberAndByName) {
    // The program's toolbar resource, written as hexadecimal bytes.
    HRSRC toolbar = FindResourceA(nullptr, MAKEINTRESOURCEA(241), RT_TOOLBAR);
    ASSERT_NE(toolbar, nullptr);
    HGLOBAL loaded = LoadResource(nullptr, toolbar);
    ASSERT_EQ(SizeofResource(nullptr, toolbar), 14u);
    const auto* words = static_cast<const uint16_t*>(LockResource(loaded));
    EXPECT_EQ(std::vector<uint16_t>(words, words + 7),
              (std::vector<uint16_t>{1, 16, 15, 3, 100, 0, 101}));
    // Names ignore case; "#241" is the number.
    HRSRC hello = FindResourceA(m_skin, "HELLO", RT_RCDATA);
    ASSERT_NE(hello, nullptr);
    EXPECT_EQ(SizeofResource(m_skin, hello), 8u);
    EXPECT_EQ(FindResourceA(nullptr, "#241", RT_TOOLBAR), toolbar);
    // A bitmap resource is the DIB: its header first.
    HRSRC bitmap = FindResourceA(m_skin, MAKEINTRESOURCEA(579), RT_BITMAP);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(*static_cast<const uint32_t*>(LockResource(LoadResource(m_skin, bitmap))), 40u);
    struct Case {
        HMODULE module;
        LPCSTR name;
        LPCSTR type;
        DWORD error;
    } missing[] = {
        {m_skin, MAKEINTRESOURCEA(581), RT_BITMAP,
         ERROR_RESOURCE_NAME_NOT_FOUND},  // no fallback to the program
        {m_skin, MAKEINTRESOURCEA(1), RT_DIALOG, ERROR_RESOURCE_TYPE_NOT_FOUND},
        {reinterpret_cast<HMODULE>(0x1234), MAKEINTRESOURCEA(1), RT_BITMAP,
         ERROR_RESOURCE_DATA_NOT_FOUND},
    };
    for (const Case& c : missing) {
        EXPECT_EQ(FindResourceA(c.module, c.name, c.type), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_EQ(LockResource(reinterpret_cast<HGLOBAL>(0x1234)), nullptr);
}

TEST_F(Resources, StringsComeInTheAnsiCodePage) {
    char text[32];
    EXPECT_EQ(LoadStringA(nullptr, 1, text, sizeof text), 5);
    EXPECT_STREQ(text, "Ready");
    EXPECT_EQ(LoadStringA(GetModuleHandleA(nullptr), 2, text, sizeof text), 10);
    EXPECT_STREQ(text,
                 "Gr\xF6\xDF"
                 "e\tSize");  // Windows-1252
    EXPECT_EQ(LoadStringA(nullptr, 3, text, sizeof text), 21);
    EXPECT_STREQ(text, "\"Quoted\" back\\slash A");
    EXPECT_EQ(LoadStringA(nullptr, 1, text, 3), 2);  // cut to the buffer
    EXPECT_STREQ(text, "Re");
    EXPECT_EQ(LoadStringA(m_skin, 7, text, sizeof text), 4);
    EXPECT_STREQ(text, "Sk\xF6n");
    EXPECT_EQ(LoadStringA(nullptr, 99, text, sizeof text), 0);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(LoadStringA(nullptr, 1, text, 0), 0);
}

TEST(ResourceFormats, StringTablesAndHexBytes) {
    std::map<UINT, std::string> table;
    EXPECT_TRUE(ParseStringTable("# comment\n\n  10 ten\r\n11 a\\tb\\x41\n", table));
    EXPECT_EQ(table, (std::map<UINT, std::string>{{10, "ten"}, {11, "a\tbA"}}));
    for (const char* bad :
         {"x text", "12", "70000 big", "1 a\\q", "1 a\\x4", "1 one\n1 again", "1\ttab ok\n2text"}) {
        std::map<UINT, std::string> t;
        EXPECT_FALSE(ParseStringTable(bad, t)) << bad;
    }
    EXPECT_EQ(ParseHexBytes("01 ff # note\n\t0A"), (std::vector<uint8_t>{0x01, 0xFF, 0x0A}));
    for (const char* bad : {"1", "123", "0g", "01ff"}) {
        EXPECT_FALSE(ParseHexBytes(bad)) << bad;
    }
}

TEST_F(Resources, BitmapsWithLoadImageFlags) {
    const COLORREF window = GetSysColor(COLOR_WINDOW);
    const COLORREF face = GetSysColor(COLOR_3DFACE);
    const COLORREF shadow = GetSysColor(COLOR_3DSHADOW);
    struct Case {
        const char* what;
        UINT flags;
        COLORREF grey, blue, light;
    } cases[] = {
        {"plain", 0, RGB(128, 128, 128), kBlue, RGB(192, 192, 192)},
        {"3D colours", LR_LOADMAP3DCOLORS, shadow, kBlue, face},
        // The first pixel's colour table entry becomes the window colour (every pixel of it).
        {"transparent", LR_LOADTRANSPARENT, window, kBlue, RGB(192, 192, 192)},
        {"both", LR_LOADTRANSPARENT | LR_LOADMAP3DCOLORS, face, kBlue, face},
        {"VGA and default colours change nothing", LR_VGACOLOR | LR_DEFAULTCOLOR,
         RGB(128, 128, 128), kBlue, RGB(192, 192, 192)},
    };
    for (const Case& c : cases) {
        auto b = static_cast<HBITMAP>(LoadImageA(m_skin, MAKEINTRESOURCEA(579), IMAGE_BITMAP, 0, 0,
                                                 c.flags | LR_DEFAULTSIZE));
        ASSERT_NE(b, nullptr) << c.what;
        EXPECT_EQ(PixelOf(b, 0, 0), c.grey) << c.what;
        EXPECT_EQ(PixelOf(b, 1, 0), c.blue) << c.what;
        EXPECT_EQ(PixelOf(b, 2, 0), c.light) << c.what;
        DeleteObject(b);
    }
    // Without a colour table the flags find nothing to change.
    auto truecolour =
        static_cast<HBITMAP>(LoadImageA(m_skin, MAKEINTRESOURCEA(580), IMAGE_BITMAP, 0, 0,
                                        LR_LOADTRANSPARENT | LR_LOADMAP3DCOLORS));
    EXPECT_EQ(PixelOf(truecolour, 0, 0), RGB(128, 128, 128));
    DeleteObject(truecolour);
    // A DIB section, 32-bit whatever the file's depth, with its bits.
    auto section = static_cast<HBITMAP>(
        LoadImageA(m_skin, MAKEINTRESOURCEA(579), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
    DIBSECTION ds{};
    ASSERT_EQ(GetObjectA(section, sizeof ds, &ds), static_cast<int>(sizeof ds));
    EXPECT_NE(ds.dsBm.bmBits, nullptr);
    EXPECT_EQ(ds.dsBm.bmBitsPixel, 32);
    EXPECT_EQ(ds.dsBmih.biHeight, 1);
    DeleteObject(section);
    // The program's own bitmap: a 4-bit file; its first pixel in the file is the bottom row's
    // first.
    HBITMAP own = LoadBitmapA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(1));
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(PixelOf(own, 0, 0), kGreen);
    EXPECT_EQ(PixelOf(own, 0, 1), kRed);
    DeleteObject(own);
    auto transparent =
        static_cast<HBITMAP>(LoadImageA(nullptr, MAKEINTRESOURCEA(1), IMAGE_BITMAP, 0, 0, 0));
    EXPECT_EQ(transparent, nullptr);  // no system bitmaps
    own = static_cast<HBITMAP>(LoadImageA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(1),
                                          IMAGE_BITMAP, 0, 0, LR_LOADTRANSPARENT));
    EXPECT_EQ(PixelOf(own, 0, 1), window);
    EXPECT_EQ(PixelOf(own, 0, 0), kGreen);
    DeleteObject(own);
    // A file by its Windows path; a bitmap stretched to the size asked for.
    auto stretched = static_cast<HBITMAP>(LoadImageA(
        nullptr, "C:\\skins\\skin.res\\bitmap\\579.bmp", IMAGE_BITMAP, 6, 2, LR_LOADFROMFILE));
    ASSERT_NE(stretched, nullptr);
    BITMAP bm{};
    GetObjectA(stretched, sizeof bm, &bm);
    EXPECT_EQ(bm.bmWidth, 6);
    EXPECT_EQ(PixelOf(stretched, 3, 1), kBlue);
    DeleteObject(stretched);
    EXPECT_EQ(LoadImageA(nullptr, "C:\\skins\\nothing.bmp", IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE),
              nullptr);
}

// An icon file as ImageMagick makes it, and a cursor made of it (type 2, hot spot in the entry).
void WriteIconFiles(const std::filesystem::path& folder) {
    const std::filesystem::path ico = folder / "icon" / "100.ico";
    std::filesystem::create_directories(ico.parent_path());
    ASSERT_EQ(Shell("convert -size 32x32 xc:none -fill red -draw 'rectangle 8,8 23,23' -define "
                    "icon:auto-resize=16,32 '" +
                    ico.string() + "'"),
              0);
    std::ifstream in(ico, std::ios::binary);
    std::vector<uint8_t> cursor(std::istreambuf_iterator<char>(in), {});
    cursor[2] = 2;
    for (size_t entry = 6; entry < 6 + 2 * 16; entry += 16) {
        cursor[entry + 4] = 5;  // hot spot x
        cursor[entry + 5] = 0;
        cursor[entry + 6] = 7;  // hot spot y
        cursor[entry + 7] = 0;
    }
    WriteFile(folder / "cursor" / "101.cur", cursor);
}

TEST_F(Resources, IconsAndCursorsOfAModule) {
    if (Shell("convert -version") != 0) {
        GTEST_SKIP() << "ImageMagick is not installed (scripts/install-deps)";
    }
    WriteIconFiles(m_folder);
    HICON icon = LoadIconA(m_skin, MAKEINTRESOURCEA(100));
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(LoadIconA(m_skin, MAKEINTRESOURCEA(100)), icon);  // shared
    EXPECT_TRUE(DestroyIcon(icon));
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(icon, &info));  // a shared icon outlives DestroyIcon
    BITMAP bm{};
    GetObjectA(info.hbmColor, sizeof bm, &bm);
    EXPECT_EQ(bm.bmWidth, 32);
    EXPECT_TRUE(info.fIcon);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);

    // The small image, as the file has it; a size the file lacks is stretched from the nearest.
    struct Case {
        int size;
        COLORREF centre;
        COLORREF corner;
    } sizes[] = {{16, kRed, kBlue}, {20, kRed, kBlue}};
    for (const Case& c : sizes) {
        auto small = static_cast<HICON>(
            LoadImageA(m_skin, MAKEINTRESOURCEA(100), IMAGE_ICON, c.size, c.size, 0));
        ASSERT_NE(small, nullptr);
        MemBitmap screen(c.size, c.size, 32, kBlue);
        ASSERT_TRUE(DrawIconEx(screen.Dc(), 0, 0, small, 0, 0, 0, nullptr, DI_NORMAL));
        EXPECT_EQ(screen.At(c.size / 2, c.size / 2), c.centre) << c.size;
        EXPECT_EQ(screen.At(0, 0), c.corner) << c.size;
        EXPECT_TRUE(DestroyIcon(small));
        EXPECT_FALSE(DestroyIcon(small));
    }

    HCURSOR cursor = LoadCursorA(m_skin, MAKEINTRESOURCEA(101));
    ASSERT_NE(cursor, nullptr);
    ASSERT_TRUE(GetIconInfo(cursor, &info));
    EXPECT_FALSE(info.fIcon);
    EXPECT_EQ(info.xHotspot, 5u);
    EXPECT_EQ(info.yHotspot, 7u);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    EXPECT_EQ(LoadCursorA(m_skin, MAKEINTRESOURCEA(100)), nullptr);  // an icon is no cursor
}

}  // namespace resources_test
}  // namespace zeq::ui::test
