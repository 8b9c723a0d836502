#pragma once
// The system host's socket protocol: the frames a user process sends (requests) and the frames
// the system host answers (replies). Little-endian, explicit offsets.
//
//   request:  length u32 | op u16 | zero u16 | tag u32 | handle u32 | arg0 u32 | arg1 u32 | payload
//   reply:    length u32 | op u16 | zero u16 | tag u32 | status u32 | information u32 | payload
//
// `length` counts the whole frame. `tag` is the client's, echoed in the reply. A request names
// an open by the handle the open's reply gave (its information field).
//
//   op            handle  arg0            arg1            payload
//   Open          0       desired access  0               device path, ANSI, no NUL
//   Close         open    0               0               -
//   Read          open    0               output length   -
//   Write         open    0               0               data
//   DeviceControl open    control code    output length   input
//   Cancel        open    0               0               -          (cancels the open's requests)
//
// Registry requests name a key by the handle an open or create gave, or by a predefined key
// (kHkeyClassesRoot...); names and paths are UTF-16LE, value data as stored:
//
//   op            handle  arg0            arg1            payload              reply payload
//   RegOpenKey    key     desired access  0               path                 -
//   RegCreateKey  key     desired access  options         path                 u32 disposition
//   RegQueryValue key     0               data capacity   name                 u32 type, data
//   RegSetValue   key     type            0               u16 units, name, data
//   RegDeleteValue key    0               0               name                 -
//   RegDeleteKey  key     0               0               path                 -
//   RegEnumKey    key     index           0               -                    u16 units, name,
//                                                                              u16 units, class,
//                                                                              u64 last write
//   RegEnumValue  key     index           data capacity   -                    u32 type, u16 units,
//                                                                              name, data
//   RegQueryInfoKey key   0               0               -                    kKeyInfoSize bytes,
//                                                                              class
//   RegCloseKey   key     0               0               -                    -
//
// Device interfaces (a class is its GUID, 16 bytes in its binary layout; paths are UTF-16LE in
// the user-mode form "\\?\..."):
//
//   op              handle  arg0      arg1  payload     reply payload
//   EnumInterfaces  0       0         0     class       per interface: u16 units, path
//   WatchInterfaces 0       flags     0     class       -   (information: the watch)
//   Unwatch         watch   0         0     -           -
//
//   WatchDevice     open    0         0     -           -   (information: the watch)
//   AnswerQuery     watch   query     allow -           -
//
// A watch sends InterfaceArrival and InterfaceRemoval frames of its own (reply layout, tag 0,
// information the watch, payload the class and the path) until it is ended; with
// kWatchIncludeExisting the enabled interfaces arrive first.
//
// A device watch (of the device an open reaches) sends TargetChange frames (tag 0, status the
// event, information the watch, payload the u32 query number of a query-remove, else nothing)
// until it is ended (Unwatch), also after the open itself was closed. A query-remove holds the
// removal until the process answers it with AnswerQuery (arg1 0 vetoes, 1 allows), for at most
// kQueryRemoveBoundMs; no answer in time counts as consent. After an agreed query the removal
// comes as kTargetRemovePending then kTargetRemoveComplete; a removal without a query (the device
// is gone) as kTargetRemoveComplete alone.
//
// A connection beyond the number of processes the host serves at once gets one Refused frame
// (reply layout, tag 0, status STATUS_TOO_MANY_SESSIONS) and is closed; every call waiting on it
// ends with that status (ERROR_TOO_MANY_SESS for registry calls).
//
// An open's or create's reply gives the new key's handle in its information field; a value's
// reply gives the data size in it (also when the data did not fit). RegCreateKey with
// kRegOptionWithSecurity carries `u16 units, path, descriptor` (self-relative): the new key's own
// descriptor. RegSetKeySecurity replaces the parts arg0 names (DACL, owner, group) with those of
// the self-relative descriptor in its payload.
//
// The service control manager (names UTF-16LE; a status is SERVICE_STATUS, kServiceStatusSize
// bytes of seven u32; a counted text is u16 units and the units):
//
//   op                 handle   arg0      arg1     payload                 reply
//   ScmOpenManager     0        access    0        database name           information: handle
//   ScmOpenService     manager  access    0        service name            information: handle
//   ScmCreateService   manager  access    0        kServiceConfigFixed,    information: handle
//                                                  4 counted texts (name,
//                                                  display name, image
//                                                  path, account)
//   ScmDeleteService   service  0         0        -                       -
//   ScmStartService    service  0         0        u16 count, counted args -
//   ScmControlService  service  control   0        -                       status
//   ScmQueryStatus     service  0         0        -                       status
//   ScmCloseHandle     handle   0         0        -                       -
//
// A service process (the one the manager started) connects its dispatcher and reports:
//
//   ServiceConnect     0        0         0        u16 count, counted      counted name, u16 count,
//                                                  names of its table      counted arguments
//   ServiceSetStatus   0        0         0        status                  -
//   ServiceAnswer      0        sequence  result   -                       -
//
// Controls reach the dispatcher as ServiceControl frames (reply layout, tag 0, status the
// control, information its sequence number); the dispatcher answers each with ServiceAnswer.
//
// The application event log:
//
//   EventOpenSource    0        0         0        source name             information: handle
//   EventReport        source   type |    event    u16 count, counted      -
//                               category  id       strings, data
//                               << 16
//   EventCloseSource   source   0         0        -                       -
//
// Named kernel objects of the machine (object_rights.h: the kinds, their rights). Names are ANSI without
// NUL, 1 to kMaxObjectName bytes; replies carry Win32 errors:
//
//   op            handle     arg0             arg1   payload                 reply
//   ObjectCreate  0          access when the  kind   u64 size, u16 name      information: the reference;
//                            name exists             bytes, name,            u32 found, u32 granted,
//                                                    descriptor (optional)   u64 size, the owner's SID
//                                                                            (its creator); the memory
//   ObjectOpen    0          desired access   kind   name                    as ObjectCreate
//   ObjectClose   reference  0                0      -                       -
//
// The object's memory (a memfd sealed at its size) comes with the reply as SCM_RIGHTS on the
// frame's first byte, writable only when the access granted includes writing, and not at all
// when it includes neither reading nor writing. A process holds an object as long as one of its
// references, or its connection, lasts; the name goes with the last holder.
//
// The socket is outside input: DecodeRequest is the one gate every request passes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/base/wintypes.h"

