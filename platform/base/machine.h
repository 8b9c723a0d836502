#pragma once
// The machine: one installed suite, held in one root directory (registry, event log, drives,
// log files, the system host's socket). ZEQ_ROOT names it; a person's default lies under
// ~/.local/share/zeqbt/machine; tests set their own temporary root.
#include <filesystem>

namespace zeq {

std::filesystem::path MachineRoot();

// Sets the root for this process (and for the processes it starts, through ZEQ_ROOT).
void SetMachineRoot(const std::filesystem::path& root);

}  // namespace zeq
