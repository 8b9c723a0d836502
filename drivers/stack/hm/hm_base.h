#pragma once
// HCI manager base: the HM's records, queues and pool, its settings, the connection table, the
// device-id list, the stack-task step and host flow control.
//
// Upper layers never send HCI commands: they post HmRecord commands (48 bytes: code, completion,
// user word, parameters) that the HM runs one at a time on the stack thread; HCI events come
// back as HmRecord events, which are processed before any further command.
//
// Words of an HmRecord that carry an address (a completion routine, an owned name, a wrapped
// command, a connection) hold a handle of the process's handle table: the record is 32-bit
// words on every build. Hm_PointerWord registers, Hm_WordPointer resolves, and whoever frees
// the object releases the handle (Hm_FreeOwned does both for names).
#include <cstddef>
#include <cstdint>

#include "drivers/stack/hm/bdaddr.h"
#include "drivers/stack/rtos/rtos.h"

struct HmRecord {
    uint32_t w[12];
};
static_assert(sizeof(HmRecord) == 48);

// Layout of a record as an event: code, result class, HCI status, values from word 3.
inline constexpr unsigned HM_W_CODE = 0;
inline constexpr unsigned HM_W_CLASS = 1;
inline constexpr unsigned HM_W_STATUS = 2;
inline constexpr unsigned HM_W_VALUES = 3;
// As a command: code, completion, user word, parameters from word 3 (command 265 swaps 1 and 2).
inline constexpr unsigned HM_W_COMPLETION = 1;
inline constexpr unsigned HM_W_USER = 2;

// A completion gets the command's values in order and the user word last.
using HmCompletion = void (*)(const uint32_t* values, uint32_t count);

// An address in a record takes two words: 4 bytes, then 2 bytes in the low half.
void Hm_PutAddress(HmRecord* record, unsigned word, const BdAddr& address);
BdAddr Hm_GetAddress(const HmRecord* record, unsigned word);

uint32_t Hm_PointerWord(void* pointer);  // 0 for null, or when the handle table is full
// A completion's word: each routine is registered once and keeps its handle.
uint32_t Hm_CompletionWord(HmCompletion completion);
HmCompletion Hm_WordCompletion(uint32_t word);
void* Hm_WordPointer(uint32_t word);
void Hm_ReleaseWord(uint32_t word);
// Frees a pool block whose handle a record word holds (an owned name) and ends the handle.
void Hm_FreeOwned(uint32_t word);
// A NUL-terminated pool copy of `length` bytes of text as an owned name word (0 without memory).
uint32_t Hm_CopyName(const char* text, size_t length);

// Result classes: the first value of every HM completion.
inline constexpr uint32_t HM_CLASS_SUCCESS = 0;
inline constexpr uint32_t HM_CLASS_NOT_DISCONNECTED = 1;
inline constexpr uint32_t HM_CLASS_CANCELLED = 2;
inline constexpr uint32_t HM_CLASS_SCO_BUSY = 3;
inline constexpr uint32_t HM_CLASS_NOTHING_TO_DISCONNECT = 4;
inline constexpr uint32_t HM_CLASS_NO_LINK = 5;
inline constexpr uint32_t HM_CLASS_HCI_ERROR = 6;
inline constexpr uint32_t HM_CLASS_TIMEOUT = 7;
inline constexpr uint32_t HM_CLASS_NO_CONNECTION_RECORD = 8;
inline constexpr uint32_t HM_CLASS_LINK_SETTING_UP = 9;
inline constexpr uint32_t HM_CLASS_NOTHING_TO_DO = 10;
inline constexpr uint32_t HM_CLASS_NO_SUCH_HANDLE = 11;
inline constexpr uint32_t HM_CLASS_RAW_HCI = 12;
inline constexpr uint32_t HM_CLASS_LOADER_MODE = 13;
inline constexpr uint32_t HM_CLASS_SCO_PATH = 14;
inline constexpr uint32_t HM_CLASS_NOT_INITIALISED = 15;

