// Applications on a device: registration and release, putting and getting one message, waiting,
// and the device queries.
#include <algorithm>
#include <cstring>
#include <new>

#include "lib/access/xpli_context.h"
#include "platform/base/byteorder.h"
#include "platform/base/handle_table.h"
#include "platform/capi/capi_device.h"

namespace zeq::xpli {
namespace {

using capi::kIoctlManufacturer;
using capi::kIoctlNoWait;
using capi::kIoctlProfile;
using capi::kIoctlRegister;
using capi::kIoctlRelease;
using capi::kIoctlSerialNumber;
using capi::kIoctlVersion;

// CAPI 2.0 commands and subcommands, and the message fields the library reads.
constexpr uint8_t kDataB3 = 0x86;
constexpr uint8_t kDisconnectB3 = 0x84;
constexpr uint8_t kReq = 0x80;
constexpr uint8_t kInd = 0x82;
constexpr uint8_t kResp = 0x83;
constexpr size_t kMinMessage = 8;
constexpr size_t kMinDataB3 = 22;  // header, NCCI, Data, DataLength, DataHandle, Flags
constexpr size_t kNcciAt = 8;
constexpr size_t kDataAt = 12;
constexpr size_t kDataLengthAt = 16;
constexpr size_t kIndDataHandleAt = 18;
constexpr size_t kRespDataHandleAt = 12;

// The read buffer: at least this, and room for the largest message the stack sends (its output
// buffer) with the largest data block the registration allows.
constexpr size_t kReadBufferSize = 8192;
constexpr size_t kMaxStackMessage = 2048;
constexpr size_t kPutReserve = 512;

bool Is(const uint8_t* message, uint8_t command, uint8_t subcommand) {
    return message[4] == command && message[5] == subcommand;
}

std::unique_ptr<uint8_t[]> Allocate(size_t size) {
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[std::max<size_t>(size, 4)]);
}

void LeaveBusy(XpliApplication& application) {
    if (--application.busy == 0) {
        SetEvent(application.idleEvent);
    }
}

// Busy counting of put and get: false (and nothing counted) when the application is not
// registered.
bool EnterBusy(XpliApplication& application) {
    const int32_t now = ++application.busy;
    if (now == 1) {
        LeaveBusy(application);
        return false;
    }
    if (now == 2) {
        ResetEvent(application.idleEvent);
    }
    return true;
}

// The export's reference and busy count, given back on every way out.
class BusyCall {
public:
    explicit BusyCall(XpliApplication* application) : m_application(Acquire(application)) {
        if (m_application != nullptr && !EnterBusy(*m_application)) {
            Release(m_application);
            m_application = nullptr;
        }
    }
    ~BusyCall() {
        if (m_application != nullptr) {
            LeaveBusy(*m_application);
            Release(m_application);
        }
    }
    BusyCall(const BusyCall&) = delete;
    BusyCall& operator=(const BusyCall&) = delete;
    XpliApplication* operator->() const { return m_application; }
    XpliApplication& operator*() const { return *m_application; }
    explicit operator bool() const { return m_application != nullptr; }

private:
    XpliApplication* m_application;
};

// What a registration asks the device for: the low 16 bits of each value.
struct RegisterValues {
    uint16_t messageBufferSize, maxLogicalConnection, maxBDataBlocks, maxBDataLen;
};

// Steps 3 to 6 of a registration, on the new object; the Win32 error or a CAPI info.
DWORD OpenAndRegister(XpliApplication& application, const RegisterValues& values) {
    application.handle = XpliDevice::Open(application.path);
    if (application.handle == INVALID_HANDLE_VALUE) {
        return 0x1009;
    }
    application.putSize = values.maxBDataLen + kPutReserve;
    application.putBuffer = Allocate(application.putSize);
    application.readSize = std::max(kReadBufferSize, kMaxStackMessage + values.maxBDataLen);
    application.readBuffer = Allocate(application.readSize);
    if (!application.putBuffer || !application.readBuffer) {
        return 0x1108;
    }
    uint8_t block[8];
    WriteLe16(&block[0], values.messageBufferSize);
    WriteLe16(&block[2], values.maxLogicalConnection);
    WriteLe16(&block[4], values.maxBDataBlocks);
    WriteLe16(&block[6], values.maxBDataLen);
    uint8_t applId[4] = {};
    DWORD error = XpliDevice::Ioctl(application.handle, kIoctlRegister, block, sizeof block, applId, sizeof applId);
    if (error == ERROR_SUCCESS) {
        application.applId = ReadLe32(applId);
        const uint32_t noWait = 1;
        error = XpliDevice::Ioctl(application.handle, kIoctlNoWait, &noWait, sizeof noWait, nullptr, 0);
    }
    return RegistrationInfo(error);
}

// The query object of a device query, opened; null with the info when it cannot be had.
XpliApplication* OpenQuery(XpliDevice* device, DWORD& info) {
    XpliContext& context = Context();
    XpliApplication* query = nullptr;
    {
        std::lock_guard lk(context.lock);
        if (!DeviceUsable(context, device)) {
            info = 0x1101;
            return nullptr;
        }
        query = new (std::nothrow) XpliApplication(Kind::Query, nullptr, device);
        if (query == nullptr) {
            info = 0x1101;
            return nullptr;
        }
        context.live.emplace(query, Kind::Query);
    }
    query->handle = XpliDevice::Open(query->path);
    if (query->handle == INVALID_HANDLE_VALUE) {
        Release(query);
        info = 0x1009;
        return nullptr;
    }
    return query;
}

DWORD Query(XpliDevice* device, DWORD code, const void* input, DWORD inputSize, void* output, DWORD outputSize) {
    DWORD info = 0;
    XpliApplication* query = OpenQuery(device, info);
    if (query == nullptr) {
        return info;
    }
    const DWORD error = XpliDevice::Ioctl(query->handle, code, input, inputSize, output, outputSize);
    Release(query);
    return MessageInfo(error);
}

// The buffer holds at least wanted bytes: a smaller one is replaced by one of exactly that size.
bool Reserve(std::unique_ptr<uint8_t[]>& buffer, size_t& size, size_t wanted) {
    if (size >= wanted) {
        return true;
    }
    std::unique_ptr<uint8_t[]> grown = Allocate(wanted);
    if (!grown) {
        return false;
    }
    buffer = std::move(grown);
    size = wanted;
    return true;
}

bool EnsurePutBuffer(XpliApplication& application, size_t size) {
    return Reserve(application.putBuffer, application.putSize, size);
}

// A DATA_B3_REQ: the data (a handle-table value in the Data field) go behind the message, in a
// put buffer large enough for both.
DWORD PrepareDataB3(XpliApplication& application, const uint8_t* message, size_t length, size_t& unit) {
    if (length < kMinDataB3) {
        return 0x1102;
    }
    const uint16_t dataLength = ReadLe16(message + kDataLengthAt);
    const auto* data = static_cast<const uint8_t*>(ResolveHandle(ReadLe32(message + kDataAt)));
    if (data == nullptr && dataLength > 0) {
        return 0x1102;
    }
    unit = length + dataLength;
    if (!EnsurePutBuffer(application, unit)) {
        return 0x1108;
    }
    std::memcpy(application.putBuffer.get() + length, data, dataLength);
    return 0;
}

// After a put: the responses give pool buffers back.
void Recycle(XpliApplication& application, const uint8_t* message, size_t length) {
    if (Is(message, kDataB3, kResp) && length >= kRespDataHandleAt + 2) {
        application.pool.Return(ReadLe32(message + kNcciAt), ReadLe16(message + kRespDataHandleAt));
    } else if (Is(message, kDisconnectB3, kResp) && length >= kNcciAt + 4) {
        application.pool.ReturnAll(ReadLe32(message + kNcciAt));
    }
}

// Reads one message; a read buffer too small for it grows to the size the device reports (the
// message stays queued at the device meanwhile).
DWORD ReadMessage(XpliApplication& application, DWORD& read) {
    for (;;) {
        const DWORD error = application.Read(application.readBuffer.get(), static_cast<DWORD>(application.readSize), read);
        if (error != ERROR_INSUFFICIENT_BUFFER || read <= application.readSize) {
            return error;
        }
        if (!Reserve(application.readBuffer, application.readSize, read)) {
            return ERROR_NOT_ENOUGH_MEMORY;
        }
    }
}

// A DATA_B3_IND's data (behind the message, as long as its DataLength) move into a pool buffer
// whose handle-table value replaces the Data field.
DWORD PlaceIndicationData(XpliApplication& application, uint8_t* message, DWORD read) {
    const size_t length = ReadLe16(message);
    if (length < kMinDataB3 || length > read) {
        return 0x1102;
    }
    const uint16_t dataLength = ReadLe16(message + kDataLengthAt);
    if (length + dataLength > read) {
        return 0x1102;
    }
    const uint32_t address = application.pool.Place(std::span(message + length, dataLength),
                                                    ReadLe32(message + kNcciAt), ReadLe16(message + kIndDataHandleAt));
    if (address == 0) {
        WriteLe32(message + kDataAt, 0);
        WriteLe16(message + kDataLengthAt, 0);
        return 0x1105;
    }
    WriteLe32(message + kDataAt, address);
    return 0;
}

}  // namespace
}  // namespace zeq::xpli

