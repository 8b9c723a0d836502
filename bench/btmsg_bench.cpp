// The stack message codec: build-and-encode and decode of a CONNECT_REQ, a CONNECT_IND, a
// DATA_B3_IND, a FACILITY request and indication (Read Remote Name, Profile Connect) and a
// FACILITY confirmation with a Profile Name List, messages per second, beside libcapi20 building
// (capi_cmsg2message) and parsing (capi_message2cmsg) the same CAPI-shaped messages.
//
// Each codec benchmark times its libcapi20 anchor in the same run, interleaved with the codec on
// the same thread's CPU clock, and reports `libcapi20_ns` (the anchor's CPU time per message) and
// `speedup` (the anchor's time over the codec's: above 1 the codec is the faster).
//
// The codec allocates nothing; its libraries are checked for references to an allocator by the
// allocates_nothing tests.
#include <benchmark/benchmark.h>
#include <capiutils.h>

#include <cstring>
#include <ctime>
#include <vector>

#include "drivers/stack/msg/btmsg.h"
#include "drivers/stack/msg/btmsg_builders.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Append(Bytes& to, const Bytes& from) {
    const size_t at = to.size();
    to.resize(at + from.size());
    std::memcpy(to.data() + at, from.data(), from.size());
}

Bytes Struct(const Bytes& contents) {
    Bytes s(1, static_cast<uint8_t>(contents.size()));
    Append(s, contents);
    return s;
}
Bytes Text(const char* t) {
    return Struct(Bytes(t, t + std::strlen(t)));
}

const Bytes kBd = Struct({0x11, 0x22, 0x33, 0x44, 0x55, 0x66});
const Bytes kName = Text("Headset of the desk");
const Bytes kProfileName = Text("Network Access Point");

// Profile Name List: u32 count, then per entry {BD address, link key (16 bytes), a zero byte,
// u32 0, u32 kind, u16 profile, profile name, remote name}.
Bytes NameList() {
    Bytes contents = {3, 0, 0, 0};
    for (uint8_t i = 0; i < 3; ++i) {
        Bytes entry = kBd;
        const Bytes key = Struct(Bytes(16, static_cast<uint8_t>(0xA0 + i)));
        Append(entry, key);
        const Bytes fixed = {0, 0, 0, 0, 0, 2, 0, 0, 0, static_cast<uint8_t>(1 + i), 0};
        Append(entry, fixed);
        Append(entry, kProfileName);
        Append(entry, kName);
        const Bytes s = Struct(entry);
        Append(contents, s);
    }
    return Struct(contents);
}
const Bytes kNameList = NameList();

// The nested structures of CONNECT_IND are plain structures to libcapi20.
const Bytes kOrigination = [] {
    Bytes c = kBd;
    Append(c, kName);
    return Struct(c);
}();
const Bytes kServiceIndication = Struct({3, 0, 1, 0, 0x0C, 0x02, 0x5A, 0x00});
uint8_t data_block[256];

_cstruct C(const Bytes& b) {
    return const_cast<uint8_t*>(b.data());
}

// ---- the stack codec

void BuildConnectInd(BtMsgRecord* r) {
    BtMsg_CONNECT_IND(r, 1, 7, 0x101, kBd.data(), kName.data(), kProfileName.data(), 3, 1,
                      0x005A020C);
}
void BuildDataB3Ind(BtMsgRecord* r) {
    BtMsg_DATA_B3_IND(r, 1, 7, 0x10101, 0x1234, 200, 9);
}
void BuildNameList(BtMsgRecord* r) {
    BtMsg_FACILITY_CONF_ProfileNameList(r, 1, 7, 0x101, 0, kNameList.data());
}
// An application's request to connect a profile over an HCI configuration of its own.
void BuildConnectReq(BtMsgRecord* r) {
    const uint32_t lower_layer_settings = 0;
    BtMsg_Init(r, 1, BT_CONNECT, BT_REQ, 7, 1, &lower_layer_settings, 1);
    r->ConnectReq.DestinationDevice = kBd.data();
    r->ConnectReq.DestinationProfileName = kProfileName.data();
    BtServiceDescription& sd = r->ConnectReq.ServiceDescription;
    sd.B2Protocol = 1;
    sd.Profile = 3;
    sd.HciConfiguration.SecurityMode = 2;
    sd.HciConfiguration.Role = 1;
    sd.HciConfiguration.DeviceClass = 0x005A020C;
}
void BuildReadRemoteNameReq(BtMsgRecord* r) {
    const uint32_t selector = BT_FAC_READ_REMOTE_NAME;
    BtMsg_Init(r, 1, BT_FACILITY, BT_REQ, 7, 1, &selector, 1);
    r->FacDepParams.ReadRemoteName.RemotePLCI = 0x101;
    r->FacDepParams.ReadRemoteName.ClockOffset = 0x1234;
    r->FacDepParams.ReadRemoteName.PageScanRepetitionMode = 1;
}
void BuildProfileConnectInd(BtMsgRecord* r) {
    BtMsg_FACILITY_IND_ProfileConnect(r, 1, 7, 0x101, 3, kProfileName.data(), kBd.data(),
                                      kName.data(), kProfileName.data(), 0x10101, 0x005A020C);
}

