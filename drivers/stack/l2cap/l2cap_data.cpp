// L2CAP data path: reassembly and frame decoding, signalling frames, the transmit scheduler and
// the controller's buffer credits.
#include "drivers/stack/l2cap/l2cap_data.h"

#include <algorithm>
#include <cstring>

#include "drivers/stack/hci/hci_link.h"
#include "drivers/stack/hci/hci_transport.h"
#include "drivers/stack/hm/hm_base.h"
#include "drivers/stack/l2cap/l2cap_signal.h"
#include "os/StackInterface.h"
#include "platform/base/byteorder.h"
#include "platform/base/handle_table.h"
#include "platform/base/trace.h"

namespace {

const zeq::TraceTag kTag("l2cap.data");

constexpr uint32_t kDataQueueWords = 100;
constexpr uint32_t kFrameWords = 5;  // channel, link, packet, 1, close-after-send
// ACL packet-boundary flags of Bluetooth 1.1.
constexpr uint32_t kContinuation = 1;
constexpr uint32_t kStart = 2;

L2capLayer& Layer() { return L2cap_Layer(); }

// ---- Receive

// A complete frame: signalling commands, or one frame of a channel's data.
void Decode(L2capLink* link, const uint8_t* frame, uint32_t length) {
    const uint32_t cid = zeq::ReadLe16(frame + 2);
    const uint8_t* payload = frame + L2CAP_HEADER_BYTES;
    const uint32_t payloadLength = length - L2CAP_HEADER_BYTES;
    if (cid == L2CAP_SIGNALLING_CID) {
        L2cap_ReceiveSignalling(link, payload, payloadLength);
    } else if (cid >= L2CAP_FIRST_CID && cid < L2CAP_FIRST_CID + L2CAP_CHANNELS && payloadLength != 0) {
        L2capEvent event{};
        event.Code = L2CAP_EV_DATA;
        event.Args[L2CAP_ARG_HANDLE] = link->Handle;
        event.Args[L2CAP_ARG_CID] = cid;
        event.Args[2] = L2CAP_EV_DATA;
        event.Args[5] = payloadLength;
        event.Args[6] = L2cap_Word(payload);
        L2cap_Entry(&event);
    } else {
        ZEQ_TRACE(kTag, "frame of %u bytes for CID 0x%04x dropped", length, cid);
    }
}

// ---- Signalling frames

// The held frame's channel (when it names one) and link.
L2capLink* HeldLink(L2capChannel** channel) {
    const L2capFrame& held = Layer().Held;
    *channel = L2cap_ChannelOfWord(held.ChannelWord);
    if (held.ChannelWord != 0) {
        return *channel != nullptr ? (*channel)->Link : nullptr;
    }
    return L2cap_LinkOfWord(held.LinkWord);
}

// Takes the next frame of "L2DataQ" into the hold slot unless one is held; false when none.
bool HoldNextFrame() {
    L2capLayer& l2 = Layer();
    uint32_t item[kFrameWords];
    ULONG words = 0;
    while (!l2.HoldsFrame) {
        if (Os_ReceiveFromQueue(&l2.DataQueue, item, kFrameWords, &words, 0) != kOsOk) {
            return false;
        }
        auto* packet = static_cast<BtPacket*>(zeq::ResolveHandle(item[2]));
        zeq::ReleaseHandle(item[2]);
        if (packet != nullptr) {
            l2.Held = {item[0], item[1], packet, item[4]};
            l2.HoldsFrame = true;
        }
    }
    return true;
}

// The held frame goes (its packet freed); so does the channel it was to close.
void DropHeldFrame(L2capChannel* channel) {
    L2capLayer& l2 = Layer();
    l2.HoldsFrame = false;
    Bt_FreePacket(l2.Held.Packet);
    if (l2.Held.CloseAfterSend != 0 && channel != nullptr) {
        L2cap_FreeChannel(channel);
    }
}

// Step a: the link a held signalling frame became the current packet of, or null. A frame whose
// channel or link is gone is dropped; one whose link has a packet in progress stays held, and so
// do the frames behind it.
L2capLink* InstallHeldFrame() {
    L2capLayer& l2 = Layer();
    while (HoldNextFrame()) {
        L2capChannel* channel = nullptr;
        L2capLink* link = HeldLink(&channel);
        if (link == nullptr || link->Released != 0) {
            DropHeldFrame(channel);
            continue;
        }
        if (link->Tx.Packet != nullptr) {
            return nullptr;
        }
        link->Tx = {channel, l2.Held.Packet, nullptr, l2.Held.CloseAfterSend, kStart, 0};
        l2.HoldsFrame = false;
        return link;
    }
    return nullptr;
}

// ---- Pulling from the protocols

enum class Pulled { Packet, Nothing, LinkGone };

L2capChannel* After(const L2capLink* link, const L2capChannel* channel) {
    return channel != nullptr && channel->Next != nullptr ? channel->Next : link->First;
}

// Step 3: round the link's channels once from the one after the cursor, pulling from each that
// has data; the lock is lowered by one level around each pull. A channel freed meanwhile starts
// the round again from the cursor.
Pulled Pull(L2capLink* link) {
    L2capLayer& l2 = Layer();
    const uint32_t linkWord = L2cap_LinkWord(link);
    L2capChannel* channel = After(link, link->Cursor);
    for (uint32_t visited = 0, restarts = 0; visited < link->ChannelCount && l2.PendingChannels != 0;) {
        const uint32_t bit = 1u << channel->Index;
        if (channel->Closing != 0 || (l2.PendingChannels & bit) == 0) {
            ++visited;
            channel = After(link, channel);
            continue;
        }
        const uint32_t word = L2cap_ChannelWord(channel);
        PsmRegistration* registration = channel->Registration;
        BtPacket* packet = nullptr;
        Bt_Unlock();
        L2cap_Call(registration, &PsmCallbacks::TransmitPull, channel, &packet);
        Bt_Lock();
        if (L2cap_LinkOfWord(linkWord) != link) {
            l2.PendingChannels &= ~bit;
            Bt_FreePacket(packet);
            return Pulled::LinkGone;
        }
        if (L2cap_ChannelOfWord(word) != channel) {
            l2.PendingChannels &= ~bit;
            Bt_FreePacket(packet);
            if (++restarts > L2CAP_CHANNELS) {
                return Pulled::Nothing;
            }
            visited = 0;
            channel = After(link, link->Cursor);
            continue;
        }
        if (packet != nullptr) {
            link->Tx = {channel, packet, nullptr, 0, kStart, 1};
            link->Cursor = channel;
            return Pulled::Packet;
        }
        l2.PendingChannels &= ~bit;
        ++visited;
        channel = After(link, channel);
    }
    return Pulled::Nothing;
}

// A pulled packet gets its basic header: the payload length and the channel's remote CID. A packet
// without room for it is dropped; false then.
bool AddBasicHeader(L2capLink* link) {
    L2capTransmit& tx = link->Tx;
    if (tx.NeedsHeader == 0) {
        return true;
    }
    tx.NeedsHeader = 0;
    const uint32_t length = Bt_PacketLength(tx.Packet);
    uint8_t* header = Bt_PrependHeader(tx.Packet, L2CAP_HEADER_BYTES);
    if (header == nullptr || length > 0xFFFF) {
        ZEQ_TRACE(kTag, "channel 0x%04x: packet without room for its header dropped", tx.Channel->LocalCid);
        L2cap_ReleaseTransmit(link);
        return false;
    }
    zeq::WriteLe16(header, static_cast<uint16_t>(length));
    zeq::WriteLe16(header + 2, static_cast<uint16_t>(tx.Channel->RemoteCid));
    return true;
}

// Step b: round the links once from the one after the link served last; of those with a packet
// (their own or one pulled now) the one with the fewest packets in the controller, the first
// found on a tie.
L2capLink* ChooseLink() {
    L2capLayer& l2 = Layer();
    L2capLink* start = l2.ServedLast != nullptr && l2.ServedLast->Next != nullptr ? l2.ServedLast->Next
                                                                                   : l2.FirstInUse;
    L2capLink* best = nullptr;
    L2capLink* link = start;
    for (uint32_t n = 0; link != nullptr && n < L2CAP_LINKS; ++n) {
        if (link->Released == 0) {
            const Pulled pulled = link->Tx.Packet != nullptr ? Pulled::Packet : Pull(link);
            if (pulled == Pulled::LinkGone) {
                break;
            }
            if (pulled == Pulled::Packet && (best == nullptr || link->Outstanding < best->Outstanding)) {
                best = link;
            }
        }
        link = link->Next != nullptr ? link->Next : l2.FirstInUse;
        if (link == start) {
            break;
        }
    }
    if (best != nullptr) {
        l2.ServedLast = best;
    }
    return best;
}

// The one place where L2CAP's ACL data reaches the transport.
ULONG SendAcl(L2capLink* link, BtPacket* piece) {
    return Hci_Link().sendAcl(link->Handle, link->Tx.Boundary, 0, piece);
}

// Step c: the link's next ACL packet, split off at the controller's ACL length, within one credit.
// False when the loop must end: no descriptor for the split, or the transport did not take it (a
// busy request keeps the piece current until its completion; a stopped transport loses the frame).
bool SendFragment(L2capLink* link) {
    L2capLayer& l2 = Layer();
    L2capTransmit& tx = link->Tx;
    if (tx.Fragment == nullptr) {
        tx.Fragment = Bt_PacketLength(tx.Packet) > l2.AclLength ? Bt_SplitPacket(tx.Packet, l2.AclLength)
                                                                 : tx.Packet;
        if (tx.Fragment == nullptr) {
            ZEQ_TRACE(kTag, "no packet descriptor for a fragment: sent on the next pass");
            return false;
        }
    }
    const bool last = tx.Fragment == tx.Packet;
    const uint32_t length = Bt_PacketLength(tx.Fragment);
    const ULONG sent = SendAcl(link, tx.Fragment);
    if (sent != kHciSent) {
        if (sent != kHciSendBusy) {
            ZEQ_TRACE(kTag, "transport refused a fragment for handle 0x%03x: the frame is lost", link->Handle);
            if (L2capChannel* close = L2cap_ReleaseTransmit(link)) {
                L2cap_FreeChannel(close);
            }
        }
        return false;
    }
    --l2.Credits;
    ++link->Outstanding;
    Hm_AclDataOut(link->Handle, length);
    tx.Fragment = nullptr;
    tx.Boundary = kContinuation;
    if (last) {
        L2capChannel* close = tx.CloseAfterSend != 0 ? tx.Channel : nullptr;
        tx = {};
        if (close != nullptr) {
            L2cap_FreeChannel(close);
        }
    }
    return true;
}

}  // namespace

