// The stack message layer's outgoing side: one operation per request the service makes.
#include <cstring>
#include <string>

#include "drivers/stack/msg/btmsg_builders.h"
#include "platform/base/handle_table.h"
#include "service/StackLayerState.h"

namespace {

inline constexpr uint32_t kController = 1;
inline constexpr uint32_t kNameListBuffer = 2000;
// What a Profile Name List request around its parameter takes: header, address, selector.
inline constexpr uint32_t kNameListOverhead = 8 + 4 + 2;
inline constexpr uint16_t kInquiryWait = 15;  // in units of 1.28 s
inline constexpr uint16_t kScanInterval = 2048;
inline constexpr uint16_t kScanWindow = 34;
inline constexpr uint16_t kScanEnabled = 2;

bool IsListedConnection(StackConnection* connection) {
    return ListedOrNull(connection, g_stack.connections, g_stack.connectionLock) != nullptr;
}

// A structure of the text's bytes (at most 254), in `storage`; null for no text.
BtStruct TextStruct(const char* text, std::string& storage) {
    if (!text || !*text) return nullptr;
    const size_t length = strnlen(text, 254);
    storage.assign(1, static_cast<char>(length));
    storage.append(text, length);
    return reinterpret_cast<const uint8_t*>(storage.data());
}

DWORD Put(const BtMsgRecord& record, uint32_t buffer, const StackConnection& c) {
    return BtSvc_PutMessage(record, buffer, c.device->application);
}

// Builds with the connection's PLCI and its device's ApplID and sends in a buffer of `size`.
template <typename Build>
DWORD Request(StackConnection* c, uint32_t size, Build build, uint16_t* number = nullptr) {
    if (!IsListedConnection(c)) return kBtSvcUnknownConnection;
    const uint16_t taken = NewMessageNumber();
    if (number) *number = taken;
    BtMsgRecord record;
    build(record, c->device->applId, taken, c->plci);
    return Put(record, size, *c);
}

StackConnection* NewConnection(XpliDeviceEntry* entry, uint16_t profile, uint16_t number) {
    StackConnection fresh = {};
    fresh.profile = profile;
    fresh.messageNumber = static_cast<int16_t>(number);
    fresh.device = entry;
    classlib::CritSecLock lock(g_stack.connectionLock);
    auto* c = static_cast<StackConnection*>(HListInsert(g_stack.connections, HLIST_END, &fresh));
    if (c) c->handle = zeq::RegisterAddress(c);
    return c;
}

bool IsListedDevice(XpliDeviceEntry* entry) {
    return ListedOrNull(entry, g_stack.devices, g_stack.deviceLock) != nullptr;
}

// A new connection of `profile` on the device, its CONNECT_REQ sent; freed again when it fails.
DWORD Connect(XpliDeviceEntry* entry, uint16_t profile, BtStruct destination, StackConnection** out) {
    if (!IsListedDevice(entry)) return kBtSvcMissing;
    const uint16_t number = NewMessageNumber();
    StackConnection* c = NewConnection(entry, profile, number);
    if (!c) return kBtSvcNoRecord;
    BtMsgRecord record;
    BtMsg_CONNECT_REQ(&record, entry->applId, number, kController, destination, nullptr, 0, 1, profile);
    c->state = ConnectionState::ConnectSent;
    if (const DWORD error = BtSvc_PutMessage(record, 64, entry->application)) {
        BtSvc_FreeConnection(c);
        return error;
    }
    *out = c;
    return 0;
}

}  // namespace

DWORD BtSvc_PutMessage(const BtMsgRecord& record, uint32_t bufferSize, XpliApplication* application) {
    uint8_t buffer[2048];
    if (bufferSize > sizeof(buffer)) bufferSize = sizeof(buffer);
    if (const BtInfo error = BtMsg_Encode(&record, buffer, bufferSize)) return error;
    return g_stack.xpli.PutMessage(application, buffer);
}

DWORD BtSvc_ManagementConnect(XpliDeviceEntry* entry, StackConnection** connection) {
    return Connect(entry, kManagementProfile, nullptr, connection);
}

DWORD BtSvc_CheckConnect(StackConnection* management, const uint8_t address[6], StackConnection** check) {
    if (!IsListedConnection(management)) return kBtSvcUnknownConnection;
    uint8_t destination[8] = {7, 1};
    std::memcpy(destination + 2, address, 6);
    return Connect(management->device, kCheckProfile, destination, check);
}

