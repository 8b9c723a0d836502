/*
 * Stands in for the message interface above CMTP, and starts and stops CMTP around each test. The
 * callbacks given to Cmtp_Init write what they see into one shared record, which tests read and
 * steer through Msg(). A buffer joins the live set in Allocate, whether CMTP asks for it or Send
 * hands in a message, and leaves it in Free. TearDown stops CMTP first and reads that set
 * afterwards, so a leak or a bad free fails the test that caused it.
 */
#include "drivers/stack/cmtp/tests/cmtp_fixture.h"

#include <cstdlib>
#include <cstring>

namespace zeq::stack::test::cmtp {

const BdAddr kPeer{{0x01, 0x02, 0x03, 0x04, 0x05, 0x06}};

namespace {

Interface g_msg;

void* Allocate(uint32_t size) {
    void* buffer = std::malloc(size);
    g_msg.live.insert(buffer);
    return buffer;
}

// A pointer that is not live is counted and left alone: a second std::free could corrupt the heap
// before TearDown reports it.
void Free(void* buffer) {
    if (g_msg.live.erase(buffer) == 0) {
        ++g_msg.badFrees;
        return;
    }
    std::free(buffer);
}

// Data follows a DATA_B3 request or indication only; its length is little-endian in bytes 16 and
// 17, so 0xBC 0x02 gives 700.
uint32_t DataLength(const uint8_t* m) {
    const bool b3 = m[4] == 0x86 && (m[5] == 0x80 || m[5] == 0x82);
    return b3 ? static_cast<uint32_t>(m[16] | m[17] << 8) : 0;
}

void Received(uint8_t* message, L2capChannel*) {
    // The message's own length leaves out the DATA_B3 data, which is therefore added here or
    // copied from the provider's buffer. The copies must be made before Free.
    const uint32_t length = static_cast<uint32_t>(message[0] | message[1] << 8);
    const uint32_t data = DataLength(message);
    if (g_msg.provider) {
        g_msg.received.emplace_back(message, message + length);
        g_msg.providerData.emplace_back(g_msg.providerBuffer.begin(), g_msg.providerBuffer.begin() + data);
    } else {
        g_msg.received.emplace_back(message, message + length + data);
    }
    Free(message);
}

uint8_t* Provide(const uint8_t*, L2capChannel*, uint32_t* size) {
    *size = static_cast<uint32_t>(g_msg.providerBuffer.size());
    return g_msg.providerBuffer.data();
}

CmtpCallbacks Callbacks(bool provider) {
    return {Received,
            Free,
            Allocate,
            [](const BdAddr*, L2capChannel*) { return g_msg.connectAnswer; },
            [](L2capChannel* channel) { g_msg.connected.push_back(channel); },
            [](L2capChannel*, uint32_t kind, uint32_t reason) { g_msg.events.emplace_back(kind, reason); },
            provider ? Provide : nullptr};
}

}  // namespace

Interface& Msg() { return g_msg; }

uint8_t* Buffer(const Bytes& bytes) {
    auto* buffer = static_cast<uint8_t*>(Allocate(static_cast<uint32_t>(bytes.size())));
    std::memcpy(buffer, bytes.data(), bytes.size());
    return buffer;
}

void CmtpTest::SetUp() {
    StackTest::SetUp();
    g_msg = {};
    ASSERT_EQ(Cmtp_Init(Callbacks(false)), CMTP_PSM);
}

void CmtpTest::TearDown() {
    Cmtp_Exit();
    m_l2cap.TakeSent();
    EXPECT_EQ(g_msg.badFrees, 0u) << "a buffer came back twice, or one CMTP never had";
    EXPECT_TRUE(g_msg.live.empty()) << g_msg.live.size() << " buffers never came back";
    for (void* buffer : g_msg.live) {
        std::free(buffer);
    }
    g_msg = {};
    StackTest::TearDown();
}

void CmtpTest::Restart(bool provider) {
    Cmtp_Exit();
    g_msg.provider = provider;
    ASSERT_EQ(Cmtp_Init(Callbacks(provider)), CMTP_PSM);
}

L2capChannel* CmtpTest::Open(uint32_t mtu, uint32_t identifier) {
    L2capChannel* channel = m_l2cap.ConnectInd(kPeer, CMTP_PSM, identifier);
    EXPECT_NE(channel, nullptr);
    m_l2cap.Configure(channel, mtu);
    EXPECT_EQ(m_l2cap.State(channel), L2capState::Open);
    EXPECT_FALSE(g_msg.connected.empty());
    // Empties the record of set-up requests, so that Last() finds just what the test itself
    // causes.
    m_l2cap.TakeRequests();
    return channel;
}

uint32_t CmtpTest::Send(CmtpSession* session, const Bytes& message) {
    return Cmtp_SendMessage(session, Buffer(message));
}

std::vector<Bytes> CmtpTest::PullFrames(size_t limit) {
    m_l2cap.Pull(limit);
    std::vector<Bytes> frames;
    for (L2capSentFrame& frame : m_l2cap.TakeSent()) {
        frames.push_back(std::move(frame.Bytes));
    }
    return frames;
}

// The reassembler outlives the call: a block begun in one call can be finished by frames passed to
// the next.
std::vector<Bytes> CmtpTest::Blocks(const std::vector<Bytes>& frames) {
    std::vector<Bytes> blocks;
    for (const Bytes& frame : frames) {
        for (Bytes& block : m_reassembler.Feed(frame)) {
            blocks.push_back(std::move(block));
        }
    }
    EXPECT_EQ(m_reassembler.Malformed(), 0u);
    return blocks;
}

}  // namespace zeq::stack::test::cmtp
