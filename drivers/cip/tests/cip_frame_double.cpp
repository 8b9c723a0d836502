// The scripted frame of the CIP core's tests.
#include "drivers/cip/tests/cip_frame_double.h"

#include <gtest/gtest.h>

#include "drivers/cip/CipCore.h"
#include "drivers/stack/msg/btmsg_builders.h"

#include "platform/base/byteorder.h"
#include "platform/base/handle_table.h"

namespace zeq::cip::test {
namespace {

ScriptedFrame* g_frame = new ScriptedFrame;

ULONG Box(CipMailbox box) {
    return static_cast<ULONG>(box);
}

}  // namespace

ScriptedFrame& Frame() {
    return *g_frame;
}

void ResetFrame() {
    for (uint32_t handle : g_frame->handles) {
        zeq::ReleaseHandle(handle);
    }
    delete g_frame;
    g_frame = new ScriptedFrame;
}

ULONG Post(CipMailbox box, ULONG type, ULONG p1, ULONG p2) {
    const ULONG handle = Frame().nextHandle++;
    Frame().boxes[Box(box)].push_back(CipRequestView{type, handle, {p1, p2, 0}});
    return handle;
}

const UCHAR kCipProfileName[12] = {0x0B, 'C', 'I', 'P', ' ', 'P', 'r', 'o', 'f', 'i', 'l', 'e'};

void RunCore() {
    for (int i = 0; i < 200 && Cip_Schedule(); ++i) {
    }
}

void FeedStack(ULONG client, const BtMsgRecord& record) {
    Bytes bytes(kCipMessageBuffer);
    ASSERT_EQ(BtMsg_Encode(&record, bytes.data(), static_cast<uint32_t>(bytes.size())), 0);
    bytes.resize(zeq::ReadLe16(bytes.data()));
    Frame().clients[client].toGet.push_back(std::move(bytes));
}

void FeedPayload(ULONG client, const Bytes& payload, ULONG ncci) {
    Frame().payloads.push_back(payload);
    const uint32_t handle = zeq::RegisterAddress(Frame().payloads.back().data());
    Frame().handles.push_back(handle);
    BtMsgRecord record;
    BtMsg_DATA_B3_IND(&record, static_cast<uint16_t>(Frame().clients[client].applId), 1, ncci,
                      handle, static_cast<uint16_t>(payload.size()), 0);
    FeedStack(client, record);
}

Bytes CapiMessage(USHORT applId, UCHAR command, UCHAR subcommand, USHORT number, ULONG address,
                  const CapiFill& fill) {
    CapiMessageState state;
    Capi20_InitHeader(&state, applId, command, subcommand, number, address);
    if (fill) {
        fill(state);
    }
    Bytes message(kCapi20LargestMessage + kCapi20HeaderSize);
    Capi20_BuildMessage(&state, message.data());
    message.resize(zeq::ReadLe16(message.data()));
    return message;
}

BtMsgRecord Decoded(const Bytes& put) {
    BtMsgRecord record;
    EXPECT_EQ(BtMsg_Decode(&record, put.data(), static_cast<uint32_t>(put.size())), 0);
    return record;
}

void ConnectToProfile(ULONG client, const UCHAR* profileName) {
    static constexpr UCHAR kAddress[] = {6, 1, 2, 3, 4, 5, 6};
    BtMsgRecord indication;
    BtMsg_FACILITY_IND_ConnectToProfileRequest(
        &indication, static_cast<uint16_t>(Frame().clients[client].applId), 5, 1, 1, profileName,
        kAddress, nullptr);
    FeedStack(client, indication);
    RunCore();
}

void BringUpLink(ULONG client) {
    Post(CipMailbox::kInterface, 1, client);
    RunCore();
    ConnectLink(client);
}

void ConnectLink(ULONG client) {
    ScriptedClient& c = Frame().clients[client];
    const auto applId = static_cast<uint16_t>(c.applId);
    ConnectToProfile(client, kCipProfileName);
    BtMsgRecord m;
    BtMsg_CONNECT_CONF(&m, applId, Decoded(c.put.back()).MessageNumber, kPlci, 0);
    FeedStack(client, m);
    BtMsg_CONNECT_ACTIVE_IND(&m, applId, 2, kPlci, nullptr, nullptr, nullptr, 0);
    FeedStack(client, m);
    RunCore();
    BtMsg_CONNECT_B3_CONF(&m, applId, Decoded(c.put.back()).MessageNumber, kControlNcci, 0);
    FeedStack(client, m);
    BtMsg_CONNECT_B3_ACTIVE_IND(&m, applId, 3, kControlNcci);
    FeedStack(client, m);
    RunCore();
}

void FromApplication(UCHAR command, UCHAR subcommand, ULONG address, const CapiFill& fill) {
    Frame().frameMessages.push_back(
        CapiMessage(1, command, subcommand, Cip_NextMessageNumber(), address, fill));
    RunCore();
}

void FromAccessPoint(ULONG client, UCHAR command, UCHAR subcommand, ULONG address,
                     const CapiFill& fill, USHORT number, ULONG ncci) {
    FeedPayload(client, CapiMessage(kCallRemoteApplId, command, subcommand, number, address, fill),
                ncci);
    RunCore();
}

USHORT LastNumberTo(ULONG client, UCHAR command) {
    const auto& put = Frame().clients[client].put;
    for (auto it = put.rbegin(); it != put.rend(); ++it) {
        const ULONG length = zeq::ReadLe16(it->data());
        if ((*it)[4] == BT_DATA_B3 && (*it)[5] == BT_REQ && (*it)[length + 4] == command) {
            return zeq::ReadLe16(&(*it)[length + 6]);
        }
    }
    return 0;
}

void OpenCall(ULONG client) {
    const auto applId = static_cast<uint16_t>(Frame().clients[client].applId);
    FromApplication(kCapi20Connect, kCapi20Req, 1);
    FromAccessPoint(client, kCapi20Connect, kCapi20Conf, kCallPlci, {},
                    LastNumberTo(client, kCapi20Connect));
    FromAccessPoint(client, kCapi20ConnectActive, kCapi20Ind, kCallPlci);
    FromApplication(kCapi20ConnectActive, kCapi20Resp, kCallPlci);
    FromApplication(kCapi20ConnectB3, kCapi20Req, kCallPlci);
    // The stack opens the B3 connection the core asked for.
    USHORT request = 0;
    for (const Bytes& put : Frame().clients[client].put) {
        if (put[4] == BT_CONNECT_B3 && put[5] == BT_REQ) {
            request = Decoded(put).MessageNumber;
        }
    }
    BtMsgRecord m;
    BtMsg_CONNECT_B3_CONF(&m, applId, request, kCallStackNcci, 0);
    FeedStack(client, m);
    BtMsg_CONNECT_B3_ACTIVE_IND(&m, applId, 4, kCallStackNcci);
    FeedStack(client, m);
    RunCore();
    FromAccessPoint(client, kCapi20ConnectB3, kCapi20Conf, kCallNcci, {},
                    LastNumberTo(client, kCapi20ConnectB3), kCallStackNcci);
    FromAccessPoint(client, kCapi20ConnectB3Active, kCapi20Ind, kCallNcci, {}, 0, kCallStackNcci);
    FromApplication(kCapi20ConnectB3Active, kCapi20Resp, kCallNcci);
}

}  // namespace zeq::cip::test

