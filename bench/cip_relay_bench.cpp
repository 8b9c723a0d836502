// DATA_B3 through the CIP core: an application puts a DATA_B3_REQ, the core relays it into a
// stack DATA_B3_REQ, a loopback stack returns it as the access point's DATA_B3_CONF and
// DATA_B3_IND, the application gets both (its data copied into its block) and answers with
// DATA_B3_RESP, which the core relays back. Beside it, in the same iterations: the same four
// messages built and parsed by libcapi20, the data copied once. Reports each side's bytes/s, the
// counter "ratio" (our time over libcapi20's; the goal is at most 4 at 2048 bytes) and the
// driver pool's allocations per message. The scripted frame's own work (its copies of every
// message) is timed with the core's.
#include <benchmark/benchmark.h>
#include <capiutils.h>

#include <cstring>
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

// Forgets what the scripted frame kept of the round.
void ClearRound() {
    ScriptedClient& client = Frame().clients[kClient];
    client.put.clear();
    client.got.clear();
    Frame().delivered.clear();
    for (uint32_t handle : Frame().handles) {
        zeq::ReleaseHandle(handle);
    }
    Frame().handles.clear();
    Frame().payloads.clear();
}

// The stack's confirmation of its DATA_B3_REQ, as the stack device gives it.
void ConfirmStack(const BtMsgRecord& request) {
    BtMsgRecord conf;
    BtMsg_DATA_B3_CONF(&conf, static_cast<uint16_t>(Frame().clients[kClient].applId),
                       request.MessageNumber, request.Address, request.DataB3.DataHandle, 0);
    FeedStack(kClient, conf);
}

// One block through the core and back.
class CoreRound {
public:
    explicit CoreRound(size_t size) : m_data(size, 0x5A) {
        StartCall();
        m_handle = zeq::RegisterAddress(m_data.data());
    }
    ~CoreRound() { zeq::ReleaseHandle(m_handle); }

    void operator()() {
        FromApplication(kCapi20DataB3, kCapi20Req, kCallNcci, [this](CapiMessageState& s) {
            s.data = m_handle;
            s.dataLength = static_cast<uint16_t>(m_data.size());
            s.dataHandle = 9;
        });
        // The loopback: the access point's DATA_B3_REQ back as its DATA_B3_CONF and DATA_B3_IND.
        const Bytes put = Frame().clients[kClient].put.back();
        const ULONG length = zeq::ReadLe16(put.data());
        Bytes ind(put.begin() + length, put.end());
        ind[5] = kCapi20Ind;
        zeq::WriteLe16(&ind[2], kCallRemoteApplId);
        Bytes conf(ind.begin(), ind.begin() + 16);
        conf[0] = 16;
        conf[5] = kCapi20Conf;
        zeq::WriteLe16(&conf[12], zeq::ReadLe16(&ind[18]));
        zeq::WriteLe16(&conf[14], 0);
        ConfirmStack(Decoded(put));
        FeedPayload(kClient, conf, kCallStackNcci);
        FeedPayload(kClient, ind, kCallStackNcci);
        RunCore();
        const Bytes& got = Frame().delivered.back();
        const USHORT slot = zeq::ReadLe16(&got[18]);
        FromApplication(kCapi20DataB3, kCapi20Resp, kCallNcci,
                        [slot](CapiMessageState& s) { s.dataHandle = slot; });
        ConfirmStack(Decoded(Frame().clients[kClient].put.back()));
        RunCore();
        ClearRound();
    }

private:
    Bytes m_data;
    uint32_t m_handle = 0;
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
    zeq::bench::TimeSideBySide(state, kMessagesPerRound, core, libcapi, static_cast<int64_t>(size));
    const double rounds = static_cast<double>(state.iterations()) * 16;
    state.counters["allocs_per_message"] =
        static_cast<double>(g_memAllocs.load() - allocsBefore) / (rounds * kMessagesPerRound);
}
BENCHMARK(BM_CipRelayDataB3)->Arg(128)->Arg(512)->Arg(2048);

}  // namespace
