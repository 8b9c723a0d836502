#pragma once
// Small stack-wide utilities: CAPI-style struct lengths, the driver version text, request
// identifiers, the profile-number check and the per-profile channel table.
#include <cstdint>

#include "platform/base/wintypes.h"

// A struct's length: one byte up to 254, else 0xFF and the 16-bit length, little-endian. Each
// writer returns the position behind what it wrote.
inline constexpr ULONG BT_STRUCT_SHORT_MAX = 254;
inline constexpr UCHAR BT_STRUCT_ESCAPE = 0xFF;
PUCHAR Bt_PutStructLength(PUCHAR position, ULONG length);
// The length, then the bytes.
PUCHAR Bt_PutStruct(PUCHAR position, const VOID* bytes, ULONG length);
// Reads a length as Bt_PutStructLength writes it: the position of the contents.
const UCHAR* Bt_GetStructLength(const UCHAR* position, ULONG* length);

// The driver version text "MM.mm.rr" and its NUL.
inline constexpr ULONG BT_VERSION_TEXT_SIZE = 9;
// Reads a revision banner "[Qmsi=$ProjectRevision: M.n...$]": the major digit and the number n
// behind the next '.', as "%02d.%02d.%02d" of (M, n / 100, n % 100), cut to the text's size.
VOID Bt_FormatRevision(PCSTR banner, CHAR (&text)[BT_VERSION_TEXT_SIZE]);
// The driver's version text in a block of the RTOS pool (Os_Free), or null when it has none.
PCHAR Bt_GetVersionString();

// The size of the stack's record per application, which the CAPI core pools.
ULONG Bt_GetApplRecordSize();
// The next message number or request identifier; any thread.
ULONG Bt_NextId();
// 1 to 63.
bool Bt_IsValidProfile(ULONG profile);
// The RFCOMM server channel or PSM of each profile, by ProfileId.
inline constexpr ULONG BT_PROFILE_COUNT = 64;
inline constexpr ULONG BT_PROFILE_CIP = 1;
inline constexpr ULONG BT_PROFILE_DUN = 2;
inline constexpr ULONG BT_PROFILE_SPP = 4;
inline constexpr ULONG BT_PROFILE_PAN_G = 9;
inline constexpr ULONG BT_PROFILE_PAN_N = 10;
inline constexpr ULONG BT_PROFILE_OBEX_PUSH = 13;
inline constexpr ULONG BT_PROFILE_OBEX_FTP = 14;
inline constexpr ULONG BT_PROFILE_HEADSET_AG = 16;
inline constexpr ULONG BT_PSM_BNEP = 15;
extern ULONG ProfileChannelTable[BT_PROFILE_COUNT];
// Stores into ProfileChannelTable; a profile outside the table is ignored.
VOID Bt_SetProfileChannel(ULONG profile, ULONG value);
// An empty optional step.
ULONG Bt_Stub0();
