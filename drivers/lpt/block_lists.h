#pragma once
// The sentinel-linked list of the driver's records, and the pool of message blocks with the FIFO
// that carries the stack application's outgoing messages.
#include "drivers/lpt/btpp_kernel.h"

class CNode : public CBtPpPoolObject {
public:
    virtual ~CNode() = default;

    CNode* next = nullptr;
    CNode* previous = nullptr;
};

class CNodeList {
public:
    // Answers 1 for the node sought; a negative answer ends the search without a node.
    using Comparator = int (*)(CNode* node, PVOID key);

    CNodeList();
    CNodeList(const CNodeList&) = delete;
    CNodeList& operator=(const CNodeList&) = delete;

    VOID PushBack(CNode* node);
    CNode* PopFront();
    VOID Unlink(CNode* node);
    CNode* Find(Comparator comparator, PVOID key);
    VOID DeleteAll();
    bool Empty() const { return m_head.next == &m_tail; }

private:
    CNode m_head;
    CNode m_tail;
};

// The pools are the driver's own: the driver library's CBlockPool, linked into the same driver,
// is another class of that name.
namespace btpp {

// Fixed-size blocks recycled through a free list; each block carries a link word in front of the
// part handed out.
class CBlockPool : public CBtPpPoolObject {
public:
    CBlockPool() = default;
    CBlockPool(const CBlockPool&) = delete;
    CBlockPool& operator=(const CBlockPool&) = delete;
    virtual ~CBlockPool();

    // Preallocates count blocks (fewer when the pool runs out); false only when the lock cannot
    // be made.
    bool Create(ULONG blockSize, ULONG count);
    // A free block, else a new one, else null.
    PVOID Get();
    VOID Put(PVOID block);

protected:
    struct Link {
        Link* next;
    };
    static Link* LinkOf(PVOID block) { return reinterpret_cast<Link*>(block) - 1; }
    static PVOID BlockOf(Link* link) { return link + 1; }
    VOID PutLocked(Link* link);

    BtPpSpinLock* m_lock = nullptr;
    Link* m_free = nullptr;
    ULONG m_size = 0;  // block size plus the link word
};

// A FIFO of filled blocks of the pool, under the pool's lock.
class CItemList : public CBlockPool {
public:
    ~CItemList() override;

    VOID Append(PVOID block);
    PVOID TakeFirst();
    // Every queued block back to the free blocks.
    VOID Flush();

private:
    Link* m_head = nullptr;
    Link* m_tail = nullptr;
};

}  // namespace btpp
