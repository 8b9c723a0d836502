#include "drivers/lpt/btpp_device_client.h"

#include "drivers/lpt/btpp_channel.h"
#include "platform/base/trace.h"

namespace {

const zeq::TraceTag kTag("lpt.stack");

// The stack device's interface class.
constexpr GUID kStackDeviceInterface = {
    0x4CB48F9C, 0x502E, 0x45AD, {0x99, 0x9C, 0x50, 0xCE, 0xE9, 0x3A, 0xFB, 0x34}};

constexpr ULONG kRetryMs = 50;
constexpr ULONG kInfoNoTimer = 0xFFF3;
constexpr ULONG kInfoNoWatch = 0x1009;
constexpr ULONG kInfoGetNotIssued = 0xFFF6;

// Codes of the retry timer.
enum RetryCode : ULONG { kRetryRegister = 1, kRetryPut = 2, kRetryGet = 3 };

bool Busy(ULONG info) {
    return info == 0x1103 || info == 0x1107;
}

// The driver-wide state of the stack side.
struct StackSide : CBtPpPoolObject {
    PDRIVER_OBJECT driver = nullptr;
    LIST_ENTRY idle = {};
    KSPIN_LOCK idleLock = 0;
    volatile LONG serial = 0;
};
StackSide* g_side = nullptr;

// The next registration serial (0 is skipped).
USHORT NextSerial() {
    for (;;) {
        const auto serial = static_cast<USHORT>(InterlockedIncrement(&g_side->serial));
        if (serial != 0) {
            return serial;
        }
    }
}

class CDeviceClientBinder : public CStackBinder {
public:
    VOID Bind(CStackClient* application, USHORT messageBufferSize, USHORT maxLogicalConnections,
              USHORT maxDataBlocks, USHORT maxDataLength) override {
        CBtPpDeviceClient::Bind(application, messageBufferSize, maxLogicalConnections,
                                maxDataBlocks, maxDataLength);
    }
};
CDeviceClientBinder g_binder;

}  // namespace

// ---- Driver-wide

NTSTATUS BtPp_StackStart(PDRIVER_OBJECT driver) {
    const NTSTATUS status = CInterfaceNotify::CreateSharedState();
    if (!NT_SUCCESS(status)) {
        return status;
    }
    g_side = new StackSide;
    if (g_side == nullptr) {
        return STATUS_NO_MEMORY;
    }
    g_side->driver = driver;
    InitializeListHead(&g_side->idle);
    KeInitializeSpinLock(&g_side->idleLock);
    BtPp_SetStackBinder(&g_binder);
    return STATUS_SUCCESS;
}

VOID BtPp_StackStop() {
    BtPp_SetStackBinder(nullptr);
    if (g_side != nullptr) {
        g_side->driver = nullptr;
        while (CBtPpDeviceClient* client = CBtPpDeviceClient::FromIdleList()) {
            delete client;
        }
        delete g_side;
        g_side = nullptr;
    }
    CInterfaceNotify::DeleteSharedState();
}

// ---- The client

CBtPpDeviceClient::CBtPpDeviceClient()
    : CCapiDeviceClient(
          CapiClientEvents{&CBtPpDeviceClient::Arrived, &CBtPpDeviceClient::QueryRemove,
                           &CBtPpDeviceClient::Removed},
          this),
      m_registerTimer(CBtPpTimer::Create()),
      m_putTimer(CBtPpTimer::Create()),
      m_getTimer(CBtPpTimer::Create()) {
    InitializeListHead(&m_link);
}

CBtPpDeviceClient::~CBtPpDeviceClient() {
    Shutdown();  // no notification reaches the client from here on
    delete m_registerTimer;
    delete m_putTimer;
    delete m_getTimer;
}

bool CBtPpDeviceClient::Usable() const {
    return m_registerTimer != nullptr && m_putTimer != nullptr && m_getTimer != nullptr &&
           !Failed();
}

CBtPpDeviceClient* CBtPpDeviceClient::FromIdleList() {
    PLIST_ENTRY entry = ExInterlockedRemoveHeadList(&g_side->idle, &g_side->idleLock);
    return entry != nullptr ? CONTAINING_RECORD(entry, CBtPpDeviceClient, m_link) : nullptr;
}

VOID CBtPpDeviceClient::ToIdleList() {
    ExInterlockedInsertTailList(&g_side->idle, &m_link, &g_side->idleLock);
}

VOID CBtPpDeviceClient::Take(CStackClient* application, const USHORT (&values)[4]) {
    for (ULONG i = 0; i < 4; ++i) {
        m_values[i] = values[i];
    }
    m_application = application;
}

