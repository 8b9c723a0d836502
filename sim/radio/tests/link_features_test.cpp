// The link features between two adapters, as the HCI manager uses them: legacy pairing and
// authentication, encryption, link key change, roles, modes, packet types, link settings and
// statistics, SCO links with voice over the isochronous pipes. Every exchange is captured on
// both hosts and decoded by tshark.
#include <functional>
#include <optional>

#include "sim/radio/tests/two_adapters.h"

namespace zeq::radio::test {
namespace {

Bytes H(uint16_t handle) { return {static_cast<uint8_t>(handle), static_cast<uint8_t>(handle >> 8)}; }

Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes PinReply(const BdAddrBytes& peer, const std::string& pin) {
    Bytes p = AddrBytes(peer);
    p.push_back(static_cast<uint8_t>(pin.size()));
    p.insert(p.end(), pin.begin(), pin.end());
    p.resize(6 + 1 + 16, 0);
    return p;
}

Bytes KeyOf(const Bytes& notification) { return Bytes(notification.begin() + 8, notification.begin() + 24); }

class LinkFeatures : public TwoAdapters {
protected:
    // Every exchange of every test, on both hosts, is valid HCI for tshark.
    void TearDown() override {
        Decode(snoop, "a");
        Decode(snoopB, "b");
    }

    // Two adapters, B connectable, and an ACL link paged by A; its handles.
    std::pair<uint16_t, uint16_t> CreateLinked(uint8_t acceptRole = 1) {
        Create();
        Expect(*hostB, 0x0C1A, {0x02});
        return Connect(acceptRole);
    }

    // Answers the Link Key and PIN Code Requests of both hosts until A's Authentication
    // Complete arrives; a host without a key or PIN answers with a negative reply.
    Bytes Authenticate(uint16_t ha, const std::optional<Bytes>& keyA, const std::optional<Bytes>& keyB,
                       const std::string& pinA, const std::string& pinB) {
        Expect(*hostA, 0x0411, H(ha));
        struct Side {
            RadioHost& host;
            const BdAddrBytes peer;
            const std::optional<Bytes>& key;
            const std::string& pin;
        };
        const Side sides[] = {{*hostA, b->Address(), keyA, pinA}, {*hostB, a->Address(), keyB, pinB}};
        for (int round = 0; round < 10; ++round) {
            for (const Side& s : sides) {
                if (const auto request = s.host.TakeEvent(0x17)) {
                    EXPECT_EQ(Bytes(request->begin() + 2, request->end()), AddrBytes(s.peer));
                    if (s.key) {
                        Expect(s.host, 0x040B, Cat(AddrBytes(s.peer), *s.key));
                    } else {
                        Expect(s.host, 0x040C, AddrBytes(s.peer));
                    }
                }
                if (const auto request = s.host.TakeEvent(0x16)) {
                    EXPECT_EQ(Bytes(request->begin() + 2, request->end()), AddrBytes(s.peer));
                    if (!s.pin.empty()) {
                        Expect(s.host, 0x040D, PinReply(s.peer, s.pin));
                    } else {
                        Expect(s.host, 0x040E, AddrBytes(s.peer));
                    }
                }
            }
            clock->AdvanceMs(10);
            if (const auto done = hostA->TakeEvent(0x06)) {
                EXPECT_EQ(ReadLe16(&(*done)[3]), ha);
                EXPECT_FALSE(hostB->TakeEvent(0x06)) << "only the initiator hears the outcome";
                return *done;
            }
        }
        ADD_FAILURE() << "no Authentication Complete";
        return {};
    }

    // A's or B's host switches encryption; both hosts hear of it.
    void SetEncryption(bool fromA, uint16_t ha, uint16_t hb, uint8_t enable) {
        Expect(fromA ? *hostA : *hostB, 0x0413, Cat(H(fromA ? ha : hb), {enable}));
        clock->AdvanceMs(10);
        ExpectOnBoth(0x08, ha, hb, {enable});
    }

