#pragma once
// Motorola S-record lines of the controller firmware the stack downloads in loader mode.
//
// A line is NUL-padded text of a fixed width; only S2/S3 data records and S7/S8/S9 end records
// carry anything for the download, S0 and S1 lines are skipped. The checksum byte is not
// checked: the image is the driver's own constant data.
#include "platform/base/wintypes.h"

// Data bytes one loader write carries at most.
constexpr ULONG kFwMaxWriteData = 232;

enum class FwSrecordKind : UCHAR {
    kData,  // address and data bytes to write
    kEnd,   // address is the start address
    kSkip,  // S0 or S1: nothing to send
    kBad,   // anything else, or a record that does not fit its line
};

struct FwSrecord {
    FwSrecordKind kind;
    ULONG address;
    ULONG length;  // data bytes (kData)
    UCHAR data[kFwMaxWriteData];
};

// Parses one line of at most lineSize characters (it ends at the first NUL).
FwSrecordKind Fw_SrecordParse(const char* line, ULONG lineSize, FwSrecord* record);
