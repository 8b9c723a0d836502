#pragma once
// The CIP core: the protocol stack behind the CIP CAPI controller. It runs on the frame's stack
// thread, one cycle per call of Cip_Schedule, and relays the CAPI messages of the local
// applications to a remote ISDN access point over a stack connection of the CIP profile.
//
// State is core-wide and touched by the stack thread alone; the message queues and the link
// list are changed under the stack lock, which is never held across a client operation that
// waits for the stack device.
#include "drivers/cip/CipFrame.h"
#include "drivers/stack/rtos/rtos.h"
#include "os/AddressHandle.h"

constexpr ULONG kCipNone = 0xFFFFFFFF;       // a PLCI or NCCI not known yet
constexpr USHORT kCipNoApplId = 0xFFFF;      // a remote ApplID not known yet
constexpr ULONG kCipMessageBuffer = 2048;    // a CAPI message as the frame and the link carry it
constexpr ULONG kCipLinkBlock = 4096;        // a CAPI message and its data in one stack block
constexpr ULONG kCipSendSlots = 7;           // stack DATA_B3_REQ outstanding per B3 connection
constexpr ULONG kCipConnections = 73;        // connection records
constexpr USHORT kCipMgmtCommand = 0x20;     // the access point's management messages
constexpr UCHAR kCipReleaseNotice = 0xFE;    // the frame's notice of a released application
constexpr ULONG kCipMinimumMessage = 12;     // a CAPI header and its Controller/PLCI/NCCI

// CAPI infos the core answers with.
constexpr USHORT kCipInfoIllegalAppl = 0x1101;
constexpr USHORT kCipInfoQueueEmpty = 0x1104;
constexpr USHORT kCipInfoBusy = 0x1107;
constexpr USHORT kCipInfoIllegalIdent = 0x2002;
constexpr USHORT kCipInfoDataTooLong = 0x300C;  // data length not supported

// ---- message queues

// One queued message: its bytes (the CAPI message and, for DATA_B3, its data behind it) and the
// client of the link it belongs to.
struct CipQueued {
    CipQueued* next;
    ULONG client;
    ULONG size;
    ULONG capacity;  // the bytes the block holds: one of the kept sizes, or the size itself
    UCHAR bytes[1];
};

class CipQueue {
public:
    // A new entry holding a copy of size bytes, and of the tail's bytes behind them; null when
    // the pool has none. Entries up to a link block come in two sizes (a message; a message with
    // its data), and the last few freed of each are kept for the next ones: relaying a message
    // costs no pool call.
    static CipQueued* Make(const VOID* bytes, ULONG size, ULONG client,
                           const VOID* tail = nullptr, ULONG tailSize = 0);
    static VOID Free(CipQueued* entry);
    // Gives the kept blocks back to the pool (the core's shutdown).
    static VOID FreeKept();

    VOID PushBack(CipQueued* entry);
    VOID PushFront(CipQueued* entry);
    CipQueued* PopFront();
    BOOLEAN IsEmpty() const { return m_head == nullptr; }
    // Frees the entries of the client (every entry for kCipNone).
    VOID FreeClient(ULONG client);
    VOID FreeAll() { FreeClient(kCipNone); }
    // Frees the entries whose message carries the ApplID.
    VOID FreeApplication(USHORT applId);
    // Moves every entry to the back of the other queue.
    VOID MoveAllTo(CipQueue& other);

private:
    CipQueued* m_head = nullptr;
    CipQueued* m_tail = nullptr;
};

// ---- access-point links

// One outstanding stack DATA_B3_REQ: the block and the handle its Data field carries.
// A message on its way to the access point: the queue entry itself is the DATA_B3_REQ's data
// until the stack confirms it.
struct CipSendSlot {
    CipQueued* entry = nullptr;
    CAddressHandle data;
};

enum class CipNcciState : ULONG { kOpening = 11, kActive = 16, kClosing = 17 };

// A CAPI NCCI carried over a B3 connection of its own.
struct CipNcci : CPoolObject {
    CipNcci* next = nullptr;
    USHORT remoteApplId = 0;
    ULONG capiPlci = 0;
    ULONG capiNcci = kCipNone;
    USHORT capiMessageNumber = 0;
    ULONG stackNcci = kCipNone;
    USHORT b3RequestNumber = 0;
    CipSendSlot slots[kCipSendSlots];
    CipQueue waiting;  // CAPI messages until the B3 connection is active
    CipNcciState state = CipNcciState::kOpening;
};

