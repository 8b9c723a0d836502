// Process objects: the system process and the user processes the system host acts for.
#include "platform/kernel/requestor.h"

#include <new>

#include "platform/kernel/iointernal.h"

namespace zeq::kernel {
namespace {

constexpr ULONG_PTR kSystemProcessId = 4;

// Process objects are built with placement new, so the destructor has to be called by hand to
// release the image path string. The object's own memory is not freed here.
void DeleteProcess(PVOID object) {
    static_cast<EPROCESS*>(object)->~EPROCESS();
}

OBJECT_TYPE g_processType{"Process", 0x636F7250 /* "Proc" */, DeleteProcess};

// The process the thread acts for; null for the system process.
thread_local PEPROCESS t_process = nullptr;

// Created on first use; the language runs the initialiser once even if several threads arrive
// together.
PEPROCESS SystemProcess() {
    static PEPROCESS system = [] {
        auto* process = new (CreateObject(&g_processType, sizeof(EPROCESS), false)) EPROCESS;
        process->id = reinterpret_cast<HANDLE>(kSystemProcessId);
        return process;
    }();
    return system;
}

}  // namespace

// Unlike PsGetCurrentProcess, answers null when the thread is not attached.
PEPROCESS AttachedProcess() {
    return t_process;
}

}  // namespace zeq::kernel

using namespace zeq::kernel;

PEPROCESS PsGetCurrentProcess() {
    return t_process != nullptr ? t_process : SystemProcess();
}

HANDLE PsGetCurrentProcessId() {
    return PsGetCurrentProcess()->id;
}

PEPROCESS PsGetSystemProcess() {
    return SystemProcess();
}

PEPROCESS IoGetRequestorProcess(PIRP Irp) {
    return Irp->IoManager.RequestorProcess != nullptr ? Irp->IoManager.RequestorProcess
                                                      : SystemProcess();
}

// The id is kept as a HANDLE and is narrowed to 32 bits by way of an integer of pointer size.
ULONG IoGetRequestorProcessId(PIRP Irp) {
    return static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(IoGetRequestorProcess(Irp)->id));
}

namespace zeq {

PEPROCESS CreateProcessObject(const ProcessIdentity& identity) {
    PVOID memory = CreateObject(&g_processType, sizeof(EPROCESS));
    if (memory == nullptr) {
        return nullptr;
    }
    auto* process = new (memory) EPROCESS;
    process->id = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(identity.processId));
    // A std::string cannot be built from null, so a missing path becomes an empty one.
    process->imagePath = identity.imagePath != nullptr ? identity.imagePath : "";
    process->uid = identity.uid;
    process->gid = identity.gid;
    // ProcessImagePath and ProcessPrincipal answer for a process only when this is set.
    process->user = true;
    return process;
}

const char* ProcessImagePath(PEPROCESS process) {
    return process->user ? process->imagePath.c_str() : nullptr;
}

// Leaves uid and gid untouched when it answers false.
bool ProcessPrincipal(PEPROCESS process, uint32_t* uid, uint32_t* gid) {
    if (!process->user) {
        return false;
    }
    *uid = process->uid;
    *gid = process->gid;
    return true;
}

// Remembers the process attached before, so scopes can nest, and takes a reference so that the
// process outlives the scope even if its creator lets go of it.
ProcessAttachment::ProcessAttachment(PEPROCESS process) : m_previous(t_process) {
    ObReferenceObject(process);
    t_process = process;
}

// Must run on the thread that attached, and nested scopes must end in reverse order, because it
// takes the process to release from the thread's own variable. The previous process is put back
// first: the dereference may delete the object, which must not be current by then.
ProcessAttachment::~ProcessAttachment() {
    PEPROCESS process = t_process;
    t_process = m_previous;
    ObDereferenceObject(process);
}

}  // namespace zeq
