// Fax G3 and DTMF for access points whose controllers do neither: the access point carries a
// plain transparent connection, whose DATA_B3 messages hold the B channel's A-law samples, and
// the core runs the fax engine or the DTMF module on them. Towards the application the connection
// is a fax (B3 protocol 4 or 5) or DTMF-capable one of the controller.
#include <algorithm>
#include <iterator>

#include "drivers/cip/CipEmulation.h"
#include "drivers/cip/fax/cip_callbacks.h"
#include "drivers/cip/fax/dtmf.h"
#include "drivers/cip/fax/fax_engine.h"
#include "platform/base/byteorder.h"
#include "platform/base/handle_table.h"

namespace {

// Fax states of a connection.
enum : ULONG { kFaxNone, kFaxRequested, kFaxOpen, kFaxConnected, kFaxStopping, kFaxEnding };
// DTMF modes.
enum : ULONG { kDtmfOff, kDtmfPossible, kDtmfActive };

constexpr ULONG kCipEmulationDataAt = 12, kCipEmulationDataLengthAt = 16,
                kCipEmulationConfHandleAt = 12;
constexpr USHORT kInfoNcpiIgnored = 0x0001, kCipEmulationInfoWrongState = 0x2001,
                 kInfoNoFaxResources = 0x2006, kInfoIllegalCoding = 0x2007;
constexpr USHORT kReasonUnusable = 0x3303;  // the application's blocks cannot carry the data
constexpr USHORT kReasonFaxBase = 0x3300;
constexpr ULONG kSampleBlock = 1024;       // samples of one DATA_B3_REQ to the access point
constexpr ULONG kMaxOutstanding = 7;       // blocks of a fax connection at the access point
constexpr ULONG kMaxSampleBlocks = 3;      // sample blocks among them
constexpr ULONG kMaxDtmfOutstanding = 8;
constexpr ULONG kDtmfPiece = 128;
constexpr ULONG kMaxReceivePiece = 512;
constexpr ULONG kStepsPerRun = 3;
constexpr USHORT kDtmfHandle = kCipEmulationHandle | 0x4000;
constexpr USHORT kCipEmulationSelectorDtmf = 1;
constexpr USHORT kDtmfListen = 1, kDtmfStopListening = 2, kDtmfSend = 3;
constexpr USHORT kDtmfInfoOk = 0, kDtmfInfoBadDigit = 1, kDtmfInfoNoDigits = 2;
constexpr ULONG kStructMax = 64;  // station identifier and head line bytes kept
constexpr USHORT kB1Transparent = 1, kB2Transparent = 1, kB3Transparent = 0;
constexpr USHORT kFaxG3 = 4, kFaxG3Extended = 5;
constexpr LONG kNoSlot = -1;

// What the core keeps of an emulated connection beside its record.
struct Emulation {
    fax::FaxB1Config b1;
    fax::FaxB3Config b3;
    USHORT appB3 = 0;
    ULONG ncpiOptions = 0;
    USHORT appB3Number = 0;  // the application's CONNECT_B3_REQ
    USHORT appB3Info = 0;    // what its CONF says (0, or 1 for an NCPI ignored)
    BOOLEAN apRefused = FALSE;
    BOOLEAN endWhenDrained = FALSE;
    CipQueued* inUse = nullptr;  // the application block the fax transmitter reads
    ULONG sampleBlocks = 0;      // sample blocks at the access point
    ULONG dtmfBlocks = 0;        // tone blocks at the access point
    LONG receiveSlot = kNoSlot;  // the receive slot the fax receiver fills
};

Emulation g_emulation[kCipConnections];

Emulation& EmulationOf(const CipConnection& record) {
    return g_emulation[&record - Cip_Core().connections];
}

BOOLEAN IsFax(USHORT b1, USHORT b2, USHORT b3) {
    return b1 == kFaxG3 && b2 == kFaxG3 && (b3 == kFaxG3 || b3 == kFaxG3Extended);
}

// The access point's controller of the message's address; null when it is not described.
const CipApController* ControllerOf(ULONG address) {
    const ULONG controller = address & 0x7F;
    const CipCore& core = Cip_Core();
    if (controller == 0 || controller > core.controllerCount || core.controllers == nullptr) {
        return nullptr;
    }
    return &core.controllers[controller - 1];
}

// The record a channel was last assigned to; it still holds the channel while its index says so
// (a record reset or released lets go of it). The pump asks this several times a pass. Null: the
// channel is idle (no record was given it since the pump found it let go and torn down), and the
// pump passes it by.
CipConnection* g_channelOwner[fax::kFaxChannels];

CipConnection* RecordOfChannel(ULONG channel) {
    CipConnection* record = channel < fax::kFaxChannels ? g_channelOwner[channel] : nullptr;
    if (record != nullptr && record->faxChannel == channel && record->state != 0 &&
        (record->faxState != kFaxNone || record->dtmfMode == kDtmfActive)) {
        return record;
    }
    return nullptr;
}

ULONG Outstanding(const CipConnection& record) {
    const Emulation& e = EmulationOf(record);
    return record.outstanding + e.sampleBlocks + e.dtmfBlocks;
}

// ---- messages of the core's own

template <class Fill>
VOID Build(UCHAR (&buffer)[kCapi20LargestMessage + kCapi20HeaderSize], USHORT applId, UCHAR command,
           UCHAR subcommand, USHORT number, ULONG address, Fill fill) {
    CapiMessageState state;
    Capi20_InitHeader(&state, applId, command, subcommand, number, address);
    fill(state);
    Capi20_BuildMessage(&state, buffer);
}

template <class Fill>
VOID ToAccessPoint(const CipConnection& record, UCHAR command, UCHAR subcommand, USHORT number,
                   ULONG address, Fill fill) {
    UCHAR message[kCapi20LargestMessage + kCapi20HeaderSize];
    Build(message, record.remoteApplId, command, subcommand, number, address, fill);
    Cip_QueueToAccessPoint(message, FALSE);
}

VOID ToAccessPoint(const CipConnection& record, UCHAR command, UCHAR subcommand, USHORT number,
                   ULONG address) {
    ToAccessPoint(record, command, subcommand, number, address, [](CapiMessageState&) {});
}

template <class Fill>
VOID ToApplication(const CipConnection& record, UCHAR command, UCHAR subcommand, USHORT number,
                   ULONG address, Fill fill) {
    UCHAR message[kCapi20LargestMessage + kCapi20HeaderSize];
    Build(message, record.localApplId, command, subcommand, number, address, fill);
    CipFrame_Deliver(message);
}

// Answers the access point's indication (its ApplID the application's local one) as the core.
VOID AnswerAccessPoint(const CipConnection& record, PUCHAR indication) {
    zeq::WriteLe16(indication + 2, record.remoteApplId);
    Cip_AnswerIndication(indication);
}

// The fax NCPI: rate, options, data format, pages and the remote station identifier.
struct NcpiBytes {
    UCHAR bytes[1 + 8 + 1 + fax::kNcpiTextLength];
};

NcpiBytes FaxNcpi(ULONG channel, BOOLEAN final, ULONG* reason = nullptr) {
    fax::FaxNcpi ncpi;
    const ULONG end = fax::Fax_GetStatus(channel, ncpi, final != FALSE);
    if (reason != nullptr) {
        *reason = end;
    }
    NcpiBytes out{};
    const ULONG idLength = std::min<ULONG>(ncpi.remote_id_length, fax::kNcpiTextLength);
    out.bytes[0] = static_cast<UCHAR>(9 + idLength);
    zeq::WriteLe16(out.bytes + 1, static_cast<USHORT>(ncpi.rate));
    zeq::WriteLe16(out.bytes + 3, static_cast<USHORT>(ncpi.options));
    zeq::WriteLe16(out.bytes + 5, static_cast<USHORT>(ncpi.format));
    zeq::WriteLe16(out.bytes + 7, static_cast<USHORT>(ncpi.pages));
    out.bytes[9] = static_cast<UCHAR>(idLength);
    CopyBytes(out.bytes + 10, ncpi.remote_id, idLength);
    return out;
}

VOID IndicateWithNcpi(CipConnection& record, UCHAR command, BOOLEAN final, USHORT reasonB3 = 0) {
    const NcpiBytes ncpi = FaxNcpi(record.faxChannel, final);
    ToApplication(record, command, kCapi20Ind, Cip_NextMessageNumber(), record.ncci,
                  [&](CapiMessageState& s) {
                      s.ncpi = reinterpret_cast<const CapiStruct*>(ncpi.bytes);
                      s.reasonB3 = reasonB3;
                  });
}

VOID ConfirmConnectB3(CipConnection& record) {
    const Emulation& e = EmulationOf(record);
    ToApplication(record, kCapi20ConnectB3, kCapi20Conf, e.appB3Number, record.ncci,
                  [&](CapiMessageState& s) { s.info = e.appB3Info; });
    record.state = 12;
}

// ---- configurations

// A structure of the configuration at the cursor into the text field; FALSE past the end or
// beyond the bytes kept.
BOOLEAN ReadText(const UCHAR* body, ULONG length, ULONG* at, char* text, std::uint32_t* textLength) {
    if (*at >= length) {
        *textLength = 0;
        return TRUE;
    }
    const ULONG size = body[(*at)++];
    if (size > kStructMax || *at + size > length) {
        return FALSE;
    }
    CopyBytes(text, body + *at, size);
    *textLength = size;
    *at += size;
    return TRUE;
}

USHORT ReadB1(const CapiStruct* config, fax::FaxB1Config* b1) {
    uint32_t length = 0;
    const UCHAR* body = Capi20_StructBody(config, &length);
    *b1 = {};
    if (length == 0) {
        return 0;
    }
    if (length < 4) {
        return fax::kInfoB1NotSupported;
    }
    b1->max_rate = zeq::ReadLe16(body);
    b1->transmit_level = zeq::ReadLe16(body + 2);
    return 0;
}

USHORT ReadB3(const CapiStruct* config, fax::FaxB3Config* b3) {
    uint32_t length = 0;
    const UCHAR* body = Capi20_StructBody(config, &length);
    *b3 = {};
    if (length == 0) {
        return 0;
    }
    if (length <= 5) {
        return fax::kInfoB3NotSupported;
    }
    b3->options = zeq::ReadLe16(body);
    b3->format = zeq::ReadLe16(body + 2);
    ULONG at = 4;
    if (!ReadText(body, length, &at, b3->station_id, &b3->station_id_length) ||
        !ReadText(body, length, &at, b3->head_line, &b3->head_line_length)) {
        return fax::kInfoB3NotSupported;
    }
    return 0;
}

// Rebuilds the message with B1 1, B2 1 and B3 0 and no configurations.
VOID MakeTransparent(PUCHAR message, CapiMessageState& m) {
    m.bProtocol = 0;
    m.b1Protocol = kB1Transparent;
    m.b2Protocol = kB2Transparent;
    m.b3Protocol = kB3Transparent;
    m.b1Configuration = m.b2Configuration = m.b3Configuration = nullptr;
    UCHAR rebuilt[kCapi20LargestMessage + kCapi20HeaderSize];
    Capi20_BuildMessage(&m, rebuilt);
    CopyBytes(message, rebuilt, zeq::ReadLe16(rebuilt));
}

// ---- the fax channel

// The first fax channel no connection holds and no teardown still runs on.
ULONG FreeChannel() {
    for (ULONG channel = 0; channel < fax::kFaxChannels; ++channel) {
        if (RecordOfChannel(channel) == nullptr && fax::Fax_Context(channel) == nullptr) {
            return channel;
        }
    }
    return kCipNoFaxChannel;
}

VOID ReleaseChannel(CipConnection& record) {
    if (record.faxChannel == kCipNoFaxChannel) {
        return;
    }
    if (record.dtmfMode == kDtmfActive) {
        fax::Dtmf_Stop(static_cast<int>(record.faxChannel));
        record.dtmfMode = kDtmfPossible;
    }
    record.faxChannel = kCipNoFaxChannel;
}

VOID PumpTransmit(CipConnection& record);

// The access point's B3 connection is active: the fax channel opens on it.
VOID OpenFax(CipConnection& record) {
    Emulation& e = EmulationOf(record);
    const ULONG channel = record.faxChannel;
    record.faxState = kFaxOpen;
    record.apState = 16;
    const std::uint32_t block = std::min<std::uint32_t>(record.maxDataLength, fax::kMaxBlockSize);
    fax::Fax_OpenChannel(channel, e.b1, e.appB3, e.b3, block, record.outgoing != FALSE, 1);
    fax::Fax_SetDateTime(channel, Cip_Core().dateText);
    if (record.state == 12) {
        fax::Fax_SetB3Options(channel, e.ncpiOptions);
        PumpTransmit(record);
        PumpTransmit(record);
    }
}

// ---- data towards the access point

// Sends the octets as the core's own DATA_B3_REQ on the connection's NCCI.
VOID SendOwnBlock(const CipConnection& record, PUCHAR block, ULONG length, USHORT handle) {
    const uint32_t data = zeq::RegisterAddress(block);
    if (data == 0) {
        return;
    }
    ToAccessPoint(record, kCapi20DataB3, kCapi20Req, Cip_NextMessageNumber(), record.ncci,
                  [&](CapiMessageState& s) {
                      s.data = data;
                      s.dataLength = static_cast<uint16_t>(length);
                      s.dataHandle = handle;
                  });
    zeq::ReleaseHandle(data);
}

VOID PumpDtmf(CipConnection& record) {
    if (record.dtmfMode != kDtmfActive || record.ncci == kCipNone) {
        return;
    }
    Emulation& e = EmulationOf(record);
    const ULONG room = std::min<ULONG>(record.maxDataLength, kCapi20LargestMessage);
    UCHAR block[kCapi20LargestMessage];
    while (Outstanding(record) < kMaxDtmfOutstanding) {
        ULONG filled = 0;
        while (room - filled >= kDtmfPiece) {
            const size_t made = fax::Dtmf_Generate(static_cast<int>(record.faxChannel),
                                                   block + filled, kDtmfPiece);
            filled += static_cast<ULONG>(made);
            if (made < kDtmfPiece) {
                break;
            }
        }
        if (filled == 0) {
            return;
        }
        SendOwnBlock(record, block, filled, kDtmfHandle);
        ++e.dtmfBlocks;
    }
}

VOID PumpTransmit(CipConnection& record) {
    PumpDtmf(record);
    Emulation& e = EmulationOf(record);
    if (record.faxState < kFaxOpen || record.faxState > kFaxStopping) {
        return;
    }
    UCHAR block[kSampleBlock];
    while (Cip_Core().overflow.IsEmpty() && Outstanding(record) < kMaxOutstanding &&
           e.sampleBlocks < kMaxSampleBlocks) {
        fax::Fax_TransmitSamples(record.faxChannel, block, sizeof block);
        SendOwnBlock(record, block, sizeof block, kCipEmulationHandle);
        ++e.sampleBlocks;
    }
}

// ---- receive slots

VOID DeliverSlot(CipConnection& record, ULONG length) {
    Emulation& e = EmulationOf(record);
    if (e.receiveSlot == kNoSlot) {
        return;
    }
    CipReceiveSlot& slot = record.receive[e.receiveSlot];
    if (length == 0) {
        slot.inUse = FALSE;
    } else {
        ToApplication(record, kCapi20DataB3, kCapi20Ind, Cip_NextMessageNumber(), record.ncci,
                      [&](CapiMessageState& s) {
                          s.data = slot.blockHandle;
                          s.dataLength = static_cast<uint16_t>(length);
                          s.dataHandle = static_cast<uint16_t>(e.receiveSlot);
                      });
    }
    e.receiveSlot = kNoSlot;
}

// The engine's buffer goes to the application with what it holds (at a page's end and at the
// session's).
VOID DeliverReceiveBuffer(CipConnection& record) {
    if (record.faxChannel != kCipNoFaxChannel) {
        DeliverSlot(record, fax::Fax_TakeReceiveBuffer(record.faxChannel));
    }
}

// Blocks the transmitter still holds or that wait for it are confirmed: the one in use as taken,
// the others as not sent.
VOID ConfirmWaitingBlocks(CipConnection& record) {
    Emulation& e = EmulationOf(record);
    if (e.inUse != nullptr) {
        Cip_AnswerRequest(e.inUse->bytes, 0);
        CipQueue::Free(e.inUse);
        e.inUse = nullptr;
    }
    while (CipQueued* entry = record.waiting.PopFront()) {
        Cip_AnswerRequest(entry->bytes, kCipEmulationInfoWrongState);
        CipQueue::Free(entry);
    }
}

// ---- application messages

BOOLEAN OnConnectB3Req(CipConnection& record, const CapiMessageState& m) {
    Emulation& e = EmulationOf(record);
    const PUCHAR message = const_cast<PUCHAR>(m.message);
    if (record.state != 6) {
        Cip_AnswerRequest(message, kCipEmulationInfoWrongState);
        return FALSE;
    }
    Cip_AssignChannel(record);
    USHORT info = record.faxChannel == kCipNoFaxChannel ? kInfoNoFaxResources : 0;
    if (e.apRefused) {
        info = kCipEmulationInfoWrongState;
    }
    uint32_t ncpiLength = 0;
    const UCHAR* ncpi = Capi20_StructBody(m.ncpi, &ncpiLength);
    if (info == 0 && e.appB3 == kFaxG3Extended) {
        e.ncpiOptions = ncpiLength >= 2 ? zeq::ReadLe16(ncpi) : 0;
    } else if (info == 0 && ncpiLength != 0) {
        info = kInfoNcpiIgnored;
    }
    if (info > kInfoNcpiIgnored) {
        Cip_AnswerRequest(message, info);
        return FALSE;
    }
    e.appB3Number = m.messageNumber;
    e.appB3Info = info;
    record.state = 11;
    if (record.apState >= 12 && record.apState <= 16) {
        ConfirmConnectB3(record);
    }
    if (record.apState == 16 && record.faxState == kFaxOpen) {
        fax::Fax_SetB3Options(record.faxChannel, e.ncpiOptions);
        PumpTransmit(record);
        PumpTransmit(record);
    }
    return FALSE;
}

BOOLEAN OnConnectB3Resp(CipConnection& record, const CapiMessageState& m) {
    if (record.state != 13) {
        return FALSE;
    }
    if (m.reject != 0) {
        record.state = 17;
        ToAccessPoint(record, kCapi20DisconnectB3, kCapi20Req, Cip_NextMessageNumber(), record.ncci);
        record.apState = 17;
        return FALSE;
    }
    record.state = 15;
    IndicateWithNcpi(record, kCapi20ConnectB3Active, FALSE);
    return FALSE;
}

BOOLEAN OnDataB3Req(CipConnection& record, const CapiMessageState& m) {
    const PUCHAR message = const_cast<PUCHAR>(m.message);
    switch (record.faxState) {
        case kFaxConnected:
            if (CipQueued* entry = CipQueue::Make(message, zeq::ReadLe16(message), 0)) {
                record.waiting.PushBack(entry);
            } else {
                Cip_AnswerRequest(message, kCipInfoBusy);
            }
            return FALSE;
        case kFaxStopping:
        case kFaxEnding:
            Cip_AnswerRequest(message, 0);
            return FALSE;
        default:
            Cip_AnswerRequest(message, kCipEmulationInfoWrongState);
            return FALSE;
    }
}

BOOLEAN OnDataB3Resp(CipConnection& record, const CapiMessageState& m) {
    const USHORT n = zeq::ReadLe16(m.message + kCipEmulationConfHandleAt);
    if (n < kCipDataSlots && static_cast<LONG>(n) != EmulationOf(record).receiveSlot) {
        record.receive[n].inUse = FALSE;
    }
    return FALSE;
}

BOOLEAN OnDisconnectB3Req(CipConnection& record, const CapiMessageState& m) {
    const PUCHAR message = const_cast<PUCHAR>(m.message);
    if (record.faxState == kFaxOpen || record.faxState == kFaxConnected) {
        Cip_AnswerRequest(message, 0);
        fax::Fax_RequestStop(record.faxChannel);
        record.faxState = kFaxStopping;
        return FALSE;
    }
    if (record.faxState >= kFaxStopping) {
        Cip_AnswerRequest(message, 0);
        return FALSE;
    }
    // No fax yet on the access point's B3 connection: it ends there.
    Cip_AnswerRequest(message, 0);
    if (record.apState >= 12 && record.apState <= 16) {
        ToAccessPoint(record, kCapi20DisconnectB3, kCapi20Req, Cip_NextMessageNumber(), record.ncci);
        record.apState = 17;
    }
    return FALSE;
}

// DTMF's FACILITY_CONF: the info and the DTMF information as a structure of 2 bytes.
VOID ConfirmDtmf(const CipConnection& record, const CapiMessageState& m, USHORT info, USHORT dtmfInfo) {
    UCHAR parameter[3] = {2, 0, 0};
    zeq::WriteLe16(parameter + 1, dtmfInfo);
    ToApplication(record, kCapi20Facility, kCapi20Conf, m.messageNumber, m.address,
                  [&](CapiMessageState& s) {
                      s.info = info;
                      s.facilitySelector = kCipEmulationSelectorDtmf;
                      s.facilityConfirmationParameter = reinterpret_cast<const CapiStruct*>(parameter);
                  });
}

BOOLEAN OnDtmfRequest(CipConnection& record, const CapiMessageState& m) {
    if (record.dtmfMode != kDtmfActive) {
        ConfirmDtmf(record, m, kCipEmulationInfoWrongState, kDtmfInfoOk);
        return FALSE;
    }
    uint32_t length = 0;
    const UCHAR* p = Capi20_StructBody(m.facilityRequestParameter, &length);
    const USHORT function = length >= 2 ? zeq::ReadLe16(p) : 0;
    const int channel = static_cast<int>(record.faxChannel);
    switch (function) {
        case kDtmfListen:
        case kDtmfStopListening:
            fax::Dtmf_SetListen(channel, function == kDtmfListen);
            ConfirmDtmf(record, m, 0, kDtmfInfoOk);
            return FALSE;
        case kDtmfSend: {
            const USHORT tone = length >= 4 ? zeq::ReadLe16(p + 2) : 0;
            const USHORT gap = length >= 6 ? zeq::ReadLe16(p + 4) : 0;
            const ULONG digits = length >= 7 ? std::min<ULONG>(p[6], length - 7) : 0;
            if (digits == 0) {
                ConfirmDtmf(record, m, kInfoIllegalCoding, kDtmfInfoNoDigits);
                return FALSE;
            }
            const int result = fax::Dtmf_SendDigits(channel, tone, gap,
                                                    reinterpret_cast<const char*>(p + 7), digits);
            ConfirmDtmf(record, m, 0, result == 0 ? kDtmfInfoOk : kDtmfInfoBadDigit);
            PumpDtmf(record);
            return FALSE;
        }
        default:
            return TRUE;
    }
}

BOOLEAN FromApplication(CipConnection& record, const CapiMessageState& m) {
    switch (m.command) {
        case kCapi20ConnectB3:
            return m.subcommand == kCapi20Req ? OnConnectB3Req(record, m) : OnConnectB3Resp(record, m);
        case kCapi20DataB3:
            return m.subcommand == kCapi20Req ? OnDataB3Req(record, m) : OnDataB3Resp(record, m);
        case kCapi20DisconnectB3:
            return OnDisconnectB3Req(record, m);
        case kCapi20Facility:
            return OnDtmfRequest(record, m);
        default:
            return TRUE;
    }
}

// ---- access-point messages

BOOLEAN OnConnectActiveInd(CipConnection& record, PUCHAR message) {
    Cip_AssignChannel(record);
    AnswerAccessPoint(record, message);
    // The access point's transparent B3 connection is the core's to ask for.
    if (record.faxChannel != kCipNoFaxChannel) {
        record.b3MessageNumber = Cip_NextMessageNumber();
        ToAccessPoint(record, kCapi20ConnectB3, kCapi20Req, record.b3MessageNumber, record.plci);
        record.apState = 11;
    } else {
        record.apState = 6;
    }
    return TRUE;
}

BOOLEAN OnConnectB3Conf(CipConnection& record, const CapiMessageState& m) {
    Emulation& e = EmulationOf(record);
    if (m.info <= kInfoNcpiIgnored) {
        record.apState = 12;
        Cip_PrepareReceiveSlots(record);
        if (record.state == 11) {
            ConfirmConnectB3(record);
        }
        return FALSE;
    }
    e.apRefused = TRUE;
    record.ncci = kCipNone;
    record.apState = 6;
    if (record.state == 11) {
        Cip_AnswerRequest(m.message, kCipEmulationInfoWrongState);
        record.state = 6;
    }
    return FALSE;
}

BOOLEAN OnConnectB3Ind(CipConnection& record, PUCHAR message) {
    if (record.apState == 11) {  // crossing the core's own request: answered, its CONF follows
        ToAccessPoint(record, kCapi20ConnectB3, kCapi20Resp, zeq::ReadLe16(message + 6),
                      zeq::ReadLe32(message + 8));
        return FALSE;
    }
    Cip_AssignChannel(record);
    if (record.faxChannel == kCipNoFaxChannel) {
        AnswerAccessPoint(record, message);  // refused: no fax channel is free
        record.ncci = kCipNone;
        record.apState = 6;
        return FALSE;
    }
    ToAccessPoint(record, kCapi20ConnectB3, kCapi20Resp, zeq::ReadLe16(message + 6), record.ncci);
    record.apState = 14;
    Cip_PrepareReceiveSlots(record);
    if (record.state == 11) {
        ConfirmConnectB3(record);
    }
    return FALSE;
}

BOOLEAN OnConnectB3ActiveInd(CipConnection& record, PUCHAR message) {
    ToAccessPoint(record, kCapi20ConnectB3Active, kCapi20Resp, zeq::ReadLe16(message + 6), record.ncci);
    OpenFax(record);
    return FALSE;
}

VOID ReceiveSamples(CipConnection& record, const UCHAR* data, ULONG length) {
    const ULONG piece = std::min<ULONG>(record.maxDataLength, kMaxReceivePiece);
    for (ULONG at = 0; at < length; at += piece) {
        fax::Fax_ReceiveSamples(record.faxChannel, data + at, std::min(piece, length - at));
    }
}

BOOLEAN OnDataB3Ind(CipConnection& record, PUCHAR message) {
    const UCHAR* data = message + zeq::ReadLe16(message);
    const ULONG length = zeq::ReadLe16(message + kCipEmulationDataLengthAt);
    if (record.faxState >= kFaxOpen && record.faxState <= kFaxStopping) {
        ReceiveSamples(record, data, length);
    }
    Cip_DetectDtmf(record, data, length);
    AnswerAccessPoint(record, message);
    if (record.faxState != kFaxEnding) {
        PumpTransmit(record);
    }
    return FALSE;
}

BOOLEAN OnDataB3Conf(CipConnection& record, const CapiMessageState& m) {
    Emulation& e = EmulationOf(record);
    const USHORT handle = zeq::ReadLe16(m.message + kCipEmulationConfHandleAt);
    ULONG& count = handle == kDtmfHandle ? e.dtmfBlocks : e.sampleBlocks;
    if (count > 0) {
        --count;
    }
    PumpTransmit(record);
    return FALSE;
}

// The access point's B3 connection ended: the application hears the fax's end and its status.
BOOLEAN OnDisconnectB3Ind(CipConnection& record, PUCHAR message) {
    AnswerAccessPoint(record, message);
    if (record.faxState < kFaxOpen || record.faxChannel == kCipNoFaxChannel) {
        // No fax ran: the access point's indication is the application's.
        ConfirmWaitingBlocks(record);
        Cip_ReleaseReceiveSlots(record);
        ReleaseChannel(record);
        record.state = record.apState = 19;
        zeq::WriteLe16(message + 2, record.localApplId);
        return TRUE;
    }
    DeliverReceiveBuffer(record);
    ConfirmWaitingBlocks(record);
    ULONG reason = 0;
    const NcpiBytes ncpi = FaxNcpi(record.faxChannel, TRUE, &reason);
    fax::Fax_AbortChannel(record.faxChannel);
    ReleaseChannel(record);
    // The received blocks stay the application's until its DISCONNECT_B3_RESP: the last page's
    // data comes just before this indication.
    EmulationOf(record).endWhenDrained = FALSE;
    record.faxState = kFaxRequested;
    record.state = record.apState = 19;
    // A fax that ended well reports 0: 0x3300 is no CAPI reason.
    const USHORT reasonB3 = reason == 0 ? 0 : static_cast<USHORT>(kReasonFaxBase + reason);
    ToApplication(record, kCapi20DisconnectB3, kCapi20Ind, Cip_NextMessageNumber(), record.ncci,
                  [&](CapiMessageState& s) {
                      s.reasonB3 = reasonB3;
                      s.ncpi = reinterpret_cast<const CapiStruct*>(ncpi.bytes);
                  });
    return FALSE;
}

BOOLEAN FromAccessPoint(CipConnection& record, PUCHAR message, const CapiMessageState& m) {
    switch (m.command << 8 | m.subcommand) {
        case kCapi20ConnectActive << 8 | kCapi20Ind:
            return OnConnectActiveInd(record, message);
        case kCapi20ConnectB3 << 8 | kCapi20Conf:
            return OnConnectB3Conf(record, m);
        case kCapi20ConnectB3 << 8 | kCapi20Ind:
            return OnConnectB3Ind(record, message);
        case kCapi20ConnectB3Active << 8 | kCapi20Ind:
            return OnConnectB3ActiveInd(record, message);
        case kCapi20DataB3 << 8 | kCapi20Ind:
            return OnDataB3Ind(record, message);
        case kCapi20DataB3 << 8 | kCapi20Conf:
            return OnDataB3Conf(record, m);
        case kCapi20DisconnectB3 << 8 | kCapi20Ind:
            return OnDisconnectB3Ind(record, message);
        default:
            return TRUE;
    }
}

// A fax whose session ended and whose samples are out ends its B3 connection at the access point.
VOID EndWhenDrained(CipConnection& record) {
    Emulation& e = EmulationOf(record);
    if (!e.endWhenDrained || e.sampleBlocks + e.dtmfBlocks != 0 ||
        fax::Fax_ReceivedPending(record.faxChannel)) {
        return;
    }
    if (record.apState != 9 && record.apState != 17 && record.apState != 19) {
        return;
    }
    e.endWhenDrained = FALSE;
    DeliverReceiveBuffer(record);
    if (record.apState == 17) {
        ToAccessPoint(record, kCapi20DisconnectB3, kCapi20Req, Cip_NextMessageNumber(), record.ncci);
    }
}

// One run of the pump over the channels in use.
VOID PumpChannels() {
    for (ULONG channel = 0; channel < fax::kFaxChannels; ++channel) {
        if (g_channelOwner[channel] == nullptr || fax::Fax_CountTeardown(channel)) {
            continue;
        }
        CipConnection* record = RecordOfChannel(channel);
        if (record == nullptr) {
            if (g_channelOwner[channel]->faxChannel != channel && fax::Fax_Context(channel) == nullptr) {
                g_channelOwner[channel] = nullptr;
            }
            continue;
        }
        if (record->faxState >= kFaxOpen && record->faxState <= kFaxStopping) {
            for (ULONG step = 0; step < kStepsPerRun; ++step) {
                fax::Fax_Step(channel);
                fax::Fax_MoveReceived(channel);
                if (fax::Fax_PageFinished(channel)) {
                    DeliverReceiveBuffer(*record);
                }
            }
        }
        EndWhenDrained(*record);
    }
}

}  // namespace

