// The relay between the local applications and the access point, over the connection records.
// An application's messages travel under its registration at the access point; each connection
// (one PLCI and at most one NCCI) has a record whose state follows the messages both ways, and
// whose slots translate the DATA_B3 data handles. Requests for connections the table does not
// know, and indications no application takes, are answered here.
#include "drivers/cip/CapiCodec.h"
#include "drivers/cip/CipCore.h"
#include "drivers/cip/CipEmulation.h"
#include "os/CipMailbox.h"
#include "platform/base/byteorder.h"
#include "platform/base/handle_table.h"

namespace {

// Byte offsets in a CAPI message. The header fills bytes 0 to 7, the address 8 to 11 and the
// parameters start at 12. DATA_B3 requests and indications carry the data field, length and handle
// at 12, 16 and 18, whereas confirmations and responses have the handle at 12.
constexpr ULONG kCipRelayAddressAt = 8, kCipRelayDataAt = 12, kCipRelayDataLengthAt = 16, kDataHandleAt = 18,
                kConfHandleAt = 12, kSelectorAt = 12, kInfoMaskAt = 12;
constexpr USHORT kRejectIgnore = 2;  // CONNECT_RESP and CONNECT_B3_RESP: reject, call ignored
constexpr USHORT kInfoWrongState = 0x2001, kInfoNoPlci = 0x2003, kInfoNoNcci = 0x2004;
constexpr ULONG kDateTimeMask = 0x2;     // LISTEN info mask bit 1: date and time
constexpr USHORT kDateTimeElement = 0x29;
constexpr USHORT kSelectorDtmf = 1, kSelectorSupplementary = 3;
constexpr ULONG kManufacturerDataAt = 24;
constexpr USHORT kReasonLineLost = 0x3301;  // protocol error layer 1

// What a handler sees of the message.
struct Relay {
    PUCHAR message;
    // Parsed once, before the handler runs. A handler that rewrites the raw message by offset
    // leaves these fields as they were received.
    CapiMessageState m;
    USHORT applId;  // the local ApplID
};

using Handler = BOOLEAN (*)(Relay&);

// The header of an answer: the message's ApplID, command, number and address.
VOID Header(UCHAR* out, const UCHAR* in, ULONG length, UCHAR subcommand) {
    // Only the first 12 bytes are filled. The caller has already put the parameters behind them
    // and counted them in the length.
    zeq::WriteLe16(out, static_cast<USHORT>(length));
    CopyBytes(out + 2, in + 2, 4);  // ApplID, command
    // Must follow the copy above, which also brings over the subcommand of the message being
    // answered.
    out[5] = subcommand;
    CopyBytes(out + 6, in + 6, 6);  // message number, address
}

ULONG IndexOf(const CipConnection* record) {
    // Pointer arithmetic on the table: the record must be an element of it, not a copy.
    return static_cast<ULONG>(record - Cip_Core().connections);
}

// The call states as the handlers set them: 1 CONNECT_REQ, 2 its confirmation, 3 CONNECT_IND, 4
// its response, 5 CONNECT_ACTIVE_IND, 6 its response, 7 DISCONNECT_REQ, 8 its confirmation, 9
// DISCONNECT_IND. With a B3 connection: 11 CONNECT_B3_REQ, 12 its confirmation, 13 CONNECT_B3_IND,
// 14 its response, 15 CONNECT_B3_ACTIVE_IND, 16 its response, 17 DISCONNECT_B3_REQ, 18 its
// confirmation, 19 DISCONNECT_B3_IND. The range checks throughout rely on this numbering.
BOOLEAN InCall(ULONG state) {
    return state >= 1 && state <= 19;
}

BOOLEAN Within(ULONG state, ULONG low, ULONG high) {
    return state >= low && state <= high;
}

// One side is enough. The two views part when a call is emulated or was refused by the number
// filter, and the record must not be reused until both sides are done.
BOOLEAN IsConnection(const CipConnection& record) {
    return InCall(record.state) || InCall(record.apState);
}

// With fax state 0 both sides see the same messages. With another value most handlers pass the
// message to Cip_Emulate, and state (application) and apState (access point) may differ.
BOOLEAN Relayed(const CipConnection& record) {
    return record.faxState == 0;
}

// The low word holds controller and PLCI, the high word the NCCI part: address 0x00010101 gives
// 0x0101. PLCI and NCCI addresses can thus be compared with each other.
ULONG PlciOfCipRelay(ULONG address) {
    return address & 0xFFFF;
}

// For steps both sides take together. Handlers that move only one side write state or apState
// directly.
VOID SetState(CipConnection& record, ULONG state) {
    record.state = state;
    record.apState = state;
}

// The first connection record of the application that the predicate takes.
template <class Predicate>
CipConnection* FindRecord(USHORT applId, Predicate take) {
    // Idle records are skipped, so the predicate sees only records with a call on at least one
    // side. If several match, table order decides.
    for (CipConnection& record : Cip_Core().connections) {
        if (record.localApplId == applId && IsConnection(record) && take(record)) {
            return &record;
        }
    }
    return nullptr;
}

CipConnection* ByPlci(const Relay& x) {
    const ULONG plci = PlciOfCipRelay(x.m.address);
    return FindRecord(x.applId, [&](const CipConnection& r) { return PlciOfCipRelay(r.plci) == plci; });
}

// Compares the full address, unlike ByPlci, so it tells apart several B3 connections on one PLCI.
CipConnection* ByNcci(const Relay& x) {
    return FindRecord(x.applId, [&](const CipConnection& r) { return r.ncci == x.m.address; });
}

// A record of the PLCI without a B3 connection (states 5 and 6), else any record of the PLCI.
CipConnection* ByPlciForB3(const Relay& x) {
    const ULONG plci = PlciOfCipRelay(x.m.address);
    CipConnection* idle = FindRecord(x.applId, [&](const CipConnection& r) {
        return PlciOfCipRelay(r.plci) == plci && Within(r.apState, 5, 6);
    });
    // The fallback may return a record that already has a B3 connection or whose call is ending.
    // Callers must look at its state before using it.
    return idle != nullptr ? idle : ByPlci(x);
}

// The application's idle record, else a free record made from one of its records; null when
// every record is in use.
CipConnection* TakeRecord(USHORT applId) {
    CipConnection* model = nullptr;
    for (CipConnection& record : Cip_Core().connections) {
        if (record.localApplId != applId || record.state == static_cast<ULONG>(CipConnState::kFree)) {
            continue;
        }
        // The second test keeps back a record whose call was refused locally but is still ending
        // at the access point; OnDisconnectInd frees it later.
        if (record.state == static_cast<ULONG>(CipConnState::kRegistered) && !InCall(record.apState)) {
            return &record;
        }
        model = &record;
    }
    // Without a model the application has no record at all, so there are no registration values to
    // copy and no free record is taken.
    CipConnection* copy = model != nullptr ? Cip_FreeConnection() : nullptr;
    if (copy == nullptr) {
        return nullptr;
    }
    // Clears whatever the slot held before. The registration values are then copied, but not
    // ownListenNumber, so a pending LISTEN_CONF is still matched by the record that asked.
    Cip_ResetRecord(*copy);
    copy->localApplId = applId;
    copy->remoteApplId = model->remoteApplId;
    copy->maxDataBlocks = model->maxDataBlocks;
    copy->maxDataLength = model->maxDataLength;
    copy->infoMask = model->infoMask;
    copy->listenSent = model->listenSent;
    copy->ownListenSent = model->ownListenSent;
    // Marks the record as taken. Until this is set Cip_FreeConnection would hand out the same one
    // again.
    copy->state = static_cast<ULONG>(CipConnState::kRegistered);
    return copy;
}

// A second B3 connection on the record's PLCI gets a record of its own.
CipConnection* TakeRecordForPlci(const CipConnection& first) {
    CipConnection* record = TakeRecord(first.localApplId);
    if (record != nullptr) {
        record->plci = first.plci;
        record->outgoing = first.outgoing;
        record->b1 = first.b1;
        record->b2 = first.b2;
        record->b3 = first.b3;
        // State 6 is an active call without a B3 connection. The NCCI stays kCipNone until the
        // caller fills it in.
        SetState(*record, 6);
    }
    return record;
}

// The record of a request's connection; a request for a connection the table does not know is
// answered here.
CipConnection* KnownOrRefused(const Relay& x, CipConnection* record) {
    // A null result means the confirmation has already gone out, so the caller just returns FALSE;
    // answering again would confirm one request twice.
    if (record == nullptr) {
        Cip_AnswerRequest(x.message, kCipInfoIllegalIdent);
    }
    return record;
}

VOID MakeCurrent(const CipConnection* record) {
    Cip_Core().current = IndexOf(record);
}

// An indication from the access point no application takes: the core answers it under the
// application's remote ApplID.
BOOLEAN AnswerByCore(Relay& x) {
    // The message carries the local ApplID here. It must be replaced before answering, because the
    // answer's header copies the ApplID from the message.
    if (const CipConnection* record = Cip_FindByLocal(x.applId)) {
        zeq::WriteLe16(x.message + 2, record->remoteApplId);
    }
    Cip_AnswerIndication(x.message);
    // FALSE tells the dispatcher's caller not to pass the indication on to the application.
    return FALSE;
}

// The core's own LISTEN_REQ before the first connection of an application that never listened:
// date and time, no calls.
VOID OwnListen(CipConnection& record, ULONG controller) {
    if (record.listenSent || record.ownListenSent) {
        return;
    }
    // Header and controller take 12 bytes, the info mask and two CIP masks 4 each, and two empty
    // structures 1 each: 26 in all. The zeroed CIP masks are what asks for no calls.
    UCHAR listen[26] = {};
    zeq::WriteLe16(listen, sizeof listen);
    zeq::WriteLe16(listen + 2, record.remoteApplId);
    listen[4] = kCapi20Listen;
    listen[5] = kCapi20Req;
    const USHORT number = Cip_NextMessageNumber();
    zeq::WriteLe16(listen + 6, number);
    // The low seven bits are the controller. After a CONNECT_IND the address also holds a PLCI:
    // 0x0101 gives controller 1.
    zeq::WriteLe32(listen + kCipRelayAddressAt, controller & 0x7F);
    zeq::WriteLe32(listen + kInfoMaskAt, kDateTimeMask);
    // All records of the application are marked, not just this one; otherwise its next call on
    // another record would send a second LISTEN_REQ.
    for (CipConnection& other : Cip_Core().connections) {
        if (other.localApplId == record.localApplId && other.state != 0) {
            other.ownListenSent = TRUE;
            other.listenSent = TRUE;
        }
    }
    // Noted before the request is queued, so that OnListenConf can recognise the confirmation and
    // keep it from the application.
    record.ownListenNumber = number;
    Cip_QueueToAccessPoint(listen, FALSE);
}

}  // namespace

