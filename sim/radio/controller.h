#pragma once
// The HCI core of a simulated adapter: the commands the stack sends at bring-up and for basic
// links, answered with Command Complete or Command Status as a Bluetooth 1.1/1.2 controller
// does, inquiry and paging through the air, ACL links with Number Of Completed Packets credits
// and host-to-controller flow control, the maker's vendor commands and the fault switches.
// Link features: legacy pairing and authentication, encryption, link key change, roles,
// packet types, link policy and supervision timeout, hold, sniff and park, SCO links with
// their voice data, transmit power, link quality and the maker's per-link statistics.
//
// The controller keeps no link keys for its host: a link holds the key of its last
// authentication while it lasts, and every Link Key Request is answered by the host.
#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/radio/adapter_options.h"
#include "sim/radio/air.h"
#include "sim/radio/hci_packets.h"
#include "sim/radio/loader.h"

namespace zeq::radio {

inline constexpr uint16_t kOpWriteScanEnable = 0x0C1A;
inline constexpr uint16_t kOpSerialNumber = 0xFC09;     // the older adapter's firmware only
inline constexpr uint16_t kOpLinkStatistics = 0xFC12;   // the older adapter's firmware only
inline constexpr uint16_t kOpWritePageTimeout = 0x0C18;
inline constexpr uint16_t kOpWriteClassOfDevice = 0x0C24;

// The maker's serial number text of an adapter: "%015u" of the lower address part, then a NUL.
std::array<uint8_t, 16> SerialText(const BdAddrBytes& address);

class Controller {
public:
    Controller(Air& air, HciOutput& out, Loader& loader, const AdapterOptions& options, const BdAddrBytes& address,
               bool loaderMode);
    ~Controller();  // links end as lost for their peers
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;

    // One command packet without its type byte: opcode, parameter length, parameters.
    void Command(std::span<const uint8_t> packet);
    // One ACL packet from the host without its type byte.
    void AclFromHost(std::span<const uint8_t> packet);
    // Fault switch: the link with this handle is lost (both sides see a connection timeout).
    void LoseLink(uint16_t handle);

    const BdAddrBytes& Address() const { return m_address; }
    bool LoaderMode() const { return m_loaderMode; }

    // The vendor link statistics event (0x1200): code, type, count, count 32-bit values.
    void SendLinkStatistics(uint8_t code, uint8_t type, std::span<const uint32_t> values);
    // One SCO packet from the isochronous-out pipe: handle, length, voice bytes.
    void ScoFromHost(std::span<const uint8_t> packet);

private:
    enum class LinkState : uint8_t { kPaging, kIncoming, kConnected };
    // Where one side of a link stands in a legacy authentication or pairing (LMP).
    enum class AuthState : uint8_t {
        kIdle,
        kW4LinkKey,       // initiator: its host was asked for the link key
        kW4Pin,           // initiator: its host was asked for a PIN
        kW4Peer,          // initiator: the peer checks the key or the PIN
        kW4ChallengeKey,  // responder: its host was asked for the key to answer a challenge
        kW4PairingPin,    // responder: its host was asked for a PIN to pair
    };
    enum class LinkMode : uint8_t { kActive = 0, kHold = 1, kSniff = 2, kPark = 3 };
    using LinkKey = std::array<uint8_t, 16>;
    struct LinkCounters {
        uint32_t packetsSent = 0;
        uint32_t packetsReceived = 0;
        uint32_t bytesSent = 0;
        uint32_t bytesReceived = 0;
    };
    struct Link {
        uint16_t handle = 0;
        BdAddrBytes peer{};
        LinkState state = LinkState::kPaging;
        Controller* peerController = nullptr;
        uint16_t peerHandle = 0;
        unsigned inFlight = 0;  // ACL packets of the host still on the air
        std::unique_ptr<AirTimers> timers;
        // Link features
        uint8_t role = 0;              // 0 master, 1 slave
        bool allowRoleSwitch = true;   // a paging side's Allow_Role_Switch
        uint16_t packetType = 0x0018;  // DM1 | DH1
        uint16_t policy = 0x000F;      // a 1.1 controller lets every mode through until told
        uint16_t supervisionTimeout = 0x7D00;  // 20 s
        LinkMode mode = LinkMode::kActive;
        uint16_t interval = 0;
        bool encrypted = false;
        std::optional<LinkKey> key;  // of the last authentication of this link
        AuthState auth = AuthState::kIdle;
        unsigned authRun = 0;  // counts procedures, so that a stale time-out finds nothing
        bool lmpBusy = false;  // a mode change, role switch, encryption or key change runs
        LinkKey offeredKey{};  // responder: the key the initiator's host gave
        std::vector<uint8_t> offeredPin;
        LinkCounters counters;
    };
    struct ScoLink {
        uint16_t handle = 0;
        uint16_t aclHandle = 0;
        LinkState state = LinkState::kPaging;
        Controller* peerController = nullptr;
        uint16_t peerHandle = 0;
        std::unique_ptr<AirTimers> timers;
    };
    // Air time of the link procedures, in milliseconds.
    static constexpr double kLinkSetupMs = 10;     // accept to Connection Complete
    static constexpr double kRemoteAnswerMs = 5;   // an LMP request and its answer
    static constexpr double kAcceptTimeoutMs = 0x1FA0 * 0.625;

