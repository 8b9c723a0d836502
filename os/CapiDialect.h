#pragma once
// The two CAPI message dialects applications speak: CAPI 2.0 and the older CAPI 1.1. Both share
// the message header (length, ApplID, command, subcommand, message number, address) but differ in
// the width of the address, the layout of the DATA_B3 messages, the command set, the length limits,
// the registration rules and the info codes. Each dialect is one object; the core asks the object
// of a request for positions, limits, checks and the info to answer, and is written once for both.
//
// All field reads and writes work at any alignment.
#include "os/syslayer.h"

class CCapiController;

// Dialect numbers, as applications register them.
constexpr ULONG kCapi11 = 0;
constexpr ULONG kCapi20 = 1;
constexpr ULONG kCapiDialects = 2;

// Info kinds: what happened, which each dialect answers with its own code (0xFFFF: the dialect has
// no such code).
enum class CapiInfo : ULONG {
    Success = 0,
    IllegalApplId = 1,
    IllegalMessage = 2,  // command, subcommand or message length
    QueueFull = 3,
    QueueEmpty = 4,
    QueueOverflow = 5,  // messages lost
    UnknownNotification = 6,
    Busy = 7,
    OsResource = 8,
    NoController = 9,  // not installed
    ExternalNotSupported = 10,
    OnlyExternal = 11,
    TooManyApplications = 12,
    BlockSizeTooSmall = 13,  // logical block size
    BufferTooLarge = 14,     // buffer exceeds 64 kBytes
    MessageBufferTooSmall = 15,
    TooManyConnections = 16,
    Reserved = 17,
    RegisterBusy = 18,
    RegisterOsResource = 19,
    RegisterNotInstalled = 20,
    RegisterExternalNotSupported = 21,
    RegisterOnlyExternal = 22,
};
constexpr ULONG kCapiInfoKinds = 23;
constexpr USHORT kNoSuchInfo = 0xFFFF;

// Dialect parameters (the numbers not listed are not used).
enum class CapiParam : ULONG {
    AddressOffset = 0,
    MessageBufferMinimum = 1,  // MessageBufferSize must be above this
    SmallestBDataLen = 3,
    MessageBufferUnit = 4,  // bytes per unit of MessageBufferSize
    RegistrationLimit = 5,  // largest total when the buffer is not exempt
    VersionTextSize = 7,
    SerialNumberSize = 8,
    ManufacturerSize = 9,
    ProfileSize = 10,
    IndDataAddressOffset = 12,
    ReqDataAddressOffset = 13,
    ReqDataLengthOffset = 14,
};
constexpr ULONG kCapiParams = 15;

// Header fields and commands both dialects share.
constexpr ULONG kCapiHeaderSize = 8;
constexpr UCHAR kCapiDataB3 = 0x86;
constexpr UCHAR kCapiReq = 0, kCapiConf = 1, kCapiInd = 2, kCapiResp = 3;  // CAPI 1.1 values
constexpr UCHAR kCapi20SubcommandBit = 0x80;  // CAPI 2.0 subcommands are 0x80 + the above
constexpr ULONG kMaxDataB3Length = 8192;      // largest DATA_B3 block and maxBDataLen

// The answer of a version request.
struct CapiVersionRequest {
    ULONG dialect;
    LONG controller;  // 0, 1..n, or -1 = the first controller
    ULONG capiMajor, capiMinor, manufacturerMajor, manufacturerMinor;
    PCHAR versionText;  // CAPI 1.1: the caller's buffer for the version text
    ULONG versionTextSize;
};

// Message fields, the same in both dialects.
inline USHORT MsgLength(const VOID* message) {
    return zeq::ReadLe16(message);
}
inline USHORT MsgApplId(const VOID* message) {
    return zeq::ReadLe16(static_cast<const UCHAR*>(message) + 2);
}
inline VOID SetMsgApplId(PVOID message, USHORT applId) {
    zeq::WriteLe16(static_cast<PUCHAR>(message) + 2, applId);
}
inline UCHAR MsgCommand(const VOID* message) {
    return static_cast<const UCHAR*>(message)[4];
}
inline UCHAR MsgSubcommand(const VOID* message) {
    return static_cast<const UCHAR*>(message)[5];
}
inline USHORT MsgNumber(const VOID* message) {
    return zeq::ReadLe16(static_cast<const UCHAR*>(message) + 6);
}
// The controller index of a message: the low 6 bits of the address field's first byte count the
// controller from 1, so the index is one less (-1: no controller named).
inline LONG ControllerIndexOf(const VOID* message) {
    return static_cast<LONG>(static_cast<const UCHAR*>(message)[8] & 0x3F) - 1;
}