using zeq::cip::test::Bytes;
using zeq::cip::test::Frame;

// As the frame's mailboxes: a request taken is handed out until it is completed.
PULONG CipFrame_NextRequest(CipMailbox mailbox) {
    const ULONG box = static_cast<ULONG>(mailbox);
    auto& queued = Frame().boxes[box];
    if (queued.empty()) {
        return nullptr;
    }
    auto& handedOut = Frame().handedOut[box];
    handedOut.push_back(queued.front());
    queued.pop_front();
    return reinterpret_cast<PULONG>(&handedOut.back());
}

VOID CipFrame_CompleteRequest(CipMailbox mailbox, ULONG result, ULONG handle) {
    const ULONG box = static_cast<ULONG>(mailbox);
    auto& handedOut = Frame().handedOut[box];
    for (auto it = handedOut.begin(); it != handedOut.end(); ++it) {
        if (it->handle == handle) {
            handedOut.erase(it);
            Frame().results[box][handle] = result;
            return;
        }
    }
    ADD_FAILURE() << "a request completed that was not handed out: " << handle;
}

ULONG CipFrame_WatchInterface(ULONG type) {
    Frame().watched = type;
    return 0;
}

VOID CipFrame_DropClient(ULONG client) {
    Frame().dropped.push_back(client);
}

USHORT CipFrame_Register(ULONG client, USHORT messageBufferSize, USHORT maxLogicalConnections,
                         USHORT maxDataBlocks, USHORT maxDataLength, ULONG* applId) {
    auto& c = Frame().clients[client];
    c.applId = 100 + client;
    c.values[0] = messageBufferSize;
    c.values[1] = maxLogicalConnections;
    c.values[2] = maxDataBlocks;
    c.values[3] = maxDataLength;
    *applId = c.applId;
    return 0;
}

