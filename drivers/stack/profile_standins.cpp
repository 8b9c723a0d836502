// The message interface's BNEP callback that belongs to its NCCI layer, until that layer lands:
// a connection that came up carries nothing, so it is refused.
#include "drivers/stack/layer_entries.h"

int Plci_BnepConnectedCallback(BnepConnection* connection, uint32_t) {
    Bnep_SetCallbacks(connection, nullptr, nullptr, 0, 1);
    return 0;
}
