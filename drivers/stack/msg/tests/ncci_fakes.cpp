// Fake PLCI services and profile layers of the NCCI layer's tests and fuzzer.
#include "drivers/stack/msg/tests/ncci_fakes.h"

#include <cstdio>
#include <cstring>

#include "drivers/stack/cmtp/cmtp.h"
#include "drivers/stack/layer_entries.h"
#include "drivers/stack/msg/facility.h"
#include "drivers/stack/msg/ncci.h"
#include "drivers/stack/msg/plci_internal.h"
#include "drivers/stack/rtos/rtos.h"

namespace nccitest {
namespace {

// Each fake answers from this one shared state. A test sets the statuses first, the layer's calls
// leave text lines in proftest::Calls(), and the callbacks they hand over stay here until the test
// invokes them to pull sends or deliver data. Connections are bare addresses, passed back and
// forth but not read by the fakes. ResetLayers starts a run, and ActivePlci then attaches the
// emptied NCCI tables to PLCIs.
FakeLayers g_layers;
NcciRecord* g_tables[PLCI_COUNT][NCCI_COUNT];
alignas(8) uint8_t g_mux[sizeof(RfcMux)];
alignas(8) uint8_t g_bnep[sizeof(BnepConnection)];
alignas(8) uint8_t g_hcrp[sizeof(HcrpConnection)];
L2capChannel g_cmtpChannel{};
// The size is not tied to HcipState, so the pointer serves as an identity and not for reading its
// fields.
alignas(8) uint8_t g_hcip[16];
L2capLink g_link{};
uint32_t g_sessions = 0;

// The format must consume exactly one uint32_t. Calls with nothing to report pass 0, so a BNEP
// close reads "bnep close 0". Lines are cut at 63 characters.
void Record(const char* format, uint32_t value) {
    char line[64];
    std::snprintf(line, sizeof(line), format, value);
    proftest::Calls().emplace_back(line);
}

}  // namespace

FakeLayers& Layers() { return g_layers; }
RfcMux* Mux() { return reinterpret_cast<RfcMux*>(g_mux); }
BnepConnection* Bnep() { return reinterpret_cast<BnepConnection*>(g_bnep); }
HcrpConnection* Hcrp() { return reinterpret_cast<HcrpConnection*>(g_hcrp); }
L2capChannel* CmtpChannel() { return &g_cmtpChannel; }
HcipState* Hcip() { return reinterpret_cast<HcipState*>(g_hcip); }

void ResetLayers() {
    g_layers = FakeLayers{};
    std::memset(g_tables, 0, sizeof(g_tables));
    g_cmtpChannel = L2capChannel{};
    // The assignment above replaces the whole channel, so its link has to be set again afterwards.
    g_cmtpChannel.Link = &g_link;
    g_sessions = 0;
}

// Only the fields below are written; Value, by which the record is looked up, must already be
// there. The index must be below PLCI_COUNT, as it also selects the NCCI table.
PlciRecord* ActivePlci(uint32_t index, BtApplRecord* owner, uint32_t profileId) {
    PlciRecord& plci = proftest::Plci(index);
    plci.InUse = PLCI_IN_USE;
    plci.State = PLCI_STATE_ACTIVE;
    plci.Owner = owner;
    plci.ProfileId = profileId;
    plci.Outgoing = 1;
    plci.ChannelNumber = 3;
    plci.Nccis = g_tables[index];
    plci.RemoteAddress = proftest::Address(7);
    return &plci;
}

}  // namespace nccitest

using nccitest::Record;

// ---- The PLCI layer

bool Plci_IsActive(uint32_t applId, uint32_t value) {
    const PlciRecord* plci = Plci_FindByValue(value);
    return plci != nullptr && plci->State == PLCI_STATE_ACTIVE && plci->Owner != nullptr &&
           plci->Owner->ApplID == applId;
}

// Takes the lowest empty slot: with 0 and 2 occupied, the NCCI goes into 1. Returns 1 when the
// table is full. The NCCI's Plci must be set, and adding it twice would fill two slots.
uint32_t Plci_AddNcci(NcciRecord* ncci) {
    for (uint32_t i = 0; i < NCCI_COUNT; ++i) {
        if (ncci->Plci->Nccis[i] == nullptr) {
            ncci->Plci->Nccis[i] = ncci;
            return 0;
        }
    }
    return 1;
}

