#pragma once
// Processes as the kernel sees them: the requestor of an I/O request.
//
// Kernel code runs in the system process unless its thread acts for a user process: the system
// host, serving a request of a user process, attaches its thread to a process object that records
// the process id, its image path (Windows form, "C:\...\name.exe") and its principal, and issues
// the request from there. Dispatch routines that run on that thread (the top of the stack, before
// the request is queued anywhere) see that process as the current one; IRPs allocated there carry
// it as their requestor.
#include "platform/base/wintypes.h"
#include "platform/kernel/io.h"

// The process the calling thread acts for: a user process while the system host issues a
// request for it, else the system process.
PEPROCESS PsGetCurrentProcess();
HANDLE PsGetCurrentProcessId();
PEPROCESS PsGetSystemProcess();

// The process an IRP was allocated for (its requestor), or the system process.
PEPROCESS IoGetRequestorProcess(PIRP Irp);
ULONG IoGetRequestorProcessId(PIRP Irp);

namespace zeq {

// What the system host knows of a user process from its socket peer.
struct ProcessIdentity {
    ULONG processId;
    const char* imagePath;  // Windows form, ANSI; copied
    uint32_t uid;           // the principal: the Linux user and group the process runs as
    uint32_t gid;
};

// A process object for a user process (one reference, dropped with ObDereferenceObject), or
// null without memory.
PEPROCESS CreateProcessObject(const ProcessIdentity& identity);

// The image path of a user process (valid while the process object lives), null for the system
// process.
const char* ProcessImagePath(PEPROCESS process);
// The principal: uid and gid of a user process; false for the system process.
bool ProcessPrincipal(PEPROCESS process, uint32_t* uid, uint32_t* gid);

// Makes the calling thread act for the process for the scope (nests; the process stays
// referenced meanwhile).
class ProcessAttachment {
public:
    explicit ProcessAttachment(PEPROCESS process);
    ~ProcessAttachment();
    ProcessAttachment(const ProcessAttachment&) = delete;
    ProcessAttachment& operator=(const ProcessAttachment&) = delete;

private:
    PEPROCESS m_previous;
};

}  // namespace zeq
