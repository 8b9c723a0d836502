/*
 * Takes one command record, lets the gate refuse it or dispatches it by its code word to a
 * handler, which makes HCI calls and answers through Hm_CompleteCommand. A command that has to
 * wait for an event is copied, either into the single current-command record or into a slot of its
 * link, so the caller's record is not needed afterwards. The Busy setting shows what kind of wait
 * is on, and handlers that store a command before sending it undo both when the send fails.
 * Completion values have a fixed layout per code, held in one table that refusals and ordinary
 * answers share. A power-up reset ends the waiting commands with a cancelled class.
 */
#include "drivers/stack/hm/hm_command.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "drivers/stack/hm/devdb.h"
#include "drivers/stack/hci/hci_events.h"
#include "drivers/stack/hci/hci_sync.h"
#include "drivers/stack/hm/hm_setup.h"
#include "drivers/stack/stack_variant.h"
#include "os/StackInterface.h"
#include "platform/base/byteorder.h"
#include "platform/base/trace.h"

namespace {

zeq::TraceTag kTag("hmcmd");

constexpr uint32_t kGeneralInquiryLap = 0x9E8B33;
constexpr uint16_t kVoiceSetting = 0x0060;
// In baseband slots of 0.625 ms: 0x4B00 is 19200 slots, which makes 12 seconds.
constexpr uint16_t kPageTimeout = 0x4B00;
constexpr uint16_t kScoPacketTypes = 0x00C0;
// How long a link without users stays up after a disconnect in HM_DISCONNECT_IDLE mode, before its
// idle timer runs out.
constexpr uint32_t kIdleDisconnectMs = 5000;
constexpr uint32_t kSerialBytes = 16;
constexpr char kNeutralSerial[] = "0000000000000000";
// Room for the longest layout in kShapes, which has 15 values. The user word is not counted here;
// Hm_CompleteCommand has its own extra place for it.
constexpr uint32_t kMaxValues = 24;

// Read by Gate, which checks it ahead of the raw HCI and initialisation settings.
bool g_loaderMode = false;

// A completion's values as they are gathered.
struct Values {
    uint32_t v[kMaxValues] = {};
    uint32_t n = 0;

    // Values beyond kMaxValues are dropped silently, so a layout that outgrows the array loses its
    // tail instead of writing past the end. Returning the object lets a handler chain its values
    // in completion order.
    Values& Add(uint32_t value) {
        if (n < kMaxValues) {
            v[n++] = value;
        }
        return *this;
    }
    // An address takes two values: its first four bytes, then the last two with the upper half
    // zero. Bytes 11 22 33 44 55 66 give 0x44332211 and 0x00006655.
    Values& Address(const BdAddr& address) {
        return Add(zeq::ReadLe32(address.b)).Add(zeq::ReadLe16(address.b + 4));
    }
    Values& Bytes(const uint8_t* bytes, uint32_t count) {  // count a multiple of 4
        for (uint32_t i = 0; i < count; i += 4) {
            Add(zeq::ReadLe32(bytes + i));
        }
        return *this;
    }
    Values& Zeros(uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) {
            Add(0);
        }
        return *this;
    }
};

// Where a code keeps its completion and user word, and the shape of its values for a refusal.
struct CommandShape {
    uint32_t Code;
    // Index into the command's words, not into the values. It differs between codes because some
    // of them carry parameters in the low words.
    uint8_t CompletionWord;
    uint8_t UserWord;  // 0: no user word
    uint8_t Count;     // values before the user word; 0: no completion values
    // Index of the class among the values. The handlers here put the status directly after it,
    // which StartRemoteRequest relies on.
    uint8_t ClassAt;
    int8_t ManufacturerAt;  // -1: none
};

// The row {1, 1, 2, 15, 0, 9} reads: code 1, completion in word 1, user word in word 2, 15 values,
// class at value 0, manufacturer at value 9. Count and ClassAt have to match what the code's
// handler adds, or a refused command would reach its poster in another layout than an answered
// one. Change a handler's values and its row together.
constexpr CommandShape kShapes[] = {
    {1, 1, 2, 15, 0, 9},   {2, 1, 4, 12, 3, -1},  {3, 1, 2, 6, 4, -1},   {4, 1, 2, 5, 3, -1},
    {5, 1, 2, 0, 0, -1},   {6, 1, 2, 6, 0, -1},   {7, 1, 3, 5, 3, -1},   {8, 3, 2, 2, 0, -1},
    {9, 1, 2, 2, 0, -1},   {10, 5, 6, 2, 0, -1},  {11, 0, 0, 0, 0, -1},  {128, 1, 2, 5, 0, -1},
    {129, 1, 2, 5, 0, -1}, {130, 1, 2, 5, 0, -1}, {131, 1, 2, 5, 0, -1}, {256, 0, 0, 0, 0, -1},
    {257, 1, 2, 7, 5, -1},
    {258, 1, 2, 2, 0, -1}, {259, 1, 2, 5, 3, -1}, {260, 1, 2, 5, 3, -1}, {261, 1, 2, 6, 4, 2},
    {262, 1, 2, 4, 2, -1}, {263, 1, 2, 7, 5, 3},  {264, 1, 2, 12, 9, -1}, {265, 2, 1, 4, 2, -1},
    {266, 1, 2, 3, 1, -1}, {267, 1, 2, 2, 0, -1}, {268, 1, 2, 12, 9, -1}, {269, 1, 0, 4, 2, -1},
    {270, 1, 2, 10, 8, -1}, {271, 1, 2, 3, 1, -1},
};

// Returns null for a code without a row. Hm_CompleteCommand then falls back to the default words,
// while CompleteNeutral sends nothing, as it cannot know the layout.
const CommandShape* ShapeOf(uint32_t code) {
    for (const CommandShape& s : kShapes) {
        if (s.Code == code) {
            return &s;
        }
    }
    return nullptr;
}

void Complete(const HmRecord* command, const Values& values) {
    Hm_CompleteCommand(command, values.v, values.n);
}

void SetBusy(uint32_t busy) {
    Hm_Settings()->Busy = busy;
}

// The command waits for its HCI event as the current command.
void StoreCurrent(const HmRecord* command, uint32_t code, uint32_t busy) {
    HmRecord* current = Hm_CurrentCommand();
    *current = *command;
    current->w[HM_W_CODE] = code;
    SetBusy(busy);
}

// A zero code word means that no command is waiting; Hm_PowerUpReset tests for exactly that.
void ClearCurrent() {
    std::memset(Hm_CurrentCommand(), 0, sizeof(HmRecord));
}

void StoreInSlot(HmConnection* link, HmSlot slot, const HmRecord* command) {
    link->Slots[slot] = *command;
}

uint32_t ClassOf(ULONG status) {
    return status == 0 ? HM_CLASS_SUCCESS : HM_CLASS_HCI_ERROR;
}

bool ScoUp() {
    return Hm_Settings()->ScoBusy != 0;
}

bool AnyLink() {
    return Hm_AnyConnection();
}

uint32_t SecondsConnected(const HmConnection* link) {
    // Whole seconds, with the rest dropped: 2999 ms gives 2.
    return static_cast<uint32_t>((Bt_GetMilliseconds() - link->UpTime) / 1000);
}

void AddressBytes(const BdAddr& address, UCHAR out[6]) {
    std::memcpy(out, address.b, 6);
}

const char* NameOf(uint32_t word) {
    return static_cast<const char*>(Hm_WordPointer(word));
}

// ---- The gate

