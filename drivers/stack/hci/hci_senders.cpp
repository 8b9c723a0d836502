// The synchronous HCI command senders: each builds its command, records it as pending, sends it
// and waits for its answer.
#include <cstring>

#include "drivers/stack/hci/hci_sync.h"
#include "drivers/stack/hci/hci_link.h"
#include "drivers/stack/hci/hci_transport.h"
#include "platform/base/byteorder.h"

namespace {

// A command packet as the senders build it: type byte 1, opcode, parameter length, parameters.
class CommandPacket {
public:
    // Only the type byte and opcode go in here; the parameter length at byte 3 stays open until a
    // send, when the total is known. The opcode is stored low byte first, so 0x0405 gives the
    // bytes 05 04 after the type byte.
    explicit CommandPacket(USHORT opcode) : m_opcode(opcode) {
        m_bytes[0] = kHciCommandPacket;
        zeq::WriteLe16(m_bytes + 1, opcode);
    }
    // Appends at the current end and returns the packet, so that calls chain in wire order. None
    // of the appenders checks for room: a caller must keep its parameters within 255 bytes.
    CommandPacket& U8(UCHAR value) {
        m_bytes[m_length++] = value;
        return *this;
    }
    CommandPacket& U16(USHORT value) {
        zeq::WriteLe16(m_bytes + m_length, value);
        m_length += 2;
        return *this;
    }
    // Three bytes, low byte first: 0x123456 goes out as 56 34 12. Bits 24 to 31 of the value are
    // dropped.
    CommandPacket& U24(ULONG value) {
        U16(static_cast<USHORT>(value));
        return U8(static_cast<UCHAR>(value >> 16));
    }
    // Copies the bytes as they stand, without reordering, so an address must already be in wire
    // order.
    CommandPacket& Bytes(const UCHAR* bytes, ULONG count) {
        memcpy(m_bytes + m_length, bytes, count);
        m_length += count;
        return *this;
    }
    CommandPacket& Addr(const UCHAR* bdAddr) { return Bytes(bdAddr, kBdAddrBytes); }
    // Reads 16 bytes whatever the real length of the key or PIN, so the caller's buffer must be
    // that long.
    CommandPacket& Key(const UCHAR* key) { return Bytes(key, kKeyBytes); }

    // Records the command, sends it and waits for its answer.
    ULONG Send(PVOID result = nullptr) {
        // The length byte counts the parameters alone: with a handle and a reason appended
        // m_length is 7, and 3 is stored.
        m_bytes[3] = static_cast<UCHAR>(m_length - kHeaderBytes);
        // Starts as "no answer", so the value is right even when nothing ever writes to it.
        ULONG status = kHciStatusNoAnswer;
        // Recorded before the send, because the answer may arrive in the completion context before
        // this thread starts to wait. An answer that early has already marked this sequence as
        // answered, and the wait then returns at once.
        Hci_SetPendingCommand(result, &status, m_opcode);
        Hci_Link().sendCommand(m_bytes, m_length);
        // Gives 0 without waiting while waits are disabled, as they are after an earlier command
        // timed out. The command has still been sent in that case.
        ULONG waited = Bt_WaitSync();
        Hci_ForgetPendingCommand(&status);  // a late answer finds nothing to write into
        return waited ? status : kHciStatusNoAnswer;
    }
    // Sends without recording or waiting: the transport's result.
    ULONG SendOnly() {
        // The same length step as in Send, but the pending record is left alone, so a command
        // another sender is waiting on keeps its record.
        m_bytes[3] = static_cast<UCHAR>(m_length - kHeaderBytes);
        return Hci_Link().sendCommand(m_bytes, m_length);
    }