// ---- Receive

uint32_t L2cap_ReceiveAcl(const L2capEvent& event) {
    L2capLink* link = L2cap_LinkByHandle(L2cap_Value(event, 0));
    if (link == nullptr) {
        ZEQ_TRACE(kTag, "ACL data of %u bytes for handle 0x%03x, which has no link, dropped", L2cap_Value(event, 4),
                  L2cap_Value(event, 0));
        return L2CAP_ERR_NO_HANDLE;
    }
    const uint32_t maximum = Layer().MaxFrameSize;
    if (link->Reassembly == nullptr &&
        (link->Reassembly = static_cast<uint8_t*>(Os_Alloc(maximum))) == nullptr) {
        return L2CAP_ERR_NO_MEMORY;
    }
    const uint32_t boundary = L2cap_Value(event, 1);
    const auto* data = L2cap_Arg<const uint8_t>(event, 3);
    const uint32_t length = L2cap_Value(event, 4);
    if (boundary == kStart) {
        link->Fill = 0;
    } else if (boundary != kContinuation) {
        // Not a flag a Bluetooth 1.1 controller hands its host: the frame being collected is lost.
        ZEQ_TRACE(kTag, "fragment with packet-boundary flag %u dropped", boundary);
        link->Fill = 0;
        return L2CAP_OK;
    } else if (link->Fill == 0) {
        return L2CAP_OK;
    }
    if (length > maximum - link->Fill) {
        link->Fill = 0;
        return L2CAP_OK;
    }
    if (length != 0) {
        std::memcpy(link->Reassembly + link->Fill, data, length);
        link->Fill += length;
    }
    if (link->Fill <= L2CAP_HEADER_BYTES) {
        return L2CAP_OK;
    }
    const uint32_t frameLength = zeq::ReadLe16(link->Reassembly) + L2CAP_HEADER_BYTES;
    if (link->Fill < frameLength) {
        return L2CAP_OK;
    }
    const uint32_t collected = link->Fill;
    link->Fill = 0;
    if (collected == frameLength) {
        Decode(link, link->Reassembly, frameLength);
    }
    return L2CAP_OK;
}

