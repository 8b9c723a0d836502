#include "platform/base/machine.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/base/fork_guard.h"

namespace zeq {
namespace {

std::mutex g_machineLock;
const bool g_machineForkGuarded = (GuardAcrossFork(ForkRank::Leaf, g_machineLock), true);

// Outlives the process's static objects: a library unloaded while the process ends still asks.
std::filesystem::path& Root() {
    static std::filesystem::path& root = *new std::filesystem::path([] {
        if (const char* env = std::getenv("ZEQ_ROOT"); env && *env) {
            return std::filesystem::path(env);
        }
        const char* home = std::getenv("HOME");
        return std::filesystem::path(home && *home ? home : "/tmp") / ".local/share/zeqbt/machine";
    }());
    return root;
}

}  // namespace

std::filesystem::path MachineRoot() {
    std::lock_guard lk(g_machineLock);
    return Root();
}

void SetMachineRoot(const std::filesystem::path& root) {
    std::lock_guard lk(g_machineLock);
    Root() = std::filesystem::absolute(root);
    ::setenv("ZEQ_ROOT", Root().c_str(), 1);
}

std::string MachineObjectPrefix(const std::filesystem::path& root) {
    std::error_code ec;
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(root, ec);
    // FNV-1a over the root: a short, stable name part that tells machines apart.
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : (ec ? root : canonical).string()) {
        h = (h ^ c) * 0x100000001b3ull;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "zeq-%016llx", static_cast<unsigned long long>(h));
    return buf;
}

std::string MachineObjectPrefix() { return MachineObjectPrefix(MachineRoot()); }

}  // namespace zeq
