/*
 * Runs the HCI transport over a scripted USB object and keeps what its receivers are handed. SetUp
 * swaps in the controller that owns that object before the driver adds it, then installs recorders
 * that append to one shared record, which Seen exposes. Command Complete and Command Status events
 * also go on to the pending-command match, so a sender waiting in another thread gets its answer.
 */
#include "drivers/stack/tests/hci_fixture.h"

#include <cstring>

#include "os/StackInterface.h"
#include "platform/base/byteorder.h"

namespace zeq::stack::test {

namespace {

Received g_seen;

// What the event dispatcher does with the two command events: match the pending command, write
// its status and return values while the stack lock is held, then wake its sender.
void CommandEvent(const UCHAR* event, ULONG length) {
    const UCHAR* parameters = event + 2;
    ULONG parameterLength = length - 2;
    USHORT opcode;
    UCHAR status;
    if (event[0] == kHciEvCommandComplete) {
        if (parameterLength < 4)
            return;
        opcode = ReadLe16(parameters + 1);
        status = parameters[3];
    } else {
        if (parameterLength < 4)
            return;
        status = parameters[0];
        opcode = ReadLe16(parameters + 2);
        // A status for either of these opcodes answers no waiting sender, so it returns before the
        // match and wakes nobody.
        if (opcode == kHciOpNop || opcode == kHciOpHostNumberOfCompletedPackets)
            return;
    }
    Bt_Lock();
    PVOID result = nullptr;
    ULONG* slot = nullptr;
    if (Hci_MatchPendingCommand(&result, &slot, opcode)) {
        *slot = status;
        // The return values start after the packet count, the opcode and the status. A 12-byte
        // Read BD_ADDR answer has 10 parameter bytes, so 6 are copied.
        if (event[0] == kHciEvCommandComplete && result != nullptr)
            memcpy(result, parameters + 4, parameterLength - 4);
    }
    Bt_Unlock();
    // A Command Complete signals even when nothing matched; a Command Status signals only when the
    // match gave a slot.
    if (event[0] == kHciEvCommandComplete || slot != nullptr)
        Hci_SignalCommandComplete();
}

const HciReceivers kRecorders = {
    [](const UCHAR* event, ULONG length) {
        g_seen.events.emplace_back(event, event + length);
        if (event[0] == kHciEvCommandComplete || event[0] == kHciEvCommandStatus)
            CommandEvent(event, length);
    },
    [](ULONG broadcast, ULONG handle, ULONG boundary, const UCHAR* data, ULONG length) {
        g_seen.acl.push_back({broadcast, handle, boundary, Bytes(data, data + length)});
    },
    [](ULONG handle, const UCHAR* data, ULONG length) {
        g_seen.sco.push_back({handle, Bytes(data, data + length)});
    },
    [](const UCHAR* packet, ULONG length) { g_seen.raw.emplace_back(packet, packet + length); },
};

}  // namespace

Received& Seen() { return g_seen; }

void HciTest::SetUp() {
    CapiCoreTest::SetUp();
    // The base fixture's controller has to be replaced before AddController, so that the driver
    // comes up on the scripted one.
    delete m_hardware;
    m_usbController = new UsbController(MakeUsb());
    m_hardware = m_usbController;
    ASSERT_EQ(AddController(), kAddDone);
    g_seen = {};
    Hci_SetReceivers(kRecorders);
    Bt_CancelSyncWait();  // each test enables the waits it wants
}

void HciTest::TearDown() {
    Hci_TransportStop();
    EXPECT_EQ(Usb().liveRequests(), 0u) << "transfer requests not given back";
    CapiCoreTest::TearDown();
}

ULONG HciTest::InitAndStart() {
    EXPECT_EQ(Hci_TransportInit(0, 0, kHciAclSize), 1u);
    return Hci_TransportStart();
}

Bytes HciTest::Event(UCHAR code, const Bytes& parameters) {
    Bytes event{code, static_cast<UCHAR>(parameters.size())};
    event.insert(event.end(), parameters.begin(), parameters.end());
    return event;
}

Bytes HciTest::CommandComplete(USHORT opcode, const Bytes& returnParameters) {
    // The leading 1 is the command packet count, and the opcode goes low byte first: 0x1009 gives
    // 01 09 10.
    Bytes parameters{1, static_cast<UCHAR>(opcode), static_cast<UCHAR>(opcode >> 8)};
    parameters.insert(parameters.end(), returnParameters.begin(), returnParameters.end());
    return Event(kHciEvCommandComplete, parameters);
}

Bytes HciTest::CommandStatus(UCHAR status, USHORT opcode) {
    return Event(kHciEvCommandStatus,
                 {status, 1, static_cast<UCHAR>(opcode), static_cast<UCHAR>(opcode >> 8)});
}

}  // namespace zeq::stack::test