using namespace zeq::xpli;
using zeq::ReadLe16;

DWORD XPLI_REGISTER(XpliDevice* device, DWORD messageBufferSize, DWORD maxLogicalConnection,
                    DWORD maxBDataBlocks, DWORD maxBDataLen, DWORD* applId, XpliApplication** application) {
    return XPLI_REGISTER2(device, nullptr, messageBufferSize, maxLogicalConnection, maxBDataBlocks, maxBDataLen,
                          applId, application);
}

DWORD XPLI_REGISTER2(XpliDevice* device, XpliRegistration* registration, DWORD messageBufferSize,
                     DWORD maxLogicalConnection, DWORD maxBDataBlocks, DWORD maxBDataLen, DWORD* applId,
                     XpliApplication** result) {
    XpliContext& context = Context();
    XpliApplication* application = nullptr;
    {
        std::lock_guard lk(context.lock);
        if (!DeviceUsable(context, device)) {
            return 0x1101;
        }
        application = new (std::nothrow) XpliApplication(Kind::Application, registration, device);
        if (application == nullptr) {
            return 0x1008;
        }
        device->applications.push_front(application);
        context.live.emplace(application, Kind::Application);
    }
    // The device checks the values before the receive buffers are made for them.
    const RegisterValues values{static_cast<uint16_t>(messageBufferSize), static_cast<uint16_t>(maxLogicalConnection),
                                static_cast<uint16_t>(maxBDataBlocks), static_cast<uint16_t>(maxBDataLen)};
    DWORD info = OpenAndRegister(*application, values);
    if (info == 0 && !application->pool.Setup(values.maxLogicalConnection, values.maxBDataBlocks, values.maxBDataLen)) {
        info = 0x1108;
    }
    if (info != 0) {
        Release(application);  // the creation reference: the object goes
        return info;
    }
    SetEvent(application->idleEvent);
    application->busy = 1;
    if (applId != nullptr) {
        *applId = application->applId;
    }
    if (result != nullptr) {
        *result = application;
    }
    return 0;
}

