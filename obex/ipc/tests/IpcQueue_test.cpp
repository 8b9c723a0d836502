// The queue: the ring's edge cases, headers that do not check, a writer killed holding the lock,
// writers in other processes, and time-outs across the wrap of the tick counter.
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/shared/zeqcsock/tests/test_wait.h"
#include "obex/ipc/IpcQueueLock.h"
#include "obex/ipc/tests/ipc_fixture.h"
#include "platform/base/clock.h"
#include "platform/base/machine.h"
#include "platform/base/tests/piped_process.h"
#include "platform/syshost/tests/host_process.h"

namespace obexipc::test {
namespace {

using zeq::csock::test::WaitUntil;

// Put and Get are single attempts for the owner's use; the tests call them directly.
class TestQueue : public CIpcQueue {
public:
    TestQueue(const std::string& name, DWORD size)
        : CIpcQueue(name.c_str(), size, IpcQueueAccess::Service) {}
    bool PutMessage(const CIpcMessage& m) { return Put(m.GetBuffer(), m.GetSize()); }
    bool PutBytes(const std::string& bytes) {
        return Put(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()));
    }
    using CIpcQueue::Get;
};

constexpr DWORD kSmallData = 64;  // data start 32, data end 96

struct Step {
    DWORD put;  // total message length; 0: a get
    bool ok;
};

struct RingCase {
    const char* name;
    std::vector<Step> steps;
    uint32_t write, read, count;  // the header afterwards
};

class Ring : public testing::TestWithParam<RingCase> {};

TEST_P(Ring, StepsLeaveTheHeaderAsExpectedAndMessagesComeOutWhole) {
    const RingCase& c = GetParam();
    TestQueue queue(QueueName(), kSmallData);
    HeaderView header(QueueName());
    std::deque<std::pair<DWORD, DWORD>> stored;  // handle, length
    DWORD handle = 0;
    for (const Step& step : c.steps) {
        ++handle;
        if (step.put != 0) {
            CIpcMessage m;
            BuildOfLength(m, step.put, handle, static_cast<BYTE>(handle * 16));
            ASSERT_EQ(queue.PutMessage(m), step.ok) << "put of " << step.put;
            if (step.ok) {
                stored.emplace_back(handle, step.put);
            }
            continue;
        }
        CIpcMessage m;
        ASSERT_EQ(queue.Get(m), step.ok);
        if (step.ok) {
            ASSERT_FALSE(stored.empty());
            const auto [expectedHandle, expectedLength] = stored.front();
            stored.pop_front();
            CIpcMessage expected;
            BuildOfLength(expected, expectedLength, expectedHandle,
                          static_cast<BYTE>(expectedHandle * 16));
            ASSERT_EQ(m.GetSize(), expectedLength);
            EXPECT_EQ(std::memcmp(m.GetBuffer(), expected.GetBuffer(), expectedLength), 0);
        }
    }
    const IpcQueueHeader h = header.Get();
    EXPECT_EQ(h.writeOffset, c.write);
    EXPECT_EQ(h.readOffset, c.read);
    EXPECT_EQ(h.count, c.count);
    EXPECT_EQ(queue.GetCount(), c.count);
}

INSTANTIATE_TEST_SUITE_P(
    Queue, Ring,
    testing::Values(
        // 4 + 60 bytes fill the 64 exactly; then nothing fits until a get.
        RingCase{"ExactFitIsStoredThenTheQueueIsFull", {{60, true}, {16, false}}, 96, 32, 1},
        // The second entry ends at data end: the third starts at data start, and reads follow.
        RingCase{"EntryEndingAtDataEnd",
                 {{28, true}, {28, true}, {0, true}, {0, true}, {28, true}, {0, true}},
                 64,
                 64,
                 0},
        // The read offset stands on the last word: the next entry's length word goes there and
        // all its bytes to data start.
        RingCase{"LengthWordInTheLastFourBytes",
                 {{56, true}, {0, true}, {20, true}, {0, true}},
                 52,
                 52,
                 0},
        // 16 bytes before data end, 14 and 2 of padding after data start.
        RingCase{"BodyWrapsWithPaddingAtDataStart",
                 {{40, true}, {0, true}, {30, true}, {0, true}},
                 48,
                 48,
                 0},
        RingCase{"LongerThanTheDataAreaNeverFits", {{61, false}, {0, false}}, 32, 32, 0},
        RingCase{"EmptyQueueHasNoMessage", {{0, false}}, 32, 32, 0}),
    [](const testing::TestParamInfo<RingCase>& info) { return info.param.name; });

TEST(Queue, NewHeaderHoldsTheRoundedLayout) {
    TestQueue queue(QueueName(), 61);
    HeaderView header(QueueName());
    const IpcQueueHeader h = header.Get();
    EXPECT_EQ(h.magic, kIpcQueueMagic);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(header.Bytes()), 4), "IQUE");
    EXPECT_EQ(h.reserved, 0u);
    EXPECT_EQ(h.dataStart, 32u);
    EXPECT_EQ(h.dataSize, 64u);
    EXPECT_EQ(h.dataEnd, 96u);
    EXPECT_EQ(h.writeOffset, 32u);
    EXPECT_EQ(h.readOffset, 32u);
}

