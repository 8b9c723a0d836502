// The access point's ISDN controllers on one DSS1 basic-rate line: two B channels, the line's
// own numbers (MSNs) and a switch that binds other numbers to terminals. Calls to an own number
// loop back in to the applications that listen; causes from the network reach the application
// as reasons 0x34xx.
#include <algorithm>
#include <ctime>
#include <fstream>
#include <utility>

#include "platform/base/byteorder.h"
#include "sim/accesspoint/access_point.h"

namespace zeq::accesspoint {
namespace {

constexpr uint8_t kApControllerBChannels = 2;
// Legs kept at once, those whose end an application has not answered yet included.
constexpr size_t kMaxLegs = 32;
constexpr uint16_t kInfoWrongState = 0x2001, kApControllerInfoIllegalController = 0x2002;
constexpr uint16_t kInfoB1 = 0x3001, kInfoB2 = 0x3002, kInfoB3 = 0x3003,
                   kInfoDataTooLong = 0x300C;
constexpr size_t kOctetsPerMs = 8;          // 64 kbit/s
constexpr uint8_t kIdleOctet = 0xFF;
constexpr size_t kTransparentBlock = 512;  // the octets of one bit-transparent DATA_B3_IND
// Reasons: Q.850 causes as 0x34xx, and the CAPI ones.
constexpr uint16_t kReasonNormal = 0, kReasonOtherApplication = 0x3304,
                   kCauseUnallocatedNumber = 0x3481, kCauseNormalClearing = 0x3490,
                   kCauseUserBusy = 0x3491, kCauseNoUserResponding = 0x3492,
                   kCauseCallRejected = 0x3495, kCauseInvalidNumberFormat = 0x349C,
                   kCauseNoChannel = 0x34A2;
// How long the network waits for the next digit of an incomplete number (DSS1's T302).
constexpr uint32_t kDigitTimeoutMs = 15000;
constexpr uint16_t kRejectBusy = 3;
constexpr uint32_t kDateTimeMask = 1u << 1;
constexpr uint16_t kDateTimeElement = 0x29;

// The digits of a party number: after the type octet, and for a calling number after the
// presentation octet too.
std::string Digits(const CapiStruct* number, size_t skip) {
    uint32_t length = 0;
    const uint8_t* body = Capi20_StructBody(number, &length);
    if (length <= skip) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(body + skip), length - skip);
}

// Whether the request's Sending complete says the number has all its digits.
bool SaysComplete(const CapiStruct* sendingComplete) {
    uint32_t length = 0;
    const uint8_t* body = Capi20_StructBody(sendingComplete, &length);
    return length >= 2 && zeq::ReadLe16(body) == 1;
}

Bytes PartyNumber(uint8_t type, std::optional<uint8_t> presentation, const std::string& digits) {
    Bytes number{0, type};
    if (presentation) {
        number.push_back(*presentation);
    }
    number.insert(number.end(), digits.begin(), digits.end());
    number[0] = static_cast<uint8_t>(number.size() - 1);
    return number;
}

// B1 1 (64 kbit/s bit-transparent), B2 1 (transparent), B3 0; B1 0 (64 kbit/s HDLC), B2 0
// (X.75) or 1, B3 0: 0 when the line carries them, else the info naming the first it does not.
uint16_t CheckProtocols(uint16_t b1, uint16_t b2, uint16_t b3) {
    if (b1 > 1) {
        return kInfoB1;
    }
    if (b2 > 1 || (b1 == 1 && b2 == 0)) {
        return kInfoB2;
    }
    return b3 != 0 ? kInfoB3 : 0;
}

}  // namespace

template <class Fill>
void AccessPoint::SendCapi(uint16_t applId, uint8_t command, uint8_t subcommand, uint16_t number,
                           uint32_t address, Fill fill) {
    CapiMessageState state;
    Capi20_InitHeader(&state, applId, command, subcommand, number, address);
    fill(state);
    Bytes message(kCapi20LargestMessage + kCapi20HeaderSize);
    Capi20_BuildMessage(&state, message.data());
    message.resize(zeq::ReadLe16(message.data()));
    Send(std::move(message));
}

