#pragma once
// The request record of a controller mailbox. The mailbox owns its records and reuses them; the
// stack sees only the view that starts at the code word: the code, the kind's parameters and the
// self word, which the stack hands back with its answer.
#include "os/sync.h"

constexpr ULONG kCtlrRequestMaxParameters = 4;
// Code, up to four parameters, the self word.
constexpr ULONG kCtlrRequestWords = 1 + kCtlrRequestMaxParameters + 1;

struct CtlrRequest {
    ULONG reserved;  // cleared at initialisation, not used further
    CEvent* event;   // what the poster waits on; null when nobody waits for the answer
    BOOLEAN answer;  // 1 = refused or failed, 0 = accepted or done
    // [0] the code (1 to 3 within its mailbox), then the parameters, then the record's handle
    // in the word behind the kind's parameters.
    ULONG words[kCtlrRequestWords];

    ULONG Code() const { return words[0]; }
    ULONG& Parameter(ULONG n) { return words[1 + n]; }
};

// Clears the record but its code. The name only describes the request (it is not stored).
VOID Bt_InitMailbox(CtlrRequest* record, ULONG code, PCSTR name);
