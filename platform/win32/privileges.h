#pragma once
// The privileges this process enabled in its own token (AdjustTokenPrivileges, security.h).
// Inside the platform only.
namespace zeq::win32 {

// The shutdown privilege is enabled: the process may ask for the machine's restart.
bool ShutdownPrivilegeEnabled();

}  // namespace zeq::win32