Bytes DataB3Payload(uint16_t applId, uint8_t subcommand, uint16_t number, uint32_t ncci,
                    uint16_t handle, const Bytes& data) {
    CapiMessageState state;
    Capi20_InitHeader(&state, applId, kCapi20DataB3, subcommand, number, ncci);
    state.dataLength = static_cast<uint16_t>(data.size());
    state.dataHandle = handle;
    Bytes message(kCapi20LargestMessage + kCapi20HeaderSize);
    Capi20_BuildMessage(&state, message.data());
    message.resize(zeq::ReadLe16(message.data()));
    message.insert(message.end(), data.begin(), data.end());
    return message;
}

void AccessPoint::ConfirmBlock(uint16_t applId, uint16_t number, uint32_t ncci, uint16_t handle,
                               uint16_t info) {
    SendCapi(applId, kCapi20DataB3, kCapi20Conf, number, ncci, [=](CapiMessageState& s) {
        s.dataHandle = handle;
        s.info = info;
    });
}

void AccessPoint::Answer(const CapiMessageState& request, uint16_t info) {
    SendCapi(request.applId, request.command, kCapi20Conf, request.messageNumber, request.address,
             [info](CapiMessageState& s) { s.info = info; });
}

void AccessPoint::OnCapi(const uint8_t* payload, size_t size) {
    CapiMessageState m;
    Capi20_ParseMessage(&m, payload);
    switch (m.command << 8 | m.subcommand) {
        case kCapi20DataB3 << 8 | kCapi20Req: {
            const size_t length = zeq::ReadLe16(payload);
            OnDataB3Req(m, payload + length, size - length);
            return;
        }
        case kCapi20DataB3 << 8 | kCapi20Resp:
            if (Leg* leg = FindLeg(m.address)) {
                leg->channel.indicated.erase(m.dataHandle);
                Deliver(*leg);
            }
            return;
        case kCapi20ConnectB3 << 8 | kCapi20Req:
            OnConnectB3Req(m);
            return;
        case kCapi20ConnectB3 << 8 | kCapi20Resp:
            OnConnectB3Resp(m);
            return;
        case kCapi20DisconnectB3 << 8 | kCapi20Req:
            OnDisconnectB3Req(m);
            return;
        case kCapi20Listen << 8 | kCapi20Req:
            OnListenReq(m);
            return;
        case kCapi20Connect << 8 | kCapi20Req:
            OnConnectReq(m);
            return;
        case kCapi20Connect << 8 | kCapi20Resp:
            OnConnectResp(m);
            return;
        case kCapi20Disconnect << 8 | kCapi20Req:
            OnDisconnectReq(m);
            return;
        case kCapi20Disconnect << 8 | kCapi20Resp:
            if (Leg* leg = FindLeg(m.address); leg != nullptr && leg->awaitingResponses > 0 &&
                                                --leg->awaitingResponses == 0) {
                Forget(m.address);
            }
            return;
        case kCapi20Info << 8 | kCapi20Req:
            OnInfoReq(m);
            return;
        default:
            if (m.subcommand == kCapi20Req) {
                Answer(m, kInfoWrongState);
            }
            return;
    }
}

void AccessPoint::OnListenReq(const CapiMessageState& m) {
    const uint8_t controller = m.address & 0x7F;
    if (controller < 1 || controller > m_options.controllers) {
        Answer(m, kApControllerInfoIllegalController);
        return;
    }
    m_listeners[{m.applId, controller}] = Listener{m.infoMask, m.cipMask};
    Answer(m, 0);
}

