// The stack message codec: build-and-encode and decode of a CONNECT_IND, a DATA_B3_IND and a
// FACILITY confirmation with a Profile Name List, messages per second, beside libcapi20 building
// (capi_cmsg2message) and parsing (capi_message2cmsg) the same CAPI-shaped messages.
//
// The codec allocates nothing; its libraries are checked for references to an allocator by the
// allocates_nothing tests.
#include <benchmark/benchmark.h>
#include <capiutils.h>

#include <cstring>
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

template <void (*Build)(BtMsgRecord*)>
void BM_BtMsgEncode(benchmark::State& state) {
    uint8_t buf[2048];
    BtMsgRecord r;
    for (auto _ : state) {
        Build(&r);
        benchmark::DoNotOptimize(BtMsg_Encode(&r, buf, sizeof buf));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

template <void (*Build)(BtMsgRecord*)>
void BM_BtMsgDecode(benchmark::State& state) {
    uint8_t buf[2048];
    BtMsgRecord r;
    Build(&r);
    if (BtMsg_Encode(&r, buf, sizeof buf) != BT_INFO_SUCCESS) {
        state.SkipWithError("encode failed");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(BtMsg_Decode(&r, buf, sizeof buf));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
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

template <void (*Build)(_cmsg*)>
void BM_Capi20Build(benchmark::State& state) {
    uint8_t buf[2048];
    _cmsg c;
    for (auto _ : state) {
        Build(&c);
        benchmark::DoNotOptimize(capi_cmsg2message(&c, buf));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

template <void (*Build)(_cmsg*)>
void BM_Capi20Parse(benchmark::State& state) {
    uint8_t buf[2048];
    _cmsg c;
    Build(&c);
    capi_cmsg2message(&c, buf);
    for (auto _ : state) {
        benchmark::DoNotOptimize(capi_message2cmsg(&c, buf));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_BtMsgEncode<BuildConnectInd>)->Name("BtMsg/Encode/CONNECT_IND");
BENCHMARK(BM_Capi20Build<CapiConnectInd>)->Name("libcapi20/Build/CONNECT_IND");
BENCHMARK(BM_BtMsgDecode<BuildConnectInd>)->Name("BtMsg/Decode/CONNECT_IND");
BENCHMARK(BM_Capi20Parse<CapiConnectInd>)->Name("libcapi20/Parse/CONNECT_IND");
BENCHMARK(BM_BtMsgEncode<BuildDataB3Ind>)->Name("BtMsg/Encode/DATA_B3_IND");
BENCHMARK(BM_Capi20Build<CapiDataB3Ind>)->Name("libcapi20/Build/DATA_B3_IND");
BENCHMARK(BM_BtMsgDecode<BuildDataB3Ind>)->Name("BtMsg/Decode/DATA_B3_IND");
BENCHMARK(BM_Capi20Parse<CapiDataB3Ind>)->Name("libcapi20/Parse/DATA_B3_IND");
BENCHMARK(BM_BtMsgEncode<BuildNameList>)->Name("BtMsg/Encode/FACILITY_CONF Profile Name List");
BENCHMARK(BM_Capi20Build<CapiNameList>)->Name("libcapi20/Build/FACILITY_CONF Profile Name List");
BENCHMARK(BM_BtMsgDecode<BuildNameList>)->Name("BtMsg/Decode/FACILITY_CONF Profile Name List");
BENCHMARK(BM_Capi20Parse<CapiNameList>)->Name("libcapi20/Parse/FACILITY_CONF Profile Name List");

}  // namespace
