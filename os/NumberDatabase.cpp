// The number database of one controller number: its store, and the apply of its list.
#include "os/NumberDatabase.h"

#include "drivers/stack/hm/maker_ids.h"
#include "os/devproperty.h"

namespace {

// The registration of the driver's application for one apply.
constexpr ULONG kApplMessageBuffer = 2048, kApplConnections = 1, kApplBlocks = 3,
                kApplBlockLength = 128;
constexpr ULONG kDeferredRunTag = 0x64514557;  // "WEQd"

// MANUFACTURER_REQ fields.
constexpr ULONG kControllerAt = 8, kManufacturerIdAt = 12, kClassAt = 16, kFunctionAt = 20,
                kDataAt = 24;
constexpr ULONG kShortFormOverhead = 28, kLongFormOverhead = 32;
constexpr UCHAR kStructEscape = 0xFF;  // a CAPI struct length of 255 and more follows as u16
// MANUFACTURER_CONF fields beyond the request's: the sub-function and the info.
constexpr ULONG kConfSubFunctionAt = 25, kConfInfoAt = 28;

BOOLEAN SameBytes(const UCHAR* a, const UCHAR* b, ULONG count) {
    for (ULONG i = 0; i < count; ++i) {
        if (a[i] != b[i]) {
            return FALSE;
        }
    }
    return TRUE;
}

VOID AssignValueName(CUString& name, PCWSTR prefix, ULONG controllerNumber) {
    name.Assign(prefix);
    name.AppendNumber(static_cast<LONG>(controllerNumber));
}

}  // namespace

// The caller of an apply waits on it until the apply completes.
struct CNumberDatabase::Waiter {
    CNotificationEvent done;
    NTSTATUS result = STATUS_SUCCESS;
    BOOLEAN armed = FALSE;    // the request is on its way: an answer may complete the apply
    BOOLEAN claimed = FALSE;  // somebody completes it
};

CNumberDatabase::CNumberDatabase(PDEVICE_OBJECT physicalDevice, ULONG controllerNumber)
    : m_physicalDevice(physicalDevice),
      m_controllerNumber(controllerNumber),
      m_hardwareKey(physicalDevice, kDeviceKey, &m_status),
      m_driverKey(physicalDevice, kDriverKey, &m_status) {
    IoInitializeRemoveLock(&m_deferredRun, kDeferredRunTag, 0, 0);
    AssignValueName(m_hardwareName, u"DeviceDatabase", controllerNumber);
    AssignValueName(m_driverName, u"DriverDatabase", controllerNumber);
    if (NT_SUCCESS(m_status)) {
        m_status = m_hardwareName.Status() < 0 ? m_hardwareName.Status() : m_driverName.Status();
    }
    if (NT_SUCCESS(m_status)) {
        m_status = Load();
    }
    if (!NT_SUCCESS(m_status)) {
        return;
    }
    const ULONG length = Compare();
    if (!IsConsistent() || length == 0) {
        return;
    }
    // Compare left the list in the hardware-key copy's context; an apply copies it first.
    const UCHAR* list = m_hardwareCipher.Output();
    if (Register(kApplMessageBuffer, kApplConnections, kApplBlocks, kApplBlockLength) == 0) {
        Apply(list, length, m_controllerNumber, FALSE, nullptr);
    } else {
        DeferApply(list, length);
    }
}

CNumberDatabase::~CNumberDatabase() {
    Shutdown();
    if (NT_SUCCESS(IoAcquireRemoveLock(&m_deferredRun, this))) {
        IoReleaseRemoveLockAndWait(&m_deferredRun, this);
    }
    MemFree(m_deferredList);  // a deferred apply that never ran
    Abandon();
    DrainWork();
}

// ---- the store

NTSTATUS CNumberDatabase::Load() {
    CDeviceProperty property(m_physicalDevice);
    PWSTR instance = nullptr;
    NTSTATUS status = property.FindInstanceKey(&instance);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    m_hardwareCipher.SetKey(instance, 0xFFFFFFFF);  // to its NUL
    MemFree(instance);
    status = property.PhysicalObjectName();
    if (NT_SUCCESS(status)) {
        m_driverCipher.SetKey(static_cast<PCWSTR>(property.Data()),
                              property.DataLength() / sizeof(WCHAR));
    }
    return status;
}