AccessPoint::Leg* AccessPoint::NewLeg(uint8_t controller) {
    const size_t busy = static_cast<size_t>(std::count_if(
        m_calls.begin(), m_calls.end(), [](const auto& c) { return c.second.awaitingResponses == 0; }));
    if (busy >= kApControllerBChannels || m_calls.size() >= kMaxLegs) {
        return nullptr;
    }
    uint32_t plci = 0;
    do {
        plci = controller | uint32_t{m_nextLeg++} << 8;
        m_nextLeg = m_nextLeg == 0 ? 1 : m_nextLeg;
    } while (m_calls.count(plci) != 0);
    Leg& leg = m_calls[plci];
    leg.plci = plci;
    leg.controller = controller;
    return &leg;
}

AccessPoint::Leg* AccessPoint::FindLeg(uint32_t plci) {
    auto it = m_calls.find(plci & 0xFFFF);
    return it != m_calls.end() ? &it->second : nullptr;
}

void AccessPoint::Forget(uint32_t plci) {
    m_calls.erase(plci & 0xFFFF);
}

void AccessPoint::OnConnectReq(const CapiMessageState& m) {
    const uint8_t controller = m.address & 0x7F;
    if (controller < 1 || controller > m_options.controllers) {
        Answer(m, kApControllerInfoIllegalController);
        return;
    }
    if (const uint16_t info = CheckProtocols(m.b1Protocol, m.b2Protocol, m.b3Protocol)) {
        Answer(m, info);
        return;
    }
    Leg* leg = NewLeg(controller);
    if (leg == nullptr) {
        // No B channel: the network refuses the call, as it would on the line.
        const uint32_t plci = controller | 0xFF00u;
        SendCapi(m.applId, kCapi20Connect, kCapi20Conf, m.messageNumber, plci,
                 [](CapiMessageState& s) { s.info = 0; });
        SendCapi(m.applId, kCapi20Disconnect, kCapi20Ind, ++m_messageNumber, plci,
                 [](CapiMessageState& s) { s.reason = kCauseNoChannel; });
        return;
    }
    leg->applId = m.applId;
    leg->b1 = m.b1Protocol;
    leg->b2 = m.b2Protocol;
    leg->b3 = m.b3Protocol;
    leg->cipValue = m.cipValue;
    SendCapi(m.applId, kCapi20Connect, kCapi20Conf, m.messageNumber, leg->plci,
             [](CapiMessageState& s) { s.info = 0; });
    leg->from = Digits(m.callingPartyNumber, 2);
    if (leg->from.empty()) {
        leg->from = m_options.msns.empty() ? std::string{} : m_options.msns.front();
    }
    Route(*leg, Digits(m.calledPartyNumber, 1), SaysComplete(m.sendingComplete));
}

void AccessPoint::OnInfoReq(const CapiMessageState& m) {
    Leg* leg = FindLeg(m.address);
    if (leg == nullptr) {
        Answer(m, kApControllerInfoIllegalController);
        return;
    }
    Answer(m, 0);
    const std::string digits = Digits(m.calledPartyNumber, 1);
    if (leg->dialling && leg->applId == m.applId && !digits.empty()) {
        leg->dialling = false;
        Route(*leg, leg->dialled + digits, SaysComplete(m.sendingComplete));
    }
}

bool AccessPoint::BeginsANumber(const std::string& digits) const {
    const auto begins = [&](const std::string& number) {
        return number.size() > digits.size() && number.compare(0, digits.size(), digits) == 0;
    };
    return std::any_of(m_options.msns.begin(), m_options.msns.end(), begins) ||
           std::any_of(m_options.terminals.begin(), m_options.terminals.end(),
                       [&](const auto& t) { return begins(t.first); });
}