// The command's completion with the class, status 0 and neutral values.
void CompleteNeutral(const HmRecord* command, uint32_t cls) {
    const CommandShape* shape = ShapeOf(command->w[HM_W_CODE]);
    if (shape == nullptr || shape->Count == 0) {
        return;
    }
    Values values;
    values.Zeros(shape->Count);
    values.v[shape->ClassAt] = cls;
    if (shape->ManufacturerAt >= 0) {
        values.v[shape->ManufacturerAt] = HM_MAKER_COMPANY_ID;
    }
    if (shape->Code == HM_CMD_INIT_CONTROLLER) {
        uint8_t serial[kSerialBytes];
        std::memcpy(serial, kNeutralSerial, kSerialBytes);
        // The serial is the last four of the 15 values, at 11 to 14. Each of its words is four '0'
        // characters, 0x30303030, not a zero word.
        for (uint32_t i = 0; i < kSerialBytes / 4; ++i) {
            values.v[11 + i] = zeq::ReadLe32(serial + 4 * i);
        }
    }
    Complete(command, values);
}

// Stands in for the handler in two ways: it answers the poster and it releases the name the
// command owns. InitController and LocalName would have freed that name or handed it on, but they
// do not run here, so it would leak. A new command that owns memory needs its word added to this
// choice.
void Refuse(const HmRecord* command, uint32_t cls) {
    Hm_FreeOwned(command->w[HM_W_CODE] == HM_CMD_INIT_CONTROLLER   ? command->w[4]
                 : command->w[HM_W_CODE] == HM_CMD_LOCAL_NAME      ? command->w[3]
                                                                    : 0);
    CompleteNeutral(command, cls);
}

// 0 when the command may run, else the class it is refused with.
uint32_t Gate(uint32_t code) {
    // Raw HCI has to pass in every mode, because the same command switches raw mode off again. A
    // link report only reads what is known of a link and needs no controller.
    if (code == HM_CMD_RAW_HCI || code == HM_CMD_LINK_REPORT) {
        return 0;
    }
    if (g_loaderMode) {
        return HM_CLASS_LOADER_MODE;
    }
    const HmSettings* settings = Hm_Settings();
    if (settings->RawHci != 0) {
        return HM_CLASS_RAW_HCI;
    }
    if (settings->ControllerInitialised != 0) {
        return 0;
    }
    // Before initialisation only the commands that start, reset or identify the controller may
    // run. Reset and ControllerReset clear ControllerInitialised, so they bring this restriction
    // back.
    switch (code) {
        case HM_CMD_INIT_CONTROLLER:
        case HM_CMD_RESET:
        case HM_CMD_READ_BUFFER_SIZE:
        case HM_CMD_READ_LOCAL_ADDRESS:
            return 0;
        default:
            return HM_CLASS_NOT_INITIALISED;
    }
}

}  // namespace

