// The stack message layer: lists, lifetime, devices arriving and leaving, receive threads.
#include "service/StackLayer.h"

#include <cstring>
#include <vector>

#include "platform/base/handle_table.h"
#include "service/HandleList.h"
#include "service/StackLayerState.h"
#include "service/XpliBinding.h"

StackLayerState g_stack;

namespace {

inline constexpr DWORD kMessageBufferSize = 32768;
inline constexpr DWORD kLogicalConnections = 1;
inline constexpr DWORD kDataBlocks = 2;
inline constexpr DWORD kDataBlockLength = 128;
inline constexpr DWORD kThreadWait = 2000;  // ms for a receive thread to end
inline constexpr DWORD kNothingWaiting = 0x1104;
inline constexpr uint32_t kDecodeBuffer = 2048;
inline constexpr size_t kAdapterAddressOffset = 50;  // in the controller profile

// Removes `element` from `list` (the cursor is moved onto it first).
void RemoveListed(HList* list, const void* element) {
    for (void* e = HListFirst(list, HLIST_FIRST); e; e = HListNext(list))
        if (e == element) {
            HListRemove(list, HLIST_CURSOR);
            return;
        }
}

// Frees every connection of `entry`; the connection lock is held.
void FreeConnectionsOf(XpliDeviceEntry* entry) {
    std::vector<StackConnection*> doomed;
    for (auto* c = static_cast<StackConnection*>(HListFirst(g_stack.connections, HLIST_FIRST)); c;
         c = static_cast<StackConnection*>(HListNext(g_stack.connections)))
        if (c->device == entry) doomed.push_back(c);
    for (StackConnection* c : doomed) {
        zeq::ReleaseHandle(c->handle);
        RemoveListed(g_stack.connections, c);
    }
}

// Ends a device's application and its receive thread; the device lock is held.
void ReleaseDevice(XpliDeviceEntry* entry) {
    entry->stop = 1;
    if (entry->application) g_stack.xpli.Release(entry->application);
    entry->application = nullptr;
    entry->applId = 0;
}

void JoinReceiveThread(HANDLE thread) {
    if (!thread) return;
    if (WaitForSingleObject(thread, kThreadWait) != WAIT_OBJECT_0)
        TerminateThread(thread, 1);
    CloseHandle(thread);
}

DWORD WINAPI ReceiveThread(LPVOID parameter);

DWORD Arrival(XpliDevice* device, XpliRegistration* registration) {
    XpliDeviceEntry* entry = nullptr;
    {
        classlib::CritSecLock lock(g_stack.deviceLock);
        XpliDeviceEntry fresh = {};
        fresh.device = device;
        entry = static_cast<XpliDeviceEntry*>(HListInsert(g_stack.devices, HLIST_END, &fresh));
        if (!entry) return 1;
        entry->handle = zeq::RegisterAddress(entry);
    }
    DWORD applId = 0;
    XpliApplication* application = nullptr;
    if (g_stack.xpli.Register2(device, registration, kMessageBufferSize, kLogicalConnections, kDataBlocks,
                               kDataBlockLength, &applId, &application) != 0)
        return 1;  // stays listed without an application
    {
        classlib::CritSecLock lock(g_stack.deviceLock);
        entry->applId = static_cast<uint16_t>(applId);
        entry->application = application;
        entry->thread = CreateThread(nullptr, 0, ReceiveThread, entry, CREATE_SUSPENDED, nullptr);
        if (entry->thread && ResumeThread(entry->thread) == static_cast<DWORD>(-1)) {
            CloseHandle(entry->thread);
            entry->thread = nullptr;
        }
    }
    if (!entry->thread) {
        g_stack.xpli.Release(application);
        BtSvc_RemoveDevice(entry);
        return 1;
    }
    char serial[17] = {};
    if (g_stack.xpli.GetSerialNumber(device, serial) != 0) std::memset(serial, 0, sizeof(serial));
    serial[16] = 0;
    uint8_t profile[64] = {};
    if (g_stack.xpli.GetProfile(device, profile, 1) != 0) std::memset(profile, 0, sizeof(profile));
    g_stack.manager->OnDeviceArrival(entry, profile + kAdapterAddressOffset, serial);
    return 1;
}

XpliDeviceEntry* FindDeviceOf(XpliDevice* device) {
    for (auto* e = static_cast<XpliDeviceEntry*>(HListFirst(g_stack.devices, HLIST_FIRST)); e;
         e = static_cast<XpliDeviceEntry*>(HListNext(g_stack.devices)))
        if (e->device == device) return e;
    return nullptr;
}

// Every connection of the device reported lost, its application released, its receive thread
// ended (unless this is that thread), the manager told.
DWORD Removal(XpliDevice* device, bool fromReceiveThread = false) {
    XpliDeviceEntry* entry = nullptr;
    HANDLE thread = nullptr;
    std::vector<std::pair<uint16_t, StackConnection*>> lost;
    {
        classlib::CritSecLock lock(g_stack.deviceLock);
        entry = FindDeviceOf(device);
        if (!entry) return 1;
        {
            classlib::CritSecLock connections(g_stack.connectionLock);
            for (auto* c = static_cast<StackConnection*>(HListFirst(g_stack.connections, HLIST_FIRST)); c;
                 c = static_cast<StackConnection*>(HListNext(g_stack.connections))) {
                if (c->device != entry) continue;
                c->state = ConnectionState::Idle;
                lost.emplace_back(c->profile, c);
            }
        }
        ReleaseDevice(entry);
        thread = entry->thread;
        entry->thread = nullptr;
    }
    for (const auto& [profile, connection] : lost) {
        if (profile == kManagementProfile)
            g_stack.manager->OnManagementDisconnectInd(connection, kBtSvcConnectionLost);
        else if (profile == kCheckProfile)
            g_stack.manager->OnCheckEvent(6, kBtSvcConnectionLost);
    }
    if (fromReceiveThread)
        CloseHandle(thread);
    else
        JoinReceiveThread(thread);
    g_stack.manager->OnDeviceRemoval(entry);
    return 1;
}

int PnpCallback(int event, XpliDevice* device, XpliApplication* application, XpliRegistration* registration,
                void*) {
    if (event == enXPLI_PNP_DEV_ARRIVAL) return static_cast<int>(Arrival(device, registration));
    if ((event == enXPLI_PNP_DEV_REMOVE_REQUEST || event == enXPLI_PNP_DEV_REMOVED) && application)
        return static_cast<int>(Removal(device));
    return 1;
}

DWORD WINAPI ReceiveThread(LPVOID parameter) {
    auto* entry = static_cast<XpliDeviceEntry*>(parameter);
    XpliApplication* application = nullptr;
    {
        classlib::CritSecLock lock(g_stack.deviceLock);
        application = entry->application;
    }
    for (;;) {
        const DWORD waited = g_stack.xpli.WaitForSignal(application);
        if (entry->stop) return 0;
        if (waited != 0) {
            StackTrace("receive thread: the wait failed with 0x%04X; the device counts as removed", waited);
            Removal(entry->device, true);
            return waited;
        }
        void* message = nullptr;
        const DWORD got = g_stack.xpli.GetMessage(application, &message);
        if (got == kNothingWaiting) continue;
        if (got != 0 || !message) {
            StackTrace("receive thread: reading failed with 0x%04X; the device counts as removed", got);
            Removal(entry->device, true);
            return 2;
        }
        BtMsgRecord record;
        if (BtMsg_Decode(&record, static_cast<const uint8_t*>(message), kDecodeBuffer) != BT_INFO_SUCCESS) continue;
        BtSvc_HandleMessage(entry, record);
    }
}

}  // namespace

