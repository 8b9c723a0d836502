#pragma once
// The hardware controller as the CAPI controller object sees it: the operations the core and the
// stack thread call, and the registration table of the one controller of this driver.
#include "os/syslayer.h"

// Request codes of the stack and application mailboxes.
constexpr ULONG kStackInit = 1, kStackQueryExit = 2, kStackExit = 3;
constexpr ULONG kApplRegister = 1, kApplRelease = 2;
// Controller states.
constexpr ULONG kCtlrRunning = 0, kCtlrStopped = 1, kCtlrParked = 2;
// Device power states.
constexpr ULONG kPowerD0 = 1;

class CCtlrInterface {
public:
    virtual ~CCtlrInterface();
    CCtlrInterface(const CCtlrInterface&) = delete;
    CCtlrInterface& operator=(const CCtlrInterface&) = delete;

    // CAPI controller numbers this controller offers, from its number base.
    virtual ULONG NumberCount() { return 1; }
    // Arrived (1) or gone (other): 0 done, 1 failed.
    virtual ULONG InterfaceNotify(ULONG arrived) = 0;
    // Posts into the stack or application mailbox and waits for the stack thread's answer:
    // 0 accepted or done, non-zero refused.
    virtual ULONG PostStackRequest(ULONG code) = 0;
    virtual ULONG PostApplRequest(ULONG code, ULONG p1, ULONG p2, ULONG p3, ULONG p4) = 0;
    virtual VOID SetState(ULONG state) = 0;

    // Enters this controller into the table (this driver uses index 0 only).
    VOID Register(LONG index);
    ULONG NumberBase() const { return m_numberBase; }
    VOID SetNumberBase(ULONG base) { m_numberBase = base; }
    ULONG DevicePowerState() const { return m_devicePowerState; }

protected:
    CCtlrInterface() = default;
    ULONG m_devicePowerState = kPowerD0;

private:
    LONG m_index = 1;  // 1: not registered
    ULONG m_numberBase = 0;
};

// The registered controller of index 0; null for another index or when none is registered.
CCtlrInterface* CtlrInterfaceByIndex(LONG index);