    static constexpr ULONG kBdAddrBytes = 6;
    static constexpr ULONG kKeyBytes = 16;

private:
    static constexpr ULONG kHeaderBytes = 4;  // type, opcode, parameter length
    // Room for the largest packet, 4 + 255 = 259 bytes. The array starts uninitialised; only the
    // first m_length bytes are handed to the link.
    UCHAR m_bytes[kHeaderBytes + 255];
    ULONG m_length = kHeaderBytes;
    // Kept beside its encoded form because the pending record compares opcodes as numbers.
    const USHORT m_opcode;
};

// The shapes most senders share.
ULONG SendPlain(USHORT opcode, PVOID result = nullptr) { return CommandPacket(opcode).Send(result); }
ULONG SendHandle(USHORT opcode, USHORT handle) { return CommandPacket(opcode).U16(handle).Send(); }
// Two 16-bit parameters in a row. The scan activity senders use it too, with an interval in the
// place of the handle.
ULONG SendHandle16(USHORT opcode, USHORT handle, USHORT value, PVOID result = nullptr) {
    return CommandPacket(opcode).U16(handle).U16(value).Send(result);
}
// The result buffer must stay valid until Send returns; by then the record that points to it has
// been cleared.
ULONG SendAddr(USHORT opcode, const UCHAR* bdAddr, PVOID result) {
    return CommandPacket(opcode).Addr(bdAddr).Send(result);
}
ULONG SendAddr8(USHORT opcode, const UCHAR* bdAddr, UCHAR value) {
    return CommandPacket(opcode).Addr(bdAddr).U8(value).Send();
}
ULONG SendByte(USHORT opcode, UCHAR value) { return CommandPacket(opcode).U8(value).Send(); }

}  // namespace

