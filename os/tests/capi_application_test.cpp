/*
 * Checks how one CAPI application object queues messages in circular storage, addresses its data
 * blocks and keeps parked buffers. The tests build the object through Make, which puts the queue
 * and the data area in one buffer, and fill the queue through Queue, which reserves room, writes
 * the message and then counts it. Reading takes two steps, TakeMessage and then ReleaseTaken. The
 * expected results rest on exact byte counts: a message normally costs its length and one marker
 * byte, and one byte of the queue stays unused.
 */
#include <gtest/gtest.h>

#include <memory>

#include "os/CApplication.h"
#include "os/tests/capi_fixture.h"

namespace zeq::os::test {
namespace {

// One CAPI 2.0 application over a queue of queueSize bytes and a data area.
class ApplicationTest : public DriverTest {
protected:
    // The application goes before the pools it was built on, and all three before the base
    // fixture's own teardown.
    void TearDown() override {
        m_application.reset();
        m_nccis.reset();
        m_records.reset();
        DriverTest::TearDown();
    }

    CApplication& Make(ULONG queueSize, ULONG connections = 2, ULONG blocks = 2,
                       ULONG length = 128) {
        m_application.reset();  // before the pools it gives back to
        // Four records are more than the two connections the tests allow, so a refused AddNcci
        // shows the connection limit and not an empty pool.
        m_nccis = std::make_unique<CBlockPool>(4, sizeof(CNcci), "ncci");
        m_records = std::make_unique<CBlockPool>(1, kStackRecordSize, "capidatastore");
        const CapiRegistration registration{queueSize, connections, blocks, length};
        // The queue comes first and the data area behind it: Make(64, 2, 3, 128) asks for 64 + 768
        // = 832 bytes.
        auto* buffer = new CCapiBuffer(queueSize + connections * blocks * length, TRUE);
        PVOID record = m_records->Alloc();
        m_application = std::make_unique<CApplication>(1, CCapiFormat::ForDialect(kCapi20), buffer,
                                                       registration, m_nccis.get(), m_records.get(),
                                                       record, RegisterAddress(record));
        return *m_application;
    }

    // Queues a message of length bytes whose bytes after the header are fill.
    static bool Queue(CApplication& application, ULONG length, UCHAR fill) {
        // Null means the message was refused; nothing is written or counted then.
        PUCHAR place = application.ReserveMessage(length);
        if (place == nullptr) {
            return false;
        }
        FillBytes(place, fill, length);
        // Written after the fill, which covers these two bytes as well. From byte 2 on the fill
        // remains, and the tests read it there to tell messages apart.
        WriteLe16(place, static_cast<USHORT>(length));
        application.CountMessage();
        return true;
    }