CStackClient* CBtPpDeviceClient::Unbind() {
    CStackClient* application = m_application;
    m_application = nullptr;
    return application;
}

VOID CBtPpDeviceClient::Bind(CStackClient* application, USHORT messageBufferSize,
                             USHORT maxLogicalConnections, USHORT maxDataBlocks,
                             USHORT maxDataLength) {
    const USHORT values[4] = {messageBufferSize, maxLogicalConnections, maxDataBlocks,
                              maxDataLength};
    application->SetApplId(0);
    if (g_side == nullptr) {
        application->Attach(nullptr, kInfoNoWatch);
        return;
    }
    if (CBtPpDeviceClient* client = FromIdleList()) {
        client->Take(application, values);
        if (client->m_ready != 0) {
            client->RegisterNow();
        } else {
            InterlockedExchange(&client->m_registering, 1);
            application->Attach(client, kInfoRegistrationPending);
        }
        return;
    }
    auto* client = new CBtPpDeviceClient;
    if (client == nullptr) {
        application->Attach(nullptr, kInfoNoMemory);
        return;
    }
    if (!client->Usable()) {
        delete client;
        application->Attach(nullptr, kInfoNoTimer);
        return;
    }
    client->Take(application, values);
    BtPp_QueueWorkItem(&client->m_work, &CBtPpDeviceClient::StartWatch, client);
}

VOID CBtPpDeviceClient::StartWatch(PVOID context) {
    auto* self = static_cast<CBtPpDeviceClient*>(context);
    InterlockedExchange(&self->m_registering, 1);
    PDRIVER_OBJECT driver = g_side != nullptr ? g_side->driver : nullptr;
    const NTSTATUS status = driver != nullptr
                                ? self->CInterfaceNotify::Register(driver, &kStackDeviceInterface)
                                : STATUS_UNSUCCESSFUL;
    if (!NT_SUCCESS(status)) {
        ZEQ_TRACE(kTag, "watching the stack device failed: 0x%08X", static_cast<unsigned>(status));
        InterlockedExchange(&self->m_registering, 0);
        CStackClient* application = self->Unbind();
        self->ToIdleList();
        application->Attach(nullptr, kInfoNoWatch);
    } else if (self->m_ready == 0) {
        self->m_application->Attach(self, kInfoRegistrationPending);
    }
}

// ---- The stack device comes and goes

BOOLEAN CBtPpDeviceClient::Arrived(PVOID owner, CCapiDeviceClient*) {
    auto* self = static_cast<CBtPpDeviceClient*>(owner);
    InterlockedExchange(&self->m_ready, 1);
    if (self->m_registering != 0 && self->m_application != nullptr) {
        self->RegisterNow();
    }
    return TRUE;
}

BOOLEAN CBtPpDeviceClient::QueryRemove(PVOID owner, CCapiDeviceClient*) {
    InterlockedExchange(&static_cast<CBtPpDeviceClient*>(owner)->m_ready, 0);
    return TRUE;
}

VOID CBtPpDeviceClient::Removed(PVOID owner, CCapiDeviceClient*) {
    InterlockedExchange(&static_cast<CBtPpDeviceClient*>(owner)->m_ready, 0);
}

// ---- Registration

VOID CBtPpDeviceClient::RegisterNow() {
    Register(m_values[0], m_values[1], m_values[2], m_values[3], &CBtPpDeviceClient::RegisterDone,
             this);
}

VOID CBtPpDeviceClient::RegisterDone(PVOID context, NTSTATUS status) {
    auto* self = static_cast<CBtPpDeviceClient*>(context);
    const ULONG info = BtPp_RegisterInfoFromStatus(status);
    InterlockedExchange(&self->m_registering, 1);
    if (info == 0) {
        const USHORT serial = NextSerial();
        self->GetNext();
        self->m_application->SetApplId(serial);
        self->m_application->Attach(self, 0);
    } else if (info == 0x1007 || Busy(info)) {
        self->m_registerTimer->Set(kRetryMs, &CBtPpDeviceClient::Retry, self, kRetryRegister);
    } else {
        ZEQ_TRACE(kTag, "registration refused: 0x%04X", static_cast<unsigned>(info));
        InterlockedExchange(&self->m_registering, 0);
        CStackClient* application = self->Unbind();
        self->ToIdleList();
        application->Attach(nullptr, info);
    }
}

