#include "drivers/stack/l2cap/tests/l2cap_fixture.h"

#include <cstring>

#include "drivers/stack/hci/hci_events.h"
#include "drivers/stack/hm/hm_command.h"
#include "drivers/stack/hm/hm_event.h"
#include "drivers/stack/l2cap/l2cap_data.h"
#include "platform/base/byteorder.h"

namespace zeq::stack::test {

const BdAddr kPeer{{0x01, 0x02, 0x03, 0x04, 0x05, 0x06}};
const BdAddr kOtherPeer{{0x11, 0x12, 0x13, 0x14, 0x15, 0x16}};

namespace {

struct Protocol {
    std::vector<Callback> calls;
    Answers answers;
    std::map<L2capChannel*, std::deque<BtPacket*>> outgoing;
};
Protocol g_protocol;

void Record(uint32_t slot, L2capChannel* channel, std::vector<uint32_t> values, const L2capQos* qos = nullptr) {
    Callback call{slot, channel, std::move(values), {}, std::nullopt};
    if (qos != nullptr) {
        call.Qos = *qos;
    }
    g_protocol.calls.push_back(std::move(call));
}

const PsmCallbacks kRecorder = {
    [](const BdAddr* address, L2capChannel* channel, uint32_t identifier, uint32_t psm) {
        Record(1, channel, {identifier, psm, address->b[0]});
        if (g_protocol.answers.Connect) {
            L2ca_ConnectRsp(channel, identifier, *g_protocol.answers.Connect, 0);
        }
    },
    [](L2capChannel* channel, uint32_t user, uint32_t result, uint32_t status, uint32_t reserved) {
        Record(2, channel, {user, result, status, reserved});
        if (result == 0 && g_protocol.answers.ConfigureOnConnect) {
            L2ca_ConfigReq(channel, 0, 672, L2CAP_OPTION_ABSENT, nullptr);
        }
    },
    [](L2capChannel* channel, uint32_t identifier, uint32_t flags, uint32_t mtu, uint32_t flush,
       const L2capQos* qos) {
        Record(3, channel, {identifier, flags, mtu, flush}, qos);
        if (g_protocol.answers.Configure) {
            L2ca_ConfigRsp(channel, identifier, 0, *g_protocol.answers.Configure, L2CAP_OPTION_ABSENT,
                           L2CAP_OPTION_ABSENT, nullptr);
        }
    },
    [](L2capChannel* channel, uint32_t flags, uint32_t result, uint32_t mtu, uint32_t flush, const L2capQos* qos) {
        Record(4, channel, {flags, result, mtu, flush}, qos);
    },
    [](L2capChannel* channel, uint32_t identifier, uint32_t reason) {
        Record(5, channel, {identifier, reason});
        if (g_protocol.answers.Disconnect) {
            L2ca_DisconnectRsp(channel, identifier);
        }
    },
    [](L2capChannel* channel) { Record(6, channel, {}); },
    [](L2capChannel* channel, uint32_t kind) { Record(7, channel, {kind}); },
    [](const BdAddr* address) { Record(8, nullptr, {address->b[0]}); },
    [](L2capChannel* channel, uint32_t length, const uint8_t* data) {
        Record(9, channel, {length});
        g_protocol.calls.back().Data.assign(data, data + length);
    },
    [](L2capChannel* channel, BtPacket** packet) {
        Record(10, channel, {});
        std::deque<BtPacket*>& queue = g_protocol.outgoing[channel];
        if (!queue.empty()) {
            *packet = queue.front();
            queue.pop_front();
        }
    },
};

void DispatchEvent(const UCHAR* event, ULONG length) { Hci_EventDispatch(event, length); }

}  // namespace

void L2capTest::SetUp() {
    HmFixture::SetUp();
    g_protocol = {};
    Hm_SetLayers({.CommandProcessor = Hm_CommandProcessor,
                  .EventProcessor = Hm_EventProcessor,
                  .AclReceive = L2cap_AclReceive,
                  .L2capLinkUp = L2cap_LinkUp,
                  .L2capLinkDown = L2cap_LinkDown});
    Hci_SetReceivers({DispatchEvent, Hm_AclDataIn, nullptr, nullptr});
    Hci_SetAclSentNotice(L2cap_AclSent);
    HciEventTargets targets{};
    targets.L2capLower = L2cap_LowerEvent;
    Hci_SetEventTargets(targets);
    const uint16_t length = AclLength();
    const uint16_t count = AclCount();
    g_controller.Results[0x1005] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8), 64,
                                    static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8), 8, 0};
    L2cap_Init(4096);
    ASSERT_EQ(L2cap_Start(), 0);
    RunAll();
    ASSERT_TRUE(L2cap_Layer().Started);
    g_controller.Sent.clear();
}

