// The multi-server request/reply channel: up to five server registrations per process, a
// sequence number per request, the caller's time-out kept in the block and renewed by
// MPipeHandlerAlive; the handler runs without the lock.
#include <algorithm>
#include <cstring>
#include <memory>

#include "lib/shared/zeqhemi/channel_block.h"

namespace zeq::hemi {
namespace {

constexpr int kServerSlots = 5;

// One server registration; its index in g_slots is the number MPipeServInit returns, 0 to 4.
struct Slot {
    bool used = false;
    MPipeServHandler handler = nullptr;
    std::unique_ptr<MappedBlock<MPipeServBlock>> block;
};
Slot g_slots[kServerSlots];

// Each change of state restarts the clock that ApplyStaleness measures against.
void SetState(MPipeServBlock& b, uint32_t state) {
    b.state = state;
    b.stamp = GetTickCount();
}

void SetIdle(MPipeServBlock& b) {
    SetState(b, kMPipeIdle);
    b.timeout = 0;
}

// Null for a number out of range or a slot not registered, so polling or renewing with such a
// number just returns 0.
Slot* ServingSlot(int slot) {
    if (slot < 0 || slot >= kServerSlots || !g_slots[slot].used || !g_slots[slot].block) {
        return nullptr;
    }
    return &g_slots[slot];
}

// Runs one exchange: wait for an idle block, post the request, wait for the answer to that
// sequence number, collect it. False when no server is alive, a pause fails, or the exchange ends
// without its reply.
bool Call(BlockCall<MPipeServBlock>& call, const void* request, DWORD requestSize, void* reply, DWORD replyMax, DWORD* replySize,
          DWORD timeoutMs) {
    if (!call.Locked()) {
        return false;
    }
    // No time-out of its own here: a pending call ends at the latest when its own time-out does.
    for (;;) {
        ApplyStaleness(*call);
        if (call->state == kMPipeIdle) {
            break;
        }
        if (!call->alive || !call.Pause()) {
            return false;
        }
    }
    // Tested again because a block that is idle at the first look leaves the loop before the test
    // inside it.
    if (!call->alive) {
        return false;
    }
    const uint32_t mine = PutRequest(*call, request, requestSize, timeoutMs);
    for (;;) {
        ApplyStaleness(*call);
        const MPipeServBlock& b = *call;
        // Ends on a reply, on a block gone idle, or on a newer exchange. If this request was 7 and
        // another caller has since posted 8, the reply to 8 must not be taken for ours.
        if (b.sequence != mine || (b.state != kMPipeRequest && b.state != kMPipeTaken)) {
            break;
        }
        if (!call.Pause()) {
            return false;
        }
    }
    if (call->state != kMPipeReply || call->sequence != mine) {
        return false;
    }
    TakeReply(*call, reply, replyMax, replySize);
    return true;
}

}  // namespace

void ApplyStaleness(MPipeServBlock& b) {
    // With a time-out of 500 and a stamp of 1000, the exchange still stands at tick 1500 and is
    // dropped at 1501. A time-out of 0 never goes stale.
    if (b.state != kMPipeIdle && b.timeout != 0 && GetTickCount() - b.stamp > b.timeout) {
        SetIdle(b);
    }
}

// Expects an idle block. A request longer than kPipeDataSize is cut to it, and an empty one may
// come with a null pointer, since nothing is copied.
uint32_t PutRequest(MPipeServBlock& b, const void* request, DWORD requestSize, DWORD timeoutMs) {
    b.size = std::min(requestSize, kPipeDataSize);
    if (b.size > 0) {
        std::memcpy(b.data, request, b.size);
    }
    ++b.sequence;
    SetState(b, kMPipeRequest);
    b.timeout = timeoutMs;
    return b.sequence;
}

void TakeRequest(MPipeServBlock& b, MPipeServRequest& request) {
    // The size lies in shared memory and may hold any value, so it is limited before the copy. The
    // limited size is written back below, where MPipeServPoll reads it for the handler.
    const DWORD size = std::min(b.size, kPipeDataSize);
    std::memset(&request, 0, sizeof request);
    request.sequence = b.sequence;
    std::memcpy(request.data, b.data, size);
    // A handler that sets no length answers with one byte.
    request.replyLength = 1;
    b.size = size;
    SetState(b, kMPipeTaken);  // the time-out field stays
}

bool StoreReply(MPipeServBlock& b, const MPipeServRequest& request) {
    ApplyStaleness(b);
    // Only into the exchange it belongs to: after a time-out another server may have taken a newer
    // request meanwhile.
    if (b.state != kMPipeTaken || b.sequence != request.sequence) {
        return false;
    }
    b.size = std::min(request.replyLength, kPipeDataSize);
    std::memcpy(b.data, request.data, b.size);
    // The new stamp gives the caller the full time-out again to collect the reply.
    SetState(b, kMPipeReply);
    return true;
}

void TakeReply(MPipeServBlock& b, void* reply, DWORD replyMax, DWORD* replySize) {
    const DWORD n = CopyOut(b.data, b.size, reply, replyMax);
    if (replySize) {
        *replySize = n;
    }
    // Frees the block for the next caller.
    SetIdle(b);
}

}  // namespace zeq::hemi

