// FACILITY Profile Name List: the device database read out to the management application over as
// many confirmations as it takes, and written back from its copy.
#include <cstring>

#include "drivers/stack/hm/devdb.h"
#include "drivers/stack/msg/btmsg_builders.h"
#include "drivers/stack/msg/facility_internal.h"
#include "drivers/stack/msg/msg_interface.h"
#include "drivers/stack/msg/plci.h"
#include "drivers/stack/msg/struct_cursor.h"
#include "drivers/stack/rtos/rtos.h"
#include "platform/base/byteorder.h"

namespace {

inline constexpr uint32_t kFacilityNamelistMessageLimit = 2034;  // bytes of one confirmation's parameter
inline constexpr uint32_t kHeader = 3 + 4;       // the long length form, then the count
inline constexpr uint32_t kEntryMax = 3 + 7 + 17 + 17 + 4 + 4 + 2 + 1 + DEVDB_MAX_NAME + 1 + DEVDB_MAX_NAME + 4;
inline constexpr uint32_t kPinStates = 4;

// A confirmation's parameter being filled: {count, entries} in the long length form.
struct Page {
    uint8_t* Bytes;
    uint32_t Used = kHeader;
    uint32_t Count = 0;
};

// PIN state of an entry by its PIN mode and the PINs it holds.
uint32_t PinState(uint32_t mode, uint32_t presence) {
    if (mode == DEVDB_PIN_ONE_TIME && presence == 1) {
        return 1;
    }
    if (mode == DEVDB_PIN_FIXED) {
        return presence == 2 ? 2 : presence == 1 ? 3 : presence == 3 ? 4 : 0;
    }
    return 0;
}

uint8_t* PutStruct(uint8_t* at, const uint8_t* data, uint32_t length) {
    *at++ = static_cast<uint8_t>(length);
    if (length != 0) {
        std::memcpy(at, data, length);
    }
    return at + length;
}

// One entry as a structure; its size.
uint32_t BuildEntry(const DevDbEntryFields& f, uint8_t* out) {
    uint8_t* at = out + 3;  // the long form always fits; it is shortened below
    at = PutStruct(at, f.Address != nullptr ? f.Address->b : nullptr, f.Address != nullptr ? sizeof(BdAddr) : 0);
    at = PutStruct(at, f.LinkKey, f.LinkKey != nullptr ? DEVDB_KEY_SIZE : 0);
    const uint32_t pinLength = f.Pin != nullptr && f.PinLength <= DEVDB_PIN_SIZE ? f.PinLength : 0;
    at = PutStruct(at, f.Pin, pinLength);
    zeq::WriteLe32(at, PinState(f.PinMode, f.PinPresence));
    zeq::WriteLe32(at + 4, f.Kind);
    zeq::WriteLe16(at + 8, static_cast<uint16_t>(f.Value));
    at += 10;
    const uint32_t nameLength = f.Name.Length < DEVDB_MAX_NAME ? f.Name.Length : DEVDB_MAX_NAME;
    at = PutStruct(at, f.Name.Bytes, nameLength);
    const uint32_t textLength = f.Description != nullptr && f.Description[0] <= DEVDB_MAX_NAME ? f.Description[0] : 0;
    at = PutStruct(at, f.Description != nullptr ? f.Description + 1 : nullptr, textLength);
    const bool device = f.Kind == DEVDB_KIND_REMOTE && f.Address != nullptr;
    zeq::WriteLe32(at, device ? DevDb_GetClassOfDevice(*f.Address) : 0);
    at += 4;
    const auto length = static_cast<uint32_t>(at - (out + 3));
    if (length < 0xFF) {
        out[2] = static_cast<uint8_t>(length);
        std::memmove(out, out + 2, length + 1);
        return length + 1;
    }
    out[0] = 0xFF;
    zeq::WriteLe16(out + 1, static_cast<uint16_t>(length));
    return length + 3;
}

void SendPage(const BtMsgRecord& request, Page& page) {
    page.Bytes[0] = 0xFF;
    zeq::WriteLe16(page.Bytes + 1, static_cast<uint16_t>(page.Used - 3));
    zeq::WriteLe32(page.Bytes + 3, page.Count);
    BtMsgRecord conf;
    BtMsg_FACILITY_CONF_ProfileNameList(&conf, request.ApplID, request.MessageNumber, request.Address, 0,
                                        page.Bytes);
    Bt_SendToApplication(&conf);
    page.Used = kHeader;
    page.Count = 0;
}

// Full pages go out as they fill; the listing ends with {1, one empty entry}.
void ReadList(const BtMsgRecord& request) {
    auto* buffer = static_cast<uint8_t*>(Os_Alloc(kFacilityNamelistMessageLimit + kEntryMax));
    if (buffer == nullptr) {
        Fac_Confirm(request, FAC_INFO_NO_RESOURCES);
        return;
    }
    Page page{buffer};
    DevDbEntryFields fields{};
    for (const DevDbEntry* e = DevDb_GetEntry(nullptr, &fields); e != nullptr; e = DevDb_GetEntry(e, &fields)) {
        const uint32_t size = BuildEntry(fields, buffer + page.Used);
        if (page.Used + size > kFacilityNamelistMessageLimit && page.Count != 0) {
            uint8_t entry[kEntryMax];
            std::memcpy(entry, buffer + page.Used, size);
            SendPage(request, page);
            std::memcpy(buffer + page.Used, entry, size);
        }
        page.Used += size;
        ++page.Count;
    }
    if (page.Count != 0) {
        SendPage(request, page);
    }
    buffer[page.Used++] = 0;  // the terminator: one empty entry
    page.Count = 1;
    SendPage(request, page);
    Os_Free(buffer);
}

// A nested structure: its wire form (null when absent) and its contents.
bool Field(StructCursor& cursor, BtStruct* wire, StructCursor* contents) {
    *wire = cursor.Left != 0 ? cursor.Position : nullptr;
    return cursor.Struct(contents);
}

bool ValueAllowed(uint32_t value) {
    return value == 0 || Bt_IsUserProfile(value) != 0 || !Plci_IsProfileSupported(value);
}

// PIN state as the device database's PIN mode and operation.
DevDbEntryWrite PinWrite(uint32_t state, DevDbEntryWrite write) {
    static constexpr uint32_t kMode[] = {DEVDB_PIN_NONE, DEVDB_PIN_ONE_TIME, DEVDB_PIN_FIXED, DEVDB_PIN_FIXED,
                                         DEVDB_PIN_CLEAR};
    static constexpr uint32_t kWhat[] = {0, DEVDB_WHAT_SET_PIN, 2, DEVDB_WHAT_SET_PIN, DEVDB_WHAT_CLEAR_PIN};
    write.PinMode = kMode[state];
    write.What = kWhat[state];
    return write;
}

// One entry: 0, 0x2007 for a structure running past it, 0x3006 for a value out of range or refused.
uint16_t WriteEntry(StructCursor entry) {
    DevDbEntryWrite write{};
    StructCursor address, key, pin, name, text;
    uint32_t state = 0, kind = 0, value = 0, deviceClass = 0;
    if (!Field(entry, &write.Address, &address) || !Field(entry, &write.LinkKey, &key) ||
        !Field(entry, &write.Pin, &pin) || !entry.U32(&state) || !entry.U32(&kind) || !entry.U16(&value) ||
        !Field(entry, &write.Name, &name) || !Field(entry, &write.Description, &text) ||
        (!entry.AtEnd() && !entry.U32(&deviceClass))) {
        return FAC_INFO_BAD_PARAMETER;
    }
    const bool valid = (address.Left == 0 || address.Left == sizeof(BdAddr)) &&
                       (key.Left == 0 || key.Left == DEVDB_KEY_SIZE) && pin.Left <= DEVDB_PIN_SIZE &&
                       state <= kPinStates &&
                       (kind == DEVDB_KIND_PROFILE || kind == DEVDB_KIND_SERVICE || kind == DEVDB_KIND_REMOTE ||
                        kind == DEVDB_KIND_IGNORED) &&
                       ValueAllowed(value) && name.Left <= DEVDB_MAX_NAME && text.Left <= DEVDB_MAX_NAME;
    if (!valid) {
        return FAC_INFO_OUT_OF_RANGE;
    }
    write.Kind = static_cast<int32_t>(kind);
    write.Value = value;
    if (DevDb_SetEntry(PinWrite(state, write)) != 0) {
        return FAC_INFO_OUT_OF_RANGE;
    }
    if (kind == DEVDB_KIND_REMOTE && address.Left == sizeof(BdAddr) && deviceClass != 0) {
        BdAddr device;
        std::memcpy(device.b, address.Position, sizeof(BdAddr));
        DevDb_SetClassOfDevice(device, deviceClass);
    }
    return 0;
}

uint16_t WriteList(StructCursor list, uint32_t count) {
    uint16_t first = 0;
    for (uint32_t i = 0; i < count; ++i) {
        StructCursor entry;
        if (list.AtEnd() || !list.Struct(&entry)) {
            return first != 0 ? first : FAC_INFO_BAD_PARAMETER;
        }
        const uint16_t info = WriteEntry(entry);
        first = first != 0 ? first : info;
    }
    return first;
}

}  // namespace

void Fac_ProfileNameList(const BtMsgRecord& request) {
    PlciRecord* plci = nullptr;
    uint16_t info = Fac_CheckManagement(request, &plci);
    StructCursor list = StructCursor::Of(request.FacilityReqParam);
    uint32_t count = 0;
    if (info == 0 && (request.FacilityReqParam == nullptr || !list.U32(&count))) {
        info = FAC_INFO_BAD_PARAMETER;
    }
    if (info == 0 && count == 0) {
        ReadList(request);
        return;
    }
    if (info == 0) {
        info = WriteList(list, count);
    }
    BtMsgRecord conf;
    BtMsg_FACILITY_CONF_ProfileNameList(&conf, request.ApplID, request.MessageNumber, request.Address, info,
                                        nullptr);
    Bt_SendToApplication(&conf);
}
