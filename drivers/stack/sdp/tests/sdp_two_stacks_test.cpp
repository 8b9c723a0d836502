// Our SDP client against our SDP server, two stacks in two processes on one vradio server, each
// running the stack driver in its process (StackOnBus) on the real clock. The answering process
// builds every builder's record; the test's own process links to it, opens an SDP connection,
// finds each record by its service class, then every record at once (a response longer than the
// MTU, so it comes in pieces), and closes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "drivers/stack/hm/hm_base.h"
#include "drivers/stack/hm/hm_command.h"
#include "drivers/stack/l2cap/l2cap_core.h"
#include "drivers/stack/sdp/sdp_result.h"
#include "drivers/stack/sdp/tests/sdp_records.h"
#include "drivers/stack/tests/stack_machine_test.h"
#include "drivers/stack/tests/stack_on_bus.h"
#include "os/StackLock.h"
#include "platform/usb/tests/peers.h"

namespace zeq::stack::test {
namespace {

const char kServerSocket[] = "ZEQ_SDP_SERVER_SOCKET";  // the vradio socket, in the answering process
const char kServerReady[] = "ZEQ_SDP_SERVER_READY";    // the descriptor it says "ready" on
const char kClientAddress[] = "00:1b:dc:00:00:11";
const char kServerAddress[] = "00:1b:dc:00:00:12";
const BdAddr kServer{{0x12, 0x00, 0x00, 0xDC, 0x1B, 0x00}};

// ---- What the client reports, on the stack thread with the lock held; read with it held.

struct ClientSide {
    std::vector<uint32_t> events;  // kinds, with the open flag in bit 8
    SdpResultList* result = nullptr;
    bool answered = false;
};
ClientSide g_side;

void OnResult(SdpConnection*, uint32_t, uint32_t, SdpResultList* result) {
    Sdp_FreeResultList(g_side.result);
    g_side.result = result;
    g_side.answered = true;
}

void OnEvent(SdpConnection*, L2capChannel*, uint32_t kind, uint32_t, uint32_t open) {
    g_side.events.push_back(kind | open << 8);
}

std::atomic<uint32_t> g_connectClass{0xFFFFFFFF};

template <class Condition>
auto Locked(Condition condition) {
    CStackLockScope lock;
    return condition();
}

class SdpTwoStacks : public StackMachineTest {
protected:
    SdpTwoStacks() : StackMachineTest("sdp,sdp.client,sdp.server") {}

