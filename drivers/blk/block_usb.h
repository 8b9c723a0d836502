#pragma once
// The older adapter's USB interface under the block layer: its device descriptor, the selected
// configuration with its two bulk pipes (0x01 write, 0x82 read), the open flag, the hard-error
// flag, one write in flight at most and two reads posted into a 16384-byte receive area.
//
// Configuration index 0 is the loader (it takes the firmware file on the write pipe), index 1 the
// running firmware (the block protocol on both pipes). A write whose length is a non-zero
// multiple of the 64-byte bulk packet is ended by a zero-length packet (USB 2.0, 5.8.3).
#include "drivers/blk/block_device.h"
#include "os/CUSBD.h"
#include "os/sync.h"
#include "os/workitem.h"

// No configuration selected.
constexpr UCHAR kBlockNoConfiguration = 0xFF;
constexpr UCHAR kBlockLoaderConfiguration = 0;
constexpr UCHAR kBlockRuntimeConfiguration = 1;
// The write buffer: the block layer fills at most this much per write.
constexpr ULONG kBlockWriteBuffer = 1024;
// The USB access object of this driver keeps two pipe records for EHCI's per-pipe serialisation.
constexpr ULONG kBlockPipeRecords = 2;

class CBlockUsb : public CBlockPipe {
public:
    // Takes the USB access object; reads the device descriptor (its values stay 0 when it cannot
    // be read), registers as the driver's device (a second one: STATUS_UNSUCCESSFUL) and selects
    // the loader configuration. Status() holds the outcome.
    explicit CBlockUsb(CUSBD* usbd);
    // Unregisters and releases the USB access object; the owner has ended the I/O (Shutdown).
    ~CBlockUsb() override;

    NTSTATUS Status() const { return m_status; }
    // Selecting the index already selected does nothing; kBlockNoConfiguration deselects.
    NTSTATUS SelectConfiguration(UCHAR index);
    UCHAR Configuration() const { return m_configuration; }
    // The configuration is forgotten without a request to the device (after a port cycle).
    VOID ForgetConfiguration();
    // PASSIVE_LEVEL: a synchronous bulk write on the write pipe.
    NTSTATUS WriteSync(const VOID* data, ULONG length);
    // PASSIVE_LEVEL: a vendor request to the device (host to device, no data).
    NTSTATUS VendorRequest(UCHAR request, USHORT value);
    NTSTATUS CyclePort() { return m_usbd->CyclePort(); }
    // Waits for the write-done event; with endIo, aborts both pipes, waits for pending I/O and
    // deselects the configuration (when one is selected).
    VOID Shutdown(BOOLEAN endIo);
    // Transfers that reported more bytes than their read asked for: refused, never read.
    ULONG RefusedReads() const { return static_cast<ULONG>(m_refusedReads); }

    // ---- The block-pipe operations
    // STATUS_DEVICE_BUSY after a hard error until the device was closed; a device without a
    // configuration gets the runtime configuration first.
    NTSTATUS Open(ULONG readLength, BlockTxFill fill, BlockEventCallback event,
                  BlockReceiveCallback receive) override;
    // At PASSIVE_LEVEL waits until no write is in flight and no read is pending; after a hard
    // error the rest of the close (the wait, the deselection) runs in a work item.
    VOID Close() override;
    VOID StartWrite() override;
    VOID PostRead(ULONG half) override;
    BlockDeviceInfo Query() override;
    VOID CaptureHci(const UCHAR* packet, ULONG length, BOOLEAN received) override;

private:
    static VOID WriteDone(USBD_PIPE_HANDLE pipe, NTSTATUS status, PVOID buffer, ULONG length, PVOID self);
    static VOID ReadDone(USBD_PIPE_HANDLE pipe, NTSTATUS status, PVOID buffer, ULONG length, PVOID self);
    static LONG CloseAfterHardError(CWorkItem* item, PVOID self, ULONG, ULONG);
    VOID ReadDescriptor();
    NTSTATUS Configure(UCHAR index);
    VOID ClearPipes();
    VOID HardError();
    VOID WaitForIo();
    BOOLEAN IsOpen() const { return m_open != 0; }

    CUSBD* m_usbd;
    ZEQ_HCI_CAPTURE m_capture{};  // Write null: the machine captures nothing
    NTSTATUS m_status = STATUS_SUCCESS;
    BOOLEAN m_registered = FALSE;
    USHORT m_productId = 0;
    USHORT m_release = 0;
    UCHAR m_configuration = kBlockNoConfiguration;
    USBD_PIPE_HANDLE m_writePipe = nullptr;
    USBD_PIPE_HANDLE m_readPipe = nullptr;
    BOOLEAN m_selfPowered = FALSE;
    LONG volatile m_open = 0;
    BOOLEAN volatile m_hardError = FALSE;
    LONG volatile m_writing = 0;
    CNotificationEvent m_writeDone{TRUE};
    BlockTxFill m_fill = nullptr;
    BlockEventCallback m_event = nullptr;
    BlockReceiveCallback m_receive = nullptr;
    ULONG m_readLength = 0;
    LONG volatile m_readsPending = 0;
    LONG volatile m_refusedReads = 0;
    UCHAR m_receiveArea[kBlockReadBuffer * kBlockReadBuffers];
    UCHAR m_writeBuffer[kBlockWriteBuffer];
    CWorkItem m_closeWork{CloseAfterHardError, DelayedWorkQueue, TRUE};
};
