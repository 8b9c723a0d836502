#pragma once
// The NCCI layer alone: the fake CAPI core, registry and output of profile_core_fakes.h (the
// application slots with their NCCI records and data areas), PLCI records found by value, and
// fake profile layers that record each call in Calls() and keep the callbacks the NCCI handed
// them, so that a test pulls sends and delivers received data as the layer would. No test
// framework: the fuzzer links them too.
#include <cstdint>
#include <string>
#include <vector>

#include "drivers/stack/bnep/bnep.h"
#include "drivers/stack/hcrp/hcrp.h"
#include "drivers/stack/profiles/hcip.h"
#include "drivers/stack/msg/tests/profile_core_fakes.h"
#include "drivers/stack/rfcomm/rfcomm.h"

namespace nccitest {

using appltest::Bytes;

struct FakeLayers {
    // What the layers answer.
    uint32_t RfcStatus = 0;     // Rfc_Connect: 0 opens, else its status
    uint32_t BnepStatus = 0;    // Bnep_Connect
    uint32_t CmtpResult = 0;    // Cmtp_Connect
    uint32_t PortSpeed = 9600;  // Rfc_GetPortSpeed
    bool HcipEnters = false;    // Hcip_Enter hands out the pass-through's state
    bool HsAudioUp = false;     // Hs_AudioConnected: the headset's SCO link is up
    // The callbacks the NCCI handed them.
    RfcDataReceived RfcReceived = nullptr;
    RfcModemStatus RfcSignals = nullptr;
    RfcDataSource RfcSource = nullptr;
    uint32_t RfcBufferSize = 0;
    BnepFrameCallback BnepReceived = nullptr;
    BnepDataSource BnepSource = nullptr;
    HcrpDataReceived HcrpReceived = nullptr;
    HcrpDataSource HcrpSource = nullptr;
    uint32_t Held = 0;           // Rfc_HoldReceive's state
    std::vector<Bytes> CmtpSent;  // messages handed to Cmtp_SendMessage
};
FakeLayers& Layers();

// The objects the fake layers hand out.
RfcMux* Mux();
BnepConnection* Bnep();
HcrpConnection* Hcrp();
L2capChannel* CmtpChannel();
HcipState* Hcip();
inline constexpr uint32_t kRfcWord = 0x23;  // the channel word Rfc_Connect names the DLC with

// The PLCI records' NCCI tables (the fake PLCIs of profile_core_fakes.h have none of their own).
void ResetLayers();
// PLCI index i in use, active and owned by the registered application.
PlciRecord* ActivePlci(uint32_t index, BtApplRecord* owner, uint32_t profileId);

}  // namespace nccitest
