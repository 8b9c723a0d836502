// Stand-ins for the PLCI layer's RFCOMM callbacks, answering as that layer does while no
// application listens: every session is accepted, every DLC refused (DM). Test programs link
// their own in their place.
#include "drivers/stack/layer_entries.h"

int Plci_RfcSessionCallback(RfcMux* mux, const BdAddr*) {
    Rfc_AnswerSession(mux, 0);
    return 0;
}

int Plci_RfcConnectCallback(RfcMux* mux, uint32_t word, uint32_t) {
    Rfc_AcceptDlc(mux, word, nullptr, nullptr, nullptr, 0, 1);
    return 0;
}

int Plci_RfcDisconnectCallback(RfcMux*, uint32_t, uint32_t) { return 0; }
