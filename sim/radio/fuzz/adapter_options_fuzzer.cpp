// A simulated adapter's options come from whoever attaches one: what parses stays inside the
// limits the controller relies on, and an address derived for it is of the maker's OUI.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sim/radio/adapter_options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zeq::radio;
    std::string error;
    const auto o = ParseAdapterOptions(std::string_view(reinterpret_cast<const char*>(data), size), &error);
    if (!o) {
        if (error.empty()) {
            __builtin_trap();
        }
        return 0;
    }
    if (o->aclLength < 27 || o->aclLength > 1021 || o->aclCount < 1 || o->aclCount > 64 || o->name.size() > 248 ||
        o->classOfDevice > 0xFFFFFF) {
        __builtin_trap();
    }
    for (const auto& [opcode, fault] : o->faults) {
        if (fault.kind == CommandFault::Kind::kRefuse && fault.status == 0) {
            __builtin_trap();
        }
    }
    if (const auto seed = o->AddressSeed()) {
        const BdAddrBytes a = DerivedAddress(*seed);
        if ((uint32_t{a[5]} << 16 | a[4] << 8 | a[3]) != kMakerOui) {
            __builtin_trap();
        }
    }
    return 0;
}
