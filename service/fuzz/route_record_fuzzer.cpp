// Client records through the service's router: any 2840 bytes, with their Type and length made
// to pass the gate half of the time, reach the handlers of every code. No stack is loaded (every
// stack request answers "unknown connection") and no store is reachable, so what is left is how
// the handlers read the client's fields. A request of Type 0 or 1 is answered at most once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "service/BtServiceManager.h"

namespace {

class CountingManager : public CBtServiceManager {
public:
    int queued = 0;
    std::string principal;

protected:
    BOOL QueueRecord(const PipePaket& record) override {
        if (!PipePaketIsValid(record)) std::abort();
        ++queued;
        return TRUE;
    }
    bool ClientAttached() const override { return true; }
    std::string ClientPrincipal() const override { return principal; }
};

CountingManager* g_manager = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_manager = new CountingManager;
    // Gone before the process's exit unloads the libraries it loaded (the store among them).
    std::atexit([] { delete g_manager; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CountingManager* manager = g_manager;
    if (size < 1) return 0;
    PipePaket record{};
    std::memcpy(record.bytes, data + 1, size - 1 < kPipePaketSize ? size - 1 : kPipePaketSize);
    const uint8_t control = data[0];
    if (control & 1) record.header.length = PipeLengthOf(record.header.type % 3);
    if (control & 1) record.header.type %= 3;
    manager->principal = (control & 2) ? "S-1-5-18" : "S-1-22-1-65534";
    manager->queued = 0;
    manager->RouteRecord(&record);
    if (record.header.type != ID_FUNC_DATA && manager->queued > 1) std::abort();
    return 0;
}
