// PLCI messages of two applications interleaved with lower-layer events from the fakes: results
// of the HCI manager's commands, SDP results, ACL losses, channels offered and closed, answers of
// the management application. Every BT_CONNECT_REQ is answered exactly once and every
// BT_DISCONNECT_REQ at most once; after both applications are released and the remote devices
// are gone, every PLCI is free and "PM_POOL" is whole.
//
// Input: one byte of each application's server profiles and passive-connect modes, then steps,
// each a kind byte and its fields (see Step).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "drivers/stack/hm/hm_command.h"
#include "drivers/stack/l2cap/l2cap_core.h"
#include "drivers/stack/layer_entries.h"
#include "drivers/stack/msg/btmsg.h"
#include "drivers/stack/msg/plci_internal.h"
#include "drivers/stack/msg/tests/plci_fakes.h"
#include "drivers/stack/rfcomm/rfcomm.h"
#include "drivers/stack/rtos/blockpool.h"
#include "drivers/stack/tests/fuzz_input.h"
#include "os/startup.h"

namespace {

using zeq::stack::test::Fakes;
using zeq::stack::test::FuzzInput;

constexpr uint32_t kProfiles[] = {1, 2, 3, 4, 7, 9, 10, 11, 13, 14, 16, 59, 60, 63, 5};
constexpr BdAddr kDevices[] = {{{1, 2, 3, 4, 5, 6}}, {{7, 8, 9, 10, 11, 12}}};
constexpr uint32_t kClasses[] = {HM_CLASS_SUCCESS, HM_CLASS_SUCCESS, HM_CLASS_NOT_DISCONNECTED, HM_CLASS_HCI_ERROR,
                                 HM_CLASS_NO_LINK, HM_CLASS_CANCELLED};
constexpr size_t kMaxSteps = 200;
// The ACL link to each device: every connect that makes one completes with this handle, incoming
// channels come over it and its loss names it.
constexpr uint32_t kLinkHandle = 0x2A;
L2capLink g_links[2];

uint8_t g_channels[4][8];  // profile-layer objects the channels point at
uint8_t g_destination[8] = {7, 1};
uint16_t g_messageNumber = 0;

void Check(bool condition) {
    if (!condition) {
        abort();
    }
}

template <typename T>
const T& Pick(FuzzInput& in, const T* table, size_t count) {
    return table[in.U8() % count];
}

uint32_t PlciValue(FuzzInput& in) { return (in.U8() % (PLCI_COUNT + 1) + 1) * 256 + 1; }

// Handles one request and counts the confirmations it produced.
size_t Answers(void (*handler)(BtMsgRecord*), BtMsgRecord* record, const char* name) {
    const size_t before = Fakes().Log.size();
    handler(record);
    size_t answers = 0;
    for (size_t i = before; i < Fakes().Log.size(); ++i) {
        answers += Fakes().Log[i].find(name) != std::string::npos ? 1 : 0;
    }
    return answers;
}

void Request(FuzzInput& in, uint8_t command, uint8_t subcommand) {
    const uint32_t applId = in.U8() % 2 + 1;
    BtMsgRecord r;
    BtMsg_Init(&r, static_cast<uint16_t>(applId), command, subcommand, ++g_messageNumber,
               command == BT_CONNECT && subcommand == BT_REQ ? 1 : PlciValue(in), nullptr, 0);
    switch (command << 8 | subcommand) {
        case BT_CONNECT << 8 | BT_REQ: {
            const BdAddr& device = Pick(in, kDevices, 2);
            std::memcpy(g_destination + 2, device.b, 6);
            g_destination[0] = in.U8() % 8 == 0 ? 6 : 7;  // now and then a short address
            r.ConnectReq.DestinationDevice = g_destination;
            r.ConnectReq.ServiceDescription.Profile = static_cast<uint16_t>(Pick(in, kProfiles, std::size(kProfiles)));
            r.ConnectReq.ServiceDescription.HciConfiguration.Role = in.U8() % 8;
            r.ConnectReq.ServiceDescription.HciConfiguration.SecurityMode = in.U8() % 4;
            Check(Answers(Plci_ConnectReq, &r, "CONNECT_CONF") == 1);
            break;
        }
        case BT_CONNECT << 8 | BT_RESP:
            r.ConnectResp.Reject = in.U8() % 3 == 0 ? 1 : 0;
            Plci_ConnectResp(&r);
            break;
        case BT_CONNECT_ACTIVE << 8 | BT_RESP: Plci_ConnectActiveResp(&r); break;
        case BT_DISCONNECT << 8 | BT_REQ:
            r.DisconnectReq.DisconnectMode.Shorthold.Enable = in.U8() % 3;
            Check(Answers(Plci_DisconnectReq, &r, "DISCONNECT_CONF") <= 1);
            break;
        default: Plci_DisconnectResp(&r); break;
    }
}

// The values the HCI manager gives the command's completion.
std::vector<uint32_t> ValuesOf(const HmRecord& command, uint32_t cls, uint32_t status) {
    const uint32_t handle = cls == HM_CLASS_SUCCESS ? kLinkHandle : 0xFFFFFFFFu;
    switch (command.w[0]) {
        case HM_CMD_CONNECT: return {command.w[3], command.w[4], handle, 1, cls, status, command.w[2]};
        case HM_CMD_LINK_SETUP: return {command.w[8], command.w[9], kLinkHandle, cls, status, 0, 0, 0, 0, status & 1, 0, 0, command.w[4]};
        default: return {command.w[5], command.w[6], command.w[4], cls, status, command.w[2]};
    }
}

// Completes the posted command of that position (commands without a completion just leave).
void Complete(size_t index, uint32_t cls, uint32_t status) {
    auto& commands = Fakes().Commands;
    if (commands.empty()) {
        return;
    }
    const HmRecord command = commands[index % commands.size()];
    commands.erase(commands.begin() + static_cast<std::ptrdiff_t>(index % commands.size()));
    zeq::stack::test::CompleteCommand(command, ValuesOf(command, cls, status));
}

PlciRecord* AnyPlci(FuzzInput& in) {
    PlciRecord* plci = Plci_At(in.U8() % PLCI_COUNT);
    return plci->InUse != PLCI_FREE ? plci : nullptr;
}

void LowerEvent(FuzzInput& in, uint8_t kind) {
    switch (kind) {
        case 0: {
            const size_t index = in.U8();
            Complete(index, Pick(in, kClasses, std::size(kClasses)), in.U8() % 2 != 0 ? 0x08 : 0);
            break;
        }
        case 1:
            if (PlciRecord* plci = AnyPlci(in)) {
                Fakes().SdpRecords = {{in.U8() % 2 != 0 ? 0x1001 : -1, in.U8() % 4, 0x1003, {1}}};
                Plci_SdpSearchDone(plci, zeq::stack::test::FakeResultList(), in.U8() % 4 == 0 ? 123 : 0);
            }
            break;
        case 2: {
            HmConnection link{};
            link.Address = Pick(in, kDevices, 2);
            link.AclHandle = kLinkHandle;
            Plci_AclLostCallback(&link, in.U8() % 4 != 0, 0x08);
            break;
        }
        case 3: {
            const uint32_t profile = Pick(in, kProfiles, 11);
            const size_t device = in.U8() % 2;
            Plci_IncomingChannel(&g_links[device], kDevices[device], 0x82, g_channels[in.U8() % 4], profile, 0);
            break;
        }
        case 4:
            if (PlciRecord* plci = AnyPlci(in)) {
                Plci_RfcDisconnectCallback(static_cast<RfcMux*>(plci->Channel), plci->ChannelNumber, 0);
            }
            break;
        case 5:
            if (PlciRecord* plci = AnyPlci(in)) {
                Plci_HcrpConnectCallback(static_cast<HcrpConnection*>(plci->Channel), HCRP_CONTROL);
            }
            break;
        case 6: Plci_AnswerPassiveConnect(Pick(in, kDevices, 2), in.U8() % 17, in.U8() % 2); break;
        default:
            for (int n = in.U8() % 8; n >= 0; --n) {
                Plci_ProcessEvent();
            }
            break;
    }
}

void Step(FuzzInput& in) {
    static constexpr uint8_t kRequests[][2] = {{BT_CONNECT, BT_REQ},
                                               {BT_CONNECT, BT_RESP},
                                               {BT_CONNECT_ACTIVE, BT_RESP},
                                               {BT_DISCONNECT, BT_REQ},
                                               {BT_DISCONNECT, BT_RESP}};
    const uint8_t kind = in.U8() % 13;
    if (kind < std::size(kRequests)) {
        Request(in, kRequests[kind][0], kRequests[kind][1]);
    } else {
        LowerEvent(in, static_cast<uint8_t>(kind - std::size(kRequests)));
    }
}

// Both applications released, both devices gone: every command completes until nothing moves.
void Settle() {
    for (BtApplRecord& appl : Fakes().Appls) {
        for (uint32_t& slot : appl.Plci) {
            if (PlciRecord* plci = slot != 0 ? Plci_FindByValue(slot) : nullptr) {
                Plci_Release(plci, true);
            }
            slot = 0;
        }
        appl.InUse = 0;
    }
    while (Plci_ProcessEvent() != 0) {
    }
    for (const BdAddr& device : kDevices) {
        HmConnection link{};
        link.Address = device;
        link.AclHandle = kLinkHandle;
        Plci_AclLostCallback(&link, true, 0x08);
    }
    for (uint32_t i = 0; i < PLCI_COUNT; ++i) {
        PlciRecord* plci = Plci_At(i);
        if (plci->InUse != PLCI_FREE && plci->Channel != nullptr) {
            Plci_RfcDisconnectCallback(static_cast<RfcMux*>(plci->Channel), plci->ChannelNumber, 0);
        }
    }
    for (int round = 0; round < 1000; ++round) {
        while (Plci_ProcessEvent() != 0) {
        }
        if (Fakes().Commands.empty()) {
            break;
        }
        Complete(0, HM_CLASS_SUCCESS, 0);
    }
}

}  // namespace