DWORD BtSvc_Init(CStackEvents* manager, const char* libraryName, SERVICE_STATUS_HANDLE statusHandle) {
    if (g_stack.initialised) return 1;
    InitializeCriticalSection(&g_stack.deviceLock);
    InitializeCriticalSection(&g_stack.connectionLock);
    InitializeCriticalSection(&g_stack.stateLock);
    g_stack.manager = manager;
    g_stack.devices = HListCreate(sizeof(XpliDeviceEntry));
    g_stack.connections = HListCreate(sizeof(StackConnection));
    g_stack.initialised = true;
    if (!manager || !g_stack.devices || !g_stack.connections || g_stack.xpli.Bind(libraryName) != 0) {
        BtSvc_Exit();
        return kBtSvcInitFailed;
    }
    if (statusHandle) g_stack.xpli.SetService(statusHandle);
    g_stack.registration = g_stack.xpli.PnpAddIfGuid(g_stack.xpli.PnpIdToGuid(1), PnpCallback, nullptr);
    if (!g_stack.registration) {
        BtSvc_Exit();
        return kBtSvcInitFailed;
    }
    return 0;
}

void BtSvc_Stop() {
    if (!g_stack.initialised) return;
    std::vector<HANDLE> threads;
    {
        classlib::CritSecLock lock(g_stack.deviceLock);
        for (auto* e = static_cast<XpliDeviceEntry*>(HListFirst(g_stack.devices, HLIST_FIRST)); e;
             e = static_cast<XpliDeviceEntry*>(HListNext(g_stack.devices))) {
            ReleaseDevice(e);
            if (e->thread) threads.push_back(e->thread);
            e->thread = nullptr;
        }
    }
    for (HANDLE thread : threads) JoinReceiveThread(thread);
}

