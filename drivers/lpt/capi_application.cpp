#include "drivers/lpt/capi_application.h"

#include <cstring>

#include "drivers/lpt/str_buffer.h"
#include "platform/base/handle_table.h"
#include "platform/base/trace.h"

namespace {

const zeq::TraceTag kCapiApplicationTag("lpt.stack");

constexpr ULONG kPrinterController = 1;
constexpr ULONG kRegisterRetryMs = 5000;
constexpr ULONG kReleasedRetryMs = 1000;
constexpr ULONG kCloseWaitMs = 10000;
constexpr ULONG kStackAskedToConnect = 1;
constexpr ULONG kStackAskedToDisconnect = 2;
constexpr ULONG kOpen = 1;
constexpr ULONG kClosing = 3;
constexpr ULONG kProfileMaskBits = 32;

#pragma pack(push, 1)
// "Connect To Profile Request": ProfileId, the structure echoed in the answer, the remote
// device's address, the destination profile name.
struct ProfileRequestFields {
    USHORT profileId;
    CCapiParam* echoed;
    CCapiParam* address;
    CCapiParam* profileName;
};
// Its answer: ProfileId, the echoed structure, the result.
struct ProfileResponseFields {
    USHORT profileId;
    CCapiParam* echoed;
    USHORT result;
};
struct TextFields {
    CStrBuffer* text;
};
struct NestedFields {
    CCapiParam* nested;
};
#pragma pack(pop)

}  // namespace

CCapiApplication::CCapiApplication() : m_dataLock(BtPp_SpinLockCreate()) {}

CCapiApplication::~CCapiApplication() {
    delete m_appTimer;
    BtPp_EventFree(m_openDone);
    BtPp_SpinLockFree(m_dataLock);
}

VOID CCapiApplication::TimerExpired(PVOID context, ULONG) {
    auto* self = static_cast<CCapiApplication*>(context);
    if (self->State() == kLinkNotRegistered) {
        self->Register(kMaxDataLength);
    }
}

VOID CCapiApplication::RetryRegistration(ULONG milliseconds) {
    m_appTimer->Set(milliseconds, &TimerExpired, this, 0);
}

// ---- Registration, open and close

bool CCapiApplication::RegisterProfile(const char* serviceName, ULONG profile,
                                       ULONG listenProfile) {
    if (listenProfile == 0) {
        listenProfile = profile;
    }
    if (m_openDone == nullptr) {
        m_openDone = BtPp_EventCreate();
    }
    if (m_appTimer == nullptr) {
        m_appTimer = CBtPpTimer::Create();
    }
    if (!Ready() || m_dataLock == nullptr || m_openDone == nullptr || m_appTimer == nullptr ||
        profile >= kProfileMaskBits || listenProfile >= kProfileMaskBits) {
        return false;
    }
    for (ULONG k = 1; k <= kDataEntries; ++k) {
        m_data[k - 1] = {nullptr, static_cast<USHORT>(k < kDataEntries ? k + 1 : 0), 0, 0};
    }
    m_freeHead = 1;
    m_inUse = 0;
    // The Additional Profile Information: one structure holding the service name as a
    // structure and an empty one.
    CStrBuffer name;
    if (!name.Assign(serviceName, static_cast<ULONG>(strlen(serviceName)))) {
        return false;
    }
    TextFields textFields{&name};
    CCapiStruct text(&textFields, "K");
    NestedFields nestedFields{&text};
    CCapiStruct named(&nestedFields, "L9");
    ListenInfoFields infoFields{1, &named};
    CCapiStruct info(&infoFields, "H");
    for (CCapiParam& parameter : m_listenInfo) {
        if (parameter.Assign(&info) != kCapiOk) {
            return false;
        }
    }
    m_listen[0].fields.profile1 = (1u << profile) | 1u;
    m_listen[1].fields.profile1 = 1u << listenProfile;
    for (CListenReq& listen : m_listen) {
        listen.InvalidateLength(true);
    }
    return Open();
}

bool CCapiApplication::Open() {
    m_profileId = 0;
    m_openState = kOpen;
    Register(kMaxDataLength);
    return true;
}

VOID CCapiApplication::Close(ULONG mode) {
    if (m_openState == 0) {
        return;
    }
    m_profileId = 0;
    m_openState = kClosing;
    m_stackRequest = 0;
    m_appTimer->Cancel();
    BtPp_EventReset(m_openDone);
    bool done = mode > 1;
    if (mode == 0) {
        for (int attempt = 0; attempt < 2 && !done; ++attempt) {
            Disconnect(false);
            done = BtPp_EventWait(m_openDone, kCloseWaitMs);
        }
    }
    if (!done) {
        Release();
        if (!BtPp_EventWait(m_openDone, kCloseWaitMs)) {
            Release();
            BtPp_EventWait(m_openDone, 0);
        }
    }
    m_openState = kOpen;
}

