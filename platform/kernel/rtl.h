#pragma once
// Run-time library: doubly and singly linked lists, memory helpers and counted strings.
#include <cstddef>
#include <cstring>

#include "platform/base/wintypes.h"
#include "platform/kernel/ntstatus.h"

// ---------------------------------------------------------------------------------------------
// Records and lists.

// The record of type `type` whose member `field` lies at `address`. Works on any class (with
// virtual functions too): the offset is taken with the compiler's offsetof, whose warning for
// classes that are not standard-layout is silenced here, as such records are never virtual bases.
// clang-format off
#define FIELD_OFFSET(type, field)                                \
    ([]() constexpr {                                            \
        _Pragma("GCC diagnostic push")                           \
        _Pragma("GCC diagnostic ignored \"-Winvalid-offsetof\"") \
        return static_cast<LONG>(offsetof(type, field));         \
        _Pragma("GCC diagnostic pop")                            \
    }())
// clang-format on
#define CONTAINING_RECORD(address, type, field) \
    (reinterpret_cast<type*>(reinterpret_cast<PCHAR>(address) - FIELD_OFFSET(type, field)))

inline VOID InitializeListHead(PLIST_ENTRY ListHead) {
    ListHead->Flink = ListHead;
    ListHead->Blink = ListHead;
}
inline BOOLEAN IsListEmpty(const LIST_ENTRY* ListHead) {
    return ListHead->Flink == ListHead;
}

// Unlinks the entry; TRUE when the list it was on is empty afterwards.
inline BOOLEAN RemoveEntryList(PLIST_ENTRY Entry) {
    PLIST_ENTRY flink = Entry->Flink;
    PLIST_ENTRY blink = Entry->Blink;
    blink->Flink = flink;
    flink->Blink = blink;
    return flink == blink;
}
// Unlink and answer the first (last) entry; on an empty list they answer the head itself.
inline PLIST_ENTRY RemoveHeadList(PLIST_ENTRY ListHead) {
    PLIST_ENTRY entry = ListHead->Flink;
    RemoveEntryList(entry);
    return entry;
}
inline PLIST_ENTRY RemoveTailList(PLIST_ENTRY ListHead) {
    PLIST_ENTRY entry = ListHead->Blink;
    RemoveEntryList(entry);
    return entry;
}
// Links the entry in between two neighbours.
inline VOID InsertBetweenList(PLIST_ENTRY Previous, PLIST_ENTRY Next, PLIST_ENTRY Entry) {
    Entry->Flink = Next;
    Entry->Blink = Previous;
    Previous->Flink = Entry;
    Next->Blink = Entry;
}
inline VOID InsertTailList(PLIST_ENTRY ListHead, PLIST_ENTRY Entry) {
    InsertBetweenList(ListHead->Blink, ListHead, Entry);
}
inline VOID InsertHeadList(PLIST_ENTRY ListHead, PLIST_ENTRY Entry) {
    InsertBetweenList(ListHead, ListHead->Flink, Entry);
}

inline VOID PushEntryList(PSINGLE_LIST_ENTRY ListHead, PSINGLE_LIST_ENTRY Entry) {
    Entry->Next = ListHead->Next;
    ListHead->Next = Entry;
}
// Null when the list is empty.
inline PSINGLE_LIST_ENTRY PopEntryList(PSINGLE_LIST_ENTRY ListHead) {
    PSINGLE_LIST_ENTRY first = ListHead->Next;
    if (first != nullptr) {
        ListHead->Next = first->Next;
    }
    return first;
}

// ---------------------------------------------------------------------------------------------
// Memory.

inline VOID RtlCopyMemory(PVOID Destination, const VOID* Source, SIZE_T Length) {
    std::memcpy(Destination, Source, Length);
}
inline VOID RtlMoveMemory(PVOID Destination, const VOID* Source, SIZE_T Length) {
    std::memmove(Destination, Source, Length);
}
inline VOID RtlFillMemory(PVOID Destination, SIZE_T Length, UCHAR Fill) {
    std::memset(Destination, Fill, Length);
}
inline VOID RtlZeroMemory(PVOID Destination, SIZE_T Length) {
    std::memset(Destination, 0, Length);
}

// ---------------------------------------------------------------------------------------------
// Counted strings. Lengths are in bytes; a buffer is NUL-terminated after an operation only when
// its MaximumLength leaves room for the terminator.

// Points the string at a NUL-terminated text (or makes it empty for null): Length without and
// MaximumLength with the terminator.
VOID RtlInitUnicodeString(PUNICODE_STRING DestinationString, PCWSTR SourceString);
VOID RtlInitAnsiString(PANSI_STRING DestinationString, PCSTR SourceString);

// Copies as much of Source as fits into Destination's buffer (all of it when null: length 0).
VOID RtlCopyUnicodeString(PUNICODE_STRING DestinationString, PCUNICODE_STRING SourceString);
// Append; STATUS_BUFFER_TOO_SMALL (Destination unchanged) when the result would not fit.
NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING Destination, PCUNICODE_STRING Source);
NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING Destination, PCWSTR Source);

// Writes Value as an unsigned number in Base (2, 8, 10 or 16; 0 means 10; hexadecimal digits in
// upper case) into String's buffer: STATUS_INVALID_PARAMETER for another base,
// STATUS_BUFFER_OVERFLOW when the digits and a terminator do not fit.
NTSTATUS RtlIntegerToUnicodeString(ULONG Value, ULONG Base, PUNICODE_STRING String);

// UTF-16 to single-byte text: code units up to U+00FF keep their value, others become '?'.
// With AllocateDestinationString the buffer (length + 1, terminated) comes from paged pool
// (STATUS_NO_MEMORY when it cannot) and is freed with RtlFreeAnsiString; otherwise what does not
// fit is cut and the answer is STATUS_BUFFER_OVERFLOW. STATUS_INVALID_PARAMETER_2 when the result
// could not be counted in 16 bits.
NTSTATUS RtlUnicodeStringToAnsiString(PANSI_STRING DestinationString, PCUNICODE_STRING SourceString,
                                      BOOLEAN AllocateDestinationString);
// The way back: each byte becomes the code unit of the same value.
NTSTATUS RtlAnsiStringToUnicodeString(PUNICODE_STRING DestinationString,
                                      const ANSI_STRING* SourceString,
                                      BOOLEAN AllocateDestinationString);
VOID RtlFreeAnsiString(PANSI_STRING AnsiString);
VOID RtlFreeUnicodeString(PUNICODE_STRING UnicodeString);

// Upper case of one code unit: ASCII, Latin-1 (U+00FF to U+0178), Latin Extended-A, Greek and
// Cyrillic letters; everything else is itself.
WCHAR RtlUpcaseUnicodeChar(WCHAR SourceCharacter);
// Compares code unit by code unit (upper-cased on request): the difference of the first unequal
// pair, else the difference of the lengths; 0 when equal.
LONG RtlCompareUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2,
                             BOOLEAN CaseInSensitive);
BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2,
                              BOOLEAN CaseInSensitive);
