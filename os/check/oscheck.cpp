// The driver library's self-check: loads the library the way a driver is loaded (MemInit, the
// static initialisers), exercises it on the real clock, unloads it (exit functions, MemExit) and
// reports what the driver left in the system pool. One line per check; exit code 1 on a failure.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>

#include "os/syslayer.h"
#include "platform/kernel/testing.h"

namespace {


int g_checks = 0;
int g_failures = 0;

void Report(bool ok, const char* what, const char* detail = "") {
    ++g_checks;
    g_failures += ok ? 0 : 1;
    std::printf("%-4s %s%s%s\n", ok ? "ok" : "FAIL", what, *detail ? ": " : "", detail);
    std::fflush(stdout);
}

// Milliseconds on the clock, finer than MsTime's clock ticks.
double NowMs() {
    return static_cast<double>(KeQueryInterruptTime()) / 10'000.0;
}

// Waits on a synchronisation object for at most ms.
bool WaitMs(CSyncObject& object, ULONG ms) {
    LARGE_INTEGER timeout = RelativeTimeout(ms);
    return object.WaitEx(Executive, KernelMode, FALSE, &timeout) == STATUS_WAIT_0;
}

bool Outstanding(const void* address, uint64_t mark) {
    for (const zeq::PoolBlock& block : zeq::PoolOutstandingBlocks(mark)) {
        if (static_cast<const UCHAR*>(block.address) + 16 == address) {
            return true;
        }
    }
    return false;
}

// ---- The check driver's global objects, made by its static initialisers.

alignas(CStore) UCHAR g_storeMemory[sizeof(CStore)];
CStore* g_requests = nullptr;

VOID DestroyRequests() {
    g_requests->~CStore();
    g_requests = nullptr;
}

VOID ConstructRequests() {
    g_requests = new (g_storeMemory) CStore(32, "XpliRequest");
    RegisterExitFunction(DestroyRequests);
}

ZEQ_STATIC_INITIALISER(ConstructRequests);

// ---- Checks

void CheckLoad() {
    Report(g_requests != nullptr && g_processorPinning == (KeNumberProcessors > 1 ? 1 : 0),
           "load: static initialisers ran after the processor-pinning flag was set");
}

void CheckPoolSizes() {
    bool ok = true;
    const ULONG sizes[][2] = {{0, 8},       {1, 8},       {9, 10},
                              {2052, 2052}, {8188, 8188}, {70'001, 70'002}};
    for (const auto& size : sizes) {
        auto* block = static_cast<PUCHAR>(MemAlloc(size[0]));
        ok = ok && block != nullptr && zeq::ReadLe32(block - 4) == size[1] &&
             reinterpret_cast<uintptr_t>(block) % 16 == 0 && block[size[1] - 1] == 0;
        MemFree(block);
    }
    Report(ok, "pool: sizes rounded to 8 and even, payloads 16-byte aligned and zero-filled");
}

void CheckPoolReuse() {
    const uint64_t mark = zeq::PoolMark();
    PVOID message = MemAlloc(180);
    PVOID large = MemAlloc(9000);
    MemFree(message);
    MemFree(large);
    const bool largeBack = !Outstanding(large, mark);
    PVOID again = MemAlloc(179);
    PVOID other = MemAlloc(182);
    const bool ok = again == message && other != message && largeBack;
    MemFree(again);
    MemFree(other);
    Report(ok, "pool: a freed message block is reused for its exact size, a large block goes back");
}

void CheckStrings() {
    CUString path(u"SYSTEM\\CurrentControlSet\\Services\\stack\\Parameters");
    path.CutAtLast(u'\\');
    path.Append(u"\\Enum\\");
    path.AppendNumber(42);
    UNICODE_STRING expected;
    RtlInitUnicodeString(&expected, u"system\\currentcontrolset\\services\\STACK\\enum\\42");
    PCHAR ansi = UnicodeToAnsiCopy(path.Counted());
    const bool ok = path.Status() == STATUS_SUCCESS && path.Equals(&expected, TRUE) &&
                    !path.Equals(&expected, FALSE) && ansi != nullptr &&
                    std::strcmp(ansi, "SYSTEM\\CurrentControlSet\\Services\\stack\\Enum\\42") == 0;
    MemFree(ansi);
    CUString missing(u"Parameters");
    missing.CutAtLast(u'\\');
    Report(ok && missing.Status() == STATUS_UNSUCCESSFUL && missing.Length() == 0,
           "strings: registry path cut, extended, compared and copied to ANSI");
}

struct PingPong {
    CSyncEvent ping;
    CSemaphore pong{0, 4};
    int rounds = 0;
};

VOID Ponger(PVOID context) {
    auto* game = static_cast<PingPong*>(context);
    SetThreadPriority(17);
    for (int i = 0; i < 3; ++i) {
        game->ping.Wait();
        ++game->rounds;
        game->pong.Release();
    }
}

void CheckThreadAndEvents() {
    PingPong game;
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    auto* thread = new CSystemThread(Ponger, &game, &status, TRUE);
    bool ok = thread != nullptr && NT_SUCCESS(status);
    for (int i = 0; ok && i < 3; ++i) {
        game.ping.Set();
        ok = WaitMs(game.pong, 2000);
    }
    if (thread != nullptr) {
        thread->Destroy();
    }
    Report(ok && game.rounds == 3,
           "system thread: three rounds through a synchronization event and a semaphore, then "
           "waited for");
}

struct WorkSeen {
    CNotificationEvent done;
    ULONG word = 0;
    KIRQL irql = HIGH_LEVEL;
};

LONG RecordWork(CWorkItem*, PVOID context, ULONG word1, ULONG) {
    auto* seen = static_cast<WorkSeen*>(context);
    seen->word = word1;
    seen->irql = KeGetCurrentIrql();
    seen->done.Set();
    return 5;
}

void CheckWorkItems() {
    WorkSeen inlineRun;
    CWorkItem item(RecordWork, DelayedWorkQueue, FALSE);
    const bool inlineOk = item.Trigger(&inlineRun, 1, 0) == 5 && inlineRun.done.IsSet();

    WorkSeen queued;
    CCriticalWorkItem forced(RecordWork, TRUE);
    const bool queuedOk = forced.Trigger(&queued, 2, 0) == 0 && WaitMs(queued.done, 2000) &&
                          queued.word == 2 && queued.irql == PASSIVE_LEVEL;
    Report(inlineOk && queuedOk,
           "work items: inline at PASSIVE_LEVEL, queued to a worker thread when forced");
}

struct TimerSeen {
    CSyncEvent fired;
    double at = 0;
};

VOID TimerDpc(PKDPC, PVOID context, PVOID, PVOID) {
    auto* seen = static_cast<TimerSeen*>(context);
    seen->at = NowMs();
    seen->fired.Set();
}

void CheckTimer() {
    TimerSeen seen;
    CTimer timer(TimerDpc, &seen);
    const double start = NowMs();
    timer.Set(50);
    const bool fired = WaitMs(seen.fired, 2000);
    char detail[64];
    std::snprintf(detail, sizeof(detail), "after %.1f ms", seen.at - start);
    Report(fired && seen.at - start >= 50, "timer: its DPC fired 50 ms after Set", detail);
}

struct CallbackSeen {
    CSemaphore calls{0, 16};
    ULONG argument = 0;
    LONG count = 0;
};
CallbackSeen* g_callbackSeen = nullptr;

VOID RecordCallback(ULONG argument) {
    g_callbackSeen->argument = argument;
    InterlockedIncrement(&g_callbackSeen->count);
    g_callbackSeen->calls.Release();
}

void CheckCallbackTimer() {
    CallbackSeen seen;
    g_callbackSeen = &seen;
    auto* timer = new CCallbackTimer;
    bool ok = timer != nullptr;
    if (ok) {
        timer->Start(40, RecordCallback, 1);
        timer->Start(60, RecordCallback, 2);  // replaces the first
        ok = WaitMs(seen.calls, 2000) && seen.argument == 2;
        timer->Start(30, RecordCallback, 3);
        timer->Cancel();
        KIRQL old;
        KeRaiseIrql(HIGH_LEVEL, &old);
        timer->Start(30, RecordCallback, 4);  // handed over to a DPC
        KeLowerIrql(old);
        ok = ok && WaitMs(seen.calls, 2000) && seen.argument == 4;
        SleepMs(100);
        ok = ok && seen.count == 2;
        delete timer;
    }
    g_callbackSeen = nullptr;
    Report(ok, "callback timer: replaced, cancelled, armed from HIGH_LEVEL; one call per Start");
}

void CheckStores() {
    PVOID first = g_requests->Alloc(32);
    g_requests->Free(first);
    const bool storeOk = first != nullptr && g_requests->Alloc(20) == first;
    g_requests->Free(first);

    CBlockPool pool(4, 24, "ncci");
    PVOID blocks[5];
    for (PVOID& block : blocks) {
        block = pool.Alloc();
    }
    const bool poolOk = pool.Count() == 4 && blocks[3] != nullptr && blocks[4] == nullptr &&
                        static_cast<PUCHAR>(blocks[1]) - static_cast<PUCHAR>(blocks[0]) == 32;
    for (PVOID block : blocks) {
        pool.Free(block);
    }
    Report(storeOk && poolOk, "stores: a request block reused, a block pool of 4 exhausted");
}

void CheckWdm() {
    UCHAR major = 0;
    UCHAR minor = 0;
    GetWdmVersion(&major, &minor);
    char detail[64];
    std::snprintf(detail, sizeof(detail), "WDM %u.%02X, flavour %d", major, minor,
                  static_cast<int>(GetWdmFlavour()));
    Report(GetWdmFlavour() == 3 && IsWdmFlavour3() && !IsWin9xWdm(),
           "platform: WDM version detected", detail);
}

void CheckTrim() {
    const uint64_t mark = zeq::PoolMark();
    PVOID block = MemAlloc(6000);
    MemFree(block);
    const double start = NowMs();
    const bool cached = Outstanding(block, mark);
    bool returned = false;
    while (!returned && NowMs() - start < 12'000) {
        SleepMs(100);
        returned = !Outstanding(block, mark);
    }
    char detail[64];
    std::snprintf(detail, sizeof(detail), "after %.1f s", (NowMs() - start) / 1000.0);
    Report(cached && returned, "trim: an idle cached size went back to the system pool", detail);
}

void CheckUnload(uint64_t mark) {
    RunExitFunctions();
    MemExit();
    size_t blocks = 0;
    uint64_t bytes = 0;
    for (const zeq::PoolBlock& block : zeq::PoolOutstandingBlocks(mark)) {
        if (block.tag == kDriverPoolTag) {
            ++blocks;
            bytes += block.size;
        }
    }
    char detail[80];
    std::snprintf(detail, sizeof(detail), "%zu blocks, %" PRIu64 " bytes of tag ZEQc", blocks,
                  bytes);
    Report(blocks == 0 && g_requests == nullptr,
           "unload: exit functions ran; left in the system pool", detail);
}

constexpr const char* kUsage =
    "usage: oscheck\n"
    "The driver library's self-check: loads the library the way a driver is loaded, checks on\n"
    "the real clock its pool (size rounding, alignment, zero-fill, exact-size reuse, the\n"
    "5-second trim), strings, events and semaphores with a system thread, work items, a kernel\n"
    "timer, the callback timer, the block stores and the WDM version, unloads it and reports\n"
    "what it left in the system pool. One line per check; it takes some seconds.\n"
    "  -h, --help   this text\n"
    "Exit codes: 0 every check passed, 1 a check failed, 2 a usage error.\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        const bool help = std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0;
        if (!help) {
            std::fprintf(stderr, "oscheck: unknown argument %s\n", argv[1]);
        }
        std::fputs(kUsage, help ? stdout : stderr);
        return help ? 0 : 2;
    }
    std::printf("oscheck: the driver library on the real clock\n");
    const uint64_t mark = zeq::PoolMark();
    if (!MemInit(0)) {
        Report(false, "load: MemInit");
        return 1;
    }
    CallStaticConstructors();
    CheckLoad();
    CheckPoolSizes();
    CheckPoolReuse();
    CheckStrings();
    CheckThreadAndEvents();
    CheckWorkItems();
    CheckTimer();
    CheckCallbackTimer();
    CheckStores();
    CheckWdm();
    CheckTrim();
    CheckUnload(mark);
    std::printf("oscheck: %d checks, %d passed, %d failed\n", g_checks, g_checks - g_failures,
                g_failures);
    return g_failures == 0 ? 0 : 1;
}