VOID Cip_EndAtAccessPoint(CipConnection& record) {
    // The 12 header and address bytes and one zero byte, the empty additional info structure.
    UCHAR request[13] = {};
    zeq::WriteLe16(request, sizeof request);
    zeq::WriteLe16(request + 2, record.remoteApplId);
    request[4] = kCapi20Disconnect;
    request[5] = kCapi20Req;
    zeq::WriteLe16(request + 6, Cip_NextMessageNumber());
    zeq::WriteLe32(request + kCipRelayAddressAt, record.plci);
    Cip_QueueToAccessPoint(request, FALSE);
    // Only the access point's view moves. The application did not ask for this, so its own state
    // stays with the caller.
    record.apState = 7;
}

namespace {

// ---- data handles

}  // namespace

VOID Cip_PrepareReceiveSlots(CipConnection& record) {
    // Never more than the slots a record has: an application with fewer registered blocks gets
    // only that many, and the slots above stay without a block. The record's NCCI must be set
    // before this call.
    const ULONG blocks = record.maxDataBlocks < kCipDataSlots ? record.maxDataBlocks : kCipDataSlots;
    if (!CipFrame_AllocNcci(record.localApplId, record.ncci, blocks)) {
        return;
    }
    for (ULONG n = 0; n < blocks; ++n) {
        CipReceiveSlot& slot = record.receive[n];
        slot = CipReceiveSlot{};
        slot.block = CipFrame_DataBlock(record.localApplId, record.ncci, n);
        // The message's data field is 32 bits wide, so the application receives a registered
        // handle that stands for the block's address.
        slot.blockHandle = slot.block != nullptr ? zeq::RegisterAddress(slot.block) : 0;
        // A block without a handle could not be named to the application. Clearing it makes
        // OnDataB3Ind pass over the slot.
        if (slot.blockHandle == 0) {
            slot.block = nullptr;
        }
    }
}

