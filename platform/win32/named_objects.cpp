#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string_view>

#include "platform/base/machine.h"
#include "platform/win32/host_objects.h"
#include "platform/win32/kernel_objects.h"

namespace zeq::win32 {
namespace {

syshost::ObjectKind KindOf(ObjectType type) { return static_cast<syshost::ObjectKind>(type); }

// -- Names at the system host ------------------------------------------------------------------

class HostHold final : public NameHold {
public:
    explicit HostHold(std::unique_ptr<HostObjectReference> reference) : m_reference(std::move(reference)) {}

private:
    std::unique_ptr<HostObjectReference> m_reference;
};

// A handle for what the host granted; the memory is closed once mapped.
HANDLE FromHost(ObjectType type, DWORD error, HostObject&& object) {
    if (error == ERROR_SUCCESS && object.memory < 0) {
        error = ERROR_ACCESS_DENIED;  // no right at all was granted
    }
    if (error != ERROR_SUCCESS) {
        SetError(error);
        return nullptr;
    }
    auto page = SyncPage::FromMemory(object.memory, std::make_unique<HostHold>(std::move(object.reference)));
    ::close(object.memory);
    if (!page || page->State().kind != static_cast<uint32_t>(KindOf(type))) {
        SetError(page ? ERROR_INVALID_HANDLE : ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (type == ObjectType::Mutex) {
        RememberMutex(page);
    }
    return InsertHandle(std::make_shared<KernelObject>(type, std::move(page), std::move(object.owner)));
}

// -- Names of one user's processes, without a host ---------------------------------------------

// The user's folder of names: made on first use, refused when it is not the user's own alone.
// The holder of its last name, or a system host sweeping what dead processes left, removes it
// once empty at any moment; found gone, it is made again.
DWORD UserFolder(std::string& folder) {
    folder = "/dev/shm/" + MachineObjectPrefix() + "-objects-" + std::to_string(::geteuid());
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            return ERROR_ACCESS_DENIED;
        }
        struct stat st {};
        if (::lstat(folder.c_str(), &st) != 0 && errno == ENOENT) {
            continue;
        }
        const bool own = S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
        return own ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
    }
    return ERROR_ACCESS_DENIED;
}

// A name as a file name: letters, digits, '-', '_' and '.' as they are, every other byte as %XX.
std::string FileNameOf(const std::string& name) {
    std::string out;
    for (const unsigned char c : name) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    if (out.size() > 240) {  // a file name has at most 255 bytes
        char hash[24];
        std::snprintf(hash, sizeof hash, "#%016zx", std::hash<std::string>{}(name));
        out = out.substr(0, 200) + hash;
    }
    return out;
}

// Whether the path still names the file open at fd.
bool SameFile(int fd, const std::string& path) {
    struct stat open {};
    struct stat named {};
    return ::fstat(fd, &open) == 0 && ::stat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
           open.st_ino == named.st_ino;
}

// Removes the names of the folder that nobody holds (their last holders died without removing
// them), then the folder once it is empty: a machine's names go with their last holder's end,
// their folder with its last name. A process making a name meanwhile makes the folder again.
void SweepUserFolder(const std::string& folder) {
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view file = entry->d_name;
            if (file == "." || file == "..") {
                continue;
            }
            const std::string path = folder + "/" + entry->d_name;
            const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) {
                continue;
            }
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && SameFile(fd, path)) {
                ::unlink(path.c_str());
            }
            ::close(fd);
        }
        ::closedir(dir);
    }
    ::rmdir(folder.c_str());  // refused while a name remains
}

// A process's hold on a name: a shared lock on the file. The last holder (the one that can lock
// it alone) removes the name, and with it what dead processes left in the folder; a file nobody
// holds is a dead process's leftover.
class UserNameHold final : public NameHold {
public:
    UserNameHold(int fd, std::string path) : m_fd(fd), m_path(std::move(path)) {}
    ~UserNameHold() override {
        const bool last = ::flock(m_fd, LOCK_EX | LOCK_NB) == 0 && SameFile(m_fd, m_path);
        if (last) {
            ::unlink(m_path.c_str());
        }
        ::close(m_fd);
        if (last) {
            SweepUserFolder(m_path.substr(0, m_path.rfind('/')));
        }
    }

private:
    const int m_fd;
    const std::string m_path;
};

// Makes the named file with its page laid out before anyone can open it; -1 with `again` when
// another process made the name first or removed the folder with its last name meanwhile.
int MakeUserFile(const std::string& folder, const std::string& path, const syshost::SyncStart& start, bool& again) {
    again = false;
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        again = errno == ENOENT;
        return -1;
    }
    void* p = MAP_FAILED;
    if (::ftruncate(fd, syshost::kSyncPageSize) == 0) {
        p = ::mmap(nullptr, syshost::kSyncPageSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    }
    if (p == MAP_FAILED || ::flock(fd, LOCK_SH) != 0) {
        ::close(fd);
        return -1;
    }
    syshost::InitSyncState(*static_cast<syshost::SyncState*>(p), start);
    ::munmap(p, syshost::kSyncPageSize);
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        again = errno == EEXIST || errno == ENOENT;
        ::close(fd);
        return -1;
    }
    return fd;
}