using namespace zeq::hemi;

extern "C" {

int MCallPipeServer(const char* pipeName, const void* request, DWORD requestSize, void* reply, DWORD replyMax,
                    DWORD* replySize, DWORD timeoutMs) {
    return CallThroughBlock<MPipeServBlock>(Call, pipeName, request, requestSize, reply, replyMax, replySize, timeoutMs);
}

// Returns the slot number, or -1 for a null handler, a block that cannot be mapped, or five slots
// in use. Callers are still refused until the first MPipeServPoll marks the server alive.
int MPipeServInit(const char* pipeName, MPipeServHandler handler) {
    if (!handler) {
        return -1;
    }
    for (int i = 0; i < kServerSlots; ++i) {
        Slot& slot = g_slots[i];
        if (slot.used) {
            continue;
        }
        auto block = std::make_unique<MappedBlock<MPipeServBlock>>(BlockNameOfPipe(pipeName));
        if (!block->Mapped()) {
            return -1;
        }
        slot = Slot{true, handler, std::move(block)};
        return i;
    }
    return -1;
}

int MPipeServPoll(int slotIndex) {
    Slot* slot = ServingSlot(slotIndex);
    MPipeServBlock* b = slot ? slot->block->Lock() : nullptr;
    if (!b) {
        return 0;
    }
    b->alive = 1;
    ApplyStaleness(*b);
    if (b->state == kMPipeTaken) {
        SetIdle(*b);  // taken earlier and never answered
    } else if (b->state == kMPipeRequest) {
        auto request = std::make_unique<MPipeServRequest>();
        TakeRequest(*b, *request);
        // Copied while the lock is held, as the block may change once it is released.
        const DWORD size = b->size;
        // Released so that the handler can call MPipeHandlerAlive, which takes the same lock.
        slot->block->Unlock();
        slot->handler(size, request.get());
        b = slot->block->Lock();
        if (!b) {
            return 0;
        }
        // The result is not needed: a reply that came too late is dropped and the poll still
        // counts as done.
        StoreReply(*b, *request);
    }
    slot->block->Unlock();
    return 1;
}

void MPipeServExit(int slotIndex) {
    if (slotIndex < 0 || slotIndex >= kServerSlots) {
        return;
    }
    Slot& slot = g_slots[slotIndex];
    if (slot.block) {
        if (MPipeServBlock* b = slot.block->Lock()) {
            b->alive = 0;
            // Callers waiting for an answer see the idle state and fail at once instead of sitting
            // out their time-out.
            SetIdle(*b);
            slot.block->Unlock();
        }
    }
    slot = Slot{};
}

// Returns 1 if the exchange is still the handler's own and its clock was restarted: with a
// time-out of 3000, a call 2500 ms in extends it to 5500. On 0 it has gone stale or been replaced,
// and a late call cannot revive it.
int MPipeHandlerAlive(int slotIndex, DWORD sequence) {
    Slot* slot = ServingSlot(slotIndex);
    MPipeServBlock* b = slot ? slot->block->Lock() : nullptr;
    if (!b) {
        return 0;
    }
    int renewed = 0;
    if (b->alive) {
        ApplyStaleness(*b);
        if (b->state == kMPipeTaken && b->sequence == sequence) {
            b->stamp = GetTickCount();
            renewed = 1;
        }
    }
    slot->block->Unlock();
    return renewed;
}

}  // extern "C"
