#pragma once
// hemi_test_peer as a real process of the machine, optionally as another Linux user: lines to its
// input, lines from its output, every wait bounded (ten seconds of real time).
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/tests/piped_process.h"

namespace zeq::hemi::test {

struct Credentials {
    uid_t uid;
    gid_t gid;  // the only group: no supplementary ones
};

class Peer : public zeq::test::PipedProcess {
public:
    explicit Peer(const std::vector<std::string>& args, std::optional<Credentials> as = std::nullopt)
        : PipedProcess(PEER_PATH, args, as ? std::optional(std::pair{as->uid, as->gid}) : std::nullopt) {}
    ~Peer() {
        CloseInput();
        if (Pid() > 0 && Wait() < 0) {
            ADD_FAILURE() << "peer did not end";
        }
    }

    // The next line of output; "" when none came within ten seconds or the output ended.
    std::string ReadLine() { return Line().value_or(""); }
};

}  // namespace zeq::hemi::test
