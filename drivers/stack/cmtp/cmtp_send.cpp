// CMTP's sending side: sessions with their message queues, and the segmenter that the transmit
// pull runs to fill one L2CAP packet with segments of a session's messages.
#include <algorithm>
#include <cstring>

#include "drivers/stack/cmtp/cmtp_records.h"
#include "drivers/stack/l2cap/l2cap_upper.h"
#include "os/StackLock.h"

namespace {

CmtpLayer& Layer() { return Cmtp_Layer(); }

constexpr uint32_t kMinSegmentRoom = 3;  // a header with a two-byte length field
constexpr uint32_t kOneByteLength = 255;

// The bytes of a packet: the segments' headers and message bytes; the data of a DATA_B3 message
// ending the packet is referenced, and the message it lies in is held until the packet goes.
struct CmtpTxBuffer {
    CmtpMessage* Held;
    uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(this + 1); }
};

void Drop(CmtpMessage* message) {
    if (--message->Holds == 0) {
        if (Layer().Callbacks.Free != nullptr) {
            Layer().Callbacks.Free(message->Buffer);
        }
        Os_Free(message);
    }
}

int ReleaseTxBuffer(PVOID owner) {
    CStackLockScope lock;
    auto* buffer = static_cast<CmtpTxBuffer*>(owner);
    if (buffer->Held != nullptr) {
        Drop(buffer->Held);
    }
    return Os_Free(buffer);
}

uint32_t Total(const CmtpMessage* message) { return message->Length + message->DataLength; }

// Takes the session's first message off its queue and lets go of it.
void PopFirst(CmtpSession* session) {
    CmtpMessage* message = session->First;
    session->First = message->Next;
    if (session->First == nullptr) {
        session->Last = nullptr;
    }
    session->BytesQueued -= Total(message);
    --session->Count;
    session->Sent = 0;
    Drop(message);
}

void FreeSession(CmtpSession* session) {
    while (session->First != nullptr) {
        PopFirst(session);
    }
    Os_Free(session);
}

bool LinkCanSend(const L2capChannel* channel) {
    const CmtpLink* link = Cmtp_LinkOf(channel);
    return link != nullptr && link->State == CmtpLinkState::Open;
}

// A session without references goes once its queue is empty or its channel can no longer send.
void RemoveIfUnused(CmtpSession* session) {
    if (session->References == 0 && (session->First == nullptr || !LinkCanSend(session->Channel))) {
        Cmtp_RemoveSession(session);
    }
}

// The segment's length and header size for `want` bytes in `room`: a two-byte length field only
// for more than 255 bytes.
uint32_t SegmentLength(uint32_t room, uint32_t want, uint32_t* headerBytes) {
    uint32_t length = std::min(want, room - 2);
    *headerBytes = 2;
    if (length > kOneByteLength) {
        length = std::min(want, room - 3);
        if (length > kOneByteLength) {
            *headerBytes = 3;
        } else {
            length = kOneByteLength;
        }
    }
    return length;
}

// The session after this one in the stack's list, wrapping round.
CmtpSession* After(const CmtpSession* session) {
    return session != nullptr && session->Next != nullptr ? session->Next : Layer().Sessions;
}

// Gives the session a block ID when it starts a block: the lowest free one of the link.
bool HasBlock(CmtpLink* link, CmtpSession* session) {
    for (uint32_t block = 0; session->NewBlock && block < CMTP_BLOCKS; ++block) {
        if (link->FreeBlocks[block] != CMTP_BLOCK_IN_USE) {
            session->Discard = link->FreeBlocks[block] == CMTP_BLOCK_ABANDONED;
            link->FreeBlocks[block] = CMTP_BLOCK_IN_USE;
            session->Block = block;
            session->NewBlock = false;
        }
    }
    return !session->NewBlock;
}

// The next session of the link's channel with something to send and a block ID to send it in,
// after the one served last.
CmtpSession* NextSession(CmtpLink* link) {
    CmtpSession* first = After(Cmtp_ValidSession(link->ServedLast) ? link->ServedLast : nullptr);
    CmtpSession* session = first;
    do {
        if (session == nullptr) {
            return nullptr;
        }
        if (session->Channel == link->Channel && session->First != nullptr && HasBlock(link, session)) {
            return session;
        }
        session = After(session);
    } while (session != first);
    return nullptr;
}

