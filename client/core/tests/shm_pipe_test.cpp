#include "client/core/ShmPipe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "client/core/PipeChannel.h"

namespace {

constexpr uint32_t kCapacity = kPipeRingSize + 1;
constexpr DWORD kGenerousMs = 20000;

// A ring in ordinary memory, sized as a mailbox's mapping.
struct MemoryRing {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(sizeof(ShmPipeHeader) + kCapacity);
    ShmPipeHeader* header = reinterpret_cast<ShmPipeHeader*>(bytes.data());
    ShmPipeRing ring{header, bytes.data() + sizeof(ShmPipeHeader), kCapacity};

    MemoryRing(uint32_t read = 0, uint32_t write = 0) { *header = {kShmPipeMagic, kCapacity, read, write}; }
};

std::vector<uint8_t> Record(uint8_t fill) { return std::vector<uint8_t>(kPipePaketSize, fill); }

TEST(ShmPipeRing, HoldsTwentyRecordsAndNoMore) {
    MemoryRing m;
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(ShmPipeRingResult::Done, ShmPipeRingPut(m.ring, Record(uint8_t(i)).data(), kPipePaketSize)) << i;
    }
    EXPECT_EQ(ShmPipeRingResult::NoRoom, ShmPipeRingPut(m.ring, Record(99).data(), kPipePaketSize));
    std::vector<uint8_t> out(kPipePaketSize);
    bool broken = true;
    ASSERT_EQ(kPipePaketSize, ShmPipeRingGet(m.ring, out.data(), kPipePaketSize, broken));
    EXPECT_FALSE(broken);
    EXPECT_EQ(Record(0), out);
    EXPECT_EQ(ShmPipeRingResult::Done, ShmPipeRingPut(m.ring, Record(20).data(), kPipePaketSize));
}

TEST(ShmPipeRing, AWrappingRecordComesBackWholeAndInOrder) {
    for (uint32_t start : {kCapacity - 1, kCapacity - 100, kCapacity - kPipePaketSize, 0u}) {
        MemoryRing m(start, start);
        std::vector<uint8_t> first = Record(1);
        first[0] = 0xA0;
        first.back() = 0xAF;
        ASSERT_EQ(ShmPipeRingResult::Done, ShmPipeRingPut(m.ring, first.data(), kPipePaketSize));
        ASSERT_EQ(ShmPipeRingResult::Done, ShmPipeRingPut(m.ring, Record(2).data(), kPipePaketSize));
        std::vector<uint8_t> out(kPipeRingSize);
        bool broken = true;
        ASSERT_EQ(2 * kPipePaketSize, ShmPipeRingGet(m.ring, out.data(), kPipeRingSize, broken)) << start;
        EXPECT_TRUE(std::equal(first.begin(), first.end(), out.begin())) << start;
        EXPECT_EQ(2, out[kPipePaketSize]);
        EXPECT_EQ(m.header->readOffset, m.header->writeOffset);
        EXPECT_EQ(0u, ShmPipeRingGet(m.ring, out.data(), kPipeRingSize, broken));
    }
}

// The peer writes the header: whatever it holds, nothing is read or written outside the ring.
TEST(ShmPipeRing, AHeaderThatDoesNotAgreeIsBroken) {
    const ShmPipeHeader bad[] = {
        {0, kCapacity, 0, 0},
        {kShmPipeMagic, kCapacity + 1, 0, 0},
        {kShmPipeMagic, 100, 0, 0},
        {kShmPipeMagic, kCapacity, kCapacity, 0},
        {kShmPipeMagic, kCapacity, 0, kCapacity},
        {kShmPipeMagic, kCapacity, 0xFFFFFFFF, 5},
    };
    for (const ShmPipeHeader& h : bad) {
        MemoryRing m;
        *m.header = h;
        std::vector<uint8_t> out(kPipeRingSize);
        bool broken = false;
        EXPECT_EQ(0u, ShmPipeRingGet(m.ring, out.data(), kPipeRingSize, broken));
        EXPECT_TRUE(broken);
        EXPECT_EQ(ShmPipeRingResult::Broken, ShmPipeRingPut(m.ring, Record(1).data(), kPipePaketSize));
    }
}

