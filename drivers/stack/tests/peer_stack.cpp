#include "drivers/stack/tests/peer_stack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "drivers/stack/tests/le_bytes.h"
#include "drivers/stack/tests/tshark_capture.h"
#include "platform/base/byteorder.h"

namespace zeq::stack::test {

namespace {

constexpr UCHAR kH4Command = 1, kH4Acl = 2, kH4Event = 4;
constexpr uint16_t kSignallingCid = 0x0001;

Address AddressAt(const Bytes& event, size_t at) {
    Address a{};
    std::memcpy(a.data(), &event[at], a.size());
    return a;
}

}  // namespace

PeerHost::PeerHost(const std::string& captureName)
    : m_path(m_folder.Capture(captureName)), m_snoop(m_path) {}

PeerHost::~PeerHost() = default;

void PeerHost::ExpectCleanCapture() {
    m_snoop.Close();
    EXPECT_GT(m_snoop.Count(), 0u);
    EXPECT_EQ(TsharkFrames(m_path), static_cast<long>(m_snoop.Count())) << m_path;
    ExpectOwnerOnly(m_path);
}

RadioPeerHost::RadioPeerHost(radio::Adapter& adapter)
    : PeerHost("peer"), m_host(adapter, &m_snoop) {
    m_host.Configure();
}

BtvirtPeerHost::BtvirtPeerHost(std::unique_ptr<H4Socket> socket)
    : PeerHost("peer"), m_socket(std::move(socket)) {}

void BtvirtPeerHost::Command(uint16_t opcode, const Bytes& parameters) {
    Bytes packet{kH4Command, static_cast<UCHAR>(opcode), static_cast<UCHAR>(opcode >> 8),
                 static_cast<UCHAR>(parameters.size())};
    packet.insert(packet.end(), parameters.begin(), parameters.end());
    m_snoop.Write(packet, false);
    m_socket->Send(packet);
}

void BtvirtPeerHost::Take() {
    if (!m_events.empty() || !m_acl.empty())
        return;
    for (Bytes& packet : m_socket->Take()) {
        m_snoop.Write(packet, true);
        if (packet[0] == kH4Event)
            m_events.emplace_back(packet.begin() + 1, packet.end());
        else if (packet[0] == kH4Acl)
            m_acl.emplace_back(packet.begin() + 1, packet.end());
    }
}

namespace {

std::optional<Bytes> PopFront(std::deque<Bytes>& queue) {
    if (queue.empty())
        return std::nullopt;
    Bytes front = std::move(queue.front());
    queue.pop_front();
    return front;
}

}  // namespace

std::optional<Bytes> BtvirtPeerHost::NextEvent() {
    Take();
    return PopFront(m_events);
}

void BtvirtPeerHost::Acl(uint16_t handle, uint8_t boundary, const Bytes& data) {
    Bytes packet = Bytes{kH4Acl} + Le16s({static_cast<uint32_t>(handle | (boundary & 3) << 12), data.size()});
    packet.insert(packet.end(), data.begin(), data.end());
    m_snoop.Write(packet, false);
    m_socket->Send(packet);
}

std::optional<Bytes> BtvirtPeerHost::NextAcl() {
    Take();
    return PopFront(m_acl);
}

PeerStack::PeerStack(PeerHost& host, const Identity& identity)
    : pin(identity.pin), m_host(host), m_identity(identity) {}

void PeerStack::Start() {
    Send(0x0C03, {});
    Send(0x1009, {});
    Send(0x1005, {});
    Bytes name(248, 0);
    std::memcpy(name.data(), m_identity.name.data(),
                std::min<size_t>(m_identity.name.size(), name.size()));
    Send(0x0C13, name);
    const uint32_t cod = m_identity.classOfDevice;
    Send(0x0C24,
         {static_cast<UCHAR>(cod), static_cast<UCHAR>(cod >> 8), static_cast<UCHAR>(cod >> 16)});
    Send(0x0C1A, {3});  // inquiry and page scan
}

void PeerStack::Send(uint16_t opcode, const Bytes& parameters) {
    ++outstanding;
    m_host.Command(opcode, parameters);
}

void PeerStack::Connect(const Address& to) {
    Bytes parameters(to.begin(), to.end());
    parameters.insert(parameters.end(), {0x18, 0xCC, 0x01, 0x00, 0x00, 0x00, 0x01});
    Send(0x0405, parameters);
}

bool PeerStack::Serve() {
    bool any = false;
    while (std::optional<Bytes> event = m_host.NextEvent()) {
        Handle(*event);
        any = true;
    }
    while (std::optional<Bytes> packet = m_host.NextAcl()) {
        ReceiveAcl(*packet);
        any = true;
    }
    Flush();
    return any;
}

void PeerStack::AnswerPin(Bytes reply) {
    if (pinAnswer == PinAnswer::kHangUp && handle) {
        Send(0x0406, {static_cast<UCHAR>(*handle), static_cast<UCHAR>(*handle >> 8), 0x13});
    } else if (pinAnswer == PinAnswer::kNegative) {
        Send(0x040E, reply);
    } else if (pinAnswer == PinAnswer::kPin) {
        reply.push_back(static_cast<UCHAR>(pin.size()));
        reply.insert(reply.end(), pin.begin(), pin.end());
        reply.resize(6 + 1 + 16, 0);
        Send(0x040D, reply);
    }
}

void PeerStack::Handle(const Bytes& e) {
    switch (e[0]) {
        case 0x0E:  // Command Complete
            --outstanding;
            if (e[5] != 0) {
                failedCommands.push_back(ReadLe16(&e[3]));
            } else if (ReadLe16(&e[3]) == 0x1009) {
                address = AddressAt(e, 6);
            } else if (ReadLe16(&e[3]) == 0x1005) {
                aclLength = ReadLe16(&e[6]);
                aclCount = ReadLe16(&e[9]);
                m_credits = aclCount;
            }
            break;
        case 0x0F:  // Command Status
            --outstanding;
            if (e[2] != 0)
                failedCommands.push_back(ReadLe16(&e[4]));
            break;
        case 0x04: {  // Connection Request: accept, staying slave, or reject
            Bytes answer(e.begin() + 2, e.begin() + 8);
            answer.push_back(rejectReason != 0 ? rejectReason : 1);
            Send(rejectReason != 0 ? 0x040A : 0x0409, answer);
            break;
        }
        case 0x03:  // Connection Complete
            if (e[2] == 0 && e[11] == 1)
                handle = ReadLe16(&e[3]);
            break;
        case 0x05:  // Disconnection Complete: what was on the link is gone
            handle.reset();
            channels.clear();
            m_collected.clear();
            m_outgoing.clear();
            m_credits = aclCount;
            break;
        case 0x13:  // Number Of Completed Packets: (handle, count) entries
            for (size_t i = 0; i < e[2] && 3 + 4 * i + 4 <= e.size(); ++i) {
                if (handle && ReadLe16(&e[3 + 4 * i]) == *handle)
                    m_credits = static_cast<uint16_t>(m_credits + ReadLe16(&e[5 + 4 * i]));
            }
            break;
        case 0x16:  // PIN Code Request
            ++pinRequests;
            AnswerPin(Bytes(e.begin() + 2, e.begin() + 8));
            break;
        case 0x17: {  // Link Key Request
            Bytes reply(e.begin() + 2, e.begin() + 8);
            auto key = keys.find(AddressAt(e, 2));
            if (key == keys.end()) {
                Send(0x040C, reply);
            } else {
                reply.insert(reply.end(), key->second.begin(), key->second.end());
                Send(0x040B, reply);
            }
            break;
        }
        case 0x18:  // Link Key Notification
            keys[AddressAt(e, 2)] = Bytes(e.begin() + 8, e.begin() + 24);
            break;
        default:
            break;
    }
}

// ---- L2CAP

void PeerStack::ReceiveAcl(const Bytes& packet) {
    if (packet.size() < 4)
        return;
    const UCHAR boundary = (packet[1] >> 4) & 3;
    if (boundary == 2)
        m_collected.clear();
    m_collected.insert(m_collected.end(), packet.begin() + 4, packet.end());
    if (m_collected.size() < 4 || ReadLe16(&m_collected[0]) + 4u > m_collected.size())
        return;
    Bytes frame = std::move(m_collected);
    m_collected.clear();
    if (ReadLe16(&frame[0]) + 4u == frame.size())
        ReceiveFrame(frame);
}

void PeerStack::ReceiveFrame(const Bytes& frame) {
    const uint16_t cid = ReadLe16(&frame[2]);
    if (cid != kSignallingCid) {
        auto channel = channels.find(cid);
        if (channel != channels.end())
            channel->second.frames.emplace_back(frame.begin() + 4, frame.end());
        return;
    }
    for (size_t at = 4; at + 4 <= frame.size();) {
        const size_t length = ReadLe16(&frame[at + 2]);
        if (at + 4 + length > frame.size())
            return;
        PeerSignal signal{frame[at], frame[at + 1], Bytes(frame.begin() + at + 4, frame.begin() + at + 4 + length)};
        at += 4 + length;
        received.push_back(signal);
        Answer(signal);
    }
}

void PeerStack::Answer(const PeerSignal& signal) {
    const Bytes& d = signal.data;
    auto field = [&d](size_t i) -> uint16_t { return d.size() >= 2 * i + 2 ? ReadLe16(&d[2 * i]) : 0; };
    switch (signal.code) {
        case 2: {  // Connection Request: PSM, source CID
            if (!l2cap.connect)
                break;
            const uint16_t result = *l2cap.connect;
            const uint16_t local = result <= 1 ? m_nextCid++ : 0;
            if (local != 0) {
                channels[local].remote = field(1);
                channels[local].psm = field(0);
            }
            SendSignal(3, signal.identifier, Le16s({local, field(1), result, l2cap.connectStatus}));
            if (result == 0 && l2cap.configureWhenConnected)
                ConfigureChannel(local);
            break;
        }
        case 3: {  // Connection Response: destination CID, source CID, result, status
            auto channel = channels.find(field(1));
            if (channel == channels.end())
                break;
            if (field(2) >= 2) {
                channels.erase(channel);
            } else if (field(2) == 0) {
                channel->second.remote = field(0);
                if (l2cap.configureWhenConnected)
                    ConfigureChannel(channel->first);
            }
            break;
        }
        case 4: {  // Configuration Request: destination CID, flags, options
            auto channel = channels.find(field(0));
            if (channel == channels.end() || !l2cap.configure)
                break;
            SendSignal(5, signal.identifier, Le16s({channel->second.remote, 0, *l2cap.configure}));
            channel->second.configuredIn = *l2cap.configure == 0;
            break;
        }
        case 5: {  // Configuration Response: source CID, flags, result
            auto channel = channels.find(field(0));
            if (channel != channels.end())
                channel->second.configuredOut = field(2) == 0;
            break;
        }
        case 6:  // Disconnection Request: destination CID, source CID
            if (l2cap.disconnect) {
                SendSignal(7, signal.identifier, Le16s({field(0), field(1)}));
                channels.erase(field(0));
            }
            break;
        case 7:  // Disconnection Response: destination CID, source CID
            channels.erase(field(1));
            break;
        case 8:  // Echo Request
            SendSignal(9, signal.identifier, d);
            break;
        case 10:  // Information Request: not supported
            SendSignal(11, signal.identifier, Le16s({field(0), 1}));
            break;
        default:
            break;
    }
}

uint8_t PeerStack::NextIdentifier() {
    m_identifier = static_cast<uint8_t>(m_identifier == 255 ? 1 : m_identifier + 1);
    return m_identifier;
}

void PeerStack::SendSignal(uint8_t code, uint8_t identifier, const Bytes& data) {
    Bytes command{code, identifier};
    command = command + Le16s({data.size()});
    command.insert(command.end(), data.begin(), data.end());
    SendFrame(kSignallingCid, command);
}

void PeerStack::SendFrame(uint16_t cid, const Bytes& payload) {
    Bytes frame = Le16s({payload.size(), cid});
    frame.insert(frame.end(), payload.begin(), payload.end());
    const size_t piece = aclLength != 0 ? aclLength : frame.size();
    for (size_t at = 0; at < frame.size(); at += piece) {
        const size_t end = std::min(frame.size(), at + piece);
        m_outgoing.emplace_back(at == 0 ? 2 : 1, Bytes(frame.begin() + at, frame.begin() + end));
    }
    Flush();
}

void PeerStack::Flush() {
    while (handle && m_credits > 0 && !m_outgoing.empty()) {
        m_host.Acl(*handle, m_outgoing.front().first, m_outgoing.front().second);
        m_outgoing.pop_front();
        --m_credits;
    }
}

uint16_t PeerStack::OpenChannel(uint16_t psm) {
    const uint16_t local = m_nextCid++;
    channels[local].psm = psm;
    SendSignal(2, NextIdentifier(), Le16s({psm, local}));
    return local;
}

void PeerStack::ConfigureChannel(uint16_t local) {
    SendSignal(4, NextIdentifier(), Le16s({channels[local].remote, 0}) + Bytes{1, 2} + Le16s({l2cap.mtu}));
}

void PeerStack::CloseChannel(uint16_t local) {
    SendSignal(6, NextIdentifier(), Le16s({channels[local].remote, local}));
}

void PeerStack::Echo(const Bytes& data) { SendSignal(8, NextIdentifier(), data); }

void PeerStack::Information(uint16_t type) { SendSignal(10, NextIdentifier(), Le16s({type})); }

void PeerStack::SendData(uint16_t local, const Bytes& payload) { SendFrame(channels[local].remote, payload); }

bool PeerStack::Open(uint16_t local) const {
    auto channel = channels.find(local);
    return channel != channels.end() && channel->second.configuredIn && channel->second.configuredOut;
}

}  // namespace zeq::stack::test
