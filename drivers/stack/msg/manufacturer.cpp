// BT_MANUFACTURER_REQ: the maker's controller query and its flash and parameter-block service.
#include <cstring>

#include "drivers/stack/fw/fw_loader.h"
#include "drivers/stack/fw/fw_params.h"
#include "drivers/stack/hm/hm_base.h"
#include "drivers/stack/hm/maker_ids.h"
#include "drivers/stack/msg/btmsg.h"
#include "drivers/stack/msg/btmsg_builders.h"
#include "drivers/stack/msg/msg_interface.h"
#include "drivers/stack/stack_variant.h"
#include "os/StackInterface.h"
#include "platform/base/byteorder.h"

namespace {

inline constexpr uint32_t kFunctionFlash = 11;
inline constexpr uint32_t kFunctionQuery = 96;
inline constexpr uint32_t kCodeProbe = 6;
inline constexpr uint32_t kCodeService = 7;
inline constexpr uint32_t kLastChunk = 0xFFFFFFFF;

enum Operation : uint32_t {
    kOpVersion = 1,
    kOpImageChunk = 2,
    kOpReadParams = 3,
    kOpWriteParams = 4,
    kOpScheduleQuery = 5,
};

// What an indication after a completion repeats of its request.
struct ManuRequest {
    uint16_t ApplID;
    uint16_t MessageNumber;
    uint32_t Controller;
    uint32_t ManuID;
    uint32_t Class;
    uint32_t Function;
};

// The image being received in chunks.
struct ImageReception {
    PUCHAR Buffer = nullptr;
    ULONG Size = 0;
    ULONG Fill = 0;
    ULONG LastOffset = 0;
    bool Started = false;
};

// The parameter records of the write in progress and how they merge.
struct PendingWrite {
    FwParamRecord* Records = nullptr;
    ULONG Mode = 0;
    bool Busy = false;
};

ImageReception g_image;
PendingWrite g_write;

// A bounded reader over ManuData's contents.
class Cursor {
public:
    Cursor(const uint8_t* data, uint32_t length) : m_data(data), m_left(length) {}
    uint32_t Left() const { return m_left; }
    bool U32(uint32_t* value) {
        if (m_left < 4) {
            return false;
        }
        *value = zeq::ReadLe32(m_data);
        Skip(4);
        return true;
    }
    // A CapiStruct (one-byte or 0xFF form) lying wholly inside: its contents.
    bool Struct(const uint8_t** contents, uint32_t* length) {
        if (m_left < 1) {
            return false;
        }
        uint32_t header = 1;
        *length = m_data[0];
        if (m_data[0] == 0xFF) {
            if (m_left < 3) {
                return false;
            }
            header = 3;
            *length = zeq::ReadLe16(m_data + 1);
        }
        if (m_left - header < *length) {
            return false;
        }
        *contents = m_data + header;
        Skip(header + *length);
        return true;
    }

private:
    void Skip(uint32_t count) {
        m_data += count;
        m_left -= count;
    }
    const uint8_t* m_data;
    uint32_t m_left;
};

// Builds a ManuData structure in the one-byte or the three-byte length form.
class ManuDataWriter {
public:
    explicit ManuDataWriter(bool threeByteForm) : m_header(threeByteForm ? 3 : 1) {}
    void U32(uint32_t value) {
        if (Room(4)) {
            zeq::WriteLe32(m_bytes + m_header + m_length, value);
            m_length += 4;
        }
    }
    void Bytes(const void* data, uint32_t length) {
        if (Room(length)) {
            std::memcpy(m_bytes + m_header + m_length, data, length);
            m_length += length;
        }
    }
    // Opens a nested structure; CloseStruct writes its length.
    uint32_t OpenStruct(bool threeByteForm) {
        const uint32_t at = m_length;
        const uint8_t header[3] = {threeByteForm ? uint8_t{0xFF} : uint8_t{0}, 0, 0};
        Bytes(header, threeByteForm ? 3 : 1);
        return at;
    }
    void CloseStruct(uint32_t at) {
        uint8_t* header = m_bytes + m_header + at;
        const uint32_t headerSize = header[0] == 0xFF ? 3 : 1;
        const uint32_t length = m_length - at - headerSize;
        if (headerSize == 3) {
            zeq::WriteLe16(header + 1, static_cast<uint16_t>(length));
        } else {
            header[0] = static_cast<uint8_t>(length);
        }
    }
    // The structure, or null when its contents did not fit.
    BtStruct Finish() {
        if (m_overflow || (m_header == 1 && m_length > 254)) {
            return nullptr;
        }
        if (m_header == 3) {
            m_bytes[0] = 0xFF;
            zeq::WriteLe16(m_bytes + 1, static_cast<uint16_t>(m_length));
        } else {
            m_bytes[0] = static_cast<uint8_t>(m_length);
        }
        return m_bytes;
    }

private:
    bool Room(uint32_t length) {
        m_overflow = m_overflow || m_header + m_length + length > sizeof(m_bytes);
        return !m_overflow;
    }
    uint8_t m_bytes[2048] = {};
    uint32_t m_header;
    uint32_t m_length = 0;
    bool m_overflow = false;
};

void SendConf(const BtMsgRecord* request, BtStruct manuData) {
    BtMsgRecord answer;
    const BtManufacturerParams& p = request->Manufacturer;
    BtMsg_MANUFACTURER_CONF(&answer, request->ApplID, request->MessageNumber, request->Address,
                            p.ManuID, p.Class, p.Function, manuData);
    Bt_SendToApplication(&answer);
}

// A copy of what the indication of a later completion repeats; null without memory.
ManuRequest* CopyRequest(const BtMsgRecord* request) {
    auto* copy = static_cast<ManuRequest*>(Bt_PoolAlloc(sizeof(ManuRequest)));
    if (copy != nullptr) {
        const BtManufacturerParams& p = request->Manufacturer;
        *copy = {request->ApplID, request->MessageNumber, request->Address, p.ManuID, p.Class,
                 p.Function};
    }
    return copy;
}

// Sends the completion's indication and frees the copy (a null copy sends nothing).
void SendInd(ULONG_PTR user, ManuDataWriter& data) {
    auto* request = reinterpret_cast<ManuRequest*>(user);
    if (request == nullptr) {
        return;
    }
    BtMsgRecord answer;
    BtMsg_MANUFACTURER_IND(&answer, request->ApplID, request->MessageNumber, request->Controller,
                           request->ManuID, request->Class, request->Function, data.Finish());
    Bt_SendToApplication(&answer);
    FreeBuffer(request);
}

void SendResultInd(ULONG_PTR user, uint32_t operation, ULONG result) {
    ManuDataWriter data(false);
    data.U32(kCodeService);
    data.U32(operation);
    data.U32(result);
    SendInd(user, data);
}

// Starts an operation that completes later: its start result. Without memory for the copy the
// operation still runs, and no indication follows.
template <typename Start>
ULONG StartWithCopy(const BtMsgRecord* request, Start start) {
    ManuRequest* copy = CopyRequest(request);
    const ULONG result = start(reinterpret_cast<ULONG_PTR>(copy));
    if (result != kFwOk) {
        FreeBuffer(copy);
    }
    return result;
}

// ---- Operation 2: image chunks

void OnFlashed(ULONG result, ULONG_PTR user) { SendResultInd(user, kOpImageChunk, result); }

ULONG Append(const uint8_t* data, uint32_t length) {
    if (length > g_image.Size - g_image.Fill) {
        return kFwMalformed;
    }
    std::memcpy(g_image.Buffer + g_image.Fill, data, length);
    g_image.Fill += length;
    return kFwOk;
}

ULONG ImageChunk(const BtMsgRecord* request, Cursor& in) {
    uint32_t offset = 0;
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    if (!in.U32(&offset) || !in.Struct(&data, &length)) {
        return kFwMalformed;
    }
    if (offset == 0) {
        g_image.Size = Fw_GetImageBuffer(&g_image.Buffer);
        g_image.Started = g_image.Size != 0;
        g_image.Fill = 0;
        g_image.LastOffset = 0;
        return g_image.Started ? Append(data, length) : kFwNotReady;
    }
    if (!g_image.Started) {
        return kFwNotReady;
    }
    if (offset == kLastChunk) {
        const ULONG appended = Append(data, length);
        if (appended != kFwOk) {
            return appended;
        }
        g_image.Started = false;
        return StartWithCopy(request, [](ULONG_PTR user) { return Fw_StartFlashUpdate(OnFlashed, user); });
    }
    // A chunk repeated or out of order would corrupt the image.
    if (offset <= g_image.LastOffset) {
        return kFwMalformed;
    }
    const ULONG appended = Append(data, length);
    if (appended == kFwOk) {
        g_image.LastOffset = offset;
    }
    return appended;
}

// ---- Operation 3: reading the parameter block

void OnParamsRead(ULONG result, FwParamRecord* list, ULONG_PTR user) {
    ManuDataWriter data(true);
    data.U32(kCodeService);
    data.U32(kOpReadParams);
    data.U32(result);
    if (result == kFwOk) {
        const uint32_t records = data.OpenStruct(true);
        for (uint32_t tag = 1; tag <= 254; ++tag) {
            const FwParamRecord* record = Fw_FindParamRecord(list, static_cast<UCHAR>(tag));
            if (record != nullptr && record->length != 0) {
                const uint32_t entry = data.OpenStruct(false);
                data.Bytes(&record->tag, 1);
                data.Bytes(record->data, record->length);
                data.CloseStruct(entry);
            }
        }
        data.CloseStruct(records);
    }
    Fw_FreeParamRecords(list);
    SendInd(user, data);
}

// ---- Operation 4: writing parameter records

void EndWrite(ULONG_PTR user, ULONG result) {
    Fw_FreeParamRecords(g_write.Records);
    g_write = PendingWrite{};
    SendResultInd(user, kOpWriteParams, result);
}

void OnParamsWritten(ULONG result, ULONG_PTR user) { EndWrite(user, result); }

void OnWriteRead(ULONG result, FwParamRecord* list, ULONG_PTR user) {
    if (result == kFwMalformed) {
        result = kFwOk;  // no valid block yet: the records go into an empty one
    }
    for (const FwParamRecord* record = g_write.Records; result == kFwOk && record != nullptr;
         record = record->next) {
        if (record->tag >= 1 && record->tag <= 254) {
            result = Fw_MergeParamRecord(&list, record->tag, record->data, record->length,
                                         g_write.Mode);
        }
    }
    if (result == kFwOk) {
        result = Fw_WriteParameterBlock(list, OnParamsWritten, user);
    }
    Fw_FreeParamRecords(list);
    if (result != kFwOk) {
        EndWrite(user, result);
    }
}

// Collects the request's records: kFwOk, or kFwMalformed / kFwNoMemory (nothing kept).
ULONG CollectRecords(Cursor& in) {
    FwParamRecord* records = nullptr;
    ULONG result = kFwOk;
    while (result == kFwOk && in.Left() != 0) {
        const uint8_t* entry = nullptr;
        uint32_t length = 0;
        if (!in.Struct(&entry, &length) || length == 0 || length - 1 > 255) {
            result = kFwMalformed;
            break;
        }
        result = Fw_MergeParamRecord(&records, entry[0], entry + 1,
                                     static_cast<UCHAR>(length - 1), kFwMergeReplace);
    }
    if (result != kFwOk) {
        Fw_FreeParamRecords(records);
        return result;
    }
    g_write.Records = records;
    return kFwOk;
}

ULONG WriteParams(const BtMsgRecord* request, Cursor& in) {
    if (g_write.Busy) {
        return kFwNotReady;
    }
    uint32_t mode = 0;
    if (!in.U32(&mode)) {
        return kFwMalformed;
    }
    const ULONG collected = CollectRecords(in);
    if (collected != kFwOk) {
        return collected;
    }
    g_write.Mode = mode;
    g_write.Busy = true;
    const ULONG result = StartWithCopy(
        request, [](ULONG_PTR user) { return Fw_ReadParameterBlock(OnWriteRead, user); });
    if (result != kFwOk) {
        Fw_FreeParamRecords(g_write.Records);
        g_write = PendingWrite{};
    }
    return result;
}

// ---- Code 7: the service

void Service(const BtMsgRecord* request, Cursor& in) {
    uint32_t operation = 0;
    in.U32(&operation);
    ManuDataWriter data(true);
    data.U32(kCodeService);
    data.U32(operation);
    const bool privileged = Bt_ApplPrivileged(request->ApplID);
    ULONG result = kFwNotReady;
    char version[kFwVersionTextSize] = {};
    switch (operation) {
        case kOpVersion:
            result = Fw_GetVersionText(version);
            break;
        case kOpImageChunk:
            result = privileged ? ImageChunk(request, in) : kFwNotReady;
            break;
        case kOpReadParams:
            result = privileged ? StartWithCopy(request, [](ULONG_PTR user) {
                return Fw_ReadParameterBlock(OnParamsRead, user);
            })
                                : kFwNotReady;
            break;
        case kOpWriteParams:
            result = privileged ? WriteParams(request, in) : kFwNotReady;
            break;
        case kOpScheduleQuery:
            result = Fw_ScheduleQuery();
            break;
        default:
            break;
    }
    data.U32(result);
    if (operation == kOpVersion && result == kFwOk && version[0] != '\0') {
        const uint32_t text = data.OpenStruct(true);
        data.Bytes(version, static_cast<uint32_t>(strnlen(version, sizeof(version) - 1)));
        data.CloseStruct(text);
    }
    SendConf(request, data.Finish());
}

// Function 11: true when it answered.
bool Bt_ManufacturerFlash(const BtMsgRecord* request, Cursor in) {
    uint32_t code = 0;
    if (in.Left() < 8 || !in.U32(&code)) {
        return false;
    }
    if (code == kCodeProbe) {
        ManuDataWriter data(false);
        data.U32(kCodeProbe);
        data.U32(1);
        SendConf(request, data.Finish());
        return true;
    }
    if (code == kCodeService && Stack_Variant().ManufacturerCode7) {
        Service(request, in);
        return true;
    }
    return false;
}

// Function 96: true when it answered.
bool Bt_ManufacturerQuery(const BtMsgRecord* request, Cursor in) {
    uint32_t zero = 1;
    if (in.Left() != 4 || !in.U32(&zero) || zero != 0) {
        return false;
    }
    uint8_t info[HM_LOCAL_INFO_SIZE];
    Hm_GetLocalInfo(info);
    ManuDataWriter data(false);
    data.U32(0);
    data.Bytes(info, sizeof(info));
    SendConf(request, data.Finish());
    return true;
}

}  // namespace

void Bt_ResetManufacturerService() {
    Fw_FreeParamRecords(g_write.Records);
    g_write = PendingWrite{};
    g_image = ImageReception{};
}

void Bt_ManufacturerReq(BtMsgRecord* record) {
    const BtManufacturerParams& p = record->Manufacturer;
    if (p.ManuID != HM_MAKER_MANUFACTURER_ID) {
        return;
    }
    uint16_t length = 0;
    const uint8_t* data = Bt_ReadStructLen(p.ManuData, &length);
    const Cursor manuData(data, length);
    bool answered = false;
    if (p.Class == 0 && p.Function == kFunctionFlash) {
        answered = Bt_ManufacturerFlash(record, manuData);
    } else if (p.Class == 0 && p.Function == kFunctionQuery) {
        answered = Bt_ManufacturerQuery(record, manuData);
    }
    if (!answered) {
        SendConf(record, nullptr);
    }
}
