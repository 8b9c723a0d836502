/*
 * Builds, reads and checks one queue message held in a heap buffer, as little-endian 32-bit words
 * with any name or payload bytes after them. The builders go through Build, which sizes the buffer
 * with Allocate and writes the leading words. For receiving, the queue calls Allocate, copies the
 * entry in and then calls Validate, which trims or drops it. The accessors test the command and
 * m_size on each call, so they also answer for a message that was not validated.
 */
#include "obex/ipc/IpcMessage.h"

#include <cstring>
#include <new>

#include "platform/base/byteorder.h"

namespace {

// The bytes a message of the command must hold, counted in 64 bits so that a huge length word
// cannot wrap round to a small total; 0 for an unknown command.
uint64_t RequiredSize(DWORD command, DWORD lengthWord) {
    switch (command) {
        case IPC_CONNECT_REQ:
            return 8 + uint64_t{lengthWord};
        case IPC_DATA_REQ:
            return 16 + uint64_t{lengthWord};
        case IPC_DISCONNECT_REQ:
        case IPC_CONNECT_CONF:
        case IPC_DISCONNECT_CONF:
            return 12;
        case IPC_DATA_CONF:
            return 16;
        default:
            return 0;
    }
}

}  // namespace

// A buffer large enough is used again: a reader's or writer's message object carries one
// message after another.
BYTE* CIpcMessage::Allocate(DWORD size) {
    // One byte is kept even for size 0, so null means only a failed allocation; the queue's read
    // relies on that for an empty entry.
    const DWORD needed = size == 0 ? 1 : size;
    if (m_capacity < needed) {
        Free();
        m_data.reset(new (std::nothrow) BYTE[needed]);
        if (!m_data) {
            return nullptr;
        }
        // Set only after success: Free has zeroed both sizes, so a failure leaves an empty
        // message.
        m_capacity = needed;
    }
    m_size = size;
    return m_data.get();
}

void CIpcMessage::Free() {
    m_data.reset();
    m_size = 0;
    m_capacity = 0;
}

// The caller must have checked that m_size covers 4 * (index + 1) bytes; nothing is checked here.
DWORD CIpcMessage::Word(DWORD index) const {
    return zeq::ReadLe32(m_data.get() + 4 * index);
}

bool CIpcMessage::Build(DWORD size, std::initializer_list<DWORD> words) {
    BYTE* p = Allocate(size);
    if (!p) {
        return false;
    }
    for (DWORD w : words) {
        zeq::WriteLe32(p, w);
        p += 4;
    }
    return true;
}

bool CIpcMessage::BuildConnect(const std::string& name) {
    const auto n = static_cast<DWORD>(name.size());
    if (!Build(8 + n, {IPC_CONNECT_REQ, n})) {
        return false;
    }
    std::memcpy(m_data.get() + 8, name.data(), n);
    return true;
}

bool CIpcMessage::BuildConnectConf(DWORD id, DWORD error) {
    return Build(12, {IPC_CONNECT_CONF, id, error});
}

bool CIpcMessage::BuildDisconnect(DWORD id, DWORD value) {
    return Build(12, {IPC_DISCONNECT_REQ, id, value});
}

bool CIpcMessage::BuildDisconnectConf(DWORD id, DWORD value) {
    return Build(12, {IPC_DISCONNECT_CONF, id, value});
}

bool CIpcMessage::BuildData(DWORD id, DWORD handle, const void* data, DWORD length) {
    if (!Build(16 + length, {IPC_DATA_REQ, id, handle, length})) {
        return false;
    }
    // With length 0 the data pointer may be null, which memcpy does not allow.
    if (length > 0) {
        std::memcpy(m_data.get() + 16, data, length);
    }
    return true;
}

bool CIpcMessage::BuildDataConf(DWORD id, DWORD error, DWORD handle) {
    return Build(16, {IPC_DATA_CONF, id, error, handle});
}

DWORD CIpcMessage::GetCommand() const {
    return m_size >= 4 ? Word(0) : 0;
}

DWORD CIpcMessage::GetId() const {
    const DWORD command = GetCommand();
    // Word 1 of a connect request is its name length, so it is not given out as an id.
    return command != IPC_CONNECT_REQ && RequiredSize(command, 0) != 0 && m_size >= 8 ? Word(1) : 0;
}

DWORD CIpcMessage::GetValue() const {
    switch (GetCommand()) {
        case IPC_DISCONNECT_REQ:
        case IPC_CONNECT_CONF:
        case IPC_DISCONNECT_CONF:
        case IPC_DATA_CONF:
            return m_size >= 12 ? Word(2) : 0;
        default:
            return 0;
    }
}

DWORD CIpcMessage::GetHandle() const {
    switch (GetCommand()) {
        case IPC_DATA_REQ:
            return m_size >= 12 ? Word(2) : 0;
        case IPC_DATA_CONF:
            return m_size >= 16 ? Word(3) : 0;
        default:
            return 0;
    }
}

bool CIpcMessage::GetData(const BYTE*& data, DWORD& length) const {
    if (GetCommand() != IPC_DATA_REQ || m_size < 16) {
        return false;
    }
    length = Word(3);
    if (uint64_t{16} + length > m_size) {
        return false;  // an unvalidated message that claims more than it holds
    }
    // The pointer leads into this message's own buffer and holds only until the next build,
    // Allocate or Free.
    data = length != 0 ? m_data.get() + 16 : nullptr;
    return true;
}

std::string CIpcMessage::GetClientName() const {
    if (GetCommand() != IPC_CONNECT_REQ || m_size < 8) {
        return {};
    }
    const DWORD n = Word(1);
    if (n == 0 || uint64_t{8} + n > m_size) {
        return {};
    }
    // The explicit count keeps zero bytes inside the name.
    return std::string(reinterpret_cast<const char*>(m_data.get() + 8), n);
}

bool CIpcMessage::Validate() {
    const DWORD command = GetCommand();
    const bool counted = command == IPC_CONNECT_REQ || command == IPC_DATA_REQ;
    const DWORD lengthAt = command == IPC_CONNECT_REQ ? 1 : 3;
    uint64_t required = 0;
    if (!counted) {
        // The length word is read only if present; otherwise required stays 0 and the message is
        // dropped.
        required = RequiredSize(command, 0);
    } else if (m_size >= 4 * (lengthAt + 1)) {
        required = RequiredSize(command, Word(lengthAt));
    }
    if (required == 0 || required > m_size) {
        Free();
        return false;
    }
    // A data request with length 5 needs 21 bytes, so one of 24 is cut to 21. The cast loses
    // nothing, as required is at most m_size here.
    m_size = static_cast<DWORD>(required);
    return true;
}
