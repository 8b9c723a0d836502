#pragma once
// The controller's parameter block (1024 bytes of flash) and the record list the stack hands to
// and from the message interface.
//
// Block: "SIWISIWI", 0x78, the used length (32-bit little-endian, 13..1024), then records of
// tag, length and data from offset 13; a tag byte 0xFF is padding; the rest of the block is 0xFF.
//
// List: records newest first (a new record goes to the head), each from the stack pool; the
// list owner frees it with Fw_FreeParamRecords.
#include "platform/base/wintypes.h"

constexpr ULONG kFwParamBlockSize = 1024;
constexpr ULONG kFwParamBlockAddress = 0x3007F800;
constexpr ULONG kFwParamHeaderSize = 13;  // tag text, 0x78 and the used length
constexpr UCHAR kFwParamPadTag = 0xFF;

// Results shared with the flash service.
constexpr ULONG kFwOk = 0;
constexpr ULONG kFwNotReady = 2;
constexpr ULONG kFwBusy = 4;
constexpr ULONG kFwMalformed = 5;
constexpr ULONG kFwTimeout = 6;
constexpr ULONG kFwTagExists = 7;
constexpr ULONG kFwNoMemory = 255;

struct FwParamRecord {
    FwParamRecord* next;
    UCHAR tag;  // any value but 0xFF
    UCHAR length;
    UCHAR data[255];
};

// Merge modes of Fw_MergeParamRecord.
constexpr ULONG kFwMergeAdd = 0;            // add; kFwTagExists when the tag is there
constexpr ULONG kFwMergeReplaceOrDelete = 1;  // replace the data; length 0 deletes the record
constexpr ULONG kFwMergeReplace = 2;        // replace the data

FwParamRecord* Fw_FindParamRecord(FwParamRecord* list, UCHAR tag);
// Takes the record of that tag out of the list and frees it; TRUE when there was one.
BOOLEAN Fw_DeleteParamRecord(FwParamRecord** list, UCHAR tag);
// A tag that is missing is added (mode 0, 1 and 2 alike); kFwMalformed when a replace finds a
// record of another length; kFwNoMemory when a record could not be had.
ULONG Fw_MergeParamRecord(FwParamRecord** list, UCHAR tag, const UCHAR* data, UCHAR length,
                          ULONG mode);
// Frees every record; the number freed.
ULONG Fw_FreeParamRecords(FwParamRecord* list);

// Parses a whole block into a new list: the records that start before the used length (only the
// first record of a tag is kept; one that would run past the block's end ends the parse): kFwOk,
// kFwMalformed (bad tag text or used length; *list stays null) or kFwNoMemory (nothing kept).
ULONG Fw_ParseParamBlock(const UCHAR* block, FwParamRecord** list);
// Builds the block of the records with data, in list order: kFwOk, or kFwMalformed when they do
// not fit (the block's contents are then undefined).
ULONG Fw_BuildParamBlock(const FwParamRecord* list, UCHAR* block);
