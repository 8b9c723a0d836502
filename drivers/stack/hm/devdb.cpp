#include "drivers/stack/hm/devdb.h"

#include <algorithm>
#include <cstring>

#include "os/StackInterface.h"
#include "platform/base/byteorder.h"

namespace {

struct DevDbList {
    DevDbEntry* Head = nullptr;
    DevDbEntry* Tail = nullptr;
    uint32_t Changed = 0;
    DevDbNotifications Notify{};
};
DevDbList g_db;

void NotifyNameList() {
    if (g_db.Notify.ProfileNameList != nullptr) {
        g_db.Notify.ProfileNameList();
    }
}

// A pool copy of `length` bytes behind a length byte, with a terminating 0 when asked.
uint8_t* CopyPrefixed(const uint8_t* bytes, uint32_t length, bool terminate) {
    auto* copy = static_cast<uint8_t*>(Bt_PoolAlloc(length + 1 + (terminate ? 1 : 0)));
    if (copy != nullptr) {
        copy[0] = static_cast<uint8_t>(length);
        if (length != 0) {
            std::memcpy(copy + 1, bytes, length);
        }
    }
    return copy;  // the pool hands out zeroed blocks: the terminator is there
}

void ReplaceString(uint8_t** field, uint8_t* copy) {
    FreeBuffer(*field);
    *field = copy;
}

uint32_t Capped(uint32_t length, uint32_t limit) {
    return std::min(length, limit);
}

bool HoldsAddress(const DevDbEntry* e, const BdAddr& address) {
    return e->AddressLength == sizeof(BdAddr) && BdAddr_Equal(e->Address, address);
}

bool IsRemoteOf(const DevDbEntry* e, const BdAddr& address) {
    return e->Kind == DEVDB_KIND_REMOTE && HoldsAddress(e, address);
}

uint32_t NameLength(const uint8_t* prefixed) {
    return prefixed == nullptr ? 0 : prefixed[0];
}

bool NamedEntryMatches(const DevDbEntry* e, uint32_t kind, DevDbName name, uint32_t value) {
    if (e->Kind != kind || e->Value != value) {
        return false;
    }
    const uint32_t length = Capped(name.Bytes == nullptr ? 0 : name.Length, DEVDB_MAX_NAME);
    return NameLength(e->Name) == length &&
           (length == 0 || std::memcmp(e->Name + 1, name.Bytes, length) == 0);
}

DevDbEntry* FindNamed(uint32_t kind, DevDbName name, uint32_t value) {
    for (DevDbEntry* e = g_db.Head; e != nullptr; e = e->Next) {
        if (NamedEntryMatches(e, kind, name, value)) {
            return e;
        }
    }
    return nullptr;
}

DevDbEntry* Append(uint32_t kind, uint32_t value) {
    auto* e = static_cast<DevDbEntry*>(Bt_PoolAlloc(sizeof(DevDbEntry)));
    if (e == nullptr) {
        return nullptr;
    }
    e->Kind = kind;
    e->Value = value;
    Bt_Lock();
    e->Prev = g_db.Tail;
    (g_db.Tail != nullptr ? g_db.Tail->Next : g_db.Head) = e;
    g_db.Tail = e;
    Bt_Unlock();
    return e;
}

DevDbEntry* AppendRemote(const BdAddr& address) {
    DevDbEntry* e = Append(DEVDB_KIND_REMOTE, 0);
    if (e != nullptr) {
        e->AddressLength = sizeof(BdAddr);
        e->Address = address;
    }
    return e;
}

void Unlink(DevDbEntry* e) {
    Bt_Lock();
    (e->Prev != nullptr ? e->Prev->Next : g_db.Head) = e->Next;
    (e->Next != nullptr ? e->Next->Prev : g_db.Tail) = e->Prev;
    Bt_Unlock();
    FreeBuffer(e->Name);
    FreeBuffer(e->Description);
    FreeBuffer(e->RemoteName);
    FreeBuffer(e->ProfileData);
    FreeBuffer(e);
}

// Runs `change` on every remote-device entry of the address, on a new one when none matched.
template <typename Change>
void ForEachRemote(const BdAddr& address, Change change) {
    bool matched = false;
    for (DevDbEntry* e = g_db.Head; e != nullptr; e = e->Next) {
        if (IsRemoteOf(e, address)) {
            change(e);
            matched = true;
        }
    }
    if (!matched) {
        if (DevDbEntry* e = AppendRemote(address)) {
            change(e);
        }
    }
}

void StoreKey(DevDbEntry* e, const uint8_t* key, uint32_t type) {
    if (key != nullptr) {
        e->LinkKeyLength = DEVDB_KEY_SIZE;
        std::memcpy(e->LinkKey, key, DEVDB_KEY_SIZE);
        e->LinkKeyType = type;
    } else {
        e->LinkKeyLength = 0;
        std::memset(e->LinkKey, 0, DEVDB_KEY_SIZE);
        e->LinkKeyType = 0;
    }
}

// A struct's contents; a null struct is empty.
DevDbName StructContents(BtStruct s) {
    uint16_t length = 0;
    const uint8_t* bytes = Bt_ReadStructLen(s, &length);
    return {bytes, length};
}

// A bounded reader of CAPI-style structs in data that comes from an application.
class StructCursor {
public:
    StructCursor(const uint8_t* data, uint32_t length) : m_data(data), m_left(length) {}
    bool Skip(uint32_t n) {
        if (n > m_left) {
            return false;
        }
        m_data += n;
        m_left -= n;
        return true;
    }
    // Reads a struct's length; false when it runs past the data.
    bool Length(uint32_t* length) {
        if (m_left < 1) {
            return false;
        }
        if (m_data[0] != 0xFF) {
            *length = m_data[0];
            return Skip(1);
        }
        if (m_left < 3) {
            return false;
        }
        *length = zeq::ReadLe16(m_data + 1);
        return Skip(3);
    }
    bool AtEnd() const { return m_left == 0; }

private:
    const uint8_t* m_data;
    uint32_t m_left;
};

// Four bytes, then a struct length: 0 ends the data; otherwise items follow, each a struct length
// and (when not 0) six bytes and a struct, ending exactly at the end of the data.
bool ProfileDataWellFormed(const uint8_t* data, uint32_t length) {
    StructCursor c(data, length);
    uint32_t total = 0;
    if (!c.Skip(4) || !c.Length(&total)) {
        return false;
    }
    if (total == 0) {
        return c.AtEnd();
    }
    while (!c.AtEnd()) {
        uint32_t item = 0;
        if (!c.Length(&item)) {
            return false;
        }
        uint32_t inner = 0;
        if (item != 0 && (!c.Skip(sizeof(BdAddr)) || !c.Length(&inner) || !c.Skip(inner))) {
            return false;
        }
    }
    return true;
}

uint32_t SetServiceEntry(DevDbEntry* e, DevDbName address, DevDbName description) {
    e->AddressLength = address.Length == 0 ? 0 : sizeof(BdAddr);
    e->Address = {};
    if (address.Length != 0) {
        std::memcpy(e->Address.b, address.Bytes, sizeof(BdAddr));
    }
    ReplaceString(&e->Description,
                  description.Length == 0
                      ? nullptr
                      : CopyPrefixed(description.Bytes, Capped(description.Length, DEVDB_MAX_NAME),
                                     true));
    g_db.Changed = 1;
    return 0;
}

uint32_t SetRemotePin(DevDbEntry* e, DevDbName pin, uint32_t mode, uint32_t what) {
    if (what == DEVDB_WHAT_SET_PIN) {
        if (pin.Length == 0 || (mode != DEVDB_PIN_FIXED && mode != DEVDB_PIN_ONE_TIME)) {
            return 1;
        }
        e->Pin1Length = static_cast<uint8_t>(Capped(pin.Length, DEVDB_PIN_SIZE));
        std::memcpy(e->Pin1, pin.Bytes, e->Pin1Length);
        e->PinMode = mode;
    } else if (what == DEVDB_WHAT_CLEAR_PIN && mode == DEVDB_PIN_CLEAR) {
        e->Pin1Length = 0;
        std::memset(e->Pin1, 0, DEVDB_PIN_SIZE);
    }
    return 0;
}

uint32_t SetRemoteEntry(const DevDbEntryWrite& write, DevDbName address, DevDbName key) {
    if (write.Value != 0 || address.Length != sizeof(BdAddr)) {
        return 1;
    }
    BdAddr bd;
    std::memcpy(bd.b, address.Bytes, sizeof(BdAddr));
    DevDbEntry* e = DevDb_FindByAddress(bd);
    if (e == nullptr && (e = AppendRemote(bd)) == nullptr) {
        return 1;
    }
    StoreKey(e, key.Length == 0 ? nullptr : key.Bytes, e->LinkKeyType);
    g_db.Changed = 1;
    return SetRemotePin(e, StructContents(write.Pin), write.PinMode, write.What);
}

uint32_t PinPresence(const DevDbEntry* e) {
    if (e->PinMode == DEVDB_PIN_FIXED) {
        return (e->Pin1Length != 0 ? 1u : 0u) | (e->Pin2Length != 0 ? 2u : 0u);
    }
    if (e->PinMode == DEVDB_PIN_ONE_TIME && e->Pin1Length != 0) {
        return 1;
    }
    return 0;
}

}  // namespace

