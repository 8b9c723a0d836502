#pragma once
// A test's temporary folder goes with the shared memory of every machine rooted in it: the folders
// of a machine's object names (without a system host) live in /dev/shm under names made from its
// root, and outlive the folder unless removed with it.
#include <stdlib.h>

#include <filesystem>
#include <set>
#include <string>
#include <system_error>

#include "platform/base/machine.h"

namespace zeq::test {

// Removes the shared memory of the machines rooted at folder or at any folder under it, then the
// folder with all it holds. Processes still attached to a machine keep their mappings.
inline void RemoveMachineFolder(const std::filesystem::path& folder) {
    if (folder.empty()) {
        return;
    }
    std::error_code ec;
    std::set<std::string> prefixes{MachineObjectPrefix(folder)};
    const auto options = std::filesystem::directory_options::skip_permission_denied;
    for (std::filesystem::recursive_directory_iterator it(folder, options, ec), end; !ec && it != end;
         it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            prefixes.insert(MachineObjectPrefix(it->path()));
        }
    }
    const size_t length = prefixes.begin()->size();  // every prefix is as long
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ec)) {
        const std::string name = entry.path().filename().string();
        if (prefixes.contains(name.substr(0, length))) {
            std::filesystem::remove_all(entry.path(), ec);
        }
    }
    std::filesystem::remove_all(folder, ec);
}

// The process's machine in a new folder "/tmp/<name>-XXXXXX": made its root on construction, removed
// with its shared memory on destruction (for a harness, a static that goes at the process's end).
class OwnMachine {
public:
    explicit OwnMachine(const std::string& name) {
        std::string pattern = "/tmp/" + name + "-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) {
            m_root = pattern;
            SetMachineRoot(m_root);
        }
    }
    ~OwnMachine() { RemoveMachineFolder(m_root); }
    OwnMachine(const OwnMachine&) = delete;
    OwnMachine& operator=(const OwnMachine&) = delete;

private:
    std::filesystem::path m_root;
};

}  // namespace zeq::test
