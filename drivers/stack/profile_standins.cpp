// The message interface's callbacks to BNEP and HCRP until the PLCI layer lands: with no PAN
// listener every incoming BNEP connection is refused; without a printer driver HCRP has nobody to
// tell.
#include "drivers/stack/layer_entries.h"

int Plci_BnepIncomingCallback(BnepConnection* connection, const BdAddr*) {
    Bnep_AnswerConnect(connection, 2);
    return 0;
}

int Plci_BnepConnectedCallback(BnepConnection* connection, uint32_t) {
    Bnep_SetCallbacks(connection, nullptr, nullptr, 0, 1);
    return 0;
}

int Plci_BnepDisconnectCallback(BnepConnection*, uint32_t) { return 0; }

void Plci_HcrpConnectCallback(HcrpConnection*, uint32_t) {}
void Plci_HcrpDisconnectCallback(HcrpConnection*, uint32_t, uint32_t) {}
