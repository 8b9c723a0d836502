// B3 messages of two applications against the NCCI layer over fake profile layers (an RFCOMM,
// a BNEP and a CMTP PLCI), interleaved with the layers' events: channels up and down, pulls of
// queued sends, received data, modem status, CMTP link events, offers and PLCI disconnects.
// Every BT_DATA_B3_REQ is confirmed at most once, and exactly once unless its NCCI was freed
// (the CAPI core then frees its parked copy); after the channels are lost and the PLCIs
// released, the CAPI core holds no NCCI and no receive block's handle resolves.
//
// Input: steps, each a kind byte and its fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <vector>

#include "drivers/stack/cmtp/cmtp.h"
#include "drivers/stack/layer_entries.h"
#include "drivers/stack/msg/btmsg.h"
#include "drivers/stack/msg/ncci_internal.h"
#include "drivers/stack/msg/tests/ncci_fakes.h"
#include "drivers/stack/tests/fuzz_input.h"
#include "platform/base/handle_table.h"

namespace {

using nccitest::Bytes;
using nccitest::Layers;
using zeq::stack::test::FuzzInput;

constexpr size_t kMaxSteps = 300;
constexpr uint32_t kPlcis = 3;
constexpr uint32_t kProfiles[kPlcis] = {4, 10, 1};  // RFCOMM, BNEP, CMTP

struct Request {
    uint32_t Ncci;
    uint32_t DataWord;  // the handle of its data, released at its confirmation
    uint32_t Confirmed;
    bool Excused;  // its NCCI was freed
};

std::map<uint32_t, Request> g_requests;  // by ApplID << 16 | DataHandle
std::vector<uint32_t> g_blocks;          // Data words of received indications
std::vector<BtMsgRecord> g_unanswered;   // received indications not answered yet
std::vector<Bytes> g_data;
uint16_t g_number = 0;
uint16_t g_dataHandle = 0;
size_t g_seen = 0;

void Check(bool condition) {
    if (!condition) {
        abort();
    }
}

void* ChannelOf(uint32_t plci) {
    switch (kProfiles[plci]) {
        case 1: return nccitest::CmtpChannel();
        case 10: return nccitest::Bnep();
        default: return nccitest::Mux();
    }
}

uint32_t WordOf(uint32_t plci) { return kProfiles[plci] == 4 ? nccitest::kRfcWord : 0; }

// Reads the messages sent since the last look.
void Observe() {
    auto& sent = appltest::SentMessages();
    for (; g_seen < sent.size(); ++g_seen) {
        const BtMsgRecord& r = sent[g_seen].Record;
        if (r.Command == BT_DATA_B3 && r.Subcommand == BT_CONF) {
            auto it = g_requests.find(static_cast<uint32_t>(r.ApplID) << 16 | r.DataB3.DataHandle);
            Check(it != g_requests.end());
            Check(++it->second.Confirmed == 1);
            zeq::ReleaseHandle(it->second.DataWord);
        } else if (r.Command == BT_DATA_B3 && r.Subcommand == BT_IND) {
            g_blocks.push_back(r.DataB3.Data);
            g_unanswered.push_back(r);
        }
    }
    // Requests whose NCCI is gone are freed with it by the CAPI core.
    for (auto& [key, request] : g_requests) {
        if (request.Confirmed == 0 && Ncci_FindByValue(request.Ncci) == nullptr) {
            request.Excused = true;
        }
    }
}

void Run(uint32_t steps) {
    for (uint32_t i = 0; i < steps && Ncci_Run() != 0; ++i) {
        Observe();
    }
    Observe();
}

uint32_t NcciValue(FuzzInput& in) {
    const uint8_t byte = in.U8();
    return ((byte >> 2) % 4 + 1) << 16 | ((byte & 3) % kPlcis + 1) * 256 | 1;
}

BtMsgRecord Message(FuzzInput& in, uint8_t command, uint8_t subcommand, uint32_t address) {
    BtMsgRecord r;
    BtMsg_Init(&r, static_cast<uint16_t>(in.U8() % 2 + 1), command, subcommand, ++g_number, address, nullptr, 0);
    return r;
}

void DataRequest(FuzzInput& in) {
    BtMsgRecord r = Message(in, BT_DATA_B3, BT_REQ, NcciValue(in));
    const uint32_t length = in.U8() % 110;
    g_data.emplace_back(length, static_cast<uint8_t>(g_number));
    const uint32_t word = zeq::RegisterAddress(g_data.back().data());
    r.DataB3.Data = word;
    r.DataB3.DataLength = static_cast<uint16_t>(length);
    r.DataB3.DataHandle = ++g_dataHandle;
    const NcciRecord* ncci = Ncci_FindByValue(r.Address);
    g_requests[static_cast<uint32_t>(r.ApplID) << 16 | r.DataB3.DataHandle] = {r.Address, word, 0, ncci == nullptr};
    Bt_DataB3Req(&r);
    Observe();
}

void Pull(uint32_t plci) {
    uint8_t buffer[4096];
    switch (kProfiles[plci]) {
        case 4:
            if (Layers().RfcSource != nullptr) {
                Layers().RfcSource(nccitest::Mux(), nccitest::kRfcWord, buffer);
            }
            break;
        case 10:
            if (Layers().BnepSource != nullptr) {
                Layers().BnepSource(nccitest::Bnep(), buffer);
            }
            break;
        default: break;  // CMTP takes its messages when they are queued
    }
}

void Receive(FuzzInput& in, uint32_t plci) {
    uint32_t length = in.U8() % 110;
    Bytes frame(length, 0x33);
    switch (kProfiles[plci]) {
        case 4:
            if (Layers().RfcReceived != nullptr) {
                Layers().RfcReceived(nccitest::Mux(), nccitest::kRfcWord, frame.data(), length);
            }
            break;
        case 10:
            if (Layers().BnepReceived != nullptr) {
                Layers().BnepReceived(nccitest::Bnep(), frame.data(), length);
            }
            break;
        default: {
            length = length < 8 ? 8 : length;
            auto* message = static_cast<uint8_t*>(Msg_CmtpCallbacks().Allocate(length));
            std::fill(message, message + length, 0);
            message[0] = static_cast<uint8_t>(length);
            Msg_CmtpCallbacks().MessageReceived(message, nccitest::CmtpChannel());
            break;
        }
    }
}

void Step(FuzzInput& in, PlciRecord* plcis[kPlcis]) {
    const uint8_t kind = in.U8();
    const uint32_t plci = in.U8() % kPlcis;
    switch (kind % 15) {
        case 0: {
            BtMsgRecord r = Message(in, BT_CONNECT_B3, BT_REQ, plcis[plci]->Value);
            Bt_ConnectB3Req(&r);
            break;
        }
        case 1: case 2: case 3: case 5: {
            struct Kind {
                uint8_t Command, Subcommand;
                void (*Handler)(BtMsgRecord*);
            };
            static constexpr Kind kKinds[] = {{BT_CONNECT_B3, BT_RESP, Bt_ConnectB3Resp},
                                              {BT_DISCONNECT_B3, BT_REQ, Bt_DisconnectB3Req},
                                              {BT_DISCONNECT_B3, BT_RESP, Bt_DisconnectB3Resp},
                                              {}, {BT_DATA_B3, BT_RESP, Bt_DataB3Resp}};
            const Kind& k = kKinds[kind % 15 - 1];
            BtMsgRecord r = Message(in, k.Command, k.Subcommand, NcciValue(in));
            if (k.Command == BT_DATA_B3) {
                r.DataB3.DataHandle = in.U8() % 40;
            }
            k.Handler(&r);
            break;
        }
        case 4: DataRequest(in); break;
        case 6: Ncci_LayerConnected(ChannelOf(plci), WordOf(plci)); break;
        case 7: Ncci_LayerDisconnected(ChannelOf(plci), WordOf(plci), in.U8()); break;
        case 8: Pull(plci); break;
        case 9: Receive(in, plci); break;
        case 10:
            plcis[plci]->Channel = ChannelOf(plci);
            Ncci_OfferB3(plcis[plci], nullptr, ChannelOf(plci));
            break;
        case 11: Ncci_DisconnectPlci(plcis[plci]); break;
        case 12:
            if (Layers().RfcSignals != nullptr) {
                Layers().RfcSignals(nccitest::Mux(), nccitest::kRfcWord, in.U8());
            }
            break;
        case 13: Msg_CmtpCallbacks().LinkEvent(nccitest::CmtpChannel(), in.U8() % 10, in.U8()); break;
        default: Run(in.U8() % 8); break;
    }
    proftest::Calls().clear();
}

// The applications answer every indication they hold, until nothing more arrives: frames held
// for want of a block reach them only as blocks come back.
void AnswerIndications() {
    for (int round = 0; round < 64 && !g_unanswered.empty(); ++round) {
        std::vector<BtMsgRecord> answering;
        answering.swap(g_unanswered);
        for (const BtMsgRecord& ind : answering) {
            BtMsgRecord r;
            BtMsg_Init(&r, ind.ApplID, BT_DATA_B3, BT_RESP, ind.MessageNumber, ind.Address, nullptr, 0);
            r.DataB3.DataHandle = ind.DataB3.DataHandle;
            Bt_DataB3Resp(&r);
        }
        Run(1000);
    }
}

// Every channel is lost, every application answers, and the PLCIs are released.
void EndEverything(PlciRecord* plcis[kPlcis]) {
    Run(1000);
    for (uint32_t i = 0; i < NCCI_COUNT; ++i) {
        if (NcciRecord* ncci = Ncci_At(i); ncci != nullptr && ncci->InUse == NCCI_IN_USE) {
            Ncci_LayerDisconnected(ncci->Channel, ncci->Plci->ChannelNumber, 0);
        }
    }
    Run(1000);
    AnswerIndications();
    for (const auto& [key, request] : g_requests) {
        Check(request.Excused || request.Confirmed == 1);
    }
    for (uint32_t p = 0; p < kPlcis; ++p) {
        Ncci_FreeAll(plcis[p]);
    }
    Ncci_Exit();
    Check(appltest::CoreNcciCount(1) == 0 && appltest::CoreNcciCount(2) == 0);
    for (uint32_t word : g_blocks) {
        Check(zeq::ResolveHandle(word) == nullptr);
    }
    for (const auto& [key, request] : g_requests) {
        zeq::ReleaseHandle(request.DataWord);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    proftest::ResetFakes();
    nccitest::ResetLayers();
    g_requests.clear();
    g_blocks.clear();
    g_unanswered.clear();
    g_data.clear();
    g_seen = 0;
    Check(Ncci_Init(NCCI_COUNT) == 0);
    PlciRecord* plcis[kPlcis];
    for (uint32_t applId = 1; applId <= 2; ++applId) {
        appltest::CoreRegister(applId, 4 + applId * 2, 100, 3);
        Bt_RegisterApplication(applId);
    }
    for (uint32_t p = 0; p < kPlcis; ++p) {
        plcis[p] = nccitest::ActivePlci(p, Bt_FindApplication(p % 2 + 1), kProfiles[p]);
    }
    FuzzInput in{data, size};
    for (size_t step = 0; step < kMaxSteps && in.left != 0; ++step) {
        Step(in, plcis);
    }
    EndEverything(plcis);
    proftest::ReleaseAll();
    return 0;
}