    using Handler = void (Controller::*)(uint16_t opcode, std::span<const uint8_t> p);
    struct CommandEntry {
        Handler handler;
        int paramLength;  // exact length; -1 = any
        bool status;      // answered with Command Status (else Command Complete)
    };
    static const std::map<uint16_t, CommandEntry>& Table();

    void Dispatch(uint16_t opcode, std::span<const uint8_t> p);
    void Complete(uint16_t opcode, std::span<const uint8_t> returnParams);
    void CompleteStatus(uint16_t opcode, uint8_t status) { Complete(opcode, std::span<const uint8_t>(&status, 1)); }
    void CommandStatus(uint16_t opcode, uint8_t status);
    void Refuse(uint16_t opcode, uint8_t status);
    void ResetState();

    // Commands
    void Ok(uint16_t op, std::span<const uint8_t> p);
    void Reset(uint16_t op, std::span<const uint8_t> p);
    void ReadLocalVersion(uint16_t op, std::span<const uint8_t> p);
    void ReadLocalFeatures(uint16_t op, std::span<const uint8_t> p);
    void ReadBdAddr(uint16_t op, std::span<const uint8_t> p);
    void ReadBufferSize(uint16_t op, std::span<const uint8_t> p);
    void ReadLocalName(uint16_t op, std::span<const uint8_t> p);
    void ChangeLocalName(uint16_t op, std::span<const uint8_t> p);
    void ReadSetting(uint16_t op, std::span<const uint8_t> p);
    void WriteSetting(uint16_t op, std::span<const uint8_t> p);
    void HostBufferSize(uint16_t op, std::span<const uint8_t> p);
    void HostCompletedPackets(uint16_t op, std::span<const uint8_t> p);
    void Inquiry(uint16_t op, std::span<const uint8_t> p);
    void InquiryCancel(uint16_t op, std::span<const uint8_t> p);
    void CreateConnection(uint16_t op, std::span<const uint8_t> p);
    void CreateConnectionCancel(uint16_t op, std::span<const uint8_t> p);
    void AcceptConnection(uint16_t op, std::span<const uint8_t> p);
    void RejectConnection(uint16_t op, std::span<const uint8_t> p);
    void Disconnect(uint16_t op, std::span<const uint8_t> p);
    void RemoteName(uint16_t op, std::span<const uint8_t> p);
    void RemoteFeatures(uint16_t op, std::span<const uint8_t> p);
    void RemoteVersion(uint16_t op, std::span<const uint8_t> p);
    void LocalInformation(uint16_t op, std::span<const uint8_t> p);
    void LinkInformation(uint16_t op, std::span<const uint8_t> p);
    void LinkValue(uint16_t op, std::span<const uint8_t> p);
    void VendorLoader(uint16_t op, std::span<const uint8_t> p);
    void SerialNumber(uint16_t op, std::span<const uint8_t> p);

