// Two of our stacks on one vradio server (two_stacks.h): the answering process plays an ISDN
// access point over CMTP (accepts, echoes every CAPI message, answers loopback requests with
// their confirmations); the test's process connects, sends a mix of messages on many sessions,
// runs the measurement, and checks the echoes. Its btsnoop capture goes through tshark's field
// export (tshark reassembles L2CAP but does not decode CMTP) and the independent reassembler:
// both directions give exactly the messages each side sent, with no malformed frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "drivers/stack/cmtp/cmtp.h"
#include "drivers/stack/cmtp/tests/cmtp_wire.h"
#include "drivers/stack/rtos/rtos.h"
#include "drivers/stack/tests/tshark_capture.h"
#include "drivers/stack/tests/two_stacks.h"
#include "platform/usb/tests/peers.h"

namespace zeq::stack::test::cmtp {
namespace {

uint32_t Whole(const uint8_t* m) {
    const uint32_t length = static_cast<uint32_t>(m[0] | m[1] << 8);
    const bool b3 = m[4] == 0x86 && (m[5] == 0x80 || m[5] == 0x82);
    return length + (b3 ? static_cast<uint32_t>(m[16] | m[17] << 8) : 0);
}

uint8_t* Copy(const uint8_t* bytes, uint32_t n) {
    auto* buffer = static_cast<uint8_t*>(Os_Alloc(n));
    if (buffer != nullptr) {
        std::memcpy(buffer, bytes, n);
    }
    return buffer;
}

// ---- Both sides' message interface, on the stack thread with the stack lock held.

struct Side {
    L2capChannel* channel = nullptr;
    CmtpSession* answers = nullptr;  // the access point's
    bool connected = false;
    bool closed = false;
    std::vector<Bytes> received;
    uint32_t echoed = 0;
    bool accessPoint = false;
    bool answerLater = false;  // the access point leaves a connection pending
    bool pending = false;      // one is waiting for Cmtp_AnswerConnect
};
Side g_side;
std::atomic<bool> g_stopAnswering{false};
std::thread g_answering;

void Received(uint8_t* message, L2capChannel*) {
    const uint32_t n = Whole(message);
    if (!g_side.accessPoint) {
        g_side.received.emplace_back(message, message + n);
        Os_Free(message);
        return;
    }
    // The access point: a loopback request is confirmed, anything else echoed.
    if (message[4] == 0x20 && message[5] == 0x80) {
        message[5] = 0x81;
    }
    ++g_side.echoed;
    uint8_t* answer = Copy(message, n);
    Os_Free(message);
    if (answer != nullptr) {
        Cmtp_SendMessage(g_side.answers, answer);
    }
}

const CmtpCallbacks kCallbacks = {
    Received,
    [](void* buffer) { Os_Free(buffer); },
    [](uint32_t size) { return Os_Alloc(size); },
    [](const BdAddr*, L2capChannel* channel) {
        g_side.channel = channel;
        g_side.pending = g_side.answerLater;
        return g_side.answerLater ? -1 : 0;
    },
    [](L2capChannel* channel) {
        g_side.channel = channel;
        g_side.connected = true;
        if (g_side.accessPoint) {
            g_side.answers = Cmtp_CreateSession(channel);
        }
    },
    [](L2capChannel*, uint32_t kind, uint32_t) {
        g_side.closed = kind == CMTP_EVENT_CLOSED_LOCALLY || kind == CMTP_EVENT_CLOSED_REMOTELY;
    },
    nullptr,
};

// CMTP again, with this side's message interface in place of the bring-up's stand-ins.
bool Restart(bool accessPoint) {
    CStackLockScope lock;
    g_side = {};
    g_side.accessPoint = accessPoint;
    Cmtp_Exit();
    return Cmtp_Init(kCallbacks) == CMTP_PSM;
}

bool StartAccessPoint(std::string* error) {
    if (!Restart(true)) {
        *error = "CMTP did not register";
        return false;
    }
    return true;
}
bool FinishAccessPoint(std::string* error) {
    CStackLockScope lock;
    *error = "messages echoed: " + std::to_string(g_side.echoed) + (g_side.closed ? ", closed" : "");
    return g_side.echoed > 0 && g_side.closed;
}
ZEQ_ANSWERER_ROLE(kAccessPoint, "cmtp-access-point", StartAccessPoint, FinishAccessPoint);

// The same access point leaves each connection pending and accepts it from a thread of its own
// a moment later.
bool StartPendingAccessPoint(std::string* error) {
    if (!StartAccessPoint(error)) {
        return false;
    }
    Locked([] { g_side.answerLater = true; });
    g_answering = std::thread([] {
        while (!g_stopAnswering) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            CStackLockScope lock;
            if (g_side.pending) {
                g_side.pending = false;
                Cmtp_AnswerConnect(g_side.channel, 0);
            }
        }
    });
    return true;
}
bool FinishPendingAccessPoint(std::string* error) {
    g_stopAnswering = true;
    g_answering.join();
    return FinishAccessPoint(error);
}
ZEQ_ANSWERER_ROLE(kPendingAccessPoint, "cmtp-access-point-pending", StartPendingAccessPoint, FinishPendingAccessPoint);

// The messages of one session: small ones of many lengths and DATA_B3 REQ with up to 2048 bytes.
std::vector<Bytes> Mix(uint16_t session) {
    std::vector<Bytes> mix;
    for (uint16_t i = 0; i < 6; ++i) {
        const uint16_t number = static_cast<uint16_t>(session * 16 + i);
        const uint8_t seed = static_cast<uint8_t>(number * 5);
        if (i % 2 == 1) {
            mix.push_back(DataB3(0x80, (number * 397u) % 2049u, number, seed));
        } else {
            mix.push_back(Message(8 + (number * 53u) % 300u, 0x05, 0x80, number, seed));
        }
    }
    return mix;
}

class CmtpTwoStacks : public TwoStacksTest {
protected:
    CmtpTwoStacks() : TwoStacksTest("cmtp,cmtp.echo,cmtp.receive") {}