namespace {

// Blocks the application sent that never reached the access point are confirmed as not sent.
VOID RefuseWaitingBlocks(CipConnection& record) {
    while (CipQueued* entry = record.waiting.PopFront()) {
        // A waiting block still has the application's own handle, since only SendBlock rewrites
        // it, so the confirmation names the handle the application knows.
        Cip_AnswerRequest(entry->bytes, kInfoWrongState);
        CipQueue::Free(entry);
    }
}

VOID ForgetTransmitSlots(CipConnection& record) {
    for (CipTransmitSlot& slot : record.transmit) {
        slot = CipTransmitSlot{};
    }
    // The count must equal the number of slots in use, so both are cleared together; otherwise
    // later blocks would wait for confirmations that are not coming.
    record.outstanding = 0;
}

// Sends the block with a transmit slot of its own; FALSE when all slots are in use.
BOOLEAN SendBlock(CipConnection& record, PUCHAR request) {
    // Nothing is sent here. TRUE means the request now carries the relay's handle and the caller
    // may pass it on.
    if (record.outstanding >= kCipDataSlots) {
        return FALSE;
    }
    for (CipTransmitSlot& slot : record.transmit) {
        if (!slot.inUse) {
            slot.inUse = TRUE;
            slot.data = zeq::ReadLe32(request + kCipRelayDataAt);
            slot.applHandle = zeq::ReadLe16(request + kDataHandleAt);
            // The mask leaves the emulation bit clear, by which OnDataB3Conf tells relayed blocks
            // from emulated ones. Example: the application sends handle 7 and the counter gives
            // 33; the access point confirms 33, and the slot turns it back into 7.
            slot.relayHandle = ++Cip_Core().relayHandle & (kCipEmulationHandle - 1);
            zeq::WriteLe16(request + kDataHandleAt, slot.relayHandle);
            ++record.outstanding;
            return TRUE;
        }
    }
    return FALSE;
}

VOID SendWaitingBlocks(CipConnection& record) {
    // The condition guarantees a slot for the block taken out, so the result of SendBlock need not
    // be tested. Blocks leave in the order they were queued.
    while (record.outstanding < kCipDataSlots) {
        CipQueued* entry = record.waiting.PopFront();
        if (entry == nullptr) {
            return;
        }
        SendBlock(record, entry->bytes);
        MakeCurrent(&record);
        // A queued block still carries the local ApplID and is passed with TRUE, whereas the
        // requests built in this file with the remote ApplID are passed with FALSE.
        Cip_QueueToAccessPoint(entry->bytes, TRUE);
        CipQueue::Free(entry);
    }
}

// The access point's DATA_B3_IND that cannot be handed over is answered here.
BOOLEAN DropIndication(Relay& x) {
    ++Cip_Core().droppedIndications;
    return AnswerByCore(x);
}

// "DD.MM.YYYY-hh:mm" from the date/time element (year, month, day, hour, minute).
VOID StoreDateText(const CapiStruct* structure) {
    uint32_t length = 0;
    const UCHAR* element = Capi20_StructBody(structure, &length);
    // An element without all five values leaves the previous date text in place.
    if (length < 5) {
        return;
    }
    // The element has a two-digit year, split at 50: 24 becomes 2024 and 99 becomes 1999.
    const unsigned year = element[0] < 50 ? 2000u + element[0] : 1900u + element[0];
    CHAR text[kCipDateTextBytes + kCipFormatReserve];
    Cip_FormatText(text, sizeof text, "%02u.%02u.%04u-%02u:%02u", unsigned{element[2]},
                   unsigned{element[1]}, year, unsigned{element[3]}, unsigned{element[4]});
    CopyBytes(Cip_Core().dateText, text, kCipDateTextBytes);
}

// ---- handlers (local: from an application; AP: from the access point)

BOOLEAN OnConnectReq(Relay& x) {
    CipConnection* record = TakeRecord(x.applId);
    if (record == nullptr) {
        Cip_AnswerRequest(x.message, kInfoNoPlci);
        return FALSE;
    }
    // The record is in a call from here on, so the exit for a failed protocol rewrite has to
    // return it to idle itself.
    SetState(*record, 1);
    // The PLCI is not known until CONNECT_CONF, so the message number is what links that
    // confirmation to this record.
    record->messageNumber = x.m.messageNumber;
    record->outgoing = TRUE;
    record->plci = kCipNone;
    record->b1 = x.m.b1Protocol;
    record->b2 = x.m.b2Protocol;
    record->b3 = x.m.b3Protocol;
    MakeCurrent(record);
    // Queued while the CONNECT_REQ is still held here, so the LISTEN_REQ goes first.
    OwnListen(*record, x.m.address);
    // TRUE from either check stops the request here. The fax check is not made for a call the
    // first one blocked.
    if (Cip_BlockOutgoing(*record, x.m) || Cip_CheckFaxData(*record, x.m)) {
        return FALSE;
    }
    if (const USHORT info = Cip_RewriteFaxProtocols(*record, x.message)) {
        Cip_AnswerRequest(x.message, info);
        Cip_IdleRecord(*record);
        return FALSE;
    }
    Cip_MarkDtmf(*record, x.m.address);
    return TRUE;
}

BOOLEAN OnConnectConf(Relay& x) {
    CipConnection* record = FindRecord(x.applId, [&](const CipConnection& r) {
        return r.apState == 1 && r.messageNumber == x.m.messageNumber;
    });
    // No call is waiting under this number, so the confirmation is not delivered.
    if (record == nullptr) {
        return FALSE;
    }
    record->plci = x.m.address;
    if (x.m.info == 0) {
        SetState(*record, 2);
    } else {
        // The call failed and its record is free for the next one. The confirmation is still
        // forwarded, so that the application learns the reason.
        Cip_IdleRecord(*record);
    }
    return TRUE;
}

BOOLEAN OnConnectInd(Relay& x) {
    for (const CipConnection& record : Cip_Core().connections) {
        // An application that is releasing its registration is not offered new calls; the core
        // rejects them for it.
        if (record.localApplId == x.applId &&
            record.state == static_cast<ULONG>(CipConnState::kReleasing)) {
            return AnswerByCore(x);
        }
    }
    CipConnection* record = TakeRecord(x.applId);
    if (record == nullptr) {
        return AnswerByCore(x);
    }
    SetState(*record, 3);
    record->outgoing = FALSE;
    // An incoming call brings its PLCI with the indication, unlike an outgoing one.
    record->plci = x.m.address;
    MakeCurrent(record);
    OwnListen(*record, x.m.address);
    return !Cip_BlockIncoming(*record, x.m);
}

BOOLEAN OnConnectResp(Relay& x) {
    CipConnection* record = ByPlci(x);
    if (record == nullptr || record->state != 3) {
        return FALSE;
    }
    // Set even for a rejected call: the record has to stay until the DISCONNECT_IND and its
    // response have passed.
    SetState(*record, 4);
    if (x.m.reject != 0) {
        return TRUE;
    }
    record->b1 = x.m.b1Protocol;
    record->b2 = x.m.b2Protocol;
    record->b3 = x.m.b3Protocol;
    // A response has no confirmation that could carry an error. If the protocols cannot be
    // rewritten, the core therefore drops the response and ends the call with its own
    // DISCONNECT_REQ.
    if (Cip_RewriteFaxProtocols(*record, x.message) != 0) {
        Cip_EndAtAccessPoint(*record);
        return FALSE;
    }
    Cip_MarkDtmf(*record, x.m.address);
    return TRUE;
}

BOOLEAN OnConnectActiveInd(Relay& x) {
    CipConnection* record = ByPlci(x);
    // An outgoing call arrives here from 2, an incoming one from 4, or from 3 when its response
    // has not been handled yet.
    if (record == nullptr ||
        !(record->apState == 2 || record->state == 3 || record->state == 4)) {
        return AnswerByCore(x);
    }
    SetState(*record, 5);
    if (Relayed(*record)) {
        Cip_AssignChannel(*record);
        return TRUE;
    }
    return Cip_Emulate(*record, x.message, TRUE);
}

BOOLEAN OnConnectActiveResp(Relay& x) {
    CipConnection* record = ByPlci(x);
    if (record == nullptr || record->state != 5) {
        return FALSE;
    }
    if (!Relayed(*record)) {
        // Only the application's side advances; the access point's state of an emulated call is
        // not tied to this response, which ends here.
        record->state = 6;
        return FALSE;
    }
    SetState(*record, 6);
    return TRUE;
}

BOOLEAN OnDisconnectReq(Relay& x) {
    CipConnection* record = KnownOrRefused(x, ByPlci(x));
    if (record == nullptr) {
        return FALSE;
    }
    const ULONG state = record->state;
    // From these states the call can still be ended, with or without a B3 connection.
    if (Within(state, 2, 6) || Within(state, 11, 19)) {
        SetState(*record, 7);
        return TRUE;
    }
    // The call is already ending. A request that crossed the DISCONNECT_IND goes on, as does a
    // repeated one of a relayed call, and the state is left as it is.
    return state == 9 || Relayed(*record);
}

BOOLEAN OnDisconnectConf(Relay& x) {
    CipConnection* record =
        FindRecord(x.applId, [&](const CipConnection& r) { return PlciOfCipRelay(r.plci) == PlciOfCipRelay(x.m.address) && r.apState == 7; });
    if (record == nullptr) {
        return FALSE;
    }
    // An emulated call whose application did not ask for the end was ended by the core through
    // Cip_EndAtAccessPoint. Its confirmation then moves only apState and is not delivered.
    if (Relayed(*record) || record->state == 7) {
        SetState(*record, 8);
        return TRUE;
    }
    record->apState = 8;
    return FALSE;
}

// Every record of the application's PLCI ends its call; the indication goes on once.
// A call whose CONNECT_CONF has not come yet takes an unknown PLCI's indication, one call only.
BOOLEAN OnDisconnectInd(Relay& x) {
    BOOLEAN forward = FALSE;
    // Set when a record already has this PLCI, so that a call still waiting for its confirmation
    // does not claim an indication meant for another one.
    BOOLEAN placed = ByPlci(x) != nullptr;
    for (CipConnection& record : Cip_Core().connections) {
        if (record.localApplId != x.applId || !IsConnection(record)) {
            continue;
        }
        if (PlciOfCipRelay(record.plci) != PlciOfCipRelay(x.m.address)) {
            // Example: PLCI 0x0201 is in no record and two calls are in state 1. The first in
            // table order takes the PLCI and is ended, the second keeps waiting.
            if (record.state != 1 || placed) {
                continue;
            }
            record.plci = x.m.address;
            placed = TRUE;
        }
        if (record.state == static_cast<ULONG>(CipConnState::kRegistered)) {
            // A call the number filter refused: the access point's side ends here.
            record.apState = static_cast<ULONG>(CipConnState::kRegistered);
            continue;
        }
        if (Within(record.state, 9, 10)) {
            // This end was indicated before: nothing is torn down twice, but a relayed record
            // still lets the indication through.
            forward = forward || Relayed(record);
            continue;
        }
        // Received blocks stay the application's until it answers: its queue may still hold
        // their indications.
        Cip_StopEmulation(record);
        // These confirmations go out before the handler returns and the DISCONNECT_IND is passed
        // on.
        RefuseWaitingBlocks(record);
        SetState(record, 9);
        forward = TRUE;
    }
    return forward ? TRUE : AnswerByCore(x);
}

// Every record of the PLCI whose call was indicated as ended goes idle.
BOOLEAN OnDisconnectResp(Relay& x) {
    BOOLEAN forward = FALSE;
    for (CipConnection& record : Cip_Core().connections) {
        if (record.localApplId != x.applId || record.state != 9 ||
            PlciOfCipRelay(record.plci) != PlciOfCipRelay(x.m.address)) {
            continue;
        }
        // Must be read before Cip_IdleRecord, which sets apState to registered. A call that had
        // already ended at the access point gets no response there.
        forward = forward || record.apState != static_cast<ULONG>(CipConnState::kRegistered);
        // This also releases the receive blocks that OnDisconnectInd left with the application.
        Cip_IdleRecord(record);
    }
    return forward;
}

BOOLEAN OnConnectB3Req(Relay& x) {
    CipConnection* record = KnownOrRefused(x, ByPlciForB3(x));
    if (record == nullptr) {
        return FALSE;
    }
    const ULONG state = record->state;
    if (state == 9) {
        return TRUE;
    }
    if (!Relayed(*record)) {
        return Cip_Emulate(*record, x.message, FALSE);
    }
    // No B3 connection can be started in these states. The request goes on unchanged for the
    // access point to answer, and the record keeps its state.
    if (state != 6 && !Within(state, 11, 19)) {
        record->b3MessageNumber = x.m.messageNumber;
        return Relayed(*record);
    }
    // ByPlciForB3 prefers a record without a B3 connection, so a state from 11 to 19 here means
    // the PLCI has none to spare.
    if (state != 6) {
        record = TakeRecordForPlci(*record);
        if (record == nullptr) {
            Cip_AnswerRequest(x.message, kInfoNoNcci);
            return FALSE;
        }
    }
    record->b3MessageNumber = x.m.messageNumber;
    // The NCCI is assigned by the confirmation. Until then the record is found by PLCI, state 11
    // and message number.
    record->ncci = kCipNone;
    SetState(*record, 11);
    return TRUE;
}

BOOLEAN OnConnectB3Conf(Relay& x) {
    CipConnection* record = FindRecord(x.applId, [&](const CipConnection& r) {
        return PlciOfCipRelay(r.plci) == PlciOfCipRelay(x.m.address) && r.apState == 11 &&
               r.b3MessageNumber == x.m.messageNumber;
    });
    if (record == nullptr) {
        return FALSE;
    }
    // Set before the branches, because the receive slots are allocated under this NCCI.
    record->ncci = x.m.address;
    if (!Relayed(*record)) {
        return Cip_Emulate(*record, x.message, TRUE);
    }
    // Info 1 is only a warning that the protocol parameters were ignored; the connection is still
    // being set up.
    if (x.m.info == 0 || x.m.info == 1) {
        SetState(*record, 12);
        Cip_PrepareReceiveSlots(*record);
    } else {
        record->ncci = kCipNone;
        // Only the B3 connection failed. The call stays active and may try again.
        SetState(*record, 6);
    }
    return TRUE;
}

BOOLEAN OnConnectB3Ind(Relay& x) {
    // The second indication of a B3 connection that switched to T.90.
    if (CipConnection* same = ByNcci(x);
        same != nullptr && Within(same->apState, 13, 16) && same->t90Mark == 1) {
        // The mark runs from 1 (T.90 active indicated) to 2 (second indication passed) and back to
        // 0 with the response. Without it this indication would be taken for a new B3 connection
        // and use another record.
        same->t90Mark = 2;
        return TRUE;
    }
    CipConnection* record = ByPlciForB3(x);
    if (record == nullptr) {
        return AnswerByCore(x);
    }
    const ULONG state = record->apState;
    if (Within(state, 1, 4) || Within(state, 7, 10)) {
        return Relayed(*record) ? TRUE : AnswerByCore(x);
    }
    if (state == 11 && !Relayed(*record)) {
        // The far side of a looped call asked for the B3 connection as the core did: the core's
        // own request brings it.
        return Cip_Emulate(*record, x.message, TRUE);
    }
    // The record found already has a B3 connection, so this one gets its own record on the same
    // PLCI.
    if (Within(state, 11, 19)) {
        record = TakeRecordForPlci(*record);
        if (record == nullptr) {
            return AnswerByCore(x);
        }
    }
    record->ncci = x.m.address;
    // For an emulated call only the access point's side is set here; the application's state
    // follows the emulation.
    record->apState = 13;
    if (!Relayed(*record)) {
        return Cip_Emulate(*record, x.message, TRUE);
    }
    record->state = 13;
    Cip_PrepareReceiveSlots(*record);
    return TRUE;
}

BOOLEAN OnConnectB3Resp(Relay& x) {
    CipConnection* record = ByNcci(x);
    if (record == nullptr) {
        return FALSE;
    }
    if (record->t90Mark == 2 && Within(record->state, 13, 16)) {
        record->t90Mark = 0;
        return TRUE;
    }
    if (!Relayed(*record)) {
        return Cip_Emulate(*record, x.message, FALSE);
    }
    if (record->state == 13) {
        record->state = 14;
    }
    // The access point gets one response per indication. A repeated one finds apState at 14 and
    // stops here.
    if (record->apState != 13) {
        return FALSE;
    }
    record->apState = 14;
    return TRUE;
}

BOOLEAN OnConnectB3ActiveInd(Relay& x) {
    CipConnection* record = ByNcci(x);
    // An outgoing connection comes from 12, an incoming one from 14, or from 13 if its response
    // has not passed yet.
    if (record == nullptr || !Within(record->apState, 12, 14)) {
        return AnswerByCore(x);
    }
    record->apState = 15;
    if (!Relayed(*record)) {
        return Cip_Emulate(*record, x.message, TRUE);
    }
    record->state = 15;
    return TRUE;
}

BOOLEAN OnConnectB3ActiveResp(Relay& x) {
    CipConnection* record = ByNcci(x);
    if (record == nullptr || record->state != 15) {
        return FALSE;
    }
    // Fax states 0 and 1 both let the response through to the access point; above that it concerns
    // only the application's side.
    if (record->faxState <= 1) {
        SetState(*record, 16);
        return TRUE;
    }
    record->state = 16;
    return FALSE;
}

BOOLEAN OnDisconnectB3Req(Relay& x) {
    CipConnection* record = KnownOrRefused(x, ByNcci(x));
    if (record == nullptr) {
        return FALSE;
    }
    switch (record->state) {
        case 11:
        case 14:
            SetState(*record, 17);
            return TRUE;
        case 12:
        case 13:
        case 15:
        case 16:
            if (!Relayed(*record)) {
                return Cip_Emulate(*record, x.message, FALSE);
            }
            SetState(*record, 17);
            return TRUE;
        case 19:
            // Its end is indicated already: the application gets its answer.
            Cip_AnswerRequest(x.message, kInfoWrongState);
            return FALSE;
        default:
            return Relayed(*record);
    }
}

BOOLEAN OnDisconnectB3Conf(Relay& x) {
    CipConnection* record = ByNcci(x);
    if (record == nullptr || record->apState != 17) {
        return FALSE;
    }
    // Both sides are at 17 when the application's own request was forwarded. Otherwise the
    // application did not ask for this end and sees no confirmation.
    if (record->state == 17) {
        SetState(*record, 18);
        return TRUE;
    }
    record->apState = 18;
    return FALSE;
}

BOOLEAN OnDisconnectB3Ind(Relay& x) {
    CipConnection* record = ByNcci(x);
    if (record == nullptr) {
        // The connection may end before its CONNECT_B3_CONF arrived. The record still waiting on
        // this PLCI then takes the NCCI, so that the application's response finds it.
        record = FindRecord(x.applId, [&](const CipConnection& r) {
            return PlciOfCipRelay(r.plci) == PlciOfCipRelay(x.m.address) && r.apState == 11;
        });
        if (record != nullptr) {
            record->ncci = x.m.address;
        }
    }
    if (record == nullptr) {
        return AnswerByCore(x);
    }
    // The whole call is already being cleared and DISCONNECT_REQ is confirmed, so the indication
    // passes without taking the state back to 19.
    if (record->apState == 8) {
        return TRUE;
    }
    if (!Within(record->apState, 11, 18)) {
        return AnswerByCore(x);
    }
    if (!Relayed(*record)) {
        return Cip_Emulate(*record, x.message, TRUE);
    }
    // Received blocks stay the application's until its DISCONNECT_B3_RESP: its queue may still
    // hold their indications.
    Cip_StopEmulation(*record);
    RefuseWaitingBlocks(*record);
    SetState(*record, 19);
    return TRUE;
}

BOOLEAN OnDisconnectB3Resp(Relay& x) {
    CipConnection* record = ByNcci(x);
    if (record == nullptr || !(record->state == 19 || record->state == 9 || record->state == 8)) {
        return FALSE;
    }
    if (record->state == 19) {
        // Has to come before the NCCI is cleared below, since the blocks are released under that
        // NCCI. In states 8 and 9 they are kept until the record goes idle.
        Cip_ReleaseReceiveSlots(*record);
        SetState(*record, 6);
        record->ncci = kCipNone;
        record->t90Mark = 0;
        ForgetTransmitSlots(*record);
    }
    // An emulated B3 connection's end was answered at the access point by the core.
    return Relayed(*record);
}

BOOLEAN OnConnectB3T90ActiveInd(Relay& x) {
    CipConnection* record = ByNcci(x);
    if (record == nullptr) {
        return AnswerByCore(x);
    }
    if (Within(record->apState, 13, 16)) {
        // Announces that the next CONNECT_B3_IND for this NCCI belongs to the same connection.
        record->t90Mark = 1;
        return TRUE;
    }
    return Relayed(*record) ? TRUE : AnswerByCore(x);
}

BOOLEAN OnDataB3Req(Relay& x) {
    CipConnection* record = KnownOrRefused(x, ByNcci(x));
    if (record == nullptr) {
        return FALSE;
    }
    if (!Relayed(*record)) {
        return Cip_Emulate(*record, x.message, FALSE);
    }
    MakeCurrent(record);
    // A block may go straight out only when none is waiting; otherwise it would overtake earlier
    // ones.
    if (record->waiting.IsEmpty() && SendBlock(*record, x.message)) {
        return TRUE;
    }
    // A held-back block gets no confirmation yet. It comes later from the access point, or from
    // RefuseWaitingBlocks if the connection ends first.
    if (CipQueued* entry = CipQueue::Make(x.message, zeq::ReadLe16(x.message), 0)) {
        record->waiting.PushBack(entry);
    } else {
        Cip_AnswerRequest(x.message, kCipInfoBusy);
    }
    return FALSE;
}

BOOLEAN OnDataB3Conf(Relay& x) {
    CipConnection* record = ByNcci(x);
    if (record == nullptr) {
        return FALSE;
    }
    const USHORT handle = zeq::ReadLe16(x.message + kConfHandleAt);
    // This bit marks a block the emulation sent itself, which has no transmit slot here.
    if ((handle & kCipEmulationHandle) != 0) {
        return Cip_Emulate(*record, x.message, TRUE);
    }
    for (CipTransmitSlot& slot : record->transmit) {
        if (slot.inUse && slot.relayHandle == handle) {
            zeq::WriteLe16(x.message + kConfHandleAt, slot.applHandle);
            // The slot is freed, after its handle was read, before the waiting blocks are sent, so
            // that the first of them can take it.
            slot = CipTransmitSlot{};
            --record->outstanding;
            SendWaitingBlocks(*record);
            return TRUE;
        }
    }
    // No slot has this handle, for example after the connection's slots were cleared, so the
    // application hears nothing.
    return FALSE;
}

BOOLEAN OnDataB3Ind(Relay& x) {
    CipConnection* record = ByNcci(x);
    if (record == nullptr) {
        return AnswerByCore(x);
    }
    if (!Relayed(*record)) {
        return Cip_Emulate(*record, x.message, TRUE);
    }
    const USHORT length = zeq::ReadLe16(x.message + kCipRelayDataLengthAt);
    // The receive blocks are sized by the application's registration, so longer data must be
    // dropped rather than copied.
    if (length > record->maxDataLength) {
        return DropIndication(x);
    }
    // Runs before a slot is looked for, so tones are detected even in data that is then dropped
    // for want of a free block.
    Cip_DetectDtmf(*record, x.message + zeq::ReadLe16(x.message), length);
    for (ULONG n = 0; n < kCipDataSlots; ++n) {
        CipReceiveSlot& slot = record->receive[n];
        if (slot.inUse || slot.block == nullptr) {
            continue;
        }
        // The data travels right behind the message.
        CopyBytes(slot.block, x.message + zeq::ReadLe16(x.message), length);
        slot.inUse = TRUE;
        slot.accessPointHandle = zeq::ReadLe16(x.message + kDataHandleAt);
        zeq::WriteLe32(x.message + kCipRelayDataAt, slot.blockHandle);
        // The slot number replaces the access point's handle. Example: handle 0x35 is put into
        // slot 2 and the application sees 2; its response with 2 is turned back into 0x35.
        zeq::WriteLe16(x.message + kDataHandleAt, static_cast<USHORT>(n));
        return TRUE;
    }
    // The message is still unchanged here, so the core's answer names the access point's own
    // handle.
    return DropIndication(x);
}

BOOLEAN OnDataB3Resp(Relay& x) {
    CipConnection* record = ByNcci(x);
    if (record == nullptr) {
        return FALSE;
    }
    if (!Relayed(*record)) {
        return Cip_Emulate(*record, x.message, FALSE);
    }
    const USHORT n = zeq::ReadLe16(x.message + kConfHandleAt);
    // The number comes from the application: it must be in range and belong to a block still held.
    // A second response for the same block stops here.
    if (n >= kCipDataSlots || !record->receive[n].inUse) {
        return FALSE;
    }
    // Done even when the connection has ended, since the application has given the block back in
    // any case.
    record->receive[n].inUse = FALSE;
    zeq::WriteLe16(x.message + kConfHandleAt, record->receive[n].accessPointHandle);
    // After the end's indication the access point has no block left to answer.
    return record->state != 9 && record->state != 19;
}

BOOLEAN OnListenReq(Relay& x) {
    for (CipConnection& record : Cip_Core().connections) {
        if (record.localApplId == x.applId && record.state != 0) {
            // Keeps the mask as the application asked for it. OnInfoInd uses it to withhold date
            // and time from those that did not.
            record.infoMask = x.m.infoMask;
            record.listenSent = TRUE;
        }
    }
    // The core needs the date and time for itself, so the bit is always added: mask 0x10 goes out
    // as 0x12.
    zeq::WriteLe32(x.message + kInfoMaskAt, x.m.infoMask | kDateTimeMask);
    return TRUE;
}

BOOLEAN OnListenConf(Relay& x) {
    for (CipConnection& record : Cip_Core().connections) {
        // Number 0 means that no LISTEN_REQ of the core is pending. A match is cleared at once, so
        // a later confirmation with the same number reaches the application.
        if (record.localApplId == x.applId && record.ownListenNumber != 0 &&
            record.ownListenNumber == x.m.messageNumber) {
            record.ownListenNumber = 0;
            return FALSE;
        }
    }
    return TRUE;
}

BOOLEAN OnInfoReq(Relay& x) {
    CipConnection* record = ByPlci(x);
    // An INFO_REQ can carry further dialled digits, so it passes the same filter as CONNECT_REQ.
    // One that belongs to no known call goes through.
    return record == nullptr || !Cip_BlockOutgoing(*record, x.m);
}

BOOLEAN OnInfoInd(Relay& x) {
    if (x.m.infoNumber != kDateTimeElement) {
        return TRUE;
    }
    StoreDateText(x.m.infoElement);
    const CipConnection* record = Cip_FindByLocal(x.applId);
    if (record != nullptr && (record->infoMask & kDateTimeMask) != 0) {
        return TRUE;
    }
    // The application did not ask for this element, but the access point still expects a response.
    return AnswerByCore(x);
}

BOOLEAN OnFacilityReq(Relay& x) {
    CipConnection* record = ByPlci(x);
    if (x.m.facilitySelector == kSelectorSupplementary) {
        // Call forwarding names the controller: any record of the application tests it.
        CipConnection* owner = record != nullptr ? record : Cip_FindByLocal(x.applId);
        return owner == nullptr || !Cip_BlockOutgoing(*owner, x.m);
    }
    // With a DTMF mode set the emulation handles the tones itself and the access point does not
    // see the request.
    if (record != nullptr && x.m.facilitySelector == kSelectorDtmf && record->dtmfMode != 0) {
        return Cip_Emulate(*record, x.message, FALSE);
    }
    return TRUE;
}

BOOLEAN OnFacilityResp(Relay& x) {
    const CipConnection* record = ByPlci(x);
    // The counterpart of OnFacilityReq: a DTMF response on a record with a DTMF mode set stays
    // here too.
    return record == nullptr || x.m.facilitySelector != kSelectorDtmf || record->dtmfMode == 0;
}

BOOLEAN IsMonitorMessage(const Relay& x) {
    // All three fields have to match; other manufacturer messages are passed through untouched.
    return x.m.manufacturerId == HM_MAKER_MANUFACTURER_ID && x.m.manufacturerClass == 0 &&
           x.m.manufacturerFunction == kCipMonitorFunction;
}

BOOLEAN OnManufacturerReq(Relay& x) {
    if (!IsMonitorMessage(x)) {
        return TRUE;
    }
    Cip_OnMonitorRequest(x.message);
    return FALSE;
}

BOOLEAN OnManufacturerResp(Relay& x) {
    if (!IsMonitorMessage(x)) {
        return TRUE;
    }
    Cip_OnMonitorResponse(x.message);
    return FALSE;
}

// A request on the PLCI of a call the number filter ended: the access point never gave that
// PLCI, so it is answered here (DISCONNECT_REQ 0, others 0x2001).
BOOLEAN AnsweredForBlockedCall(Relay& x) {
    const CipConnection* record = x.m.subcommand == kCapi20Req ? ByPlci(x) : nullptr;
    // State 9 together with an access point side that is merely registered marks a call ended by
    // the filter. In an ordinary ended call both sides are at 9.
    if (record == nullptr || record->state != 9 ||
        record->apState != static_cast<ULONG>(CipConnState::kRegistered)) {
        return FALSE;
    }
    Cip_AnswerRequest(x.message, x.m.command == kCapi20Disconnect ? 0 : kInfoWrongState);
    return TRUE;
}

// The dispatcher drops messages shorter than the minimum. For DATA_B3_REQ it is 18 + 4 = 22 bytes,
// which covers the handle and the flags behind it.
struct HandlerEntry {
    UCHAR command;
    UCHAR subcommand;
    Handler handler;
    ULONG minimum = kCipMinimumMessage;  // the fields the handler reads or writes by offset
};

// DATA_B3 first: it is the most frequent.
constexpr HandlerEntry kHandlers[] = {
    {kCapi20DataB3, kCapi20Req, OnDataB3Req, kDataHandleAt + 4},
    {kCapi20DataB3, kCapi20Conf, OnDataB3Conf, kConfHandleAt + 4},
    {kCapi20DataB3, kCapi20Ind, OnDataB3Ind, kDataHandleAt + 4},
    {kCapi20DataB3, kCapi20Resp, OnDataB3Resp, kConfHandleAt + 2},
    {kCapi20Connect, kCapi20Req, OnConnectReq},
    {kCapi20Connect, kCapi20Conf, OnConnectConf},
    {kCapi20Connect, kCapi20Ind, OnConnectInd},
    {kCapi20Connect, kCapi20Resp, OnConnectResp},
    {kCapi20ConnectActive, kCapi20Ind, OnConnectActiveInd},
    {kCapi20ConnectActive, kCapi20Resp, OnConnectActiveResp},
    {kCapi20Disconnect, kCapi20Req, OnDisconnectReq},
    {kCapi20Disconnect, kCapi20Conf, OnDisconnectConf},
    {kCapi20Disconnect, kCapi20Ind, OnDisconnectInd},
    {kCapi20Disconnect, kCapi20Resp, OnDisconnectResp},
    {kCapi20ConnectB3, kCapi20Req, OnConnectB3Req},
    {kCapi20ConnectB3, kCapi20Conf, OnConnectB3Conf},
    {kCapi20ConnectB3, kCapi20Ind, OnConnectB3Ind},
    {kCapi20ConnectB3, kCapi20Resp, OnConnectB3Resp},
    {kCapi20ConnectB3Active, kCapi20Ind, OnConnectB3ActiveInd},
    {kCapi20ConnectB3Active, kCapi20Resp, OnConnectB3ActiveResp},
    {kCapi20DisconnectB3, kCapi20Req, OnDisconnectB3Req},
    {kCapi20DisconnectB3, kCapi20Conf, OnDisconnectB3Conf},
    {kCapi20DisconnectB3, kCapi20Ind, OnDisconnectB3Ind},
    {kCapi20DisconnectB3, kCapi20Resp, OnDisconnectB3Resp},
    {kCapi20ConnectB3T90Active, kCapi20Ind, OnConnectB3T90ActiveInd},
    {kCapi20Listen, kCapi20Req, OnListenReq, kInfoMaskAt + 4},
    {kCapi20Listen, kCapi20Conf, OnListenConf},
    {kCapi20Info, kCapi20Req, OnInfoReq},
    {kCapi20Info, kCapi20Ind, OnInfoInd},
    {kCapi20Facility, kCapi20Req, OnFacilityReq},
    {kCapi20Facility, kCapi20Resp, OnFacilityResp},
    {kCapi20Manufacturer, kCapi20Req, OnManufacturerReq, kManufacturerDataAt},
    {kCapi20Manufacturer, kCapi20Resp, OnManufacturerResp, kManufacturerDataAt},
};

const HandlerEntry* HandlerOf(UCHAR command, UCHAR subcommand) {
    for (const HandlerEntry& entry : kHandlers) {
        if (entry.command == command && entry.subcommand == subcommand) {
            return &entry;
        }
    }
    return nullptr;
}

BOOLEAN ComesFromAccessPoint(UCHAR subcommand) {
    return subcommand == kCapi20Conf || subcommand == kCapi20Ind;
}

// A local message of an application whose registration is not in place: FALSE when it was
// answered, deferred or dropped here.
BOOLEAN Registered(PUCHAR message, USHORT applId) {
    const CipConnection* record = Cip_FindByLocal(applId);
    if (record == nullptr) {
        // Only a request has a confirmation to carry the error. A response from an unknown
        // application is dropped.
        if (message[5] == kCapi20Req) {
            Cip_AnswerRequest(message, kCipInfoIllegalAppl);
        }
        return FALSE;
    }
    if (record->state == static_cast<ULONG>(CipConnState::kRegistering)) {
        // Held back until the registration is decided, because the relay has no established remote
        // ApplID to send it under yet.
        if (CipQueued* entry = CipQueue::Make(message, zeq::ReadLe16(message), 0)) {
            Cip_Core().deferred.PushBack(entry);
        }
        return FALSE;
    }
    if (record->state == static_cast<ULONG>(CipConnState::kReleasing)) {
        return FALSE;
    }
    // The application's first record is only the starting choice; handlers that find the actual
    // connection set it again.
    MakeCurrent(record);
    return TRUE;
}

}  // namespace