NTSTATUS CNumberDatabase::ReadCopy(CDeviceRegKey& key, const CUString& name,
                                   CNumberDbCipher& cipher) {
    const NTSTATUS status = key.ReadValue(name.Text());
    return NT_SUCCESS(status)
               ? cipher.Decipher(static_cast<const UCHAR*>(key.ValueData()), key.ValueLength())
               : status;
}

NTSTATUS CNumberDatabase::WriteCopy(CDeviceRegKey& key, const CUString& name,
                                    CNumberDbCipher& cipher, const UCHAR* list, ULONG length) {
    const NTSTATUS status = cipher.Encipher(list, length);
    return NT_SUCCESS(status)
               ? key.SetValueBinary(name.Text(), cipher.Output(), cipher.OutputLength())
               : status;
}

ULONG CNumberDatabase::Compare() {
    const NTSTATUS hardware = ReadCopy(m_hardwareKey, m_hardwareName, m_hardwareCipher);
    const NTSTATUS driver = ReadCopy(m_driverKey, m_driverName, m_driverCipher);
    if (!NT_SUCCESS(hardware) || !NT_SUCCESS(driver)) {
        const BOOLEAN neither =
            hardware == STATUS_OBJECT_NAME_NOT_FOUND && driver == STATUS_OBJECT_NAME_NOT_FOUND;
        m_state = neither ? kNumberDbNoCopy : kNumberDbTampered;
        return 0;
    }
    const ULONG length = m_hardwareCipher.OutputLength();
    if (length == m_driverCipher.OutputLength() &&
        SameBytes(m_hardwareCipher.Output(), m_driverCipher.Output(), length)) {
        return length;
    }
    m_state = kNumberDbTampered;
    return 0;
}

// The hardware-key copy Compare has just deciphered is the one read.
ULONG CNumberDatabase::Read(PUCHAR buffer, ULONG size) {
    const ULONG length = Compare();
    if (length == 0 || m_state != kNumberDbValid) {
        return 0;
    }
    const ULONG copied = length < size ? length : size;
    CopyBytes(buffer, m_hardwareCipher.Output(), copied);
    return copied;
}

ULONG CNumberDatabase::Store(const UCHAR* list, ULONG length) {
    if (length == 0 ||
        !NT_SUCCESS(WriteCopy(m_hardwareKey, m_hardwareName, m_hardwareCipher, list, length))) {
        return 0;
    }
    if (!NT_SUCCESS(WriteCopy(m_driverKey, m_driverName, m_driverCipher, list, length))) {
        m_state = kNumberDbTampered;
        return 0;
    }
    m_state = kNumberDbValid;
    return length;
}

BOOLEAN CNumberDatabase::IsConsistent() {
    if (m_state == kNumberDbTampered) {
        LogEvent(kMsgNumberDatabaseTampered);
        return FALSE;
    }
    return TRUE;
}

// ---- the controller's side

ULONG CNumberDatabase::BuildManufacturerRequest(PUCHAR request, USHORT applId, ULONG controller,
                                                const UCHAR* list, ULONG length) {
    const BOOLEAN longForm = length >= kNumberListShortForm;
    const ULONG total = length + (longForm ? kLongFormOverhead : kShortFormOverhead);
    zeq::WriteLe16(request, static_cast<USHORT>(total));
    zeq::WriteLe16(request + 2, applId);
    request[4] = kCapiManufacturer;
    request[5] = kCapiManufacturerReq;
    zeq::WriteLe16(request + 6, 0);
    zeq::WriteLe32(request + kControllerAt, controller);
    zeq::WriteLe32(request + kManufacturerIdAt, HM_MAKER_MANUFACTURER_ID);
    zeq::WriteLe32(request + kClassAt, 0);
    zeq::WriteLe32(request + kFunctionAt, kNumberListFunction);
    // A struct of the sub-function and the list as a struct of its own.
    PUCHAR data = request + kDataAt;
    if (longForm) {
        data[0] = kStructEscape;
        zeq::WriteLe16(data + 1, static_cast<USHORT>(length + 5));
        zeq::WriteLe16(data + 3, kNumberListSubFunction);
        data[5] = kStructEscape;
        zeq::WriteLe16(data + 6, static_cast<USHORT>(length));
        data += 8;
    } else {
        data[0] = static_cast<UCHAR>(length + 3);
        zeq::WriteLe16(data + 1, kNumberListSubFunction);
        data[3] = static_cast<UCHAR>(length);
        data += 4;
    }
    CopyBytes(data, list, length);
    return total;
}