BOOLEAN Cip_CheckFaxData(CipConnection& record, const CapiMessageState& message) {
    const CipApController* controller = ControllerOf(message.address);
    if (!IsFax(message.b1Protocol, message.b2Protocol, message.b3Protocol) ||
        (controller != nullptr && controller->doesFax) || record.maxDataLength >= kSampleBlock) {
        return FALSE;
    }
    Cip_EndCallLocally(record, message, kReasonUnusable);
    return TRUE;
}

USHORT Cip_RewriteFaxProtocols(CipConnection& record, PUCHAR message) {
    CapiMessageState m;
    Capi20_ParseMessage(&m, message);
    const ULONG address = m.command == kCapi20Connect && m.subcommand == kCapi20Req ? m.address
                                                                                     : record.plci;
    const CipApController* controller = ControllerOf(address);
    if (!IsFax(m.b1Protocol, m.b2Protocol, m.b3Protocol) ||
        (controller != nullptr && controller->doesFax)) {
        return 0;
    }
    Emulation& e = EmulationOf(record);
    e = Emulation{};
    if (const USHORT info = ReadB1(m.b1Configuration, &e.b1)) {
        return info;
    }
    if (const USHORT info = ReadB3(m.b3Configuration, &e.b3)) {
        return info;
    }
    if (const std::uint32_t info = fax::Fax_CheckConfig(e.b1, m.b3Protocol, e.b3)) {
        return static_cast<USHORT>(info);
    }
    e.appB3 = m.b3Protocol;
    record.faxState = kFaxRequested;
    MakeTransparent(message, m);
    return 0;
}

