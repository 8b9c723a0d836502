// Link control and policy of a connected ACL link (Bluetooth Core, HCI link policy and
// controller commands): roles and their switch, link policy, supervision timeout, packet
// types, hold, sniff and park with their Mode Change events, transmit power and link quality,
// and the maker's per-link statistics.
#include "platform/base/byteorder.h"
#include "platform/base/trace.h"
#include "sim/radio/controller.h"

namespace zeq::radio {
namespace {

const TraceTag kLinkPolicyTrace("vradio.policy");

constexpr uint16_t kPolicyRoleSwitch = 0x0001;
constexpr uint16_t kPolicyAll = 0x000F;        // role switch, hold, sniff, park
constexpr uint16_t kAclPacketTypes = 0xCC18;   // DM1, DH1, DM3, DH3, DM5, DH5
constexpr uint16_t kKnownPacketTypes = 0xCCF8; // the ACL types and HV1, HV2, HV3
constexpr int8_t kTransmitPowerDbm = 0;        // current level, power class 2
constexpr int8_t kMaxTransmitPowerDbm = 4;
constexpr uint8_t kLinkQuality = 255;          // nothing lost on the simulated air
constexpr int8_t kSignalLevelDbm = -45;        // received signal level of a near peer
constexpr double kStatisticsMs = 1000;         // period of the vendor link statistics event
constexpr uint8_t kStatisticsType = 18;
constexpr double kSlotMs = 0.625;

// The policy bit that lets a link enter a mode.
uint16_t PolicyBit(uint8_t mode) { return static_cast<uint16_t>(1u << mode); }

}  // namespace

Controller::Link* Controller::CompleteForLink(uint16_t op, std::span<const uint8_t> p, size_t valueLength) {
    const uint16_t handle = Handle12(p);
    Link* link = ConnectedLink(handle);
    if (link == nullptr) {
        std::vector<uint8_t> r = ReturnParameters().U8(kStatusUnknownConnection).U16(handle).TakeParameters();
        r.resize(r.size() + valueLength, 0);
        Complete(op, r);
    }
    return link;
}

void Controller::RoleDiscovery(uint16_t op, std::span<const uint8_t> p) {
    if (const Link* link = CompleteForLink(op, p, 1)) {
        Complete(op, ReturnParameters().U8(kStatusSuccess).U16(link->handle).U8(link->role).TakeParameters());
    }
}

void Controller::ReadLinkPolicy(uint16_t op, std::span<const uint8_t> p) {
    if (const Link* link = CompleteForLink(op, p, 2)) {
        Complete(op, ReturnParameters().U8(kStatusSuccess).U16(link->handle).U16(link->policy).TakeParameters());
    }
}

void Controller::WriteLinkPolicy(uint16_t op, std::span<const uint8_t> p) {
    if (Link* link = CompleteForLink(op, p, 0)) {
        const uint16_t policy = ReadLe16(&p[2]);
        const uint8_t status = (policy & ~kPolicyAll) != 0 ? kStatusInvalidParameters : kStatusSuccess;
        if (status == kStatusSuccess) {
            link->policy = policy;
        }
        Complete(op, ReturnParameters().U8(status).U16(link->handle).TakeParameters());
    }
}

void Controller::ReadSupervisionTimeout(uint16_t op, std::span<const uint8_t> p) {
    if (const Link* link = CompleteForLink(op, p, 2)) {
        Complete(op,
                 ReturnParameters().U8(kStatusSuccess).U16(link->handle).U16(link->supervisionTimeout).TakeParameters());
    }
}

void Controller::WriteSupervisionTimeout(uint16_t op, std::span<const uint8_t> p) {
    if (Link* link = CompleteForLink(op, p, 0)) {
        link->supervisionTimeout = ReadLe16(&p[2]);
        Complete(op, ReturnParameters().U8(kStatusSuccess).U16(link->handle).TakeParameters());
    }
}

void Controller::ReadTransmitPower(uint16_t op, std::span<const uint8_t> p) {
    if (const Link* link = CompleteForLink(op, p, 1)) {
        const uint8_t type = p[2];  // 0 current, 1 maximum
        const int8_t level = type == 0 ? kTransmitPowerDbm : kMaxTransmitPowerDbm;
        Complete(op, ReturnParameters()
                         .U8(type > 1 ? kStatusInvalidParameters : kStatusSuccess)
                         .U16(link->handle)
                         .U8(type > 1 ? 0 : static_cast<uint8_t>(level))
                         .TakeParameters());
    }
}

void Controller::GetLinkQuality(uint16_t op, std::span<const uint8_t> p) {
    if (const Link* link = CompleteForLink(op, p, 1)) {
        Complete(op, ReturnParameters().U8(kStatusSuccess).U16(link->handle).U8(kLinkQuality).TakeParameters());
    }
}

// Switch Role (address, role): both sides see Role Change when the peer's link policy lets it
// switch. A Bluetooth 1.1/1.2 link switches only when it is unencrypted, active and carries no
// SCO link.
void Controller::SwitchRole(uint16_t op, std::span<const uint8_t> p) {
    Link* link = FindLink(AddrAt(p));
    const uint8_t role = p[6];
    if (role > 1) {
        return CommandStatus(op, kStatusInvalidParameters);
    }
    if (link == nullptr || link->state != LinkState::kConnected) {
        return CommandStatus(op, kStatusUnknownConnection);
    }
    const bool allowed =
        link->role != role && !link->encrypted && link->mode == LinkMode::kActive && !HasSco(link->handle);
    RunLmp(op, *link, allowed, [this, role](Link& l) {
        Controller* peer = l.peerController;
        const Link* theirs = peer->FindLink(l.peerHandle);
        if (theirs == nullptr || (theirs->policy & kPolicyRoleSwitch) == 0) {
            return RoleChanged(l.handle, kStatusRoleChangeNotAllowed, l.role);
        }
        peer->RoleChanged(l.peerHandle, kStatusSuccess, static_cast<uint8_t>(1 - role));
        RoleChanged(l.handle, kStatusSuccess, role);
    });
}

void Controller::RoleChanged(uint16_t handle, uint8_t status, uint8_t role) {
    Link* link = FindLink(handle);
    if (link == nullptr) {
        return;
    }
    if (status == kStatusSuccess) {
        link->role = role;
    }
    m_out.SendEvent(EventBuilder(kEvRoleChange).U8(status).Addr(link->peer).U8(link->role).Take());
}

void Controller::ChangePacketType(uint16_t op, std::span<const uint8_t> p) {
    Link* link = ConnectedLink(Handle12(p));
    if (link == nullptr) {
        return CommandStatus(op, kStatusUnknownConnection);
    }
    const uint16_t wanted = ReadLe16(&p[2]);
    if ((wanted & kAclPacketTypes) == 0) {
        return CommandStatus(op, kStatusInvalidParameters);
    }
    CommandStatus(op, kStatusSuccess);
    const uint16_t handle = link->handle;
    link->timers->After(kRemoteAnswerMs, [this, handle, wanted] {
        Link* l = FindLink(handle);
        l->packetType = wanted & kKnownPacketTypes;
        m_out.SendEvent(EventBuilder(kEvPacketTypeChanged).U8(kStatusSuccess).U16(handle).U16(l->packetType).Take());
    });
}

void Controller::HoldMode(uint16_t op, std::span<const uint8_t> p) { LeaveActiveMode(op, p, LinkMode::kHold); }

void Controller::SniffMode(uint16_t op, std::span<const uint8_t> p) { LeaveActiveMode(op, p, LinkMode::kSniff); }

void Controller::ExitSniffMode(uint16_t op, std::span<const uint8_t> p) {
    EnterMode(op, p, LinkMode::kSniff, LinkMode::kActive, 0);
}

void Controller::ParkMode(uint16_t op, std::span<const uint8_t> p) { LeaveActiveMode(op, p, LinkMode::kPark); }

void Controller::ExitParkMode(uint16_t op, std::span<const uint8_t> p) {
    EnterMode(op, p, LinkMode::kPark, LinkMode::kActive, 0);
}

// Hold, sniff and park give their interval range after the handle, maximum then minimum, in
// slots: the minimum at least 1 and not above the maximum (and a sniff attempt of at least 1).
// The link enters the mode at the maximum.
void Controller::LeaveActiveMode(uint16_t op, std::span<const uint8_t> p, LinkMode to) {
    const uint16_t max = ReadLe16(&p[2]);
    const uint16_t min = ReadLe16(&p[4]);
    if (min == 0 || min > max || (to == LinkMode::kSniff && ReadLe16(&p[6]) == 0)) {
        return CommandStatus(op, kStatusInvalidParameters);
    }
    EnterMode(op, p, LinkMode::kActive, to, max);
}

void Controller::EnterMode(uint16_t op, std::span<const uint8_t> p, LinkMode from, LinkMode to, uint16_t interval) {
    Link* link = ConnectedLink(Handle12(p));
    if (link == nullptr) {
        return CommandStatus(op, kStatusUnknownConnection);
    }
    const bool allowed = link->mode == from &&
                         (to == LinkMode::kActive || (link->policy & PolicyBit(static_cast<uint8_t>(to))) != 0);
    if (!allowed) {
        ZEQ_TRACE(kLinkPolicyTrace, "handle 0x%03X: mode %u to %u refused", link->handle, static_cast<unsigned>(link->mode),
                  static_cast<unsigned>(to));
    }
    RunLmp(op, *link, allowed, [this, to, interval](Link& l) {
        l.peerController->ModeChanged(l.peerHandle, to, interval);
        ModeChanged(l.handle, to, interval);
    });
}

void Controller::RunLmp(uint16_t op, Link& link, bool allowed, std::function<void(Link& link)> done) {
    if (!allowed || link.auth != AuthState::kIdle || LmpBusy(link)) {
        return CommandStatus(op, kStatusCommandDisallowed);
    }
    CommandStatus(op, kStatusSuccess);
    SetLmpBusy(link, true);
    const uint16_t handle = link.handle;
    link.timers->After(kRemoteAnswerMs, [this, handle, done = std::move(done)] {
        Link& l = *FindLink(handle);
        SetLmpBusy(l, false);
        done(l);
    });
}

bool Controller::LmpBusy(const Link& link) const {
    const Link* peer = link.peerController->FindLink(link.peerHandle);
    return link.lmpBusy || (peer != nullptr && peer->lmpBusy);
}

void Controller::SetLmpBusy(Link& link, bool busy) {
    link.lmpBusy = busy;
    if (Link* peer = link.peerController->FindLink(link.peerHandle)) {
        peer->lmpBusy = busy;
    }
}

void Controller::ModeChanged(uint16_t handle, LinkMode mode, uint16_t interval) {
    Link* link = FindLink(handle);
    if (link == nullptr) {
        return;
    }
    link->mode = mode;
    link->interval = interval;
    m_out.SendEvent(
        EventBuilder(kEvModeChange).U8(kStatusSuccess).U16(handle).U8(static_cast<uint8_t>(mode)).U16(interval).Take());
    if (mode == LinkMode::kHold) {  // hold ends by itself when its interval has passed
        link->timers->After(interval * kSlotMs, [this, handle] {
            if (FindLink(handle)->mode == LinkMode::kHold) {
                ModeChanged(handle, LinkMode::kActive, 0);
            }
        });
    }
}

// The eight per-link statistics values of 0xFC01 and of vendor event 0x1200, in the order the
// stack reads them: handle; transmit power and received signal level in dBm (bytes 0 and 1, signed)
// and link quality in percent (byte 3); receive errors (none on this air) and ACL packets received;
// bytes received; transmit errors (none) and ACL packets sent; bytes sent.
std::array<uint32_t, 8> Controller::LinkValues(const Link& link) const {
    const uint32_t levels = static_cast<uint8_t>(kTransmitPowerDbm) |
                            uint32_t{static_cast<uint8_t>(kSignalLevelDbm)} << 8 |
                            uint32_t{kLinkQuality * 100u / 255u} << 24;
    return {link.handle, levels, 0, link.counters.packetsReceived, link.counters.bytesReceived,
            0, link.counters.packetsSent, link.counters.bytesSent};
}

// 0xFC12 (handle): the link's statistics are asked for; the Command Complete says whether the
// link exists, and vendor event 0x1200 of type 18 brings the values one LMP answer later.
void Controller::LinkStatistics(uint16_t op, std::span<const uint8_t> p) {
    const uint16_t handle = Handle12(p);
    Link* link = ConnectedLink(handle);
    if (link == nullptr) {
        return CompleteStatus(op, kStatusUnknownConnection);
    }
    CompleteStatus(op, kStatusSuccess);
    link->timers->After(kRemoteAnswerMs, [this, handle] {
        SendLinkStatistics(kStatusSuccess, kStatisticsType, LinkValues(*FindLink(handle)));
    });
}

void Controller::StartLinkStatistics(uint16_t handle) {
    FindLink(handle)->timers->After(kStatisticsMs, [this, handle] {
        SendLinkStatistics(kStatusSuccess, kStatisticsType, LinkValues(*FindLink(handle)));
        StartLinkStatistics(handle);
    });
}

}  // namespace zeq::radio
