#include "lib/shared/zeqhemi/channel_block.h"

#include <algorithm>
#include <cstring>

namespace zeq::hemi {

std::string BlockNameOfPipe(const char* pipeName) {
    if (!pipeName) {
        return {};
    }
    const char* last = std::strrchr(pipeName, '\\');
    return last ? last + 1 : pipeName;
}

void ResetAfterDeath(PipeServBlock& b) {
    b.state = kPipeIdle;
    b.stamp = GetTickCount();
}

void ResetAfterDeath(MPipeServBlock& b) {
    b.state = kMPipeIdle;
    b.stamp = GetTickCount();
    b.timeout = 0;
}

void ResetAfterDeath(RpcBlock& b) { b.serving = 0; }

DWORD CopyOut(const uint8_t* data, DWORD size, void* reply, DWORD capacity) {
    const DWORD n = std::min({size, capacity, kPipeDataSize});
    if (reply && n > 0) {
        std::memcpy(reply, data, n);
    }
    return n;
}

}  // namespace zeq::hemi
