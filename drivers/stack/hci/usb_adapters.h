#pragma once
// The stack's adapters to the USB transport object of controller 0: the HCI transport runs on
// these and nothing else of the driver library. Each takes the controller object of index 0 at
// the time of the call and does nothing (answers 0 or null) when there is none; the request
// operations act on the request's own transport.
#include "os/Transport.h"

// The controller's transport of that index, or null. When one exists and has no configuration
// selected yet, the adapter's configuration (value 1) is selected first.
CTransport* Bt_UsbGetTransport(ULONG index);
// Nothing to give back: the controller object owns its transport.
VOID Bt_UsbReleaseTransport(CTransport* transport);
// 1 when alternate setting n of the isochronous interface was selected.
ULONG Bt_UsbSelectAlternate(ULONG alternate);
ULONG Bt_UsbStart(TransportCompletion completion, TransportError error);
ULONG Bt_UsbStop();
TransportRequest* Bt_UsbAllocRequest(ULONG kind, ULONG size);
VOID Bt_UsbFreeRequest(TransportRequest* request);
ULONG Bt_UsbMaxTransfer(ULONG type);
VOID Bt_UsbSubmit(TransportRequest* request);
ULONG Bt_UsbAbortPipe(ULONG type);

// The USB configuration value of the adapter.
constexpr LONG kUsbAdapterConfiguration = 1;