// Fills one packet of the peer's MTU with segments of the session's messages.
BtPacket* BuildPacket(CmtpLink* link, CmtpSession* session) {
    const uint32_t space = link->PeerMtu;
    BtPacket* packet = Bt_AllocPacket();
    auto* buffer = static_cast<CmtpTxBuffer*>(Os_Alloc(sizeof(CmtpTxBuffer) + space));
    if (packet == nullptr || buffer == nullptr) {
        Bt_FreePacket(packet);
        Os_Free(buffer);
        return nullptr;
    }
    buffer->Held = nullptr;
    uint8_t* bytes = buffer->Bytes();
    uint32_t used = 0;
    if (session->Discard) {
        // An empty segment with continuation 10: the peer drops the abandoned block's bytes.
        bytes[used++] = static_cast<uint8_t>(session->Block << 2 | CMTP_DISCARD);
        session->Discard = false;
    }
    uint32_t budget = std::min(space, CMTP_PACKET_BUDGET);
    while (session->First != nullptr && space - used >= kMinSegmentRoom && budget > 0) {
        CmtpMessage* message = session->First;
        uint32_t headerBytes = 0;
        const uint32_t length =
            SegmentLength(space - used, std::min(Total(message) - session->Sent, budget), &headerBytes);
        const uint32_t messageBytes =
            session->Sent < message->Length ? std::min(length, message->Length - session->Sent) : 0;
        const uint32_t dataBytes = length - messageBytes;
        const bool ends = session->Sent + length == Total(message);
        uint8_t* header = bytes + used;
        header[0] = static_cast<uint8_t>((headerBytes == 3 ? CMTP_LENGTH_TWO : CMTP_LENGTH_ONE) |
                                         (session->Block << 2) | (ends ? 0 : CMTP_MORE));
        header[1] = static_cast<uint8_t>(length);
        if (headerBytes == 3) {
            header[2] = static_cast<uint8_t>(length >> 8);
        }
        used += headerBytes;
        std::memcpy(bytes + used, message->Buffer + session->Sent, messageBytes);
        used += messageBytes;
        if (dataBytes > 0) {
            const uint32_t dataOffset = session->Sent + messageBytes - message->Length;
            packet->second = {dataBytes, message->Buffer + message->Length + dataOffset};
            ++message->Holds;
            buffer->Held = message;
        }
        session->Sent += length;
        budget -= length;
        if (ends) {
            PopFirst(session);
        }
        if (dataBytes > 0) {
            break;  // the data is referenced as the packet's last stretch
        }
    }
    if (session->Sent == 0) {
        link->FreeBlocks[session->Block] = CMTP_BLOCK_FREE;
        session->NewBlock = true;
    }
    packet->first = {used, bytes};
    packet->owner = buffer;
    packet->release = ReleaseTxBuffer;
    return packet;
}

}  // namespace

bool Cmtp_ValidSession(const CmtpSession* session) {
    for (CmtpSession* s = Layer().Sessions; s != nullptr; s = s->Next) {
        if (s == session) {
            return true;
        }
    }
    return false;
}

void Cmtp_RemoveSession(CmtpSession* session) {
    for (CmtpSession** at = &Layer().Sessions; *at != nullptr; at = &(*at)->Next) {
        if (*at == session) {
            *at = session->Next;
            break;
        }
    }
    for (CmtpLink& link : Layer().Links) {
        if (link.ServedLast == session) {
            link.ServedLast = nullptr;
        }
        if (link.InUse && link.Channel == session->Channel && !session->NewBlock) {
            link.FreeBlocks[session->Block] =
                session->Sent != 0 || session->Discard ? CMTP_BLOCK_ABANDONED : CMTP_BLOCK_FREE;
        }
    }
    FreeSession(session);
}

void Cmtp_DropSessions(const L2capChannel* channel) {
    for (CmtpSession* session = Layer().Sessions; session != nullptr;) {
        CmtpSession* next = session->Next;
        if (channel == nullptr || session->Channel == channel) {
            Cmtp_RemoveSession(session);
        }
        session = next;
    }
}

bool Cmtp_Queue(CmtpSession* session, uint8_t* message) {
    auto* entry = static_cast<CmtpMessage*>(Os_Alloc(sizeof(CmtpMessage)));
    if (entry == nullptr) {
        return false;
    }
    const uint32_t length = Capi_Length(message);
    *entry = {nullptr, message, length,
              length >= CAPI_B3_HEADER_BYTES && Capi_CarriesData(message)
                  ? zeq::ReadLe16(message + CAPI_OFF_B3_LENGTH)
                  : 0u,
              1};
    if (session->Last != nullptr) {
        session->Last->Next = entry;
    } else {
        session->First = entry;
    }
    session->Last = entry;
    session->BytesQueued += Total(entry);
    ++session->Count;
    return true;
}

CmtpSession* Cmtp_CreateSession(L2capChannel* channel) {
    CStackLockScope lock;
    auto* session = static_cast<CmtpSession*>(Os_Calloc(1, sizeof(CmtpSession)));
    if (session == nullptr) {
        return nullptr;
    }
    session->Channel = channel;
    session->NewBlock = true;
    session->References = 1;
    session->Next = Layer().Sessions;
    Layer().Sessions = session;
    return session;
}

void Cmtp_DeleteSession(CmtpSession* session) {
    CStackLockScope lock;
    if (!Cmtp_ValidSession(session) || session->References == 0) {
        return;
    }
    --session->References;
    RemoveIfUnused(session);
}

uint32_t Cmtp_SendMessage(CmtpSession* session, uint8_t* message) {
    CStackLockScope lock;
    const bool valid = Cmtp_ValidSession(session);
    if (message != nullptr && (!valid || Capi_Length(message) < CAPI_HEADER_BYTES || !Cmtp_Queue(session, message))) {
        if (Layer().Callbacks.Free != nullptr) {
            Layer().Callbacks.Free(message);
        }
    }
    if (!valid) {
        return 0;
    }
    L2cap_KickTransmit(session->Channel);
    return session->First != nullptr ? 1 : 0;
}

// L2CAP's slot 10: one packet of the next session with something to send. With nothing to
// send, a running measurement queues its next message and the pull is tried once more.
void Cmtp_TransmitPull(L2capChannel* channel, BtPacket** packet) {
    CStackLockScope lock;
    CmtpLink* link = Cmtp_LinkOf(channel);
    if (link == nullptr || link->State != CmtpLinkState::Open) {
        return;
    }
    Cmtp_HoldLink(link);
    for (int attempt = 0; attempt < 2 && *packet == nullptr; ++attempt) {
        if (CmtpSession* session = NextSession(link)) {
            *packet = BuildPacket(link, session);
            link->ServedLast = session;
            RemoveIfUnused(session);
        } else if (attempt > 0 || !Cmtp_EchoNext(link)) {
            break;
        }
    }
    Cmtp_DropLink(link);
}
