// The PAN requests over the single-server channel as the main client sends them (1-byte status
// request, 'A', 13-byte 'B', 'C'; 3000 ms each) against a fake PAN application in another
// process that answers as the PAN application does.
#include <cstring>
#include <string>
#include <vector>

#include "lib/shared/zeqhemi/tests/peer.h"
#include "lib/shared/zeqhemi/tests/virtual_call.h"

namespace zeq::hemi::test {
namespace {

constexpr const char* kPanPipe = "\\\\.\\pipe\\zeq_pan_service";
constexpr DWORD kPanTimeoutMs = 3000;
constexpr DWORD kStatusSize = 624;

uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

struct PanReply {
    int ok = 0;
    std::vector<uint8_t> bytes;
};

PanReply PanRequest(const std::vector<uint8_t>& request, DWORD replyMax) {
    PanReply r;
    r.bytes.resize(replyMax);
    DWORD size = 0;
    r.ok = CallPipeServer(kPanPipe, request.data(), static_cast<DWORD>(request.size()), r.bytes.data(), replyMax, &size,
                          kPanTimeoutMs);
    r.bytes.resize(r.ok ? size : 0);
    return r;
}

TEST(PanChannel, TheClientsRequestsAgainstAFakePanApplication) {
    Peer pan({"panserve"});
    ASSERT_EQ(pan.ReadLine(), "ready");

    const PanReply status = PanRequest({0x01}, kStatusSize);
    ASSERT_EQ(status.ok, 1);
    ASSERT_EQ(status.bytes.size(), kStatusSize);  // a full block: anything shorter is a failure
    EXPECT_NE(U32(status.bytes, 0), 0u);          // a network is active
    const size_t peer = 64;                       // the first remote entry
    EXPECT_EQ(U32(status.bytes, peer + 0), 1u);   // in use
    EXPECT_EQ(std::memcmp(status.bytes.data() + peer + 8, "\x00\x11\x22\x33\x44\x55", 6), 0);
    EXPECT_EQ(U32(status.bytes, peer + 16), 0xC0A80102u);  // 192.168.1.2
    EXPECT_EQ(U32(status.bytes, peer + 24), 7u);           // returned with a connect request
    EXPECT_STREQ(reinterpret_cast<const char*>(status.bytes.data() + peer + 40), "PEER");
    EXPECT_EQ(U32(status.bytes, 8 + 20), 0xFFFFFF00u);  // the local entry's mask
    EXPECT_EQ(pan.ReadLine(), "pan 1");

    const PanReply ask = PanRequest({'A'}, 1);
    EXPECT_EQ(ask.ok, 1);
    EXPECT_EQ(ask.bytes, std::vector<uint8_t>{'A'});

    std::vector<uint8_t> connect = {'B'};
    for (const uint32_t word : {U32(status.bytes, peer + 16), U32(status.bytes, peer + 24), U32(status.bytes, peer + 28)}) {
        connect.insert(connect.end(), reinterpret_cast<const uint8_t*>(&word), reinterpret_cast<const uint8_t*>(&word) + 4);
    }
    ASSERT_EQ(connect.size(), 13u);
    EXPECT_EQ(PanRequest(connect, 13).ok, 1);
    EXPECT_EQ(PanRequest({'C'}, 1).bytes, std::vector<uint8_t>{'?'});
    EXPECT_EQ(pan.ReadLine(), "pan 65");
    EXPECT_EQ(pan.ReadLine(), "pan 66");
    EXPECT_EQ(pan.ReadLine(), "pan 67");
}

class PanTimeOut : public VirtualCallTest {};

TEST_F(PanTimeOut, APanApplicationThatStoppedPollingFailsTheRequestAfter3000Ms) {
    // The caller runs on the virtual clock; the fake PAN application is paused, so it takes no
    // look at the block meanwhile.
    Peer pan({"panserve"});
    ASSERT_EQ(pan.ReadLine(), "ready");
    pan.Send("pause");
    ASSERT_EQ(pan.ReadLine(), "paused");
    uint8_t reply = 0;
    DWORD size = 0;
    const Outcome out = Drive([&] { return CallPipeServer(kPanPipe, "A", 1, &reply, 1, &size, kPanTimeoutMs); },
                              [](int) {});
    EXPECT_EQ(out.result, 0);
    EXPECT_GT(out.elapsedMs, kPanTimeoutMs);
    EXPECT_LE(out.elapsedMs, kPanTimeoutMs + kPollStepMs);
    EXPECT_EQ(BlockView<PipeServBlock>(kPanPipe).State(), kPipeIdle);  // withdrawn
}

}  // namespace
}  // namespace zeq::hemi::test