void DevDb_SetNotifications(const DevDbNotifications& notifications) {
    g_db.Notify = notifications;
}

DevDbEntry* DevDb_FindByAddress(const BdAddr& address) {
    for (DevDbEntry* e = g_db.Head; e != nullptr; e = e->Next) {
        if (e->Value == 0 && HoldsAddress(e, address)) {
            return e;
        }
    }
    return nullptr;
}

const uint8_t* DevDb_GetLinkKey(const BdAddr& address, uint32_t* type) {
    const DevDbEntry* e = DevDb_FindByAddress(address);
    if (e == nullptr || e->LinkKeyLength != DEVDB_KEY_SIZE) {
        return nullptr;
    }
    *type = e->LinkKeyType;
    return e->LinkKey;
}

void DevDb_SetLinkKey(const BdAddr& address, const uint8_t* key, uint32_t type) {
    ForEachRemote(address, [&](DevDbEntry* e) { StoreKey(e, key, type); });
    g_db.Changed = 1;
    if (g_db.Notify.NotifyLinkKey != nullptr) {
        g_db.Notify.NotifyLinkKey(address, key, key != nullptr ? type : 0);
    }
    NotifyNameList();
}

void DevDb_SetName(const BdAddr& address, const uint8_t* name, uint32_t form) {
    if (name == nullptr) {
        return;
    }
    const uint8_t* text = form == DEVDB_NAME_PREFIXED ? name + 1 : name;
    // The text up to its first 0: a length that counts the terminator (the copy a Remote Name
    // Request Complete arrives in does) stores the name itself, so that it is found by name.
    const uint32_t given = form == DEVDB_NAME_PREFIXED ? name[0] : DEVDB_MAX_REMOTE_NAME;
    const auto length = static_cast<uint32_t>(strnlen(reinterpret_cast<const char*>(text), given));
    const uint32_t stored = Capped(length, DEVDB_MAX_REMOTE_NAME);
    ForEachRemote(address, [&](DevDbEntry* e) {
        ReplaceString(&e->RemoteName, CopyPrefixed(text, stored, true));
    });
}

