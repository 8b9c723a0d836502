// The CAPI 2.0 and CAPI 1.1 dialects.
#include "os/CapiDialect.h"

#include <initializer_list>

#include "os/CCapiController.h"

namespace {

constexpr ULONG kCapi20MaxMessage = 2048;
constexpr ULONG kCapi20MinMessage = 12;
constexpr ULONG kCapi20MinDataB3Req = 22;
constexpr ULONG kCapi11MaxMessage = 180;
constexpr ULONG kCapi11MinMessage = 8;
constexpr ULONG kCapi11MinDataB3Req = 19;
constexpr USHORT kCapi11IllegalCommand = 0x1004;  // CAPI 1.1: command or subcommand not known
constexpr ULONG kVersionTextSize = 64;  // CAPI 1.1 version text: 63 characters and the NUL

// Version-block strings the CAPI 1.1 version text is made of.
constexpr ULONG kVersionString = 0, kSecondVersionString = 1, kProtocolString = 5;

constexpr ULONG kResourceInfoFirst = kResourceManufacturer, kResourceInfoLast = kResourceProfile;
constexpr ULONG kBusyInfoFirst = 241, kBusyInfoLast = 242;

const USHORT kCapi20Infos[kCapiInfoKinds] = {
    0,      0x1101, 0x1102, 0x1103, 0x1104, 0x1105, 0x1106, 0x1107, 0x1108, 0x1109, 0x110A, 0x110B,
    0x1001, 0x1002, 0x1003, 0x1004, 0x1005, 0x1006, 0x1007, 0x1008, 0x1009, 0x100A, 0x100B};
const USHORT kCapi11Infos[kCapiInfoKinds] = {
    0,      0x1002, 0x1003, 0x1005, 0x1006, 0x1007, 0xFFFF, 0xFFFF, 0xFFFF, 0x1002, 0xFFFF, 0xFFFF,
    0x1001, 0x1001, 0x1001, 0x1001, 0x1001, 0x1001, 0x1001, 0x1001, 0x1001, 0x1001, 0x1001};

// By parameter number 0..14; unused numbers are 0.
const ULONG kCapi20Params[kCapiParams] = {8, 32, 0, 128, 1, 65535, 0, 0, 8, 64, 64, 0, 12, 12, 16};
const ULONG kCapi11Params[kCapiParams] = {8, 1, 0, 0, 180, 65535, 0, 64, 64, 64, 0, 0, 12, 12, 10};

// ALERT, CONNECT, CONNECT_ACTIVE, DISCONNECT, LISTEN, INFO, SELECT_B_PROTOCOL, FACILITY,
// CONNECT_B3, CONNECT_B3_ACTIVE, DISCONNECT_B3, DATA_B3, RESET_B3, CONNECT_B3_T90_ACTIVE,
// MANUFACTURER.
constexpr UCHAR kCapi20Commands[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x08, 0x41, 0x80,
                                     0x82, 0x83, 0x84, 0x86, 0x87, 0x88, 0xFF};

bool InRange(ULONG value, ULONG first, ULONG last) {
    return value >= first && value <= last;
}

// Writes the header of a message the core builds in reply to another one (same ApplID, address
// position and message number).
VOID WriteReplyHeader(PUCHAR out, const VOID* to, ULONG length, UCHAR subcommand) {
    zeq::WriteLe16(out, static_cast<USHORT>(length));
    SetMsgApplId(out, MsgApplId(to));
    out[4] = kCapiDataB3;
    out[5] = subcommand;
    zeq::WriteLe16(out + 6, MsgNumber(to));
}

class CCapi20Format final : public CCapiFormat {
public:
    constexpr CCapi20Format() : CCapiFormat(kCapi20Infos, kCapi20Params, kCapi20SubcommandBit) {}

    ULONG AddressOf(const VOID* message) const override {
        return zeq::ReadLe32(static_cast<const UCHAR*>(message) + 8);
    }
    BOOLEAN IsValidCommand(const VOID* message) const override {
        for (const UCHAR command : kCapi20Commands) {
            if (MsgCommand(message) == command) {
                return TRUE;
            }
        }
        return FALSE;
    }
    USHORT ReqDataHandle(const VOID* message) const override {
        return zeq::ReadLe16(static_cast<const UCHAR*>(message) + 18);
    }
    USHORT ConfDataHandle(const VOID* message) const override {
        return zeq::ReadLe16(static_cast<const UCHAR*>(message) + 12);
    }
    USHORT CheckMessage(const VOID* message) const override {
        const ULONG length = MsgLength(message);
        if (length > kCapi20MaxMessage) {
            return InfoCode(CapiInfo::OsResource);
        }
        if (length < kCapi20MinMessage || (MsgSubcommand(message) & ~0x83) != 0 ||
            !IsValidCommand(message) || (IsDataB3Req(message) && length < kCapi20MinDataB3Req)) {
            return InfoCode(CapiInfo::IllegalMessage);
        }
        return 0;
    }
    USHORT GetVersion(CapiVersionRequest* request, CCapiController*) const override {
        request->capiMajor = 2;
        request->capiMinor = 0;
        request->manufacturerMajor = 0;
        request->manufacturerMinor = 0;
        return 0;
    }
    USHORT BusyInfo(ULONG kind) const override {
        return kind == kBusyRegister ? InfoCode(CapiInfo::RegisterBusy) : InfoCode(CapiInfo::Busy);
    }
    USHORT ResourceInfo(ULONG kind) const override {
        return kind == kResourceRegister ? InfoCode(CapiInfo::RegisterOsResource)
                                         : InfoCode(CapiInfo::OsResource);
    }
    ULONG BuildDataB3Resp(PVOID out, const VOID* indication) const override {
        auto* bytes = static_cast<PUCHAR>(out);
        WriteReplyHeader(bytes, indication, 14, Subcommand(kCapiResp));
        zeq::WriteLe32(bytes + 8, AddressOf(indication));
        zeq::WriteLe16(bytes + 12, IndDataHandle(indication));
        return 14;
    }
    ULONG BuildDataB3Conf(PVOID out, const VOID* request, USHORT info) const override {
        auto* bytes = static_cast<PUCHAR>(out);
        WriteReplyHeader(bytes, request, 16, Subcommand(kCapiConf));
        zeq::WriteLe32(bytes + 8, AddressOf(request));
        zeq::WriteLe16(bytes + 12, ReqDataHandle(request));
        zeq::WriteLe16(bytes + 14, info);
        return 16;
    }
};

class CCapi11Format final : public CCapiFormat {
public:
    constexpr CCapi11Format() : CCapiFormat(kCapi11Infos, kCapi11Params, 0) {}

