// The OBEX engine and the OBEX IPC queue, each between two processes beside an independent
// anchor, the two timed in turns (eight runs each, the order swapped every run). At exit it prints
// the median of the runs' ratios, our time over the anchor's:
// - a 10 MB object pushed over loopback TCP, our client session to our server session, against
//   libopenobex to libopenobex at the same packet size (the goal is at most 1.2);
// - 25,000 messages of 64 and of 4096 bytes from a forked writer to the reader, through CIpcQueue
//   and through Boost.Interprocess's message_queue of the same capacity, timed from the first
//   message's arrival to the last one's (the goal is at most 1.5).
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <openobex/obex.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/interprocess/ipc/message_queue.hpp>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_machine.h"
#include "bench/side_by_side.h"
#include "obex/engine/ObexClientSession.h"
#include "obex/engine/ObexErrors.h"
#include "obex/engine/ObexServerSession.h"
#include "obex/ipc/IpcMessage.h"
#include "obex/ipc/IpcQueue.h"

namespace {

constexpr int kMessages = 25000;
constexpr DWORD kCapacity = kObexClientQueueSize;
constexpr int kTurns = 24;  // runs of each side, in turns
namespace bip = boost::interprocess;

using zeq::bench::BenchMachine;

// The median of each case's ratios, ours over the anchor's.
std::map<std::string, double>& Ratios() {
    static auto* ratios = new std::map<std::string, double>;  // outlives the report
    return *ratios;
}

struct Report {
    ~Report() {
        for (const auto& [what, ratio] : Ratios()) {
            if (ratio > 0)
                std::printf("%s: %.2f\n", what.c_str(), ratio);
        }
    }
} g_report;

double Since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The reader and the writer each on a core of their own, the first two this process may use (with
// one core they share it): whether the two ends share a core decides more than anything else how
// a queue between them fares, so every run of either side runs on the same two.
void PinTo(int which) {
    static const std::vector<int> cores = [] {
        std::vector<int> allowed;
        cpu_set_t set;
        CPU_ZERO(&set);
        if (::sched_getaffinity(0, sizeof set, &set) == 0) {
            for (int cpu = 0; cpu < CPU_SETSIZE && allowed.size() < 2; ++cpu) {
                if (CPU_ISSET(cpu, &set))
                    allowed.push_back(cpu);
            }
        }
        return allowed;
    }();
    if (cores.size() < 2)
        return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cores[which], &one);
    ::sched_setaffinity(0, sizeof one, &one);
}

// The child on the second core; the caller stays on the first.
template <class Writer>
pid_t Fork(Writer writer) {
    PinTo(0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        PinTo(1);
        ::_exit(writer() ? 0 : 1);
    }
    return pid;
}

bool Succeeded(pid_t child) {
    int status = 1;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// kMessages messages of `size` bytes from a forked writer to `reader`; the seconds from the first
// one's arrival to the last one's (the fork and the writer's opening left out), or -1.
double IpcQueueRun(CIpcQueue& reader, DWORD size) {
    const pid_t writer = Fork([size] {
        CIpcQueue queue("Global\\ObexBench", kCapacity, IpcQueueAccess::Service);
        CIpcMessage m;
        const std::vector<BYTE> payload(size - 16, 'x');
        for (int i = 0; i < kMessages; ++i) {
            if (!m.BuildData(1, static_cast<DWORD>(i), payload.data(), size - 16) ||
                !queue.Write(m, 2000)) {
                return false;
            }
        }
        return true;
    });
    CIpcMessage m;
    std::chrono::steady_clock::time_point first;
    for (int got = 0; got < kMessages;) {
        if (reader.Read(m, 2000) && ++got == 1) {
            first = std::chrono::steady_clock::now();
        }
    }
    const double seconds = Since(first);
    return Succeeded(writer) ? seconds : -1;
}

// The same through Boost's queue `name`, read through `reader`.
double MessageQueueRun(bip::message_queue& reader, const std::string& name, size_t size) {
    const pid_t writer = Fork([&name, size] {
        bip::message_queue queue(bip::open_only, name.c_str());
        const std::vector<char> payload(size, 'x');
        for (int i = 0; i < kMessages; ++i) {
            queue.send(payload.data(), size, 0);
        }
        return true;
    });
    std::vector<char> buffer(size);
    size_t received = 0;
    unsigned priority = 0;
    std::chrono::steady_clock::time_point first;
    for (int i = 0; i < kMessages; ++i) {
        reader.receive(buffer.data(), size, received, priority);
        if (i == 0) {
            first = std::chrono::steady_clock::now();
        }
    }
    const double seconds = Since(first);
    return Succeeded(writer) ? seconds : -1;
}

void IpcQueueOverMessageQueue(benchmark::State& state) {
    BenchMachine machine;
    const auto size = static_cast<DWORD>(state.range(0));
    CIpcQueue reader("Global\\ObexBench", kCapacity, IpcQueueAccess::Service);
    const std::string name = "zeq-obex-bench-" + std::to_string(::getpid());
    bip::message_queue::remove(name.c_str());
    // The same bytes as the queue's data area, each message with its 4-byte length word.
    bip::message_queue anchor(bip::create_only, name.c_str(), kCapacity / (size + 4), size);
    Ratios()["CIpcQueue over message_queue, " + std::to_string(size) + "-byte messages"] =
        zeq::bench::TimeRunsInTurns(
            state, [&] { return IpcQueueRun(reader, size); },
            [&] { return MessageQueueRun(anchor, name, size); });
    bip::message_queue::remove(name.c_str());
}
BENCHMARK(IpcQueueOverMessageQueue)
    ->Arg(64)
    ->Arg(4096)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kTurns);

// ---- A 10 MB push between two processes over loopback TCP.

constexpr uint32_t kPushBytes = 10u << 20;
constexpr const char* kPushCase = "engine push over openobex push, 10 MB";
constexpr uint16_t kPacket = 0x2000;  // our sessions' packet size, asked of openobex too
constexpr int kTimeoutMs = 60000;

// A loopback socket listening on a free port, and the port.
int ListenLoopback(uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(a.sin_port);
    return fd;
}

int ConnectLoopback(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One push, the seconds or -1: the server runs `serve` on the accepted socket in a forked
// process, the client `push` on its own; each says whether it did its part.
template <class Serve, class Push>
double PushRun(Serve serve, Push push) {
    uint16_t port = 0;
    const int listening = ListenLoopback(port);
    if (listening < 0)
        return -1;
    const auto start = std::chrono::steady_clock::now();
    const pid_t server = Fork([listening, &serve] {
        const int fd = ::accept(listening, nullptr, nullptr);
        return fd >= 0 && serve(fd);
    });
    ::close(listening);
    const int fd = ConnectLoopback(port);
    const bool pushed = fd >= 0 && push(fd);
    if (fd >= 0)
        ::close(fd);
    return Succeeded(server) && pushed ? Since(start) : -1;
}

// Our server's object: counted and dropped.
class Discard final : public zeq::obex::ObexServerHandler {
public:
    uint32_t OpenRead(const std::string&, const std::string&) override { return Refused(); }
    uint32_t Read(uint8_t*, size_t, size_t&) override { return Refused(); }
    uint32_t OpenWrite(const std::string&, const std::string&, uint32_t) override { return 0; }
    uint32_t Write(const uint8_t*, size_t count) override {
        received += count;
        return 0;
    }
    uint32_t Close(bool) override { return 0; }
    uint32_t Delete(const std::string&) override { return Refused(); }
    uint32_t SetFolder(const std::string&, bool, bool) override { return Refused(); }
    uint32_t List(std::vector<zeq::obex::FolderListingEntry>&, bool&) override { return Refused(); }

    size_t received = 0;

private:
    static uint32_t Refused() { return obex_operation_forbidden; }
};

// Our client session pushing `object` to our server session.
double EnginePushRun(const std::vector<uint8_t>& object) {
    return PushRun(
        [](int fd) {
            Discard sink;
            zeq::obex::ObexServerSession(fd, kTimeoutMs, sink).Run();
            return sink.received == kPushBytes;
        },
        [&object](int fd) {
            zeq::obex::ObexClientSession client(fd, kTimeoutMs);
            size_t sent = 0;
            const auto source = [&](uint8_t* data, size_t room, size_t& count) {
                count = std::min(room, object.size() - sent);
                std::copy_n(object.data() + sent, count, data);
                sent += count;
                return true;
            };
            return client.ConnectPush() == 0 &&
                   client.Put("bench.bin", "", kPushBytes, source) == 0 && client.Disconnect() == 0;
        });
}

// One openobex peer on a descriptor: its requests run to their end one at a time; a server
// streams a pushed body in and counts it.
struct OpenObexPeer {
    explicit OpenObexPeer(int fd, bool server) {
        obex = OBEX_Init(OBEX_TRANS_FD, &OpenObexPeer::Event, 0);
        OBEX_SetUserData(obex, this);
        OBEX_SetTransportMTU(obex, kPacket, kPacket);
        FdOBEX_TransportSetup(obex, fd, fd, 0);
        if (server)
            OBEX_ServerRegister(obex, nullptr, 0);
    }
    ~OpenObexPeer() { OBEX_Cleanup(obex); }

    static void Event(obex_t* handle, obex_object_t* object, int, int event, int command,
                      int response) {
        auto* self = static_cast<OpenObexPeer*>(OBEX_GetUserData(handle));
        switch (event) {
            case OBEX_EV_REQHINT:
                if (command == OBEX_CMD_PUT)
                    OBEX_ObjectReadStream(handle, object, nullptr);  // stream the body in
                OBEX_ObjectSetRsp(object, OBEX_RSP_CONTINUE, OBEX_RSP_SUCCESS);
                break;
            case OBEX_EV_STREAMAVAIL: {
                const uint8_t* data = nullptr;
                const int n = OBEX_ObjectReadStream(handle, object, &data);
                self->received += n > 0 ? static_cast<size_t>(n) : 0;
                break;
            }
            case OBEX_EV_STREAMEMPTY: {
                const size_t n = std::min<size_t>(kPacket, self->body.size() - self->sent);
                obex_headerdata_t chunk{};
                chunk.bs = self->body.data() + self->sent;
                self->sent += n;
                OBEX_ObjectAddHeader(
                    handle, object, OBEX_HDR_BODY, chunk, static_cast<uint32_t>(n),
                    self->sent == self->body.size() ? OBEX_FL_STREAM_DATAEND : OBEX_FL_STREAM_DATA);
                break;
            }
            case OBEX_EV_REQDONE:
                self->done = true;
                self->disconnected = command == OBEX_CMD_DISCONNECT;
                self->success = response == OBEX_RSP_SUCCESS;
                break;
            case OBEX_EV_LINKERR:
            case OBEX_EV_PARSEERR:
                self->done = self->failed = true;
                break;
            default:
                break;
        }
    }

    // Runs the request to its end; true when it succeeded.
    bool Request(obex_object_t* object) {
        done = success = false;
        if (OBEX_Request(obex, object) < 0)
            return false;
        while (!done && OBEX_HandleInput(obex, 60) > 0) {
        }
        return done && success && !failed;
    }

    obex_t* obex = nullptr;
    std::vector<uint8_t> body;
    size_t sent = 0;
    size_t received = 0;
    bool done = false;
    bool success = false;
    bool failed = false;
    bool disconnected = false;
};

// The same push from an openobex client to an openobex server.
double OpenObexPushRun() {
    return PushRun(
        [](int fd) {
            OpenObexPeer server(fd, true);
            while (!server.disconnected && !server.failed &&
                   OBEX_HandleInput(server.obex, 60) > 0) {
            }
            return server.received == kPushBytes;
        },
        [](int fd) {
            OpenObexPeer client(fd, false);
            client.body.assign(kPushBytes, 'x');
            if (!client.Request(OBEX_ObjectNew(client.obex, OBEX_CMD_CONNECT)))
                return false;
            obex_object_t* put = OBEX_ObjectNew(client.obex, OBEX_CMD_PUT);
            obex_headerdata_t value{};
            value.bq4 = kPushBytes;
            OBEX_ObjectAddHeader(client.obex, put, OBEX_HDR_LENGTH, value, 4, 0);
            OBEX_ObjectAddHeader(client.obex, put, OBEX_HDR_BODY, value, 0, OBEX_FL_STREAM_START);
            return client.Request(put) &&
                   client.Request(OBEX_ObjectNew(client.obex, OBEX_CMD_DISCONNECT));
        });
}

void EnginePushOverOpenObexPush(benchmark::State& state) {
    const std::vector<uint8_t> object(kPushBytes, 'x');
    Ratios()[kPushCase] = zeq::bench::TimeRunsInTurns(
        state, [&object] { return EnginePushRun(object); }, [] { return OpenObexPushRun(); });
}
BENCHMARK(EnginePushOverOpenObexPush)->Unit(benchmark::kMillisecond)->Iterations(kTurns);

}  // namespace
