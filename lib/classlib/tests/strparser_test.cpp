// Markup: blocks, their format letters and defaults, the plain text left behind, and texts
// whose markup is not closed.
#include "lib/classlib/StrParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Block {
    std::string text;
    int size;
    int style;
    COLORREF color;
    COLORREF colorB;
    BOOL all;
    bool operator==(const Block&) const = default;
};

std::vector<Block> Blocks(CStrParser& parser) {
    std::vector<Block> blocks;
    for (CTextblock* b = parser.GetFirst(); b != nullptr; b = parser.GetNext()) {
        blocks.push_back({b->GetText(), b->GetSize(), b->GetStyle(), b->GetColor(), b->GetColorB(),
                          b->GetAll()});
    }
    return blocks;
}

TEST(CStrParser, BlocksAndPlainText) {
    CStrParser parser("$FC2S4\xA7Hello$ world $K\xA7x$");
    EXPECT_FALSE(parser.BuildList());
    const std::vector<Block> expected = {{"Hello", 200, 1, 0xFF0000, 0x808080, FALSE},
                                         {"x", 190, 2, 0x000000, 0x808080, FALSE}};
    EXPECT_EQ(Blocks(parser), expected);
    EXPECT_STREQ(parser.GetBuffer(), "Hello world x");
}

TEST(CStrParser, FormatLetters) {
    CStrParser parser("");
    struct Case {
        const char* format;
        int size;
        int style;
        COLORREF color;
        COLORREF colorB;
        BOOL all;
    };
    const Case cases[] = {
        {"$", 190, 0, 0x000000, 0x808080, FALSE},
        {"$S0C0B0", 160, 0, 0x0000FF, 0x0000FF, FALSE},
        {"$S9C9B9", 400, 0, 0x800080, 0x800080, FALSE},
        {"$FKA", 190, 3, 0x000000, 0x808080, TRUE},
        {"$SxCB", 190, 0, 0x000000, 0x808080, FALSE},  // letters without digits: defaults
        {"$AKS7C8", 250, 2, 0x008080, 0x808080, TRUE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(parser.GetSize(c.format), c.size);
        EXPECT_EQ(parser.GetStyle(c.format), c.style);
        EXPECT_EQ(parser.GetColor(c.format), c.color);
        EXPECT_EQ(parser.GetColorB(c.format), c.colorB);
        EXPECT_EQ(parser.GetAll(c.format), c.all);
    }
    EXPECT_EQ(parser.GetSize(nullptr), 190);
}

// Texts without markup, unterminated markup (the reading ends, the marks still leave the text)
// and repeated formats.
TEST(CStrParser, PlainTextAndBlockTexts) {
    struct Case {
        const char* text;
        BOOL result;
        const char* plain;
        std::vector<std::string> blocks;
    };
    const Case cases[] = {
        {"plain text", TRUE, "plain text", {}},
        {"$F\xA7"
         "bold$ and $K\xA7never closed",
         FALSE,
         "bold and Knever closed",
         {"bold"}},
        {"costs 5$ or 6$", FALSE, "costs 5 or 6", {}},
        {"$FA\xA7"
         "Name$: $FA\xA7"
         "Name$ again",
         FALSE,
         "Name: Name again",
         {"Name", "Name"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CStrParser parser(c.text);
        EXPECT_EQ(parser.BuildList(), c.result);
        std::vector<std::string> texts;
        for (const Block& block : Blocks(parser)) {
            texts.push_back(block.text);
        }
        EXPECT_EQ(texts, c.blocks);
        EXPECT_STREQ(parser.GetBuffer(), c.plain);
    }
}

}  // namespace
