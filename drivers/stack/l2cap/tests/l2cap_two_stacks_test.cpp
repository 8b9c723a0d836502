// Two of our stacks, one per process, on one vradio server: each runs the stack driver in its
// process (StackOnBus) on the real clock. The answering process registers a test protocol on a
// dynamic PSM that accepts, configures and echoes every frame; the test's own process connects an
// ACL link and a channel to it, sends frames of 672 and 4092 bytes and checks their echoes, and
// closes the channel.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "drivers/stack/hm/hm_base.h"
#include "drivers/stack/hm/hm_command.h"
#include "drivers/stack/l2cap/l2cap_signal.h"
#include "drivers/stack/l2cap/l2cap_upper.h"
#include "drivers/stack/tests/stack_machine_test.h"
#include "drivers/stack/tests/stack_on_bus.h"
#include "os/StackLock.h"
#include "platform/usb/tests/peers.h"

namespace zeq::stack::test {
namespace {

constexpr uint16_t kPsm = 0x1001;  // a dynamic PSM
constexpr uint32_t kMtu = 4092;
const char kResponderSocket[] = "ZEQ_L2CAP_RESPONDER";  // the vradio socket, in the answering process
const char kReadyFd[] = "ZEQ_L2CAP_READY_FD";           // where it says it is ready
const char kInitiator[] = "00:1b:dc:00:00:01";
const char kResponder[] = "00:1b:dc:00:00:02";
const BdAddr kResponderAddress{{0x02, 0x00, 0x00, 0xDC, 0x1B, 0x00}};

// ---- The test protocol, on the stack thread with the stack lock held; the test reads its state
// holding the lock too.

struct Protocol {
    bool echo = false;  // the answering side sends every frame back
    L2capChannel* channel = nullptr;
    bool configuredOut = false;
    bool configuredIn = false;
    bool closed = false;
    uint32_t connectResult = 0xFFFFFFFF;
    std::vector<std::vector<uint8_t>> frames;
    std::deque<BtPacket*> outgoing;
};
Protocol g_protocol;

BtPacket* PacketOf(const uint8_t* data, uint32_t length) {
    BtPacket* packet = Bt_AllocPacket();
    auto* buffer = static_cast<uint8_t*>(Os_Alloc(length));
    if (packet == nullptr || buffer == nullptr) {
        Bt_FreePacket(packet);
        Os_Free(buffer);
        return nullptr;
    }
    std::memcpy(buffer, data, length);
    packet->first = {length, buffer};
    packet->owner = buffer;
    packet->release = Os_Free;
    return packet;
}

void Send(L2capChannel* channel, const uint8_t* data, uint32_t length) {
    if (BtPacket* packet = PacketOf(data, length)) {
        g_protocol.outgoing.push_back(packet);
        L2cap_KickTransmit(channel);
    }
}

const PsmCallbacks kProtocol = {
    [](const BdAddr*, L2capChannel* channel, uint32_t identifier, uint32_t) {
        g_protocol.channel = channel;
        L2ca_ConnectRsp(channel, identifier, L2CAP_CONN_SUCCESS, 0);
        L2ca_ConfigReq(channel, 0, kMtu, L2CAP_OPTION_ABSENT, nullptr);
    },
    [](L2capChannel* channel, uint32_t, uint32_t result, uint32_t, uint32_t) {
        g_protocol.connectResult = result;
        if (result == L2CAP_CONN_SUCCESS) {
            L2ca_ConfigReq(channel, 0, kMtu, L2CAP_OPTION_ABSENT, nullptr);
        }
    },
    [](L2capChannel* channel, uint32_t identifier, uint32_t, uint32_t, uint32_t, const L2capQos*) {
        g_protocol.configuredIn = true;
        L2ca_ConfigRsp(channel, identifier, 0, L2CAP_CONF_SUCCESS, L2CAP_OPTION_ABSENT, L2CAP_OPTION_ABSENT, nullptr);
    },
    [](L2capChannel*, uint32_t, uint32_t result, uint32_t, uint32_t, const L2capQos*) {
        g_protocol.configuredOut = result == L2CAP_CONF_SUCCESS;
    },
    [](L2capChannel* channel, uint32_t identifier, uint32_t) {
        g_protocol.closed = true;
        L2ca_DisconnectRsp(channel, identifier);
    },
    [](L2capChannel*) { g_protocol.closed = true; },
    nullptr,
    nullptr,
    [](L2capChannel* channel, uint32_t length, const uint8_t* data) {
        g_protocol.frames.emplace_back(data, data + length);
        if (g_protocol.echo) {
            Send(channel, data, length);
        }
    },
    [](L2capChannel*, BtPacket** packet) {
        CStackLockScope lock;  // the pull runs with one level of the lock released
        if (!g_protocol.outgoing.empty()) {
            *packet = g_protocol.outgoing.front();
            g_protocol.outgoing.pop_front();
        }
    },
};

std::atomic<uint32_t> g_connectClass{0xFFFFFFFF};
std::atomic<int32_t> g_connectHandle{-1};

void ConnectDone(const uint32_t* values, uint32_t) {
    g_connectHandle = static_cast<int32_t>(values[2]);
    g_connectClass = values[4];
}

// Posts an HM command with its completion.
bool Post(std::vector<uint32_t> words, HmCompletion done = nullptr) {
    HmRecord* command = Hm_AllocRecord();
    if (command == nullptr) {
        return false;
    }
    std::copy(words.begin(), words.end(), command->w);
    if (done != nullptr) {
        command->w[HM_W_COMPLETION] = Hm_CompletionWord(done);
    }
    if (Hm_Post(command) != 0) {
        Hm_FreeRecord(command);
        return false;
    }
    return true;
}

template <class Condition>
bool Locked(Condition condition) {
    CStackLockScope lock;
    return condition();
}

class L2capTwoStacks : public StackMachineTest {
protected:
    L2capTwoStacks() : StackMachineTest("l2cap,l2cap.signal,l2cap.data") {}

