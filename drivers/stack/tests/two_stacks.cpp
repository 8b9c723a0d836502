// Two of our stacks: the answering process's test, its roles and the initiator's helpers.
#include "drivers/stack/tests/two_stacks.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <thread>
#include <vector>

#include "drivers/stack/hm/hm_base.h"
#include "drivers/stack/hm/hm_command.h"
#include "drivers/stack/l2cap/l2cap_core.h"
#include "platform/usb/tests/btvirt.h"
#include "platform/usb/tests/peers.h"

namespace zeq::stack::test {
namespace {

const char kRoleVariable[] = "ZEQ_ANSWERER_ROLE";      // the role, in the answering process
const char kSocketVariable[] = "ZEQ_ANSWERER_SOCKET";  // the vradio socket
const char kReadyVariable[] = "ZEQ_ANSWERER_READY_FD";  // where it says it is ready
const char kTraceVariable[] = "ZEQ_ANSWERER_TRACE";    // its trace tags
const char kAddressVariable[] = "ZEQ_ANSWERER_ADDRESS";  // its adapter's address on vradio

std::map<std::string, AnswererRole>& Roles() {
    static std::map<std::string, AnswererRole> roles;
    return roles;
}

constexpr auto kConnectBound = std::chrono::seconds(60);
constexpr auto kConnectRetryPause = std::chrono::milliseconds(200);

std::atomic<uint32_t> g_connectClass{0xFFFFFFFF};
std::atomic<int32_t> g_connectHandle{-1};

void ConnectDone(const uint32_t* values, uint32_t) {
    g_connectHandle = static_cast<int32_t>(values[2]);
    g_connectClass = values[4];
}

const char* TraceTagsOfAnswerer() {
    const char* tags = getenv(kTraceVariable);
    return tags != nullptr ? tags : "";
}

}  // namespace

bool Post(const std::vector<uint32_t>& words, HmCompletion done) {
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

AnswererRoleEntry::AnswererRoleEntry(const char* name, AnswererRole role) { Roles()[name] = role; }

const AnswererRole* FindAnswererRole(const std::string& name) {
    const auto found = Roles().find(name);
    return found != Roles().end() ? &found->second : nullptr;
}

// ---- The initiator's side

TwoStacksBus::TwoStacksBus(TwoStacksServer server, const std::string& vradioSocket) {
    if (server == TwoStacksServer::Btvirt) {
        m_btvirt = std::make_unique<usb::test::Btvirt>();
        m_why = m_btvirt->Why();
        m_socket = "h4:" + m_btvirt->BredrSocket();
        return;
    }
    m_radio = std::make_unique<usb::test::VradioRunning>(vradioSocket);
    m_why = m_radio->Listening() ? "" : m_radio->Error();
    m_socket = vradioSocket;
}

TwoStacksBus::~TwoStacksBus() = default;

BdAddr TwoStacksBus::AnswererAddress() const {
    if (!OnBtvirt()) {
        return kAnswererAddress;
    }
    BdAddr address = Locked([] { return *Hm_GetLocalBdAddr(); });
    if (address.b[2] > 0) {
        --address.b[2];
    }
    return address;
}

bool TwoStacksTest::StartStack(const std::string& socket, const char* address, std::string* error,
                               const std::string& capture) {
    if (socket.starts_with("h4:")) {
        return StartStackOn(socket, error, capture);  // btvirt gives the address
    }
    return StartStackOn("sim:" + socket + ",addr=" + address, error, capture);
}

bool TwoStacksTest::StartStackOn(const std::string& spec, std::string* error, const std::string& capture) {
    if (!m_stack.PlugBackend(spec, error, capture) || !m_stack.WaitUntilUp(20000)) {
        *error += " (the stack did not come up) " + Trace();
        return false;
    }
    if (!Eventually([] { return Locked([] { return L2cap_Layer().Started; }); }, 20)) {
        *error = "L2CAP did not start: " + Trace();
        return false;
    }
    std::vector<uint32_t> scan(12, 0xFFFFFFFFu);
    scan[HM_W_CODE] = HM_CMD_SCAN_SETTINGS;
    scan[1] = 1;  // page scan on; inquiry scan and the activities kept
    if (!Post(scan)) {
        *error = "page scan was not switched on";
        return false;
    }
    return true;
}

// The answerer is ready once it asked its controller for page scan, which the controller of a
// loaded machine may switch on a moment later: a page that fails is made again up to the bound.
int32_t TwoStacksTest::ConnectAcl(const BdAddr& address) {
    const uint32_t low = static_cast<uint32_t>(address.b[0]) | static_cast<uint32_t>(address.b[1]) << 8 |
                         static_cast<uint32_t>(address.b[2]) << 16 | static_cast<uint32_t>(address.b[3]) << 24;
    const uint32_t high = static_cast<uint32_t>(address.b[4]) | static_cast<uint32_t>(address.b[5]) << 8;
    const auto deadline = std::chrono::steady_clock::now() + kConnectBound;
    for (;;) {
        g_connectClass = 0xFFFFFFFF;
        g_connectHandle = -1;
        if (!Post({HM_CMD_CONNECT, 0, 0, low, high, 0, 0, 1}, ConnectDone) ||
            !Eventually([] { return g_connectClass != 0xFFFFFFFF; }, 20)) {
            return -1;
        }
        if (g_connectClass == HM_CLASS_SUCCESS) {
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return -1;
        }
        std::this_thread::sleep_for(kConnectRetryPause);  // the controller may still be busy with the page
    }
    if (!Eventually([&] { return Locked([&] { return L2cap_LinkByAddress(address) != nullptr; }); }, 10)) {
        return -1;
    }
    return g_connectHandle;
}

Answerer::Answerer(const std::string& socket, const char* role, const std::string& traceTags,
                   const char* addressText) {
    int ready[2];
    int input[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
        return;
    }
    if (pipe2(input, O_CLOEXEC) != 0) {
        close(ready[0]);
        close(ready[1]);
        return;
    }
    m_pid = fork();
    if (m_pid == 0) {
        dup2(input[0], STDIN_FILENO);
        const int readyFd = dup(ready[1]);  // without close-on-exec
        setenv(kRoleVariable, role, 1);
        setenv(kSocketVariable, socket.c_str(), 1);
        setenv(kReadyVariable, std::to_string(readyFd).c_str(), 1);
        setenv(kTraceVariable, traceTags.c_str(), 1);
        setenv(kAddressVariable, addressText, 1);
        execl("/proc/self/exe", "answerer", "--gtest_filter=AnswererProcess.Serve", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(ready[1]);
    close(input[0]);
    m_input = input[1];
    pollfd answer{ready[0], POLLIN, 0};
    uint8_t said[1 + sizeof(BdAddr)] = {};
    m_ready = m_pid > 0 && poll(&answer, 1, 60000) == 1 && read(ready[0], said, sizeof said) == sizeof said;
    std::copy(said + 1, said + sizeof said, m_address.b);
    close(ready[0]);
}

void Answerer::Stall(std::chrono::milliseconds time) const {
    if (m_pid > 0 && kill(m_pid, SIGSTOP) == 0) {
        std::this_thread::sleep_for(time);
        kill(m_pid, SIGCONT);
    }
}

bool Answerer::Finish() {
    if (m_input >= 0) {
        close(m_input);
        m_input = -1;
    }
    if (m_pid > 0) {
        waitpid(m_pid, &m_status, 0);
        m_pid = -1;
    }
    return WIFEXITED(m_status) && WEXITSTATUS(m_status) == 0;
}

// ---- The answering process

class AnswererProcess;
static AnswererProcess* g_answerer = nullptr;

class AnswererProcess : public TwoStacksTest {
protected:
    AnswererProcess() : TwoStacksTest(TraceTagsOfAnswerer()) { g_answerer = this; }
    ~AnswererProcess() override { g_answerer = nullptr; }

    friend bool AnswererTraced(const std::string& text);
};

bool AnswererTraced(const std::string& text) { return g_answerer != nullptr && g_answerer->Traced(text); }

// Runs only in the process an initiator starts: serves in its role until standard input closes.
TEST_F(AnswererProcess, Serve) {
    const char* roleName = getenv(kRoleVariable);
    const char* socket = getenv(kSocketVariable);
    const char* ready = getenv(kReadyVariable);
    const char* address = getenv(kAddressVariable);
    if (roleName == nullptr || socket == nullptr || ready == nullptr) {
        GTEST_SKIP() << "runs in the process an initiator starts";
    }
    const AnswererRole* role = FindAnswererRole(roleName);
    ASSERT_NE(role, nullptr) << "no answerer role " << roleName;
    std::string error;
    ASSERT_TRUE(StartStack(socket, address != nullptr ? address : kAnswererAddressText, &error)) << error;
    ASSERT_TRUE(role->Start(&error)) << error << "\n" << Trace();
    // Ready, and the adapter's address.
    uint8_t said[1 + sizeof(BdAddr)] = {'R'};
    const BdAddr local = Locked([] { return *Hm_GetLocalBdAddr(); });
    std::copy(std::begin(local.b), std::end(local.b), said + 1);
    const int fd = atoi(ready);
    ASSERT_EQ(write(fd, said, sizeof said), static_cast<ssize_t>(sizeof said));
    close(fd);
    pollfd input{STDIN_FILENO, POLLIN, 0};
    char byte = 0;
    while (poll(&input, 1, 60000) == 1 && read(STDIN_FILENO, &byte, 1) == 1) {
    }
    EXPECT_TRUE(role->Finish(&error)) << error << "\n" << Trace();
}

}  // namespace zeq::stack::test
