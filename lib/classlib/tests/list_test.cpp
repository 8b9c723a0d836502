// The linked list: cursor rules, insertion and deletion, the delete-data switch, sorting and
// concurrent use through its lock.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "lib/classlib/List.h"

namespace {

std::atomic<int> g_deleted{0};

struct Item : CBaseObject {
    explicit Item(int v) : value(v) {}
    ~Item() override { ++g_deleted; }
    int Compare(const CBaseObject* other, int argument) const override {
        const int theirs = static_cast<const Item*>(other)->value;
        return argument == 0 ? value - theirs : theirs - value;  // argument 1 reverses the key
    }
    int value;
};

int ValueOf(CBaseObject* data) {
    return data != nullptr ? static_cast<Item*>(data)->value : -1;
}

std::vector<int> Values(CList& list) {
    std::vector<int> values;
    for (CBaseObject* data = list.GetFirstData(); data != nullptr; data = list.GetNextData()) {
        values.push_back(ValueOf(data));
    }
    return values;
}

class CListTest : public testing::Test {
protected:
    void Fill(std::initializer_list<int> values) {
        for (int v : values) {
            ASSERT_TRUE(list.AddElement(new Item(v)));
        }
    }
    void SetUp() override { g_deleted = 0; }

    CList list;
};

TEST_F(CListTest, EmptyList) {
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_FALSE(list.DeleteElement(0));
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_TRUE(list.ClearList());
    EXPECT_EQ(list.GetFirst(), nullptr);
    EXPECT_EQ(list.GetNext(), nullptr);
    EXPECT_EQ(list.GetLast(), nullptr);
    EXPECT_EQ(list.GetListHead(), nullptr);
    EXPECT_EQ(list.GetListElement(-1), nullptr);
    EXPECT_EQ(list.GetData(0), nullptr);
    EXPECT_FALSE(list.AddElement(nullptr));
    EXPECT_FALSE(list.InsertAt(0, nullptr));
    EXPECT_EQ(list.GetError(), 0u);
}

TEST_F(CListTest, CursorFollowsWalksLookupsAndInsertions) {
    Fill({1, 2, 3});
    EXPECT_EQ(ValueOf(list.GetListElement(-1)->data), 3);  // the last insertion
    EXPECT_EQ(list.GetListElement(3), nullptr);
    EXPECT_EQ(ValueOf(list.GetData(1)), 2);
    EXPECT_EQ(ValueOf(list.GetListElement(-1)->data), 2);  // lookups move the cursor
    EXPECT_EQ(ValueOf(list.GetNextData()), 3);
    EXPECT_EQ(list.GetNextData(), nullptr);
    EXPECT_EQ(list.GetListElement(-1), nullptr);  // walked off the end
    EXPECT_EQ(ValueOf(list.GetLast()->data), 3);
    list.GetFirst();
    list.AddElement(new Item(4));  // the cursor was not on the tail
    EXPECT_EQ(Values(list), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(list.GetCount(), 4);
}

TEST_F(CListTest, GetDataAfter) {
    Fill({1, 2, 3});
    CBaseObject* second = list.GetData(1);
    EXPECT_EQ(ValueOf(list.GetDataAfter(second)), 3);
    EXPECT_EQ(list.GetDataAfter(list.GetData(2)), nullptr);
    Item stranger(9);
    EXPECT_EQ(list.GetDataAfter(&stranger), nullptr);
    EXPECT_EQ(list.GetDataAfter(nullptr), nullptr);
}

TEST_F(CListTest, InsertAt) {
    Fill({2, 4});
    EXPECT_TRUE(list.InsertAt(0, new Item(1)));  // a new head
    EXPECT_TRUE(list.InsertAt(2, new Item(3)));
    EXPECT_TRUE(list.InsertAt(10, new Item(5)));  // beyond the end: appended
    EXPECT_EQ(Values(list), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(list.GetCount(), 5);
    EXPECT_EQ(list.GetListHead()->prev, nullptr);
    EXPECT_EQ(ValueOf(list.GetListHead()->next->prev->data), 1);
}

TEST_F(CListTest, DeleteElementUnlinksAndReturnsTheCursorToTheHead) {
    Fill({1, 2, 3, 4});
    EXPECT_TRUE(list.DeleteElement(2));
    EXPECT_EQ(ValueOf(list.GetListElement(-1)->data), 1);
    EXPECT_TRUE(list.DeleteElement(0));
    EXPECT_EQ(list.GetListHead()->prev, nullptr);
    EXPECT_TRUE(list.DeleteElement(1));  // the tail
    EXPECT_FALSE(list.DeleteElement(5));
    EXPECT_FALSE(list.DeleteElement(-1));
    EXPECT_EQ(Values(list), (std::vector<int>{2}));
    EXPECT_EQ(g_deleted, 3);
    list.AddElement(new Item(7));
    EXPECT_EQ(Values(list), (std::vector<int>{2, 7}));
}

TEST_F(CListTest, DeleteDataSwitch) {
    Item kept1(1);
    Item kept2(2);
    list.SetDeleteData(0);
    list.AddElement(&kept1);
    list.AddElement(&kept2);
    EXPECT_TRUE(list.ClearList());
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(g_deleted, 0);
    list.SetDeleteData(1);
    Fill({3, 4});
    list.ClearList();
    EXPECT_EQ(g_deleted, 2);
}

TEST_F(CListTest, SortByTheElementsCompare) {
    Fill({3, 1, 4, 1, 5, 9, 2, 6});
    list.Sort(FALSE, 0);
    EXPECT_EQ(Values(list), (std::vector<int>{1, 1, 2, 3, 4, 5, 6, 9}));
    list.Sort(TRUE, 0);
    EXPECT_EQ(Values(list), (std::vector<int>{9, 6, 5, 4, 3, 2, 1, 1}));
    list.Sort(FALSE, 1);  // the argument reaches the compare operation
    EXPECT_EQ(Values(list), (std::vector<int>{9, 6, 5, 4, 3, 2, 1, 1}));
}

TEST_F(CListTest, ForEachVisitsInOrder) {
    Fill({1, 2, 3});
    static std::vector<int> seen;
    seen.clear();
    EXPECT_EQ(list.ForEach([](CBaseObject* data) { seen.push_back(ValueOf(data)); }), 0);
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
}

TEST_F(CListTest, DestructorDeletesTheObjects) {
    {
        CList local;
        local.AddElement(new Item(1));
        local.AddElement(new Item(2));
    }
    EXPECT_EQ(g_deleted, 2);
}

// Writers append and remove the head while a reader walks by index under the list's lock.
TEST_F(CListTest, ConcurrentChangesKeepTheLinksWhole) {
    constexpr int kPerThread = 2000;
    std::vector<std::thread> writers;
    for (int t = 0; t < 3; ++t) {
        writers.emplace_back([this] {
            for (int i = 0; i < kPerThread; ++i) {
                list.AddElement(new Item(i));
                if (i % 2 == 1) {
                    list.DeleteElement(0);
                }
            }
        });
    }
    std::thread reader([this] {
        for (int i = 0; i < kPerThread; ++i) {
            list.GetData(i % 16);
        }
    });
    for (auto& writer : writers) {
        writer.join();
    }
    reader.join();
    EXPECT_EQ(list.GetCount(), 3 * kPerThread / 2);
    int walked = 0;
    for (CListNode* node = list.GetFirst(); node != nullptr; node = list.GetNext()) {
        ++walked;
    }
    EXPECT_EQ(walked, list.GetCount());
}

}  // namespace
