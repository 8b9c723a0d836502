#pragma once
// RFCOMM: serial-port links over L2CAP PSM 3, the multiplexer of 3GPP TS 07.10 (basic option, UIH
// framing) with the Bluetooth additions: server channels 1-30, the direction bit in the DLCI and
// credit-based flow control offered in parameter negotiation (PN).
//
// One multiplexer runs per remote device, each carrying up to 60 data link connections (DLCs).
// At every interface a DLC is named by a channel word (rfcomm_frame.h). Everything runs on the
// stack thread under the stack lock: the message interface's calls, the L2CAP callbacks of the
// PSM 3 registration, L2CAP's transmit pull and the timer expiries drained by Rfc_Run.
#include <cstdint>

#include "drivers/stack/hm/bdaddr.h"
#include "drivers/stack/l2cap/l2cap_core.h"
#include "drivers/stack/rtos/rtos.h"

inline constexpr uint32_t RFC_MULTIPLEXERS = 7;
inline constexpr uint32_t RFC_BAD_ARGUMENT = 0xFFFF;
inline constexpr uint32_t RFC_DEFAULT_N1 = 667;  // the default L2CAP MTU 672 minus the frame's 5
inline constexpr uint32_t RFC_MIN_MTU = 48;

// Reasons given to the DLC-closed callback.
enum RfcReason : uint32_t {
    RFC_REASON_NORMAL = 0,
    RFC_REASON_L2CAP_TIMEOUT = 1,
    RFC_REASON_SECURITY = 3,
    RFC_REASON_PSM_NOT_SUPPORTED = 4,
    RFC_REASON_PROTOCOL = 5,
    RFC_REASON_DM = 6,  // DM received, or L2CAP configuration failed
    RFC_REASON_TIMEOUT = 7,
};

enum class RfcDlcState : uint32_t {
    Closed = 0,
    Waiting = 1,      // SABM sent, or the multiplexer coming up (DLCI 0 of a responder: its SABM)
    Negotiating = 2,  // PN command sent, or the peer's answered
    Open = 3,
    Disconnecting = 4,  // DISC sent
};

enum class RfcL2capState : uint32_t { Idle = 0, Configuring = 1, HalfConfigured = 2, Open = 3, Disconnecting = 4 };

struct RfcMux;

// The message interface's callbacks.
using RfcMuxIndication = int (*)(RfcMux* mux, const BdAddr* address);
using RfcDlcEvent = int (*)(RfcMux* mux, uint32_t word, uint32_t openedHere);
using RfcDlcClosed = int (*)(RfcMux* mux, uint32_t word, uint32_t reason);
// A DLC's callbacks.
using RfcDataReceived = void (*)(RfcMux* mux, uint32_t word, const uint8_t* data, uint32_t length);
using RfcModemStatus = void (*)(RfcMux* mux, uint32_t word, uint32_t signals);
using RfcReady = void (*)(RfcMux* mux, uint32_t word);
// Fills the buffer (the DLC's transmit buffer size); the bytes placed.
using RfcDataSource = uint32_t (*)(RfcMux* mux, uint32_t word, uint8_t* buffer);

// V.24 signal octet bits (MSC).
inline constexpr uint8_t RFC_V24_FC = 0x02;
inline constexpr uint8_t RFC_V24_RTC = 0x04;
inline constexpr uint8_t RFC_V24_RTR = 0x08;
inline constexpr uint8_t RFC_V24_DV = 0x80;

// A transmit buffer: the data the source placed, then one FCS slot per frame. Every packet cut
// from it holds a reference, as does the DLC while it cuts; it goes with the last.
struct RfcTxBuffer {
    LONG References;
    uint32_t N1;     // the frame size it was sized and is cut for
    uint32_t Fill;   // data bytes
    uint8_t Data[1];  // Fill data bytes, then the FCS slots
};

// Port settings in RPN value order.
enum RfcPort : uint32_t { RFC_PORT_DLCI, RFC_PORT_BAUD, RFC_PORT_LINE, RFC_PORT_FLOW, RFC_PORT_XON, RFC_PORT_XOFF,
                          RFC_PORT_MASK_LOW, RFC_PORT_MASK_HIGH, RFC_PORT_OCTETS };

