// The controller state and the four mailboxes.
#include "os/CtlrMailbox.h"

#include "os/CApplication.h"
#include "os/CapiCore.h"
#include "os/CapiDialect.h"
#include "platform/base/trace.h"

namespace {

constexpr zeq::TraceTag kTrace("ctlrmailbox");
constexpr ULONG kMinApplMessage = 8;  // shorter than a CAPI message header: nothing to hand out

CCapiController* Controller0CtlrMailbox() {
    CCapiManager* core = CCapiManager::Instance();
    return core != nullptr ? core->Controllers().First() : nullptr;
}

}  // namespace

// ---- Controller state

VOID CUsbCtlrInterface::SetState(ULONG state) {
    InterlockedExchange(&m_state, static_cast<LONG>(state));
    StackStateChanged();
    PowerStateChanged();
    InterfaceStateChanged();
    ApplStateChanged();
}

// ---- Common part

CCtlrMailbox::CCtlrMailbox(CUsbCtlrInterface& owner, ULONG parameters)
    : m_owner(owner), m_parameters(parameters) {}

BOOLEAN CCtlrMailbox::InitRing() {
    return m_ring.Init(kRingPlaces);
}

BOOLEAN CCtlrMailbox::InitRecord(ULONG code, PCSTR name, CEvent* event) {
    CtlrRequest* record = &m_records[code];
    Bt_InitMailbox(record, code, name);
    record->event = event;
    return m_handles[code].Register(record);
}

CtlrRequest* CCtlrMailbox::Record(ULONG code) {
    return code >= 1 && code <= kCodes && m_handles[code].Value() != 0 ? &m_records[code] : nullptr;
}

UCHAR CCtlrMailbox::Post(CtlrRequest* record) {
    m_lock.Wait();
    const BOOLEAN closed = m_closed;
    const BOOLEAN queued = !closed && m_ring.Put(m_handles[record->Code()].Value());
    m_lock.Release();
    if (closed) {
        ZEQ_TRACE(kTrace, "request %lu refused, nobody serves the mailbox",
                  static_cast<unsigned long>(record->Code()));
        return 1;
    }
    if (!queued) {
        ZEQ_TRACE(kTrace, "ring full, request %lu refused",
                  static_cast<unsigned long>(record->Code()));
        return 1;
    }
    WakeStackThread();
    if (record->event != nullptr) {
        record->event->Wait();
        record->event->Clear();
    }
    return record->answer;
}

CtlrRequest* CCtlrMailbox::Take() {
    ULONG handle = 0;
    m_lock.Wait();
    const BOOLEAN taken = m_ring.Get(&handle);
    m_lock.Release();
    return taken ? RecordOf(handle) : nullptr;
}

VOID CCtlrMailbox::Close() {
    m_lock.Wait();
    m_closed = TRUE;
    m_lock.Release();
    while (CtlrRequest* record = Take()) {
        Complete(record, 1);
    }
}

CtlrRequest* CCtlrMailbox::RecordOf(ULONG handle) {
    auto* record = static_cast<CtlrRequest*>(zeq::ResolveHandle(handle));
    for (ULONG code = 1; code <= kCodes; ++code) {
        if (handle != 0 && handle == m_handles[code].Value() && record == &m_records[code]) {
            return record;
        }
    }
    return nullptr;
}

PULONG CCtlrMailbox::HandOut(CtlrRequest* record) {
    record->words[1 + m_parameters] = m_handles[record->Code()].Value();
    InterlockedExchange(&m_handedOut[record->Code()], 1);
    return record->words;
}

CtlrRequest* CCtlrMailbox::FromSelf(ULONG self) {
    CtlrRequest* record = RecordOf(self);
    if (record != nullptr && InterlockedExchange(&m_handedOut[record->Code()], 0) != 0) {
        return record;
    }
    ZEQ_TRACE(kTrace, "answer for an unknown request %#lx ignored",
              static_cast<unsigned long>(self));
    return nullptr;
}

VOID CCtlrMailbox::ParkOrRelease(CEvent& parked) {
    if (m_owner.GetState() == kCtlrParked) {
        parked.Set();
    } else {
        m_owner.SetState(kCtlrParked);
    }
}