    // The stack of this process on the adapter of that address, L2CAP started, the protocol
    // registered, pages taken.
    bool StartStack(const std::string& socket, const char* address, std::string* error) {
        g_protocol = {};
        if (!m_stack.Plug(socket, std::string("addr=") + address, error) || !m_stack.WaitUntilUp(20000)) {
            *error += " (the stack did not come up) " + Trace();
            return false;
        }
        if (!Eventually([] { return Locked([] { return L2cap_Layer().Started; }); }, 20)) {
            *error = "L2CAP did not start: " + Trace();
            return false;
        }
        PsmRegistration* registration = nullptr;
        if (L2cap_RegisterPsm(kPsm, kProtocol, &registration) != 0) {
            *error = "the PSM was not registered";
            return false;
        }
        m_registration = registration;
        std::vector<uint32_t> scan(12, 0xFFFFFFFFu);
        scan[HM_W_CODE] = HM_CMD_SCAN_SETTINGS;
        scan[1] = 1;  // page scan on; inquiry scan and the activities kept
        return Post(scan);
    }
    void TearDown() override {
        if (m_registration != nullptr) {
            CStackLockScope lock;
            for (BtPacket* packet : g_protocol.outgoing) {
                Bt_FreePacket(packet);
            }
            g_protocol.outgoing.clear();
        }
        m_stack.Unplug();
    }

