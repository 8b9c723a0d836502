// The stack's entry points into the CAPI core, and its utilities.
#include "os/StackInterface.h"

#include "os/CapiCore.h"

namespace {

// Controller 0 of the core's controller table, or null.
CCapiController* Controller0() {
    CCapiManager* core = CCapiManager::Instance();
    return core != nullptr ? core->Controllers().First() : nullptr;
}

CApplication* RegisteredAppl(ULONG applIndex) {
    CCapiController* controller = Controller0();
    return controller != nullptr && applIndex <= 0xFFFF
               ? controller->Applications()->Active(applIndex)
               : nullptr;
}

USHORT ApplId(ULONG applIndex) {
    return static_cast<USHORT>(applIndex);
}

// The placeholders of the application iteration, one per function.
UCHAR g_firstPlaceholder[kApplStackRecordSize];
UCHAR g_nextPlaceholder[kApplStackRecordSize];

// Sets the iterator's record for its index; null past the table's last slot.
BtApplIterator* VisitSlot(BtApplIterator* iterator, PUCHAR placeholder) {
    FillBytes(placeholder, 0, kApplStackRecordSize);
    CCapiController* controller = Controller0();
    if (controller == nullptr || iterator->index > controller->Applications()->Count()) {
        return nullptr;
    }
    PVOID record = Bt_GetApplStackRecord(iterator->index);
    iterator->record = record != nullptr ? record : placeholder;
    return iterator;
}

}  // namespace

// ---- entry points

BOOLEAN Bt_StartSystemTimer(ULONG ms, CCallbackTimer::Callback callback, ULONG argument) {
    CCapiController* controller = Controller0();
    if (controller == nullptr) {
        return FALSE;
    }
    controller->StartTimer(ms, callback, argument);
    return TRUE;
}

VOID Bt_PutApplMessage(const VOID* message) {
    if (CCapiController* controller = Controller0()) {
        controller->DeliverToApplication(message);
    }
}

PUCHAR Bt_GetDataBlock(ULONG applIndex, ULONG ncci, ULONG block) {
    CCapiController* controller = Controller0();
    return controller != nullptr && applIndex <= 0xFFFF
               ? controller->DataBlockAddress(ApplId(applIndex), ncci, block)
               : nullptr;
}

ULONG Bt_AddNcci(ULONG applIndex, ULONG ncci, ULONG value) {
    CCapiController* controller = Controller0();
    return controller != nullptr && applIndex <= 0xFFFF
               ? controller->AllocNcci(ApplId(applIndex), ncci, value)
               : 0;
}

VOID Bt_RemoveNcci(ULONG applIndex, ULONG ncci) {
    CCapiController* controller = Controller0();
    // The controller reads NCCI 0xFFFFFFFF as "the stack is done with a released application",
    // which only the application mailbox may say.
    if (controller != nullptr && ncci != 0xFFFFFFFF && applIndex <= 0xFFFF) {
        controller->ReleaseNcci(ApplId(applIndex), ncci);
    }
}

BOOLEAN Bt_IsApplPrivileged(ULONG applIndex) {
    const CApplication* application = RegisteredAppl(applIndex);
    return application != nullptr && application->Privileged();
}

ULONG Bt_GetApplMaxBDataLen(ULONG applIndex) {
    const CApplication* application = RegisteredAppl(applIndex);
    return application != nullptr ? application->Registration().maxBDataLen : 0;
}

ULONG Bt_GetApplMaxBDataBlocks(ULONG applIndex) {
    const CApplication* application = RegisteredAppl(applIndex);
    return application != nullptr ? application->Registration().maxBDataBlocks : 0;
}

ULONG Bt_GetApplMaxLogicalConnections(ULONG applIndex) {
    const CApplication* application = RegisteredAppl(applIndex);
    return application != nullptr ? application->Registration().maxLogicalConnection : 0;
}

PVOID Bt_GetApplStackRecord(ULONG applIndex) {
    CCapiController* controller = Controller0();
    const CApplication* application = controller != nullptr && applIndex <= 0xFFFF
                                          ? controller->Applications()->ActiveOrReleased(applIndex)
                                          : nullptr;
    return application != nullptr ? application->StackRecord() : nullptr;
}

BtApplIterator* Bt_FirstAppl(BtApplIterator* iterator) {
    iterator->index = 1;
    return VisitSlot(iterator, g_firstPlaceholder);
}

BtApplIterator* Bt_NextAppl(BtApplIterator* iterator) {
    ++iterator->index;
    return VisitSlot(iterator, g_nextPlaceholder);
}

ULONG Bt_WaitStackSemaphore(ULONG ms) {
    CCapiController* controller = Controller0();
    return controller != nullptr && controller->WaitStackSemaphore(ms) ? 1 : 0;
}

VOID Bt_SignalStackSemaphore() {
    if (CCapiController* controller = Controller0()) {
        controller->SignalStackSemaphore();
    }
}

VOID Bt_SetVersionBlock(ULONG, const UCHAR* block) {
    if (CCapiController* controller = Controller0()) {
        controller->SetVersionBlock(block);
    }
}

VOID Bt_SetStackBusy(ULONG busy) {
    if (CCapiController* controller = Controller0()) {
        controller->SetBusy(busy);
    }
}

// ---- utilities

PVOID Bt_PoolAlloc(ULONG size) {
    return MemAlloc(size);
}

VOID FreeBuffer(PVOID block) {
    MemFree(block);
}

ULONGLONG Bt_GetMilliseconds() {
    return MsTime();
}

LONG Bt_InterlockedAdd(LONG volatile* value, LONG addend) {
    return InterlockedExchangeAdd(value, addend);
}

LONG Bt_InterlockedSub(LONG volatile* value, LONG subtrahend) {
    // Negated in unsigned arithmetic, which wraps as the processor does.
    return InterlockedExchangeAdd(value, static_cast<LONG>(0u - static_cast<ULONG>(subtrahend)));
}

LONG Bt_InterlockedSetOne(LONG volatile* value) {
    return InterlockedExchange(value, 1);
}

LONG Bt_InterlockedExchange(LONG volatile* value, LONG newValue) {
    return InterlockedExchange(value, newValue);
}