    ULONG AddressOf(const VOID* message) const override {
        return zeq::ReadLe16(static_cast<const UCHAR*>(message) + 8);
    }
    BOOLEAN IsValidCommand(const VOID* message) const override {
        const UCHAR command = MsgCommand(message);
        return InRange(command, 0x01, 0x09) || command == 0x40 || InRange(command, 0x80, 0x87) ||
               command == 0xFF;
    }
    USHORT ReqDataHandle(const VOID* message) const override {
        return static_cast<const UCHAR*>(message)[16];
    }
    USHORT ConfDataHandle(const VOID* message) const override {
        return static_cast<const UCHAR*>(message)[10];
    }
    USHORT CheckMessage(const VOID* message) const override {
        const ULONG length = MsgLength(message);
        if (length > kCapi11MaxMessage || length < kCapi11MinMessage) {
            return InfoCode(CapiInfo::IllegalMessage);
        }
        if ((MsgSubcommand(message) & ~0x03) != 0 || !IsValidCommand(message)) {
            return kCapi11IllegalCommand;
        }
        if (IsDataB3Req(message) && length < kCapi11MinDataB3Req) {
            return InfoCode(CapiInfo::IllegalMessage);
        }
        return 0;
    }
    USHORT GetVersion(CapiVersionRequest* request, CCapiController* controller0) const override {
        if (request->versionText == nullptr || request->versionTextSize < kVersionTextSize) {
            return ResourceInfo(kResourceVersion);
        }
        PCHAR text = request->versionText;
        FillBytes(text, 0, kVersionTextSize);
        if (controller0 == nullptr) {
            return InfoCode(CapiInfo::NoController);
        }
        CHAR protocol[kVersionStringRoom], version[kVersionStringRoom], second[kVersionStringRoom];
        const ULONG protocolLength = controller0->ReadVersionString(kProtocolString, protocol);
        controller0->ReadVersionString(kVersionString, version);
        controller0->ReadVersionString(kSecondVersionString, second);
        ULONG used = 0;
        for (PCSTR piece : {protocolLength != 0 ? static_cast<PCSTR>(protocol) : "1TR6", ", Rev ",
                            static_cast<PCSTR>(version), ", ", static_cast<PCSTR>(second)}) {
            while (*piece != '\0' && used < kVersionTextSize - 1) {
                text[used++] = *piece++;
            }
        }
        return 0;
    }
    USHORT BusyInfo(ULONG kind) const override {
        switch (kind) {
            case kBusyRelease:
            case kBusyNotify:
                return InfoCode(CapiInfo::IllegalApplId);
            case kBusyPut:
                return InfoCode(CapiInfo::QueueFull);
            case kBusyGet:
                return InfoCode(CapiInfo::QueueEmpty);
            default:
                return InRange(kind, kBusyInfoFirst, kBusyInfoLast) ? kNoSuchInfo : 0;
        }
    }
    USHORT ResourceInfo(ULONG kind) const override {
        switch (kind) {
            case kResourceRegister:
                return InfoCode(CapiInfo::RegisterOsResource);
            case kResourcePut:
                return InfoCode(CapiInfo::QueueFull);
            case kResourceNotify:
                return InfoCode(CapiInfo::IllegalApplId);
            default:
                return InRange(kind, kResourceInfoFirst, kResourceInfoLast) ? kNoSuchInfo : 0;
        }
    }
    ULONG BuildDataB3Resp(PVOID out, const VOID* indication) const override {
        auto* bytes = static_cast<PUCHAR>(out);
        WriteReplyHeader(bytes, indication, 11, Subcommand(kCapiResp));
        zeq::WriteLe16(bytes + 8, static_cast<USHORT>(AddressOf(indication)));
        bytes[10] = static_cast<UCHAR>(IndDataHandle(indication));
        return 11;
    }
    ULONG BuildDataB3Conf(PVOID out, const VOID* request, USHORT info) const override {
        auto* bytes = static_cast<PUCHAR>(out);
        WriteReplyHeader(bytes, request, 13, Subcommand(kCapiConf));
        zeq::WriteLe16(bytes + 8, static_cast<USHORT>(AddressOf(request)));
        bytes[10] = static_cast<UCHAR>(ReqDataHandle(request));
        zeq::WriteLe16(bytes + 11, info);
        return 13;
    }
};

// Constant-initialised: a driver's globals get no run-time constructors.
constinit const CCapi11Format kCapi11Format;
constinit const CCapi20Format kCapi20Format;

}  // namespace

const CCapiFormat* CCapiFormat::ForDialect(ULONG dialect) {
    switch (dialect) {
        case kCapi11:
            return &kCapi11Format;
        case kCapi20:
            return &kCapi20Format;
        default:
            return nullptr;
    }
}