TEST(ShmPipeNames, BothFormsOfTheObjectNames) {
    const std::string local = ComposeChannelName(kPipeBaseName, ".", false) + "_KESTRIX_TO_SERVICE";
    EXPECT_EQ("\\\\.\\PIPE\\ZEQPIPE_V2_KESTRIX_TO_SERVICE", local);
    EXPECT_EQ("____PIPE_ZEQPIPE_V2_KESTRIX_TO_SERVICE_MAP", ShmPipeObjectName(local, "_MAP"));
    const std::string remote = ComposeChannelName(kPipeBaseName, ".", true) + "_SERVICE_TO_KESTRIX";
    EXPECT_EQ("Global\\\\\\.\\PIPE\\ZEQPIPE_V2_SERVICE_TO_KESTRIX", remote);
    for (const char* suffix : {"_MAP", "_SEMA_READY_TO_WRITE", "_SEMA_READY_TO_READ", "_SEMA_OPEN", "_SEMA_CLOSE"}) {
        const std::string name = ShmPipeObjectName(remote, suffix);
        ASSERT_EQ(0u, name.find("Global\\")) << name;
        EXPECT_EQ(std::string::npos, name.find_first_of(".\\", 7)) << name;
        EXPECT_TRUE(name.ends_with(suffix));
    }
    EXPECT_FALSE(IsRemoteSession());
}

class ShmPipeTest : public testing::Test {
protected:
    void SetUp() override {
        writer = ShmPipeCreate(kName, PIPE_ACCESS_OUTBOUND, 0, 1, kPipeRingSize, kPipeRingSize, 0, nullptr);
        ASSERT_NE(nullptr, writer);
        ASSERT_TRUE(ShmPipeWaitOpen(kName, 1));
        reader = ShmPipeOpen(kName, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(nullptr, reader);
    }
    void TearDown() override {
        ShmPipeClose(reader);
        ShmPipeClose(writer);
    }

    bool Write(uint8_t fill) {
        DWORD written = 0;
        return ShmPipeWrite(writer, Record(fill).data(), kPipePaketSize, &written, nullptr) &&
               written == kPipePaketSize;
    }

    static constexpr char kName[] = "\\\\.\\PIPE\\TEST_MAILBOX";
    ShmPipeHandle* writer = nullptr;
    ShmPipeHandle* reader = nullptr;
};

TEST_F(ShmPipeTest, WritesAreCheckedBeforeTheRingIsTouched) {
    DWORD written = 7;
    std::vector<uint8_t> big(kCapacity);
    SetLastError(0);
    EXPECT_FALSE(ShmPipeWrite(writer, big.data(), kCapacity, &written, nullptr));
    EXPECT_EQ(ERROR_OUTOFMEMORY, GetLastError());
    EXPECT_TRUE(ShmPipeWrite(writer, big.data(), 0, &written, nullptr));
    EXPECT_EQ(0u, written);
    EXPECT_EQ(writer->header->readOffset, writer->header->writeOffset);
    EXPECT_FALSE(ShmPipeWrite(reader, big.data(), 1, &written, nullptr));
    EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
    ShmPipeHandle forged{};
    EXPECT_FALSE(ShmPipeWrite(&forged, big.data(), 1, &written, nullptr));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
    EXPECT_EQ(nullptr, ShmPipeCreate(kName, PIPE_ACCESS_DUPLEX, 0, 1, 10, 10, 0, nullptr));
    EXPECT_FALSE(ShmPipeClose(nullptr));
}

TEST_F(ShmPipeTest, RecordsWrittenBeforeTheReadComeInOneRead) {
    for (uint8_t fill : {1, 2, 3}) {
        ASSERT_TRUE(Write(fill));
    }
    std::vector<uint8_t> out(kPipeRingSize);
    DWORD count = 0;
    ASSERT_TRUE(ShmPipeRead(reader, out.data(), kPipeRingSize, &count, nullptr));
    ASSERT_EQ(3 * kPipePaketSize, count);
    EXPECT_EQ(1, out[0]);
    EXPECT_EQ(2, out[kPipePaketSize]);
    EXPECT_EQ(3, out[2 * kPipePaketSize]);
}

TEST_F(ShmPipeTest, AWriteIntoAFullRingWaitsForTheReader) {
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(Write(uint8_t(i)));
    }
    HANDLE written = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::thread blocked([&] {
        if (Write(20)) {
            SetEvent(written);
        }
    });
    std::vector<uint8_t> out(kPipeRingSize);
    DWORD count = 0;
    ASSERT_TRUE(ShmPipeRead(reader, out.data(), kPipeRingSize, &count, nullptr));
    EXPECT_EQ(20 * kPipePaketSize, count);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(written, kGenerousMs));
    blocked.join();
    ASSERT_TRUE(ShmPipeRead(reader, out.data(), kPipeRingSize, &count, nullptr));
    EXPECT_EQ(kPipePaketSize, count);
    EXPECT_EQ(20, out[0]);
    CloseHandle(written);
}

