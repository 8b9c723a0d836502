#pragma once
// Counted UTF-16 strings. A CUString starts with the layout of UNICODE_STRING (length and capacity
// in bytes, buffer), so Counted() can be handed to platform calls. Every operation allocates an
// exact new buffer from the pool (capacity = length + 2) and leaves the text NUL-terminated.
//
// The string keeps the status of its last operation. Once it is negative (an allocation failed,
// CutAtLast found nothing), modifying operations do nothing and Length answers 0, until Assign or
// Clear empties the string and resets the status.
#include "os/mem.h"

class CUString : public CPoolObject {
public:
    CUString() = default;
    explicit CUString(PCWSTR text) { Assign(text); }
    explicit CUString(PCUNICODE_STRING counted) { AssignCounted(counted); }
    ~CUString() { Clear(); }
    CUString(const CUString&) = delete;
    CUString& operator=(const CUString&) = delete;

    // Empty the string (status reset), then append.
    VOID Assign(PCWSTR text);
    VOID AssignCounted(PCUNICODE_STRING counted);
    // A failed append leaves the string empty with STATUS_INSUFFICIENT_RESOURCES; so does an
    // append that would make the length pass what 16 bits can count.
    VOID Append(PCWSTR text);
    VOID AppendCounted(PCUNICODE_STRING counted);
    VOID AppendBytes(const VOID* bytes, ULONG count);
    // A 32-bit number in the string's radix (10 unless set).
    VOID AppendNumber(LONG value);
    VOID SetRadix(ULONG radix) { m_radix = radix; }

    // Drops count characters from the end (all of them when there are fewer).
    VOID DropTail(ULONG count);
    // Cuts to count characters when the string is longer.
    VOID Truncate(ULONG count);
    // Drops the last occurrence of c and everything after it; without one the text stays and the
    // status becomes STATUS_UNSUCCESSFUL.
    VOID CutAtLast(WCHAR c);

    // Length in characters; 0 when the status is negative.
    ULONG Length() const;
    BOOLEAN IsInvalid() const { return m_status < 0 || m_string.Length == 0; }
    NTSTATUS Status() const { return m_status; }
    BOOLEAN Equals(PCUNICODE_STRING other, BOOLEAN caseInsensitive) const;
    // Hands a new NUL-terminated pool copy of the text to the caller (freed with MemFree): 0, the
    // string's negative status without copying, or STATUS_INSUFFICIENT_RESOURCES.
    NTSTATUS Duplicate(PWSTR* copy) const;
    // Frees the buffer and zeroes length, capacity and status.
    VOID Clear();

    PCUNICODE_STRING Counted() const { return &m_string; }
    PCWSTR Text() const { return m_string.Buffer; }

private:
    // Replaces the text by its first keep bytes followed by count bytes, in a new buffer. When
    // that fails the status becomes STATUS_INSUFFICIENT_RESOURCES, and with emptyOnFailure the
    // text goes too.
    VOID Rebuild(ULONG keep, const VOID* bytes, ULONG count, bool emptyOnFailure);

    UNICODE_STRING m_string{0, 0, nullptr};
    NTSTATUS m_status = STATUS_SUCCESS;
    ULONG m_radix = 10;
};

// Same byte length and, when not empty, the same text.
BOOLEAN EqualCountedStrings(PCUNICODE_STRING a, PCUNICODE_STRING b);
// Capacity not below length, and a buffer whenever either is nonzero.
BOOLEAN IsValidCountedString(PCUNICODE_STRING s);
// A new NUL-terminated ANSI pool copy (freed with MemFree), or null.
PCHAR UnicodeToAnsiCopy(PCUNICODE_STRING s);
