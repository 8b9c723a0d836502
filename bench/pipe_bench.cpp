// The client-service mailbox between two processes of a machine with its system host (which
// keeps the mailbox's named objects): 2840-byte records from a forked client end to the service end (queue, writer thread, ring, reader callback), and one record's round trip;
// as the anchor, Boost.Interprocess's message_queue carrying the same records between the same
// processes. At exit it prints the mailbox's record rate over the anchor's (goal: at least 0.8)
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
#include "client/core/PipeChannel.h"
#include "platform/base/machine.h"
#include "platform/syshost/tests/host_process.h"

namespace {

constexpr int kRecords = 20000;
constexpr int kRoundTrips = 2000;
constexpr DWORD kGenerousMs = 60000;
namespace bip = boost::interprocess;

using zeq::bench::BenchMachine;

struct Best {
    double mailboxRate = 0, anchorRate = 0;  // seconds for kRecords
    double mailboxTrip = 0, anchorTrip = 0;  // seconds for kRoundTrips
};

Best& Times() {
    static auto* best = new Best;  // outlives the report
    return *best;
}

struct Report {
    ~Report() {
        const Best& b = Times();
        if (b.mailboxRate > 0 && b.anchorRate > 0) {
            std::printf("mailbox records per second over message_queue's: %.2f (goal at least 0.8)\n",
                        b.anchorRate / b.mailboxRate);
        }
        if (b.mailboxTrip > 0 && b.anchorTrip > 0) {
            std::printf("mailbox round trip over message_queue's: %.2f (goal at most 2)\n", b.mailboxTrip / b.anchorTrip);
        }
    }
} g_report;

void Note(double& best, double seconds) { best = best == 0 ? seconds : std::min(best, seconds); }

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
// first record's arrival to the last one's.
void ServeClient(benchmark::State& state, int records, bool echo, double& best) {
    HANDLE done = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    const PipePaket answer = MakePipePaket(ID_INFO_CLIENT_CONF);
    for (auto _ : state) {
        const pid_t client = ForkClient(records, echo);
        CPipeChannel service;
        service.SetNames(kPipeBaseName, ".");
        int received = 0;
        std::chrono::steady_clock::time_point first;
        double seconds = 0;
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
        if (WaitForSingleObject(done, kGenerousMs) != WAIT_OBJECT_0) {
            state.SkipWithError("the client's records did not all arrive");
        }
        int status = 0;
        ::waitpid(client, &status, 0);
        service.Close();
        Note(best, seconds);
    }
    CloseHandle(done);
}

// A bench machine with its system host running.
struct HostedMachine {
    BenchMachine machine;
    zeq::syshost::test::HostProcess host{zeq::MachineRoot(), {}, {}, false};
};

void MailboxRecords(benchmark::State& state) {
    HostedMachine machine;
    ServeClient(state, kRecords, false, Times().mailboxRate);
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(MailboxRecords)->Unit(benchmark::kMillisecond)->Iterations(3);

void MailboxRoundTrips(benchmark::State& state) {
    HostedMachine machine;
    ServeClient(state, kRoundTrips, true, Times().mailboxTrip);
    state.SetItemsProcessed(state.iterations() * kRoundTrips);
}
BENCHMARK(MailboxRoundTrips)->Unit(benchmark::kMillisecond)->Iterations(3);

// The anchor: a queue each way of the ring's size in records.
void Anchor(benchmark::State& state, int records, bool echo, double& best) {
    const std::string up = "zeq-pipe-bench-up-" + std::to_string(::getpid());
    const std::string down = "zeq-pipe-bench-down-" + std::to_string(::getpid());
    bip::message_queue::remove(up.c_str());
    bip::message_queue::remove(down.c_str());
    constexpr size_t kRingRecords = kPipeRingSize / kPipePaketSize;
    bip::message_queue in(bip::create_only, up.c_str(), kRingRecords, kPipePaketSize);
    bip::message_queue out(bip::create_only, down.c_str(), kRingRecords, kPipePaketSize);
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        const pid_t client = ::fork();
        if (client == 0) {
            bip::message_queue send(bip::open_only, up.c_str());
            bip::message_queue receive(bip::open_only, down.c_str());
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
        PipePaket record;
        const PipePaket answer = MakePipePaket(ID_INFO_CLIENT_CONF);
        size_t size = 0;
        unsigned priority = 0;
        for (int i = 1; i <= records; ++i) {
            in.receive(record.bytes, kPipePaketSize, size, priority);
            if (i == 1) {
                start = std::chrono::steady_clock::now();
            }
            if (echo || i == records) {
                out.send(answer.bytes, kPipePaketSize, 0);
            }
        }
        int status = 0;
        ::waitpid(client, &status, 0);
        Note(best, Since(start));
    }
    bip::message_queue::remove(up.c_str());
    bip::message_queue::remove(down.c_str());
}

void MessageQueueRecords(benchmark::State& state) {
    Anchor(state, kRecords, false, Times().anchorRate);
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(MessageQueueRecords)->Unit(benchmark::kMillisecond)->Iterations(3);

void MessageQueueRoundTrips(benchmark::State& state) {
    Anchor(state, kRoundTrips, true, Times().anchorTrip);
    state.SetItemsProcessed(state.iterations() * kRoundTrips);
}
BENCHMARK(MessageQueueRoundTrips)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
