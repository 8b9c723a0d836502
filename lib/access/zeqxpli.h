#pragma once
// zeqxpli: the user-mode access to the stack device (and to any device with the same CAPI-style
// I/O interface). Programs link libzeqxpli.so or load it by name and bind the exports by name or
// ordinal (the numbers in the table of zeqxpli_exports.cpp).
//
// Devices are found by their device-interface class: XPLI_PNP_ADD_IF_GUID reports each present
// and arriving device of the class to the callback (on the library's PnP thread), asks it before
// a device goes and tells it when one went. Applications register on a device, put and get one
// CAPI 2.0 message at a time, and release. Every result that is neither a pointer nor a boolean
// is a CAPI 2.0 info value (0 = success).
//
// Handles: every device, registration and application this library hands out is looked up in
// its table of live objects before use; an unknown or dead handle answers 0x1101 (a null
// registration from XPLI_PNP_REMOVE_IF_GUID) without being touched.
//
// DATA_B3: the 32-bit Data field of a DATA_B3_REQ carries a handle of the process's handle table
// (platform/base/handle_table.h) for the data, resolved on put; a DATA_B3_IND handed out by
// XPLI_GET_MESSAGE carries a handle of a receive buffer of the application's pool, valid until
// the matching DATA_B3_RESP (or DISCONNECT_B3_RESP of its NCCI, or the release) is put.
#include "platform/win32/windows.h"
#include "platform/win32/winsvc.h"

struct XpliDevice;
struct XpliApplication;
struct XpliRegistration;

enum XpliPnpEvent : int {
    enXPLI_PNP_DEV_ARRIVAL = 0,
    enXPLI_PNP_DEV_REMOVE_REQUEST = 1,
    enXPLI_PNP_DEV_REMOVED = 2,
};

// (event, device, application or null for the device-wide call, registration, context); for
// enXPLI_PNP_DEV_REMOVE_REQUEST 1 allows the removal, anything else refuses it. Runs without the
// library's lock held: it may call any export.
using XpliPnpCallback = int (*)(int event, XpliDevice* device, XpliApplication* application,
                                XpliRegistration* registration, void* context);

extern "C" {

DWORD XPLI_REGISTER(XpliDevice* device, DWORD messageBufferSize, DWORD maxLogicalConnection,
                    DWORD maxBDataBlocks, DWORD maxBDataLen, DWORD* applId, XpliApplication** application);
DWORD XPLI_RELEASE(XpliApplication* application);
DWORD XPLI_PUT_MESSAGE(XpliApplication* application, const void* message);
DWORD XPLI_GET_MESSAGE(XpliApplication* application, void** message);
DWORD XPLI_WAIT_FOR_SIGNAL(XpliApplication* application);
DWORD XPLI_GET_MANUFACTURER(XpliDevice* device, char* buffer);
DWORD XPLI_GET_VERSION(XpliDevice* device, DWORD* capiMajor, DWORD* capiMinor, DWORD* manufacturerMajor,
                       DWORD* manufacturerMinor);
DWORD XPLI_GET_SERIAL_NUMBER(XpliDevice* device, char* buffer);
DWORD XPLI_GET_PROFILE(XpliDevice* device, void* buffer, DWORD controller);
XpliRegistration* XPLI_PNP_ADD_IF_GUID(const GUID* interfaceClass, XpliPnpCallback callback, void* context);
DWORD XPLI_PNP_REMOVE_IF_GUID(XpliRegistration* registration);
const GUID* XPLI_PNP_ID_TO_GUID(int id);
BOOL XPLI_SET_SERVICE(SERVICE_STATUS_HANDLE service);
DWORD XPLI_SERVICE_HANDLER(DWORD control, DWORD eventType, LPVOID eventData, LPVOID context);
DWORD XPLI_REGISTER2(XpliDevice* device, XpliRegistration* registration, DWORD messageBufferSize,
                     DWORD maxLogicalConnection, DWORD maxBDataBlocks, DWORD maxBDataLen, DWORD* applId,
                     XpliApplication** application);

}  // extern "C"
