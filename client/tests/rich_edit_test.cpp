// The rich-edit wrapper: marked-up text read back as runs of character formats, separator lines
// as wide as the field, the occurrence search's rules (an earlier plain occurrence takes a
// block's format, an empty block changes nothing), and the folder browser through the shell's
// scripted mode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/BrowseForFolder.h"
#include "client/RichEdit.h"
#include "platform/ui/scripted_ui.h"
#include "platform/ui/shlobj.h"
#include "platform/ui/tests/ui_test_support.h"
#include "platform/ui/wingdi.h"
#include "platform/win32/files.h"
#include "platform/win32/dll.h"

namespace client_test {
namespace {

constexpr int kEditId = 300;

// One run of characters with the same format.
struct FormatRun {
    std::string text;
    bool bold;
    bool italic;
    LONG height;
    COLORREF colour;
    bool operator==(const FormatRun&) const = default;
};

std::ostream& operator<<(std::ostream& out, const FormatRun& r) {
    return out << "{\"" << r.text << "\" b" << r.bold << " i" << r.italic << " h" << r.height << " c" << std::hex
               << r.colour << std::dec << "}";
}

class RichEditTest : public zeq::ui::test::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        m_library = LoadLibraryA("RICHED32.DLL");
        ASSERT_NE(m_library, nullptr);
        m_dialog = MakeAt(0, 0, 400, 300, WS_POPUP | WS_VISIBLE);
        m_window = Keep(CreateWindowExA(0, RICHEDIT_CLASSA, "", WS_CHILD | WS_VISIBLE | ES_MULTILINE | WS_VSCROLL, 10,
                                        10, 300, 200, m_dialog, reinterpret_cast<HMENU>(kEditId), nullptr, nullptr));
        ASSERT_NE(m_window, nullptr);
        m_edit = std::make_unique<CRichEdit>(m_dialog, kEditId);
    }
    void TearDown() override {
        m_edit.reset();
        UiTest::TearDown();
        FreeLibrary(m_library);
    }
    std::string Text() {
        char text[1024] = {};
        GetWindowTextA(m_window, text, sizeof text);
        return text;
    }
    // The text's formats, character by character, joined into runs.
    std::vector<FormatRun> Runs() {
        const std::string text = Text();
        std::vector<FormatRun> runs;
        for (size_t i = 0; i < text.size(); ++i) {
            m_edit->SetSelection(static_cast<LONG>(i), static_cast<LONG>(i + 1));
            CHARFORMATA format{};
            m_edit->GetSelectionFormat(&format);
            const FormatRun r{std::string(1, text[i]), (format.dwEffects & CFE_BOLD) != 0,
                        (format.dwEffects & CFE_ITALIC) != 0, format.yHeight, format.crTextColor};
            if (!runs.empty() && runs.back().bold == r.bold && runs.back().italic == r.italic &&
                runs.back().height == r.height && runs.back().colour == r.colour) {
                runs.back().text += text[i];
            } else {
                runs.push_back(r);
            }
        }
        return runs;
    }

    HMODULE m_library = nullptr;
    HWND m_dialog = nullptr;
    HWND m_window = nullptr;
    std::unique_ptr<CRichEdit> m_edit;
};

