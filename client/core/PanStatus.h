#pragma once
// The PAN application's status block (its answer to the status request): the PAN state, the
// local entry and ten remote entries of 56 bytes, little-endian.
#include <cstddef>

#include "platform/win32/windows.h"

#pragma pack(push, 1)
struct PanStatusEntry {
    DWORD inUse;
    DWORD nameless;         // nonzero: an entry without a name shows "-"
    BYTE address[6];        // shown in stored order
    BYTE reserved[2];
    DWORD ipv4;             // first octet in the most significant byte; 0 = none
    DWORD netmask;          // read in the local entry
    DWORD connectValue[2];  // passed back with a connect request
    DWORD stateFlag[2];
    char name[16];          // at most 15 characters
};

struct PanStatusBlock {
    DWORD state;  // nonzero while a network is active
    DWORD unused;
    PanStatusEntry local;
    PanStatusEntry remote[10];
};
#pragma pack(pop)

static_assert(sizeof(PanStatusEntry) == 56);
static_assert(offsetof(PanStatusEntry, ipv4) == 16);
static_assert(offsetof(PanStatusEntry, connectValue) == 24);
static_assert(offsetof(PanStatusEntry, stateFlag) == 32);
static_assert(offsetof(PanStatusEntry, name) == 40);
static_assert(offsetof(PanStatusBlock, local) == 8);
static_assert(offsetof(PanStatusBlock, remote) == 64);
static_assert(sizeof(PanStatusBlock) == 624);
