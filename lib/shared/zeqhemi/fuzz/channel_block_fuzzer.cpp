// A channel block as another process may have left it: every field at any value. The server's
// and the caller's steps must stay within the block and the buffers they are given.
#include <algorithm>
#include <cstring>

#include "lib/shared/zeqhemi/channel_block.h"

namespace {

void Echo(DWORD size, PipeServRequest* r) { r->replyLength = size * 2; }

template <class Block>
Block ImageOf(const uint8_t* data, size_t size) {
    Block b;
    std::memset(&b, 0, sizeof b);
    std::memcpy(&b, data, std::min(size, sizeof b));
    return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zeq::hemi;
    if (size < 2) {
        return 0;
    }
    const uint8_t which = data[0] % 3;
    const DWORD replyMax = data[1] * 17u;  // up to 4335: beyond the data area too
    data += 2;
    size -= 2;
    static uint8_t reply[kPipeDataSize + 512];
    DWORD replySize = 0;
    if (which == 0) {
        auto b = ImageOf<PipeServBlock>(data, size);
        ServeRequest(b, Echo);
        TakeReply(b, reply, std::min<DWORD>(replyMax, sizeof reply), &replySize);
    } else if (which == 1) {
        auto b = ImageOf<MPipeServBlock>(data, size);
        MPipeServRequest request;
        TakeRequest(b, request);
        request.replyLength = replyMax;
        StoreReply(b, request);
        TakeReply(b, reply, std::min<DWORD>(replyMax, sizeof reply), &replySize);
    } else {
        auto b = ImageOf<RpcBlock>(data, size);
        CopyOut(b.data, b.size, reply, std::min<DWORD>(b.replyCapacity, sizeof reply));
    }
    return 0;
}