void L2capTest::TearDown() {
    L2cap_Exit();
    for (auto& [channel, queue] : g_protocol.outgoing) {
        for (BtPacket* packet : queue) {
            Bt_FreePacket(packet);
        }
    }
    g_protocol = {};
    Hci_SetEventTargets({});
    Hci_SetAclSentNotice(nullptr);
    HmFixture::TearDown();
}

PsmRegistration* L2capTest::Register(uint32_t psm) {
    PsmRegistration* registration = nullptr;
    EXPECT_EQ(L2cap_RegisterPsm(psm, kRecorder, &registration), 0u);
    if (m_registration == nullptr) {
        m_registration = registration;
    }
    return registration;
}

std::vector<Callback>& L2capTest::Calls() { return g_protocol.calls; }

std::vector<uint32_t> L2capTest::TakeSlots() {
    std::vector<uint32_t> slots;
    for (const Callback& c : g_protocol.calls) {
        slots.push_back(c.Slot);
    }
    g_protocol.calls.clear();
    return slots;
}

Answers& L2capTest::Answer() { return g_protocol.answers; }

std::deque<BtPacket*>& L2capTest::Outgoing(L2capChannel* channel) { return g_protocol.outgoing[channel]; }

Bytes L2capTest::Pattern(uint32_t length, uint8_t seed) {
    Bytes bytes(length);
    for (uint32_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    }
    return bytes;
}

BtPacket* L2capTest::Packet(uint32_t length, uint8_t seed) {
    BtPacket* packet = Bt_AllocPacket();
    auto* buffer = static_cast<uint8_t*>(Os_Alloc(length == 0 ? 1 : length));
    const Bytes pattern = Pattern(length, seed);
    std::memcpy(buffer, pattern.data(), length);
    packet->first = {length, buffer};
    packet->owner = buffer;
    packet->release = Os_Free;
    return packet;
}

void L2capTest::LinkUp(uint32_t handle, const BdAddr& address) { L2cap_LinkUp(0, handle, address, 0); }

void L2capTest::Fragment(const Bytes& data, uint32_t boundary, uint32_t handle) {
    L2cap_AclReceive(handle, boundary, 0, data.data(), static_cast<uint32_t>(data.size()));
}

void L2capTest::Frame(uint32_t cid, const Bytes& payload, uint32_t handle) {
    Fragment(Le16s({static_cast<uint32_t>(payload.size()), cid}) + payload, 2, handle);
}

void L2capTest::Signal(uint32_t code, uint32_t identifier, const Bytes& data, uint32_t handle) {
    Bytes command{static_cast<uint8_t>(code), static_cast<uint8_t>(identifier)};
    Frame(L2CAP_SIGNALLING_CID, command + Le16s({static_cast<uint32_t>(data.size())}) + data, handle);
}

void L2capTest::Completed(const std::vector<std::pair<uint16_t, uint16_t>>& entries) {
    Bytes event{0x13, static_cast<uint8_t>(1 + 4 * entries.size()), static_cast<uint8_t>(entries.size())};
    for (const auto& [handle, count] : entries) {
        event = event + Le16s({handle, count});
    }
    Hci_EventDispatch(event.data(), static_cast<uint32_t>(event.size()));
}

void L2capTest::Pump() {
    for (int i = 0; i < 1000; ++i) {
        bool moved = L2cap_Run() != 0;
        while (!holdAclOut && Usb().InFlightCount(kAclDataOut) != 0) {
            Usb().CompleteOldest(kAclDataOut);  // may tell L2CAP to send again
            moved = true;
        }
        if (!moved) {
            return;
        }
    }
    ADD_FAILURE() << "L2CAP did not come to rest";
}

void L2capTest::Exchange(uint32_t handle) {
    for (size_t credited = Usb().sent[kAclDataOut].size();;) {
        Pump();
        const size_t sent = Usb().sent[kAclDataOut].size();
        if (sent == credited) {
            return;
        }
        Completed({{static_cast<uint16_t>(handle), static_cast<uint16_t>(sent - credited)}});
        credited = sent;
    }
}

