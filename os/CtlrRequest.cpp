// The request record of a controller mailbox.
#include "os/CtlrRequest.h"

#include <cstring>

VOID Bt_InitMailbox(CtlrRequest* record, ULONG code, PCSTR name) {
    (void)name;
    std::memset(record, 0, sizeof(*record));
    record->words[0] = code;
}