CipConnection* Cip_FindByLocal(USHORT applId) {
    for (CipConnection& record : Cip_Core().connections) {
        // Registering and releasing records count as well, so callers that need a completed
        // registration must check the state. With several records the first in the table is
        // returned.
        if (record.state != static_cast<ULONG>(CipConnState::kFree) && record.localApplId == applId) {
            return &record;
        }
    }
    return nullptr;
}

CipConnection* Cip_FindByRemote(USHORT remoteApplId) {
    for (CipConnection& record : Cip_Core().connections) {
        if (record.state != static_cast<ULONG>(CipConnState::kFree) &&
            record.state != static_cast<ULONG>(CipConnState::kRegistering) &&
            record.remoteApplId == remoteApplId) {
            return &record;
        }
    }
    return nullptr;
}

CipConnection* Cip_FreeConnection() {
    for (CipConnection& record : Cip_Core().connections) {
        // The record is not reserved: the caller must change its state before anyone searches
        // again.
        if (record.state == static_cast<ULONG>(CipConnState::kFree)) {
            return &record;
        }
    }
    return nullptr;
}

VOID Cip_ReleaseReceiveSlots(CipConnection& record) {
    BOOLEAN held = FALSE;
    for (CipReceiveSlot& slot : record.receive) {
        held = held || slot.block != nullptr;
        zeq::ReleaseHandle(slot.blockHandle);
        slot = CipReceiveSlot{};
    }
    // The blocks belong to the NCCI as a whole, so they are given back once, after the handles are
    // released, and only if a slot had one.
    if (held && record.ncci != kCipNone) {
        CipFrame_ReleaseNcci(record.localApplId, record.ncci);
    }
}

