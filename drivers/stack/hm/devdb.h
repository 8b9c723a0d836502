#pragma once
// Device database: the stack's in-memory list of remote devices (address, remote name, class of
// device, link key, PINs) and of the management application's named entries (kind, name,
// value: description text, address, profile data block).
//
// The list is a doubly linked list of entries from the stack pool; links change under the stack
// lock, everything else runs on the stack thread only. The management application keeps the
// lasting copy: a "changed" flag tells the message interface when to fetch it, and link-key
// changes are announced at once through the notifications below.
//
// Strings inside an entry:
//   name          length byte + at most 248 bytes
//   description   length byte + at most 248 bytes + terminating 0
//   remote name   length byte + at most 254 bytes + terminating 0
//   profile data  a CAPI-style struct (length byte, or 0xFF and a u16 length, then the bytes)
#include <cstddef>
#include <cstdint>

#include "drivers/stack/msg/btmsg.h"
#include "drivers/stack/hm/bdaddr.h"

inline constexpr uint32_t DEVDB_KIND_PROFILE = 0;   // named entry of the application
inline constexpr uint32_t DEVDB_KIND_SERVICE = 1;   // named entry with address and description
inline constexpr uint32_t DEVDB_KIND_REMOTE = 2;    // a remote device
inline constexpr uint32_t DEVDB_KIND_IGNORED = 10;  // accepted by DevDb_SetEntry, stores nothing

inline constexpr uint32_t DEVDB_MAX_NAME = 248;
inline constexpr uint32_t DEVDB_MAX_REMOTE_NAME = 254;
inline constexpr uint32_t DEVDB_PIN_SIZE = 16;
inline constexpr uint32_t DEVDB_KEY_SIZE = 16;

inline constexpr uint32_t DEVDB_PIN_NONE = 0;
inline constexpr uint32_t DEVDB_PIN_FIXED = 1;
inline constexpr uint32_t DEVDB_PIN_ONE_TIME = 2;  // PIN 1 is deleted when it is read
inline constexpr uint32_t DEVDB_PIN_CLEAR = 3;     // DevDb_SetEntry: clear PIN 1

struct DevDbEntry {
    uint32_t Kind;
    uint32_t Value;
    uint8_t* Name;         // length-prefixed, or null
    uint8_t* Description;  // length-prefixed and 0-terminated, or null
    uint8_t* RemoteName;   // length-prefixed and 0-terminated, or null
    uint8_t AddressLength;
    BdAddr Address;
    uint8_t LinkKeyLength;
    uint8_t LinkKey[DEVDB_KEY_SIZE];
    uint32_t LinkKeyType;
    uint8_t Pin1Length;
    uint8_t Pin1[DEVDB_PIN_SIZE];
    uint8_t Pin2Length;
    uint8_t Pin2[DEVDB_PIN_SIZE];
    uint32_t PinMode;
    uint32_t ClassOfDevice;
    uint8_t* ProfileData;  // CAPI-style struct, or null
    DevDbEntry* Next;
    DevDbEntry* Prev;
};

// The application-facing announcements of the database (the message interface's indications).
// A null slot announces nothing.
struct DevDbNotifications {
    // "Notify Link Key": the key (null when cleared) and its HCI key type.
    void (*NotifyLinkKey)(const BdAddr& address, const uint8_t* key, uint32_t type);
    // "Profile Name List": the list changed; the application fetches it.
    void (*ProfileNameList)();
};
void DevDb_SetNotifications(const DevDbNotifications& notifications);

// A name as the callers hold it: bytes and their count (no terminator needed).
struct DevDbName {
    const uint8_t* Bytes;
    uint32_t Length;
};

// ---- Remote devices

DevDbEntry* DevDb_FindByAddress(const BdAddr& address);
const uint8_t* DevDb_GetLinkKey(const BdAddr& address, uint32_t* type);
void DevDb_SetLinkKey(const BdAddr& address, const uint8_t* key, uint32_t type);
inline constexpr uint32_t DEVDB_NAME_PREFIXED = 1;  // DevDb_SetName form: length byte first
void DevDb_SetName(const BdAddr& address, const uint8_t* name, uint32_t form);
const uint8_t* DevDb_GetName(const BdAddr& address);
void DevDb_SetClassOfDevice(const BdAddr& address, uint32_t classOfDevice);
uint32_t DevDb_GetClassOfDevice(const BdAddr& address);
// Copies PIN 1 (which 1) or PIN 2 (which 2) of the device into `pin` and returns its length;
// 0 when there is none. Reading a one-time PIN 1 deletes it.
uint32_t DevDb_GetPin(const BdAddr& address, uint8_t pin[DEVDB_PIN_SIZE], uint32_t which);
// The address of the one remote device whose remote name equals the name; null when none or
// several do.
const BdAddr* DevDb_FindByName(DevDbName name);

// ---- Named entries

void DevDb_Add(uint32_t kind, DevDbName name, uint32_t value);
uint32_t DevDb_Remove(uint32_t kind, DevDbName name, uint32_t value);
const uint8_t* DevDb_GetEntryText(uint32_t kind, DevDbName name, uint32_t value);
const BdAddr* DevDb_GetAddress(uint32_t kind, DevDbName name, uint32_t value);
uint32_t DevDb_SetBlob(uint32_t kind, DevDbName name, uint32_t value, BtStruct blob);
uint32_t DevDb_StoreProfileData(uint32_t mode, uint32_t kind, DevDbName name, uint32_t value,
                                const uint8_t* data, uint32_t length);

// The message interface's write: every text and value comes as a CAPI-style struct.
struct DevDbEntryWrite {
    int32_t Kind;
    BtStruct Name;
    uint32_t Value;
    BtStruct Description;
    BtStruct Address;
    BtStruct LinkKey;
    BtStruct Pin;
    uint32_t PinMode;
    uint32_t What;  // 1 store the PIN, 3 clear PIN 1 (PIN mode 3), else no PIN change
};
inline constexpr uint32_t DEVDB_WHAT_SET_PIN = 1;
inline constexpr uint32_t DEVDB_WHAT_CLEAR_PIN = 3;
uint32_t DevDb_SetEntry(const DevDbEntryWrite& write);

// The fields DevDb_GetEntry gives out; pointers reach into the entry and stay valid until the
// entry changes.
struct DevDbEntryFields {
    uint32_t Kind;
    DevDbName Name;
    uint32_t Value;
    const uint8_t* Description;  // length-prefixed, or null
    const BdAddr* Address;       // null when none is stored
    const uint8_t* LinkKey;      // 16 bytes, or null
    const uint8_t* Pin;          // PIN 1 (or PIN 2 when only it is stored), or null
    uint32_t PinLength;
    uint32_t PinMode;
    uint32_t PinPresence;  // 1 PIN 1, 2 PIN 2, 3 both (PIN 1 given), 0 none
};
// Iteration: null gives the first entry, an entry its successor; the fields are those of the
// entry returned. Null at the end.
const DevDbEntry* DevDb_GetEntry(const DevDbEntry* entry, DevDbEntryFields* fields);

uint32_t DevDb_TakeChanged();
uint32_t DevDb_Clear();
