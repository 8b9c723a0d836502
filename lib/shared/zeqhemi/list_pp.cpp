/*
 * Links and unlinks heap nodes while keeping the head and tail pointers right at both ends. Insert
 * and Remove do the node work and the counting; copying, clearing and removal by value go through
 * them, and only Concat relinks nodes directly. The counters are atomic, but the links have no
 * lock of their own.
 */
#include "lib/shared/zeqhemi/list_pp.h"

std::atomic<unsigned long> CListpp::s_inserted{0};
std::atomic<unsigned long> CListpp::s_removed{0};

CListpp::CListpp(const CListpp& other) { *this = other; }

CListpp& CListpp::operator=(const CListpp& other) {
    if (this == &other) {
        return *this;
    }
    // After the self-assignment test, as clearing would delete the very nodes to be copied.
    Clear();
    for (const CListlink* node = other.m_head; node; node = node->m_next) {
        Insert(m_tail, node->m_elem);
    }
    return *this;
}

CListpp::~CListpp() { Clear(); }

void CListpp::Clear() {
    while (m_head) {
        Remove(m_head);
    }
}

CListlink* CListpp::Insert(CListlink* after, void* element) {
    auto* node = new CListlink(element);
    node->m_prev = after;
    // Read before the neighbours are relinked: inserting B after A in A, C must still find C here.
    node->m_next = after ? after->m_next : m_head;
    (node->m_next ? node->m_next->m_prev : m_tail) = node;
    (after ? after->m_next : m_head) = node;
    ++s_inserted;
    return node;
}

// Null is accepted, so SearchAndRemove does nothing when the element is not found.
void CListpp::Remove(CListlink* node) {
    if (!node) {
        return;
    }
    (node->m_prev ? node->m_prev->m_next : m_head) = node->m_next;
    (node->m_next ? node->m_next->m_prev : m_tail) = node->m_prev;
    delete node;
    ++s_removed;
}

CListlink* CListpp::Search(const void* element) const {
    for (CListlink* node = m_head; node; node = node->m_next) {
        if (node->m_elem == element) {
            return node;
        }
    }
    return nullptr;
}

void CListpp::SearchAndRemove(const void* element) { Remove(Search(element)); }

void CListpp::Concat(CListpp& other) {
    if (this == &other || !other.m_head) {
        return;
    }
    other.m_head->m_prev = m_tail;
    (m_tail ? m_tail->m_next : m_head) = other.m_head;
    m_tail = other.m_tail;
    // Without this both lists would delete the same nodes.
    other.m_head = other.m_tail = nullptr;
}