void BtSvc_Exit() {
    if (g_stack.registration) g_stack.xpli.PnpRemoveIfGuid(g_stack.registration);
    g_stack.registration = nullptr;
    if (!g_stack.initialised) return;
    BtSvc_Stop();
    {
        classlib::CritSecLock lock(g_stack.deviceLock);
        classlib::CritSecLock connections(g_stack.connectionLock);
        for (auto* c = static_cast<StackConnection*>(HListFirst(g_stack.connections, HLIST_FIRST)); c;
             c = static_cast<StackConnection*>(HListNext(g_stack.connections)))
            zeq::ReleaseHandle(c->handle);
        for (auto* e = static_cast<XpliDeviceEntry*>(HListFirst(g_stack.devices, HLIST_FIRST)); e;
             e = static_cast<XpliDeviceEntry*>(HListNext(g_stack.devices)))
            zeq::ReleaseHandle(e->handle);
        if (g_stack.connections) HListDestroy(g_stack.connections);
        if (g_stack.devices) HListDestroy(g_stack.devices);
        g_stack.connections = nullptr;
        g_stack.devices = nullptr;
    }
    g_stack.xpli.Unbind();
    {
        classlib::CritSecLock lock(g_stack.stateLock);
        g_stack.accumulator.Reset();
        g_stack.clientInfoPending = false;
        g_stack.dataTests[0] = {};
        g_stack.dataTests[1] = {};
    }
    DeleteCriticalSection(&g_stack.stateLock);
    DeleteCriticalSection(&g_stack.connectionLock);
    DeleteCriticalSection(&g_stack.deviceLock);
    g_stack.manager = nullptr;
    g_stack.initialised = false;
}

DWORD BtSvc_ServiceHandler(DWORD control, DWORD eventType, LPVOID eventData, LPVOID context) {
    return g_stack.xpli.ServiceHandler(control, eventType, eventData, context);
}

StackConnection* BtSvc_FindConnection(uint32_t handle) {
    return ListedOrNull(static_cast<StackConnection*>(zeq::ResolveHandle(handle)), g_stack.connections,
                        g_stack.connectionLock);
}

XpliDeviceEntry* BtSvc_FindDevice(uint32_t handle) {
    return ListedOrNull(static_cast<XpliDeviceEntry*>(zeq::ResolveHandle(handle)), g_stack.devices,
                        g_stack.deviceLock);
}

void BtSvc_RemoveDevice(XpliDeviceEntry* entry) {
    HANDLE thread = nullptr;
    {
        classlib::CritSecLock lock(g_stack.deviceLock);
        if (!HListHolds(g_stack.devices, entry)) return;
        {
            classlib::CritSecLock connections(g_stack.connectionLock);
            FreeConnectionsOf(entry);
        }
        thread = entry->thread;
        zeq::ReleaseHandle(entry->handle);
        RemoveListed(g_stack.devices, entry);
    }
    JoinReceiveThread(thread);
    if (BtSvc_DeviceCount() == 0) BtSvc_ClearClientInfoPending();
}

uint32_t BtSvc_DeviceCount() {
    if (!g_stack.initialised) return 0;
    classlib::CritSecLock lock(g_stack.deviceLock);
    return HListCount(g_stack.devices);
}

void BtSvc_ClearClientInfoPending() {
    if (!g_stack.initialised) return;
    classlib::CritSecLock lock(g_stack.stateLock);
    g_stack.clientInfoPending = false;
}