namespace {

// ---- Controller

// The status of a sequence of steps: callers run a step only while Ok().
struct Sequence {
    ULONG Status = 0;
    // Overwrites the status without looking at the earlier one. The Ok() test in front of each
    // later step is what keeps the first failure as the status reported.
    bool Step(ULONG status) {
        Status = status;
        return Status == 0;
    }
    bool Ok() const { return Status == 0; }
};

// Runs the start-up steps in order and stops issuing them at the first failure, but still reaches
// the single completion at the end. Parts that were not read are reported as zeros, because their
// buffers start out cleared; the address comes from the local device record, so after a failed
// read it is whatever that record held.
void InitController(const HmRecord* command) {
    HmSettings* settings = Hm_Settings();
    HmLocalDevice* local = Hm_LocalDevice();
    SetBusy(HM_BUSY_NONE);
    settings->ControllerInitialised = 1;
    Sequence seq;
    uint8_t result[HCI_RESULT_BUFFER_SIZE] = {};
    if (seq.Step(Hci_ReadBdAddr(result))) {
        std::memcpy(local->Address.b, result, sizeof(local->Address.b));
    }
    // 0xFFFFFFFF in word 3 means that the class of device is left as it is. The database entry
    // goes under the local address, so the address must have been read first.
    if (seq.Ok() && command->w[3] != 0xFFFFFFFFu) {
        DevDb_SetClassOfDevice(local->Address, command->w[3]);
        seq.Step(Hci_WriteClassOfDevice(command->w[3]));
    }
    if (const char* name = NameOf(command->w[4]); seq.Ok() && name != nullptr) {
        DevDb_SetName(local->Address, reinterpret_cast<const uint8_t*>(name), 0);
        seq.Step(Hci_ChangeLocalName(name));
    }
    // Outside the condition above, so the name is released whether or not an earlier step failed.
    // Nothing below may use it.
    Hm_FreeOwned(command->w[4]);
    uint8_t features[8] = {};
    uint8_t version[20] = {};
    if (seq.Ok() && seq.Step(Hci_ReadLocalSupportedFeatures(result))) {
        std::memcpy(features, result, sizeof(features));
    }
    // The answer is five words; word 0 is the HCI version and word 3 the manufacturer.
    // DisconnectConnecting later decides by the version, and the vendor calls are chosen by the
    // manufacturer.
    if (seq.Ok() && seq.Step(Hci_ReadLocalVersionInformation(version))) {
        local->HciVersion = zeq::ReadLe32(version);
        local->Manufacturer = zeq::ReadLe32(version + 12);
    }
    char serial[kSerialBytes] = {};
    // The manufacturer test relies on the version read just above: when that failed, Ok() is false
    // and an older stored manufacturer is not consulted.
    if (seq.Ok() && local->Manufacturer == HM_MAKER_COMPANY_ID && Stack_Variant().SerialFromFC09) {
        std::memset(result, 0, sizeof(result));
        if (seq.Step(Hci_VendorFC09(result))) {
            std::memcpy(serial, result, kSerialBytes);
        }
    } else if (seq.Ok() && local->Manufacturer == HM_MAKER_COMPANY_ID) {
        // Where the serial is not read from the controller it is made from the three low address
        // bytes, in decimal. Bytes 01 02 00 give 0x000201, so 513, and the text "000000000000513".
        // The largest value, 16777215, has eight digits, so 15 digits and the terminator fill the
        // 16 bytes exactly.
        const uint32_t low = zeq::ReadLe32(local->Address.b) & 0xFFFFFF;
        std::snprintf(serial, sizeof(serial), "%015u", low);
        std::memset(result, 0, sizeof(result));
        if (seq.Step(Hci_VendorFC07(result))) {
            // The answer starts with its own length. The limit keeps the copy inside Info, and
            // clearing Info first leaves no remains of a longer earlier answer.
            const uint32_t length = std::min<uint32_t>(zeq::ReadLe32(result), HM_LOCAL_INFO_SIZE);
            std::memset(local->Info, 0, HM_LOCAL_INFO_SIZE);
            std::memcpy(local->Info, result + 4, length);
        }
    }
    if (seq.Ok() && Stack_Variant().VoiceSettingAndPageTimeout &&
        seq.Step(Hci_WriteVoiceSetting(kVoiceSetting))) {
        seq.Step(Hci_WritePageTimeout(kPageTimeout));
    }
    static constexpr BdAddr kUnprogrammed{{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
    // An address of all FF bytes marks a device that has not been given one yet. The chain stops
    // at the first step that fails, and its status is the one reported.
    if (seq.Ok() && BdAddr_Equal(local->Address, kUnprogrammed)) {
        // Discoverable and connectable for a tester.
        (void)(seq.Step(Hci_EnableDeviceUnderTestMode()) &&
               seq.Step(Hci_WriteInquiryScanActivity(HM_SCAN_INTERVAL, HM_SCAN_WINDOW_BUSY)) &&
               seq.Step(Hci_WritePageScanActivity(HM_SCAN_INTERVAL, HM_SCAN_WINDOW_BUSY)) &&
               seq.Step(Hci_WriteScanEnable(3)));
    } else if (seq.Ok()) {
        // The normal end of start-up: page scan begins with the idle window, the same one that is
        // restored after an inquiry when no link is up.
        seq.Step(Hci_WritePageScanActivity(HM_SCAN_INTERVAL, Stack_Variant().IdlePageScanWindow));
    }
    Values values;
    // Class, status, two address words and two feature words fill values 0 to 5, the version's
    // five words fill 6 to 10 and the serial 11 to 14. The manufacturer, version word 3, thus
    // lands at value 9, as the table row says.
    values.Add(ClassOf(seq.Status)).Add(seq.Status).Address(local->Address).Bytes(features, 8);
    for (uint32_t i = 0; i < 5; ++i) {
        values.Add(zeq::ReadLe32(version + 4 * i));
    }
    values.Bytes(reinterpret_cast<const uint8_t*>(serial), kSerialBytes);
    Complete(command, values);
}

// Gives no completion and ignores the status of the reset. Afterwards the gate holds back most
// commands until InitController has run again.
void Reset(const HmRecord*) {
    Hci_Reset();
    Hm_Settings()->ControllerInitialised = 0;
}

void ControllerReset(const HmRecord* command) {
    ULONG status = Hci_Reset();
    // The reset also drops the controller's scan setting. Page scan alone, value 2, is switched
    // back on if scanning is wanted, and a failure of that step becomes the command's status.
    if (status == 0 && Hm_ScanWanted()) {
        status = Hci_WriteScanEnable(2);
    }
    Hm_Settings()->ControllerInitialised = 0;
    Complete(command, Values().Add(ClassOf(status)).Add(status));
}

void ReadBufferSize(const HmRecord* command) {
    uint8_t result[16] = {};
    const ULONG status = Hci_ReadBufferSize(result);
    // Read Buffer Size answers ACL length, SCO length, ACL count, SCO count.
    Values values;
    values.Add(ClassOf(status)).Add(status).Bytes(result, sizeof(result));
    Complete(command, values);
}

void HostBufferSize(const HmRecord* command) {
    if (!Stack_Variant().HostFlowControl) {
        Complete(command, Values().Add(HM_CLASS_NOTHING_TO_DO).Add(0));  // flow control stays off
        return;
    }
    Sequence seq;
    seq.Step(Hci_HostBufferSize(static_cast<USHORT>(command->w[1]), static_cast<UCHAR>(command->w[2]),
                                static_cast<USHORT>(command->w[3]), static_cast<USHORT>(command->w[4])));
    // The setting changes only once the controller has taken both the buffer sizes and the switch,
    // so it does not claim flow control that was never turned on.
    if (seq.Ok() && seq.Step(Hci_SetHostFlowControl(1))) {
        Hm_Settings()->HostFlowControl = 1;
    }
    Complete(command, Values().Add(ClassOf(seq.Status)).Add(seq.Status));
}

// Word 1 non-zero asks for raw mode, which is granted only with no link up and no command waiting.
// Entering answers with HM_CLASS_RAW_HCI, leaving with success, and leaving when it was not on
// with HM_CLASS_NOTHING_TO_DO. While the setting is on, Gate refuses the ordinary commands.
void RawHci(const HmRecord* command) {
    HmSettings* settings = Hm_Settings();
    uint32_t cls = HM_CLASS_SUCCESS;
    if (command->w[1] != 0) {
        if (AnyLink() || settings->Busy != 0) {
            cls = HM_CLASS_CANCELLED;
        } else {
            settings->RawHci = 1;
            cls = HM_CLASS_RAW_HCI;
        }
    } else if (settings->RawHci != 0) {
        settings->RawHci = 0;
    } else {
        cls = HM_CLASS_NOTHING_TO_DO;
    }
    Complete(command, Values().Add(cls).Add(0));
}

void LocalFeatures(const HmRecord* command) {
    uint8_t result[HCI_RESULT_BUFFER_SIZE] = {};
    const ULONG status = Hci_ReadLocalSupportedFeatures(result);
    Complete(command, Values().Bytes(result, 8).Add(ClassOf(status)).Add(status));
}

void LocalVersion(const HmRecord* command) {
    uint8_t result[20] = {};
    const ULONG status = Hci_ReadLocalVersionInformation(result);
    Complete(command, Values().Bytes(result, sizeof(result)).Add(ClassOf(status)).Add(status));
}

void ReadLocalAddress(const HmRecord* command) {
    uint8_t result[HCI_RESULT_BUFFER_SIZE] = {};
    const ULONG status = Hci_ReadBdAddr(result);
    BdAddr address{};
    std::memcpy(address.b, result, sizeof(address.b));
    Complete(command, Values().Address(address).Add(ClassOf(status)).Add(status));
}

// The name goes to the completion, or is freed when there is none.
void CompleteWithName(const HmRecord* command, uint32_t name, ULONG status) {
    if (Hm_WordCompletion(command->w[HM_W_COMPLETION]) == nullptr) {
        Hm_FreeOwned(name);
        return;
    }
    Complete(command, Values().Add(name).Add(ClassOf(status)).Add(status));
}

// One command for both directions: a name in word 3 is written to the controller and, if taken, to
// the database; without one the controller's name is read and a copy is returned.
void LocalName(const HmRecord* command) {
    const uint32_t given = command->w[3];
    if (const char* name = NameOf(given); name != nullptr) {
        const ULONG status = Hci_ChangeLocalName(name);
        if (status == 0) {
            DevDb_SetName(Hm_LocalDevice()->Address, reinterpret_cast<const uint8_t*>(name), 0);
        }
        CompleteWithName(command, given, status);
        return;
    }
    uint8_t result[HCI_RESULT_BUFFER_SIZE] = {};
    const ULONG status = Hci_ReadLocalName(result);
    // A name that fills its field carries no terminator, so one is forced before strlen runs over
    // the buffer.
    result[sizeof(result) - 1] = 0;
    const auto* name = reinterpret_cast<const char*>(result);
    CompleteWithName(command, status == 0 ? Hm_CopyName(name, std::strlen(name)) : 0,
                     status);
}

void ClassOfDevice(const HmRecord* command) {
    ULONG status = 0;
    // 0xFFFFFFFF writes nothing and is answered as a success. The database follows only after the
    // controller has taken the new value.
    if (command->w[3] != 0xFFFFFFFFu) {
        status = Hci_WriteClassOfDevice(command->w[3]);
        if (status == 0) {
            DevDb_SetClassOfDevice(Hm_LocalDevice()->Address, command->w[3]);
        }
    }
    Complete(command, Values().Add(ClassOf(status)).Add(status));
}

// Mode 1 is on, mode 2 is on only while Hm_ScanWanted() says so, and anything else is off.
uint8_t ScanBit(uint32_t mode) {
    return mode == 1 ? 1 : mode == 2 && Hm_ScanWanted() ? 1 : 0;
}

// Updates the stored scan modes and then writes the controller's scan setting from them. A mode
// above 2 leaves the stored one alone, so one kind of scan can be changed without naming the
// other. It gives no completion; its low words are parameters.
void ScanSettings(const HmRecord* command) {
    HmSettings* settings = Hm_Settings();
    const uint32_t pageMode = command->w[1];
    const uint32_t inquiryMode = command->w[2];
    if (pageMode <= 2) {
        settings->PageScan = pageMode;
    }
    if (inquiryMode <= 2) {
        settings->InquiryScan = inquiryMode;
    }
    // Interval and window are written only for mode 1, and an interval of 0xFFFFFFFF keeps the
    // present ones. Word 4 is the interval and word 3 the window.
    if (inquiryMode == 1 && command->w[4] != 0xFFFFFFFFu) {
        Hci_WriteInquiryScanActivity(static_cast<USHORT>(command->w[4]),
                                     static_cast<USHORT>(command->w[3]));
    }
    if (pageMode == 1 && command->w[6] != 0xFFFFFFFFu) {
        Hci_WritePageScanActivity(static_cast<USHORT>(command->w[6]), static_cast<USHORT>(command->w[5]));
    }
    // Bit 0 is inquiry scan and bit 1 page scan. Inquiry mode 1 with page mode 2 gives 3 while
    // scanning is wanted, and 1 while it is not.
    Hci_WriteScanEnable(static_cast<UCHAR>(ScanBit(settings->InquiryScan) |
                                           ScanBit(settings->PageScan) << 1));
}

}  // namespace

namespace {

// ---- Inquiry and remote information

void Inquiry(const HmRecord* command) {
    if (ScoUp()) {
        Complete(command, Values().Zeros(5).Add(HM_CLASS_SCO_BUSY).Add(0));
        return;
    }
    StoreCurrent(command, HM_CMD_INQUIRY, HM_BUSY_INQUIRY);
    // Remembered once, so that the failure path restores the page scan window exactly when this
    // call has changed it.
    const bool links = AnyLink();
    if (!links) {
        Hci_WritePageScanActivity(HM_SCAN_INTERVAL, HM_SCAN_WINDOW_BUSY);
    }
    const ULONG status = Hci_Inquiry(kGeneralInquiryLap, static_cast<UCHAR>(command->w[3]),
                                     static_cast<UCHAR>(command->w[4]));
    if (status == 0) {
        return;
    }
    ClearCurrent();
    SetBusy(HM_BUSY_NONE);
    if (!links) {
        Hci_WritePageScanActivity(HM_SCAN_INTERVAL, Stack_Variant().IdlePageScanWindow);
    }
    Complete(command, Values().Zeros(5).Add(HM_CLASS_HCI_ERROR).Add(status));
}

// Called for queued commands by Hm_ScanCommands. It answers a waiting inquiry as cancelled and
// returns true; InquiryCancel takes a non-zero scan result as a sign that one was found.
bool TakeQueuedInquiry(HmRecord* queued, uint32_t) {
    if (queued->w[HM_W_CODE] != HM_CMD_INQUIRY) {
        return false;
    }
    Complete(queued, Values().Zeros(5).Add(HM_CLASS_CANCELLED).Add(0));
    return true;
}

// Without a running inquiry it looks for one still in the queue: ending that gives success,
// finding none gives HM_CLASS_NOTHING_TO_DO. With one running, the inquiry's poster is answered
// first and the canceller second.
void InquiryCancel(const HmRecord* command) {
    HmRecord* current = Hm_CurrentCommand();
    if (current->w[HM_W_CODE] != HM_CMD_INQUIRY) {
        const uint32_t found = Hm_ScanCommands(TakeQueuedInquiry, 0);
        Complete(command, Values().Add(found != 0 ? HM_CLASS_SUCCESS : HM_CLASS_NOTHING_TO_DO).Add(0));
        return;
    }
    const ULONG status = Hci_InquiryCancel();
    SetBusy(HM_BUSY_NONE);
    if (status != 0) {
        Complete(command, Values().Add(HM_CLASS_HCI_ERROR).Add(status));
        return;
    }
    // A copy is needed because current points at the very record that ClearCurrent wipes,
    // completion word included.
    const HmRecord running = *current;
    ClearCurrent();
    if (!AnyLink()) {
        // A cancelled inquiry gets no Inquiry Complete that would restore the idle window.
        Hci_WritePageScanActivity(HM_SCAN_INTERVAL, Stack_Variant().IdlePageScanWindow);
    }
    Complete(&running, Values().Zeros(5).Add(HM_CLASS_CANCELLED).Add(0));
    Complete(command, Values().Add(HM_CLASS_CANCELLED).Add(status));
}

// The commands that wait for a remote answer are refused while SCO is up; a failed send ends
// them with class 6 and the values the failure gives.
bool StartRemoteRequest(const HmRecord* command, uint32_t busy, ULONG (*send)(const HmRecord*),
                        Values failure, uint32_t classAt) {
    if (ScoUp()) {
        failure.v[classAt] = HM_CLASS_SCO_BUSY;
        Complete(command, failure);
        return false;
    }
    StoreCurrent(command, command->w[HM_W_CODE], busy);
    const ULONG status = send(command);
    if (status == 0) {
        return true;
    }
    ClearCurrent();
    SetBusy(HM_BUSY_NONE);
    failure.v[classAt] = HM_CLASS_HCI_ERROR;
    failure.v[classAt + 1] = status;
    Complete(command, failure);
    return false;
}

ULONG SendRemoteName(const HmRecord* command) {
    UCHAR address[6];
    AddressBytes(Hm_GetAddress(command, 3), address);
    // Word 6 holds the repetition mode plus one, so that 0 can mean "use the setting": 1 gives
    // mode 0 and 3 gives mode 2. Connect reads its word 6 in the same way.
    const uint32_t repetition = command->w[6] != 0 ? command->w[6] - 1
                                                   : Hm_Settings()->PageScanRepetitionMode;
    return Hci_RemoteNameRequest(address, static_cast<UCHAR>(repetition),
                                 static_cast<UCHAR>(Hm_Settings()->PageScanMode),
                                 static_cast<USHORT>(command->w[5]));
}

ULONG SendRemoteFeatures(const HmRecord* command) {
    return Hci_ReadRemoteSupportedFeatures(static_cast<USHORT>(command->w[3]));
}

ULONG SendRemoteVersion(const HmRecord* command) {
    return Hci_ReadRemoteVersionInformation(static_cast<USHORT>(command->w[3]));
}

void RemoteName(const HmRecord* command) {
    // Two address words and one zero come before the class, which puts it at index 3 and the
    // status at 4.
    StartRemoteRequest(command, HM_BUSY_REMOTE_NAME, SendRemoteName,
                       Values().Add(command->w[3]).Add(command->w[4]).Zeros(3), 3);
}

void RemoteFeatures(const HmRecord* command) {
    StartRemoteRequest(command, HM_BUSY_REMOTE_FEATURES, SendRemoteFeatures,
                       Values().Add(command->w[3]).Zeros(4), 3);
}

void RemoteVersion(const HmRecord* command) {
    // The handle and three zero words come before the class, hence index 4.
    StartRemoteRequest(command, HM_BUSY_REMOTE_VERSION, SendRemoteVersion,
                       Values().Add(command->w[3]).Zeros(5), 4);
}

// ---- Link information

bool MakerHardware() {
    return Hm_LocalDevice()->Manufacturer == HM_MAKER_COMPANY_ID;
}

// Builds an eight-word record from a vendor answer, the link's own counters, or both, depending on
// controller and variant. Only a failed first vendor call gives an error class; after that the
// class is success and the status is that of the last call made. On another maker's controller the
// record starts as zeros.
void LinkInformation(const HmRecord* command) {
    const auto handle = static_cast<int32_t>(command->w[3]);
    uint32_t record[8] = {};
    uint8_t result[HCI_RESULT_BUFFER_SIZE] = {};
    ULONG status = 0;
    if (MakerHardware()) {
        status = Hci_VendorFC01(result, static_cast<USHORT>(handle));
        if (status != 0) {
            Complete(command, Values().Add(command->w[3]).Zeros(8).Add(HM_CLASS_HCI_ERROR).Add(status).Add(0));
            return;
        }
        // The record starts four bytes into the answer, so word i is at offset 4 + 4 * i.
        for (uint32_t i = 0; i < 8; ++i) {
            record[i] = zeq::ReadLe32(result + 4 + 4 * i);
        }
    }
    HmConnection* link = Hm_FindConnection(handle);
    uint32_t seconds = 0;
    if (!Stack_Variant().LinkValuesInInformation) {
        // The vendor answer alone; without a link the seconds are 0 and the status 0 as well.
        status = 0;
        seconds = link != nullptr ? SecondsConnected(link) : 0;
    } else if (link == nullptr) {
        status = 2;  // unknown connection
    } else {
        // The link's handle and its own byte counts replace the vendor's words 0, 4 and 7. Word 1
        // is packed from separate bytes below, and a call that fails leaves its byte as it was.
        record[0] = static_cast<uint32_t>(link->AclHandle);
        record[4] = link->BytesReceived;
        record[7] = link->BytesSent;
        std::memset(result, 0, sizeof(result));
        status = Hci_GetLinkQuality(result, static_cast<USHORT>(handle));
        if (status == 0) {
            // Scales a quality of 0 to 255 to a percentage in the top byte of word 1: 255 gives
            // 100 and 200 gives 78, as the division rounds down.
            const uint32_t percent = zeq::ReadLe32(result + 4) * 100 / 255;
            record[1] = (record[1] & 0x00FFFFFF) | percent << 24;
        }
        const uint32_t manufacturer = Hm_LocalDevice()->Manufacturer;
        if (!MakerHardware()) {
            std::memset(result, 0, sizeof(result));
            status = Hci_ReadTransmitPowerLevel(result, static_cast<USHORT>(handle), 0);
            if (status == 0) {
                // The transmit power goes into the lowest byte. The mask keeps the upper bits of a
                // negative level from spilling into the neighbouring bytes.
                record[1] = (record[1] & 0xFFFFFF00) | (zeq::ReadLe32(result + 4) & 0xFF);
            }
        }
        if (MakerHardware() || manufacturer == HM_VENDOR_FFFF_MANUFACTURER) {
            std::memset(result, 0, sizeof(result));
            status = Hci_VendorFFFF(result, static_cast<USHORT>(handle));
            if (status == 0) {
                // Goes into bits 8 to 15, between the power level and the rest of the word.
                record[1] = (record[1] & 0xFFFF00FF) | (zeq::ReadLe32(result + 4) & 0xFF) << 8;
            }
        }
        seconds = SecondsConnected(link);
    }
    Values values;
    values.Add(command->w[3]);
    for (uint32_t word : record) {
        values.Add(word);
    }
    Complete(command, values.Add(HM_CLASS_SUCCESS).Add(status).Add(seconds));
}

// The link's vendor statistics as vendor event 18 last reported them (zero before the first).
void StatisticsValues(Values& values, const HmConnection* link) {
    values.Add(static_cast<uint32_t>(link->AclHandle));
    for (uint32_t i = 0; i < 8; ++i) {
        values.Add(link->VendorStatistics[i]);
    }
    values.v[1] = values.v[0];  // the first of the eight values is the handle
    values.Add(HM_CLASS_SUCCESS).Add(0).Add(SecondsConnected(link));
}

// The older adapter's statistics: the request waits in the link's slot for vendor event 18 once
// 0xFC12 was taken; a refused 0xFC12 answers it at once with class 6 and its status.
void AskVendorStatistics(const HmRecord* command, HmConnection* link) {
    HmRecord& stored = link->Slots[HM_SLOT_STATISTICS];
    // Stored before the request goes out, so that the event finds a command to answer.
    stored = *command;
    const ULONG status = Hci_VendorFC12(static_cast<USHORT>(link->AclHandle));
    if (status != 0) {
        std::memset(&stored, 0, sizeof(stored));
        Complete(command, Values()
                              .Add(command->w[3])
                              .Zeros(8)
                              .Add(HM_CLASS_HCI_ERROR)
                              .Add(status)
                              .Add(SecondsConnected(link)));
    }
}

// A request finding one stored answers that one with the link's current values and takes its
// place, for vendor event 18 to answer; a request finding none is answered at once with the
// link's current values (which the controller's periodic event 18 keeps fresh) and is not stored.
void LinkStatistics(const HmRecord* command) {
    HmConnection* link = Hm_FindConnection(static_cast<int32_t>(command->w[3]));
    if (link == nullptr) {
        Complete(command, Values().Add(command->w[3]).Zeros(8).Add(HM_CLASS_NO_SUCH_HANDLE).Add(0).Add(0));
        return;
    }
    HmRecord& stored = link->Slots[HM_SLOT_STATISTICS];
    // The vendor request is sent only when none is stored yet; a second request takes the path
    // below even on this variant.
    if (stored.w[HM_W_CODE] == 0 && Stack_Variant().StatisticsFromFC12) {
        AskVendorStatistics(command, link);
        return;
    }
    Values values;
    StatisticsValues(values, link);
    if (stored.w[HM_W_CODE] == 0) {
        Complete(command, values);
        return;
    }
    // The older request must be answered before it is overwritten, as its completion and user word
    // exist only in the slot.
    Complete(&stored, values);
    stored = *command;
}

}  // namespace

namespace {

// ---- Security

void PinReply(const HmRecord* command) {
    const BdAddr address = Hm_GetAddress(command, 3);
    Values values;
    values.Address(address);
    const uint32_t length = command->w[5];
    if (Hm_LookupConnection(&address, HM_NO_HANDLE) == nullptr) {
        Complete(command, values.Add(HM_CLASS_NOTHING_TO_DO).Add(0));
        return;
    }
    // Checked before the copy, since pin holds 16 bytes. The status is set here without asking the
    // controller.
    if (length > 16) {  // a PIN Code Request Reply carries 1 to 16 bytes
        Complete(command, values.Add(HM_CLASS_HCI_ERROR).Add(0x12));
        return;
    }
    UCHAR bytes[6];
    AddressBytes(address, bytes);
    uint8_t result[HCI_RESULT_BUFFER_SIZE] = {};
    ULONG status = 0;
    if (length == 0) {
        status = Hci_PinCodeRequestNegativeReply(result, bytes);
    } else {
        uint8_t pin[16] = {};
        std::memcpy(pin, &command->w[6], length);
        status = Hci_PinCodeRequestReply(result, bytes, static_cast<UCHAR>(length), pin);
    }
    Complete(command, values.Add(ClassOf(status)).Add(status));
}

void ChangeLinkKey(const HmRecord* command) {
    const auto handle = static_cast<int32_t>(command->w[3]);
    if (Hm_FindConnection(handle) == nullptr) {
        Complete(command, Values().Add(command->w[3]).Add(HM_CLASS_NO_SUCH_HANDLE).Add(0));
        return;
    }
    // Becomes the current command only once the controller has taken it, so a refusal leaves
    // neither the current record nor Busy to restore.
    const ULONG status = Hci_ChangeConnectionLinkKey(static_cast<USHORT>(handle));
    if (status == 0) {
        StoreCurrent(command, HM_CMD_CHANGE_LINK_KEY, HM_BUSY_LINK_KEY);
        return;
    }
    Complete(command, Values().Add(command->w[3]).Add(HM_CLASS_HCI_ERROR).Add(status));
}

// ---- Connections

Values ConnectValues(const BdAddr& address, int32_t handle, uint32_t linkType, uint32_t cls,
                     ULONG status) {
    Values values;
    values.Address(address).Add(static_cast<uint32_t>(handle)).Add(linkType).Add(cls).Add(status);
    return values;
}

// Link type 1 asks for the ACL link itself: if it is up, the poster becomes one more user and gets
// its handle at once; if it is still being set up, the request is turned down. Other types ask for
// SCO on top: an existing SCO link is reported as success, otherwise one is requested and the
// command waits in the link's slot.
void ConnectExisting(const HmRecord* command, HmConnection* link, uint32_t linkType) {
    const BdAddr address = link->Address;
    if (linkType == 1) {
        if (link->State < HM_LINK_CONNECTED) {
            Complete(command, ConnectValues(address, HM_NO_HANDLE, linkType, HM_CLASS_LINK_SETTING_UP, 0));
            return;
        }
        // Pairs with the count that DisconnectAcl takes away. Each poster that got the link this
        // way keeps it up until its own disconnect.
        Bt_InterlockedAdd(&link->Users, 1);
        Complete(command, ConnectValues(address, link->AclHandle, linkType, HM_CLASS_SUCCESS, 0));
        return;
    }
    if (link->ScoHandle != HM_NO_HANDLE) {
        Complete(command, ConnectValues(address, link->AclHandle, linkType, HM_CLASS_SUCCESS, 0));
        return;
    }
    const ULONG status = Hci_AddScoConnection(static_cast<USHORT>(link->AclHandle), kScoPacketTypes);
    if (status != 0) {
        Complete(command, ConnectValues(address, link->AclHandle, linkType, HM_CLASS_HCI_ERROR, status));
        return;
    }
    StoreInSlot(link, HM_SLOT_CONNECT, command);
    SetBusy(HM_BUSY_CONNECT);
}

// A known address is handed to ConnectExisting. Otherwise a record is taken and filled completely
// before the request goes out, with the poster as its first user. On success nothing is answered
// here; the command waits in the connect slot.
void Connect(const HmRecord* command) {
    const BdAddr address = Hm_GetAddress(command, 3);
    const uint32_t linkType = command->w[7];
    if (HmConnection* link = Hm_LookupConnection(&address, HM_NO_HANDLE); link != nullptr) {
        ConnectExisting(command, link, linkType);
        return;
    }
    HmConnection* link = Hm_AllocConnection(1);
    if (link == nullptr) {
        Complete(command, ConnectValues(address, HM_NO_HANDLE, linkType, HM_CLASS_NO_CONNECTION_RECORD, 0));
        return;
    }
    StoreInSlot(link, HM_SLOT_CONNECT, command);
    link->Address = address;
    link->State = HM_LINK_CONNECTING;
    link->Users = 1;
    link->Status = {0x18, HM_STEP_NOT_RUN, HM_STEP_NOT_RUN, HM_STEP_NOT_RUN, 0, HM_STEP_NOT_RUN};
    SetBusy(HM_BUSY_CONNECT);
    const HmSettings* settings = Hm_Settings();
    const uint32_t repetition = command->w[6] != 0 ? command->w[6] - 1 : settings->PageScanRepetitionMode;
    UCHAR bytes[6];
    AddressBytes(address, bytes);
    const ULONG status = Hci_CreateConnection(bytes, static_cast<USHORT>(settings->AclPacketTypes),
                                              static_cast<UCHAR>(repetition),
                                              static_cast<UCHAR>(settings->PageScanMode),
                                              static_cast<USHORT>(command->w[5]), 1);
    if (status == 0) {
        return;
    }
    SetBusy(HM_BUSY_NONE);
    // Releasing the record also gives up the command stored in it, so the answer below works from
    // the caller's command and the local copy of the address.
    Hm_ReleaseConnection(&address, HM_NO_HANDLE);
    Complete(command, ConnectValues(address, HM_NO_HANDLE, linkType, HM_CLASS_HCI_ERROR, status));
}

// Counts one more user without any answer; an unknown handle is ignored.
void AddLinkUser(const HmRecord* command) {
    if (HmConnection* link = Hm_FindConnection(static_cast<int32_t>(command->w[1])); link != nullptr) {
        Bt_InterlockedAdd(&link->Users, 1);
    }
}

// Command 4 waits for its Disconnection Complete (or Connection Complete) in the link's slot.
void StoreDisconnect(const HmRecord* command, HmConnection* link) {
    StoreInSlot(link, HM_SLOT_DISCONNECT, command);
    HmSettings* settings = Hm_Settings();
    // Any other Busy value belongs to a different command that is still waiting, and overwriting
    // it would hide that wait.
    if (settings->Busy == HM_BUSY_NONE || settings->Busy == HM_BUSY_LINK_SETUP) {
        settings->Busy = HM_BUSY_DISCONNECT;
    }
}

Values DisconnectValues(const BdAddr& address, int32_t handle, uint32_t cls, ULONG status) {
    Values values;
    values.Address(address).Add(static_cast<uint32_t>(handle)).Add(cls).Add(status);
    return values;
}

// The address for TakeQueuedConnect, whose single 32-bit argument cannot carry six bytes.
// Disconnect sets it immediately before the scan.
BdAddr g_cancelAddress;

void CancelSlot(HmConnection* link, HmSlot slot);

bool TakeQueuedConnect(HmRecord* queued, uint32_t) {
    if (queued->w[HM_W_CODE] != HM_CMD_CONNECT ||
        !BdAddr_Equal(Hm_GetAddress(queued, 3), g_cancelAddress)) {
        return false;
    }
    Complete(queued, ConnectValues(g_cancelAddress, HM_NO_HANDLE, queued->w[7], HM_CLASS_CANCELLED, 0));
    return true;
}

void DisconnectConnecting(const HmRecord* command, HmConnection* link) {
    // HCI version 2 is Bluetooth 1.2, the first with Create Connection Cancel. On older
    // controllers the disconnect is just stored and waits for the connection attempt to end.
    if (Hm_LocalDevice()->HciVersion >= 2) {
        UCHAR bytes[6];
        AddressBytes(link->Address, bytes);
        uint8_t result[HCI_RESULT_BUFFER_SIZE] = {};
        const ULONG status = Hci_CreateConnectionCancel(result, bytes);
        if (status == 2) {  // unknown connection: the page already ended
            // Copied because the link's record is given back before the disconnect itself is
            // answered.
            const BdAddr address = link->Address;
            CancelSlot(link, HM_SLOT_CONNECT);  // its poster learns of it before the record goes
            Hm_ReleaseRecord(link);
            Complete(command, DisconnectValues(address, HM_NO_HANDLE, HM_CLASS_HCI_ERROR, status));
            return;
        }
    }
    // Reached after a successful cancel too: the controller still reports the end of the attempt,
    // and that event finishes both commands.
    StoreDisconnect(command, link);
}

// The idle timer's own disconnect: no poster, and only for an unused link.
bool IsIdleDisconnect(const HmRecord* command) {
    return command->w[HM_W_COMPLETION] == 0 && command->w[3] == HM_DISCONNECT_UNUSED;
}

// Gives back one user and disconnects only when none is left. With two users a plain disconnect
// leaves one and answers HM_CLASS_NOT_DISCONNECTED; the next takes the count to 0 and goes to the
// controller.
void DisconnectAcl(const HmRecord* command, HmConnection* link) {
    const uint32_t mode = command->w[3];
    // The idle timer's disconnect runs after the commands queued before it: a link that got a
    // user, a channel or an SCO link since the timer ran out is no longer idle and stays up. It
    // holds no use of the link itself, so it takes no user's count.
    if (IsIdleDisconnect(command)) {
        if (link->Users != 0 || link->Channels != 0 || link->ScoHandle != HM_NO_HANDLE) {
            Complete(command, DisconnectValues(link->Address, link->AclHandle, HM_CLASS_NOT_DISCONNECTED, 0));
            return;
        }
    } else if (link->Users > 0) {
        Bt_InterlockedSub(&link->Users, 1);
    }
    // This mode overrides the remaining users, so the test below cannot keep the link up.
    if (mode == HM_DISCONNECT_NOW) {
        link->Users = 0;
    }
    // Stopped before the decision, so a timer from an earlier idle period cannot run on; only the
    // idle case below starts a fresh one.
    Os_StopTimer(&link->IdleTimer);
    // Idle mode does not disconnect now. If its poster was the last user, the link gets five
    // seconds in which a new user can take it over; the poster is answered at once in either case.
    if (link->Users != 0 || mode == HM_DISCONNECT_IDLE) {
        if (mode == HM_DISCONNECT_IDLE && link->Users == 0) {
            Hm_StartIdleTimer(link, kIdleDisconnectMs);
        }
        Complete(command, DisconnectValues(link->Address, link->AclHandle, HM_CLASS_NOT_DISCONNECTED, 0));
        return;
    }
    const ULONG status = Hci_Disconnect(static_cast<USHORT>(link->AclHandle), static_cast<UCHAR>(command->w[8]));
    if (status != 0) {
        Complete(command, DisconnectValues(link->Address, link->AclHandle, HM_CLASS_HCI_ERROR, status));
        return;
    }
    // Set only after the controller has accepted the request; a refused one leaves the state as it
    // was.
    link->State = HM_LINK_DISCONNECTING;
    StoreDisconnect(command, link);
}

void DisconnectSco(const HmRecord* command, HmConnection* link) {
    // The SCO path is closed before the link goes, and it stays closed when the disconnect is
    // refused.
    Hm_CloseScoPath();
    const ULONG status = Hci_Disconnect(static_cast<USHORT>(link->ScoHandle), static_cast<UCHAR>(command->w[8]));
    if (status != 0) {
        Complete(command, DisconnectValues(link->Address, link->ScoHandle, HM_CLASS_HCI_ERROR, status));
        return;
    }
    StoreDisconnect(command, link);
}

void Disconnect(HmRecord* command) {
    // Word 7 tells whether word 8 holds a reason. The default is written into the record itself,
    // so both the handlers below and a stored copy see it.
    if (command->w[7] == 0) {
        command->w[8] = HCI_REASON_USER_ENDED;
    }
    const auto handle = static_cast<int32_t>(command->w[4]);
    const BdAddr address = Hm_GetAddress(command, 5);
    HmConnection* link = Hm_LookupConnection(&address, handle);
    if (link == nullptr) {
        // With no link record the connect may still be in the queue. Ending it there answers its
        // poster and gives this command the cancelled class.
        g_cancelAddress = address;
        const uint32_t found = Hm_ScanCommands(TakeQueuedConnect, 0);
        Complete(command, DisconnectValues(address, handle,
                                           found != 0 ? HM_CLASS_CANCELLED : HM_CLASS_NOTHING_TO_DISCONNECT, 0));
        return;
    }
    // A handle of -1 or 0x0FFF found the link by its address: that names the ACL link.
    if (link->AclHandle == HM_NO_HANDLE) {
        DisconnectConnecting(command, link);
    } else if (link->ScoHandle != HM_NO_HANDLE && handle == link->ScoHandle) {
        DisconnectSco(command, link);
    } else {
        DisconnectAcl(command, link);
    }
}

void AnswerSco(const HmRecord* command) {
    HmConnection* link = Hm_FindConnection(static_cast<int32_t>(command->w[2]));
    // Shared by the three answers below. It reads link when called, so it also serves the case
    // without a link, where the first value is 0.
    auto values = [&](uint32_t cls, ULONG status) {
        return Values().Add(link != nullptr ? link->Handle : 0).Add(command->w[2]).Add(0).Add(cls).Add(status);
    };
    if (link == nullptr) {
        Complete(command, values(HM_CLASS_NO_SUCH_HANDLE, 0));
        return;
    }
    StoreInSlot(link, HM_SLOT_ACCEPT, command);
    SetBusy(HM_BUSY_CONNECT);
    UCHAR bytes[6];
    AddressBytes(link->Address, bytes);
    // Word 4 non-zero rejects the request with the reason in word 5; zero accepts it.
    const ULONG status = command->w[4] != 0
                             ? Hci_RejectConnectionRequest(bytes, static_cast<UCHAR>(command->w[5]))
                             : Hci_AcceptConnectionRequest(bytes, 1);
    if (status == 0) {
        return;
    }
    std::memset(&link->Slots[HM_SLOT_ACCEPT], 0, sizeof(HmRecord));
    SetBusy(HM_BUSY_NONE);
    Complete(command, values(HM_CLASS_HCI_ERROR, status));
}

// ---- Power-up: the controller forgot every command it was running.

// A stored command that waited for a Connection Complete ends with class 2.
void CancelSlot(HmConnection* link, HmSlot slot) {
    // Copied and cleared before the completion runs, so the slot is already empty when the
    // poster's code is called.
    const HmRecord command = link->Slots[slot];
    std::memset(&link->Slots[slot], 0, sizeof(HmRecord));
    switch (command.w[HM_W_CODE]) {
        case HM_CMD_CONNECT:
            Complete(&command, ConnectValues(link->Address, link->AclHandle, command.w[7], HM_CLASS_CANCELLED, 0));
            break;
        case HM_CMD_DISCONNECT:
            Complete(&command, DisconnectValues(link->Address, link->AclHandle, HM_CLASS_CANCELLED, 0));
            break;
        case HM_CMD_ANSWER_SCO:
            Complete(&command, Values().Add(link->Handle).Add(command.w[2]).Add(0).Add(HM_CLASS_CANCELLED).Add(0));
            break;
        default:
            link->Slots[slot] = command;  // ends with the link's Disconnection Complete
            break;
    }
}

// A link that was up keeps what its Disconnection Complete ends; a record still connecting has no
// handle for one and is released here.
void EndConnectionWaits(HmConnection* link) {
    CancelSlot(link, HM_SLOT_CONNECT);
    CancelSlot(link, HM_SLOT_ACCEPT);
    if (link->AclHandle == HM_NO_HANDLE) {
        CancelSlot(link, HM_SLOT_DISCONNECT);
        Hm_ReleaseRecord(link);
    }
}

void LinkSetup(HmRecord* command) {
    const BdAddr address = Hm_GetAddress(command, 8);
    // Looks the link up by both address and handle. The set-up does not run here: the command is
    // stored and an event is posted that starts it.
    HmConnection* link = Hm_LookupConnection(&address, static_cast<int32_t>(command->w[7]));
    if (link == nullptr) {
        Values values;
        values.Address(address).Add(command->w[7]).Add(HM_CLASS_NO_LINK).Add(0);
        values.Add(0x18).Add(HM_STEP_NOT_RUN).Add(HM_STEP_NOT_RUN).Add(HM_STEP_NOT_RUN).Add(1).Add(HM_STEP_NOT_RUN);
        Complete(command, values.Add(0));
        return;
    }
    // Replaced before the command is stored, so the stored copy names the real ACL handle even if
    // the poster gave only an address.
    command->w[7] = static_cast<uint32_t>(link->AclHandle);
    StoreInSlot(link, HM_SLOT_SETUP, command);
    if (command->w[11] != 0) {
        link->ModeChange = reinterpret_cast<HmModeChangeHandler>(Hm_WordPointer(command->w[11]));
    }
    HmRecord* event = Hm_AllocEventRecord();
    if (event != nullptr) {
        event->w[HM_W_CODE] = HM_EV_LINK_SETUP;
        Hm_PutAddress(event, 3, link->Address);
        // Once posted, the record belongs to the event queue; only a failed post leaves it here to
        // be freed.
        if (Hm_PostEvent(event) == 0) {
            SetBusy(HM_BUSY_LINK_SETUP);
            return;
        }
        Hm_FreeRecord(event);
    }
    // Without the event that starts it the set-up would never run: it ends here, short of
    // records.
    Hm_CompleteSetup(link, HM_CLASS_NO_CONNECTION_RECORD, 0);
}

// ---- Modes

Values ModeValues(uint32_t cls, ULONG status, uint32_t handle, uint32_t mode, uint32_t interval) {
    return Values().Add(cls).Add(status).Add(handle).Add(mode).Add(interval);
}

// Common end of Hold, Sniff and Park. An accepted request becomes current under the given code and
// is answered later; a refused one is answered at once with mode and interval 0.
void ModeCommandSent(const HmRecord* command, ULONG status, uint32_t code, uint32_t busy) {
    if (status == 0) {
        StoreCurrent(command, code, busy);
        return;
    }
    Complete(command, ModeValues(HM_CLASS_HCI_ERROR, status, command->w[3], 0, 0));
}

void Hold(const HmRecord* command) {
    const auto handle = static_cast<USHORT>(command->w[3]);
    // 0xFFFFFFFF leaves the hold mode activity as it is.
    if (command->w[4] != 0xFFFFFFFFu) {
        const ULONG status = Hci_WriteHoldModeActivity(static_cast<UCHAR>(command->w[4]));
        if (status != 0) {
            Complete(command, ModeValues(HM_CLASS_HCI_ERROR, status, command->w[3], 0, 0));
        }
    }
    const ULONG status = Hci_HoldMode(handle, static_cast<USHORT>(command->w[6]), static_cast<USHORT>(command->w[5]));
    ModeCommandSent(command, status, HM_CMD_MODE_CHANGE, HM_BUSY_HOLD_SNIFF);
}

void Sniff(const HmRecord* command) {
    const auto handle = static_cast<USHORT>(command->w[3]);
    // Word 6 doubles as the switch: 0 leaves sniff mode, any other value enters it and is passed
    // on as the fourth argument.
    const ULONG status = command->w[6] == 0
                             ? Hci_ExitSniffMode(handle)
                             : Hci_SniffMode(handle, static_cast<USHORT>(command->w[5]),
                                             static_cast<USHORT>(command->w[4]),
                                             static_cast<USHORT>(command->w[6]),
                                             static_cast<USHORT>(command->w[7]));
    ModeCommandSent(command, status, HM_CMD_MODE_CHANGE, HM_BUSY_HOLD_SNIFF);
}

constexpr uint32_t kModePark = 3;
// Lies above the 16 bits passed on as an interval, so one word carries both: 0x80000200 asks for
// park with 0x0200.
constexpr uint32_t kParkFlag = 0x80000000u;

void Park(const HmRecord* command) {
    const auto handle = static_cast<int32_t>(command->w[3]);
    HmConnection* link = Hm_FindConnection(handle);
    const bool park = (command->w[5] & kParkFlag) != 0;
    // The link already is as asked, parked or not. No mode change would follow, so a stored
    // command would wait for nothing; it is answered with the present mode and interval instead.
    // An unknown handle goes on, and the controller's status answers it.
    if (link != nullptr && (link->Mode == kModePark) == park) {
        Complete(command, ModeValues(HM_CLASS_SUCCESS, 0, command->w[3], link->Mode, link->Interval));
        return;
    }
    ULONG status = 0;
    if (park) {
        uint8_t result[HCI_RESULT_BUFFER_SIZE] = {};
        if (command->w[4] != 0xFFFFFFFFu) {
            // Written before the link is parked. If it fails the link is not parked, and this
            // status is the one reported.
            status = Hci_WriteLinkSupervisionTimeout(result, static_cast<USHORT>(handle),
                                                     static_cast<USHORT>(command->w[4]));
        }
        if (status == 0) {
            status = Hci_ParkMode(static_cast<USHORT>(handle), static_cast<USHORT>(command->w[6]),
                                  static_cast<USHORT>(command->w[5] & 0xFFFF));
        }
    } else {
        status = Hci_ExitParkMode(static_cast<USHORT>(handle));
    }
    ModeCommandSent(command, status, HM_CMD_PARK, HM_BUSY_PARK);
}

void LinkReport(const HmRecord* command) {
    const BdAddr address = Hm_GetAddress(command, 3);
    if (HmConnection* link = Hm_LookupConnection(&address, HM_NO_HANDLE); link != nullptr) {
        Hm_ReportConnection(link, command);
        return;
    }
    Values values;
    // Ten values with the class at 8, the layout that the table gives for a link report.
    values.Zeros(10).v[8] = HM_CLASS_NO_SUCH_HANDLE;
    Complete(command, values);
}

// The record is writable because Disconnect and LinkSetup fill in words before they store it. An
// unknown code is only traced and its poster gets no answer, so a new command needs a case here as
// well as a row in kShapes.
void Run(HmRecord* command) {
    switch (command->w[HM_W_CODE]) {
        case HM_CMD_INIT_CONTROLLER: InitController(command); break;
        case HM_CMD_LINK_SETUP: LinkSetup(command); break;
        case HM_CMD_CONNECT: Connect(command); break;
        case HM_CMD_DISCONNECT: Disconnect(command); break;
        case HM_CMD_RESET: Reset(command); break;
        case HM_CMD_READ_BUFFER_SIZE: ReadBufferSize(command); break;
        case HM_CMD_ANSWER_SCO: AnswerSco(command); break;
        case HM_CMD_RAW_HCI: RawHci(command); break;
        case HM_CMD_CONTROLLER_RESET: ControllerReset(command); break;
        case HM_CMD_HOST_BUFFER_SIZE: HostBufferSize(command); break;
        case HM_CMD_ADD_LINK_USER: AddLinkUser(command); break;
        case HM_CMD_HOLD: Hold(command); break;
        case HM_CMD_SNIFF: Sniff(command); break;
        case HM_CMD_PARK: Park(command); break;
        case HM_CMD_SCAN_SETTINGS: ScanSettings(command); break;
        case HM_CMD_INQUIRY: Inquiry(command); break;
        case HM_CMD_INQUIRY_CANCEL: InquiryCancel(command); break;
        case HM_CMD_REMOTE_NAME: RemoteName(command); break;
        case HM_CMD_REMOTE_FEATURES: RemoteFeatures(command); break;
        case HM_CMD_REMOTE_VERSION: RemoteVersion(command); break;
        case HM_CMD_LOCAL_FEATURES: LocalFeatures(command); break;
        case HM_CMD_LOCAL_VERSION: LocalVersion(command); break;
        case HM_CMD_LINK_INFORMATION: LinkInformation(command); break;
        case HM_CMD_READ_LOCAL_ADDRESS: ReadLocalAddress(command); break;
        case HM_CMD_LOCAL_NAME: LocalName(command); break;
        case HM_CMD_CLASS_OF_DEVICE: ClassOfDevice(command); break;
        case HM_CMD_LINK_STATISTICS: LinkStatistics(command); break;
        case HM_CMD_PIN_REPLY: PinReply(command); break;
        case HM_CMD_LINK_REPORT: LinkReport(command); break;
        case HM_CMD_CHANGE_LINK_KEY: ChangeLinkKey(command); break;
        default: ZEQ_TRACE(kTag, "unknown command %u", command->w[HM_W_CODE]); break;
    }
}

}  // namespace

void Hm_PowerUpReset() {
    // Copied and cleared before anything is answered, so a completion that looks at the state
    // already finds nothing waiting and Busy at none.
    const HmRecord waiting = *Hm_CurrentCommand();
    ClearCurrent();
    SetBusy(HM_BUSY_NONE);
    Hm_StopSetupTimer();
    if (waiting.w[HM_W_CODE] != 0) {
        // The answer has the neutral layout: the class, a zero status and zeros, without the
        // handle or address the poster gave.
        CompleteNeutral(&waiting, HM_CLASS_CANCELLED);
    }
    for (uint32_t i = 0; i < HM_MAX_CONNECTIONS; ++i) {
        if (HmConnection* link = Hm_ConnectionAt(i); link->InUse != 0) {
            EndConnectionWaits(link);
        }
    }
}

// Affects only commands that reach the gate afterwards; those already waiting are left alone.
void Hm_SetLoaderMode(bool on) {
    g_loaderMode = on;
}

// Finds the completion and user word through the code's row, or in the default words for a code
// without one. With no completion the values are dropped, so a handler need not check for a poster
// unless it passes on memory, as CompleteWithName does.
void Hm_CompleteCommand(const HmRecord* command, const uint32_t* values, uint32_t count) {
    const CommandShape* shape = ShapeOf(command->w[HM_W_CODE]);
    const uint32_t completionWord = shape != nullptr ? shape->CompletionWord : HM_W_COMPLETION;
    const HmCompletion completion = Hm_WordCompletion(command->w[completionWord]);
    if (completion == nullptr) {
        return;
    }
    // The extra place is for the user word, which follows the last value: after 15 values it is at
    // index 15 and the count passed is 16. A UserWord of 0 in the row leaves it out.
    uint32_t all[kMaxValues + 1];
    const uint32_t n = std::min<uint32_t>(count, kMaxValues);
    std::memcpy(all, values, n * sizeof(uint32_t));
    const uint32_t userWord = shape != nullptr ? shape->UserWord : HM_W_USER;
    if (userWord != 0) {
        all[n] = command->w[userWord];
    }
    completion(all, userWord != 0 ? n + 1 : n);
}

// A refused command is finished here and its handler never sees it. The record is not freed on
// either path.
void Hm_CommandProcessor(HmRecord* command) {
    const uint32_t refused = Gate(command->w[HM_W_CODE]);
    if (refused != 0) {
        Refuse(command, refused);
        return;
    }
    Run(command);
}
