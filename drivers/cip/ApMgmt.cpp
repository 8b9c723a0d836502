// The access point's management: its controllers' description (count, CAPI profile,
// manufacturer, version, serial number), from which the controller Windows sees is built, and
// the registration of each local application at the access point. Management messages are
// CAPI-style messages of command 0x20 on the control B3 connection.
#include "drivers/cip/CapiCodec.h"
#include "drivers/cip/CipCore.h"
#include "os/CipMailbox.h"
#include "platform/base/byteorder.h"

namespace {

// Management functions.
constexpr USHORT kRegister = 0, kRelease = 1, kProfile = 2, kManufacturer = 3, kVersion = 4,
                 kSerial = 5, kAnswered = 7, kProfileStatus = 0x80;

constexpr ULONG kMaxControllers = 8;  // access-point controllers the core describes
constexpr USHORT kRegisterBlocks = 8;  // data blocks a connection may have outstanding
// The data of a DATA_B3 message that still fits one stack block behind its message.
constexpr USHORT kRegisterLength = kCipLinkBlock - 22;

// A CAPI profile: global options and the B1, B2, B3 protocol masks.
constexpr ULONG kGlobalOptionsAt = 4, kB1At = 8, kB2At = 12, kB3At = 16;
constexpr ULONG kDtmfOption = 1u << 3;
constexpr ULONG kFaxB1 = 1u << 4, kFaxB2 = 1u << 4, kFaxB3 = 0x30, kFaxB3Bit = 1u << 4;

// The core's revision text gives the separators of the version text.
constexpr char kRevision[] = "1.00-02";

// Builds and queues a management message: the function and its parameter structure.
VOID Send(USHORT applId, UCHAR subcommand, USHORT number, USHORT function, const UCHAR* parameters,
          UCHAR parameterLength) {
    UCHAR message[14 + 16];
    const ULONG length = 14u + parameterLength;
    zeq::WriteLe16(message, static_cast<USHORT>(length));
    zeq::WriteLe16(message + 2, applId);
    message[4] = kCipMgmtCommand;
    message[5] = subcommand;
    zeq::WriteLe16(message + 6, number);
    zeq::WriteLe16(message + 8, 1);
    message[10] = static_cast<UCHAR>(3 + parameterLength);
    zeq::WriteLe16(message + 11, function);
    message[13] = parameterLength;
    if (parameterLength != 0) {
        CopyBytes(message + 14, parameters, parameterLength);
    }
    Cip_QueueToAccessPoint(message, FALSE);
}

VOID RequestOfController(USHORT function, ULONG controller) {
    UCHAR parameters[4];
    zeq::WriteLe32(parameters, controller);
    Send(kCipNoApplId, kCapi20Req, static_cast<USHORT>(controller), function, parameters, 4);
}

// Copies a length-prefixed text of fewer than `room` bytes at `at`; FALSE when it does not fit
// the message or the room.
BOOLEAN CopyCounted(const UCHAR* message, ULONG size, ULONG at, UCHAR* out, ULONG room) {
    if (at >= size || message[at] >= room || at + 1 + message[at] > size) {
        return FALSE;
    }
    FillBytes(out, 0, room);
    CopyBytes(out, message + at + 1, message[at]);
    return TRUE;
}

CipApController* ControllerAt(const UCHAR* message, ULONG size, ULONG at) {
    if (at + 4 > size) {
        return nullptr;
    }
    const ULONG n = zeq::ReadLe32(message + at);
    CipCore& core = Cip_Core();
    return n >= 1 && n <= core.controllerCount ? &core.controllers[n - 1] : nullptr;
}

VOID RequestDescription(ULONG count) {
    CipCore& core = Cip_Core();
    if (core.controllers != nullptr || count > kMaxControllers) {
        return;
    }
    core.controllers = static_cast<CipApController*>(MemAlloc(sizeof(CipApController) * (count + 1)));
    if (core.controllers == nullptr) {
        return;
    }
    core.controllerCount = count;
    for (ULONG n = 1; n <= count; ++n) {
        RequestOfController(kProfile, n);
    }
    for (USHORT function : {kManufacturer, kVersion, kSerial}) {
        for (ULONG n = 1; n <= count; ++n) {
            RequestOfController(function, n);
        }
    }
}

VOID OfferControllers() {
    CipCore& core = Cip_Core();
    for (ULONG n = 0; n < core.controllerCount; ++n) {
        const CipApController& c = core.controllers[n];
        if (!c.haveProfile || !c.haveManufacturer || !c.haveVersion || !c.haveSerial) {
            return;
        }
    }
    if (core.descriptionComplete || core.controllerCount == 0) {
        return;
    }
    core.descriptionComplete = TRUE;
    for (ULONG n = 0; n < core.controllerCount; ++n) {
        CipApController& c = core.controllers[n];
        UCHAR* profile = c.profile;
        const ULONG b1 = zeq::ReadLe32(profile + kB1At), b2 = zeq::ReadLe32(profile + kB2At),
                    b3 = zeq::ReadLe32(profile + kB3At);
        const ULONG options = zeq::ReadLe32(profile + kGlobalOptionsAt);
        c.doesFax = (b1 & kFaxB1) != 0 && (b2 & kFaxB2) != 0 && (b3 & kFaxB3Bit) != 0;
        c.doesDtmf = (options & kDtmfOption) != 0;
        // Fax G3 and DTMF are offered always: the core does them where the access point does not.
        zeq::WriteLe32(profile + kGlobalOptionsAt, options | kDtmfOption);
        zeq::WriteLe32(profile + kB1At, b1 | kFaxB1);
        zeq::WriteLe32(profile + kB2At, b2 | kFaxB2);
        zeq::WriteLe32(profile + kB3At, b3 | kFaxB3);
        UCHAR block[kCipVersionBlock];
        Cip_BuildVersionBlock(c, block);
        CipFrame_SetVersionBlock(n + 1, block);
    }
    // Applications the frame kept while the access point was away are registered anew, with no
    // request of the frame waiting for the answer.
    for (USHORT applId = CipFrame_NextApplication(0); applId != 0;
         applId = CipFrame_NextApplication(applId)) {
        if (Cip_FindByLocal(applId) == nullptr) {
            ApMgmt_RegisterAppl(applId, 0);
        }
    }
}

// Results of functions 2 to 5.
VOID OnDescription(USHORT function, USHORT number, USHORT info, const UCHAR* m, ULONG size) {
    CipCore& core = Cip_Core();
    if (zeq::ReadLe16(m + 8) != 0) {
        return;
    }
    if (function == kProfile && number == 0) {
        if (info == 0 && size >= 21) {
            RequestDescription(zeq::ReadLe16(m + 19));
        }
        return;
    }
    if (core.controllers == nullptr) {
        return;
    }
    CipApController* c = nullptr;
    switch (function) {
        case kProfile:
            if (info == 0 && number >= 1 && number <= core.controllerCount) {
                c = &core.controllers[number - 1];
                UCHAR profile[kCipProfileBytes + 1];
                if (CopyCounted(m, size, 18, profile, sizeof profile)) {
                    CopyBytes(c->profile, profile, kCipProfileBytes);
                    c->haveProfile = TRUE;
                }
            }
            break;
        case kManufacturer:
            c = info == 0 ? ControllerAt(m, size, 18) : nullptr;
            if (c != nullptr && CopyCounted(m, size, 22, c->manufacturer, sizeof c->manufacturer)) {
                c->haveManufacturer = TRUE;
            }
            break;
        case kVersion:
            c = ControllerAt(m, size, 20);
            if (c != nullptr && size >= 40) {
                for (ULONG i = 0; i < 4; ++i) {
                    c->version[i] = zeq::ReadLe32(m + 24 + 4 * i);
                }
                c->haveVersion = TRUE;
            }
            break;
        case kSerial:
            c = ControllerAt(m, size, 20);
            if (c != nullptr && CopyCounted(m, size, 24, c->serial, sizeof c->serial)) {
                c->haveSerial = TRUE;
            }
            break;
        default:
            return;
    }
    OfferControllers();
}

// The messages the application sent while its registration was pending, in order.
VOID RedispatchDeferred(USHORT applId, BOOLEAN registered) {
    CipCore& core = Cip_Core();
    CipQueue keep;
    while (CipQueued* entry = core.deferred.PopFront()) {
        if (zeq::ReadLe16(entry->bytes + 2) != applId) {
            keep.PushBack(entry);
            continue;
        }
        if (registered) {
            if (entry->bytes[4] == kCipReleaseNotice) {
                ApMgmt_ReleaseAppl(entry->bytes);
            } else if (Cip_DispatchCapiMessage(entry->bytes, FALSE)) {
                Cip_QueueToAccessPoint(entry->bytes, TRUE);
            }
        }
        CipQueue::Free(entry);
    }
    keep.MoveAllTo(core.deferred);
}

VOID OnRegistered(USHORT number, USHORT info, USHORT remoteApplId) {
    CipCore& core = Cip_Core();
    for (ULONG i = 0; i < kCipConnections; ++i) {
        CipConnection& record = core.connections[i];
        if (record.state != static_cast<ULONG>(CipConnState::kRegistering) ||
            record.messageNumber != number) {
            continue;
        }
        const USHORT applId = record.localApplId;
        const ULONG handle = record.registerHandle;
        if (info != 0) {
            Cip_ResetRecord(record);
        } else {
            record.remoteApplId = remoteApplId;
            record.state = static_cast<ULONG>(CipConnState::kRegistered);
            core.current = i;
        }
        if (handle != 0) {
            CipFrame_CompleteRequest(CipMailbox::kAppl, info == 0 ? 0 : kCipRequestRefused, handle);
        }
        RedispatchDeferred(applId, info == 0);
        return;
    }
}

VOID OnReleased(USHORT info, USHORT remoteApplId) {
    if (info != 0) {
        return;
    }
    for (CipConnection& record : Cip_Core().connections) {
        if (record.state == static_cast<ULONG>(CipConnState::kReleasing) &&
            record.remoteApplId == remoteApplId) {
            CipFrame_DropApplication(record.localApplId);
            Cip_ResetRecord(record);
            ApLink_CloseApplication(remoteApplId, TRUE);
            return;
        }
    }
}

VOID OnConfirmation(const UCHAR* m, ULONG size) {
    if (size < 18 || zeq::ReadLe16(m + 10) != 1) {
        return;
    }
    const USHORT function = zeq::ReadLe16(m + 13);
    const USHORT info = zeq::ReadLe16(m + 16);
    const USHORT number = zeq::ReadLe16(m + 6);
    switch (function) {
        case kRegister:
            OnRegistered(number, info, zeq::ReadLe16(m + 2));
            return;
        case kRelease:
            OnReleased(info, zeq::ReadLe16(m + 2));
            return;
        default:
            OnDescription(function, number, info, m, size);
            return;
    }
}

}  // namespace

