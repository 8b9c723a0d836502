#include "platform/win32/mapping.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <span>

#include "platform/base/byteorder.h"
#include "platform/base/fork_guard.h"
#include "platform/syshost/object_rights.h"
#include "platform/win32/descriptors.h"
#include "platform/win32/file_object.h"
#include "platform/win32/host_objects.h"
#include "platform/win32/sync_object.h"

namespace zeq::win32 {
namespace {

constexpr uint64_t kAllocationGranularity = 65536;
constexpr DWORD kSectionAllAccess = FILE_MAP_ALL_ACCESS;

// The memory behind mapping handles and their views: a memfd (this process's own, or the host's
// named object handed over), or a mapped file. A named object of the host keeps its reference
// there until the last handle and view of it in this process are gone.
class Section {
public:
    Section(int fd, uint64_t size, bool file)
        : m_fd(fd), m_size(size), m_file(file), m_owner(PrincipalOf(::geteuid()).user) {}
    explicit Section(HostObject&& object)
        : m_fd(object.memory), m_size(object.size), m_file(false), m_owner(std::move(object.owner)),
          m_reference(std::move(object.reference)) {}
    ~Section() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Section(const Section&) = delete;
    Section& operator=(const Section&) = delete;
    int Fd() const { return m_fd; }
    uint64_t Size() const { return m_size; }
    // A mapped file, whose views write back to it; else memory that has nothing behind it.
    bool IsFile() const { return m_file; }
    const reg::Sid& Owner() const { return m_owner; }

private:
    const int m_fd;  // -1: the host gave none (the open granted neither reading nor writing)
    const uint64_t m_size;
    const bool m_file;
    const reg::Sid m_owner;  // who made it
    const std::unique_ptr<HostObjectReference> m_reference;
};

// A mapping handle: the section and the access its open was granted.
class MappingHandle final : public HandleObject {
public:
    MappingHandle(std::shared_ptr<Section> section, DWORD granted) : m_section(std::move(section)), m_granted(granted) {}
    const std::shared_ptr<Section>& Of() const { return m_section; }
    DWORD Granted() const { return m_granted; }

private:
    const std::shared_ptr<Section> m_section;
    const DWORD m_granted;
};

struct View {
    size_t length;
    DWORD protect;  // PAGE_READONLY or PAGE_READWRITE
    std::shared_ptr<Section> section;  // the view's hold on the memory
};

std::mutex g_viewsLock;
std::map<const void*, View>& Views() {
    static auto* views = new std::map<const void*, View>;
    return *views;
}
// Counts unmaps: an address looked up in one generation was the same view all through it.
std::atomic<uint64_t> g_viewsGeneration{1};

// The view a thread flushed last: a stream flushes one view again and again, and taking it from
// here spares the views' lock.
struct FlushedView {
    const void* base = nullptr;
    uint64_t generation = 0;
    size_t length = 0;
    bool file = false;
};
thread_local FlushedView t_flushed;

// Names this process keeps itself: mapped files (shared by name within their process) and, on a
// machine without a system host, every named mapping.
std::mutex g_namesLock;
const bool g_forkGuarded =
    (GuardAcrossFork(ForkRank::Table, g_viewsLock), GuardAcrossFork(ForkRank::Table, g_namesLock), true);
std::map<std::string, std::weak_ptr<Section>>& LocalNames() {
    static auto* names = new std::map<std::string, std::weak_ptr<Section>>;
    return *names;
}

std::shared_ptr<Section> FindLocal(const std::string& name) {
    std::lock_guard lk(g_namesLock);
    const auto it = LocalNames().find(name);
    return it == LocalNames().end() ? nullptr : it->second.lock();
}

// A handle for a named mapping the host answered for (create or open); null and the error when
// it refused. The last error tells whether a create found the name.
HANDLE FromHost(DWORD error, HostObject&& object) {
    if (error != ERROR_SUCCESS) {
        SetError(error);
        return nullptr;
    }
    const bool found = object.found;
    const DWORD granted = object.granted;
    HANDLE h = InsertHandle(std::make_shared<MappingHandle>(std::make_shared<Section>(std::move(object)), granted));
    SetError(found ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

// A mapping this process keeps: a new one under the name (when given), or the one of that name
// that is already there (ERROR_ALREADY_EXISTS; `fd` is then closed).
HANDLE CreateLocal(const std::string* name, int fd, uint64_t size, bool file) {
    std::shared_ptr<Section> section;
    bool found = false;
    {
        std::lock_guard lk(g_namesLock);
        if (name != nullptr) {
            section = LocalNames()[*name].lock();
            found = section != nullptr;
        }
        if (!section) {
            section = std::make_shared<Section>(fd, size, file);
            fd = -1;
            if (name != nullptr) {
                LocalNames()[*name] = section;
            }
        }
    }
    if (fd >= 0) {
        ::close(fd);
    }
    HANDLE h = InsertHandle(std::make_shared<MappingHandle>(std::move(section), kSectionAllAccess));
    SetError(found ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

// The view at an address (removed from the views when unmapping); false and
// ERROR_INVALID_ADDRESS when there is none.
bool TakeView(LPCVOID base, bool remove, View& view) {
    std::lock_guard lk(g_viewsLock);
    auto it = Views().find(base);
    if (it == Views().end()) {
        SetError(ERROR_INVALID_ADDRESS);
        return false;
    }
    view = it->second;
    if (remove) {
        Views().erase(it);
        g_viewsGeneration.fetch_add(1, std::memory_order_release);
    }
    return true;
}

// The rights a view of the access needs.
DWORD RightsOfView(DWORD desiredAccess) {
    DWORD rights = 0;
    if (desiredAccess & FILE_MAP_WRITE) {
        rights |= syshost::kSectionMapWrite;
    }
    if (desiredAccess == FILE_MAP_COPY || (desiredAccess & FILE_MAP_READ)) {
        rights |= syshost::kSectionMapRead;
    }
    return rights;
}

}  // namespace

std::optional<reg::Sid> MappingOwner(HANDLE mapping) {
    const auto handle = LookupAs<MappingHandle>(mapping);
    return handle ? std::optional<reg::Sid>(handle->Of()->Owner()) : std::nullopt;
}

}  // namespace zeq::win32

using namespace zeq::win32;
namespace syshost = zeq::syshost;

HANDLE WINAPI CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect, DWORD maximumSizeHigh,
                                 DWORD maximumSizeLow, LPCSTR name) {
    std::string normalized;
    if (name != nullptr) {
        if (const DWORD error = NormalizeObjectName(name, normalized); error != ERROR_SUCCESS) {
            SetError(error);
            return nullptr;
        }
    }
    uint64_t size = (static_cast<uint64_t>(maximumSizeHigh) << 32) | maximumSizeLow;
    if (file == INVALID_HANDLE_VALUE) {
        if (size == 0) {
            SetError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        if (name != nullptr) {
            if (auto local = FindLocal(normalized)) {
                SetError(ERROR_ALREADY_EXISTS);
                return InsertHandle(std::make_shared<MappingHandle>(std::move(local), kSectionAllAccess));
            }
            if (auto host = HostConnection::Get()) {
                std::vector<uint8_t> descriptor;
                if (const DWORD error = EncodeObjectDescriptor(attributes, syshost::ObjectKind::Mapping, descriptor);
                    error != ERROR_SUCCESS) {
                    SetError(error);
                    return nullptr;
                }
                // An existing mapping is opened for what the protection asks, as Windows does.
                const DWORD accessIfFound = STANDARD_RIGHTS_REQUIRED | syshost::kSectionQuery | FILE_MAP_READ |
                                            ((protect & PAGE_READWRITE) ? FILE_MAP_WRITE : 0);
                HostObject object;
                const DWORD error = CreateHostObject(host, syshost::ObjectKind::Mapping, normalized, size,
                                                     accessIfFound, descriptor, object);
                return FromHost(error, std::move(object));
            }
        }
        const int fd = syshost::MakeSealedMemory(size);
        if (fd < 0) {
            SetError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        return CreateLocal(name != nullptr ? &normalized : nullptr, fd, size, false);
    }
    auto object = LookupAs<FileObject>(file);
    if (!object) {
        return nullptr;
    }
    const int fd = object->DuplicateDescriptor();
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        SetError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (size > static_cast<uint64_t>(st.st_size)) {
        if ((protect & PAGE_READWRITE) == 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
            ::close(fd);
            SetError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
    }
    size = std::max<uint64_t>(size, static_cast<uint64_t>(st.st_size));
    if (size == 0) {
        ::close(fd);
        SetError(ERROR_FILE_INVALID);
        return nullptr;
    }
    return CreateLocal(name != nullptr ? &normalized : nullptr, fd, size, true);
}

HANDLE WINAPI OpenFileMappingA(DWORD desiredAccess, BOOL, LPCSTR name) {
    std::string normalized;
    if (name == nullptr) {
        SetError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (const DWORD error = NormalizeObjectName(name, normalized); error != ERROR_SUCCESS) {
        SetError(error);
        return nullptr;
    }
    if (auto local = FindLocal(normalized)) {
        return InsertHandle(std::make_shared<MappingHandle>(std::move(local), kSectionAllAccess));
    }
    auto host = HostConnection::Get();
    if (!host) {
        SetError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    HostObject object;
    const DWORD error = OpenHostObject(host, syshost::ObjectKind::Mapping, normalized, desiredAccess, object);
    if (error != ERROR_SUCCESS) {
        SetError(error);
        return nullptr;
    }
    const DWORD granted = object.granted;
    return InsertHandle(std::make_shared<MappingHandle>(std::make_shared<Section>(std::move(object)), granted));
}

LPVOID WINAPI MapViewOfFile(HANDLE mapping, DWORD desiredAccess, DWORD offsetHigh, DWORD offsetLow,
                            SIZE_T bytesToMap) {
    auto object = LookupAs<MappingHandle>(mapping);
    if (!object) {
        return nullptr;
    }
    const uint64_t offset = (static_cast<uint64_t>(offsetHigh) << 32) | offsetLow;
    if (offset % kAllocationGranularity != 0) {
        SetError(ERROR_MAPPED_ALIGNMENT);
        return nullptr;
    }
    const std::shared_ptr<Section>& section = object->Of();
    const uint64_t size = section->Size();
    const DWORD rights = RightsOfView(desiredAccess);
    if (offset >= size || bytesToMap > size - offset || (object->Granted() & rights) != rights ||
        section->Fd() < 0) {
        SetError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    const size_t length = bytesToMap != 0 ? bytesToMap : static_cast<size_t>(size - offset);
    // FILE_MAP_COPY alone asks for a private copy; as part of FILE_MAP_ALL_ACCESS it is only the
    // right to query, and the view is shared.
    const bool copy = desiredAccess == FILE_MAP_COPY;
    const bool write = (desiredAccess & FILE_MAP_WRITE) != 0;
    void* p = ::mmap(nullptr, length, PROT_READ | (write || copy ? PROT_WRITE : 0), copy ? MAP_PRIVATE : MAP_SHARED,
                     section->Fd(), static_cast<off_t>(offset));
    if (p == MAP_FAILED) {
        SetError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    std::lock_guard lk(g_viewsLock);
    Views().emplace(p, View{length, write ? PAGE_READWRITE : PAGE_READONLY, section});
    return p;
}

BOOL WINAPI UnmapViewOfFile(LPCVOID baseAddress) {
    View view;
    if (!TakeView(baseAddress, true, view)) {
        return FALSE;
    }
    ::munmap(const_cast<void*>(baseAddress), view.length);
    return TRUE;
}

BOOL WINAPI FlushViewOfFile(LPCVOID baseAddress, SIZE_T bytesToFlush) {
    FlushedView& last = t_flushed;
    if (last.base != baseAddress || last.generation != g_viewsGeneration.load(std::memory_order_acquire)) {
        std::lock_guard lk(g_viewsLock);
        const auto it = Views().find(baseAddress);
        if (it == Views().end()) {
            SetError(ERROR_INVALID_ADDRESS);
            return FALSE;
        }
        last = FlushedView{baseAddress, g_viewsGeneration.load(std::memory_order_relaxed), it->second.length,
                           it->second.section->IsFile()};
    }
    // Memory of a mapping without a file is what every view sees already: nothing to write.
    if (!last.file) {
        return TRUE;
    }
    const size_t length = bytesToFlush != 0 ? std::min(bytesToFlush, last.length) : last.length;
    return ::msync(const_cast<void*>(baseAddress), length, MS_SYNC) == 0;
}

SIZE_T WINAPI VirtualQuery(LPCVOID address, PMEMORY_BASIC_INFORMATION buffer, SIZE_T length) {
    if (!buffer || length < sizeof(MEMORY_BASIC_INFORMATION)) {
        SetError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const auto* at = static_cast<const uint8_t*>(address);
    std::lock_guard lk(g_viewsLock);
    auto it = Views().upper_bound(address);
    if (it == Views().begin()) {
        SetError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    --it;
    const auto* base = static_cast<const uint8_t*>(it->first);
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    const size_t region = (it->second.length + page - 1) / page * page;
    if (at >= base + region) {
        SetError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    *buffer = MEMORY_BASIC_INFORMATION{const_cast<uint8_t*>(base), const_cast<uint8_t*>(base), it->second.protect,
                                       region, MEM_COMMIT, it->second.protect, MEM_MAPPED};
    return sizeof(MEMORY_BASIC_INFORMATION);
}
