#pragma once
// BNEP: Ethernet frames for personal area networking over L2CAP PSM 15. Eight connection
// records, each with its L2CAP channel, the set-up exchange (request, response, retries on a
// 10-second timer through the queue "BNEP-T"), a control queue "BNEP_Q" that the transmit pull
// serves first, and the conversion between Ethernet frames (destination, source, protocol type,
// payload) and the BNEP packet types, compressed only towards the maker's own devices.
//
// Stack thread only; L2CAP's callbacks arrive with the stack lock held.
#include <cstdint>

#include "drivers/stack/hm/bdaddr.h"
#include "drivers/stack/l2cap/l2cap_core.h"
#include "drivers/stack/rtos/rtos.h"

inline constexpr uint32_t BNEP_CONNECTIONS = 8;
inline constexpr uint32_t BNEP_BAD_HANDLE = 0xFFFF;
inline constexpr uint32_t BNEP_ERR_REGISTER = 5;          // PSM 15 not registered; L2CAP refused
inline constexpr uint32_t BNEP_OUTGOING_USER_VALUE = 16;
inline constexpr uint32_t BNEP_SETUP_MS = 10000;
inline constexpr uint32_t BNEP_SETUP_ATTEMPTS = 3;
inline constexpr uint32_t BNEP_CONTROL_WORDS = 20;        // "BNEP_Q"
inline constexpr uint32_t BNEP_TIMEOUT_WORDS = 8;         // "BNEP-T"
inline constexpr uint32_t ETHER_ADDRESS_BYTES = 6;
inline constexpr uint32_t ETHER_HEADER_BYTES = 14;        // destination, source, protocol type

// The sides of a PAN connection, as Bnep_Connect takes them and the set-up callback gives them.
enum BnepRole : uint32_t { BNEP_ROLE_PANU = 0, BNEP_ROLE_NAP = 1, BNEP_ROLE_GN = 2 };

// Codes of the event callback.
enum BnepEvent : uint32_t {
    BNEP_EV_CLOSED = 0,
    BNEP_EV_SETUP_TIMEOUT = 1,       // set-up unanswered 3 times, or the connect request timed out
    BNEP_EV_SECURITY_BLOCK = 3,      // L2CAP result 3
    BNEP_EV_PSM_REFUSED = 4,         // L2CAP result 2
    BNEP_EV_SETUP_REFUSED = 6,       // the peer refused this side's set-up request
    BNEP_EV_CONFIG_FAILED = 7,
    BNEP_EV_NO_RESOURCES = 8,        // L2CAP result 4
    BNEP_EV_CONNECT_FAILED = 9,
};

// The L2CAP side of a connection.
enum class BnepL2State : uint32_t {
    Idle = 0,
    Configuring = 1,
    HalfConfigured = 2,  // one direction of the configuration done
    Open = 3,
    Disconnecting = 4,
};

struct BnepConnection;
// The frame-received callback: one Ethernet frame, valid during the call.
using BnepFrameCallback = void (*)(BnepConnection* connection, const uint8_t* frame, uint32_t length);
// The data source: places one Ethernet frame in the buffer (of the size given with it) and
// answers its length; 0 when there is none.
using BnepDataSource = uint32_t (*)(BnepConnection* connection, uint8_t* buffer);
using BnepIndicationCallback = int (*)(BnepConnection* connection, const BdAddr* remote);
using BnepSetupCallback = int (*)(BnepConnection* connection, uint32_t role);
using BnepEventCallback = int (*)(BnepConnection* connection, uint32_t code);

struct BnepConnection {
    BdAddr Remote;
    L2capChannel* Channel;  // null: the record is free
    uint32_t Psm;
    uint32_t UserValue;     // the incoming connection's identifier, or 16 for an outgoing one
    uint32_t Mtu;           // agreed for sending
    uint32_t Initiator;
    BnepL2State L2State;
    BnepFrameCallback FrameReceived;
    BnepDataSource DataSource;
    uint32_t BufferSize;
    uint32_t Connected;     // frames may move
    uint32_t Attempts;      // set-up requests sent
    uint32_t Role;
    uint32_t Takes;         // how often the record was taken: a stale time-out does not match
    OsTimer SetupTimer;
    OsQueue ControlQueue;   // "BNEP_Q": control packets, served first by the pull
    ULONG* ControlRing;
};

int32_t Bnep_Init();
int32_t Bnep_Register(BnepIndicationCallback indication, BnepSetupCallback setup,
                      BnepEventCallback event, uint32_t mtu, const BdAddr* local);
void Bnep_Deregister();
void Bnep_Exit();
// 1 when a set-up time-out was handled.
uint32_t Bnep_Run();

// An outgoing connection (or the one to that address already there, status 0); null with the
// L2CAP error in *status when none could be started.
BnepConnection* Bnep_Connect(const BdAddr* remote, const uint8_t* addressData, uint32_t length,
                             uint32_t* status, uint32_t role);
// refuse 0 accepts an incoming connection, 1 refuses it with L2CAP result 3, other values with 4.
uint32_t Bnep_AnswerConnect(BnepConnection* connection, uint32_t refuse);
uint32_t Bnep_SetCallbacks(BnepConnection* connection, BnepFrameCallback frameReceived,
                           BnepDataSource dataSource, uint32_t bufferSize, uint32_t refuse);
void Bnep_Disconnect(BnepConnection* connection);
L2capChannel* Bnep_GetL2capChannel(BnepConnection* connection);
void Bnep_Kick(BnepConnection* connection);

// The Ethernet address of a device: its BD_ADDR, most significant byte first.
void Bnep_EtherAddress(const BdAddr& address, uint8_t ether[ETHER_ADDRESS_BYTES]);
