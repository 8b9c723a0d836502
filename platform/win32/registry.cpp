// The Reg*A calls as requests to the system host.
#include "platform/win32/registry.h"

#include <cstring>

#include "platform/base/byteorder.h"
#include "platform/win32/ansi.h"
#include "platform/win32/descriptors.h"
#include "platform/win32/host_connection.h"

namespace zeq::win32 {
namespace {

using syshost::Op;

bool IsString(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

uint32_t KeyHandle(HKEY key) { return static_cast<uint32_t>(reinterpret_cast<ULONG_PTR>(key)); }

std::vector<uint8_t> WideBytes(std::u16string_view text) {
    std::vector<uint8_t> bytes(text.size() * 2);
    for (size_t i = 0; i < text.size(); ++i) {
        WriteLe16(&bytes[2 * i], text[i]);
    }
    return bytes;
}

std::u16string WideText(std::span<const uint8_t> bytes) {
    std::u16string text(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < text.size(); ++i) {
        text[i] = static_cast<char16_t>(ReadLe16(&bytes[2 * i]));
    }
    return text;
}

std::vector<uint8_t> NameBytes(LPCSTR name) { return WideBytes(AnsiToWide(name ? name : "")); }

// Reads the parts of a reply in order; a short reply leaves them empty.
class ReplyReader {
public:
    explicit ReplyReader(const std::vector<uint8_t>& data) : m_rest(data) {}
    uint32_t U32() {
        if (m_rest.size() < 4) {
            m_rest = {};
            return 0;
        }
        const uint32_t v = ReadLe32(m_rest.data());
        m_rest = m_rest.subspan(4);
        return v;
    }
    std::string CountedName() {
        if (m_rest.size() < 2) {
            return {};
        }
        const size_t bytes = std::min<size_t>(2 * size_t{ReadLe16(m_rest.data())}, m_rest.size() - 2);
        std::string name = WideToAnsi(WideText(m_rest.subspan(2, bytes)));
        m_rest = m_rest.subspan(2 + bytes);
        return name;
    }
    std::span<const uint8_t> Rest() const { return m_rest; }

private:
    std::span<const uint8_t> m_rest;
};

LONG Call(Op op, HKEY key, uint32_t arg0, uint32_t arg1, std::span<const uint8_t> payload, HostReply& reply) {
    if (key == nullptr) {
        return ERROR_INVALID_HANDLE;
    }
    const std::shared_ptr<HostConnection> host = HostConnection::Get();
    if (!host) {
        return ERROR_FILE_NOT_FOUND;
    }
    reply = host->Call(syshost::Request{op, 0, KeyHandle(key), arg0, arg1, payload});
    return reply.lost ? ERROR_FILE_NOT_FOUND : static_cast<LONG>(reply.status);
}

void Put(LPDWORD out, uint32_t value) {
    if (out != nullptr) {
        *out = value;
    }
}

// An ANSI name into a caller's buffer of `*length` characters (NUL included); ERROR_MORE_DATA
// when it does not fit. `*length` becomes the name's length without the NUL.
LONG PutName(const std::string& name, LPSTR buffer, LPDWORD length) {
    if (buffer == nullptr) {  // only the length asked, or nothing
        Put(length, static_cast<uint32_t>(name.size()));
        return ERROR_SUCCESS;
    }
    if (length == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    if (name.size() + 1 > *length) {
        return ERROR_MORE_DATA;
    }
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    *length = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

// The value data of a reply as the caller sees them (strings in ANSI) into its buffer.
LONG PutData(LONG error, DWORD type, uint32_t storedSize, std::span<const uint8_t> stored, LPBYTE data,
             LPDWORD dataSize) {
    std::string ansi;
    size_t needed = storedSize;
    if (IsString(type)) {
        ansi = WideToAnsi(WideText(stored));
        needed = error == ERROR_MORE_DATA ? storedSize / 2 : ansi.size();
        stored = std::span(reinterpret_cast<const uint8_t*>(ansi.data()), ansi.size());
    }
    if (dataSize == nullptr) {
        return data == nullptr ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
    }
    const DWORD capacity = *dataSize;
    *dataSize = static_cast<DWORD>(needed);
    if (data == nullptr) {
        return ERROR_SUCCESS;
    }
    if (error == ERROR_MORE_DATA || needed > capacity) {
        return ERROR_MORE_DATA;
    }
    std::memcpy(data, stored.data(), stored.size());
    return ERROR_SUCCESS;
}

void PutTime(LPFILETIME time, uint32_t low, uint32_t high) {
    if (time != nullptr) {
        *time = FILETIME{low, high};
    }
}

}  // namespace
}  // namespace zeq::win32

using namespace zeq::win32;
using zeq::syshost::Op;
namespace reg = zeq::reg;
namespace syshost = zeq::syshost;

LONG WINAPI RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM desired, PHKEY result) {
    HostReply reply;
    const LONG error = Call(Op::RegOpenKey, key, desired, 0, NameBytes(subKey), reply);
    if (error == ERROR_SUCCESS) {
        *result = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(reply.information));
    }
    return error;
}

LONG WINAPI RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD options, REGSAM desired,
                            LPSECURITY_ATTRIBUTES security, PHKEY result, LPDWORD disposition) {
    std::vector<uint8_t> payload = NameBytes(subKey);
    uint32_t flags = options & REG_OPTION_VOLATILE;
    if (security != nullptr && security->lpSecurityDescriptor != nullptr) {
        DWORD invalid = ERROR_SUCCESS;
        const auto sd = DescriptorOf(security->lpSecurityDescriptor, invalid);
        if (!sd) {
            return static_cast<LONG>(invalid);
        }
        std::vector<uint8_t> counted(2);
        zeq::WriteLe16(counted.data(), static_cast<uint16_t>(payload.size() / 2));
        counted.insert(counted.end(), payload.begin(), payload.end());
        const std::vector<uint8_t> descriptor = reg::EncodeSecurityDescriptor(*sd);
        counted.insert(counted.end(), descriptor.begin(), descriptor.end());
        payload = std::move(counted);
        flags |= syshost::kRegOptionWithSecurity;
    }
    HostReply reply;
    const LONG error = Call(Op::RegCreateKey, key, desired, flags, payload, reply);
    if (error == ERROR_SUCCESS) {
        *result = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(reply.information));
        Put(disposition, ReplyReader(reply.data).U32());
    }
    return error;
}

