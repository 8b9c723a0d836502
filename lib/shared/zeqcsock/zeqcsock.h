#pragma once
// zeqcsock: the utility library that the main client, the PAN application and zeqhemi import by
// name: named shared memory with a cross-process lock, named semaphores, trace and error log
// files, a registry walk, and the host's DNS server list.
//
// Blocks and semaphores are named objects of the machine (segment.h holds their access rules:
// 0600 for their creator, SYSTEM's 0660 for the Administrators; an opener trusts only its own
// user's and SYSTEM's). A block lives while any handle is open; a new one is all zero. Its lock
// is a robust process-shared mutex: when a holder died, the next taker gets the block anyway
// (cmmap_lock_recovering tells it so). Time-outs run on the process clock (platform/base/clock.h).
//
// Log files lie in the machine's log folder ($ZEQ_ROOT/log), mode 0600:
//   <program>-error.log   errmsg lines           (seterrlogmaxsize, default 1 MiB)
//   <program>-info.log    debugmsg lines         (setinfologmaxsize, default 1 MiB)
// A file that would outgrow its limit is renamed to "<file>.old" (replacing the previous one) and
// started again, so each file stays within its limit. Each line: "YYYY-MM-DD hh:mm:ss.mmm
// [pid] text", a debugmsg line with its channel's name after the pid.
#include "platform/win32/windows.h"

struct CsockBlock;
struct CsockSemaphore;
struct CsockDebugChannel;

using CMMAP_HANDLE = CsockBlock*;
using CSEM_HANDLE = CsockSemaphore*;
using DEBUG_HANDLE = CsockDebugChannel*;

// regenumvalues' callback: one call per value, in the key's order.
using REGENUMVALUES_CALLBACK = void (*)(const char* name, DWORD type, const BYTE* data, DWORD size, void* context);

// ctrlerrmsg's control bits.
inline constexpr DWORD CSOCK_ERR_TO_FILE = 0x0001;      // errmsg lines to the error log (the default)
inline constexpr DWORD CSOCK_ERR_TO_STDERR = 0x0002;    // ... and to standard error
inline constexpr DWORD CSOCK_ERR_TO_INFOLOG = 0x1000;   // ... and into the info log, among the trace

extern "C" {

// Shared memory. size is the caller's part; a name already open with a smaller size is refused.
CMMAP_HANDLE cmmap_mapmem(const char* name, DWORD size);
void* cmmap_lock(CMMAP_HANDLE handle);
void cmmap_unlock(CMMAP_HANDLE handle);
void cmmap_unmap(CMMAP_HANDLE handle);

// Semaphores: a count from 0 to its maximum. csem_p_* and csem_v answer 0 on success; csem_v
// fails when the count is at its maximum. csem_free answers 1 when it freed, 0 for null.
CSEM_HANDLE csem_alloc(LONG initialCount, LONG maximumCount, const char* name);
int csem_free(CSEM_HANDLE handle);
int csem_p_nowait(CSEM_HANDLE handle);
int csem_p_with_timeout(CSEM_HANDLE handle, DWORD milliseconds);  // INFINITE waits without end
int csem_v(CSEM_HANDLE handle);

// Frees what the library or zeqhemi handed out (malloc'd memory).
void cbcontext_free(void* pointer);

// Logging. A channel is on while the debug switch of its name (case ignored) is nonzero;
// bDebugOutput is 1 while any switch is nonzero. debug_init_handles applies the switches to every
// channel and opens the log files anew under the current program name and limits.
void setpgmname(const char* programName);
void debug_init_handles();
DEBUG_HANDLE debug_gethandle(const char* channelName);
void debug_set(const char* switchName, int value);
void debugmsg(DEBUG_HANDLE handle, const char* format, ...) __attribute__((format(printf, 2, 3)));
extern int bDebugOutput;
void errmsg(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ctrlerrmsg(DWORD control);
void seterrlogmaxsize(DWORD bytes);   // 0 restores the default
void setinfologmaxsize(DWORD bytes);  // 0 restores the default

// Calls back once per value of HKEY_LOCAL_MACHINE\keyPath. The number of values, or -1 when the
// key cannot be opened or read.
int regenumvalues(const char* keyPath, REGENUMVALUES_CALLBACK callback, void* context);

// The host's DNS servers: the IPv4 "nameserver" lines of /etc/resolv.conf, in their order (the
// resolver's preference). dns_getservers fills up to max addresses in host byte order and
// answers how many there are, or -1 when the file cannot be read. dns_setservers replaces those
// lines by the servers of a comma-separated dotted list ("" removes them), where the first of them
// stood; every other line stays. The file is rewritten in place (never replaced), as a network
// namespace's own copy is a file mounted over it. 0, or -1 (the file unchanged) when the list is
// malformed or the file cannot be read or written.
int dns_getservers(DWORD* servers, int max);
int dns_setservers(const char* list);

// Beyond the utility interface, for zeqhemi's channels:
// cmmap_lock that also tells (*ownerDied = 1) when the previous holder died holding the lock, so
// that the caller resets what it may have left half written.
void* cmmap_lock_recovering(CMMAP_HANDLE handle, int* ownerDied);
// Nonzero when process pid maps this very block and the caller may signal it: the same Linux
// user, or the caller is the machine's SYSTEM.
int cmmap_member_signalable(CMMAP_HANDLE handle, DWORD pid);

}  // extern "C"
