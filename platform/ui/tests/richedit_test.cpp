// The rich edit control of "RICHED32.DLL": its class lives while the library is loaded, formats
// apply to the default and to selections and read back with the attributes a selection shares,
// searches honour case, whole words and the range, tab stops and colours show in the pixels.
#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/richedit.h"
#include "platform/ui/system_tables.h"
#include "platform/ui/tests/ui_test_support.h"
#include "platform/ui/wingdi.h"
#include "platform/win32/dll.h"

namespace zeq::ui::test {
namespace {

// Tests the rich edit control from outside, through window messages and the pixels it paints.
// RichEditLibrary creates windows while the library is loaded and after it is freed, to find how
// long the class exists. The other tests share RichEditTest, which holds a load of the library, a
// popup parent and the control under test. A test first calls Make, then changes the control with
// Select and SetFormat, and reads the outcome back with GetFormat or PixelsOf. Settings stay in
// effect for the later checks of the same test, so the order of its steps matters.
HWND MakeRichEdit(HWND parent, DWORD style, LPCSTR text, int width = 300, int height = 120) {
    return CreateWindowExA(0, RICHEDIT_CLASSA, text, WS_CHILD | WS_VISIBLE | style, 0, 0, width, height,
                           parent, nullptr, nullptr, nullptr);
}

TEST(RichEditLibrary, TheClassLivesFromTheFirstLoadToTheLastFree) {
    EXPECT_FALSE(MakeRichEdit(nullptr, 0, ""));
    const HMODULE first = LoadLibraryA("RICHED32.DLL");
    ASSERT_TRUE(first);
    // Another case and no extension must still resolve to the module already loaded: the same
    // handle, with a second reference on it.
    const HMODULE second = LoadLibraryA("riched32");
    EXPECT_EQ(second, first);
    // A popup needs no parent, so it is the class that decides here whether the creation succeeds.
    HWND edit = CreateWindowExA(0, RICHEDIT_CLASSA, "x", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    EXPECT_TRUE(edit);
    DestroyWindow(edit);
    EXPECT_TRUE(FreeLibrary(second));
    edit = CreateWindowExA(0, RICHEDIT_CLASSA, "x", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    EXPECT_TRUE(edit);  // one load still holds it
    DestroyWindow(edit);
    EXPECT_TRUE(FreeLibrary(first));
    // The second free gives back the last reference and the class goes with it. The window was
    // destroyed before, so none of that class is left at this point.
    EXPECT_FALSE(CreateWindowExA(0, RICHEDIT_CLASSA, "x", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr));
}

class RichEditTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        ResetSystemTables();
        // Must come before Make, since the class exists only while a load is held.
        m_library = LoadLibraryA("RICHED32.DLL");
        ASSERT_TRUE(m_library);
        m_parent = MakeAt(50, 50, 400, 300, WS_POPUP | WS_VISIBLE);
    }
    // The control goes first and the library last, so that no window of the class is left when the
    // load is freed. IsWindow covers a test that has destroyed its control itself, as the tab test
    // does before it deletes its font.
    void TearDown() override {
        if (IsWindow(m_edit)) {
            DestroyWindow(m_edit);
        }
        UiTest::TearDown();
        FreeLibrary(m_library);
    }
    void Make(DWORD style, LPCSTR text, int width = 300, int height = 120) {
        m_edit = MakeRichEdit(m_parent, style, text, width, height);
        ASSERT_TRUE(m_edit);
    }
    // Selects from first up to, but not including, last, counting from 0. A last of -1 stands for
    // the end of the text.
    void Select(LONG first, LONG last) {
        CHARRANGE range{first, last};
        SendMessageA(m_edit, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
    }
    // Builds a format in which just the attributes named by mask count; the other fields stay
    // zero. cbSize must be exact, because the control refuses another size. Heights are in twips,
    // a twentieth of a point, so 170 is 8.5 points.
    static CHARFORMATA Format(DWORD mask, DWORD effects = 0, COLORREF colour = 0, LONG twips = 0,
                              const char* face = "") {
        CHARFORMATA cf{};
        cf.cbSize = sizeof cf;
        cf.dwMask = mask;
        cf.dwEffects = effects;
        cf.crTextColor = colour;
        cf.yHeight = twips;
        std::snprintf(cf.szFaceName, sizeof cf.szFaceName, "%s", face);
        return cf;
    }
    // Takes the format by value, so the result of Format can be passed directly and still has an
    // address during the send.
    LRESULT SetFormat(WPARAM scope, CHARFORMATA cf) {
        return SendMessageA(m_edit, EM_SETCHARFORMAT, scope, reinterpret_cast<LPARAM>(&cf));
    }
    // For a selection the control writes into dwMask which attributes its characters share, so a
    // caller has to look at the mask before it trusts a field.
    CHARFORMATA GetFormat(WPARAM scope) {
        CHARFORMATA cf{};
        cf.cbSize = sizeof cf;
        SendMessageA(m_edit, EM_GETCHARFORMAT, scope, reinterpret_cast<LPARAM>(&cf));
        return cf;
    }
    // The pixels (x, y) of the control in the colour, after painting, row by row.
    std::vector<std::pair<int, int>> PixelsOf(COLORREF colour) {
        // The match is exact: a pixel in a shade between text and background does not count.
        return PixelsWhere([colour](COLORREF c) { return c == colour; });
    }
    template <class Predicate>
    std::vector<std::pair<int, int>> PixelsWhere(Predicate wanted) {
        // Paints what is pending now; otherwise the pixels could still show the state before the
        // last message.
        UpdateWindow(m_edit);
        std::vector<std::pair<int, int>> out;
        RECT client{};
        GetClientRect(m_edit, &client);
        const HDC dc = GetDC(m_edit);
        // Goes from the top row down, so front() is a topmost match and its second is the first
        // row that has the colour. The tests rely on this order.
        for (int y = 0; y < client.bottom; ++y) {
            for (int x = 0; x < client.right; ++x) {
                if (wanted(GetPixel(dc, x, y))) {
                    out.emplace_back(x, y);
                }
            }
        }
        ReleaseDC(m_edit, dc);
        return out;
    }

    HMODULE m_library = nullptr;
    HWND m_parent = nullptr;
    HWND m_edit = nullptr;
};

TEST_F(RichEditTest, FormatsApplyToTheDefaultAndToSelectionsAndReadBackWhatTheSelectionShares) {
    Make(ES_MULTILINE, "Version 1.0\r\nName: Device");
    // The base format, as a program sets it after the text: every character follows it.
    ASSERT_TRUE(SetFormat(SCF_DEFAULT, Format(CFM_FACE | CFM_SIZE | CFM_COLOR, 0, RGB(200, 0, 0), 170, "Arial")));
    CHARFORMATA cf = GetFormat(SCF_DEFAULT);
    EXPECT_STREQ(cf.szFaceName, "Arial");
    EXPECT_EQ(cf.yHeight, 170);
    EXPECT_EQ(cf.crTextColor, RGB(200, 0, 0));
    EXPECT_EQ(cf.dwEffects & (CFE_AUTOCOLOR | CFE_BOLD), 0u);

    // The first line takes positions 0 to 10 and its \r\n counts as two characters, 11 and 12, so
    // the second line starts at 13.
    Select(13, 17);  // "Name"
    ASSERT_TRUE(SetFormat(SCF_SELECTION, Format(CFM_BOLD | CFM_COLOR, CFE_BOLD, RGB(0, 0, 220))));
    const DWORD all = CFM_FACE | CFM_SIZE | CFM_COLOR | CFM_BOLD | CFM_ITALIC | CFM_UNDERLINE | CFM_STRIKEOUT;
    cf = GetFormat(SCF_SELECTION);
    EXPECT_EQ(cf.dwMask, all);
    EXPECT_EQ(cf.dwEffects & CFE_BOLD, CFE_BOLD);
    EXPECT_EQ(cf.crTextColor, RGB(0, 0, 220));
    EXPECT_STREQ(cf.szFaceName, "Arial");  // kept from the default

    Select(10, 15);  // "0\r\nNa": default and bold characters
    cf = GetFormat(SCF_SELECTION);
    // Bold and colour differ within the selection and drop out of the mask. Face, size and the
    // other three effects are the same throughout and stay in it.
    EXPECT_EQ(cf.dwMask, all & ~(CFM_BOLD | CFM_COLOR));
    EXPECT_EQ(cf.crTextColor, RGB(200, 0, 0));  // the first character's

    // A later default keeps what the selection set on its own characters.
    SetFormat(SCF_DEFAULT, Format(CFM_ITALIC, CFE_ITALIC));
    Select(13, 17);
    cf = GetFormat(SCF_SELECTION);
    // Italic was not set on these characters by the selection, yet they do not pick it up from the
    // new default, while "Version" at 0 to 7 does.
    EXPECT_EQ(cf.dwEffects & (CFE_BOLD | CFE_ITALIC), static_cast<DWORD>(CFE_BOLD));
    Select(0, 7);
    EXPECT_EQ(GetFormat(SCF_SELECTION).dwEffects & CFE_ITALIC, static_cast<DWORD>(CFE_ITALIC));

    // The colours show: red text on the first line, blue on the second, on the background set.
    EXPECT_EQ(SendMessageA(m_edit, EM_SETBKGNDCOLOR, 0, RGB(0, 160, 0)), static_cast<LRESULT>(GetSysColor(COLOR_WINDOW)));
    const std::vector<std::pair<int, int>> red = PixelsOf(RGB(200, 0, 0));
    const std::vector<std::pair<int, int>> blue = PixelsOf(RGB(0, 0, 220));
    ASSERT_FALSE(red.empty());
    ASSERT_FALSE(blue.empty());
    EXPECT_LT(red.front().second, blue.front().second);
    EXPECT_EQ(PixelsOf(RGB(0, 160, 0)).front().second, 0);
    // A wParam of 1 goes back to the system's window colour and ignores lParam. The result is
    // again the colour in force before, here the green.
    EXPECT_EQ(SendMessageA(m_edit, EM_SETBKGNDCOLOR, 1, 0), static_cast<LRESULT>(RGB(0, 160, 0)));
    EXPECT_TRUE(PixelsOf(RGB(0, 160, 0)).empty());

    // A new text starts over in the default format.
    SetWindowTextA(m_edit, "Name");
    Select(0, 4);
    // Bold belonged to the replaced characters and not to the word, so the same "Name" comes back
    // without it.
    EXPECT_EQ(GetFormat(SCF_SELECTION).dwEffects & CFE_BOLD, 0u);
}

TEST_F(RichEditTest, AFormatOfAnotherSizeIsRefusedAndASelectionIsClampedToTheText) {
    Make(0, "abcdef");
    CHARFORMATA cf = Format(CFM_BOLD, CFE_BOLD);
    // Not the size of the structure, so both the set and the get have to answer 0.
    cf.cbSize = 40;
    EXPECT_FALSE(SendMessageA(m_edit, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&cf)));
    EXPECT_EQ(SendMessageA(m_edit, EM_GETCHARFORMAT, SCF_DEFAULT, reinterpret_cast<LPARAM>(&cf)), 0);

    struct Case {
        CHARRANGE asked;
        CHARRANGE got;
    };
    // The text has 6 characters. A reversed 4 to 2 is swapped, a last of -1 or 99 becomes 6, and a
    // first of -1 leaves an empty selection at the end, 6 to 6.
    for (const Case& c : {Case{{1, 3}, {1, 3}}, Case{{4, 2}, {2, 4}}, Case{{2, -1}, {2, 6}}, Case{{0, 99}, {0, 6}},
                          Case{{-1, 3}, {6, 6}}}) {
        CHARRANGE range = c.asked;
        // The message returns the end of the selection really made: asking for 0 to 99 gives 6.
        EXPECT_EQ(SendMessageA(m_edit, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range)), c.got.cpMax);
        CHARRANGE now{};
        SendMessageA(m_edit, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&now));
        EXPECT_EQ(now.cpMin, c.got.cpMin) << c.asked.cpMin << "," << c.asked.cpMax;
        EXPECT_EQ(now.cpMax, c.got.cpMax) << c.asked.cpMin << "," << c.asked.cpMax;
    }
    // Formatting the whole text past the selection's end never reaches beyond the text.
    Select(0, -1);
    EXPECT_TRUE(SetFormat(SCF_SELECTION, Format(CFM_BOLD, CFE_BOLD)));
    EXPECT_EQ(GetFormat(SCF_SELECTION).dwMask & CFM_BOLD, static_cast<DWORD>(CFM_BOLD));
}

