#pragma once
// The logon after the machine's restart: the programs that HKLM
// "Software\Microsoft\Windows\CurrentVersion\Run" names start as the user who asked for the
// restart, once the host serves, each in a session of its own and left to itself (the host does
// not wait for them).
#include <sys/types.h>

#include <cstddef>

#include "platform/registry/registry.h"

namespace zeq::syshost {

// The number of programs started. A value that names no program, or a user the host cannot act
// as (another user than its own, unless it runs as root), is traced and passed over.
size_t StartRunPrograms(reg::Registry& registry, uid_t uid);

}  // namespace zeq::syshost
