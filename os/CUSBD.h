#pragma once
// The USB access object: URBs to the bus driver below the device, built in memory from three
// stores, transfers serialised per pipe on an EHCI host controller, and completions handed to
// the caller's callbacks, through DPCs bound to processor 0 when the processor-pinning flag asks.
#include "os/store.h"
#include "os/sync.h"
#include "os/timer.h"
#include "platform/usb/usb.h"

// The packets one isochronous transfer carries at most.
constexpr ULONG kUsbdMaxIsoPackets = 32;
// A class request (an HCI command) not completed by then is cancelled and fails.
constexpr ULONG kUsbdControlTimeoutMs = 3000;
// The records of EHCI's per-pipe serialisation, unless the owner asks for fewer: a transfer takes
// the record of its pipe, else the first free one, else the last, shared by the pipes beyond.
constexpr ULONG kUsbdPipeRecords = 3;

class CUSBD : public CPoolObject {
public:
    // Bulk and interrupt transfers: (pipe, status, buffer, bytes transferred, request).
    using BulkCallback = VOID (*)(USBD_PIPE_HANDLE pipe, NTSTATUS status, PVOID buffer, ULONG length,
                                  PVOID request);
    struct IsoResult {
        NTSTATUS status;
        PVOID request;
        PVOID buffer;
        ULONG goodPackets;
        UCHAR packetGood[kUsbdMaxIsoPackets];  // 1 = the packet is good
    };
    using IsoCallback = VOID (*)(IsoResult* result);
    // Class requests: the outcome of the request's URB (STATUS_IO_TIMEOUT when it timed out).
    using ControlCallback = VOID (*)(NTSTATUS status, PVOID request);

    // At PASSIVE_LEVEL: asks the bus for the host controller and detects EHCI. DPC mode when
    // asked and the processor-pinning flag is set. pipeRecords: 1 to kUsbdPipeRecords.
    CUSBD(PDEVICE_OBJECT lower, BOOLEAN dpcMode, ULONG pipeRecords = kUsbdPipeRecords);
    // Cancels the outstanding class request and waits (PASSIVE_LEVEL) until every transfer has
    // completed and its callback returned: nothing completes into a freed object.
    ~CUSBD();
    CUSBD(const CUSBD&) = delete;
    CUSBD& operator=(const CUSBD&) = delete;

    BOOLEAN Ehci() const { return m_ehci; }
    BOOLEAN DpcMode() const { return m_dpcMode; }
    USBD_CONFIGURATION_HANDLE Configuration() const { return m_configuration; }

