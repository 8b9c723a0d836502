// cfgstore_writer: writes through the configuration store in a process of its own, for the
// tests of what a writer that dies leaves behind.
//   cfgstore_writer manager-delete KEY   InitManager, DelProfile(KEY), ApplyManager
//   cfgstore_writer option-clear         InitOption, DelOption, ApplyOption
//   cfgstore_writer ap-write KEY         SetOneAPData of a record named "rewritten"
// With ZEQ_DIE_AT_PHASE_CHANGE set, the process dies (exit 9) where the store's registry changes
// turn from writing values to deleting, or from deleting to writing: the moment a writer killed
// between its writes and its removals would leave behind. The seam is the socket to the system
// host: this program's send() (it exports it) sees each request before it leaves.
#include <dlfcn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/shared/cfgstore/cfgstore.h"
#include "platform/win32/windows.h"

namespace {

enum class Phase { None, Writing, Deleting };
Phase g_phase = Phase::None;

void Enter(Phase phase) {
    if (std::getenv("ZEQ_DIE_AT_PHASE_CHANGE") != nullptr && g_phase != Phase::None && g_phase != phase) {
        ::_exit(9);
    }
    g_phase = phase;
}

template <class F>
F* Export(HMODULE store, const char* name) {
    return reinterpret_cast<F*>(GetProcAddress(store, name));
}

// The registry requests that change values and keys (the system host's protocol numbers).
constexpr uint16_t kRegSetValue = 19;
constexpr uint16_t kRegDeleteValue = 20;
constexpr uint16_t kRegDeleteKey = 21;

}  // namespace

extern "C" ssize_t send(int socket, const void* data, size_t size, int flags) {
    const auto* frame = static_cast<const uint8_t*>(data);
    if (size >= 6) {
        const uint16_t op = static_cast<uint16_t>(frame[4] | frame[5] << 8);
        if (op == kRegSetValue) {
            Enter(Phase::Writing);
        } else if (op == kRegDeleteValue || op == kRegDeleteKey) {
            Enter(Phase::Deleting);
        }
    }
    using Send = ssize_t (*)(int, const void*, size_t, int);
    static const auto next = reinterpret_cast<Send>(::dlsym(RTLD_NEXT, "send"));
    return next(socket, data, size, flags);
}

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    HMODULE store = LoadLibraryA("cfgstore.dll");
    if (store == nullptr) {
        return 2;
    }
    if (command == "manager-delete" && argc == 3) {
        return Export<decltype(InitManager)>(store, "InitManager")() &&
                       Export<decltype(DelProfile)>(store, "DelProfile")(argv[2]) &&
                       Export<decltype(ApplyManager)>(store, "ApplyManager")()
                   ? 0
                   : 1;
    }
    if (command == "option-clear") {
        return Export<decltype(InitOption)>(store, "InitOption")() && Export<decltype(DelOption)>(store, "DelOption")() &&
                       Export<decltype(ApplyOption)>(store, "ApplyOption")()
                   ? 0
                   : 1;
    }
    if (command == "ap-write" && argc == 3) {
        cfgstore::ApDataRecord ap;
        std::memset(&ap, 0, sizeof ap);
        std::strncpy(ap.key, argv[2], sizeof ap.key - 1);
        std::strcpy(ap.name, "rewritten");
        return Export<decltype(SetOneAPData)>(store, "SetOneAPData")(&ap) ? 0 : 1;
    }
    return 2;
}