// ---- libcapi20

void CapiConnectInd(_cmsg* c) {
    capi_cmsg_header(c, 1, CAPI_CONNECT, CAPI_IND, 7, 0x101);
    c->CIPValue = 0;
    c->CallingPartyNumber = C(kOrigination);
    c->CallingPartySubaddress = C(kProfileName);
    c->BC = C(kServiceIndication);
    c->AdditionalInfo = CAPI_DEFAULT;
}
void CapiDataB3Ind(_cmsg* c) {
    capi_cmsg_header(c, 1, CAPI_DATA_B3, CAPI_IND, 7, 0x10101);
    c->Data = data_block;
    c->DataLength = 200;
    c->DataHandle = 9;
}
void CapiNameList(_cmsg* c) {
    capi_cmsg_header(c, 1, CAPI_FACILITY, CAPI_CONF, 7, 0x101);
    c->FacilitySelector = BT_FAC_PROFILE_NAME_LIST;
    c->FacilityConfirmationParameter = C(kNameList);
}

// The B protocol of a CONNECT_REQ in the shape of a Service Description: three words and the
// configurations, the first of them the HCI configuration's fourteen bytes.
const Bytes kHciConfiguration = Struct({2, 0, 0, 0, 1, 0, 0x0C, 0x02, 0x5A, 0x00, 0, 0, 0, 0});

void CapiConnectReq(_cmsg* c) {
    capi_cmsg_header(c, 1, CAPI_CONNECT, CAPI_REQ, 7, 1);
    c->CIPValue = 0;
    c->CalledPartyNumber = C(kBd);
    c->CallingPartyNumber = nullptr;
    c->CalledPartySubaddress = C(kProfileName);
    c->CallingPartySubaddress = nullptr;
    c->BProtocol = CAPI_COMPOSE;
    c->B1protocol = 0;
    c->B2protocol = 1;
    c->B3protocol = 3;
    c->B1configuration = C(kHciConfiguration);
    c->B2configuration = nullptr;
    c->B3configuration = nullptr;
    c->Globalconfiguration = nullptr;
    c->BC = nullptr;
    c->LLC = nullptr;
    c->HLC = nullptr;
    c->AdditionalInfo = CAPI_DEFAULT;
}

// A FACILITY message's parameter structure as the codec codes it, for libcapi20 to carry whole.
template <void (*Build)(BtMsgRecord*)>
const Bytes& FacilityParameter() {
    static const Bytes parameter = [] {
        uint8_t buf[2048];
        BtMsgRecord r;
        Build(&r);
        BtMsg_Encode(&r, buf, sizeof buf);
        const uint32_t at = r.Subcommand == BT_CONF ? 16 : 14;
        uint16_t length;
        const uint8_t* contents = Bt_ReadStructLen(buf + at, &length);
        return Bytes(buf + at, buf + (contents + length - buf));
    }();
    return parameter;
}
void CapiReadRemoteNameReq(_cmsg* c) {
    capi_cmsg_header(c, 1, CAPI_FACILITY, CAPI_REQ, 7, 1);
    c->FacilitySelector = BT_FAC_READ_REMOTE_NAME;
    c->FacilityRequestParameter = C(FacilityParameter<BuildReadRemoteNameReq>());
}
void CapiProfileConnectInd(_cmsg* c) {
    capi_cmsg_header(c, 1, CAPI_FACILITY, CAPI_IND, 7, 0x101);
    c->FacilitySelector = BT_FAC_PROFILE_CONNECT;
    c->FacilityIndicationParameter = C(FacilityParameter<BuildProfileConnectInd>());
}

// ---- one message, the codec beside libcapi20

// CPU time of this thread, in nanoseconds.
double ThreadCpuNs() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

