// The NCCI event processor: one event of "NM_QUEUE" per call, on the stack thread and outside the
// stack lock; it alone changes NCCI states and sends the B3 messages.
#include "drivers/stack/layer_entries.h"
#include "drivers/stack/msg/appl_registry.h"
#include "drivers/stack/msg/btmsg_builders.h"
#include "drivers/stack/msg/facility.h"
#include "drivers/stack/msg/msg_interface.h"
#include "drivers/stack/msg/ncci_internal.h"
#include "drivers/stack/msg/plci.h"
#include "drivers/stack/stack_utils.h"
#include "os/StackLock.h"
#include "platform/base/trace.h"

namespace {

const zeq::TraceTag kNcciEventsTag("ncci");

// Only indications take a new number, cut to 16 bits; confirmations repeat the number of the
// request they answer.
uint16_t NextNumber() { return static_cast<uint16_t>(Bt_NextId()); }

void SendConnectB3Conf(uint32_t applId, uint16_t number, uint32_t address, uint32_t info) {
    BtMsgRecord record;
    BtMsg_CONNECT_B3_CONF(&record, static_cast<uint16_t>(applId), number, address, static_cast<BtInfo>(info));
    Bt_SendToApplication(&record);
}

void SendDisconnectB3Conf(uint32_t applId, uint16_t number, uint32_t address, uint32_t info) {
    BtMsgRecord record;
    BtMsg_DISCONNECT_B3_CONF(&record, static_cast<uint16_t>(applId), number, address, static_cast<BtInfo>(info));
    Bt_SendToApplication(&record);
}

void SendDisconnectB3Ind(const NcciRecord* ncci, uint32_t reason) {
    BtMsgRecord record;
    BtMsg_DISCONNECT_B3_IND(&record, static_cast<uint16_t>(ncci->ApplId), NextNumber(), ncci->Value,
                            static_cast<uint16_t>(reason));
    Bt_SendToApplication(&record);
}

// DISCONNECT_B3_IND_SENT is left out on purpose: Disconnected tests this first, so a second end
// reported for the same NCCI does nothing.
bool IsLive(uint32_t state) {
    return state == NCCI_STATE_CONNECT_B3_IND_SENT || state == NCCI_STATE_CONNECTING || state == 3 ||
           state == NCCI_STATE_DISCONNECT_B3_REQ_TAKEN || state == NCCI_STATE_ACTIVE;
}

// States in which received data still reaches the application: up, or its disconnection asked
// for but not yet indicated.
bool ReceivesData(uint32_t state) {
    return state == 3 || state == NCCI_STATE_DISCONNECT_B3_REQ_TAKEN || state == NCCI_STATE_ACTIVE;
}

// Events are processed outside the stack lock, while the held frames and the pending mask change
// under it, so both are read together here.
bool DataOnItsWay(const NcciRecord* ncci) {
    CStackLockScope lock;
    return Ncci_DataOnItsWay(ncci);
}

// NCCIs of the PLCI other than `except` in states 1-4 or 6; those in state 5 are freed.
bool PlciHasLiveNccis(const PlciRecord* plci, const NcciRecord* except) {
    // This is a sweep as well as a test: an NCCI whose disconnection was indicated is freed
    // without waiting for its DISCONNECT_B3_RESP. With `except` null that can include the record
    // the caller is working on.
    bool live = false;
    for (uint32_t i = 0; i < NCCI_COUNT; ++i) {
        NcciRecord* ncci = Ncci_At(i);
        if (ncci == nullptr || ncci == except || ncci->InUse != NCCI_IN_USE || ncci->Plci != plci) {
            continue;
        }
        if (ncci->State == NCCI_STATE_DISCONNECT_B3_IND_SENT) {
            Ncci_Free(ncci);
        } else if (IsLive(ncci->State)) {
            live = true;
        }
    }
    return live;
}

// The NCCI of a response (by index) when the sender owns it.
NcciRecord* OwnedByIndex(const NcciEvent& event) {
    // Responses carry the record's 0-based index in Target, unlike requests, which carry the whole
    // NCCI value. The callers drop a null result silently, since a response has no confirmation.
    NcciRecord* ncci = Ncci_At(event.Target);
    return ncci != nullptr && ncci->InUse == NCCI_IN_USE && Ncci_OwnedBy(ncci, event.ApplId) ? ncci : nullptr;
}

// The record an NCCI value's number (bits 16-31) names, in use or not; null outside 1..25.
NcciRecord* RecordOfNumber(uint32_t value) {
    // The number is 1-based: 0x00030001 gives 3 and so Ncci_At(2), while a value below 0x10000
    // gives 0 and is refused. Callers still have to compare the whole value, as the low bits are
    // ignored here.
    const uint32_t number = value >> 16;
    return number >= 1 && number <= NCCI_COUNT ? Ncci_At(number - 1) : nullptr;
}

// ---- Kinds

void ConnectB3Req(const NcciEvent& event) {
    // The refusals confirm with the PLCI value from the request because no NCCI exists yet; only
    // the successful confirmation carries the new NCCI value.
    PlciRecord* plci = Plci_FindByValue(event.Target);
    if (plci == nullptr || !Plci_IsActive(event.ApplId, event.Target)) {
        SendConnectB3Conf(event.ApplId, event.Number, event.Target, NCCI_INFO_ILLEGAL_IDENT);
        return;
    }
    NcciRecord* ncci = Ncci_Take(plci, event.ApplId);
    if (ncci == nullptr) {
        SendConnectB3Conf(event.ApplId, event.Number, event.Target, NCCI_INFO_NO_NCCI);
        return;
    }
    ncci->State = NCCI_STATE_CONNECTING;
    // Confirmed before the channel is opened, so the application knows the NCCI value before any
    // indication names it. A failed opening is therefore reported by DISCONNECT_B3_IND, and the
    // record stays taken until the response or a PLCI sweep frees it.
    SendConnectB3Conf(event.ApplId, event.Number, ncci->Value, 0);
    uint32_t reason = 0;
    if (!Ncci_OpenChannel(ncci, &reason)) {
        ncci->State = NCCI_STATE_DISCONNECT_B3_IND_SENT;
        SendDisconnectB3Ind(ncci, reason);
    }
}

void ConnectB3Resp(const NcciEvent& event) {
    NcciRecord* ncci = OwnedByIndex(event);
    // Only the first response counts: it moves the state on, so a repeated one cannot accept the
    // channel twice.
    if (ncci == nullptr || ncci->State != NCCI_STATE_CONNECT_B3_IND_SENT) {
        return;
    }
    ncci->State = NCCI_STATE_CONNECTING;
    Ncci_AcceptChannel(ncci);
}

void DisconnectB3Req(const NcciEvent& event) {
    NcciRecord* ncci = RecordOfNumber(event.Target);
    // Ownership and the full value are checked only on a record in use. A number that names a free
    // record passes this test and is then ignored without a confirmation.
    if (ncci == nullptr || (ncci->InUse == NCCI_IN_USE && (ncci->Value != event.Target ||
                                                           !Ncci_OwnedBy(ncci, event.ApplId)))) {
        SendDisconnectB3Conf(event.ApplId, event.Number, event.Target, NCCI_INFO_ILLEGAL_IDENT);
        return;
    }
    if (ncci->InUse != NCCI_IN_USE) {
        return;
    }
    uint32_t info = NCCI_INFO_WRONG_STATE;
    if (ncci->State == NCCI_STATE_CONNECT_B3_IND_SENT || ncci->State == NCCI_STATE_CONNECTING || ncci->State == 3 ||
        ncci->State == NCCI_STATE_ACTIVE) {
        // The request is confirmed with info 0 whatever Ncci_CloseChannel returns; only the state
        // depends on it. Both outcomes leave the NCCI live, so a later NCCI_EV_DISCONNECTED is
        // still handled.
        if (Ncci_CloseChannel(ncci)) {
            ncci->State = NCCI_STATE_DISCONNECT_B3_REQ_TAKEN;
        }
        info = 0;
    }
    SendDisconnectB3Conf(event.ApplId, event.Number, ncci->Value, info);
}

void DisconnectB3Resp(const NcciEvent& event) {
    NcciRecord* ncci = OwnedByIndex(event);
    if (ncci != nullptr && ncci->State == NCCI_STATE_DISCONNECT_B3_IND_SENT) {
        Ncci_Free(ncci);
    }
}

void Offer(const NcciEvent& event) {
    PlciRecord* plci = Plci_FindByValue(event.Target);
    if (plci == nullptr) {
        return;
    }
    // A PLCI without an owner has no application to ask and is treated like a lack of free NCCIs:
    // the PLCI itself is disconnected.
    NcciRecord* ncci = plci->Owner != nullptr ? Ncci_Take(plci, plci->Owner->ApplID) : nullptr;
    if (ncci == nullptr) {
        Plci_DisconnectInd(plci, 0);
        return;
    }
    ncci->Link = plci->Link;
    ncci->Channel = plci->Channel;
    ncci->State = NCCI_STATE_CONNECT_B3_IND_SENT;
    BtMsgRecord record;
    BtMsg_CONNECT_B3_IND(&record, static_cast<uint16_t>(ncci->ApplId), NextNumber(), ncci->Value);
    Bt_SendToApplication(&record);
}

// Called once the NCCI is already ACTIVE, hence the `other != ncci` test; without it the answer
// would always be false.
bool IsOnlyActive(const NcciRecord* ncci) {
    for (uint32_t i = 0; i < NCCI_COUNT; ++i) {
        const NcciRecord* other = Ncci_At(i);
        if (other != nullptr && other != ncci && other->InUse == NCCI_IN_USE && other->Plci == ncci->Plci &&
            other->State == NCCI_STATE_ACTIVE) {
            return false;
        }
    }
    return true;
}

void Connected(NcciRecord* ncci) {
    if (ncci->State != NCCI_STATE_CONNECTING) {
        return;
    }
    ncci->State = NCCI_STATE_ACTIVE;
    BtMsgRecord record;
    BtMsg_CONNECT_B3_ACTIVE_IND(&record, static_cast<uint16_t>(ncci->ApplId), NextNumber(), ncci->Value);
    Bt_SendToApplication(&record);
    // Further NCCIs on the same PLCI stop here: the profile is told, and an outgoing connection
    // recorded, only when no other one is active.
    if (!IsOnlyActive(ncci)) {
        return;
    }
    PlciRecord* plci = ncci->Plci;
    if (!Bt_IndProfileConnectB3(ncci)) {
        Plci_QueueDisconnect(plci);
    } else if (plci->Outgoing != 0) {
        RemStat_Connect(plci->RemoteAddress, nullptr);
    }
}

// Can run twice for one NCCI. If received data is still on its way, the first run only notes the
// reason and leaves the state alone, so that Received keeps indicating data. Ncci_ReceiveTaken
// queues the event again once nothing is held or pending, and that run does the reporting.
void Disconnected(NcciRecord* ncci, uint32_t reason) {
    const uint32_t state = ncci->State;
    if (!IsLive(state)) {
        return;
    }
    if (ReceivesData(state) && DataOnItsWay(ncci)) {
        // What the peer sent before it closed reaches the application first (held frames as
        // blocks come back), also when the application or the PLCI is closing meanwhile.
        ncci->DueReason = reason + 1;
        return;
    }
    ncci->DueReason = 0;
    // The state changes before the sends are confirmed because Ncci_TakeTxData hands out nothing
    // in this state. The application then gets its outstanding DATA_B3_CONF messages ahead of the
    // indication.
    ncci->State = NCCI_STATE_DISCONNECT_B3_IND_SENT;
    Ncci_ConfirmQueuedSends(ncci);
    SendDisconnectB3Ind(ncci, reason);
    if (ncci->SharedLink == 0) {
        // Tests the state read on entry, as ncci->State is already overwritten. An NCCI that ends
        // while still being set up has not been announced by Connected, so it is announced here
        // first, and its end follows only if that succeeds.
        if (state == NCCI_STATE_CONNECT_B3_IND_SENT || state == NCCI_STATE_CONNECTING) {
            if (Bt_IndProfileConnectB3(ncci)) {
                Bt_IndProfileDisconnect(ncci->Value, reason);
            }
        } else {
            Bt_IndProfileDisconnect(ncci->Value, reason);
        }
    }
    if (ncci->PlciDisconnect != 0) {
        ncci->PlciDisconnect = 0;
        // Read out first because PlciHasLiveNccis frees this very NCCI, which is now in
        // DISCONNECT_B3_IND_SENT; `ncci` must not be used after that call. With two NCCIs closing,
        // the first finds the other live and queues nothing, and the second queues the release.
        PlciRecord* plci = ncci->Plci;
        if (!PlciHasLiveNccis(plci, nullptr)) {
            Plci_QueueRelease(plci);
        }
    }
}

void DataB3Req(const NcciEvent& event) {
    NcciRecord* ncci = RecordOfNumber(event.Target);
    // Used for refusals only. Accepted data is confirmed later, by NCCI_EV_SENT or by
    // Ncci_ConfirmQueuedSends at disconnection.
    auto confirm = [&](uint32_t info) {
        BtMsgRecord record;
        BtMsg_DATA_B3_CONF(&record, event.ApplId, event.Number, event.Target, event.Handle, static_cast<BtInfo>(info));
        Bt_SendToApplication(&record);
    };
    if (ncci == nullptr) {
        confirm(NCCI_INFO_ILLEGAL_IDENT);
        return;
    }
    if (ncci->InUse != NCCI_IN_USE) {
        return;
    }
    if (ncci->Value != event.Target || !Ncci_OwnedBy(ncci, event.ApplId)) {
        confirm(NCCI_INFO_ILLEGAL_IDENT);
        return;
    }
    if (ncci->State != NCCI_STATE_ACTIVE) {
        confirm(NCCI_INFO_WRONG_STATE);
        return;
    }
    if (event.Length > ncci->BlockSize) {
        confirm(NCCI_INFO_DATA_TOO_LONG);
        return;
    }
    for (uint32_t i = 0; i < NCCI_SEND_ENTRIES; ++i) {
        NcciSendEntry& entry = ncci->Send[i];
        if (entry.InUse == 0) {
            // The entry is filled before its index is queued, since Ncci_TakeTxData reads it from
            // there. The values are positional and must follow the field order of NcciSendEntry.
            entry = {1, event.Number, event.Value, event.Length, event.Handle};
            Ncci_QueueSend(ncci, i);
            Ncci_StartSend(ncci);
            return;
        }
    }
    confirm(NCCI_INFO_QUEUE_FULL);
}

void Received(NcciRecord* ncci, const NcciEvent& event) {
    if (!ReceivesData(ncci->State)) {
        Ncci_FreeReceiveHandle(ncci, event.Handle);
    } else {
        BtMsgRecord record;
        // The block's index goes out as the data handle and returns in DATA_B3_RESP; until then
        // the block stays marked as being with the application.
        BtMsg_DATA_B3_IND(&record, static_cast<uint16_t>(ncci->ApplId), NextNumber(), ncci->Value,
                          ncci->Receive[event.Handle].Handle,
                          static_cast<uint16_t>(ncci->Receive[event.Handle].Length), event.Handle);
        Bt_SendToApplication(&record);
    }
    // Clears only the pending bit. If the channel's end was waiting for this block, and no frame
    // is held, this queues the postponed disconnection.
    Ncci_ReceiveTaken(ncci, event.Handle);
}

void DataB3Resp(const NcciEvent& event) {
    NcciRecord* ncci = OwnedByIndex(event);
    // The handle comes from the application and becomes a shift count and block index. With a
    // window of 7, only 0 to 6 pass.
    if (ncci == nullptr || event.Handle >= ncci->Window) {
        return;
    }
    // Blocks may still come back after the disconnection was indicated, until the record is freed.
    if (ReceivesData(ncci->State) || ncci->State == NCCI_STATE_DISCONNECT_B3_IND_SENT) {
        Ncci_FreeReceiveHandle(ncci, event.Handle);
    }
}

void DisconnectPlci(const NcciEvent& event) {
    PlciRecord* plci = Plci_FindByValue(event.Target);
    if (plci == nullptr) {
        return;
    }
    for (uint32_t i = 0; i < NCCI_COUNT; ++i) {
        NcciRecord* ncci = Ncci_At(i);
        if (ncci != nullptr && ncci->InUse == NCCI_IN_USE && ncci->Plci == plci && IsLive(ncci->State)) {
            // Marks each live NCCI so that Disconnected releases the PLCI when the last of them
            // ends.
            ncci->PlciDisconnect = 1;
            // One whose channel is gone already is reported once its held frames are out.
            if (ncci->DueReason == 0) {
                Ncci_CloseChannel(ncci);
            }
        }
    }
    // With nothing live no Disconnected will follow, so the release is queued here.
    if (!PlciHasLiveNccis(plci, nullptr)) {
        Plci_QueueRelease(plci);
    }
}

// The NCCI in use an event names by value.
NcciRecord* ByValue(const NcciEvent& event) { return Ncci_FindByValue(event.Target); }

}  // namespace