uint32_t L2cap_CompletedPackets(const L2capEvent& event) {
    L2capLayer& l2 = Layer();
    const uint32_t count = L2cap_Value(event, 0);
    const auto* handles = L2cap_Arg<const uint16_t>(event, 1);
    const auto* packets = L2cap_Arg<const uint16_t>(event, 2);
    for (uint32_t i = 0; i < count; ++i) {
        if (L2capLink* link = L2cap_LinkByHandle(handles[i])) {
            link->Outstanding -= std::min<uint32_t>(packets[i], link->Outstanding);
        }
        l2.Credits = std::min<uint32_t>(l2.Credits + packets[i], l2.AclCount);
    }
    L2cap_SetEvents(L2CAP_BIT_TRANSMIT);
    return L2CAP_OK;
}

// ---- Signalling frames

uint32_t L2cap_QueueSignal(L2capChannel* channel, L2capLink* link, uint8_t* frame, uint32_t closeAfterSend) {
    L2capLink* target = channel != nullptr ? channel->Link : link;
    if ((channel == nullptr) == (link == nullptr) || frame == nullptr || target == nullptr) {
        Os_Free(frame);
        return L2CAP_ERR_FAILED;
    }
    if (target->Released != 0) {
        // Nothing goes out on a link that went down: the frame is dropped as the scheduler would
        // drop it, and a channel to be freed after it goes now.
        Os_Free(frame);
        if (closeAfterSend != 0 && channel != nullptr) {
            L2cap_FreeChannel(channel);
        }
        return L2CAP_OK;
    }
    BtPacket* packet = Bt_AllocPacket();
    if (packet == nullptr) {
        Os_Free(frame);
        return L2CAP_ERR_NO_MEMORY;
    }
    const uint32_t length = zeq::ReadLe16(frame) + L2CAP_HEADER_BYTES;
    packet->first = {length, frame};
    packet->owner = frame;
    packet->release = Os_Free;
    const uint32_t word = zeq::RegisterAddress(packet);
    const uint32_t item[kFrameWords] = {L2cap_ChannelWord(channel), L2cap_LinkWord(link), word, 1, closeAfterSend};
    if (word == 0 || Os_SendToQueue(&Layer().DataQueue, item, kFrameWords, 0) != kOsOk) {
        ZEQ_TRACE(kTag, "L2DataQ full: command %u dropped", frame[L2CAP_HEADER_BYTES]);
        zeq::ReleaseHandle(word);
        Bt_FreePacket(packet);
        return L2CAP_ERR_QUEUE;
    }
    const uint8_t* command = frame + L2CAP_HEADER_BYTES;
    if (command[0] % 2 == 0) {
        L2cap_AddRequest(channel, link, command, length - L2CAP_HEADER_BYTES);
    }
    L2cap_SetEvents(L2CAP_BIT_TRANSMIT);
    return L2CAP_OK;
}