    // The callback runs once for every call, also when the transfer could not be started
    // (STATUS_INSUFFICIENT_RESOURCES, answered too). STATUS_PENDING while queued on the pipe.
    NTSTATUS BulkTransfer(USBD_PIPE_HANDLE pipe, PVOID buffer, ULONG length, ULONG flags, BulkCallback callback,
                          PVOID request);
    // count <= kUsbdMaxIsoPackets packets of size bytes, started as soon as possible. The callback
    // runs once for every call, also for a count of 0 or above kUsbdMaxIsoPackets
    // (STATUS_INVALID_PARAMETER) and when the transfer could not be started.
    NTSTATUS IsoTransfer(USBD_PIPE_HANDLE pipe, PVOID buffer, ULONG count, ULONG size, ULONG flags,
                         IsoCallback callback, PVOID request);
    // ABORT_PIPE, not waited for.
    NTSTATUS AbortPipe(USBD_PIPE_HANDLE pipe);
    // A class request to the device with the buffer as OUT data; the callback reports its outcome.
    // A request still outstanding is cancelled first.
    NTSTATUS SendClassRequest(UCHAR code, PVOID buffer, ULONG length, ControlCallback callback, PVOID request);
    // Cancels the outstanding class request, if any.
    VOID CancelClassRequest();
    // PASSIVE_LEVEL: *length in = buffer size, out = bytes read.
    NTSTATUS GetDescriptor(UCHAR type, UCHAR index, USHORT language, PVOID buffer, PULONG length);
    // PASSIVE_LEVEL: the list (listLength bytes of interface entries) gets the pipe handles.
    NTSTATUS SelectConfiguration(PUSB_CONFIGURATION_DESCRIPTOR descriptor, PUSBD_INTERFACE_INFORMATION list,
                                 ULONG listLength);
    NTSTATUS SelectInterface(PUSBD_INTERFACE_INFORMATION info);
    NTSTATUS Unconfigure();
    // Sends the URB and waits (PASSIVE_LEVEL); STATUS_UNSUCCESSFUL when the IRP succeeded but the
    // URB failed.
    NTSTATUS SubmitUrbSync(PURB urb);
    // PASSIVE_LEVEL: IOCTL_INTERNAL_USB_CYCLE_PORT, waited for: the device is enumerated anew.
    NTSTATUS CyclePort();
    // PASSIVE_LEVEL: the machine's HCI capture for this device (IOCTL_INTERNAL_ZEQ_HCI_CAPTURE);
    // STATUS_NOT_SUPPORTED when the machine captures nothing.
    NTSTATUS QueryHciCapture(ZEQ_HCI_CAPTURE* sink);

private:
    // An internal control with Parameters.Others.Argument1, sent and waited for.
    NTSTATUS InternalControlSync(ULONG code, PVOID argument);
    struct PipeRecord {
        USBD_PIPE_HANDLE pipe;
        LONG count;  // transfers in flight and waiting
        LIST_ENTRY waiting;
    };
    struct BulkContext;
    struct IsoContext;
    enum class BulkKind : UCHAR { kTransfer, kClassRequest };

    VOID DetectEhci();
    PIRP NewIrp();
    BulkContext* NewBulkContext(BulkKind kind, USBD_PIPE_HANDLE pipe, PVOID buffer, PVOID request);
    VOID FreeIrp(PIRP irp);
    VOID SendToBus(PIRP irp, PURB urb, PIO_COMPLETION_ROUTINE routine, PVOID context);
    PipeRecord* RecordOf(USBD_PIPE_HANDLE pipe);
    NTSTATUS StartBulk(BulkContext* context);
    VOID PipeDone(USBD_PIPE_HANDLE pipe);
    VOID FinishBulk(BulkContext* context);
    VOID FinishIso(IsoContext* context);
    // A transfer whose callback has returned.
    VOID Finished() { InterlockedDecrement(&m_inFlight); }
    IsoContext* NewIsoContext();
    VOID TimeOutCommand();

    static NTSTATUS BulkDone(PDEVICE_OBJECT, PIRP irp, PVOID context);
    static NTSTATUS IsoDone(PDEVICE_OBJECT, PIRP irp, PVOID context);
    static NTSTATUS AbortDone(PDEVICE_OBJECT, PIRP irp, PVOID context);
    static NTSTATUS SyncDone(PDEVICE_OBJECT, PIRP irp, PVOID context);
    static VOID BulkDpc(PKDPC, PVOID context, PVOID, PVOID);
    static VOID IsoDpc(PKDPC, PVOID context, PVOID, PVOID);
    static VOID CommandTimer(PKDPC, PVOID context, PVOID, PVOID);

    PDEVICE_OBJECT m_lower;
    CStore m_bulkStore;
    CStore m_isoStore;
    CStore m_irpStore;
    USBD_CONFIGURATION_HANDLE m_configuration = nullptr;
    BOOLEAN m_ehci = FALSE;
    BOOLEAN m_dpcMode;
    CSpinLock m_pipeLock;
    ULONG m_pipeRecords;  // of m_pipes in use
    PipeRecord m_pipes[kUsbdPipeRecords];
    CInterlockedList m_bulkDone;
    CInterlockedList m_isoDone;
    CDpc m_bulkDpc;
    CDpc m_isoDpc;
    CSpinLock m_commandLock;
    PIRP m_command = nullptr;  // the outstanding class request
    LONG volatile m_inFlight = 0;  // transfers whose callback has not returned yet
    BOOLEAN m_commandTimedOut = FALSE;
    CTimer m_commandTimer;
};
