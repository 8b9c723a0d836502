#pragma once
// A second process of the machine for the tests of windows across processes: the window peer
// (window_peer.cpp) started with its stdin and stdout on pipes. Closing its stdin ends it.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/tests/piped_process.h"
#include "platform/ui/winuser.h"

namespace zeq::ui::test {

class PeerProcess : public zeq::test::PipedProcess {
public:
    // Starts the peer with these arguments; `asUser` runs it as that Linux account (uid, gid).
    explicit PeerProcess(const std::vector<std::string>& args,
                         std::optional<std::pair<uid_t, gid_t>> asUser = std::nullopt)
        : PipedProcess(UI_WINDOW_PEER, args, asUser) {}

    // The window of a "window" peer, from its "ready" line.
    HWND Window() {
        const std::optional<std::string> line = Line();
        unsigned long handle = 0;
        int pid = 0;
        if (!line || std::sscanf(line->c_str(), "ready %lx %d", &handle, &pid) != 2) {
            return nullptr;
        }
        return reinterpret_cast<HWND>(static_cast<uintptr_t>(handle));
    }
};

}  // namespace zeq::ui::test
