// The remote statistics and the raw HCI test connection through the test application, between
// machines each a system host set up by scripts/setup-machine. On vradio, with the maker's
// addresses: once A's serial-port connection to B is up, A's management connection reads B's
// statistics of the link (FACILITY Read Remote Statistic), which B's stack answers over PSM 0xDEAF;
// the values A's application gets are the ones tshark reads in the answer on the air, and its
// messages read alike in libcapi20. On vradio
// and btvirt: a privileged application's B3 connection on the test connection (ProfileId 63)
// drives the controller raw (Read BD_ADDR answered with the adapter's address), ending it hands
// the controller back (a serial-port connection to B follows).
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "drivers/stack/tests/scratch_folder.h"
#include "drivers/stack/tests/two_stacks.h"
#include "platform/base/byteorder.h"
#include "tests/e2e/msgtest_machines.h"

namespace zeq::e2e::test {
namespace {

using stack::test::TwoStacksBus;
using stack::test::TwoStacksServer;

// vradio adapters with the maker's OUI: only they speak the remote statistics.
constexpr char kMakerA[] = "02:ad:00:00:00:01";
constexpr char kMakerB[] = "02:ad:00:00:00:02";
constexpr size_t kFromB = 30000;  // bytes B sends on the serial port
constexpr uint32_t kMtu = 672;
constexpr size_t kStatisticValues = 11;

std::vector<uint8_t> Hex(const std::string& text) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

TEST(StatisticsBetweenMachines, AReadsBsStatisticsOfTheSerialPortLinkOverPsmDeaf) {
    stack::test::ScratchFolder folder;
    const std::filesystem::path root = folder.Path();
    TwoStacksBus bus(TwoStacksServer::Vradio, (root / "vradio.sock").string());
    ZEQ_BUS_RUNNING(bus);
    std::vector<char> fromB(kFromB);
    std::mt19937 random(7);
    for (char& byte : fromB) {
        byte = static_cast<char>(random());
    }
    std::ofstream(root / "from-b.bin", std::ios::binary).write(fromB.data(), static_cast<std::streamsize>(kFromB));
    std::ofstream(root / "pin.txt") << "4711\n";
    std::filesystem::permissions(root / "pin.txt", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const std::string pin = " --pin-file '" + (root / "pin.txt").string() + "'";

    Machine b(root / "b", "sim:" + bus.Socket() + ",addr=" + kMakerB);
    ASSERT_EQ(b.Why(), "");
    Machine a(root / "a", "sim:" + bus.Socket() + ",addr=" + kMakerA);
    ASSERT_EQ(a.Why(), "");
    const auto listener = b.Hold("--manage --scan 1,0" + pin + " --send '" + (root / "from-b.bin").string() +
                                     "' --hold 300 listen 0x10",
                                 "listener");
    ASSERT_TRUE(listener->Says("BT_LISTEN_CONF")) << listener->Output() << b.HostOutput();

    // B's file is all in at A before A asks: B's controller has sent at least as many bytes.
    const std::filesystem::path record = root / "a.msgs";
    const auto read = a.Run("--manage" + pin + " --expect " + std::to_string(kFromB) + " --record '" + record.string() +
                            "' --remote-statistics connect 4 " + kMakerB);
    ASSERT_EQ(read.status, 0) << read.text << listener->Output() << a.HostOutput() << b.HostOutput();
    const std::string output = read.text;
    std::smatch connected;
    ASSERT_TRUE(std::regex_search(output, connected, std::regex("selector 25 slci (0x[0-9A-F]+) profile 4")))
        << output;
    EXPECT_GE(Count(output, "BT_FACILITY_CONF .* selector 24 info 0x0000"), 1u) << output;
    std::smatch answer;
    const std::string answered = "BT_FACILITY_IND .* selector 24 info 0x0000 slci " + connected[1].str() +
                                 " power (-?\\d+) rssi (-?\\d+) snr (\\d+) quality (\\d+) tx-errors (\\d+) rx-errors (\\d+)"
                                 " tx-packets (\\d+) rx-packets (\\d+) tx-bytes (\\d+) rx-bytes (\\d+) seconds (\\d+)";
    std::string last;
    const std::regex answeredPattern(answered);
    for (auto it = std::sregex_iterator(output.begin(), output.end(), answeredPattern);
         it != std::sregex_iterator(); ++it) {
        last = it->str();
    }
    ASSERT_TRUE(std::regex_search(last, answer, answeredPattern)) << output;
    std::vector<uint32_t> values;
    for (size_t i = 1; i <= kStatisticValues; ++i) {
        values.push_back(static_cast<uint32_t>(std::stol(answer[i].str())));
    }
    // The levels in dBm, within the connection monitor's scale (-90 to 25).
    for (const size_t level : {0u, 1u}) {
        EXPECT_GE(static_cast<int32_t>(values[level]), -90) << level;
        EXPECT_LE(static_cast<int32_t>(values[level]), 25) << level;
    }
    EXPECT_LE(values[3], 100u) << "link quality in percent";
    // Nothing is lost on the simulated air: no errors either way, packets both ways.
    EXPECT_EQ(values[4], 0u) << "B's transmit errors";
    EXPECT_EQ(values[5], 0u) << "B's receive errors";
    EXPECT_GT(values[6], 0u) << "B's packets sent";
    EXPECT_GT(values[7], 0u) << "B's packets received";
    EXPECT_GE(values[8], kFromB) << "B's bytes sent on the link";
    EXPECT_GT(values[9], 0u) << "B's bytes received on the link";
    // The statistics requests and answers A's application got read alike in libcapi20.
    EXPECT_GT(ExpectDecodedAlike(record), 30u);
    EXPECT_EQ(listener->Close(), 0) << listener->Output();
    EXPECT_EQ(b.Stop(), 0);
    EXPECT_EQ(a.Stop(), 0);

    // A's capture: the request and B's 47-octet answer on PSM 0xDEAF, configured with MTU 672;
    // the values of the last answer are the ones A's application got.
    const auto frames = CleanCaptureFields(a.Capture(), {"btl2cap.psm", "btl2cap.option_mtu", "btl2cap.payload"});
    std::vector<std::vector<uint8_t>> pdus;
    size_t mtus = 0;
    for (const auto& frame : frames) {
        mtus += frame[1] == std::to_string(kMtu);
        if (frame[0] == "0xdeaf" && !frame[2].empty()) {
            pdus.push_back(Hex(frame[2]));
        }
    }
    EXPECT_GE(mtus, 4u) << "both sides configure MTU 672";
    ASSERT_GE(pdus.size(), 2u);
    const std::vector<uint8_t>& request = pdus[pdus.size() - 2];
    const std::vector<uint8_t>& response = pdus.back();
    ASSERT_EQ(request.size(), 3u);
    EXPECT_EQ(request[0], 1) << "a request";
    ASSERT_EQ(response.size(), 3 + 4 * kStatisticValues);
    EXPECT_EQ(response[0], 2) << "a response";
    EXPECT_EQ(ReadLe16(response.data() + 1), ReadLe16(request.data() + 1)) << "the request's transaction id";
    for (size_t i = 0; i < kStatisticValues; ++i) {
        EXPECT_EQ(ReadLe32(response.data() + 3 + 4 * i), values[i]) << "value " << i;
    }
}

// B listens for the serial port, so that A can show the controller is the stack's again.
constexpr const char* kRemoteListen = "--manage --scan 1,0 --hold 300 listen 0x10";
const std::string kReadBdAddr = "01091000";

using RawHciTest = MachinesOnBus;

// "04 0e 0a .. 09 10 00 <address, least significant byte first>": Read BD_ADDR's Command Complete.
std::string BdAddrComplete(const std::string& address) {
    std::string reversed;
    for (int i = 5; i >= 0; --i) {
        reversed += " " + address.substr(static_cast<size_t>(i) * 3, 2);
    }
    return "raw 04 0e 0a [0-9a-f]{2} 09 10 00" + reversed + "\n";
}

TEST_P(RawHciTest, APrivilegedApplicationDrivesTheControllerRawAndHandsItBack) {
    ZEQ_BUS_RUNNING(m_bus);
    Machine b(m_root / "b", Adapter(stack::test::kAnswererAddressText));
    ASSERT_EQ(b.Why(), "");
    Machine a(m_root / "a", Adapter(stack::test::kInitiatorAddressText));
    ASSERT_EQ(a.Why(), "");
    std::string why;
    const std::string addressA = a.Address(&why);
    ASSERT_NE(addressA, "") << why;
    const std::string addressB = b.Address(&why);
    ASSERT_NE(addressB, "") << why;
    const auto listener = b.Hold(kRemoteListen, "listener");
    ASSERT_TRUE(listener->Says("BT_LISTEN_CONF")) << listener->Output() << b.HostOutput();

    const auto raw = a.Run("raw-hci " + kReadBdAddr);
    EXPECT_EQ(raw.status, 0) << raw.text << a.HostOutput();
    for (const std::string& step :
         {std::string("BT_CONNECT_ACTIVE_IND"), std::string("BT_CONNECT_B3_ACTIVE_IND"), BdAddrComplete(addressA),
          std::string("BT_DISCONNECT_B3_IND .* reason 0x0000"), std::string("BT_DISCONNECT_IND .* reason 0x0000")}) {
        EXPECT_EQ(Count(raw.text, step), 1u) << step << " in\n" << raw.text;
    }

    // The HCI manager has the controller back: a connection to B is made.
    const auto connected = a.Run("connect 4 " + addressB);
    EXPECT_EQ(connected.status, 0) << connected.text << a.HostOutput();
    EXPECT_EQ(Count(connected.text, "BT_CONNECT_ACTIVE_IND .* to " + addressB), 1u) << connected.text;

    EXPECT_EQ(listener->Close(), 0) << listener->Output();
    EXPECT_EQ(b.Stop(), 0);
    EXPECT_EQ(a.Stop(), 0);
    // A's capture: Read BD_ADDR at start-up and the application's, each answered.
    const std::string opcodes = CaptureValues(a.Capture(), "bthci_cmd.opcode");
    EXPECT_GE(Count(opcodes, "0x1009,"), 2u) << opcodes;
}

ZEQ_ON_VRADIO_AND_BTVIRT(RawHciTest);

}  // namespace
}  // namespace zeq::e2e::test
