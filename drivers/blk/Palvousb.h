#pragma once
// The hardware controller object of stackblk: the older adapter in three layers. The USB base
// (CBlockUsb) owns the adapter's USB interface; the download layer adds the device mode and the
// download-pending flag (the adapter needs its firmware file at every start and after every loss
// of power); CPalvousb is the controller interface with the HCI driver's mailboxes. It has no HCI
// transport: HCI goes through the block protocol over the byte pipe of the USB base.
//
// Device mode (the driver parameter SpecialDeviceMode): 0 runs the stack on the adapter after the
// download; 1 downloads, switches the adapter to its HCI face (vendor request, port cycle) and
// never registers with the CAPI core.
#include "drivers/blk/block_usb.h"
#include "os/UsbController.h"

constexpr ULONG kBlockModeStack = 0;
constexpr ULONG kBlockModeSwitch = 1;
constexpr ULONG kBlockDownloadChunk = 777;
// The vendor request of mode 1 after the download.
constexpr UCHAR kBlockSwitchRequest = 0x40;
constexpr USHORT kBlockSwitchValue = 0x057C;

class CBlockDownload : public CBlockUsb {
public:
    CBlockDownload(CUSBD* usbd, ULONG mode);
    ULONG Mode() const { return m_mode; }
    BOOLEAN DownloadPending() const { return m_downloadPending; }
    VOID SetDownloadPending(BOOLEAN pending) { m_downloadPending = pending; }
    // STATUS_DEVICE_CONFIGURATION_ERROR while the download is pending.
    NTSTATUS Open(ULONG readLength, BlockTxFill fill, BlockEventCallback event,
                  BlockReceiveCallback receive) override;

private:
    const ULONG m_mode;
    BOOLEAN m_downloadPending = TRUE;
};

class CPalvousb : public CMailboxController {
public:
    // Status() holds the mailboxes' and the USB base's outcome.
    CPalvousb(CUSBD* usbd, ULONG mode);
    ~CPalvousb() override;

    BOOLEAN NeedsDownload() override { return TRUE; }
    ULONG DownloadChunkSize() override { return kBlockDownloadChunk; }
    NTSTATUS DownloadChunk(const VOID* data, ULONG length) override;
    NTSTATUS DownloadDone() override;
    BOOLEAN UsesCapiCore() override { return m_device.Mode() != kBlockModeSwitch; }
    BOOLEAN SurpriseRemovalOk() override { return m_device.Mode() == kBlockModeSwitch; }
    ULONG FirstControllerNumber() override { return (Index() + 1) * kCtlrNumbersPerIndex; }
    ULONG ControllerCount() override { return 1; }
    CTransport* Transport(ULONG) override { return nullptr; }
    ULONG ControllerNumber() override { return Index() + 1; }
    BOOLEAN SupportsPowerManagement() override { return TRUE; }
    BOOLEAN SupportsPowerState(DEVICE_POWER_STATE state) override;
    VOID PowerTransition(ULONG enteringLow, BOOLEAN powerLost) override;

    CBlockDownload& Device() { return m_device; }

private:
    CBlockDownload m_device;
};

// The controller object of the device below: the device mode from the driver parameters; the
// construction status in *status. Null when it could not be made.
CPalvousb* Block_CreateDevice(PDEVICE_OBJECT lower, NTSTATUS* status);