TEST(Queue, AnOpenerWithAnotherSizeUsesTheCreatorsLayout) {
    TestQueue creator(QueueName(), kSmallData);
    TestQueue opener(QueueName(), 0x10000);
    CIpcMessage m;
    BuildOfLength(m, 60, 1);
    EXPECT_TRUE(opener.PutMessage(m));
    EXPECT_FALSE(opener.PutMessage(m));  // the creator's 64 bytes are full
    EXPECT_TRUE(creator.Get(m));
}

TEST(Queue, OpeningAQueueWhoseHeaderDoesNotCheckThrowsTwo) {
    TestQueue creator(QueueName(), kSmallData);
    HeaderView header(QueueName());
    for (const auto& [offset, value] : std::vector<std::pair<size_t, uint32_t>>{
             {0, 0x45555150}, {4, 1}, {12, 0x100000}, {16, 0x100000 - 32}}) {
        const IpcQueueHeader saved = header.Get();
        header.SetWord(offset, value);
        try {
            TestQueue opener(QueueName(), kSmallData);
            ADD_FAILURE() << "opened with word " << offset << " = " << value;
        } catch (DWORD error) {
            EXPECT_EQ(error, 2u) << "word " << offset;
        }
        std::memcpy(header.Bytes(), &saved, sizeof saved);
    }
}

struct Corruption {
    const char* name;
    size_t offset;
    uint32_t value;
    bool header;  // false: an entry's length word, which only the reader meets
};

class CorruptHeader : public testing::TestWithParam<Corruption> {};

