#pragma once
// An access token: the identity of the process it was opened for (its effective user and group
// and its supplementary groups, as they were then). Inside the Win32 core only.
#include <sys/types.h>

#include <optional>
#include <vector>

#include "platform/win32/handle_table.h"

namespace zeq::win32 {

struct Identity {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
};

// This process's identity.
Identity OwnIdentity();
// The identity of another process from /proc; nullopt when it is gone.
std::optional<Identity> IdentityOf(pid_t pid);

class Token final : public HandleObject {
public:
    // `ofThisProcess`: the token of this very process (its privileges are the process's).
    explicit Token(Identity identity, bool ofThisProcess = false)
        : m_identity(std::move(identity)), m_ofThisProcess(ofThisProcess) {}
    uid_t Uid() const { return m_identity.uid; }
    const Identity& Who() const { return m_identity; }
    bool OfThisProcess() const { return m_ofThisProcess; }

private:
    const Identity m_identity;
    const bool m_ofThisProcess;
};

}  // namespace zeq::win32
