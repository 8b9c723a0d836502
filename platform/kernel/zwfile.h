#pragma once
// Kernel file reads from the machine's drives: "\DosDevices\C:\..." (or "\??\C:\...") names a
// file under $ZEQ_ROOT/drive_c, found case-insensitively. Nothing outside the drive folders is
// reachable: ".." cannot climb above a drive's root and no symbolic link is followed (a link on
// the way answers STATUS_ACCESS_DENIED). Files are opened for reading only, synchronously; a file
// handle is a kernel handle closed by ZwClose. PASSIVE_LEVEL.
#include "platform/base/wintypes.h"
#include "platform/kernel/io.h"
#include "platform/kernel/ob.h"

// File attributes, share modes, dispositions and options of ZwCreateFile.
#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define FILE_SHARE_READ 0x00000001
#define FILE_OPEN 0x00000001
#define FILE_SYNCHRONOUS_IO_NONALERT 0x00000020
#define FILE_NON_DIRECTORY_FILE 0x00000040
#define FILE_RANDOM_ACCESS 0x00000800
// IO_STATUS_BLOCK::Information of a successful open.
#define FILE_OPENED 0x00000001

// Opens an existing regular file for reading (CreateDisposition FILE_OPEN, DesiredAccess without
// write rights; STATUS_INVALID_PARAMETER otherwise). STATUS_OBJECT_NAME_NOT_FOUND when the file
// does not exist, STATUS_OBJECT_PATH_NOT_FOUND when a folder on the way does not,
// STATUS_OBJECT_PATH_SYNTAX_BAD for a name that is not a drive path, STATUS_OBJECT_NAME_INVALID
// for a name that climbs above its drive or holds a name no file may have,
// STATUS_FILE_IS_A_DIRECTORY for a folder. AllocationSize and the extended attributes are
// ignored.
NTSTATUS ZwCreateFile(PHANDLE FileHandle, ACCESS_MASK DesiredAccess,
                      POBJECT_ATTRIBUTES ObjectAttributes, PIO_STATUS_BLOCK IoStatusBlock,
                      PLARGE_INTEGER AllocationSize, ULONG FileAttributes, ULONG ShareAccess,
                      ULONG CreateDisposition, ULONG CreateOptions, PVOID EaBuffer,
                      ULONG EaLength);

// Reads up to Length bytes at *ByteOffset (or, without one, at the file's position, which the
// read advances); IoStatusBlock->Information says how many. Nothing read because the offset is at
// or past the end: STATUS_END_OF_FILE. Synchronous only: Event and ApcRoutine must be null
// (STATUS_INVALID_PARAMETER).
NTSTATUS ZwReadFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine, PVOID ApcContext,
                    PIO_STATUS_BLOCK IoStatusBlock, PVOID Buffer, ULONG Length,
                    PLARGE_INTEGER ByteOffset, PULONG Key);