VOID CCapiApplication::OnRegisterResult(ULONG code) {
    if (code == kInfoRegistrationPending) {
        return;
    }
    if (m_openState == kClosing) {
        if (code > 0xFF) {
            OnReleasedHook();
        } else {
            Release();
        }
        return;
    }
    if (code > 0xFF) {
        ZEQ_TRACE(kCapiApplicationTag, "registration failed with 0x%04lX: again in 5 s",
                  static_cast<unsigned long>(code));
        RetryRegistration(kRegisterRetryMs);
        return;
    }
    for (CListenReq& listen : m_listen) {
        Request(kCmdListen, kPrinterController, &listen);
    }
    TryPendingConnect();
}

VOID CCapiApplication::OnReleasedHook() {
    m_appTimer->Cancel();
    CompleteAllData(kInfoB3Down);
    if (m_openState == kClosing) {
        BtPp_EventSet(m_openDone);
    } else {
        RetryRegistration(kReleasedRetryMs);
    }
}

// ---- The stack's profile requests

VOID CCapiApplication::AnswerProfile(USHORT number, ULONG id, ULONG selector,
                                     CCapiParam* parameter) {
    CFacilityMsg answer(kCodeFacilityResp, selector, parameter);
    Send(kCmdFacility, kSubResp, number, id, &answer);
}

VOID CCapiApplication::ConnectToProfile(USHORT, ULONG id, CFacilityInd& message) {
    CCapiParam echoed(0u), address(0u), profileName(0u);
    ProfileRequestFields requestFields{0, &echoed, &address, &profileName};
    CCapiStruct request(&requestFields, "\x02LLL");
    CCapiParam noEcho(0u);
    ProfileResponseFields responseFields{0, &noEcho, kProfileRejected};
    CCapiStruct response(&responseFields, "\x02L\x02");
    const LONG decoded = request.Assign(&message.raw);
    if (decoded == kCapiOk) {
        responseFields.profileId = requestFields.profileId;
        responseFields.echoed = &echoed;
        const ULONG profile = requestFields.profileId;
        if (id != kPrinterController) {
            responseFields.result = kProfileRejected;
        } else if (profile == 0 || profile >= kProfileMaskBits ||
                   (m_listen[0].fields.profile1 & (1u << profile)) == 0 ||
                   State() > kLinkRegistered || m_profileName.Assign(&profileName) != kCapiOk) {
            responseFields.result = kProfileNotListening;
        } else if (address.Length() != 0 && m_destination.Capacity() < address.Length() + 1 &&
                   m_destination.Grow(address.Length() + 1) != kCapiOk) {
            m_profileName.Assign(nullptr);
            responseFields.result = kProfileRejected;
        } else {
            if (address.Length() != 0) {
                m_destination.Data()[0] = 0x01;
                memcpy(m_destination.Data() + 1, address.Content(), address.Length());
                m_destination.SetLength(address.Length() + 1);
            } else {
                m_destination.SetLength(0);
            }
            m_stackRequest = kStackAskedToConnect;
            m_profileId = profile;
            TryPendingConnect();
            responseFields.result = 0;
        }
    }
    ZEQ_TRACE(kCapiApplicationTag, "Connect To Profile Request for %u on 0x%lX: 0x%04X",
              static_cast<unsigned>(responseFields.profileId), static_cast<unsigned long>(id),
              static_cast<unsigned>(responseFields.result));
    AnswerProfile(NextMessageNumber(), id, kSelectorConnectToProfile, &response);
}

bool CCapiApplication::DisconnectFromProfile(USHORT, ULONG id, CFacilityInd& message) {
    if (id != Plci()) {
        return false;
    }
    ULONG ncci = 0;
    CCapiStruct value(&ncci, "M", sizeof ncci);
    if (value.Assign(&message.raw) == kCapiOk && ncci == Ncci()) {
        m_profileId = 0;
        m_destination.SetLength(0);
        m_profileName.Assign(nullptr);
        m_stackRequest = kStackAskedToDisconnect;
        Disconnect(false);
    }
    AnswerProfile(NextMessageNumber(), id, kSelectorDisconnectFromProfile, nullptr);
    return true;
}