std::vector<SentAcl> L2capTest::TakeSent() {
    std::vector<SentAcl> sent;
    for (const Bytes& packet : Usb().sent[kAclDataOut]) {
        EXPECT_GE(packet.size(), 5u);
        EXPECT_EQ(ReadLe16(&packet[3]) + 5u, packet.size()) << "ACL length field";
        sent.push_back({ReadLe16(&packet[1]) & 0x0FFFu, (packet[2] >> 4) & 3u, Bytes(packet.begin() + 5, packet.end())});
    }
    Usb().sent[kAclDataOut].clear();
    return sent;
}

std::vector<Command> L2capTest::TakeCommands() {
    std::vector<Command> commands;
    for (const SentAcl& acl : TakeSent()) {
        const Bytes& d = acl.Data;
        if (acl.Boundary != 2 || d.size() < 8 || ReadLe16(&d[2]) != L2CAP_SIGNALLING_CID) {
            continue;
        }
        EXPECT_EQ(ReadLe16(&d[0]) + 4u, d.size()) << "one command, whole, per frame";
        EXPECT_EQ(ReadLe16(&d[6]) + 8u, d.size()) << "command length";
        commands.push_back({d[4], d[5], Bytes(d.begin() + 8, d.end())});
    }
    return commands;
}

void L2capTest::Advance(uint32_t ms) {
    m_clock->AdvanceMs(ms);
    Pump();
}

L2capChannel* L2capTest::OpenOutgoing(uint32_t handle) {
    L2capChannel* channel = nullptr;
    const BdAddr& address = handle == kHandle ? kPeer : kOtherPeer;
    EXPECT_EQ(L2ca_ConnectReq(m_registration, &channel, kTestPsm, &address, 0x55, nullptr, 0), 0u);
    Exchange(handle);
    const std::vector<Command> request = TakeCommands();
    EXPECT_EQ(request.size(), 1u);
    if (channel == nullptr || request.empty()) {
        return channel;
    }
    const uint32_t remote = 0x0070 + channel->Index;
    Signal(3, request[0].Identifier, Le16s({remote, channel->LocalCid, 0, 0}), handle);
    EXPECT_EQ(L2ca_ConfigReq(channel, 0, 672, L2CAP_OPTION_ABSENT, nullptr), 0u);
    Exchange(handle);
    const std::vector<Command> config = TakeCommands();
    EXPECT_EQ(config.size(), 1u);
    if (!config.empty()) {
        Signal(5, config[0].Identifier, Le16s({channel->LocalCid, 0, 0}), handle);
    }
    Signal(4, 0x41, Le16s({channel->LocalCid, 0}), handle);
    EXPECT_EQ(L2ca_ConfigRsp(channel, 0x41, 0, 0, L2CAP_OPTION_ABSENT, L2CAP_OPTION_ABSENT, nullptr), 0u);
    Exchange(handle);
    TakeCommands();
    EXPECT_EQ(channel->State, L2capState::Open);
    Calls().clear();
    return channel;
}

L2capChannel* L2capTest::OpenIncoming(uint32_t remoteCid, uint32_t handle) {
    const Answers before = Answer();
    Answer().Connect = 0;
    Answer().Configure = 0;
    Calls().clear();
    Signal(2, 0x31, Le16s({kTestPsm, remoteCid}), handle);
    if (Calls().empty() || Calls()[0].Slot != 1) {
        Answer() = before;
        ADD_FAILURE() << "no connect indication";
        return nullptr;
    }
    L2capChannel* channel = Calls()[0].Channel;
    Signal(4, 0x32, Le16s({channel->LocalCid, 0}), handle);
    Answer() = before;
    EXPECT_EQ(L2ca_ConfigReq(channel, 0, 672, L2CAP_OPTION_ABSENT, nullptr), 0u);
    Exchange(handle);
    std::vector<Command> sent = TakeCommands();
    EXPECT_EQ(sent.size(), 3u);  // Connection Response, Configuration Response and Request
    if (sent.size() == 3) {
        Signal(5, sent[2].Identifier, Le16s({channel->LocalCid, 0, 0}), handle);
    }
    EXPECT_EQ(channel->State, L2capState::Open);
    Calls().clear();
    return channel;
}

}  // namespace zeq::stack::test
