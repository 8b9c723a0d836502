// The controller object of this driver.
#include "os/UsbController.h"

CMailboxController::CMailboxController() {
    if (!m_stack.Init() || !m_interface.Init() || !m_power.Init() || !m_appl.Init()) {
        m_status = STATUS_INSUFFICIENT_RESOURCES;
    }
}

ULONG CMailboxController::PostStackRequest(ULONG code) {
    m_power.ReleasePark();
    return m_stack.PostRequest(code);
}

CUsbController::CUsbController(CTransport* transport) : m_transport(transport) {
    if (transport == nullptr) {
        m_status = STATUS_INSUFFICIENT_RESOURCES;
    }
}

CUsbController::~CUsbController() {
    if (m_transport != nullptr) {
        if (DevicePowerState() == kPowerD0 && m_transport->IsConfigured()) {
            m_transport->SetConfiguration(-1);
        }
        delete m_transport;
    }
}
