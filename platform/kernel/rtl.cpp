// Counted strings.
#include "platform/kernel/rtl.h"

#include <algorithm>

#include "platform/base/upcase.h"
#include "platform/kernel/ex.h"

namespace {

constexpr ULONG kStringTag = 0x67727453;  // "Strg"
constexpr size_t kMaxCounted = 0xFFFF;    // a 16-bit byte count

// Counts 16-bit units up to the terminator, which is not included.
size_t WideLength(PCWSTR text) {
    size_t n = 0;
    while (text[n] != 0) {
        ++n;
    }
    return n;
}

// Copies bytes into the counted string's buffer at its end and terminates it when room is left.
void AppendBytes(PUNICODE_STRING destination, const WCHAR* source, USHORT bytes) {
    // Length counts bytes, hence the char pointer. memmove allows the source to overlap the
    // destination, as when a string is appended to itself.
    std::memmove(reinterpret_cast<char*>(destination->Buffer) + destination->Length, source, bytes);
    destination->Length = static_cast<USHORT>(destination->Length + bytes);
    // A full buffer is left without a terminator, which a counted string allows. With
    // MaximumLength 8, a Length of 6 gets its zero in Buffer[3] and a Length of 8 gets none.
    if (destination->Length + sizeof(WCHAR) <= destination->MaximumLength) {
        destination->Buffer[destination->Length / sizeof(WCHAR)] = 0;
    }
}

// All or nothing: when the text does not fit, the destination stays as it was. The sum is made in
// size_t, so it cannot wrap at 16 bits.
NTSTATUS Append(PUNICODE_STRING destination, const WCHAR* source, size_t bytes) {
    if (destination->Length + bytes > destination->MaximumLength) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    AppendBytes(destination, source, static_cast<USHORT>(bytes));
    return STATUS_SUCCESS;
}

}  // namespace

// Copies nothing: the string points into the caller's text, which has to outlive it. A null source
// gives an empty string with a null buffer.
VOID RtlInitUnicodeString(PUNICODE_STRING DestinationString, PCWSTR SourceString) {
    DestinationString->Buffer = const_cast<PWSTR>(SourceString);
    if (SourceString == nullptr) {
        DestinationString->Length = DestinationString->MaximumLength = 0;
        return;
    }
    const size_t bytes = std::min(WideLength(SourceString) * sizeof(WCHAR), kMaxCounted - 2);
    DestinationString->Length = static_cast<USHORT>(bytes);
    DestinationString->MaximumLength = static_cast<USHORT>(bytes + sizeof(WCHAR));
}

VOID RtlInitAnsiString(PANSI_STRING DestinationString, PCSTR SourceString) {
    DestinationString->Buffer = const_cast<PCHAR>(SourceString);
    if (SourceString == nullptr) {
        DestinationString->Length = DestinationString->MaximumLength = 0;
        return;
    }
    // Longer text is cut at 65534 bytes, so that MaximumLength, one more for the terminator, still
    // fits in 16 bits.
    const size_t bytes = std::min(std::strlen(SourceString), kMaxCounted - 1);
    DestinationString->Length = static_cast<USHORT>(bytes);
    DestinationString->MaximumLength = static_cast<USHORT>(bytes + 1);
}

// Copies as much as fits and reports no truncation. Length is set to 0 first because AppendBytes
// writes at the current end; a null source therefore leaves an empty string.
VOID RtlCopyUnicodeString(PUNICODE_STRING DestinationString, PCUNICODE_STRING SourceString) {
    DestinationString->Length = 0;
    if (SourceString == nullptr) {
        return;
    }
    const USHORT bytes = std::min(SourceString->Length, DestinationString->MaximumLength);
    // Rounded down to whole characters: with a MaximumLength of 7, at most 6 bytes are copied.
    AppendBytes(DestinationString, SourceString->Buffer, static_cast<USHORT>(bytes & ~1u));
}

NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING Destination, PCUNICODE_STRING Source) {
    return Append(Destination, Source->Buffer, Source->Length);
}

NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING Destination, PCWSTR Source) {
    if (Source == nullptr) {
        return STATUS_SUCCESS;
    }
    return Append(Destination, Source, WideLength(Source) * sizeof(WCHAR));
}

// Works out the digits from the lowest up and then writes them in reverse. 26 in base 16 yields A,
// then 1, and is stored as "1A". Base 0 means 10.
NTSTATUS RtlIntegerToUnicodeString(ULONG Value, ULONG Base, PUNICODE_STRING String) {
    if (Base == 0) {
        Base = 10;
    }
    if (Base != 2 && Base != 8 && Base != 10 && Base != 16) {
        return STATUS_INVALID_PARAMETER;
    }
    // Enough for the longest case, 32 binary digits.
    WCHAR digits[32];
    size_t n = 0;
    // The test comes last so that 0 still produces one digit.
    do {
        digits[n++] = static_cast<WCHAR>(u"0123456789ABCDEF"[Value % Base]);
        Value /= Base;
    } while (Value != 0);
    const size_t bytes = n * sizeof(WCHAR);
    // Room for the terminator is required here: "1A" needs a MaximumLength of at least 6. On
    // failure the string is left unchanged.
    if (bytes + sizeof(WCHAR) > String->MaximumLength) {
        return STATUS_BUFFER_OVERFLOW;
    }
    for (size_t i = 0; i < n; ++i) {
        String->Buffer[i] = digits[n - 1 - i];
    }
    String->Buffer[n] = 0;
    String->Length = static_cast<USHORT>(bytes);
    return STATUS_SUCCESS;
}

