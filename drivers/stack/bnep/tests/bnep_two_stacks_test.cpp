// BNEP between two of our stacks on one vradio server, and on btvirt (two_stacks.h): this
// process connects as NAP and sends an ARP request, an IPv4 ping, a broadcast, an 802.1Q frame and
// a frame from another source; the answering process echoes each with its addresses swapped. On
// vradio this side's adapter has the maker's OUI, so that the echoes towards it go compressed
// (types 2, 3 and 4) while this side's frames to the other adapter take the general type. The
// capture of this side's adapter is read by tshark.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <deque>
#include <string>
#include <vector>

#include "drivers/stack/bnep/bnep.h"
#include "drivers/stack/bringup.h"
#include "drivers/stack/hm/hm_base.h"
#include "drivers/stack/tests/tshark_capture.h"
#include "drivers/stack/tests/two_stacks.h"

namespace zeq::stack::test {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr char kMakerAddressText[] = "02:ad:00:00:00:01";  // the maker's OUI: compression towards it
constexpr uint32_t kBufferSize = 1600;

// ---- Both sides' BNEP user, on the stack thread; the test reads it holding the stack lock.

struct PanUser {
    bool echo = false;
    BnepConnection* connection = nullptr;
    bool connected = false;
    std::vector<uint32_t> events;
    std::vector<Bytes> received;
    std::deque<Bytes> outgoing;
};
PanUser g_user;

void OnFrame(BnepConnection* connection, const uint8_t* frame, uint32_t length) {
    g_user.received.emplace_back(frame, frame + length);
    if (g_user.echo) {
        Bytes echo(frame, frame + length);
        std::swap_ranges(echo.begin(), echo.begin() + 6, echo.begin() + 6);
        g_user.outgoing.push_back(std::move(echo));
        Bnep_Kick(connection);
    }
}
uint32_t Source(BnepConnection*, uint8_t* buffer) {
    if (g_user.outgoing.empty()) {
        return 0;
    }
    const Bytes frame = std::move(g_user.outgoing.front());
    g_user.outgoing.pop_front();
    std::copy(frame.begin(), frame.end(), buffer);
    return static_cast<uint32_t>(frame.size());
}
int OnIndication(BnepConnection* connection, const BdAddr*) {
    Bnep_AnswerConnect(connection, 0);
    return 0;
}
int OnSetup(BnepConnection* connection, uint32_t) {
    g_user.connection = connection;
    g_user.connected = true;
    Bnep_SetCallbacks(connection, OnFrame, Source, kBufferSize, 0);
    return 0;
}
int OnEvent(BnepConnection*, uint32_t code) {
    g_user.events.push_back(code);
    return 0;
}

// BNEP registered with the test's user in place of the message interface's stand-ins, once the
// power-up registered those.
bool RegisterUser(bool echo) {
    for (int i = 0; i < 1000 && !Locked([] { return Bt_State().BnepRegistered; }); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    CStackLockScope lock;
    g_user = {};
    g_user.echo = echo;
    Bnep_Deregister();
    return Bnep_Register(OnIndication, OnSetup, OnEvent, 1691, Hm_GetLocalBdAddr()) == 0;
}

bool StartEcho(std::string* error) {
    if (!RegisterUser(true)) {
        *error = "BNEP was not registered";
        return false;
    }
    return true;
}
bool FinishEcho(std::string* error) {
    CStackLockScope lock;
    *error = "frames echoed: " + std::to_string(g_user.received.size());
    return g_user.received.size() == 5;
}
ZEQ_ANSWERER_ROLE(kBnepEchoRole, "bnep-echo", StartEcho, FinishEcho);

// ---- Frames

Bytes Ether(const BdAddr& address) {
    uint8_t ether[ETHER_ADDRESS_BYTES];
    Bnep_EtherAddress(address, ether);
    return Bytes(ether, ether + ETHER_ADDRESS_BYTES);
}
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}
// The Internet checksum (RFC 1071) of bytes [from, to).
uint16_t Checksum(const Bytes& bytes, size_t from, size_t to) {
    uint32_t sum = 0;
    for (size_t i = from; i < to; i += 2) {
        sum += static_cast<uint32_t>(bytes[i] << 8 | (i + 1 < to ? bytes[i + 1] : 0));
    }
    while (sum >> 16 != 0) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<uint16_t>(~sum);
}
void Put16(Bytes& bytes, size_t at, uint16_t value) {
    bytes[at] = static_cast<uint8_t>(value >> 8);
    bytes[at + 1] = static_cast<uint8_t>(value);
}
// An IPv4 packet carrying an ICMP echo request of 8 data bytes, checksums filled in.
Bytes Ping(uint8_t destinationHost) {
    Bytes ip = {0x45, 0, 0, 36, 0x12, 0x34, 0, 0, 64, 1, 0, 0, 192, 168, 7, 1, 192, 168, 7, destinationHost,
                8, 0, 0, 0, 0x00, 0x01, 0x00, 0x01, 'z', 'e', 'q', 'p', 'i', 'n', 'g', '!'};
    Put16(ip, 10, Checksum(ip, 0, 20));
    Put16(ip, 22, Checksum(ip, 20, ip.size()));
    return ip;
}
Bytes ArpRequest(const Bytes& sender) {
    return Cat({{0, 1, 0x08, 0x00, 6, 4, 0, 1}, sender, {192, 168, 7, 1}, Bytes(6, 0), {192, 168, 7, 2}});
}

// Where the stacks run, and the BNEP types of the capture, sorted.
struct BnepBus {
    TwoStacksServer server;
    std::vector<std::string> types;
};
void PrintTo(const BnepBus& bus, std::ostream* os) { *os << ServerName(bus.server); }

// On vradio this side's adapter has the maker's OUI: set-up request and response (control), five
// frames out in the general type, five echoes compressed: source only (both broadcasts), both
// addresses left out (ping, 802.1Q), destination only (the frame from another source). btvirt's
// addresses are not the maker's: every frame takes the general type.
const BnepBus kBuses[] = {
    {TwoStacksServer::Vradio,
     {"0x00", "0x00", "0x00", "0x00", "0x00", "0x01", "0x01", "0x02", "0x02", "0x03", "0x03", "0x04"}},
    {TwoStacksServer::Btvirt,
     {"0x00", "0x00", "0x00", "0x00", "0x00", "0x00", "0x00", "0x00", "0x00", "0x00", "0x01", "0x01"}},
};

class BnepTwoStacks : public TwoStacksTest, public ::testing::WithParamInterface<BnepBus> {
protected:
    BnepTwoStacks() : TwoStacksTest("bnep") {}
};

INSTANTIATE_TEST_SUITE_P(Bus, BnepTwoStacks, ::testing::ValuesIn(kBuses),
                         [](const ::testing::TestParamInfo<BnepBus>& info) { return ServerName(info.param.server); });

TEST_P(BnepTwoStacks, EthernetFramesGoBothWaysWithTheHeaderChosenByMaker) {
    TwoStacksBus bus(GetParam().server, Socket());
    ZEQ_BUS_RUNNING(bus);
    Answerer answerer(bus.Socket(), "bnep-echo");
    ASSERT_TRUE(answerer.Ready()) << "the answering process did not come up";
    std::string error;
    const std::string capturePath = (m_root / "bnep.btsnoop").string();
    ASSERT_TRUE(StartStack(bus.Socket(), kMakerAddressText, &error, capturePath)) << error;
    ASSERT_TRUE(RegisterUser(false));
    const BdAddr answererAddress = bus.AnswererAddress();
    ASSERT_NE(ConnectAcl(answererAddress), -1) << Trace();
    {
        CStackLockScope lock;
        uint32_t status = 1;
        ASSERT_NE(Bnep_Connect(&answererAddress, nullptr, 0, &status, BNEP_ROLE_NAP), nullptr) << status;
        EXPECT_EQ(status, 0u);
    }
    ASSERT_TRUE(Eventually([] { return Locked([] { return g_user.connected; }); }, 10)) << Trace();

    const Bytes self = Locked([] { return Ether(*Hm_GetLocalBdAddr()); });
    const Bytes peer = Ether(answererAddress);
    const Bytes broadcast(6, 0xFF);
    const Bytes station{0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
    const std::vector<Bytes> frames = {
        Cat({broadcast, self, {0x08, 0x06}, ArpRequest(self)}),
        Cat({peer, self, {0x08, 0x00}, Ping(2)}),
        Cat({broadcast, self, {0x08, 0x00}, Ping(255)}),
        Cat({peer, self, {0x81, 0x00, 0x00, 0x05, 0x08, 0x00}, Ping(2)}),  // 802.1Q, VLAN 5
        Cat({peer, station, {0x08, 0x00}, Ping(2)}),
    };
    {
        CStackLockScope lock;
        g_user.outgoing.assign(frames.begin(), frames.end());
        Bnep_Kick(g_user.connection);
    }
    ASSERT_TRUE(Eventually([] { return Locked([] { return g_user.received.size() == 5; }); }, 20)) << Trace();
    for (size_t i = 0; i < frames.size(); ++i) {
        Bytes swapped = frames[i];
        std::swap_ranges(swapped.begin(), swapped.begin() + 6, swapped.begin() + 6);
        EXPECT_EQ(Locked([&] { return g_user.received[i]; }), swapped) << i;
    }
    {
        CStackLockScope lock;
        Bnep_Disconnect(g_user.connection);
    }
    EXPECT_TRUE(Eventually([] { return Locked([] { return !g_user.events.empty(); }); }, 10));
    EXPECT_EQ(Locked([] { return g_user.events; }), std::vector<uint32_t>{BNEP_EV_CLOSED});
    EXPECT_TRUE(answerer.Finish()) << "the answering process did not echo every frame";
    m_stack.Unplug();

    // Each BNEP packet as tshark reads it: its type, the set-up response, the payload's protocol.
    const auto decoded = TsharkCaptureFields(
        capturePath, {"btbnep.bnep_type", "btbnep.setup_connection_response_message", "arp.opcode", "icmp.type",
                      "vlan.id", "_ws.malformed", "_ws.expert.severity"});
    std::vector<std::string> types, setup, arp, icmp, vlan;
    for (const std::vector<std::string>& row : decoded) {
        EXPECT_EQ(row[5], "") << "malformed";
        EXPECT_TRUE(row[6].empty() || std::stoul(row[6]) < 0x00800000) << "an expert error";
        if (row[0].empty()) {
            continue;
        }
        types.push_back(row[0]);
        if (!row[1].empty()) setup.push_back(row[1]);
        if (!row[2].empty()) arp.push_back(row[2]);
        if (!row[3].empty()) icmp.push_back(row[3]);
        if (!row[4].empty()) vlan.push_back(row[4]);
    }
    std::sort(types.begin(), types.end());
    EXPECT_EQ(types, GetParam().types);
    EXPECT_EQ(setup, std::vector<std::string>{"0x0000"});
    EXPECT_EQ(arp, (std::vector<std::string>{"1", "1"}));
    EXPECT_EQ(icmp.size(), 8u);
    EXPECT_EQ(vlan, (std::vector<std::string>{"5", "5"}));
}

}  // namespace
}  // namespace zeq::stack::test
