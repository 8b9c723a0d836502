#include "client/core/PipeChannel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "client/core/AccessDescriptor.h"

namespace {

constexpr auto kGenerous = std::chrono::seconds(30);

// The codes (and first body word) a channel end received, in order.
class Inbox {
public:
    PipeCallback Callback() {
        return [this](const PipePaket* record) { Add(*record); };
    }
    void Add(const PipePaket& record) {
        std::lock_guard lk(m_lock);
        m_codes.push_back(record.header.whatToDo);
        m_words.push_back(record.call.deviceHandle);
        m_changed.notify_all();
    }
    // Waits until `count` records have come; the codes so far.
    std::vector<uint32_t> WaitFor(size_t count) {
        std::unique_lock lk(m_lock);
        m_changed.wait_for(lk, kGenerous, [&] { return m_codes.size() >= count; });
        return m_codes;
    }
    // Waits until a record of `code` has come; the codes so far.
    std::vector<uint32_t> WaitForCode(uint32_t code) {
        std::unique_lock lk(m_lock);
        m_changed.wait_for(lk, kGenerous,
                           [&] { return std::find(m_codes.begin(), m_codes.end(), code) != m_codes.end(); });
        return m_codes;
    }
    std::vector<uint32_t> Words() {
        std::lock_guard lk(m_lock);
        return m_words;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<uint32_t> m_codes;
    std::vector<uint32_t> m_words;
};

PipePaket Call(uint32_t code, uint32_t word) {
    PipePaket p = MakePipePaket(code);
    p.call.deviceHandle = word;
    return p;
}

BOOL SendCall(CPipeChannel& channel, uint32_t code, uint32_t word) {
    const PipePaket p = Call(code, word);
    return channel.Send(&p);
}

class PipeChannelTest : public testing::Test {
protected:
    PipeChannelTest() {
        client.SetNames(kPipeBaseName, ".");
        service.SetNames(kPipeBaseName, ".");
    }
    Inbox clientInbox;  // outlives the channels, whose closing reports reach it
    Inbox serviceInbox;
    CPipeChannel client;
    CPipeChannel service;
};

TEST_F(PipeChannelTest, RecordsCrossBothWaysInOrder) {
    ASSERT_TRUE(service.Open(kPipeChannelService, serviceInbox.Callback()));
    ASSERT_TRUE(client.Open(kPipeChannelClient, clientInbox.Callback()));
    EXPECT_EQ(std::vector<uint32_t>{ID_PIPE_CONNECTED_IND}, clientInbox.WaitFor(1));
    EXPECT_EQ(std::vector<uint32_t>{ID_PIPE_CONNECTED_IND}, serviceInbox.WaitFor(1));
    for (uint32_t i = 0; i < 45; ++i) {  // more than a ring holds
        ASSERT_TRUE(SendCall(client, ID_START_INQUIRE_REQ, i));
        ASSERT_TRUE(SendCall(service, ID_INQUIRE_IND, 100 + i));
    }
    ASSERT_EQ(46u, serviceInbox.WaitFor(46).size());
    ASSERT_EQ(46u, clientInbox.WaitFor(46).size());
    const std::vector<uint32_t> toService = serviceInbox.Words();
    const std::vector<uint32_t> toClient = clientInbox.Words();
    for (uint32_t i = 0; i < 45; ++i) {
        EXPECT_EQ(i, toService[i + 1]);
        EXPECT_EQ(100 + i, toClient[i + 1]);
    }
    EXPECT_FALSE(service.GetPeerPrincipal().empty());
    EXPECT_EQ("S-1-5-18", client.GetPeerPrincipal());
}

// Records sent while the peer is away wait in the queue and leave with the next send after the
// peer has come.
TEST_F(PipeChannelTest, RecordsSentBeforeThePeerArriveWithTheNextSend) {
    ASSERT_TRUE(client.Open(kPipeChannelClient, clientInbox.Callback()));
    ASSERT_TRUE(SendCall(client, ID_INFO_CLIENT_REQ, 1));
    ASSERT_TRUE(SendCall(client, ID_INFO_CLIENT_REQ, 2));
    EXPECT_FALSE(client.IsConnected());
    ASSERT_TRUE(service.Open(kPipeChannelService, serviceInbox.Callback()));
    clientInbox.WaitFor(1);
    serviceInbox.WaitFor(1);
    ASSERT_TRUE(SendCall(client, ID_INFO_CLIENT_REQ, 3));
    EXPECT_EQ(4u, serviceInbox.WaitFor(4).size());
    EXPECT_EQ((std::vector<uint32_t>{0, 1, 2, 3}), serviceInbox.Words());
}

// Each loss is reported once, and a peer that comes back is found again.
TEST_F(PipeChannelTest, OneReportPerLossAndThePeerIsFoundAgain) {
    ASSERT_TRUE(service.Open(kPipeChannelService, serviceInbox.Callback()));
    {
        CPipeChannel first;
        first.SetNames(kPipeBaseName, ".");
        ASSERT_TRUE(first.Open(kPipeChannelClient, clientInbox.Callback()));
        serviceInbox.WaitFor(1);
        clientInbox.WaitFor(1);
        ASSERT_TRUE(SendCall(first, ID_SERVICE_STATUS_REQ, 0));
        serviceInbox.WaitFor(2);
        EXPECT_TRUE(service.IsClientAttached());
    }
    EXPECT_EQ((std::vector<uint32_t>{ID_PIPE_CONNECTED_IND, ID_SERVICE_STATUS_REQ, ID_PIPE_DISCONNECTED_IND}),
              serviceInbox.WaitFor(3));
    EXPECT_FALSE(service.IsClientAttached());
    ASSERT_TRUE(client.Open(kPipeChannelClient, clientInbox.Callback()));
    ASSERT_EQ(2u, clientInbox.WaitFor(2).size());
    ASSERT_EQ(4u, serviceInbox.WaitFor(4).size());
    ASSERT_TRUE(SendCall(client, ID_INFO_CLIENT_REQ, 5));
    // No second disconnect report came between.
    EXPECT_EQ((std::vector<uint32_t>{ID_PIPE_CONNECTED_IND, ID_SERVICE_STATUS_REQ, ID_PIPE_DISCONNECTED_IND,
                                     ID_PIPE_CONNECTED_IND, ID_INFO_CLIENT_REQ}),
              serviceInbox.WaitFor(5));
}

// Records a client wrote before the service came are read together; a status request among
// them marks the client attached. A record that fails the gate is not delivered.
TEST_F(PipeChannelTest, WaitingRecordsAreDeliveredInOrderAndAStatusRequestAttaches) {
    CAccessDescriptor security({AccessTrustee::System, AccessTrustee::ProcessUser}, GENERIC_ALL);
    ShmPipeHandle* raw = ShmPipeCreate(client.GetMailboxName().c_str(), PIPE_ACCESS_OUTBOUND, 0, 1, kPipeRingSize,
                                       kPipeRingSize, 0, security.Attributes());
    ASSERT_NE(nullptr, raw);
    PipePaket bad = Call(ID_INFO_CLIENT_REQ, 9);
    bad.header.length = kPipeDataLength;
    for (const PipePaket& p : {Call(ID_INFO_CLIENT_REQ, 1), MakePipePaket(ID_SERVICE_STATUS_REQ), bad,
                               Call(ID_INFO_CLIENT_REQ, 3)}) {
        DWORD written = 0;
        ASSERT_TRUE(ShmPipeWrite(raw, p.bytes, kPipePaketSize, &written, nullptr));
    }
    ASSERT_TRUE(service.Open(kPipeChannelService, serviceInbox.Callback()));
    EXPECT_EQ((std::vector<uint32_t>{ID_PIPE_CONNECTED_IND, ID_INFO_CLIENT_REQ, ID_SERVICE_STATUS_REQ,
                                     ID_INFO_CLIENT_REQ}),
              serviceInbox.WaitFor(4));
    EXPECT_EQ(3u, serviceInbox.Words()[3]);
    EXPECT_TRUE(service.IsClientAttached());
    service.Close();
    ShmPipeClose(raw);
}

TEST_F(PipeChannelTest, CloseSendsWhatIsQueuedAndRefusesLaterSends) {
    ASSERT_TRUE(service.Open(kPipeChannelService, serviceInbox.Callback()));
    ASSERT_TRUE(client.Open(kPipeChannelClient, clientInbox.Callback()));
    clientInbox.WaitFor(1);
    serviceInbox.WaitFor(1);
    for (uint32_t i = 1; i <= 30; ++i) {
        ASSERT_TRUE(SendCall(client, ID_INFO_CLIENT_REQ, i));
    }
    client.Close();
    EXPECT_EQ(32u, serviceInbox.WaitFor(32).size());  // 30 records and the loss
    EXPECT_EQ(30u, serviceInbox.Words()[30]);
    EXPECT_FALSE(SendCall(client, ID_INFO_CLIENT_REQ, 31));
    EXPECT_FALSE(client.Open(kPipeChannelClient, clientInbox.Callback()));
    EXPECT_FALSE(CPipeChannel().Open(kPipeChannelClient, nullptr));
}

// A stream whose reader now keeps up and now stalls (the ring full, the writer's spins for room
// missing and left out, then catching again): every record arrives once and in order.
TEST_F(PipeChannelTest, AStreamWhoseReaderStallsNowAndThenArrivesWholeAndInOrder) {
    constexpr uint32_t kRecords = 600;
    std::atomic<uint32_t> delivered{0};
    ASSERT_TRUE(service.Open(kPipeChannelService, [&](const PipePaket* record) {
        // Counted before the inbox has it: the test ends once the last record is there.
        const bool stall = record->header.whatToDo == ID_INFO_CLIENT_REQ && (++delivered / 50) % 2 == 1;
        serviceInbox.Add(*record);
        if (stall) {
            Sleep(1);
        }
    }));
    ASSERT_TRUE(client.Open(kPipeChannelClient, clientInbox.Callback()));
    clientInbox.WaitFor(1);  // records sent before the client sees the service wait for one more
    serviceInbox.WaitFor(1);
    for (uint32_t i = 0; i < kRecords; ++i) {
        ASSERT_TRUE(SendCall(client, ID_INFO_CLIENT_REQ, i));
    }
    ASSERT_EQ(kRecords + 1, serviceInbox.WaitFor(kRecords + 1).size());
    const std::vector<uint32_t> words = serviceInbox.Words();
    for (uint32_t i = 0; i < kRecords; ++i) {
        ASSERT_EQ(i, words[i + 1]);
    }
}

// Close while the writer waits for room in a ring its reader does not empty (a callback that
// hangs): Close returns, and what the reader takes once it goes on is a gapless, undoubled start
// of what was sent.
TEST_F(PipeChannelTest, CloseWhileTheWriterWaitsForRoom) {
    HANDLE hanging = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE goOn = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(service.Open(kPipeChannelService, [&](const PipePaket* record) {
        serviceInbox.Add(*record);
        if (record->header.whatToDo == ID_INFO_CLIENT_REQ) {
            SetEvent(hanging);
            WaitForSingleObject(goOn, 30000);
        }
    }));
    ASSERT_TRUE(client.Open(kPipeChannelClient, clientInbox.Callback()));
    clientInbox.WaitFor(1);
    serviceInbox.WaitFor(1);
    for (uint32_t i = 0; i < 100; ++i) {  // the reader's buffer and the ring hold 40 at most
        ASSERT_TRUE(SendCall(client, ID_INFO_CLIENT_REQ, i));
    }
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(hanging, 30000));
    const auto start = std::chrono::steady_clock::now();
    client.Close();
    EXPECT_LT(std::chrono::steady_clock::now() - start, kGenerous);
    SetEvent(goOn);
    const std::vector<uint32_t> codes = serviceInbox.WaitForCode(ID_PIPE_DISCONNECTED_IND);
    ASSERT_EQ(ID_PIPE_DISCONNECTED_IND, codes.back());
    const std::vector<uint32_t> words = serviceInbox.Words();
    EXPECT_GE(words.size(), 3u);
    EXPECT_LE(words.size(), 2u + 40u);
    for (size_t i = 1; i + 1 < words.size(); ++i) {
        EXPECT_EQ(i - 1, words[i]);
    }
    CloseHandle(hanging);
    CloseHandle(goOn);
}

// A callback that sends while the owner closes finishes before Close returns: Close does not
// hold the channel's lock while it waits for the reader.
TEST_F(PipeChannelTest, CloseWhileACallbackSends) {
    HANDLE inCallback = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE closing = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> done{false};
    std::atomic<BOOL> sent{TRUE};
    ASSERT_TRUE(service.Open(kPipeChannelService, serviceInbox.Callback()));
    ASSERT_TRUE(client.Open(kPipeChannelClient, [&](const PipePaket* record) {
        if (record->header.whatToDo == ID_INQUIRE_IND) {
            SetEvent(inCallback);
            WaitForSingleObject(closing, 30000);
            sent = SendCall(client, ID_START_INQUIRE_REQ, 1);
            done = true;
        }
    }));
    serviceInbox.WaitFor(1);
    ASSERT_TRUE(SendCall(service, ID_INQUIRE_IND, 1));
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(inCallback, 30000));
    std::thread releaser([&] {
        // Close has set the stopping flag once a send is refused; then the callback may go on.
        while (SendCall(client, ID_START_INQUIRE_REQ, 0)) {
            Sleep(1);
        }
        SetEvent(closing);
    });
    client.Close();
    releaser.join();
    EXPECT_TRUE(done);
    EXPECT_FALSE(sent);
    CloseHandle(inCallback);
    CloseHandle(closing);
}

