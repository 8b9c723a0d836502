#include "service/BtDevice.h"

#include <cstring>

namespace {

std::string TextOrEmpty(const char* text) { return text ? std::string(text) : std::string(); }

}  // namespace

CBtDevice::CBtDevice() { m_event = CreateEventA(nullptr, TRUE, TRUE, nullptr); }

CBtDevice::~CBtDevice() {
    if (m_event) CloseHandle(m_event);
}

void CBtDevice::Reset() {
    m_removed = 0;
    m_entry = nullptr;
    m_management = nullptr;
    m_managementUp = 0;
    if (m_event) SetEvent(m_event);
    ClearAllSlots();
    m_settings = {};
    std::memset(m_serial, 0, sizeof(m_serial));
}

void CBtDevice::ClearAllSlots() {
    for (int i = 0; i < kProfileSlotCount; ++i) ClearSlot(i);
}

void CBtDevice::ClearSlot(int index) {
    ProfileSlot* slot = SlotAt(index);
    if (!slot) return;
    slot->profileId = 0;
    slot->address.Clear();
    slot->localName.clear();
    slot->remoteName.clear();
    slot->deviceName.clear();
    slot->slci = 0;
    slot->connectNumber = 0;
    slot->disconnectNumber = 0;
    slot->automatic = 0;
    slot->active = 0;
}

void CBtDevice::SetDeviceEntry(XpliDeviceEntry* entry) { m_entry = entry; }

void CBtDevice::ClearDeviceEntry() { m_entry = nullptr; }

void CBtDevice::SetManagementConnection(StackConnection* connection, bool up) {
    m_management = connection;
    m_managementUp = up ? 1 : 0;
}

bool CBtDevice::IsManagement(StackConnection* connection) const {
    return connection != nullptr && connection == m_management;
}

ProfileSlot* CBtDevice::TakeFreeSlot(uint32_t profileId, const BYTE* address, const char* localName,
                                     const char* remoteName) {
    for (ProfileSlot& slot : m_slots) {
        if (slot.InUse()) continue;
        slot.profileId = profileId;
        slot.address.Set(address);
        slot.localName = TextOrEmpty(localName);
        slot.remoteName = TextOrEmpty(remoteName);
        return &slot;
    }
    return nullptr;
}

ProfileSlot* CBtDevice::AllocateSlot(StackConnection* connection, const OutgoingProfile& profile) {
    if (!IsManagement(connection)) return nullptr;
    ProfileSlot* slot = TakeFreeSlot(profile.profileId, profile.address, profile.localName, profile.remoteName);
    if (!slot) return nullptr;
    slot->ticket = profile.ticket;
    slot->automatic = profile.automatic ? 1 : 0;
    return slot;
}

bool CBtDevice::AddIncomingConnection(StackConnection* connection, const IncomingProfile& profile) {
    if (!IsManagement(connection) || profile.slci == 0) return false;
    if (ProfileSlot* known = FindSlotBySlci(connection, profile.slci)) {
        known->deviceName = TextOrEmpty(profile.deviceName);
        known->automatic = 0;
        known->active = 1;
        return true;
    }
    ProfileSlot* slot = TakeFreeSlot(profile.profileId, profile.address, profile.localName, profile.remoteName);
    if (!slot) return false;
    slot->deviceName = TextOrEmpty(profile.deviceName);
    slot->slci = profile.slci;
    slot->automatic = 0;
    slot->active = 1;
    return true;
}

bool CBtDevice::RemoveSlotBySlci(StackConnection* connection, uint32_t slci) {
    ProfileSlot* slot = FindSlotBySlci(connection, slci);
    if (!slot) return false;
    ClearSlot(static_cast<int>(slot - m_slots));
    return true;
}

ProfileSlot* CBtDevice::FindSlotBySlci(StackConnection* connection, uint32_t slci) {
    if (!IsManagement(connection) || slci == 0) return nullptr;
    for (ProfileSlot& slot : m_slots)
        if (slot.slci == slci) return &slot;
    return nullptr;
}

ProfileSlot* CBtDevice::FindSlotByNumber(StackConnection* connection, uint16_t number, bool disconnect) {
    if (!IsManagement(connection)) return nullptr;
    // A free slot's numbers are stale: message numbers wrap, so only a slot in use may match.
    for (ProfileSlot& slot : m_slots)
        if (slot.InUse() && (disconnect ? slot.disconnectNumber : slot.connectNumber) == number) return &slot;
    return nullptr;
}

ProfileSlot* CBtDevice::SlotAt(int index) {
    if (index < 0 || index >= kProfileSlotCount) return nullptr;
    return &m_slots[index];
}

void CBtDevice::SetSerialNumber(const char* serial) {
    std::memset(m_serial, 0, sizeof(m_serial));
    if (serial) std::strncpy(m_serial, serial, sizeof(m_serial) - 1);
}
