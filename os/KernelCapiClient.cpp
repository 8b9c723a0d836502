// The driver's own CAPI application.
#include "os/KernelCapiClient.h"

namespace {

constexpr USHORT kInfoResource = 0x1008;       // CAPI 2.0: no memory, or registered already
constexpr USHORT kInfoNotRegistered = 0x1101;  // CAPI 2.0: illegal ApplID
constexpr USHORT kInfoNoController = 0x1009;   // CAPI 2.0: no core to register with
constexpr ULONG kRunsLockTag = 0x6B514557;     // "WEQk"

// The kernel kind of notification sink: wakes the client it is bound to.
class CKernelNotifySink : public CNotifySink {
public:
    VOID Bind(ULONG, ULONG, PVOID owner, PVOID) override {
        m_client = static_cast<CKernelCapiClient*>(owner);
    }
    BOOLEAN IsBound() const override { return m_client != nullptr; }
    VOID Notify() override { m_client->Notify(); }

private:
    CKernelCapiClient* m_client = nullptr;
};

}  // namespace

CKernelCapiClient::CKernelCapiClient() {
    IoInitializeRemoveLock(&m_runs, kRunsLockTag, 0, 0);
}

CKernelCapiClient::~CKernelCapiClient() {
    DrainWork();
    Release();
}

USHORT CKernelCapiClient::Register(ULONG messageBufferSize, ULONG maxLogicalConnection,
                                   ULONG maxBDataBlocks, ULONG maxBDataLen) {
    if (m_applId != 0) {
        return kInfoResource;
    }
    CCapiManager* core = CCapiManager::Instance();
    if (core == nullptr) {
        return kInfoNoController;
    }
    const ULONG total = messageBufferSize + maxLogicalConnection * maxBDataBlocks * maxBDataLen;
    CapiRegisterRequest request{
        new CCapiBuffer(total, TRUE),
        new CKernelNotifySink,
        kCapi20,
        {messageBufferSize, maxLogicalConnection, maxBDataBlocks, maxBDataLen},
        0,
        FALSE};
    USHORT info = kInfoResource;
    if (request.buffer != nullptr && request.buffer->IsValid() && request.sink != nullptr) {
        info = core->Register(&request);
    }
    // What the core did not take over.
    delete request.buffer;
    delete request.sink;
    if (info != 0) {
        return info;
    }
    InterlockedExchange(&m_applId, request.applId);
    CapiNotifierRequest bind{kCapi20, request.applId, this, this};
    return core->BindNotifier(&bind);
}

USHORT CKernelCapiClient::Release() {
    const auto applId = static_cast<USHORT>(InterlockedExchange(&m_applId, 0));
    CCapiManager* core = CCapiManager::Instance();
    if (applId == 0 || core == nullptr) {
        return kInfoNotRegistered;
    }
    CapiReleaseRequest release{nullptr, kCapi20, applId};
    const USHORT info = core->Release(&release);
    delete release.sink;
    return info;
}

VOID CKernelCapiClient::Abandon() {
    const auto applId = static_cast<USHORT>(InterlockedExchange(&m_applId, 0));
    CCapiManager* core = CCapiManager::Instance();
    if (applId != 0 && core != nullptr) {
        CapiNotifierRequest unbind{kCapi20, applId, nullptr, nullptr};
        core->BindNotifier(&unbind);
    }
}

USHORT CKernelCapiClient::Put(PVOID message) {
    CCapiManager* core = CCapiManager::Instance();
    const USHORT applId = ApplId();
    if (applId == 0 || core == nullptr) {
        return kInfoNotRegistered;
    }
    SetMsgApplId(message, applId);
    CCapiBuffer buffer;
    CapiPutRequest put{&buffer, nullptr, kCapi20, applId, message};
    return core->PutMessage(&put);
}

// The core queues a message under the ApplID its ApplID field names, so the field is the
// client's already.
USHORT CKernelCapiClient::Get(PUCHAR* message) {
    CCapiManager* core = CCapiManager::Instance();
    const USHORT applId = ApplId();
    if (applId == 0 || core == nullptr) {
        return kInfoNotRegistered;
    }
    CapiGetRequest get{kCapi20, applId, nullptr, nullptr, nullptr};
    const USHORT info = core->GetMessage(&get);
    *message = get.message;
    return info;
}

VOID CKernelCapiClient::Notify() {
    if (m_applId == 0 || !NT_SUCCESS(IoAcquireRemoveLock(&m_runs, this))) {
        return;
    }
    if (m_work.Trigger(this, 0, 0) != 0) {
        IoReleaseRemoveLock(&m_runs, this);  // the run still queued reads what waits
    }
}

LONG CKernelCapiClient::MessageWork(CWorkItem*, PVOID context, ULONG, ULONG) {
    auto* self = static_cast<CKernelCapiClient*>(context);
    self->OnMessageReceived();
    IoReleaseRemoveLock(&self->m_runs, self);
    return 0;
}

VOID CKernelCapiClient::DrainWork() {
    if (m_drained) {
        return;
    }
    m_drained = TRUE;
    if (NT_SUCCESS(IoAcquireRemoveLock(&m_runs, this))) {
        IoReleaseRemoveLockAndWait(&m_runs, this);
    }
}