USHORT CipFrame_Release(ULONG client) {
    Frame().clients[client].released = TRUE;
    return 0;
}

USHORT CipFrame_PutMessage(ULONG client, PUCHAR message) {
    if (Frame().sides != nullptr) {
        return Frame().sides->PutMessage(client, message);
    }
    auto& c = Frame().clients[client];
    if (c.putAnswer != 0) {
        return c.putAnswer;
    }
    Bytes bytes(message, message + zeq::ReadLe16(message));
    if (message[4] == 0x86 && message[5] == 0x80) {
        const auto* data = static_cast<const UCHAR*>(zeq::ResolveHandle(zeq::ReadLe32(message + 12)));
        if (data != nullptr) {
            bytes.insert(bytes.end(), data, data + zeq::ReadLe16(message + 16));
        }
    }
    c.put.push_back(std::move(bytes));
    return 0;
}

USHORT CipFrame_GetMessage(ULONG client, PUCHAR* message) {
    if (Frame().sides != nullptr) {
        return Frame().sides->GetMessage(client, message);
    }
    auto& c = Frame().clients[client];
    *message = nullptr;
    if (c.toGet.empty()) {
        return 0x1104;
    }
    c.current = std::move(c.toGet.front());
    c.toGet.pop_front();
    c.got.push_back(c.current);
    *message = c.current.data();
    return 0;
}

ULONG CipFrame_TakeMessage(PUCHAR buffer, ULONG size) {
    if (Frame().sides != nullptr) {
        return Frame().sides->TakeMessage(buffer, size);
    }
    auto& queue = Frame().frameMessages;
    if (queue.empty()) {
        return 0;
    }
    const Bytes message = queue.front();
    queue.pop_front();
    const ULONG length = message.size() < size ? static_cast<ULONG>(message.size()) : size;
    std::copy(message.begin(), message.begin() + length, buffer);
    return length;
}

VOID CipFrame_Deliver(const VOID* message) {
    if (Frame().sides != nullptr) {
        Frame().sides->Deliver(message);
        return;
    }
    const auto* bytes = static_cast<const UCHAR*>(message);
    Frame().delivered.emplace_back(bytes, bytes + zeq::ReadLe16(bytes));
}

BOOLEAN CipFrame_ApplLimits(USHORT applId, USHORT* maxDataBlocks, USHORT* maxDataLength) {
    auto it = Frame().limits.find(applId);
    if (it == Frame().limits.end()) {
        return FALSE;
    }
    *maxDataBlocks = it->second.first;
    *maxDataLength = it->second.second;
    return TRUE;
}

BOOLEAN CipFrame_Privileged(USHORT applId) {
    return Frame().limits.count(applId) != 0 && Frame().unprivileged.count(applId) == 0;
}

USHORT CipFrame_NextApplication(USHORT afterApplId) {
    auto it = Frame().limits.upper_bound(afterApplId);
    return it != Frame().limits.end() ? it->first : 0;
}

BOOLEAN CipFrame_AllocNcci(USHORT applId, ULONG ncci, ULONG window) {
    auto limits = Frame().limits.find(applId);
    if (limits == Frame().limits.end() || Frame().nccis.count({applId, ncci}) != 0) {
        return FALSE;
    }
    Frame().nccis[{applId, ncci}] = std::vector<Bytes>(window, Bytes(limits->second.second));
    return TRUE;
}

VOID CipFrame_ReleaseNcci(USHORT applId, ULONG ncci) {
    EXPECT_EQ(Frame().nccis.erase({applId, ncci}), 1u) << "an NCCI released that was not allocated";
    Frame().releasedNccis.emplace_back(applId, ncci);
}

PUCHAR CipFrame_DataBlock(USHORT applId, ULONG ncci, ULONG block) {
    auto it = Frame().nccis.find({applId, ncci});
    return it != Frame().nccis.end() && block < it->second.size() ? it->second[block].data()
                                                                    : nullptr;
}

VOID CipFrame_DropApplication(USHORT applId) {
    Frame().droppedApplications.push_back(applId);
}

VOID CipFrame_SetVersionBlock(ULONG controller, const UCHAR* block) {
    Frame().versionBlocks[controller] =
        block != nullptr ? Bytes(block, block + 1 + block[0]) : Bytes{};
}