VOID Cip_MarkDtmf(CipConnection& record, ULONG address) {
    const CipApController* controller = ControllerOf(address);
    if (record.faxState == kFaxNone) {
        EmulationOf(record) = Emulation{};
    }
    const BOOLEAN tones = record.b1 == 1 || record.b1 == kFaxG3 || record.b1 == 6;
    if (tones && (controller == nullptr || !controller->doesDtmf)) {
        record.dtmfMode = kDtmfPossible;
    }
}

VOID Cip_AssignChannel(CipConnection& record) {
    if (record.faxChannel != kCipNoFaxChannel ||
        (record.faxState == kFaxNone && record.dtmfMode != kDtmfPossible)) {
        return;
    }
    record.faxChannel = FreeChannel();
    if (record.faxChannel != kCipNoFaxChannel) {
        g_channelOwner[record.faxChannel] = &record;
    }
    if (record.faxChannel != kCipNoFaxChannel && record.dtmfMode == kDtmfPossible) {
        fax::Dtmf_Start(static_cast<int>(record.faxChannel),
                        std::min<size_t>(record.maxDataLength, kDtmfPiece), kDtmfPiece, 1);
        record.dtmfMode = kDtmfActive;
    }
}

VOID Cip_StopEmulation(CipConnection& record) {
    if (record.faxState == kFaxNone && record.dtmfMode == kDtmfOff) {
        return;
    }
    Emulation& e = EmulationOf(record);
    if (record.faxState >= kFaxOpen && record.faxChannel != kCipNoFaxChannel) {
        fax::Fax_AbortChannel(record.faxChannel);
        record.faxState = kFaxRequested;
    }
    e.endWhenDrained = FALSE;
    e.receiveSlot = kNoSlot;
    e.sampleBlocks = e.dtmfBlocks = 0;
    ConfirmWaitingBlocks(record);
    ReleaseChannel(record);
}

