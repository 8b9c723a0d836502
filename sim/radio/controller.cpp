/*
 * Simulates a Bluetooth controller behind its HCI: Command() and AclFromHost() take the host's
 * packets, and events and data go back through HciOutput. Commands run through the fault options
 * and then the opcode table to a handler. A connection is a pair of Link records, one in each
 * controller, that name each other by controller and handle; code that ends one half has to tell
 * the other. Whatever takes time runs on air timers, and those owned by a link or an inquiry go
 * away with it, so their callbacks may count on their owner still being there.
 */
#include "sim/radio/controller.h"

#include <algorithm>

#include "platform/base/byteorder.h"
#include "platform/base/trace.h"

namespace zeq::radio {
namespace {

const TraceTag kControllerTrace("vradio.hci");

// RemoteFeatures() reports these same bytes for the other end, as all controllers of this class
// share them.
constexpr uint8_t kLocalFeatures[8] = {0xFF, 0xFF, 0x0F, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr uint16_t kHciRevision = 0x0100;
constexpr uint16_t kBlockHciRevision = 0x1200;  // the older adapter's firmware
constexpr uint16_t kLmpSubversion = 0x0100;
constexpr uint16_t kScoLength = 64;
constexpr uint16_t kScoCount = 8;
constexpr double kPageMs = 30;          // a successful page
constexpr double kAirPacketMs = 1;      // one ACL packet over the air
constexpr double kInquiryUnitMs = 1280;
// A device in inquiry scan hears the inquirer's first train within its scan interval and answers
// after a backoff of at most 1023 slots: a controller reports the devices around it within the
// first train's 2.56 s, however long the inquiry lasts.
constexpr double kInquiryTrainMs = 2560;

// Settings a host writes and reads back: write opcode, default value (little-endian bytes).
struct SettingDefault {
    // The write opcode is the key in m_settings as well; the matching read opcode is one lower,
    // which ReadSetting() relies on.
    uint16_t write;
    std::vector<uint8_t> value;
};
// A setting that can be read needs an entry here, or a read before the first write would answer
// with a bare status. The bytes stand as they travel, low byte first: the page timeout {0x00,
// 0x20} is 0x2000, or 8192 slots.
const std::vector<SettingDefault>& SettingDefaults() {
    static const std::vector<SettingDefault> defaults = {
        {0x0C16, {0xA0, 0x1F}},              // connection accept timeout
        {kOpWritePageTimeout, {0x00, 0x20}}, // page timeout
        {kOpWriteScanEnable, {0x00}},        // scan enable
        {0x0C1C, {0x00, 0x08, 0x12, 0x00}},  // page scan activity
        {0x0C1E, {0x00, 0x10, 0x12, 0x00}},  // inquiry scan activity
        {0x0C20, {0x00}},                    // authentication enable
        {0x0C22, {0x00}},                    // encryption mode
        {kOpWriteClassOfDevice, {0, 0, 0}},  // class of device
        {0x0C26, {0x60, 0x00}},              // voice setting
        {0x0C2C, {0x00}},                    // hold mode activity
    };
    return defaults;
}

}  // namespace

std::array<uint8_t, 16> SerialText(const BdAddrBytes& address) {
    char text[16];
    // Takes the lower three address bytes, so the number is at most 16777215 and the 15 digits
    // plus NUL fill the array exactly. An address starting 01 02 03 gives 0x030201,
    // "000000000197121". Adapters that differ only in their upper three bytes get the same text.
    std::snprintf(text, sizeof text, "%015u", static_cast<unsigned>(address[0] | address[1] << 8 | address[2] << 16));
    std::array<uint8_t, 16> serial{};
    std::copy(std::begin(text), std::end(text), serial.begin());
    return serial;
}

// Each entry holds the handler, the exact parameter length (-1 lets any length through to the
// handler) and whether the command is answered with Command Status rather than Command Complete.
// Refuse() uses that last flag, so it has to agree with what the handler itself sends.
const std::map<uint16_t, Controller::CommandEntry>& Controller::Table() {
    static const std::map<uint16_t, CommandEntry> table = {
        {0x0401, {&Controller::Inquiry, 5, true}},
        {0x0402, {&Controller::InquiryCancel, 0, false}},
        {0x0405, {&Controller::CreateConnection, 13, true}},
        {0x0406, {&Controller::Disconnect, 3, true}},
        {0x0407, {&Controller::AddScoConnection, 4, true}},
        {0x0408, {&Controller::CreateConnectionCancel, 6, false}},
        {0x0409, {&Controller::AcceptConnection, 7, true}},
        {0x040A, {&Controller::RejectConnection, 7, true}},
        {0x040B, {&Controller::LinkKeyReply, 22, false}},
        {0x040C, {&Controller::LinkKeyNegativeReply, 6, false}},
        {0x040D, {&Controller::PinCodeReply, 23, false}},
        {0x040E, {&Controller::PinCodeNegativeReply, 6, false}},
        {0x040F, {&Controller::ChangePacketType, 4, true}},
        {0x0411, {&Controller::AuthenticationRequested, 2, true}},
        {0x0413, {&Controller::SetConnectionEncryption, 3, true}},
        {0x0415, {&Controller::ChangeConnectionLinkKey, 2, true}},
        {0x0419, {&Controller::RemoteName, 10, true}},
        {0x041B, {&Controller::RemoteFeatures, 2, true}},
        {0x041D, {&Controller::RemoteVersion, 2, true}},
        {0x0801, {&Controller::HoldMode, 6, true}},
        {0x0803, {&Controller::SniffMode, 10, true}},
        {0x0804, {&Controller::ExitSniffMode, 2, true}},
        {0x0805, {&Controller::ParkMode, 6, true}},
        {0x0806, {&Controller::ExitParkMode, 2, true}},
        {0x0809, {&Controller::RoleDiscovery, 2, false}},
        {0x080B, {&Controller::SwitchRole, 7, true}},
        {0x080C, {&Controller::ReadLinkPolicy, 2, false}},
        {0x080D, {&Controller::WriteLinkPolicy, 4, false}},
        {0x0C01, {&Controller::Ok, 8, false}},    // Set Event Mask
        {0x0C03, {&Controller::Reset, 0, false}},
        {0x0C05, {&Controller::Ok, -1, false}},   // Set Event Filter
        {0x0C13, {&Controller::ChangeLocalName, 248, false}},
        {0x0C14, {&Controller::ReadLocalName, 0, false}},
        {0x0C15, {&Controller::ReadSetting, 0, false}},
        {0x0C16, {&Controller::WriteSetting, 2, false}},
        {0x0C17, {&Controller::ReadSetting, 0, false}},
        {0x0C18, {&Controller::WriteSetting, 2, false}},
        {0x0C19, {&Controller::ReadSetting, 0, false}},
        {0x0C1A, {&Controller::WriteSetting, 1, false}},
        {0x0C1B, {&Controller::ReadSetting, 0, false}},
        {0x0C1C, {&Controller::WriteSetting, 4, false}},
        {0x0C1D, {&Controller::ReadSetting, 0, false}},
        {0x0C1E, {&Controller::WriteSetting, 4, false}},
        {0x0C1F, {&Controller::ReadSetting, 0, false}},
        {0x0C20, {&Controller::WriteSetting, 1, false}},
        {0x0C21, {&Controller::ReadSetting, 0, false}},
        {0x0C22, {&Controller::WriteSetting, 1, false}},
        {0x0C23, {&Controller::ReadSetting, 0, false}},
        {0x0C24, {&Controller::WriteSetting, 3, false}},
        {0x0C25, {&Controller::ReadSetting, 0, false}},
        {0x0C26, {&Controller::WriteSetting, 2, false}},
        {0x0C2B, {&Controller::ReadSetting, 0, false}},
        {0x0C2C, {&Controller::WriteSetting, 1, false}},
        {0x0C2D, {&Controller::ReadTransmitPower, 3, false}},
        {0x0C31, {&Controller::WriteSetting, 1, false}},  // Set Host Controller To Host Flow Control
        {0x0C33, {&Controller::HostBufferSize, 7, false}},
        {0x0C35, {&Controller::HostCompletedPackets, -1, false}},
        {0x0C36, {&Controller::ReadSupervisionTimeout, 2, false}},
        {0x0C37, {&Controller::WriteSupervisionTimeout, 4, false}},
        {0x1001, {&Controller::ReadLocalVersion, 0, false}},
        {0x1003, {&Controller::ReadLocalFeatures, 0, false}},
        {0x1005, {&Controller::ReadBufferSize, 0, false}},
        {0x1009, {&Controller::ReadBdAddr, 0, false}},
        {0x1403, {&Controller::GetLinkQuality, 2, false}},
        {0x1803, {&Controller::Ok, 0, false}},    // Enable Device Under Test Mode
        {0xFC00, {&Controller::VendorLoader, -1, false}},
        {0xFC01, {&Controller::LinkInformation, 2, false}},
        {0xFC07, {&Controller::LocalInformation, 0, false}},
        {kOpSerialNumber, {&Controller::SerialNumber, 0, false}},
        {kOpLinkStatistics, {&Controller::LinkStatistics, 2, false}},
        {0xFFFF, {&Controller::LinkValue, 3, false}},
    };
    return table;
}

Controller::Controller(Air& air, HciOutput& out, Loader& loader, const AdapterOptions& options,
                       const BdAddrBytes& address, bool loaderMode)
    : m_air(air), m_out(out), m_loader(loader), m_options(options), m_address(address), m_loaderMode(loaderMode),
      m_timers(air) {
    ResetState();
}

// Tells the peers that their links timed out but sends this side's host nothing. Peers hold plain
// pointers to this controller, so every link has to be ended here before the object goes. A link
// that is still paging may have no peer yet, hence the null check.
Controller::~Controller() {
    m_timers.CancelAll();
    m_inquiry.reset();
    m_sco.clear();  // the peers' SCO links end with their ACL links below
    while (!m_links.empty()) {
        Link& link = m_links.begin()->second;
        if (link.peerController != nullptr) {
            link.peerController->Disconnected(link.peerHandle, kStatusConnectionTimeout);
        }
        m_links.erase(m_links.begin());
    }
}

// Restores the state a host finds after start-up. Links and SCO links are not touched, so Reset()
// clears them first; otherwise packets still in flight would later be subtracted from a count
// already set to 0.
void Controller::ResetState() {
    m_inquiry.reset();
    m_name = m_options.name;
    m_settings.clear();
    for (const SettingDefault& d : SettingDefaults()) {
        m_settings[d.write] = d.value;
    }
    uint8_t cod[3];
    cod[0] = static_cast<uint8_t>(m_options.classOfDevice);
    cod[1] = static_cast<uint8_t>(m_options.classOfDevice >> 8);
    cod[2] = static_cast<uint8_t>(m_options.classOfDevice >> 16);
    // The configured class replaces the table's zeros, low byte first: 0x5A020C is stored as 0C 02
    // 5A, and Setting() turns it back into the number.
    m_settings[kOpWriteClassOfDevice].assign(cod, cod + 3);
    m_hostFlowControl = false;
    m_hostAclCredits = 0;
    m_hostQueue.clear();
    m_aclInFlight = 0;
    // Has to be emptied along with the timers: Reset() cancels the pending ReportCompleted(), and
    // PacketCompleted() schedules a new one only when this map is empty. A leftover entry would
    // stop the reports for good.
    m_completed.clear();
}

// Reads the stored little-endian bytes from the last to the first. An opcode without a stored
// value gives 0.
uint32_t Controller::Setting(uint16_t writeOpcode) const {
    const auto it = m_settings.find(writeOpcode);
    uint32_t v = 0;
    if (it != m_settings.end()) {
        for (size_t i = it->second.size(); i-- > 0;) {
            v = v << 8 | it->second[i];
        }
    }
    return v;
}

// The length octet has to match the packet exactly: 03 0C 00 is a whole Reset, while the same
// bytes with one more are dropped without an event. Configured faults are applied before the
// opcode is looked up, so they work for unknown opcodes too.
void Controller::Command(std::span<const uint8_t> packet) {
    if (packet.size() < 3 || size_t{packet[2]} + 3 != packet.size()) {
        ZEQ_TRACE(kControllerTrace, "malformed command packet of %zu bytes dropped", packet.size());
        return;
    }
    const uint16_t opcode = ReadLe16(packet.data());
    const std::span<const uint8_t> p = packet.subspan(3);
    ZEQ_TRACE(kControllerTrace, "%s command 0x%04X, %zu parameter bytes", FormatBdAddr(m_address).c_str(), opcode, p.size());
    const auto fault = m_options.faults.find(opcode);
    if (fault == m_options.faults.end()) {
        return Dispatch(opcode, p);
    }
    switch (fault->second.kind) {
    case CommandFault::Kind::kDrop:
        ZEQ_TRACE(kControllerTrace, "fault: command 0x%04X dropped", opcode);
        return;
    case CommandFault::Kind::kRefuse:
        return Refuse(opcode, fault->second.status);
    case CommandFault::Kind::kDelay: {
        // The span's bytes belong to the caller and may be gone when the timer fires. A command
        // still waiting here is forgotten when a Reset is carried out, because that cancels
        // m_timers.
        std::vector<uint8_t> copy(p.begin(), p.end());
        // A delay is host time: it tests the host's own time-outs, so the air's scale does not apply.
        m_timers.After(fault->second.delayMs / m_air.TimeScale(), [this, opcode, copy] { Dispatch(opcode, copy); });
        return;
    }
    }
}

void Controller::Dispatch(uint16_t opcode, std::span<const uint8_t> p) {
    const auto& table = Table();
    const auto it = table.find(opcode);
    // The loader of an adapter without firmware knows only reset, the identity reads and its own
    // protocol; the vendor commands of the older adapter's firmware are its own.
    const bool blockOnly = opcode == kOpSerialNumber || opcode == kOpLinkStatistics;
    const bool known = it != table.end() &&
                       (!m_loaderMode || opcode == 0x0C03 || opcode == 0x1001 || opcode == 0x1009 || opcode == 0xFC00) &&
                       (!blockOnly || m_options.kind == AdapterKind::kBlock);
    // Answered with Command Complete, since an opcode not served here is not looked up for its
    // answer form.
    if (!known) {
        return CompleteStatus(opcode, kStatusUnknownCommand);
    }
    // Handlers index their parameters without checking the size again, so a wrong length in the
    // table would let them read past the end.
    if (it->second.paramLength >= 0 && p.size() != static_cast<size_t>(it->second.paramLength)) {
        return Refuse(opcode, kStatusInvalidParameters);
    }
    (this->*it->second.handler)(opcode, p);
}

// The host waits for the kind of event that belongs to the command, so the error takes the same
// form as success would. Opcodes missing from the table get Command Complete.
void Controller::Refuse(uint16_t opcode, uint8_t status) {
    const auto it = Table().find(opcode);
    if (it != Table().end() && it->second.status) {
        CommandStatus(opcode, status);
    } else {
        CompleteStatus(opcode, status);
    }
}

// The leading 1 is the number of commands the host may send next; without it a host that counts
// command credits would stall.
void Controller::Complete(uint16_t opcode, std::span<const uint8_t> returnParams) {
    m_out.SendEvent(EventBuilder(kEvCommandComplete).U8(1).U16(opcode).Bytes(returnParams).Take());
}

// Status comes first here, ahead of the command credit; in Command Complete the credit leads and
// the status follows the opcode.
void Controller::CommandStatus(uint16_t opcode, uint8_t status) {
    m_out.SendEvent(EventBuilder(kEvCommandStatus).U8(status).U8(1).U16(opcode).Take());
}

// Serves commands that are accepted without any effect on the simulation.
void Controller::Ok(uint16_t op, std::span<const uint8_t>) { CompleteStatus(op, kStatusSuccess); }

// The timers go first, so no delayed command or name answer turns up after the reset. Links are
// dropped with DropLink(), which sends no event: this host gets the Command Complete and no
// disconnections, while each peer's host sees a connection time-out. The completion is sent last,
// when the defaults are back in place.
void Controller::Reset(uint16_t op, std::span<const uint8_t>) {
    m_timers.CancelAll();
    for (const auto& [handle, sco] : m_sco) {
        m_out.EndSco(handle);
    }
    m_sco.clear();  // the peers' SCO links end with their ACL links below
    while (!m_links.empty()) {
        const uint16_t handle = m_links.begin()->first;
        Link& link = m_links.begin()->second;
        if (link.peerController != nullptr) {
            link.peerController->Disconnected(link.peerHandle, kStatusConnectionTimeout);
        }
        DropLink(handle);
    }
    ResetState();
    CompleteStatus(op, kStatusSuccess);
}

void Controller::ReadLocalVersion(uint16_t op, std::span<const uint8_t>) {
    // Nine bytes: status, HCI version, revision (2), LMP version, manufacturer (2) and subversion
    // (2), which is why the 16-bit writes go to offsets 2, 5 and 7.
    std::vector<uint8_t> r = {kStatusSuccess, m_options.hciVersion, 0, 0, m_options.hciVersion, 0, 0, 0, 0};
    WriteLe16(&r[2], m_options.kind == AdapterKind::kBlock ? kBlockHciRevision : kHciRevision);
    WriteLe16(&r[5], m_options.manufacturer);
    WriteLe16(&r[7], kLmpSubversion);
    Complete(op, r);
}

void Controller::ReadLocalFeatures(uint16_t op, std::span<const uint8_t>) {
    std::vector<uint8_t> r = {kStatusSuccess};
    r.insert(r.end(), std::begin(kLocalFeatures), std::end(kLocalFeatures));
    Complete(op, r);
}

void Controller::ReadBdAddr(uint16_t op, std::span<const uint8_t>) {
    std::vector<uint8_t> r = {kStatusSuccess};
    r.insert(r.end(), m_address.begin(), m_address.end());
    Complete(op, r);
}

void Controller::ReadBufferSize(uint16_t op, std::span<const uint8_t>) {
    // Byte 0 stays 0, the success status. The ACL length and count reported here are the limits
    // AclFromHost() enforces.
    std::vector<uint8_t> r(8, 0);
    WriteLe16(&r[1], m_options.aclLength);
    r[3] = static_cast<uint8_t>(kScoLength);
    WriteLe16(&r[4], m_options.aclCount);
    WriteLe16(&r[6], kScoCount);
    Complete(op, r);
}

void Controller::ReadLocalName(uint16_t op, std::span<const uint8_t>) {
    std::vector<uint8_t> r(249, 0);
    // A name of 248 bytes fills the field and has no NUL after it; a shorter one is padded with
    // zeros.
    std::copy_n(m_name.begin(), std::min<size_t>(m_name.size(), 248), r.begin() + 1);
    Complete(op, r);
}

void Controller::ChangeLocalName(uint16_t op, std::span<const uint8_t> p) {
    // Bytes after the first NUL are ignored; without a NUL all 248 are the name.
    const auto end = std::find(p.begin(), p.end(), uint8_t{0});
    m_name.assign(p.begin(), end);
    CompleteStatus(op, kStatusSuccess);
}

void Controller::ReadSetting(uint16_t op, std::span<const uint8_t>) {
    std::vector<uint8_t> r = {kStatusSuccess};
    // Read opcode 0x0C23, for example, returns what 0x0C24 stored.
    const std::vector<uint8_t>& v = m_settings[static_cast<uint16_t>(op + 1)];
    r.insert(r.end(), v.begin(), v.end());
    Complete(op, r);
}

void Controller::WriteSetting(uint16_t op, std::span<const uint8_t> p) {
    if (op == 0x0C31) {  // Set Host Controller To Host Flow Control: ACL flow control or off
        // Bit 0 turns on flow control for ACL data and bit 1 is for SCO, so a value of 2 is
        // accepted and stored but leaves m_hostFlowControl off.
        if (p[0] > 3) {
            return CompleteStatus(op, kStatusInvalidParameters);
        }
        m_hostFlowControl = (p[0] & 1) != 0;
    } else if (op == kOpWriteScanEnable && p[0] > 3) {
        return CompleteStatus(op, kStatusInvalidParameters);
    }
    // Reached after the checks above, so a refused value leaves the old setting in place.
    m_settings[op].assign(p.begin(), p.end());
    CompleteStatus(op, kStatusSuccess);
}

void Controller::HostBufferSize(uint16_t op, std::span<const uint8_t> p) {
    // Offset 3 skips the host's ACL length (2 bytes) and SCO length (1 byte). The count replaces
    // the current credits rather than adding to them.
    m_hostAclCredits = ReadLe16(&p[3]);
    CompleteStatus(op, kStatusSuccess);
}

// Host Number Of Completed Packets: (handle, count) pairs; no event unless it is malformed.
void Controller::HostCompletedPackets(uint16_t op, std::span<const uint8_t> p) {
    // Two pairs make 9 bytes: the count and 2 * 4. An empty packet is tested first because p[0]
    // would not exist.
    if (p.empty() || p.size() != 1 + size_t{p[0]} * 4) {
        return CompleteStatus(op, kStatusInvalidParameters);
    }
    for (size_t i = 0; i < p[0]; ++i) {
        // The handles are not looked at: credits form one pool for all links. For the second pair
        // the count is read at 1 + 4 + 2 = 7.
        m_hostAclCredits = static_cast<uint16_t>(m_hostAclCredits + ReadLe16(&p[1 + i * 4 + 2]));
    }
    FlushHostQueue();
}

void Controller::LocalInformation(uint16_t op, std::span<const uint8_t>) {
    // The local information block: firmware and loader releases, the flash image's byte count
    // and check value, and the serial number text.
    std::vector<uint8_t> block(34, 0);
    WriteLe16(&block[0], 0x0100);  // firmware release
    WriteLe16(&block[2], 0x0100);  // loader release
    WriteLe32(&block[4], 0);       // image byte count (unknown to the running firmware)
    const auto serial = SerialText(m_address);
    std::copy(serial.begin(), serial.end(), block.begin() + 12);
    // The block goes out behind the status and its own length, 34, so the host receives 36 bytes
    // of return parameters.
    std::vector<uint8_t> r = {kStatusSuccess, static_cast<uint8_t>(block.size())};
    r.insert(r.end(), block.begin(), block.end());
    Complete(op, r);
}

// 0xFC09: the serial number text.
void Controller::SerialNumber(uint16_t op, std::span<const uint8_t>) {
    std::vector<uint8_t> r = {kStatusSuccess};
    const auto serial = SerialText(m_address);
    r.insert(r.end(), serial.begin(), serial.end());
    Complete(op, r);
}

// 0xFC01 (handle): the link information record, 32 bytes of the link's eight statistics values.
void Controller::LinkInformation(uint16_t op, std::span<const uint8_t> p) {
    // An unknown handle, or a link not yet connected, gives the error status and a record length
    // of 0, so the host finds no values to read.
    const Link* link = ConnectedLink(Handle12(p));
    if (link == nullptr) {
        return Complete(op, std::vector<uint8_t>{kStatusUnknownConnection, 0});
    }
    std::vector<uint8_t> r(2 + 32, 0);
    r[1] = 32;
    const auto values = LinkValues(*link);
    for (size_t i = 0; i < values.size(); ++i) {
        WriteLe32(&r[2 + 4 * i], values[i]);
    }
    Complete(op, r);
}

// 0xFFFF (1, handle): the handle and the link's received signal level.
void Controller::LinkValue(uint16_t op, std::span<const uint8_t> p) {
    // The handle starts at byte 1, behind the selector octet. It is echoed in the answer on
    // failure too, with a level of 0.
    const uint16_t handle = Handle12(p.subspan(1));
    const Link* link = ConnectedLink(handle);
    const bool ok = p[0] == 1 && link != nullptr;
    std::vector<uint8_t> r(4, 0);
    r[0] = ok ? kStatusSuccess : kStatusUnknownConnection;
    WriteLe16(&r[1], handle);
    r[3] = ok ? static_cast<uint8_t>(LinkValues(*link)[1] >> 8) : 0;
    Complete(op, r);
}

void Controller::SendLinkStatistics(uint8_t code, uint8_t type, std::span<const uint32_t> values) {
    EventBuilder e = VendorEvent(0x1200);
    e.U8(code).U8(type).U8(static_cast<uint8_t>(values.size()));
    for (uint32_t v : values) {
        e.U32(v);
    }
    m_out.SendEvent(e.Take());
}

// Sends no event itself; the loader gets the parameters together with the mode, as the command is
// open both in the loader and in running firmware.
void Controller::VendorLoader(uint16_t, std::span<const uint8_t> p) { m_loader.Command(p, m_loaderMode); }

// ---- inquiry ----

void Controller::Inquiry(uint16_t op, std::span<const uint8_t> p) {
    // The access code arrives low byte first: 33 8B 9E is 0x9E8B33, the general inquiry. Codes
    // outside the 64 reserved for inquiry are refused, as is a length of 0 or above 0x30.
    const uint32_t lap = p[0] | p[1] << 8 | p[2] << 16;
    const uint8_t length = p[3];
    if (lap < 0x9E8B00 || lap > 0x9E8B3F || length == 0 || length > 0x30) {
        return CommandStatus(op, kStatusInvalidParameters);
    }
    // m_inquiry exists exactly while an inquiry runs, so it serves as the flag as well as the
    // owner of the timers.
    if (m_inquiry) {
        return CommandStatus(op, kStatusCommandDisallowed);
    }
    CommandStatus(op, kStatusSuccess);
    // A separate timer set lets a cancel or an early end drop all outstanding results with one
    // reset, without disturbing the other timers.
    m_inquiry = std::make_unique<AirTimers>(m_air);
    m_inquiryResponses = p[4];
    const double duration = length * kInquiryUnitMs;
    // Length 8 runs for 10240 ms but has its answers within 2560 ms; length 1 has 1280 ms for
    // both.
    const double answers = std::min(duration, kInquiryTrainMs);
    std::vector<Controller*> found;
    for (Controller* c : m_air.Others(this)) {
        if (c->InquiryScanOn()) {
            found.push_back(c);
        }
    }
    for (size_t i = 0; i < found.size() && (m_inquiryResponses == 0 || i < m_inquiryResponses); ++i) {
        // Address, class and clock offset are copied now, as the device found may have left the
        // air before its answer is due.
        const BdAddrBytes addr = found[i]->Address();
        const uint32_t cod = found[i]->Setting(kOpWriteClassOfDevice);
        const uint16_t offset = found[i]->ClockOffset();
        // A limit of 0 means no limit, so the inquiry then runs its full time. With a limit of 2
        // and three devices found, the second result is the last and the inquiry completes right
        // after it.
        const bool last = m_inquiryResponses != 0 && i + 1 == m_inquiryResponses;
        // Dividing by one more than the number found keeps every answer before the end of the
        // window, and so before Inquiry Complete. Three devices answer at 640, 1280 and 1920 ms of
        // 2560.
        m_inquiry->After(answers * static_cast<double>(i + 1) / static_cast<double>(found.size() + 1),
                         [this, addr, cod, offset, last] {
                             m_out.SendEvent(EventBuilder(kEvInquiryResult)
                                                 .U8(1).Addr(addr).U8(1).U8(0).U8(0).U24(cod).U16(offset).Take());
                             if (last) {
                                 EndInquiry();
                             }
                         });
    }
    // If the limit is reached earlier, EndInquiry() destroys this timer with the rest, so the host
    // gets a single Inquiry Complete.
    m_inquiry->After(duration, [this] { EndInquiry(); });
}

// m_inquiry is already empty when the event goes out, so an Inquiry sent in answer to it is not
// refused as disallowed.
void Controller::EndInquiry() {
    m_inquiry.reset();  // the running callback belongs to the clock, not to these timers
    m_out.SendEvent(EventBuilder(kEvInquiryComplete).U8(kStatusSuccess).Take());
}

void Controller::InquiryCancel(uint16_t op, std::span<const uint8_t>) {
    if (!m_inquiry) {
        return CompleteStatus(op, kStatusCommandDisallowed);
    }
    m_inquiry.reset();  // no Inquiry Complete after a cancel
    CompleteStatus(op, kStatusSuccess);
}

// ---- links ----

Controller::Link* Controller::FindLink(uint16_t handle) {
    const auto it = m_links.find(handle);
    return it == m_links.end() ? nullptr : &it->second;
}

// Finds a link in whatever state, paging and incoming included. CreateConnection() and Paged()
// both ask here before they make one, which keeps it to one ACL link per peer address.
Controller::Link* Controller::FindLink(const BdAddrBytes& peer) {
    for (auto& [handle, link] : m_links) {
        if (link.peer == peer) {
            return &link;
        }
    }
    return nullptr;
}

uint16_t Controller::NewHandle() {
    uint16_t handle = 0;
    do {
        handle = m_nextHandle;
        // After 0x0EFF, the highest connection handle HCI allows, comes 1. Counting on instead of
        // taking the lowest free handle keeps a handle just released from being given out again at
        // once. ACL and SCO links share the range, hence both lookups.
        m_nextHandle = static_cast<uint16_t>(m_nextHandle % 0x0EFF + 1);
    } while (m_links.contains(handle) || m_sco.contains(handle));
    return handle;
}

Controller::Link& Controller::NewLink(const BdAddrBytes& peer, LinkState state) {
    const uint16_t handle = NewHandle();
    Link& link = m_links[handle];
    link.handle = handle;
    link.peer = peer;
    link.state = state;
    // Erasing the link destroys its timers, so a callback scheduled on them can look the link up
    // without a null check. Work that has to outlive the link belongs on m_timers.
    link.timers = std::make_unique<AirTimers>(m_air);
    return link;
}

// Sends no event and does not tell the peer; callers do both where needed. An unknown handle is
// ignored.
void Controller::DropLink(uint16_t handle) {
    const auto it = m_links.find(handle);
    if (it == m_links.end()) {
        return;
    }
    // Packets still on the air for a link that ends are flushed: their buffers are free again.
    m_aclInFlight -= it->second.inFlight;
    m_links.erase(it);
}

void Controller::CreateConnection(uint16_t op, std::span<const uint8_t> p) {
    const BdAddrBytes peer = AddrAt(p);
    // A link that is still being set up counts too, so a second request to the same peer is
    // refused while the first is paging.
    if (FindLink(peer) != nullptr) {
        return CommandStatus(op, kStatusConnectionExists);
    }
    CommandStatus(op, kStatusSuccess);
    Link& link = NewLink(peer, LinkState::kPaging);
    link.role = 0;  // the paging side is master
    // Kept for the peer's AcceptConnection(), which looks here to see whether it may become
    // master.
    link.allowRoleSwitch = p[12] != 0;
    const uint16_t handle = link.handle;
    // A page timeout below 30 ms shortens the wait, so the attempt is not made later than the
    // host's limit.
    link.timers->After(std::min(kPageMs, PageTimeoutMs()), [this, handle] { PageResult(handle); });
}

// Runs on the link's own timer, so the link exists. A peer that is absent, not scanning, still in
// its loader or already linked looks the same to the pager: silence until its timeout. Of 5120 ms,
// 30 have passed, so the failure follows 5090 ms later.
void Controller::PageResult(uint16_t handle) {
    Link* link = FindLink(handle);
    Controller* peer = m_air.Find(link->peer);
    if (peer != nullptr && peer->Paged(*this, handle)) {
        return;  // the peer's host decides; its accept timer ends it otherwise
    }
    link->timers->After(std::max(0.0, PageTimeoutMs() - kPageMs),
                        [this, handle] { ConnectionFailed(handle, kStatusPageTimeout); });
}

// Called by the pager on the device it pages. False means that nothing was changed here; true
// means that both halves exist and know each other, and this side's host has been asked.
bool Controller::Paged(Controller& from, uint16_t fromHandle) {
    if (!PageScanOn() || m_loaderMode || FindLink(from.Address()) != nullptr) {
        return false;
    }
    Link& link = NewLink(from.Address(), LinkState::kIncoming);
    link.role = 1;
    link.peerController = &from;
    link.peerHandle = fromHandle;
    const uint16_t handle = link.handle;
    // Tied before the request goes to the host, because accepting or rejecting it has to reach the
    // pager through these fields.
    from.FindLink(fromHandle)->peerController = this;
    from.FindLink(fromHandle)->peerHandle = handle;
    m_out.SendEvent(EventBuilder(kEvConnectionRequest)
                        .Addr(from.Address()).U24(from.Setting(kOpWriteClassOfDevice)).U8(1).Take());
    // Holding the pager by reference works because its destructor ends this half of the link, and
    // the timer with it. Both hosts are told, the pager first, since each ConnectionFailed()
    // handles its own side alone.
    link.timers->After(kAcceptTimeoutMs, [this, handle, &from, fromHandle] {
        from.ConnectionFailed(fromHandle, kStatusAcceptTimeout);
        ConnectionFailed(handle, kStatusAcceptTimeout);
    });
    return true;
}

// Ends this side's half of a link that never came up. The handle may already be gone if the other
// side ended it first, and then nothing is sent. The event is built before DropLink(), as it needs
// the peer's address.
void Controller::ConnectionFailed(uint16_t handle, uint8_t status) {
    Link* link = FindLink(handle);
    if (link == nullptr) {
        return;
    }
    m_out.SendEvent(EventBuilder(kEvConnectionComplete).U8(status).U16(handle).Addr(link->peer).U8(1).U8(0).Take());
    DropLink(handle);
}

void Controller::Connected(uint16_t handle, Controller* peer, uint16_t peerHandle) {
    Link* link = FindLink(handle);
    if (link == nullptr) {
        return;  // ended meanwhile by the other side's host
    }
    link->state = LinkState::kConnected;
    link->peerController = peer;
    link->peerHandle = peerHandle;
    // Stops what is left of the set-up, such as the accept time-out. It has to come before the
    // timer for a simulated link loss below, which it would cancel.
    link->timers->CancelAll();
    m_out.SendEvent(EventBuilder(kEvConnectionComplete).U8(kStatusSuccess).U16(handle).Addr(link->peer).U8(1).U8(0).Take());
    if (m_options.loseLinkAfterMs != 0) {
        link->timers->After(m_options.loseLinkAfterMs, [this, handle] { LoseLink(handle); });
    }
    if (m_options.kind == AdapterKind::kUsb) {
        StartLinkStatistics(handle);  // the older adapter sends them when asked (0xFC12)
    }
}

// The same command accepts SCO and ACL requests, so AcceptSco() is asked first and the ACL path
// follows when it returns false.
void Controller::AcceptConnection(uint16_t op, std::span<const uint8_t> p) {
    if (AcceptSco(op, AddrAt(p))) {
        return;
    }
    Link* link = FindLink(AddrAt(p));
    if (link == nullptr || link->state != LinkState::kIncoming) {
        return CommandStatus(op, kStatusUnknownConnection);
    }
    if (p[6] > 1) {
        return CommandStatus(op, kStatusInvalidParameters);
    }
    CommandStatus(op, kStatusSuccess);
    // The host has decided in time, so the accept time-out must not fire during the set-up that
    // starts here.
    link->timers->CancelAll();
    const uint16_t handle = link->handle;
    // Role 0: this side becomes master by a switch during the set-up, when the pager allows it.
    const bool becomeMaster = p[6] == 0;
    // If either side ends the link meanwhile, the timer goes with it and no connection is
    // reported. Role changes are made before Connection Complete, so by then both links have their
    // final roles: 0, master, here and 1 at the pager.
    link->timers->After(kLinkSetupMs, [this, handle, becomeMaster] {
        Link* l = FindLink(handle);
        Controller* peer = l->peerController;
        const uint16_t peerHandle = l->peerHandle;
        if (becomeMaster && peer->FindLink(peerHandle)->allowRoleSwitch) {
            RoleChanged(handle, kStatusSuccess, 0);
            peer->RoleChanged(peerHandle, kStatusSuccess, 1);
        }
        Connected(handle, peer, peerHandle);
        peer->Connected(peerHandle, this, handle);
    });
}

void Controller::RejectConnection(uint16_t op, std::span<const uint8_t> p) {
    Link* link = FindLink(AddrAt(p));
    const uint8_t reason = p[6];
    // 0x0D to 0x0F are the HCI codes for a rejected connection. Checked before the SCO case, so
    // the rule holds for both kinds of link.
    if (reason < 0x0D || reason > 0x0F) {
        return CommandStatus(op, kStatusInvalidParameters);
    }
    if (RejectSco(op, AddrAt(p), reason)) {
        return;
    }
    if (link == nullptr || link->state != LinkState::kIncoming) {
        return CommandStatus(op, kStatusUnknownConnection);
    }
    CommandStatus(op, kStatusSuccess);
    const uint16_t handle = link->handle;
    // The pager's half goes first, because its controller and handle are read from the local link,
    // which the next call erases. Both hosts get a Connection Complete with the reason.
    link->peerController->ConnectionFailed(link->peerHandle, reason);
    ConnectionFailed(handle, reason);
}

void Controller::CreateConnectionCancel(uint16_t op, std::span<const uint8_t> p) {
    if (m_options.hciVersion < 2) {  // a Bluetooth 1.1 controller does not know it
        return CompleteStatus(op, kStatusUnknownCommand);
    }
    const BdAddrBytes peer = AddrAt(p);
    Link* link = FindLink(peer);
    std::vector<uint8_t> r = {kStatusSuccess};
    r.insert(r.end(), peer.begin(), peer.end());
    // Only a link this side is paging can be cancelled. No link gives "unknown connection", and
    // any other state, such as connected or incoming, "connection exists".
    if (link == nullptr || link->state != LinkState::kPaging) {
        r[0] = link == nullptr ? kStatusUnknownConnection : kStatusConnectionExists;
        return Complete(op, r);
    }
    Complete(op, r);
    // Set when the page was already answered and the peer's host is still deciding; its request
    // has to end too, or its later accept would reach for a link that is gone.
    if (link->peerController != nullptr) {
        link->peerController->ConnectionFailed(link->peerHandle, kStatusConnectionTimeout);
    }
    // A successful cancel brings two events: the Command Complete above, then a Connection
    // Complete with this status for the attempt itself.
    ConnectionFailed(link->handle, kStatusUnknownConnection);
}

void Controller::Disconnect(uint16_t op, std::span<const uint8_t> p) {
    // SCO and ACL handles share one range, so the SCO links are tried first.
    if (DisconnectSco(op, Handle12(p), p[2])) {
        return;
    }
    Link* link = StatusForLink(op, p);
    if (link == nullptr) {
        return;
    }
    const uint16_t handle = link->handle;
    const uint8_t reason = p[2];
    // The peer's host sees the reason this host gave, while this host is told that it ended the
    // link itself. The own half goes last, as erasing it destroys what l points to.
    link->timers->After(kLinkSetupMs, [this, handle, reason] {
        Link* l = FindLink(handle);
        l->peerController->Disconnected(l->peerHandle, reason);
        Disconnected(handle, kStatusLocalHostTerminated);
    });
}

// Sends the Command Status whether or not the link is found, so a caller that gets null has to
// return without another event.
Controller::Link* Controller::StatusForLink(uint16_t op, std::span<const uint8_t> p) {
    Link* link = ConnectedLink(Handle12(p));
    CommandStatus(op, link != nullptr ? kStatusSuccess : kStatusUnknownConnection);
    return link;
}

// Links still paging or incoming count as unknown here, although their handles exist.
Controller::Link* Controller::ConnectedLink(uint16_t handle) {
    Link* link = FindLink(handle);
    return link != nullptr && link->state == LinkState::kConnected ? link : nullptr;
}

void Controller::Disconnected(uint16_t handle, uint8_t reason) {
    const Link* link = FindLink(handle);
    if (link == nullptr) {
        return;
    }
    // The host has not been told of a connection yet, so it gets a failed Connection Complete
    // instead of a disconnection for a handle it does not know.
    if (link->state != LinkState::kConnected) {
        return ConnectionFailed(handle, reason);
    }
    // The SCO links depend on the ACL link, so they go while it still exists.
    DropScoOf(handle, reason);
    DropLink(handle);
    m_out.SendEvent(EventBuilder(kEvDisconnectionComplete).U8(kStatusSuccess).U16(handle).U8(reason).Take());
}

// Plays a link that dies without either host asking: both get a connection time-out.
void Controller::LoseLink(uint16_t handle) {
    Link* link = FindLink(handle);
    if (link == nullptr || link->state != LinkState::kConnected) {
        return;
    }
    link->peerController->Disconnected(link->peerHandle, kStatusConnectionTimeout);
    Disconnected(handle, kStatusConnectionTimeout);
}

void Controller::RemoteName(uint16_t op, std::span<const uint8_t> p) {
    const BdAddrBytes addr = AddrAt(p);
    CommandStatus(op, kStatusSuccess);
    Controller* peer = m_air.Find(addr);
    // A device that is already linked can be asked for its name even with page scan off. An
    // unreachable one is reported after the full page timeout.
    const bool reachable = peer != nullptr && (peer->PageScanOn() || FindLink(addr) != nullptr);
    // Needs no link, so it runs on the controller's timers. The peer is looked up again when the
    // timer fires, since it may have left the air; the name sent is the one it has then.
    m_timers.After(reachable ? kPageMs : PageTimeoutMs(), [this, addr, reachable] {
        Controller* c = m_air.Find(addr);
        const bool ok = reachable && c != nullptr;
        m_out.SendEvent(EventBuilder(kEvRemoteNameRequestComplete)
                            .U8(ok ? kStatusSuccess : kStatusPageTimeout).Addr(addr).Text(ok ? c->m_name : "", 248).Take());
    });
}

void Controller::RemoteFeatures(uint16_t op, std::span<const uint8_t> p) {
    // The Command Status has gone out by now; if the link ends before the answer is due, the timer
    // ends with it and no features event follows.
    Link* link = StatusForLink(op, p);
    if (link == nullptr) {
        return;
    }
    const uint16_t handle = link->handle;
    link->timers->After(kRemoteAnswerMs, [this, handle] {
        m_out.SendEvent(EventBuilder(kEvReadRemoteFeaturesComplete).U8(kStatusSuccess).U16(handle).Bytes(kLocalFeatures).Take());
    });
}

void Controller::RemoteVersion(uint16_t op, std::span<const uint8_t> p) {
    Link* link = StatusForLink(op, p);
    if (link == nullptr) {
        return;
    }
    const uint16_t handle = link->handle;
    const Controller* peer = link->peerController;
    // Read now rather than in the callback, so the answer does not depend on the peer later. The
    // subversion is the same constant for all controllers of this class.
    const uint8_t version = peer->m_options.hciVersion;
    const uint16_t manufacturer = peer->m_options.manufacturer;
    link->timers->After(kRemoteAnswerMs, [this, handle, version, manufacturer] {
        m_out.SendEvent(EventBuilder(kEvReadRemoteVersionComplete)
                            .U8(kStatusSuccess).U16(handle).U8(version).U16(manufacturer).U16(kLmpSubversion).Take());
    });
}

// ---- ACL ----

void Controller::AclFromHost(std::span<const uint8_t> packet) {
    // Four header bytes plus the stated length have to make up the packet exactly, and a loader
    // has no links to carry data.
    if (m_loaderMode || packet.size() < 4 || ReadLe16(&packet[2]) + 4u != packet.size()) {
        return;
    }
    const uint16_t handle = Handle12(packet);
    // The handle fills the lower 12 bits and the flags the upper four: bytes 01 20 are handle
    // 0x001 with flags 2.
    const uint8_t flags = static_cast<uint8_t>(packet[1] >> 4);
    Link* link = FindLink(handle);
    if (link == nullptr || link->state != LinkState::kConnected || packet.size() - 4 > m_options.aclLength) {
        ZEQ_TRACE(kControllerTrace, "ACL for handle 0x%03X dropped", handle);
        return;
    }
    // The host may have no more packets in the controller than Read Buffer Size allowed.
    if (m_aclInFlight >= m_options.aclCount) {
        m_out.SendEvent(EventBuilder(kEvDataBufferOverflow).U8(1).Take());
        return;
    }
    // Counted twice: the total is checked against aclCount, and the link's share lets DropLink()
    // give back the buffers of packets that never arrive.
    ++m_aclInFlight;
    ++link->inFlight;
    ++link->counters.packetsSent;
    link->counters.bytesSent += static_cast<uint32_t>(packet.size() - 4);
    std::vector<uint8_t> data(packet.begin() + 4, packet.end());
    link->timers->After(kAirPacketMs, [this, handle, flags, data] {
        // Both counts are lowered before the delivery, because l may be gone after it and
        // DropLink() would otherwise subtract this packet a second time. What follows therefore
        // uses the handle alone.
        Link* l = FindLink(handle);
        --m_aclInFlight;
        --l->inFlight;
        // The peer's host may end the link from inside the delivery.
        l->peerController->DeliverAcl(l->peerHandle, flags, data);
        PacketCompleted(handle);
    });
}

void Controller::PacketCompleted(uint16_t handle) {
    // The first completion of a moment schedules the report and later ones just add to it, so two
    // packets finishing together on one link become one entry with count 2.
    if (m_completed.empty()) {
        m_timers.After(0, [this] { ReportCompleted(); });
    }
    ++m_completed[handle];
}

// One Number Of Completed Packets for every link whose packets completed in the same moment,
// (handle, count) entry after entry; links that ended meanwhile are left out.
void Controller::ReportCompleted() {
    // HCI event parameters take at most 255 bytes: one for the number of entries and four for
    // each, so 63 entries fit.
    constexpr size_t kMaxEntries = (255 - 1) / 4;
    std::vector<std::pair<uint16_t, uint16_t>> entries;
    for (const auto& [handle, count] : m_completed) {
        if (FindLink(handle) != nullptr && entries.size() < kMaxEntries) {
            entries.emplace_back(handle, count);
        }
    }
    // Emptied before the event goes out, so that a packet completing afterwards finds the map
    // empty and schedules its own report.
    m_completed.clear();
    if (entries.empty()) {
        return;
    }
    EventBuilder e(kEvNumberOfCompletedPackets);
    e.U8(static_cast<uint8_t>(entries.size()));
    for (const auto& [handle, count] : entries) {
        e.U16(handle).U16(count);
    }
    m_out.SendEvent(e.Take());
}

void Controller::DeliverAcl(uint16_t handle, uint8_t flags, std::span<const uint8_t> data) {
    if (Link* link = FindLink(handle)) {
        ++link->counters.packetsReceived;
        link->counters.bytesReceived += static_cast<uint32_t>(data.size());
    }
    std::vector<uint8_t> packet(4);
    // The handle is the receiver's own, not the sender's. Keeping two flag bits preserves the
    // packet boundary and clears the broadcast bits: handle 0x002 with flags 2 is sent as 02 20.
    WriteLe16(&packet[0], static_cast<uint16_t>(handle | (flags & 0x03) << 12));  // point-to-point
    WriteLe16(&packet[2], static_cast<uint16_t>(data.size()));
    packet.insert(packet.end(), data.begin(), data.end());
    // Goes through the queue even when credits are free, so it cannot overtake packets that are
    // still waiting.
    m_hostQueue.push_back(std::move(packet));
    FlushHostQueue();
}

void Controller::FlushHostQueue() {
    size_t sent = 0;
    // Without flow control everything goes out. With it, five packets and three credits send three
    // and leave two, which wait for HostCompletedPackets() to bring more.
    while (sent < m_hostQueue.size() && (!m_hostFlowControl || m_hostAclCredits > 0)) {
        if (m_hostFlowControl) {
            --m_hostAclCredits;
        }
        m_out.SendAcl(std::move(m_hostQueue[sent++]));
    }
    // The packets sent were moved from, so their empty shells are removed together, and the rest
    // keep their order.
    m_hostQueue.erase(m_hostQueue.begin(), m_hostQueue.begin() + static_cast<ptrdiff_t>(sent));
}

}  // namespace zeq::radio
