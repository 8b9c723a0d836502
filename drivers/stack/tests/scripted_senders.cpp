/*
 * Implements the synchronous HCI senders for tests, with no transport and no waiting. A sender
 * builds its parameters with a chain of Command calls, and Send records the command in
 * g_controller, copies out any scripted result and returns the scripted status. The order of the
 * calls in a chain is the order of the bytes on the wire, so reordering them changes what tests
 * compare. All senders share the one global controller, so its records and scripts carry over from
 * one test to the next until it is cleared.
 */
#include "drivers/stack/tests/scripted_senders.h"

#include <cstring>

#include "drivers/stack/hci_events.h"
#include "drivers/stack/hci_sync.h"
#include "platform/base/byteorder.h"

ScriptedController g_controller;

std::vector<uint16_t> ScriptedController::Opcodes() const {
    std::vector<uint16_t> opcodes;
    for (const SentCommand& c : Sent) {
        opcodes.push_back(c.Opcode);
    }
    return opcodes;
}

// Each value takes four bytes, low byte first, however small it is: Words({0x0102, 5}) gives 02 01
// 00 00 05 00 00 00.
HciBytes Words(std::initializer_list<uint32_t> words) {
    HciBytes bytes;
    for (uint32_t w : words) {
        for (int i = 0; i < 4; ++i) {
            bytes.push_back(static_cast<uint8_t>(w >> (8 * i)));
        }
    }
    return bytes;
}

