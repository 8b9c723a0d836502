#pragma once
// What the channels share: a block mapped for the length of a call and locked through a scope,
// the block name of a pipe name, and the steps each side takes on a locked block (kept apart
// from the mapping and the waits, so that tests and the fuzzer drive them on any block image).
//
// A block's fields come from another process: every size read from one is cut to the data area
// before it is used.
#include <string>

#include "lib/shared/zeqhemi/zeqhemi.h"

namespace zeq::hemi {

inline constexpr uint32_t kPipeStaleMs = 15000;  // a single-server state older than this is idle
inline constexpr DWORD kPollStepMs = 40;          // clients look at the block this often

// The text after the pipe name's last '\' (the whole name without one); empty for none.
std::string BlockNameOfPipe(const char* pipeName);

// A holder of the block's lock died: its half-written fields are not trusted, the channel starts
// idle again.
void ResetAfterDeath(PipeServBlock& b);
void ResetAfterDeath(MPipeServBlock& b);
void ResetAfterDeath(RpcBlock& b);

// Takes a block's lock; after a holder's death the block is reset first. Null on failure.
template <class Block>
Block* LockBlock(CMMAP_HANDLE handle) {
    int ownerDied = 0;
    auto* b = static_cast<Block*>(cmmap_lock_recovering(handle, &ownerDied));
    if (b && ownerDied) {
        ResetAfterDeath(*b);
    }
    return b;
}

// One mapping of a channel's block, for one call or one server registration.
template <class Block>
class MappedBlock {
public:
    explicit MappedBlock(const std::string& name)
        : m_handle(name.empty() ? nullptr : cmmap_mapmem(name.c_str(), sizeof(Block))) {}
    ~MappedBlock() {
        if (m_handle) {
            cmmap_unmap(m_handle);
        }
    }
    MappedBlock(const MappedBlock&) = delete;
    MappedBlock& operator=(const MappedBlock&) = delete;

    bool Mapped() const { return m_handle != nullptr; }
    CMMAP_HANDLE Handle() const { return m_handle; }

    Block* Lock() const { return LockBlock<Block>(m_handle); }
    void Unlock() const { cmmap_unlock(m_handle); }

private:
    CMMAP_HANDLE m_handle;
};

// A caller's hold on a block for one call: locked from the start, unlocked in its pauses and at
// the end.
template <class Block>
class BlockCall {
public:
    explicit BlockCall(const MappedBlock<Block>& block) : m_block(block), m_b(block.Lock()) {}
    ~BlockCall() {
        if (m_b) {
            m_block.Unlock();
        }
    }
    BlockCall(const BlockCall&) = delete;
    BlockCall& operator=(const BlockCall&) = delete;

    Block* operator->() const { return m_b; }
    Block& operator*() const { return *m_b; }
    bool Locked() const { return m_b != nullptr; }
    // Unlocks, sleeps one poll step and locks again; false when the lock cannot be had.
    bool Pause() {
        m_block.Unlock();
        m_b = nullptr;
        Sleep(kPollStepMs);
        m_b = m_block.Lock();
        return m_b != nullptr;
    }

private:
    const MappedBlock<Block>& m_block;
    Block* m_b;
};

// The caller's side of a request/reply channel on its locked block.
template <class Block>
using CallerSide = bool (*)(BlockCall<Block>& call, const void* request, DWORD requestSize, void* reply,
                            DWORD replyMax, DWORD* replySize, DWORD timeoutMs);

// One call: the pipe's block mapped and locked for its length.
template <class Block>
int CallThroughBlock(CallerSide<Block> side, const char* pipeName, const void* request, DWORD requestSize,
                     void* reply, DWORD replyMax, DWORD* replySize, DWORD timeoutMs) {
    if (!request && requestSize > 0) {
        return 0;
    }
    const MappedBlock<Block> block(BlockNameOfPipe(pipeName));
    if (!block.Mapped()) {
        return 0;
    }
    BlockCall<Block> call(block);
    return side(call, request, requestSize, reply, reply ? replyMax : 0, replySize, timeoutMs) ? 1 : 0;
}

// The steps on a locked block; times are GetTickCount's (ages in wrapping 32-bit arithmetic).
// The single-server steps.
void ApplyStaleness(PipeServBlock& b);
void PutRequest(PipeServBlock& b, const void* request, DWORD requestSize);
// Serves a waiting request with the handler (the block stays locked meanwhile).
void ServeRequest(PipeServBlock& b, PipeServHandler handler);
// Copies min(replyMax, size) bytes of a waiting reply and sets the block idle.
void TakeReply(PipeServBlock& b, void* reply, DWORD replyMax, DWORD* replySize);

// The multi-server steps.
void ApplyStaleness(MPipeServBlock& b);
// Writes a request with the next sequence number, which it returns.
uint32_t PutRequest(MPipeServBlock& b, const void* request, DWORD requestSize, DWORD timeoutMs);
// The request as the handler gets it; the block's state becomes taken.
void TakeRequest(MPipeServBlock& b, MPipeServRequest& request);
// Stores the handler's reply when its request is still the one taken (after the staleness rule).
bool StoreReply(MPipeServBlock& b, const MPipeServRequest& request);
// Copies a waiting reply and sets the block idle.
void TakeReply(MPipeServBlock& b, void* reply, DWORD replyMax, DWORD* replySize);

// Copies min(capacity, size) bytes of a block's data out (reply may be null with capacity 0).
DWORD CopyOut(const uint8_t* data, DWORD size, void* reply, DWORD capacity);

}  // namespace zeq::hemi