DWORD BtSvc_Disconnect(StackConnection* c) {
    if (!IsListedConnection(c)) return kBtSvcUnknownConnection;
    BtMsgRecord record;
    if (c->ncci)
        BtMsg_DISCONNECT_B3_REQ(&record, c->device->applId, NewMessageNumber(), c->ncci);
    else
        BtMsg_DISCONNECT_REQ(&record, c->device->applId, NewMessageNumber(), c->plci, 0);
    return Put(record, 64, *c);
}

DWORD BtSvc_CheckDisconnect(StackConnection* c) {
    return Request(c, 64, [](BtMsgRecord& r, uint16_t appl, uint16_t n, uint32_t plci) {
        BtMsg_DISCONNECT_REQ(&r, appl, n, plci, 1);
    });
}

bool BtSvc_HasPlci(StackConnection* c) { return IsListedConnection(c) && c->plci != 0; }

void BtSvc_FreeConnection(StackConnection* connection) {
    if (!g_stack.initialised || !connection) return;
    classlib::CritSecLock lock(g_stack.connectionLock);
    // HListHolds leaves the cursor on the element it found.
    if (!HListHolds(g_stack.connections, connection)) return;
    zeq::ReleaseHandle(connection->handle);
    HListRemove(g_stack.connections, HLIST_CURSOR);
}

void BtSvc_Abandon(StackConnection* connection) {
    if (!IsListedConnection(connection)) return;
    connection->abandoned = 1;
    if (connection->plci == 0 || BtSvc_CheckDisconnect(connection) != 0) BtSvc_FreeConnection(connection);
}

DWORD BtSvc_ProfileNameList(StackConnection* c, bool query, uint32_t count, const ProfileNameEntry* entries) {
    if (!IsListedConnection(c)) return kBtSvcUnknownConnection;
    uint8_t param[kNameListBuffer];
    if (query) {
        BuildProfileNameQuery(param, sizeof(param));
        return Request(c, kNameListBuffer, [&](BtMsgRecord& r, uint16_t appl, uint16_t n, uint32_t plci) {
            BtMsg_FACILITY_REQ_ProfileNameList(&r, appl, n, plci, param);
        });
    }
    if (count == 0 || !entries) return kBtSvcEmptyList;
    // Entries of up to 544 bytes: as many requests as it takes, each within one message.
    for (uint32_t sent = 0; sent < count;) {
        uint32_t length = 0;
        const uint32_t n =
            BuildProfileNameList(entries + sent, count - sent, param, kNameListBuffer - kNameListOverhead, length);
        if (n == 0) return kBtSvcEmptyList;
        const DWORD error = Request(c, kNameListBuffer, [&](BtMsgRecord& r, uint16_t appl, uint16_t num, uint32_t plci) {
            BtMsg_FACILITY_REQ_ProfileNameList(&r, appl, num, plci, param);
        });
        if (error) {
            StackTrace("profile name list: sending %u entries failed with 0x%04X", n, error);
            return error;
        }
        sent += n;
    }
    return 0;
}

DWORD BtSvc_ProfileConnect(StackConnection* c, uint16_t profile, const char* profileName, const uint8_t* address,
                           const char* destinationProfileName, uint16_t* number) {
    std::string name, destination;
    uint8_t addressStruct[7] = {6};
    if (address) std::memcpy(addressStruct + 1, address, 6);
    return Request(
        c, 540,
        [&](BtMsgRecord& r, uint16_t appl, uint16_t n, uint32_t plci) {
            BtMsg_FACILITY_REQ_ProfileConnect(&r, appl, n, plci, profile, TextStruct(profileName, name),
                                              address ? addressStruct : nullptr,
                                              TextStruct(destinationProfileName, destination));
        },
        number);
}

DWORD BtSvc_ProfileDisconnect(StackConnection* c, uint32_t slci, uint16_t* number) {
    return Request(
        c, 318,
        [&](BtMsgRecord& r, uint16_t appl, uint16_t n, uint32_t plci) {
            BtMsg_FACILITY_REQ_ProfileDisconnect(&r, appl, n, plci, slci);
        },
        number);
}

