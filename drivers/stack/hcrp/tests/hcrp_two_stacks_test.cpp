// HCRP between two of our stacks on one vradio server, and on btvirt (two_stacks.h): the
// answering process plays a printer on three PSMs of its own (credits granted in small steps with
// zero grants between, an LPT status, an IEEE 1284 ID, print data checked byte by byte, a soft
// reset); this process's HCRP connects to it, reads the ID and the status, prints 200 KB under
// the printer's credits and resets it. tshark reads the capture with the three PSMs decoded as
// HCRP.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "drivers/stack/bringup.h"
#include "drivers/stack/hcrp/hcrp.h"
#include "drivers/stack/hcrp/hcrp_pdu.h"
#include "drivers/stack/l2cap/l2cap_signal.h"
#include "drivers/stack/l2cap/l2cap_upper.h"
#include "drivers/stack/tests/tshark_capture.h"
#include "drivers/stack/tests/two_stacks.h"
#include "platform/base/byteorder.h"

namespace zeq::stack::test {
namespace {

using Bytes = std::vector<uint8_t>;

// The printer's PSMs (as its service record would name them).
constexpr uint32_t kControlPsm = 0x1011, kDataPsm = 0x1013, kNotificationPsm = 0x1015;
constexpr uint32_t kPrinterMtu = 672;
constexpr uint32_t kDataSize = 1000;
constexpr uint32_t kPrintBytes = 200 * 1024;
constexpr uint32_t kCreditStep = 6000;
const char kDeviceId[] = "MFG:Zeq;CMD:PCL,PJL;MDL:Test Printer;CLS:PRINTER;";
constexpr uint8_t kLptStatus = 0x18;  // selected, no error

uint8_t PrintByte(uint32_t i) { return static_cast<uint8_t>(i * 7 + (i >> 10)); }

// ---- The printer, on the stack thread; the test reads it holding the stack lock.

struct Printer {
    L2capChannel* control = nullptr;
    std::deque<BtPacket*> replies;
    uint32_t creditRequests = 0;
    uint32_t printed = 0;
    bool mismatch = false;
    bool reset = false;
};
Printer g_printer;

BtPacket* PacketOf(const Bytes& bytes) {
    BtPacket* packet = Bt_AllocPacket();
    auto* buffer = static_cast<uint8_t*>(Os_Alloc(static_cast<ULONG>(bytes.size())));
    if (packet == nullptr || buffer == nullptr) {
        Bt_FreePacket(packet);
        Os_Free(buffer);
        return nullptr;
    }
    std::memcpy(buffer, bytes.data(), bytes.size());
    packet->first = {static_cast<ULONG>(bytes.size()), buffer};
    packet->owner = buffer;
    packet->release = Os_Free;
    return packet;
}

void Reply(const HcrpPdu& request, const Bytes& rest) {
    Bytes parameters{0x00, 0x01};  // success
    parameters.insert(parameters.end(), rest.begin(), rest.end());
    Bytes frame(HCRP_PDU_HEADER + parameters.size());
    Hcrp_WritePdu(frame.data(), {request.Id, request.Transaction, static_cast<uint16_t>(parameters.size()),
                                 parameters.data()});
    if (BtPacket* packet = PacketOf(frame)) {
        g_printer.replies.push_back(packet);
        L2cap_KickTransmit(g_printer.control);
    }
}

Bytes Be32(uint32_t value) {
    Bytes bytes(4);
    WriteBe32(bytes.data(), value);
    return bytes;
}

void OnControl(const uint8_t* data, uint32_t length) {
    HcrpPdu request{};
    if (!Hcrp_ParsePdu(data, length, &request)) {
        g_printer.mismatch = true;
        return;
    }
    switch (request.Id) {
        case HCRP_CREDIT_REQUEST:
            // Credits in small steps, none every other time.
            Reply(request, Be32(++g_printer.creditRequests % 2 == 0 ? 0 : kCreditStep));
            break;
        case HCRP_CREDIT_GRANT:
            Reply(request, {});
            break;
        case HCRP_GET_LPT_STATUS:
            Reply(request, {kLptStatus});
            break;
        case HCRP_GET_1284_ID: {
            // The ID begins with its own length in two octets, big-endian.
            const uint16_t total = static_cast<uint16_t>(std::strlen(kDeviceId) + 2);
            Bytes id{static_cast<uint8_t>(total >> 8), static_cast<uint8_t>(total)};
            id.insert(id.end(), kDeviceId, kDeviceId + std::strlen(kDeviceId));
            Reply(request, id);
            break;
        }
        case HCRP_SOFT_RESET:
            g_printer.reset = true;
            Reply(request, {});
            break;
        default:
            g_printer.mismatch = true;
            break;
    }
}

void OnPrintData(const uint8_t* data, uint32_t length) {
    for (uint32_t i = 0; i < length; ++i) {
        g_printer.mismatch |= data[i] != PrintByte(g_printer.printed + i);
    }
    g_printer.printed += length;
}

const PsmCallbacks kPrinterChannel = {
    [](const BdAddr*, L2capChannel* channel, uint32_t identifier, uint32_t psm) {
        if (psm == kControlPsm) {
            g_printer.control = channel;
        }
        L2ca_ConnectRsp(channel, identifier, L2CAP_CONN_SUCCESS, 0);
        L2ca_ConfigReq(channel, 0, psm == kDataPsm ? kDataSize : kPrinterMtu, L2CAP_OPTION_ABSENT, nullptr);
    },
    nullptr,
    [](L2capChannel* channel, uint32_t identifier, uint32_t, uint32_t, uint32_t, const L2capQos*) {
        L2ca_ConfigRsp(channel, identifier, 0, L2CAP_CONF_SUCCESS, L2CAP_OPTION_ABSENT, L2CAP_OPTION_ABSENT, nullptr);
    },
    nullptr,
    [](L2capChannel* channel, uint32_t identifier, uint32_t) {
        if (channel == g_printer.control) {
            g_printer.control = nullptr;
        }
        L2ca_DisconnectRsp(channel, identifier);
    },
    nullptr,
    nullptr,
    nullptr,
    [](L2capChannel* channel, uint32_t length, const uint8_t* data) {
        if (channel == g_printer.control) {
            OnControl(data, length);
        } else if (L2cap_GetChannelUserValue(channel) == kDataPsm) {
            OnPrintData(data, length);
        }
    },
    [](L2capChannel* channel, BtPacket** packet) {
        CStackLockScope lock;  // the pull runs with one level of the lock released
        if (channel == g_printer.control && !g_printer.replies.empty()) {
            *packet = g_printer.replies.front();
            g_printer.replies.pop_front();
        }
    },
};

bool StartPrinter(std::string* error) {
    CStackLockScope lock;
    g_printer = {};
    for (const uint32_t psm : {kControlPsm, kDataPsm, kNotificationPsm}) {
        PsmRegistration* registration = nullptr;
        if (L2cap_RegisterPsm(psm, kPrinterChannel, &registration) != 0) {
            *error = "PSM " + std::to_string(psm) + " was not registered";
            return false;
        }
    }
    return true;
}
bool FinishPrinter(std::string* error) {
    CStackLockScope lock;
    for (BtPacket* packet : g_printer.replies) {
        Bt_FreePacket(packet);
    }
    g_printer.replies.clear();
    *error = "printed " + std::to_string(g_printer.printed) + (g_printer.mismatch ? ", wrong bytes" : "") +
             (g_printer.reset ? ", reset" : "");
    return g_printer.printed == kPrintBytes && !g_printer.mismatch && g_printer.reset;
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