// HM event codes (word 0 of an event record).
enum HmEventCode : uint32_t {
    HM_EV_LINK_SETUP = 0,
    HM_EV_INQUIRY = 1,
    HM_EV_CONNECTION_REQUEST = 2,
    HM_EV_CONNECTION_COMPLETE = 3,
    HM_EV_DISCONNECTION_COMPLETE = 4,
    HM_EV_COMMAND = 5,  // a command wrapped by Hm_Post; word 3 holds it
    HM_EV_REMOTE_NAME = 6,
    HM_EV_AUTHENTICATION_COMPLETE = 7,
    HM_EV_ENCRYPTION_CHANGE = 8,
    HM_EV_ROLE_CHANGE = 9,
    HM_EV_PIN_REQUEST = 10,
    HM_EV_LINK_KEY_REQUEST = 11,
    HM_EV_LINK_KEY_NOTIFICATION = 12,
    HM_EV_LINK_KEY_CHANGED = 13,
    HM_EV_MODE_CHANGE = 14,
    HM_EV_PACKET_TYPE_CHANGED = 15,
    HM_EV_REMOTE_FEATURES = 16,
    HM_EV_REMOTE_VERSION = 17,
    HM_EV_VENDOR_STATISTICS = 18,
};

// Command codes the base itself knows.
inline constexpr uint32_t HM_CMD_INIT_CONTROLLER = 1;  // word 4: owned local name
inline constexpr uint32_t HM_CMD_DISCONNECT = 4;
inline constexpr uint32_t HM_CMD_LOCAL_NAME = 266;  // word 3: owned name
inline constexpr uint32_t HM_CMD_LINK_REPORT = 270;

// Disconnect modes (word 3 of command 4).
inline constexpr uint32_t HM_DISCONNECT_IDLE = 0;
inline constexpr uint32_t HM_DISCONNECT_UNUSED = 1;
inline constexpr uint32_t HM_DISCONNECT_NOW = 2;
inline constexpr uint32_t HCI_REASON_USER_ENDED = 0x13;

// ---- Connection table

inline constexpr int32_t HM_NO_HANDLE = -1;
inline constexpr uint32_t HM_MAX_CONNECTIONS = 10;
inline constexpr uint32_t HM_STEP_NOT_RUN = 271;  // a link-status value: the step has not run

// Link state words.
inline constexpr uint32_t HM_LINK_CONNECTING = 8;
inline constexpr uint32_t HM_LINK_DISCONNECTING = 9;
inline constexpr uint32_t HM_LINK_CONNECTED = 10;
inline constexpr uint32_t HM_LINK_SETUP_FIRST = 11;
inline constexpr uint32_t HM_LINK_SETUP_LAST = 21;

// The six words reported to upper layers as a whole.
struct HmLinkStatus {
    uint32_t PacketType;
    uint32_t RemoteNameStatus;
    uint32_t AuthenticationStatus;
    uint32_t EncryptionEnable;
    uint32_t Role;  // 0 master, 1 slave
    uint32_t LinkKeyChangeStatus;
};
static_assert(sizeof(HmLinkStatus) == 24);

struct HmConnection;
using HmScoRequestHandler = void (*)(HmConnection* link, uint32_t aclHandle);
using HmScoReleaseHandler = void (*)(HmConnection* link, uint32_t scoHandle, uint32_t cls,
                                     uint32_t status);
using HmModeChangeHandler = void (*)(uint32_t status, uint32_t handle, uint32_t mode,
                                     uint32_t interval);

// Stored command slots of a link.
enum HmSlot : uint32_t {
    HM_SLOT_CONNECT = 0,     // command 3
    HM_SLOT_ACCEPT = 1,      // command 7
    HM_SLOT_SETUP = 2,       // command 2
    HM_SLOT_DISCONNECT = 3,  // command 4
    HM_SLOT_STATISTICS = 4,  // command 268
    HM_SLOT_COUNT = 5,
};