TEST_F(RichEditTest, FindHonoursCaseWholeWordsAndTheRange) {
    Make(ES_MULTILINE, "Stack version\r\nstack: Version 2, Versions");
    struct Case {
        const char* text;
        WPARAM flags;
        LONG from;
        LONG to;
        LONG found;
    };
    // The second line starts at 15, which puts "Version" at 22 to 28 and "Versions" at 33 to 40.
    // The range's end is exclusive: 7 to 29 just holds the word at 22, while "Version 2" would
    // need an end of 31. Starting at 7 passes over the "version" at 6. An empty text finds
    // nothing.
    const Case cases[] = {
        {"version", FR_DOWN, 0, -1, 6},
        {"Version", FR_DOWN | FR_MATCHCASE, 0, -1, 22},
        {"stack", FR_DOWN | FR_MATCHCASE, 0, -1, 15},
        {"Versions", FR_DOWN | FR_WHOLEWORD, 0, -1, 33},
        {"Version", FR_DOWN | FR_WHOLEWORD | FR_MATCHCASE, 23, -1, -1},  // "Versions" is no whole word
        {"version", FR_DOWN, 7, 29, 22},
        {"Version 2", FR_DOWN, 0, 30, -1},  // would end past the range
        {"missing", FR_DOWN, 0, -1, -1},
        {"", FR_DOWN, 0, -1, -1},
    };
    for (const Case& c : cases) {
        FINDTEXTEXA find{{c.from, c.to}, c.text, {}};
        EXPECT_EQ(SendMessageA(m_edit, EM_FINDTEXTEX, c.flags, reinterpret_cast<LPARAM>(&find)), c.found) << c.text;
        if (c.found >= 0) {
            EXPECT_EQ(find.chrgText.cpMin, c.found);
            // The end lies just past the hit: "version" found at 6 gives 6 and 13.
            EXPECT_EQ(find.chrgText.cpMax, c.found + static_cast<LONG>(std::string(c.text).size()));
        }
    }
}

