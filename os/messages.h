#pragma once
// The driver's event-log messages: their ids and the message table the drivers carry. Ids are
// facility 7 with the customer bit; severity error (0xE007xxxx) but for two warnings
// (0xA007xxxx). "%2" in a text is the entry's first insertion string ("%1" is the device).
#include "platform/kernel/wdm.h"

// Written by the driver library and the drivers on it.
constexpr ULONG kMsgMemoryAllocationFailed = 0xE0070FA1;       // dump: the rounded size
constexpr ULONG kMsgRegistryValueNotLegible = 0xE0070FA2;      // string: the name, dump: status
constexpr ULONG kMsgInterruptDoesNotWork = 0xE0070FA7;
constexpr ULONG kMsgForeignController = 0xE0070FAA;            // dump: its manufacturer id
constexpr ULONG kMsgCreateDeviceObjectFailed = 0xE0070FAC;     // string: empty, dump: status
constexpr ULONG kMsgStackConfigurationUnreadable = 0xE0070FB7; // dump: status
constexpr ULONG kMsgStackInitialisationFailed = 0xE0070FBA;
constexpr ULONG kMsgStackActivationFailed = 0xE0070FBB;
constexpr ULONG kMsgControllerLoadFailed = 0xE0070FBE;         // dump: status
constexpr ULONG kMsgFileOpenFailed = 0xE0070FBF;               // string: the file, dump: status
constexpr ULONG kMsgFileReadFailed = 0xE0070FC1;               // dump: status
constexpr ULONG kMsgCreateSystemThreadFailed = 0xE0070FC2;     // dump: status
constexpr ULONG kMsgFirmwareActivationFailed = 0xE0070FC4;     // dump: status
constexpr ULONG kMsgDialerProtectionFailed = 0xE0070FC8;       // dump: a 32-bit value
constexpr ULONG kMsgNumberDatabaseTampered = 0xE0070FC9;

// Language id of the English table.
constexpr USHORT kLanguageEnglish = 1033;

// The text of a message in the language (its primary language: German, English, French, Spanish,
// Italian, Dutch or Polish), English when the table has no text in that language; null for an id
// the table does not hold. Each line ends with "\r\n".
PCWSTR FindMessage(ULONG id, USHORT languageId);
