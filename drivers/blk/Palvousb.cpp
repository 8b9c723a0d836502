// The older adapter's controller object: firmware download, the switch of mode 1, power loss.
#include "drivers/blk/Palvousb.h"

#include "os/drvparams.h"
#include "platform/base/trace.h"

namespace {

zeq::TraceTag kPalvousbTag("palvousb");

}  // namespace

CBlockDownload::CBlockDownload(CUSBD* usbd, ULONG mode) : CBlockUsb(usbd), m_mode(mode) {}

NTSTATUS CBlockDownload::Open(ULONG readLength, BlockTxFill fill, BlockEventCallback event,
                              BlockReceiveCallback receive) {
    // The flag starts as TRUE and DownloadDone clears it, so the pipe cannot open before the
    // firmware is in place.
    if (m_downloadPending) {
        return STATUS_DEVICE_CONFIGURATION_ERROR;
    }
    return CBlockUsb::Open(readLength, fill, event, receive);
}

CPalvousb::CPalvousb(CUSBD* usbd, ULONG mode) : m_device(usbd, mode) {
    // The first failure is kept: the device's status is taken only when the mailboxes came up
    // well.
    if (NT_SUCCESS(m_status)) {
        m_status = m_device.Status();
    }
}

CPalvousb::~CPalvousb() {
    m_device.Shutdown(!IsRegistered(Index()));
}

// The last chunk of the file (shorter than a chunk) is ended by a zero-length write.
NTSTATUS CPalvousb::DownloadChunk(const VOID* data, ULONG length) {
    NTSTATUS status = m_device.WriteSync(data, length);
    // Only a chunk below 777 bytes gets the empty write: a file of 1600 bytes goes out as 777, 777
    // and 46, and the 46 is followed by it.
    if (NT_SUCCESS(status) && length < kBlockDownloadChunk) {
        status = m_device.WriteSync(nullptr, 0);
    }
    return status;
}

NTSTATUS CPalvousb::DownloadDone() {
    if (m_device.Mode() == kBlockModeSwitch) {
        m_device.SetDownloadPending(FALSE);
        // The port is cycled only after the adapter has accepted the request. On failure the
        // configuration is kept and the caller gets the status.
        const NTSTATUS status = m_device.VendorRequest(kBlockSwitchRequest, kBlockSwitchValue);
        if (NT_SUCCESS(status)) {
            ZEQ_TRACE(kPalvousbTag, "switched: the port is cycled");
            m_device.CyclePort();
            m_device.ForgetConfiguration();
        }
        return status;
    }
    // A second call without a new download fails here, so the runtime configuration isn't selected
    // again.
    if (!m_device.DownloadPending()) {
        return STATUS_UNSUCCESSFUL;
    }
    m_device.SetDownloadPending(FALSE);
    return m_device.SelectConfiguration(kBlockRuntimeConfiguration);
}

BOOLEAN CPalvousb::SupportsPowerState(DEVICE_POWER_STATE state) {
    return state == PowerDeviceD2 || CCtlrInterface::SupportsPowerState(state);
}

// Without power the adapter forgets its firmware: back to the loader, and a new download.
VOID CPalvousb::PowerTransition(ULONG enteringLow, BOOLEAN powerLost) {
    // Both conditions are needed: a low state that keeps the power also keeps the firmware. After
    // a loss, Open refuses until DownloadDone has run again.
    if (enteringLow != 0 && powerLost) {
        m_device.SelectConfiguration(kBlockLoaderConfiguration);
        m_device.SetDownloadPending(TRUE);
    }
}

CPalvousb* Block_CreateDevice(PDEVICE_OBJECT lower, NTSTATUS* status) {
    CDriverParameters parameters;
    const ULONG mode = parameters.GetSpecialDeviceMode();
    auto* usbd = new CUSBD(lower, TRUE, kBlockPipeRecords);
    auto* controller = new CPalvousb(usbd, mode);
    if (controller == nullptr) {
        delete usbd;
        *status = STATUS_INSUFFICIENT_RESOURCES;
        return nullptr;
    }
    *status = controller->Status();
    // The object is returned even when its construction failed, so the caller must check the
    // status as well as the pointer.
    return controller;
}
