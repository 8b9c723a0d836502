// The number-database client of a controller object.
#include "os/NumberDbClient.h"

namespace {

constexpr ULONG kCallersLockTag = 0x6E514557;  // "WEQn"

}  // namespace

CNumberDbClient::CNumberDbClient(PDEVICE_OBJECT physicalDevice) : m_physicalDevice(physicalDevice) {
    IoInitializeRemoveLock(&m_callers, kCallersLockTag, 0, 0);
}

CNumberDbClient::~CNumberDbClient() {
    for (CNumberDatabase* database : m_databases) {
        if (database != nullptr) {
            database->Shutdown();  // a write that waits for the controller ends now
        }
    }
    if (NT_SUCCESS(IoAcquireRemoveLock(&m_callers, this))) {
        IoReleaseRemoveLockAndWait(&m_callers, this);
    }
    for (ULONG slot = 0; slot < kNumberDbSlots; ++slot) {
        CreateDatabase(slot, FALSE);
    }
}

VOID CNumberDbClient::CreateDatabase(ULONG slot, BOOLEAN create) {
    if (slot >= kNumberDbSlots) {
        return;
    }
    delete m_databases[slot];
    m_databases[slot] = nullptr;
    if (!create) {
        return;
    }
    auto* database = new CNumberDatabase(m_physicalDevice, m_base + slot + 1);
    if (database != nullptr && !NT_SUCCESS(database->Status())) {
        delete database;
        database = nullptr;
    }
    m_databases[slot] = database;
}

BOOLEAN CNumberDbClient::IsReady() {
    BOOLEAN ready = TRUE;
    for (CNumberDatabase* database : m_databases) {
        if (database != nullptr && !database->IsConsistent()) {
            ready = FALSE;
        }
    }
    return ready;
}

VOID CNumberDbClient::OnControllerReady() {
    for (CNumberDatabase* database : m_databases) {
        if (database != nullptr) {
            database->OnControllerReady();
        }
    }
}

// Both sizes hold the header, and the block names the controller number of a database.
NTSTATUS CNumberDbClient::Route(PUCHAR block, ULONG inputSize, ULONG outputSize, PULONG returned,
                                BOOLEAN write) {
    *returned = 0;
    if (inputSize < kNumberDbDataAt || outputSize < kNumberDbDataAt) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    CNumberDatabase* database = Database(zeq::ReadLe32(block + kNumberDbControllerAt) - m_base - 1);
    if (database == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    return write ? Write(database, block, inputSize, returned)
                 : Read(database, block, outputSize, returned);
}

NTSTATUS CNumberDbClient::Read(CNumberDatabase* database, PUCHAR block, ULONG outputSize,
                               PULONG returned) {
    database->LockStore();
    const ULONG length = database->Compare();
    ULONG count = kNumberDbDataAt;
    USHORT info = kNumberDbInfoNoMemory;  // the output cannot hold the list
    if (outputSize - kNumberDbDataAt >= length) {
        count += database->Read(block + kNumberDbDataAt, outputSize - kNumberDbDataAt);
        info = 0;
    }
    database->UnlockStore();
    zeq::WriteLe32(block + kNumberDbLengthAt, count);
    zeq::WriteLe32(block + kNumberDbInfoAt, info);
    zeq::WriteLe32(block + kNumberDbDataLengthAt, length);
    *returned = count;
    return STATUS_SUCCESS;
}

// Beyond the header, the input must hold the data it announces, and the data must fit a message
// to the controller.
NTSTATUS CNumberDbClient::Write(CNumberDatabase* database, PUCHAR block, ULONG inputSize,
                                PULONG returned) {
    const ULONG length = zeq::ReadLe32(block + kNumberDbDataLengthAt);
    if (length == 0) {
        return STATUS_UNSUCCESSFUL;
    }
    if (length > kNumberDbMaxList) {
        return STATUS_INVALID_PARAMETER;
    }
    if (inputSize - kNumberDbDataAt < length) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    if (database->IsApplying()) {
        return STATUS_DEVICE_BUSY;
    }
    zeq::WriteLe32(block + kNumberDbLengthAt, 0);
    const NTSTATUS status = database->Apply(
        block + kNumberDbDataAt, length, zeq::ReadLe32(block + kNumberDbControllerAt), TRUE, block);
    *returned = zeq::ReadLe32(block + kNumberDbLengthAt);
    return status;
}
