// The CAPI core.
#include "os/CapiCore.h"

#include <new>

#include "platform/base/handle_table.h"

#if ZEQ_OS_CIP
#include "os/drvparams.h"
#include "os/flavour.h"
#include "os/thread.h"
#endif

namespace {

// The single core instance. Start publishes it only after Init has succeeded, and Exit clears it
// just before deleting it, so Instance returns null outside that span. Where the core's methods
// nest their locks, the order is post lock, slot scope of the application table, application
// semaphore, controller semaphore. A new path that nests them the other way round could deadlock
// with the ones here.
CCapiManager* g_core = nullptr;

constexpr CHAR kManufacturer[] = "ZEQ-GmbH";
constexpr CHAR kSerialOfController0[] = "0000001";
constexpr ULONG kSerialString = 3, kCapiCoreVersionString = 0, kProfileString = 6;
constexpr ULONG kProfileCopyStart = 2;  // the profile copy skips the string's first two bytes
constexpr ULONG kManufacturerVersionOf0 = 0x100;
constexpr USHORT kIllegalNcci = 0x2002;  // DATA_B3_CONF info: the NCCI is not known
constexpr ULONG kReleaseAll = 1;

const CCapiFormat* FormatOf(ULONG dialect) {
    return CCapiFormat::ForDialect(dialect);
}

// A decimal digit; a character that is not a digit counts 0.
ULONG Digit(CHAR c) {
    return c >= '0' && c <= '9' ? static_cast<ULONG>(c - '0') : 0u;
}

// Reads exactly two characters, so the caller must know that both exist. "07" gives 7 and "4x"
// gives 40, since Digit counts a non-digit as 0.
ULONG TwoDigits(const CHAR* text) {
    return Digit(text[0]) * 10 + Digit(text[1]);
}

// Whether a registration finds the controller it needs: present, ready unless the registration
// may do without, and in the CAPI controller's build offering a CAPI profile.
BOOLEAN ServesRegistration(const CCapiController* controller, BOOLEAN allowNotReady) {
    if (controller == nullptr || (!controller->IsReady() && !allowNotReady)) {
        return FALSE;
    }
#if ZEQ_OS_CIP
    // This test applies even when allowNotReady let the registration past the first one: a profile
    // of zero bytes still refuses it.
    UCHAR profile[kVersionStringRoom];
    return controller->CopyVersionBytes(kProfileString, profile) != 0;
#else
    return TRUE;
#endif
}

}  // namespace

// ---- the application table

CApplTable::CApplTable(ULONG count, CBlockPool* applPool) : m_count(count), m_applPool(applPool) {
    // ApplIDs start at 1 and index the arrays directly, so slot 0 stays unused: a count of 30
    // needs 31 slots. The table depends on MemAlloc returning zero-filled blocks, because a null
    // pointer and a zero stamp are what mark an ID as free.
    const ULONG slots = count + 1;
    m_active = static_cast<CApplication**>(MemAlloc(slots * sizeof(CApplication*)));
    m_released = static_cast<CApplication**>(MemAlloc(slots * sizeof(CApplication*)));
    m_stamps = static_cast<ULONG*>(MemAlloc(slots * sizeof(ULONG)));
    // The three arrays exist together or not at all, which lets the destructor judge all of them
    // by m_active.
    if (m_active == nullptr || m_released == nullptr || m_stamps == nullptr) {
        MemFree(m_active);
        MemFree(m_released);
        MemFree(m_stamps);
        m_active = nullptr;
        m_released = nullptr;
        m_stamps = nullptr;
    }
}

CApplTable::~CApplTable() {
    if (m_active == nullptr) {
        return;
    }
    // An ID can hold an active application or one that is released but not yet freed. Both come
    // from m_applPool, so this must run while that pool still exists.
    for (ULONG id = 1; id <= m_count; ++id) {
        Destroy(m_active[id]);
        Destroy(m_released[id]);
    }
    MemFree(m_active);
    MemFree(m_released);
    MemFree(m_stamps);
}

// Applications are built by placement new in a pool block, so the destructor is called by hand and
// the block goes back to its pool; a plain delete would hand it to the wrong allocator.
VOID CApplTable::Destroy(CApplication* application) {
    if (application != nullptr) {
        application->~CApplication();
        m_applPool->Free(application);
    }
}

CApplication* CApplTable::Active(ULONG applId) const {
    return applId >= 1 && applId <= m_count ? m_active[applId] : nullptr;
}

// Also finds an application that has been released but not yet destroyed, for which Active already
// returns null. An ID outside 1 to m_count gives null without touching the arrays.
CApplication* CApplTable::ActiveOrReleased(ULONG applId) const {
    CApplication* application = Active(applId);
    return application != nullptr || applId < 1 || applId > m_count ? application
                                                                    : m_released[applId];
}

// Starts one above afterId, so 0 begins a walk over the active applications in rising ID order.
// The scan ends at m_highest, which must therefore be recomputed after each change to m_active.
CApplication* CApplTable::NextActive(ULONG afterId) const {
    for (ULONG id = afterId + 1; id <= m_highest; ++id) {
        if (m_active[id] != nullptr) {
            return m_active[id];
        }
    }
    return nullptr;
}

// Scans the whole table because a release can lower the mark by more than one: with IDs 1 and 4
// active it is 4, and once 4 goes it is 1. An empty table gives 0, which ends the loops bounded by
// it at once.
VOID CApplTable::RecomputeHighest() {
    m_highest = 0;
    for (ULONG id = 1; id <= m_count; ++id) {
        if (m_active[id] != nullptr) {
            m_highest = id;
        }
    }
}

// Finds the lowest ID that is neither active nor stamped as released: with 1 active, 2 stamped and
// 3 empty it returns 3. A released application whose stamp is already 0 is destroyed here, when
// its ID is reused. The ID is not reserved until Enter stores an application in it, so the caller
// must hold the post lock across both calls. 0 means the table is full.
ULONG CApplTable::TakeFreeId() {
    for (ULONG id = 1; id <= m_count; ++id) {
        if (m_active[id] == nullptr && m_stamps[id] == 0) {
            Destroy(m_released[id]);
            m_released[id] = nullptr;
            return id;
        }
    }
    return 0;
}

VOID CApplTable::Enter(CApplication* application) {
    CSlotScope slots(*this);
    m_active[application->ApplId()] = application;
    RecomputeHighest();
}

