#pragma once
// The device-symbol table: a remote device's symbol (an index 0-10 or one of the symbol codes)
// to one of the eleven device pictures (bitmaps 249-259).

struct DeviceSymbol {
    int code;
    int bitmapId;
};
inline constexpr int kDeviceSymbolCount = 11;
extern const DeviceSymbol DeviceSymbolTable[kDeviceSymbolCount];

// The value itself below 11, else the index of its code, else 10.
int DeviceSymbolIndex(int value);
// The index of the pair with that bitmap, else 10.
int DeviceSymbolIndexOfBitmap(int bitmapId);
// The bitmap of an index (below 11) or of a code; an unknown code gives the last pair's, 253.
int DeviceSymbolBitmap(int value);
