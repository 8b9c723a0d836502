// DATA_B3 through the CIP core: an application puts a DATA_B3_REQ, the core relays it into a
// stack DATA_B3_REQ, a loopback stack confirms it and returns it as the access point's
// DATA_B3_CONF and DATA_B3_IND, the application gets both (its data copied into its block) and
// answers with DATA_B3_RESP, which the core relays back. Beside it, in the same iterations: the
// same four messages built and parsed by libcapi20, the data copied once. Reports each side's
// bytes/s, the counter "ratio" (our time over libcapi20's; the goal is at most 4 at 2048 bytes)
// and the driver pool's allocations per message. The call is set up on the scripted frame
// before the timing; the loopback then takes the frame's stack and application sides, built
// once, so the timed side is the core's work and the loopback's copy of each block.
#include <benchmark/benchmark.h>
#include <capiutils.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "bench/memalloc_count.h"
#include "bench/side_by_side.h"
#include "drivers/cip/CapiCodec.h"
#include "drivers/cip/CipCore.h"
#include "drivers/cip/tests/cip_core_driver.h"
#include "drivers/stack/msg/btmsg_builders.h"
#include "platform/base/byteorder.h"
#include "platform/base/handle_table.h"
#include "platform/kernel/testing.h"

namespace {

using namespace zeq::cip::test;

constexpr ULONG kClient = 3;
constexpr int64_t kMessagesPerRound = 4;

// The core with application 1's call up, once for the run.
void StartCall() {
    static const bool started = [] {
        LoadCoreDriver();
        MemInit(0);
        CallStaticConstructors();
        StartCoreWithApplication(kClient);
        OpenCall(kClient);
        return true;
    }();
    (void)started;
}

// The stack device and application 1 around the core, in fixed buffers: the stack confirms each
// DATA_B3_REQ the core puts and, for the CAPI DATA_B3_REQ one carries, returns the access
// point's DATA_B3_CONF and the block as its DATA_B3_IND; the application's messages are handed
// in one at a time and its deliveries kept.
class Loopback final : public FrameSides {
public:
    explicit Loopback(size_t size) : m_indPayload(kCipMessageBuffer + size) {
        m_confHandle = zeq::RegisterAddress(m_confPayload);
        m_indHandle = zeq::RegisterAddress(m_indPayload.data());
        const auto applId = static_cast<uint16_t>(Frame().clients[kClient].applId);
        BtMsgRecord record;
        BtMsg_DATA_B3_CONF(&record, applId, 0, 0, 0, 0);
        Build(record, m_confTemplate);
        BtMsg_DATA_B3_IND(&record, applId, 0, 0, 0, 0, 0);
        Build(record, m_indTemplate);
    }
    Loopback(const Loopback&) = delete;
    Loopback& operator=(const Loopback&) = delete;
    ~Loopback() {
        zeq::ReleaseHandle(m_confHandle);
        zeq::ReleaseHandle(m_indHandle);
    }

    // The application's next message, taken by the core's next cycle.
    void Hand(PUCHAR message) { m_next = message; }
    const UCHAR* Delivered() const { return m_delivered; }

    USHORT PutMessage(ULONG, PUCHAR message) override {
        if (message[4] != BT_DATA_B3 || message[5] != BT_REQ) {
            return 0;  // the core's answers to the stack's indications
        }
        const ULONG ncci = zeq::ReadLe32(message + 8);
        UCHAR* conf = Queue(m_confTemplate);
        zeq::WriteLe16(conf + 6, zeq::ReadLe16(message + 6));
        zeq::WriteLe32(conf + 8, ncci);
        zeq::WriteLe16(conf + 12, zeq::ReadLe16(message + 18));
        const auto* payload = static_cast<const UCHAR*>(zeq::ResolveHandle(zeq::ReadLe32(message + 12)));
        if (payload[4] == kCapi20DataB3 && payload[5] == kCapi20Req) {
            Answer(ncci, payload, zeq::ReadLe16(message + 16));
        }
        return 0;
    }

    USHORT GetMessage(ULONG, PUCHAR* message) override {
        if (m_got == m_queued) {
            *message = nullptr;
            return 0x1104;
        }
        *message = m_stack[m_got++ % kStackSlots];
        return 0;
    }

    ULONG TakeMessage(PUCHAR buffer, ULONG size) override {
        if (m_next == nullptr) {
            return 0;
        }
        const ULONG length = zeq::ReadLe16(m_next) < size ? zeq::ReadLe16(m_next) : size;
        std::memcpy(buffer, m_next, length);
        m_next = nullptr;
        return length;
    }

    VOID Deliver(const VOID* message) override {
        std::memcpy(m_delivered, message, zeq::ReadLe16(static_cast<const UCHAR*>(message)));
    }

private:
    static constexpr ULONG kStackSlots = 8, kStackMessage = 32;
    using StackMessage = UCHAR[kStackMessage];

    // The stack's messages are built once by the stack's own builders; each one sent is a copy
    // with its message number, NCCI and handle written in.
    static void Build(const BtMsgRecord& record, StackMessage& out) {
        if (BtMsg_Encode(&record, out, kStackMessage) != 0) {
            std::abort();
        }
    }