// Two releases of one application drop the creation reference once: the second finds it
// releasing and answers as for a handle that is gone.
DWORD XPLI_RELEASE(XpliApplication* handle) {
    XpliApplication* application = Acquire(handle);
    if (application == nullptr) {
        return 0x1101;
    }
    XpliContext& context = Context();
    {
        std::lock_guard lk(context.lock);
        if (application->releasing || application->kind != Kind::Application) {
            ReleaseLocked(context, application);
            return 0x1101;
        }
        application->releasing = true;
    }
    if (application->busy > 0) {
        LeaveBusy(*application);
    }
    // Puts and gets still running on other threads end first (for 10 s at most); the handle
    // itself closes with the object, once no call holds it.
    WaitForSingleObject(application->idleEvent, 10000);
    application->applId = 0;
    if (application->handle != INVALID_HANDLE_VALUE) {
        XpliDevice::Ioctl(application->handle, kIoctlRelease, nullptr, 0, nullptr, 0);
    }
    std::lock_guard lk(context.lock);
    ReleaseLocked(context, application);
    ReleaseLocked(context, application);
    return 0;
}

DWORD XPLI_PUT_MESSAGE(XpliApplication* handle, const void* data) {
    BusyCall application(handle);
    if (!application) {
        return 0x1101;
    }
    const auto* message = static_cast<const uint8_t*>(data);
    const size_t length = message != nullptr ? ReadLe16(message) : 0;
    if (length < kMinMessage) {
        return 0x1102;
    }
    std::lock_guard put(application->putLock);
    size_t unit = length;
    if (Is(message, kDataB3, kReq)) {
        if (const DWORD info = PrepareDataB3(*application, message, length, unit); info != 0) {
            return info;
        }
    } else if (!EnsurePutBuffer(*application, unit)) {
        return 0x1108;
    }
    std::memcpy(application->putBuffer.get(), message, length);
    const DWORD error = application->Write(application->putBuffer.get(), static_cast<DWORD>(unit));
    if (error == ERROR_SUCCESS) {
        Recycle(*application, message, length);
    }
    return MessageInfo(error);
}

