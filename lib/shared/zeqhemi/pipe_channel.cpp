// The single-server request/reply channel: clients poll the block every 40 ms; the server's
// handler runs while the block stays locked.
#include <algorithm>
#include <cstring>
#include <memory>

#include "lib/shared/zeqhemi/channel_block.h"

namespace zeq::hemi {
namespace {

// The process's one server registration.
struct Registration {
    PipeServHandler handler = nullptr;
    std::unique_ptr<MappedBlock<PipeServBlock>> block;
};
Registration g_server;

void SetState(PipeServBlock& b, uint32_t state) {
    b.state = state;
    b.stamp = GetTickCount();
}

bool Call(BlockCall<PipeServBlock>& call, const void* request, DWORD requestSize, void* reply, DWORD replyMax, DWORD* replySize,
          DWORD timeoutMs) {
    if (!call.Locked() || !call->alive) {
        return false;
    }
    // Wait until the block is idle: an earlier caller's exchange is still going on.
    DWORD start = GetTickCount();
    bool late = false;
    for (;;) {
        ApplyStaleness(*call);
        if (call->state == kPipeIdle) {
            break;
        }
        if (late || !call.Pause()) {
            return false;
        }
        late = GetTickCount() - start > timeoutMs;
    }
    PutRequest(*call, request, requestSize);
    start = GetTickCount();
    late = false;
    for (;;) {
        ApplyStaleness(*call);
        if (call->state != kPipeRequest) {
            break;
        }
        if (late) {
            SetState(*call, kPipeIdle);  // withdrawn: the server must not answer it later
            return false;
        }
        if (!call.Pause()) {
            return false;
        }
        late = GetTickCount() - start > timeoutMs;
    }
    if (call->state != kPipeReply) {
        return false;  // the server went or the block was reset
    }
    if (late) {
        // The reply came in the very step the time-out passed: the call has failed, and the reply
        // is dropped so that it does not hold the next caller until it goes stale.
        SetState(*call, kPipeIdle);
        return false;
    }
    TakeReply(*call, reply, replyMax, replySize);
    return true;
}

}  // namespace

void ApplyStaleness(PipeServBlock& b) {
    if (b.state != kPipeIdle && GetTickCount() - b.stamp > kPipeStaleMs) {
        SetState(b, kPipeIdle);
    }
}

void PutRequest(PipeServBlock& b, const void* request, DWORD requestSize) {
    b.size = std::min(requestSize, kPipeDataSize);
    if (b.size > 0) {
        std::memcpy(b.data, request, b.size);
    }
    SetState(b, kPipeRequest);
}

void ServeRequest(PipeServBlock& b, PipeServHandler handler) {
    ApplyStaleness(b);
    if (b.state != kPipeRequest) {
        return;
    }
    const DWORD size = std::min(b.size, kPipeDataSize);
    auto request = std::make_unique<PipeServRequest>();
    std::memcpy(request->data, b.data, size);
    request->replyLength = 1;
    handler(size, request.get());
    b.size = std::min(request->replyLength, kPipeDataSize);
    std::memcpy(b.data, request->data, b.size);
    SetState(b, kPipeReply);
}

void TakeReply(PipeServBlock& b, void* reply, DWORD replyMax, DWORD* replySize) {
    const DWORD n = CopyOut(b.data, b.size, reply, replyMax);
    if (replySize) {
        *replySize = n;
    }
    SetState(b, kPipeIdle);
}

}  // namespace zeq::hemi

using namespace zeq::hemi;

extern "C" {

int CallPipeServer(const char* pipeName, const void* request, DWORD requestSize, void* reply, DWORD replyMax,
                   DWORD* replySize, DWORD timeoutMs) {
    return CallThroughBlock<PipeServBlock>(Call, pipeName, request, requestSize, reply, replyMax, replySize, timeoutMs);
}

int PipeServInit(const char* pipeName, PipeServHandler handler) {
    if (!handler) {
        return 0;
    }
    auto block = std::make_unique<MappedBlock<PipeServBlock>>(BlockNameOfPipe(pipeName));
    if (!block->Mapped()) {
        return 0;
    }
    g_server.handler = handler;
    g_server.block = std::move(block);
    return 1;
}

int PipeServPoll() {
    if (!g_server.block) {
        return 0;
    }
    PipeServBlock* b = g_server.block->Lock();
    if (!b) {
        return 0;
    }
    b->alive = 1;
    ServeRequest(*b, g_server.handler);
    g_server.block->Unlock();
    return 1;
}

void PipeServExit() {
    if (!g_server.block) {
        return;
    }
    if (PipeServBlock* b = g_server.block->Lock()) {
        b->alive = 0;
        SetState(*b, kPipeIdle);
        g_server.block->Unlock();
    }
    g_server.block.reset();
    g_server.handler = nullptr;
}

}  // extern "C"