// Writes one byte for each 16-bit unit. With AllocateDestinationString the buffer comes from paged
// pool and is given back with RtlFreeAnsiString; otherwise the caller's buffer is filled as far as
// it goes.
NTSTATUS RtlUnicodeStringToAnsiString(PANSI_STRING DestinationString, PCUNICODE_STRING SourceString,
                                      BOOLEAN AllocateDestinationString) {
    const size_t chars = SourceString->Length / sizeof(WCHAR);
    if (chars + 1 > kMaxCounted) {
        return STATUS_INVALID_PARAMETER_2;
    }
    NTSTATUS status = STATUS_SUCCESS;
    size_t copy = chars;
    if (AllocateDestinationString) {
        DestinationString->Buffer =
            static_cast<PCHAR>(ExAllocatePoolWithTag(PagedPool, chars + 1, kStringTag));
        if (DestinationString->Buffer == nullptr) {
            return STATUS_NO_MEMORY;
        }
        DestinationString->MaximumLength = static_cast<USHORT>(chars + 1);
    } else if (chars >= DestinationString->MaximumLength) {
        // There is no room even for the terminator, and the subtraction below would wrap.
        if (DestinationString->MaximumLength == 0) {
            return STATUS_BUFFER_OVERFLOW;
        }
        // Unlike the opposite conversion, this one keeps what fits: "hello" into a MaximumLength
        // of 4 gives "hel", a terminator and STATUS_BUFFER_OVERFLOW.
        copy = DestinationString->MaximumLength - 1u;
        status = STATUS_BUFFER_OVERFLOW;
    }
    for (size_t i = 0; i < copy; ++i) {
        const WCHAR c = SourceString->Buffer[i];
        // Units up to 0xFF keep their value and others become a question mark, so a surrogate pair
        // turns into two of them.
        DestinationString->Buffer[i] = c <= 0xFF ? static_cast<CHAR>(c) : '?';
    }
    DestinationString->Buffer[copy] = 0;
    DestinationString->Length = static_cast<USHORT>(copy);
    return status;
}

NTSTATUS RtlAnsiStringToUnicodeString(PUNICODE_STRING DestinationString,
                                      const ANSI_STRING* SourceString,
                                      BOOLEAN AllocateDestinationString) {
    const size_t bytes = SourceString->Length * sizeof(WCHAR);
    // The byte count and its terminator must fit in 16 bits, which admits at most 32766
    // characters.
    if (bytes + sizeof(WCHAR) > kMaxCounted) {
        return STATUS_INVALID_PARAMETER_2;
    }
    if (AllocateDestinationString) {
        DestinationString->Buffer =
            static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, bytes + sizeof(WCHAR), kStringTag));
        if (DestinationString->Buffer == nullptr) {
            return STATUS_NO_MEMORY;
        }
        DestinationString->MaximumLength = static_cast<USHORT>(bytes + sizeof(WCHAR));
    } else if (bytes >= DestinationString->MaximumLength) {
        // Nothing is converted when the buffer is too small.
        return STATUS_BUFFER_OVERFLOW;
    }
    for (size_t i = 0; i < SourceString->Length; ++i) {
        // Goes through an unsigned type, so that byte 0xE9 becomes 0x00E9 and is not sign-extended
        // to 0xFFE9.
        DestinationString->Buffer[i] = static_cast<UCHAR>(SourceString->Buffer[i]);
    }
    DestinationString->Length = static_cast<USHORT>(bytes);
    // Three characters take 6 bytes: a MaximumLength of 7 passes the check above but has no room
    // for the terminator, while 8 has.
    if (bytes + sizeof(WCHAR) <= DestinationString->MaximumLength) {
        DestinationString->Buffer[SourceString->Length] = 0;
    }
    return STATUS_SUCCESS;
}

// Only for strings whose buffer came from the pool, such as an allocating conversion. One set up
// by RtlInitAnsiString points to the caller's text, and ExFreePool would bugcheck on it. Clearing
// the string makes a second call harmless.
VOID RtlFreeAnsiString(PANSI_STRING AnsiString) {
    if (AnsiString->Buffer != nullptr) {
        ExFreePool(AnsiString->Buffer);
    }
    *AnsiString = ANSI_STRING{};
}

// The same rule holds as for RtlFreeAnsiString: the buffer must be a pool block.
VOID RtlFreeUnicodeString(PUNICODE_STRING UnicodeString) {
    if (UnicodeString->Buffer != nullptr) {
        ExFreePool(UnicodeString->Buffer);
    }
    *UnicodeString = UNICODE_STRING{};
}

// The one upcase rule of the platform: registry, object and file names compare alike.
WCHAR RtlUpcaseUnicodeChar(WCHAR c) { return zeq::UpcaseUnit(c); }

// Orders by the first unit that differs, as an unsigned value, and otherwise by length, so a
// prefix sorts first: "ab" against "abc" gives 4 - 6 = -2. Only the sign has a fixed meaning.
LONG RtlCompareUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2,
                             BOOLEAN CaseInSensitive) {
    const size_t n = std::min(String1->Length, String2->Length) / sizeof(WCHAR);
    for (size_t i = 0; i < n; ++i) {
        WCHAR a = String1->Buffer[i];
        WCHAR b = String2->Buffer[i];
        if (CaseInSensitive) {
            a = RtlUpcaseUnicodeChar(a);
            b = RtlUpcaseUnicodeChar(b);
        }
        if (a != b) {
            return static_cast<LONG>(a) - static_cast<LONG>(b);
        }
    }
    return static_cast<LONG>(String1->Length) - static_cast<LONG>(String2->Length);
}

BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2,
                              BOOLEAN CaseInSensitive) {
    // Case mapping goes unit by unit and keeps the length, so strings of different length cannot
    // be equal and need no comparison.
    return String1->Length == String2->Length &&
           RtlCompareUnicodeString(String1, String2, CaseInSensitive) == 0;
}
