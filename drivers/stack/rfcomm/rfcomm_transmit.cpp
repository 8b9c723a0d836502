// RFCOMM sending: the transmit pull (control frames first, then the open DLCs round-robin) and the
// data frames cut from a DLC's transmit buffer.
#include "drivers/stack/l2cap/l2cap_upper.h"
#include "drivers/stack/rfcomm/rfcomm_internal.h"
#include "os/StackLock.h"
#include "platform/base/handle_table.h"

namespace {

int ReleaseTxBuffer(PVOID owner) {
    auto* buffer = static_cast<RfcTxBuffer*>(owner);
    if (Bt_InterlockedSub(&buffer->References, 1) == 1) {
        Os_Free(buffer);
    }
    return 0;
}

// The DLC lets go of its buffer (packets cut from it keep it).
void DropTxBuffer(RfcDlc* dlc) {
    if (dlc->Tx != nullptr) {
        ReleaseTxBuffer(dlc->Tx);
    }
    dlc->Tx = nullptr;
    dlc->TxRemaining = 0;
    dlc->TxOffset = 0;
    dlc->TxFrames = 0;
}

// A new buffer from the data source: the data, then one FCS slot for every frame of up to N1
// bytes it is cut into. False when the source has nothing.
bool FillTxBuffer(RfcMux* mux, RfcDlc* dlc) {
    const uint32_t size = dlc->BufferSize;
    const uint32_t n1 = dlc->N1;
    if (dlc->DataSource == nullptr || size == 0 || n1 == 0) {
        return false;
    }
    const uint32_t slots = (size + n1 - 1) / n1;
    auto* buffer = static_cast<RfcTxBuffer*>(Os_Alloc(offsetof(RfcTxBuffer, Data) + size + slots));
    if (buffer == nullptr) {
        return false;
    }
    buffer->References = 1;
    buffer->N1 = n1;
    buffer->Fill = dlc->DataSource(mux, Rfc_Word(dlc), buffer->Data);
    if (buffer->Fill == 0 || buffer->Fill > size) {
        Os_Free(buffer);
        return false;
    }
    dlc->Tx = buffer;
    dlc->TxRemaining = buffer->Fill;
    dlc->TxOffset = 0;
    dlc->TxFrames = 0;
    return true;
}

bool MaySend(const RfcMux* mux, const RfcDlc* dlc) {
    if ((dlc->MscFlags & 3) == 0 || mux->FlowStopped != 0) {
        return false;
    }
    return dlc->CreditMode != 0 ? dlc->TxCredits > 0 : (dlc->RemoteSignals & RFC_V24_FC) == 0;
}

// The next UIH frame of the DLC: header in the packet's header area, the data slice, then its FCS
// slot.
BtPacket* CutFrame(RfcMux* mux, RfcDlc* dlc) {
    if (!MaySend(mux, dlc) || (dlc->TxRemaining == 0 && !FillTxBuffer(mux, dlc))) {
        return nullptr;
    }
    RfcTxBuffer* buffer = dlc->Tx;
    const uint32_t length = dlc->TxRemaining < buffer->N1 ? dlc->TxRemaining : buffer->N1;
    BtPacket* packet = Bt_AllocPacket();
    if (packet == nullptr) {
        return nullptr;
    }
    uint8_t* header = Bt_PrependHeader(packet, 2 + Rfc_LengthSize(length));
    header[0] = Rfc_Address(dlc->Dlci, Rfc_Initiator(mux));
    header[1] = RFC_UIH;
    Rfc_PutLength(header + 2, length);
    uint8_t* fcs = buffer->Data + buffer->Fill + dlc->TxFrames;
    *fcs = Rfc_Fcs(header, 2);
    packet->first = {length, buffer->Data + dlc->TxOffset};
    packet->second = {1, fcs};
    Bt_InterlockedAdd(&buffer->References, 1);
    packet->owner = buffer;
    packet->release = ReleaseTxBuffer;
    if (dlc->CreditMode != 0) {
        Bt_InterlockedSub(&dlc->TxCredits, 1);
    }
    dlc->TxOffset += length;
    dlc->TxRemaining -= length;
    dlc->TxFrames += 1;
    if (dlc->TxRemaining == 0) {
        DropTxBuffer(dlc);
    }
    return packet;
}

BtPacket* NextDataFrame(RfcMux* mux, RfcDlc* dlc) {
    if (Bt_InterlockedSetOne(&dlc->Busy) != 0) {
        return nullptr;
    }
    BtPacket* packet = CutFrame(mux, dlc);
    Bt_InterlockedExchange(&dlc->Busy, 0);
    return packet;
}

}  // namespace

void Rfc_FreeTxBuffer(RfcDlc* dlc) {
    if (dlc->Busy == 0) {
        DropTxBuffer(dlc);
    }
}

void Rfc_Kick(RfcMux* mux) {
    if (mux->Channel != nullptr) {
        L2cap_KickTransmit(mux->Channel);
    }
}

void Rfc_TransmitPull(L2capChannel* channel, BtPacket** packet) {
    CStackLockScope lock;  // L2CAP pulls with one level of the lock released
    RfcMux* mux = Rfc_MuxOfChannel(channel);
    if (mux == nullptr) {
        return;
    }
    ULONG word = 0;
    ULONG actual = 0;
    if (mux->ControlQueue.magic == kOsTagQueue &&
        Os_ReceiveFromQueue(&mux->ControlQueue, &word, 1, &actual, 0) == kOsOk) {
        *packet = static_cast<BtPacket*>(zeq::ResolveHandle(word));
        zeq::ReleaseHandle(word);
        return;
    }
    for (uint32_t tries = 0; tries < RFC_DLCIS - RFC_FIRST_USER_DLCI; ++tries) {
        RfcDlc* dlc = &mux->Dlcs[mux->NextDlc];
        mux->NextDlc = mux->NextDlc + 1 == RFC_DLCIS ? RFC_FIRST_USER_DLCI : mux->NextDlc + 1;
        if (dlc->State != RfcDlcState::Open) {
            continue;
        }
        BtPacket* frame = NextDataFrame(mux, dlc);
        if (dlc->State == RfcDlcState::Closed) {  // closed by its data source meanwhile
            Rfc_ResetDlc(mux, dlc);
        } else if (dlc->DiscWanted != 0 && dlc->TxRemaining == 0) {
            Rfc_SendDisc(mux, dlc);  // queued behind the last frame, which goes now
        }
        if (frame != nullptr) {
            *packet = frame;
            return;
        }
    }
}