void AccessPoint::Route(Leg& leg, const std::string& to, bool complete) {
    const uint32_t plci = leg.plci;
    const bool ownNumber = std::find(m_options.msns.begin(), m_options.msns.end(), to) !=
                           m_options.msns.end();
    auto terminal = m_options.terminals.find(to);
    if (!ownNumber && terminal == m_options.terminals.end()) {
        if (complete || !BeginsANumber(to)) {
            Clear(plci, kCauseUnallocatedNumber);
            return;
        }
        leg.dialling = true;
        leg.dialled = to;
        leg.dialMsLeft = kDigitTimeoutMs;
        return;
    }
    if (ownNumber) {
        Leg* callee = NewLeg(leg.controller);
        if (callee == nullptr) {
            Clear(plci, kCauseNoChannel);
            return;
        }
        callee->peer = plci;
        callee->cipValue = leg.cipValue;
        leg.peer = callee->plci;
        Offer(*callee, leg.from, to);
        if (callee->offeredTo.empty()) {
            Forget(callee->plci);
            leg.peer = 0;
            Clear(plci, kCauseNoUserResponding);
        }
        return;
    }
    leg.terminal = terminal->second;
    switch (terminal->second.kind) {
        case TerminalKind::kBusy:
            Clear(plci, kCauseUserBusy);
            return;
        case TerminalKind::kReject:
            Clear(plci, kCauseCallRejected);
            return;
        case TerminalKind::kSilent:
            return;  // it rings until the caller gives up
        default:
            Activate(leg);
            return;
    }
}

void AccessPoint::RunDialTimers(uint32_t ms) {
    std::vector<uint32_t> expired;
    for (auto& [plci, leg] : m_calls) {
        if (leg.dialling) {
            leg.dialMsLeft -= std::min(leg.dialMsLeft, ms);
            if (leg.dialMsLeft == 0) {
                leg.dialling = false;
                expired.push_back(plci);
            }
        }
    }
    for (uint32_t plci : expired) {
        Clear(plci, kCauseInvalidNumberFormat);
    }
}

void AccessPoint::Offer(Leg& leg, const std::string& from, const std::string& to) {
    for (const auto& [key, listener] : m_listeners) {
        const bool wanted = (listener.cipMask & 1u) != 0 ||
                            (leg.cipValue < 32 && (listener.cipMask >> leg.cipValue & 1u) != 0);
        if (key.second != leg.controller || !wanted) {
            continue;
        }
        leg.offeredTo.push_back(key.first);
        const Bytes called = PartyNumber(0x80, std::nullopt, to);
        const Bytes calling = PartyNumber(0x00, 0x80, from);
        const uint16_t cip = leg.cipValue;
        SendCapi(key.first, kCapi20Connect, kCapi20Ind, ++m_messageNumber, leg.plci,
                 [&](CapiMessageState& s) {
                     s.cipValue = cip;
                     s.calledPartyNumber = called.data();
                     s.callingPartyNumber = calling.data();
                 });
    }
}

bool AccessPoint::Call(const std::string& from, const std::string& to) {
    if (std::find(m_options.msns.begin(), m_options.msns.end(), to) == m_options.msns.end()) {
        return false;
    }
    Leg* leg = NewLeg(1);
    if (leg == nullptr) {
        return false;
    }
    auto terminal = m_options.terminals.find(from);
    leg->terminal = terminal != m_options.terminals.end() ? terminal->second : Terminal{};
    Offer(*leg, from, to);
    if (leg->offeredTo.empty()) {
        Forget(leg->plci);
        return false;
    }
    return true;
}