VOID Cip_ResetRecord(CipConnection& record) {
    // Queued entries and slots are released first; overwriting the record would lose the only
    // references to them.
    record.waiting.FreeAll();
    Cip_ReleaseReceiveSlots(record);
    record = CipConnection{};
    record.ncci = kCipNone;
    record.plci = kCipNone;
    record.faxChannel = kCipNoFaxChannel;
}

VOID Cip_IdleRecord(CipConnection& record) {
    CipConnection kept = record;
    // The copy gives up the queue, whose entries are freed with the record in Cip_ResetRecord.
    kept.waiting = CipQueue{};
    Cip_ResetRecord(record);
    record.localApplId = kept.localApplId;
    record.remoteApplId = kept.remoteApplId;
    record.maxDataBlocks = kept.maxDataBlocks;
    record.maxDataLength = kept.maxDataLength;
    record.infoMask = kept.infoMask;
    record.listenSent = kept.listenSent;
    record.ownListenSent = kept.ownListenSent;
    // Kept so that the confirmation of the core's LISTEN_REQ is still recognised if the call ends
    // before it arrives.
    record.ownListenNumber = kept.ownListenNumber;
    SetState(record, static_cast<ULONG>(CipConnState::kRegistered));
}

// TRUE means the message, possibly rewritten in place, is to go on to the other side. FALSE means
// it was answered, queued, emulated or dropped here.
BOOLEAN Cip_DispatchCapiMessage(PUCHAR message, BOOLEAN fromAccessPoint) {
    Relay x{message, {}, zeq::ReadLe16(message + 2)};
    if (!fromAccessPoint && !Registered(message, x.applId)) {
        return FALSE;
    }
    // Applications send requests and responses, the access point confirmations and indications.
    if (ComesFromAccessPoint(message[5]) != fromAccessPoint) {
        return FALSE;
    }
    const HandlerEntry* entry = HandlerOf(message[4], message[5]);
    if (entry == nullptr) {
        return TRUE;
    }
    // Checked before parsing, because handlers read and write fixed offsets without testing the
    // length again.
    if (zeq::ReadLe16(message) < entry->minimum) {
        return FALSE;
    }
    Capi20_ParseMessage(&x.m, message);
    // Has to come before the handler: OnDisconnectReq, for one, would forward a request in state 9
    // to an access point that does not know the PLCI.
    if (!fromAccessPoint && AnsweredForBlockedCall(x)) {
        return FALSE;
    }
    return entry->handler(x);
}

