#pragma once
// The hardware controller as every caller sees it: the device frame (power answers and
// handshakes), the controller start (download, numbers), the CAPI core (stack and application
// posts) and the stack thread (the mailboxes). The defaults serve controller kinds this driver
// does not have; the USB controller overrides what it does.
#include "os/CtlrRequest.h"
#include "os/mem.h"

class CTransport;

// Request codes of the stack, interface, power and application mailboxes.
constexpr ULONG kStackInit = 1, kStackQueryExit = 2, kStackExit = 3;
constexpr ULONG kInterfaceAdd = 1, kInterfaceRemove = 3;
#if ZEQ_OS_CIP
// The named requests of the CAPI controller's build: "Start", "Init", "Activate", "QueryExit",
// "Exit"; "InterfaceAdd", "InterfaceQueryRemove", "InterfaceRemoved" of a stack-device client.
constexpr ULONG kCipStart = 1, kCipInit = 2, kCipActivate = 3, kCipQueryExit = 4, kCipExit = 5;
constexpr ULONG kCipInterfaceAdd = 1, kCipInterfaceQueryRemove = 2, kCipInterfaceRemoved = 3;
#endif
constexpr ULONG kPowerQueryDown = 1, kPowerDown = 2, kPowerUp = 3;
constexpr ULONG kApplRegister = 1, kApplRelease = 2, kApplMessage = 3;
// Controller states.
constexpr ULONG kCtlrRunning = 0, kCtlrStopped = 1, kCtlrParked = 2;
// Device power states (DEVICE_POWER_STATE values).
constexpr ULONG kPowerD0 = 1, kPowerD1 = 2, kPowerD2 = 3, kPowerD3 = 4;
// Controller numbers each registered index offers, from (index + 1) x this.
constexpr ULONG kCtlrNumbersPerIndex = 32;

class CCtlrInterface : public CPoolObject {
public:
    // Leaves the registration table and frees the name.
    virtual ~CCtlrInterface();
    CCtlrInterface(const CCtlrInterface&) = delete;
    CCtlrInterface& operator=(const CCtlrInterface&) = delete;

    // ---- Configuration download
    virtual BOOLEAN NeedsDownload() { return FALSE; }
    virtual ULONG DownloadChunkSize() { return 0; }
    virtual NTSTATUS DownloadChunk(const VOID* data, ULONG length);
    virtual NTSTATUS DownloadDone() { return STATUS_NOT_SUPPORTED; }
    virtual BOOLEAN UsesCapiCore() { return TRUE; }
    virtual BOOLEAN SurpriseRemovalOk() { return FALSE; }

    // ---- Numbers and parameters
    virtual ULONG FirstControllerNumber() { return 0; }
    virtual ULONG ControllerCount() { return 1; }
    virtual UCHAR GetByteParameter(ULONG subNumber);
    virtual VOID SetByteParameter(ULONG subNumber, UCHAR value);
    virtual LONG GetParameter(ULONG subNumber);
    virtual VOID SetParameter(ULONG subNumber, LONG value);
    virtual CTransport* Transport(ULONG n);
    virtual ULONG ControllerNumber() { return 0; }
    virtual NTSTATUS ServiceRead(ULONG subNumber, PVOID buffer, ULONG length);
    virtual NTSTATUS ServiceCommand(ULONG subNumber);
    virtual NTSTATUS ServiceWrite(const VOID* data, ULONG length);
    virtual NTSTATUS ServiceReset(ULONG subNumber);

    // ---- Power answers
    virtual BOOLEAN SupportsPowerManagement() { return FALSE; }
    virtual BOOLEAN SupportsIdlePowerDown() { return FALSE; }
    virtual BOOLEAN SupportsPowerState(DEVICE_POWER_STATE state);
    // Entering low power (1) or leaving it (0), with the D3 or power-lost flag.
    virtual VOID PowerTransition(ULONG enteringLow, BOOLEAN flag);
    virtual BOOLEAN LosesPowerInD3() { return TRUE; }
    // CAPI controller numbers this controller offers, from its number base.
    virtual ULONG NumberCount() { return 1; }

