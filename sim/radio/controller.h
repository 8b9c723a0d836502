#pragma once
// The HCI core of a simulated adapter: the commands the stack sends at bring-up and for basic
// links, answered with Command Complete or Command Status as a Bluetooth 1.1/1.2 controller
// does, inquiry and paging through the air, ACL links with Number Of Completed Packets credits
// and host-to-controller flow control, the maker's vendor commands and the fault switches.
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "sim/radio/adapter_options.h"
#include "sim/radio/air.h"
#include "sim/radio/hci_packets.h"
#include "sim/radio/loader.h"

namespace zeq::radio {

inline constexpr uint16_t kOpWriteScanEnable = 0x0C1A;
inline constexpr uint16_t kOpWritePageTimeout = 0x0C18;
inline constexpr uint16_t kOpWriteClassOfDevice = 0x0C24;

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

private:
    enum class LinkState : uint8_t { kPaging, kIncoming, kConnected };
    struct Link {
        uint16_t handle = 0;
        BdAddrBytes peer{};
        LinkState state = LinkState::kPaging;
        Controller* peerController = nullptr;
        uint16_t peerHandle = 0;
        unsigned inFlight = 0;  // ACL packets of the host still on the air
        std::unique_ptr<AirTimers> timers;
    };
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
    void FlushHostQueue();
    Link* FindLink(uint16_t handle);
    // The connected link a command names by its handle, after the Command Status that says
    // whether there is one.
    Link* StatusForLink(uint16_t op, std::span<const uint8_t> p);
    Link* FindLink(const BdAddrBytes& peer);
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
    uint16_t m_nextHandle = 0x0001;
    std::map<uint16_t, Link> m_links;
};

}  // namespace zeq::radio