namespace {

// An application's B3 connection or call the lost access point carried ends with its indication.
VOID IndicateLost(const CipConnection& record, UCHAR command, ULONG address) {
    UCHAR indication[15] = {};
    // Both have the 2-byte reason at offset 12, which makes 14; DISCONNECT_B3_IND adds one zero
    // byte for its empty protocol structure.
    const ULONG length = command == kCapi20DisconnectB3 ? 15 : 14;
    zeq::WriteLe16(indication, static_cast<USHORT>(length));
    zeq::WriteLe16(indication + 2, record.localApplId);
    indication[4] = command;
    indication[5] = kCapi20Ind;
    zeq::WriteLe32(indication + kCipRelayAddressAt, address);
    zeq::WriteLe16(indication + 12, kReasonLineLost);
    CipFrame_Deliver(indication);
}

BOOLEAN CallNotEnded(const CipConnection& record) {
    // The application must know the PLCI and not have been told of the end yet; a call still
    // waiting for CONNECT_CONF has no address to indicate.
    return InCall(record.state) && record.state != 9 && record.plci != kCipNone;
}

VOID IndicateLostCalls() {
    CipConnection* table = Cip_Core().connections;
    for (ULONG i = 0; i < kCipConnections; ++i) {
        // All B3 connections end before the calls that carry them. State 19 is left out, since its
        // end was indicated already.
        if (CallNotEnded(table[i]) && table[i].ncci != kCipNone && Within(table[i].state, 12, 18)) {
            IndicateLost(table[i], kCapi20DisconnectB3, table[i].ncci);
        }
    }
    for (ULONG i = 0; i < kCipConnections; ++i) {
        if (!CallNotEnded(table[i])) {
            continue;
        }
        IndicateLost(table[i], kCapi20Disconnect, table[i].plci);
        // One indication per PLCI, however many records it has.
        for (ULONG j = i + 1; j < kCipConnections; ++j) {
            if (table[j].localApplId == table[i].localApplId &&
                PlciOfCipRelay(table[j].plci) == PlciOfCipRelay(table[i].plci)) {
                // Example: records 2 and 5 share PLCI 0x0101. Record 2 sends the indication and
                // sets record 5 to 9, so the outer loop skips it.
                table[j].state = 9;
            }
        }
        table[i].state = 9;
    }
}

}  // namespace

