// The USB HCI transport's entries as the transport table of stackhci.
#include "drivers/stack/hci/hci_link.h"

#include "drivers/stack/hci/hci_sco.h"
#include "drivers/stack/hci/hci_transport.h"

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
};
