// Kernel file reads from the machine's drives.
#include "platform/kernel/zwfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <string>

#include "platform/base/paths.h"
#include "platform/kernel/dispatcher.h"
#include "platform/kernel/object.h"

namespace zeq::kernel {
namespace {

// Gives drivers read-only access to regular files below a drive's folder, using POSIX descriptors.
// ZwCreateFile resolves the name through OpenBelowDrive, wraps the descriptor in a
// reference-counted object and returns a handle to it. ZwReadFile turns the handle back into the
// object, holds a reference while it reads and keeps the position for reads that give no offset.
// The descriptor is closed when the object is deleted.
struct DriveFile {
    int fd = -1;
    LONGLONG position = 0;
};

void DeleteDriveFile(PVOID object) {
    auto* file = static_cast<DriveFile*>(object);
    ::close(file->fd);
    // Ends the object's lifetime in place, matching the placement new in ZwCreateFile; the memory
    // itself is not freed here.
    file->~DriveFile();
}

OBJECT_TYPE g_driveFileType{"DriveFile", 0x46766944 /* "DivF" */, DeleteDriveFile};

// A request with even one of these bits is refused, so asking for read together with DELETE fails
// too.
constexpr ACCESS_MASK kWriteRights = FILE_WRITE_DATA | 0x0004 /* append */ | 0x0010 /* EA */ |
                                     0x0100 /* attributes */ | DELETE | GENERIC_WRITE |
                                     GENERIC_ALL;

// `last` tells whether the failing component was the final one: for a\b\c.txt, a missing b is a
// path not found, a missing c.txt a name not found.
NTSTATUS StatusOfErrno(int error, bool last) {
    switch (error) {
    case ENOENT:
        return last ? STATUS_OBJECT_NAME_NOT_FOUND : STATUS_OBJECT_PATH_NOT_FOUND;
    case ENOTDIR:
        return STATUS_OBJECT_PATH_NOT_FOUND;
    case ELOOP:  // a symbolic link: O_NOFOLLOW refused it
    case EACCES:
    case EPERM:
        return STATUS_ACCESS_DENIED;
    case ENOMEM:
        return STATUS_INSUFFICIENT_RESOURCES;
    default:
        return STATUS_UNEXPECTED_IO_ERROR;
    }
}

// Opens the file of a drive path, one component at a time below the drive's folder, never
// following a symbolic link.
NTSTATUS OpenBelowDrive(std::u16string_view name, int& fd) {
    const WindowsPath parsed = ParseWindowsPath(name);
    if (parsed.status == PathStatus::NotDrivePath) {
        return STATUS_OBJECT_PATH_SYNTAX_BAD;
    }
    if (parsed.status != PathStatus::Ok || parsed.components.empty()) {
        // A valid path without components names the drive itself, hence a directory.
        return parsed.status == PathStatus::Ok ? STATUS_FILE_IS_A_DIRECTORY
                                               : STATUS_OBJECT_NAME_INVALID;
    }
    const std::filesystem::path root = DriveRoot(parsed.drive);
    const std::filesystem::path relative = MapWindowsPath(name).path.lexically_relative(root);
    // The root is opened without O_NOFOLLOW, so the drive's folder itself may be a symbolic link;
    // the components below it may not.
    int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        return StatusOfErrno(errno, false);
    }
    NTSTATUS status = STATUS_SUCCESS;
    for (auto it = relative.begin(); it != relative.end(); ++it) {
        const bool last = std::next(it) == relative.end();
        // Without O_NONBLOCK, opening a FIFO as the last component would wait for a writer; the
        // file type is checked only after the open.
        const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (last ? O_NONBLOCK : O_DIRECTORY);
        const int next = ::openat(dir, it->c_str(), flags);
        // Saved at once, because fstatat and close may overwrite errno.
        int error = errno;
        struct stat link;
        if (next < 0 && ::fstatat(dir, it->c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(link.st_mode)) {
            error = ELOOP;  // O_DIRECTORY may answer ENOTDIR first
        }
        ::close(dir);
        // The parent is closed by now whether or not the open worked, so one descriptor at most is
        // held between steps and a failure leaves none to clean up.
        if (next < 0) {
            status = StatusOfErrno(error, last);
            dir = -1;
            break;
        }
        dir = next;
    }
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Examines the open descriptor, not the name, so the file checked is the one that will be
    // read.
    struct stat info;
    if (::fstat(dir, &info) != 0) {
        status = StatusOfErrno(errno, true);
    } else if (!S_ISREG(info.st_mode)) {
        status = S_ISDIR(info.st_mode) ? STATUS_FILE_IS_A_DIRECTORY : STATUS_ACCESS_DENIED;
    }
    if (!NT_SUCCESS(status)) {
        ::close(dir);
        return status;
    }
    // Set only on success; the caller then owns the descriptor.
    fd = dir;
    return STATUS_SUCCESS;
}

// Passing the type makes a handle to another kind of object fail. On success the caller must drop
// the reference; on failure `file` must not be used.
NTSTATUS FileOfHandle(HANDLE handle, DriveFile*& file) {
    PVOID object;
    const NTSTATUS status =
        ObReferenceObjectByHandle(handle, 0, &g_driveFileType, KernelMode, &object, nullptr);
    file = static_cast<DriveFile*>(object);
    return status;
}

}  // namespace
}  // namespace zeq::kernel

