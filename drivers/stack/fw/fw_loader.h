#pragma once
// Controller firmware download and flash service.
//
// An adapter that comes up in loader mode runs only a boot loader, which speaks vendor command
// 0xFC00 (one sub-command byte, then its parameters) and answers with vendor events. The service
// downloads the driver's firmware (S-record text) into the controller's RAM, starts it, and, once
// the loader reports ready (loader state 8), replaces the flash image, reads and writes the
// parameter block, and reads the version texts.
//
// Everything runs on the stack thread: the vendor event handlers and Fw_Run step the service,
// the timers only set flags that Fw_Run acts on. Each step stops the 15 s step timer and arms it
// again when it sends; when it expires, pending operations fail with kFwTimeout and the download
// starts again from the query.
#include "drivers/stack/fw/fw_params.h"
#include "platform/base/wintypes.h"

constexpr USHORT kFwLoaderOpcode = 0xFC00;
constexpr ULONG kFwStepTimeoutMs = 15000;
constexpr ULONG kFwQueryDelayMs = 1000;
constexpr ULONG kFwImageBufferSize = 0x70000;
constexpr ULONG kFwVersionTextSize = 256;  // at most 255 characters and a NUL
constexpr ULONG kFwParamAreaBase = 0x30070000;
constexpr ULONG kFwParamAreaSize = 0x10000;
constexpr UCHAR kFwLoaderReady = 2;  // third byte of the loader status event

// Sub-commands of 0xFC00.
enum class FwSub : UCHAR {
    kQuery = 0,
    kWriteMemory = 1,
    kReadMemory = 2,
    kStep3 = 3,
    kRun = 4,
    kSecondQuery = 5,
    kStep6 = 6,
    kStep7 = 7,
    kFlashVerify = 8,
    kFlashSelect = 9,
    kStep14 = 14,
};

// `FlashImageHeader`: 20 bytes in front of the image data in the image buffer.
struct FlashImageHeader {
    ULONG magic;
    ULONG byteSum;       // of the bytes from offset 8 to count + 20 (exclusive)
    ULONG loadAddress;   // kFwFlashBase
    ULONG flashAddress;  // kFwFlashBase
    ULONG count;         // image data bytes, at most kFwMaxImageCount
};
static_assert(sizeof(FlashImageHeader) == 20);
constexpr ULONG kFwImageMagic = 0xA2348765;
constexpr ULONG kFwFlashBase = 0x30000000;
constexpr ULONG kFwMaxImageCount = kFwImageBufferSize - sizeof(FlashImageHeader);

// What the service drives the controller and reads the HCI manager with; set at stack init.
struct FwLowerLayer {
    // Sends one HCI command packet (type byte 1, opcode, parameter length, parameters).
    VOID (*sendCommand)(const UCHAR* packet, ULONG length);
    // TRUE while the HCI manager's raw HCI mode is on.
    BOOLEAN (*rawHciMode)();
};

using FwFlashCompletion = VOID (*)(ULONG result, ULONG_PTR user);
// The list goes to the completion, which owns it (null unless the result is kFwOk).
using FwReadCompletion = VOID (*)(ULONG result, FwParamRecord* list, ULONG_PTR user);
using FwWriteCompletion = VOID (*)(ULONG result, ULONG_PTR user);

// ---- life cycle

VOID Fw_SetLowerLayer(const FwLowerLayer& lower);
// Stack init: clears the state; parameter area 0x30070000 / 0x10000.
VOID Fw_Init();
// Stack exit: frees the buffers, stops the timers, loader and flash state 0.
VOID Fw_Exit();
// Device start: whether the adapter came up in loader mode.
VOID Fw_SetAdapterLoaderMode(BOOLEAN loaderMode);

// 2 when the adapter is not in loader mode, else 1 while raw HCI mode is on, else 0.
ULONG Fw_LoaderState();
BOOLEAN Fw_IsLoaderMode();
// Device start and step time-out: starts the download from the query (loader state 0 only).
VOID Fw_StartLoader();
// Stack-task step: the due queries and the step timer's expiry; 0.
ULONG Fw_Run();

// ---- services (results as in fw_params.h)

// 3 raw HCI mode, 1 query scheduled (not in loader mode), 2 loader not ready, 0 with the text
// copied to text (kFwVersionTextSize bytes) when there is one.
ULONG Fw_GetVersionText(PCHAR text);
// 3 raw HCI mode, 0 not in loader mode, 1 the second query is scheduled.
ULONG Fw_ScheduleQuery();
// Lends the image buffer refilled with 0xFF: kFwImageBufferSize, or 0 (busy or no buffer).
ULONG Fw_GetImageBuffer(PUCHAR* buffer);
ULONG Fw_StartFlashUpdate(FwFlashCompletion completion, ULONG_PTR user);
ULONG Fw_ReadParameterBlock(FwReadCompletion completion, ULONG_PTR user);
// The list stays the caller's.
ULONG Fw_WriteParameterBlock(const FwParamRecord* list, FwWriteCompletion completion,
                             ULONG_PTR user);

// ---- vendor events (dispatched from the HCI event handler)

VOID Fw_LoaderEvent(UCHAR status, UCHAR second, UCHAR third);
VOID Fw_MemoryDataEvent(UCHAR status, ULONG address, const UCHAR* data, ULONG length);
VOID Fw_VersionTextEvent(const UCHAR* text, ULONG length);
VOID Fw_SecondVersionTextEvent(const UCHAR* text, ULONG length);
VOID Fw_ParameterAreaEvent(ULONG base, ULONG size, UCHAR flags);

// ---- senders: [1][0x00][0xFC][parameter length][sub-command][parameters]; each returns 0.

ULONG Fw_SendQuery();
ULONG Fw_SendWriteMemory(ULONG address, const UCHAR* data, ULONG length);
// The zero-length write that ends a parameter-block write.
ULONG Fw_SendWriteEnd();
ULONG Fw_SendReadMemory(ULONG address, UCHAR length);
ULONG Fw_SendSub3();
ULONG Fw_SendRun(ULONG startAddress);
ULONG Fw_SendSub5();
ULONG Fw_SendSub6();
ULONG Fw_SendSub7();
ULONG Fw_SendFlashVerify(ULONG crc, ULONG first, ULONG last);
ULONG Fw_SendFlashSelect(UCHAR area, ULONG address);
ULONG Fw_SendSub14();

// ---- image helpers

// The header check of Fw_StartFlashUpdate over a buffer of kFwImageBufferSize bytes.
BOOLEAN Fw_CheckImageHeader(const UCHAR* buffer);
// POSIX cksum (CRC-32 0x04C11DB7, MSB first, initial 0, the length appended LSB first, inverted).
ULONG Fw_Cksum(const UCHAR* data, ULONG length);

// The driver's firmware: NUL-padded S-record lines.
constexpr ULONG kFwImageLineSize = 80;
extern const char FirmwareImage[][kFwImageLineSize];
extern const ULONG FirmwareImageLines;
