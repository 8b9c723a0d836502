#pragma once
// What the gateway's parts share: the connection records and the event queue (headset.cpp), the
// AT lines (headset_at.cpp) and the SCO audio (headset_audio.cpp).
#include "drivers/stack/hm/bdaddr.h"
#include "drivers/stack/profiles/headset.h"
#include "drivers/stack/rtos/rtos.h"

// Event kinds of "HS_EVQ".
enum HsEventKind : uint32_t {
    HS_EV_DLC_OPENED = 0,  // value: the audio block size
    HS_EV_DLC_CLOSED = 1,
    HS_EV_DATA = 2,  // values: the handle of a copy of the data, its length
    HS_EV_HANG_UP = 4,
    HS_EV_DLC_READY = 6,
};

// A block of "HS_POOL". Words that carry an address hold a handle of the handle table.
struct HsEvent {
    uint32_t Kind;
    uint32_t Mux;  // handle of the multiplexer
    uint32_t Word;
    uint32_t Value;
    uint32_t Value2;
};
static_assert(sizeof(HsEvent) == 20);

// A line waiting for the headset, a block of "HS_DPOOL": its text (a block of its own, no
// terminator) and length.
struct HsLine {
    uint32_t Text;  // handle of the text
    uint32_t Length;
};
static_assert(sizeof(HsLine) == 8);

inline constexpr uint32_t HS_LINE_BUFFER = 128;
inline constexpr uint32_t HS_LINE_MAX = 126;  // characters before the carriage return
inline constexpr ULONG HS_QUEUE_WORDS = 100;
inline constexpr uint32_t HS_GUARD_MS = 1000;

enum class HsState : uint32_t {
    Accepted = 0,      // the DLC accepted, not ready yet
    ServiceLevel = 3,  // the DLC ready; audio not connected, or being set up or released
    Audio = 4,         // the SCO link connected
};

// A block of audio from the application. Every SCO packet cut from it holds a reference, as does
// the connection while it cuts; it goes with the last.
struct HsAudioBlock {
    LONG References;
    uint8_t Data[1];
};

struct HsConnection {
    HsConnection* Next;
    RfcMux* Mux;  // the key: multiplexer and channel word
    uint32_t Word;
    uint32_t Id;  // names the connection in the HCI manager's completions
    char Line[HS_LINE_BUFFER];
    uint32_t LineLength;
    uint32_t Overlong;  // the line is past HS_LINE_MAX: discarded up to its carriage return
    HsState State;
    int32_t ScoHandle;
    BdAddr Remote;
    uint32_t BlockSize;
    uint8_t* ReceiveBlock;
    uint32_t ReceiveFill;
    HsAudioBlock* SendBuffer;
    uint32_t SendLeft;
    uint32_t SendOffset;
    uint32_t MoreData;
    uint32_t ButtonGuard;
    OsTimer GuardTimer;
    OsQueue Lines;  // "HS_DATAQ": the connection's own lines for the headset
    ULONG LineRing[HS_QUEUE_WORDS];
};

// ---- Connection records (headset.cpp)
HsConnection* Hs_FirstConnection();
HsConnection* Hs_FindConnection(const RfcMux* mux, uint32_t word);
HsConnection* Hs_FindById(uint32_t id);
// Queues an event for the connection; false (nothing queued) when no block or queue room.
bool Hs_QueueEvent(uint32_t kind, RfcMux* mux, uint32_t word, uint32_t value, uint32_t value2);

// ---- Indications: queued under the stack lock, sent by the step after it released it.
// Button and gain report (-1: unchanged); the "Profile Information" of a DLC that became ready.
void Hs_QueueReport(const HsConnection* connection, int32_t speaker, int32_t mic, uint32_t button);
void Hs_QueueProfileInformation(const HsConnection* connection);

// ---- AT lines (headset_at.cpp)
// Feeds received bytes into the connection's line collector.
void Hs_Collect(HsConnection* connection, const uint8_t* data, uint32_t length);
// Queues a line for the headset (front: before the waiting ones) and kicks the DLC: HS_GAIN_OK or
// HS_GAIN_NO_MEMORY.
uint32_t Hs_QueueLine(HsConnection* connection, const char* text, uint32_t length, bool front);
// The connection's "HS_DATAQ" created (false when it cannot be), and drained and deleted.
bool Hs_CreateLines(HsConnection* connection);
void Hs_DeleteLines(HsConnection* connection);
bool Hs_CreateLinePool();
void Hs_DeleteLinePool();
// RFCOMM's data source of a headset DLC.
uint32_t Hs_DataSource(RfcMux* mux, uint32_t word, uint8_t* buffer);

// ---- SCO audio (headset_audio.cpp)
void Hs_SetUpSco(HsConnection* connection);
void Hs_ReleaseSco(HsConnection* connection);
// The audio-down report to the NCCI of the connection's DLC.
void Hs_AudioDown(RfcMux* mux, uint32_t word);
// Frees the receive block and the send buffer.
void Hs_FreeAudio(HsConnection* connection);
