// CMTP's receiving side: the segments of an L2CAP payload, reassembled per block into whole
// CAPI messages. A block goes up only when exactly its message and, for DATA_B3 REQ and IND,
// its data arrived; anything else discards it, so no byte is announced that never came.
#include <algorithm>
#include <cstring>

#include "drivers/stack/cmtp/cmtp_records.h"
#include "os/StackLock.h"
#include "platform/base/trace.h"

namespace {

const zeq::TraceTag kTag("cmtp.receive");

CmtpLayer& Layer() { return Cmtp_Layer(); }

uint32_t BufferSize() {
    return Layer().Callbacks.DataBuffer != nullptr ? CMTP_BUFFER_WITH_PROVIDER : CMTP_BUFFER_WITHOUT_PROVIDER;
}

// Forgets what the block received; its message buffer stays for the next block.
void Reset(CmtpSlot* slot) {
    uint8_t* message = slot->Message;
    *slot = {};
    slot->Message = message;
}

// A bounded cursor over the payload.
struct Cursor {
    const uint8_t* data;
    uint32_t length;
    uint32_t at;
    uint32_t Left() const { return length - at; }
};

enum class Append { Ok, TooLong };

// The message is complete: for DATA_B3 REQ and IND, find where its data goes.
void ExpectData(CmtpLink* link, CmtpSlot* slot) {
    const uint8_t* message = slot->Message;
    if (!Capi_CarriesData(message)) {
        return;
    }
    if (slot->Expected < CAPI_B3_HEADER_BYTES) {
        slot->Broken = true;
        return;
    }
    slot->DataExpected = zeq::ReadLe16(message + CAPI_OFF_B3_LENGTH);
    if (Layer().Callbacks.DataBuffer != nullptr) {
        slot->Data = Layer().Callbacks.DataBuffer(message, link->Channel, &slot->DataCapacity);
    } else {
        slot->Data = slot->Message + slot->Expected;
        slot->DataCapacity = BufferSize() - slot->Expected;
    }
    if (slot->DataExpected > 0 && (slot->Data == nullptr || slot->DataExpected > slot->DataCapacity)) {
        slot->Broken = true;
    }
}

// A segment's bytes: the message up to its total length, then its data.
Append AppendBytes(CmtpLink* link, CmtpSlot* slot, const uint8_t* bytes, uint32_t length) {
    if (slot->Message == nullptr && length > 0 && !slot->Broken) {
        slot->Message = static_cast<uint8_t*>(Layer().Callbacks.Allocate(BufferSize()));
        slot->Broken = slot->Message == nullptr;
    }
    while (length > 0 && !slot->Broken) {
        const bool inMessage = slot->Received < 2 || slot->Received < slot->Expected;
        if (inMessage) {
            const uint32_t want = slot->Received < 2 ? 2 - slot->Received : slot->Expected - slot->Received;
            const uint32_t take = std::min(want, length);
            std::memcpy(slot->Message + slot->Received, bytes, take);
            slot->Received += take;
            bytes += take;
            length -= take;
            if (slot->Received == 2) {
                slot->Expected = Capi_Length(slot->Message);
                if (slot->Expected > CMTP_MAX_MESSAGE) {
                    return Append::TooLong;
                }
                slot->Broken = slot->Expected < CAPI_HEADER_BYTES;
            } else if (slot->Received == slot->Expected) {
                ExpectData(link, slot);
            }
            continue;
        }
        if (length > slot->DataExpected - slot->DataReceived) {
            slot->Broken = true;  // more data than the message announced
            break;
        }
        std::memcpy(slot->Data + slot->DataReceived, bytes, length);
        slot->DataReceived += length;
        length = 0;
    }
    return Append::Ok;
}

bool Whole(const CmtpSlot* slot) {
    return !slot->Broken && slot->Received >= CAPI_HEADER_BYTES && slot->Received == slot->Expected &&
           slot->DataReceived == slot->DataExpected;
}

// Continuation 00: a whole block goes up and the slot takes a new buffer; anything else is
// discarded.
void Complete(CmtpLink* link, CmtpSlot* slot) {
    if (!Whole(slot)) {
        ZEQ_TRACE(kTag, "channel %p: an incomplete block is discarded", static_cast<void*>(link->Channel));
        Reset(slot);
        return;
    }
    uint8_t* message = slot->Message;
    if (Capi_CarriesData(message)) {
        zeq::WriteLe32(message + CAPI_OFF_B3_DATA, 0);
    }
    *slot = {};
    slot->Message = static_cast<uint8_t*>(Layer().Callbacks.Allocate(BufferSize()));
    if (Cmtp_EchoAnswer(link, message)) {
        Layer().Callbacks.Free(message);
    } else if (Layer().Callbacks.MessageReceived != nullptr) {
        Layer().Callbacks.MessageReceived(message, link->Channel);
    } else {
        Layer().Callbacks.Free(message);
    }
}

// One segment at the cursor; false ends the walk.
bool Segment(CmtpLink* link, Cursor& cursor) {
    const uint8_t header = cursor.data[cursor.at++];
    CmtpSlot* slot = &link->Slots[(header >> 2) & 0x0F];
    const uint32_t lengthBytes = (header & 0xC0) == CMTP_LENGTH_ONE ? 1 : (header & 0xC0) == CMTP_LENGTH_TWO ? 2 : 0;
    if (cursor.Left() < lengthBytes) {
        Reset(slot);
        return false;
    }
    const uint32_t length = lengthBytes == 0   ? 0
                            : lengthBytes == 1 ? cursor.data[cursor.at]
                                               : zeq::ReadLe16(cursor.data + cursor.at);
    cursor.at += lengthBytes;
    if (cursor.Left() < length) {
        ZEQ_TRACE(kTag, "channel %p: a segment runs past its packet", static_cast<void*>(link->Channel));
        Reset(slot);
        return false;
    }
    const uint8_t* bytes = cursor.data + cursor.at;
    cursor.at += length;
    if ((header & CMTP_DISCARD) != 0) {
        Reset(slot);
        return true;
    }
    if (AppendBytes(link, slot, bytes, length) == Append::TooLong) {
        ZEQ_TRACE(kTag, "channel %p: a message longer than %u bytes ends the link", static_cast<void*>(link->Channel),
                  CMTP_MAX_MESSAGE);
        Reset(slot);
        Cmtp_CloseLink(link);
        return false;
    }
    if ((header & CMTP_MORE) == 0) {
        Complete(link, slot);
    }
    return true;
}

}  // namespace

// L2CAP's slot 9.
void Cmtp_DataInd(L2capChannel* channel, uint32_t length, const uint8_t* data) {
    CStackLockScope lock;
    CmtpLink* link = Cmtp_LinkOf(channel);
    if (link == nullptr || link->State != CmtpLinkState::Open || link->Slots == nullptr) {
        return;
    }
    Cmtp_HoldLink(link);
    Cursor cursor{data, length, 0};
    while (cursor.Left() > 0 && !link->Released && link->State == CmtpLinkState::Open && Segment(link, cursor)) {
    }
    Cmtp_DropLink(link);
}

void Cmtp_FreeBufferSet(CmtpLink* link) {
    if (link->Slots == nullptr) {
        return;
    }
    for (uint32_t block = 0; block < CMTP_BLOCKS; ++block) {
        if (link->Slots[block].Message != nullptr) {
            Layer().Callbacks.Free(link->Slots[block].Message);
        }
    }
    Os_Free(link->Slots);
    link->Slots = nullptr;
}
