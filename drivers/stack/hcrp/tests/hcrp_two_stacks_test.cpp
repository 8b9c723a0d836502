// HCRP between two of our stacks on one vradio server, and on btvirt (two_stacks.h): the
// answering process plays vprinter's printer (sim/printer) on its three PSMs (credits granted in
// small steps with zero grants between, an LPT status, an IEEE 1284 ID, print data checked byte
// by byte, a soft reset); this process's HCRP connects to it, reads the ID and the status, prints 200 KB under
// the printer's credits and resets it. tshark reads the capture with the three PSMs decoded as
// HCRP.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "drivers/stack/bringup.h"
#include "drivers/stack/hcrp/hcrp.h"
#include "drivers/stack/hcrp/hcrp_pdu.h"
#include "drivers/stack/tests/tshark_capture.h"
#include "drivers/stack/tests/two_stacks.h"
#include "sim/printer/hcrp_printer.h"

namespace zeq::stack::test {
namespace {

using Bytes = std::vector<uint8_t>;

// The printer's PSMs (as its service record names them).
constexpr uint32_t kControlPsm = sim::kPrinterControlPsm, kDataPsm = sim::kPrinterDataPsm,
                   kNotificationPsm = sim::kPrinterNotificationPsm;
constexpr uint32_t kDataSize = 1000;
constexpr uint32_t kPrintBytes = 200 * 1024;
constexpr uint32_t kCreditStep = 6000;
const char kDeviceId[] = "MFG:Zeq;CMD:PCL,PJL;MDL:Test Printer;CLS:PRINTER;";
constexpr uint8_t kLptStatus = 0x18;  // selected, no error

uint8_t PrintByte(uint32_t i) { return static_cast<uint8_t>(i * 7 + (i >> 10)); }

// ---- The printer: vprinter's, busy every other time it is asked for credits, its print data
// into a file of its own that the role checks at the end.

FILE* g_printed = nullptr;

bool StartPrinter(std::string* error) {
    g_printed = std::tmpfile();
    if (g_printed == nullptr) {
        *error = "no file for the print data";
        return false;
    }
    sim::PrinterSettings settings;
    settings.id = kDeviceId;
    settings.status = kLptStatus;
    settings.creditStep = kCreditStep;
    settings.busyEveryOther = true;
    settings.output = g_printed;
    return sim::StartPrinter(settings, error);
}
bool FinishPrinter(std::string* error) {
    const sim::PrinterCounts counts = sim::PrinterSoFar();
    std::rewind(g_printed);
    bool mismatch = false;
    uint32_t i = 0;
    for (int c = std::fgetc(g_printed); c != EOF; c = std::fgetc(g_printed), ++i) {
        mismatch |= static_cast<uint8_t>(c) != PrintByte(i);
    }
    std::fclose(g_printed);
    *error = "printed " + std::to_string(counts.printed) + (mismatch ? ", wrong bytes" : "") +
             (counts.resets != 0 ? ", reset" : "");
    return counts.printed == kPrintBytes && i == kPrintBytes && !mismatch && counts.resets != 0;
}
ZEQ_ANSWERER_ROLE(kPrinterRole, "hcrp-printer", StartPrinter, FinishPrinter);

// ---- This side: HCRP's user, as the printer port driver would be.

struct PrintJob {
    HcrpConnection* connection = nullptr;
    std::vector<uint32_t> opened;
    std::vector<std::pair<uint32_t, uint32_t>> closed;
    std::vector<std::pair<uint32_t, Bytes>> completions;  // id, data
    uint32_t handed = 0;
    bool sourceDone = false;
};
PrintJob g_job;

void OnOpen(HcrpConnection*, uint32_t kind) { g_job.opened.push_back(kind); }
void OnClosed(HcrpConnection*, uint32_t kind, uint32_t reason) { g_job.closed.emplace_back(kind, reason); }
void OnData(HcrpConnection*, const uint8_t*, uint32_t) {}
uint32_t Source(HcrpConnection*, uint8_t* buffer) {
    const uint32_t length = std::min(kDataSize, kPrintBytes - g_job.handed);
    for (uint32_t i = 0; i < length; ++i) {
        buffer[i] = PrintByte(g_job.handed + i);
    }
    g_job.handed += length;
    g_job.sourceDone = length == 0;
    return length;
}
void OnCompletion(uint32_t errorClass, uint32_t code, uint32_t id, const uint8_t* data, uint32_t) {
    Bytes bytes;
    if (errorClass == 0 && code == 0 && data != nullptr) {
        bytes.assign(data, data + (id == HCRP_GET_LPT_STATUS ? 4 : data[0] + 1u));
    }
    g_job.completions.emplace_back(id, bytes);
}

class HcrpTwoStacks : public TwoStacksTest {
protected:
    HcrpTwoStacks() : TwoStacksTest("hcrp") {}

