// The access-point link: one stack application per stack device, listening for the CIP profile;
// once the user connects the profile, one stack connection with a control B3 connection and a B3
// connection per CAPI NCCI. Every CAPI message travels whole as the payload of a stack DATA_B3
// message, a DATA_B3 message's data right behind it.
#include "drivers/cip/CapiCodec.h"
#include "drivers/cip/CipCore.h"
#include "drivers/stack/msg/btmsg_builders.h"
#include "os/StackLock.h"
#include "platform/base/byteorder.h"
#include "platform/base/handle_table.h"

namespace {

// The link's registration at the stack device. The message buffer size asks for 1024 bytes per
// connection and 1024 more, which does not fit a u16: it is held at the largest value.
constexpr USHORT kLinkMessageBuffer = 0xFFFF;
constexpr USHORT kLinkConnections = 73;
constexpr USHORT kLinkDataBlocks = 32;
constexpr USHORT kLinkDataLength = 4116;

constexpr ULONG kStackController = 1;
constexpr uint32_t kListenCipMask = 3;
// The profile name inside the three length prefixes the stack's LISTEN_REQ expects; the outer
// two count the text's terminating NUL too.
constexpr UCHAR kListenName[] = {0x0E, 0x0D, 0x0B, 'C', 'I', 'P', ' ', 'P',
                                 'r',  'o',  'f',  'i', 'l', 'e', 0};
constexpr UCHAR kProfileName[] = {0x0B, 'C', 'I', 'P', ' ', 'P', 'r', 'o', 'f', 'i', 'l', 'e'};
constexpr USHORT kRejectNotListening = 0x6707;
constexpr USHORT kRejectOtherProfile = 0x6706;

// CAPI message fields.
constexpr ULONG kCipLinkDataLengthAt = 16, kCipLinkDataB3Minimum = 22, kAddressAt = 8;
constexpr ULONG kMaxDevice = 32;  // bytes of a destination device taken from a request

UCHAR g_encoded[kCipMessageBuffer];

ULONG PlciOf(ULONG address) {
    return address & 0xFFFF;
}

BOOLEAN IsB3Command(UCHAR command) {
    switch (command) {
        case kCapi20ConnectB3:
        case kCapi20ConnectB3Active:
        case kCapi20DisconnectB3:
        case kCapi20DataB3:
        case kCapi20ResetB3:
        case kCapi20ConnectB3T90Active:
            return TRUE;
        default:
            return FALSE;
    }
}

// The commands an access point may send: CAPI 2.0's and its management messages.
BOOLEAN IsKnownCommand(UCHAR command) {
    switch (command) {
        case kCapi20Alert:
        case kCapi20Connect:
        case kCapi20ConnectActive:
        case kCapi20Disconnect:
        case kCapi20Listen:
        case kCapi20Info:
        case kCapi20SelectBProtocol:
        case kCapi20Facility:
        case kCapi20Manufacturer:
        case kCipMgmtCommand:
            return TRUE;
        default:
            return IsB3Command(command);
    }
}

BOOLEAN IsMessage(const UCHAR* message, UCHAR command, UCHAR subcommand) {
    return message[4] == command && message[5] == subcommand;
}

USHORT ApplIdOf(const UCHAR* message) {
    return zeq::ReadLe16(message + 2);
}

ULONG AddressOf(const UCHAR* message) {
    return zeq::ReadLe32(message + kAddressAt);
}

// Encodes the record and puts it to the link's stack device. Busy counts as sent; a stack that
// no longer knows the link's application marks the link gone.
USHORT SendStack(CipLink* link, const BtMsgRecord& record) {
    if (BtMsg_Encode(&record, g_encoded, sizeof g_encoded) != 0) {
        return BT_INFO_ILLEGAL_CODING;
    }
    const USHORT info = CipFrame_PutMessage(link->client, g_encoded);
    if (info == kCipInfoIllegalAppl) {
        link->gone = TRUE;
    }
    return info == kCipInfoBusy ? 0 : info;
}

// The response of an indication: same command and message number, subcommand RESP.
VOID Answer(CipLink* link, const BtMsgRecord& indication) {
    BtMsgRecord response;
    switch (indication.Command) {
        case BT_CONNECT_ACTIVE:
            BtMsg_CONNECT_ACTIVE_RESP(&response, link->applId, indication.MessageNumber,
                                      indication.Address);
            break;
        case BT_DISCONNECT:
            BtMsg_DISCONNECT_RESP(&response, link->applId, indication.MessageNumber,
                                  indication.Address);
            break;
        case BT_CONNECT_B3_ACTIVE:
            BtMsg_CONNECT_B3_ACTIVE_RESP(&response, link->applId, indication.MessageNumber,
                                         indication.Address);
            break;
        case BT_DISCONNECT_B3:
            BtMsg_DISCONNECT_B3_RESP(&response, link->applId, indication.MessageNumber,
                                     indication.Address);
            break;
        case BT_DATA_B3:
            BtMsg_DATA_B3_RESP(&response, link->applId, indication.MessageNumber,
                               indication.Address, indication.DataB3.DataHandle);
            break;
        default:
            return;
    }
    SendStack(link, response);
}

VOID SetState(CipLink* link, CipLinkState state) {
    link->state = state;
}

VOID FreeSlot(CipSendSlot& slot) {
    CipQueue::Free(slot.entry);
    slot.entry = nullptr;
}

VOID FreeSlots(CipSendSlot (&slots)[kCipSendSlots]) {
    for (CipSendSlot& slot : slots) {
        FreeSlot(slot);
    }
}

VOID FreeNcci(CipNcci* ncci) {
    FreeSlots(ncci->slots);
    ncci->waiting.FreeAll();
    delete ncci;
}

// Takes the record off the link's list and frees it.
VOID RemoveNcci(CipLink* link, CipNcci* ncci) {
    {
        CStackLockScope lock;
        for (CipNcci** at = &link->nccis; *at != nullptr; at = &(*at)->next) {
            if (*at == ncci) {
                *at = ncci->next;
                break;
            }
        }
    }
    FreeNcci(ncci);
}

VOID RemoveAllNccis(CipLink* link) {
    while (link->nccis != nullptr) {
        RemoveNcci(link, link->nccis);
    }
}

CipNcci* FindNcci(CipLink* link, BOOLEAN (*match)(const CipNcci&, ULONG, ULONG), ULONG a,
                  ULONG b) {
    for (CipNcci* ncci = link->nccis; ncci != nullptr; ncci = ncci->next) {
        if (match(*ncci, a, b)) {
            return ncci;
        }
    }
    return nullptr;
}

BOOLEAN ByStackNcci(const CipNcci& n, ULONG stackNcci, ULONG) {
    return n.stackNcci == stackNcci;
}

BOOLEAN ByCapiNcci(const CipNcci& n, ULONG applId, ULONG capiNcci) {
    return n.remoteApplId == applId && n.capiNcci == capiNcci && n.state != CipNcciState::kClosing;
}

// The active record a CONNECT_B3_REQ opened: ApplID and message number in the first word, the
// PLCI in the second.
BOOLEAN ByWaitingRequest(const CipNcci& n, ULONG applIdAndNumber, ULONG capiPlci) {
    return n.state == CipNcciState::kActive && n.capiNcci == kCipNone &&
           n.remoteApplId == (applIdAndNumber & 0xFFFF) &&
           n.capiMessageNumber == applIdAndNumber >> 16 && n.capiPlci == capiPlci;
}

// A new record opening its B3 connection on the link's PLCI; null when the pool has none.
CipNcci* OpenNcci(CipLink* link, USHORT remoteApplId, ULONG capiPlci, ULONG capiNcci,
                  USHORT capiMessageNumber) {
    auto* ncci = new CipNcci;
    if (ncci == nullptr) {
        return nullptr;
    }
    ncci->remoteApplId = remoteApplId;
    ncci->capiPlci = capiPlci;
    ncci->capiNcci = capiNcci;
    ncci->capiMessageNumber = capiMessageNumber;
    ncci->b3RequestNumber = Cip_NextMessageNumber();
    {
        CStackLockScope lock;
        CipNcci** at = &link->nccis;
        while (*at != nullptr) {
            at = &(*at)->next;
        }
        *at = ncci;
    }
    BtMsgRecord request;
    BtMsg_CONNECT_B3_REQ(&request, link->applId, ncci->b3RequestNumber, link->plci);
    SendStack(link, request);
    return ncci;
}

// Closes the record: at once while its B3 connection is not known, else by DISCONNECT_B3_REQ.
VOID CloseNcci(CipLink* link, CipNcci* ncci) {
    if (ncci->stackNcci == kCipNone) {
        RemoveNcci(link, ncci);
        return;
    }
    ncci->state = CipNcciState::kClosing;
    BtMsgRecord request;
    BtMsg_DISCONNECT_B3_REQ(&request, link->applId, Cip_NextMessageNumber(), ncci->stackNcci);
    SendStack(link, request);
}

// The access point is lost on this link: the management goes down with it.
VOID LinkDown(CipLink* link) {
    if (link->up) {
        link->up = FALSE;
        ApMgmt_LinkDown();
    }
    RemoveAllNccis(link);
}

VOID Disconnect(CipLink* link) {
    switch (link->state) {
        case CipLinkState::kConnectSent:
        case CipLinkState::kConnected:
        case CipLinkState::kDisconnectSent:
        case CipLinkState::kDisconnected:
        case CipLinkState::kControlB3Sent:
        case CipLinkState::kControlB3Confirmed:
        case CipLinkState::kUp:
        case CipLinkState::kCreated: {
            BtMsgRecord request;
            BtMsg_DISCONNECT_REQ(&request, link->applId, Cip_NextMessageNumber(), link->plci, 0);
            SendStack(link, request);
            SetState(link, CipLinkState::kDisconnectSent);
            return;
        }
        default:
            return;
    }
}

VOID Connect(CipLink* link, BtStruct device, BtStruct name) {
    SetState(link, CipLinkState::kConnectSent);
    UCHAR destination[2 + kMaxDevice] = {};
    uint16_t deviceLength = 0;
    const uint8_t* deviceBytes = Bt_ReadStructLen(device, &deviceLength);
    if (deviceBytes != nullptr && deviceLength != 0 && deviceLength <= kMaxDevice) {
        destination[0] = static_cast<UCHAR>(deviceLength + 1);
        destination[1] = 0x01;
        CopyBytes(destination + 2, deviceBytes, deviceLength);
    }
    BtMsgRecord request;
    BtMsg_CONNECT_REQ(&request, link->applId, Cip_NextMessageNumber(), kStackController,
                      destination, name, 0, 1, 1);
    SendStack(link, request);
}

BOOLEAN SameStruct(BtStruct a, const UCHAR* b, ULONG size) {
    if (a == nullptr) {
        return FALSE;
    }
    for (ULONG i = 0; i < size; ++i) {
        // A length byte that differs ends the comparison before a shorter structure ends.
        if (a[i] != b[i]) {
            return FALSE;
        }
    }
    return TRUE;
}

VOID OnConnectToProfile(CipLink* link, const BtMsgRecord& indication) {
    const BtFacConnectToProfileRequest& request =
        indication.FacDepParams.ConnectToProfileRequest;
    USHORT reject = 0;
    if (link->state != CipLinkState::kListening) {
        reject = kRejectNotListening;
    } else if (!SameStruct(request.Name, kProfileName, sizeof kProfileName)) {
        reject = kRejectOtherProfile;
    }
    BtMsgRecord response;
    BtMsg_FACILITY_RESP_ConnectToProfileRequest(&response, link->applId, indication.MessageNumber,
                                                indication.Address, request.Profile, request.Name,
                                                reject);
    SendStack(link, response);
    if (reject == 0) {
        Connect(link, request.BdAddress, request.DestinationProfileName);
    }
}

// "Profile depended status": three dwords in the raw parameter structure.
VOID OnProfileStatus(CipLink* link, const BtMsgRecord& indication) {
    uint16_t length = 0;
    const uint8_t* values = Bt_ReadStructLen(indication.FacilityIndParam, &length);
    if (values == nullptr || length < 12) {
        return;
    }
    ApMgmt_ProfileStatus(link->client, zeq::ReadLe32(values) == 0, zeq::ReadLe32(values + 4),
                         zeq::ReadLe32(values + 8));
}

VOID OnFacilityInd(CipLink* link, const BtMsgRecord& indication) {
    switch (indication.FacilitySelector) {
        case BT_FAC_CONNECT_TO_PROFILE_REQUEST:
            OnConnectToProfile(link, indication);
            return;
        case BT_FAC_DISCONNECT_FROM_PROFILE_REQUEST: {
            BtMsgRecord response;
            BtMsg_FACILITY_RESP_DisconnectFromProfileRequest(
                &response, link->applId, indication.MessageNumber, indication.Address);
            SendStack(link, response);
            if (link->state == CipLinkState::kControlB3Confirmed ||
                link->state == CipLinkState::kUp) {
                Disconnect(link);
            }
            return;
        }
        case BT_FAC_PROFILE_DEPENDED_STATUS:
            if (link->state == CipLinkState::kUp) {
                OnProfileStatus(link, indication);
            }
            return;
        default:
            return;
    }
}

// Sends the first waiting message of a B3 connection that became active; the rest go to the
// overflow queue, which is sent first.
VOID ActivateNcci(CipNcci* ncci) {
    ncci->state = CipNcciState::kActive;
    CipQueued* first = ncci->waiting.PopFront();
    ncci->waiting.MoveAllTo(Cip_Core().overflow);
    if (first != nullptr) {
        Cip_Core().overflow.PushFront(first);
    }
}

VOID OnDisconnectB3Ind(CipLink* link, const BtMsgRecord& indication) {
    for (CipNcci* ncci = link->nccis; ncci != nullptr; ncci = ncci->next) {
        if (ncci->stackNcci == kCipNone && ncci->b3RequestNumber == indication.MessageNumber) {
            ncci->stackNcci = indication.Address;
            break;
        }
    }
    Answer(link, indication);
    if (CipNcci* ncci = FindNcci(link, ByStackNcci, indication.Address, 0)) {
        RemoveNcci(link, ncci);
        return;
    }
    if (indication.Address != link->controlNcci || link->controlNcci == kCipNone ||
        link->state == CipLinkState::kDisconnectSent) {
        return;
    }
    link->controlNcci = kCipNone;
    FreeSlots(link->slots);
    LinkDown(link);
    if (link->state != CipLinkState::kDisconnected) {
        Disconnect(link);
    }
}

VOID OnConnectB3Conf(CipLink* link, const BtMsgRecord& confirmation) {
    if (confirmation.Info != 0) {
        Cip_Core().errorFlag = TRUE;
        return;
    }
    if (link->state == CipLinkState::kControlB3Sent &&
        PlciOf(confirmation.Address) == PlciOf(link->plci)) {
        SetState(link, CipLinkState::kControlB3Confirmed);
        link->controlNcci = confirmation.Address;
        return;
    }
    if (link->state == CipLinkState::kUp) {
        for (CipNcci* ncci = link->nccis; ncci != nullptr; ncci = ncci->next) {
            if (ncci->stackNcci == kCipNone &&
                ncci->b3RequestNumber == confirmation.MessageNumber) {
                ncci->stackNcci = confirmation.Address;
                return;
            }
        }
    }
}

VOID OnConnectB3ActiveInd(CipLink* link, const BtMsgRecord& indication) {
    if (link->state == CipLinkState::kControlB3Confirmed &&
        indication.Address == link->controlNcci) {
        Answer(link, indication);
        SetState(link, CipLinkState::kUp);
        link->up = TRUE;
        ApMgmt_Start(link->client);
        return;
    }
    if (link->state != CipLinkState::kUp) {
        Answer(link, indication);
        return;
    }
    if (CipNcci* ncci = FindNcci(link, ByStackNcci, indication.Address, 0)) {
        Answer(link, indication);
        if (ncci->state == CipNcciState::kOpening) {
            ActivateNcci(ncci);
        }
    }
}

VOID OnDataB3Conf(CipLink* link, const BtMsgRecord& confirmation) {
    const USHORT handle = confirmation.DataB3.DataHandle;
    if (link->state != CipLinkState::kUp || handle >= kCipSendSlots) {
        return;
    }
    CipSendSlot* slots = nullptr;
    if (confirmation.Address == link->controlNcci) {
        slots = link->slots;
    } else if (CipNcci* ncci = FindNcci(link, ByStackNcci, confirmation.Address, 0)) {
        slots = ncci->slots;
    }
    if (slots != nullptr) {
        FreeSlot(slots[handle]);
    }
}

// Whether the payload holds one CAPI message whole, with its DATA_B3 data behind it and nothing
// else.
BOOLEAN IsWellFramed(const UCHAR* payload, ULONG size) {
    if (size < kCipMinimumMessage) {
        return FALSE;
    }
    const ULONG length = zeq::ReadLe16(payload);
    if (length < kCipMinimumMessage || length > kCipMessageBuffer || length > size ||
        !IsKnownCommand(payload[4])) {
        return FALSE;
    }
    if (payload[4] == kCapi20DataB3 &&
        (payload[5] == kCapi20Ind || payload[5] == kCapi20Req)) {
        return length >= kCipLinkDataB3Minimum &&
               length + zeq::ReadLe16(payload + kCipLinkDataLengthAt) == size;
    }
    return length == size;
}

// The bookkeeping of a message from the access point: FALSE drops it.
BOOLEAN NoteFromAccessPoint(CipLink* link, const UCHAR* message) {
    const UCHAR command = message[4];
    const USHORT applId = ApplIdOf(message);
    const ULONG address = AddressOf(message);
    if (IsMessage(message, kCapi20ConnectB3, kCapi20Ind)) {
        OpenNcci(link, applId, PlciOf(address), address, 0);
        return TRUE;
    }
    if (IsMessage(message, kCapi20ConnectB3, kCapi20Conf)) {
        const USHORT number = zeq::ReadLe16(message + 6);
        for (CipNcci* ncci = link->nccis; ncci != nullptr; ncci = ncci->next) {
            if (ncci->remoteApplId == applId && ncci->capiMessageNumber == number &&
                ncci->capiPlci == PlciOf(address) && ncci->capiNcci == kCipNone) {
                ncci->capiNcci = address;
                break;
            }
        }
        return TRUE;
    }
    if (IsMessage(message, kCapi20Disconnect, kCapi20Ind)) {
        for (CipNcci* ncci = link->nccis; ncci != nullptr;) {
            CipNcci* next = ncci->next;
            if (ncci->remoteApplId == applId && ncci->capiPlci == PlciOf(address) &&
                ncci->state != CipNcciState::kClosing) {
                CloseNcci(link, ncci);
            }
            ncci = next;
        }
        return TRUE;
    }
    if (IsB3Command(command)) {
        return FindNcci(link, ByCapiNcci, applId, address) != nullptr;
    }
    return TRUE;
}

VOID ReceiveCapi(CipLink* link, const BtMsgRecord& indication) {
    const auto* payload =
        static_cast<const UCHAR*>(zeq::ResolveHandle(indication.DataB3.Data));
    const ULONG size = indication.DataB3.DataLength;
    if (payload == nullptr || !IsWellFramed(payload, size) ||
        !NoteFromAccessPoint(link, payload)) {
        return;
    }
    if (CipQueued* entry = CipQueue::Make(payload, size, link->client)) {
        Cip_Core().fromAccessPoint.PushBack(entry);
    }
}

VOID Dispatch(CipLink* link, const BtMsgRecord& message) {
    const BOOLEAN isLinkPlci = PlciOf(message.Address) == PlciOf(link->plci);
    switch (message.Command << 8 | message.Subcommand) {
        case BT_CONNECT << 8 | BT_CONF:
            if (link->state != CipLinkState::kConnectSent) {
                return;
            }
            if (message.Info != 0) {
                SetState(link, CipLinkState::kListening);
            } else {
                SetState(link, CipLinkState::kConnected);
                link->plci = message.Address;
            }
            return;
        case BT_CONNECT_ACTIVE << 8 | BT_IND:
            if (!isLinkPlci) {
                Answer(link, message);
            } else if (link->state == CipLinkState::kConnected) {
                Answer(link, message);
                SetState(link, CipLinkState::kControlB3Sent);
                BtMsgRecord request;
                BtMsg_CONNECT_B3_REQ(&request, link->applId, Cip_NextMessageNumber(), link->plci);
                SendStack(link, request);
            } else if (link->state == CipLinkState::kDisconnectSent) {
                Answer(link, message);
            }
            return;
        case BT_DISCONNECT << 8 | BT_CONF:
            if (message.Info != 0) {
                Cip_Core().errorFlag = TRUE;
            } else if (isLinkPlci && link->state == CipLinkState::kDisconnectSent) {
                SetState(link, CipLinkState::kDisconnected);
            }
            return;
        case BT_DISCONNECT << 8 | BT_IND:
            Answer(link, message);
            if (isLinkPlci && link->state != CipLinkState::kCreated &&
                link->state != CipLinkState::kListening) {
                LinkDown(link);
                FreeSlots(link->slots);
                link->plci = kCipNone;
                link->controlNcci = kCipNone;
                SetState(link, CipLinkState::kListening);
            }
            return;
        case BT_LISTEN << 8 | BT_CONF:
            if (message.Info != 0 && link->state == CipLinkState::kListening) {
                link->gone = TRUE;
            }
            return;
        case BT_FACILITY << 8 | BT_IND:
            OnFacilityInd(link, message);
            return;
        case BT_CONNECT_B3 << 8 | BT_CONF:
            OnConnectB3Conf(link, message);
            return;
        case BT_CONNECT_B3_ACTIVE << 8 | BT_IND:
            OnConnectB3ActiveInd(link, message);
            return;
        case BT_DISCONNECT_B3 << 8 | BT_IND:
            OnDisconnectB3Ind(link, message);
            return;
        case BT_DATA_B3 << 8 | BT_CONF:
            OnDataB3Conf(link, message);
            return;
        case BT_DATA_B3 << 8 | BT_IND:
            if (link->state == CipLinkState::kUp) {
                ReceiveCapi(link, message);
            }
            Answer(link, message);
            return;
        default:
            return;
    }
}

VOID RemoveGoneLinks() {
    for (CipLink* link = Cip_Core().links; link != nullptr;) {
        CipLink* next = link->next;
        if (link->gone) {
            ApLink_Remove(link->client, FALSE);
        }
        link = next;
    }
}

// Sends the message on its B3 connection (the control one without a record), or keeps it where
// it has to wait. Takes the entry.
VOID SendCapiMessage(CipLink* link, CipNcci* ncci, CipQueued* entry) {
    CipCore& core = Cip_Core();
    if (ncci != nullptr && (ncci->stackNcci == kCipNone || ncci->state != CipNcciState::kActive)) {
        ncci->waiting.PushBack(entry);
        return;
    }
    if (entry->size > kCipLinkBlock) {
        CipQueue::Free(entry);
        return;
    }
    CipSendSlot* slots = ncci != nullptr ? ncci->slots : link->slots;
    ULONG index = 0;
    while (index < kCipSendSlots && slots[index].entry != nullptr) {
        ++index;
    }
    if (index == kCipSendSlots) {
        core.overflow.PushFront(entry);
        return;
    }
    CipSendSlot& slot = slots[index];
    if (!slot.data.Register(entry->bytes)) {
        core.overflow.PushFront(entry);
        return;
    }
    BtMsgRecord request;
    BtMsg_DATA_B3_REQ(&request, link->applId, Cip_NextMessageNumber(),
                      ncci != nullptr ? ncci->stackNcci : link->controlNcci, slot.data.Value(),
                      static_cast<uint16_t>(entry->size), static_cast<uint16_t>(index));
    if (BtMsg_Encode(&request, g_encoded, sizeof g_encoded) != 0) {
        CipQueue::Free(entry);
        return;
    }
    // What the message does once sent, read while the entry is surely ours.
    const PUCHAR message = entry->bytes;
    const BOOLEAN closesNcci = ncci != nullptr && IsMessage(message, kCapi20DisconnectB3, kCapi20Resp);
    const BOOLEAN releasesApplication = message[4] == kCipMgmtCommand && message[5] == kCapi20Req &&
                                        entry->size > 12 && zeq::ReadLe16(message + 11) == 1;
    const USHORT releasedApplId = ApplIdOf(message);
    slot.entry = entry;  // the stack's confirmation frees it
    const USHORT info = CipFrame_PutMessage(link->client, g_encoded);
    if (info != 0) {
        // Not taken: the slot is free again; a busy stack gets the message again later.
        slot.entry = nullptr;
        if (info == kCipInfoIllegalAppl) {
            link->gone = TRUE;
        }
        if (info == kCipInfoBusy || info == 0x1103) {
            core.overflow.PushFront(entry);
            return;
        }
        CipQueue::Free(entry);
        return;
    }
    if (closesNcci) {
        CloseNcci(link, ncci);
    } else if (releasesApplication) {
        // The release of an application at the access point closes its B3 connections.
        ApLink_CloseApplication(releasedApplId, FALSE);
    }
}

// The bookkeeping of a message going to the access point: the record it travels on (null: the
// control B3 connection); FALSE when the message was kept or dropped here.
BOOLEAN NoteToAccessPoint(CipLink* link, CipQueued* entry, CipNcci** ncci) {
    const PUCHAR message = entry->bytes;
    *ncci = nullptr;
    if (IsMessage(message, kCapi20ConnectB3, kCapi20Req)) {
        // Back from waiting: it travels on the B3 connection it opened.
        *ncci = FindNcci(link, ByWaitingRequest, ApplIdOf(message) | ULONG{zeq::ReadLe16(message + 6)} << 16,
                         AddressOf(message));
        if (*ncci != nullptr) {
            return TRUE;
        }
        CipNcci* opened = OpenNcci(link, ApplIdOf(message), AddressOf(message), kCipNone,
                                   zeq::ReadLe16(message + 6));
        if (opened == nullptr) {
            CipQueue::Free(entry);
        } else {
            opened->waiting.PushBack(entry);
        }
        return FALSE;
    }
    if (!IsB3Command(message[4])) {
        return TRUE;
    }
    *ncci = FindNcci(link, ByCapiNcci, ApplIdOf(message), AddressOf(message));
    if (*ncci == nullptr) {
        CipQueue::Free(entry);
        return FALSE;
    }
    return TRUE;
}

}  // namespace

