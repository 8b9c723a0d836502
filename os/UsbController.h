#pragma once
// The controller object of this driver: the four mailboxes over one controller state, and the
// transport the stack moves its HCI traffic through.
#include "os/CtlrMailbox.h"
#include "os/Transport.h"

class CMailboxController : public CUsbCtlrInterface {
public:
    // Status() tells whether the mailboxes could be built.
    CMailboxController();
    NTSTATUS Status() const { return m_status; }

    PULONG NextInterfaceRequest() override { return m_interface.NextRequest(); }
    VOID CompleteInterfaceRequest(ULONG answer, ULONG record) override {
        m_interface.CompleteRequest(answer, record);
    }
    PULONG NextPowerRequest() override { return m_power.NextRequest(); }
    VOID CompletePowerRequest(ULONG answer, ULONG record) override {
        m_power.CompleteRequest(answer, record);
    }
    PULONG NextStackRequest() override { return m_stack.NextRequest(); }
    VOID CompleteStackRequest(ULONG answer, ULONG record) override {
        m_stack.CompleteRequest(answer, record);
    }
    PULONG NextApplRequest() override { return m_appl.NextRequest(); }
    VOID CompleteApplRequest(ULONG answer, ULONG record) override {
        m_appl.CompleteRequest(answer, record);
    }

    ULONG InterfaceNotify(ULONG arrived) override { return m_interface.Notify(arrived); }
    // Also releases a stack thread parked after a power request, so that it takes this one.
    ULONG PostStackRequest(ULONG code) override;
    ULONG PostPowerRequest(ULONG code, ULONG p1, ULONG p2, ULONG p3) override {
        return m_power.PostRequest(code, p1, p2, p3);
    }
    ULONG PostApplRequest(ULONG code, ULONG p1, ULONG p2, ULONG p3, ULONG p4) override {
        return m_appl.PostRequest(code, p1, p2, p3, p4);
    }

protected:
    VOID StackStateChanged() override { m_stack.StateChanged(); }
    VOID PowerStateChanged() override { m_power.StateChanged(); }
    VOID ApplStateChanged() override { m_appl.StateChanged(); }
    VOID RefuseApplRequests() override { m_appl.Close(); }

    NTSTATUS m_status = STATUS_SUCCESS;

private:
    CStackMailbox m_stack{*this};
    CInterfaceMailbox m_interface{*this};
    CPowerMailbox m_power{*this};
    CApplMailbox m_appl{*this};
};

class CUsbController : public CMailboxController {
public:
    // Takes the transport (null: STATUS_INSUFFICIENT_RESOURCES in Status()).
    explicit CUsbController(CTransport* transport);
    // Unconfigures the transport first when the device is in D0 and it has a configuration.
    ~CUsbController() override;

    ULONG FirstControllerNumber() override { return (Index() + 1) * kCtlrNumbersPerIndex; }
    ULONG ControllerNumber() override { return Index() + 1; }
    CTransport* Transport(ULONG n) override { return n == 0 ? m_transport : nullptr; }
    BOOLEAN SupportsPowerManagement() override { return TRUE; }
    BOOLEAN SupportsPowerState(DEVICE_POWER_STATE state) override {
        return state == PowerDeviceD0 || state == PowerDeviceD2 || state == PowerDeviceD3;
    }

private:
    CTransport* m_transport;
};
