// The sequential file reader.
#include "os/filereader.h"

#include "os/ustring.h"

NTSTATUS CFileReader::Open(PCWSTR name) {
    Close();
    CUString path(u"\\DosDevices\\");
    path.Append(name);
    if (path.Status() < 0) {
        return path.Status();
    }
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, const_cast<PUNICODE_STRING>(path.Counted()),
                               OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    IO_STATUS_BLOCK io;
    const NTSTATUS status =
        ZwCreateFile(&m_handle, SYNCHRONIZE | FILE_READ_DATA, &attributes, &io, nullptr,
                     FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ, FILE_OPEN,
                     FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE | FILE_RANDOM_ACCESS,
                     nullptr, 0);
    if (NT_SUCCESS(status)) {
        m_open = TRUE;
        m_offset.QuadPart = 0;
    }
    return status;
}

NTSTATUS CFileReader::Read(PVOID buffer, ULONG length, PULONG bytesRead) {
    *bytesRead = 0;
    if (!m_open) {
        return STATUS_INVALID_HANDLE;
    }
    IO_STATUS_BLOCK io{};
    const NTSTATUS status =
        ZwReadFile(m_handle, nullptr, nullptr, nullptr, &io, buffer, length, &m_offset, nullptr);
    if (NT_SUCCESS(status)) {
        *bytesRead = static_cast<ULONG>(io.Information);
        m_offset.QuadPart += io.Information;  // 64 bits: the carry reaches the high word
    }
    return status;
}

VOID CFileReader::Close() {
    if (m_open) {
        ZwClose(m_handle);
        m_open = FALSE;
        m_handle = nullptr;
    }
}