BOOLEAN Cip_Emulate(CipConnection& record, PUCHAR message, BOOLEAN fromAccessPoint) {
    CapiMessageState m;
    Capi20_ParseMessage(&m, message);
    return fromAccessPoint ? FromAccessPoint(record, message, m) : FromApplication(record, m);
}

VOID Cip_DetectDtmf(CipConnection& record, const UCHAR* data, ULONG length) {
    if (record.dtmfMode != kDtmfActive) {
        return;
    }
    for (ULONG at = 0; at < length; at += kDtmfPiece) {
        fax::Dtmf_Detect(static_cast<int>(record.faxChannel), data + at,
                         std::min(kDtmfPiece, length - at));
    }
}

VOID Cip_PumpChannels(ULONG runs) {
    for (ULONG run = 0; run < runs; ++run) {
        if (std::all_of(std::begin(g_channelOwner), std::end(g_channelOwner),
                        [](const CipConnection* owner) { return owner == nullptr; })) {
            return;  // no channel in use
        }
        PumpChannels();
    }
}

VOID Cip_InitEmulation() {
    fax::Fax_Init();
    fax::Dtmf_Init();
    for (Emulation& e : g_emulation) {
        e = Emulation{};
    }
    for (CipConnection*& owner : g_channelOwner) {
        owner = nullptr;
    }
}