// A request and its answer, each sent from the callback on the other, `trips` times: the
// service answers each request with its word, the client asks again with the next word.
class PingPongTest : public PipeChannelTest {
protected:
    ~PingPongTest() override {
        client.Close();  // before the count their callbacks use goes
        service.Close();
    }
    void Start(uint32_t trips) {
        ASSERT_TRUE(service.Open(kPipeChannelService, [this](const PipePaket* record) {
            serviceInbox.Add(*record);
            if (record->header.whatToDo == ID_INFO_CLIENT_REQ) {
                SendCall(service, ID_INFO_CLIENT_CONF, record->call.deviceHandle);
            }
        }));
        ASSERT_TRUE(client.Open(kPipeChannelClient, [this, trips](const PipePaket* record) {
            clientInbox.Add(*record);
            if (record->header.whatToDo == ID_INFO_CLIENT_CONF && ++m_answered < trips) {
                SendCall(client, ID_INFO_CLIENT_REQ, record->call.deviceHandle + 1);
            }
        }));
        clientInbox.WaitFor(1);
        serviceInbox.WaitFor(1);
        ASSERT_TRUE(SendCall(client, ID_INFO_CLIENT_REQ, 0));
    }

private:
    std::atomic<uint32_t> m_answered{0};
};

// Each record crosses alone, the next sent only once the last has come back: every one comes
// once and in order, whether the threads catch it spinning or are woken for it. Records then
// sent far apart (each thread asleep by then) still wake them.
TEST_F(PingPongTest, ArrivesInOrderAndRecordsFarApartStillWake) {
    constexpr uint32_t kTrips = 400;
    Start(kTrips);
    ASSERT_EQ(kTrips + 1, clientInbox.WaitFor(kTrips + 1).size());
    constexpr uint32_t kApart = 12;
    for (uint32_t i = 0; i < kApart; ++i) {
        Sleep(2);  // any spin runs out meanwhile; the records must still come
        ASSERT_TRUE(SendCall(client, ID_INFO_CLIENT_REQ, 1000 + i));
        ASSERT_TRUE(SendCall(service, ID_INQUIRE_IND, 2000 + i));
        ASSERT_EQ(kTrips + 3 + 2 * i, clientInbox.WaitFor(kTrips + 3 + 2 * i).size());
    }
    ASSERT_EQ(kTrips + 1 + kApart, serviceInbox.WaitFor(kTrips + 1 + kApart).size());
    const std::vector<uint32_t> requests = serviceInbox.Words();
    const std::vector<uint32_t> answers = clientInbox.Words();
    for (uint32_t i = 0; i < kTrips; ++i) {
        ASSERT_EQ(i, requests[i + 1]);
        ASSERT_EQ(i, answers[i + 1]);
    }
    for (uint32_t i = 0; i < kApart; ++i) {
        EXPECT_EQ(1000 + i, requests[kTrips + 1 + i]);
    }
}

// Close while both ends ping-pong: Close returns well before it would give up on a thread and
// kill it, and the peer sees the loss once.
TEST_F(PingPongTest, CloseDuringItEndsPromptly) {
    Start(UINT32_MAX);
    serviceInbox.WaitFor(50);  // the ping-pong runs
    const auto start = std::chrono::steady_clock::now();
    client.Close();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
    const std::vector<uint32_t> codes = serviceInbox.WaitForCode(ID_PIPE_DISCONNECTED_IND);
    EXPECT_EQ(1, std::count(codes.begin(), codes.end(), ID_PIPE_DISCONNECTED_IND));
}

}  // namespace