// The driver library's calls into the stack: the harness runs no stack thread.
LONG Bt_StackThreadBody() { return 0; }
ULONG Bt_GetApplRecordSize() { return 608; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = [] {
        MemInit(0);
        CallStaticConstructors();
        return true;
    }();
    (void)started;
    FuzzInput in{data, size};
    zeq::stack::test::ResetPlciFakes();
    for (size_t i = 0; i < std::size(g_links); ++i) {
        g_links[i] = L2capLink{};
        g_links[i].Address = kDevices[i];
        g_links[i].Handle = kLinkHandle;
    }
    Check(Plci_Init() == 0);
    const uint8_t options = in.U8();
    const uint64_t low = options & 0x0Fu;
    const uint64_t high = options >> 4;
    Fakes().AddAppl(1, low << 1 | uint64_t{1} << 13);
    Fakes().AddAppl(2, high << 9 | uint64_t{1} << 16);
    Fakes().Privileged[1] = true;
    Fakes().PassiveIndicationSent = (options & 1) != 0;
    Fakes().PassiveNeedsManagement = true;
    Plci_SetPassiveMode(0, in.U8() % 4);
    for (size_t steps = 0; in.left != 0 && steps < kMaxSteps; ++steps) {
        Step(in);
    }
    Settle();
    for (uint32_t i = 0; i < PLCI_COUNT; ++i) {
        const PlciRecord* plci = Plci_At(i);
        if (plci->InUse != PLCI_FREE) {
            fprintf(stderr, "PLCI %#x left: in use %u profile %u step %u state %u owner %p channel %p\n", plci->Value,
                    plci->InUse, plci->ProfileId, plci->Step, plci->State, static_cast<void*>(plci->Owner),
                    plci->Channel);
        }
        if (plci->InUse != PLCI_FREE && getenv("PLCI_FUZZ_LOG") != nullptr) {
            for (const std::string& line : Fakes().Log) {
                fprintf(stderr, "  %s\n", line.c_str());
            }
        }
        Check(plci->InUse == PLCI_FREE);
    }
    std::vector<PlciEvent*> blocks;
    while (PlciEvent* event = Plci_NewEvent(PLCI_EV_LINK)) {
        blocks.push_back(event);
    }
    Check(blocks.size() == PLCI_POOL_BYTES / (kPmBlockSize + 8));
    for (PlciEvent* event : blocks) {
        Plci_FreeEvent(event);
    }
    Plci_Exit();
    zeq::stack::test::ResetPlciFakes();
    return 0;
}
