// The host's routes, DNS servers, routing flag and local proxy services, changed and probed for
// real in a network namespace of the test's own (root), with a resolver file of its own mounted
// over /etc/resolv.conf; iproute2 reads back what the program changed.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

#include "lib/shared/zeqcsock/zeqcsock.h"
#include "pan/host_network.h"
#include "pan/local_services.h"
#include "platform/base/machine.h"
#include "platform/ui/winuser.h"
#include "platform/base/tests/machine_folder.h"
#include "platform/syshost/tests/host_process.h"

namespace pan::testing {
namespace {

constexpr uint32_t kAdapter = 0x0A090002;   // 10.9.0.2 on pan0, the PAN adapter
constexpr uint32_t kPanGateway = 0x0A090001;
constexpr char kNetwork[] =
    "ip link set lo up && "
    "ip link add pan0 type veth peer name pan0p && ip link set pan0p up && "
    "ip addr add 10.9.0.2/24 dev pan0 && ip link set pan0 up && "
    "ip link add eth9 type veth peer name eth9p && ip link set eth9p up && "
    "ip addr add 10.8.0.2/24 dev eth9 && ip link set eth9 up && "
    "ip route add default via 10.8.0.1 dev eth9 metric 10";
constexpr char kResolver[] = "search example.test\nnameserver 1.1.1.1\nnameserver ::1\nnameserver 9.9.9.9\noptions ndots:2\n";

std::string Shell(const char* command) {
    std::string out;
    if (FILE* pipe = popen(command, "r")) {
        char buffer[512];
        while (fgets(buffer, sizeof buffer, pipe) != nullptr) {
            out += buffer;
        }
        pclose(pipe);
    }
    return out;
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Whether this process may make network and mount namespaces (root, and allowed here).
bool NamespacesAllowed() {
    if (geteuid() != 0) {
        return false;
    }
    const pid_t child = fork();
    if (child == 0) {
        _exit(unshare(CLONE_NEWNET | CLONE_NEWNS) == 0 ? 0 : 1);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class HostNetworkTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!NamespacesAllowed()) {
            GTEST_SKIP() << "needs root and network namespaces";
        }
        char pattern[] = "/tmp/zeq-pan-net-XXXXXX";
        m_folder = mkdtemp(pattern);
        std::ofstream(m_folder / "resolv.conf") << kResolver;
    }
    void TearDown() override {
        zeq::test::RemoveMachineFolder(m_folder);
    }

    // Runs `body` in a child with a network of its own (pan0 10.9.0.2/24, eth9 10.8.0.2/24 with
    // the host's default route via 10.8.0.1) and the test's resolver file; the child exits 0 when
    // the body has nothing to complain about, else with its complaint on standard error.
    [[noreturn]] void InNamespace(const std::function<std::string()>& body) const {
        const std::string resolver = (m_folder / "resolv.conf").string();
        if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(resolver.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0 || system(kNetwork) != 0) {
            std::fprintf(stderr, "the test's network cannot be set up\n");
            _exit(2);
        }
        zeq::SetMachineRoot(m_folder / "machine");
        zeq::syshost::test::HostProcess host(m_folder / "machine", {}, {}, false);
        if (!host.Running()) {
            std::fprintf(stderr, "the system host does not start\n");
            _exit(2);
        }
        ctrlerrmsg(CSOCK_ERR_TO_FILE | CSOCK_ERR_TO_STDERR);  // the program's complaints beside the test's
        const std::string complaint = body();
        std::fprintf(stderr, "%s\n", complaint.c_str());
        const int code = complaint.empty() ? 0 : 1;
        host.Stop();  // _exit runs no destructor
        _exit(code);
    }
    std::string Resolver() const { return ReadFile(m_folder / "resolv.conf"); }

    std::filesystem::path m_folder;
};

std::string Expect(bool holds, const std::string& what, const std::string& seen) {
    return holds ? std::string() : what + ", but:\n" + seen;
}

TEST_F(HostNetworkTest, TheDefaultRouteGoesThroughThePanGatewayAndComesBack) {
    EXPECT_EXIT(InNamespace([] {
                    DefaultRoutes routes;
                    if (routes.Set(kAdapter, kPanGateway) != 0) {
                        return std::string("Set failed");
                    }
                    std::string seen = Shell("ip -4 route show default");
                    if (seen.find("default via 10.9.0.1 dev pan0 proto static metric 1") != 0 ||
                        std::count(seen.begin(), seen.end(), '\n') != 1) {
                        return Expect(false, "only the route through the PAN gateway", seen);
                    }
                    // Through the same gateway again: it stays, nothing is deleted twice.
                    if (routes.Set(kAdapter, kPanGateway) != 0 || Shell("ip -4 route show default") != seen) {
                        return Expect(false, "the same route again", Shell("ip -4 route show default"));
                    }
                    routes.Reset();
                    seen = Shell("ip -4 route show default");
                    return Expect(seen.find("default via 10.8.0.1 dev eth9") == 0 && seen.find("10.9.0.1") == std::string::npos,
                                  "the host's own default route back alone", seen);
                }),
                ::testing::ExitedWithCode(0), "");
}

TEST_F(HostNetworkTest, ARouteThatCannotBeMadeIsSaidAndTheHostsRouteComesBack) {
    EXPECT_EXIT(InNamespace([] {
                    DefaultRoutes routes;
                    // 10.7.0.1 is on no network of this host: the kernel refuses the route.
                    if (routes.Set(kAdapter, 0x0A070001) != -1) {
                        return std::string("a gateway out of reach was taken");
                    }
                    routes.Reset();
                    const std::string seen = Shell("ip -4 route show default");
                    return Expect(seen.find("default via 10.8.0.1 dev eth9") == 0, "the host's route back", seen);
                }),
                ::testing::ExitedWithCode(0), "");
}

TEST_F(HostNetworkTest, TheRoutingFlagNeedsForwardingAndADefaultRouteBesideTheAdapter) {
    EXPECT_EXIT(InNamespace([] {
                    std::ofstream("/proc/sys/net/ipv4/ip_forward") << "1";
                    if (RoutingFlag(kAdapter) != 1) {
                        return std::string("forwarding with a route through eth9 is not routing");
                    }
                    if (RoutingFlag(0) != 0) {
                        return std::string("an adapter without an address routes");
                    }
                    std::ofstream("/proc/sys/net/ipv4/ip_forward") << "0";
                    if (RoutingFlag(kAdapter) != 0) {
                        return std::string("routing without forwarding");
                    }
                    std::ofstream("/proc/sys/net/ipv4/ip_forward") << "1";
                    DefaultRoutes routes;
                    routes.Set(kAdapter, kPanGateway);
                    return Expect(RoutingFlag(kAdapter) == 0, "no routing through the adapter itself",
                                  Shell("ip -4 route show default"));
                }),
                ::testing::ExitedWithCode(0), "");
}

TEST_F(HostNetworkTest, DnsServersAreSetInPlaceKeptOnceAndPutBack) {
    EXPECT_EXIT(InNamespace([] {
                    uint32_t first = 0;
                    uint32_t second = 0;
                    get_local_dns_servers(&first, &second);
                    if (first != 0x01010101 || second != 0x09090909) {
                        return std::string("the host's IPv4 servers were not read in order");
                    }
                    setiface_dnsservers(kAdapter, 0x08080808, 0x08080404);
                    std::string seen = ReadFile("/etc/resolv.conf");
                    if (seen != "search example.test\nnameserver 8.8.8.8\nnameserver 8.8.4.4\nnameserver ::1\noptions ndots:2\n") {
                        return Expect(false, "both servers where the first stood, the rest kept", seen);
                    }
                    // Only the second given: only it is written; the backup stays the host's.
                    setiface_dnsservers(kAdapter, 0, 0x04040404);
                    seen = ReadFile("/etc/resolv.conf");
                    if (seen.find("nameserver 4.4.4.4\nnameserver ::1") == std::string::npos || seen.find("8.8.") != std::string::npos) {
                        return Expect(false, "the second server alone", seen);
                    }
                    DefaultRoutes().Reset();
                    seen = ReadFile("/etc/resolv.conf");
                    return Expect(seen == "search example.test\nnameserver 1.1.1.1\nnameserver 9.9.9.9\nnameserver ::1\noptions ndots:2\n",
                                  "the host's servers back", seen);
                }),
                ::testing::ExitedWithCode(0), "");
}

// A listening TCP socket on 127.0.0.1:port, closed with its holder.
class Listener {
public:
    explicit Listener(uint16_t port) : m_fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(port);
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_ok = bind(m_fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0 && listen(m_fd, 8) == 0;
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    ~Listener() { close(m_fd); }
    bool Listening() const { return m_ok; }

private:
    int m_fd;
    bool m_ok = false;
};

// A probe of the four ports, its answers taken from the window's queue: the ports found after
// it, or a complaint when not every answer came within 10 s.
std::string ProbeAndAnswer(LocalServices& services, HWND window, uint16_t* http, uint16_t* socks) {
    services.Probe(window);
    int answers = 0;
    for (int waited = 0; answers < 4 && waited < 10000; waited += 10) {
        MSG msg;
        bool changed = false;
        while (PeekMessageA(&msg, window, 0, 0, PM_REMOVE)) {
            answers += services.OnMessage(msg.hwnd, msg.message, msg.wParam, msg.lParam, &changed) ? 1 : 0;
        }
        Sleep(10);
    }
    *http = services.HttpPort();
    *socks = services.SocksPort();
    return answers == 4 ? std::string() : "only " + std::to_string(answers) + " of 4 answers came";
}

TEST_F(HostNetworkTest, LocalProxiesAreFoundByTheirPortsAndALaterOneWins) {
    EXPECT_EXIT(InNamespace([] {
                    const HWND window = CreateWindowExA(0, "Static", "probe", 0, 0, 0, 10, 10, nullptr, nullptr,
                                                        nullptr, nullptr);
                    auto web8080 = std::make_unique<Listener>(8080);
                    auto web80 = std::make_unique<Listener>(80);
                    if (window == nullptr || !web8080->Listening() || !web80->Listening()) {
                        return std::string("the test's window or listeners cannot be made");
                    }
                    LocalServices services;
                    uint16_t http = 0;
                    uint16_t socks = 0;
                    std::string complaint = ProbeAndAnswer(services, window, &http, &socks);
                    if (!complaint.empty() || http != 80 || socks != 0) {
                        return complaint + " with 8080 and 80: http " + std::to_string(http) + " socks " + std::to_string(socks);
                    }
                    web80.reset();
                    const Listener socksProxy(1080);
                    complaint = ProbeAndAnswer(services, window, &http, &socks);
                    if (!complaint.empty() || http != 8080 || socks != 1080) {
                        return complaint + " with 8080 and 1080: http " + std::to_string(http) + " socks " + std::to_string(socks);
                    }
                    web8080.reset();
                    complaint = ProbeAndAnswer(services, window, &http, &socks);
                    return Expect(complaint.empty() && http == 0 && socks == 1080, "1080 alone",
                                  complaint + " http " + std::to_string(http));
                }),
                ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace pan::testing
