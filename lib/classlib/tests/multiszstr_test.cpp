// String lists: splitting and joining with separators and as double-NUL lists, duplicates that
// differ only in case, the cursor.
#include "lib/classlib/MultiszStr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> Strings(CMultiszStr& list) {
    std::vector<std::string> strings;
    for (LPCSTR s = list.GetFirst(); s != nullptr; s = list.GetNext()) {
        strings.emplace_back(s);
    }
    return strings;
}

TEST(CMultiszStr, DoubleNulListRoundTrip) {
    CMultiszStr list;
    const char input[] = {'a', 'b', '\0', 'c', 'd', '\0', '\0'};
    EXPECT_TRUE(list.Set(input, "", 7));
    EXPECT_EQ(Strings(list), (std::vector<std::string>{"ab", "cd"}));
    int length = 0;
    LPCSTR whole = list.GetWholeString(nullptr, &length);
    EXPECT_EQ(length, 6);
    EXPECT_EQ(std::string(whole, 7), std::string(input, 7));
    EXPECT_FALSE(list.Set(input, "", 0));
    CMultiszStr empty;
    whole = empty.GetWholeString("", &length);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(whole[0], '\0');
}

TEST(CMultiszStr, SeparatorSplitAppendsAndJoins) {
    CMultiszStr list;
    list.Add("first", -1);
    EXPECT_TRUE(list.Set("a;;b;c;", ";", 0));
    EXPECT_EQ(Strings(list), (std::vector<std::string>{"first", "a", "b", "c"}));
    list.Set("xx--yy--", "--", 6);  // only "xx--yy" is read
    EXPECT_EQ(list.GetCount(), 6);
    int length = 0;
    EXPECT_STREQ(list.GetWholeString(", ", &length), "first, a, b, c, xx, yy");
    EXPECT_EQ(length, 22);
    EXPECT_EQ(list.GetWholeLength(", "), 22);
    EXPECT_EQ(list.GetWholeLength(""), 18);
}

TEST(CMultiszStr, DuplicatesDifferingInCase) {
    CMultiszStr list;
    EXPECT_TRUE(list.Add("Work", -1));
    EXPECT_TRUE(list.Add("home", -1));
    EXPECT_TRUE(list.Add("WORK", 0));  // held already: not added
    EXPECT_FALSE(list.Add(nullptr, -1));
    EXPECT_TRUE(list.Add("car", 0));
    EXPECT_EQ(Strings(list), (std::vector<std::string>{"car", "Work", "home"}));
    int index = -1;
    EXPECT_TRUE(list.Find("HOME", &index));
    EXPECT_EQ(index, 2);
    EXPECT_FALSE(list.Find("garden", &index));
    // Splitting does not check for duplicates.
    list.Set("Car,CAR", ",", 0);
    EXPECT_EQ(list.GetCount(), 5);
    EXPECT_TRUE(list.RemoveAll("car"));
    EXPECT_EQ(Strings(list), (std::vector<std::string>{"Work", "home"}));
    EXPECT_FALSE(list.Remove("car"));
    EXPECT_TRUE(list.Remove("WORK"));
    EXPECT_EQ(Strings(list), (std::vector<std::string>{"home"}));
}

TEST(CMultiszStr, CursorIndexesAndCopies) {
    CMultiszStr list;
    list.Set("a,b,c,d", ",", 0);
    EXPECT_STREQ(list.GetFirst(), "a");
    EXPECT_STREQ(list.GetNext(), "b");
    EXPECT_STREQ(list.GetNext(), "c");
    EXPECT_TRUE(list.RemoveAt(1));  // the cursor moves back with the list
    EXPECT_STREQ(list.GetNext(), "d");
    EXPECT_EQ(list.GetNext(), nullptr);
    EXPECT_STREQ(list.GetNext(), "a");  // after the end the cursor starts again
    EXPECT_FALSE(list.RemoveAt(3));
    EXPECT_EQ(list.GetAt(-1), nullptr);
    EXPECT_EQ(list.GetAt(3), nullptr);
    EXPECT_TRUE(list.Replace(0, "z"));
    EXPECT_FALSE(list.Replace(3, "z"));
    EXPECT_STREQ(list.GetAt(0), "z");

    CMultiszStr copy;
    copy.Add("old", -1);
    list.Replace(1, " ");
    EXPECT_TRUE(copy.Set(list));  // up to the first empty string
    EXPECT_EQ(Strings(copy), (std::vector<std::string>{"z"}));
    list.Clear();
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.GetFirst(), nullptr);
}

}  // namespace