// One gate: the bytes at hand and the message's own length both reach past the info.
BOOLEAN CNumberDatabase::CheckManufacturerConf(const UCHAR* message, ULONG size, USHORT* info) {
    if (size < kNumberListConfLength || MsgLength(message) < kNumberListConfLength ||
        MsgLength(message) > size) {
        return FALSE;
    }
    if (MsgCommand(message) != kCapiManufacturer ||
        MsgSubcommand(message) != kCapiManufacturerConf ||
        zeq::ReadLe32(message + kManufacturerIdAt) != HM_MAKER_MANUFACTURER_ID ||
        zeq::ReadLe32(message + kClassAt) != 0 ||
        zeq::ReadLe32(message + kFunctionAt) != kNumberListFunction ||
        zeq::ReadLe16(message + kConfSubFunctionAt) != kNumberListSubFunction) {
        return FALSE;
    }
    *info = zeq::ReadLe16(message + kConfInfoAt);
    return TRUE;
}

// ---- apply

NTSTATUS CNumberDatabase::Apply(const UCHAR* list, ULONG length, ULONG controller,
                                BOOLEAN registerFirst, PUCHAR callerBlock) {
    Waiter waiter;
    m_applyLock.Acquire();
    const NTSTATUS refused = m_shutdown            ? STATUS_DELETE_PENDING
                             : m_waiter != nullptr ? STATUS_DEVICE_BUSY
                                                   : STATUS_SUCCESS;
    if (refused == STATUS_SUCCESS) {
        m_waiter = &waiter;
        m_callerBlock = callerBlock;
    }
    m_applyLock.Release();
    if (refused != STATUS_SUCCESS) {
        return refused;
    }
    if (length > kNumberDbMaxList) {
        Complete(STATUS_INVALID_PARAMETER, 0);  // no message could carry it
        return waiter.result;
    }
    USHORT info = registerFirst ? Register(kApplMessageBuffer, kApplConnections, kApplBlocks,
                                           kApplBlockLength)
                                : 0;
    PUCHAR request = nullptr;
    if (info == 0) {
        m_pendingList = static_cast<PUCHAR>(MemAlloc(length));
        request = static_cast<PUCHAR>(MemAlloc(length + kLongFormOverhead));
        info = m_pendingList != nullptr && request != nullptr ? 0 : kNumberDbInfoNoMemory;
    }
    if (info != 0) {
        MemFree(request);
        Complete(STATUS_SUCCESS, info);
        return waiter.result;
    }
    CopyBytes(m_pendingList, list, length);
    m_pendingLength = length;
    BuildManufacturerRequest(request, ApplId(), controller, list, length);
    m_applyLock.Acquire();
    waiter.armed = !m_shutdown;
    m_applyLock.Release();
    info = waiter.armed ? Put(request) : 0;
    MemFree(request);  // the core queued a copy
    if (!waiter.armed) {
        Complete(STATUS_CANCELLED, 0);
    } else if (info != 0) {
        if (Claim()) {
            Complete(STATUS_SUCCESS, info);
        }
    } else {
        LARGE_INTEGER timeout = RelativeTimeout(kNumberDbConfirmationMs);
        if (waiter.done.WaitEx(Executive, KernelMode, FALSE, &timeout) == STATUS_TIMEOUT &&
            Claim()) {
            Complete(STATUS_IO_TIMEOUT, 0);  // the controller never answered
        }
    }
    waiter.done.Wait();  // whoever claimed it completes it now
    return waiter.result;
}