    std::unique_ptr<CBlockPool> m_nccis;
    std::unique_ptr<CBlockPool> m_records;
    std::unique_ptr<CApplication> m_application;
};

TEST_F(ApplicationTest, MarkerAndMessageFillTheUsableBytesOfAnEmptyQueue) {
    CApplication& application = Make(100);
    EXPECT_TRUE(Queue(application, 98, 0xAA)) << "99 usable bytes: marker and 98";
    PUCHAR message = application.TakeMessage();
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(MsgLength(message), 98);
    EXPECT_EQ(message[97], 0xAA);
    application.ReleaseTaken();
    EXPECT_FALSE(application.HasMessage());

    CApplication& fresh = Make(100);
    // Marker and message would need 100 bytes, one more than the 99 usable.
    EXPECT_FALSE(Queue(fresh, 99, 0xBB));
    EXPECT_TRUE(fresh.TakeOverflow());
    EXPECT_FALSE(fresh.TakeOverflow()) << "answered once";
}

TEST_F(ApplicationTest, RecordThatWouldCrossTheEndStartsTheStorageAgain) {
    CApplication& application = Make(100);
    ASSERT_TRUE(Queue(application, 60, 1));
    application.TakeMessage();
    application.ReleaseTaken();  // read and write at 61
    ASSERT_TRUE(Queue(application, 50, 2)) << "39 bytes to the end, room at the start";
    // The 50 bytes at the start and 9 for this marker and message end at 59, short of the read
    // position 61.
    ASSERT_TRUE(Queue(application, 8, 3));
    std::vector<std::pair<ULONG, UCHAR>> seen;
    // Visits the messages in queue order without taking them; TakeMessage below still finds the
    // first.
    application.ForEachWaiting(
        [&](const UCHAR* message) { seen.emplace_back(MsgLength(message), message[2]); });
    EXPECT_EQ(seen, (std::vector<std::pair<ULONG, UCHAR>>{{50, 2}, {8, 3}}));

    PUCHAR first = application.TakeMessage();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(MsgLength(first), 50);
    EXPECT_EQ(first, application.Buffer()->Buffer()) << "placed at the start after the filler";
    application.ReleaseTaken();
    PUCHAR second = application.TakeMessage();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second[2], 3);
}

TEST_F(ApplicationTest, MessageThatDoesNotFitDropsTheWholeQueue) {
    CApplication& application = Make(100);
    ASSERT_TRUE(Queue(application, 40, 1));
    ASSERT_TRUE(Queue(application, 40, 2));
    ASSERT_NE(application.TakeMessage(), nullptr);  // handed out, then lost with the rest
    // Two records of 41 bytes leave 17 of the 99 usable, and this one needs 41. The message handed
    // out still occupies its room, as it has not been released.
    EXPECT_FALSE(Queue(application, 40, 3));
    EXPECT_TRUE(application.HasMessage()) << "the overflow waits to be told";
    EXPECT_FALSE(Queue(application, 8, 4)) << "nothing is queued until the overflow is taken";
    // The reader releases a message that the overflow has already dropped; the queue must still
    // work afterwards.
    application.ReleaseTaken();
    EXPECT_TRUE(application.TakeOverflow());
    EXPECT_EQ(application.TakeMessage(), nullptr);
    EXPECT_TRUE(Queue(application, 8, 5));
    PUCHAR message = application.TakeMessage();
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message[2], 5);
}

TEST_F(ApplicationTest, NcciSlotsAndDataBlocks) {
    CApplication& application = Make(64, 2, 3, 128);
    ASSERT_TRUE(application.AddNcci(0x10101, 3));
    ASSERT_TRUE(application.AddNcci(0x20101, 3));
    EXPECT_FALSE(application.AddNcci(0x30101, 3)) << "two logical connections";
    EXPECT_EQ(application.FindNcci(0x20101)->slot, 1u);

    // Skips the 64 queue bytes, so base is the first data block.
    const PUCHAR base = application.Buffer()->Buffer() + 64;
    // Slot 1, block 2 lies 5 * 128 = 640 bytes in, the last of the six blocks.
    EXPECT_EQ(application.DataBlockAddress(1, 2), base + (1 * 3 + 2) * 128);
    EXPECT_EQ(application.DataBlockAddress(1, 3), nullptr) << "block beyond maxBDataBlocks";
    // Slots run from 0 to 1 with two connections.
    EXPECT_EQ(application.DataBlockAddress(2, 0), nullptr);

    // Frees slot 0 while slot 1 stays taken, so the next NCCI must fill the gap.
    ASSERT_TRUE(application.RemoveNcci(0x10101));
    ASSERT_TRUE(application.AddNcci(0x40101, 3));
    EXPECT_EQ(application.FindNcci(0x40101)->slot, 0u) << "the lowest free slot";
}

TEST_F(ApplicationTest, ParkingStopsAtEightPairs) {
    CApplication& application = Make(64);
    ASSERT_TRUE(application.AddNcci(1, 20));
    CNcci* ncci = application.FindNcci(1);
    for (USHORT handle = 0; handle < kParkedPairs; ++handle) {
        ASSERT_TRUE(CApplication::Park(ncci, new CCapiBuffer(8, TRUE), handle));
    }
    // A refused Park leaves the buffer with the caller, which is why the test deletes this one
    // itself.
    auto* extra = new CCapiBuffer(8, TRUE);
    EXPECT_FALSE(CApplication::Park(ncci, extra, 99));
    delete extra;
    // Handle 99 was refused above, so there is no pair to find.
    EXPECT_FALSE(CApplication::DeleteParked(ncci, 99));
    EXPECT_TRUE(CApplication::DeleteParked(ncci, 3));
    EXPECT_EQ(ncci->parkedCount, kParkedPairs - 1);
    // The rest go with the record (the fixture's leak check counts them).
}

}  // namespace
}  // namespace zeq::os::test
