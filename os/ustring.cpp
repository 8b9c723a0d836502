// Counted UTF-16 strings.
#include "os/ustring.h"

#include <cstring>

namespace {

// The next even length, 0xFFFE, would need a capacity of 0x10000, which a USHORT would store as 0.
constexpr ULONG kMaxLength = 0xFFFC;  // bytes: the terminator must fit the 16-bit capacity too
constexpr ULONG kTerminator = sizeof(WCHAR);
constexpr ULONG kNumberBufferBytes = 130;

// Counts up to the terminator, which is left out: "ab" gives 4. Null counts as empty.
ULONG TextBytes(PCWSTR text) {
    ULONG count = 0;
    if (text != nullptr) {
        while (text[count] != 0) {
            ++count;
        }
    }
    return count * sizeof(WCHAR);
}

}  // namespace

// The new buffer is filled before the old one is freed, so bytes may point into the current text.
// The status is not checked here; callers that must respect a failed state do that first.
VOID CUString::Rebuild(ULONG keep, const VOID* bytes, ULONG count, bool emptyOnFailure) {
    // Added in 64 bits, because in 32 bits a keep of 4 and a count of 0xFFFFFFFE would wrap to 2
    // and pass the limit.
    const ULONGLONG length = static_cast<ULONGLONG>(keep) + count;
    auto* buffer =
        length <= kMaxLength ? static_cast<PUCHAR>(MemAlloc(length + kTerminator)) : nullptr;
    if (buffer == nullptr) {
        if (emptyOnFailure) {
            // Must come before the status is set, since Clear resets it to success.
            Clear();
        }
        m_status = STATUS_INSUFFICIENT_RESOURCES;
        return;
    }
    if (keep != 0) {
        std::memcpy(buffer, m_string.Buffer, keep);
    }
    if (count != 0) {
        std::memcpy(buffer + keep, bytes, count);
    }
    // MemAlloc zero-fills: the terminator is in place.
    MemFree(m_string.Buffer);
    m_string.Buffer = reinterpret_cast<PWSTR>(buffer);
    m_string.Length = static_cast<USHORT>(length);
    m_string.MaximumLength = static_cast<USHORT>(length + kTerminator);
    m_status = STATUS_SUCCESS;
}

// Keeps none of the old text, so it also works on a failed string. Null or empty text still gives
// a buffer holding just the terminator.
VOID CUString::Assign(PCWSTR text) {
    m_status = STATUS_SUCCESS;
    Rebuild(0, text, TextBytes(text), true);
}

VOID CUString::AssignCounted(PCUNICODE_STRING counted) {
    m_status = STATUS_SUCCESS;
    Rebuild(0, counted->Buffer, counted->Length, true);
}

VOID CUString::Append(PCWSTR text) {
    AppendBytes(text, TextBytes(text));
}

VOID CUString::AppendCounted(PCUNICODE_STRING counted) {
    AppendBytes(counted->Buffer, counted->Length);
}

// The other append methods end here, so this check stops them all on a failed string.
VOID CUString::AppendBytes(const VOID* bytes, ULONG count) {
    if (m_status >= 0) {
        Rebuild(m_string.Length, bytes, count, true);
    }
}

// The value is converted as unsigned: -1 gives 4294967295 in radix 10 and FFFFFFFF in radix 16.
VOID CUString::AppendNumber(LONG value) {
    if (m_status < 0) {
        return;
    }
    // 65 characters, enough for the 32 digits a ULONG can have in radix 2.
    WCHAR digits[kNumberBufferBytes / sizeof(WCHAR)];
    UNICODE_STRING number{0, kNumberBufferBytes, digits};
    const NTSTATUS status = RtlIntegerToUnicodeString(static_cast<ULONG>(value), m_radix, &number);
    if (!NT_SUCCESS(status)) {
        // A radix the conversion rejects ends here: the text stays, but the string counts as
        // failed.
        m_status = status;
        return;
    }
    AppendCounted(&number);
}

VOID CUString::DropTail(ULONG count) {
    const ULONG length = m_string.Length / sizeof(WCHAR);
    // For five characters, dropping 2 cuts to 3; dropping 5 or more cuts to 0 instead of wrapping
    // below it.
    Truncate(count < length ? length - count : 0);
}

VOID CUString::Truncate(ULONG count) {
    if (m_status >= 0 && count < m_string.Length / sizeof(WCHAR)) {
        // If the allocation fails, the longer text stays and the status turns negative.
        Rebuild(count * sizeof(WCHAR), nullptr, 0, false);
    }
}

VOID CUString::CutAtLast(WCHAR c) {
    if (m_status < 0) {
        return;
    }
    // i is one more than the index, so the unsigned loop can end at 0. In "a\b" the backslash
    // matches at i = 2, and 1 character, 2 bytes, is kept.
    for (ULONG i = m_string.Length / sizeof(WCHAR); i > 0; --i) {
        if (m_string.Buffer[i - 1] == c) {
            Rebuild((i - 1) * sizeof(WCHAR), nullptr, 0, false);
            return;
        }
    }
    m_status = STATUS_UNSUCCESSFUL;
}

ULONG CUString::Length() const {
    return m_status < 0 ? 0 : m_string.Length / sizeof(WCHAR);
}

// Ignores the status, so a failed string that kept its text is still compared by it.
BOOLEAN CUString::Equals(PCUNICODE_STRING other, BOOLEAN caseInsensitive) const {
    return RtlCompareUnicodeString(&m_string, other, caseInsensitive) == 0;
}

// *copy is written on success only. An empty string yields a buffer with just a terminator.
NTSTATUS CUString::Duplicate(PWSTR* copy) const {
    if (m_status < 0) {
        return m_status;
    }
    auto* buffer = static_cast<PWSTR>(MemAlloc(m_string.Length + kTerminator));
    if (buffer == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    if (m_string.Length != 0) {
        std::memcpy(buffer, m_string.Buffer, m_string.Length);
    }
    *copy = buffer;
    return STATUS_SUCCESS;
}

// The radix is not reset, so a value given to SetRadix outlasts both Clear and Assign.
VOID CUString::Clear() {
    MemFree(m_string.Buffer);
    m_string = UNICODE_STRING{0, 0, nullptr};
    m_status = STATUS_SUCCESS;
}

BOOLEAN EqualCountedStrings(PCUNICODE_STRING a, PCUNICODE_STRING b) {
    return a->Length == b->Length &&
           (a->Length == 0 || std::memcmp(a->Buffer, b->Buffer, a->Length) == 0);
}

BOOLEAN IsValidCountedString(PCUNICODE_STRING s) {
    return s->MaximumLength >= s->Length &&
           (s->Buffer != nullptr || (s->Length == 0 && s->MaximumLength == 0));
}

PCHAR UnicodeToAnsiCopy(PCUNICODE_STRING s) {
    const ULONG length = s->Length / sizeof(WCHAR);
    auto* buffer = static_cast<PCHAR>(MemAlloc(length + 1));
    if (buffer == nullptr) {
        return nullptr;
    }
    ANSI_STRING ansi{0, static_cast<USHORT>(length + 1), buffer};
    // FALSE makes the conversion use the buffer supplied here, which has one byte per character
    // plus the terminator. Text that needs more bytes in the ANSI code page fails, and the caller
    // gets null.
    if (!NT_SUCCESS(RtlUnicodeStringToAnsiString(&ansi, s, FALSE))) {
        MemFree(buffer);
        return nullptr;
    }
    buffer[ansi.Length] = 0;
    return buffer;
}