BOOLEAN CNumberDatabase::Claim() {
    m_applyLock.Acquire();
    Waiter* waiter = m_waiter;
    const BOOLEAN claimed = waiter != nullptr && waiter->armed && !waiter->claimed;
    if (claimed) {
        waiter->claimed = TRUE;
    }
    m_applyLock.Release();
    return claimed;
}

VOID CNumberDatabase::Complete(NTSTATUS status, USHORT info) {
    MemFree(m_pendingList);
    m_pendingList = nullptr;
    m_pendingLength = 0;
    // After a shutdown the controller is parked or stopping: a release would wait for ever for
    // its answer.
    m_applyLock.Acquire();
    const BOOLEAN shutdown = m_shutdown;
    m_applyLock.Release();
    if (shutdown) {
        Abandon();
    } else {
        Release();
    }
    if (!NT_SUCCESS(status) || info != 0) {
        LogEventStatus(kMsgDialerProtectionFailed, static_cast<ULONG>(status));
    }
    m_applyLock.Acquire();
    Waiter* waiter = m_waiter;
    m_waiter = nullptr;
    if (m_callerBlock != nullptr) {
        zeq::WriteLe32(m_callerBlock + kNumberDbInfoAt, info);
        zeq::WriteLe32(m_callerBlock + kNumberDbDataLengthAt, 0);
        zeq::WriteLe32(m_callerBlock + kNumberDbLengthAt, kNumberDbDataAt);
        m_callerBlock = nullptr;
    }
    waiter->result = status;
    m_applyLock.Release();
    waiter->done.Set();  // the waiter may be gone from here on
}

VOID CNumberDatabase::OnMessageReceived() {
    PUCHAR message = nullptr;
    while (Get(&message) == 0 && message != nullptr) {
        if (Claim()) {
            Answer(message, MsgLength(message));
        }
    }
}

VOID CNumberDatabase::Answer(const UCHAR* message, ULONG size) {
    USHORT info = kNumberDbInfoRefused;
    if (!CheckManufacturerConf(message, size, &info) || info != 0) {
        Complete(STATUS_SUCCESS, kNumberDbInfoRefused);
        return;
    }
    LockStore();
    const ULONG stored = Store(m_pendingList, m_pendingLength);
    UnlockStore();
    Complete(STATUS_SUCCESS, stored == m_pendingLength ? 0 : kNumberDbInfoStoredLengthDiffers);
}

// ---- the deferred apply

VOID CNumberDatabase::DeferApply(const UCHAR* list, ULONG length) {
    m_deferredList = static_cast<PUCHAR>(MemAlloc(length));
    if (m_deferredList == nullptr || !NT_SUCCESS(IoAcquireRemoveLock(&m_deferredRun, this))) {
        LogEventStatus(kMsgDialerProtectionFailed,
                       static_cast<ULONG>(STATUS_INSUFFICIENT_RESOURCES));
        return;
    }
    CopyBytes(m_deferredList, list, length);
    m_deferredLength = length;
    InterlockedExchange(&m_deferredPending, 1);
    m_deferredWork.Trigger(this, 0, 0);
}

LONG CNumberDatabase::DeferredWork(CWorkItem*, PVOID context, ULONG, ULONG) {
    auto* self = static_cast<CNumberDatabase*>(context);
    self->m_controllerReady.Wait();
    InterlockedExchange(&self->m_deferredPending, 0);
    self->Apply(self->m_deferredList, self->m_deferredLength, self->m_controllerNumber, TRUE,
                nullptr);
    MemFree(self->m_deferredList);
    self->m_deferredList = nullptr;
    IoReleaseRemoveLock(&self->m_deferredRun, self);
    return 0;
}

VOID CNumberDatabase::Shutdown() {
    m_applyLock.Acquire();
    m_shutdown = TRUE;
    m_applyLock.Release();
    m_controllerReady.Set();
    if (Claim()) {
        Complete(STATUS_CANCELLED, 0);
    }
}