    // ---- Mailboxes, as the stack thread serves them: the next request's view (code word,
    // parameters, self word) or null; the answer with the self word the view carried. A
    // completion may park the stack thread until the controller state changes, so it is never
    // called with the stack lock held. An answer for a word no handed-out request carried is
    // ignored.
    virtual PULONG NextInterfaceRequest() { return nullptr; }
    virtual VOID CompleteInterfaceRequest(ULONG answer, ULONG record);
    virtual PULONG NextPowerRequest() { return nullptr; }
    virtual VOID CompletePowerRequest(ULONG answer, ULONG record);
    virtual PULONG NextStackRequest() { return nullptr; }
    virtual VOID CompleteStackRequest(ULONG answer, ULONG record);
    virtual PULONG NextApplRequest() { return nullptr; }
    virtual VOID CompleteApplRequest(ULONG answer, ULONG record);

    // ---- Mailboxes, as the posters use them (each blocks until the stack thread answers):
    // 0 accepted or done, non-zero refused or failed.
    // Arrived (1) or gone (other): 0 done, 1 failed.
    virtual ULONG InterfaceNotify(ULONG arrived);
    virtual ULONG PostStackRequest(ULONG code);
    virtual ULONG PostPowerRequest(ULONG code, ULONG p1, ULONG p2, ULONG p3);
    virtual ULONG PostApplRequest(ULONG code, ULONG p1, ULONG p2, ULONG p3, ULONG p4);
    // The controller is leaving: application requests queued now and posted from now on are
    // answered as refused, since a stack thread parked by an accepted exit query serves none.
    virtual VOID RefuseApplRequests() {}
#if ZEQ_OS_CIP
    // A stack-device client's event (kCipInterfaceAdd, kCipInterfaceQueryRemove,
    // kCipInterfaceRemoved) with the client's handle: the core's result, non-zero refused.
    virtual ULONG PostInterfaceRequest(ULONG code, ULONG client);
#endif
    virtual VOID SetState(ULONG state);
    virtual ULONG GetState() { return kCtlrRunning; }

    // ---- Power handshake with the stack, sequenced by the device frame
    // May the device go to the target? 0 (the stack stays parked) or STATUS_UNSUCCESSFUL.
    virtual NTSTATUS QueryPowerDown(DEVICE_POWER_STATE target, BOOLEAN noRetry);
    virtual VOID DevicePowerChanged(DEVICE_POWER_STATE state, BOOLEAN powerLost);
    virtual NTSTATUS SetWakeArmed(BOOLEAN armed);
    virtual VOID SetWoken() { m_woken = TRUE; }
    // Whether the controller can wake the system (and from which device state at the deepest).
    virtual BOOLEAN CanWake(DEVICE_POWER_STATE* deepest);

    // ---- Registration and identity
    // Enters this controller into the table (the device frame uses index 0).
    VOID Register(LONG index);
    NTSTATUS SetName(PCWSTR path);
    PCWSTR Name() const { return m_name; }
    VOID SetOwner(PDEVICE_OBJECT owner) { m_owner = owner; }
    PDEVICE_OBJECT Owner() const { return m_owner; }
    ULONG NumberBase() const { return m_numberBase; }
    VOID SetNumberBase(ULONG base) { m_numberBase = base; }
    ULONG DevicePowerState() const { return m_devicePowerState; }
    LONG Index() const { return m_index; }

protected:
    CCtlrInterface() = default;

    ULONG m_devicePowerState = kPowerD0;
    BOOLEAN m_wakeArmed = FALSE;
    BOOLEAN m_poweredDown = FALSE;
    BOOLEAN m_woken = FALSE;

private:
    LONG m_index = 1;  // 1: not registered
    PWSTR m_name = nullptr;
    PDEVICE_OBJECT m_owner = nullptr;
    ULONG m_numberBase = 0;
};

// Only index 0 is ever registered.
BOOLEAN IsRegistered(LONG index);
// The registered controller of index 0; null for another index or when none is registered.
CCtlrInterface* CtlrInterfaceByIndex(LONG index);
// The registered controller whose numbers hold the number, else null.
CCtlrInterface* CtlrInterfaceByNumber(ULONG number);