    StackOnBus m_stack;
    PsmRegistration* m_registration = nullptr;
};

// The answering process: serves until its standard input closes (at most a minute), then says by
// its exit code whether it echoed frames.
TEST_F(L2capTwoStacks, Responder) {
    const char* socket = getenv(kResponderSocket);
    const char* ready = getenv(kReadyFd);
    if (socket == nullptr || ready == nullptr) {
        GTEST_SKIP() << "runs in the process the initiator starts";
    }
    std::string error;
    ASSERT_TRUE(StartStack(socket, kResponder, &error)) << error;
    {
        CStackLockScope lock;
        g_protocol.echo = true;
    }
    const int fd = atoi(ready);
    ASSERT_EQ(write(fd, "R", 1), 1);
    close(fd);
    pollfd input{STDIN_FILENO, POLLIN, 0};
    char byte = 0;
    while (poll(&input, 1, 60000) == 1 && read(STDIN_FILENO, &byte, 1) == 1) {
    }
    EXPECT_TRUE(Locked([] { return g_protocol.frames.size() >= 2 && g_protocol.closed; })) << Trace();
}

// The answering process, started on a vradio socket: it says when it is ready, and ends when
// its standard input closes; its exit status tells whether it served.
class Answerer {
public:
    explicit Answerer(const std::string& socket) {
        int ready[2];
        int input[2];
        if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(input, O_CLOEXEC) != 0) {
            return;
        }
        m_pid = fork();
        if (m_pid == 0) {
            dup2(input[0], STDIN_FILENO);
            const int readyFd = dup(ready[1]);  // without close-on-exec
            setenv(kResponderSocket, socket.c_str(), 1);
            setenv(kReadyFd, std::to_string(readyFd).c_str(), 1);
            execl("/proc/self/exe", "l2cap_stack_tests", "--gtest_filter=L2capTwoStacks.Responder",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(ready[1]);
        close(input[0]);
        m_input = input[1];
        pollfd answer{ready[0], POLLIN, 0};
        char byte = 0;
        m_ready = m_pid > 0 && poll(&answer, 1, 60000) == 1 && read(ready[0], &byte, 1) == 1;
        close(ready[0]);
    }
    ~Answerer() { Finish(); }
    bool Ready() const { return m_ready; }
    // Ends the process; its exit status.
    int Finish() {
        if (m_input >= 0) {
            close(m_input);
            m_input = -1;
        }
        if (m_pid > 0) {
            waitpid(m_pid, &m_status, 0);
            m_pid = -1;
        }
        return m_status;
    }

private:
    pid_t m_pid = -1;
    int m_input = -1;
    int m_status = -1;
    bool m_ready = false;
};

// The initiating process: starts the answering one beside it on the same vradio server.
TEST_F(L2capTwoStacks, ChannelBetweenTwoProcesses) {
    usb::test::VradioRunning radio(Socket());
    ASSERT_TRUE(radio.Listening()) << radio.Error();
    Answerer answerer(Socket());
    ASSERT_TRUE(answerer.Ready()) << "the answering process did not come up";
    std::string error;
    ASSERT_TRUE(StartStack(Socket(), kInitiator, &error)) << error;

    const std::vector<uint32_t> to = {HM_CMD_CONNECT, 0, 0, 0xDC000002, 0x001B, 0, 0, 1};
    ASSERT_TRUE(Post(to, ConnectDone));
    ASSERT_TRUE(Eventually([] { return g_connectClass != 0xFFFFFFFF; }, 20));
    ASSERT_EQ(g_connectClass, HM_CLASS_SUCCESS);
    ASSERT_TRUE(Eventually(
        [] { return Locked([] { return L2cap_LinkByAddress(kResponderAddress) != nullptr; }); }, 10));
    L2capChannel* channel = nullptr;
    ASSERT_EQ(L2ca_ConnectReq(m_registration, &channel, kPsm, &kResponderAddress, 0, nullptr, 0), 0u);
    ASSERT_TRUE(Eventually([] { return Locked([] { return g_protocol.configuredIn && g_protocol.configuredOut; }); },
                           10))
        << Trace();
    EXPECT_EQ(L2cap_GetChannelHandle(channel), g_connectHandle.load());

    std::vector<std::vector<uint8_t>> sent;
    for (uint32_t length : {672u, kMtu}) {
        std::vector<uint8_t> frame(length);
        for (uint32_t i = 0; i < length; ++i) {
            frame[i] = static_cast<uint8_t>(i * 31 + length);
        }
        sent.push_back(frame);
        CStackLockScope lock;
        Send(channel, frame.data(), length);
    }
    ASSERT_TRUE(Eventually([] { return Locked([] { return g_protocol.frames.size() == 2; }); }, 20)) << Trace();
    EXPECT_TRUE(Locked([&] { return g_protocol.frames == sent; })) << "echoed whole and in order";
    ASSERT_EQ(L2ca_DisconnectReq(channel), 0u);
    EXPECT_TRUE(Eventually([] { return Locked([] { return g_protocol.closed; }); }, 10));
    const int status = answerer.Finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the answering process failed: " << status;
    m_stack.Unplug();
}

}  // namespace
}  // namespace zeq::stack::test
