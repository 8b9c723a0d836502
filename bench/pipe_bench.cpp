// The client-service mailbox between two processes of a machine with its system host (which
// keeps the mailbox's named objects): 2840-byte records from a forked client end to the service end (queue, writer thread, ring, reader callback), and one record's round trip;
// as the anchor, Boost.Interprocess's message_queue carrying the same records between the same
// processes, the two timed in turns (eight runs each, the order swapped every run). At exit it
// prints the median of the runs' ratios: the mailbox's record rate over the anchor's (goal: at least 0.8)
// and its round trip over the anchor's (goal: at most 2).
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/interprocess/ipc/message_queue.hpp>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_machine.h"
#include "bench/side_by_side.h"
#include "client/core/PipeChannel.h"
#include "platform/base/machine.h"
#include "platform/syshost/tests/host_process.h"

namespace {

constexpr int kRecords = 20000;
constexpr int kRoundTrips = 2000;
constexpr DWORD kGenerousMs = 60000;
namespace bip = boost::interprocess;

using zeq::bench::BenchMachine;

constexpr int kTurns = 8;  // runs of each side, in turns

// The medians of the runs' ratios, the mailbox's time over the anchor's.
struct Ratios {
    double records = 0;
    double trip = 0;
};

Ratios& Figures() {
    static auto* ratios = new Ratios;  // outlives the report
    return *ratios;
}

struct Report {
    ~Report() {
        const Ratios& r = Figures();
        if (r.records > 0) {
            std::printf("mailbox records per second over message_queue's: %.2f (goal at least 0.8)\n",
                        1 / r.records);
        }
        if (r.trip > 0) {
            std::printf("mailbox round trip over message_queue's: %.2f (goal at most 2)\n", r.trip);
        }
    }
} g_report;

double Since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The client end in a child: sends `records` records and waits for the service's answer to the
// last one. With `echoed` it sends one record at a time, the next from its callback on the
// previous one's echo, so that a round trip runs from one end's Send to the other end's
// callback and back, as the anchor's runs from one side's send to its receive.
pid_t ForkClient(int records, bool echoed) {
    const pid_t pid = ::fork();
    if (pid != 0) {
        return pid;
    }
    HANDLE finished = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE connected = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    const PipePaket record = MakePipePaket(ID_INFO_CLIENT_REQ);
    const int answers = echoed ? records : 1;
    int answered = 0;
    CPipeChannel client;
    client.SetNames(kPipeBaseName, ".");
    client.Open(kPipeChannelClient, [&](const PipePaket* p) {
        if (p->header.whatToDo == ID_PIPE_CONNECTED_IND) {
            SetEvent(connected);
        } else if (p->header.whatToDo == ID_INFO_CLIENT_CONF && ++answered == answers) {
            SetEvent(finished);
        } else if (p->header.whatToDo == ID_INFO_CLIENT_CONF) {
            client.Send(&record);
        }
    });
    bool ok = WaitForSingleObject(connected, kGenerousMs) == WAIT_OBJECT_0;
    for (int i = 0; ok && i < (echoed ? 1 : records); ++i) {
        client.Send(&record);
    }
    ok = ok && WaitForSingleObject(finished, kGenerousMs) == WAIT_OBJECT_0;
    client.Close();
    ::_exit(ok ? 0 : 1);
}

// The service end: counts what arrives, echoing each record when asked to, and answers the
// last one. The client is forked before the service's threads exist; the time runs from the
// first record's arrival to the last one's. The seconds, or -1.
double MailboxRun(int records, bool echo) {
    const pid_t client = ForkClient(records, echo);
    HANDLE done = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    const PipePaket answer = MakePipePaket(ID_INFO_CLIENT_CONF);
    CPipeChannel service;
    service.SetNames(kPipeBaseName, ".");
    int received = 0;
    std::chrono::steady_clock::time_point first;
    double seconds = -1;
    service.Open(kPipeChannelService, [&](const PipePaket* p) {
        if (p->header.whatToDo != ID_INFO_CLIENT_REQ) {
            return;
        }
        if (++received == 1) {
            first = std::chrono::steady_clock::now();
        }
        if (echo || received == records) {
            service.Send(&answer);
        }
        if (received == records) {
            seconds = Since(first);
            SetEvent(done);
        }
    });
    const bool arrived = WaitForSingleObject(done, kGenerousMs) == WAIT_OBJECT_0;
    int status = 1;
    ::waitpid(client, &status, 0);
    service.Close();
    CloseHandle(done);
    return arrived && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

// A bench machine with its system host running.
struct HostedMachine {
    BenchMachine machine;
    zeq::syshost::test::HostProcess host{zeq::MachineRoot(), {}, {}, false};
};

// The anchor: a queue each way of the ring's size in records.
class Anchor {
public:
    Anchor()
        : m_up("zeq-pipe-bench-up-" + std::to_string(::getpid())),
          m_down("zeq-pipe-bench-down-" + std::to_string(::getpid())),
          m_in(Create(m_up)),
          m_out(Create(m_down)) {}
    ~Anchor() {
        bip::message_queue::remove(m_up.c_str());
        bip::message_queue::remove(m_down.c_str());
    }
    Anchor(const Anchor&) = delete;
    Anchor& operator=(const Anchor&) = delete;

    // The same exchange as MailboxRun's; the seconds, or -1.
    double Run(int records, bool echo) {
        auto start = std::chrono::steady_clock::now();
        const pid_t client = ::fork();
        if (client == 0) {
            RunClient(records, echo);
        }
        PipePaket record;
        const PipePaket answer = MakePipePaket(ID_INFO_CLIENT_CONF);
        size_t size = 0;
        unsigned priority = 0;
        for (int i = 1; i <= records; ++i) {
            m_in.receive(record.bytes, kPipePaketSize, size, priority);
            if (i == 1) {
                start = std::chrono::steady_clock::now();
            }
            if (echo || i == records) {
                m_out.send(answer.bytes, kPipePaketSize, 0);
            }
        }
        int status = 1;
        ::waitpid(client, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Since(start) : -1;
    }

private:
    static bip::message_queue Create(const std::string& name) {
        constexpr size_t kRingRecords = kPipeRingSize / kPipePaketSize;
        bip::message_queue::remove(name.c_str());
        return bip::message_queue(bip::create_only, name.c_str(), kRingRecords, kPipePaketSize);
    }

    [[noreturn]] void RunClient(int records, bool echo) const {
        bip::message_queue send(bip::open_only, m_up.c_str());
        bip::message_queue receive(bip::open_only, m_down.c_str());
        const PipePaket record = MakePipePaket(ID_INFO_CLIENT_REQ);
        PipePaket answer;
        size_t size = 0;
        unsigned priority = 0;
        for (int i = 0; i < records; ++i) {
            send.send(record.bytes, kPipePaketSize, 0);
            if (echo) {
                receive.receive(answer.bytes, kPipePaketSize, size, priority);
            }
        }
        if (!echo) {
            receive.receive(answer.bytes, kPipePaketSize, size, priority);
        }
        ::_exit(0);
    }

    std::string m_up, m_down;
    bip::message_queue m_in, m_out;
};

// The mailbox and the anchor carrying `records` records, echoed or not, timed in turns.
double MailboxOverAnchor(benchmark::State& state, int records, bool echo) {
    HostedMachine machine;
    Anchor anchor;
    const double ratio = zeq::bench::TimeRunsInTurns(
        state, [&] { return MailboxRun(records, echo); }, [&] { return anchor.Run(records, echo); });
    state.SetItemsProcessed(state.iterations() * records);
    return ratio;
}

void MailboxRecordsOverMessageQueue(benchmark::State& state) {
    Figures().records = MailboxOverAnchor(state, kRecords, false);
}
BENCHMARK(MailboxRecordsOverMessageQueue)->Unit(benchmark::kMillisecond)->Iterations(kTurns);

void MailboxRoundTripsOverMessageQueue(benchmark::State& state) {
    Figures().trip = MailboxOverAnchor(state, kRoundTrips, true);
}
BENCHMARK(MailboxRoundTripsOverMessageQueue)->Unit(benchmark::kMillisecond)->Iterations(kTurns);

}  // namespace
