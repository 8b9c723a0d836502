#pragma once
// CMTP: CAPI messages between this stack and an ISDN access point over L2CAP (PSM 0x1003). The
// message interface hands whole CAPI messages to a session; CMTP cuts them into blocks and
// segments that fill L2CAP packets up to the peer's MTU, reassembles the peer's segments per
// block into whole messages and hands them up. It owns the channel set-up with its
// configuration policy and a round-trip measurement.
//
// A CAPI message given to CMTP is one buffer: the message as long as its u16 total length, and
// for DATA_B3 REQ and IND the data right behind it (as long as the u16 at offset 16); the 32-bit
// data field at offset 12 is ignored. It comes back through the free callback exactly once, when
// the session and every L2CAP packet still referencing its data have let go. A received message
// belongs to the callee; its data field is 0, the data lies behind the message (or in the
// buffer of the data-buffer provider).
//
// Every call runs on the stack thread; the calls take the stack lock.
#include <cstdint>

#include "drivers/stack/hm/bdaddr.h"
#include "drivers/stack/l2cap/l2cap_core.h"

inline constexpr uint32_t CMTP_PSM = 0x1003;

// The link events of the message interface's callback.
enum CmtpLinkEvent : uint32_t {
    CMTP_EVENT_CLOSED_LOCALLY = 0,     // closed at the local side's request
    CMTP_EVENT_REFUSED_PSM = 1,        // the peer answered L2CAP result 2
    CMTP_EVENT_REFUSED_SECURITY = 2,   // result 3
    CMTP_EVENT_REFUSED_RESOURCES = 3,  // result 4
    CMTP_EVENT_CONFIG_FAILED = 4,      // too many configuration refusals
    CMTP_EVENT_CONFIG_NOT_SENT = 6,    // a configuration request or answer could not be sent
    CMTP_EVENT_CLOSED_REMOTELY = 7,    // reason: the indication's reason
    CMTP_EVENT_REFUSED_OTHER = 9,      // another L2CAP result
};

// The message interface's callbacks, in this order.
struct CmtpCallbacks {
    // 1: a whole received CAPI message; it belongs to the callee.
    void (*MessageReceived)(uint8_t* message, L2capChannel* channel);
    // 2: releases a message buffer handed to CMTP or taken from the allocate callback.
    void (*Free)(void* buffer);
    // 3: a buffer of size bytes, or null.
    void* (*Allocate)(uint32_t size);
    // 4: 0 accepts now, above 0 refuses, below 0: the answer comes with Cmtp_AnswerConnect.
    int32_t (*ConnectInd)(const BdAddr* address, L2capChannel* channel);
    // 5: both configuration directions are done.
    void (*Connected)(L2capChannel* channel);
    // 6: a CmtpLinkEvent with its reason.
    void (*LinkEvent)(L2capChannel* channel, uint32_t kind, uint32_t reason);
    // 7 (may be null): where the data of a received DATA_B3 message goes, and how many bytes the
    // buffer holds; null refuses the data.
    uint8_t* (*DataBuffer)(const uint8_t* message, L2capChannel* channel, uint32_t* size);
};

struct CmtpSession;

// Stores the callbacks and registers the PSM; answers the PSM (0 when it could not register).
uint32_t Cmtp_Init(const CmtpCallbacks& callbacks);
void Cmtp_Exit();

// 0 with *channel the new channel; 1 when no link record is left; else the L2CAP result of the
// connect request (*channel null).
uint32_t Cmtp_Connect(const BdAddr* address, uint32_t psm, const uint8_t* callerData,
                      uint32_t callerDataLength, L2capChannel** channel);
// The answer to a pending incoming connection: 0 accepts, 4 refuses for resources, any other
// code for security.
void Cmtp_AnswerConnect(L2capChannel* channel, uint32_t refuseCode);
void Cmtp_Disconnect(L2capChannel* channel);

// A session of the channel, or null when no memory is left.
CmtpSession* Cmtp_CreateSession(L2capChannel* channel);
void Cmtp_DeleteSession(CmtpSession* session);
// Queues the message (null only kicks) and kicks L2CAP; 1 while messages are queued on the
// session. A message for an unknown session goes to the free callback at once.
uint32_t Cmtp_SendMessage(CmtpSession* session, uint8_t* message);

// Starts the round-trip measurement with payloads of size bytes on the session's channel, or
// stops it (size 0).
void Cmtp_EchoTest(uint32_t size, CmtpSession* session);
