#pragma once
// CMTP's records and layer-wide state, shared by the channel set-up (cmtp.cpp), the sending
// side (cmtp_send.cpp), the receiving side (cmtp_receive.cpp) and the measurement
// (cmtp_echo.cpp). Everything here is touched under the stack lock.
#include <cstdint>

#include "drivers/stack/cmtp/cmtp.h"
#include "drivers/stack/l2cap/l2cap_core.h"
#include "platform/base/byteorder.h"

inline constexpr uint32_t CMTP_BLOCKS = 16;             // block IDs 0 to 15
inline constexpr uint32_t CMTP_MTU = 672;               // own MTU, and the peer's until it lowers it
inline constexpr uint32_t CMTP_MIN_MTU = 152;           // smaller MTUs are refused with this one
inline constexpr uint32_t CMTP_PACKET_BUDGET = 664;     // message bytes one packet carries at most
inline constexpr uint32_t CMTP_MAX_MESSAGE = 2048;      // a longer received message ends the link
inline constexpr uint32_t CMTP_MAX_REFUSALS = 16;       // configuration refusals before giving up
inline constexpr uint32_t CMTP_LINKS = L2CAP_CHANNELS;  // one per CMTP channel
inline constexpr uint32_t CMTP_BUFFER_WITH_PROVIDER = 2048;
inline constexpr uint32_t CMTP_BUFFER_WITHOUT_PROVIDER = 6144;

// ---- CAPI 2.0 message layout (little-endian)
inline constexpr uint32_t CAPI_HEADER_BYTES = 8;     // total length, application, command,
                                                     // subcommand, message number
inline constexpr uint32_t CAPI_OFF_APPLICATION = 2;
inline constexpr uint32_t CAPI_OFF_COMMAND = 4;
inline constexpr uint32_t CAPI_OFF_SUBCOMMAND = 5;
inline constexpr uint32_t CAPI_OFF_NUMBER = 6;
inline constexpr uint32_t CAPI_OFF_B3_DATA = 12;     // DATA_B3: the 32-bit data field
inline constexpr uint32_t CAPI_OFF_B3_LENGTH = 16;   // DATA_B3: the u16 data length
inline constexpr uint32_t CAPI_B3_HEADER_BYTES = 18; // DATA_B3 up to its data length
inline constexpr uint8_t CAPI_DATA_B3 = 0x86;
inline constexpr uint8_t CAPI_REQ = 0x80;
inline constexpr uint8_t CAPI_CONF = 0x81;
inline constexpr uint8_t CAPI_IND = 0x82;

inline uint32_t Capi_Length(const uint8_t* message) { return zeq::ReadLe16(message); }
// DATA_B3 REQ and IND carry data behind the message.
inline bool Capi_CarriesData(const uint8_t* message) {
    return message[CAPI_OFF_COMMAND] == CAPI_DATA_B3 &&
           (message[CAPI_OFF_SUBCOMMAND] == CAPI_REQ || message[CAPI_OFF_SUBCOMMAND] == CAPI_IND);
}

// ---- Segment header: bits 6-7 length-field size, 2-5 block ID, 0-1 continuation
inline constexpr uint8_t CMTP_LENGTH_ONE = 0x40;
inline constexpr uint8_t CMTP_LENGTH_TWO = 0x80;
inline constexpr uint8_t CMTP_MORE = 0x01;      // more segments of the block follow
inline constexpr uint8_t CMTP_DISCARD = 0x02;   // 10 and 11: drop what the block received

// ---- Records

enum class CmtpLinkState : uint32_t { Closed = 0, Configuring = 1, Open = 2 };

// A link's block IDs: in use by a session, free, or free once the peer is told to drop what it
// received of the block (a session went with its message half sent).
inline constexpr uint8_t CMTP_BLOCK_IN_USE = 0;
inline constexpr uint8_t CMTP_BLOCK_FREE = 1;
inline constexpr uint8_t CMTP_BLOCK_ABANDONED = 2;

// One outgoing message: the caller's buffer and the holds on it (the session's while queued,
// one per L2CAP packet that references its data).
struct CmtpMessage {
    CmtpMessage* Next;
    uint8_t* Buffer;
    uint32_t Length;      // the CAPI message
    uint32_t DataLength;  // the DATA_B3 data behind it
    uint32_t Holds;
};