VOID ApMgmt_Start(ULONG client) {
    CipCore& core = Cip_Core();
    core.mgmtClient = client;
    RequestOfController(kProfile, 0);
}

VOID ApMgmt_LinkDown() {
    CipCore& core = Cip_Core();
    Cip_ClearConnections();
    core.deferred.FreeAll();
    if (core.descriptionComplete) {
        for (ULONG n = core.controllerCount; n >= 1; --n) {
            CipFrame_SetVersionBlock(n, nullptr);
        }
    }
    MemFree(core.controllers);
    core.controllers = nullptr;
    core.controllerCount = 0;
    core.descriptionComplete = FALSE;
    core.mgmtClient = 0;
}

VOID ApMgmt_RegisterAppl(USHORT applId, ULONG handle) {
    CipConnection* record = Cip_FreeConnection();
    USHORT blocks = 0, length = 0;
    if (record == nullptr || !CipFrame_ApplLimits(applId, &blocks, &length)) {
        if (handle != 0) {
            CipFrame_CompleteRequest(CipMailbox::kAppl, kCipRequestRefused, handle);
        }
        return;
    }
    Cip_ResetRecord(*record);
    record->localApplId = applId;
    record->remoteApplId = kCipNoApplId;
    record->state = static_cast<ULONG>(CipConnState::kRegistering);
    record->maxDataBlocks = blocks < kRegisterBlocks ? blocks : kRegisterBlocks;
    record->maxDataLength = length < kRegisterLength ? length : kRegisterLength;
    record->registerHandle = handle;
    record->messageNumber = Cip_NextMessageNumber();
    UCHAR parameters[6];
    zeq::WriteLe16(parameters, 4);
    zeq::WriteLe16(parameters + 2, record->maxDataBlocks);
    zeq::WriteLe16(parameters + 4, record->maxDataLength);
    Send(kCipNoApplId, kCapi20Req, record->messageNumber, kRegister, parameters, 6);
}