CipLink* Cip_FindLink(ULONG client) {
    for (CipLink* link = Cip_Core().links; link != nullptr; link = link->next) {
        if (link->client == client) {
            return link;
        }
    }
    return nullptr;
}

CipLink* Cip_UpLink() {
    for (CipLink* link = Cip_Core().links; link != nullptr; link = link->next) {
        if (link->state == CipLinkState::kUp && !link->gone) {
            return link;
        }
    }
    return nullptr;
}

BOOLEAN Cip_CreateLink(ULONG client) {
    if (Cip_FindLink(client) != nullptr) {
        return FALSE;
    }
    auto* link = new CipLink;
    if (link == nullptr) {
        return FALSE;
    }
    ULONG applId = 0;
    if (CipFrame_Register(client, kLinkMessageBuffer, kLinkConnections, kLinkDataBlocks,
                          kLinkDataLength, &applId) != 0) {
        delete link;
        return FALSE;
    }
    link->client = client;
    link->applId = static_cast<USHORT>(applId);
    CStackLockScope lock;
    CipLink** at = &Cip_Core().links;
    while (*at != nullptr) {
        at = &(*at)->next;
    }
    *at = link;
    return TRUE;
}

VOID ApLink_Listen(CipLink* link) {
    BtMsgRecord request;
    BtMsg_LISTEN_REQ(&request, link->applId, Cip_NextMessageNumber(), kStackController, 0,
                     kListenCipMask, 0, kListenName, 0);
    SendStack(link, request);
    SetState(link, CipLinkState::kListening);
}