    UCHAR* Queue(const StackMessage& message) {
        if (m_queued - m_got == kStackSlots) {
            std::abort();  // the loopback's own limit: a fault of the benchmark
        }
        UCHAR* slot = m_stack[m_queued++ % kStackSlots];
        std::memcpy(slot, message, kStackMessage);
        return slot;
    }

    VOID QueueIndication(ULONG ncci, uint32_t handle, USHORT length) {
        UCHAR* ind = Queue(m_indTemplate);
        zeq::WriteLe16(ind + 6, ++m_number);
        zeq::WriteLe32(ind + 8, ncci);
        zeq::WriteLe32(ind + 12, handle);
        zeq::WriteLe16(ind + 16, length);
    }

    // The access point's DATA_B3_CONF of the request and its data back as a DATA_B3_IND.
    void Answer(ULONG ncci, const UCHAR* payload, USHORT length) {
        std::memcpy(m_indPayload.data(), payload, length);
        m_indPayload[5] = kCapi20Ind;
        zeq::WriteLe16(&m_indPayload[2], kCallRemoteApplId);
        std::memcpy(m_confPayload, m_indPayload.data(), sizeof m_confPayload);
        m_confPayload[0] = sizeof m_confPayload;
        m_confPayload[5] = kCapi20Conf;
        zeq::WriteLe16(&m_confPayload[12], zeq::ReadLe16(&m_indPayload[18]));
        zeq::WriteLe16(&m_confPayload[14], 0);
        QueueIndication(ncci, m_confHandle, sizeof m_confPayload);
        QueueIndication(ncci, m_indHandle, length);
    }

    StackMessage m_confTemplate = {}, m_indTemplate = {};
    UCHAR m_stack[kStackSlots][kStackMessage] = {};
    ULONG m_queued = 0, m_got = 0;
    USHORT m_number = 0;
    UCHAR m_confPayload[16] = {};
    Bytes m_indPayload;
    uint32_t m_confHandle = 0, m_indHandle = 0;
    PUCHAR m_next = nullptr;
    UCHAR m_delivered[kCipMessageBuffer] = {};
};

// One block through the core and back.
class CoreRound {
public:
    explicit CoreRound(size_t size) : m_data(size, 0x5A), m_loop((StartCall(), size)) {
        m_handle = zeq::RegisterAddress(m_data.data());
        m_request = CapiMessage(1, kCapi20DataB3, kCapi20Req, 0, kCallNcci, [this](CapiMessageState& s) {
            s.data = m_handle;
            s.dataLength = static_cast<uint16_t>(m_data.size());
            s.dataHandle = 9;
        });
        m_response = CapiMessage(1, kCapi20DataB3, kCapi20Resp, 0, kCallNcci);
        Frame().sides = &m_loop;
    }
    CoreRound(const CoreRound&) = delete;
    CoreRound& operator=(const CoreRound&) = delete;
    ~CoreRound() {
        Frame().sides = nullptr;
        zeq::ReleaseHandle(m_handle);
    }

    void operator()() {
        Send(m_request);
        const UCHAR* ind = m_loop.Delivered();
        if (ind[5] != kCapi20Ind || zeq::ReadLe16(ind + 16) != m_data.size()) {
            std::abort();  // the block did not come back: the core's fault, not to be timed
        }
        zeq::WriteLe16(&m_response[12], zeq::ReadLe16(ind + 18));
        Send(m_response);
    }

private:
    void Send(Bytes& message) {
        zeq::WriteLe16(&message[6], ++m_number);
        m_loop.Hand(message.data());
        RunCore();
    }

    Bytes m_data;
    Loopback m_loop;
    Bytes m_request, m_response;
    uint32_t m_handle = 0;
    USHORT m_number = 0;
};

// The same four messages through libcapi20, the data copied into a block once.
class LibcapiRound {
public:
    explicit LibcapiRound(size_t size) : m_data(size, 0x5A), m_block(size) {}

    void operator()() {
        Through(CAPI_REQ);
        std::memcpy(m_block.data(), m_data.data(), m_data.size());
        Through(CAPI_CONF);
        Through(CAPI_IND);
        Through(CAPI_RESP);
    }

private:
    void Through(uint8_t subcommand) {
        capi_cmsg_header(&m_out, 1, CAPI_DATA_B3, subcommand, 7, 0x10201);
        m_out.Data = m_data.data();
        m_out.DataLength = static_cast<_cword>(m_data.size());
        m_out.DataHandle = 9;
        capi_cmsg2message(&m_out, m_message);
        capi_message2cmsg(&m_in, m_message);
        benchmark::DoNotOptimize(m_in.DataHandle);
    }

    Bytes m_data, m_block;
    _cmsg m_out{}, m_in{};
    _cbyte m_message[2048];
};

void BM_CipRelayDataB3(benchmark::State& state) {
    const auto size = static_cast<size_t>(state.range(0));
    CoreRound core(size);
    LibcapiRound libcapi(size);
    const uint64_t allocsBefore = g_memAllocs.load();
    zeq::bench::TimeSideBySide(state, kMessagesPerRound, std::ref(core), libcapi, static_cast<int64_t>(size));
    const double rounds = static_cast<double>(state.iterations()) * 16;
    state.counters["allocs_per_message"] =
        static_cast<double>(g_memAllocs.load() - allocsBefore) / (rounds * kMessagesPerRound);
}
BENCHMARK(BM_CipRelayDataB3)->Arg(128)->Arg(512)->Arg(2048);

}  // namespace
