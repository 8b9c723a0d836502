// L2CAP upper interface: registrations, requests, kick and queries.
#include "drivers/stack/l2cap/l2cap_upper.h"

#include <algorithm>
#include <iterator>

#include "drivers/stack/l2cap/l2cap_signal.h"
#include "os/StackInterface.h"

namespace {

// An upper request: the code and its arguments in order, through the entry at once.
template <typename... Words>
uint32_t Request(uint32_t code, Words... args) {
    L2capEvent event{};
    event.Code = code;
    const L2capWord words[] = {static_cast<L2capWord>(args)...};
    std::copy(std::begin(words), std::end(words), event.Args);
    return L2cap_Entry(&event);
}

L2capWord Word(const void* pointer) { return L2cap_Word(pointer); }

}  // namespace

// ---- Registration

uint32_t L2cap_RegisterPsm(uint32_t psm, const PsmCallbacks& callbacks, PsmRegistration** registration) {
    CStackLockScope lock;
    *registration = nullptr;
    if (psm == 0) {
        return L2CAP_ERR_BAD_ARGUMENT;
    }
    if (L2cap_RegistrationOfPsm(psm) != nullptr) {
        return L2CAP_ERR_PSM_REGISTERED;
    }
    for (PsmRegistration& entry : L2cap_Layer().Registrations) {
        if (entry.InUse == 0) {
            entry = {1, psm, callbacks};
            *registration = &entry;
            return L2CAP_OK;
        }
    }
    return L2CAP_ERR_REGISTRATIONS_FULL;
}

void L2cap_DeregisterPsm(PsmRegistration* registration) {
    CStackLockScope lock;
    PsmRegistration* entry = L2cap_ValidRegistration(registration);
    if (entry == nullptr) {
        return;
    }
    for (L2capChannel& channel : L2cap_Layer().Channels) {
        if (channel.InUse != 0 && channel.Registration == entry) {
            L2cap_FreeChannel(&channel);
        }
    }
    *entry = {};
}

// ---- Requests

uint32_t L2ca_ConnectReq(PsmRegistration* registration, L2capChannel** channel, uint32_t psm,
                         const BdAddr* address, uint32_t userValue, const uint8_t* callerData,
                         uint32_t callerDataLength) {
    if (channel != nullptr) {
        *channel = nullptr;
    }
    return Request(L2CAP_EV_CONNECT_REQ, Word(registration), Word(channel), psm, Word(address), userValue,
                   Word(callerData), std::min(callerDataLength, L2CAP_CALLER_DATA));
}

uint32_t L2ca_ConnectRsp(L2capChannel* channel, uint32_t identifier, uint32_t result, uint32_t status) {
    return Request(L2CAP_EV_CONNECT_RSP, Word(channel), identifier, result, status);
}

uint32_t L2ca_ConfigReq(L2capChannel* channel, uint32_t flags, uint32_t mtu, uint32_t flushTimeout,
                        const L2capQos* qos) {
    return Request(L2CAP_EV_CONFIG_REQ, Word(channel), flags, mtu, flushTimeout, Word(qos));
}

uint32_t L2ca_ConfigRsp(L2capChannel* channel, uint32_t identifier, uint32_t flags, uint32_t result,
                        uint32_t mtu, uint32_t flushTimeout, const L2capQos* qos) {
    return Request(L2CAP_EV_CONFIG_RSP, Word(channel), identifier, flags, result, mtu, flushTimeout, Word(qos));
}

uint32_t L2ca_DisconnectReq(L2capChannel* channel) { return Request(L2CAP_EV_DISCONNECT_REQ, Word(channel)); }

uint32_t L2ca_DisconnectRsp(L2capChannel* channel, uint32_t identifier) {
    return Request(L2CAP_EV_DISCONNECT_RSP, Word(channel), identifier);
}

// ---- Data

uint32_t L2cap_KickTransmit(L2capChannel* channel) {
    CStackLockScope lock;
    L2capChannel* valid = L2cap_ValidChannel(channel);
    if (valid == nullptr) {
        return L2CAP_ERR_BAD_CHANNEL;
    }
    if (valid->State != L2capState::Open) {
        return L2CAP_ERR_STATE;
    }
    L2cap_SetEvents(1u << valid->Index);
    return L2CAP_OK;
}

// ---- Queries

int32_t L2cap_GetChannelHandle(const L2capChannel* channel) {
    CStackLockScope lock;
    const L2capChannel* valid = L2cap_ValidChannel(channel);
    const L2capLink* link = valid != nullptr ? valid->Link : nullptr;
    return link != nullptr && link->State == L2CAP_LINK_CONNECTED ? static_cast<int32_t>(link->Handle) : -1;
}

uint32_t L2cap_GetChannelUserValue(const L2capChannel* channel) {
    CStackLockScope lock;
    const L2capChannel* valid = L2cap_ValidChannel(channel);
    const PsmRegistration* registration =
        valid != nullptr ? L2cap_ValidRegistration(valid->Registration) : nullptr;
    return registration != nullptr ? registration->Psm : 0;
}

uint32_t L2cap_KickPendingRequests(const BdAddr* address) {
    CStackLockScope lock;
    L2capLink* link = L2cap_LinkByAddress(*address);
    if (link == nullptr) {
        return L2CAP_ERR_DEVICE_LINK;
    }
    for (L2capChannel* channel = link->First; channel != nullptr; channel = channel->Next) {
        if (channel->Closing != 0 || channel->State != L2capState::W4L2capConnectRsp) {
            continue;
        }
        for (L2capRequest* request = channel->Requests.First; request != nullptr; request = request->Next) {
            if (request->Code == L2CAP_EV_CONNECTION_REQUEST) {
                L2cap_ExtendRequest(request);
            }
        }
    }
    return L2CAP_OK;
}