const uint8_t* DevDb_GetName(const BdAddr& address) {
    const DevDbEntry* e = DevDb_FindByAddress(address);
    return e != nullptr ? e->RemoteName : nullptr;
}

void DevDb_SetClassOfDevice(const BdAddr& address, uint32_t classOfDevice) {
    ForEachRemote(address, [&](DevDbEntry* e) { e->ClassOfDevice = classOfDevice; });
}

uint32_t DevDb_GetClassOfDevice(const BdAddr& address) {
    const DevDbEntry* e = DevDb_FindByAddress(address);
    return e != nullptr ? e->ClassOfDevice : 0;
}

uint32_t DevDb_GetPin(const BdAddr& address, uint8_t pin[DEVDB_PIN_SIZE], uint32_t which) {
    DevDbEntry* e = DevDb_FindByAddress(address);
    if (e == nullptr) {
        return 0;
    }
    uint8_t* stored = which == 1 ? e->Pin1 : e->Pin2;
    uint8_t* length = which == 1 ? &e->Pin1Length : &e->Pin2Length;
    const uint32_t n = Capped(*length, DEVDB_PIN_SIZE);
    if (n == 0) {
        return 0;
    }
    std::memcpy(pin, stored, n);
    if (which == 1 && e->PinMode == DEVDB_PIN_ONE_TIME) {
        *length = 0;
        std::memset(stored, 0, DEVDB_PIN_SIZE);
        g_db.Changed = 1;
        NotifyNameList();
    }
    return n;
}

