// The USB HCI transport's entries as the transport table of stackhci.
#include "drivers/stack/hci/hci_link.h"

#include "drivers/stack/hci/hci_sco.h"
#include "drivers/stack/hci/hci_transport.h"
#include "drivers/stack/stack_variant.h"

const HciLinkOps kUsbHciLink = {
    [](ULONG aclSize) { return Hci_TransportInit(0, 0, aclSize); },
    Hci_TransportStop,
    Hci_TransportPowerUp,
    Hci_TransportPowerDown,
    Hci_SetReceiveHandler,
    Hci_SendCommandPacket,
    Hci_SendAcl,
    Hci_SendScoData,
    Hci_TestModeSend,
    Hci_RunReceiveList,
    nullptr,  // no identity block
};

const HciLinkOps& Hci_Link() {
    const HciLinkOps* link = Stack_Variant().Link;
    return link != nullptr ? *link : kUsbHciLink;
}
