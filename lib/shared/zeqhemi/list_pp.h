#pragma once
// CListpp: a doubly linked list of untyped elements in nodes CListlink. The list owns its nodes,
// never the elements. Two process-wide counters count the nodes inserted and removed (for
// diagnosis only).
#include <atomic>

class CListlink {
public:
    explicit CListlink(void* element) : m_next(nullptr), m_prev(nullptr), m_elem(element) {}
    CListlink(const CListlink&) = default;
    CListlink& operator=(const CListlink&) = default;  // next, previous and element

    void* Elem() const { return m_elem; }
    CListlink* Next() const { return m_next; }
    CListlink* Prev() const { return m_prev; }

private:
    friend class CListpp;
    CListlink* m_next;
    CListlink* m_prev;
    void* m_elem;
};

class CListpp {
public:
    CListpp() = default;
    // A copy has nodes of its own with the same elements in the same order: two lists never share
    // nodes, as each deletes its own.
    CListpp(const CListpp& other);
    CListpp& operator=(const CListpp& other);
    ~CListpp();

    CListlink* First() const { return m_head; }
    CListlink* Last() const { return m_tail; }
    static CListlink* Next(const CListlink* node) { return node ? node->m_next : nullptr; }
    static CListlink* Prev(const CListlink* node) { return node ? node->m_prev : nullptr; }

    // A new node after `after`, or at the head when it is null; the new node.
    CListlink* Insert(CListlink* after, void* element);
    // Unlinks and deletes the node (one of this list's).
    void Remove(CListlink* node);
    // The first node from the head holding exactly this pointer, or null.
    CListlink* Search(const void* element) const;
    void SearchAndRemove(const void* element);
    // Appends the other list's nodes in order and leaves it empty; itself: nothing.
    void Concat(CListpp& other);

    static std::atomic<unsigned long> s_inserted;
    static std::atomic<unsigned long> s_removed;

private:
    void Clear();
    CListlink* m_head = nullptr;
    CListlink* m_tail = nullptr;
};
