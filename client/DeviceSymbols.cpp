// The device-symbol table and its look-ups.
#include "client/DeviceSymbols.h"

const DeviceSymbol DeviceSymbolTable[kDeviceSymbolCount] = {
    {357, 251}, {557, 252}, {558, 250}, {360, 256}, {364, 257}, {503, 249},
    {356, 254}, {359, 258}, {361, 259}, {365, 255}, {504, 253},
};

namespace {
constexpr int kLastIndex = kDeviceSymbolCount - 1;  // what an unknown value maps to
}

// The value is tried as an index first; no code in the table is below 356, so the two readings
// cannot collide. 3 is returned as it stands, 360 is found at index 3, and both lead to bitmap
// 256.
int DeviceSymbolIndex(int value) {
    if (value >= 0 && value < kDeviceSymbolCount) {
        return value;
    }
    for (int i = 0; i < kDeviceSymbolCount; ++i) {
        if (DeviceSymbolTable[i].code == value) {
            return i;
        }
    }
    return kLastIndex;
}

int DeviceSymbolIndexOfBitmap(int bitmapId) {
    for (int i = 0; i < kDeviceSymbolCount; ++i) {
        if (DeviceSymbolTable[i].bitmapId == bitmapId) {
            return i;
        }
    }
    // Index 10 is also the true answer for bitmap 253, so the result alone does not tell a miss
    // from a match.
    return kLastIndex;
}

int DeviceSymbolBitmap(int value) {
    return DeviceSymbolTable[DeviceSymbolIndex(value)].bitmapId;
}