struct HmConnection {
    BdAddr Address;
    uint8_t Reserved0[2];
    LONG volatile InUse;  // taken by an interlocked test-and-set
    uint32_t Kind;        // 1 created by this side, 0 by the remote device
    int32_t AclHandle;
    int32_t ScoHandle;
    uint32_t RoleSwitchRetries;
    uint32_t Handle;  // this record's handle-table handle, for completion values
    uint32_t AuthenticationRetries;
    uint64_t UpTime;  // stack milliseconds when the ACL link came up
    HmScoRequestHandler ScoRequest;
    HmScoReleaseHandler ScoRelease;
    HmModeChangeHandler ModeChange;
    uint32_t Reserved1;
    HmLinkStatus Status;
    HmRecord Slots[HM_SLOT_COUNT];
    uint32_t VendorStatistics[8];
    uint32_t State;
    uint32_t SetupTimerEvent;
    LONG volatile Users;  // upper-layer users of the ACL link; interlocked
    uint32_t Mode;        // 0 active, 1 hold, 2 sniff, 3 park
    uint32_t Interval;
    uint32_t UnreportedPackets;
    uint32_t BytesReceived;
    uint32_t BytesSent;
    uint32_t Channels;  // L2CAP channels on the link
    OsTimer IdleTimer;
};

// By ACL or SCO handle; -1 finds nothing.
HmConnection* Hm_FindConnection(int32_t handle);
// The table's record of that index (in use or not); null past the table.
HmConnection* Hm_ConnectionAt(uint32_t index);
// By address when the handle is -1 or 0x0FFF (a null address finds nothing), else by ACL handle,
// then by SCO handle.
HmConnection* Hm_LookupConnection(const BdAddr* address, int32_t handle);
HmConnection* Hm_AllocConnection(uint32_t kind);
bool Hm_AnyConnection();
int32_t Hm_ReleaseConnection(const BdAddr* address, int32_t handle);
// Releases that record itself (one still connecting has no handle to find it by).
void Hm_ReleaseRecord(HmConnection* link);
// The record of a handle-table handle that a completion value carries.
HmConnection* Hm_ConnectionOfWord(uint32_t word);

// The link report given to command 270's completion or the "Baseband Connect Status" notice.
struct HmLinkReport {
    uint32_t Kind;
    uint32_t PacketType;
    uint32_t AuthenticationStatus;
    uint32_t EncryptionEnable;
    uint32_t Role;
    uint32_t ScoPresent;
    uint32_t Channels;
};
void Hm_ReportConnection(HmConnection* link, const HmRecord* command);
// "Baseband Connect Status" of a link whose ACL link went down: class 11.
void Hm_ReportLinkGone(HmConnection* link);
// The adapter's SCO audio path: opened for an SCO link that came up in SCO mode 4 (one channel
// of 48-byte packets); class 0, or 14 when it could not be opened. Closed (mode 0) when the SCO
// link goes.
uint32_t Hm_OpenScoPath(uint32_t scoHandle);
void Hm_CloseScoPath();
// L2CAP: the number of channels on the link changed.
void Hm_LinkUsage(const BdAddr& address, uint32_t channels);
// (Re)starts the link's idle timer: when it expires with no users left, the link is
// disconnected.
void Hm_StartIdleTimer(HmConnection* link, uint32_t ms);
void Hm_AclDataIn(uint32_t broadcast, uint32_t handle, uint32_t boundary, const uint8_t* data,
                  uint32_t length);
// L2CAP's ACL send path counts each packet's total length before it sends it.
void Hm_AclDataOut(uint32_t handle, uint32_t length);

// ---- Device ids: a remote device's number in PIN requests; ids are never reused until the
// list is cleared.

uint32_t Hm_GetDeviceId(const BdAddr& address);
uint32_t Hm_LookupDeviceId(uint32_t id, BdAddr* address, bool remove);
uint32_t Hm_RemoveDeviceId(const BdAddr& address);

// ---- Settings and local device

// Scan activity (interval, window in slots): short windows while links are up or an inquiry
// runs, long ones when idle.
inline constexpr uint16_t HM_SCAN_INTERVAL = 2048;
inline constexpr uint16_t HM_SCAN_WINDOW_BUSY = 34;
inline constexpr uint16_t HM_SCAN_WINDOW_IDLE = 256;

struct HmSettings {
    uint32_t AclPacketTypes;
    uint32_t ScoPacketTypes;
    uint32_t PageScanRepetitionMode;
    uint32_t PageScanMode;
    uint32_t InquiryScan;  // 0 off, 1 on, 2 while the message interface asks for it
    uint32_t PageScan;
    uint32_t HostFlowControl;
    uint32_t ControllerInitialised;
    uint32_t RawHci;
    uint32_t ScoBusy;
    uint32_t Busy;  // the command whose HCI event is awaited; 0 none
};
HmSettings* Hm_Settings();
// The message interface's scan query (IsStackBusy); false without one.
bool Hm_ScanWanted();

