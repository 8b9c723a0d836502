// The CIP core's cycle on the stack thread and the frame's requests: the stack lifecycle, power,
// the stack devices' interfaces and the CAPI applications' registration.
#include <iterator>

#include "drivers/cip/CapiCodec.h"
#include "drivers/cip/CipCore.h"
#include "drivers/cip/CipEmulation.h"
#include "os/CipMailbox.h"
#include "os/StackLock.h"
#include "platform/base/byteorder.h"
#include "platform/base/handle_table.h"

CipCore g_cipCore;

namespace {

constexpr ULONG kPassesPerLink = 9;
constexpr ULONG kPumpRunsPerPass = 3;  // keeps the fax sample streams ahead of the tick
constexpr ULONG kTracePipeBytes = 128 * 1024, kTraceRecordBytes = 384;

// Stack mailbox requests.
constexpr ULONG kStart = 1, kInit = 2, kActivate = 3, kQueryExit = 4, kExit = 5;
// Power mailbox requests.
constexpr ULONG kPowerQueryDown = 1, kPowerDown = 2, kPowerUp = 3;
// Interface mailbox requests.
constexpr ULONG kInterfaceAdd = 1, kInterfaceQueryRemove = 2, kInterfaceRemoved = 3;
// Application mailbox requests.
constexpr ULONG kApplRegister = 1, kApplRelease = 2;

constexpr ULONG kAccept = 0, kRefuse = 1;
constexpr ULONG kStackDeviceInterface = 1;

// DATA_B3_REQ: the Data field and the data length.
constexpr ULONG kDataAt = 12, kDataLengthAt = 16, kDataB3Minimum = 22;

BOOLEAN IsDataB3(const UCHAR* message, UCHAR subcommand) {
    return zeq::ReadLe16(message) >= kDataB3Minimum && message[4] == kCapi20DataB3 &&
           message[5] == subcommand;
}

VOID CreateListeningLink(ULONG client) {
    if (Cip_CreateLink(client)) {
        ApLink_Listen(Cip_FindLink(client));
    } else {
        CipFrame_DropClient(client);
    }
}

// Keeps the clients of the links for a later relink. A power-down after an accepted query finds
// the links gone already: the clients saved then stay.
VOID SaveClients() {
    CipCore& core = g_cipCore;
    if (core.links == nullptr) {
        return;
    }
    core.savedCount = 0;
    for (CipLink* link = core.links; link != nullptr; link = link->next) {
        if (core.savedCount < std::size(core.savedClients)) {
            core.savedClients[core.savedCount++] = link->client;
        } else {
            CipFrame_DropClient(link->client);
        }
    }
}

// Creates a listening link for each saved client.
VOID RelinkSavedClients() {
    CipCore& core = g_cipCore;
    const ULONG count = core.savedCount;
    core.savedCount = 0;
    for (ULONG i = 0; i < count; ++i) {
        CreateListeningLink(core.savedClients[i]);
    }
}

ULONG OnStackRequest(ULONG type) {
    switch (type) {
        case kStart:
            g_cipCore.savedCount = 0;
            Cip_Init();
            return kAccept;
        case kInit:
            return kAccept;
        case kActivate:
            return CipFrame_WatchInterface(kStackDeviceInterface);
        case kQueryExit:
            return Cip_UpLink() != nullptr && Cip_AnyConnectionBusy() ? kRefuse : kAccept;
        case kExit:
            Cip_Shutdown(FALSE);
            return kAccept;
        default:
            return kRefuse;
    }
}

ULONG OnPowerRequest(ULONG type) {
    switch (type) {
        case kPowerQueryDown:
            if (Cip_AnyConnectionBusy()) {
                return kRefuse;
            }
            [[fallthrough]];
        case kPowerDown:
            SaveClients();
            Cip_Shutdown(TRUE);
            return kAccept;
        case kPowerUp:
            Cip_Init();
            RelinkSavedClients();
            return kAccept;
        default:
            return kRefuse;
    }
}

// Completes the request itself: an added interface is answered before its link is made.
VOID OnInterfaceRequest(const CipRequestView& request) {
    const ULONG client = request.parameters[0];
    switch (request.type) {
        case kInterfaceAdd:
            CipFrame_CompleteRequest(CipMailbox::kInterface, kAccept, request.handle);
            CreateListeningLink(client);
            return;
        case kInterfaceQueryRemove:
            if (Cip_AnyConnectionBusy()) {
                CipFrame_CompleteRequest(CipMailbox::kInterface, kRefuse, request.handle);
                return;
            }
            ApLink_Remove(client, FALSE);
            CipFrame_CompleteRequest(CipMailbox::kInterface, kAccept, request.handle);
            return;
        case kInterfaceRemoved:
            ApLink_Remove(client, FALSE);
            CipFrame_CompleteRequest(CipMailbox::kInterface, kAccept, request.handle);
            return;
        default:
            CipFrame_CompleteRequest(CipMailbox::kInterface, kRefuse, request.handle);
            return;
    }
}

// One request of the stack, else the power, else the interface mailbox: TRUE when one was served.
BOOLEAN ServeLifecycle() {
    if (auto* request = AsCipRequest(CipFrame_NextRequest(CipMailbox::kStack))) {
        CipFrame_CompleteRequest(CipMailbox::kStack, OnStackRequest(request->type), request->handle);
        return TRUE;
    }
    if (auto* request = AsCipRequest(CipFrame_NextRequest(CipMailbox::kPower))) {
        CipFrame_CompleteRequest(CipMailbox::kPower, OnPowerRequest(request->type), request->handle);
        return TRUE;
    }
    if (auto* request = AsCipRequest(CipFrame_NextRequest(CipMailbox::kInterface))) {
        OnInterfaceRequest(*request);
        return TRUE;
    }
    return FALSE;
}

VOID OnApplRequest(const CipRequestView& request) {
    switch (request.type) {
        case kApplRegister:
            // Without an access point up nobody could answer: CAPI_REGISTER would wait forever.
            if (Cip_UpLink() == nullptr) {
                CipFrame_CompleteRequest(CipMailbox::kAppl, kRefuse, request.handle);
            } else {
                ApMgmt_RegisterAppl(static_cast<USHORT>(request.parameters[0]), request.handle);
            }
            return;
        case kApplRelease:
            // The release itself comes as the frame's notice among the messages.
            CipFrame_CompleteRequest(CipMailbox::kAppl, kAccept, request.handle);
            return;
        default:
            CipFrame_CompleteRequest(CipMailbox::kAppl, kRefuse, request.handle);
            return;
    }
}

BOOLEAN TakeFrameMessage() {
    CipCore& core = g_cipCore;
    if (core.frameBuffer == nullptr) {
        core.frameBuffer = static_cast<PUCHAR>(MemAlloc(kCipMessageBuffer));
        if (core.frameBuffer == nullptr) {
            return FALSE;
        }
    }
    PUCHAR message = core.frameBuffer;
    const ULONG taken = CipFrame_TakeMessage(message, kCipMessageBuffer);
    if (taken == 0) {
        return FALSE;
    }
    if (taken < kCapi20HeaderSize || zeq::ReadLe16(message) != taken) {
        return TRUE;
    }
    if (message[4] != kCipReleaseNotice && taken < kCipMinimumMessage) {
        return TRUE;
    }
    if (message[4] == kCipReleaseNotice) {
        if (Cip_UpLink() == nullptr) {
            CipFrame_DropApplication(zeq::ReadLe16(message + 2));
        } else {
            ApMgmt_ReleaseAppl(message);
        }
        return TRUE;
    }
    if (Cip_UpLink() == nullptr) {
        if (message[5] == kCapi20Req) {
            Cip_AnswerRequest(message, kCipInfoIllegalAppl);
        }
        return TRUE;
    }
    // The link carries a message and its data in one stack block.
    if (IsDataB3(message, kCapi20Req) &&
        taken + zeq::ReadLe16(message + kDataLengthAt) > kCipLinkBlock) {
        Cip_AnswerRequest(message, kCipInfoDataTooLong);
        return TRUE;
    }
    if (Cip_DispatchCapiMessage(message, FALSE)) {
        Cip_QueueToAccessPoint(message, TRUE);
    }
    return TRUE;
}

BOOLEAN RelayFromAccessPoint() {
    CipQueued* entry = g_cipCore.fromAccessPoint.PopFront();
    if (entry == nullptr) {
        return FALSE;
    }
    PUCHAR message = entry->bytes;
    if (message[4] == kCipMgmtCommand) {
        ApMgmt_OnMessage(message, entry->size);
    } else if (Cip_UpLink() != nullptr) {
        CipConnection* record = Cip_FindByRemote(zeq::ReadLe16(message + 2));
        if (record != nullptr) {
            zeq::WriteLe16(message + 2, record->localApplId);
            if (Cip_DispatchCapiMessage(message, TRUE)) {
                CipFrame_Deliver(message);
            }
        } else if (message[5] == kCapi20Ind) {
            Cip_AnswerIndication(message);
        }
    }
    CipQueue::Free(entry);
    return TRUE;
}

// Up to 9 passes on the link: TRUE when all of them found work.
BOOLEAN RunPasses() {
    for (ULONG pass = 0; pass < kPassesPerLink; ++pass) {
        const BOOLEAN took = TakeFrameMessage();
        Cip_PumpChannels(kPumpRunsPerPass);
        const BOOLEAN received = ApLink_Receive();
        const BOOLEAN sent = ApLink_SendQueued();
        const BOOLEAN relayed = RelayFromAccessPoint();
        if (!took && !received && !sent && !relayed) {
            return FALSE;
        }
    }
    return TRUE;
}

VOID CreateTracePipe() {
    CipCore& core = g_cipCore;
    core.traceRing = static_cast<PUCHAR>(MemAlloc(kTracePipeBytes));
    if (core.traceRing != nullptr &&
        Os_CreatePipe(&core.tracePipe, "CIPTRACE", core.traceRing, kTracePipeBytes, kOsVariableSize,
                      kTraceRecordBytes, kOsWaitFifo) != kOsOk) {
        MemFree(core.traceRing);
        core.traceRing = nullptr;
    }
}

VOID DeleteTracePipe() {
    CipCore& core = g_cipCore;
    if (core.traceRing != nullptr) {
        Os_DeletePipe(&core.tracePipe);
        MemFree(core.traceRing);
        core.traceRing = nullptr;
    }
}

// The records are read and dropped: nothing reads the trace yet.
VOID DrainTracePipe() {
    UCHAR record[kTraceRecordBytes];
    ULONG actual = 0;
    while (Os_ReceiveFromPipe(&g_cipCore.tracePipe, record, sizeof record, &actual, 0) == kOsOk) {
    }
}

// A failed confirmation leaves the stack's state of the links unknown: they are made anew, their
// stack devices kept.
VOID RemakeAllLinks() {
    SaveClients();
    while (g_cipCore.links != nullptr) {
        ApLink_Remove(g_cipCore.links->client, TRUE);
    }
    RelinkSavedClients();
}

}  // namespace