    // The stack of this process on the adapter of that address, SDP registered, pages taken.
    bool StartStack(const std::string& socket, const char* address, std::string* error) {
        if (!m_stack.Plug(socket, std::string("addr=") + address, error) || !m_stack.WaitUntilUp(20000) ||
            !Eventually([] { return Locked([] { return L2cap_Layer().Started && Sdp_Registration() != nullptr; }); }, 20)) {
            *error += " (the stack or SDP did not come up) " + Trace();
            return false;
        }
        std::vector<uint32_t> scan(12, 0xFFFFFFFFu);
        scan[HM_W_CODE] = HM_CMD_SCAN_SETTINGS;
        scan[1] = 1;  // page scan on
        return Post(scan, nullptr);
    }
    static bool Post(const std::vector<uint32_t>& words, HmCompletion done) {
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
    // Searches and waits for the result, which stays in g_side.
    bool Search(SdpConnection* connection, uint16_t uuid) {
        {
            CStackLockScope lock;
            g_side.answered = false;
            if (Sdp_ClientSearch(connection, Sdp_Uuid16(uuid), uuid) != 0) {
                return false;
            }
        }
        return Eventually([] { return Locked([] { return g_side.answered; }); }, 10);
    }
    void TearDown() override { Unplug(); }
    // The result goes back to the stack's pool while the stack is there.
    void Unplug() {
        if (m_stack.Pdo() != nullptr) {
            CStackLockScope lock;
            Sdp_FreeResultList(g_side.result);
        }
        g_side = {};
        m_stack.Unplug();
    }

    StackOnBus m_stack;
};

// The answering process: builds the records, serves until its standard input closes (at most a
// minute) and says by its exit status whether it answered requests.
TEST_F(SdpTwoStacks, Server) {
    const char* socket = getenv(kServerSocket);
    const char* ready = getenv(kServerReady);
    if (socket == nullptr || ready == nullptr) {
        GTEST_SKIP() << "runs in the process the client's test starts";
    }
    std::string error;
    ASSERT_TRUE(StartStack(socket, kServerAddress, &error)) << error;
    Locked([] {
        BuildEveryRecord();
        return true;
    });
    const int fd = atoi(ready);
    ASSERT_EQ(write(fd, "R", 1), 1);
    close(fd);
    pollfd input{STDIN_FILENO, POLLIN, 0};
    char byte = 0;
    while (poll(&input, 1, 60000) == 1 && read(STDIN_FILENO, &byte, 1) == 1) {
    }
    EXPECT_TRUE(Traced("request 0x06")) << Trace();
}

// Starts the answering process beside this one; it ends when its input closes.
class ServerProcess {
public:
    explicit ServerProcess(const std::string& socket) {
        int ready[2];
        int input[2];
        if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(input, O_CLOEXEC) != 0) {
            return;
        }
        m_pid = fork();
        if (m_pid == 0) {
            dup2(input[0], STDIN_FILENO);
            setenv(kServerSocket, socket.c_str(), 1);
            setenv(kServerReady, std::to_string(dup(ready[1])).c_str(), 1);
            execl("/proc/self/exe", "sdp_stack_tests", "--gtest_filter=SdpTwoStacks.Server", static_cast<char*>(nullptr));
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
    ~ServerProcess() { Status(); }
    bool Ready() const { return m_ready; }
    int Status() {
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

TEST_F(SdpTwoStacks, ClientFindsEveryRecordOfTheOtherStack) {
    usb::test::VradioRunning radio(Socket());
    ASSERT_TRUE(radio.Listening()) << radio.Error();
    ServerProcess server(Socket());
    ASSERT_TRUE(server.Ready()) << "the answering process did not come up";
    std::string error;
    ASSERT_TRUE(StartStack(Socket(), kClientAddress, &error)) << error;

    const std::vector<uint32_t> to = {HM_CMD_CONNECT, 0, 0, 0xDC000012, 0x001B, 0, 0, 1};
    ASSERT_TRUE(Post(to, [](const uint32_t* values, uint32_t) { g_connectClass = values[4]; }));
    ASSERT_TRUE(Eventually([] { return g_connectClass != 0xFFFFFFFF; }, 20));
    ASSERT_EQ(g_connectClass, HM_CLASS_SUCCESS);
    ASSERT_TRUE(Eventually([] { return Locked([] { return L2cap_LinkByAddress(kServer) != nullptr; }); }, 10));
    ASSERT_EQ(Locked([] { return Sdp_ClientOpen(&kServer, OnResult, OnEvent); }), 0u);
    ASSERT_TRUE(Eventually([] { return Locked([] { return !g_side.events.empty(); }); }, 10)) << Trace();
    ASSERT_EQ(Locked([] { return g_side.events; }), std::vector<uint32_t>{0x100}) << "open";
    SdpConnection* connection = Locked([] { return Sdp_ClientConnection(kServer); });

    for (const BuiltRecord& s : kBuiltRecords) {
        SCOPED_TRACE(s.name);
        ASSERT_TRUE(Search(connection, s.serviceClass)) << Trace();
        CStackLockScope lock;
        ASSERT_NE(g_side.result, nullptr);
        EXPECT_EQ(Sdp_ResultCount(g_side.result), 1u);
        char* name = Sdp_ResultServiceName(g_side.result, 1, 0, 0);
        EXPECT_STREQ(name, s.name);
        Os_Free(name);
        EXPECT_EQ(Sdp_ResultChannel(g_side.result, 1), s.channel);
        EXPECT_EQ(Sdp_ResultPsm(g_side.result, 1), s.psm);
    }
    EXPECT_FALSE(Traced("continuation state")) << "each record in one response";
    // Every record uses L2CAP: their lists pass the MTU and come in pieces.
    ASSERT_TRUE(Search(connection, 0x0100)) << Trace();
    {
        CStackLockScope lock;
        ASSERT_NE(g_side.result, nullptr);
        EXPECT_EQ(Sdp_ResultCount(g_side.result), 9u);
        EXPECT_EQ(Sdp_ResultChannelByName(g_side.result, "OBEX FTP", 0, 0), 7);
    }
    EXPECT_TRUE(Traced("continuation state of 2 bytes")) << Trace();

    Locked([&] {
        Sdp_ClientClose(connection);
        return true;
    });
    ASSERT_TRUE(Eventually([] { return Locked([] { return g_side.events.size() == 2; }); }, 10));
    EXPECT_EQ(Locked([] { return g_side.events.back(); }), 0u) << "closed at the client's request";
    const int status = server.Status();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the answering process failed: " << status;
    Unplug();
}

}  // namespace
}  // namespace zeq::stack::test
