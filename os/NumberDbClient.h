#pragma once
// The number-database client of a CAPI controller object: a number database for each of the
// controller numbers base + 1 and base + 2, and the two I/O controls of the stack device that
// read and write them.
#include "os/NumberDatabase.h"

constexpr ULONG kNumberDbSlots = 2;

class CNumberDbClient : public CPoolObject {
public:
    // The databases keep their copies in the keys of the physical device object.
    explicit CNumberDbClient(PDEVICE_OBJECT physicalDevice);
    // Ends what the databases apply, waits for the callers inside, destroys the databases.
    ~CNumberDbClient();
    CNumberDbClient(const CNumberDbClient&) = delete;
    CNumberDbClient& operator=(const CNumberDbClient&) = delete;

    VOID SetNumberBase(ULONG base) { m_base = base; }
    // With create: a new database for controller number base + slot + 1 (kept when its
    // construction succeeded); without: the slot's database destroyed.
    VOID CreateDatabase(ULONG slot, BOOLEAN create);
    // Every existing database is consistent (a tampered one writes event 0xE0070FC9).
    BOOLEAN IsReady();
    // Lets every deferred apply go on.
    VOID OnControllerReady();

    // The NumberDbBlock of a request, routed to the database of the block's controller number:
    // the status and, in *returned, the bytes to hand back.
    NTSTATUS ReadBlock(PUCHAR block, ULONG inputSize, ULONG outputSize, PULONG returned) {
        return Route(block, inputSize, outputSize, returned, FALSE);
    }
    NTSTATUS WriteBlock(PUCHAR block, ULONG inputSize, ULONG outputSize, PULONG returned) {
        return Route(block, inputSize, outputSize, returned, TRUE);
    }

    // A caller that found the client through its controller holds it until Dereference; FALSE
    // once the client is going.
    BOOLEAN Reference() { return NT_SUCCESS(IoAcquireRemoveLock(&m_callers, this)); }
    VOID Dereference() { IoReleaseRemoveLock(&m_callers, this); }

    CNumberDatabase* Database(ULONG slot) const {
        return slot < kNumberDbSlots ? m_databases[slot] : nullptr;
    }

private:
    // The checks both requests share, then the read or write of the block's database.
    NTSTATUS Route(PUCHAR block, ULONG inputSize, ULONG outputSize, PULONG returned, BOOLEAN write);
    NTSTATUS Read(CNumberDatabase* database, PUCHAR block, ULONG outputSize, PULONG returned);
    NTSTATUS Write(CNumberDatabase* database, PUCHAR block, ULONG inputSize, PULONG returned);

    PDEVICE_OBJECT const m_physicalDevice;
    ULONG m_base = 0;
    CNumberDatabase* m_databases[kNumberDbSlots] = {};
    IO_REMOVE_LOCK m_callers;
};