    // A control request as soon as no flow-control PDU is pending, then its completion.
    bool Request(uint32_t id, const Bytes& parameters) {
        const size_t before = Locked([] { return g_job.completions.size(); });
        if (!Eventually([&] {
                return Locked([&] {
                    return Hcrp_SendControlRequest(g_job.connection, id, parameters.data(), 0, OnCompletion) !=
                           HCRP_ERR_IN_PROGRESS;
                });
            })) {
            return false;
        }
        return Eventually([&] { return Locked([&] { return g_job.completions.size() > before; }); }, 10);
    }
};

class HcrpOnBus : public HcrpTwoStacks, public ::testing::WithParamInterface<TwoStacksServer> {};

ZEQ_ON_VRADIO_AND_BTVIRT(HcrpOnBus);

TEST_P(HcrpOnBus, APrintJobRunsUnderThePrintersCredits) {
    TwoStacksBus bus(GetParam(), Socket());
    ZEQ_BUS_RUNNING(bus);
    Answerer answerer(bus.Socket(), "hcrp-printer");
    ASSERT_TRUE(answerer.Ready()) << "the answering process did not come up";
    std::string error;
    const std::string capturePath = (m_root / "hcrp.btsnoop").string();
    ASSERT_TRUE(StartStack(bus.Socket(), kInitiatorAddressText, &error, capturePath)) << error;
    const BdAddr printer = bus.AnswererAddress();
    {
        CStackLockScope lock;
        g_job = {};
        Hcrp_Deregister();  // the message interface's stand-ins make way for the test's user
        ASSERT_EQ(Hcrp_Register(OnOpen, OnClosed), 0u);
    }
    ASSERT_NE(ConnectAcl(printer), -1) << Trace();
    {
        CStackLockScope lock;
        for (const auto& [kind, psm] : {std::pair{HCRP_CONTROL, kControlPsm}, std::pair{HCRP_DATA, kDataPsm},
                                        std::pair{HCRP_NOTIFICATION, kNotificationPsm}}) {
            ASSERT_EQ(Hcrp_Connect(&g_job.connection, &printer, kind, psm, kDataSize), 0u) << kind;
        }
    }
    ASSERT_TRUE(Eventually([] { return Locked([] { return g_job.opened.size() == 3; }); }, 10)) << Trace();
    ASSERT_EQ(Locked([] { return Hcrp_FlushQueue(g_job.connection, HCRP_DATA, OnData, 0); }), 0u);

    ASSERT_TRUE(Request(HCRP_GET_1284_ID, {8, 0, 0, 0, 0, 0xC8, 0, 0, 0}));  // from 0, 200 bytes
    const Bytes id = Locked([] { return g_job.completions.back().second; });
    ASSERT_GT(id.size(), 3u);
    EXPECT_EQ(std::string(id.begin() + 3, id.end()), kDeviceId) << "behind its length octets";
    ASSERT_TRUE(Request(HCRP_GET_LPT_STATUS, {0}));
    EXPECT_EQ(Locked([] { return g_job.completions.back().second; }), (Bytes{kLptStatus, 0, 0, 0}));

    ASSERT_EQ(Locked([] { return Hcrp_SendData(g_job.connection, Source); }), 0u);
    ASSERT_TRUE(Eventually([] { return Locked([] { return g_job.sourceDone; }); }, 60)) << Trace();
    ASSERT_TRUE(Request(HCRP_SOFT_RESET, {0}));
    EXPECT_TRUE(Eventually([] { return Locked([] { return g_job.closed.size() == 2; }); }, 10));
    EXPECT_EQ(Locked([] { return g_job.closed; }),
              (std::vector<std::pair<uint32_t, uint32_t>>{{HCRP_DATA, 0}, {HCRP_CONTROL, 0}}));
    EXPECT_EQ(Locked([] { return Hcrp_Disconnect(g_job.connection, HCRP_NOTIFICATION, 0); }), 0u);
    EXPECT_TRUE(Eventually([] { return Locked([] { return g_job.closed.size() == 3; }); }, 10));
    EXPECT_TRUE(answerer.Finish()) << "the printer did not get every byte, or no reset";
    m_stack.Unplug();

    const std::string options = "-d btl2cap.psm==4113,bthcrp -d btl2cap.psm==4115,bthcrp -d btl2cap.psm==4117,bthcrp "
                                "-o bthcrp.hcrp.control.psm:4113 -o bthcrp.hcrp.data.psm:4115 "
                                "-o bthcrp.hcrp.notification.psm:4117 -o bthcrp.hcrp.force_client:Yes";
    const auto decoded = TsharkCaptureFields(capturePath, options,
                                             {"bthcrp.control.pdu_id", "bthcrp.control.status",
                                              "bthcrp.client_credit_granted", "bthcrp.server_credit_granted",
                                              "bthcrp.control.parameter_length", "_ws.malformed", "_ws.expert.message",
                                              "bthcrp"});
    std::vector<std::string> ids;
    size_t grantedToPrinter = 0, grantedByPrinter = 0, zeroGrants = 0, statuses = 0;
    size_t strayWarnings = 0;
    for (const std::vector<std::string>& row : decoded) {
        EXPECT_EQ(row[5], "") << "malformed";
        if (row[7].empty()) {
            continue;  // not HCRP
        }
        EXPECT_TRUE(row[6].empty() || row[6].find("Trailing stray characters") != std::string::npos) << row[6];
        if (row[0].empty()) {
            continue;
        }
        ids.push_back(row[0]);
        statuses += !row[1].empty();
        grantedToPrinter += !row[2].empty();
        if (!row[3].empty()) {
            ++grantedByPrinter;
            zeroGrants += row[3] == "0";
        }
        strayWarnings += !row[6].empty();
    }
    // The ID's two length octets, read as its text, leave the rest as stray characters.
    EXPECT_EQ(strayWarnings, 1u);
    EXPECT_GT(grantedByPrinter, kPrintBytes / kCreditStep);
    EXPECT_GT(zeroGrants, 0u);
    EXPECT_GT(grantedToPrinter, 0u);
    EXPECT_EQ(statuses * 2, ids.size()) << "every request answered";
    for (const char* pdu : {"0x0005", "0x0006", "0x0007"}) {
        EXPECT_EQ(std::count(ids.begin(), ids.end(), pdu), 2) << pdu;
    }
}

}  // namespace
}  // namespace zeq::stack::test