VOID CApplTable::GiveSink(CApplication* application, CNotifySink* sink) {
    CSlotScope slots(*this);
    application->SetSink(sink);
}

// Takes an active application out of use but keeps the object, since the stack may still work with
// its record. The ID must be active, as it is not checked here. Ownership of the sink passes to
// the caller, which has to delete it.
CNotifySink* CApplTable::MoveToReleased(ULONG applId) {
    CSlotScope slots(*this);
    CApplication* application = m_active[applId];
    // Waits until a call that is still working on the application has let its semaphore go, so the
    // move does not happen in the middle of such a call.
    application->Acquire();
    m_released[applId] = application;
    m_active[applId] = nullptr;
    // A stamp of 0 means the ID may be reused, so the low bit is forced on. A clock whose low 32
    // bits are 0 then gives stamp 1, and 5000 gives 5001; without this the ID could be given out
    // while its release is still open.
    m_stamps[applId] = static_cast<ULONG>(MsTime()) | 1;
    RecomputeHighest();
    CNotifySink* sink = application->TakeSink();
    application->Release();
    return sink;
}

// Undoes a registration the stack did not take. No stamp is set and nothing moves to the released
// slot, so the ID can be given out again at once. The application is removed from the table inside
// the slot scope but destroyed after it has ended, when lookups no longer find it.
VOID CApplTable::FreeAtOnce(ULONG applId) {
    CApplication* application = nullptr;
    {
        CSlotScope slots(*this);
        application = m_active[applId];
        application->Acquire();
        m_active[applId] = nullptr;
        RecomputeHighest();
    }
    Destroy(application);
}

// Ends a release: the object is destroyed and the cleared stamp makes the ID available to
// TakeFreeId. Clearing the stamp last keeps the ID from being reused before its old application is
// gone.
VOID CApplTable::FreeReleased(ULONG applId) {
    if (applId < 1 || applId > m_count) {
        return;
    }
    Destroy(m_released[applId]);
    m_released[applId] = nullptr;
    m_stamps[applId] = 0;
}

// Repeats passes over the active applications until one pass notifies nobody. A nested call, made
// while a pass is running, returns at once; the outer loop keeps going as long as it finds work,
// so it can pick up what the nested call came for.
VOID CApplTable::DeliverNotifications(CCapiController* controller0) {
    if (m_notifying) {
        return;
    }
    m_notifying = TRUE;
    for (BOOLEAN notified = TRUE; notified;) {
        notified = FALSE;
        for (ULONG id = 1;; ++id) {
            // The slot scope is taken anew for each ID, so other threads can enter or release
            // applications between two IDs. That is why m_highest and the slot are read again
            // inside it.
            CSlotScope slots(*this);
            if (id > m_highest) {
                break;
            }
            CApplication* application = m_active[id];
            if (application == nullptr || !application->IsSinkBound()) {
                continue;
            }
            // The tests stop at the first reason that holds, so one visit uses up at most one
            // reason and makes one Notify call; further reasons wait for the next pass. The
            // queue-wait mark is tested last and only while the controller accepts messages, so it
            // stays set until a retried message has a chance.
            if (application->TakeReleasePending() || application->DecrementPending() ||
                (controller0 != nullptr && controller0->IsAccepting() &&
                 application->TakeQueueWaitPending())) {
                application->Notify();
                notified = TRUE;
            }
        }
    }
    m_notifying = FALSE;
}

// ---- the controller table

CCapiController* CCtlrTable::ByNumber(LONG n) const {
    return n >= 0 && m_controller != nullptr && m_controller->MapsNumber(static_cast<ULONG>(n))
               ? m_controller
               : nullptr;
}

// Turns the controller word of a request, counted from 1, into the number ByNumber expects: 1 asks
// for number 0. The word -1 means whichever controller is ready, and gives null while it is not.
CCapiController* CCtlrTable::ForRequest(LONG controller) const {
    if (controller == -1) {
        return m_controller != nullptr && m_controller->IsReady() ? m_controller : nullptr;
    }
    // Numbers from 1; 0 and the other negative words name no controller.
    return controller >= 1 ? ByNumber(controller - 1) : nullptr;
}

// The table has one controller, at index 0, so any other starting index does nothing.
// ReleaseControllers must be called with the same index, or the semaphore stays held.
VOID CCtlrTable::AcquireControllers(ULONG fromIndex) {
    if (fromIndex == 0 && m_controller != nullptr) {
        m_controller->AcquireSemaphore();
    }
}

VOID CCtlrTable::ReleaseControllers(ULONG fromIndex) {
    if (fromIndex == 0 && m_controller != nullptr) {
        m_controller->ReleaseSemaphore();
    }
}

// ---- life of the core