void AccessPoint::OnConnectResp(const CapiMessageState& m) {
    Leg* leg = FindLeg(m.address);
    if (leg == nullptr || leg->applId != 0 ||
        std::find(leg->offeredTo.begin(), leg->offeredTo.end(), m.applId) == leg->offeredTo.end()) {
        return;
    }
    std::erase(leg->offeredTo, m.applId);
    if (m.reject != 0) {
        // The application's side of the offer ends; the call ends once nobody takes it.
        SendCapi(m.applId, kCapi20Disconnect, kCapi20Ind, ++m_messageNumber, leg->plci,
                 [](CapiMessageState& s) { s.reason = kReasonNormal; });
        if (leg->offeredTo.empty()) {
            const uint32_t peer = leg->peer;
            const uint16_t cause = m.reject == kRejectBusy ? kCauseUserBusy : kCauseCallRejected;
            leg->awaitingResponses = 1;
            leg->peer = 0;
            if (peer != 0) {
                FindLeg(peer)->peer = 0;
                Clear(peer, cause);
            }
        }
        return;
    }
    if (const uint16_t info = CheckProtocols(m.b1Protocol, m.b2Protocol, m.b3Protocol)) {
        // Taken with protocols the line does not carry: the call ends for it.
        SendCapi(m.applId, kCapi20Disconnect, kCapi20Ind, ++m_messageNumber, leg->plci,
                 [info](CapiMessageState& s) { s.reason = info; });
        leg->offeredTo.clear();
        leg->applId = m.applId;
        leg->awaitingResponses = 1;
        if (leg->peer != 0) {
            const uint32_t peer = std::exchange(leg->peer, 0);
            FindLeg(peer)->peer = 0;
            Clear(peer, kCauseCallRejected);
        }
        return;
    }
    leg->applId = m.applId;
    leg->b1 = m.b1Protocol;
    leg->b2 = m.b2Protocol;
    leg->b3 = m.b3Protocol;
    for (uint16_t other : std::exchange(leg->offeredTo, {})) {
        SendCapi(other, kCapi20Disconnect, kCapi20Ind, ++m_messageNumber, leg->plci,
                 [](CapiMessageState& s) { s.reason = kReasonOtherApplication; });
    }
    Activate(*leg);
    if (Leg* caller = leg->peer != 0 ? FindLeg(leg->peer) : nullptr) {
        Activate(*caller);
    }
}

void AccessPoint::Activate(Leg& leg) {
    leg.active = true;
    SendCapi(leg.applId, kCapi20ConnectActive, kCapi20Ind, ++m_messageNumber, leg.plci,
             [](CapiMessageState&) {});
    auto listener = m_listeners.find({leg.applId, leg.controller});
    if (listener == m_listeners.end() || (listener->second.infoMask & kDateTimeMask) == 0) {
        return;
    }
    // The network's date and time, as DSS1 sends it at the connection.
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    const Bytes element = {5, static_cast<uint8_t>(utc.tm_year % 100),
                           static_cast<uint8_t>(utc.tm_mon + 1), static_cast<uint8_t>(utc.tm_mday),
                           static_cast<uint8_t>(utc.tm_hour), static_cast<uint8_t>(utc.tm_min)};
    SendCapi(leg.applId, kCapi20Info, kCapi20Ind, ++m_messageNumber, leg.plci,
             [&](CapiMessageState& s) {
                 s.infoNumber = kDateTimeElement;
                 s.infoElement = element.data();
             });
}

void AccessPoint::Clear(uint32_t plci, uint16_t reason) {
    Leg* leg = FindLeg(plci);
    if (leg == nullptr || leg->awaitingResponses != 0) {
        return;
    }
    if (leg->ncci != 0) {
        ClearB3(*leg, kReasonNormal);
    }
    std::vector<uint16_t> told = leg->applId != 0 ? std::vector<uint16_t>{leg->applId}
                                                   : std::exchange(leg->offeredTo, {});
    for (uint16_t applId : told) {
        SendCapi(applId, kCapi20Disconnect, kCapi20Ind, ++m_messageNumber, leg->plci,
                 [reason](CapiMessageState& s) { s.reason = reason; });
    }
    leg->awaitingResponses = static_cast<uint32_t>(told.size());
    if (leg->terminal && leg->terminal->kind == TerminalKind::kLine) {
        leg->terminal->line->HungUp();
    }
    const uint32_t peer = std::exchange(leg->peer, 0);
    if (told.empty()) {
        Forget(plci);
    }
    if (peer != 0) {
        Clear(peer, kCauseNormalClearing);
    }
}

void AccessPoint::OnDisconnectReq(const CapiMessageState& m) {
    Leg* leg = FindLeg(m.address);
    if (leg == nullptr || leg->applId != m.applId || leg->awaitingResponses != 0) {
        Answer(m, kApControllerInfoIllegalController);
        return;
    }
    Answer(m, 0);
    Clear(m.address, kReasonNormal);
}

void AccessPoint::HangUp() {
    std::vector<uint32_t> plcis;
    for (const auto& [plci, leg] : m_calls) {
        plcis.push_back(plci);
    }
    for (uint32_t plci : plcis) {
        Clear(plci, kCauseNormalClearing);
    }
}

