// libFuzzer harness for BtMsg_Decode: every process that opens the stack device writes messages
// the stack decodes. Whatever the input, decoding stays within it; what decodes can be listed,
// and a decoded record the codec can encode survives decode and encode again unchanged.
#include <cstdint>
#include <cstring>

#include "drivers/stack/msg/btmsg.h"

namespace {

void Ignore(void*, const BtMsgField&) {}

uint8_t first[0x10000 + 64];
uint8_t second[sizeof first];

uint16_t LengthOf(const uint8_t* m) {
    return static_cast<uint16_t>(m[0] | m[1] << 8);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto n = static_cast<uint32_t>(size > 0xFFFFFFFFu ? 0xFFFFFFFFu : size);
    BtMsgRecord r;
    if (BtMsg_Decode(&r, data, n) != BT_INFO_SUCCESS) {
        return 0;
    }
    BtMsg_Visit(&r, Ignore, nullptr);
    BtMsg_MessageName(&r);
    if (BtMsg_Encode(&r, first, sizeof first) != BT_INFO_SUCCESS) {
        return 0;
    }
    BtMsgRecord again;
    if (BtMsg_Decode(&again, first, LengthOf(first)) != BT_INFO_SUCCESS ||
        BtMsg_Encode(&again, second, sizeof second) != BT_INFO_SUCCESS ||
        LengthOf(first) != LengthOf(second) || std::memcmp(first, second, LengthOf(first)) != 0) {
        __builtin_trap();
    }
    return 0;
}