VOID Cip_ShutdownEmulation() {
    for (ULONG channel = 0; channel < fax::kFaxChannels; ++channel) {
        fax::Fax_FreeChannel(channel);
    }
    for (Emulation& e : g_emulation) {
        if (e.inUse != nullptr) {
            CipQueue::Free(e.inUse);
        }
        e = Emulation{};
    }
}

// ---- the engines' calls

void Cip_FaxConnected(unsigned channel) {
    CipConnection* record = RecordOfChannel(channel);
    if (record == nullptr || record->apState != 16 || record->faxState != kFaxOpen) {
        return;
    }
    record->faxState = kFaxConnected;
    if (record->state == 5 || record->state == 6) {
        record->state = 13;
        IndicateWithNcpi(*record, kCapi20ConnectB3, FALSE);
    } else if (record->state == 12) {
        record->state = 15;
        IndicateWithNcpi(*record, kCapi20ConnectB3Active, FALSE);
    }
}

void Cip_FaxEnded(unsigned channel) {
    CipConnection* record = RecordOfChannel(channel);
    if (record == nullptr || record->faxState < kFaxOpen || record->faxState > kFaxStopping) {
        return;
    }
    record->faxState = kFaxEnding;
    record->apState = 17;
    EmulationOf(*record).endWhenDrained = TRUE;
}