LONG WINAPI RegSetKeySecurity(HKEY key, SECURITY_INFORMATION information, PSECURITY_DESCRIPTOR descriptor) {
    DWORD invalid = ERROR_SUCCESS;
    const auto sd = DescriptorOf(descriptor, invalid);
    if (!sd) {
        return static_cast<LONG>(invalid);
    }
    information &= OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    if (information == 0) {
        return ERROR_INVALID_PARAMETER;
    }
    HostReply reply;
    return Call(Op::RegSetKeySecurity, key, information, 0, reg::EncodeSecurityDescriptor(*sd), reply);
}

LONG WINAPI RegCloseKey(HKEY key) {
    HostReply reply;
    return Call(Op::RegCloseKey, key, 0, 0, {}, reply);
}

LONG WINAPI RegDeleteKeyA(HKEY key, LPCSTR subKey) {
    HostReply reply;
    return Call(Op::RegDeleteKey, key, 0, 0, NameBytes(subKey), reply);
}

LONG WINAPI RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD, LPDWORD type, LPBYTE data,
                             LPDWORD dataSize) {
    HostReply reply;
    const LONG error = Call(Op::RegQueryValue, key, 0, data ? zeq::syshost::kMaxTransfer : 0,
                            NameBytes(valueName), reply);
    if (error != ERROR_SUCCESS && error != ERROR_MORE_DATA) {
        return error;
    }
    ReplyReader reader(reply.data);
    const DWORD valueType = reader.U32();
    Put(type, valueType);
    return PutData(error, valueType, reply.information, reader.Rest(), data, dataSize);
}