inline constexpr size_t HM_LOCAL_INFO_SIZE = 34;
struct HmLocalDevice {
    BdAddr Address;
    uint8_t Reserved[2];
    uint32_t PageScanMode;
    uint8_t Info[HM_LOCAL_INFO_SIZE];
    uint32_t Manufacturer;
    uint32_t HciVersion;
};
HmLocalDevice* Hm_LocalDevice();
const BdAddr* Hm_GetLocalBdAddr();
void Hm_GetLocalInfo(uint8_t info[HM_LOCAL_INFO_SIZE]);
// The command that waits for its HCI event: a copy of its words, empty when word 0 is 0.
HmRecord* Hm_CurrentCommand();

// ---- The message interface's callbacks, given to Hm_Init.

struct HmCallbacks {
    // A connection request: 0 accepts, any other value is the HCI reject reason.
    uint32_t (*AclRequest)(const BdAddr& address, uint32_t classOfDevice, uint32_t linkType);
    // A link went down.
    void (*AclLost)(HmConnection* link, bool acl, uint32_t reason);
    void (*RoleChange)(HmConnection* link, uint32_t role);
    // True while an application listens for a profile other than 59 and 63.
    bool (*IsStackBusy)();
};

// The layers the HM hands work to. A null slot hands nothing. Hm_Run hands each event of
// HM_EVENT to the event processor, except HM event 5, whose wrapped command it hands to the
// command processor; each processor borrows its record, and the base returns it to the pool
// afterwards with what an event owns (the name of HM event 6). A command's own name (commands 1
// and 266) is the command processor's to free or pass on.
struct HmLayers {
    void (*CommandProcessor)(HmRecord* command) = nullptr;
    void (*EventProcessor)(HmRecord* event) = nullptr;
    // L2CAP's receive path of ACL data.
    void (*AclReceive)(uint32_t handle, uint32_t boundary, uint32_t broadcast, const uint8_t* data,
                       uint32_t length) = nullptr;
    // "Baseband Connect Status" of the message interface: class 0 for a change of the link,
    // 11 when the link is gone.
    void (*BasebandStatus)(HmConnection* link, const HmLinkReport& report, uint32_t cls) = nullptr;
    // L2CAP's lower events: an ACL link came up (status, handle, address, encryption mode of
    // Connection Complete), an ACL link went down (handle, HCI reason).
    void (*L2capLinkUp)(uint32_t status, uint32_t handle, const BdAddr& address, uint32_t encryption) = nullptr;
    void (*L2capLinkDown)(uint32_t handle, uint32_t reason) = nullptr;
    // The message interface's "Request PIN" indication: no PIN is stored for the device, the
    // application is asked; its answer comes back as command 269.
    void (*RequestPin)(const BdAddr& address, uint32_t deviceId) = nullptr;
};
// The slots as set, for the processors.
const HmLayers& Hm_GetLayers();
void Hm_SetLayers(const HmLayers& layers);

// ---- Life and the stack-task step

int32_t Hm_Init(const HmCallbacks& callbacks);
const HmCallbacks& Hm_GetCallbacks();
void Hm_Exit();
HmRecord* Hm_AllocRecord();
// An event record: the first 44 bytes zeroed.
HmRecord* Hm_AllocEventRecord();
void Hm_FreeRecord(HmRecord* record);
// 0, or the RTOS error of the queue or pool. On an error the poster keeps its record.
int32_t Hm_Post(HmRecord* record);
// Event builders post with this.
int32_t Hm_PostEvent(HmRecord* event);
uint32_t Hm_Run();

// Offers the queued commands in order to the acceptor; the first it accepts leaves the queue
// and goes back to the pool. 1 when one was accepted.
using HmAcceptor = bool (*)(HmRecord* command, uint32_t user);
uint32_t Hm_ScanCommands(HmAcceptor acceptor, uint32_t user);

inline constexpr uint32_t HM_POOL_BYTES = 11200;
inline constexpr uint32_t HM_QUEUE_WORDS = 100;
inline constexpr uint32_t HM_IDLE_LOCAL_MS = 5000;
inline constexpr uint32_t HM_IDLE_REMOTE_MS = 60000;
