// The message interface's callbacks to BNEP until the PLCI layer lands: with no PAN listener
// every incoming connection is refused and nothing else is done.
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