// An opcode holds its command group in the top 6 bits and the command in the low 10: 0x0401 is
// group 1, command 1. A 0 from this sender means that the controller took the command; the devices
// it finds are reported by later events.
ULONG Hci_Inquiry(ULONG lap, UCHAR length, UCHAR responses) {
    return CommandPacket(0x0401).U24(lap).U8(length).U8(responses).Send();
}
ULONG Hci_InquiryCancel() { return SendPlain(0x0402); }
// 13 parameter bytes: 6 + 2 + 1 + 1 + 2 + 1. The controller answers with a Command Status, so 0
// means that paging has been accepted, not that the link is up; a later event reports that.
ULONG Hci_CreateConnection(const UCHAR* bdAddr, USHORT packetType, UCHAR pageScanRepetitionMode,
                           UCHAR pageScanMode, USHORT clockOffset, UCHAR allowRoleSwitch) {
    return CommandPacket(0x0405)
        .Addr(bdAddr)
        .U16(packetType)
        .U8(pageScanRepetitionMode)
        .U8(pageScanMode)
        .U16(clockOffset)
        .U8(allowRoleSwitch)
        .Send();
}
ULONG Hci_Disconnect(USHORT handle, UCHAR reason) {
    return CommandPacket(0x0406).U16(handle).U8(reason).Send();
}
ULONG Hci_AddScoConnection(USHORT handle, USHORT packetType) {
    return SendHandle16(0x0407, handle, packetType);
}
ULONG Hci_CreateConnectionCancel(PVOID result, const UCHAR* bdAddr) {
    return SendAddr(0x0408, bdAddr, result);
}
ULONG Hci_AcceptConnectionRequest(const UCHAR* bdAddr, UCHAR role) {
    return SendAddr8(0x0409, bdAddr, role);
}
ULONG Hci_RejectConnectionRequest(const UCHAR* bdAddr, UCHAR reason) {
    return SendAddr8(0x040A, bdAddr, reason);
}
ULONG Hci_LinkKeyRequestReply(PVOID result, const UCHAR* bdAddr, const UCHAR* linkKey) {
    return CommandPacket(0x040B).Addr(bdAddr).Key(linkKey).Send(result);
}
ULONG Hci_LinkKeyRequestNegativeReply(PVOID result, const UCHAR* bdAddr) {
    return SendAddr(0x040C, bdAddr, result);
}
// The PIN field is always 16 bytes on the wire and pinLength says how many of them count, so pin
// must point to 16 readable bytes even for a 4-digit PIN.
ULONG Hci_PinCodeRequestReply(PVOID result, const UCHAR* bdAddr, UCHAR pinLength,
                              const UCHAR* pin) {
    return CommandPacket(0x040D).Addr(bdAddr).U8(pinLength).Key(pin).Send(result);
}
ULONG Hci_PinCodeRequestNegativeReply(PVOID result, const UCHAR* bdAddr) {
    return SendAddr(0x040E, bdAddr, result);
}
ULONG Hci_ChangeConnectionPacketType(USHORT handle, USHORT packetType) {
    return SendHandle16(0x040F, handle, packetType);
}
ULONG Hci_AuthenticationRequested(USHORT handle) { return SendHandle(0x0411, handle); }
ULONG Hci_SetConnectionEncryption(USHORT handle, UCHAR enable) {
    return CommandPacket(0x0413).U16(handle).U8(enable).Send();
}
ULONG Hci_ChangeConnectionLinkKey(USHORT handle) { return SendHandle(0x0415, handle); }
ULONG Hci_RemoteNameRequest(const UCHAR* bdAddr, UCHAR pageScanRepetitionMode,
                            UCHAR pageScanMode, USHORT clockOffset) {
    return CommandPacket(0x0419)
        .Addr(bdAddr)
        .U8(pageScanRepetitionMode)
        .U8(pageScanMode)
        .U16(clockOffset)
        .Send();
}
ULONG Hci_ReadRemoteSupportedFeatures(USHORT handle) { return SendHandle(0x041B, handle); }
ULONG Hci_ReadRemoteVersionInformation(USHORT handle) { return SendHandle(0x041D, handle); }
// The maximum interval goes before the minimum on the wire, which is also the order of the
// arguments here and in the sniff and park senders.
ULONG Hci_HoldMode(USHORT handle, USHORT maxInterval, USHORT minInterval) {
    return CommandPacket(0x0801).U16(handle).U16(maxInterval).U16(minInterval).Send();
}
ULONG Hci_SniffMode(USHORT handle, USHORT maxInterval, USHORT minInterval, USHORT attempt,
                    USHORT timeout) {
    return CommandPacket(0x0803)
        .U16(handle)
        .U16(maxInterval)
        .U16(minInterval)
        .U16(attempt)
        .U16(timeout)
        .Send();
}
ULONG Hci_ExitSniffMode(USHORT handle) { return SendHandle(0x0804, handle); }
ULONG Hci_ParkMode(USHORT handle, USHORT beaconMaxInterval, USHORT beaconMinInterval) {
    return CommandPacket(0x0805).U16(handle).U16(beaconMaxInterval).U16(beaconMinInterval).Send();
}
ULONG Hci_ExitParkMode(USHORT handle) { return SendHandle(0x0806, handle); }
ULONG Hci_SwitchRole(const UCHAR* bdAddr, UCHAR role) { return SendAddr8(0x080B, bdAddr, role); }
ULONG Hci_WriteLinkPolicySettings(PVOID result, USHORT handle, USHORT settings) {
    return SendHandle16(0x080D, handle, settings, result);
}
ULONG Hci_Reset() { return SendPlain(0x0C03); }
ULONG Hci_ChangeLocalName(const char* name) {
    constexpr ULONG kNameField = 248;
    UCHAR field[kNameField] = {};
    // Bounded by the field, so a name without a terminator in its first 248 bytes is cut there and
    // fills the field completely.
    ULONG length = static_cast<ULONG>(strnlen(name, kNameField));
    memcpy(field, name, length);  // the rest stays 0: the terminator when the text is shorter
    // The whole field is sent even for a short name, making a packet of 4 + 248 = 252 bytes.
    return CommandPacket(0x0C13).Bytes(field, kNameField).Send();
}
ULONG Hci_ReadLocalName(PVOID result) { return SendPlain(0x0C14, result); }
ULONG Hci_WritePageTimeout(USHORT timeout) { return CommandPacket(0x0C18).U16(timeout).Send(); }
ULONG Hci_WriteScanEnable(UCHAR scanEnable) { return SendByte(0x0C1A, scanEnable); }
ULONG Hci_WritePageScanActivity(USHORT interval, USHORT window) {
    return SendHandle16(0x0C1C, interval, window);
}
ULONG Hci_WriteInquiryScanActivity(USHORT interval, USHORT window) {
    return SendHandle16(0x0C1E, interval, window);
}
// The class is a 24-bit value, so only its low three bytes are sent.
ULONG Hci_WriteClassOfDevice(ULONG classOfDevice) {
    return CommandPacket(0x0C24).U24(classOfDevice).Send();
}
ULONG Hci_WriteVoiceSetting(USHORT voiceSetting) {
    return CommandPacket(0x0C26).U16(voiceSetting).Send();
}
ULONG Hci_WriteHoldModeActivity(UCHAR activity) { return SendByte(0x0C2C, activity); }
ULONG Hci_ReadTransmitPowerLevel(PVOID result, USHORT handle, UCHAR type) {
    return CommandPacket(0x0C2D).U16(handle).U8(type).Send(result);
}
ULONG Hci_SetHostFlowControl(UCHAR enable) { return SendByte(0x0C31, enable); }
// The field widths are mixed, 2 + 1 + 2 + 2 = 7 bytes: the SCO packet length is a single byte
// between 16-bit values.
ULONG Hci_HostBufferSize(USHORT aclPacketLength, UCHAR scoPacketLength, USHORT aclPackets,
                         USHORT scoPackets) {
    return CommandPacket(0x0C33)
        .U16(aclPacketLength)
        .U8(scoPacketLength)
        .U16(aclPackets)
        .U16(scoPackets)
        .Send();
}
ULONG Hci_WriteLinkSupervisionTimeout(PVOID result, USHORT handle, USHORT timeout) {
    return SendHandle16(0x0C37, handle, timeout, result);
}
ULONG Hci_ReadLocalVersionInformation(PVOID result) { return SendPlain(0x1001, result); }
ULONG Hci_ReadLocalSupportedFeatures(PVOID result) { return SendPlain(0x1003, result); }
ULONG Hci_ReadBufferSize(PVOID result) { return SendPlain(0x1005, result); }
ULONG Hci_ReadBdAddr(PVOID result) { return SendPlain(0x1009, result); }
ULONG Hci_GetLinkQuality(PVOID result, USHORT handle) {
    return CommandPacket(0x1403).U16(handle).Send(result);
}
ULONG Hci_EnableDeviceUnderTestMode() { return SendPlain(0x1803); }
// Opcodes from 0xFC00 up are group 0x3F, which the HCI standard leaves to vendors.
ULONG Hci_VendorFC01(PVOID result, USHORT value) {
    return CommandPacket(0xFC01).U16(value).Send(result);
}
ULONG Hci_VendorFC07(PVOID result) { return SendPlain(0xFC07, result); }
ULONG Hci_VendorFC09(PVOID result) { return SendPlain(0xFC09, result); }
ULONG Hci_VendorFC12(USHORT handle) { return SendHandle(0xFC12, handle); }
// A fixed byte 1 goes before the value, so this command has three parameter bytes where
// Hci_VendorFC01 has two.
ULONG Hci_VendorFFFF(PVOID result, USHORT value) {
    return CommandPacket(0xFFFF).U8(1).U16(value).Send(result);
}

ULONG Hci_HostNumberOfCompletedPackets(UCHAR count, const USHORT* handles, const USHORT* counts) {
    // 1 + 4 x count parameter bytes must fit the 255 of a command.
    constexpr UCHAR kMaxEntries = 63;
    // 63 entries take 1 + 4 x 63 = 253 bytes; a 64th would make 257, more than the length byte can
    // express.
    if (count > kMaxEntries)
        count = kMaxEntries;
    // Uses SendOnly because the controller normally gives no answer to this command. Recording it
    // would also replace the record of a command still waiting for its own answer.
    CommandPacket packet(kHciOpHostNumberOfCompletedPackets);
    packet.U8(count);
    for (UCHAR i = 0; i < count; ++i)
        packet.U16(handles[i]).U16(counts[i]);
    // A refused send and a full queue both become 1, so the caller has one case to handle.
    return packet.SendOnly() == kHciSent ? 0 : 1;
}
