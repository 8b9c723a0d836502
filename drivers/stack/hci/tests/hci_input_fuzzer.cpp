// Controller input as the transport hands it up: a sequence of packets, each a type byte
// (2 ACL data, 4 event), a 16-bit little-endian length and the packet. Events go through the dispatcher (with a
// synchronous command pending, so that Command Complete copies into a result buffer), ACL data
// through the transport's receive path to the HCI manager's accounting; the HCI manager's step
// then consumes what was posted.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "drivers/stack/hci/hci_events.h"
#include "drivers/stack/hci/hci_sync.h"
#include "drivers/stack/hm/hm_base.h"
#include "os/StackInterface.h"
#include "os/mem.h"
#include "os/startup.h"

namespace {

uint8_t g_result[HCI_RESULT_BUFFER_SIZE];
ULONG g_status;

void Consume(HmRecord*) {}

// L2CAP's receive path reads what it is given.
volatile uint8_t g_sink;
void ReadAcl(uint32_t, uint32_t, uint32_t, const uint8_t* data, uint32_t length) {
    for (uint32_t i = 0; i < length; ++i) {
        g_sink = g_sink + data[i];
    }
}

bool Start() {
    // The driver library as a driver loads it: its pool and the stack lock.
    MemInit(0);
    CallStaticConstructors();
    Hm_SetLayers({.CommandProcessor = Consume, .EventProcessor = Consume, .AclReceive = ReadAcl});
    if (Hm_Init({}) != 0) {
        return false;
    }
    // Two links, so that ACL data and events find records.
    for (int32_t handle : {0x2A, 0x2B}) {
        HmConnection* link = Hm_AllocConnection(1);
        link->AclHandle = handle;
    }
    Hm_Settings()->HostFlowControl = 1;
    return true;
}

void Deliver(uint8_t type, const uint8_t* packet, uint32_t length) {
    if (type == 4) {
        // Pend the opcode the event names, when it names one, so that its values are copied.
        if (length >= 5 && packet[0] == HCI_EV_COMMAND_COMPLETE) {
            Hci_SetPendingCommand(g_result, &g_status, static_cast<uint16_t>(packet[3] | packet[4] << 8));
        }
        Hci_EventDispatch(packet, length);
    } else if (type == 2 && length >= 4) {
        // The ACL header as the transport splits it: 12-bit handle, boundary and broadcast
        // flags, and a data length never above the bytes behind the header.
        const uint32_t handle = (packet[0] | packet[1] << 8) & 0x0FFF;
        const uint32_t claimed = packet[2] | packet[3] << 8;
        Hm_AclDataIn(packet[1] >> 6, handle, (packet[1] >> 4) & 3, packet + 4,
                     claimed < length - 4 ? claimed : length - 4);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = Start();
    if (!started) {
        return 0;
    }
    while (size >= 3) {
        const uint8_t type = data[0];
        const uint32_t claimed = data[1] | data[2] << 8;
        const uint32_t length = claimed < size - 3 ? claimed : static_cast<uint32_t>(size - 3);
        // A copy of exactly the packet's bytes, so that a read past it is caught.
        uint8_t* packet = new uint8_t[length == 0 ? 1 : length];
        std::memcpy(packet, data + 3, length);
        Deliver(type, packet, length);
        delete[] packet;
        data += 3 + length;
        size -= 3 + length;
        while (Hm_Run() != 0) {
        }
    }
    Hm_Run();
    return 0;
}
