#pragma once
// The HCI transport on a scripted USB transport object, inside a driver with controller 0 (whose
// stack semaphore the synchronous senders wait on), on virtual time. The upper layers are
// recorders; the Command Complete and Command Status handling is a small stand-in for the event
// dispatcher's.
#include <functional>
#include <memory>
#include <vector>

#include "drivers/stack/hci/hci_sync.h"
#include "drivers/stack/hci/hci_transport.h"
#include "drivers/stack/tests/scripted_usb.h"
#include "drivers/stack/tests/sender_thread.h"
#include "os/tests/capi_fixture.h"

namespace zeq::stack::test {

struct AclIn {
    ULONG broadcast, handle, boundary;
    Bytes data;
    bool operator==(const AclIn&) const = default;
};
struct ScoIn {
    ULONG handle;
    Bytes data;
    bool operator==(const ScoIn&) const = default;
};

// What the receivers saw, in order.
struct Received {
    std::vector<Bytes> events;  // event code, parameter length, parameters
    std::vector<AclIn> acl;
    std::vector<ScoIn> sco;
    std::vector<Bytes> raw;
};
Received& Seen();

// The hardware controller of the driver, owning the scripted transport.
class UsbController : public zeq::os::test::FakeController {
public:
    explicit UsbController(std::unique_ptr<ScriptedUsb> transport) : usb(std::move(transport)) {}
    CTransport* Transport(ULONG n) override { return n == 0 ? usb.get() : nullptr; }
    std::unique_ptr<ScriptedUsb> usb;
};

class HciTest : public zeq::os::test::CapiCoreTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // The transport object the controller owns (a scripted device unless a test says otherwise).
    virtual std::unique_ptr<ScriptedUsb> MakeUsb() { return std::make_unique<ScriptedUsb>(); }
    ScriptedUsb& Usb() { return *m_usbController->usb; }
    // Init and start; the loader-mode flag.
    ULONG InitAndStart();
    // An event packet as the adapter sends it (no type byte): code, length, parameters.
    static Bytes Event(UCHAR code, const Bytes& parameters);
    static Bytes CommandComplete(USHORT opcode, const Bytes& returnParameters);
    static Bytes CommandStatus(UCHAR status, USHORT opcode);

    UsbController* m_usbController = nullptr;
};

}  // namespace zeq::stack::test