// ---- Transmit

void L2cap_Transmit(uint32_t flags) {
    L2capLayer& l2 = Layer();
    l2.PendingChannels |= flags & L2CAP_CHANNEL_BITS;
    while (l2.Credits > 0) {
        L2capLink* link = InstallHeldFrame();
        while (link == nullptr) {
            link = ChooseLink();
            if (link == nullptr) {
                return;
            }
            if (!AddBasicHeader(link)) {
                link = nullptr;
            }
        }
        if (!SendFragment(link)) {
            return;
        }
    }
}

L2capChannel* L2cap_ReleaseTransmit(L2capLink* link) {
    const L2capTransmit tx = link->Tx;
    link->Tx = {};
    if (tx.Fragment != tx.Packet) {
        Bt_FreePacket(tx.Fragment);
    }
    Bt_FreePacket(tx.Packet);
    return tx.CloseAfterSend != 0 ? tx.Channel : nullptr;
}

void L2cap_AclSent() { L2cap_SetEvents(L2CAP_BIT_TRANSMIT); }

int32_t L2cap_CreateDataQueue() {
    L2capLayer& l2 = Layer();
    if (l2.DataQueue.magic == kOsTagQueue) {
        return kOsOk;
    }
    return Os_CreateQueue(&l2.DataQueue, "L2DataQ", l2.DataRing, kDataQueueWords, kOsFixedSize, kFrameWords,
                          kOsWaitFifo);
}

void L2cap_DeleteDataQueue() {
    L2capLayer& l2 = Layer();
    if (l2.HoldsFrame) {
        l2.HoldsFrame = false;
        Bt_FreePacket(l2.Held.Packet);
    }
    if (l2.DataQueue.magic != kOsTagQueue) {
        return;
    }
    uint32_t item[kFrameWords];
    ULONG words = 0;
    while (Os_ReceiveFromQueue(&l2.DataQueue, item, kFrameWords, &words, 0) == kOsOk) {
        Bt_FreePacket(static_cast<BtPacket*>(zeq::ResolveHandle(item[2])));
        zeq::ReleaseHandle(item[2]);
    }
    Os_DeleteQueue(&l2.DataQueue);
}