struct CmtpSession {
    CmtpSession* Next;
    L2capChannel* Channel;
    CmtpMessage* First;
    CmtpMessage* Last;
    uint32_t BytesQueued;
    uint32_t Sent;      // of the current message: message bytes, then data bytes
    uint32_t Block;     // while !NewBlock
    bool NewBlock;      // takes a block ID with its next message
    bool Discard;       // the block ID was abandoned: its first segment tells the peer to drop it
    uint32_t References;
    uint32_t Count;     // messages queued
};

// A block being reassembled.
struct CmtpSlot {
    uint8_t* Message;       // from the allocate callback, made at the block's first segment
    uint32_t Received;      // message bytes
    uint32_t Expected;      // the message's total length, once two bytes arrived
    uint8_t* Data;          // DATA_B3: where the data goes
    uint32_t DataCapacity;
    uint32_t DataReceived;
    uint32_t DataExpected;
    bool Broken;            // discarded: its bytes are dropped until the block ends
};

struct CmtpEcho {
    bool Running;
    CmtpSession* Session;
    uint32_t Size;          // payload bytes
    uint32_t Number;        // of the last message sent
    uint32_t* SendTimes;    // by message number, milliseconds
    uint32_t Answers;       // in this round of 256
    uint64_t Sum;
    uint32_t Maximum;
    uint32_t Minimum;
    uint64_t RoundStart;
};

struct CmtpLink {
    bool InUse;
    bool Released;          // gone for every lookup; the record goes with its last reference
    BdAddr Address;
    L2capChannel* Channel;
    uint32_t PeerMtu;
    uint32_t OwnMtu;
    uint32_t Number;        // an incoming link: the pending connect indication's identifier
    CmtpLinkState State;
    bool Incoming;
    bool OwnConfigured;
    bool PeerConfigured;
    uint32_t Refusals;
    uint8_t FreeBlocks[CMTP_BLOCKS];  // CMTP_BLOCK_*
    uint32_t References;
    CmtpEcho Echo;
    CmtpSlot* Slots;        // the receive buffer set, CMTP_BLOCKS entries
    CmtpSession* ServedLast;
};

struct CmtpLayer {
    CmtpCallbacks Callbacks;
    PsmRegistration* Registration;
    L2capQos DefaultQos;
    CmtpLink Links[CMTP_LINKS];
    CmtpSession* Sessions;
    uint32_t LastNumber;
};
CmtpLayer& Cmtp_Layer();

// ---- Links (cmtp.cpp)
// The live link of a channel, or null.
CmtpLink* Cmtp_LinkOf(const L2capChannel* channel);
void Cmtp_HoldLink(CmtpLink* link);
// Drops a reference; the record and its buffer set go with the last one.
void Cmtp_DropLink(CmtpLink* link);
// State 0 and a disconnect request.
void Cmtp_CloseLink(CmtpLink* link);

// ---- Sending (cmtp_send.cpp)
// Appends a message to a session without kicking; false (message untouched) without memory.
bool Cmtp_Queue(CmtpSession* session, uint8_t* message);
void Cmtp_TransmitPull(L2capChannel* channel, BtPacket** packet);
// Frees every session of the channel (all with null) with its queued messages.
void Cmtp_DropSessions(const L2capChannel* channel);
// Removes one session from the list and frees it with its queued messages.
void Cmtp_RemoveSession(CmtpSession* session);
bool Cmtp_ValidSession(const CmtpSession* session);

// ---- Receiving (cmtp_receive.cpp)
void Cmtp_DataInd(L2capChannel* channel, uint32_t length, const uint8_t* data);
// Returns every slot's buffer to the free callback and frees the set.
void Cmtp_FreeBufferSet(CmtpLink* link);

// ---- Measurement (cmtp_echo.cpp)
// Queues the next measurement message on the link's echo session; false when none could be.
bool Cmtp_EchoNext(CmtpLink* link);
// Takes a received message when it answers the link's measurement (the caller frees it).
bool Cmtp_EchoAnswer(CmtpLink* link, const uint8_t* message);
void Cmtp_EchoStop(CmtpLink* link);