PULONG CCtlrMailbox::NextRequest() {
    CtlrRequest* record = Take();
    return record != nullptr ? HandOut(record) : nullptr;
}

VOID CCtlrMailbox::CompleteRequest(ULONG answer, ULONG self) {
    if (CtlrRequest* record = FromSelf(self)) {
        Complete(record, answer);
    }
}

VOID CCtlrMailbox::Complete(CtlrRequest* record, ULONG answer) {
    if (record->event != nullptr) {
        record->answer = answer != 0 ? 1 : 0;
        record->event->Set();
    }
}

// ---- Stack mailbox

BOOLEAN CStackMailbox::Init() {
    return InitRing() && InitRecord(kStackInit, "StackInit", &m_events[0]) &&
           InitRecord(kStackQueryExit, "StackQueryExit", &m_events[1]) &&
           InitRecord(kStackExit, "StackExit", &m_events[2]);
}

ULONG CStackMailbox::PostRequest(ULONG code) {
    CtlrRequest* record = Record(code);
    if (record == nullptr) {
        return 1;
    }
    if (code == kStackQueryExit) {
        m_owner.SetState(kCtlrParked);
    } else if (code == kStackExit) {
        ParkOrRelease(m_park);
    }
    return Post(record);
}

VOID CStackMailbox::CompleteRequest(ULONG answer, ULONG self) {
    CtlrRequest* record = FromSelf(self);
    if (record == nullptr) {
        return;
    }
    switch (record->Code()) {
        case kStackInit:
            if (answer == 0) {
                Complete(record, answer);
                return;
            }
            // A failed init leaves the stack thread parked until the state becomes 0 or 1.
            m_owner.SetState(kCtlrParked);
            CompleteAndPark(record, answer);
            return;
        case kStackQueryExit:
            if (answer != 0) {
                m_owner.SetState(kCtlrRunning);
                Complete(record, answer);
                return;
            }
            CompleteAndPark(record, answer);  // until the exit comes or the query is cancelled
            return;
        default:
            CompleteAndPark(record, answer);
            return;
    }
}

VOID CStackMailbox::CompleteAndPark(CtlrRequest* record, ULONG answer) {
    m_park.Clear();
    Complete(record, answer);
    m_park.Wait();
}

VOID CStackMailbox::StateChanged() {
    const ULONG state = m_owner.GetState();
    if (state == kCtlrRunning || state == kCtlrStopped) {
        m_park.Set();
    }
}

// ---- Interface mailbox

BOOLEAN CInterfaceMailbox::Init() {
    return m_interfaceValue.Register(this) && InitRing() &&
           InitRecord(kInterfaceAdd, "InterfaceAdd", &m_event) &&
           InitRecord(kInterfaceRemove, "InterfaceRemoved", &m_event);
}

ULONG CInterfaceMailbox::Notify(ULONG arrived) {
    if (arrived == 1) {
        m_owner.SetInterfaceState(kInterfaceAdded);
        CtlrRequest* record = Record(kInterfaceAdd);
        record->Parameter(0) = m_interfaceValue.Value();
        if (Post(record) != 0) {
            m_owner.SetInterfaceState(kInterfaceRemoved);
            return 1;
        }
        return 0;
    }
    if (m_owner.InterfaceState() == kInterfaceRemoved) {
        return 0;
    }
    m_owner.SetInterfaceState(kInterfaceRemoved);
    CtlrRequest* record = Record(kInterfaceRemove);
    record->Parameter(0) = m_interfaceValue.Value();
    Post(record);
    return 0;
}

// ---- Power mailbox

BOOLEAN CPowerMailbox::Init() {
    return InitRing() && InitRecord(kPowerQueryDown, "PowerQueryDown", &m_event) &&
           InitRecord(kPowerDown, "PowerDown", &m_event) &&
           InitRecord(kPowerUp, "PowerUp", &m_event);
}