enum class CipLinkState : ULONG {
    kConnectSent = 1,
    kConnected = 2,
    kDisconnectSent = 7,
    kDisconnected = 8,
    kControlB3Sent = 11,
    kControlB3Confirmed = 12,
    kUp = 16,
    kCreated = 21,
    kListening = 23,
};

// The core's connection to an access point through one stack device.
struct CipLink : CPoolObject {
    CipLink* next = nullptr;
    ULONG client = 0;
    USHORT applId = 0;  // the link's stack application
    ULONG plci = kCipNone;
    ULONG controlNcci = kCipNone;
    CipLinkState state = CipLinkState::kCreated;
    BOOLEAN up = FALSE;
    BOOLEAN gone = FALSE;  // the stack no longer knows it: removed after the current step
    CipSendSlot slots[kCipSendSlots];
    CipNcci* nccis = nullptr;
};

// ---- connection records (the registration states are the management's, the others the relay's)

enum class CipConnState : ULONG { kFree = 0, kRegistering = 20, kRegistered = 21, kReleasing = 22 };

constexpr ULONG kCipDataSlots = 8;      // DATA_B3 blocks of a connection in flight each way
constexpr ULONG kCipNoFaxChannel = 3;
constexpr ULONG kCipDateTextBytes = 17;  // "DD.MM.YYYY-hh:mm" and its NUL

// A DATA_B3_IND the application holds: the frame's data block it was copied into, registered
// under a handle for the message's Data field, and the access point's handle for the RESP.
struct CipReceiveSlot {
    BOOLEAN inUse;
    PUCHAR block;
    ULONG blockHandle;
    USHORT accessPointHandle;
};

// A DATA_B3_REQ the access point holds: the application's handle, given back with the CONF, and
// the relay's handle the request carries meanwhile.
struct CipTransmitSlot {
    BOOLEAN inUse;
    ULONG data;
    USHORT applHandle;
    USHORT relayHandle;
};

struct CipConnection {
    USHORT localApplId;
    USHORT remoteApplId;
    ULONG ncci;  // the access point's NCCI, kCipNone until known
    ULONG plci;
    ULONG faxChannel;
    USHORT maxDataBlocks;  // at most 8
    USHORT maxDataLength;
    ULONG state;    // CipConnState, or a connection state of the relay (1..19)
    ULONG apState;  // the same numbers, as the access point sees the connection
    USHORT messageNumber;
    USHORT b3MessageNumber;
    BOOLEAN outgoing;
    UCHAR t90Mark;
    USHORT b1, b2, b3;
    ULONG registerHandle;  // the frame's ApplRegister request while registering; 0 for none
    ULONG faxState;
    USHORT outstanding;  // DATA_B3_REQ at the access point
    CipQueue waiting;  // DATA_B3_REQ held while kCipDataSlots are outstanding
    ULONG dtmfMode;
    CipReceiveSlot receive[kCipDataSlots];
    CipTransmitSlot transmit[kCipDataSlots];
    ULONG infoMask;  // the application's own LISTEN info mask
    BOOLEAN ownListenSent;
    BOOLEAN listenSent;
    USHORT ownListenNumber;  // the core's own LISTEN_REQ waiting for its CONF, 0 for none
    CHAR digits[31];
};

// ---- access-point controllers

constexpr ULONG kCipProfileBytes = 64;
constexpr ULONG kCipTextBytes = 64;
constexpr ULONG kCipSerialBytes = 8;
constexpr ULONG kCipVersionBlock = 256;

struct CipApController {
    BOOLEAN haveProfile, haveManufacturer, haveVersion, haveSerial;
    BOOLEAN doesFax, doesDtmf;
    UCHAR profile[kCipProfileBytes];
    UCHAR manufacturer[kCipTextBytes + 1];
    ULONG version[4];  // CAPI major, minor, manufacturer major, minor
    UCHAR serial[kCipSerialBytes + 1];
};

// ---- the core