// ---- B3 connections and data

std::pair<uint16_t, uint16_t> AccessPoint::Limits(uint16_t applId) const {
    auto it = m_applications.find(applId);
    return it != m_applications.end() ? it->second : std::pair<uint16_t, uint16_t>{8, 2048};
}

void AccessPoint::OnConnectB3Req(const CapiMessageState& m) {
    Leg* leg = FindLeg(m.address);
    if (leg != nullptr && leg->applId == m.applId && leg->b3Offered) {
        // Both sides of a looped call asked at once: the request takes the offer.
        SendCapi(m.applId, kCapi20ConnectB3, kCapi20Conf, m.messageNumber, leg->ncci,
                 [](CapiMessageState& s) { s.info = 0; });
        AcceptB3(*leg);
        return;
    }
    if (leg == nullptr || leg->applId != m.applId || !leg->active || leg->ncci != 0) {
        Answer(m, leg == nullptr ? kApControllerInfoIllegalController : kInfoWrongState);
        return;
    }
    leg->ncci = leg->plci | 1u << 16;
    SendCapi(m.applId, kCapi20ConnectB3, kCapi20Conf, m.messageNumber, leg->ncci,
             [](CapiMessageState& s) { s.info = 0; });
    Leg* peer = leg->peer != 0 ? FindLeg(leg->peer) : nullptr;
    if (peer == nullptr) {
        ActivateB3(*leg);  // a terminal takes it at once
        return;
    }
    peer->ncci = peer->plci | 1u << 16;
    peer->b3Offered = true;
    SendCapi(peer->applId, kCapi20ConnectB3, kCapi20Ind, ++m_messageNumber, peer->ncci,
             [](CapiMessageState&) {});
}

void AccessPoint::AcceptB3(Leg& leg) {
    leg.b3Offered = false;
    ActivateB3(leg);
    Leg* peer = leg.peer != 0 ? FindLeg(leg.peer) : nullptr;
    if (peer != nullptr && peer->ncci != 0) {
        ActivateB3(*peer);
    }
}

void AccessPoint::OnConnectB3Resp(const CapiMessageState& m) {
    Leg* leg = FindLeg(m.address);
    if (leg == nullptr || leg->applId != m.applId || leg->ncci != m.address || leg->channel.active) {
        return;
    }
    if (m.reject != 0) {
        Leg* peer = leg->peer != 0 ? FindLeg(leg->peer) : nullptr;
        ClearB3(*leg, kReasonNormal);
        if (peer != nullptr && peer->ncci != 0) {
            ClearB3(*peer, kCauseCallRejected);
        }
        return;
    }
    AcceptB3(*leg);
}

void AccessPoint::ActivateB3(Leg& leg) {
    leg.channel.active = true;
    SendCapi(leg.applId, kCapi20ConnectB3Active, kCapi20Ind, ++m_messageNumber, leg.ncci,
             [](CapiMessageState&) {});
}

void AccessPoint::ClearB3(Leg& leg, uint16_t reason) {
    // Blocks that never went on the line are not reported as sent.
    for (const Leg::Block& block : leg.channel.transmit) {
        ConfirmBlock(leg.applId, block.number, leg.ncci, block.handle, kInfoWrongState);
    }
    SendCapi(leg.applId, kCapi20DisconnectB3, kCapi20Ind, ++m_messageNumber, leg.ncci,
             [reason](CapiMessageState& s) { s.reasonB3 = reason; });
    leg.ncci = 0;
    leg.b3Offered = false;
    leg.channel = {};
}

void AccessPoint::OnDisconnectB3Req(const CapiMessageState& m) {
    Leg* leg = FindLeg(m.address);
    if (leg == nullptr || leg->applId != m.applId || leg->ncci != m.address) {
        Answer(m, kApControllerInfoIllegalController);
        return;
    }
    Answer(m, 0);
    Leg* peer = leg->peer != 0 ? FindLeg(leg->peer) : nullptr;
    ClearB3(*leg, kReasonNormal);
    if (peer != nullptr && peer->ncci != 0) {
        ClearB3(*peer, kReasonNormal);
    }
}