namespace zeq::syshost {

enum class Op : uint16_t {
    Open = 1,
    Close = 2,
    Read = 3,
    Write = 4,
    DeviceControl = 5,
    Cancel = 6,
    RegOpenKey = 16,
    RegCreateKey = 17,
    RegQueryValue = 18,
    RegSetValue = 19,
    RegDeleteValue = 20,
    RegDeleteKey = 21,
    RegEnumKey = 22,
    RegEnumValue = 23,
    RegQueryInfoKey = 24,
    RegCloseKey = 25,
    RegSetKeySecurity = 26,
    EnumInterfaces = 30,
    WatchInterfaces = 31,
    Unwatch = 32,
    InterfaceArrival = 33,
    InterfaceRemoval = 34,
    WatchDevice = 35,
    AnswerQuery = 36,
    TargetChange = 37,
    Refused = 38,
    ScmOpenManager = 40,
    ScmOpenService = 41,
    ScmCreateService = 42,
    ScmDeleteService = 43,
    ScmStartService = 44,
    ScmControlService = 45,
    ScmQueryStatus = 46,
    ScmCloseHandle = 47,
    ServiceConnect = 48,
    ServiceSetStatus = 49,
    ServiceControl = 50,
    ServiceAnswer = 51,
    EventOpenSource = 52,
    EventReport = 53,
    EventCloseSource = 54,
    // arg0: the power or session event for every top-level window of the machine (SystemEvent
    // of platform/ui/system_events.h); answers STATUS_CANCELLED when a window refused it.
    SystemEvent = 60,
    ObjectCreate = 62,
    ObjectOpen = 63,
    ObjectClose = 64,
    // arg0: kDeviceStart or kDeviceStop; the payload: a root device's instance path (ASCII, no
    // NUL). The class installer's property change, for SYSTEM and the Administrators only.
    // kDeviceReenumerate with the root's instance path (kRootInstance) starts the root devices
    // the registry names and the host has not started (CM_Reenumerate_DevNode of the root).
    DeviceState = 65,
    // The payload: a window message name (1 to kMaxMessageName bytes, no NUL). Registers it in
    // the machine's table, which only SYSTEM writes, for a process of another user; answers its
    // message in `information`.
    RegisterMessage = 66,
    // The machine restarts (ExitWindowsEx with EWX_REBOOT), for SYSTEM and the Administrators only
    // (others STATUS_PRIVILEGE_NOT_HELD): answered first, then the host stops and starts again.
    Restart = 67,
};

// Registry requests answer Win32 errors; the others NTSTATUS values.
constexpr bool IsRegistryOp(Op op) { return op >= Op::RegOpenKey && op <= Op::RegSetKeySecurity; }

// Whether an op is one of the service manager's or the event log's (served beside the registry).
bool IsServiceOp(Op op);
// Whether an op is one of the named objects' (their replies carry Win32 errors too).
constexpr bool IsObjectOp(Op op) { return op >= Op::ObjectCreate && op <= Op::ObjectClose; }

// The events of TargetChange frames (the Win32 device-event codes).
inline constexpr uint32_t kTargetQueryRemove = 0x8001;
inline constexpr uint32_t kTargetQueryRemoveFailed = 0x8002;
inline constexpr uint32_t kTargetRemovePending = 0x8003;
inline constexpr uint32_t kTargetRemoveComplete = 0x8004;
// How long a query-remove waits for the process's answer.
inline constexpr uint32_t kQueryRemoveBoundMs = 30000;

inline constexpr uint32_t kWatchIncludeExisting = 0x1;
inline constexpr size_t kGuidSize = 16;

// The predefined keys as handles of registry requests.
inline constexpr uint32_t kHkeyClassesRoot = 0x80000000;
inline constexpr uint32_t kHkeyCurrentUser = 0x80000001;
inline constexpr uint32_t kHkeyLocalMachine = 0x80000002;
inline constexpr uint32_t kHkeyUsers = 0x80000003;
// RegCreateKey options.
inline constexpr uint32_t kRegOptionVolatile = 0x1;
inline constexpr uint32_t kRegOptionWithSecurity = 0x100;  // the payload carries a descriptor
// The longest self-relative descriptor a request carries.
inline constexpr uint32_t kMaxSecurityDescriptor = 8192;
// SERVICE_STATUS on the wire, and the fixed part of a service's configuration: service type,
// start type, error control (u32 each).
inline constexpr size_t kServiceStatusSize = 28;
inline constexpr size_t kServiceConfigFixed = 12;
// The longest service name, event source or other text of a service request, in units.
inline constexpr uint32_t kMaxServiceText = 1024;
// The fixed part of a RegQueryInfoKey reply: subkeys, longest subkey name, longest class,
// values, longest value name, longest value data, security descriptor size (u32 each), last
// write time (u64).
inline constexpr size_t kKeyInfoSize = 36;
// The longest name of a named object, in bytes; the fixed parts of an ObjectCreate request
// (a mapping's size, or an event's, mutex's or semaphore's start as two LE32 values: count and
// extra of syshost::SyncStart; then the name's length) and of its reply (found, granted, size).
inline constexpr size_t kMaxObjectName = 259;
inline constexpr size_t kObjectCreateFixed = 10;
inline constexpr size_t kObjectReplySize = 16;  // the fixed part, before the owner
// The longest name or path a registry request carries, in bytes.
inline constexpr uint32_t kMaxRegistryName = 2 * 16384;

inline constexpr size_t kRequestHeaderSize = 24;
inline constexpr size_t kReplyHeaderSize = 20;
// The largest buffer one transfer moves either way, and the longest device path.
inline constexpr uint32_t kMaxTransfer = 256 * 1024;
inline constexpr uint32_t kMaxPath = 1024;
// Op::DeviceState's changes.
inline constexpr uint32_t kDeviceStart = 1;
inline constexpr uint32_t kDeviceStop = 2;
inline constexpr uint32_t kDeviceReenumerate = 3;
inline constexpr std::string_view kRootInstance = "HTREE\\ROOT\\0";
// The longest name Op::RegisterMessage carries.
inline constexpr size_t kMaxMessageName = 255;
// The last value of Op::SystemEvent's event.
inline constexpr uint32_t kLastSystemEvent = 3;
inline constexpr uint32_t kMaxRequestSize = kRequestHeaderSize + kMaxTransfer;
inline constexpr uint32_t kMaxReplySize = kReplyHeaderSize + kMaxTransfer;

struct Request {
    Op op;
    uint32_t tag;
    uint32_t handle;
    uint32_t arg0;
    uint32_t arg1;
    std::span<const uint8_t> payload;  // into the decoded frame
};

struct Reply {
    Op op;
    uint32_t tag;
    uint32_t status;
    uint32_t information;
    std::span<const uint8_t> payload;
};

// The frame length a request header announces, or nullopt when the header cannot start a valid
// request (shorter than a header, longer than kMaxRequestSize). `header` holds at least 4 bytes.
std::optional<uint32_t> RequestLength(std::span<const uint8_t, 4> header);
// The whole frame checked: its length word, a known op, the zero word, the handle, arguments and
// payload each op allows, the caps. nullopt when anything is off.
std::optional<Request> DecodeRequest(std::span<const uint8_t> frame);
std::vector<uint8_t> EncodeRequest(const Request& request);

std::optional<uint32_t> ReplyLength(std::span<const uint8_t, 4> header);
std::optional<Reply> DecodeReply(std::span<const uint8_t> frame);
std::vector<uint8_t> EncodeReply(const Reply& reply);

// A class GUID in its binary layout, as the interface requests carry it.
GUID DecodeGuid(std::span<const uint8_t, kGuidSize> bytes);
void AppendGuid(std::vector<uint8_t>& out, const GUID& guid);

}  // namespace zeq::syshost

namespace zeq::syshost {

// Reads one whole frame from a stream socket: its length word checked by `length` before the
// rest is read. False at the end of the stream, on an error or a length the check refuses. With
// `descriptor`, a descriptor that came with the frame is kept there (else -1; the caller closes
// it); without, any that came is closed.
bool ReadFrame(int fd, std::optional<uint32_t> (*length)(std::span<const uint8_t, 4>),
               std::vector<uint8_t>& frame, int* descriptor = nullptr);
// Writes the whole frame (no SIGPIPE), with `descriptor` (when not -1) on its first byte; false
// when the peer is gone.
bool WriteFrame(int fd, std::span<const uint8_t> frame, int descriptor = -1);
// Sends as much of the frame as the socket takes without waiting, `descriptor` (when not -1)
// with its first byte; how much that was. A broken connection takes everything.
size_t SendWithoutWaiting(int fd, std::span<const uint8_t> frame, int descriptor = -1);

}  // namespace zeq::syshost