bool CCapiApplication::OnFacilityInd(USHORT number, ULONG id, CFacilityInd& message) {
    switch (message.fields.selector) {
        case kSelectorConnectToProfile:
            ConnectToProfile(number, id, message);
            return true;
        case kSelectorDisconnectFromProfile:
            return DisconnectFromProfile(number, id, message);
        default:
            if (State() >= kLinkConnected && (id == Ncci() || id == Plci())) {
                OnProfileInfoInd(message);
                AnswerProfile(NextMessageNumber(), id, message.fields.selector, nullptr);
                return true;
            }
            return false;
    }
}

VOID CCapiApplication::OnFacilityConf(USHORT, ULONG id, CFacilityConf& message) {
    if (State() >= kLinkConnected && (id & 0xFFFF) == Plci()) {
        OnProfileInfoConf(message);
    }
}

VOID CCapiApplication::SendFacilityReq(ULONG selector, CCapiParam* parameter) {
    if (State() >= kLinkConnected) {
        CFacilityMsg request(kCodeFacilityReq, selector, parameter);
        Request(kCmdFacility, Plci(), &request);
    }
}

VOID CCapiApplication::TryPendingConnect() {
    if (State() != kLinkRegistered || m_stackRequest != kStackAskedToConnect || m_profileId == 0) {
        return;
    }
    CCapiParam destination(m_destination.Data(), m_destination.Length(), 0);
    CBProtocol protocol(0, 0, static_cast<USHORT>(m_profileId));
    protocol.fields.structures[0] = &m_firstStructure;
    CConnectReq request(0, &destination, nullptr, &m_profileName, nullptr, &protocol, nullptr);
    Connect(kPrinterController, request);
    m_destination.SetLength(0);
    m_profileName.Assign(nullptr);
}

VOID CCapiApplication::OnIncomingCall(ULONG, CConnectInd&) {
    CConnectResp accept(0, nullptr, nullptr, nullptr, nullptr);
    AnswerCall(accept);
}

VOID CCapiApplication::OnB3Active(CCapiParam&) {
    OnControlChannelUp();
}

// ---- Data

LONG CCapiApplication::SendData(CByteBuffer* buffer) {
    if (State() != kLinkB3Active) {
        return kDataNoConnection;
    }
    USHORT handle = 0;
    {
        BtPpLockHolder hold(m_dataLock);
        if (m_freeHead == 0) {
            return kDataTableFull;
        }
        handle = static_cast<USHORT>(m_freeHead - 1);
        DataEntry& entry = m_data[handle];
        m_freeHead = entry.next;
        entry = {buffer, 0, 1, zeq::RegisterAddress(buffer->Data())};
        ++m_inUse;
    }
    CDataB3Req request(m_data[handle].handle, static_cast<USHORT>(buffer->Length()), handle, 0);
    SendDataB3(request);
    return kCapiOk;
}

VOID CCapiApplication::OnDataB3ConfHook(CDataB3Conf& message) {
    const ULONG handle = message.fields.dataHandle;
    CByteBuffer* buffer = nullptr;
    {
        BtPpLockHolder hold(m_dataLock);
        if (handle >= kDataEntries || !m_data[handle].inUse) {
            return;  // not ours, or confirmed already
        }
        DataEntry& entry = m_data[handle];
        buffer = entry.buffer;
        zeq::ReleaseHandle(entry.handle);
        entry = {nullptr, m_freeHead, 0, 0};
        m_freeHead = static_cast<USHORT>(handle + 1);
        --m_inUse;
    }
    OnDataConfirmed(buffer, message.fields.info);
}

VOID CCapiApplication::CompleteAllData(ULONG info) {
    for (USHORT handle = 0; handle < kDataEntries; ++handle) {
        CDataB3Conf made;
        made.fields.dataHandle = handle;
        made.fields.info = info;
        OnDataB3ConfHook(made);
    }
}

VOID CCapiApplication::OnDataB3IndHook(CDataB3Req& message) {
    auto* payload = static_cast<UCHAR*>(zeq::ResolveHandle(message.fields.data));
    m_received.Wrap(payload, payload != nullptr ? message.fields.dataLength : 0);
    m_received.tag = message.fields.dataHandle;
    OnDataReceived(&m_received);
    SendDataB3Resp(message.fields.dataHandle);
}

// ---- Link loss

VOID CCapiApplication::OnDisconnectB3IndHook(CDisconnectB3Ind&) {
    m_stackRequest = 0;
    ContinueB3Disconnect();
    CompleteAllData(kInfoB3Down);
    OnControlChannelDown();
}

VOID CCapiApplication::OnDisconnected(ULONG) {
    m_appTimer->Cancel();
    m_stackRequest = 0;
    CompleteAllData(kInfoB3Down);
    if (m_openState == kClosing) {
        Release();
    }
}
