// RFCOMM's callbacks: every multiplexer is accepted, each DLC decided on its own; a DLC opened
// here is bound to its PLCI and reported to its NCCI, one the remote opens is offered for the profile of the local record
// that holds its server channel. Test programs that run RFCOMM alone link their own in their place.
#include <initializer_list>

#include "drivers/stack/layer_entries.h"
#include "drivers/stack/msg/ncci.h"
#include "drivers/stack/msg/plci_internal.h"
#include "drivers/stack/msg/profile_records.h"
#include "drivers/stack/rfcomm/rfcomm.h"
#include "drivers/stack/sdp/sdp_database.h"

namespace {

constexpr uint32_t kPlciRfcommRfcRefuse = 1;
constexpr uint32_t kPlciRfcommRfcChannelMask = 0x7F;  // a channel word's server channel

// The RFCOMM profile of the local record that holds the server channel; 0 when none does.
uint32_t ProfileOfServerChannel(uint32_t channel) {
    SdpUuid serviceClass{};
    if (Sdp_FindRecordByChannel(channel, &serviceClass) == 0) {
        return 0;
    }
    for (uint32_t profileId : {2u, 4u, 7u, 13u, 14u, 16u}) {
        const uint32_t uuid = ProfReg_LocalProfileToUuid(profileId);
        if (uuid != 0 && Sdp_UuidEqual(serviceClass, Sdp_Uuid16(static_cast<uint16_t>(uuid))) != 0) {
            return profileId;
        }
    }
    return 0;
}

}  // namespace

// ---- RFCOMM

int Plci_RfcSessionCallback(RfcMux* mux, const BdAddr*) {
    Rfc_AnswerSession(mux, 0);  // each DLC is decided on its own
    return 0;
}

int Plci_RfcConnectCallback(RfcMux* mux, uint32_t word, uint32_t openedHere) {
    const L2capChannel* l2cap = Rfc_GetL2capChannel(mux);
    L2capLink* link = l2cap != nullptr ? l2cap->Link : nullptr;
    if (openedHere != 0) {
        for (uint32_t i = 0; i < PLCI_COUNT; ++i) {
            PlciRecord* plci = Plci_At(i);
            if (plci->InUse != PLCI_FREE && plci->Outgoing != 0 && BdAddr_Equal(plci->RemoteAddress, mux->Address) &&
                (plci->ChannelNumber & kPlciRfcommRfcChannelMask) == (word & kPlciRfcommRfcChannelMask)) {
                plci->Link = link;
                plci->Channel = mux;
                plci->ChannelNumber = word;
                if (plci->ProfileId == 7 || plci->ProfileId == 16) {
                    Hs_StartGateway(plci);  // its NCCI comes up with the audio link
                    return 0;
                }
                break;
            }
        }
        Ncci_LayerConnected(mux, word);  // the NCCI that opened it binds it
        return 0;
    }
    const uint32_t profileId = ProfileOfServerChannel(word & kPlciRfcommRfcChannelMask);
    if (profileId == 0) {
        Rfc_AcceptDlc(mux, word, nullptr, nullptr, nullptr, 0, kPlciRfcommRfcRefuse);
        return 0;
    }
    Plci_IncomingChannel(link, mux->Address, word, mux, profileId, 0);
    return 0;
}

int Plci_RfcDisconnectCallback(RfcMux* mux, uint32_t word, uint32_t reason) {
    Ncci_LayerDisconnected(mux, word, Plci_LayerReason(reason, false));
    PlciRecord* plci = Plci_OfChannel(mux, word);
    if (plci == nullptr) {
        return 0;
    }
    if (plci->ProfileId == 7 || plci->ProfileId == 16) {
        Hs_DlcClosed(mux, word, reason);
        Plci_QueueSimple(plci->InUse == PLCI_RELEASING || plci->Step == PLCI_STEP_RELEASING ? PLCI_EV_RELEASE
                                                                                          : PLCI_EV_DISCONNECT,
                         plci->Value, 0, 0, 0);
    } else {
        Plci_ChannelClosed(plci);
    }
    plci->Link = nullptr;
    plci->Channel = nullptr;
    plci->ChannelNumber = 0;
    return 0;
}