    std::string CapturePath() const { return (m_root / "initiator.btsnoop").string(); }

    // This side's stack on the adapter, its HCI traffic captured.
    bool StartInitiator(const std::string& socket, const std::string& options, std::string* error) {
        if (!m_stack.Plug(socket, options, error, CapturePath()) || !m_stack.WaitUntilUp(20000)) {
            *error += " (the stack did not come up) " + Trace();
            return false;
        }
        return Eventually([] { return Locked([] { return L2cap_Layer().Started; }); }, 20) && Restart(false);
    }

    // Connects to the access point, sends a mix of messages on more sessions than block IDs,
    // runs the measurement, closes; then reads the capture.
    void Exchange(Answerer& answerer, const BdAddr& accessPoint) {
        ASSERT_NE(ConnectAcl(accessPoint), -1) << Trace();
        L2capChannel* channel = nullptr;
        ASSERT_EQ(Cmtp_Connect(&accessPoint, CMTP_PSM, nullptr, 0, &channel), 0u);
        ASSERT_TRUE(Eventually([] { return Locked([] { return g_side.connected; }); }, 10)) << Trace();

        constexpr uint16_t kSessions = 20;  // more than the 16 block IDs
        std::vector<CmtpSession*> sessions;
        std::vector<Bytes> sent;
        {
            CStackLockScope lock;
            for (uint16_t s = 0; s < kSessions; ++s) {
                sessions.push_back(Cmtp_CreateSession(channel));
                for (const Bytes& m : Mix(s)) {
                    sent.push_back(m);
                    Cmtp_SendMessage(sessions.back(), Copy(m.data(), static_cast<uint32_t>(m.size())));
                }
            }
        }
        ASSERT_TRUE(Eventually([&] { return Locked([&] { return g_side.received.size() == sent.size(); }); }, 30))
            << Locked([] { return g_side.received.size(); }) << " of " << sent.size() << " echoed\n" << Trace();
        std::vector<Bytes> echoes = Locked([] { return g_side.received; });
        std::sort(echoes.begin(), echoes.end());
        std::vector<Bytes> expected = sent;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(echoes, expected) << "every message echoed whole";

        Cmtp_EchoTest(200, sessions[0]);
        EXPECT_TRUE(Eventually([this] { return Traced("rate"); }, 30)) << "the measurement published nothing";
        Cmtp_EchoTest(0, sessions[0]);
        for (CmtpSession* session : sessions) {
            Cmtp_DeleteSession(session);
        }
        Cmtp_Disconnect(channel);
        ASSERT_TRUE(Eventually([] { return Locked([] { return g_side.closed; }); }, 10));
        EXPECT_TRUE(answerer.Finish()) << "the access point did not serve";
        m_stack.Unplug();

        // The capture: every PSM 0x1003 payload in each direction, reassembled independently.
        const auto frames =
            TsharkCaptureFields(CapturePath(), {"btl2cap.psm", "hci_h4.direction", "btl2cap.payload", "_ws.malformed"});
        Reassembler out;
        Reassembler in;
        std::vector<Bytes> outBlocks;
        std::vector<Bytes> inBlocks;
        size_t payloads = 0;
        for (const std::vector<std::string>& f : frames) {
            EXPECT_TRUE(f[3].empty()) << "a malformed frame";
            if ((f[0] != "0x1003" && f[0] != "4099") || f[2].empty()) {
                continue;
            }
            ++payloads;
            Bytes payload;
            for (size_t i = 0; i + 1 < f[2].size(); i += 2) {
                payload.push_back(static_cast<uint8_t>(std::stoi(f[2].substr(i, 2), nullptr, 16)));
            }
            const bool sentByUs = f[1] == "0x00" || f[1] == "0";
            for (Bytes& block : (sentByUs ? out : in).Feed(payload)) {
                (sentByUs ? outBlocks : inBlocks).push_back(std::move(block));
            }
        }
        ASSERT_GT(payloads, 0u) << "no CMTP payload in the capture";
        EXPECT_EQ(out.Malformed() + in.Malformed(), 0u);
        const auto measurement = [](const Bytes& b) { return b.size() >= 6 && b[4] == 0x20; };
        const auto split = [&](std::vector<Bytes> blocks, size_t* loopback) {
            *loopback = static_cast<size_t>(std::count_if(blocks.begin(), blocks.end(), measurement));
            blocks.erase(std::remove_if(blocks.begin(), blocks.end(), measurement), blocks.end());
            std::sort(blocks.begin(), blocks.end());
            return blocks;
        };
        size_t requests = 0;
        size_t confirmations = 0;
        EXPECT_EQ(split(outBlocks, &requests), expected) << "what this side sent";
        EXPECT_EQ(split(inBlocks, &confirmations), expected) << "what the access point sent";
        EXPECT_GE(requests, 256u);
        EXPECT_GE(confirmations, 256u);
    }

};

// The initiator's adapter: vradio's default buffers (8 of 192 bytes), or one buffer of 192 bytes
// as btvirt reports.
class CmtpOnVradio : public CmtpTwoStacks, public ::testing::WithParamInterface<const char*> {};

INSTANTIATE_TEST_SUITE_P(Buffers, CmtpOnVradio, ::testing::Values("", ",acl_len=192,acl_count=1"));

TEST_P(CmtpOnVradio, CapiMessagesEchoedByAnAccessPointReassembleFromTheCapture) {
    usb::test::VradioRunning radio(Socket());
    ASSERT_TRUE(radio.Listening()) << radio.Error();
    Answerer answerer(Socket(), "cmtp-access-point", "cmtp");
    ASSERT_TRUE(answerer.Ready()) << "the answering process did not come up";
    std::string error;
    ASSERT_TRUE(StartInitiator(Socket(), std::string("addr=") + kInitiatorAddressText + GetParam(), &error)) << error;
    Exchange(answerer, kAnswererAddress);
}

// Both stacks on controllers of one btvirt emulator; the access point answers the connection
// after leaving it pending.
TEST_F(CmtpTwoStacks, OnBtvirt) {
    TwoStacksBus btvirt(TwoStacksServer::Btvirt, Socket());
    ZEQ_BUS_RUNNING(btvirt);
    Answerer answerer(btvirt.Socket(), "cmtp-access-point-pending", "cmtp");
    ASSERT_TRUE(answerer.Ready()) << "the answering process did not come up";
    std::string error;
    ASSERT_TRUE(StartInitiator(btvirt.Socket(), "", &error)) << error;
    Exchange(answerer, btvirt.AnswererAddress());
}

}  // namespace
}  // namespace zeq::stack::test::cmtp
