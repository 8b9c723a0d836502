// A bounded reader over the contents of a CapiStruct.
#include "drivers/stack/msg/struct_cursor.h"

#include "drivers/stack/msg/btmsg.h"
#include "platform/base/byteorder.h"

namespace {

constexpr uint8_t kStructCursorLongForm = 0xFF;  // a u16 length follows

// The contents of the struct at `position` within `left` bytes; false when they do not fit.
bool ReadStruct(const uint8_t* position, uint32_t left, StructCursor* contents, uint32_t* used) {
    if (left < 1) {
        return false;
    }
    uint32_t header = 1;
    uint32_t length = position[0];
    if (length == kStructCursorLongForm) {
        if (left < 3) {
            return false;
        }
        header = 3;
        length = zeq::ReadLe16(position + 1);
    }
    // Both checks above leave header no larger than left, so this subtraction cannot wrap.
    // Comparing this way also avoids adding first: with 5 bytes left and a short header, a length
    // of 4 fits and 5 does not.
    if (left - header < length) {
        return false;
    }
    *contents = {position + header, length};
    *used = header + length;
    return true;
}

}  // namespace

StructCursor StructCursor::Of(const uint8_t* capiStruct) {
    uint16_t length = 0;
    const uint8_t* contents = Bt_ReadStructLen(capiStruct, &length);
    return {contents, length};
}

bool StructCursor::U16(uint32_t* value) {
    if (Left < 2) {
        return false;
    }
    *value = zeq::ReadLe16(Position);
    Position += 2;
    Left -= 2;
    return true;
}

bool StructCursor::U32(uint32_t* value) {
    if (Left < 4) {
        return false;
    }
    *value = zeq::ReadLe32(Position);
    Position += 4;
    Left -= 4;
    return true;
}

bool StructCursor::Struct(StructCursor* contents) {
    // With no bytes left this succeeds and hands back an empty cursor, so a loop over nested
    // structs has to stop on AtEnd, not on a false result.
    if (Left == 0) {
        *contents = {nullptr, 0};
        return true;
    }
    uint32_t used = 0;
    // Position and Left move after this check, so a struct that does not fit leaves the cursor
    // where it was.
    if (!ReadStruct(Position, Left, contents, &used)) {
        return false;
    }
    Position += used;
    Left -= used;
    return true;
}
