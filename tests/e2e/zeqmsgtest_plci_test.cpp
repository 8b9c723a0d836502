// Connections between two machines, each a system host set up by scripts/setup-machine with the
// test application on it, on one radio (vradio, or btvirt behind the H4 bridge). B's application
// opens its management connection, switches page scan on through it and listens; A's, with a
// management connection of its own, connects B's profiles up to BT_CONNECT_ACTIVE_IND and
// disconnects them; a profile B does not serve ends in 0x6605; B's adapter leaving the air ends
// every connection to it with 0x6400 + the controller's reason. tshark reads A's capture clean.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "drivers/stack/tests/scratch_folder.h"
#include "drivers/stack/tests/two_stacks.h"
#include "tests/e2e/msgtest_machines.h"

namespace zeq::e2e::test {
namespace {

using stack::test::TwoStacksBus;
using stack::test::TwoStacksServer;

// B's listen: serial port (4) under its own name, CIP (1), PAN NAP (10) with IPv4 and ARP, access
// type 5, 10 Mb/s, the description "Test net" and security 1, OBEX push (13) of vCard and
// vCalendar; its management connection switches page scan on.
constexpr const char* kListen =
    "--manage --scan 1,0 --hold 300 --name '4=Test Port' --params 13=0100000002000000 "
    "--params 10=0400080608050080969800085465737420" "6E65740100 listen 0x2412";

constexpr uint8_t kDisconnectionComplete = 0x05;  // HCI event

using MachinesTest = MachinesOnBus;

TEST_P(MachinesTest, AConnectsTheProfilesBListensForAndDisconnects) {
    ZEQ_BUS_RUNNING(m_bus);
    Machine b(m_root / "b", Adapter(stack::test::kAnswererAddressText));
    ASSERT_EQ(b.Why(), "");
    Machine a(m_root / "a", Adapter(stack::test::kInitiatorAddressText));
    ASSERT_EQ(a.Why(), "");
    std::string why;
    const std::string addressB = b.Address(&why);
    ASSERT_NE(addressB, "") << why;

    const auto listener = b.Hold(kListen, "listener");
    ASSERT_TRUE(listener->Says("BT_LISTEN_CONF")) << listener->Output() << b.HostOutput();
    ASSERT_TRUE(listener->Says("selector 5 info 0x0000", 0)) << listener->Output();

    // Serial port, OBEX push (two DLCs on one RFCOMM multiplexer), PAN NAP and CIP on vradio; the
    // serial port on btvirt. A run's connections share one ACL link, which goes once none uses it
    // (after the stack's idle time).
    const std::vector<std::pair<std::string, size_t>> runs =
        m_bus.OnBtvirt() ? std::vector<std::pair<std::string, size_t>>{{"4", 1}}
                         : std::vector<std::pair<std::string, size_t>>{{"4,13,10,1", 4}};
    for (size_t run = 0; run < runs.size(); ++run) {
        const auto& [profiles, count] = runs[run];
        const auto connected = a.Run("--manage connect " + profiles + " " + addressB);
        EXPECT_EQ(connected.status, 0) << connected.text << a.HostOutput();
        EXPECT_EQ(Count(connected.text, "BT_CONNECT_ACTIVE_IND .* to " + addressB), count) << connected.text;
        // Each profile's and then the management connection's end, all with reason 0.
        EXPECT_EQ(Count(connected.text, "BT_DISCONNECT_IND .* reason 0x0000"), count + 1) << connected.text;
        EXPECT_TRUE(CaptureGetsEvents(a.Capture(), kDisconnectionComplete, run + 1, 30)) << profiles;
    }

    // Dial-up networking, which B does not serve.
    const auto refused = a.Run("--manage connect 2 " + addressB);
    EXPECT_EQ(refused.status, 1) << refused.text;
    // The reason as the message table words it, on the message's one line.
    EXPECT_EQ(Count(refused.text, "BT_DISCONNECT_IND .* reason 0x6605 \"While trying to activate the selected "
                                  "profile a compatiblity problem occurred\\. A reason may be"),
              1u)
        << refused.text;
    EXPECT_NE(refused.text.find("the connection to profile 2 ended with reason 0x6605"), std::string::npos)
        << refused.text;

    EXPECT_TRUE(CaptureGetsEvents(a.Capture(), kDisconnectionComplete, runs.size() + 1, 30));
    EXPECT_EQ(listener->Close(), 0) << listener->Output();
    EXPECT_EQ(b.Stop(), 0);
    EXPECT_EQ(a.Stop(), 0);
    // A's capture: SDP searches for each class, every ACL link made released.
    const std::string uuids = CaptureValues(a.Capture(), "btsdp.data_element.value.uuid_16");
    for (const char* uuid : {"0x1101", "0x1103"}) {
        EXPECT_NE(uuids.find(uuid), std::string::npos) << uuid << " in " << uuids;
    }
    if (!m_bus.OnBtvirt()) {
        for (const char* uuid : {"0x1105", "0x1116", "0x1128"}) {
            EXPECT_NE(uuids.find(uuid), std::string::npos) << uuid << " in " << uuids;
        }
    }
    const std::string events = CaptureValues(a.Capture(), "bthci_evt.code");
    EXPECT_EQ(Count(events, "0x03,"), Count(events, "0x05,")) << "connections and disconnections: " << events;
}

ZEQ_ON_VRADIO_AND_BTVIRT(MachinesTest);

// B's system host stops while A holds two connections to it: both end with 0x6400 + the reason
// A's controller gives for the lost link.
TEST(MachinesOnVradio, EveryConnectionToAMachineThatLeavesTheAirEnds) {
    stack::test::ScratchFolder folder;
    TwoStacksBus bus(TwoStacksServer::Vradio, (folder.Path() / "vradio.sock").string());
    ZEQ_BUS_RUNNING(bus);
    Machine b(folder.Path() / "b", "sim:" + bus.Socket() + ",addr=" + stack::test::kAnswererAddressText);
    ASSERT_EQ(b.Why(), "");
    Machine a(folder.Path() / "a", "sim:" + bus.Socket() + ",addr=" + stack::test::kInitiatorAddressText);
    ASSERT_EQ(a.Why(), "");
    const auto listener = b.Hold(kListen, "listener");
    ASSERT_TRUE(listener->Says("BT_LISTEN_CONF")) << listener->Output() << b.HostOutput();

    const auto holder = a.Hold(std::string("--manage --hold 300 connect 4,13 ") + stack::test::kAnswererAddressText,
                               "holder");
    ASSERT_TRUE(holder->Says("holding")) << holder->Output() << a.HostOutput();
    EXPECT_EQ(b.Stop(), 0) << b.HostOutput();
    ASSERT_TRUE(holder->Says("the connection to profile 13 ended with reason 0x64", 120)) << holder->Output();
    const std::string output = holder->Output();
    EXPECT_EQ(Count(output, "BT_DISCONNECT_IND .* reason 0x64[0-9A-F]{2}"), 2u) << output;
    EXPECT_NE(output.find("the connection to profile 4 ended with reason 0x64"), std::string::npos) << output;
    EXPECT_EQ(holder->Close(), 1) << output;
    listener->Close();
}

}  // namespace
}  // namespace zeq::e2e::test