struct CipCore {
    CipLink* links = nullptr;
    ULONG mgmtClient = 0;  // the management link's client, 0 when none
    CipConnection connections[kCipConnections];
    ULONG current = 0;  // the connection record the relay works on
    PUCHAR frameBuffer = nullptr;
    CipQueue toAccessPoint, overflow, fromAccessPoint, deferred;
    USHORT messageNumber = 0;
    BOOLEAN errorFlag = FALSE;
    ULONG savedClients[16];
    ULONG savedCount = 0;
    CipApController* controllers = nullptr;
    ULONG controllerCount = 0;
    BOOLEAN descriptionComplete = FALSE;
    BOOLEAN noAnswer = FALSE;  // function 7 indications go unanswered
    USHORT relayHandle = 0;    // the last data handle the relay gave a DATA_B3_REQ
    ULONG droppedIndications = 0;  // DATA_B3_IND the relay could not hand over
    CHAR dateText[kCipDateTextBytes] = {};  // the access point's date and time, for fax head lines
    OsPipe tracePipe = {};  // trace records of the fax engine, drained after each link
    PUCHAR traceRing = nullptr;
    // The number filter's lists as uploaded (null: none valid) and the monitor's ApplID (0: none).
    PUCHAR numberLists = nullptr;
    ULONG numberListsLength = 0;
    USHORT monitorApplId = 0;
};

// The core's state, one for the driver (defined with the scheduler); read on every step of a
// pass, so inline.
extern CipCore g_cipCore;
inline CipCore& Cip_Core() {
    return g_cipCore;
}

// ---- scheduler and frame requests
BOOLEAN Cip_Schedule();
VOID Cip_Init();
VOID Cip_Shutdown(BOOLEAN keepClients);
USHORT Cip_NextMessageNumber();
// Queues a copy of the message (a DATA_B3_REQ with the data its handle names behind it) for the
// management link; when asked, writes the current connection record's remote ApplID into it
// first.
VOID Cip_QueueToAccessPoint(PUCHAR message, BOOLEAN setRemoteApplId);
// Whether any connection record is in a call state (not free, not a registration record).
BOOLEAN Cip_AnyConnectionBusy();
// The u16 at the offset of the message, 0 where the message ends before it.
USHORT Cip_Word(const UCHAR* message, ULONG at);

// ---- access-point links
BOOLEAN Cip_CreateLink(ULONG client);
CipLink* Cip_FindLink(ULONG client);
CipLink* Cip_UpLink();
VOID ApLink_Listen(CipLink* link);
BOOLEAN ApLink_Receive();
BOOLEAN ApLink_SendQueued();
VOID ApLink_Remove(ULONG client, BOOLEAN keepClient);
// Closes every CipNcci of the application on the management link.
VOID ApLink_CloseApplication(USHORT remoteApplId, BOOLEAN removeAtOnce);

// ---- management
VOID ApMgmt_Start(ULONG client);
VOID ApMgmt_LinkDown();
VOID ApMgmt_RegisterAppl(USHORT applId, ULONG handle);
// FALSE when the notice was kept in the deferred queue.
BOOLEAN ApMgmt_ReleaseAppl(const UCHAR* notice);
VOID ApMgmt_OnMessage(const UCHAR* message, ULONG size);
VOID ApMgmt_ProfileStatus(ULONG client, BOOLEAN flag, ULONG value, ULONG switchValue);
VOID Cip_BuildVersionBlock(const CipApController& controller, UCHAR (&block)[kCipVersionBlock]);

// ---- relay
// TRUE: the caller passes the message on (local → access point, access point → local).
BOOLEAN Cip_DispatchCapiMessage(PUCHAR message, BOOLEAN fromAccessPoint);
// Clears the connection table when the management link goes down.
VOID Cip_ClearConnections();
// Answers a parsed local REQ with its CONF carrying the info.
VOID Cip_AnswerRequest(const UCHAR* request, USHORT info);
// Answers an IND from the access point with its RESP.
VOID Cip_AnswerIndication(const UCHAR* indication);
CipConnection* Cip_FindByLocal(USHORT applId);
CipConnection* Cip_FindByRemote(USHORT remoteApplId);
CipConnection* Cip_FreeConnection();
// Empties a record (state 0): its waiting blocks freed, its data blocks handed back to the frame.
VOID Cip_ResetRecord(CipConnection& record);
// Takes the record back to the application's idle state (21), its connection forgotten.
VOID Cip_IdleRecord(CipConnection& record);
// The connection's receive slots: the application's first data blocks of its NCCI at the frame.
VOID Cip_PrepareReceiveSlots(CipConnection& record);
// Hands the connection's received blocks back and has the frame release its NCCI.
VOID Cip_ReleaseReceiveSlots(CipConnection& record);
// Ends the connection's call at the access point with a DISCONNECT_REQ of the core's own.
VOID Cip_EndAtAccessPoint(CipConnection& record);