BOOLEAN ApLink_Receive() {
    BOOLEAN handled = FALSE;
    for (CipLink* link = Cip_Core().links; link != nullptr; link = link->next) {
        if (link->gone) {
            continue;
        }
        PUCHAR message = nullptr;
        const USHORT info = CipFrame_GetMessage(link->client, &message);
        if (info == kCipInfoIllegalAppl) {
            link->gone = TRUE;
            break;
        }
        if (info != 0 || message == nullptr) {
            continue;
        }
        BtMsgRecord record;
        if (BtMsg_Decode(&record, message, kCipMessageBuffer) == 0) {
            Dispatch(link, record);
        }
        handled = TRUE;
    }
    RemoveGoneLinks();
    return handled;
}

BOOLEAN ApLink_SendQueued() {
    CipCore& core = Cip_Core();
    CipQueued* entry = core.overflow.PopFront();
    if (entry == nullptr) {
        entry = core.toAccessPoint.PopFront();
    }
    if (entry == nullptr) {
        return FALSE;
    }
    CipLink* link = Cip_FindLink(entry->client);
    if (link == nullptr || !link->up || link->gone) {
        CipQueue::Free(entry);
        return TRUE;
    }
    CipNcci* ncci = nullptr;
    if (NoteToAccessPoint(link, entry, &ncci)) {
        SendCapiMessage(link, ncci, entry);
    }
    RemoveGoneLinks();
    return TRUE;
}

