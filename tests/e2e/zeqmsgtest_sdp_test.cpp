// The test application's server listen seen from another machine. Machine B is a system host set
// up by scripts/setup-machine on a vradio adapter; the test application on it listens for serial
// port under a name of its own, OBEX push and PAN NAP. The test's process runs machine A's stack
// on the same vradio server and drives its SDP manager: three searches on one connection find
// each record with its name, channel or PSM and the SDP Profile Data built from it (B answers
// pages: its application's management connection switched page scan on). Once the test
// application exits, its release takes the records away. tshark reads the capture clean.
#include <gtest/gtest.h>

#include <string>

#include "drivers/stack/msg/tests/sdm_searches.h"
#include "drivers/stack/tests/two_stacks.h"
#include "tests/e2e/msgtest_machines.h"

namespace zeq::stack::test {
namespace {

class ListenSeenFromAnotherMachine : public TwoStacksTest {
protected:
    ListenSeenFromAnotherMachine() : TwoStacksTest("sdp,sdp.client,sdm") {}
    std::string Capture() const { return (m_root / "a.btsnoop").string(); }
};

TEST_F(ListenSeenFromAnotherMachine, SearchesFindTheListenedRecordsUntilTheApplicationExits) {
    TwoStacksBus bus(TwoStacksServer::Vradio, Socket());
    ZEQ_BUS_RUNNING(bus);
    e2e::test::Machine b(m_root / "b", "sim:" + bus.Socket() + ",addr=" + kAnswererAddressText);
    ASSERT_EQ(b.Why(), "");

    // Serial port (4) named; PAN NAP (10) with IPv4 and ARP, access type 5, 10 Mb/s, description
    // "Test net", security 1; OBEX push (13) of vCard and vCalendar: the server set. The
    // application's management connection switches page scan on.
    const std::string napParameters = "0400080608" "0500" "80969800" "085465737420" "6E6574" "0100";
    const auto listener = b.Hold("--manage --scan 1,0 --hold 120 --name '4=Test Port' --params 13=0100000002000000 "
                                 "--params 10=" + napParameters + " listen 0x2410",
                                 "listener");
    ASSERT_TRUE(listener->Says("BT_LISTEN_CONF")) << listener->Output() << b.HostOutput();
    ASSERT_NE(listener->Output().find("BT_LISTEN_CONF appl 1 number 3 address 0x1 info 0x0000"), std::string::npos)
        << listener->Output();

    std::string error;
    ASSERT_TRUE(StartStack(bus.Socket(), kInitiatorAddressText, &error, Capture())) << error;
    PlciRecord plci{};
    plci.Value = 0x101;
    plci.InUse = PLCI_IN_USE;
    plci.RemoteAddress = kAnswererAddress;
    ASSERT_NE(ConnectAcl(plci.RemoteAddress), -1) << "machine B does not answer pages";

    ExpectListenedRecords(SdmSearchAll(&plci));
    // The three searches shared one connection, still open for the next.
    EXPECT_TRUE(Traced("connection 1 open")) << Trace();
    EXPECT_FALSE(Traced("connection 2 open")) << Trace();

    // The application exits: its release takes the records away.
    EXPECT_EQ(listener->Close(), 0) << listener->Output();
    ASSERT_TRUE(SdmRecordsGone(&plci)) << Trace();
    m_stack.Unplug();
    ExpectCleanSearchCapture(Capture(), {"Test Port", "Zeq OBEX Push", "Zeq PAN Network Access Point"});
    EXPECT_EQ(b.Stop(), 0) << b.HostOutput();
}

}  // namespace
}  // namespace zeq::stack::test
