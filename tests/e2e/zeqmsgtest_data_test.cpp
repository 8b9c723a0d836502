// The first data connection between two machines, each a system host set up by
// scripts/setup-machine with the test application on it, on vradio. A's management connection
// finds B by inquiry (address and class of device); both answer Request PIN with the same PIN and
// hear Notify Link Key; B listens for the serial port, A connects, opens the B3 connection and a
// file of about 1 MB goes each way, compared; then B3 and the connection end. The same again,
// started by Profile Connect from A's management connection. Every message the applications got
// decodes in libcapi20 as in our codec; tshark reads A's capture clean with L2CAP, SDP and RFCOMM
// decoded.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "drivers/stack/tests/scratch_folder.h"
#include "drivers/stack/tests/two_stacks.h"
#include "tests/e2e/msgtest_machines.h"

namespace zeq::e2e::test {
namespace {

using stack::test::kAnswererAddressText;
using stack::test::kInitiatorAddressText;

constexpr size_t kFileBytes = 1 << 20;
constexpr const char* kClassOfB = "0x020104";  // networking; computer, desktop
constexpr uint8_t kDataDisconnectionComplete = 0x05;

std::vector<char> RandomBytes(size_t count, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<char> bytes(count);
    for (char& byte : bytes) {
        byte = static_cast<char>(random());
    }
    return bytes;
}

void WriteFile(const std::filesystem::path& path, const std::vector<char>& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class DataBetweenMachines : public ::testing::Test {
protected:
    DataBetweenMachines()
        : m_root(m_folder.Path()),
          m_bus(stack::test::TwoStacksServer::Vradio, (m_root / "vradio.sock").string()),
          m_fromA(RandomBytes(kFileBytes, 1)),
          m_fromB(RandomBytes(kFileBytes + 333, 2)) {
        WriteFile(m_root / "from-a.bin", m_fromA);
        WriteFile(m_root / "from-b.bin", m_fromB);
        std::ofstream(m_root / "pin.txt") << "4711\n";
        std::filesystem::permissions(m_root / "pin.txt",
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }

    std::string File(const char* name) const { return "'" + (m_root / name).string() + "'"; }
    // B's listener: page and inquiry scan on, its class of device written, the serial port listened
    // for; it writes what arrives to RECEIVED and sends its own file at once, both ways at the same
    // time. A ends the B3 connection once B's file is in and its own sends are confirmed: what is
    // confirmed must still reach B.
    std::unique_ptr<HeldProgram> Listen(const Machine& b, const char* received) const {
        return b.Hold("--manage --scan 1,1 --security 2 --pin-file " + File("pin.txt") + " --send " +
                          File("from-b.bin") + " --receive " + File(received) + " --record " +
                          File((std::string(received) + ".msgs").c_str()) +
                          " --hold 300 listen 0x10 0x80" +
                          std::string(kClassOfB + 2),
                      std::string("listener-") + received);
    }
    // A's side of a transfer: its file sent, B's received into RECEIVED.
    std::string Transfer(const char* received) const {
        return "--manage --security 2 --pin-file " + File("pin.txt") + " --send " + File("from-a.bin") +
               " --receive " + File(received) + " --expect " + std::to_string(m_fromB.size()) + " --record " +
               File((std::string(received) + ".msgs").c_str()) + " ";
    }
    void ExpectFilesCrossed(const char* atA, const char* atB, HeldProgram& listener) {
        EXPECT_TRUE(ReadFile(m_root / atA) == m_fromB) << atA << " differs from what B sent";
        EXPECT_TRUE(ReadFile(m_root / atB) == m_fromA) << atB << " differs from what A sent\n" << listener.Output();
    }

    // B, then A, set up and running on the test's vradio.
    void StartMachines() {
        ASSERT_EQ(m_bus.Why(), "");
        m_b.emplace(m_root / "b", "sim:" + m_bus.Socket() + ",addr=" + kAnswererAddressText);
        ASSERT_EQ(m_b->Why(), "");
        m_a.emplace(m_root / "a", "sim:" + m_bus.Socket() + ",addr=" + kInitiatorAddressText);
        ASSERT_EQ(m_a->Why(), "");
    }

    stack::test::ScratchFolder m_folder;
    const std::filesystem::path m_root;
    stack::test::TwoStacksBus m_bus;
    const std::vector<char> m_fromA;
    const std::vector<char> m_fromB;
    std::optional<Machine> m_b;
    std::optional<Machine> m_a;
};

TEST_F(DataBetweenMachines, AFindsBPairsAndFilesGoEachWayByConnectAndByProfileConnect) {
    ASSERT_NO_FATAL_FAILURE(StartMachines());
    Machine& a = *m_a;
    Machine& b = *m_b;
    const auto listener = Listen(b, "at-b.bin");
    ASSERT_TRUE(listener->Says("BT_LISTEN_CONF")) << listener->Output() << b.HostOutput();

    const auto inquiry = a.Run("inquiry 3");
    EXPECT_EQ(inquiry.status, 0) << inquiry.text;
    EXPECT_NE(inquiry.text.find(std::string("found ") + kAnswererAddressText + " class " + kClassOfB),
              std::string::npos)
        << inquiry.text;

    const auto connected = a.Run(Transfer("at-a.bin") + "connect 4 " + kAnswererAddressText);
    EXPECT_EQ(connected.status, 0) << connected.text << listener->Output();
    const std::string output = connected.text;
    // Paired: each side asked for the PIN and stored the link key.
    EXPECT_EQ(Count(output, "BT_FACILITY_IND .* function \"Request PIN\" selector 19 from " +
                                std::string(kAnswererAddressText)),
              1u)
        << output;
    EXPECT_EQ(
        Count(output,
              "BT_FACILITY_IND .* function \"Notify Link Key\" selector 20 for .* \\(stored\\)"),
        1u)
        << output;
    EXPECT_EQ(output.find("4711"), std::string::npos) << "the PIN is never shown";
    for (const char* step : {"BT_CONNECT_B3_CONF .* info 0x0000", "BT_CONNECT_B3_ACTIVE_IND",
                             "BT_DISCONNECT_B3_IND .* reason 0x0000", "BT_DISCONNECT_IND .* reason 0x0000"}) {
        EXPECT_GE(Count(output, step), 1u) << step << " in\n" << output;
    }
    EXPECT_NE(output.find("sent " + std::to_string(m_fromA.size()) + " bytes"), std::string::npos) << output;
    EXPECT_NE(output.find("received " + std::to_string(m_fromB.size()) + " bytes"), std::string::npos) << output;

    // B's stack gives its application what it still holds (frames that waited for free blocks)
    // before it reports the end of the B3 connection: B is let go only then.
    ASSERT_TRUE(listener->Says("BT_DISCONNECT_B3_IND")) << listener->Output();
    EXPECT_EQ(listener->Close(), 0) << listener->Output();
    const std::string heard = listener->Output();
    EXPECT_EQ(Count(heard, "BT_FACILITY_IND .* selector 19 from " + std::string(kInitiatorAddressText)), 1u) << heard;
    EXPECT_EQ(Count(heard, "BT_FACILITY_IND .* selector 20 for .* \\(stored\\)"), 1u) << heard;
    EXPECT_NE(heard.find("received " + std::to_string(m_fromA.size()) + " bytes"), std::string::npos) << heard;
    ExpectFilesCrossed("at-a.bin", "at-b.bin", *listener);
    // Every message either application got, as libcapi20 reads it.
    EXPECT_GT(ExpectDecodedAlike(m_root / "at-a.bin.msgs"), 2000u);
    EXPECT_GT(ExpectDecodedAlike(m_root / "at-b.bin.msgs"), 2000u);

    // The same, started by Profile Connect from A's management connection: the application
    // named as the serial port's client gets Connect To Profile Request and connects; the
    // management connection hears Profile Connect and Profile Disconnect. It starts on a new
    // link, once the first one's end is in A's capture.
    ASSERT_TRUE(CaptureGetsEvents(a.Capture(), kDataDisconnectionComplete, 1, 60))
        << a.HostOutput();
    const auto again = Listen(b, "at-b-2.bin");
    ASSERT_TRUE(again->Says("BT_LISTEN_CONF")) << again->Output();
    const auto profiled =
        a.Run(Transfer("at-a-2.bin") + "--name '4=Test Client' profile-connect 4 " + kAnswererAddressText);
    EXPECT_EQ(profiled.status, 0) << profiled.text << again->Output();
    for (const std::string& indication : std::vector<std::string>{
             "selector 27 profile 4 name \"Test Client\" to " + std::string(kAnswererAddressText),
          "selector 25 slci 0x[0-9A-F]+ profile 4", "selector 26 info 0x0000 slci 0x[0-9A-F]+ profile 4"}) {
        EXPECT_EQ(Count(profiled.text, "BT_FACILITY_IND .* " + indication), 1u) << indication << " in\n"
                                                                                << profiled.text;
    }
    ASSERT_TRUE(again->Says("BT_DISCONNECT_B3_IND")) << again->Output();
    EXPECT_EQ(again->Close(), 0) << again->Output();
    ExpectFilesCrossed("at-a-2.bin", "at-b-2.bin", *again);
    EXPECT_GT(ExpectDecodedAlike(m_root / "at-a-2.bin.msgs"), 2000u);

    EXPECT_EQ(b.Stop(), 0) << b.HostOutput();
    EXPECT_EQ(a.Stop(), 0) << a.HostOutput();
    // A's capture: SDP found B's serial port, RFCOMM carried the data on B's server channel with
    // credits.
    const auto frames = CleanCaptureFields(a.Capture(), {"btsdp.data_element.value.uuid_16", "btrfcomm.dlci",
                                                         "btrfcomm.credits", "btl2cap.psm"});
    std::string uuids, dlcis, credits, psms;
    for (const auto& f : frames) {
        uuids += f[0] + ",";
        dlcis += f[1] + ",";
        credits += f[2] + ",";
        psms += f[3] + ",";
    }
    EXPECT_NE(uuids.find("0x1101"), std::string::npos) << uuids;
    EXPECT_NE(psms.find("0x0003"), std::string::npos) << psms;
    EXPECT_TRUE(std::regex_search(dlcis, std::regex("0x[0-9a-f]*[1-9a-f]"))) << "B's server channel: " << dlcis;
    EXPECT_NE(credits.find_first_of("123456789"), std::string::npos) << credits;
}

// A listener stopped by SIGINT or SIGTERM, as its "interrupt to release" invites, has written
// every byte that arrived and tells its totals.
TEST_F(DataBetweenMachines, AListenerStoppedByASignalKeepsWhatArrivedAndTellsItsTotals) {
    ASSERT_NO_FATAL_FAILURE(StartMachines());
    Machine& a = *m_a;
    Machine& b = *m_b;
    const std::vector<char> sent = RandomBytes(100 * 1000 + 7, 5);
    WriteFile(m_root / "small.bin", sent);
    size_t roundsDone = 0;
    for (const int signal : {SIGINT, SIGTERM}) {
        // Each round starts on a new link, once the previous round's link has ended in A's
        // capture: either stack drops a link 5 s after its last user left, and a connect that
        // starts on that link may see it end under it.
        ASSERT_TRUE(CaptureGetsEvents(a.Capture(), kDataDisconnectionComplete, roundsDone++, 60))
            << a.HostOutput();
        const std::string received = "at-b-" + std::to_string(signal) + ".bin";
        const auto listener =
            b.Hold("--manage --scan 1,0 --security 2 --pin-file " + File("pin.txt") +
                       " --receive " + File(received.c_str()) + " listen 0x10",
                   "listener-" + std::to_string(signal));
        ASSERT_TRUE(listener->Says("BT_LISTEN_CONF")) << listener->Output() << b.HostOutput();
        const auto connected =
            a.Run("--manage --security 2 --pin-file " + File("pin.txt") + " --send " +
                  File("small.bin") + " connect 4 " + kAnswererAddressText);
        EXPECT_EQ(connected.status, 0) << connected.text;
        ASSERT_TRUE(listener->Says("BT_DISCONNECT_B3_IND")) << listener->Output();
        EXPECT_EQ(listener->Stop(signal), 0) << listener->Output();
        EXPECT_NE(listener->Output().find("received " + std::to_string(sent.size()) + " bytes"),
                  std::string::npos)
            << listener->Output();
        EXPECT_TRUE(ReadFile(m_root / received) == sent) << received << " differs from what A sent";
    }
    EXPECT_EQ(b.Stop(), 0) << b.HostOutput();
    EXPECT_EQ(a.Stop(), 0) << a.HostOutput();
}

// The transfer under stress: A's B3 disconnection falls at every point of its last window (as
// soon as its file is put with 7 requests unconfirmed, then 6, ... 0, and after B's whole file
// arrived), both files going at once, a round each on a new link, on vradio and on btvirt.
// Whatever the disconnection crosses, what A's stack confirmed reaches B's file, what B's
// application reports received is in its file, and neither file holds a byte that was not sent.
// Only A's own disconnection may drop B's data still on the way.
using TransferStress = MachinesOnBus;

constexpr size_t kStressBytes = 24 * 1000 + 333;  // a short last request
constexpr int kLastWindow = 7;                    // the test application's maxBDataBlocks

// "sent N bytes" or "received N bytes" of an application's output; -1 when it printed none.
long long Total(const std::string& output, const char* what) {
    std::smatch found;
    return std::regex_search(output, found, std::regex(std::string(what) + " (\\d+) bytes"))
               ? std::stoll(found[1])
               : -1;
}

bool IsPrefix(const std::vector<char>& part, const std::vector<char>& whole) {
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

TEST_P(TransferStress, NoConfirmedByteIsLostWhereverTheDisconnectionFalls) {
    ZEQ_BUS_RUNNING(m_bus);
    const std::vector<char> fromA = RandomBytes(kStressBytes, 3);
    const std::vector<char> fromB = RandomBytes(kStressBytes + 1, 4);
    WriteFile(m_root / "from-a.bin", fromA);
    WriteFile(m_root / "from-b.bin", fromB);
    WriteFile(m_root / "pin.txt", {'4', '7', '1', '1', '\n'});
    std::filesystem::permissions(m_root / "pin.txt", std::filesystem::perms::owner_read |
                                                         std::filesystem::perms::owner_write);
    const auto file = [&](const std::string& name) {
        return " '" + (m_root / name).string() + "'";
    };
    const std::string pairing = " --manage --security 2 --pin-file" + file("pin.txt");
    Machine b(m_root / "b", Adapter(kAnswererAddressText));
    ASSERT_EQ(b.Why(), "");
    Machine a(m_root / "a", Adapter(kInitiatorAddressText));
    ASSERT_EQ(a.Why(), "");
    std::string why;
    const std::string addressB = b.Address(&why);
    ASSERT_NE(addressB, "") << why;

    for (int round = 0; round < kLastWindow + 2; ++round) {
        const int unconfirmed = kLastWindow - round;  // -1: after B's whole file
        SCOPED_TRACE("round " + std::to_string(round) + ", A ends with " +
                     std::to_string(unconfirmed) + " requests unconfirmed");
        const std::string atA = "at-a-" + std::to_string(round) + ".bin";
        const std::string atB = "at-b-" + std::to_string(round) + ".bin";
        const auto listener = b.Hold(pairing + " --scan 1,0 --send" + file("from-b.bin") +
                                         " --receive" + file(atB) + " --hold 300 listen 0x10",
                                     "listener-" + std::to_string(round));
        ASSERT_TRUE(listener->Says("BT_LISTEN_CONF")) << listener->Output() << b.HostOutput();
        const std::string early =
            unconfirmed >= 0 ? " --early-end " + std::to_string(unconfirmed) : "";
        const auto sent =
            a.Run(pairing + " --send" + file("from-a.bin") + " --receive" + file(atA) +
                  " --expect " + std::to_string(fromB.size()) + early + " connect 4 " + addressB);
        ASSERT_NE(Count(sent.text, "BT_DISCONNECT_B3_IND"), 0u) << sent.text << a.HostOutput();
        ASSERT_TRUE(listener->Says("BT_DISCONNECT_B3_IND")) << listener->Output();
        const int listened = listener->Close();
        const std::string heard = listener->Output();

        const long long confirmedByA = Total(sent.text, "sent");
        const std::vector<char> atBBytes = ReadFile(m_root / atB);
        ASSERT_GE(confirmedByA, 0) << sent.text;
        EXPECT_TRUE(IsPrefix(atBBytes, fromA)) << atB << " holds bytes A never sent";
        EXPECT_GE(static_cast<long long>(atBBytes.size()), confirmedByA)
            << "A's stack confirmed bytes that never reached B\n"
            << sent.text << heard;
        EXPECT_EQ(Total(heard, "received"), static_cast<long long>(atBBytes.size())) << heard;
        const std::vector<char> atABytes = ReadFile(m_root / atA);
        EXPECT_TRUE(IsPrefix(atABytes, fromB)) << atA << " holds bytes B never sent";
        EXPECT_EQ(Total(sent.text, "received"), static_cast<long long>(atABytes.size()))
            << sent.text;
        // A that waits for every confirmation and B's file loses nothing either way.
        if (unconfirmed <= 0) {
            EXPECT_EQ(confirmedByA, static_cast<long long>(fromA.size())) << sent.text;
            EXPECT_TRUE(atBBytes == fromA) << atB << " is short: " << atBBytes.size() << " bytes\n"
                                           << heard;
        }
        if (unconfirmed < 0) {
            EXPECT_EQ(sent.status, 0) << sent.text;
            EXPECT_EQ(listened, 0) << heard;
            EXPECT_TRUE(atABytes == fromB) << atA << " is short: " << atABytes.size() << " bytes\n"
                                           << sent.text;
        }
        if (HasFailure()) {
            break;
        }
        // The next round starts on a new link: this one's end is in A's capture.
        ASSERT_TRUE(CaptureGetsEvents(a.Capture(), kDataDisconnectionComplete,
                                      static_cast<size_t>(round) + 1, 60))
            << a.HostOutput();
    }
    EXPECT_EQ(b.Stop(), 0) << b.HostOutput();
    EXPECT_EQ(a.Stop(), 0) << a.HostOutput();
}

ZEQ_ON_VRADIO_AND_BTVIRT(TransferStress);

}  // namespace
}  // namespace zeq::e2e::test
