// The scripted L2CAP: the upper interface's calls answered by the double the test installed.
#include "drivers/stack/l2cap/tests/scripted_l2cap.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "drivers/stack/l2cap/l2cap_signal.h"
#include "os/StackLock.h"

namespace zeq::stack::test {
namespace {

// Stands in for the stack's L2CAP entry points with a table of channel records, a table of
// registrations and a bit mask of kicked channels. The free functions at the end build a request
// record and pass it to the instance this pointer names, which answers from a scripted failure or
// applies the request to the channel, then logs it. In the other direction the test calls methods
// that change a record's state and run the layer's callbacks; requests made inside those callbacks
// come back through the same free functions. Outgoing data moves only when the test pulls, and a
// packet may be held back before its bytes are read.
ScriptedL2cap* g_current = nullptr;

// The packet's bytes: headers, first segment, second segment.
std::vector<uint8_t> BytesOf(const BtPacket* packet) {
    // The range constructor copies the header bytes, so the result stays usable after the packet
    // is freed.
    std::vector<uint8_t> bytes(Bt_PacketHeaders(packet), Bt_PacketHeaders(packet) + Bt_PacketHeaderLength(packet));
    // The braced list copies the two segment descriptors, not the bytes they point to. An empty
    // segment adds nothing: 4 header bytes, a first segment of 10 and a second of 0 give 14 bytes.
    for (const BtPacketSegment& segment : {packet->first, packet->second}) {
        if (segment.length != 0) {
            bytes.insert(bytes.end(), segment.data, segment.data + segment.length);
        }
    }
    return bytes;
}

}  // namespace

ScriptedL2cap::ScriptedL2cap() {
    for (uint32_t i = 0; i < L2CAP_CHANNELS; ++i) {
        // Index is the record's fixed place in the table. It selects the kick bit and the channel
        // ids, so TakeChannel keeps it when it clears a record for reuse.
        m_channels[i].Index = i;
    }
    g_current = this;
}

ScriptedL2cap::~ScriptedL2cap() {
    // A packet still held belongs to the double, because Pull took it from the layer and nobody
    // has recorded it yet.
    if (m_held != nullptr) {
        Bt_FreePacket(m_held);
    }
    g_current = nullptr;
}

ScriptedL2cap* ScriptedL2cap::Current() { return g_current; }

// Failures queue in order, so two calls for the same kind script its next two requests.
void ScriptedL2cap::FailNext(L2capCall call, uint32_t result) { m_failures.emplace_back(call, result); }

// ---- Records

L2capChannel* ScriptedL2cap::Valid(const L2capChannel* channel) {
    // Compares addresses and reads only its own table, so null, a pointer from elsewhere or a
    // freed record gives null. A freed record's address becomes valid again once TakeChannel hands
    // that record out anew.
    for (L2capChannel& record : m_channels) {
        if (&record == channel && record.InUse != 0) {
            return &record;
        }
    }
    return nullptr;
}

L2capState ScriptedL2cap::State(const L2capChannel* channel) {
    const L2capChannel* valid = Valid(channel);
    // A freed channel reads as Closed, so a test that must tell whether the record is still in use
    // asks Valid.
    return valid != nullptr ? valid->State : L2capState::Closed;
}

PsmRegistration* ScriptedL2cap::Registration(uint32_t psm) {
    for (PsmRegistration& entry : m_registrations) {
        if (entry.InUse != 0 && entry.Psm == psm) {
            return &entry;
        }
    }
    return nullptr;
}

// Takes the lowest free record and starts it in the given state. Null means that every record is
// in use, and then nothing has changed.
L2capChannel* ScriptedL2cap::TakeChannel(PsmRegistration* registration, uint32_t psm, L2capState state) {
    for (L2capChannel& record : m_channels) {
        if (record.InUse == 0) {
            const uint32_t index = record.Index;
            // The count of uses survives the clearing below, so each new use of the same record
            // carries a higher number.
            const uint32_t takes = record.Takes + 1;
            record = {};
            record.InUse = 1;
            record.Index = index;
            record.Takes = takes;
            // Both ids follow from the index and so differ between channels open together: record
            // 3 gets L2CAP_FIRST_CID + 3 locally and 0x0083 on the remote side.
            record.LocalCid = L2CAP_FIRST_CID + index;
            record.RemoteCid = 0x0080 + index;
            record.Psm = psm;
            record.State = state;
            record.Registration = registration;
            return &record;
        }
    }
    return nullptr;
}

void ScriptedL2cap::Free(L2capChannel* channel) {
    // The kick must go with the channel, or the next channel to take this record would start out
    // kicked. The mask has 32 bits, which bounds how many channels the table can have.
    m_kicked &= ~(1u << channel->Index);
    channel->InUse = 0;
    channel->State = L2capState::Closed;
}

void ScriptedL2cap::OpenWhenConfigured(L2capChannel* channel) {
    // Called after either direction completes, so the one that finishes last opens the channel,
    // whichever it is. The state check keeps a late configuration answer from reopening a channel
    // that is already disconnecting.
    if (channel->OwnConfig != 0 && channel->PeerConfig != 0 && channel->State == L2capState::Config) {
        channel->State = L2capState::Open;
    }
}

// Searches from the newest request backwards. The pointer refers into the log, so it holds only
// until another request is logged or TakeRequests empties it.
const L2capRequestRecord* ScriptedL2cap::Last(L2capCall call) const {
    for (auto it = m_requests.rbegin(); it != m_requests.rend(); ++it) {
        if (it->Call == call) {
            return &*it;
        }
    }
    return nullptr;
}

std::vector<L2capRequestRecord> ScriptedL2cap::TakeRequests() { return std::exchange(m_requests, {}); }

std::vector<L2capSentFrame> ScriptedL2cap::TakeSent() { return std::exchange(m_sent, {}); }

// ---- The layer's calls

bool ScriptedL2cap::TakeFailure(L2capCall call, uint32_t* result) {
    // Takes the oldest entry for this call and leaves other kinds queued. With ConnectReq,
    // ConfigReq and ConnectReq scripted, two connects use the first and third entries while the
    // second still waits. Without a match, result is left untouched.
    const auto failure =
        std::find_if(m_failures.begin(), m_failures.end(), [&](const auto& entry) { return entry.first == call; });
    if (failure == m_failures.end()) {
        return false;
    }
    *result = failure->second;
    m_failures.erase(failure);
    return true;
}

uint32_t ScriptedL2cap::Answer(L2capRequestRecord record) {
    // A scripted failure replaces Apply altogether, so the channel keeps its state and its kick
    // just as they were.
    if (!TakeFailure(record.Call, &record.Answer)) {
        record.Answer = Apply(record);
    }
    // Logged whether it succeeded, failed by script or was refused, with the answer filled in
    // first so that the log shows what the layer got.
    m_requests.push_back(record);
    return record.Answer;
}

// What a request does to its channel, and the result L2CAP gives for it.
uint32_t ScriptedL2cap::Apply(const L2capRequestRecord& record) {
    L2capChannel* channel = Valid(record.Channel);
    if (channel == nullptr) {
        // KickPendingRequests names an address and carries no channel, so a missing channel is
        // normal for it. For the other calls that arrive here it means the layer used a channel
        // that is not in use.
        return record.Call == L2capCall::KickPendingRequests ? L2CAP_OK : L2CAP_ERR_BAD_CHANNEL;
    }
    switch (record.Call) {
    case L2capCall::ConnectRsp:
        if (record.Result == L2CAP_CONN_SUCCESS) {
            // A pending result matches neither branch: the record stays taken in its waiting state
            // until a later response accepts or refuses the connection.
            channel->State = L2capState::Config;
        } else if (record.Result != L2CAP_CONN_PENDING) {
            Free(channel);
        }
        break;
    case L2capCall::ConfigRsp:
        if (record.Result == L2CAP_CONF_SUCCESS) {
            // Only an accepted request completes the peer's direction. After any other result the
            // channel stays in configuration, and the test can send another ConfigInd.
            channel->PeerConfig = 1;
            OpenWhenConfigured(channel);
        }
        break;
    case L2capCall::DisconnectReq:
        // The record stays in use until the test gives DisconnectCfm. A kick bit that is still set
        // yields no packet, because Pull asks only open channels.
        channel->State = L2capState::W4L2capDisconnectRsp;
        break;
    case L2capCall::DisconnectRsp:
        Free(channel);
        break;
    case L2capCall::KickTransmit:
        // Refused before the bit is set, so a kick made too early is not remembered and the layer
        // has to kick again once the channel is open.
        if (channel->State != L2capState::Open) {
            return L2CAP_ERR_STATE;
        }
        m_kicked |= 1u << channel->Index;
        break;
    // ConfigReq ends up here and is only logged. The layer's own direction completes later, when
    // the test calls ConfigCfm with success.
    default:
        break;
    }
    return L2CAP_OK;
}

// Clears the output first, so a refused or scripted-to-fail registration leaves the caller with
// null. It does not go through Answer because Apply works on a channel and has no way to return
// the registration.
uint32_t ScriptedL2cap::Register(uint32_t psm, const PsmCallbacks& callbacks, PsmRegistration** registration) {
    *registration = nullptr;
    L2capRequestRecord record{};
    record.Call = L2capCall::RegisterPsm;
    record.Psm = psm;
    if (!TakeFailure(L2capCall::RegisterPsm, &record.Answer)) {
        record.Answer = TakeRegistration(psm, callbacks, registration);
    }
    m_requests.push_back(record);
    return record.Answer;
}

uint32_t ScriptedL2cap::TakeRegistration(uint32_t psm, const PsmCallbacks& callbacks,
                                         PsmRegistration** registration) {
    if (psm == 0) {
        return L2CAP_ERR_BAD_ARGUMENT;
    }
    // One PSM has one owner, since ConnectInd finds the layer to call by PSM alone.
    if (Registration(psm) != nullptr) {
        return L2CAP_ERR_PSM_REGISTERED;
    }
    for (PsmRegistration& entry : m_registrations) {
        if (entry.InUse == 0) {
            entry = {1, psm, callbacks};
            *registration = &entry;
            return L2CAP_OK;
        }
    }
    return L2CAP_ERR_REGISTRATIONS_FULL;
}

void ScriptedL2cap::Deregister(PsmRegistration* registration) {
    L2capRequestRecord record{};
    record.Call = L2capCall::DeregisterPsm;
    // A registration that is not in the table changes nothing but is still logged, with Psm 0.
    for (PsmRegistration& entry : m_registrations) {
        if (&entry == registration && entry.InUse != 0) {
            record.Psm = entry.Psm;
            for (L2capChannel& channel : m_channels) {
                if (channel.InUse != 0 && channel.Registration == &entry) {
                    // Channels go with their registration without any callback. Left in use, they
                    // would point at a cleared entry, or at another protocol's once the entry is
                    // taken again.
                    Free(&channel);
                }
            }
            entry = {};
        }
    }
    m_requests.push_back(record);
}

uint32_t ScriptedL2cap::Connect(PsmRegistration* registration, L2capChannel** channel, uint32_t psm,
                                const BdAddr* address, uint32_t userValue) {
    L2capRequestRecord record{};
    record.Call = L2capCall::ConnectReq;
    record.Psm = psm;
    record.UserValue = userValue;
    record.Address = address != nullptr ? *address : BdAddr{};
    if (!TakeFailure(L2capCall::ConnectReq, &record.Answer)) {
        // The registration is checked by address against the table before a record is taken, so a
        // refused request uses up no channel.
        const bool registered = std::any_of(std::begin(m_registrations), std::end(m_registrations),
                                            [&](const auto& entry) { return &entry == registration && entry.InUse != 0; });
        L2capChannel* taken = registered && channel != nullptr && address != nullptr
                                  ? TakeChannel(registration, psm, L2capState::W4L2capConnectRsp)
                                  : nullptr;
        if (taken != nullptr) {
            // Kept on the record so that ConnectCfm can hand it back to the layer with the result.
            taken->UserValue = userValue;
            *channel = taken;
            record.Channel = taken;
        }
        // A null record alone does not tell why none was taken, so the argument checks are
        // repeated first; what then remains is a full channel table.
        record.Answer = !registered || channel == nullptr || address == nullptr ? L2CAP_ERR_BAD_REGISTRATION
                        : taken == nullptr                                     ? L2CAP_ERR_NO_CHANNEL_RECORD
                                                                               : L2CAP_OK;
    }
    m_requests.push_back(record);
    return record.Answer;
}

// All channels in use share the one value set by SetHandle; any other pointer gets -1.
int32_t ScriptedL2cap::Handle(const L2capChannel* channel) { return Valid(channel) != nullptr ? m_handle : -1; }

uint32_t ScriptedL2cap::UserValue(const L2capChannel* channel) {
    const L2capChannel* valid = Valid(channel);
    // The answer is the PSM of the channel's registration, not the userValue given to Connect. A
    // channel connected on PSM 0x1001 with userValue 5 answers 0x1001.
    return valid != nullptr && valid->Registration != nullptr ? valid->Registration->Psm : 0;
}

// ---- The remote side

L2capChannel* ScriptedL2cap::ConnectInd(const BdAddr& address, uint32_t psm, uint32_t identifier) {
    PsmRegistration* registration = Registration(psm);
    // The PSM is looked up first, so a connection to an unregistered one takes no record.
    L2capChannel* channel =
        registration != nullptr ? TakeChannel(registration, psm, L2capState::W4L2caConnectRsp) : nullptr;
    if (channel != nullptr) {
        CStackLockScope lock;
        L2cap_Call(registration, &PsmCallbacks::ConnectInd, &address, channel, identifier, psm);
    }
    // The layer may already have refused from inside the callback, in which case the record is
    // free again though the pointer is not null. Valid tells the two apart.
    return channel;
}

void ScriptedL2cap::ConnectCfm(L2capChannel* channel, uint32_t result, uint32_t status) {
    L2capChannel* valid = Valid(channel);
    if (valid == nullptr) {
        return;
    }
    if (result == L2CAP_CONN_SUCCESS) {
        // Moved on before the callback, so a layer that answers configuration from inside it finds
        // the channel in the state OpenWhenConfigured requires.
        valid->State = L2capState::Config;
    }
    {
        CStackLockScope lock;
        L2cap_Call(valid->Registration, &PsmCallbacks::ConnectCfm, valid, valid->UserValue, result, status, 0u);
    }
    // The record outlives the callback so that the layer can still query the channel in it. It is
    // looked up again because the callback may have freed it, for example by deregistering. A
    // pending result leaves the channel waiting for another confirmation.
    if (result > L2CAP_CONN_PENDING && Valid(valid) != nullptr) {
        Free(valid);
    }
}

void ScriptedL2cap::ConfigInd(L2capChannel* channel, uint32_t mtu, uint32_t identifier, uint32_t flushTimeout) {
    if (L2capChannel* valid = Valid(channel)) {
        CStackLockScope lock;
        // Nothing is marked here: the peer's direction completes only when the layer answers with
        // L2ca_ConfigRsp, during this callback or later. The flags are 0 and no QoS option is
        // passed.
        L2cap_Call(valid->Registration, &PsmCallbacks::ConfigInd, valid, identifier, 0u, mtu, flushTimeout,
                   static_cast<const L2capQos*>(nullptr));
    }
}

void ScriptedL2cap::ConfigCfm(L2capChannel* channel, uint32_t result, uint32_t mtu) {
    L2capChannel* valid = Valid(channel);
    if (valid == nullptr) {
        return;
    }
    if (result == L2CAP_CONF_SUCCESS) {
        valid->OwnConfig = 1;
        // Opened before the callback, so the layer can kick the channel from inside it;
        // KickTransmit is refused in any state but Open.
        OpenWhenConfigured(valid);
    }
    CStackLockScope lock;
    L2cap_Call(valid->Registration, &PsmCallbacks::ConfigCfm, valid, 0u, result, mtu, L2CAP_OPTION_ABSENT,
               static_cast<const L2capQos*>(nullptr));
}

void ScriptedL2cap::Configure(L2capChannel* channel, uint32_t mtu) {
    ConfigInd(channel, mtu);
    ConfigCfm(channel, L2CAP_CONF_SUCCESS);
}

void ScriptedL2cap::DisconnectInd(L2capChannel* channel, uint32_t identifier, uint32_t reason) {
    if (L2capChannel* valid = Valid(channel)) {
        // State and kick change before the callback, so a kick made from inside it is refused and
        // Pull takes nothing more. The record stays in use until the layer sends its disconnect
        // response.
        valid->State = L2capState::W4L2caDisconnectRsp;
        m_kicked &= ~(1u << valid->Index);
        CStackLockScope lock;
        L2cap_Call(valid->Registration, &PsmCallbacks::DisconnectInd, valid, identifier, reason);
    }
}

void ScriptedL2cap::DisconnectCfm(L2capChannel* channel) {
    if (L2capChannel* valid = Valid(channel)) {
        {
            CStackLockScope lock;
            L2cap_Call(valid->Registration, &PsmCallbacks::DisconnectCfm, valid);
        }
        // Freed only after the callback, which can therefore still query the channel.
        Free(valid);
    }
}

void ScriptedL2cap::TimeoutInd(L2capChannel* channel, uint32_t kind) {
    if (L2capChannel* valid = Valid(channel)) {
        CStackLockScope lock;
        L2cap_Call(valid->Registration, &PsmCallbacks::TimeoutInd, valid, kind);
    }
}

void ScriptedL2cap::QosViolationInd(const BdAddr& address) {
    CStackLockScope lock;
    // This indication names an address and no channel, so each registration in use gets it.
    for (const PsmRegistration& entry : m_registrations) {
        if (entry.InUse != 0) {
            L2cap_Call(&entry, &PsmCallbacks::QosViolationInd, &address);
        }
    }
}

void ScriptedL2cap::DataInd(L2capChannel* channel, const std::vector<uint8_t>& payload) {
    DataInd(channel, payload.data(), static_cast<uint32_t>(payload.size()));
}

void ScriptedL2cap::DataInd(L2capChannel* channel, const uint8_t* payload, uint32_t length) {
    if (L2capChannel* valid = Valid(channel)) {
        // The layer sees the frame in a buffer of its exact length, so a read past it is caught.
        std::vector<uint8_t> frame(payload, payload + length);
        CStackLockScope lock;
        L2cap_Call(valid->Registration, &PsmCallbacks::DataInd, valid, length, frame.data());
    }
}

// ---- Sending

BtPacket* ScriptedL2cap::PullPacket(L2capChannel* channel) {
    L2capChannel* valid = Valid(channel);
    // Starts as null, so a layer with nothing to send can simply leave it alone.
    BtPacket* packet = nullptr;
    if (valid != nullptr && valid->Registration != nullptr && valid->Registration->Slots.TransmitPull != nullptr) {
        valid->Registration->Slots.TransmitPull(valid, &packet);
    }
    return packet;
}

void ScriptedL2cap::Record(BtPacket* packet, L2capChannel* channel) {
    // The bytes are copied before the packet is freed, because its segments only point at memory
    // the packet may own.
    m_sent.push_back({channel, BytesOf(packet)});
    Bt_FreePacket(packet);
}

size_t ScriptedL2cap::Pull(size_t limit) {
    size_t pulled = 0;
    // Each turn takes one packet from one channel. A channel loses its kick only when it gives
    // nothing, so with two packets waiting Pull() takes both and clears the kick on a third, empty
    // try, while Pull(2) stops with the kick still set.
    while (pulled < limit && m_kicked != 0 && m_held == nullptr) {
        // The next kicked channel after the one served last.
        uint32_t index = m_cursor;
        // Ends because the outer loop has checked that at least one bit is set. The search starts
        // after the cursor: with channels 0 and 2 kicked and the cursor at 0, channel 2 goes
        // first, then 0, then 2 again.
        do {
            index = (index + 1) % L2CAP_CHANNELS;
        } while ((m_kicked & (1u << index)) == 0);
        m_cursor = index;
        L2capChannel* channel = &m_channels[index];
        BtPacket* packet = channel->State == L2capState::Open ? PullPacket(channel) : nullptr;
        if (packet == nullptr) {
            m_kicked &= ~(1u << index);
            continue;
        }
        // A packet that is then held counts as pulled too.
        ++pulled;
        if (m_holdNext) {
            m_holdNext = false;
            // Holding ends the loop for every channel, not just this one, and later pulls return 0
            // until FinishHeldPacket.
            m_held = packet;
            m_heldChannel = channel;
        } else {
            Record(packet, channel);
        }
    }
    return pulled;
}

void ScriptedL2cap::FinishHeldPacket() {
    if (m_held != nullptr) {
        // The pointer is cleared as it is handed over, so the destructor cannot free the packet a
        // second time and Pull may go on.
        Record(std::exchange(m_held, nullptr), m_heldChannel);
    }
}

bool ScriptedL2cap::Kicked(const L2capChannel* channel) const {
    for (const L2capChannel& record : m_channels) {
        if (&record == channel) {
            // Needs no check for use, since Free clears the bit together with the record.
            return (m_kicked & (1u << record.Index)) != 0;
        }
    }
    return false;
}

}  // namespace zeq::stack::test

