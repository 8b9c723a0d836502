#pragma once
// The machine: one installed suite, held in one root directory (registry, event log, drives,
// log files, the system host's socket). ZEQ_ROOT names it; a person's default lies under
// ~/.local/share/zeqbt/machine; tests set their own temporary root.
#include <filesystem>
#include <string>

namespace zeq {

std::filesystem::path MachineRoot();

// Sets the root for this process (and for the processes it starts, through ZEQ_ROOT).
void SetMachineRoot(const std::filesystem::path& root);

// The part every POSIX shared-memory name of a machine begins with: "zeq-" and 16 hex digits of
// a hash of the machine's canonical root, so that two machines on one Linux host never meet.
std::string MachineObjectPrefix(const std::filesystem::path& root);
std::string MachineObjectPrefix();  // of MachineRoot()

}  // namespace zeq
