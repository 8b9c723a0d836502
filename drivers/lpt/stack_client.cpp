#include "drivers/lpt/stack_client.h"

#include <cstring>

#include "platform/base/trace.h"

namespace {

const zeq::TraceTag kTag("lpt.stack");

constexpr ULONG kPoolBlocks = 16;
constexpr UCHAR kReleaseMarker = 0xFF;  // command and subcommand of the release marker

ULONG GetStackWord(const UCHAR* at) {
    return at[0] | at[1] << 8;
}
ULONG Get32(const UCHAR* at) {
    return GetStackWord(at) | GetStackWord(at + 2) << 16;
}
VOID PutStackWord(UCHAR* at, ULONG value) {
    at[0] = static_cast<UCHAR>(value);
    at[1] = static_cast<UCHAR>(value >> 8);
}
VOID Put32(UCHAR* at, ULONG value) {
    PutStackWord(at, value);
    PutStackWord(at + 2, value >> 16);
}

VOID WriteHeader(UCHAR* at, ULONG length, USHORT applId, UCHAR command, UCHAR subcommand,
                 USHORT number, ULONG id) {
    PutStackWord(at, length);
    PutStackWord(at + 2, applId);
    at[4] = command;
    at[5] = subcommand;
    PutStackWord(at + 6, number);
    Put32(at + 8, id);
}

bool IsReleaseMarker(const CMessageBlock* block) {
    return block->data[4] == kReleaseMarker && block->data[5] == kReleaseMarker;
}

// The confirmations that carry only an Info behind the id.
bool InfoOnly(UCHAR command) {
    switch (command) {
        case kCmdAlert:
        case kCmdConnect:
        case kCmdDisconnect:
        case kCmdListen:
        case kCmdInfo:
        case kCmdSelectBProtocol:
        case kCmdConnectB3:
        case kCmdDisconnectB3:
        case kCmdResetB3:
            return true;
        default:
            return false;
    }
}

// Turns a refused request in its block into the confirmation the stack would have sent, with
// code as its Info; false when it cannot be (the block has no room for it).
bool RequestToConfirmation(UCHAR* message, ULONG code) {
    ULONG length = GetStackWord(message);
    const UCHAR command = message[4];
    message[5] = kSubConf;
    if (InfoOnly(command)) {
        PutStackWord(message + 12, code);
        length = 14;
    } else if (command == kCmdDataB3) {
        const ULONG handle = length >= 20 ? GetStackWord(message + 18) : 0;
        PutStackWord(message + 12, handle);
        PutStackWord(message + 14, code);
        length = 16;
    } else if (command == kCmdFacility) {
        if (length + 2 > kMessageBlockSize) {
            return false;
        }
        if (length >= 13) {
            memmove(message + 14, message + 12, length - 12);
        }
        PutStackWord(message + 12, code);
        length += 2;
    } else if (command == kCmdManufacturer) {
        Put32(message + 16, code);
    }
    PutStackWord(message, length);
    return true;
}

}  // namespace

namespace {
CStackBinder* g_binder = nullptr;
constexpr ULONG kInfoNoInterfaceWatch = 0x1009;
}  // namespace

VOID BtPp_SetStackBinder(CStackBinder* binder) {
    g_binder = binder;
}

VOID CStackClient::Register(USHORT maxLogicalConnections, USHORT maxDataBlocks,
                            USHORT maxDataLength) {
    FlushQueue();
    DropInFlight();
    m_applId = 0;
    if (g_binder == nullptr) {
        Attach(nullptr, kInfoNoInterfaceWatch);
        return;
    }
    g_binder->Bind(this, static_cast<USHORT>((maxLogicalConnections + 1) * kMessageBlockSize),
                   maxLogicalConnections, maxDataBlocks, maxDataLength);
}

CStackClient::CStackClient() : m_flightLock(BtPp_SpinLockCreate()) {
    m_valid = m_flightLock != nullptr && m_pool.Valid() && m_queue.Valid();
    for (ULONG i = 0; m_valid && i < kPoolBlocks; ++i) {
        auto* block = new CMessageBlock();
        m_valid = block != nullptr;
        if (block != nullptr) {
            m_pool.Push(block);
        }
    }
}

CStackClient::~CStackClient() {
    DropInFlight();
    FlushQueue();
    BtPp_SpinLockFree(m_flightLock);
}

bool CStackClient::Valid() const {
    return m_valid;
}

USHORT CStackClient::NextMessageNumber() {
    return static_cast<USHORT>(InterlockedIncrement(&m_messageNumber));
}

CMessageBlock* CStackClient::TakeBlock() {
    auto* block = static_cast<CMessageBlock*>(m_pool.Pop());
    return block != nullptr ? block : new CMessageBlock();
}