namespace {

// Collects one command's parameters. The appending methods return the object itself, so a sender
// can chain them on a temporary, which lives until Send at the end of the same expression has
// returned.
class Command {
public:
    explicit Command(uint16_t opcode) : m_sent{opcode, {}} {}
    // Keeps only the low byte, which lets the wider methods pass shifted values without masking
    // them.
    Command& U8(uint32_t v) {
        m_sent.Parameters.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    // Low byte first: 0x1234 is stored as 34 12.
    Command& U16(uint32_t v) { return U8(v).U8(v >> 8); }
    // Bits 24 and up are dropped: 0x123456 is stored as 56 34 12.
    Command& U24(uint32_t v) { return U16(v).U8(v >> 16); }
    // Copies the bytes in memory order with no swapping, so addresses and keys must already be in
    // wire order, and b must have n readable bytes.
    Command& Bytes(const UCHAR* b, size_t n) {
        m_sent.Parameters.insert(m_sent.Parameters.end(), b, b + n);
        return *this;
    }
    // The command is recorded before the scripts are looked up, so one that is scripted to fail
    // still shows up in Sent.
    ULONG Send(PVOID result = nullptr) {
        g_controller.Sent.push_back(m_sent);
        const auto r = g_controller.Results.find(m_sent.Opcode);
        // Without a Results entry the caller's buffer keeps its contents. The copy does not depend
        // on the status, so a command scripted to fail can still deliver result bytes.
        if (result != nullptr && r != g_controller.Results.end()) {
            // The cap stops an overlong script at the buffer size; the caller's buffer must hold
            // the scripted bytes up to that size.
            std::memcpy(result, r->second.data(), std::min(r->second.size(), HCI_RESULT_BUFFER_SIZE));
        }
        const auto s = g_controller.Status.find(m_sent.Opcode);
        // The status is returned at its full 32-bit width, so a test can script values that do not
        // fit in an HCI status byte.
        return s != g_controller.Status.end() ? s->second : 0;
    }

private:
    SentCommand m_sent;
};

}  // namespace

ULONG Hci_Inquiry(ULONG lap, UCHAR length, UCHAR responses) {
    return Command(0x0401).U24(lap).U8(length).U8(responses).Send();
}
ULONG Hci_InquiryCancel() { return Command(0x0402).Send(); }
// Records 13 parameter bytes: 6 for the address, 2 for the packet types, 1 each for repetition and
// mode, 2 for the clock offset and 1 for the role switch.
ULONG Hci_CreateConnection(const UCHAR* a, USHORT packetType, UCHAR repetition, UCHAR mode,
                           USHORT clockOffset, UCHAR roleSwitch) {
    return Command(0x0405).Bytes(a, 6).U16(packetType).U8(repetition).U8(mode).U16(clockOffset)
        .U8(roleSwitch).Send();
}
ULONG Hci_Disconnect(USHORT handle, UCHAR reason) { return Command(0x0406).U16(handle).U8(reason).Send(); }
ULONG Hci_AddScoConnection(USHORT handle, USHORT types) { return Command(0x0407).U16(handle).U16(types).Send(); }
ULONG Hci_CreateConnectionCancel(PVOID result, const UCHAR* a) { return Command(0x0408).Bytes(a, 6).Send(result); }
ULONG Hci_AcceptConnectionRequest(const UCHAR* a, UCHAR role) { return Command(0x0409).Bytes(a, 6).U8(role).Send(); }
ULONG Hci_RejectConnectionRequest(const UCHAR* a, UCHAR reason) { return Command(0x040A).Bytes(a, 6).U8(reason).Send(); }
ULONG Hci_LinkKeyRequestReply(PVOID result, const UCHAR* a, const UCHAR* key) {
    return Command(0x040B).Bytes(a, 6).Bytes(key, 16).Send(result);
}
ULONG Hci_LinkKeyRequestNegativeReply(PVOID result, const UCHAR* a) { return Command(0x040C).Bytes(a, 6).Send(result); }
// All 16 PIN bytes are sent whatever the length says, so pin must point to 16 readable bytes even
// for a 4-digit PIN. The parameters always come to 6 + 1 + 16 = 23 bytes.
ULONG Hci_PinCodeRequestReply(PVOID result, const UCHAR* a, UCHAR length, const UCHAR* pin) {
    return Command(0x040D).Bytes(a, 6).U8(length).Bytes(pin, 16).Send(result);
}
ULONG Hci_PinCodeRequestNegativeReply(PVOID result, const UCHAR* a) { return Command(0x040E).Bytes(a, 6).Send(result); }
ULONG Hci_ChangeConnectionPacketType(USHORT handle, USHORT types) { return Command(0x040F).U16(handle).U16(types).Send(); }
ULONG Hci_AuthenticationRequested(USHORT handle) { return Command(0x0411).U16(handle).Send(); }
ULONG Hci_SetConnectionEncryption(USHORT handle, UCHAR on) { return Command(0x0413).U16(handle).U8(on).Send(); }
ULONG Hci_ChangeConnectionLinkKey(USHORT handle) { return Command(0x0415).U16(handle).Send(); }
ULONG Hci_RemoteNameRequest(const UCHAR* a, UCHAR repetition, UCHAR mode, USHORT clockOffset) {
    return Command(0x0419).Bytes(a, 6).U8(repetition).U8(mode).U16(clockOffset).Send();
}
ULONG Hci_ReadRemoteSupportedFeatures(USHORT handle) { return Command(0x041B).U16(handle).Send(); }
ULONG Hci_ReadRemoteVersionInformation(USHORT handle) { return Command(0x041D).U16(handle).Send(); }
ULONG Hci_HoldMode(USHORT handle, USHORT maxI, USHORT minI) { return Command(0x0801).U16(handle).U16(maxI).U16(minI).Send(); }
// The maximum interval goes before the minimum, as in hold and park mode; the five 16-bit values
// make 10 bytes.
ULONG Hci_SniffMode(USHORT handle, USHORT maxI, USHORT minI, USHORT attempt, USHORT timeout) {
    return Command(0x0803).U16(handle).U16(maxI).U16(minI).U16(attempt).U16(timeout).Send();
}
ULONG Hci_ExitSniffMode(USHORT handle) { return Command(0x0804).U16(handle).Send(); }
ULONG Hci_ParkMode(USHORT handle, USHORT maxI, USHORT minI) { return Command(0x0805).U16(handle).U16(maxI).U16(minI).Send(); }
ULONG Hci_ExitParkMode(USHORT handle) { return Command(0x0806).U16(handle).Send(); }
ULONG Hci_SwitchRole(const UCHAR* a, UCHAR role) { return Command(0x080B).Bytes(a, 6).U8(role).Send(); }
ULONG Hci_WriteLinkPolicySettings(PVOID result, USHORT handle, USHORT settings) {
    return Command(0x080D).U16(handle).U16(settings).Send(result);
}
ULONG Hci_Reset() { return Command(0x0C03).Send(); }
ULONG Hci_ChangeLocalName(const char* name) {
    // Zero-filled because the whole field is sent: the parameters are 248 bytes long for any name,
    // and the unused tail must be predictable for comparisons.
    UCHAR field[248] = {};
    // Copies the terminator too when it fits: "abc" copies 4 bytes and leaves 244 zeros. A name of
    // 248 characters or more is cut to fill the field, with no terminator.
    std::memcpy(field, name, std::min<size_t>(std::strlen(name) + 1, sizeof(field)));
    return Command(0x0C13).Bytes(field, sizeof(field)).Send();
}
ULONG Hci_ReadLocalName(PVOID result) { return Command(0x0C14).Send(result); }
ULONG Hci_WritePageTimeout(USHORT timeout) { return Command(0x0C18).U16(timeout).Send(); }
ULONG Hci_WriteScanEnable(UCHAR scan) { return Command(0x0C1A).U8(scan).Send(); }
ULONG Hci_WritePageScanActivity(USHORT interval, USHORT window) { return Command(0x0C1C).U16(interval).U16(window).Send(); }
ULONG Hci_WriteInquiryScanActivity(USHORT interval, USHORT window) { return Command(0x0C1E).U16(interval).U16(window).Send(); }
ULONG Hci_WriteClassOfDevice(ULONG cod) { return Command(0x0C24).U24(cod).Send(); }
ULONG Hci_WriteVoiceSetting(USHORT voice) { return Command(0x0C26).U16(voice).Send(); }
ULONG Hci_WriteHoldModeActivity(UCHAR activity) { return Command(0x0C2B).U8(activity).Send(); }
ULONG Hci_ReadTransmitPowerLevel(PVOID result, USHORT handle, UCHAR type) {
    return Command(0x0C2D).U16(handle).U8(type).Send(result);
}
ULONG Hci_SetHostFlowControl(UCHAR on) { return Command(0x0C31).U8(on).Send(); }
// The SCO length is a single byte between 16-bit values, so the parameters are 2 + 1 + 2 + 2 = 7
// bytes.
ULONG Hci_HostBufferSize(USHORT aclLength, UCHAR scoLength, USHORT aclCount, USHORT scoCount) {
    return Command(0x0C33).U16(aclLength).U8(scoLength).U16(aclCount).U16(scoCount).Send();
}
ULONG Hci_WriteLinkSupervisionTimeout(PVOID result, USHORT handle, USHORT timeout) {
    return Command(0x0C37).U16(handle).U16(timeout).Send(result);
}
ULONG Hci_ReadLocalVersionInformation(PVOID result) { return Command(0x1001).Send(result); }
ULONG Hci_ReadLocalSupportedFeatures(PVOID result) { return Command(0x1003).Send(result); }
ULONG Hci_ReadBufferSize(PVOID result) { return Command(0x1005).Send(result); }
ULONG Hci_ReadBdAddr(PVOID result) { return Command(0x1009).Send(result); }
ULONG Hci_GetLinkQuality(PVOID result, USHORT handle) { return Command(0x1403).U16(handle).Send(result); }
ULONG Hci_EnableDeviceUnderTestMode() { return Command(0x1803).Send(); }
ULONG Hci_VendorFC01(PVOID result, USHORT value) { return Command(0xFC01).U16(value).Send(result); }
ULONG Hci_VendorFC07(PVOID result) { return Command(0xFC07).Send(result); }
ULONG Hci_VendorFFFF(PVOID result, USHORT value) { return Command(0xFFFF).U16(value).Send(result); }
// Handles and counts come in two arrays but are written in pairs, a handle followed by its count.
// Two entries give 1 + 2 * 4 = 9 bytes; with a count of 0 the arrays are not read and only the
// count byte is recorded.
ULONG Hci_HostNumberOfCompletedPackets(UCHAR count, const USHORT* handles, const USHORT* counts) {
    Command c(0x0C35);
    c.U8(count);
    for (UCHAR i = 0; i < count; ++i) {
        c.U16(handles[i]).U16(counts[i]);
    }
    c.Send();
    // A status scripted for this opcode is not passed on.
    return 0;
}