    // Security (link_security.cpp)
    void AuthenticationRequested(uint16_t op, std::span<const uint8_t> p);
    void LinkKeyReply(uint16_t op, std::span<const uint8_t> p);
    void LinkKeyNegativeReply(uint16_t op, std::span<const uint8_t> p);
    void PinCodeReply(uint16_t op, std::span<const uint8_t> p);
    void PinCodeNegativeReply(uint16_t op, std::span<const uint8_t> p);
    void SetConnectionEncryption(uint16_t op, std::span<const uint8_t> p);
    void ChangeConnectionLinkKey(uint16_t op, std::span<const uint8_t> p);
    // The link a reply names by address, after the Command Complete that says whether it waits
    // for that reply.
    Link* LinkAwaitingReply(uint16_t op, std::span<const uint8_t> p, std::initializer_list<AuthState> states);
    void Challenged(uint16_t handle, const LinkKey& key);
    void PairingAsked(uint16_t handle, std::span<const uint8_t> pin);
    void AuthenticationEnded(uint16_t handle, uint8_t status, const std::optional<LinkKey>& key);
    void ResponderEnded(uint16_t handle);
    // Runs fn on the peer's side of the link one LMP answer later; nothing when the link ends first.
    void AtPeerLater(uint16_t handle, std::function<void(Controller& peer, uint16_t peerHandle)> fn);
    // The responder's verdict reaches the initiator one LMP answer later.
    void AnswerInitiator(uint16_t handle, uint8_t status, const std::optional<LinkKey>& key);
    void KeyNotification(const Link& link);
    void EncryptionChanged(uint16_t handle, bool on);
    void LinkKeyChanged(uint16_t handle, const LinkKey& key);

    // Link control and policy (link_policy.cpp)
    void RoleDiscovery(uint16_t op, std::span<const uint8_t> p);
    void SwitchRole(uint16_t op, std::span<const uint8_t> p);
    void ReadLinkPolicy(uint16_t op, std::span<const uint8_t> p);
    void WriteLinkPolicy(uint16_t op, std::span<const uint8_t> p);
    void ReadSupervisionTimeout(uint16_t op, std::span<const uint8_t> p);
    void WriteSupervisionTimeout(uint16_t op, std::span<const uint8_t> p);
    void ChangePacketType(uint16_t op, std::span<const uint8_t> p);
    void HoldMode(uint16_t op, std::span<const uint8_t> p);
    void SniffMode(uint16_t op, std::span<const uint8_t> p);
    void ExitSniffMode(uint16_t op, std::span<const uint8_t> p);
    void ParkMode(uint16_t op, std::span<const uint8_t> p);
    void ExitParkMode(uint16_t op, std::span<const uint8_t> p);
    void ReadTransmitPower(uint16_t op, std::span<const uint8_t> p);
    void GetLinkQuality(uint16_t op, std::span<const uint8_t> p);
    // Command Complete for a command on a connected link (status, handle, values); the link or
    // null after a Command Complete with Unknown Connection.
    Link* CompleteForLink(uint16_t op, std::span<const uint8_t> p, size_t valueLength);
    void RoleChanged(uint16_t handle, uint8_t status, uint8_t role);
    // A mode command for a link: Command Status, then Mode Change on both sides when allowed.
    void EnterMode(uint16_t op, std::span<const uint8_t> p, LinkMode from, LinkMode to, uint16_t interval);
    void LeaveActiveMode(uint16_t op, std::span<const uint8_t> p, LinkMode to);
    void ModeChanged(uint16_t handle, LinkMode mode, uint16_t interval);
    std::array<uint32_t, 8> LinkValues(const Link& link) const;
    // An LMP transaction on a connected link: Command Status, then done one LMP answer later.
    // Refused (Command Disallowed) when not allowed or while another runs on either side.
    void RunLmp(uint16_t op, Link& link, bool allowed, std::function<void(Link& link)> done);
    // One LMP transaction at a time on a link, whichever side started it.
    bool LmpBusy(const Link& link) const;
    void SetLmpBusy(Link& link, bool busy);
    void StartLinkStatistics(uint16_t handle);
    void LinkStatistics(uint16_t op, std::span<const uint8_t> p);