USHORT Cip_NextMessageNumber() {
    return ++g_cipCore.messageNumber;
}

VOID Cip_Init() {
    CipCore& core = g_cipCore;
    const ULONG savedCount = core.savedCount;
    ULONG saved[std::size(core.savedClients)];
    CopyBytes(saved, core.savedClients, sizeof saved);
    Cip_Shutdown(TRUE);
    core.~CipCore();
    new (&core) CipCore{};
    core.savedCount = savedCount;
    CopyBytes(core.savedClients, saved, sizeof saved);
    CreateTracePipe();
    Cip_InitEmulation();
}

VOID Cip_Shutdown(BOOLEAN keepClients) {
    CipCore& core = g_cipCore;
    while (core.links != nullptr) {
        ApLink_Remove(core.links->client, keepClients);
    }
    ApMgmt_LinkDown();
    core.toAccessPoint.FreeAll();
    core.overflow.FreeAll();
    core.fromAccessPoint.FreeAll();
    core.deferred.FreeAll();
    MemFree(core.frameBuffer);
    core.frameBuffer = nullptr;
    FillBytes(core.connections, 0, sizeof core.connections);
    MemFree(core.numberLists);
    core.numberLists = nullptr;
    core.monitorApplId = 0;
    Cip_ShutdownEmulation();
    DeleteTracePipe();
    CipQueue::FreeKept();
}