class CCapiFormat {
public:
    virtual ~CCapiFormat() = default;

    virtual ULONG AddressOf(const VOID* message) const = 0;
    virtual BOOLEAN IsValidCommand(const VOID* message) const = 0;
    BOOLEAN IsDataB3Req(const VOID* message) const { return IsDataB3(message, kCapiReq); }
    BOOLEAN IsDataB3Ind(const VOID* message) const { return IsDataB3(message, kCapiInd); }
    BOOLEAN IsDataB3Conf(const VOID* message) const { return IsDataB3(message, kCapiConf); }
    virtual USHORT ReqDataHandle(const VOID* message) const = 0;
    virtual USHORT ConfDataHandle(const VOID* message) const = 0;
    USHORT IndDataHandle(const VOID* message) const { return ReqDataHandle(message); }
    // The info for a message an application puts: 0 when it may be taken.
    virtual USHORT CheckMessage(const VOID* message) const = 0;
    // The dialect's part of a version answer; controller0 is the core's controller 0 or null.
    virtual USHORT GetVersion(CapiVersionRequest* request, CCapiController* controller0) const = 0;
    virtual USHORT BusyInfo(ULONG kind) const = 0;
    virtual USHORT ResourceInfo(ULONG kind) const = 0;

    // The dialect's own messages the core writes on an application's behalf; each answers the
    // length written (at most kCapiSmallMessage bytes).
    virtual ULONG BuildDataB3Resp(PVOID out, const VOID* indication) const = 0;
    virtual ULONG BuildDataB3Conf(PVOID out, const VOID* request, USHORT info) const = 0;

    USHORT InfoCode(CapiInfo kind) const { return m_infos[static_cast<ULONG>(kind)]; }
    ULONG Param(CapiParam number) const { return m_params[static_cast<ULONG>(number)]; }
    UCHAR Subcommand(UCHAR base) const { return base | m_subcommandBit; }

    // The data address of a DATA_B3_REQ (a handle of the handle table) and its writer.
    ULONG DataPointer(const VOID* message) const {
        return ReadField32(message, CapiParam::ReqDataAddressOffset);
    }
    VOID SetDataPointer(PVOID message, ULONG handle) const {
        WriteField32(message, CapiParam::ReqDataAddressOffset, handle);
    }
    USHORT DataLengthOf(const VOID* message) const {
        return zeq::ReadLe16(static_cast<const UCHAR*>(message) +
                             Param(CapiParam::ReqDataLengthOffset));
    }
    ULONG IndDataPointer(const VOID* message) const {
        return ReadField32(message, CapiParam::IndDataAddressOffset);
    }
    VOID SetIndDataPointer(PVOID message, ULONG handle) const {
        WriteField32(message, CapiParam::IndDataAddressOffset, handle);
    }

    // The two dialect objects, by number (0 CAPI 1.1, 1 CAPI 2.0); null for another number.
    static const CCapiFormat* ForDialect(ULONG dialect);

protected:
    constexpr CCapiFormat(const USHORT (&infos)[kCapiInfoKinds], const ULONG (&params)[kCapiParams],
                          UCHAR subcommandBit)
        : m_infos(infos), m_params(params), m_subcommandBit(subcommandBit) {}

private:
    BOOLEAN IsDataB3(const VOID* message, UCHAR base) const {
        return MsgCommand(message) == kCapiDataB3 && MsgSubcommand(message) == Subcommand(base);
    }
    ULONG ReadField32(const VOID* message, CapiParam offset) const {
        return zeq::ReadLe32(static_cast<const UCHAR*>(message) + Param(offset));
    }
    VOID WriteField32(PVOID message, CapiParam offset, ULONG value) const {
        zeq::WriteLe32(static_cast<PUCHAR>(message) + Param(offset), value);
    }

    const USHORT (&m_infos)[kCapiInfoKinds];
    const ULONG (&m_params)[kCapiParams];
    const UCHAR m_subcommandBit;
};

// Kinds the core passes to ResourceInfo and BusyInfo.
constexpr ULONG kResourceRegister = 1, kResourcePut = 3, kResourceNotify = 5;
constexpr ULONG kResourceManufacturer = 240, kResourceVersion = 241, kResourceSerialNumber = 242,
                kResourceProfile = 243;
constexpr ULONG kBusyRegister = 1, kBusyRelease = 2, kBusyPut = 3, kBusyGet = 4, kBusyNotify = 5;

// Room for a message the core builds itself (a DATA_B3_CONF or DATA_B3_RESP).
constexpr ULONG kCapiSmallMessage = 16;
