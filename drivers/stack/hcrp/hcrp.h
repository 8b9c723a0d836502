#pragma once
// HCRP, the client side: a remote printer reached over three L2CAP channels (control, data,
// notification) registered under PSM 0x1007. This side only opens channels. The control channel
// carries the byte-credit flow control (credit request with a growing back-off, credit grant) and
// the control requests of the message interface; print data is cut to the data channel's MTU and
// the printer's credits.
//
// Stack thread only, under the stack lock. Connections are records in one list, created by the
// first Hcrp_Connect and freed when none of their channels is connected or connecting.
#include <cstdint>

#include "drivers/stack/hm/bdaddr.h"
#include "drivers/stack/l2cap/l2cap_core.h"
#include "drivers/stack/rtos/rtos.h"

// Results.
inline constexpr uint32_t HCRP_OK = 0;
inline constexpr uint32_t HCRP_ERR_IN_PROGRESS = 1;     // Hcrp_SendControlRequest: one is pending
inline constexpr uint32_t HCRP_ERR_FLOW_CONTROL_ID = 2; // ids 1-4 belong to the flow control
inline constexpr uint32_t HCRP_ERR_BAD_ID = 3;
inline constexpr uint32_t HCRP_ERR_NO_MEMORY = 4;       // a control request: wrong parameter length
inline constexpr uint32_t HCRP_ERR_FAILED = 5;          // a control request: ID beyond the control MTU
inline constexpr uint32_t HCRP_ERR_QUEUE = 6;
inline constexpr uint32_t HCRP_ERR_TOO_LONG = 8;        // a frame beyond the channel's out-MTU
inline constexpr uint32_t HCRP_ERR_SMALL_SDU = 9;       // L2CAP's maximum SDU is below 128
inline constexpr uint32_t HCRP_ERR_BAD_CONNECTION = 11;
inline constexpr uint32_t HCRP_ERR_BAD_KIND = 16;

// Channel kinds.
enum HcrpKind : uint32_t { HCRP_CONTROL = 1, HCRP_DATA = 2, HCRP_NOTIFICATION = 3 };

// Close reasons given to the closed callback.
inline constexpr uint32_t HCRP_REASON_QOS = 2;
inline constexpr uint32_t HCRP_REASON_CONFIG = 5;
inline constexpr uint32_t HCRP_REASON_OPEN_FAILED = 6;
inline constexpr uint32_t HCRP_REASON_CREDITS = 7;
inline constexpr uint32_t HCRP_REASON_OTHER = 16;

inline constexpr uint32_t HCRP_SEND_WORDS = 10;  // each channel's send queue
inline constexpr uint32_t HCRP_FRAMES_PER_RUN = 10;
inline constexpr uint32_t HCRP_BACKOFF_FIRST_MS = 50;

enum class HcrpChannelState : uint32_t { Closed = 0, Configuring = 1, Open = 2 };

struct HcrpConnection;

using HcrpOpenCallback = void (*)(HcrpConnection* connection, uint32_t kind);
using HcrpClosedCallback = void (*)(HcrpConnection* connection, uint32_t kind, uint32_t reason);
// Received print-path data, valid during the call.
using HcrpDataReceived = void (*)(HcrpConnection* connection, const uint8_t* data, uint32_t length);
// Places print data in the buffer (of the transmit buffer size) and answers how many bytes.
using HcrpDataSource = uint32_t (*)(HcrpConnection* connection, uint8_t* buffer);
// The end of a control request: class and code (0, 0 on success), the PDU id, its data (valid
// during the call; for id 5 four octets with the LPT status in the low one, for id 6 the ID bytes
// as a length-prefixed structure) and the caller's user value.
using HcrpCompletion = void (*)(uint32_t errorClass, uint32_t code, uint32_t pduId, const uint8_t* data,
                                uint32_t userValue);

// A transmit buffer: released by the connection and by every packet cut from it, freed by the last.
struct HcrpTxBuffer {
    uint32_t References;
    uint8_t Data[1];
};

struct HcrpChannel {
    HcrpConnection* Owner;
    L2capChannel* Channel;  // null: neither connected nor connecting
    uint32_t Kind;
    HcrpChannelState State;
    uint32_t OwnConfigAccepted;
    int32_t PeerConfig;     // 1 once the peer's configuration was accepted; down one per rejection
    uint32_t OutMtu;
    uint32_t MinPeerMtu;
    uint32_t InMtu;
    OsQueue SendQueue;
    ULONG SendRing[HCRP_SEND_WORDS];
    uint32_t CloseReason;
};

struct HcrpConnection {
    HcrpConnection* Next;
    HcrpCompletion Completion;
    uint32_t UserValue;
    uint32_t PendingPdu;  // 0: none
    uint16_t Transaction;
    uint32_t GrantCredits;
    uint16_t IdStart, IdLength;
    uint8_t NotifyRegister;
    uint32_t CallbackContext, CallbackTimeout;
    HcrpChannel Channels[3];  // by kind - 1
    BdAddr Remote;
    uint32_t TransmitCredits;
    int64_t ReceiveCredits;  // below 0 only while received data waits for its grant's answer
    uint32_t CreditRequestNeeded;
    uint32_t CreditGrantNeeded;
    uint32_t Client;
    HcrpDataReceived DataReceived;
    HcrpDataSource DataSource;
    HcrpTxBuffer* TxBuffer;
    uint32_t TxCount;
    uint32_t TxOffset;
    uint32_t TxBufferSize;
    OsTimer BackoffTimer;
    uint32_t BackoffMs;
};

void Hcrp_Init();
uint32_t Hcrp_Register(HcrpOpenCallback open, HcrpClosedCallback closed);
void Hcrp_Deregister();
void Hcrp_Exit();

// Opens one channel of a connection (*connection null: a new one) to the printer's PSM.
uint32_t Hcrp_Connect(HcrpConnection** connection, const BdAddr* remote, uint32_t kind,
                      uint32_t remotePsm, uint32_t dataSize);
uint32_t Hcrp_Disconnect(HcrpConnection* connection, uint32_t kind, uint32_t reason);
uint32_t Hcrp_FlushQueue(HcrpConnection* connection, uint32_t kind, HcrpDataReceived dataReceived,
                         uint32_t abandon);
uint32_t Hcrp_SendData(HcrpConnection* connection, HcrpDataSource dataSource);
// parameters: a length-prefixed structure of the stack message format.
uint32_t Hcrp_SendControlRequest(HcrpConnection* connection, uint32_t pduId, const uint8_t* parameters,
                                 uint32_t userValue, HcrpCompletion completion);
L2capChannel* Hcrp_GetControlChannel(HcrpConnection* connection);