void AccessPoint::OnDataB3Req(const CapiMessageState& m, const uint8_t* data, size_t size) {
    Leg* leg = FindLeg(m.address);
    if (leg == nullptr || leg->applId != m.applId || leg->ncci != m.address || !leg->channel.active) {
        ConfirmBlock(m.applId, m.messageNumber, m.address, m.dataHandle, kApControllerInfoIllegalController);
        return;
    }
    if (m.dataLength != size || size > Limits(m.applId).second) {
        ConfirmBlock(m.applId, m.messageNumber, m.address, m.dataHandle, kInfoDataTooLong);
        return;
    }
    leg->channel.transmit.push_back(Leg::Block{Bytes(data, data + size), m.dataHandle, m.messageNumber, 0});
    leg->channel.waitedMs = 0;
}

void AccessPoint::Advance(uint32_t ms) {
    RunDialTimers(ms);
    for (auto& [plci, leg] : m_calls) {
        if (leg.channel.active) {
            if (const size_t octets = DueOctets(leg, size_t{ms} * kOctetsPerMs)) {
                RunChannel(leg, octets);
            }
        } else if (leg.active) {
            RunIdleLine(leg, size_t{ms} * kOctetsPerMs);
        }
    }
    for (auto& [plci, leg] : m_calls) {
        if (leg.channel.active) {
            Deliver(leg);
        }
    }
}

void AccessPoint::RunChannel(Leg& leg, size_t octets) {
    leg.channel.toLine.clear();
    // Towards the far end: the application's blocks, idle octets on underrun when transparent.
    size_t budget = octets;
    while (budget > 0 && !leg.channel.transmit.empty()) {
        Leg::Block& block = leg.channel.transmit.front();
        const size_t part = std::min(budget, block.data.size() - block.sent);
        if (leg.Transparent()) {
            ToFarEnd(leg, block.data.data() + block.sent, part, false);
        }
        block.sent += part;
        budget -= part;
        if (block.sent < block.data.size()) {
            break;
        }
        if (!leg.Transparent()) {
            ToFarEnd(leg, block.data.data(), block.data.size(), true);
        }
        ConfirmBlock(leg.applId, block.number, leg.ncci, block.handle, 0);
        leg.channel.transmit.pop_front();
    }
    leg.channel.sending = leg.channel.sending || budget < octets;
    if (budget > 0 && leg.Transparent()) {
        if (leg.channel.sending) {
            m_underruns += budget;
        }
        const Bytes idle(budget, kIdleOctet);
        ToFarEnd(leg, idle.data(), idle.size(), false);
    }
    // A line terminal answers what it heard with as many octets.
    if (leg.terminal && leg.terminal->kind == TerminalKind::kLine && leg.Transparent()) {
        Bytes spoken(octets, kIdleOctet);
        leg.channel.toLine.resize(octets, kIdleOctet);
        leg.terminal->line->Exchange(leg.channel.toLine.data(), spoken.data(), octets);
        leg.channel.received.insert(leg.channel.received.end(), spoken.begin(), spoken.end());
    }
    // From a source terminal: its file, as fast as the line goes.
    if (leg.terminal && leg.terminal->kind == TerminalKind::kSource) {
        std::ifstream file(leg.terminal->file, std::ios::binary);
        file.seekg(static_cast<std::streamoff>(leg.channel.sourceOffset));
        Bytes chunk(octets);
        file.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
        chunk.resize(static_cast<size_t>(file.gcount()));
        leg.channel.sourceOffset += chunk.size();
        if (leg.Transparent()) {
            chunk.resize(octets, kIdleOctet);
            leg.channel.received.insert(leg.channel.received.end(), chunk.begin(), chunk.end());
        } else if (!chunk.empty()) {
            leg.channel.frames.push_back(std::move(chunk));
        }
    }
}

