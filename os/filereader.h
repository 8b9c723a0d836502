#pragma once
// A sequential reader of a file on the machine's drives ("C:\..." names "\DosDevices\C:\...").
// PASSIVE_LEVEL; one thread per object.
#include "os/mem.h"

class CFileReader : public CPoolObject {
public:
    CFileReader() = default;
    ~CFileReader() { Close(); }
    CFileReader(const CFileReader&) = delete;
    CFileReader& operator=(const CFileReader&) = delete;

    // Opens the file for reading at offset 0 (closing one that was open).
    NTSTATUS Open(PCWSTR name);
    // Reads up to length bytes at the reader's offset, which advances by what was read.
    // STATUS_END_OF_FILE with 0 bytes when nothing is left.
    NTSTATUS Read(PVOID buffer, ULONG length, PULONG bytesRead);
    VOID Close();

    BOOLEAN IsOpen() const { return m_open; }

private:
    BOOLEAN m_open = FALSE;
    HANDLE m_handle = nullptr;
    LARGE_INTEGER m_offset{};
};
