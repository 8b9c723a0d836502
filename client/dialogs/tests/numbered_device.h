#pragma once
// Devices "Device i" with the address 00:11:22:33:44:0i, stored in the pool and listed in a
// location, for the client window's tests and its fuzzer.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "client/core/DataPool.h"

// Each slot: a profile index and the name the device offers it under.
inline CApRecord* AddNumberedDevice(CHabitat& location, int i,
                                    const std::vector<std::pair<DWORD, const char*>>& slots = {}) {
    auto* device = new CApRecord;
    char address[32];
    std::snprintf(address, sizeof address, "00:11:22:33:44:%02X", i);
    device->SetText(kRpAddress, address);
    device->SetText(kRpName, ("Device " + std::to_string(i)).c_str());
    device->SetInt(kRpActive, 1);
    for (size_t s = 0; s < slots.size(); ++s) {
        device->SetProfileSlot(static_cast<int>(s), slots[s].first, slots[s].second);
    }
    CApRecord* stored = DataPool().StoreAp(device);
    location.AddDevice(stored, -1);
    return stored;
}