struct RfcDlc {
    OsTimer ResponseTimer;
    OsTimer CommandTimer;
    uint8_t LocalSignals;
    uint8_t RemoteSignals;
    RfcDlcState State;
    uint32_t CreditMode;  // 0 the peer's FC signal, 1 credits
    LONG TxCredits;       // granted by the peer
    LONG RxCredits;       // granted to the peer and not yet used
    uint8_t Port[RFC_PORT_OCTETS];
    uint32_t OpenedHere;  // this side sent the SABM (on DLCI 0: this side is the initiator)
    uint32_t Dlci;
    uint32_t N1;
    uint32_t MscFlags;  // bit 0 the peer's MSC command came, bit 1 our command was answered
    RfcTxBuffer* Tx;
    uint32_t TxRemaining;
    uint32_t TxOffset;
    uint32_t TxFrames;  // frames cut so far: the next FCS slot
    RfcDataReceived DataReceived;
    RfcModemStatus ModemStatus;
    RfcReady Ready;
    RfcDataSource DataSource;
    uint32_t BufferSize;
    uint32_t MscPending;  // bit 0 our MSC command unanswered, bit 1 another one due
    uint32_t RpnPending;  // bit 0 our RPN command unanswered, bit 1 another due, bits 16-23 its baud
    LONG Busy;            // a frame is being cut from the transmit buffer
    uint32_t Held;        // the receive hold is on
    uint32_t DiscWanted;  // closed by the user: the DISC follows once the transmit buffer is sent
};

struct RfcMux {
    OsTimer IdleTimer;
    BdAddr Address;
    L2capChannel* Channel;  // null: the record is free
    uint32_t UserValue;     // incoming: the L2CAP identifier; outgoing: server channel + 1
    uint32_t Mtu;
    uint32_t FlowStopped;   // the peer's FCoff is in force
    uint32_t NextDlc;       // round-robin of the transmit pull, 2..61
    RfcL2capState L2cap;
    RfcDlc Dlcs[62];
    OsQueue ControlQueue;   // "RFCOMM_Q": ready-made frames (packet handles) before any data
    ULONG* ControlRing;
    uint32_t TimerQueued;   // the record sits in "RFCOMM-T"
};

// ---- Life (the bring-up)

// Builds the FCS table, clears the table, creates "RFCOMM-T"; 1 without memory for its ring.
int32_t Rfc_Init();
// Creates each multiplexer's "RFCOMM_Q", registers PSM 3, keeps the callbacks and the MTU to ask
// for; 0 or the registration's error.
int32_t Rfc_Register(RfcMuxIndication muxIndication, RfcDlcEvent dlcEvent, RfcDlcClosed dlcClosed, uint32_t mtu);
// Drains and deletes the queues, clears the records and their buffers, deregisters PSM 3.
void Rfc_Deregister();
void Rfc_Exit();
// One timer expiry from "RFCOMM-T": its multiplexer is closed (reason 7); 1 when there was one.
uint32_t Rfc_Run();

// ---- Operations

// Opens a DLC to the device's server channel (*word in: 1..30); *word out names it. The
// multiplexer, or null with *status: 0x1015 bad channel, 0x1013 busy, or L2CAP's error.
RfcMux* Rfc_Connect(const BdAddr* address, uint32_t* word, uint32_t* status);
// Answers a multiplexer indication: 0 accept, 1 refuse (security), else refuse (no resources).
// 0; 6 when the L2CAP answer or configuration request fails; 0xFFFF for a bad handle.
uint32_t Rfc_AnswerSession(RfcMux* mux, uint32_t answer);
// Answers the DLC-event callback (or attaches the callbacks to a DLC this side opened).
uint32_t Rfc_AcceptDlc(RfcMux* mux, uint32_t word, RfcDataReceived dataReceived, RfcModemStatus modemStatus,
                       RfcDataSource dataSource, uint32_t bufferSize, uint32_t refuse);
// Closes a DLC; DLCI 0 or 1 closes the multiplexer.
void Rfc_CloseDlc(RfcMux* mux, uint32_t word);
uint32_t Rfc_SetDlcCallback(RfcMux* mux, uint32_t word, RfcReady ready);
uint32_t Rfc_SetModemStatus(RfcMux* mux, uint32_t word, uint32_t signals);
uint32_t Rfc_GetPortSpeed(RfcMux* mux, uint32_t word);
uint32_t Rfc_SetPortSpeed(RfcMux* mux, uint32_t word, uint32_t bitsPerSecond);
L2capChannel* Rfc_GetL2capChannel(RfcMux* mux);
void Rfc_KickDlc(RfcMux* mux, uint32_t word);
// The receive hold of the NCCI layer: while on, a credit DLC grants no credits and an FC DLC
// keeps its FC bit set (MSC); off sends the due credit frame, or MSC with FC clear. 0 / 0xFFFF.
uint32_t Rfc_HoldReceive(RfcMux* mux, uint32_t word, uint32_t on);