const BdAddr* DevDb_FindByName(DevDbName name) {
    const uint32_t length = name.Bytes == nullptr ? 0 : name.Length;
    const BdAddr* found = nullptr;
    for (const DevDbEntry* e = g_db.Head; e != nullptr; e = e->Next) {
        if (e->Kind != DEVDB_KIND_REMOTE || e->AddressLength != sizeof(BdAddr) ||
            e->RemoteName == nullptr || e->RemoteName[0] != length ||
            (length != 0 && std::memcmp(e->RemoteName + 1, name.Bytes, length) != 0)) {
            continue;
        }
        if (found != nullptr) {
            return nullptr;
        }
        found = &e->Address;
    }
    return found;
}

void DevDb_Add(uint32_t kind, DevDbName name, uint32_t value) {
    if (FindNamed(kind, name, value) != nullptr) {
        return;
    }
    DevDbEntry* e = Append(kind, value);
    if (e == nullptr) {
        return;
    }
    const uint32_t length = Capped(name.Bytes == nullptr ? 0 : name.Length, DEVDB_MAX_NAME);
    if (length != 0) {
        e->Name = CopyPrefixed(name.Bytes, length, false);
    }
    g_db.Changed = 1;
}

uint32_t DevDb_Remove(uint32_t kind, DevDbName name, uint32_t value) {
    DevDbEntry* e = FindNamed(kind, name, value);
    if (e == nullptr) {
        return 1;
    }
    Unlink(e);
    g_db.Changed = 1;
    return 0;
}

const uint8_t* DevDb_GetEntryText(uint32_t kind, DevDbName name, uint32_t value) {
    const DevDbEntry* e = FindNamed(kind, name, value);
    return e != nullptr && e->Description != nullptr ? e->Description + 1 : nullptr;
}

const BdAddr* DevDb_GetAddress(uint32_t kind, DevDbName name, uint32_t value) {
    const DevDbEntry* e = FindNamed(kind, name, value);
    return e != nullptr && e->AddressLength != 0 ? &e->Address : nullptr;
}

uint32_t DevDb_SetBlob(uint32_t kind, DevDbName name, uint32_t value, BtStruct blob) {
    DevDbEntry* e = FindNamed(kind, name, value);
    if (e == nullptr) {
        return 1;
    }
    uint8_t* copy = nullptr;
    if (blob != nullptr) {
        uint16_t length = 0;
        const uint8_t* contents = Bt_ReadStructLen(blob, &length);
        const uint32_t total = static_cast<uint32_t>(contents - blob) + length;
        copy = static_cast<uint8_t*>(Bt_PoolAlloc(total));
        if (copy != nullptr) {
            std::memcpy(copy, blob, total);
        }
    }
    ReplaceString(&e->ProfileData, copy);
    g_db.Changed = 1;
    return 0;
}