// A read takes what the ring holds before it waits: a record whose signal an earlier look took
// comes at once, and the signal of a record already read only costs a look at an empty ring.
TEST_F(ShmPipeTest, AReadTakesWhatTheRingHoldsWhateverBecameOfItsSignal) {
    ASSERT_TRUE(Write(1));
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(reader->readyToRead, 0));
    std::vector<uint8_t> out(kPipeRingSize);
    DWORD count = 0;
    auto first =
        std::async(std::launch::async, [&] { return ShmPipeRead(reader, out.data(), kPipeRingSize, &count, nullptr); });
    const bool atOnce = first.wait_for(std::chrono::milliseconds(kGenerousMs)) == std::future_status::ready;
    if (!atOnce) {
        Write(9);  // lets the waiting read go
    }
    ASSERT_TRUE(first.get());
    ASSERT_TRUE(atOnce) << "the read waited for the signal of a record the ring held";
    EXPECT_EQ(kPipePaketSize, count);
    EXPECT_EQ(1, out[0]);
    ASSERT_TRUE(Write(2));
    ASSERT_TRUE(ShmPipeRead(reader, out.data(), kPipeRingSize, &count, nullptr));
    EXPECT_EQ(2, out[0]);
    std::thread late([&] {
        Sleep(50);
        Write(3);
    });
    // The second record's signal is still there: the read passes it by and waits for the third.
    ASSERT_TRUE(ShmPipeRead(reader, out.data(), kPipeRingSize, &count, nullptr));
    EXPECT_EQ(kPipePaketSize, count);
    EXPECT_EQ(3, out[0]);
    late.join();
    ASSERT_TRUE(Write(4));
    ShmPipeInterrupt(reader);
    EXPECT_FALSE(ShmPipeRead(reader, out.data(), kPipeRingSize, &count, nullptr));
    EXPECT_EQ(ERROR_PIPE_NOT_CONNECTED, GetLastError());
}

// The spins before a sleep: each ends as soon as the ring has what it waits for, a spoilt header
// ends the writer's (its write reports it), and a spin that waits in vain gives up.
TEST_F(ShmPipeTest, SpinsEndWithTheRingsChangeOrTheirTime) {
    EXPECT_FALSE(ShmPipeSpinForData(reader, 1000));
    EXPECT_TRUE(ShmPipeSpinForRoom(writer, kPipePaketSize, 0));
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(Write(uint8_t(i)));
    }
    EXPECT_TRUE(ShmPipeSpinForData(reader, 0));
    EXPECT_FALSE(ShmPipeSpinForRoom(writer, kPipePaketSize, 1000));
    std::thread taker([&] {
        Sleep(5);
        std::vector<uint8_t> out(kPipeRingSize);
        DWORD count = 0;
        ShmPipeRead(reader, out.data(), kPipePaketSize, &count, nullptr);
    });
    EXPECT_TRUE(ShmPipeSpinForRoom(writer, kPipePaketSize, 60'000'000));
    taker.join();
    writer->header->readOffset = kCapacity + 1;
    EXPECT_TRUE(ShmPipeSpinForRoom(writer, kPipePaketSize, 60'000'000));
    EXPECT_FALSE(ShmPipeSpinForRoom(nullptr, 1, 0));
    EXPECT_FALSE(ShmPipeSpinForData(nullptr, 0));
}

