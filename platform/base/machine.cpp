#include "platform/base/machine.h"

#include <cstdlib>
#include <mutex>

namespace zeq {
namespace {

std::mutex g_lock;

std::filesystem::path& Root() {
    static std::filesystem::path root = [] {
        if (const char* env = std::getenv("ZEQ_ROOT"); env && *env) {
            return std::filesystem::path(env);
        }
        const char* home = std::getenv("HOME");
        return std::filesystem::path(home && *home ? home : "/tmp") / ".local/share/zeqbt/machine";
    }();
    return root;
}

}  // namespace

std::filesystem::path MachineRoot() {
    std::lock_guard lk(g_lock);
    return Root();
}

void SetMachineRoot(const std::filesystem::path& root) {
    std::lock_guard lk(g_lock);
    Root() = std::filesystem::absolute(root);
    ::setenv("ZEQ_ROOT", Root().c_str(), 1);
}

}  // namespace zeq
