/*
 * Plays the controller's end of the command pipe. A hook on the scripted USB device records
 * command packets and passes an event back while the command is still being submitted. The opcode
 * picks the event's form, and the Status and Results maps fill it; they are read at that moment,
 * so an opcode can be scripted until its command goes out.
 */
#include "drivers/stack/tests/scripted_controller.h"

#include "drivers/stack/hci/hci_events.h"
#include "drivers/stack/hci/hci_sync.h"
#include "platform/base/byteorder.h"

ScriptedController g_controller;

namespace {

constexpr size_t kCommandHeader = 4;  // type byte, opcode, parameter length

// Commands a controller acknowledges with Command Status: their result is an event of its own.
bool AnsweredWithStatus(uint16_t opcode) {
    switch (opcode) {
        case 0x0401: case 0x0405: case 0x0406: case 0x0407: case 0x0409: case 0x040A: case 0x040F:
        case 0x0411: case 0x0413: case 0x0415: case 0x0419: case 0x041B: case 0x041D: case 0x0801:
        case 0x0803: case 0x0804: case 0x0805: case 0x0806: case 0x080B:
            return true;
        default:
            return false;
    }
}

HciBytes Answer(uint16_t opcode, uint8_t status, const HciBytes& results) {
    const auto low = static_cast<uint8_t>(opcode);
    const auto high = static_cast<uint8_t>(opcode >> 8);
    if (AnsweredWithStatus(opcode)) {
        // Results scripted for these opcodes are not sent.
        return {HCI_EV_COMMAND_STATUS, 4, status, 1, low, high};
    }
    // The length covers the packet count, two opcode bytes and the status besides the results: six
    // result bytes give 10. It is a single byte, so results can be at most 251 bytes long.
    HciBytes event{HCI_EV_COMMAND_COMPLETE, static_cast<uint8_t>(4 + results.size()), 1, low, high, status};
    event.insert(event.end(), results.begin(), results.end());
    return event;
}

}  // namespace

void ScriptedController::Attach(zeq::stack::test::ScriptedUsb& usb) {
    usb.onCommand = [this, &usb](const zeq::stack::test::Bytes& packet) {
        if (packet.size() < kCommandHeader) {
            return;
        }
        const uint16_t opcode = zeq::ReadLe16(packet.data() + 1);
        Sent.push_back({opcode, HciBytes(packet.begin() + kCommandHeader, packet.end())});
        if (opcode == kHciOpHostNumberOfCompletedPackets) {
            return;
        }
        const auto status = Status.find(opcode);
        const auto results = Results.find(opcode);
        // Goes to the oldest event request in flight; with none waiting, the event is dropped.
        usb.Receive(kHciEvent, Answer(opcode, status != Status.end() ? static_cast<uint8_t>(status->second) : 0,
                                      results != Results.end() ? results->second : HciBytes{}));
    };
}

std::vector<uint16_t> ScriptedController::Opcodes() const {
    std::vector<uint16_t> opcodes;
    for (const SentCommand& c : Sent) {
        opcodes.push_back(c.Opcode);
    }
    return opcodes;
}

// The hook stays on the device, so later commands are still recorded, and answered with status 0
// until scripted again.
void ScriptedController::Clear() {
    Sent.clear();
    Status.clear();
    Results.clear();
}