DWORD BtSvc_StartInquiry(StackConnection* c) {
    return Request(c, 64, [](BtMsgRecord& r, uint16_t appl, uint16_t n, uint32_t plci) {
        BtMsg_FACILITY_REQ_Inquiry(&r, appl, n, plci, kInquiryWait, 0);
    });
}

DWORD BtSvc_StopInquiry(StackConnection* c) {
    return Request(c, 64, [](BtMsgRecord& r, uint16_t appl, uint16_t n, uint32_t plci) {
        BtMsg_FACILITY_REQ_InquiryStop(&r, appl, n, plci);
    });
}

DWORD BtSvc_ClientInfo(StackConnection* c) {
    if (!IsListedConnection(c)) return kBtSvcUnknownConnection;
    XpliDevice* device = c->device->device;
    ClientInfoBlock block = {};
    DWORD version[4] = {};
    DWORD error = g_stack.xpli.GetManufacturer(device, block.manufacturer);
    if (!error) error = g_stack.xpli.GetVersion(device, &version[0], &version[1], &version[2], &version[3]);
    if (!error) error = g_stack.xpli.GetSerialNumber(device, block.serialNumber);
    if (!error) error = g_stack.xpli.GetProfile(device, block.controllerProfile, kController);
    block.manufacturer[sizeof(block.manufacturer) - 1] = 0;
    block.serialNumber[sizeof(block.serialNumber) - 1] = 0;
    std::memcpy(block.version, version, sizeof(version));
    {
        classlib::CritSecLock lock(g_stack.stateLock);
        if (g_stack.clientInfoPending) return kBtSvcPending;
        if (error) return error;
        g_stack.clientInfo = block;
        g_stack.clientInfoPending = true;
    }
    uint16_t number = 0;
    error = Request(
        c, 32,
        [&](BtMsgRecord& r, uint16_t appl, uint16_t n, uint32_t plci) {
            {
                classlib::CritSecLock lock(g_stack.stateLock);
                g_stack.clientInfoNumber = n;
            }
            BtMsg_FACILITY_REQ_ChangeLocalName(&r, appl, n, plci, nullptr, 0);
        },
        &number);
    if (error) {
        classlib::CritSecLock lock(g_stack.stateLock);
        g_stack.clientInfoPending = false;
    }
    return error;
}

DWORD BtSvc_SetLocalName(StackConnection* c, const char* name, uint16_t* number) {
    std::string storage;
    return Request(
        c, 286,
        [&](BtMsgRecord& r, uint16_t appl, uint16_t n, uint32_t plci) {
            BtMsg_FACILITY_REQ_ChangeLocalName(&r, appl, n, plci, TextStruct(name, storage), 0);
        },
        number);
}

DWORD BtSvc_ReadRemoteStatistic(StackConnection* c, uint32_t slci) {
    return Request(c, 32, [&](BtMsgRecord& r, uint16_t appl, uint16_t n, uint32_t plci) {
        BtMsg_FACILITY_REQ_ReadRemoteStatistic(&r, appl, n, plci, slci);
    });
}

DWORD BtSvc_ReadLocalStatistic(StackConnection* c, uint32_t slci) {
    return Request(c, 32, [&](BtMsgRecord& r, uint16_t appl, uint16_t n, uint32_t plci) {
        BtMsg_FACILITY_REQ_ReadLocalStatistic(&r, appl, n, plci, slci);
    });
}

DWORD BtSvc_SetPassiveConnectMode(StackConnection* c, uint16_t profile, uint32_t mode) {
    return Request(c, 32, [&](BtMsgRecord& r, uint16_t appl, uint16_t n, uint32_t plci) {
        BtMsg_FACILITY_REQ_PassiveConnectMode(&r, appl, n, plci, profile, mode & 0xFFFF);
    });
}

DWORD BtSvc_PinResponse(StackConnection* c, const uint8_t* address, const char* pin, uint32_t handle) {
    if (!IsListedConnection(c)) return kBtSvcUnknownConnection;
    if (!address) return kBtSvcMissing;
    uint8_t addressStruct[7] = {6};
    std::memcpy(addressStruct + 1, address, 6);
    uint8_t pinStruct[17] = {};
    if (pin) {
        const size_t length = strnlen(pin, 16);
        pinStruct[0] = static_cast<uint8_t>(length);
        std::memcpy(pinStruct + 1, pin, length);
    }
    const DWORD result = Request(c, 64, [&](BtMsgRecord& r, uint16_t appl, uint16_t n, uint32_t plci) {
        BtMsg_FACILITY_RESP_RequestPIN(&r, appl, n, plci, addressStruct, 0, pinStruct[0] ? pinStruct : nullptr, handle,
                                       0);
    });
    explicit_bzero(pinStruct, sizeof(pinStruct));
    return result;
}

