#pragma once
// CBtDevice: one local adapter as the connection manager sees it: its stack device entry and
// management connection, its settings from the service registry, its address and serial number,
// and the table of the 32 profile connections the stack made on its management connection.
//
// The object has no lock of its own: the manager holds its lock around every use.
#include <cstdint>
#include <string>

#include "lib/classlib/BdAddress.h"
#include "platform/win32/windows.h"
#include "service/ServiceRegistry.h"

struct XpliDeviceEntry;
struct StackConnection;

inline constexpr int kProfileSlotCount = 32;
// The ticket of a connection the service started itself.
inline constexpr uint32_t kAutomaticTicket = 2069;

struct ProfileSlot {
    CBdAddress address;
    uint32_t profileId = 0;  // 0: the slot is free
    std::string localName;
    std::string remoteName;
    std::string deviceName;
    uint32_t slci = 0;    // 0 until the stack named the connection
    uint32_t ticket = 0;  // kept when the slot is cleared
    uint16_t connectNumber = 0;
    uint16_t disconnectNumber = 0;
    uint32_t automatic = 0;
    uint32_t active = 0;

    bool InUse() const { return profileId != 0; }
};

// What an outgoing connection fills in of its slot.
struct OutgoingProfile {
    uint32_t profileId;
    const BYTE* address;  // 6 bytes, or null
    const char* localName;
    const char* remoteName;
    uint32_t ticket;
    bool automatic;
};

// What an incoming connection (the stack's Profile Connect indication) records.
struct IncomingProfile {
    const BYTE* address;  // 6 bytes, or null
    uint32_t profileId;
    const char* localName;
    const char* remoteName;
    const char* deviceName;
    uint32_t slci;
};

class CBtDevice {
public:
    CBtDevice();
    CBtDevice(const CBtDevice&) = delete;
    CBtDevice& operator=(const CBtDevice&) = delete;
    virtual ~CBtDevice();

    virtual void Reset();
    virtual void ClearAllSlots();
    virtual void ClearSlot(int index);
    virtual void SetDeviceEntry(XpliDeviceEntry* entry);
    virtual void ClearDeviceEntry();
    virtual void SetManagementConnection(StackConnection* connection, bool up);
    // Records a connection the stack reports; false when it was not recorded (another
    // connection, SLCI 0, or no slot free).
    virtual bool AddIncomingConnection(StackConnection* connection, const IncomingProfile& profile);
    virtual bool RemoveSlotBySlci(StackConnection* connection, uint32_t slci);
    // Where the message layer puts the management connection it makes.
    virtual StackConnection** ManagementConnectionField() { return &m_management; }
    virtual ProfileSlot* FindSlotBySlci(StackConnection* connection, uint32_t slci);
    virtual XpliDeviceEntry* GetDeviceEntry() const { return m_entry; }
    virtual void SetManagementConnectionOnly(StackConnection* connection) { m_management = connection; }
    virtual StackConnection* GetManagementConnection() const { return m_management; }
    // The slot whose connect (or disconnect) request carried this message number.
    virtual ProfileSlot* FindSlotByNumber(StackConnection* connection, uint16_t number, bool disconnect);
    virtual ProfileSlot* SlotAt(int index);

    // Takes the first free slot for an outgoing connection; null when the connection is not the
    // management connection or every slot is taken.
    ProfileSlot* AllocateSlot(StackConnection* connection, const OutgoingProfile& profile);

    ServiceAdapterSettings& Settings() { return m_settings; }
    CBdAddress& Address() { return m_address; }
    bool IsRemoved() const { return m_removed != 0; }
    void MarkRemoved() { m_removed = 1; }
    bool IsManagementUp() const { return m_managementUp != 0; }
    const char* SerialNumber() const { return m_serial; }
    void SetSerialNumber(const char* serial);

private:
    bool IsManagement(StackConnection* connection) const;
    // The first free slot with the fields both kinds of connection fill; null when none is free.
    ProfileSlot* TakeFreeSlot(uint32_t profileId, const BYTE* address, const char* localName, const char* remoteName);

    ServiceAdapterSettings m_settings = {};
    CBdAddress m_address;
    uint32_t m_removed = 0;
    XpliDeviceEntry* m_entry = nullptr;
    StackConnection* m_management = nullptr;
    uint32_t m_managementUp = 0;
    char m_serial[17] = {};
    HANDLE m_event = nullptr;
    ProfileSlot m_slots[kProfileSlotCount];
};