NTSTATUS CCapiManager::Start(ULONG numberOfApplIds, ULONG numberOfNccis) {
    if (g_core != nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    auto* core = new CCapiManager;
    // If Init fails it has already called FreeState, and deleting the core calls it again. That
    // works because FreeState nulls each pointer after deleting it.
    if (core == nullptr || !core->Init(1, numberOfApplIds, numberOfNccis, kQueueSize)) {
        delete core;
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    g_core = core;
    return STATUS_SUCCESS;
}

CCapiManager* CCapiManager::Instance() {
    return g_core;
}

// Allocates everything the core needs up front, with pool sizes that bound the later operation:
// one message ring, one record and one application block for each ApplID, and the given number of
// NCCIs. A non-null m_applications marks a core that is already set up, so a second call fails and
// leaves the state alone.
BOOLEAN CCapiManager::Init(ULONG controllers, ULONG numberOfApplIds, ULONG numberOfNccis,
                           ULONG queueSize) {
    if (m_applications != nullptr) {
        return FALSE;
    }
    m_queueSize = queueSize;
    m_queuePool = new CBlockPool(1, queueSize, "capimsgqueue");
    m_recordPool = new CBlockPool(numberOfApplIds, Bt_GetApplRecordSize(), "capidatastore");
    m_ncciPool = new CBlockPool(numberOfNccis, sizeof(CNcci), "ncci");
    m_applPool = new CBlockPool(numberOfApplIds, sizeof(CApplication), "appl");
#if ZEQ_OS_CIP
    m_kartePool = new CBlockPool(controllers, Cip_ControllerSize(), "karte");
#else
    m_kartePool = new CBlockPool(controllers, sizeof(CCapiController), "karte");
#endif
    m_applications = m_applPool != nullptr ? new CApplTable(numberOfApplIds, m_applPool) : nullptr;
    for (CBlockPool* pool : {m_queuePool, m_recordPool, m_ncciPool, m_applPool, m_kartePool}) {
        // A pool whose own storage could not be had is recognised by a count of 0, so the pointer
        // test alone would not be enough.
        if (pool == nullptr || pool->Count() == 0) {
            FreeState();
            return FALSE;
        }
    }
    if (m_applications == nullptr || !m_applications->IsValid()) {
        FreeState();
        return FALSE;
    }
    return TRUE;
}

CCapiManager::~CCapiManager() {
    FreeState();
}

VOID CCapiManager::FreeState() {
    delete m_applications;  // before the pools its objects come from
    m_applications = nullptr;
    for (CBlockPool** pool :
         {&m_queuePool, &m_recordPool, &m_ncciPool, &m_applPool, &m_kartePool}) {
        delete *pool;
        *pool = nullptr;
    }
}

// Ends the core. Mode 0 succeeds only when no controller is left, kReleaseAll releases the
// applications and removes the controller first, and other modes are refused. Without a core there
// is nothing to do and the answer is 0.
USHORT CCapiManager::Exit(ULONG mode) {
    CCapiManager* core = g_core;
    if (core == nullptr) {
        return 0;
    }
    if (mode != kReleaseAll && (mode != 0 || core->m_controllers.First() != nullptr)) {
        return FormatOf(kCapi20)->InfoCode(CapiInfo::RegisterOsResource);
    }
    if (CCapiController* controller = core->m_controllers.First()) {
        controller->ReleaseNumberDbClient();  // its databases release their applications first
    }
    if (mode == kReleaseAll) {
        // Release takes the application out of the active table, so asking for the first active ID
        // again each time visits all of them and ends. The dialect given here only selects the
        // info codes, because all dialects share one table. Release takes the post lock itself, so
        // this loop has to run before the lock is taken below.
        for (CApplication* application = core->m_applications->NextActive(0);
             application != nullptr; application = core->m_applications->NextActive(0)) {
            CapiReleaseRequest release{nullptr, kCapi11, application->ApplId()};
            core->Release(&release);
            delete release.sink;
        }
    }
    if (CCapiController* controller = core->m_controllers.First()) {
        core->m_postLock.Wait();
        // The controller is stopped and destroyed with its semaphore held, so a message put that
        // already holds it finishes first. The semaphore is not released afterwards, because it
        // goes away with the controller.
        controller->AcquireSemaphore();
        controller->StopStackThread();
        core->m_controllers.Set(nullptr);
        core->DestroyController(controller);
        core->m_postLock.Release();
    }
    g_core = nullptr;
    delete core;
    return 0;
}

// ---- registration

BOOLEAN CCapiManager::HasDialectControllers(ULONG dialect) const {
    return dialect < kCapiDialects && m_dialectCounts[dialect] != 0;
}

// Checks the limits of a registration and computes the buffer size it needs, without touching the
// tables, so no lock is required. The size is the message part plus connections times blocks times
// block length: a message buffer of 1024 with a unit of 1, 2 connections, 7 blocks and 128 bytes
// give 1024 + 1792 = 2816. total is written only once the earlier checks have passed.
USHORT CCapiManager::CheckRegistration(ULONG dialect, const CapiRegistration& registration,
                                       BOOLEAN exempt, ULONGLONG* total,
                                       BOOLEAN kernelClient) const {
    const CCapiFormat* format = FormatOf(dialect);
    if (format == nullptr) {
        return kNoSuchInfo;
    }
    if (!HasDialectControllers(dialect)) {
        return format->InfoCode(CapiInfo::RegisterNotInstalled);
    }
    // The comparison includes equality, so a size of exactly the minimum is refused as well; the
    // block length below may equal its minimum.
    if (registration.messageBufferSize <= format->Param(CapiParam::MessageBufferMinimum)) {
        return format->InfoCode(CapiInfo::MessageBufferTooSmall);
    }
    if (registration.maxBDataLen < format->Param(CapiParam::SmallestBDataLen)) {
        return format->InfoCode(CapiInfo::BlockSizeTooSmall);
    }
    if (registration.maxBDataLen > kMaxDataB3Length) {
        return format->ResourceInfo(kResourceRegister);
    }
    *total = static_cast<ULONGLONG>(registration.messageBufferSize) *
                 format->Param(CapiParam::MessageBufferUnit) +
             static_cast<ULONGLONG>(registration.maxLogicalConnection) *
                 registration.maxBDataBlocks * registration.maxBDataLen;
    // An exempt buffer escapes only the limit of the dialect. The driver's own maximum below
    // applies to exempt buffers too.
    if (!exempt && *total > format->Param(CapiParam::RegistrationLimit)) {
        return format->InfoCode(CapiInfo::BufferTooLarge);
    }
    // More than the driver gives one registration buffer: answered as the allocation that
    // cannot be had.
    if (*total > (kernelClient ? kMaxKernelRegistrationTotal : kMaxRegistrationTotal)) {
        return format->ResourceInfo(kResourceRegister);
    }
    return 0;
}

// Registers an application in three stages: check the request, enter the application into the
// table under the post lock, then tell the stack. On success the buffer and the sink belong to the
// application and their pointers in the request are null. After a refusal by the stack the buffer
// has gone with the application, but the sink is still the caller's.
USHORT CCapiManager::Register(CapiRegisterRequest* request) {
    const CCapiFormat* format = FormatOf(request->dialect);
    ULONGLONG total = 0;
    const BOOLEAN exempt = request->buffer == nullptr || request->buffer->IsExempt();
    const USHORT checked =
        CheckRegistration(request->dialect, request->registration, exempt, &total,
                          request->kernelClient);
    if (checked != 0) {
        return checked;
    }
    if (!request->buffer->IsValid() || request->buffer->Length() < total) {
        return format->ResourceInfo(kResourceRegister);
    }
    // Held from the choice of the ID until the stack has answered. It keeps a second registration
    // from taking the same ID and the controller from being removed meanwhile.
    m_postLock.Wait();
    CCapiController* controller = m_controllers.First();
    if (!ServesRegistration(controller, request->allowNotReady)) {
        m_postLock.Release();
        return format->InfoCode(CapiInfo::RegisterNotInstalled);
    }
    const ULONG applId = m_applications->TakeFreeId();
    if (applId == 0) {
        m_postLock.Release();
        return format->InfoCode(CapiInfo::TooManyApplications);
    }
    PVOID record = m_recordPool->Alloc();
    PVOID block = m_applPool->Alloc();
    const ULONG recordHandle = zeq::RegisterAddress(record);
    // One path handles the failure of any of the three steps and returns whatever was obtained.
    // The ID needs no undoing, since it is only taken by Enter.
    if (record == nullptr || block == nullptr || recordHandle == 0) {
        zeq::ReleaseHandle(recordHandle);
        m_recordPool->Free(record);
        m_applPool->Free(block);
        m_postLock.Release();
        return format->ResourceInfo(kResourceRegister);
    }
    auto* application = new (block)
        CApplication(static_cast<USHORT>(applId), format, request->buffer, request->registration,
                     m_ncciPool, m_recordPool, record, recordHandle);
    request->buffer = nullptr;  // the application's now
    application->SetPrivileged(request->privileged);
    m_applications->Enter(application);
    // Nothing in this method acquires the semaphore, so the application arrives from its
    // construction with it held. Letting it go only now means that a call which finds the new
    // table entry waits until the privileges are set.
    application->Release();

    // Only the read of the hardware pointer happens under the controller semaphore. The post can
    // wait on the stack thread, so it runs without that semaphore; the post lock still keeps the
    // controller in place.
    m_controllers.AcquireControllers(0);
    CCtlrInterface* hardware = controller->Hardware();
    m_controllers.ReleaseControllers(0);
    const ULONG refused = hardware == nullptr ||
                          hardware->PostApplRequest(kApplRegister, applId, recordHandle, 0, 0) != 0;
    m_postLock.Release();
    if (refused) {
        m_applications->FreeAtOnce(applId);
        return format->ResourceInfo(kResourceRegister);
    }
    // The sink is handed over only after the stack has accepted, so a refused registration never
    // leaves one attached to an application that is about to be destroyed.
    m_applications->GiveSink(application, request->sink);
    request->sink = nullptr;
    request->applId = static_cast<USHORT>(applId);
    return 0;
}

// Ends a registration. The application leaves the active table first, so new calls no longer find
// it, and then the stack is told. Once the stack has the request, the application and its stamp
// remain and the ID stays blocked. The caller receives the sink in the request and must delete it,
// as Exit does.
USHORT CCapiManager::Release(CapiReleaseRequest* request) {
    USHORT info = 0;
    m_postLock.Wait();
    CApplication* application = FindApplication(request->dialect, request->applId, &info);
    if (application == nullptr) {
        m_postLock.Release();
        return info;
    }
    request->sink = m_applications->MoveToReleased(request->applId);
    // Can still be read after the move, because the object lives on in the released slot and the
    // post lock is held.
    const ULONG recordHandle = application->StackRecordHandle();

    BOOLEAN posted = FALSE;
    if (CCapiController* controller = m_controllers.First()) {
#if ZEQ_OS_CIP
        // The CIP core learns of the release in the application's message stream.
        if (controller->IsReady()) {
            // An eight-byte message head: the length in the first two bytes, low byte first, then
            // the ApplID at offset 2, and command and subcommand at 4 and 5.
            UCHAR notice[kReleaseNoticeSize] = {kReleaseNoticeSize,    0, 0, 0,
                                                kReleaseNoticeCommand, kReleaseNoticeSubcommand,
                                                0,                     0};
            zeq::WriteLe16(notice + 2, request->applId);
            controller->QueueMessage(notice);
        }
#endif
        m_controllers.AcquireControllers(0);
        CCtlrInterface* hardware = controller->Hardware();
        m_controllers.ReleaseControllers(0);
        posted = hardware != nullptr &&
                 hardware->PostApplRequest(kApplRelease, request->applId, recordHandle, 0, 0) == 0;
    }
    if (!posted) {
        // No stack will confirm this release: the ApplID is free again at once.
        m_applications->FreeReleased(request->applId);
    }
    m_postLock.Release();
    return 0;
}

// ---- messages

USHORT CCapiManager::PutMessage(CapiPutRequest* request) {
    const CCapiFormat* format = FormatOf(request->dialect);
    if (format == nullptr) {
        return kNoSuchInfo;
    }
    if (request->message == nullptr || !request->message->SetFromMessage(request->messageAddress)) {
        return format->ResourceInfo(kResourcePut);
    }
    PUCHAR message = request->message->Buffer();
    if (const USHORT info = format->CheckMessage(message); info != 0) {
        return info;
    }
    // The ApplID inside the message must match the one the request was made with, or an
    // application could send in the name of another.
    if (MsgApplId(message) != request->applId) {
        return format->InfoCode(CapiInfo::IllegalApplId);
    }
    const BOOLEAN isData = format->IsDataB3Req(message);
    if (isData) {
        const ULONG length = format->DataLengthOf(message);
        // The message holds a 32-bit handle instead of an address, so the data can lie anywhere in
        // the address space; the copy is made from what the handle resolves to.
        PVOID data = zeq::ResolveHandle(format->DataPointer(message));
        if (length > kMaxDataB3Length || request->data == nullptr ||
            !request->data->SetBuffer(data, length)) {
            return format->ResourceInfo(kResourcePut);
        }
    }
    CApplication* application = m_applications->Active(request->applId);
    if (application == nullptr) {
        return format->InfoCode(CapiInfo::IllegalApplId);
    }
    application->Acquire();
    CCapiController* controller = m_controllers.ByNumber(ControllerIndexOf(message));
    // A message for a number the controller does not answer for still goes to that controller.
    // NoController is returned only when there is none at all.
    if (controller == nullptr) {
        controller = m_controllers.First();
    }
    if (controller == nullptr) {
        application->Release();
        return format->InfoCode(CapiInfo::NoController);
    }
    // Taken after the application's semaphore and released before it. Both stay held through
    // PutData, so the window test, the queueing and the parking there act as one step.
    controller->AcquireSemaphore();
    const USHORT info = isData ? PutData(application, controller, message, request)
                               : PutToRing(application, controller, message);
    controller->ReleaseSemaphore();
    application->Release();
    return info;
}

// Both refusals, a controller that is not accepting and a ring without room, leave the queue-wait
// mark on the application. DeliverNotifications later takes that mark and wakes the reader, so the
// sender knows when to try again.
USHORT CCapiManager::PutToRing(CApplication* application, CCapiController* controller,
                               PUCHAR message) {
    if (!controller->IsAccepting() || !controller->QueueMessage(message)) {
        application->SetQueueWaitPending();
        return application->Format()->InfoCode(CapiInfo::QueueFull);
    }
    return 0;
}

// Sends a data request on a known NCCI and keeps the data copy alive until it is no longer needed.
// The caller must hold the application's and the controller's semaphore, and request->data must
// already contain the copy.
USHORT CCapiManager::PutData(CApplication* application, CCapiController* controller, PUCHAR message,
                             CapiPutRequest* request) {
    const CCapiFormat* format = application->Format();
    CNcci* ncci = application->FindNcci(format->AddressOf(message));
    if (ncci == nullptr) {
        return AnswerUnknownNcci(application, message);
    }
    // Two limits must both leave room: the window of the NCCI and the fixed number of places for
    // parked copies. With a window of 7 and 7 requests outstanding, the next one is refused.
    if (ncci->outstanding >= ncci->window || ncci->parkedCount >= kParkedPairs) {
        return format->InfoCode(CapiInfo::QueueFull);
    }
    // The stack gets the copy's handle; the caller's message keeps its own.
    const ULONG callerData = format->DataPointer(message);
    format->SetDataPointer(message, request->data->DataHandle());
    // The message is queued while it carries the handle of the copy, and the caller's value is put
    // back whatever the result. After QueueFull the caller can therefore send the same message
    // again unchanged.
    const USHORT info = PutToRing(application, controller, message);
    format->SetDataPointer(message, callerData);
    if (info == 0) {
        // The copy is parked under the data handle of the request and now belongs to the NCCI, so
        // the pointer is cleared to keep the request from deleting data the stack still reads. A
        // failed put skips this and counts nothing.
        CApplication::Park(ncci, request->data, format->ReqDataHandle(message));
        ++ncci->outstanding;
        request->data = nullptr;
    }
    return info;
}

// An unknown NCCI is not an error of the put call. The application gets a DATA_B3_CONF with info
// 0x2002 in its own queue, and the call returns 0. If that queue has no room, the put fails with
// QueueFull and no confirmation is left behind.
USHORT CCapiManager::AnswerUnknownNcci(CApplication* application, const VOID* message) {
    UCHAR confirmation[kCapiSmallMessage];
    application->Format()->BuildDataB3Conf(confirmation, message, kIllegalNcci);
    if (!application->QueueIfRoom(confirmation)) {
        return application->Format()->InfoCode(CapiInfo::QueueFull);
    }
    application->IncrementPending();
    WakeStackThread();  // its notification pass tells the reader
    return 0;
}

// Sets info in every case: 0 with an application, a code with null. The dialect chooses only the
// format of the code, not which application is found. The application is returned without its
// semaphore.
CApplication* CCapiManager::FindApplication(ULONG dialect, USHORT applId, USHORT* info) const {
    const CCapiFormat* format = FormatOf(dialect);
    CApplication* application = format != nullptr ? m_applications->Active(applId) : nullptr;
    *info = format == nullptr        ? kNoSuchInfo
            : application == nullptr ? format->InfoCode(CapiInfo::IllegalApplId)
                                     : 0;
    return application;
}

// Fetches the next message in one of two ways: through copyOut into the caller's memory, or as an
// address inside the application's buffer. In the second case the message stays valid only until
// the next call, which begins by freeing its room.
USHORT CCapiManager::GetMessage(CapiGetRequest* request) {
    USHORT info = 0;
    CApplication* application = FindApplication(request->dialect, request->applId, &info);
    if (application == nullptr) {
        return info;
    }
    const CCapiFormat* format = FormatOf(request->dialect);
    application->Acquire();
    application->ReleaseTaken();
    // A lost message is reported before any message still in the queue, so the reader learns of
    // the gap first; the queue itself is untouched by this call.
    if (application->TakeOverflow()) {
        application->Release();
        return format->InfoCode(CapiInfo::QueueOverflow);
    }
    if (request->copyOut != nullptr) {
        return CopyMessageOut(application, request);
    }
    PUCHAR message = application->TakeMessage();
    application->Release();
    if (message == nullptr) {
        return format->InfoCode(CapiInfo::QueueEmpty);
    }
    request->message = static_cast<PUCHAR>(application->Buffer()->Translate(message));
    return 0;
}

// Called with the application's semaphore held; lets it go.
USHORT CCapiManager::CopyMessageOut(CApplication* application, CapiGetRequest* request) {
    const CCapiFormat* format = application->Format();
    // The message is only looked at until the copy has succeeded. If copyOut fails, it stays at
    // the head of the queue and the next call can fetch it again.
    const PUCHAR next = application->PeekMessage();
    const BOOLEAN copied = next != nullptr && request->copyOut(request->copyContext, next);
    if (copied) {
        application->TakeMessage();
        application->ReleaseTaken();  // copied: its room is free at once
    }
    application->Release();
    return next == nullptr ? format->InfoCode(CapiInfo::QueueEmpty)
           : copied        ? 0
                           : format->ResourceInfo(kResourcePut);
}

// Binds the application's sink to an owner, or unbinds it when the owner is null. The slot scope
// is the one DeliverNotifications holds while it notifies, so a sink is not rebound in the middle
// of a Notify.
USHORT CCapiManager::BindNotifier(CapiNotifierRequest* request) {
    USHORT info = 0;
    CApplication* application = FindApplication(request->dialect, request->applId, &info);
    if (application == nullptr) {
        return info;
    }
    const CCapiFormat* format = FormatOf(request->dialect);
    CApplTable::CSlotScope slots(*m_applications);
    application->Acquire();
    if (!application->HasSink()) {
        info = format->ResourceInfo(kResourceNotify);
    } else {
        application->BindSink(request->dialect, request->owner, request->context);
        // A bind that did not take effect is undone with a null owner, so no half-bound sink keeps
        // the caller's pointers. An unbind skips this test, because an unbound sink is its
        // expected result.
        if (request->owner != nullptr && !application->IsSinkBound()) {
            application->BindSink(request->dialect, nullptr, nullptr);
            info = format->ResourceInfo(kResourceNotify);
        }
    }
    application->Release();
    return info;
}

// ---- information requests

PUCHAR CCapiManager::BindInfoOutput(CapiInfoRequest* request, CapiParam size, ULONG resourceKind,
                                    USHORT* info) {
    const CCapiFormat* format = FormatOf(request->dialect);
    if (format == nullptr) {
        *info = kNoSuchInfo;
        return nullptr;
    }
    const ULONG bytes = format->Param(size);
    if (bytes == 0 || request->output == nullptr ||
        !request->output->SetBuffer(request->address, bytes)) {
        *info = format->ResourceInfo(resourceKind);
        return nullptr;
    }
    return request->output->Buffer();
}

USHORT CCapiManager::GetManufacturer(CapiInfoRequest* request) {
    USHORT info = 0;
    PUCHAR out = BindInfoOutput(request, CapiParam::ManufacturerSize, kResourceManufacturer, &info);
    if (out != nullptr) {
        CopyBytes(out, kManufacturer, sizeof(kManufacturer));
    }
    return info;
}

USHORT CCapiManager::GetSerialNumber(CapiInfoRequest* request) {
    USHORT info = 0;
    PUCHAR out = BindInfoOutput(request, CapiParam::SerialNumberSize, kResourceSerialNumber, &info);
    if (out == nullptr) {
        return info;
    }
    const CCapiFormat* format = FormatOf(request->dialect);
    const ULONG size = format->Param(CapiParam::SerialNumberSize);
    // The field is filled before the controller is looked up, so when none is found the caller
    // still has a terminated string of dashes beside the error.
    FillBytes(out, '-', size - 1);
    out[size - 1] = '\0';
    if (request->controller == 0) {
        CopyBytes(out, kSerialOfController0, sizeof(kSerialOfController0));
        return 0;
    }
    CCapiController* controller = m_controllers.ForRequest(request->controller);
    if (controller == nullptr) {
        return format->InfoCode(CapiInfo::NoController);
    }
    CHAR serial[kVersionStringRoom];
    const ULONG length = controller->ReadVersionString(kSerialString, serial);
    // A serial number too long for the field loses its first characters. With a size of 8,
    // "1234567890" has length 10, 7 are kept, and copying starts at offset 3, which gives
    // "4567890".
    const ULONG kept = length < size - 1 ? length : size - 1;  // its last characters
    CopyBytes(out, serial + length - kept, kept);
    out[kept] = '\0';
    return 0;
}

// The format object fills the general version first. Only CAPI 2.0 goes on to the manufacturer's
// version, and a version string too short to parse leaves the values as the format object set
// them.
USHORT CCapiManager::GetVersion(CapiVersionRequest* request) {
    const CCapiFormat* format = FormatOf(request->dialect);
    if (format == nullptr) {
        return kNoSuchInfo;
    }
    if (const USHORT info = format->GetVersion(request, m_controllers.First()); info != 0) {
        return info;
    }
    if (request->dialect != kCapi20) {
        return 0;
    }
    if (request->controller == 0) {
        request->manufacturerMajor = kManufacturerVersionOf0;
        request->manufacturerMinor = 0;
        return 0;
    }
    CCapiController* controller = m_controllers.ForRequest(request->controller);
    if (controller == nullptr) {
        return format->InfoCode(CapiInfo::NoController);
    }
    CHAR version[kVersionStringRoom];
    const ULONG length = controller->ReadVersionString(kCapiCoreVersionString, version);
#if ZEQ_OS_CIP
    // The CIP core's "M.mn-pp": major (M << 4) | m, minor (n << 4) | pp in decimal.
    if (length >= 7) {
        request->manufacturerMajor = (Digit(version[0]) << 4) | Digit(version[2]);
        request->manufacturerMinor = (Digit(version[3]) << 4) | TwoDigits(version + 5);
    }
#else
    // Three fields of two decimal digits: "mm.nn-oo".
    if (length >= 8) {
        request->capiMinor = TwoDigits(version);
        request->manufacturerMajor = TwoDigits(version + 3);
        request->manufacturerMinor = TwoDigits(version + 6);
    }
#endif
    return 0;
}

USHORT CCapiManager::GetProfile(CapiInfoRequest* request) {
    USHORT info = 0;
    PUCHAR out = BindInfoOutput(request, CapiParam::ProfileSize, kResourceProfile, &info);
    if (out == nullptr) {
        return info;
    }
    const CCapiFormat* format = FormatOf(request->dialect);
    const ULONG size = format->Param(CapiParam::ProfileSize);
    CCapiController* controller = m_controllers.First();
    const ULONG offered = controller != nullptr ? controller->OfferedCount() : 0;
    // -1 is treated as controller 1. Any other negative word becomes a huge unsigned number and
    // fails the test below, so it needs no test of its own. 0 asks only for the count and passes
    // even without a controller.
    const ULONG wanted = request->controller == -1 ? 1 : static_cast<ULONG>(request->controller);
    if (wanted > offered) {
        return format->InfoCode(CapiInfo::NoController);
    }
    FillBytes(out, 0, size);
    // The first two bytes hold the count of offered controllers, low byte first, which is why the
    // profile bytes are copied only from offset 2.
    zeq::WriteLe16(out, static_cast<USHORT>(offered));
    if (wanted >= 1) {
        UCHAR profile[kVersionStringRoom];
        const ULONG length = controller->ReadVersionBytes(kProfileString, profile);
        // Copies no more than both sides hold. With a size of 64 and a profile of 40 bytes, bytes
        // 2 to 39 are copied and 40 to 63 stay zero.
        const ULONG end = length < size ? length : size;
        if (end > kProfileCopyStart) {
            CopyBytes(out + kProfileCopyStart, profile + kProfileCopyStart,
                      end - kProfileCopyStart);
        }
    }
    return 0;
}

// ---- controllers

#if ZEQ_OS_CIP
// The queries of the CAPI controller's build, answered in the first words of the data: 1/0 the
// interface version {1, 11}, 2/0 the application count and the mask of present controllers,
// 2/5 the controller's texts, 2/6 the info block's head, 3/2 the controller count, 3/3 the
// library's millisecond clock (low and high word), 4/0 to 4/4 the library's values.
// kControlUnknown for any other request.
LONG CCapiManager::Query(CapiControlRequest* request) {
    if (request->requestClass == kControlControllers && request->function == kControlInfoBlock) {
        return CopyInfoBlock(request);
    }
    if (request->requestClass == kControlControllers && request->function == kControlTexts) {
        return CopyControllerTexts(request);
    }
    ULONG answer[2] = {};
    const ULONG words = QueryWords(request, answer);
    if (words == 0) {
        return kControlUnknown;
    }
    if (request->data == nullptr || request->dataLength < words * sizeof(ULONG)) {
        return kControlBadBuffer;
    }
    for (ULONG i = 0; i < words; ++i) {
        zeq::WriteLe32(static_cast<PUCHAR>(request->data) + 4 * i, answer[i]);
    }
    return kControlHandled;
}

// Returns how many words of the answer are valid, with 0 for a request it does not know. Query
// relies on that count both for its check of the output size and for the copy.
ULONG CCapiManager::QueryWords(const CapiControlRequest* request, ULONG (&answer)[2]) const {
    const ULONG type = request->requestClass, subType = request->function;
    if (type == 1 && subType == 0) {
        answer[0] = kInterfaceVersionMajor;
        answer[1] = kInterfaceVersionMinor;
        return 2;
    }
    if (type == kControlControllers && subType == 0) {
        for (ULONG id = 0; (id = ApplicationAfter(id)) != 0;) {
            ++answer[0];
        }
        // With a single controller the count and the mask have the same value: 1 is one controller
        // and also bit 0.
        answer[1] = OfferedControllers();  // bit n: controller n + 1
        return 2;
    }
    if (type == 3 && subType == 2) {
        answer[0] = OfferedControllers();
        return 1;
    }
    if (type == 3 && subType == 3) {
        const ULONGLONG now = MsTime();
        // The 64-bit clock is split into two words: 0x100000005 gives 5 in the low and 1 in the
        // high word.
        answer[0] = static_cast<ULONG>(now);
        answer[1] = static_cast<ULONG>(now >> 32);
        return 2;
    }
    if (type != kControlLibraryValues || subType >= kLibraryValues) {
        return 0;
    }
    CDriverParameters parameters;
    switch (subType) {
        case 0: {
            UCHAR major = 0, minor = 0;
            GetWdmVersion(&major, &minor);
            answer[0] = major;
            answer[1] = minor;
            return 2;
        }
        case 1:
            answer[0] = m_applPool->Count();
            return 1;
        case 2:
            answer[0] = m_ncciPool->Count();
            return 1;
        case 3:
            answer[0] = parameters.ProductionTest() ? 1 : 0;
            return 1;
        default:
            answer[0] = parameters.GetSpecialDeviceMode();
            return 1;
    }
}

// 2/5: the first six version strings of the controller into the data.
LONG CCapiManager::CopyControllerTexts(CapiControlRequest* request) const {
    CCapiController* controller = m_controllers.First();
    if (controller == nullptr) {
        return kControlUnknown;
    }
    if (request->data == nullptr || request->dataLength < kControllerTextsSize) {
        return kControlBadBuffer;
    }
    auto* out = static_cast<PUCHAR>(request->data);
    FillBytes(out, 0, kControllerTextsSize);
    zeq::WriteLe32(out, kControllerTexts);
    zeq::WriteLe32(out + 4, kControllerTextRoom);
    for (ULONG i = 0; i < kControllerTexts; ++i) {
        CHAR text[kVersionStringRoom];
        const ULONG length = controller->ReadVersionString(i, text);
        // A long text keeps its first characters. At most one byte less than the room is copied,
        // so the zero fill above terminates each text.
        const ULONG kept = length < kControllerTextRoom - 1 ? length : kControllerTextRoom - 1;
        CopyBytes(out + kControllerTextsHead + i * kControllerTextRoom, text, kept);
    }
    return kControlHandled;
}

// 2/6: the head of the controller's info block into the data.
LONG CCapiManager::CopyInfoBlock(CapiControlRequest* request) const {
    const CCapiController* controller = m_controllers.First();
    if (controller == nullptr) {
        return kControlUnknown;
    }
    if (request->data == nullptr || request->dataLength < kInfoBlockAnswerSize) {
        return kControlBadBuffer;
    }
    CopyBytes(request->data, controller->InfoBlock(), kInfoBlockAnswerSize);
    return kControlHandled;
}

// The one controller counts while its core offers it (a version block is stored).
ULONG CCapiManager::OfferedControllers() const {
    const CCapiController* controller = m_controllers.First();
    return controller != nullptr && controller->IsReady() != 0 ? 1 : 0;
}

ULONG CCapiManager::ApplicationAfter(ULONG applId) const {
    const CApplication* next = m_applications->NextActive(applId);
    return next != nullptr ? next->ApplId() : 0;
}
#endif

// Answers the queries of the CAPI controller's build first, then handles adding and removing the
// controller. kControlHandled only means that the block could be processed; whether the add or
// remove worked is in the result word inside the block.
LONG CCapiManager::Control(CapiControlRequest* request) {
#if ZEQ_OS_CIP
    if (const LONG answered = Query(request); answered != kControlUnknown) {
        return answered;
    }
#endif
    if (request->requestClass != kControlControllers ||
        (request->function != kControlAdd && request->function != kControlRemove)) {
        return kControlUnknown;
    }
    // The block has to contain the result word as well as the inputs, because AddController writes
    // at offset 24 and RemoveController at offset 4 without checking again.
    const ULONG need = request->function == kControlAdd ? kAddBlockSize : kRemoveBlockSize;
    if (request->buffer == nullptr || request->dataLength < need ||
        !request->buffer->SetBuffer(request->data, request->dataLength)) {
        return kControlBadBuffer;
    }
    if (request->function == kControlAdd) {
        AddController(request->buffer->Buffer(), request->second);
    } else {
        RemoveController(request->buffer->Buffer());
    }
    return kControlHandled;
}

// Data block: u32 controller index, two values of the hardware controller, NumberOfNCCIs,
// configuration length, configuration address (a handle), out result.
VOID CCapiManager::AddController(PUCHAR block, CCapiBuffer* configuration) {
    const ULONG index = zeq::ReadLe32(block);
    const ULONG length = zeq::ReadLe32(block + 16);
    PVOID address = zeq::ResolveHandle(zeq::ReadLe32(block + 20));
    PUCHAR result = block + 24;
    if (configuration == nullptr || !configuration->SetBuffer(address, length) || index != 0 ||
        m_controllers.First() != nullptr) {
        zeq::WriteLe32(result, kAddBadConfiguration);
        return;
    }
    auto* ring = static_cast<PUCHAR>(m_queuePool->Alloc());
    PVOID place = m_kartePool->Alloc();
    if (ring == nullptr || place == nullptr) {
        m_queuePool->Free(ring);
        m_kartePool->Free(place);
        zeq::WriteLe32(result, kAddBadConfiguration);
        return;
    }
#if ZEQ_OS_CIP
    CCapiController* controller = Cip_NewController(place, m_applications, ring, m_queueSize);
#else
    auto* controller = new (place) CCapiController(m_applications, ring, m_queueSize);
#endif
    if (!controller->SetConfiguration(configuration->Buffer(), length)) {
        DestroyController(controller);
        zeq::WriteLe32(result, kAddBadConfiguration);
        return;
    }
    // The controller is entered in the table and its semaphore let go before it starts, so lookups
    // can already find it during Start. The dialect counts are still 0 then, so CheckRegistration
    // refuses applications until the start has succeeded.
    m_controllers.Set(controller);
    controller->ReleaseSemaphore();
    const ULONG started = controller->Start();
    // No dialect count has been raised yet, so a failed start only has to take the controller out
    // of the table and destroy it. The semaphore is taken again first, to let a current user
    // finish.
    if (started != kStartDone) {
        controller->AcquireSemaphore();
        m_controllers.Set(nullptr);
        DestroyController(controller);
        zeq::WriteLe32(result, started == kStartNoThread ? kAddNoThread : kAddNoStack);
        return;
    }
    ++m_dialectCounts[kCapi20];
    // Called after each count is raised, because the number databases can register with a dialect
    // only once its count is no longer 0.
    controller->NumberDbControllerReady();
    ++m_dialectCounts[kCapi11];
    controller->NumberDbControllerReady();
    zeq::WriteLe32(result, kAddDone);
}

// Data block: u32 controller index, out result.
VOID CCapiManager::RemoveController(PUCHAR block) {
    CCapiController* controller = zeq::ReadLe32(block) == 0 ? m_controllers.First() : nullptr;
    if (controller == nullptr) {
        zeq::WriteLe32(block + 4, kRemoveNoController);
        return;
    }
    // A registration or release that holds the post lock may wait on a stack thread that an
    // accepted exit query parked: it is answered as refused, and lets the lock go.
    m_controllers.AcquireControllers(0);
    if (CCtlrInterface* hardware = controller->Hardware()) {
        hardware->RefuseApplRequests();
    }
    m_controllers.ReleaseControllers(0);
    // Its number databases release their applications through the core's locks.
    controller->ReleaseNumberDbClient();
    // From here HasDialectControllers is false and new registrations are refused, while a
    // registration already under way is waited for by the post lock below.
    --m_dialectCounts[kCapi20];
    --m_dialectCounts[kCapi11];
    m_postLock.Wait();  // no registration post runs against it meanwhile
    controller->AcquireSemaphore();
    controller->StopStackThread();
    m_controllers.Set(nullptr);
    DestroyController(controller);
    m_postLock.Release();
    zeq::WriteLe32(block + 4, kAddDone);
}

// Here 0 selects the controller in the table, ready or not, whereas ForRequest answers 0 with
// null. The reference is taken under the post lock, so the controller cannot be destroyed between
// the lookup and the call.
CNumberDbClient* CCapiManager::ReferenceNumberDbClient(LONG controller) {
    m_postLock.Wait();  // the controller is not removed meanwhile
    CCapiController* found =
        controller == 0 ? m_controllers.First() : m_controllers.ForRequest(controller);
    CNumberDbClient* client = found != nullptr ? found->ReferenceNumberDbClient() : nullptr;
    m_postLock.Release();
    return client;
}

// The ring address has to be read before the destructor runs, since it is kept in the object. The
// controller was built in a block of the pool, so it is destroyed by hand and both blocks go back
// to their pools.
VOID CCapiManager::DestroyController(CCapiController* controller) {
    PUCHAR ring = controller->RingStorage();
    controller->~CCapiController();
    m_kartePool->Free(controller);
    m_queuePool->Free(ring);
}

// ---- status of I/O requests

NTSTATUS CapiInfoToStatus(ULONG dialect, ULONG info) {
    if (dialect == kCapi11) {
        switch (info) {
            case 0:
            // Completes as success like 0, so a caller that has to tell the two apart must look at
            // the info code itself; 0x1104 is treated the same way in the second table.
            case 0x1006:
                return STATUS_SUCCESS;
            case 0x1001:
                return STATUS_DEVICE_OFF_LINE;
            case 0x1002:
                return STATUS_INVALID_HANDLE;
            case 0x1003:
                return STATUS_ILLEGAL_FUNCTION;
            case 0x1004:
                return STATUS_INVALID_PARAMETER;
            case 0x1005:
                return STATUS_TOO_MANY_COMMANDS;
            case 0x1007:
                return STATUS_DATA_OVERRUN;
            case 0x1009:
                return STATUS_INSUFFICIENT_RESOURCES;
            case 0xFFFF:
                return STATUS_NOT_SUPPORTED;
            default:
                return STATUS_UNSUCCESSFUL;
        }
    }
    switch (info) {
        case 0:
        case 0x1104:
            return STATUS_SUCCESS;
        case 0x1001:
            return STATUS_TOO_MANY_SESSIONS;
        case 0x1002:
        case 0x1106:
            return STATUS_INVALID_PARAMETER;
        case 0x1004:
            return STATUS_BUFFER_TOO_SMALL;
        case 0x1005:
            return STATUS_NOT_SUPPORTED;
        case 0x1007:
            return STATUS_NETWORK_BUSY;
        // Codes of the 0x10 and 0x11 groups that share a meaning are mapped to one status, so the
        // status no longer shows which group the code came from.
        case 0x1008:
        case 0x1108:
            return STATUS_INSUFFICIENT_RESOURCES;
        case 0x1009:
        case 0x1109:
            return STATUS_DEVICE_OFF_LINE;
        case 0x100A:
        case 0x110A:
            return STATUS_SERVER_DISABLED;
        case 0x100B:
        case 0x110B:
            return STATUS_SERVER_NOT_DISABLED;
        case 0x1101:
            return STATUS_INVALID_HANDLE;
        case 0x1102:
            return STATUS_ILLEGAL_FUNCTION;
        case 0x1103:
            return STATUS_TOO_MANY_COMMANDS;
        case 0x1105:
            return STATUS_DATA_OVERRUN;
        case 0x1107:
            return STATUS_DEVICE_BUSY;
        default:
            return STATUS_UNSUCCESSFUL;
    }
}