VOID CStackClient::Send(UCHAR command, UCHAR subcommand, USHORT number, ULONG id,
                        CCapiParam* message) {
    CMessageBlock* block = TakeBlock();
    if (block == nullptr) {
        OnMessageError(0, kInfoNoMemory, nullptr);
        return;
    }
    const ULONG length = kMessageHeaderSize + (message != nullptr ? message->CalcLength() : 0);
    if (length > kMessageBlockSize) {
        // Too long for a block: a request comes back as its confirmation, a response is lost.
        ZEQ_TRACE(kTag, "message 0x%02X/0x%02X of %lu bytes does not fit a block", command,
                  subcommand, static_cast<unsigned long>(length));
        WriteHeader(block->data, kMessageHeaderSize, m_applId, command, subcommand, number, id);
        if (subcommand == kSubReq && RequestToConfirmation(block->data, kInfoMessageTooLong)) {
            BtPp_DispatchMessage(this, block->data);
        }
        m_pool.Push(block);
        return;
    }
    WriteHeader(block->data, length, m_applId, command, subcommand, number, id);
    if (message != nullptr) {
        PUCHAR out = block->data + kMessageHeaderSize;
        message->Encode(out);
    }
    Queue(block);
    Pump();
}

VOID CStackClient::Queue(CMessageBlock* block) {
    m_queue.Put(block);
}

VOID CStackClient::Pump() {
    for (;;) {
        CMessageBlock* next = nullptr;
        {
            BtPpLockHolder hold(m_flightLock);
            if (m_inFlight == nullptr) {
                next = static_cast<CMessageBlock*>(m_queue.Get());
                m_inFlight = next;
            }
        }
        if (next == nullptr) {
            return;
        }
        if (IsReleaseMarker(next)) {
            DropInFlight();
            if (m_binding != nullptr) {
                m_binding->ReleaseApplication();
            }
            continue;
        }
        if (m_applId == 0 || m_binding == nullptr) {
            DropInFlight();  // not registered: nobody to send it to
            continue;
        }
        m_binding->PutMessage(next->data);
        return;
    }
}

VOID CStackClient::FlushQueue() {
    while (CLinkedBuffer* block = m_queue.Get()) {
        m_pool.Push(block);
    }
}

VOID CStackClient::DropInFlight() {
    CMessageBlock* block = nullptr;
    {
        BtPpLockHolder hold(m_flightLock);
        block = m_inFlight;
        m_inFlight = nullptr;
    }
    if (block != nullptr) {
        m_pool.Push(block);
    }
}

VOID CStackClient::RequestRelease() {
    FlushQueue();
    CMessageBlock* block = TakeBlock();
    if (block == nullptr) {
        OnMessageError(0, kInfoNoMemory, nullptr);
        return;
    }
    WriteHeader(block->data, kMessageHeaderSize, m_applId, kReleaseMarker, kReleaseMarker, 0, 0);
    Queue(block);
    Pump();
}

VOID CStackClient::Attach(CStackBinding* client, ULONG code) {
    m_binding = client;
    OnRegistered(code);
}

VOID CStackClient::Detach() {
    m_binding = nullptr;
    FlushQueue();
    DropInFlight();
    OnReleased();
}

VOID CStackClient::OnPutComplete(ULONG info) {
    if (info != 0) {
        UCHAR* message = nullptr;
        {
            BtPpLockHolder hold(m_flightLock);
            message = m_inFlight != nullptr ? m_inFlight->data : nullptr;
        }
        OnMessageError(0, info, message);
    }
    DropInFlight();
    Pump();
}

VOID CStackClient::OnGetComplete(const UCHAR* message, ULONG info) {
    if (info != 0) {
        OnMessageError(1, info, nullptr);
    } else if (message != nullptr) {
        BtPp_DispatchMessage(this, message);
    }
}

VOID CStackClient::OnMessageError(ULONG kind, ULONG code, UCHAR* message) {
    ZEQ_TRACE(kTag, "message error: kind %lu, code 0x%04lX", static_cast<unsigned long>(kind),
              static_cast<unsigned long>(code));
    if (code == kInfoIllegalApplication || code == kInfoBadState) {
        if (m_applId != 0) {
            RequestRelease();
        }
        return;
    }
    if (kind == 1) {
        RequestRelease();
        return;
    }
    if (message == nullptr || message[5] != kSubReq) {
        return;
    }
    if (RequestToConfirmation(message, code)) {
        BtPp_DispatchMessage(this, message);
    } else {
        ZEQ_TRACE(kTag, "a refused request too long for its confirmation is dropped");
    }
}

