// Parameter block and parameter record list.
#include "drivers/stack/fw/fw_params.h"

#include <cstring>

#include "drivers/stack/rtos/rtos.h"
#include "platform/base/byteorder.h"

namespace {

// Converts between the controller's 1024-byte parameter block and a linked list of tag records
// that callers can search and edit. Parsing pushes each record it keeps to the head, while
// building writes in list order, so a parse followed by a build reverses the records. Merging and
// parsing both look a tag up before adding it, which keeps tags unique in the lists they build.
// Records come from Os_Alloc and go back through Os_Free.
constexpr char kTagText[] = "SIWISIWI";
constexpr ULONG kTagTextLength = 8;
constexpr UCHAR kTagByte = 0x78;
constexpr ULONG kUsedLengthOffset = 9;

// Does not set next, so the record must go through PushFront before a list walk reaches it. data
// may be null when length is 0, since the copy is then skipped.
FwParamRecord* NewRecord(UCHAR tag, const UCHAR* data, UCHAR length) {
    auto* record = static_cast<FwParamRecord*>(Os_Alloc(sizeof(FwParamRecord)));
    if (record != nullptr) {
        record->tag = tag;
        record->length = length;
        if (length != 0) {
            std::memcpy(record->data, data, length);
        }
    }
    return record;
}

VOID PushFront(FwParamRecord** list, FwParamRecord* record) {
    record->next = *list;
    *list = record;
}

}  // namespace

FwParamRecord* Fw_FindParamRecord(FwParamRecord* list, UCHAR tag) {
    while (list != nullptr && list->tag != tag) {
        list = list->next;
    }
    return list;
}

BOOLEAN Fw_DeleteParamRecord(FwParamRecord** list, UCHAR tag) {
    // link is the address of the pointer that leads to the current record, so removing the head
    // needs no separate case.
    for (FwParamRecord** link = list; *link != nullptr; link = &(*link)->next) {
        if ((*link)->tag == tag) {
            FwParamRecord* found = *link;
            *link = found->next;
            Os_Free(found);
            return TRUE;
        }
    }
    return FALSE;
}

ULONG Fw_MergeParamRecord(FwParamRecord** list, UCHAR tag, const UCHAR* data, UCHAR length,
                          ULONG mode) {
    FwParamRecord* existing = Fw_FindParamRecord(*list, tag);
    if (existing == nullptr) {
        FwParamRecord* record = NewRecord(tag, data, length);
        if (record == nullptr) {
            return kFwNoMemory;
        }
        PushFront(list, record);
        return kFwOk;
    }
    if (mode == kFwMergeAdd) {
        return kFwTagExists;
    }
    // Has to come before the length comparison, which would turn a zero length against a non-empty
    // record into kFwMalformed.
    if (mode == kFwMergeReplaceOrDelete && length == 0) {
        Fw_DeleteParamRecord(list, tag);
        return kFwOk;
    }
    if (existing->length != length) {
        return kFwMalformed;
    }
    std::memcpy(existing->data, data, length);
    return kFwOk;
}

ULONG Fw_FreeParamRecords(FwParamRecord* list) {
    ULONG count = 0;
    while (list != nullptr) {
        FwParamRecord* next = list->next;
        Os_Free(list);
        list = next;
        ++count;
    }
    return count;
}

ULONG Fw_ParseParamBlock(const UCHAR* block, FwParamRecord** list) {
    *list = nullptr;
    const ULONG used = zeq::ReadLe32(block + kUsedLengthOffset);
    if (std::memcmp(block, kTagText, kTagTextLength) != 0 || block[kTagTextLength] != kTagByte ||
        used <= 12 || used > kFwParamBlockSize) {
        return kFwMalformed;
    }
    ULONG pos = kFwParamHeaderSize;
    while (pos < used) {
        const UCHAR tag = block[pos];
        if (tag == kFwParamPadTag) {
            ++pos;
            continue;
        }
        // Tests the length byte's own position first: a tag at offset 1023 gives 1025 and stops
        // before block[1024] is read.
        if (pos + 2 > kFwParamBlockSize || pos + 2 + block[pos + 1] > kFwParamBlockSize) {
            break;  // a record that runs past the end of the block ends the parse
        }
        const UCHAR length = block[pos + 1];
        if (Fw_FindParamRecord(*list, tag) == nullptr) {
            FwParamRecord* record = NewRecord(tag, block + pos + 2, length);
            if (record == nullptr) {
                Fw_FreeParamRecords(*list);
                *list = nullptr;
                return kFwNoMemory;
            }
            PushFront(list, record);
        }
        pos += 2 + length;
    }
    return kFwOk;
}

ULONG Fw_BuildParamBlock(const FwParamRecord* list, UCHAR* block) {
    std::memset(block, 0xFF, kFwParamBlockSize);
    std::memcpy(block, kTagText, kTagTextLength);
    block[kTagTextLength] = kTagByte;
    ULONG pos = kFwParamHeaderSize;
    for (; list != nullptr; list = list->next) {
        if (list->length == 0) {
            continue;
        }
        // A record may end exactly at the block's end: at pos 1000, 22 data bytes give 1024 and
        // fit, 23 do not.
        if (pos + 2 + list->length > kFwParamBlockSize) {
            return kFwMalformed;
        }
        block[pos] = list->tag;
        block[pos + 1] = list->length;
        std::memcpy(block + pos + 2, list->data, list->length);
        pos += 2 + list->length;
    }
    // Written last, once pos is final; an empty list gives 13, which the parser accepts.
    zeq::WriteLe32(block + kUsedLengthOffset, pos);
    return kFwOk;
}
