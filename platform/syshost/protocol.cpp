#include "platform/syshost/protocol.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cerrno>
#include <initializer_list>

#include "platform/base/byteorder.h"
#include "platform/syshost/object_rights.h"

namespace zeq::syshost {
namespace {

std::optional<uint32_t> FrameLength(std::span<const uint8_t, 4> header, size_t headerSize,
                                    uint32_t maxSize) {
    const uint32_t length = ReadLe32(header.data());
    if (length < headerSize || length > maxSize) {
        return std::nullopt;
    }
    return length;
}

bool IsName(std::span<const uint8_t> name) {
    return name.size() % 2 == 0 && name.size() <= kMaxRegistryName;
}

bool RegistryShapeIsValid(const Request& r) {
    const size_t size = r.payload.size();
    if (r.handle == 0) {
        return false;
    }
    switch (r.op) {
    case Op::RegOpenKey:
    case Op::RegDeleteValue:
    case Op::RegDeleteKey:
        return (r.op == Op::RegOpenKey || r.arg0 == 0) && r.arg1 == 0 && IsName(r.payload);
    case Op::RegCreateKey:
        if ((r.arg1 & kRegOptionWithSecurity) != 0) {
            return (r.arg1 & ~(kRegOptionVolatile | kRegOptionWithSecurity)) == 0 && size >= 2 &&
                   2 + 2 * size_t{ReadLe16(r.payload.data())} <= size &&
                   2 * size_t{ReadLe16(r.payload.data())} <= kMaxRegistryName &&
                   size - 2 - 2 * size_t{ReadLe16(r.payload.data())} <= kMaxSecurityDescriptor;
        }
        return (r.arg1 & ~kRegOptionVolatile) == 0 && IsName(r.payload);
    case Op::RegSetKeySecurity:
        return (r.arg0 & ~uint32_t{7}) == 0 && r.arg1 == 0 && size <= kMaxSecurityDescriptor;
    case Op::RegQueryValue:
        return r.arg0 == 0 && r.arg1 <= kMaxTransfer && IsName(r.payload);
    case Op::RegSetValue:
        return r.arg1 == 0 && size >= 2 && 2 + 2 * size_t{ReadLe16(r.payload.data())} <= size &&
               2 * size_t{ReadLe16(r.payload.data())} <= kMaxRegistryName;
    case Op::RegEnumKey:
        return r.arg1 == 0 && size == 0;
    case Op::RegEnumValue:
        return r.arg1 <= kMaxTransfer && size == 0;
    case Op::RegQueryInfoKey:
    case Op::RegCloseKey:
        return r.arg0 == 0 && r.arg1 == 0 && size == 0;
    default:
        return false;
    }
}

bool IsServiceText(std::span<const uint8_t> text) {
    return text.size() % 2 == 0 && text.size() <= 2 * size_t{kMaxServiceText};
}

// The service manager's and the event log's requests.
bool ServiceShapeIsValid(const Request& r) {
    const size_t size = r.payload.size();
    const bool noArgs = r.arg0 == 0 && r.arg1 == 0;
    constexpr size_t kCountedText = 2 + 2 * size_t{kMaxServiceText};
    switch (r.op) {
    case Op::ScmOpenManager:
        return r.handle == 0 && r.arg1 == 0 && IsServiceText(r.payload);
    case Op::ScmOpenService:
        return r.handle != 0 && r.arg1 == 0 && size > 0 && IsServiceText(r.payload);
    case Op::ScmCreateService:
        return r.handle != 0 && r.arg1 == 0 && size >= kServiceConfigFixed &&
               size <= kServiceConfigFixed + 4 * kCountedText;
    case Op::ScmDeleteService:
    case Op::ScmQueryStatus:
    case Op::ScmCloseHandle:
    case Op::EventCloseSource:
        return r.handle != 0 && noArgs && size == 0;
    case Op::ScmStartService:
        return r.handle != 0 && noArgs && size >= 2;
    case Op::ScmControlService:
        return r.handle != 0 && r.arg0 >= 1 && r.arg0 <= 255 && r.arg1 == 0 && size == 0;
    case Op::ServiceConnect:
        return r.handle == 0 && noArgs && size >= 2 && size <= 64 * kCountedText;
    case Op::ServiceSetStatus:
        return r.handle == 0 && noArgs && size == kServiceStatusSize;
    case Op::ServiceAnswer:
        return r.handle == 0 && size == 0;
    case Op::EventOpenSource:
        return r.handle == 0 && noArgs && size > 0 && IsServiceText(r.payload);
    case Op::EventReport:
        return r.handle != 0 && size >= 2;
    default:
        return false;  // ServiceControl goes from the host only
    }
}

bool IsObjectName(std::span<const uint8_t> name) {
    return !name.empty() && name.size() <= kMaxObjectName && std::find(name.begin(), name.end(), 0) == name.end();
}

// The named objects' requests.
bool ObjectShapeIsValid(const Request& r) {
    const size_t size = r.payload.size();
    switch (r.op) {
    case Op::ObjectCreate: {
        if (r.handle != 0 || !IsServedObjectKind(r.arg1) || size < kObjectCreateFixed) {
            return false;
        }
        const size_t name = ReadLe16(&r.payload[8]);
        return kObjectCreateFixed + name <= size && IsObjectName(r.payload.subspan(kObjectCreateFixed, name)) &&
               size - kObjectCreateFixed - name <= kMaxSecurityDescriptor;
    }
    case Op::ObjectOpen:
        return r.handle == 0 && IsServedObjectKind(r.arg1) && IsObjectName(r.payload);
    case Op::ObjectClose:
        return r.handle != 0 && r.arg0 == 0 && r.arg1 == 0 && size == 0;
    default:
        return false;
    }
}

// A device's path or instance path: 1 to kMaxPath bytes without a NUL.
bool IsPath(std::span<const uint8_t> path) {
    return !path.empty() && path.size() <= kMaxPath && std::find(path.begin(), path.end(), 0) == path.end();
}

// What each op may carry: a handle or not, the arguments it uses, its payload's bounds.
bool ShapeIsValid(const Request& r) {
    const size_t size = r.payload.size();
    switch (r.op) {
    case Op::Open:
        return r.handle == 0 && r.arg1 == 0 && IsPath(r.payload);
    case Op::Close:
    case Op::Cancel:
        return r.handle != 0 && r.arg0 == 0 && r.arg1 == 0 && size == 0;
    case Op::Read:
        return r.handle != 0 && r.arg0 == 0 && r.arg1 <= kMaxTransfer && size == 0;
    case Op::Write:
        return r.handle != 0 && r.arg0 == 0 && r.arg1 == 0;
    case Op::DeviceControl:
        return r.handle != 0 && r.arg1 <= kMaxTransfer;
    case Op::EnumInterfaces:
    case Op::WatchInterfaces:
        return r.handle == 0 && (r.op == Op::WatchInterfaces ? (r.arg0 & ~kWatchIncludeExisting) == 0 : r.arg0 == 0) &&
               r.arg1 == 0 && size == kGuidSize;
    case Op::Unwatch:
    case Op::WatchDevice:
        return r.handle != 0 && r.arg0 == 0 && r.arg1 == 0 && size == 0;
    case Op::AnswerQuery:
        return r.handle != 0 && r.arg1 <= 1 && size == 0;
    case Op::SystemEvent:
        return r.handle == 0 && r.arg0 <= kLastSystemEvent && r.arg1 == 0 && size == 0;
    case Op::Restart:
        return r.handle == 0 && r.arg0 == 0 && r.arg1 == 0 && size == 0;
    case Op::DeviceState:
        return r.handle == 0 && (r.arg0 == kDeviceStart || r.arg0 == kDeviceStop || r.arg0 == kDeviceReenumerate) &&
               r.arg1 == 0 && IsPath(r.payload);
    case Op::RegisterMessage:
        return r.handle == 0 && r.arg0 == 0 && r.arg1 == 0 && size <= kMaxMessageName && IsPath(r.payload);
    case Op::ObjectCreate:
    case Op::ObjectOpen:
    case Op::ObjectClose:
        return ObjectShapeIsValid(r);
    default:
        return IsServiceOp(r.op) ? ServiceShapeIsValid(r) : RegistryShapeIsValid(r);
    }
    return false;
}

// length, op, the zero word, the header's words, the payload.
std::vector<uint8_t> EncodeFrame(Op op, std::initializer_list<uint32_t> words,
                                 std::span<const uint8_t> payload) {
    const size_t header = 8 + 4 * words.size();
    std::vector<uint8_t> frame(header + payload.size());
    WriteLe32(&frame[0], static_cast<uint32_t>(frame.size()));
    WriteLe16(&frame[4], static_cast<uint16_t>(op));
    size_t at = 8;
    for (uint32_t word : words) {
        WriteLe32(&frame[at], word);
        at += 4;
    }
    std::copy(payload.begin(), payload.end(), frame.begin() + static_cast<ptrdiff_t>(header));
    return frame;
}

}  // namespace

bool IsServiceOp(Op op) {
    const auto value = static_cast<uint16_t>(op);
    return value >= static_cast<uint16_t>(Op::ScmOpenManager) &&
           value <= static_cast<uint16_t>(Op::EventCloseSource);
}

std::optional<uint32_t> RequestLength(std::span<const uint8_t, 4> header) {
    return FrameLength(header, kRequestHeaderSize, kMaxRequestSize);
}

std::optional<uint32_t> ReplyLength(std::span<const uint8_t, 4> header) {
    return FrameLength(header, kReplyHeaderSize, kMaxReplySize);
}

std::optional<Request> DecodeRequest(std::span<const uint8_t> frame) {
    if (frame.size() < kRequestHeaderSize ||
        RequestLength(frame.first<4>()) != std::optional<uint32_t>(frame.size()) ||
        ReadLe16(&frame[6]) != 0) {
        return std::nullopt;
    }
    const Request request{static_cast<Op>(ReadLe16(&frame[4])), ReadLe32(&frame[8]),
                          ReadLe32(&frame[12]),            ReadLe32(&frame[16]),
                          ReadLe32(&frame[20]),            frame.subspan(kRequestHeaderSize)};
    if (!ShapeIsValid(request)) {
        return std::nullopt;
    }
    return request;
}

std::vector<uint8_t> EncodeRequest(const Request& r) {
    return EncodeFrame(r.op, {r.tag, r.handle, r.arg0, r.arg1}, r.payload);
}

std::optional<Reply> DecodeReply(std::span<const uint8_t> frame) {
    if (frame.size() < kReplyHeaderSize ||
        ReplyLength(frame.first<4>()) != std::optional<uint32_t>(frame.size()) ||
        ReadLe16(&frame[6]) != 0) {
        return std::nullopt;
    }
    return Reply{static_cast<Op>(ReadLe16(&frame[4])), ReadLe32(&frame[8]), ReadLe32(&frame[12]),
                 ReadLe32(&frame[16]), frame.subspan(kReplyHeaderSize)};
}

std::vector<uint8_t> EncodeReply(const Reply& r) {
    return EncodeFrame(r.op, {r.tag, r.status, r.information}, r.payload);
}

GUID DecodeGuid(std::span<const uint8_t, kGuidSize> b) {
    GUID guid{ReadLe32(&b[0]), ReadLe16(&b[4]), ReadLe16(&b[6]), {}};
    std::copy(b.begin() + 8, b.end(), guid.Data4);
    return guid;
}

void AppendGuid(std::vector<uint8_t>& out, const GUID& guid) {
    const size_t at = out.size();
    out.resize(at + kGuidSize);
    WriteLe32(&out[at], guid.Data1);
    WriteLe16(&out[at + 4], guid.Data2);
    WriteLe16(&out[at + 6], guid.Data3);
    std::copy(std::begin(guid.Data4), std::end(guid.Data4), out.begin() + static_cast<ptrdiff_t>(at + 8));
}

namespace {

// Reads `size` bytes; a descriptor that comes with them goes to `descriptor` (or is closed).
bool ReadExactly(int fd, uint8_t* data, size_t size, int* descriptor) {
    while (size > 0) {
        iovec part{data, size};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t n = recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) {
                continue;
            }
            const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; ++i) {
                int received = -1;
                std::memcpy(&received, CMSG_DATA(c) + i * sizeof(int), sizeof received);
                if (descriptor != nullptr && *descriptor < 0) {
                    *descriptor = received;
                } else {
                    close(received);
                }
            }
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// One send of what is left of a frame, the descriptor with it when given.
ssize_t SendPart(int fd, std::span<const uint8_t> part, int descriptor, int flags) {
    if (descriptor < 0) {
        return send(fd, part.data(), part.size(), flags | MSG_NOSIGNAL);
    }
    iovec data{const_cast<uint8_t*>(part.data()), part.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &descriptor, sizeof descriptor);
    return sendmsg(fd, &message, flags | MSG_NOSIGNAL);
}

}  // namespace

bool ReadFrame(int fd, std::optional<uint32_t> (*length)(std::span<const uint8_t, 4>),
               std::vector<uint8_t>& frame, int* descriptor) {
    if (descriptor != nullptr) {
        *descriptor = -1;
    }
    uint8_t header[4];
    if (!ReadExactly(fd, header, sizeof header, descriptor)) {
        return false;
    }
    const std::optional<uint32_t> size = length(std::span<const uint8_t, 4>(header));
    if (!size) {
        return false;
    }
    frame.resize(*size);
    std::copy(header, header + 4, frame.begin());
    return ReadExactly(fd, frame.data() + 4, *size - 4, descriptor);
}

bool WriteFrame(int fd, std::span<const uint8_t> frame, int descriptor) {
    while (!frame.empty()) {
        const ssize_t n = SendPart(fd, frame, descriptor, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        descriptor = -1;  // it went with the first byte
        frame = frame.subspan(static_cast<size_t>(n));
    }
    return true;
}

size_t SendWithoutWaiting(int fd, std::span<const uint8_t> frame, int descriptor) {
    size_t sent = 0;
    while (sent < frame.size()) {
        const ssize_t n = SendPart(fd, frame.subspan(sent), sent == 0 ? descriptor : -1, MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        } else {
            return frame.size();
        }
    }
    return sent;
}

}  // namespace zeq::syshost