BOOLEAN Cip_AnyConnectionBusy() {
    for (const CipConnection& record : g_cipCore.connections) {
        switch (record.state) {
            case static_cast<ULONG>(CipConnState::kFree):
            case static_cast<ULONG>(CipConnState::kRegistering):
            case static_cast<ULONG>(CipConnState::kRegistered):
            case static_cast<ULONG>(CipConnState::kReleasing):
                break;
            default:
                return TRUE;
        }
    }
    return FALSE;
}

USHORT Cip_Word(const UCHAR* message, ULONG at) {
    return at + 2 <= zeq::ReadLe16(message) ? zeq::ReadLe16(message + at) : 0;
}


VOID Cip_QueueToAccessPoint(PUCHAR message, BOOLEAN setRemoteApplId) {
    CipCore& core = g_cipCore;
    if (setRemoteApplId) {
        zeq::WriteLe16(message + 2, core.connections[core.current].remoteApplId);
    }
    const ULONG length = zeq::ReadLe16(message);
    // An application's DATA_B3_REQ names its data block by a handle: the link carries the data
    // behind the message.
    const UCHAR* data = nullptr;
    ULONG dataLength = 0;
    if (IsDataB3(message, kCapi20Req)) {
        data = static_cast<const UCHAR*>(zeq::ResolveHandle(zeq::ReadLe32(message + kDataAt)));
        dataLength = data != nullptr ? zeq::ReadLe16(message + kDataLengthAt) : 0;
        zeq::WriteLe16(message + kDataLengthAt, static_cast<USHORT>(dataLength));
    }
    CipQueued* entry = CipQueue::Make(message, length, core.mgmtClient, data, dataLength);
    if (entry == nullptr) {
        return;
    }
    core.toAccessPoint.PushBack(entry);
}

BOOLEAN Cip_Schedule() {
    CipCore& core = g_cipCore;
    if (ServeLifecycle()) {
        return TRUE;
    }
    if (core.links == nullptr) {
        if (auto* request = AsCipRequest(CipFrame_NextRequest(CipMailbox::kAppl))) {
            CipFrame_CompleteRequest(CipMailbox::kAppl, kRefuse, request->handle);
            return TRUE;
        }
        return FALSE;
    }
    BOOLEAN more = FALSE;
    if (auto* request = AsCipRequest(CipFrame_NextRequest(CipMailbox::kAppl))) {
        OnApplRequest(*request);
        more = TRUE;
    } else {
        // A link the passes remove must not end the walk: walk by position.
        for (ULONG index = 0;; ++index) {
            CipLink* link = core.links;
            for (ULONG i = 0; link != nullptr && i < index; ++i) {
                link = link->next;
            }
            if (link == nullptr) {
                break;
            }
            if (RunPasses()) {
                more = TRUE;
            }
            DrainTracePipe();
        }
    }
    if (core.errorFlag) {
        core.errorFlag = FALSE;
        RemakeAllLinks();
    }
    return more;
}
