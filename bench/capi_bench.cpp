// DATA_B3 traffic through the CAPI core, on the real clock: an application puts a DATA_B3_REQ
// (its data copied into a parked block for the stack), the stack reads it from the controller ring
// and answers a DATA_B3_CONF, delivers a DATA_B3_IND, and the application gets both. Three messages
// per round. The stack thread runs beside it with an empty pass, woken by every put as in service.
//
// Allocations on this path are counted two ways: every MemAlloc of the driver library (the link
// wraps it) and every block of the system pool (the pool's own serial numbers). Both must stay 0
// per message once the stores hold their blocks.
#include <benchmark/benchmark.h>

#include <atomic>

#include "bench/memalloc_count.h"
#include "os/CapiCore.h"
#include "os/tests/capi_controller_double.h"
#include "platform/kernel/testing.h"

// The stack's side: a pass with nothing to do, and its per-application record.
ULONG Bt_GetApplRecordSize() {
    return 608;
}
LONG Bt_StackThreadBody() {
    return 0;
}

namespace {

constexpr ULONG kNcci = 0x10101;
constexpr USHORT kWindow = 7;

class QuietSink : public CNotifySink {
public:
    VOID Bind(ULONG, ULONG, PVOID owner, PVOID) override { m_owner = owner; }
    BOOLEAN IsBound() const override { return m_owner != nullptr; }
    VOID Notify() override {}

private:
    PVOID m_owner = nullptr;
};

// The driver loaded once for the whole run, as a driver's load.
class Driver {
public:
    Driver() {
        MemInit(0);
        CallStaticConstructors();
    }
};

// A core with a ready controller and one application holding one NCCI.
class Core {
public:
    explicit Core(ULONG dataLength) {
        static Driver driver;
        CreateBufAdrStores();
        CCapiManager::Start(20, 32);
        zeq::os::test::AddControllerByControl(CCapiManager::Instance());
        UCHAR version[] = {9, 8, '0', '1', '.', '0', '0', '-', '0', '0'};
        Controller()->SetVersionBlock(version);
        const CapiRegistration registration{4096, 1, kWindow, dataLength};
        CapiRegisterRequest request{new CCapiBuffer(4096 + kWindow * dataLength, TRUE),
                                    new QuietSink,
                                    kCapi20,
                                    registration,
                                    0,
                                    FALSE};
        CCapiManager::Instance()->Register(&request);
        applId = request.applId;
        CapiNotifierRequest bind{kCapi20, applId, this, nullptr};
        CCapiManager::Instance()->BindNotifier(&bind);
        Controller()->AllocNcci(applId, kNcci, kWindow);
    }
    ~Core() {
        CCapiManager::Exit(1);
        FreeBufAdrStores();
    }

    CCapiController* Controller() { return CCapiManager::Instance()->Controllers().First(); }

    USHORT applId = 0;

private:
    zeq::os::test::AcceptingController m_hardware;
};

// A CAPI 2.0 DATA_B3 message: data handle u32, length u16, data handle u16, flags u16.
void WriteDataB3(PUCHAR message, UCHAR subcommand, USHORT applId, ULONG data, USHORT length,
                 USHORT handle) {
    zeq::WriteLe16(message, 22);
    zeq::WriteLe16(message + 2, applId);
    message[4] = kCapiDataB3;
    message[5] = subcommand;
    zeq::WriteLe16(message + 6, handle);
    zeq::WriteLe32(message + 8, kNcci);
    zeq::WriteLe32(message + 12, data);
    zeq::WriteLe16(message + 16, length);
    zeq::WriteLe16(message + 18, handle);
    zeq::WriteLe16(message + 20, 0);
}

void BM_DataB3ThroughTheCore(benchmark::State& state) {
    const auto length = static_cast<USHORT>(state.range(0));
    Core core(length);
    CCapiManager* manager = CCapiManager::Instance();
    const CCapiFormat* format = CCapiFormat::ForDialect(kCapi20);
    CCapiController* controller = core.Controller();

    UCHAR payload[8192] = {0x5A};
    const ULONG payloadHandle = zeq::RegisterAddress(payload);
    UCHAR request[22], indication[22], fromRing[2048], confirmation[kCapiSmallMessage];
    USHORT handle = 0;

    auto round = [&] {
        ++handle;
        WriteDataB3(request, 0x80, core.applId, payloadHandle, length, handle);
        CCapiBuffer message;
        CapiPutRequest put{&message, new CBufAdrBuffer, kCapi20, core.applId, request};
        if (manager->PutMessage(&put) != 0) {
            state.SkipWithError("put refused");
        }
        delete put.data;  // null once parked
        controller->ReadMessage(fromRing, sizeof(fromRing));
        format->BuildDataB3Conf(confirmation, fromRing, 0);
        controller->DeliverToApplication(confirmation);
        WriteDataB3(indication, 0x82, core.applId, payloadHandle, length, handle);
        controller->DeliverToApplication(indication);
        for (int i = 0; i < 2; ++i) {
            CapiGetRequest get{kCapi20, core.applId, nullptr, nullptr, nullptr};
            if (manager->GetMessage(&get) != 0) {
                state.SkipWithError("get found nothing");
            }
            benchmark::DoNotOptimize(get.message);
        }
    };
    for (int i = 0; i < 16; ++i) {  // the stores take their blocks
        round();
    }
    const uint64_t memAllocs = g_memAllocs.load();
    if (memAllocs == 0) {
        state.SkipWithError("MemAlloc is not counted: the link did not wrap it");
    }
    const uint64_t poolMark = zeq::PoolMark();
    for (auto _ : state) {
        round();
    }
    const double messages = static_cast<double>(state.iterations()) * 3;
    state.SetItemsProcessed(state.iterations() * 3);
    state.counters["MemAlloc/msg"] = static_cast<double>(g_memAllocs.load() - memAllocs) / messages;
    state.counters["pool/msg"] = static_cast<double>(zeq::PoolMark() - poolMark) / messages;
    zeq::ReleaseHandle(payloadHandle);
}

}  // namespace

BENCHMARK(BM_DataB3ThroughTheCore)->Arg(128)->Arg(2048);