size_t AccessPoint::DueOctets(Leg& leg, size_t octets) {
    // Past the limit the line no longer waits, until the application's next block comes.
    if (m_options.lineWaitMs == 0 || !leg.Transparent() || !leg.channel.sending ||
        leg.channel.waitedMs > m_options.lineWaitMs) {
        return octets;
    }
    size_t queued = 0;
    for (auto block = leg.channel.transmit.begin(); block != leg.channel.transmit.end() && queued < octets; ++block) {
        queued += block->data.size() - block->sent;
    }
    const size_t missing = octets - std::min(queued, octets);
    const auto late = static_cast<uint32_t>((missing + kOctetsPerMs - 1) / kOctetsPerMs);
    if (late == 0) {
        return octets;
    }
    if (leg.channel.waitedMs + late > m_options.lineWaitMs) {
        leg.channel.waitedMs = m_options.lineWaitMs + 1;  // waited long enough: the line runs on
        return octets;
    }
    // The line stands still while it waits: the time waited is lost, not made up later.
    leg.channel.waitedMs += late;
    return queued;
}

void AccessPoint::RunIdleLine(Leg& leg, size_t octets) {
    // A line terminal's B channel runs while the call does, B3 connection or not: what it says
    // meanwhile is lost, what it hears is silence.
    if (leg.terminal && leg.terminal->kind == TerminalKind::kLine) {
        const Bytes idle(octets, kIdleOctet);
        Bytes spoken(octets, kIdleOctet);
        leg.terminal->line->Exchange(idle.data(), spoken.data(), octets);
    }
}

void AccessPoint::ToFarEnd(Leg& leg, const uint8_t* data, size_t size, bool frame) {
    Leg* target = nullptr;
    if (leg.peer != 0) {
        target = FindLeg(leg.peer);
        if (target != nullptr && !target->channel.active) {
            target = nullptr;
        }
    } else if (leg.terminal && leg.terminal->kind == TerminalKind::kEcho) {
        target = &leg;
    } else if (leg.terminal && leg.terminal->kind == TerminalKind::kLine) {
        leg.channel.toLine.insert(leg.channel.toLine.end(), data, data + size);
        return;
    } else if (leg.terminal && leg.terminal->kind == TerminalKind::kSink) {
        std::ofstream(leg.terminal->file, std::ios::binary | std::ios::app)
            .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        return;
    }
    if (target == nullptr) {
        return;
    }
    if (frame) {
        target->channel.frames.emplace_back(data, data + size);
    } else {
        target->channel.received.insert(target->channel.received.end(), data, data + size);
    }
}

void AccessPoint::Deliver(Leg& leg) {
    const auto [blocks, length] = Limits(leg.applId);
    const size_t blockSize = std::min<size_t>(length, kTransparentBlock);
    while (leg.channel.indicated.size() < blocks) {
        Bytes data;
        if (leg.Transparent() && leg.channel.received.size() >= blockSize) {
            data.assign(leg.channel.received.begin(), leg.channel.received.begin() + static_cast<long>(blockSize));
            leg.channel.received.erase(leg.channel.received.begin(), leg.channel.received.begin() + static_cast<long>(blockSize));
        } else if (!leg.Transparent() && !leg.channel.frames.empty()) {
            data = std::move(leg.channel.frames.front());
            leg.channel.frames.pop_front();
        } else {
            break;
        }
        const uint16_t handle = leg.channel.nextHandle++;
        leg.channel.indicated.insert(handle);
        m_output.push_back(
            DataB3Payload(leg.applId, kCapi20Ind, ++m_messageNumber, leg.ncci, handle, data));
    }
    // A transparent channel the application does not keep up with loses its oldest octets.
    const size_t keep = size_t{blocks} * blockSize * 2;
    if (leg.channel.received.size() > keep) {
        m_overruns += leg.channel.received.size() - keep;
        leg.channel.received.erase(leg.channel.received.begin(),
                           leg.channel.received.end() - static_cast<long>(keep));
    }
}

}  // namespace zeq::accesspoint