// ---- The upper interface of L2CAP, answered by the installed double (0x1006, not started,
// without one).

using zeq::stack::test::L2capCall;
using zeq::stack::test::L2capRequestRecord;
using zeq::stack::test::ScriptedL2cap;

namespace {

// Without an installed double the request is neither applied nor logged.
uint32_t Request(L2capRequestRecord record) {
    ScriptedL2cap* scripted = ScriptedL2cap::Current();
    return scripted != nullptr ? scripted->Answer(record) : L2CAP_ERR_NOT_STARTED;
}

// Zeroes the whole record, so each wrapper below sets only the fields its call has.
L2capRequestRecord On(L2capCall call, L2capChannel* channel) {
    L2capRequestRecord record{};
    record.Call = call;
    record.Channel = channel;
    return record;
}

}  // namespace

uint32_t L2cap_RegisterPsm(uint32_t psm, const PsmCallbacks& callbacks, PsmRegistration** registration) {
    ScriptedL2cap* scripted = ScriptedL2cap::Current();
    // The output is cleared on this path too, so the caller sees null after any failure.
    if (scripted == nullptr) {
        *registration = nullptr;
        return L2CAP_ERR_NOT_STARTED;
    }
    return scripted->Register(psm, callbacks, registration);
}

void L2cap_DeregisterPsm(PsmRegistration* registration) {
    if (ScriptedL2cap* scripted = ScriptedL2cap::Current()) {
        scripted->Deregister(registration);
    }
}