// CPU time of `runs` runs of `op`.
template <class Op>
double RunNs(uint32_t runs, Op op) {
    const double start = ThreadCpuNs();
    for (uint32_t i = 0; i < runs; ++i) {
        op();
        benchmark::ClobberMemory();
    }
    return ThreadCpuNs() - start;
}

// Times `ours` through the benchmark loop, then `ours` and the anchor again in alternating blocks
// of a thousand runs, as many runs each as the loop made, so that both meet the same load on a
// shared machine; reports the anchor's time per message and the speed-up from those blocks.
template <class Ours, class Anchor>
void Compare(benchmark::State& state, Ours ours, Anchor anchor) {
    for (auto _ : state) {
        ours();
        benchmark::ClobberMemory();
    }
    constexpr uint32_t kBlock = 1000;
    double ours_ns = 0;
    double anchor_ns = 0;
    for (benchmark::IterationCount done = 0; done < state.iterations(); done += kBlock) {
        ours_ns += RunNs(kBlock, ours);
        anchor_ns += RunNs(kBlock, anchor);
    }
    const auto runs = static_cast<double>((state.iterations() + kBlock - 1) / kBlock * kBlock);
    state.SetItemsProcessed(state.iterations());
    state.counters["libcapi20_ns"] = anchor_ns / runs;
    state.counters["speedup"] = anchor_ns / ours_ns;
}

// Each side's step is one function kept out of line, so that an instruction profile
// (valgrind --tool=callgrind) counts each side's cost per message by its name.
template <void (*Build)(BtMsgRecord*)>
[[gnu::noinline]] BtInfo OursEncode(BtMsgRecord* r, uint8_t* buf) {
    Build(r);
    return BtMsg_Encode(r, buf, 2048);
}
template <void (*CapiBuild)(_cmsg*)>
[[gnu::noinline]] unsigned CapiEncode(_cmsg* c, uint8_t* buf) {
    CapiBuild(c);
    return capi_cmsg2message(c, buf);
}
[[gnu::noinline]] BtInfo OursDecode(BtMsgRecord* r, const uint8_t* buf) {
    return BtMsg_Decode(r, buf, 2048);
}
[[gnu::noinline]] unsigned CapiDecode(_cmsg* c, uint8_t* buf) {
    return capi_message2cmsg(c, buf);
}

template <void (*Build)(BtMsgRecord*), void (*CapiBuild)(_cmsg*)>
void BM_Encode(benchmark::State& state) {
    uint8_t buf[2048];
    uint8_t capi_buf[2048];
    BtMsgRecord r;
    _cmsg c;
    Compare(
        state, [&] { benchmark::DoNotOptimize(OursEncode<Build>(&r, buf)); },
        [&] { benchmark::DoNotOptimize(CapiEncode<CapiBuild>(&c, capi_buf)); });
}

template <void (*Build)(BtMsgRecord*), void (*CapiBuild)(_cmsg*)>
void BM_Decode(benchmark::State& state) {
    uint8_t buf[2048];
    uint8_t capi_buf[2048];
    BtMsgRecord r;
    Build(&r);
    if (BtMsg_Encode(&r, buf, sizeof buf) != BT_INFO_SUCCESS) {
        state.SkipWithError("encode failed");
        return;
    }
    _cmsg c;
    CapiBuild(&c);
    capi_cmsg2message(&c, capi_buf);
    Compare(
        state, [&] { benchmark::DoNotOptimize(OursDecode(&r, buf)); },
        [&] { benchmark::DoNotOptimize(CapiDecode(&c, capi_buf)); });
}

#define BTMSG_PAIR(ours, capi, name)                        \
    BENCHMARK(BM_Encode<ours, capi>)->Name("Encode/" name); \
    BENCHMARK(BM_Decode<ours, capi>)->Name("Decode/" name)

BTMSG_PAIR(BuildConnectReq, CapiConnectReq, "CONNECT_REQ");
BTMSG_PAIR(BuildConnectInd, CapiConnectInd, "CONNECT_IND");
BTMSG_PAIR(BuildDataB3Ind, CapiDataB3Ind, "DATA_B3_IND");
BTMSG_PAIR(BuildReadRemoteNameReq, CapiReadRemoteNameReq, "FACILITY_REQ Read Remote Name");
BTMSG_PAIR(BuildProfileConnectInd, CapiProfileConnectInd, "FACILITY_IND Profile Connect");
BTMSG_PAIR(BuildNameList, CapiNameList, "FACILITY_CONF Profile Name List");

}  // namespace