DWORD BtSvc_IncomingResponse(StackConnection* c, uint16_t profile, const uint8_t* address, uint16_t reason) {
    if (!IsListedConnection(c)) return kBtSvcUnknownConnection;
    if (!address) return kBtSvcMissing;
    uint8_t addressStruct[7] = {6};
    std::memcpy(addressStruct + 1, address, 6);
    return Request(c, 64, [&](BtMsgRecord& r, uint16_t appl, uint16_t n, uint32_t plci) {
        BtMsg_FACILITY_RESP_PassiveConnectMode(&r, appl, n, plci, profile, addressStruct, reason);
    });
}

DWORD BtSvc_ScanConfiguration(StackConnection* c, uint32_t inquiryScan, uint32_t pageScan) {
    return Request(c, 32, [&](BtMsgRecord& r, uint16_t appl, uint16_t n, uint32_t plci) {
        BtMsg_FACILITY_REQ_ScanConfiguration(&r, appl, n, plci, 0, 0);
        BtFacScanConfiguration& scan = r.FacDepParams.ScanConfiguration;
        scan.PageScanConfig.PageScanEnable = pageScan ? kScanEnabled : 0;
        scan.PageScanConfig.PageScanInterval = kScanInterval;
        scan.PageScanConfig.PageScanWindow = kScanWindow;
        scan.InquiryScanConfig.InquiryScanEnable = inquiryScan ? kScanEnabled : 0;
        scan.InquiryScanConfig.InquiryScanInterval = kScanInterval;
        scan.InquiryScanConfig.InquiryScanWindow = kScanWindow;
    });
}

DWORD BtSvc_DataTest(StackConnection* c, uint32_t kind, uint32_t value1, uint32_t value2, uint32_t value3) {
    if (!IsListedConnection(c)) return kBtSvcUnknownConnection;
    kind = kind ? 1 : 0;
    {
        classlib::CritSecLock lock(g_stack.stateLock);
        if (g_stack.dataTests[kind].busy) return kBtSvcBusy;
        g_stack.dataTests[kind].busy = true;
        g_stack.dataTests[kind].value1 = value1;
    }
    uint8_t block[17] = {16};
    const uint32_t words[4] = {value1, kind, value3, value2};
    std::memcpy(block + 1, words, sizeof(words));
    const DWORD error = Request(c, 32, [&](BtMsgRecord& r, uint16_t appl, uint16_t n, uint32_t plci) {
        {
            classlib::CritSecLock lock(g_stack.stateLock);
            g_stack.dataTests[kind].number = n;
        }
        BtMsg_FACILITY_REQ_ProfileInformation(&r, appl, n, plci, block);
    });
    if (error) {
        classlib::CritSecLock lock(g_stack.stateLock);
        g_stack.dataTests[kind].busy = false;
    }
    return error;
}

DWORD BtSvc_ReadRemote(StackConnection* management, StackConnection* check, uint16_t selector) {
    if (!IsListedConnection(check)) return kBtSvcUnknownConnection;
    const uint32_t remotePlci = check->plci;
    return Request(management, 64, [&](BtMsgRecord& r, uint16_t appl, uint16_t n, uint32_t plci) {
        if (selector == BT_FAC_READ_REMOTE_NAME)
            BtMsg_FACILITY_REQ_ReadRemoteName(&r, appl, n, plci, 0, 0, remotePlci, nullptr);
        else if (selector == BT_FAC_READ_REMOTE_FEATURES)
            BtMsg_FACILITY_REQ_ReadRemoteFeatures(&r, appl, n, plci, remotePlci);
        else
            BtMsg_FACILITY_REQ_ReadRemoteVersion(&r, appl, n, plci, remotePlci);
    });
}

DWORD BtSvc_AskService(StackConnection* check, uint16_t profile) {
    return Request(check, 64, [&](BtMsgRecord& r, uint16_t appl, uint16_t n, uint32_t plci) {
        BtMsg_FACILITY_REQ_SDPClient(&r, appl, n, plci, profile);
    });
}
