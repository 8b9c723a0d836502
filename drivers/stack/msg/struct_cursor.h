#pragma once
// A bounded reader over the contents of a CapiStruct from an application: every read checks
// the bytes left first and fails, leaving the cursor where it was, when they are too few.
#include <cstdint>

struct StructCursor {
    const uint8_t* Position;
    uint32_t Left;

    // The contents of a CapiStruct (null or empty: nothing to read).
    static StructCursor Of(const uint8_t* capiStruct);

    bool AtEnd() const { return Left == 0; }
    bool U16(uint32_t* value);
    bool U32(uint32_t* value);
    // A nested CapiStruct: its contents. At the end of the data, an absent struct reads as empty.
    bool Struct(StructCursor* contents);
};