using namespace zeq::kernel;

NTSTATUS ZwCreateFile(PHANDLE FileHandle, ACCESS_MASK DesiredAccess,
                      POBJECT_ATTRIBUTES ObjectAttributes, PIO_STATUS_BLOCK IoStatusBlock,
                      PLARGE_INTEGER /*AllocationSize*/, ULONG /*FileAttributes*/,
                      ULONG /*ShareAccess*/, ULONG CreateDisposition, ULONG /*CreateOptions*/,
                      PVOID /*EaBuffer*/, ULONG /*EaLength*/) {
    RequireIrqlAtMost(PASSIVE_LEVEL, "ZwCreateFile above PASSIVE_LEVEL");
    if (ObjectAttributes == nullptr || ObjectAttributes->ObjectName == nullptr ||
        ObjectAttributes->RootDirectory != nullptr || IoStatusBlock == nullptr ||
        CreateDisposition != FILE_OPEN || (DesiredAccess & kWriteRights) != 0) {
        // Returned before IoStatusBlock is written, unlike the failures further down.
        return STATUS_INVALID_PARAMETER;
    }
    const UNICODE_STRING& name = *ObjectAttributes->ObjectName;
    int fd = -1;
    NTSTATUS status = OpenBelowDrive(
        std::u16string_view(name.Buffer, name.Buffer ? name.Length / sizeof(WCHAR) : 0), fd);
    if (NT_SUCCESS(status)) {
        PVOID memory = CreateObject(&g_driveFileType, sizeof(DriveFile));
        if (memory == nullptr) {
            ::close(fd);
            status = STATUS_INSUFFICIENT_RESOURCES;
        } else {
            // Constructed before the handle exists; from here the object owns the descriptor.
            new (memory) DriveFile{fd, 0};
            *FileHandle = InsertHandle(memory, DesiredAccess);
            // Drops the creator's reference, leaving the object's lifetime to the handle.
            ObDereferenceObject(memory);
        }
    }
    IoStatusBlock->Status = status;
    IoStatusBlock->Information = NT_SUCCESS(status) ? FILE_OPENED : 0;
    return status;
}

NTSTATUS ZwReadFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine,
                    PVOID /*ApcContext*/, PIO_STATUS_BLOCK IoStatusBlock, PVOID Buffer,
                    ULONG Length, PLARGE_INTEGER ByteOffset, PULONG /*Key*/) {
    RequireIrqlAtMost(PASSIVE_LEVEL, "ZwReadFile above PASSIVE_LEVEL");
    if (Event != nullptr || ApcRoutine != nullptr || IoStatusBlock == nullptr ||
        (Buffer == nullptr && Length != 0) || (ByteOffset != nullptr && ByteOffset->QuadPart < 0)) {
        return STATUS_INVALID_PARAMETER;
    }
    DriveFile* file;
    NTSTATUS status = FileOfHandle(FileHandle, file);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    const LONGLONG offset = ByteOffset != nullptr ? ByteOffset->QuadPart : file->position;
    // pread does not use the descriptor's own offset. A zero-length read skips it and succeeds
    // even at the end of the file.
    const ssize_t got = Length == 0 ? 0 : ::pread(file->fd, Buffer, Length, offset);
    ULONG_PTR read = 0;
    if (got < 0) {
        status = StatusOfErrno(errno, true);
    } else if (got == 0 && Length != 0) {
        status = STATUS_END_OF_FILE;
    } else {
        read = static_cast<ULONG_PTR>(got);
        // An explicit offset moves the position as well: asking for 100 bytes at 500 and getting
        // 40 succeeds and leaves it at 540. Errors and end of file leave it unchanged.
        file->position = offset + got;
    }
    // Must follow the last use of `file`: if the handle was closed meanwhile, this may delete the
    // object and close its descriptor.
    ObDereferenceObject(file);
    IoStatusBlock->Status = status;
    IoStatusBlock->Information = read;
    return status;
}