BOOLEAN ApMgmt_ReleaseAppl(const UCHAR* notice) {
    CipCore& core = Cip_Core();
    const USHORT applId = zeq::ReadLe16(notice + 2);
    BOOLEAN any = FALSE, sent = FALSE;
    for (CipConnection& record : core.connections) {
        if (record.state == static_cast<ULONG>(CipConnState::kFree) || record.localApplId != applId) {
            continue;
        }
        any = TRUE;
        if (record.state == static_cast<ULONG>(CipConnState::kRegistering)) {
            if (CipQueued* entry = CipQueue::Make(notice, kCapi20HeaderSize, 0)) {
                core.deferred.PushBack(entry);
            }
            return FALSE;
        }
        if (record.state == static_cast<ULONG>(CipConnState::kReleasing)) {
            continue;
        }
        if (!sent) {
            Send(record.remoteApplId, kCapi20Req, Cip_NextMessageNumber(), kRelease, nullptr, 0);
            record.state = static_cast<ULONG>(CipConnState::kReleasing);
            sent = TRUE;
        } else {
            Cip_ResetRecord(record);
        }
    }
    if (!any) {
        CipFrame_DropApplication(applId);
    }
    return TRUE;
}

VOID ApMgmt_OnMessage(const UCHAR* message, ULONG size) {
    CipCore& core = Cip_Core();
    if (size < 14) {
        return;
    }
    if (message[5] == kCapi20Conf) {
        OnConfirmation(message, size);
        return;
    }
    if (message[5] != kCapi20Ind || zeq::ReadLe16(message + 11) != kAnswered || core.noAnswer) {
        return;
    }
    UCHAR response[kCipMessageBuffer];
    CopyBytes(response, message, size);
    response[5] = kCapi20Resp;
    Cip_QueueToAccessPoint(response, TRUE);
}

