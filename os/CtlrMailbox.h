#pragma once
// The controller state shared by the four mailboxes, and the mailboxes through which the I/O
// paths hand requests to the stack thread: each post waits until the stack thread answers.
#include "os/AddressHandle.h"
#include "os/CDwordRing.h"
#include "os/CtlrInterface.h"

// Interface states.
constexpr ULONG kInterfaceAdded = 1, kInterfaceRemoved = 3;
constexpr ULONG kApplMessageRoom = 2048;  // the stack's next application message is read here

// The generic interface with the controller state, the interface state and the state hooks.
class CUsbCtlrInterface : public CCtlrInterface {
public:
    ULONG GetState() override { return static_cast<ULONG>(m_state); }
    // Stores the state, then runs the hooks in order: stack, power, interface, application.
    VOID SetState(ULONG state) override;
    ULONG InterfaceState() const { return m_interfaceState; }
    VOID SetInterfaceState(ULONG state) { m_interfaceState = state; }

protected:
    CUsbCtlrInterface() = default;

    virtual VOID StackStateChanged() {}
    virtual VOID PowerStateChanged() {}
    virtual VOID InterfaceStateChanged() {}
    virtual VOID ApplStateChanged() {}

private:
    LONG volatile m_state = kCtlrRunning;
    ULONG m_interfaceState = kInterfaceRemoved;
};

// What the four mailboxes share: the ring of records waiting for the stack (entries and self
// words are handles of the records), the semaphore over the ring, and one record per code.
class CCtlrMailbox {
public:
    CCtlrMailbox(const CCtlrMailbox&) = delete;
    CCtlrMailbox& operator=(const CCtlrMailbox&) = delete;

    // The oldest queued request as the stack reads it, null when none.
    PULONG NextRequest();
    // The answer of a handed-out request; the mailboxes whose completions park extend it.
    VOID CompleteRequest(ULONG answer, ULONG self);

protected:
    static constexpr ULONG kCodes = 3;  // codes 1 to 3
    static constexpr ULONG kRingPlaces = 2;

    CCtlrMailbox(CUsbCtlrInterface& owner, ULONG parameters);

    // The ring and the records' handles; FALSE when either cannot be had.
    BOOLEAN InitRing();
    BOOLEAN InitRecord(ULONG code, PCSTR name, CEvent* event);
    // The record of a code, null for a code without one.
    CtlrRequest* Record(ULONG code);
    // Queues the record, wakes the stack thread and, when the record has an event, waits for the
    // answer. The answer byte (1 when the ring is full).
    UCHAR Post(CtlrRequest* record);
    // The oldest queued record, null when none.
    CtlrRequest* Take();
    // No more posts are taken; every record still queued is answered as refused.
    VOID Close();
    // Writes the self word behind the kind's parameters: the view the stack reads.
    PULONG HandOut(CtlrRequest* record);
    // The record a self word names, null for any word this mailbox did not hand out or that was
    // answered already.
    CtlrRequest* FromSelf(ULONG self);
    // The record of a handle, null for one that is not this mailbox's.
    CtlrRequest* RecordOf(ULONG handle);
    // Before a post that the stack thread must take: a parked stack thread runs again (its park
    // event is set); otherwise the state becomes parked.
    VOID ParkOrRelease(CEvent& parked);
    // Answer 0 or 1 and the event set, for a record with an event.
    static VOID Complete(CtlrRequest* record, ULONG answer);

    CUsbCtlrInterface& m_owner;

private:
    const ULONG m_parameters;
    CDwordRing m_ring;
    CSemaphore m_lock{1, 1};
    BOOLEAN m_closed = FALSE;  // under m_lock
    CtlrRequest m_records[kCodes + 1] = {};
    CAddressHandle m_handles[kCodes + 1];        // 0: no record for the code
    LONG volatile m_handedOut[kCodes + 1] = {};  // the stack holds the record and owes its answer
};

class CStackMailbox : public CCtlrMailbox {
public:
    explicit CStackMailbox(CUsbCtlrInterface& owner) : CCtlrMailbox(owner, 0) {}
    BOOLEAN Init();

    ULONG PostRequest(ULONG code);
    VOID CompleteRequest(ULONG answer, ULONG self);
    VOID StateChanged();

private:
    VOID CompleteAndPark(CtlrRequest* record, ULONG answer);

    CNotificationEvent m_events[kCodes];
    CNotificationEvent m_park;
};

class CInterfaceMailbox : public CCtlrMailbox {
public:
    explicit CInterfaceMailbox(CUsbCtlrInterface& owner) : CCtlrMailbox(owner, 1) {}
    BOOLEAN Init();

    ULONG Notify(ULONG arrived);

private:
    CNotificationEvent m_event;
    CAddressHandle m_interfaceValue;  // this mailbox's handle; the stack only compares it
};

class CPowerMailbox : public CCtlrMailbox {
public:
    explicit CPowerMailbox(CUsbCtlrInterface& owner) : CCtlrMailbox(owner, 3) {}
    BOOLEAN Init();

    ULONG PostRequest(ULONG code, ULONG p1, ULONG p2, ULONG p3);
    VOID CompleteRequest(ULONG answer, ULONG self);
    VOID StateChanged();
    // A stack request is coming: a stack thread parked after a power request runs to take it.
    VOID ReleasePark() { m_wake.Set(); }

private:
    CNotificationEvent m_event;
    CNotificationEvent m_wake;
};

class CApplMailbox : public CCtlrMailbox {
public:
    explicit CApplMailbox(CUsbCtlrInterface& owner) : CCtlrMailbox(owner, 4) {}
    BOOLEAN Init();

    ULONG PostRequest(ULONG code, ULONG p1, ULONG p2, ULONG p3, ULONG p4);
    PULONG NextRequest();
    VOID CompleteRequest(ULONG answer, ULONG self);
    VOID StateChanged();
    using CCtlrMailbox::Close;

private:
    // The next message of controller 0's ring as an "ApplMessage" record, null when none.
    CtlrRequest* ReadMessage();
    VOID StoreParameters(ULONG code, ULONG p1, ULONG p2, ULONG p3, ULONG p4);

    CNotificationEvent m_events[2];  // register, release
    LONG volatile m_messageOut = 0;
    CAddressHandle m_bufferHandle;
    UCHAR m_buffer[kApplMessageRoom];
};