    // SCO links (sco_link.cpp)
    void AddScoConnection(uint16_t op, std::span<const uint8_t> p);
    bool ScoRequested(Controller& from, uint16_t fromHandle, uint16_t aclHandle);
    bool AcceptSco(uint16_t op, const BdAddrBytes& peer);
    bool RejectSco(uint16_t op, const BdAddrBytes& peer, uint8_t reason);
    void ScoConnected(uint16_t handle);
    void ScoFailed(uint16_t handle, uint8_t status);
    bool DisconnectSco(uint16_t op, uint16_t handle, uint8_t reason);
    void ScoDisconnected(uint16_t handle, uint8_t reason);
    void DropScoOf(uint16_t aclHandle, uint8_t reason);
    void ScoFromAir(uint16_t handle, std::span<const uint8_t> voice);
    ScoLink* FindSco(uint16_t handle);
    bool HasSco(uint16_t aclHandle) const;
    ScoLink* IncomingSco(const BdAddrBytes& peer);
    uint16_t NewHandle();

    // The air
    uint32_t Setting(uint16_t writeOpcode) const;
    bool InquiryScanOn() const { return (Setting(kOpWriteScanEnable) & 1) != 0; }
    bool PageScanOn() const { return (Setting(kOpWriteScanEnable) & 2) != 0; }
    uint16_t ClockOffset() const { return static_cast<uint16_t>((m_address[0] << 8 | m_address[1]) & 0x7FFF); }
    void EndInquiry();
    void PageResult(uint16_t handle);
    bool Paged(Controller& from, uint16_t fromHandle);
    void Connected(uint16_t handle, Controller* peer, uint16_t peerHandle);
    void ConnectionFailed(uint16_t handle, uint8_t status);
    void Disconnected(uint16_t handle, uint8_t reason);
    void DeliverAcl(uint16_t handle, uint8_t flags, std::span<const uint8_t> data);
    // A host packet has left the controller; reported with the others of the same moment.
    void PacketCompleted(uint16_t handle);
    void ReportCompleted();
    void FlushHostQueue();
    Link* FindLink(uint16_t handle);
    // The connected link a command names by its handle, after the Command Status that says
    // whether there is one.
    Link* StatusForLink(uint16_t op, std::span<const uint8_t> p);
    Link* FindLink(const BdAddrBytes& peer);
    Link* ConnectedLink(uint16_t handle);
    Link& NewLink(const BdAddrBytes& peer, LinkState state);
    void DropLink(uint16_t handle);
    double PageTimeoutMs() const { return Setting(kOpWritePageTimeout) * 0.625; }

    Air& m_air;
    HciOutput& m_out;
    Loader& m_loader;
    const AdapterOptions m_options;
    const BdAddrBytes m_address;
    const bool m_loaderMode;
    AirTimers m_timers;
    std::unique_ptr<AirTimers> m_inquiry;  // set while an inquiry runs
    unsigned m_inquiryResponses = 0;

    std::string m_name;
    std::map<uint16_t, std::vector<uint8_t>> m_settings;  // read/write pairs, by write opcode
    bool m_hostFlowControl = false;
    uint16_t m_hostAclCredits = 0;
    std::vector<std::vector<uint8_t>> m_hostQueue;  // ACL held back by host flow control
    unsigned m_aclInFlight = 0;
    std::map<uint16_t, uint16_t> m_completed;  // packets completed and not yet reported, by handle
    uint16_t m_nextHandle = 0x0001;
    std::map<uint16_t, Link> m_links;
    std::map<uint16_t, ScoLink> m_sco;
};

}  // namespace zeq::radio
