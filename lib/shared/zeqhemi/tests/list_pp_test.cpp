// The linked list: insert, remove, search and concat as a table over element sequences; copies
// that own their nodes.
#include "lib/shared/zeqhemi/list_pp.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

int g_elements[6];
void* E(int i) { return &g_elements[i]; }

std::vector<void*> Forward(const CListpp& list) {
    std::vector<void*> out;
    for (CListlink* n = list.First(); n; n = CListpp::Next(n)) {
        out.push_back(n->Elem());
    }
    return out;
}

// The list read backwards from its tail, reversed again: the links both ways agree.
std::vector<void*> Backward(const CListpp& list) {
    std::vector<void*> out;
    for (CListlink* n = list.Last(); n; n = CListpp::Prev(n)) {
        out.insert(out.begin(), n->Elem());
    }
    return out;
}

TEST(Listpp, Operations) {
    struct Case {
        const char* name;
        std::function<void(CListpp&, CListpp&)> apply;  // on a list a and another b
        std::vector<void*> a;
        std::vector<void*> b;
    };
    const Case cases[] = {
        {"insert into an empty list", [](CListpp& a, CListpp&) { a.Insert(nullptr, E(1)); }, {E(1)}, {}},
        {"insert after the tail",
         [](CListpp& a, CListpp&) { a.Insert(a.Insert(nullptr, E(1)), E(2)); }, {E(1), E(2)}, {}},
        {"insert at the head",
         [](CListpp& a, CListpp&) {
             a.Insert(nullptr, E(2));
             a.Insert(nullptr, E(1));
         },
         {E(1), E(2)}, {}},
        {"insert in the middle",
         [](CListpp& a, CListpp&) { a.Insert(a.Insert(a.Insert(nullptr, E(1)), E(3)) ->Prev(), E(2)); },
         {E(1), E(2), E(3)}, {}},
        {"remove head, middle and tail",
         [](CListpp& a, CListpp&) {
             CListlink* n1 = a.Insert(nullptr, E(1));
             CListlink* n2 = a.Insert(n1, E(2));
             CListlink* n3 = a.Insert(n2, E(3));
             a.Insert(n3, E(4));
             a.Remove(n1);
             a.Remove(n3);
             a.Remove(a.Last());
         },
         {E(2)}, {}},
        {"search and remove takes the first of two",
         [](CListpp& a, CListpp&) {
             CListlink* first = a.Insert(nullptr, E(1));
             a.Insert(a.Insert(first, E(2)), E(1));
             EXPECT_EQ(a.Search(E(1)), first);
             EXPECT_EQ(a.Search(E(5)), nullptr);
             a.SearchAndRemove(E(1));
             a.SearchAndRemove(E(5));  // none: nothing
         },
         {E(2), E(1)}, {}},
        {"concat", [](CListpp& a, CListpp& b) {
             a.Insert(nullptr, E(1));
             b.Insert(b.Insert(nullptr, E(2)), E(3));
             a.Concat(b);
         },
         {E(1), E(2), E(3)}, {}},
        {"concat of an empty list", [](CListpp& a, CListpp& b) {
             a.Insert(nullptr, E(1));
             a.Concat(b);
         },
         {E(1)}, {}},
        {"concat into an empty list", [](CListpp& a, CListpp& b) {
             b.Insert(b.Insert(nullptr, E(2)), E(3));
             a.Concat(b);
         },
         {E(2), E(3)}, {}},
        {"concat with itself", [](CListpp& a, CListpp&) {
             a.Insert(a.Insert(nullptr, E(1)), E(2));
             a.Concat(a);
         },
         {E(1), E(2)}, {}},
    };
    for (const Case& c : cases) {
        const unsigned long inserted = CListpp::s_inserted;
        const unsigned long removed = CListpp::s_removed;
        {
            CListpp a;
            CListpp b;
            c.apply(a, b);
            EXPECT_EQ(Forward(a), c.a) << c.name;
            EXPECT_EQ(Backward(a), c.a) << c.name;
            EXPECT_EQ(Forward(b), c.b) << c.name;
            EXPECT_EQ(b.Last(), nullptr) << c.name;
        }
        EXPECT_EQ(CListpp::s_inserted - inserted, CListpp::s_removed - removed) << c.name;  // all deleted
    }
}

TEST(Listpp, ACopyOwnsItsNodes) {
    auto copy = std::make_unique<CListpp>();
    {
        CListpp source;
        source.Insert(source.Insert(nullptr, E(1)), E(2));
        *copy = source;
        *copy = *copy;  // itself: nothing
        EXPECT_NE(copy->First(), source.First());
        EXPECT_EQ(Forward(*copy), Forward(source));
        CListpp constructed(source);
        EXPECT_EQ(Forward(constructed), Forward(source));
    }  // the source goes first; the sanitizers see any node the copy shares with it
    EXPECT_EQ(Forward(*copy), (std::vector<void*>{E(1), E(2)}));
    EXPECT_EQ(Backward(*copy), (std::vector<void*>{E(1), E(2)}));
    copy.reset();
}

}  // namespace
