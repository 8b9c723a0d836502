#pragma once
// The OBEX IPC transport messages: one message in a heap buffer, its builders, its accessors and
// the validation every message read from a queue passes. All words are little-endian u32.
//
//   IPC_CONNECT_REQ      1           command, name length n, the n name bytes       8 + n
//   IPC_CONNECT_CONF     0x80000001  command, client id, error                       12
//   IPC_DISCONNECT_REQ   2           command, client id, value                       12
//   IPC_DISCONNECT_CONF  0x80000002  command, client id, error                       12
//   IPC_DATA_REQ         3           command, client id, handle, length n, n bytes   16 + n
//   IPC_DATA_CONF        0x80000003  command, client id, error, handle               16
#include <cstdint>
#include <memory>
#include <string>

#include "platform/win32/windows.h"

enum IpcCommand : uint32_t {
    IPC_CONNECT_REQ = 1,
    IPC_DISCONNECT_REQ = 2,
    IPC_DATA_REQ = 3,
    IPC_CONNECT_CONF = 0x80000001,
    IPC_DISCONNECT_CONF = 0x80000002,
    IPC_DATA_CONF = 0x80000003,
};

class CIpcMessage {
public:
    CIpcMessage() = default;
    CIpcMessage(const CIpcMessage&) = delete;
    CIpcMessage& operator=(const CIpcMessage&) = delete;

    // Each frees the previous buffer and allocates the message's exact size; false when the
    // allocation fails (the message is then empty).
    bool BuildConnect(const std::string& name);
    bool BuildConnectConf(DWORD id, DWORD error);
    bool BuildDisconnect(DWORD id, DWORD value);
    bool BuildDisconnectConf(DWORD id, DWORD value);
    bool BuildData(DWORD id, DWORD handle, const void* data, DWORD length);
    bool BuildDataConf(DWORD id, DWORD error, DWORD handle);

    // Word 0; 0 for a message shorter than 4 bytes.
    DWORD GetCommand() const;
    // Word 1 of every message but a connect request; 0 when absent.
    DWORD GetId() const;
    // Word 2 of a disconnect request and of the confirmations (there: the error); 0 when absent.
    DWORD GetValue() const;
    // The handle of a data request (word 2) or data confirmation (word 3); 0 when absent.
    DWORD GetHandle() const;
    // A data request's length and bytes (null when the length is 0); false for anything else.
    bool GetData(const BYTE*& data, DWORD& length) const;
    // The inbox name a connect request carries; empty for anything else.
    std::string GetClientName() const;

    // The length the command asks for against the bytes present: trims extra bytes, or frees a
    // message that is too short or of an unknown command (size 0) and answers false.
    bool Validate();

    // For the queue: the bytes written, and a buffer of `size` bytes for a read (null when it
    // cannot be allocated).
    const BYTE* GetBuffer() const { return m_data.get(); }
    DWORD GetSize() const { return m_size; }
    BYTE* Allocate(DWORD size);
    void Free();

private:
    DWORD Word(DWORD index) const;
    bool Build(DWORD size, std::initializer_list<DWORD> words);

    std::unique_ptr<BYTE[]> m_data;
    DWORD m_size = 0;
    DWORD m_capacity = 0;  // of m_data
};