VOID CBtPpDeviceClient::Retry(PVOID context, ULONG code) {
    auto* self = static_cast<CBtPpDeviceClient*>(context);
    switch (code) {
        case kRetryRegister:
            return self->RegisterNow();
        case kRetryPut:
            return self->PutNow();
        default:
            return self->GetNext();
    }
}

// ---- Messages

VOID CBtPpDeviceClient::PutMessage(const UCHAR* message) {
    m_putting = message;
    PutNow();
}

VOID CBtPpDeviceClient::PutNow() {
    const UCHAR* message = m_putting;
    // A DATA_B3_REQ's payload travels by the handle in its Data field.
    const bool dataReq = message[4] == kCmdDataB3 && message[5] == kSubReq;
    const ULONG data = dataReq ? (message[12] | message[13] << 8 | message[14] << 16 |
                                  static_cast<ULONG>(message[15]) << 24)
                               : 0;
    CCapiDeviceClient::PutMessage(const_cast<UCHAR*>(message), data, &CBtPpDeviceClient::PutDone,
                                  this);
}

VOID CBtPpDeviceClient::PutDone(PVOID context, NTSTATUS status) {
    auto* self = static_cast<CBtPpDeviceClient*>(context);
    const ULONG info = BtPp_MessageInfoFromStatus(status);
    if (Busy(info)) {
        self->m_putTimer->Set(kRetryMs, &CBtPpDeviceClient::Retry, self, kRetryPut);
        return;
    }
    if (CStackClient* application = self->m_application) {
        application->OnPutComplete(info);
    }
}

VOID CBtPpDeviceClient::GetNext() {
    if (m_registering == 0) {
        return;
    }
    GetMessage(&m_got, &m_gotData, &CBtPpDeviceClient::GetDone, this);
}

VOID CBtPpDeviceClient::GetDone(PVOID context, NTSTATUS status) {
    auto* self = static_cast<CBtPpDeviceClient*>(context);
    CStackClient* application = self->m_application;
    if (self->m_registering == 0 || application == nullptr) {
        return;
    }
    if (status == STATUS_INSUFFICIENT_RESOURCES) {
        application->OnGetComplete(nullptr, kInfoGetNotIssued);  // no request or IRP for it
        return;
    }
    const ULONG info = BtPp_MessageInfoFromStatus(status);
    if (info == kInfoIllegalApplication) {
        InterlockedExchange(&self->m_ready, 0);
        application->OnGetComplete(nullptr, info);
        return;
    }
    if (Busy(info)) {
        self->m_getTimer->Set(kRetryMs, &CBtPpDeviceClient::Retry, self, kRetryGet);
        return;
    }
    PUCHAR message = info == 0 ? self->m_got : nullptr;
    if (message != nullptr && message[4] == kCmdDataB3 && message[5] == kSubInd) {
        // The payload's handle goes into the Data field, where the decoding reads it.
        for (ULONG i = 0; i < 4; ++i) {
            message[12 + i] = static_cast<UCHAR>(self->m_gotData >> (8 * i));
        }
    }
    application->OnGetComplete(message, info);
    if (info != 0) {
        return;  // a failed receive releases the application
    }
    self->GetNext();
}

// ---- Release

VOID CBtPpDeviceClient::ReleaseApplication() {
    InterlockedExchange(&m_registering, 0);
    if (m_application != nullptr) {
        m_application->SetApplId(0);
    }
    m_registerTimer->Cancel();
    m_putTimer->Cancel();
    m_getTimer->Cancel();
    Release(&CBtPpDeviceClient::ReleaseDone, this);
}

VOID CBtPpDeviceClient::ReleaseDone(PVOID context, NTSTATUS status) {
    auto* self = static_cast<CBtPpDeviceClient*>(context);
    const ULONG info = BtPp_RegisterInfoFromStatus(status);
    if (info >= 0x100 && self->m_ready != 0 && status != STATUS_INTERFACE_ABSENT) {
        // The device kept the registration: this client is not reused.
        ZEQ_TRACE(kTag, "release refused: 0x%08X", static_cast<unsigned>(status));
        BtPp_QueueWorkItem(&self->m_work, &CBtPpDeviceClient::DeleteAndDetach, self);
        return;
    }
    CStackClient* application = self->Unbind();
    self->ToIdleList();
    if (application != nullptr) {
        application->Detach();
    }
}

VOID CBtPpDeviceClient::DeleteAndDetach(PVOID context) {
    auto* self = static_cast<CBtPpDeviceClient*>(context);
    CStackClient* application = self->Unbind();
    delete self;
    if (application != nullptr) {
        application->Detach();
    }
}