    void ExpectOnBoth(uint8_t code, uint16_t ha, uint16_t hb, const Bytes& tail) {
        for (auto [host, handle] : {std::pair{hostA.get(), ha}, std::pair{hostB.get(), hb}}) {
            const auto e = host->TakeEvent(code);
            ASSERT_TRUE(e) << std::hex << int{code};
            EXPECT_EQ((*e)[2], 0) << std::hex << int{code};
            EXPECT_EQ(ReadLe16(&(*e)[3]), handle);
            EXPECT_EQ(Bytes(e->begin() + 5, e->end()), tail) << std::hex << int{code};
        }
    }
};

TEST_F(LinkFeatures, PairingWithAPinThenTheStoredKeyOnANewLinkAfterReset) {
    Create();
    BringUp(*hostA);
    BringUp(*hostB);
    auto [ha, hb] = Connect();

    const Bytes done = Authenticate(ha, std::nullopt, std::nullopt, "0000", "0000");
    ASSERT_FALSE(done.empty());
    EXPECT_EQ(done[2], 0x00);
    const auto keyA = hostA->TakeEvent(0x18);
    const auto keyB = hostB->TakeEvent(0x18);
    ASSERT_TRUE(keyA && keyB);
    EXPECT_EQ(Bytes(keyA->begin() + 2, keyA->begin() + 8), AddrBytes(b->Address()));
    EXPECT_EQ(Bytes(keyB->begin() + 2, keyB->begin() + 8), AddrBytes(a->Address()));
    EXPECT_EQ(KeyOf(*keyA), KeyOf(*keyB));
    EXPECT_EQ((*keyA)[24], 0x00) << "combination key";

    SetEncryption(true, ha, hb, 0x01);

    // A new combination key, told to both hosts.
    Expect(*hostB, 0x0415, H(hb));
    clock->AdvanceMs(10);
    const auto changedA = hostA->TakeEvent(0x18);
    const auto changedB = hostB->TakeEvent(0x18);
    const auto changeDone = hostB->TakeEvent(0x09);
    ASSERT_TRUE(changedA && changedB && changeDone);
    EXPECT_EQ(KeyOf(*changedA), KeyOf(*changedB));
    EXPECT_NE(KeyOf(*changedA), KeyOf(*keyA));
    EXPECT_EQ((*changeDone)[2], 0x00);
    EXPECT_EQ(ReadLe16(&(*changeDone)[3]), hb);
    const Bytes key = KeyOf(*changedA);

    // A reset forgets the link and every key: on a new link both hosts give the stored key
    // and nobody is asked for a PIN.
    BringUp(*hostA);
    BringUp(*hostB);
    hostA->DropEvents();
    hostB->DropEvents();
    std::tie(ha, hb) = Connect();
    const Bytes again = Authenticate(ha, key, key, "", "");
    ASSERT_FALSE(again.empty());
    EXPECT_EQ(again[2], 0x00);
    for (RadioHost* h : {hostA.get(), hostB.get()}) {
        EXPECT_FALSE(h->TakeEvent(0x16));
        EXPECT_FALSE(h->TakeEvent(0x18));
    }
    SetEncryption(false, ha, hb, 0x01);

    for (auto [writer, side] : {std::pair{&snoop, "a"}, std::pair{&snoopB, "b"}}) {
        const std::string all = Decode(*writer, side);
        for (const char* line : {"Rcvd PIN Code Request", "Sent PIN Code Request Reply", "Rcvd Link Key Request",
                                 "Sent Link Key Request Reply", "Rcvd Link Key Notification", "Rcvd Encryption Change"}) {
            EXPECT_NE(all.find(line), std::string::npos) << line << "\n" << all;
        }
    }
}

// The order in which the HCI manager sets a link up for a profile: policy, supervision
// timeout, packet types, remote name, then a role switch on an encrypted link (encryption off,
// switch, authentication, encryption on again) and a link key change.
TEST_F(LinkFeatures, TheLinkSetUpOfTheHciManagerRunsThrough) {
    auto [ha, hb] = CreateLinked();
    const Bytes done = Authenticate(ha, std::nullopt, std::nullopt, "1234", "1234");
    ASSERT_FALSE(done.empty());
    ASSERT_EQ(done[2], 0x00);
    const auto key = hostA->TakeEvent(0x18);
    ASSERT_TRUE(key);
    SetEncryption(true, ha, hb, 0x01);

    Expect(*hostA, 0x080D, Cat(H(ha), {0x0F, 0x00}));
    Expect(*hostA, 0x0C37, Cat(H(ha), {0x00, 0x7D}));
    Expect(*hostA, 0x040F, Cat(H(ha), {0xF8, 0xCC}));
    clock->AdvanceMs(10);
    const auto types = hostA->TakeEvent(0x1D);
    ASSERT_TRUE(types);
    EXPECT_EQ(ReadLe16(&(*types)[5]), 0xCCF8);
    Expect(*hostA, 0x0419, Cat(AddrBytes(b->Address()), {0x01, 0x00, 0x00, 0x00}));
    clock->AdvanceMs(100);
    ASSERT_TRUE(hostA->TakeEvent(0x07));

    // A wants to be slave: not while the link is encrypted.
    const Bytes toSlave = Cat(AddrBytes(b->Address()), {0x01});
    Expect(*hostA, 0x080B, toSlave, 0x0C);
    SetEncryption(true, ha, hb, 0x00);
    Expect(*hostA, 0x080B, toSlave);
    clock->AdvanceMs(10);
    const auto role = hostA->TakeEvent(0x12);
    ASSERT_TRUE(role && hostB->TakeEvent(0x12));
    EXPECT_EQ((*role)[2], 0x00);
    EXPECT_EQ((*role)[9], 0x01);
    const Bytes again = Authenticate(ha, KeyOf(*key), KeyOf(*key), "", "");
    ASSERT_FALSE(again.empty());
    EXPECT_EQ(again[2], 0x00);
    SetEncryption(true, ha, hb, 0x01);
    Expect(*hostA, 0x0415, H(ha));
    clock->AdvanceMs(10);
    const auto changed = hostA->TakeEvent(0x09);
    ASSERT_TRUE(changed);
    EXPECT_EQ((*changed)[2], 0x00);
}

struct AuthCase {
    const char* name;
    std::optional<Bytes> keyA;  // what each host answers a Link Key Request with (none: negative reply)
    std::optional<Bytes> keyB;
    std::string pinA;  // and a PIN Code Request (empty: negative reply)
    std::string pinB;
    uint8_t status;  // of A's Authentication Complete
    friend void PrintTo(const AuthCase& c, std::ostream* os) { *os << c.name; }
};

class Authentication : public LinkFeatures, public ::testing::WithParamInterface<AuthCase> {};

TEST_P(Authentication, EndsAsTheAnswersOfBothHostsSay) {
    const AuthCase& c = GetParam();
    const auto [ha, hb] = CreateLinked();
    const Bytes done = Authenticate(ha, c.keyA, c.keyB, c.pinA, c.pinB);
    ASSERT_FALSE(done.empty());
    EXPECT_EQ(done[2], c.status);
    // Only a pairing that succeeded makes a key; encryption needs one.
    const bool paired = c.status == 0 && !c.keyA;
    EXPECT_EQ(hostA->TakeEvent(0x18).has_value(), paired);
    EXPECT_EQ(hostB->TakeEvent(0x18).has_value(), paired);
    Expect(*hostA, 0x0413, Cat(H(ha), {0x01}), c.status == 0 ? 0x00 : 0x0C);
}

const Bytes kKey1(16, 0x11);
const Bytes kKey2(16, 0x22);

INSTANTIATE_TEST_SUITE_P(Answers, Authentication,
                         ::testing::Values(AuthCase{"PinsMatch", {}, {}, "0000", "0000", 0x00},
                                           AuthCase{"PinsDiffer", {}, {}, "1234", "4321", 0x05},
                                           AuthCase{"PeerRefusesPin", {}, {}, "1234", "", 0x06},
                                           AuthCase{"HostRefusesPin", {}, {}, "", "1234", 0x06},
                                           AuthCase{"KeysMatch", kKey1, kKey1, "", "", 0x00},
                                           AuthCase{"KeysDiffer", kKey1, kKey2, "", "", 0x05},
                                           AuthCase{"PeerLostItsKey", kKey1, {}, "", "", 0x06}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinkFeatures, AnswersNobodyAskedForAndUnpairedLinksAreRefused) {
    const auto [ha, hb] = CreateLinked();
    const Bytes peer = AddrBytes(b->Address());
    const Bytes stranger = {1, 2, 3, 4, 5, 6};
    struct Row {
        uint16_t opcode;
        Bytes params;
        uint8_t status;
    };
    const Row rows[] = {
        {0x040B, Cat(peer, kKey1), 0x0C},              // no Link Key Request pending
        {0x040D, PinReply(b->Address(), "1"), 0x0C},   // no PIN Code Request pending
        {0x040E, stranger, 0x02},                      // no link
        {0x040D, PinReply(b->Address(), ""), 0x12},    // PIN of 0 bytes
        {0x0413, Cat(H(ha), {0x01}), 0x0C},            // encryption without a key
        {0x0415, H(ha), 0x0C},                         // key change without a key
        {0x0411, H(0x0EEE), 0x02},                     // no such handle
    };
    for (const Row& r : rows) {
        const Bytes answer = Expect(*hostA, r.opcode, r.params, r.status);
        if (!answer.empty() && answer[0] == 0x0E) {
            EXPECT_EQ(Bytes(answer.begin() + 6, answer.end()), Bytes(r.params.begin(), r.params.begin() + 6));
        }
    }
    clock->AdvanceMs(100);
    EXPECT_FALSE(hostB->TakeEvent(0x16));
    EXPECT_FALSE(hostB->TakeEvent(0x17));
}

TEST_F(LinkFeatures, RoleSwitchAsThePeersPolicyAllows) {
    const auto [ha, hb] = CreateLinked();
    const auto role = [this](RadioHost& h, uint16_t handle) { return Expect(h, 0x0809, H(handle))[8]; };
    EXPECT_EQ(role(*hostA, ha), 0) << "the pager is master";
    EXPECT_EQ(role(*hostB, hb), 1);

    Expect(*hostB, 0x080B, Cat(AddrBytes(a->Address()), {0x00}));
    clock->AdvanceMs(10);
    const auto changeA = hostA->TakeEvent(0x12);
    const auto changeB = hostB->TakeEvent(0x12);
    ASSERT_TRUE(changeA && changeB);
    EXPECT_EQ(*changeA, Cat({0x12, 8, 0x00}, Cat(AddrBytes(b->Address()), {0x01})));
    EXPECT_EQ(*changeB, Cat({0x12, 8, 0x00}, Cat(AddrBytes(a->Address()), {0x00})));
    EXPECT_EQ(role(*hostA, ha), 1);
    EXPECT_EQ(role(*hostB, hb), 0);
    Expect(*hostB, 0x080B, Cat(AddrBytes(a->Address()), {0x00}), 0x0C);  // master already

    // B's policy keeps its role: A's switch is refused by the peer, A stays slave.
    Expect(*hostB, 0x080D, Cat(H(hb), {0x0E, 0x00}));
    Expect(*hostA, 0x080B, Cat(AddrBytes(b->Address()), {0x00}));
    clock->AdvanceMs(10);
    const auto refused = hostA->TakeEvent(0x12);
    ASSERT_TRUE(refused);
    EXPECT_EQ((*refused)[2], 0x21);
    EXPECT_EQ((*refused)[9], 1);
    EXPECT_FALSE(hostB->TakeEvent(0x12));
    EXPECT_NE(Decode(snoop, "a").find("Rcvd Role Change"), std::string::npos);
}

TEST_F(LinkFeatures, AcceptingAsMasterSwitchesRolesDuringTheSetUp) {
    const auto [ha, hb] = CreateLinked(0x00);
    const auto changeB = hostB->TakeEvent(0x12);
    const auto changeA = hostA->TakeEvent(0x12);
    ASSERT_TRUE(changeA && changeB);
    EXPECT_EQ((*changeB)[9], 0);
    EXPECT_EQ((*changeA)[9], 1);
    EXPECT_EQ(Expect(*hostB, 0x0809, H(hb))[8], 0);
}

TEST_F(LinkFeatures, SniffHoldAndParkWithModeChangeOnBothSides) {
    const auto [ha, hb] = CreateLinked();
    struct Step {
        bool fromA;
        uint16_t opcode;
        Bytes params;  // after the handle
        uint8_t status;
        std::optional<uint8_t> mode;  // the Mode Change both sides see
        uint16_t interval;
    };
    const Step steps[] = {
        {true, 0x0803, {0x20, 0, 0x10, 0, 1, 0, 0, 0}, 0x00, 2, 0x20},  // sniff
        {true, 0x0803, {0x20, 0, 0x10, 0, 1, 0, 0, 0}, 0x0C, {}, 0},    // already sniffing
        {false, 0x0804, {}, 0x00, 0, 0},                                // back, asked by the peer
        {true, 0x0804, {}, 0x0C, {}, 0},                                // not sniffing
        {true, 0x0803, {0x10, 0, 0x20, 0, 1, 0, 0, 0}, 0x12, {}, 0},    // minimum above maximum
        {true, 0x0805, {0x00, 0x01, 0x80, 0}, 0x00, 3, 0x100},          // park
        {true, 0x0801, {0x40, 0, 0x20, 0}, 0x0C, {}, 0},                // hold from park
        {false, 0x0806, {}, 0x00, 0, 0},                                // unpark
        {true, 0x0801, {0x40, 0, 0x20, 0}, 0x00, 1, 0x40},              // hold
    };
    for (const Step& s : steps) {
        Expect(s.fromA ? *hostA : *hostB, s.opcode, Cat(H(s.fromA ? ha : hb), s.params), s.status);
        clock->AdvanceMs(10);
        if (s.mode) {
            ExpectOnBoth(0x14, ha, hb, {*s.mode, static_cast<uint8_t>(s.interval), static_cast<uint8_t>(s.interval >> 8)});
        }
        EXPECT_FALSE(hostA->TakeEvent(0x14)) << std::hex << s.opcode;
    }
    // Hold ends by itself after its 64 slots.
    clock->AdvanceMs(40);
    ExpectOnBoth(0x14, ha, hb, {0, 0, 0});

    // One transaction at a time on a link, whichever side starts it.
    Expect(*hostA, 0x0803, Cat(H(ha), {0x20, 0, 0x10, 0, 1, 0, 0, 0}));
    Expect(*hostB, 0x0805, Cat(H(hb), {0x00, 0x01, 0x80, 0}), 0x0C);
    clock->AdvanceMs(10);
    ExpectOnBoth(0x14, ha, hb, {2, 0x20, 0});
    Expect(*hostA, 0x0804, H(ha));
    clock->AdvanceMs(10);
    ExpectOnBoth(0x14, ha, hb, {0, 0, 0});

    // A policy without sniff keeps the link active.
    Expect(*hostA, 0x080D, Cat(H(ha), {0x01, 0x00}));
    Expect(*hostA, 0x0803, Cat(H(ha), {0x20, 0, 0x10, 0, 1, 0, 0, 0}), 0x0C);
    EXPECT_NE(Decode(snoopB, "b").find("Rcvd Mode Change"), std::string::npos);
}

TEST_F(LinkFeatures, LinkSettingsAndThePerLinkStatistics) {
    const auto [ha, hb] = CreateLinked();
    Expect(*hostA, 0x040F, Cat(H(ha), {0x18, 0xCC}));
    Expect(*hostA, 0x040F, Cat(H(ha), {0xE0, 0x00}), 0x12);  // no ACL packet type
    clock->AdvanceMs(10);
    const auto changed = hostA->TakeEvent(0x1D);
    ASSERT_TRUE(changed);
    EXPECT_EQ(*changed, Cat({0x1D, 5, 0x00}, Cat(H(ha), {0x18, 0xCC})));
    EXPECT_FALSE(hostB->TakeEvent(0x1D));

    Expect(*hostA, 0x0C37, Cat(H(ha), {0x40, 0x1F}));
    EXPECT_EQ(ReadLe16(&Expect(*hostA, 0x0C36, H(ha))[8]), 0x1F40);
    EXPECT_EQ(ReadLe16(&Expect(*hostB, 0x080C, H(hb))[8]), 0x000F);
    Expect(*hostA, 0x080D, Cat(H(ha), {0x10, 0x00}), 0x12);
    EXPECT_EQ(Expect(*hostA, 0x0C2D, Cat(H(ha), {0}))[8], 0);
    EXPECT_EQ(Expect(*hostA, 0x0C2D, Cat(H(ha), {1}))[8], 4);
    Expect(*hostA, 0x0C2D, Cat(H(ha), {2}), 0x12);
    EXPECT_EQ(Expect(*hostA, 0x1403, H(ha))[8], 255);
    // A command on an unknown handle still answers every return parameter.
    EXPECT_EQ(Expect(*hostA, 0x1403, H(0x0EEE), 0x02).size(), 2u + 3 + 4);

    hostA->Acl(ha, {0x01, 0x00, 0x40, 0x00, 0x55});
    hostA->Acl(ha, {0x03, 0x00, 0x40, 0x00, 0x55, 0x56, 0x57});
    clock->AdvanceMs(10);
    const auto record = [this](RadioHost& h, uint16_t handle) {
        const Bytes r = Expect(h, 0xFC01, H(handle));
        EXPECT_EQ(r[6], 32);
        std::vector<uint32_t> v;
        for (size_t i = 0; i < 8 && r.size() >= 7 + 32; ++i) {
            v.push_back(ReadLe32(&r[7 + 4 * i]));
        }
        return v;
    };
    // handle, levels, receive errors, packets received, bytes received, transmit errors, packets
    // sent, bytes sent
    EXPECT_EQ(record(*hostA, ha), (std::vector<uint32_t>{ha, 0x6400D300, 0, 0, 0, 0, 2, 12}));
    EXPECT_EQ(record(*hostB, hb), (std::vector<uint32_t>{hb, 0x6400D300, 0, 2, 12, 0, 0, 0}));
    EXPECT_EQ(static_cast<int8_t>(Expect(*hostA, 0xFFFF, Cat({0x01}, H(ha)))[8]), -45) << "dBm";

    // Every second each link reports the same values as vendor event 0x1200 of type 18.
    hostA->DropEvents();
    clock->AdvanceMs(1000);
    const auto stats = hostA->TakeEvent(0xFF);
    ASSERT_TRUE(stats);
    ASSERT_EQ(stats->size(), 2u + 5 + 32);
    EXPECT_EQ(Bytes(stats->begin() + 2, stats->begin() + 7), (Bytes{0x12, 0x00, 0x00, 18, 8}));
    EXPECT_EQ(ReadLe32(&(*stats)[7]), ha);
    EXPECT_EQ(ReadLe32(&(*stats)[7 + 28]), 12u);
}

class ScoAtAlternate : public LinkFeatures, public ::testing::WithParamInterface<uint8_t> {
protected:
    // A adds an SCO link, B's host accepts; the SCO handles on both sides.
    std::pair<uint16_t, uint16_t> AddSco(uint16_t ha) {
        Expect(*hostA, 0x0407, Cat(H(ha), {0xC0, 0x00}));
        clock->AdvanceMs(10);
        const auto request = hostB->TakeEvent(0x04);
        EXPECT_TRUE(request);
        if (!request) {
            return {0, 0};
        }
        EXPECT_EQ((*request)[11], 0x00) << "link type SCO";
        return AcceptOnB(0x01, 0x00);
    }
};

TEST_P(ScoAtAlternate, VoiceBothWaysInPacketsOfThreeFrames) {
    const uint8_t alternate = GetParam();
    const auto [ha, hb] = CreateLinked();
    const auto [sa, sb] = AddSco(ha);
    hostA->SetAlternate(alternate);
    hostB->SetAlternate(alternate);
    const size_t voicePerPacket = IsoFrameSize(alternate) * 3u - 3;
    Bytes toB(2 * voicePerPacket);
    Bytes toA(2 * voicePerPacket);
    for (size_t i = 0; i < toB.size(); ++i) {
        toB[i] = static_cast<uint8_t>(i * 7 + alternate);
        toA[i] = static_cast<uint8_t>(255 - i);
    }
    hostA->ScoOut(sa, toB);
    hostB->ScoOut(sb, toA);
    hostA->ScoIn(30);
    hostB->ScoIn(30);
    clock->AdvanceMs(31);
    for (auto [host, handle, expected] : {std::tuple{hostA.get(), sa, &toA}, std::tuple{hostB.get(), sb, &toB}}) {
        Bytes voice;
        for (int i = 0; i < 2; ++i) {
            const auto packet = host->NextSco();
            ASSERT_TRUE(packet) << i;
            EXPECT_EQ(ReadLe16(packet->data()), handle);
            ASSERT_EQ((*packet)[2], voicePerPacket);
            voice.insert(voice.end(), packet->begin() + 3, packet->end());
        }
        EXPECT_EQ(voice, *expected);
        EXPECT_FALSE(host->NextSco());
    }
    for (RadioHost* h : {hostA.get(), hostB.get()}) {
        EXPECT_EQ(h->isoResults, (std::vector<UsbStatus>(2, UsbStatus::kSuccess)));
    }

    // Ending the SCO link keeps the ACL link.
    Expect(*hostA, 0x0406, Cat(H(sa), {0x13}));
    clock->AdvanceMs(20);
    const auto endA = hostA->TakeEvent(0x05);
    const auto endB = hostB->TakeEvent(0x05);
    ASSERT_TRUE(endA && endB);
    EXPECT_EQ(ReadLe16(&(*endA)[3]), sa);
    EXPECT_EQ(ReadLe16(&(*endB)[3]), sb);
    Expect(*hostA, 0x0809, H(ha));
    for (auto [writer, side] : {std::pair{&snoop, "a"}, std::pair{&snoopB, "b"}}) {
        const std::string all = Decode(*writer, side);
        EXPECT_NE(all.find("HCI_SCO"), std::string::npos) << all;
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, ScoAtAlternate, ::testing::Values(1, 2, 3, 4, 5));

TEST_F(ScoAtAlternate, ScoLinksEndWithTheirAclLinkAndCanBeRejected) {
    auto [ha, hb] = CreateLinked();
    const auto [sa, sb] = AddSco(ha);
    a->Hci().LoseLink(ha);
    for (auto [host, sco, acl] : {std::tuple{hostA.get(), sa, ha}, std::tuple{hostB.get(), sb, hb}}) {
        const auto first = host->TakeEvent(0x05);
        const auto second = host->TakeEvent(0x05);
        ASSERT_TRUE(first && second);
        EXPECT_EQ(ReadLe16(&(*first)[3]), sco);
        EXPECT_EQ(ReadLe16(&(*second)[3]), acl);
    }

    hostA->DropEvents();
    hostB->DropEvents();
    std::tie(ha, hb) = Connect();
    Expect(*hostA, 0x0407, Cat(H(ha), {0x00, 0x00}), 0x12);  // no HV packet type
    Expect(*hostA, 0x0407, Cat(H(ha), {0xC0, 0x00}));
    clock->AdvanceMs(10);
    ASSERT_TRUE(hostB->TakeEvent(0x04));
    Expect(*hostB, 0x040A, Cat(AddrBytes(a->Address()), {0x0D}));
    for (RadioHost* h : {hostA.get(), hostB.get()}) {
        const auto complete = h->TakeEvent(0x03);
        ASSERT_TRUE(complete);
        EXPECT_EQ((*complete)[2], 0x0D);
        EXPECT_EQ((*complete)[11], 0x00);
    }
    Expect(*hostA, 0x0809, H(ha));
}

}  // namespace
}  // namespace zeq::radio::test
