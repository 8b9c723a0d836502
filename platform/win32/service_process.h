#pragma once
// Whether this process is a service program: one that started its service control dispatcher
// (StartServiceCtrlDispatcherA with a table), whether or not the manager took it. Its windows
// live apart from the users' desktop (platform/ui).
namespace zeq::win32 {

bool IsServiceProcess();

}  // namespace zeq::win32