DWORD XPLI_GET_MESSAGE(XpliApplication* handle, void** out) {
    if (out != nullptr) {
        *out = nullptr;
    }
    BusyCall application(handle);
    if (!application) {
        return 0x1101;
    }
    if (!application->readBuffer) {
        return 0x1108;
    }
    DWORD read = 0;
    if (const DWORD error = ReadMessage(*application, read); error != ERROR_SUCCESS) {
        return MessageInfo(error);
    }
    if (read == 0) {
        return 0x1104;
    }
    uint8_t* message = application->readBuffer.get();
    DWORD info = 0;
    if (read >= kMinMessage && Is(message, kDataB3, kInd)) {
        info = PlaceIndicationData(*application, message, read);
        if (info == 0x1102) {
            return info;
        }
    }
    if (out != nullptr) {
        *out = message;
    }
    return info;
}

DWORD XPLI_WAIT_FOR_SIGNAL(XpliApplication* handle) {
    XpliApplication* application = Acquire(handle);
    if (application == nullptr) {
        return 0x1101;
    }
    uint8_t byte = 0;
    DWORD read = 0;
    const DWORD error = application->Read(&byte, 1, read);
    Release(application);
    return MessageInfo(error);
}

DWORD XPLI_GET_MANUFACTURER(XpliDevice* device, char* buffer) {
    return Query(device, kIoctlManufacturer, nullptr, 0, buffer, 64);
}

DWORD XPLI_GET_VERSION(XpliDevice* device, DWORD* capiMajor, DWORD* capiMinor, DWORD* manufacturerMajor,
                       DWORD* manufacturerMinor) {
    uint8_t version[8] = {};
    const DWORD info = Query(device, kIoctlVersion, nullptr, 0, version, sizeof version);
    DWORD* const out[] = {capiMajor, capiMinor, manufacturerMajor, manufacturerMinor};
    for (size_t i = 0; i < 4 && info == 0; ++i) {
        if (out[i] != nullptr) {
            *out[i] = ReadLe16(&version[2 * i]);
        }
    }
    return info;
}

DWORD XPLI_GET_SERIAL_NUMBER(XpliDevice* device, char* buffer) {
    return Query(device, kIoctlSerialNumber, nullptr, 0, buffer, 8);
}

DWORD XPLI_GET_PROFILE(XpliDevice* device, void* buffer, DWORD controller) {
    return Query(device, kIoctlProfile, &controller, sizeof controller, buffer, 64);
}
