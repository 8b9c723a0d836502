#pragma once
// A flash image for tests of the flash update: a valid header and count bytes of data, written
// into the stack's image buffer.
#include "drivers/stack/fw/fw_loader.h"
#include "platform/base/byteorder.h"

namespace zeq::stack::test {

inline VOID WriteFlashImage(PUCHAR buffer, ULONG count) {
    for (ULONG i = 0; i < count; ++i) {
        buffer[sizeof(FlashImageHeader) + i] = static_cast<UCHAR>(i * 7 + (i >> 11));
    }
    WriteLe32(buffer, kFwImageMagic);
    WriteLe32(buffer + 8, kFwFlashBase);
    WriteLe32(buffer + 12, kFwFlashBase);
    WriteLe32(buffer + 16, count);
    ULONG sum = 0;
    for (ULONG i = 8; i < count + sizeof(FlashImageHeader); ++i) {
        sum += buffer[i];
    }
    WriteLe32(buffer + 4, sum);
}

}  // namespace zeq::stack::test