// Opens the file of an existing name with a hold on it; -1 when there is none (any more).
int OpenUserFile(const std::string& path, DWORD& error) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;
        return -1;
    }
    error = ERROR_FILE_NOT_FOUND;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        // Nobody holds it: the last holder died without removing the name.
        if (SameFile(fd, path)) {
            ::unlink(path.c_str());
        }
        ::close(fd);
        return -1;
    }
    if (::flock(fd, LOCK_SH) != 0 || !SameFile(fd, path)) {
        ::close(fd);  // the last holder removed the name meanwhile
        return -1;
    }
    return fd;
}

// Creates (with `start`) or opens a name of this user's processes.
HANDLE AtUser(ObjectType type, const std::string& name, const syshost::SyncStart* start) {
    std::string folder;
    const std::string file = FileNameOf(name);
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Made again where the last name's holder removed it meanwhile.
        if (const DWORD error = UserFolder(folder); error != ERROR_SUCCESS) {
            SetError(error);
            return nullptr;
        }
        const std::string path = folder + "/" + file;
        DWORD error = ERROR_SUCCESS;
        int fd = OpenUserFile(path, error);
        bool found = fd >= 0;
        if (fd < 0 && error != ERROR_FILE_NOT_FOUND) {
            SetError(error);
            return nullptr;
        }
        if (fd < 0 && start == nullptr) {
            SetError(ERROR_FILE_NOT_FOUND);
            return nullptr;
        }
        if (fd < 0) {
            bool again = false;
            fd = MakeUserFile(folder, path, *start, again);
            if (fd < 0 && again) {
                continue;  // made by another process meanwhile (open it), or its folder went
            }
            if (fd < 0) {
                SetError(ERROR_NOT_ENOUGH_MEMORY);
                return nullptr;
            }
        }
        auto page = SyncPage::FromMemory(fd, std::make_unique<UserNameHold>(fd, path));
        if (!page || page->State().kind != static_cast<uint32_t>(KindOf(type))) {
            SetError(page ? ERROR_INVALID_HANDLE : ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        if (type == ObjectType::Mutex) {
            RememberMutex(page);
        }
        HANDLE h = InsertHandle(std::make_shared<KernelObject>(type, std::move(page), SelfSid()));
        if (start != nullptr) {
            SetError(found ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
        }
        return h;
    }
    SetError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
}

// The table's form of a name; false (and the last error) for a name Windows refuses.
bool Normalize(LPCSTR name, std::string& normalized) {
    const DWORD error = NormalizeObjectName(name, normalized);
    SetError(error);
    return error == ERROR_SUCCESS;
}

uint64_t PackStart(const syshost::SyncStart& start) {
    return static_cast<uint32_t>(start.count) | (static_cast<uint64_t>(static_cast<uint32_t>(start.extra)) << 32);
}

}  // namespace

HANDLE CreateKernelObject(ObjectType type, LPCSTR name, const SECURITY_ATTRIBUTES* attributes,
                          const syshost::SyncStart& start) {
    if (name == nullptr) {
        return MakeUnnamedHandle(type, start);
    }
    std::string normalized;
    if (!Normalize(name, normalized)) {
        return nullptr;
    }
    auto host = HostConnection::Get();
    if (!host) {
        return AtUser(type, normalized, &start);
    }
    std::vector<uint8_t> descriptor;
    if (const DWORD error = EncodeObjectDescriptor(attributes, KindOf(type), descriptor); error != ERROR_SUCCESS) {
        SetError(error);
        return nullptr;
    }
    HostObject object;
    const DWORD error = CreateHostObject(host, KindOf(type), normalized, PackStart(start),
                                         syshost::AllObjectAccess(KindOf(type)), descriptor, object);
    const bool found = object.found;
    HANDLE h = FromHost(type, error, std::move(object));
    if (h != nullptr) {
        SetError(found ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    }
    return h;
}

HANDLE OpenKernelObject(ObjectType type, LPCSTR name, DWORD desired) {
    std::string normalized;
    if (!name) {
        SetError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!Normalize(name, normalized)) {
        return nullptr;
    }
    auto host = HostConnection::Get();
    if (!host) {
        return AtUser(type, normalized, nullptr);
    }
    HostObject object;
    const DWORD error = OpenHostObject(host, KindOf(type), normalized, desired, object);
    return FromHost(type, error, std::move(object));
}

std::shared_ptr<KernelObject> KernelObjectOf(HANDLE handle, ObjectType type) {
    auto object = WaitableObjectOf(handle);
    if (object && object->Type() != type) {
        SetError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return object;
}

void RemoveUnheldMachineObjects() {
    const std::string prefix = MachineObjectPrefix();
    const std::string ownFolders = "-objects-" + std::to_string(::geteuid());
    std::error_code ec;
    for (const auto& folder : std::filesystem::directory_iterator("/dev/shm", ec)) {
        const std::string name = folder.path().filename().string();
        // This machine's folders, and this user's of every machine: a machine whose processes
        // were all killed has nobody left who would close a name.
        const bool swept = name.starts_with(prefix) || (name.starts_with("zeq-") && name.ends_with(ownFolders));
        if (swept && folder.is_directory(ec) && !folder.is_symlink(ec)) {
            SweepUserFolder(folder.path().string());
        }
    }
}

void RemoveMachineObjects(const std::string& machineRoot) {
    const std::string prefix = MachineObjectPrefix(machineRoot);
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ec)) {
        if (entry.path().filename().string().starts_with(prefix)) {
            std::filesystem::remove_all(entry.path(), ec);
        }
    }
}

}  // namespace zeq::win32