VOID ApLink_CloseApplication(USHORT remoteApplId, BOOLEAN removeAtOnce) {
    CipLink* link = Cip_FindLink(Cip_Core().mgmtClient);
    if (link == nullptr) {
        return;
    }
    for (CipNcci* ncci = link->nccis; ncci != nullptr;) {
        CipNcci* next = ncci->next;
        if (ncci->remoteApplId == remoteApplId) {
            if (removeAtOnce) {
                RemoveNcci(link, ncci);
            } else if (ncci->state != CipNcciState::kClosing) {
                CloseNcci(link, ncci);
            }
        }
        ncci = next;
    }
}

VOID ApLink_Remove(ULONG client, BOOLEAN keepClient) {
    CipCore& core = Cip_Core();
    CipLink* link = Cip_FindLink(client);
    if (link == nullptr) {
        return;
    }
    LinkDown(link);
    {
        CStackLockScope lock;
        for (CipLink** at = &core.links; *at != nullptr; at = &(*at)->next) {
            if (*at == link) {
                *at = link->next;
                break;
            }
        }
    }
    CipFrame_Release(client);
    core.toAccessPoint.FreeClient(client);
    core.overflow.FreeClient(client);
    FreeSlots(link->slots);
    if (!keepClient) {
        CipFrame_DropClient(client);
    }
    delete link;
}
