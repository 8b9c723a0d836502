#include "drivers/lpt/block_lists.h"

CNodeList::CNodeList() {
    m_head.next = &m_tail;
    m_tail.previous = &m_head;
}

VOID CNodeList::PushBack(CNode* node) {
    node->next = &m_tail;
    node->previous = m_tail.previous;
    m_tail.previous->next = node;
    m_tail.previous = node;
}

CNode* CNodeList::PopFront() {
    if (Empty()) {
        return nullptr;
    }
    CNode* node = m_head.next;
    Unlink(node);
    return node;
}

VOID CNodeList::Unlink(CNode* node) {
    node->previous->next = node->next;
    node->next->previous = node->previous;
    node->next = nullptr;
    node->previous = nullptr;
}

CNode* CNodeList::Find(Comparator comparator, PVOID key) {
    for (CNode* node = m_head.next; node != &m_tail; node = node->next) {
        const int answer = comparator(node, key);
        if (answer == 1) {
            return node;
        }
        if (answer < 0) {
            break;
        }
    }
    return nullptr;
}

VOID CNodeList::DeleteAll() {
    while (CNode* node = PopFront()) {
        delete node;
    }
}

namespace btpp {

CBlockPool::~CBlockPool() {
    while (m_free != nullptr) {
        Link* link = m_free;
        m_free = link->next;
        BtPp_Free(link);
    }
    BtPp_SpinLockFree(m_lock);
}

bool CBlockPool::Create(ULONG blockSize, ULONG count) {
    m_lock = BtPp_SpinLockCreate();
    if (m_lock == nullptr) {
        return false;
    }
    m_size = blockSize + sizeof(Link);
    for (ULONG i = 0; i < count; ++i) {
        auto* link = static_cast<Link*>(BtPp_AllocNonPaged(m_size));
        if (link == nullptr) {
            break;
        }
        link->next = m_free;
        m_free = link;
    }
    return true;
}

PVOID CBlockPool::Get() {
    Link* link;
    {
        BtPpLockHolder hold(m_lock);
        link = m_free;
        if (link != nullptr) {
            m_free = link->next;
        }
    }
    if (link == nullptr) {
        link = static_cast<Link*>(BtPp_AllocNonPaged(m_size));
        if (link == nullptr) {
            return nullptr;
        }
    }
    link->next = nullptr;
    return BlockOf(link);
}

VOID CBlockPool::Put(PVOID block) {
    BtPpLockHolder hold(m_lock);
    PutLocked(LinkOf(block));
}

VOID CBlockPool::PutLocked(Link* link) {
    link->next = m_free;
    m_free = link;
}

CItemList::~CItemList() {
    if (m_lock != nullptr) {
        Flush();
    }
}

VOID CItemList::Append(PVOID block) {
    Link* link = LinkOf(block);
    link->next = nullptr;
    BtPpLockHolder hold(m_lock);
    if (m_tail != nullptr) {
        m_tail->next = link;
    } else {
        m_head = link;
    }
    m_tail = link;
}

PVOID CItemList::TakeFirst() {
    BtPpLockHolder hold(m_lock);
    Link* link = m_head;
    if (link == nullptr) {
        return nullptr;
    }
    m_head = link->next;
    if (m_head == nullptr) {
        m_tail = nullptr;
    }
    link->next = nullptr;
    return BlockOf(link);
}

VOID CItemList::Flush() {
    BtPpLockHolder hold(m_lock);
    while (Link* link = m_head) {
        m_head = link->next;
        PutLocked(link);
    }
    m_tail = nullptr;
}

}  // namespace btpp