// Returns 1 whenever an event was taken, even one that was then dropped; 0 means the queue was
// empty.
uint32_t Ncci_ProcessEvent() {
    NcciEvent event{};
    if (!Ncci_TakeEvent(&event)) {
        return 0;
    }
    switch (event.Kind) {
        case NCCI_EV_CONNECT_B3_REQ: ConnectB3Req(event); break;
        case NCCI_EV_CONNECT_B3_RESP: ConnectB3Resp(event); break;
        case NCCI_EV_ACTIVE_RESP: break;
        case NCCI_EV_DISCONNECT_B3_REQ: DisconnectB3Req(event); break;
        case NCCI_EV_DISCONNECT_B3_RESP: DisconnectB3Resp(event); break;
        case NCCI_EV_OFFER: Offer(event); break;
        case NCCI_EV_DATA_B3_REQ: DataB3Req(event); break;
        case NCCI_EV_DATA_B3_RESP: DataB3Resp(event); break;
        case NCCI_EV_DISCONNECT_PLCI: DisconnectPlci(event); break;
        default:
            // The kinds above look up their own target, a PLCI value, an index or a request's NCCI
            // value. The rest name an NCCI by value, and one freed since the event was queued is
            // no longer found.
            if (NcciRecord* ncci = ByValue(event)) {
                switch (event.Kind) {
                    case NCCI_EV_CONNECTED: Connected(ncci); break;
                    case NCCI_EV_DISCONNECTED: Disconnected(ncci, event.Value); break;
                    // Finished after its entry was taken: confirmed in any state, so that the CAPI
                    // core frees its parked copy.
                    case NCCI_EV_SENT: Ncci_SendDataConf(ncci, event.Number, event.Handle, event.Value); break;
                    case NCCI_EV_RECEIVED: Received(ncci, event); break;
                    case NCCI_EV_MODEM_STATUS: Ncci_SendModemStatus(ncci, event.Value); break;
                    default: break;
                }
            } else {
                ZEQ_TRACE(kNcciEventsTag, "event %u for NCCI %#x dropped", event.Kind, event.Target);
            }
            break;
    }
    return 1;
}
