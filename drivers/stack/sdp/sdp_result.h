#pragma once
// The client's result lists and what the stack reads out of them: counts, service classes,
// texts (copied, or converted from UTF-16), numbers, lists and the values inside protocol
// descriptor lists. Records are counted from 1; numbers that are not there come back as -1,
// texts and lists as null. Texts are new zero-terminated buffers (Os_Free); lists are new
// element chains (Sdp_FreeList).
#include <cstdint>

#include "drivers/stack/sdp/sdp_client.h"

// A Service Search Attribute Response's attribute list: a sequence of records, each a sequence
// of uint16 attribute ID and value. Null when it cannot be parsed.
SdpResultList* Sdp_ParseResultList(const uint8_t* list, uint32_t length);
void Sdp_FreeResultList(SdpResultList* result);
void Sdp_FreeList(SdpDataElement* list);

// Name texts are converted from UTF-16 when the caller passes this selector pair (language base
// 0x0100, encoding 1); otherwise their bytes are copied.
inline constexpr uint32_t SDP_TEXT_BASE = 0x0100;
inline constexpr uint32_t SDP_TEXT_UTF16 = 1;

uint32_t Sdp_ResultCount(const SdpResultList* result);
// The UUIDs of attribute 0x0001 as a chain: 0, or 1 when there are none.
uint32_t Sdp_ResultServiceClasses(const SdpResultList* result, SdpDataElement** list, uint32_t n);
char* Sdp_ResultServiceName(const SdpResultList* result, uint32_t n, uint32_t base, uint32_t encoding);
char* Sdp_ResultServiceDescription(const SdpResultList* result, uint32_t n, uint32_t base, uint32_t encoding);
char* Sdp_ResultText0302(const SdpResultList* result, uint32_t n);
char* Sdp_ResultText0304(const SdpResultList* result, uint32_t n);
char* Sdp_ResultText0306(const SdpResultList* result, uint32_t n);
int64_t Sdp_ResultValue0301(const SdpResultList* result, uint32_t n);
int64_t Sdp_ResultValue0302(const SdpResultList* result, uint32_t n);
int64_t Sdp_ResultValue0303(const SdpResultList* result, uint32_t n);
int64_t Sdp_ResultValue0304(const SdpResultList* result, uint32_t n);
int64_t Sdp_ResultValue030A(const SdpResultList* result, uint32_t n);
int64_t Sdp_ResultValue030B(const SdpResultList* result, uint32_t n);
int64_t Sdp_ResultValue030C(const SdpResultList* result, uint32_t n);
SdpDataElement* Sdp_ResultList0303(const SdpResultList* result, uint32_t n);
SdpDataElement* Sdp_ResultLanguageBase(const SdpResultList* result, uint32_t n);
// The value after the first UUID of attribute 0x0009.
int64_t Sdp_ResultProfileVersion(const SdpResultList* result, uint32_t n);
// The uint16 after UUID 0x0100 / the uint8 after UUID 0x0003 in attribute 0x0004.
int64_t Sdp_ResultPsm(const SdpResultList* result, uint32_t n);
int64_t Sdp_ResultChannel(const SdpResultList* result, uint32_t n);
// The PSM of each additional protocol descriptor list (attribute 0x000D), one per list.
SdpDataElement* Sdp_ResultAddlPsm(const SdpResultList* result, uint32_t n);
// The packet-type list after UUID 0x000F (BNEP) in attribute 0x0004, with the BNEP version
// (-1 when none).
SdpDataElement* Sdp_ResultBnepPacketTypes(const SdpResultList* result, uint32_t n, int64_t* version);
// The same values of the first record whose service name equals the text (whole).
int64_t Sdp_ResultPsmByName(const SdpResultList* result, const char* name, uint32_t base, uint32_t encoding);
int64_t Sdp_ResultChannelByName(const SdpResultList* result, const char* name, uint32_t base, uint32_t encoding);
SdpDataElement* Sdp_ResultAddlPsmByName(const SdpResultList* result, const char* name, uint32_t base,
                                        uint32_t encoding);
SdpDataElement* Sdp_ResultList0303ByName(const SdpResultList* result, const char* name, uint32_t base,
                                         uint32_t encoding);

// UTF-16 code units (host order) to UTF-8, up to `bytes` bytes of units or a zero unit; whole
// units only. A surrogate pair becomes one 4-byte sequence.
uint32_t Sdp_Utf8Length(const void* text, uint32_t bytes);
// Writes the conversion and a terminating zero into buffer (Sdp_Utf8Length + 1 bytes), or into
// a new one when buffer is null; the buffer, or null when no memory is left.
char* Sdp_Utf16ToUtf8(const void* text, char* buffer, uint32_t bytes);
