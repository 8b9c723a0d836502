// S-record lines: type, byte count, address, data (checksum ignored).
#include "drivers/stack/fw/fw_srecord.h"

namespace {

// Decodes one line of S-record text into a record whose kind tells data, end, skipped and bad
// lines apart. The kind starts out as bad and changes only when the needed fields have been
// decoded, so an early return on malformed text needs no cleanup. Hex pairs are read through a
// cursor that checks the line's end before each pair, and the checksum is left unread.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// A bounded reader of hex digit pairs over one line.
struct HexCursor {
    const char* line;
    ULONG length;
    ULONG pos;

    bool Byte(UCHAR* out) {
        if (pos + 2 > length) {
            return false;
        }
        const int high = HexDigit(line[pos]);
        const int low = HexDigit(line[pos + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        *out = static_cast<UCHAR>(high << 4 | low);
        pos += 2;
        return true;
    }
    // The first byte is the most significant: 30 07 00 00 gives 0x30070000. out stays untouched on
    // failure.
    bool BigEndian(ULONG bytes, ULONG* out) {
        ULONG value = 0;
        for (ULONG i = 0; i < bytes; ++i) {
            UCHAR b = 0;
            if (!Byte(&b)) {
                return false;
            }
            value = value << 8 | b;
        }
        *out = value;
        return true;
    }
};

// Address bytes of a record type: data records S1-S3, end records S7-S9.
ULONG AddressBytes(char type) {
    switch (type) {
    case '2': case '8': return 3;
    case '3': case '7': return 4;
    case '9': return 2;
    default: return 0;
    }
}

}  // namespace

FwSrecordKind Fw_SrecordParse(const char* line, ULONG lineSize, FwSrecord* record) {
    ULONG length = 0;
    while (length < lineSize && line[length] != '\0') {
        ++length;
    }
    record->kind = FwSrecordKind::kBad;
    record->length = 0;
    if (length < 2 || line[0] != 'S') {
        return record->kind;
    }
    const char type = line[1];
    if (type == '0' || type == '1') {
        return record->kind = FwSrecordKind::kSkip;
    }
    const ULONG addressBytes = AddressBytes(type);
    HexCursor cursor{line, length, 2};
    UCHAR count = 0;
    // The count covers address, data and checksum, so requiring at least addressBytes + 1 keeps
    // the dataBytes subtraction from wrapping.
    if (addressBytes == 0 || !cursor.Byte(&count) || count < addressBytes + 1 ||
        !cursor.BigEndian(addressBytes, &record->address)) {
        return record->kind;
    }
    if (type == '7' || type == '8' || type == '9') {
        return record->kind = FwSrecordKind::kEnd;
    }
    const ULONG dataBytes = count - addressBytes - 1;
    if (dataBytes > kFwMaxWriteData) {
        return record->kind;
    }
    for (ULONG i = 0; i < dataBytes; ++i) {
        if (!cursor.Byte(&record->data[i])) {
            return record->kind;
        }
    }
    // Set only after all data bytes have decoded; for type 3 with count 0x0D it is 13 - 4 - 1 = 8.
    record->length = dataBytes;
    return record->kind = FwSrecordKind::kData;
}