uint32_t DevDb_StoreProfileData(uint32_t mode, uint32_t kind, DevDbName name, uint32_t value,
                                const uint8_t* data, uint32_t length) {
    if (mode == 0) {
        return data != nullptr && ProfileDataWellFormed(data, length) ? 0 : 1;
    }
    if (length > 0xFFFF || (data == nullptr && length != 0)) {
        return 1;
    }
    const uint32_t header = Bt_StructSize(length) - length;
    auto* wrapped = static_cast<uint8_t*>(Bt_PoolAlloc(header + length));
    if (wrapped == nullptr) {
        return 1;
    }
    if (header == 1) {
        wrapped[0] = static_cast<uint8_t>(length);
    } else {
        wrapped[0] = 0xFF;
        zeq::WriteLe16(wrapped + 1, static_cast<uint16_t>(length));
    }
    if (length != 0) {
        std::memcpy(wrapped + header, data, length);
    }
    const uint32_t result = DevDb_SetBlob(kind, name, value, wrapped);
    FreeBuffer(wrapped);
    return result;
}

uint32_t DevDb_SetEntry(const DevDbEntryWrite& write) {
    if (write.Kind < 0) {
        return 1;
    }
    const auto kind = static_cast<uint32_t>(write.Kind);
    const DevDbName address = StructContents(write.Address);
    if (kind == DEVDB_KIND_REMOTE) {
        const DevDbName key = StructContents(write.LinkKey);
        if (key.Length != 0 && key.Length != DEVDB_KEY_SIZE) {
            return 1;
        }
        return SetRemoteEntry(write, address, key);
    }
    if (kind == DEVDB_KIND_IGNORED) {
        return 0;
    }
    if (kind != DEVDB_KIND_PROFILE && kind != DEVDB_KIND_SERVICE) {
        return 1;
    }
    DevDbName name = StructContents(write.Name);
    name.Length = Capped(name.Length, DEVDB_MAX_NAME);
    DevDbEntry* e = write.Value != 0 ? FindNamed(kind, name, write.Value) : nullptr;
    if (e == nullptr) {
        return 1;
    }
    if (kind == DEVDB_KIND_PROFILE) {
        return 0;
    }
    if (address.Length != 0 && address.Length != sizeof(BdAddr)) {
        return 1;
    }
    return SetServiceEntry(e, address, StructContents(write.Description));
}

const DevDbEntry* DevDb_GetEntry(const DevDbEntry* entry, DevDbEntryFields* fields) {
    const DevDbEntry* e = entry == nullptr ? g_db.Head : entry->Next;
    if (e == nullptr) {
        return nullptr;
    }
    *fields = {};
    fields->Kind = e->Kind;
    fields->Name = {e->Name != nullptr ? e->Name + 1 : nullptr, NameLength(e->Name)};
    fields->Value = e->Value;
    fields->Description = e->Description;
    fields->Address = e->AddressLength != 0 ? &e->Address : nullptr;
    fields->LinkKey = e->LinkKeyLength == DEVDB_KEY_SIZE ? e->LinkKey : nullptr;
    fields->PinMode = e->PinMode;
    fields->PinPresence = PinPresence(e);
    if (fields->PinPresence & 1) {
        fields->Pin = e->Pin1;
        fields->PinLength = e->Pin1Length;
    } else if (fields->PinPresence == 2) {
        fields->Pin = e->Pin2;
        fields->PinLength = e->Pin2Length;
    }
    return e;
}

uint32_t DevDb_TakeChanged() {
    const uint32_t changed = g_db.Changed;
    g_db.Changed = 0;
    return changed;
}

uint32_t DevDb_Clear() {
    uint32_t count = 0;
    while (g_db.Head != nullptr) {
        Unlink(g_db.Head);
        ++count;
    }
    return count;
}