// ---- Default answers of the indications

namespace {

VOID AnswerPlain(CStackClient* application, UCHAR command, USHORT number, ULONG id) {
    application->Send(command, kSubResp, number, id, nullptr);
}

}  // namespace

VOID CStackClient::AnswerConnectInd(USHORT number, ULONG id, CConnectInd&) {
    CConnectResp ignore(1, nullptr, nullptr, nullptr, nullptr);
    Send(kCmdConnect, kSubResp, number, id, &ignore);
}

VOID CStackClient::AnswerConnectActiveInd(USHORT number, ULONG id, CConnectActiveInd&) {
    AnswerPlain(this, kCmdConnectActive, number, id);
    Send(kCmdDisconnect, kSubReq, 0, id, nullptr);
}

VOID CStackClient::AnswerConnectB3Ind(USHORT number, ULONG id, CCapiParam&) {
    CConnectB3Resp refuse(2, nullptr);
    Send(kCmdConnectB3, kSubResp, number, id, &refuse);
}

VOID CStackClient::AnswerConnectB3ActiveInd(USHORT number, ULONG id, CCapiParam&) {
    AnswerPlain(this, kCmdConnectB3Active, number, id);
    Send(kCmdDisconnectB3, kSubReq, 0, id, nullptr);
}

VOID CStackClient::AnswerConnectB3T90ActiveInd(USHORT number, ULONG id) {
    AnswerPlain(this, kCmdConnectB3T90Active, number, id);
}

VOID CStackClient::AnswerDataB3Ind(USHORT number, ULONG id, CDataB3Req& message) {
    CDataB3Resp answer(message.fields.dataHandle);
    Send(kCmdDataB3, kSubResp, number, id, &answer);
}

VOID CStackClient::AnswerDisconnectB3Ind(USHORT number, ULONG id, CDisconnectB3Ind&) {
    AnswerPlain(this, kCmdDisconnectB3, number, id);
}

VOID CStackClient::AnswerDisconnectInd(USHORT number, ULONG id, ULONG) {
    AnswerPlain(this, kCmdDisconnect, number, id);
}

VOID CStackClient::AnswerFacilityInd(USHORT number, ULONG id, CFacilityInd& message) {
    CFacilityMsg answer(kCodeFacilityResp, message.fields.selector, nullptr);
    Send(kCmdFacility, kSubResp, number, id, &answer);
}

VOID CStackClient::AnswerInfoInd(USHORT number, ULONG id, CInfoInd&) {
    AnswerPlain(this, kCmdInfo, number, id);
}

VOID CStackClient::AnswerManufacturerInd(USHORT number, ULONG id, CManufacturerMsg& message) {
    message.InvalidateLength(true);
    Send(kCmdManufacturer, kSubResp, number, id, &message);
}

VOID CStackClient::AnswerResetB3Ind(USHORT number, ULONG id, CCapiParam&) {
    AnswerPlain(this, kCmdResetB3, number, id);
}

// ---- Dispatch

