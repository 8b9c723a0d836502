// The PAN application's frame path in process, per frame of 1514 and 98 bytes, both ways:
// - to Bluetooth: a frame from the adapter through the switch to its peer's port and the send
//   queue, the send window's TxEvent coding it as a DATA_B3_REQ (the frame copied into a send
//   buffer), and the confirmation that frees the window;
// - from Bluetooth: a DATA_B3_IND decoded, its frame queued for the main loop, the receive side
//   (peer checks, switch) handing it to the adapter (a copy), and the DATA_B3_RESP coded.
// The anchor, timed in turns with it (side_by_side.h): libcapi20 building (capi_cmsg2message) and
// parsing (capi_message2cmsg) the same DATA_B3 messages plus a memcpy of the frame. "ratio" is
// the frame path's time over the anchor's; the goal is at most 4.
#include <benchmark/benchmark.h>
#include <capiutils.h>

#include <cstring>

#include "bench/side_by_side.h"
#include "drivers/stack/msg/btmsg.h"
#include "drivers/stack/msg/btmsg_builders.h"
#include "pan/tests/pan_test_support.h"
#include "platform/base/handle_table.h"

namespace {

using pan::testing::Bytes;
using pan::testing::EthFrame;
using pan::testing::FramePath;
using pan::testing::kOwnBd;
using pan::testing::kPeerBd;

constexpr uint16_t kAppl = 1;
constexpr uint32_t kNcci = 0x10101;

// One program's frame path with one peer, and the adapter's port copying what it gets.
class Path {
public:
    Path() {
        m_path.Switch.Register("BTNETMINI.SYS", &ToAdapter, pan::MacOf(kOwnBd), 0, true, this);
        m_path.Queues.PutRx(pan::ElementKind::ConnectionUp, kPeerBd, 1, nullptr, 0);
        m_path.Connections.DeQueue();
        m_sendHandle = zeq::RegisterAddress(m_sendBuffer);
    }
    ~Path() { zeq::ReleaseHandle(m_sendHandle); }
    Path(const Path&) = delete;
    Path& operator=(const Path&) = delete;

    // A frame the host sent through the adapter, as far as the stack's message.
    void FromAdapter(const Bytes& frame) {
        m_path.Switch.Forward(this, static_cast<uint32_t>(frame.size()), frame.data());
        benchmark::DoNotOptimize(m_window.TxEvent());
        m_window.Confirmed();
    }
    // A DATA_B3_IND from the stack, as far as the adapter.
    void FromStack(const uint8_t* message) {
        BtMsgRecord m;
        BtMsg_Decode(&m, message, sizeof m_message);
        const auto* data = static_cast<const uint8_t*>(zeq::ResolveHandle(m.DataB3.Data));
        m_path.Queues.PutRx(pan::ElementKind::Frame, kPeerBd, 0, data, m.DataB3.DataLength);
        m_path.Connections.DeQueue();
        BtMsgRecord r;
        BtMsg_DATA_B3_RESP(&r, kAppl, m.MessageNumber, m.Address, m.DataB3.DataHandle);
        BtMsg_Encode(&r, m_message, sizeof m_message);
        benchmark::DoNotOptimize(m_message);
    }
    size_t ToAdapterBytes() const { return m_toAdapterLength; }
    uint64_t ToStackCount() const { return m_toStack; }

private:
    static void ToAdapter(void* context, uint32_t length, const uint8_t* frame) {
        auto* self = static_cast<Path*>(context);
        std::memcpy(self->m_toAdapter, frame, length);
        self->m_toAdapterLength = length;
    }
    // What Qmsi_SendData does with a frame, without the put.
    static DWORD ToStack(void* context, const pan::BdAddr&, uint32_t length, const uint8_t* frame) {
        auto* self = static_cast<Path*>(context);
        ++self->m_toStack;
        std::memcpy(self->m_sendBuffer, frame, length);
        BtMsgRecord r;
        BtMsg_DATA_B3_REQ(&r, kAppl, ++self->m_number, kNcci, self->m_sendHandle, static_cast<uint16_t>(length),
                          self->m_number);
        return BtMsg_Encode(&r, self->m_message, sizeof self->m_message) == BT_INFO_SUCCESS ? 0 : 2;
    }

    FramePath m_path;
    pan::SendWindow m_window{m_path.Queues, &ToStack, this};
    uint8_t m_toAdapter[pan::kMaxFrame] = {};
    size_t m_toAdapterLength = 0;
    uint8_t m_sendBuffer[2048] = {};
    uint32_t m_sendHandle = 0;
    uint16_t m_number = 0;
    uint64_t m_toStack = 0;
    uint8_t m_message[64] = {};
};

// libcapi20's share of the same frame: one message built, one parsed, the frame copied.
struct Anchor {
    _cmsg Built{};
    _cmsg Parsed{};
    uint8_t Message[64] = {};
    uint8_t Frame[pan::kMaxFrame] = {};

    void Run(uint8_t subcommand, const Bytes& frame) {
        capi_cmsg_header(&Built, kAppl, CAPI_DATA_B3, subcommand, 7, kNcci);
        Built.Data = Frame;
        Built.DataLength = static_cast<_cword>(frame.size());
        Built.DataHandle = 9;
        capi_cmsg2message(&Built, Message);
        capi_message2cmsg(&Parsed, Message);
        std::memcpy(Frame, frame.data(), frame.size());
        benchmark::DoNotOptimize(Parsed);
    }
};

uint32_t FrameSize(const benchmark::State& state) { return static_cast<uint32_t>(state.range(0)); }

void BM_ToBluetooth(benchmark::State& state) {
    Path path;
    Anchor anchor;
    const Bytes frame = EthFrame(pan::MacOf(kPeerBd), pan::MacOf(kOwnBd), 0x0800, FrameSize(state));
    zeq::bench::TimeSideBySide(
        state, 1, [&] { path.FromAdapter(frame); }, [&] { anchor.Run(CAPI_REQ, frame); });
    if (path.ToStackCount() == 0) {
        state.SkipWithError("no frame reached the stack");
    }
}

void BM_FromBluetooth(benchmark::State& state) {
    Path path;
    Anchor anchor;
    const Bytes frame = EthFrame(pan::MacOf(kOwnBd), pan::MacOf(kPeerBd), 0x0800, FrameSize(state));
    const uint32_t data = zeq::RegisterAddress(const_cast<uint8_t*>(frame.data()));
    BtMsgRecord r;
    BtMsg_DATA_B3_IND(&r, kAppl, 7, kNcci, data, static_cast<uint16_t>(frame.size()), 9);
    uint8_t message[64];
    if (BtMsg_Encode(&r, message, sizeof message) != BT_INFO_SUCCESS) {
        state.SkipWithError("the indication cannot be coded");
        return;
    }
    zeq::bench::TimeSideBySide(
        state, 1, [&] { path.FromStack(message); }, [&] { anchor.Run(CAPI_IND, frame); });
    if (path.ToAdapterBytes() != frame.size()) {
        state.SkipWithError("the frame did not reach the adapter");
    }
    zeq::ReleaseHandle(data);
}

BENCHMARK(BM_ToBluetooth)->Arg(1514)->Arg(98);
BENCHMARK(BM_FromBluetooth)->Arg(1514)->Arg(98);

}  // namespace
