// The growable arrays and the id table: growth, ownership, probing and id mapping.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "lib/classlib/DynArray.h"

namespace {

int g_alive = 0;

struct Counted : CBaseObject {
    explicit Counted(int v = 0) : value(v) { ++g_alive; }
    ~Counted() override { --g_alive; }
    int value;
};

int ValueOfObject(const CBaseObject* object) {
    return object != nullptr ? static_cast<const Counted*>(object)->value : -1;
}

class Containers : public testing::Test {
protected:
    void SetUp() override { g_alive = 0; }
    void TearDown() override { EXPECT_EQ(g_alive, 0) << "objects leaked or deleted twice"; }
};

TEST_F(Containers, DynArrayGrowsByHalfItsCapacity) {
    struct Case {
        int capacity;
        int appends;
        int grown;
    };
    const Case cases[] = {{1, 2, 2}, {32, 33, 48}, {0, 1, 1}, {2, 3, 3}, {4, 5, 6}};
    for (const Case& c : cases) {
        CDynArray array(c.capacity);
        for (int i = 0; i < c.appends; ++i) {
            EXPECT_EQ(array.Append(new Counted(i)), i);
        }
        EXPECT_EQ(array.GetCapacity(), c.grown) << "capacity " << c.capacity;
        EXPECT_EQ(array.CurrSize(), c.appends);
        EXPECT_EQ(ValueOfObject(array.GetAt(c.appends - 1)), c.appends - 1);
    }
}

TEST_F(Containers, DynArrayDeleteAndCutFront) {
    CDynArray array(4);
    for (int i = 0; i < 6; ++i) {
        array.Append(new Counted(i));
    }
    array.Append(nullptr);  // null objects are held too
    EXPECT_EQ(array.CurrSize(), 7);
    EXPECT_TRUE(array.Delete(1));
    EXPECT_FALSE(array.Delete(6));
    EXPECT_FALSE(array.Delete(-1));
    EXPECT_EQ(ValueOfObject(array.GetAt(1)), 2);
    EXPECT_EQ(g_alive, 5);
    EXPECT_FALSE(array.CutFront(0));
    EXPECT_TRUE(array.CutFront(2));
    EXPECT_EQ(array.CurrSize(), 4);
    EXPECT_EQ(ValueOfObject(array.GetAt(0)), 3);
    EXPECT_EQ(array.GetAt(4), nullptr);
    EXPECT_EQ(g_alive, 3);
    EXPECT_TRUE(array.CutFront(10));  // more than held: all of it
    EXPECT_EQ(array.CurrSize(), 0);
    EXPECT_EQ(g_alive, 0);
}

TEST_F(Containers, IdTableSizes) {
    struct Case {
        int request;
        int capacity;
    };
    const Case cases[] = {{32, 32}, {0, 4}, {20, 32}, {10, 16}, {5, 8}, {33, 64}, {100, 128}, {-3, 4}};
    for (const Case& c : cases) {
        CIdTable table(c.request);
        EXPECT_EQ(table.GetCapacity(), c.capacity) << "request " << c.request;
    }
}

TEST_F(Containers, IdTableDoublesAtTwoThirds) {
    CIdTable table(32);
    for (LONG id = 0; id < 20; ++id) {
        ASSERT_TRUE(table.Insert(id * 7919, new Counted(id)));
    }
    EXPECT_EQ(table.GetCapacity(), 32);
    ASSERT_TRUE(table.Insert(20 * 7919, new Counted(20)));  // the 21st
    EXPECT_EQ(table.GetCapacity(), 64);
    for (LONG id = 0; id <= 20; ++id) {
        EXPECT_EQ(ValueOfObject(table.Find(id * 7919)), id);
    }
    EXPECT_EQ(table.Find(1), nullptr);
}

TEST_F(Containers, IdTableCollisionsRemovalAndReplacement) {
    // 34, 89 and 123 share the home slot 0 of a 32-slot table: the top five bits of
    // id x 0x9E3779B9 are 0 for each.
    CIdTable table(32);
    const LONG a = 34;
    const LONG b = 89;
    const LONG c = 123;
    ASSERT_TRUE(table.Insert(a, new Counted(1)));
    ASSERT_TRUE(table.Insert(b, new Counted(2)));
    EXPECT_EQ(ValueOfObject(table.Find(b)), 2);
    EXPECT_TRUE(table.Remove(a));
    EXPECT_FALSE(table.Remove(a));
    EXPECT_EQ(table.Find(a), nullptr);
    EXPECT_EQ(ValueOfObject(table.Find(b)), 2);  // found behind the removed slot
    // Reinserting b fills the deleted home slot; its older entry further along goes.
    ASSERT_TRUE(table.Insert(b, new Counted(3)));
    EXPECT_EQ(ValueOfObject(table.Find(b)), 3);
    EXPECT_EQ(table.GetUsedCount(), 1);
    EXPECT_TRUE(table.Remove(b));
    EXPECT_EQ(table.Find(b), nullptr);
    ASSERT_TRUE(table.Insert(c, new Counted(4)));
    ASSERT_TRUE(table.Insert(c, new Counted(5)));  // same id: replaced, the old one deleted
    EXPECT_EQ(ValueOfObject(table.Find(c)), 5);
    EXPECT_EQ(table.GetUsedCount(), 1);
    table.Clear();
    EXPECT_TRUE(table.IsEmpty());
    EXPECT_EQ(table.Find(c), nullptr);
}

TEST_F(Containers, IdTableHoldsManyIds) {
    CIdTable table(0);
    std::set<LONG> ids;
    for (LONG i = 0; i < 5000; ++i) {
        const LONG id = static_cast<LONG>(static_cast<uint32_t>(i) * 2654435761u);
        ids.insert(id);
        ASSERT_TRUE(table.Insert(id, new Counted(i)));
    }
    EXPECT_EQ(table.GetUsedCount(), static_cast<int>(ids.size()));
    EXPECT_LT(table.GetUsedCount() * 3, table.GetCapacity() * 2);
    for (LONG i = 0; i < 5000; i += 7) {
        EXPECT_EQ(
            ValueOfObject(table.Find(static_cast<LONG>(static_cast<uint32_t>(i) * 2654435761u))),
            i);
    }
}

TEST_F(Containers, DualArrayMapsIds) {
    CDualArray array(2);
    EXPECT_EQ(array.Append(100, new Counted(1)), 0);
    EXPECT_EQ(array.Append(200, new Counted(2)), 1);
    EXPECT_EQ(array.Append(300, new Counted(3)), 2);  // grows
    EXPECT_EQ(array.Append(200, new Counted(4)), 1);  // a known id replaces in place
    EXPECT_EQ(g_alive, 3);
    EXPECT_EQ(array.CurrSize(), 3);
    EXPECT_EQ(ValueOfObject(array.GetById(200)), 4);
    EXPECT_EQ(array.GetIndex(300), 2);
    EXPECT_EQ(array.GetIndex(999), -1);
    EXPECT_EQ(array.GetById(999), nullptr);
}

TEST_F(Containers, DualArrayPartialRemovalKeepsIdsConsistent) {
    CDualArray array(4);
    for (LONG id = 1; id <= 6; ++id) {
        array.Append(id * 10, new Counted(static_cast<int>(id)));
    }
    EXPECT_TRUE(array.Delete(1));  // id 20
    EXPECT_EQ(array.GetById(20), nullptr);
    EXPECT_EQ(ValueOfObject(array.GetById(30)), 3);
    EXPECT_EQ(array.GetIndex(30), 1);
    EXPECT_TRUE(array.CutFront(2));  // ids 10 and 30
    EXPECT_EQ(array.GetById(10), nullptr);
    EXPECT_EQ(array.GetIndex(40), 0);
    EXPECT_EQ(ValueOfObject(array.GetById(60)), 6);
    EXPECT_EQ(array.Append(70, new Counted(7)), 3);
    EXPECT_TRUE(array.CutFront(array.CurrSize()));  // emptying, as the image cache does
    EXPECT_EQ(array.CurrSize(), 0);
    EXPECT_EQ(array.GetById(60), nullptr);
    EXPECT_EQ(array.Append(60, new Counted(8)), 0);
    EXPECT_EQ(ValueOfObject(array.GetById(60)), 8);
}

}  // namespace