namespace {

struct Received {
    UCHAR command;
    USHORT number;
    ULONG id;
    const UCHAR* parameters;
    ULONG size;
};

// Decodes the parameters into the object: false when they do not fit its format.
bool DecodeInto(CCapiParam& object, const Received& message) {
    if (message.size == 0) {
        object.Reset();
        return true;
    }
    const UCHAR* in = message.parameters;
    ULONG remaining = message.size;
    return object.Decode(in, remaining) == kCapiOk;
}

VOID DispatchConfirmation(CStackClient* application, const Received& m) {
    if (InfoOnly(m.command)) {
        if (m.size < 2) {
            ZEQ_TRACE(kTag, "confirmation 0x%02X without its Info dropped", m.command);
            return;
        }
        const ULONG info = GetStackWord(m.parameters);
        switch (m.command) {
            case kCmdAlert:
                return application->OnAlertConf(m.number, m.id, info);
            case kCmdConnect:
                return application->OnConnectConf(m.number, m.id, info);
            case kCmdConnectB3:
                return application->OnConnectB3Conf(m.number, m.id, info);
            case kCmdDisconnect:
                return application->OnDisconnectConf(m.number, m.id, info);
            case kCmdDisconnectB3:
                return application->OnDisconnectB3Conf(m.number, m.id, info);
            case kCmdInfo:
                return application->OnInfoConf(m.number, m.id, info);
            case kCmdListen:
                return application->OnListenConf(m.number, m.id, info);
            case kCmdResetB3:
                return application->OnResetB3Conf(m.number, m.id, info);
            default:
                return application->OnSelectBProtocolConf(m.number, m.id, info);
        }
    }
    // A confirmation whose parameters do not decode still reaches its handler with what did.
    if (m.command == kCmdFacility) {
        CFacilityConf conf;
        DecodeInto(conf, m);
        application->OnFacilityConf(m.number, m.id, conf);
    } else if (m.command == kCmdDataB3) {
        CDataB3Conf conf;
        DecodeInto(conf, m);
        application->OnDataB3Conf(m.number, m.id, conf);
    } else if (m.command == kCmdManufacturer) {
        CManufacturerMsg conf;
        DecodeInto(conf, m);
        application->OnManufacturerConf(m.number, m.id, conf);
    }
}

// Calls the handler with the decoded indication; an indication that does not decode or that the
// handler does not take gets the default answer of the base handler.
template <class Message, class Handler, class Answer>
VOID Indicate(CStackClient* application, const Received& m, Message& message, Handler handler,
              Answer answer) {
    const bool decoded = DecodeInto(message, m);
    if (!decoded) {
        ZEQ_TRACE(kTag, "indication 0x%02X does not decode: answered by default", m.command);
    }
    if (!decoded || !(application->*handler)(m.number, m.id, message)) {
        (application->*answer)(m.number, m.id, message);
    }
}

VOID DispatchIndication(CStackClient* application, const Received& m) {
    switch (m.command) {
        case kCmdConnect: {
            CConnectInd message;
            return Indicate(application, m, message, &CStackClient::OnConnectInd,
                            &CStackClient::AnswerConnectInd);
        }
        case kCmdConnectActive: {
            CConnectActiveInd message;
            return Indicate(application, m, message, &CStackClient::OnConnectActiveInd,
                            &CStackClient::AnswerConnectActiveInd);
        }
        case kCmdInfo: {
            CInfoInd message;
            return Indicate(application, m, message, &CStackClient::OnInfoInd,
                            &CStackClient::AnswerInfoInd);
        }
        case kCmdFacility: {
            CFacilityInd message;
            return Indicate(application, m, message, &CStackClient::OnFacilityInd,
                            &CStackClient::AnswerFacilityInd);
        }
        case kCmdDisconnectB3: {
            CDisconnectB3Ind message;
            return Indicate(application, m, message, &CStackClient::OnDisconnectB3Ind,
                            &CStackClient::AnswerDisconnectB3Ind);
        }
        case kCmdDataB3: {
            CDataB3Req message(0, 0, 0, 0);
            return Indicate(application, m, message, &CStackClient::OnDataB3Ind,
                            &CStackClient::AnswerDataB3Ind);
        }
        case kCmdManufacturer: {
            CManufacturerMsg message;
            return Indicate(application, m, message, &CStackClient::OnManufacturerInd,
                            &CStackClient::AnswerManufacturerInd);
        }
        case kCmdConnectB3: {
            CCapiParam ncpi(0u);
            return Indicate(application, m, ncpi, &CStackClient::OnConnectB3Ind,
                            &CStackClient::AnswerConnectB3Ind);
        }
        case kCmdConnectB3Active: {
            CCapiParam ncpi(0u);
            return Indicate(application, m, ncpi, &CStackClient::OnConnectB3ActiveInd,
                            &CStackClient::AnswerConnectB3ActiveInd);
        }
        case kCmdResetB3: {
            CCapiParam ncpi(0u);
            return Indicate(application, m, ncpi, &CStackClient::OnResetB3Ind,
                            &CStackClient::AnswerResetB3Ind);
        }
        case kCmdDisconnect: {
            const ULONG reason = m.size >= 2 ? GetStackWord(m.parameters) : 0;
            if (!application->OnDisconnectInd(m.number, m.id, reason)) {
                application->AnswerDisconnectInd(m.number, m.id, reason);
            }
            return;
        }
        case kCmdConnectB3T90Active:
            if (!application->OnConnectB3T90ActiveInd(m.number, m.id)) {
                application->AnswerConnectB3T90ActiveInd(m.number, m.id);
            }
            return;
        default:
            return;
    }
}

}  // namespace

VOID BtPp_DispatchMessage(CStackClient* application, const UCHAR* message) {
    const ULONG length = GetStackWord(message);
    if (length < kMessageHeaderSize || length > kMessageBlockSize) {
        ZEQ_TRACE(kTag, "a message of %lu bytes is dropped", static_cast<unsigned long>(length));
        return;
    }
    const Received received{message[4], static_cast<USHORT>(GetStackWord(message + 6)), Get32(message + 8),
                            message + kMessageHeaderSize, length - kMessageHeaderSize};
    if (message[5] == kSubConf) {
        DispatchConfirmation(application, received);
    } else if (message[5] == kSubInd) {
        DispatchIndication(application, received);
    }
}