TEST_F(RichEditTest, MarkupIsShownAsRunsOfCharacterFormats) {
    const struct {
        const char* markup;
        std::vector<FormatRun> runs;
    } cases[] = {
        {"$FC2S4\xA7Hello$ world $K\xA7x$",
         {{"Hello", true, false, 200, 0xFF0000}, {" world ", false, false, 170, 0}, {"x", false, true, 190, 0}}},
        // The block's text is searched: the earlier "lo" of "Hello" takes its format.
        {"Hello $F\xA7lo$", {{"Hel", false, false, 170, 0}, {"lo", true, false, 190, 0}, {" lo", false, false, 170, 0}}},
        // With the all-occurrences letter every "lo" does.
        {"Hello $FA\xA7lo$", {{"Hel", false, false, 170, 0}, {"lo", true, false, 190, 0}, {" ", false, false, 170, 0},
                              {"lo", true, false, 190, 0}}},
        // An empty block formats nothing (and does not search for ever).
        {"a$F\xA7$b", {{"ab", false, false, 170, 0}}},
        {"plain", {{"plain", false, false, 170, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.markup);
        ASSERT_TRUE(m_edit->SetMarkupText(c.markup));
        EXPECT_EQ(Runs(), c.runs);
    }
    EXPECT_FALSE(m_edit->SetMarkupText(nullptr));
    CHARFORMATA base{};
    m_edit->GetDefaultFormat(&base);
    EXPECT_STREQ(base.szFaceName, "Arial");
}

TEST_F(RichEditTest, ASeparatorIsADashedLineAsWideAsTheField) {
    ASSERT_TRUE(m_edit->SetMarkupText("Version\nseparator"));
    const std::string text = Text();
    ASSERT_EQ(text.rfind("Version\r\n", 0), 0U) << text;
    const std::string line = text.substr(9);
    ASSERT_EQ(line.find_first_not_of('-'), std::string::npos) << line;
    RECT client{};
    GetClientRect(m_window, &client);
    const int width = client.right - GetSystemMetrics(SM_CXEDGE) - GetSystemMetrics(SM_CXVSCROLL);
    HDC dc = GetDC(m_window);
    SIZE full{};
    SIZE shorter{};
    GetTextExtentPoint32A(dc, line.c_str(), static_cast<int>(line.size()), &full);
    GetTextExtentPoint32A(dc, line.c_str(), static_cast<int>(line.size()) - 1, &shorter);
    ReleaseDC(m_window, dc);
    EXPECT_GE(full.cx, width);
    EXPECT_LT(shorter.cx, width) << "one dash less is not as wide";
}

TEST_F(RichEditTest, OccurrencesAreFormattedFromTheFirstOrAfterIt) {
    SetWindowTextA(m_window, "ab ab ab");
    m_edit->SetBaseFormat("Arial", 170, RGB(0, 0, 0), RGB(255, 255, 255), 0);
    EXPECT_TRUE(m_edit->SetTextblockProperties("ab", CFE_ITALIC, TRUE, TRUE));
    EXPECT_TRUE(m_edit->ColourOccurrences("ab", RGB(0, 0, 255), CFE_BOLD, FALSE, FALSE));
    const std::vector<FormatRun> expected{{"ab", true, false, 170, 0xFF0000},
                                    {" ", false, false, 170, 0},
                                    {"ab", false, true, 170, 0},
                                    {" ", false, false, 170, 0},
                                    {"ab", false, true, 170, 0}};
    EXPECT_EQ(Runs(), expected);
    EXPECT_FALSE(m_edit->FormatOccurrences("", "Arial", 0, 0, CFE_BOLD, TRUE, FALSE));
}

TEST_F(RichEditTest, CreateNeedsParentIdAndItem) {
    CRichEdit edit(nullptr, 0);
    EXPECT_FALSE(edit.Create(nullptr, kEditId));
    EXPECT_FALSE(edit.Create(m_dialog, 0));
    EXPECT_FALSE(edit.Create(m_dialog, kEditId + 1));
    EXPECT_TRUE(edit.Create(m_dialog, kEditId));
    EXPECT_EQ(edit.GetHwnd(), m_window);
}

TEST_F(RichEditTest, TheFolderBrowserGivesThePathOrEmptyWhenCancelled) {
    CreateDirectoryA("C:\\BrowseTest", nullptr);
    CreateDirectoryA("C:\\BrowseTest\\Inbox", nullptr);
    zeq::ui::ScriptedUi ui;
    ui.Answer(zeq::ui::ModalKind::FolderBrowser, IDOK, "C:\\BrowseTest\\Inbox");
    ui.Answer(zeq::ui::ModalKind::FolderBrowser, IDCANCEL);
    LPCSTR chosen = BrowseForFolder(m_dialog, "Where to", "C:\\BrowseTest", nullptr);
    ASSERT_NE(chosen, nullptr);
    EXPECT_STREQ(chosen, "C:\\BrowseTest\\Inbox");
    LPCSTR cancelled = BrowseForFolder(m_dialog, "Where to", nullptr, nullptr);
    ASSERT_NE(cancelled, nullptr);
    EXPECT_STREQ(cancelled, "");
    EXPECT_EQ(BrowseForFolder(m_dialog, nullptr, nullptr, nullptr), nullptr);

    const std::vector<zeq::ui::ModalCall> calls = ui.Calls();
    ASSERT_EQ(calls.size(), 2U);
    EXPECT_EQ(calls[0].text, "Where to");
    EXPECT_EQ(calls[0].caption, "C:\\BrowseTest") << "the initial folder is selected";
    EXPECT_EQ(calls[0].flags, BIF_RETURNONLYFSDIRS | BIF_STATUSTEXT);
    RemoveDirectoryA("C:\\BrowseTest\\Inbox");
    RemoveDirectoryA("C:\\BrowseTest");
}

}  // namespace
}  // namespace client_test
