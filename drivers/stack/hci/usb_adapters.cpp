// The stack's adapters to the USB transport object of controller 0.
#include "drivers/stack/hci/usb_adapters.h"

#include "os/CtlrInterface.h"

namespace {

// Forwards the stack's USB calls to controller 0, looking the transport up anew on each call
// instead of caching it. If the controller or transport is absent, calls that return a value give
// 0 or null. Submit and free skip the lookup and use the transport stored in the request.
CTransport* Transport0() {
    CCtlrInterface* controller = CtlrInterfaceByIndex(0);
    return controller != nullptr ? controller->Transport(0) : nullptr;
}

}  // namespace

CTransport* Bt_UsbGetTransport(ULONG index) {
    CCtlrInterface* controller = CtlrInterfaceByIndex(0);
    CTransport* transport = controller != nullptr ? controller->Transport(index) : nullptr;
    // A transport that is already configured keeps its configuration, so repeated calls do not set
    // it again.
    if (transport != nullptr && !transport->IsConfigured())
        transport->SetConfiguration(kUsbAdapterConfiguration);
    return transport;
}

// Bt_UsbGetTransport records nothing here about the pointer it hands out, so there is nothing to
// undo.
VOID Bt_UsbReleaseTransport(CTransport*) {}

ULONG Bt_UsbSelectAlternate(ULONG alternate) {
    CTransport* transport = Transport0();
    return transport != nullptr ? transport->SelectAlternate(alternate) : 0;
}

ULONG Bt_UsbStart(TransportCompletion completion, TransportError error) {
    CTransport* transport = Transport0();
    return transport != nullptr ? transport->Start(completion, error) : 0;
}

ULONG Bt_UsbStop() {
    CTransport* transport = Transport0();
    return transport != nullptr ? transport->Stop() : 0;
}

TransportRequest* Bt_UsbAllocRequest(ULONG kind, ULONG size) {
    CTransport* transport = Transport0();
    return transport != nullptr ? transport->AllocRequest(kind, size) : nullptr;
}

VOID Bt_UsbFreeRequest(TransportRequest* request) {
    // Null is accepted here, whereas Bt_UsbSubmit dereferences its request unchecked and needs a
    // valid one.
    if (request != nullptr)
        request->transport->FreeRequest(request);
}

ULONG Bt_UsbMaxTransfer(ULONG type) {
    CTransport* transport = Transport0();
    return transport != nullptr ? transport->MaxTransfer(type) : 0;
}

VOID Bt_UsbSubmit(TransportRequest* request) { request->transport->Submit(request); }

ULONG Bt_UsbAbortPipe(ULONG type) {
    CTransport* transport = Transport0();
    return transport != nullptr ? transport->AbortPipe(type) : 0;
}