// A header that does not agree with the layout fails the writer; the reader resets a queue that
// does not agree with the layout or with itself to empty, after which it works again.
TEST_P(CorruptHeader, FailsTheWriterAndIsResetByTheReader) {
    TestQueue queue(QueueName(), kSmallData);
    HeaderView header(QueueName());
    CIpcMessage m;
    BuildOfLength(m, 20, 1);
    ASSERT_TRUE(queue.PutMessage(m));
    header.SetWord(GetParam().offset, GetParam().value);
    EXPECT_NE(queue.PutMessage(m), GetParam().header);
    EXPECT_FALSE(queue.Get(m));
    const IpcQueueHeader h = header.Get();
    EXPECT_EQ(h.magic, kIpcQueueMagic);
    EXPECT_EQ(h.count, 0u);
    EXPECT_EQ(h.writeOffset, 32u);
    EXPECT_EQ(h.readOffset, 32u);
    BuildOfLength(m, 20, 2);
    EXPECT_TRUE(queue.PutMessage(m));
    EXPECT_TRUE(queue.Get(m));
    EXPECT_EQ(m.GetHandle(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Queue, CorruptHeader,
    testing::Values(Corruption{"Magic", 0, 0, true}, Corruption{"Reserved", 4, 1, true},
                    Corruption{"DataStart", 8, 36, true},
                    Corruption{"DataEndBeyondTheView", 12, 0x10000000, true},
                    Corruption{"DataSize", 16, 128, true},
                    // The count is the one word both sides change: only the reader judges it.
                    Corruption{"CountBeyondTheBytesUsed", 20, 100, false},
                    Corruption{"CountZeroWithBytesUsed", 20, 0, false},
                    Corruption{"WriteOffsetMisaligned", 24, 58, true},
                    Corruption{"WriteOffsetOutside", 24, 0x1000, true},
                    Corruption{"ReadOffsetBeforeDataStart", 28, 8, true},
                    Corruption{"EntryLongerThanWritten", 32, 0x3FFFFF00, false},
                    Corruption{"EntryPadWrong", 32, 20 | 1u << 30, false}),
    [](const testing::TestParamInfo<Corruption>& info) { return info.param.name; });

// Entries that do not end where the writer stands would leave a count of 0 beside bytes in use,
// a header no writer accepts: the reader resets the ring instead.
TEST(Queue, ALastEntryThatStopsShortOfTheWriterResetsTheRing) {
    TestQueue queue(QueueName(), kSmallData);
    HeaderView header(QueueName());
    CIpcMessage m;
    BuildOfLength(m, 20, 1);
    ASSERT_TRUE(queue.PutMessage(m));
    header.SetWord(32, 16);  // 20 bytes of the 24 written
    EXPECT_FALSE(queue.Get(m));
    EXPECT_EQ(header.Get().count, 0u);
    EXPECT_EQ(header.Get().writeOffset, header.Get().readOffset);
    EXPECT_TRUE(queue.PutMessage(m));
}

// Fills the small queue with message 1 and starts a writer of message 2, which must wait.
std::future<bool> FillAndWriteAnother(TestQueue& queue, DWORD timeoutMs) {
    CIpcMessage full;
    BuildOfLength(full, 60, 1);
    EXPECT_TRUE(queue.Write(full, 0));
    return std::async(std::launch::async, [&queue, timeoutMs] {
        CIpcMessage m;
        BuildOfLength(m, 60, 2);
        return queue.Write(m, timeoutMs);
    });
}

// The writer waits for space behind a message that does not validate: reading it frees the
// space and wakes the writer, though the read itself returns nothing.
TEST(Queue, AnInvalidMessageIsConsumedAndWakesAWriterWaitingForSpace) {
    TestQueue queue(QueueName(), kSmallData);
    ASSERT_TRUE(queue.PutBytes(std::string(60, 'A')));  // no known command, fills the ring
    auto writer = std::async(std::launch::async, [&queue] {
        CIpcMessage m;
        BuildOfLength(m, 20, 9);
        return queue.Write(m, 60000);
    });
    HeaderView header(QueueName());
    ASSERT_TRUE(WaitUntil(
        [&] { return std::atomic_ref<uint32_t>(header.Control().spaceWaiters).load() == 1; }));
    CIpcMessage m;
    EXPECT_FALSE(queue.Get(m));
    EXPECT_EQ(m.GetSize(), 0u);
    EXPECT_TRUE(writer.get());
    EXPECT_TRUE(queue.Read(m, 500));
    EXPECT_EQ(m.GetHandle(), 9u);
}

TEST(Queue, WriteFailsAfterItsTimeOutWhenNothingIsTaken) {
    TestQueue queue(QueueName(), kSmallData);
    CIpcMessage m;
    BuildOfLength(m, 60, 1);
    ASSERT_TRUE(queue.Write(m, 0));
    EXPECT_FALSE(queue.Write(m, 0));
    EXPECT_FALSE(queue.Write(m, 50));
    CIpcMessage tooLong;
    BuildOfLength(tooLong, 61, 2);
    EXPECT_TRUE(queue.Read(m, 500));
    EXPECT_FALSE(queue.Write(tooLong, 50));
}

TEST(Queue, AWriterWaitingForSpaceIsServedByAReader) {
    TestQueue queue(QueueName(), kSmallData);
    auto writer = FillAndWriteAnother(queue, 60000);
    CIpcMessage m;
    ASSERT_TRUE(queue.Read(m, 500));
    EXPECT_TRUE(writer.get());
    ASSERT_TRUE(queue.Read(m, 500));
    EXPECT_EQ(m.GetHandle(), 2u);
}

// Queues cross processes through the machine's system host, which keeps their mappings.
class MachineHost {
public:
    MachineHost() : m_host(zeq::MachineRoot(), {}, {}, false) { EXPECT_TRUE(m_host.Running()); }

private:
    zeq::syshost::test::HostProcess m_host;
};

struct Holder {
    const char* name;
    const char* side;  // the peer's word for the lock it holds
    int countChange;   // what the holder left undone of the count
};

void PrintTo(const Holder& holder, std::ostream* os) {
    *os << holder.name;
}

class KilledHolder : public testing::TestWithParam<Holder> {};

// A writer or the reader killed holding its side's lock, having moved its offset but not yet
// counted (or uncounted) its entry: the next one to need that lock takes it over and mends the
// count, and every message written arrives once, in order.
TEST_P(KilledHolder, DoesNotBlockTheQueueAndLeavesTheCountRight) {
    const Holder& holder = GetParam();
    MachineHost host;
    TestQueue queue(QueueName(), 256);
    HeaderView header(QueueName());
    CIpcMessage m;
    for (const DWORD handle : {1u, 2u}) {
        BuildOfLength(m, 20, handle);
        ASSERT_TRUE(queue.Write(m, 0));
    }
    DWORD next = 1;
    if (holder.countChange > 0) {  // the reader took message 1
        ASSERT_TRUE(queue.Read(m, 0));
        ++next;
    }
    header.SetWord(offsetof(IpcQueueHeader, count), header.Get().count + holder.countChange);
    {
        zeq::test::PipedProcess peer(PEER_PATH, {"hold", QueueName(), holder.side});
        ASSERT_EQ(peer.Line().value_or(""), "held");
        ::kill(peer.Pid(), SIGKILL);
    }
    BuildOfLength(m, 20, 3);
    EXPECT_TRUE(queue.Write(m, 10000));
    for (; next <= 3; ++next) {
        EXPECT_TRUE(queue.Read(m, 10000));
        EXPECT_EQ(m.GetHandle(), next);
    }
    EXPECT_EQ(queue.GetCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Queue, KilledHolder,
                         testing::Values(Holder{"Writer", "write", -1},
                                         Holder{"Reader", "read", 1}),
                         [](const testing::TestParamInfo<Holder>& info) {
                             return info.param.name;
                         });

// Puts data messages of 20 bytes with the given handles.
void PutHandles(TestQueue& queue, DWORD first, DWORD last) {
    for (DWORD handle = first; handle <= last; ++handle) {
        CIpcMessage m;
        BuildOfLength(m, 20, handle);
        ASSERT_TRUE(queue.PutMessage(m)) << "message " << handle;
    }
}

// Gets messages expecting the given handles, then nothing: the queue ends empty.
void ExpectHandlesThenEmpty(CIpcQueue& queue, DWORD first, DWORD last, DWORD timeoutMs = 0) {
    CIpcMessage m;
    for (DWORD handle = first; handle <= last; ++handle) {
        ASSERT_TRUE(queue.Read(m, timeoutMs)) << "message " << handle;
        EXPECT_EQ(m.GetHandle(), handle);
    }
    EXPECT_FALSE(queue.Read(m, 0));
    EXPECT_EQ(queue.GetCount(), 0u);
}

// A reader takes the entries one look counted as a batch and uncounts them in the header at its
// end. One that stops halfway leaves the entries it counted and did not take to the next reader,
// before the ones written since; the count it reports leaves out what it took.
TEST(Queue, AReaderStoppedMidBatchLeavesItsCountedEntriesToTheNextReader) {
    TestQueue writer(QueueName(), 256);
    HeaderView header(QueueName());
    PutHandles(writer, 1, 5);
    {
        TestQueue first(QueueName(), 256);
        CIpcMessage m;
        for (DWORD handle = 1; handle <= 2; ++handle) {
            ASSERT_TRUE(first.Get(m));
            EXPECT_EQ(m.GetHandle(), handle);
        }
        EXPECT_EQ(header.Get().count, 5u);
        EXPECT_EQ(writer.GetCount(), 3u);
    }
    PutHandles(writer, 6, 6);
    TestQueue next(QueueName(), 256);
    ExpectHandlesThenEmpty(next, 3, 6);
    const IpcQueueHeader h = header.Get();
    EXPECT_EQ(h.count, 0u);
    EXPECT_EQ(h.readOffset, h.writeOffset);
}

struct StoppedReader {
    const char* name;
    bool holdsTheLock;  // killed inside its next get, else between two gets
};

void PrintTo(const StoppedReader& reader, std::ostream* os) {
    *os << reader.name;
}

class KilledReader : public testing::TestWithParam<StoppedReader> {};

// A reader in another process killed in the middle of a batch: what it took is gone, what it
// counted and did not take comes to the next reader, each message once and in order.
TEST_P(KilledReader, MidBatchLeavesTheRestToTheNextReader) {
    MachineHost host;
    TestQueue queue(QueueName(), 256);
    PutHandles(queue, 1, 6);
    {
        std::vector<std::string> args{"read", QueueName(), "2"};
        if (GetParam().holdsTheLock) {
            args.push_back("hold");
        }
        zeq::test::PipedProcess peer(PEER_PATH, args);
        ASSERT_EQ(peer.Line().value_or(""), GetParam().holdsTheLock ? "held" : "stopped");
        ::kill(peer.Pid(), SIGKILL);
    }
    PutHandles(queue, 7, 7);
    ExpectHandlesThenEmpty(queue, 3, 7, 10000);
}

INSTANTIATE_TEST_SUITE_P(Queue, KilledReader,
                         testing::Values(StoppedReader{"BetweenTwoGets", false},
                                         StoppedReader{"HoldingTheLock", true}),
                         [](const testing::TestParamInfo<StoppedReader>& info) {
                             return info.param.name;
                         });

struct RecordedHolder {
    const char* name;
    uint32_t startChange;  // what the lock word's start time is changed by
    bool takenOver;
};

void PrintTo(const RecordedHolder& holder, std::ostream* os) {
    *os << holder.name;
}

class HolderStart : public testing::TestWithParam<RecordedHolder> {};

// The writers' lock held by a live process: a writer waits for it, unless the start time the word
// records is not that process's (its id reused since), when the holder counts as ended.
TEST_P(HolderStart, DecidesWhetherTheLivingProcessOfTheHoldersIdHoldsTheLock) {
    const RecordedHolder& recorded = GetParam();
    MachineHost host;
    TestQueue queue(QueueName(), 256);
    HeaderView header(QueueName());
    zeq::test::PipedProcess peer(PEER_PATH, {"hold", QueueName(), "write"});
    ASSERT_EQ(peer.Line().value_or(""), "held");
    std::atomic_ref<IpcLockWord>(header.Control().writeLock).fetch_xor(recorded.startChange);
    CIpcMessage m;
    BuildOfLength(m, 20, 7);
    EXPECT_EQ(queue.Write(m, 500), recorded.takenOver);
    if (recorded.takenOver) {
        EXPECT_TRUE(queue.Read(m, 0));
        EXPECT_EQ(m.GetHandle(), 7u);
        EXPECT_EQ(queue.GetCount(), 0u);
    }
    ::kill(peer.Pid(), SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(Queue, HolderStart,
                         testing::Values(RecordedHolder{"ItsOwn", 0, false},
                                         RecordedHolder{"AnotherProcesssStart", 1, true}),
                         [](const testing::TestParamInfo<RecordedHolder>& info) {
                             return info.param.name;
                         });

// WaitUntil with a minute's bound, for a process that must start and do its work.
template <class Condition>
bool WaitLong(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return condition();
}

// Whether the process stands stopped (state T in its stat line).
bool Stopped(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t paren = line.rfind(')');
    return paren != std::string::npos && line.compare(paren + 1, 2, " T") == 0;
}

// Stops the writer at a moment it holds the writers' lock and kills it there; false when no such
// moment came within 30 seconds.
bool KillHoldingTheLock(pid_t pid, IpcLockWord& lockWord) {
    const std::atomic_ref<IpcLockWord> lock(lockWord);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (IpcLockHolderProcess(lock.load()) != static_cast<DWORD>(pid)) {
            std::this_thread::yield();  // the writer may share this processor
            continue;
        }
        ::kill(pid, SIGSTOP);
        if (!WaitUntil([&] { return Stopped(pid); })) {
            return false;
        }
        if (IpcLockHolderProcess(lock.load()) == static_cast<DWORD>(pid)) {
            ::kill(pid, SIGKILL);
            return true;
        }
        ::kill(pid, SIGCONT);
    }
    return false;
}

// Writers killed in the middle of their work, some at a moment they hold their lock, others
// anywhere, with a reader taking their messages meanwhile: each writer's messages that arrive are
// its first ones, whole and in order, and the queue keeps working for the next writer.
TEST(Queue, WritersKilledInTheMiddleLeaveTheQueueWorking) {
    MachineHost host;
    TestQueue queue(QueueName(), 256);  // small: the writer is woken for every few messages
    HeaderView header(QueueName());
    std::mutex lock;
    std::map<std::string, int> next;
    const auto got = [&](const std::string& tag) {
        std::lock_guard held(lock);
        return next[tag];
    };
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done) {
            CIpcMessage m;
            const BYTE* data = nullptr;
            DWORD length = 0;
            if (!queue.Read(m, 100) || !m.GetData(data, length)) {
                continue;
            }
            const std::string text(reinterpret_cast<const char*>(data), length);
            const std::string tag = text.substr(0, text.find(' '));
            std::lock_guard held(lock);
            EXPECT_EQ(text, tag + " " + std::to_string(next[tag]));
            ++next[tag];
        }
    });
    for (int round = 0; round < 8; ++round) {
        const std::string tag = "k" + std::to_string(round);
        zeq::test::PipedProcess writer(PEER_PATH, {"write", QueueName(), "1000000", tag});
        EXPECT_TRUE(WaitLong([&] { return got(tag) >= 20 + round * 7; })) << tag;
        if (round % 2 == 0) {
            ::kill(writer.Pid(), SIGKILL);
        } else {
            EXPECT_TRUE(KillHoldingTheLock(writer.Pid(), header.Control().writeLock)) << tag;
        }
        writer.Wait();
    }
    zeq::test::PipedProcess last(PEER_PATH, {"write", QueueName(), "500", "z"});
    EXPECT_TRUE(WaitLong([&] { return got("z") == 500; }));
    EXPECT_EQ(last.Wait(), 0);
    done = true;
    reader.join();
}

// The reader and the writer of each direction are mostly asleep when the other publishes: a
// message and its answer per round, between two processes. A wake lost between a side's last look
// and its sleep would leave a read waiting out its 30 seconds.
TEST(Queue, NoWakeIsLostBetweenALastLookAndASleep) {
    MachineHost host;
    constexpr int kRounds = 3000;
    CIpcQueue mine(QueueName("_a").c_str(), kObexClientQueueSize, IpcQueueAccess::Service);
    CIpcQueue theirs(QueueName("_b").c_str(), kObexClientQueueSize, IpcQueueAccess::Service);
    zeq::test::PipedProcess echo(
        PEER_PATH, {"echo", QueueName("_b"), QueueName("_a"), std::to_string(kRounds)});
    for (int i = 0; i < kRounds; ++i) {
        CIpcMessage m;
        BuildOfLength(m, 64, static_cast<DWORD>(i));
        ASSERT_TRUE(theirs.Write(m, 30000)) << "round " << i;
        ASSERT_TRUE(mine.Read(m, 30000)) << "round " << i;
        ASSERT_EQ(m.GetHandle(), static_cast<DWORD>(i));
    }
    EXPECT_EQ(echo.Wait(), 0);
}

TEST(Queue, WritersInOtherProcessesDeliverEachMessageOnceAndInOrder) {
    MachineHost host;
    TestQueue queue(QueueName(), 256);  // small: the writers wait for space again and again
    constexpr int kPerWriter = 300;
    std::vector<std::unique_ptr<zeq::test::PipedProcess>> writers;
    for (const char* tag : {"a", "b", "c"}) {
        writers.push_back(std::make_unique<zeq::test::PipedProcess>(
            PEER_PATH,
            std::vector<std::string>{"write", QueueName(), std::to_string(kPerWriter), tag}));
    }
    std::map<std::string, int> next;
    int received = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (received < 3 * kPerWriter && std::chrono::steady_clock::now() < deadline) {
        CIpcMessage m;
        if (!queue.Read(m, 500)) {
            continue;
        }
        const BYTE* data = nullptr;
        DWORD length = 0;
        ASSERT_TRUE(m.GetData(data, length));
        const std::string text(reinterpret_cast<const char*>(data), length);
        const std::string tag = text.substr(0, text.find(' '));
        ASSERT_EQ(text, tag + " " + std::to_string(next[tag]));
        ++next[tag];
        ++received;
    }
    EXPECT_EQ(received, 3 * kPerWriter);
    for (auto& w : writers) {
        EXPECT_EQ(w->Wait(), 0);
    }
}

// An independent reader of the layout: the messages it finds in a dump of the mapping, one of
// them wrapped round data end, are the ones written.
TEST(Queue, APythonReaderDecodesHeaderAndRing) {
    constexpr DWORD kData = 128;  // data end 160
    TestQueue queue(QueueName(), kData);
    HeaderView header(QueueName());
    const auto put = [&](DWORD handle, const std::string& text) {
        CIpcMessage m;
        ASSERT_TRUE(m.BuildData(7, handle, text.data(), static_cast<DWORD>(text.size())));
        ASSERT_TRUE(queue.Write(m, 0));
    };
    put(1, std::string(88, 'x'));
    CIpcMessage m;
    ASSERT_TRUE(queue.Read(m, 500));
    put(2, "wrapped round data end");  // its word at 140, 16 bytes before data end, 22 after data
                                       // start
    put(3, "odd");
    char folder[] = "/tmp/obexipc-dump-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string dump = std::string(folder) + "/queue.bin";
    {
        FILE* f = std::fopen(dump.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(header.Bytes(), 1, 32 + kData, f);
        std::fclose(f);
    }
    zeq::test::PipedProcess reader(DECODE_QUEUE, {dump});
    EXPECT_EQ(reader.Line().value_or(""), "count 2");
    EXPECT_EQ(reader.Line().value_or(""), "2 wrapped round data end");
    EXPECT_EQ(reader.Line().value_or(""), "3 odd");
    EXPECT_EQ(reader.Wait(), 0);
    std::filesystem::remove_all(folder);
}

// A client's inbox carries its passwords and listings: another user of the machine may open the
// service queue but not the inbox. Acting as another user needs root (as CI runs).
TEST(Queue, AnInboxAdmitsItsCreatorButNotAnotherUser) {
    const passwd* nobody = ::getpwnam("nobody");
    if (::geteuid() != 0 || !nobody) {
        GTEST_SKIP() << "acting as another Linux user needs root and the user nobody";
    }
    // The machine's SYSTEM is the owner of its registry folder: root, not the peer.
    std::filesystem::create_directories(zeq::MachineRoot() / "registry");
    MachineHost host;
    CIpcQueue inbox(QueueName("_inbox").c_str(), kObexClientQueueSize, IpcQueueAccess::Inbox);
    CIpcQueue service(QueueName("_service").c_str(), kObexServiceQueueSize,
                      IpcQueueAccess::Service);
    const std::pair<uid_t, gid_t> other{nobody->pw_uid, nobody->pw_gid};
    zeq::test::PipedProcess intruder(PEER_PATH, {"open", QueueName("_inbox")}, other);
    EXPECT_EQ(intruder.Line().value_or(""), "refused 5");  // ERROR_ACCESS_DENIED
    zeq::test::PipedProcess user(PEER_PATH, {"open", QueueName("_service")}, other);
    EXPECT_EQ(user.Line().value_or(""), "opened");
}

TEST(Queue, AWaitThatSpansTheTickCounterWrapKeepsItsRemainingTime) {
    zeq::ScopedVirtualClock clock;
    clock->AdvanceMs(0xFFFFFFFFLL - 100);  // 100 ms before GetTickCount wraps
    TestQueue queue(QueueName(), kSmallData);
    auto writer = FillAndWriteAnother(queue, 2000);
    // Whatever fails below, the writer's time runs out before the future is joined.
    struct Release {
        zeq::ScopedVirtualClock& clock;
        std::future<bool>& writer;
        ~Release() {
            while (writer.valid() &&
                   writer.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
                clock->AdvanceMs(1000);
            }
        }
    } release{clock, writer};
    const auto dueIn = [&](int64_t ms) {
        return clock->NextDue() == clock->Now() + zeq::MsToClock(ms);
    };
    ASSERT_TRUE(WaitUntil([&] { return dueIn(2000); }));  // waiting for space
    clock->AdvanceMs(150);                                // across the wrap
    // Space announced but not there (another writer took it). The test holds the writers' lock
    // meanwhile, so that it sees the writer leave its first wait: then it waits for the lock
    // instead, on no timer.
    HeaderView header(QueueName());
    IpcLockWord& writeLock = header.Control().writeLock;
    ASSERT_EQ(AcquireIpcLock(writeLock, ThisProcessAsIpcLockHolder(), 0), IpcLockTaken::Yes);
    HANDLE space = ::OpenEventA(EVENT_MODIFY_STATE, FALSE, (QueueName() + "#out").c_str());
    ASSERT_NE(space, nullptr);
    ::SetEvent(space);
    ::CloseHandle(space);
    const bool leftFirstWait = WaitUntil([&] { return clock->NextDue() == -1; });
    ReleaseIpcLock(writeLock);
    ASSERT_TRUE(leftFirstWait);
    // Back to waiting for space with what is left of its 2000 ms.
    ASSERT_TRUE(WaitUntil([&] { return dueIn(1850); }));
    clock->AdvanceMs(1849);
    EXPECT_EQ(writer.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    clock->AdvanceMs(1);
    EXPECT_FALSE(writer.get());
}

}  // namespace
}  // namespace obexipc::test