TEST_F(RichEditTest, TabsGoToTheStopsSetInDialogUnits) {
    // In a font of 8 points a dialog unit across is 6 / 4 pixels.
    Make(0, "|\t|\t|");
    LOGFONTA lf{};
    // A negative height is the character height without the leading. 8 points at 96 dots per inch
    // are 8 * 96 / 72 = 10.67, rounded to 11 pixels.
    lf.lfHeight = -11;
    const HFONT font = CreateFontIndirectA(&lf);
    SendMessageA(m_edit, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    SetFormat(SCF_DEFAULT, Format(CFM_COLOR, 0, RGB(0, 0, 0)));
    // Where each bar starts, from the first one.
    const auto stops = [this] {
        std::vector<int> all;
        const auto dark = [](COLORREF c) { return GetRValue(c) + GetGValue(c) + GetBValue(c) < 300; };
        for (const auto& p : PixelsWhere(dark)) {
            all.push_back(p.first);
        }
        // The pixels come row by row, so their x values start over on each row; sorting brings the
        // columns of one bar together.
        std::sort(all.begin(), all.end());
        std::vector<int> xs;
        for (const int x : all) {
            // A new bar starts more than 3 pixels to the right of the last start kept: of 2, 3, 47
            // and 48 this keeps 2 and 47.
            if (xs.empty() || x > xs.back() + 3) {
                xs.push_back(x);
            }
        }
        for (int& x : xs) {
            x -= all.empty() ? 0 : all.front();
        }
        return xs;
    };
    struct Case {
        std::vector<int> units;
        bool accepted;
        std::vector<int> xs;
    };
    // At 1.5 pixels a unit, 30 units are 45 pixels, 20 and 100 are 30 and 150, and the default of
    // 32 is 48. The order matters: the refused 0 expects the stops of the case before it.
    const Case cases[] = {
        {{30}, true, {0, 45, 90}},       // one stop: every 30 units
        {{20, 100}, true, {0, 30, 150}},  // each stop
        {{0}, false, {0, 30, 150}},       // refused: the stops stay
        {{}, true, {0, 48, 96}},          // none: every 32 units
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SendMessageA(m_edit, EM_SETTABSTOPS, c.units.size(), reinterpret_cast<LPARAM>(c.units.data())) != 0,
                  c.accepted);
        const std::vector<int> xs = stops();
        ASSERT_EQ(xs.size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_NEAR(xs[i], c.xs[i], 1) << c.units.size() << " stops, bar " << i;
        }
    }
    // WM_SETFONT does not hand the font over to the control, so the test deletes it, and does so
    // after the control that uses it is gone.
    DestroyWindow(m_edit);
    DeleteObject(font);
}