// Clears every slot that holds the NCCI, and does nothing if it has no PLCI or is not in the
// table.
void Plci_RemoveNcci(NcciRecord* ncci) {
    for (uint32_t i = 0; ncci->Plci != nullptr && i < NCCI_COUNT; ++i) {
        if (ncci->Plci->Nccis[i] == ncci) {
            ncci->Plci->Nccis[i] = nullptr;
        }
    }
}

void Plci_QueueDisconnect(PlciRecord* plci) { Record("plci disconnect %#x", plci->Value); }
// The zero product leaves the logged reason unchanged, but still reads the PLCI, so it must not be
// null.
void Plci_DisconnectInd(PlciRecord* plci, uint32_t reason) { Record("plci disconnect-ind %#x", reason + 0 * plci->Value); }
void Plci_QueueRelease(PlciRecord* plci) { Record("plci release %#x", plci->Value); }
PlciRecord* Plci_OfChannel(const void*, uint32_t) { return nullptr; }
void Plci_ChannelClosed(PlciRecord*) {}
int32_t Plci_CmtpConnectCallback(const BdAddr*, L2capChannel*) { return -1; }

// ---- FACILITY and remote statistics

bool Bt_IndProfileConnectB3(NcciRecord* ncci) {
    Record("profile-connect-b3 %#x", ncci->Value);
    return true;
}
uint32_t RemStat_Connect(const BdAddr&, RemStatEvent) {
    Record("remstat %u", 0);
    return 0;
}

// ---- RFCOMM

RfcMux* Rfc_Connect(const BdAddr*, uint32_t* word, uint32_t* status) {
    // Logged before the word is overwritten, so the line shows what the caller passed in. Success
    // replaces it with kRfcWord; failure leaves it as it was.
    Record("rfc connect %u", *word);
    *status = nccitest::Layers().RfcStatus;
    if (*status != 0) {
        return nullptr;
    }
    *word = nccitest::kRfcWord;
    return nccitest::Mux();
}

uint32_t Rfc_AcceptDlc(RfcMux*, uint32_t word, RfcDataReceived dataReceived, RfcModemStatus modemStatus,
                       RfcDataSource dataSource, uint32_t bufferSize, uint32_t refuse) {
    // A refusal shows above the word's low 12 bits: word 0x23 logs 0x23 when refuse is 0 and
    // 0x1023 when it is 1.
    Record("rfc accept %#x", word + refuse * 0x1000);
    auto& layers = nccitest::Layers();
    // Kept even on a refusal, and a later accept replaces them, so one set exists for all DLCs.
    layers.RfcReceived = dataReceived;
    layers.RfcSignals = modemStatus;
    layers.RfcSource = dataSource;
    layers.RfcBufferSize = bufferSize;
    return 0;
}

void Rfc_CloseDlc(RfcMux*, uint32_t word) { Record("rfc close %#x", word); }
void Rfc_KickDlc(RfcMux*, uint32_t) {}
L2capChannel* Rfc_GetL2capChannel(RfcMux*) { return nccitest::CmtpChannel(); }
uint32_t Rfc_GetPortSpeed(RfcMux*, uint32_t) { return nccitest::Layers().PortSpeed; }

uint32_t Rfc_HoldReceive(RfcMux*, uint32_t, uint32_t on) {
    Record("rfc hold %u", on);
    nccitest::Layers().Held = on;
    return 0;
}

// ---- BNEP

BnepConnection* Bnep_Connect(const BdAddr*, const uint8_t*, uint32_t, uint32_t* status, uint32_t role) {
    Record("bnep connect role %u", role);
    *status = nccitest::Layers().BnepStatus;
    return *status == 0 ? nccitest::Bnep() : nullptr;
}

uint32_t Bnep_AnswerConnect(BnepConnection*, uint32_t refuse) {
    Record("bnep answer %u", refuse);
    return 0;
}

