// A queue's mapping as another process may have left it: header and ring at any value, and, when
// the input is longer, the reader's batch words after the ring too. Reads and writes must stay
// within the view, and a reader must leave a queue that works. The reader goes on with the
// entries its last look counted (its batch) before it looks at the header again, so the queue
// must work again within those entries' gets and five more.
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "obex/ipc/IpcMessage.h"
#include "obex/ipc/IpcQueue.h"
#include "platform/base/tests/machine_folder.h"

namespace {

constexpr DWORD kDataSize = 256;
constexpr char kName[] = "Global\\ObexIpcFuzz";

class FuzzQueue : public CIpcQueue {
public:
    FuzzQueue() : CIpcQueue(kName, kDataSize, IpcQueueAccess::Service) {}
    using CIpcQueue::Get;
    using CIpcQueue::Put;
};

BYTE* View() {
    static HANDLE mapping =
        ::OpenFileMappingA(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, "Global\\ObexIpcFuzz#map");
    static auto* view =
        static_cast<BYTE*>(::MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
    return view;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static zeq::test::OwnMachine machine("zeq-obexipc-fuzz");
    static FuzzQueue queue;
    std::memset(View(), 0, 32 + kDataSize);
    std::memcpy(View(), data, std::min<size_t>(size, 32 + kDataSize));
    if (size > 32 + kDataSize) {
        constexpr size_t kBatchWords = IpcQueueControlOffset(32 + kDataSize) +
                                       offsetof(IpcQueueControl, batchRoom);
        std::memcpy(View() + kBatchWords, data + 32 + kDataSize,
                    std::min<size_t>(size - (32 + kDataSize), 12));
    }
    CIpcMessage m;
    for (int i = 0; i < kIpcQueueReadBatch + 4; ++i) {
        queue.Get(m);
    }
    const BYTE payload[40] = {};
    queue.Put(payload, sizeof payload);
    queue.Get(m);
    if (!queue.Put(payload, sizeof payload) && queue.GetCount() == 0) {
        std::abort();  // the reader left a queue that takes nothing
    }
    return 0;
}
