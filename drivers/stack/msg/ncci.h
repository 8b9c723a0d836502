#pragma once
// The NCCI layer: the data connection of a PLCI (an RFCOMM DLC, a BNEP connection, the CMTP
// session, the HCRP data channel, the headset link or the raw HCI pass-through), opened with
// BT_CONNECT_B3_REQ or offered with BT_CONNECT_B3_IND. The B3 handlers only queue events; one
// processor handles them on the stack thread (Ncci_Init, Ncci_Exit and Ncci_Run are in
// layer_entries.h).
#include <cstdint>

struct BtMsgRecord;
struct L2capLink;
struct PlciRecord;

inline constexpr uint32_t NCCI_COUNT = 25;
inline constexpr uint32_t NCCI_RECEIVE_BLOCKS = 32;
inline constexpr uint32_t NCCI_SEND_ENTRIES = 8;

// NCCI in-use values.
inline constexpr uint32_t NCCI_FREE = 0;
inline constexpr uint32_t NCCI_BEING_FREED = 1;
inline constexpr uint32_t NCCI_IN_USE = 2;

// NCCI states.
inline constexpr uint32_t NCCI_STATE_NONE = 0;
inline constexpr uint32_t NCCI_STATE_CONNECT_B3_IND_SENT = 1;
inline constexpr uint32_t NCCI_STATE_CONNECTING = 2;
inline constexpr uint32_t NCCI_STATE_DISCONNECT_B3_REQ_TAKEN = 4;
inline constexpr uint32_t NCCI_STATE_DISCONNECT_B3_IND_SENT = 5;
inline constexpr uint32_t NCCI_STATE_ACTIVE = 6;

struct NcciReceiveBlock {
    uint8_t* Address;  // the application's data block
    uint32_t Length;
};

struct NcciSendEntry {
    uint32_t InUse;
    uint32_t MessageNumber;
    uint32_t Data;  // the DATA_B3 handle of the application's data
    uint32_t DataLength;
    uint32_t DataHandle;
};

// One NCCI record, fields in order.
struct NcciRecord {
    PlciRecord* Plci;
    uint32_t Window;     // the application's maxBDataBlocks, at most 32
    uint32_t BlockSize;  // the application's maxBDataLen
    uint32_t Value;      // (index + 1) * 65536 + the PLCI value
    uint32_t InUse;
    uint32_t State;
    L2capLink* Link;
    void* Channel;
    uint32_t ReceiveHandles;  // bit n: received block n is with the application
    uint32_t PlciDisconnect;
    NcciReceiveBlock Receive[NCCI_RECEIVE_BLOCKS];
    NcciSendEntry Send[NCCI_SEND_ENTRIES];
    NcciSendEntry* CurrentSend;
    uint32_t SharedLink;
    uint32_t ClosingShared;
};

// ---- Message handlers (the message interface's dispatch): each queues its event.
void Bt_ConnectB3Req(BtMsgRecord* record);
void Bt_ConnectB3Resp(BtMsgRecord* record);
void Bt_ConnectB3ActiveResp(BtMsgRecord* record);
void Bt_DisconnectB3Req(BtMsgRecord* record);
void Bt_DisconnectB3Resp(BtMsgRecord* record);
void Bt_DataB3Req(BtMsgRecord* record);
void Bt_DataB3Resp(BtMsgRecord* record);

// ---- For the PLCI layer
// Offers an incoming channel of an active PLCI as BT_CONNECT_B3_IND.
void Ncci_OfferB3(PlciRecord* plci, L2capLink* link, void* channel);
// Disconnects every NCCI of the PLCI, then queues the PLCI's release.
void Ncci_DisconnectPlci(PlciRecord* plci);
// Takes every NCCI of the PLCI out of its table and marks it free (the raw HCI pass-through
// stays).
void Ncci_FreeAll(PlciRecord* plci);
// The NCCI in use of that link (profile 1), channel, or channel and channel number; null.
NcciRecord* Ncci_FindByLink(const L2capLink* link);
NcciRecord* Ncci_FindByChannel(const void* channel);
NcciRecord* Ncci_FindByChannelNumber(const void* channel, uint32_t channelNumber);