TEST_F(ShmPipeTest, ClosingTheCreatorEndsTheOpenersRead) {
    std::thread closer([&] {
        ShmPipeClose(writer);
        writer = nullptr;
    });
    std::vector<uint8_t> out(kPipeRingSize);
    DWORD count = 0;
    EXPECT_FALSE(ShmPipeRead(reader, out.data(), kPipeRingSize, &count, nullptr));
    EXPECT_EQ(ERROR_PIPE_NOT_CONNECTED, GetLastError());
    closer.join();
    EXPECT_FALSE(ShmPipeRead(reader, out.data(), kPipeRingSize, &count, nullptr));
    EXPECT_EQ(ERROR_PIPE_NOT_CONNECTED, GetLastError());
}

// A creator that closed while its reader was away (a service busy elsewhere) and a new creator
// of the same name: the new one waits until the reader saw the close and let go, so that the
// old end's close never ends the new exchange after its first records.
TEST_F(ShmPipeTest, ANewCreatorWaitsUntilTheReaderSawTheLastClose) {
    ShmPipeClose(writer);
    writer = ShmPipeCreate(kName, PIPE_ACCESS_OUTBOUND, 0, 1, kPipeRingSize, kPipeRingSize, 0, nullptr);
    EXPECT_EQ(nullptr, writer);
    EXPECT_EQ(ERROR_BUSY, GetLastError());
    std::vector<uint8_t> out(kPipeRingSize);
    DWORD count = 0;
    EXPECT_FALSE(ShmPipeRead(reader, out.data(), kPipeRingSize, &count, nullptr));
    EXPECT_EQ(ERROR_PIPE_NOT_CONNECTED, GetLastError());
    ShmPipeClose(reader);
    reader = nullptr;
    writer = ShmPipeCreate(kName, PIPE_ACCESS_OUTBOUND, 0, 1, kPipeRingSize, kPipeRingSize, 0, nullptr);
    ASSERT_NE(nullptr, writer);
    reader = ShmPipeOpen(kName, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(nullptr, reader);
    ASSERT_TRUE(Write(7));
    ASSERT_TRUE(ShmPipeRead(reader, out.data(), kPipeRingSize, &count, nullptr));
    EXPECT_EQ(7, out[0]);
}

// The reader spoils the header: its read fails as a lost peer, the writer starts its ring anew
// and the next record goes through.
TEST_F(ShmPipeTest, ASpoiltHeaderIsALostPeerAndTheWriterRecovers) {
    ASSERT_TRUE(Write(1));
    reader->header->writeOffset = kCapacity + 5;
    std::vector<uint8_t> out(kPipeRingSize);
    DWORD count = 0;
    EXPECT_FALSE(ShmPipeRead(reader, out.data(), kPipeRingSize, &count, nullptr));
    EXPECT_EQ(ERROR_PIPE_NOT_CONNECTED, GetLastError());
    EXPECT_FALSE(Write(2));
    EXPECT_EQ(ERROR_PIPE_NOT_CONNECTED, GetLastError());
    ASSERT_TRUE(Write(3));
    ASSERT_TRUE(ShmPipeRead(reader, out.data(), kPipeRingSize, &count, nullptr));
    EXPECT_EQ(kPipePaketSize, count);
    EXPECT_EQ(3, out[0]);
}

TEST_F(ShmPipeTest, TheOwnerIsTheCreator) {
    EXPECT_FALSE(ShmPipeOwner(writer).empty());
    EXPECT_EQ(ShmPipeOwner(writer), ShmPipeOwner(reader));
    EXPECT_FALSE(ShmPipeWaitOpen("\\\\.\\PIPE\\NO_SUCH_MAILBOX", 1));
}

}  // namespace