LONG WINAPI RegSetValueExA(HKEY key, LPCSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD dataSize) {
    const std::vector<uint8_t> name = NameBytes(valueName);
    std::vector<uint8_t> payload(2);
    zeq::WriteLe16(payload.data(), static_cast<uint16_t>(name.size() / 2));
    payload.insert(payload.end(), name.begin(), name.end());
    const std::span<const uint8_t> bytes(data, data ? dataSize : 0);
    if (IsString(type)) {
        const std::vector<uint8_t> wide =
            WideBytes(AnsiToWide(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
        payload.insert(payload.end(), wide.begin(), wide.end());
    } else {
        payload.insert(payload.end(), bytes.begin(), bytes.end());
    }
    HostReply reply;
    return Call(Op::RegSetValue, key, type, 0, payload, reply);
}

LONG WINAPI RegDeleteValueA(HKEY key, LPCSTR valueName) {
    HostReply reply;
    return Call(Op::RegDeleteValue, key, 0, 0, NameBytes(valueName), reply);
}

LONG WINAPI RegEnumKeyA(HKEY key, DWORD index, LPSTR name, DWORD nameSize) {
    return RegEnumKeyExA(key, index, name, &nameSize, nullptr, nullptr, nullptr, nullptr);
}

LONG WINAPI RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameLength, LPDWORD, LPSTR className,
                          LPDWORD classLength, LPFILETIME lastWriteTime) {
    HostReply reply;
    const LONG error = Call(Op::RegEnumKey, key, index, 0, {}, reply);
    if (error != ERROR_SUCCESS) {
        return error;
    }
    ReplyReader reader(reply.data);
    const std::string subkey = reader.CountedName();
    const std::string keyClass = reader.CountedName();
    const uint32_t low = reader.U32();
    PutTime(lastWriteTime, low, reader.U32());
    if (name == nullptr || nameLength == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    const LONG nameError = PutName(subkey, name, nameLength);
    return nameError != ERROR_SUCCESS ? nameError : PutName(keyClass, className, classLength);
}

LONG WINAPI RegEnumValueA(HKEY key, DWORD index, LPSTR valueName, LPDWORD valueNameLength, LPDWORD,
                          LPDWORD type, LPBYTE data, LPDWORD dataSize) {
    HostReply reply;
    const LONG error = Call(Op::RegEnumValue, key, index, data ? zeq::syshost::kMaxTransfer : 0, {}, reply);
    if (error != ERROR_SUCCESS && error != ERROR_MORE_DATA) {
        return error;
    }
    ReplyReader reader(reply.data);
    const DWORD valueType = reader.U32();
    const std::string name = reader.CountedName();
    Put(type, valueType);
    if (valueName == nullptr || valueNameLength == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    const LONG nameError = PutName(name, valueName, valueNameLength);
    return nameError != ERROR_SUCCESS
               ? nameError
               : PutData(error, valueType, reply.information, reader.Rest(), data, dataSize);
}

LONG WINAPI RegQueryInfoKeyA(HKEY key, LPSTR className, LPDWORD classLength, LPDWORD, LPDWORD subKeys,
                             LPDWORD maxSubKeyLength, LPDWORD maxClassLength, LPDWORD values,
                             LPDWORD maxValueNameLength, LPDWORD maxValueLength,
                             LPDWORD securityDescriptorSize, LPFILETIME lastWriteTime) {
    HostReply reply;
    const LONG error = Call(Op::RegQueryInfoKey, key, 0, 0, {}, reply);
    if (error != ERROR_SUCCESS) {
        return error;
    }
    ReplyReader reader(reply.data);
    for (LPDWORD out : {subKeys, maxSubKeyLength, maxClassLength, values, maxValueNameLength,
                        maxValueLength, securityDescriptorSize}) {
        Put(out, reader.U32());
    }
    const uint32_t low = reader.U32();
    PutTime(lastWriteTime, low, reader.U32());
    return PutName(WideToAnsi(WideText(reader.Rest())), className, classLength);
}