uint32_t Bnep_SetCallbacks(BnepConnection*, BnepFrameCallback frameReceived, BnepDataSource dataSource,
                           uint32_t bufferSize, uint32_t refuse) {
    // A refusal logs 0 in place of the buffer size, though the callbacks are stored either way.
    Record("bnep callbacks %u", refuse != 0 ? 0 : bufferSize);
    nccitest::Layers().BnepReceived = frameReceived;
    nccitest::Layers().BnepSource = dataSource;
    return 0;
}

void Bnep_Disconnect(BnepConnection*) { Record("bnep close %u", 0); }
L2capChannel* Bnep_GetL2capChannel(BnepConnection*) { return nccitest::CmtpChannel(); }
void Bnep_Kick(BnepConnection*) {}

// ---- CMTP

uint32_t Cmtp_Connect(const BdAddr*, uint32_t psm, const uint8_t*, uint32_t, L2capChannel** channel) {
    Record("cmtp connect %#x", psm);
    *channel = nccitest::Layers().CmtpResult == 0 ? nccitest::CmtpChannel() : nullptr;
    return nccitest::Layers().CmtpResult;
}

void Cmtp_AnswerConnect(L2capChannel*, uint32_t refuseCode) { Record("cmtp answer %u", refuseCode); }
void Cmtp_Disconnect(L2capChannel*) { Record("cmtp close %u", 0); }

// The session is a running number cast to a pointer, starting at 1 after a reset so that it is not
// null. It must not be dereferenced; Cmtp_DeleteSession turns it back into the number for its log
// line.
CmtpSession* Cmtp_CreateSession(L2capChannel*) {
    ++nccitest::g_sessions;
    Record("cmtp session %u", nccitest::g_sessions);
    return reinterpret_cast<CmtpSession*>(static_cast<uintptr_t>(nccitest::g_sessions));
}

void Cmtp_DeleteSession(CmtpSession* session) {
    Record("cmtp delete %u", static_cast<uint32_t>(reinterpret_cast<uintptr_t>(session)));
}

uint32_t Cmtp_SendMessage(CmtpSession*, uint8_t* message) {
    // The message's first two bytes hold its total length, low byte first: 0x2C, 0x01 gives 300.
    const uint32_t length = message[0] | message[1] << 8;
    nccitest::Layers().CmtpSent.emplace_back(message, message + length);
    // This call takes ownership of the message, so the copy for the test has to be made before the
    // free.
    Msg_CmtpCallbacks().Free(message);
    return 0;
}

// ---- HCRP

uint32_t Hcrp_Connect(HcrpConnection**, const BdAddr*, uint32_t kind, uint32_t remotePsm, uint32_t) {
    // Reports success without writing the caller's connection pointer.
    Record("hcrp connect psm %#x", remotePsm + 0 * kind);
    return HCRP_OK;
}

uint32_t Hcrp_Disconnect(HcrpConnection*, uint32_t kind, uint32_t) {
    Record("hcrp close %u", kind);
    return HCRP_OK;
}

uint32_t Hcrp_FlushQueue(HcrpConnection*, uint32_t, HcrpDataReceived dataReceived, uint32_t) {
    nccitest::Layers().HcrpReceived = dataReceived;
    return HCRP_OK;
}

uint32_t Hcrp_SendData(HcrpConnection*, HcrpDataSource dataSource) {
    // The source is only stored; data moves when the test calls it.
    nccitest::Layers().HcrpSource = dataSource;
    return HCRP_OK;
}

// ---- Headset and HCI pass-through

RfcMux* Hs_Connect(const BdAddr&, uint32_t* word) {
    Record("hs connect %u", *word);
    // The connect attempt yields no mux whatever the arguments.
    return nullptr;
}
void Hs_ReleaseAudio(RfcMux*, uint32_t word) { Record("hs release %#x", word); }
void Hs_DataReady(RfcMux*, uint32_t) {}
bool Hs_AudioConnected(const RfcMux*, uint32_t) { return nccitest::Layers().HsAudioUp; }
HcipState* Hcip_Enter() {
    Record("hcip enter %u", 0);
    // Null unless the test has set HcipEnters.
    return nccitest::Layers().HcipEnters ? nccitest::Hcip() : nullptr;
}
void Hcip_Start(HcipState*, HcipReceive, HcipSource) {}
void Hcip_RequestSend(HcipState*) {}
void Hcip_Leave(HcipState*) { Record("hcip leave %u", 0); }