uint32_t L2ca_ConnectReq(PsmRegistration* registration, L2capChannel** channel, uint32_t psm, const BdAddr* address,
                         uint32_t userValue, const uint8_t*, uint32_t) {
    // Cleared before anything can fail, so a scripted failure also leaves the caller with null.
    // The last two parameters are ignored.
    if (channel != nullptr) {
        *channel = nullptr;
    }
    ScriptedL2cap* scripted = ScriptedL2cap::Current();
    return scripted != nullptr ? scripted->Connect(registration, channel, psm, address, userValue)
                               : L2CAP_ERR_NOT_STARTED;
}

uint32_t L2ca_ConnectRsp(L2capChannel* channel, uint32_t identifier, uint32_t result, uint32_t status) {
    L2capRequestRecord record = On(L2capCall::ConnectRsp, channel);
    record.Identifier = identifier;
    record.Result = result;
    record.Status = status;
    return Request(record);
}

// The QoS argument is not recorded here or in L2ca_ConfigRsp, so tests cannot check it through the
// log.
uint32_t L2ca_ConfigReq(L2capChannel* channel, uint32_t flags, uint32_t mtu, uint32_t flushTimeout,
                        const L2capQos*) {
    L2capRequestRecord record = On(L2capCall::ConfigReq, channel);
    record.Flags = flags;
    record.Mtu = mtu;
    record.FlushTimeout = flushTimeout;
    return Request(record);
}