ULONG CPowerMailbox::PostRequest(ULONG code, ULONG p1, ULONG p2, ULONG p3) {
    CtlrRequest* record = Record(code);
    if (record == nullptr) {
        return 1;
    }
    record->Parameter(0) = p1;
    record->Parameter(1) = p2;
    record->Parameter(2) = p3;
    ParkOrRelease(m_wake);  // the stack thread may be parked after an earlier power request
    return Post(record);
}

VOID CPowerMailbox::CompleteRequest(ULONG answer, ULONG self) {
    CtlrRequest* record = FromSelf(self);
    if (record == nullptr) {
        return;
    }
    if (record->Code() == kPowerUp) {
        m_owner.SetState(kCtlrRunning);
        Complete(record, answer);
        return;
    }
    // Parked until the next power request or the state goes back to running.
    m_wake.Clear();
    Complete(record, answer);
    m_wake.Wait();
}

VOID CPowerMailbox::StateChanged() {
    if (m_owner.GetState() == kCtlrRunning) {
        m_wake.Set();
    }
}

// ---- Application mailbox

BOOLEAN CApplMailbox::Init() {
    return m_bufferHandle.Register(m_buffer) && InitRing() &&
           InitRecord(kApplRegister, "ApplRegister", &m_events[0]) &&
           InitRecord(kApplRelease, "ApplRelease", &m_events[1]) &&
           InitRecord(kApplMessage, "ApplMessage", nullptr);
}

VOID CApplMailbox::StoreParameters(ULONG code, ULONG p1, ULONG p2, ULONG p3, ULONG p4) {
    CtlrRequest* record = Record(code);
    record->Parameter(0) = p1;
    record->Parameter(1) = p2;
    record->Parameter(2) = p3;
    record->Parameter(3) = p4;
}

ULONG CApplMailbox::PostRequest(ULONG code, ULONG p1, ULONG p2, ULONG p3, ULONG p4) {
    if (Record(code) == nullptr) {
        return 1;
    }
    StoreParameters(code, p1, p2, p3, p4);
    return code == kApplMessage ? 0 : Post(Record(code));
}

PULONG CApplMailbox::NextRequest() {
    if (m_owner.GetState() != kCtlrRunning) {
        return nullptr;
    }
    CtlrRequest* record = nullptr;
    if (InterlockedExchange(&m_messageOut, 1) == 0) {
        record = ReadMessage();
        if (record == nullptr) {
            InterlockedExchange(&m_messageOut, 0);
        }
    }
    if (record == nullptr) {
        record = Take();
    }
    return record != nullptr ? HandOut(record) : nullptr;
}

CtlrRequest* CApplMailbox::ReadMessage() {
    for (;;) {
        CCapiController* controller = Controller0CtlrMailbox();
        const ULONG length =
            controller != nullptr ? controller->ReadMessage(m_buffer, sizeof(m_buffer)) : 0;
        if (length < kMinApplMessage) {
            return nullptr;
        }
        if (MsgLength(m_buffer) > sizeof(m_buffer)) {
            // Never handed on cut as if it were whole.
            ZEQ_TRACE(kTrace, "message of %u bytes dropped", MsgLength(m_buffer));
            continue;
        }
        const USHORT applId = zeq::ReadLe16(m_buffer + 2);
        CApplication* application = controller->Applications()->ActiveOrReleased(applId);
        const ULONG record = application != nullptr ? application->StackRecordHandle() : 0;
        StoreParameters(kApplMessage, applId, record, length, m_bufferHandle.Value());
        return Record(kApplMessage);
    }
}

VOID CApplMailbox::CompleteRequest(ULONG answer, ULONG self) {
    CtlrRequest* record = FromSelf(self);
    if (record == nullptr) {
        return;
    }
    if (record->Code() == kApplRelease) {
        if (CCapiController* controller = Controller0CtlrMailbox()) {
            controller->ReleaseNcci(static_cast<USHORT>(record->Parameter(0)), 0xFFFFFFFF);
        }
    } else if (record->Code() == kApplMessage) {
        InterlockedExchange(&m_messageOut, 0);
    }
    Complete(record, answer);
}

VOID CApplMailbox::StateChanged() {
    if (m_owner.GetState() == kCtlrStopped) {
        Close();
    }
}
