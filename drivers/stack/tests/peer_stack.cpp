#include "drivers/stack/tests/peer_stack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "drivers/stack/tests/peer_fixture.h"
#include "platform/base/byteorder.h"

namespace zeq::stack::test {

namespace {

constexpr UCHAR kH4Command = 1, kH4Event = 4;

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

std::optional<Bytes> BtvirtPeerHost::NextEvent() {
    if (m_events.empty()) {
        for (Bytes& packet : m_socket->Take()) {
            m_snoop.Write(packet, true);
            if (packet[0] == kH4Event)
                m_events.emplace_back(packet.begin() + 1, packet.end());
        }
    }
    if (m_events.empty())
        return std::nullopt;
    Bytes event = std::move(m_events.front());
    m_events.pop_front();
    return event;
}

PeerStack::PeerStack(PeerHost& host, const Identity& identity)
    : pin(identity.pin), m_host(host), m_identity(identity) {}

void PeerStack::Start() {
    Send(0x0C03, {});
    Send(0x1009, {});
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
            if (e[5] != 0)
                failedCommands.push_back(ReadLe16(&e[3]));
            else if (ReadLe16(&e[3]) == 0x1009)
                address = AddressAt(e, 6);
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
        case 0x05:  // Disconnection Complete
            handle.reset();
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

}  // namespace zeq::stack::test
