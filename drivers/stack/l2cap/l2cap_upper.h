#pragma once
// What a protocol above L2CAP sees: the registration of its PSM with its ten callbacks, the six
// requests that open, configure and close channels, kick and pull for sending, and the queries.
//
// Requests are made on the stack thread with the stack lock held (each takes it again); each
// fills an event, runs the entry at once and returns its result code (l2cap_core.h); callbacks
// that follow may run inside the call. A refused request leaves no channel behind.
//
// A protocol learns that a channel is open from its pair of configuration callbacks: its own
// request confirmed with result 0 (slot 4) and the peer's request answered with result 0.
#include <cstdint>

#include "drivers/stack/l2cap/l2cap_core.h"

// The PSMs of the stack's protocols.
inline constexpr uint32_t L2CAP_PSM_SDP = 0x0001;
inline constexpr uint32_t L2CAP_PSM_RFCOMM = 0x0003;
inline constexpr uint32_t L2CAP_PSM_BNEP = 0x000F;
inline constexpr uint32_t L2CAP_PSM_CMTP = 0x1003;
inline constexpr uint32_t L2CAP_PSM_HCRP = 0x1007;
inline constexpr uint32_t L2CAP_PSM_REMOTE_STATISTICS = 0xDEAF;

// ---- Registration

// 0 with the registration; 0x1011 (PSM 0), 0x1001 (registered already; *registration null) or
// 0x100F (all 16 entries in use). The callbacks are copied.
uint32_t L2cap_RegisterPsm(uint32_t psm, const PsmCallbacks& callbacks,
                           PsmRegistration** registration);
// Frees every channel of the registration without signalling or callbacks and clears it; an
// invalid registration is ignored.
void L2cap_DeregisterPsm(PsmRegistration* registration);

// ---- Requests

// Opens a channel to the PSM of a device whose ACL link is connected (else 0x1015): on success
// *channel is the new channel and a Connection Request is on its way; the user value comes back
// in slot 2. Caller data beyond 16 bytes is cut. Other results: 0x1002, 0x100D, 0x100E, 0x1012,
// 0x1013.
uint32_t L2ca_ConnectReq(PsmRegistration* registration, L2capChannel** channel, uint32_t psm,
                         const BdAddr* address, uint32_t userValue, const uint8_t* callerData,
                         uint32_t callerDataLength);
// The answer to slot 1: 0 accepts, 1 pending (status says why), any other result refuses and the
// channel goes once the response is out.
uint32_t L2ca_ConnectRsp(L2capChannel* channel, uint32_t identifier, uint32_t result,
                         uint32_t status);
// MTU or flush timeout 0xFFFFFFFF leave the option out; QoS may be null.
uint32_t L2ca_ConfigReq(L2capChannel* channel, uint32_t flags, uint32_t mtu, uint32_t flushTimeout,
                        const L2capQos* qos);
// The answer to slot 3.
uint32_t L2ca_ConfigRsp(L2capChannel* channel, uint32_t identifier, uint32_t flags,
                        uint32_t result, uint32_t mtu, uint32_t flushTimeout, const L2capQos* qos);
// The answer comes as slot 6.
uint32_t L2ca_DisconnectReq(L2capChannel* channel);
// The answer to slot 5; also releases a channel after a time-out or link loss.
uint32_t L2ca_DisconnectRsp(L2capChannel* channel, uint32_t identifier);

// ---- Data

// 0, 0x100C (not a valid channel) or 0x1000 (not open): the channel's packets are pulled through
// slot 10 on L2CAP's next pass, as long as the protocol keeps giving packets.
uint32_t L2cap_KickTransmit(L2capChannel* channel);

// ---- Queries

// The ACL handle of the channel's link while it is connected, else -1.
int32_t L2cap_GetChannelHandle(const L2capChannel* channel);
// The PSM of the channel's registration; 0 for an invalid channel or registration.
uint32_t L2cap_GetChannelUserValue(const L2capChannel* channel);
// The stack asks the user for a PIN for the device: every channel of its link waiting for a
// Connection Response gets the extended time-out (60 s). 0, or 0x1008 without a live link.
uint32_t L2cap_KickPendingRequests(const BdAddr* address);