const std::uint8_t* Cip_NextTransmitBlock(unsigned channel, std::uint32_t* length) {
    *length = 0;
    CipConnection* record = RecordOfChannel(channel);
    if (record == nullptr || record->apState != 16 || record->faxState == kFaxNone) {
        return nullptr;
    }
    Emulation& e = EmulationOf(*record);
    if (e.inUse != nullptr) {
        Cip_AnswerRequest(e.inUse->bytes, 0);
        CipQueue::Free(e.inUse);
        e.inUse = nullptr;
    }
    e.inUse = record->waiting.PopFront();
    if (e.inUse == nullptr) {
        return nullptr;
    }
    const auto* data = static_cast<const std::uint8_t*>(
        zeq::ResolveHandle(zeq::ReadLe32(e.inUse->bytes + kCipEmulationDataAt)));
    *length = data != nullptr ? zeq::ReadLe16(e.inUse->bytes + kCipEmulationDataLengthAt) : 0;
    return data;
}

std::uint8_t* Cip_NextReceiveBuffer(unsigned channel, std::uint32_t* size) {
    *size = 0;
    CipConnection* record = RecordOfChannel(channel);
    if (record == nullptr) {
        return nullptr;
    }
    DeliverSlot(*record, record->maxDataLength);
    for (ULONG n = 0; n < kCipDataSlots; ++n) {
        CipReceiveSlot& slot = record->receive[n];
        if (!slot.inUse && slot.block != nullptr) {
            slot.inUse = TRUE;
            EmulationOf(*record).receiveSlot = static_cast<LONG>(n);
            *size = record->maxDataLength;
            return slot.block;
        }
    }
    return nullptr;
}

void Cip_DtmfReceived(int channel, char digit) {
    CipConnection* record = RecordOfChannel(static_cast<ULONG>(channel));
    if (record == nullptr || record->dtmfMode != kDtmfActive) {
        return;
    }
    const UCHAR parameter[2] = {1, static_cast<UCHAR>(digit)};
    const ULONG address = record->ncci != kCipNone ? record->ncci : record->plci;
    ToApplication(*record, kCapi20Facility, kCapi20Ind, Cip_NextMessageNumber(), address,
                  [&](CapiMessageState& s) {
                      s.facilitySelector = kCipEmulationSelectorDtmf;
                      s.facilityIndicationParameter = reinterpret_cast<const CapiStruct*>(parameter);
                  });
}
