// The tokenizer: empty tokens, restarts, double-NUL lists and changing separators.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/classlib/StrBaseList.h"

namespace {

std::vector<std::string> Tokens(CStrBaseList& list, const char* separators, int count) {
    std::vector<std::string> tokens;
    for (LPCSTR token = list.GetFirstToken(separators, count); token != nullptr; token = list.GetNextToken(nullptr)) {
        tokens.emplace_back(token);
    }
    return tokens;
}

using Strings = std::vector<std::string>;

TEST(CStrBaseList, Tokens) {
    struct Case {
        const char* text;
        const char* separators;
        Strings tokens;
    };
    const Case cases[] = {
        {"a,,b", ",", {"a", "", "b"}},
        {"a,b,", ",", {"a", "b"}},
        {"one", ",", {"one"}},
        {"", ",", {}},
        {"00:1A-7D", ":-", {"00", "1A", "7D"}},
        {",x", ",", {"", "x"}},
    };
    for (const Case& c : cases) {
        CStrBaseList list(c.text, 0);
        EXPECT_EQ(Tokens(list, c.separators, static_cast<int>(std::strlen(c.separators))), c.tokens) << c.text;
    }
}

TEST(CStrBaseList, FirstTokenRestartsOnTheSavedText) {
    CStrBaseList list("a.b,c", 0);
    EXPECT_EQ(Tokens(list, ",", 1), (Strings{"a.b", "c"}));
    EXPECT_EQ(Tokens(list, ".", 1), (Strings{"a", "b,c"}));
    EXPECT_STREQ(list.GetFirstToken(",", 1), "a.b");
    EXPECT_STREQ(list.GetNextToken("."), "c");  // new separators for the rest
}

TEST(CStrBaseList, DoubleNulListWithTheNulSeparator) {
    const char list[] = "first\0second\0third\0";  // and the literal's own NUL
    CStrBaseList tokens(list, sizeof(list));
    EXPECT_EQ(Tokens(tokens, "", 1), (Strings{"first", "second", "third"}));
    EXPECT_EQ(tokens.GetBufferSize(), static_cast<int>(sizeof(list)) - 2);
}

TEST(CStrBaseList, SizeBelowTheTextTakesTheWholeText) {
    CStrBaseList list("a;b;c", 2);
    EXPECT_EQ(Tokens(list, ";", 1), (Strings{"a", "b", "c"}));
}

TEST(CStrBaseList, RefusesWithoutTextOrSeparators) {
    CStrBaseList empty;
    EXPECT_EQ(empty.GetFirstToken(",", 1), nullptr);
    EXPECT_EQ(empty.GetNextToken(","), nullptr);
    CStrBaseList list("a,b", 0);
    EXPECT_EQ(list.GetNextToken(nullptr), nullptr);  // no separator set yet
    EXPECT_STREQ(list.GetNextToken(","), "a");
    list.SetText(nullptr, 0);
    EXPECT_EQ(list.GetFirstToken(",", 1), nullptr);
}

}  // namespace
