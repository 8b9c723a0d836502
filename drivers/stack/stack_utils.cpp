// Small stack-wide utilities.
#include "drivers/stack/stack_utils.h"

#include <cstdio>
#include <cstring>

#include "drivers/stack/rtos/rtos.h"
#include "os/StackInterface.h"
#include "platform/base/byteorder.h"

namespace {

// Bt_FormatRevision turns this into "01.00.65": major 1, then 65 split as 65 / 100 = 0 and 65 %
// 100 = 65. The numbers behind the second '.' are not read.
constexpr char kRevisionBanner[] = "[Qmsi=$ProjectRevision: 1.65.1.4 $]";
constexpr char kRevisionKey[] = "[Qmsi=$ProjectRevision: ";
constexpr size_t kRevisionAt = sizeof(kRevisionKey) - 1;

LONG volatile g_nextId = 0;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

ULONG ProfileChannelTable[BT_PROFILE_COUNT];

PUCHAR Bt_PutStructLength(PUCHAR position, ULONG length) {
    // 254 still takes one byte (FE). 255 takes three (FF FF 00), because a lone FF would read as
    // the escape.
    if (length <= BT_STRUCT_SHORT_MAX) {
        *position = static_cast<UCHAR>(length);
        return position + 1;
    }
    position[0] = BT_STRUCT_ESCAPE;
    zeq::WriteLe16(position + 1, static_cast<USHORT>(length));
    return position + 3;
}

// The caller provides room for the length field as well: length + 1 bytes up to 254, length + 3
// above.
PUCHAR Bt_PutStruct(PUCHAR position, const VOID* bytes, ULONG length) {
    position = Bt_PutStructLength(position, length);
    std::memcpy(position, bytes, length);
    return position + length;
}

const UCHAR* Bt_GetStructLength(const UCHAR* position, ULONG* length) {
    if (position[0] != BT_STRUCT_ESCAPE) {
        *length = position[0];
        return position + 1;
    }
    *length = zeq::ReadLe16(position + 1);
    return position + 3;
}

VOID Bt_FormatRevision(PCSTR banner, CHAR (&text)[BT_VERSION_TEXT_SIZE]) {
    int major = 0;
    unsigned long minor = 0;
    // A banner no longer than the key has nothing behind it to read and gives "00.00.00".
    if (std::strlen(banner) > kRevisionAt) {
        const char* p = banner + kRevisionAt;
        major = IsDigit(*p) ? *p - '0' : 0;
        p = *p == '.' ? p : std::strchr(p, '.');
        // Without a '.', p points at an empty string and minor stays 0. The bound ends the loop at
        // seven digits at most, so minor cannot overflow and the text fits full.
        for (p = p != nullptr ? p + 1 : ""; IsDigit(*p) && minor < 1000000; ++p) {
            minor = minor * 10 + static_cast<unsigned long>(*p - '0');
        }
    }
    char full[32];
    std::snprintf(full, sizeof(full), "%02d.%02lu.%02lu", major, minor / 100, minor % 100);
    // Each field is padded to two digits, so full holds at least the eight characters copied here.
    // Larger numbers lose their tail.
    std::memcpy(text, full, sizeof(text) - 1);
    text[sizeof(text) - 1] = '\0';
}

PCHAR Bt_GetVersionString() {
    auto* text = static_cast<PCHAR>(Os_Alloc(BT_VERSION_TEXT_SIZE));
    if (text != nullptr) {
        // The block has exactly the size of the array type, from which Bt_FormatRevision takes its
        // limit by sizeof.
        Bt_FormatRevision(kRevisionBanner, *reinterpret_cast<CHAR(*)[BT_VERSION_TEXT_SIZE]>(text));
    }
    return text;
}

ULONG Bt_GetApplRecordSize() { return kApplStackRecordSize; }

ULONG Bt_NextId() { return static_cast<ULONG>(Bt_InterlockedAdd(&g_nextId, 1) + 1); }

bool Bt_IsValidProfile(ULONG profile) { return profile >= 1 && profile <= 63; }

VOID Bt_SetProfileChannel(ULONG profile, ULONG value) {
    // The bound protects the table index. Profile 0 is stored too, although Bt_IsValidProfile
    // refuses it.
    if (profile < BT_PROFILE_COUNT) {
        ProfileChannelTable[profile] = value;
    }
}

ULONG Bt_Stub0() { return 0; }
