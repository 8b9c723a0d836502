// Received transfers as the older adapter's read pipe hands them to the block layer: the first
// byte picks the start (waiting for the version, or the link up), then a sequence of transfers,
// each a 16-bit little-endian length and its bytes. Each transfer is a copy of exactly its bytes,
// so that a read past it is caught; the HCI packets that come out go through the receive list.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "drivers/blk/block_device.h"
#include "drivers/blk/block_protocol.h"
#include "drivers/stack/tests/fuzz_input.h"
#include "os/StackLock.h"
#include "os/mem.h"
#include "os/startup.h"

namespace {

// Writes go nowhere and complete at once.
class NullPipe final : public CBlockPipe {
public:
    NTSTATUS Open(ULONG, BlockTxFill fill, BlockEventCallback, BlockReceiveCallback) override {
        m_fill = fill;
        return STATUS_SUCCESS;
    }
    VOID Close() override { m_fill = nullptr; }
    VOID StartWrite() override {
        UCHAR buffer[1024];
        while (m_fill != nullptr && m_fill(buffer, sizeof(buffer)) != 0) {
        }
    }
    VOID PostRead(ULONG) override {}
    BlockDeviceInfo Query() override { return {0, FALSE}; }

private:
    BlockTxFill m_fill = nullptr;
};

NullPipe g_pipe;

bool Start() {
    MemInit(0);
    CallStaticConstructors();
    return Block_RegisterDevice(&g_pipe);
}

void Receive(const uint8_t* data, uint32_t length) {
    auto* transfer = new uint8_t[length == 0 ? 1 : length];
    std::memcpy(transfer, data, length);
    {
        CStackLockScope locked;
        Block_RxData(transfer, length);
    }
    delete[] transfer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = Start();
    if (!started || Block_Init(0, 0, kBlockTransferSize) == 0) {
        return 0;
    }
    zeq::stack::test::FuzzInput in{data, size};
    if ((in.U8() & 1) != 0) {
        static const uint8_t kLinkReady[] = {0xED, 0x44};
        Receive(kLinkReady, sizeof(kLinkReady));
    }
    while (in.left >= 2) {
        uint32_t length = in.U16();
        const uint8_t* transfer = in.Bytes(&length);
        Receive(transfer, length);
        while (Block_RunReceiveList() != 0) {
        }
    }
    Block_Exit();
    return 0;
}