VOID Cip_ClearConnections() {
    // Must run before the loop, which wipes the ApplIDs and addresses the indications are built
    // from.
    IndicateLostCalls();
    for (CipConnection& record : Cip_Core().connections) {
        if (Within(record.state, 12, 18)) {
            Cip_StopEmulation(record);
        }
        if (record.state == static_cast<ULONG>(CipConnState::kRegistering) &&
            record.registerHandle != 0) {
            // A registration still under way is completed as refused, so that its caller does not
            // go on waiting.
            CipFrame_CompleteRequest(CipMailbox::kAppl, kCipRequestRefused, record.registerHandle);
        }
        if (record.state == static_cast<ULONG>(CipConnState::kRegistering) ||
            record.state == static_cast<ULONG>(CipConnState::kReleasing)) {
            CipFrame_DropApplication(record.localApplId);
        }
        Cip_ResetRecord(record);
    }
}

VOID Cip_AnswerRequest(const UCHAR* request, USHORT info) {
    UCHAR message[20] = {};
    ULONG length = 14;
    switch (request[4]) {
        case kCapi20DataB3:
            // The application's data handle, then the info.
            zeq::WriteLe16(message + 12, Cip_Word(request, kDataHandleAt));
            zeq::WriteLe16(message + 14, info);
            length = 16;
            break;
        case kCapi20Facility:
            // The info, the selector and an empty parameter structure.
            zeq::WriteLe16(message + 12, info);
            zeq::WriteLe16(message + 14, Cip_Word(request, kSelectorAt));
            // 12 for header and address, 2 for the info, 2 for the selector and 1 zero byte, the
            // empty structure.
            length = 17;
            break;
        default:
            zeq::WriteLe16(message + 12, info);
            break;
    }
    Header(message, request, length, kCapi20Conf);
    CipFrame_Deliver(message);
}

VOID Cip_AnswerIndication(const UCHAR* indication) {
    UCHAR message[20] = {};
    // The shortest response is just header and address, which is what the default case sends.
    ULONG length = 12;
    switch (indication[4]) {
        case kCapi20Connect:
            // Reject, then empty B protocol, connected number, subaddress and additional info.
            zeq::WriteLe16(message + 12, kRejectIgnore);
            length = 18;
            break;
        case kCapi20ConnectB3:
            zeq::WriteLe16(message + 12, kRejectIgnore);
            // The 2-byte reject value and one zero byte, the empty protocol structure, follow the
            // 12 bytes of header and address.
            length = 15;
            break;
        case kCapi20DataB3:
            zeq::WriteLe16(message + 12, Cip_Word(indication, kDataHandleAt));
            length = 14;
            break;
        case kCapi20Facility:
            zeq::WriteLe16(message + 12, Cip_Word(indication, kSelectorAt));
            length = 15;
            break;
        default:
            break;
    }
    Header(message, indication, length, kCapi20Resp);
    Cip_QueueToAccessPoint(message, FALSE);
}
