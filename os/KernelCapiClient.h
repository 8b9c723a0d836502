#pragma once
// A CAPI application of the driver itself: registered with the CAPI core like any application, in
// CAPI 2.0, and told of its messages by a work item that calls the owner's message-received
// operation on a system worker thread.
#include "os/CapiCore.h"

class CKernelCapiClient : public CPoolObject {
public:
    CKernelCapiClient();
    // The owner waits for the work (DrainWork) before its own members go; this only releases.
    virtual ~CKernelCapiClient();
    CKernelCapiClient(const CKernelCapiClient&) = delete;
    CKernelCapiClient& operator=(const CKernelCapiClient&) = delete;

    // Allocates the data area (messageBufferSize + maxLogicalConnection x maxBDataBlocks x
    // maxBDataLen bytes), registers it with the core and binds the client's sink to the ApplID.
    // 0x1008 when registered already; else the core's info.
    USHORT Register(ULONG messageBufferSize, ULONG maxLogicalConnection, ULONG maxBDataBlocks,
                    ULONG maxBDataLen);
    // Releases the ApplID (the core frees the data area). 0x1101 when not registered.
    USHORT Release();
    // Forgets the ApplID without a release, its sink unbound: for a client that goes while its
    // controller, parked or stopping, cannot answer a release. The core releases the application
    // when it is torn down.
    VOID Abandon();
    // Puts the message with the client's ApplID in it. 0x1101 when not registered.
    USHORT Put(PVOID message);
    // The next message of the queue (its ApplID field the client's), valid until the next Get or
    // the release: *message, info 0; else the info (0x1104: none waits).
    USHORT Get(PUCHAR* message);
    // From the core's notification (stack thread): queues the work item while the ApplID exists.
    VOID Notify();

    USHORT ApplId() const { return static_cast<USHORT>(m_applId); }

protected:
    // The work item's routine: messages wait (system worker thread, PASSIVE_LEVEL).
    virtual VOID OnMessageReceived() = 0;
    // Waits until no run of the work item is queued or running; later notifications queue none.
    // The owner's destructor calls it.
    VOID DrainWork();

private:
    static LONG MessageWork(CWorkItem* item, PVOID context, ULONG word1, ULONG word2);

    LONG volatile m_applId = 0;
    CWorkItem m_work{MessageWork, DelayedWorkQueue, TRUE};
    IO_REMOVE_LOCK m_runs;  // one hold per queued run
    BOOLEAN m_drained = FALSE;
};