TEST_F(RichEditTest, AMultiLineControlWrapsWordsAndScrollsByTheWheelAndTheBar) {
    std::string text;
    for (int i = 0; i < 30; ++i) {
        text += "word" + std::to_string(i) + " ";
    }
    Make(ES_MULTILINE | WS_VSCROLL, text.c_str(), 120, 60);
    SetFormat(SCF_DEFAULT, Format(CFM_COLOR, 0, RGB(0, 0, 200)));
    // True while blue text starts within the top 5 pixel rows, as it does before the view is
    // scrolled.
    const auto firstRowIsWord0 = [this] {
        const std::vector<std::pair<int, int>> text = PixelsOf(RGB(0, 0, 200));
        return !text.empty() && text.front().second <= 4;
    };
    const std::vector<std::pair<int, int>> blue = PixelsOf(RGB(0, 0, 200));
    ASSERT_FALSE(blue.empty());
    RECT client{};
    GetClientRect(m_edit, &client);
    int right = 0;
    for (const auto& p : blue) {
        right = std::max(right, p.first);
    }
    EXPECT_LT(right, client.right - GetSystemMetrics(SM_CXVSCROLL));  // wrapped left of the bar
    EXPECT_TRUE(firstRowIsWord0());
    const std::vector<std::pair<int, int>> before = PixelsOf(RGB(0, 0, 200));
    // The delta travels in the high word of wParam, and the cast keeps its 16 bits: -120 becomes
    // 0xFF88. A negative delta scrolls down.
    SendMessageA(m_edit, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-WHEEL_DELTA)), 0);
    EXPECT_NE(PixelsOf(RGB(0, 0, 200)), before);
    SendMessageA(m_edit, WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), 0);
    // A notch up undoes a notch down exactly, which also puts the view back at the start for the
    // arrow check below.
    EXPECT_EQ(PixelsOf(RGB(0, 0, 200)), before);
    // The bar's lower arrow scrolls a line.
    SendMessageA(m_edit, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(client.right - 3, client.bottom - 3));
    SendMessageA(m_edit, WM_LBUTTONUP, 0, MAKELPARAM(client.right - 3, client.bottom - 3));
    EXPECT_NE(PixelsOf(RGB(0, 0, 200)), before);
}

}  // namespace
}  // namespace zeq::ui::test
