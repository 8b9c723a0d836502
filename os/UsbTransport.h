#pragma once
// The USB transports: CUsbTransport moves ACL data over the bulk pipes of the adapter's first
// interface; CUsbHciTransport adds HCI commands (class requests), HCI events (interrupt in) and
// SCO data over the isochronous pipes of the second interface. Every finished request reaches the
// stack through its completion or error callback under the stack lock, followed by a wake of the
// stack thread.
#include "os/CUSBD.h"
#include "os/Transport.h"

class CUsbTransport : public CTransport {
public:
    // The CUSBD goes to the lower device; Status() tells whether it could be made.
    explicit CUsbTransport(PDEVICE_OBJECT lower);
    // PASSIVE_LEVEL: waits until every submitted request has finished (aborting what is still at
    // the bus), then frees the CUSBD.
    ~CUsbTransport() override;

    NTSTATUS Status() const { return m_usbd != nullptr ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES; }
    CUSBD* Usbd() const { return m_usbd; }

    ULONG SelectAlternate(ULONG alternate) override;
    ULONG Start(TransportCompletion completion, TransportError error) override;
    ULONG Stop() override;
    TransportRequest* AllocRequest(ULONG kind, ULONG size) override;
    VOID FreeRequest(TransportRequest* request) override;
    ULONG MaxRequestSize() override { return 0x10000; }
    ULONG MaxTransfer(ULONG type) override;
    ULONG QueueDepth(ULONG type) override;
    VOID Submit(TransportRequest* request) override;
    ULONG AbortPipe(ULONG type) override;
    BOOLEAN IsConfigured() override { return m_configuration != kNoConfiguration; }
    ULONG AbortAll() override;
    NTSTATUS SetConfiguration(LONG value) override;

protected:
    static constexpr UCHAR kNoConfiguration = 0xFF;
    using SubmitHandler = VOID (CUsbTransport::*)(TransportRequest* request);

    // The pipes of the selected configuration by endpoint; STATUS_DEVICE_CONFIGURATION_ERROR when
    // one the transport needs is missing.
    virtual NTSTATUS TakePipes(PUSBD_INTERFACE_INFORMATION first, PUSBD_INTERFACE_INFORMATION second);
    VOID ClearPipes();
    static USBD_PIPE_HANDLE PipeOf(PUSBD_INTERFACE_INFORMATION info, UCHAR endpoint);

    // Reports a finished transfer of the request's type to the stack (status of its URB, bytes
    // transferred) and wakes the stack thread.
    VOID Finished(TransportRequest* request, NTSTATUS status, ULONG length);
    // Stops what is outstanding of the type at the bus (AbortPipe's poll calls it).
    virtual VOID SendAbort(ULONG type);
    // Bulk and interrupt in: one packet into the request's data.
    VOID SubmitBulkIn(TransportRequest* request);
    VOID WaitForTransfers();

    CUSBD* m_usbd;
    UCHAR m_configuration = kNoConfiguration;
    ULONG m_types = 2;  // the types this transport serves, from 0
    USBD_PIPE_HANDLE m_pipe[kTransportRequestTypes] = {};
    LONG volatile m_aborting[kTransportRequestTypes] = {};
    LONG volatile m_pending[kTransportRequestTypes] = {};
    LONG volatile m_cancelled[kTransportRequestTypes] = {};
    SubmitHandler m_submit[kTransportRequestTypes] = {};

private:
    NTSTATUS Configure(UCHAR value);
    VOID SubmitAclOut(TransportRequest* request);
    static VOID BulkDone(USBD_PIPE_HANDLE pipe, NTSTATUS status, PVOID buffer, ULONG length, PVOID request);
};

class CUsbHciTransport : public CUsbTransport {
public:
    explicit CUsbHciTransport(PDEVICE_OBJECT lower);
    ~CUsbHciTransport() override;

    ULONG SelectAlternate(ULONG alternate) override;

protected:
    NTSTATUS TakePipes(PUSBD_INTERFACE_INFORMATION first, PUSBD_INTERFACE_INFORMATION second) override;
    VOID SendAbort(ULONG type) override;

private:
    VOID SubmitCommand(TransportRequest* request);
    VOID SendNextCommand();
    VOID SubmitIso(TransportRequest* request);
    static VOID CommandDone(NTSTATUS status, PVOID request);
    static VOID IsoDone(CUSBD::IsoResult* result);

    // Commands wait here while one is at the bus, oldest first.
    CSpinLock m_commandLock;
    LIST_ENTRY m_commands;
    BOOLEAN m_commandBusy = FALSE;
};

// The marker the command type's pipe entry holds while a configuration is selected: the command
// goes over the default control pipe, which has no handle of its own.
inline USBD_PIPE_HANDLE const kCommandPipeMarker = reinterpret_cast<USBD_PIPE_HANDLE>(0xAFFEBABE);