uint32_t L2ca_ConfigRsp(L2capChannel* channel, uint32_t identifier, uint32_t flags, uint32_t result, uint32_t mtu,
                        uint32_t flushTimeout, const L2capQos*) {
    L2capRequestRecord record = On(L2capCall::ConfigRsp, channel);
    record.Identifier = identifier;
    record.Flags = flags;
    record.Result = result;
    record.Mtu = mtu;
    record.FlushTimeout = flushTimeout;
    return Request(record);
}

uint32_t L2ca_DisconnectReq(L2capChannel* channel) { return Request(On(L2capCall::DisconnectReq, channel)); }

uint32_t L2ca_DisconnectRsp(L2capChannel* channel, uint32_t identifier) {
    L2capRequestRecord record = On(L2capCall::DisconnectRsp, channel);
    record.Identifier = identifier;
    return Request(record);
}

uint32_t L2cap_KickTransmit(L2capChannel* channel) { return Request(On(L2capCall::KickTransmit, channel)); }

int32_t L2cap_GetChannelHandle(const L2capChannel* channel) {
    ScriptedL2cap* scripted = ScriptedL2cap::Current();
    return scripted != nullptr ? scripted->Handle(channel) : -1;
}

uint32_t L2cap_GetChannelUserValue(const L2capChannel* channel) {
    ScriptedL2cap* scripted = ScriptedL2cap::Current();
    return scripted != nullptr ? scripted->UserValue(channel) : 0;
}

uint32_t L2cap_KickPendingRequests(const BdAddr* address) {
    // With no channel set, Apply answers L2CAP_OK; a test gets another result by scripting it with
    // FailNext.
    L2capRequestRecord record = On(L2capCall::KickPendingRequests, nullptr);
    record.Address = address != nullptr ? *address : BdAddr{};
    return Request(record);
}
