#pragma once
// System threads.
#include "platform/kernel/ob.h"

using PKSTART_ROUTINE = VOID (*)(PVOID StartContext);

struct CLIENT_ID {
    HANDLE UniqueProcess;
    HANDLE UniqueThread;
};
using PCLIENT_ID = CLIENT_ID*;

#ifndef THREAD_ALL_ACCESS
#define THREAD_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0xFFFF)
#endif

// The thread object type, for ObReferenceObjectByHandle (pass *PsThreadType).
extern POBJECT_TYPE* PsThreadType;

// Starts StartRoutine(StartContext) on a new thread at PASSIVE_LEVEL, priority 8, and answers a
// kernel handle to its thread object. The thread object is signalled when the thread ends (its
// routine returns or it calls PsTerminateSystemThread). ProcessHandle, ObjectAttributes and
// ClientId may be null. STATUS_INSUFFICIENT_RESOURCES when the thread object cannot be allocated
// (from pool, tag "Thre", so pool fault injection reaches it) or the thread cannot start.
NTSTATUS PsCreateSystemThread(PHANDLE ThreadHandle, ULONG DesiredAccess,
                              POBJECT_ATTRIBUTES ObjectAttributes, HANDLE ProcessHandle,
                              PCLIENT_ID ClientId, PKSTART_ROUTINE StartRoutine,
                              PVOID StartContext);
// Ends the calling system thread (does not return). It must be at PASSIVE_LEVEL (a bugcheck
// otherwise). On a thread the executive did not create it answers STATUS_INVALID_PARAMETER.
NTSTATUS PsTerminateSystemThread(NTSTATUS ExitStatus);

PETHREAD PsGetCurrentThread();
// Thread ids are multiples of 4, unique for the life of the process.
HANDLE PsGetCurrentThreadId();

enum THREADINFOCLASS {
    ThreadBasicInformation,
    ThreadTimes,
    ThreadPriority,
    ThreadBasePriority,
    ThreadAffinityMask,
};

// ThreadPriority (a KPRIORITY) and ThreadAffinityMask (a KAFFINITY, a non-empty subset of the
// active processors, else STATUS_INVALID_PARAMETER) are recorded on the thread object and read
// back by tests (zeq::ThreadPriority, zeq::ThreadAffinity); the Linux thread is not pinned.
// A wrong length is STATUS_INFO_LENGTH_MISMATCH, another class STATUS_INVALID_INFO_CLASS.
NTSTATUS ZwSetInformationThread(HANDLE ThreadHandle, THREADINFOCLASS ThreadInformationClass,
                                PVOID ThreadInformation, ULONG ThreadInformationLength);
