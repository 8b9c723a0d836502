// SCO links over an ACL link (Bluetooth Core, HCI): Add SCO Connection on one side, a
// Connection Request of link type SCO that the peer's host accepts or rejects, Connection
// Complete on both sides, and the voice bytes both ways between the isochronous pipes.
#include "platform/base/byteorder.h"
#include "platform/base/trace.h"
#include "sim/radio/controller.h"
#include "sim/radio/sco_pipe.h"

namespace zeq::radio {
namespace {

const TraceTag kTrace("vradio.sco");

constexpr uint16_t kScoPacketTypes = 0x00E0;  // HV1, HV2, HV3
// Links still being set up count too, since they already hold an entry in m_sco.
constexpr size_t kMaxScoLinks = 3;
constexpr uint8_t kLinkTypeSco = 0;

}  // namespace

// The pointer dies with the entry, so timer callbacks keep the handle and look the link up again.
Controller::ScoLink* Controller::FindSco(uint16_t handle) {
    const auto it = m_sco.find(handle);
    return it == m_sco.end() ? nullptr : &it->second;
}

bool Controller::HasSco(uint16_t aclHandle) const {
    for (const auto& [handle, sco] : m_sco) {
        if (sco.aclHandle == aclHandle) {
            return true;
        }
    }
    return false;
}

// FindLink's result is used unchecked, so an SCO entry must not outlive its ACL link; DropScoOf
// has to run while that link can still be found.
Controller::ScoLink* Controller::IncomingSco(const BdAddrBytes& peer) {
    for (auto& [handle, sco] : m_sco) {
        if (sco.state == LinkState::kIncoming && FindLink(sco.aclHandle)->peer == peer) {
            return &sco;
        }
    }
    return nullptr;
}

// A refused command leaves no entry. An accepted one takes a slot at once in state kPaging, and
// the peer is asked after kRemoteAnswerMs.
void Controller::AddScoConnection(uint16_t op, std::span<const uint8_t> p) {
    const Link* link = ConnectedLink(Handle12(p));
    if (link == nullptr) {
        return CommandStatus(op, kStatusUnknownConnection);
    }
    if ((ReadLe16(&p[2]) & kScoPacketTypes) == 0) {
        return CommandStatus(op, kStatusInvalidParameters);
    }
    if (m_sco.size() >= kMaxScoLinks) {
        return CommandStatus(op, kStatusMaxScoConnections);
    }
    CommandStatus(op, kStatusSuccess);
    const uint16_t handle = NewHandle();
    ScoLink& sco = m_sco[handle];
    sco.handle = handle;
    sco.aclHandle = link->handle;
    sco.state = LinkState::kPaging;
    sco.timers = std::make_unique<AirTimers>(m_air);
    sco.timers->After(kRemoteAnswerMs, [this, handle] {
        const ScoLink* s = FindSco(handle);
        const Link* l = FindLink(s->aclHandle);
        // False means the peer has no free slot; its host never heard of the request, so only this
        // side reports a failure.
        if (!l->peerController->ScoRequested(*this, handle, l->peerHandle)) {
            ScoFailed(handle, kStatusMaxScoConnections);
        }
    });
}

// Runs on the called controller. Each side has its own handle for the link, and the two entries
// point at each other through peerController and peerHandle, which accepting, rejecting and voice
// all rely on.
bool Controller::ScoRequested(Controller& from, uint16_t fromHandle, uint16_t aclHandle) {
    if (m_sco.size() >= kMaxScoLinks) {
        return false;
    }
    const uint16_t handle = NewHandle();
    ScoLink& sco = m_sco[handle];
    sco.handle = handle;
    sco.aclHandle = aclHandle;
    sco.state = LinkState::kIncoming;
    sco.peerController = &from;
    sco.peerHandle = fromHandle;
    sco.timers = std::make_unique<AirTimers>(m_air);
    ScoLink* mine = from.FindSco(fromHandle);
    mine->peerController = this;
    mine->peerHandle = handle;
    m_out.SendEvent(EventBuilder(kEvConnectionRequest)
                        .Addr(FindLink(aclHandle)->peer)
                        .U24(from.Setting(kOpWriteClassOfDevice))
                        .U8(kLinkTypeSco)
                        .Take());
    // Without an answer both ends fail. The local entry goes last, because erasing it also
    // destroys the timers this callback was set on.
    sco.timers->After(kAcceptTimeoutMs, [this, handle, &from, fromHandle] {
        from.ScoFailed(fromHandle, kStatusAcceptTimeout);
        ScoFailed(handle, kStatusAcceptTimeout);
    });
    return true;
}

// Returns false with the command still unanswered when no SCO request from this peer is waiting.
bool Controller::AcceptSco(uint16_t op, const BdAddrBytes& peer) {
    ScoLink* sco = IncomingSco(peer);
    if (sco == nullptr) {
        return false;
    }
    CommandStatus(op, kStatusSuccess);
    // Stops the accept timeout, which could otherwise fail the link during kLinkSetupMs.
    sco->timers->CancelAll();
    const uint16_t handle = sco->handle;
    sco->timers->After(kLinkSetupMs, [this, handle] {
        const ScoLink* s = FindSco(handle);
        s->peerController->ScoConnected(s->peerHandle);
        ScoConnected(handle);
    });
    return true;
}

bool Controller::RejectSco(uint16_t op, const BdAddrBytes& peer, uint8_t reason) {
    ScoLink* sco = IncomingSco(peer);
    if (sco == nullptr) {
        return false;
    }
    CommandStatus(op, kStatusSuccess);
    // The peer first: the second call erases the entry that sco points to.
    sco->peerController->ScoFailed(sco->peerHandle, reason);
    ScoFailed(sco->handle, reason);
    return true;
}

void Controller::ScoConnected(uint16_t handle) {
    ScoLink* sco = FindSco(handle);
    sco->state = LinkState::kConnected;
    sco->timers->CancelAll();
    m_out.SendEvent(EventBuilder(kEvConnectionComplete)
                        .U8(kStatusSuccess)
                        .U16(handle)
                        .Addr(FindLink(sco->aclHandle)->peer)
                        .U8(kLinkTypeSco)
                        .U8(0)
                        .Take());
}

// Ends a link that has not connected. A handle already gone is ignored, so each end can be failed
// without knowing whether it still exists.
void Controller::ScoFailed(uint16_t handle, uint8_t status) {
    const ScoLink* sco = FindSco(handle);
    if (sco == nullptr) {
        return;
    }
    const BdAddrBytes peer = FindLink(sco->aclHandle)->peer;
    m_sco.erase(handle);
    m_out.SendEvent(
        EventBuilder(kEvConnectionComplete).U8(status).U16(handle).Addr(peer).U8(kLinkTypeSco).U8(0).Take());
}

// False means no such SCO link and no status sent; true means the command was answered, even by a
// refusal. Voice still passes until the timer fires, as the state stays kConnected.
bool Controller::DisconnectSco(uint16_t op, uint16_t handle, uint8_t reason) {
    ScoLink* sco = FindSco(handle);
    if (sco == nullptr) {
        return false;
    }
    if (sco->state != LinkState::kConnected) {
        CommandStatus(op, kStatusCommandDisallowed);
        return true;
    }
    CommandStatus(op, kStatusSuccess);
    sco->timers->After(kLinkSetupMs, [this, handle, reason] {
        const ScoLink* s = FindSco(handle);
        // The peer sees the reason this host gave, while this host sees that it ended the link
        // itself.
        s->peerController->ScoDisconnected(s->peerHandle, reason);
        ScoDisconnected(handle, kStatusLocalHostTerminated);
    });
    return true;
}

void Controller::ScoDisconnected(uint16_t handle, uint8_t reason) {
    if (m_sco.erase(handle) == 0) {
        return;
    }
    m_out.EndSco(handle);
    m_out.SendEvent(EventBuilder(kEvDisconnectionComplete).U8(kStatusSuccess).U16(handle).U8(reason).Take());
}

// The ACL link ends: its SCO links end first, each reported by itself.
void Controller::DropScoOf(uint16_t aclHandle, uint8_t reason) {
    // Collected first, since both calls below erase from m_sco. A connected link ends with
    // Disconnection Complete, a pending one with Connection Complete carrying reason as its
    // status.
    std::vector<std::pair<uint16_t, bool>> ending;  // handle, connected
    for (const auto& [handle, sco] : m_sco) {
        if (sco.aclHandle == aclHandle) {
            ending.emplace_back(handle, sco.state == LinkState::kConnected);
        }
    }
    for (const auto& [handle, connected] : ending) {
        if (connected) {
            ScoDisconnected(handle, reason);
        } else {
            ScoFailed(handle, reason);
        }
    }
}

void Controller::ScoFromHost(std::span<const uint8_t> packet) {
    const uint16_t handle = Handle12(packet);
    const ScoLink* sco = FindSco(handle);
    if (sco == nullptr || sco->state != LinkState::kConnected) {
        ZEQ_TRACE(kTrace, "SCO for handle 0x%03X dropped", handle);
        return;
    }
    // The header's handle is this side's, so it is cut off and the peer's own handle is passed
    // instead. The packet must hold at least those 3 bytes.
    sco->peerController->ScoFromAir(sco->peerHandle, packet.subspan(kScoHeaderLength));
}

void Controller::ScoFromAir(uint16_t handle, std::span<const uint8_t> voice) { m_out.SendSco(handle, voice); }

}  // namespace zeq::radio