VOID ApMgmt_ProfileStatus(ULONG client, BOOLEAN flag, ULONG value, ULONG switchValue) {
    CipCore& core = Cip_Core();
    if (client != core.mgmtClient || core.mgmtClient == 0) {
        return;
    }
    if (flag) {
        core.noAnswer = switchValue == 0;
        return;
    }
    UCHAR parameters[12];
    zeq::WriteLe32(parameters, switchValue == 0 ? 1 : 0);
    zeq::WriteLe32(parameters + 4, value);
    zeq::WriteLe32(parameters + 8, 0);
    Send(kCipNoApplId, kCapi20Req, Cip_NextMessageNumber(), kProfileStatus, parameters, 12);
}

VOID Cip_BuildVersionBlock(const CipApController& c, UCHAR (&block)[kCipVersionBlock]) {
    FillBytes(block, 0, sizeof block);
    ULONG at = 1;
    auto put = [&](const VOID* bytes, ULONG length) {
        block[at++] = static_cast<UCHAR>(length);
        CopyBytes(block + at, bytes, length);
        at += length;
    };
    const ULONG major = c.version[2], minor = c.version[3];
    const char version[8] = {static_cast<char>('0' + ((major >> 4) & 0xF) % 10), kRevision[1],
                             static_cast<char>('0' + (major & 0xF) % 10),
                             static_cast<char>('0' + ((minor >> 4) & 0xF) % 10), kRevision[4],
                             static_cast<char>('0' + (minor & 0xF) / 10 % 10),
                             static_cast<char>('0' + (minor & 0xF) % 10), 0};
    put(version, 8);
    put("BT", 3);
    static constexpr UCHAR kEeprom[9] = {0x00, 0x07, 'E', 'E', 'P', 'R', 'O', 'M', 0};
    put(kEeprom, sizeof kEeprom);
    ULONG serialLength = 0;
    while (serialLength < kCipSerialBytes && c.serial[serialLength] != 0) {
        ++serialLength;
    }
    UCHAR serial[kCipSerialBytes + 1] = {};
    CopyBytes(serial, c.serial, serialLength);
    put(serial, serialLength + 1);
    put("Add-Service", 12);
    put("DSS1", 5);
    put(c.profile, kCipProfileBytes);
    static constexpr UCHAR kLast = 0x02;
    put(&kLast, 1);
    block[0] = static_cast<UCHAR>(at - 1);
}
