// Legacy security of a link as a Bluetooth 1.1/1.2 controller runs it (Bluetooth Core, LMP
// authentication and pairing): the initiator's host gives the link key or, after a negative
// reply, a PIN; the peer's controller asks its own host for the key to answer the challenge, or
// for its PIN to pair. Equal PINs make a new combination key that both hosts are told of.
#include <algorithm>
#include <random>

#include "platform/base/trace.h"
#include "sim/radio/controller.h"

namespace zeq::radio {
namespace {

const TraceTag kLinkSecurityTrace("vradio.security");

constexpr uint8_t kKeyTypeCombination = 0x00;  // Link Key Notification: combination key
constexpr double kLmpResponseTimeoutMs = 30000;
constexpr uint8_t kMaxPinLength = 16;

// Takes the low byte of 16 separate draws. The key does not depend on the PIN, so pairing twice
// with the same PIN gives unrelated keys.
std::array<uint8_t, 16> NewLinkKey() {
    std::array<uint8_t, 16> key;
    std::random_device random;
    std::generate(key.begin(), key.end(), [&random] { return static_cast<uint8_t>(random()); });
    return key;
}

}  // namespace

// Starts the initiator's side: the link leaves kIdle here and returns to it in
// AuthenticationEnded. A link that is already authenticating, in either role, or has an LMP
// procedure running at either end is refused.
void Controller::AuthenticationRequested(uint16_t op, std::span<const uint8_t> p) {
    Link* link = ConnectedLink(Handle12(p));
    if (link == nullptr) {
        return CommandStatus(op, kStatusUnknownConnection);
    }
    if (link->auth != AuthState::kIdle || LmpBusy(*link)) {
        return CommandStatus(op, kStatusCommandDisallowed);
    }
    CommandStatus(op, kStatusSuccess);
    link->auth = AuthState::kW4LinkKey;
    // The timer below is not cancelled when the procedure ends, so it compares this number: a
    // timer left from run 1 finds authRun at 2 and leaves the newer procedure alone.
    const unsigned run = ++link->authRun;
    const uint16_t handle = link->handle;
    // A host or a peer that never answers ends the procedure with the LMP response time-out.
    link->timers->After(kLmpResponseTimeoutMs, [this, handle, run] {
        Link* l = FindLink(handle);
        if (l->authRun == run && l->auth != AuthState::kIdle) {
            // The peer may still be waiting for its host, so its side is reset first; otherwise it
            // would stay out of kIdle and refuse later procedures.
            l->peerController->ResponderEnded(l->peerHandle);
            AuthenticationEnded(handle, kStatusLmpResponseTimeout, std::nullopt);
        }
    });
    m_out.SendEvent(EventBuilder(kEvLinkKeyRequest).Addr(link->peer).Take());
}

// Common entry of the four host replies. It sends the Command Complete itself, for success and
// failure alike, so callers must not send another and just return on null. The accepted states
// cover both roles; the caller tells them apart by link->auth.
Controller::Link* Controller::LinkAwaitingReply(uint16_t op, std::span<const uint8_t> p,
                                                std::initializer_list<AuthState> states) {
    const BdAddrBytes peer = AddrAt(p);
    Link* link = FindLink(peer);
    uint8_t status = kStatusSuccess;
    if (link == nullptr || link->state != LinkState::kConnected) {
        status = kStatusUnknownConnection;
    } else if (std::find(states.begin(), states.end(), link->auth) == states.end()) {
        status = kStatusCommandDisallowed;  // nobody asked for this reply
    }
    Complete(op, ReturnParameters().U8(status).Addr(peer).TakeParameters());
    return status == kStatusSuccess ? link : nullptr;
}

// Serves both ends. In kW4LinkKey the initiator's host gives its key, which travels to the peer as
// the challenge; in kW4ChallengeKey the responder's host gives its own, which is compared with the
// one Challenged stored. The key follows the 6 address bytes.
void Controller::LinkKeyReply(uint16_t op, std::span<const uint8_t> p) {
    Link* link = LinkAwaitingReply(op, p, {AuthState::kW4LinkKey, AuthState::kW4ChallengeKey});
    if (link == nullptr) {
        return;
    }
    LinkKey key;
    std::copy_n(p.begin() + 6, key.size(), key.begin());
    const uint16_t handle = link->handle;
    if (link->auth == AuthState::kW4LinkKey) {
        link->auth = AuthState::kW4Peer;
        AtPeerLater(handle, [key](Controller& peer, uint16_t peerHandle) { peer.Challenged(peerHandle, key); });
        return;
    }
    // The responder's answer to the challenge matches only with the same key.
    link->auth = AuthState::kIdle;
    const bool match = key == link->offeredKey;
    if (match) {
        // The responder keeps the key here, the initiator in AuthenticationEnded, so after a match
        // both ends can encrypt.
        link->key = key;
    }
    AnswerInitiator(handle, match ? kStatusSuccess : kStatusAuthenticationFailure,
                    match ? std::optional<LinkKey>(key) : std::nullopt);
}

void Controller::LinkKeyNegativeReply(uint16_t op, std::span<const uint8_t> p) {
    Link* link = LinkAwaitingReply(op, p, {AuthState::kW4LinkKey, AuthState::kW4ChallengeKey});
    if (link == nullptr) {
        return;
    }
    if (link->auth == AuthState::kW4LinkKey) {  // no key: pairing with a PIN
        link->auth = AuthState::kW4Pin;
        return m_out.SendEvent(EventBuilder(kEvPinCodeRequest).Addr(link->peer).Take());
    }
    // The responder's host has no key: the procedure fails for the initiator, with no fallback to
    // a PIN at this end.
    link->auth = AuthState::kIdle;
    AnswerInitiator(link->handle, kStatusPinOrKeyMissing, std::nullopt);
}

// Parameters: address (6), PIN length (1), PIN. The length is checked before the link is touched,
// so after a bad one the link still waits and the host can reply again. Refusing length 0 also
// matters later, since a non-empty offeredPin is what marks a pairing.
void Controller::PinCodeReply(uint16_t op, std::span<const uint8_t> p) {
    const uint8_t length = p[6];
    if (length == 0 || length > kMaxPinLength) {
        return Complete(op, ReturnParameters().U8(kStatusInvalidParameters).Addr(AddrAt(p)).TakeParameters());
    }
    Link* link = LinkAwaitingReply(op, p, {AuthState::kW4Pin, AuthState::kW4PairingPin});
    if (link == nullptr) {
        return;
    }
    const std::vector<uint8_t> pin(p.begin() + 7, p.begin() + 7 + length);
    const uint16_t handle = link->handle;
    if (link->auth == AuthState::kW4Pin) {
        link->auth = AuthState::kW4Peer;
        link->offeredPin = pin;  // marks the procedure as a pairing
        AtPeerLater(handle, [pin](Controller& peer, uint16_t peerHandle) { peer.PairingAsked(peerHandle, pin); });
        return;
    }
    link->auth = AuthState::kIdle;
    // At the responder offeredPin is the initiator's PIN, stored by PairingAsked. The comparison
    // covers length and bytes.
    const bool match = pin == link->offeredPin;
    link->offeredPin.clear();
    std::optional<LinkKey> key;
    if (match) {
        key = NewLinkKey();
        // The responder makes the key for both ends and tells its own host at once; the
        // initiator's host hears of it when the answer arrives.
        link->key = key;
        KeyNotification(*link);
    } else {
        ZEQ_TRACE(kLinkSecurityTrace, "%s: the PINs differ", FormatBdAddr(link->peer).c_str());
    }
    AnswerInitiator(handle, key ? kStatusSuccess : kStatusAuthenticationFailure, key);
}

void Controller::PinCodeNegativeReply(uint16_t op, std::span<const uint8_t> p) {
    Link* link = LinkAwaitingReply(op, p, {AuthState::kW4Pin, AuthState::kW4PairingPin});
    if (link == nullptr) {
        return;
    }
    const uint16_t handle = link->handle;
    // The initiator's PIN was never sent, so the peer knows nothing of the pairing and the
    // procedure ends locally without an answer delay.
    if (link->auth == AuthState::kW4Pin) {
        return AuthenticationEnded(handle, kStatusPinOrKeyMissing, std::nullopt);
    }
    ResponderEnded(handle);
    AnswerInitiator(handle, kStatusPinOrKeyMissing, std::nullopt);
}

void Controller::AnswerInitiator(uint16_t handle, uint8_t status, const std::optional<LinkKey>& key) {
    AtPeerLater(handle, [status, key](Controller& peer, uint16_t peerHandle) {
        peer.AuthenticationEnded(peerHandle, status, key);
    });
}

// Carries a call to the other end after one answer delay. The link is looked up again by handle
// when the timer fires instead of keeping a pointer, and fn gets the peer's own handle for the
// link, which need not equal the local one.
void Controller::AtPeerLater(uint16_t handle, std::function<void(Controller& peer, uint16_t peerHandle)> fn) {
    FindLink(handle)->timers->After(kRemoteAnswerMs, [this, handle, fn = std::move(fn)] {
        const Link* l = FindLink(handle);
        fn(*l->peerController, l->peerHandle);
    });
}

// The entry points a peer calls find the link gone when its end is still on the way.
void Controller::Challenged(uint16_t handle, const LinkKey& key) {
    Link* link = FindLink(handle);
    if (link == nullptr) {
        return;
    }
    link->auth = AuthState::kW4ChallengeKey;
    link->offeredKey = key;
    m_out.SendEvent(EventBuilder(kEvLinkKeyRequest).Addr(link->peer).Take());
}

void Controller::PairingAsked(uint16_t handle, std::span<const uint8_t> pin) {
    Link* link = FindLink(handle);
    if (link == nullptr) {
        return;
    }
    link->auth = AuthState::kW4PairingPin;
    link->offeredPin.assign(pin.begin(), pin.end());
    m_out.SendEvent(EventBuilder(kEvPinCodeRequest).Addr(link->peer).Take());
}

// Acts only in the two states in which this end answers a peer, so an authentication that this end
// started itself is not disturbed.
void Controller::ResponderEnded(uint16_t handle) {
    Link* link = FindLink(handle);
    if (link != nullptr && (link->auth == AuthState::kW4ChallengeKey || link->auth == AuthState::kW4PairingPin)) {
        link->auth = AuthState::kIdle;
        link->offeredPin.clear();
    }
}

// The initiator's single way out, for success, failure and time-out. An idle link means the
// procedure has already ended, so a late answer from the peer sends no second event. A failure
// leaves an earlier link->key in place.
void Controller::AuthenticationEnded(uint16_t handle, uint8_t status, const std::optional<LinkKey>& key) {
    Link* link = FindLink(handle);
    if (link == nullptr || link->auth == AuthState::kIdle) {
        return;
    }
    // Must be read before offeredPin is cleared. Only a pairing made a new key; after a plain key
    // check the host already has it and gets no notification.
    const bool paired = !link->offeredPin.empty();
    link->auth = AuthState::kIdle;
    link->offeredPin.clear();
    if (status == kStatusSuccess) {
        link->key = key;
        if (paired) {
            KeyNotification(*link);
        }
    }
    m_out.SendEvent(EventBuilder(kEvAuthenticationComplete).U8(status).U16(handle).Take());
}

// link.key must hold a value; the callers set it just before.
void Controller::KeyNotification(const Link& link) {
    m_out.SendEvent(EventBuilder(kEvLinkKeyNotification).Addr(link.peer).Bytes(*link.key).U8(kKeyTypeCombination).Take());
}

// Encryption needs the key of an authentication on this link.
void Controller::SetConnectionEncryption(uint16_t op, std::span<const uint8_t> p) {
    Link* link = ConnectedLink(Handle12(p));
    if (link == nullptr) {
        return CommandStatus(op, kStatusUnknownConnection);
    }
    if (p[2] > 1) {
        return CommandStatus(op, kStatusInvalidParameters);
    }
    const bool on = p[2] == 1;
    // Without a key RunLmp refuses with Command Disallowed. Otherwise it sends the Command Status,
    // marks both ends busy and runs this step one answer delay later, switching both ends together
    // so that their flags agree.
    RunLmp(op, *link, link->key.has_value(), [this, on](Link& l) {
        l.peerController->EncryptionChanged(l.peerHandle, on);
        EncryptionChanged(l.handle, on);
    });
}

void Controller::EncryptionChanged(uint16_t handle, bool on) {
    Link* link = FindLink(handle);
    if (link == nullptr) {
        return;
    }
    // SwitchRole refuses a link while this is set.
    link->encrypted = on;
    m_out.SendEvent(EventBuilder(kEvEncryptionChange).U8(kStatusSuccess).U16(handle).U8(on ? 1 : 0).Take());
}

void Controller::ChangeConnectionLinkKey(uint16_t op, std::span<const uint8_t> p) {
    Link* link = ConnectedLink(Handle12(p));
    if (link == nullptr) {
        return CommandStatus(op, kStatusUnknownConnection);
    }
    RunLmp(op, *link, link->key.has_value(), [this](Link& l) {
        // One key is drawn here and handed to both ends, since two draws would make the next
        // challenge fail. Each host is notified, but only the requesting one gets the completion
        // event, after its notification.
        const LinkKey key = NewLinkKey();
        l.peerController->LinkKeyChanged(l.peerHandle, key);
        LinkKeyChanged(l.handle, key);
        m_out.SendEvent(EventBuilder(kEvChangeLinkKeyComplete).U8(kStatusSuccess).U16(l.handle).Take());
    });
}

void Controller::LinkKeyChanged(uint16_t handle, const LinkKey& key) {
    Link* link = FindLink(handle);
    if (link == nullptr) {
        return;
    }
    link->key = key;
    KeyNotification(*link);
}

}  // namespace zeq::radio
