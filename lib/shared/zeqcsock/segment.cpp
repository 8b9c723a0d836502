#include "lib/shared/zeqcsock/segment.h"

#include <fcntl.h>
#include <grp.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/base/machine.h"
#include "platform/base/machine_settings.h"
#include "platform/base/trace.h"
#include "platform/registry/principals.h"

namespace zeq::csock {
namespace {

const TraceTag kTag("csock");

constexpr uint32_t kSegmentMagic = 0x4B53435A;  // "ZCSK"
constexpr size_t kMaxNameLength = 240;          // of the encoded POSIX name (NAME_MAX is 255)
constexpr int kOpenAttempts = 16;               // races with makers and last closers, retried

struct Header {
    uint32_t magic;
    uint32_t kind;
    uint64_t payloadSize;
};
static_assert(sizeof(Header) <= Segment::kHeaderSize);

std::string DevShmPath(const std::string& name) { return "/dev/shm" + name; }

uid_t SystemUid() { return reg::MachineSystemUid(MachineRoot()); }

bool TrustedOwner(uid_t owner) { return owner == ::geteuid() || owner == 0 || owner == SystemUid(); }

std::optional<gid_t> AdministratorsGid() {
    const std::string name = LoadMachineSettings().administratorsGroup;
    std::vector<char> buffer(16384);
    group gr{};
    group* found = nullptr;
    if (name.empty() || ::getgrnam_r(name.c_str(), &gr, buffer.data(), buffer.size(), &found) != 0 || !found) {
        return std::nullopt;
    }
    return found->gr_gid;
}

// 0600 for the creator; SYSTEM's segments 0660 for the Administrators group as well.
void SetCreatorAccess(int fd) {
    mode_t mode = 0600;
    if (CallerIsSystem()) {
        if (const std::optional<gid_t> admins = AdministratorsGid(); admins && ::fchown(fd, -1, *admins) == 0) {
            mode = 0660;
        }
    }
    ::fchmod(fd, mode);
}

void* MapFd(int fd, size_t length) {
    void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return p == MAP_FAILED ? nullptr : p;
}

// Zeroes the whole segment and builds header and payload; the caller holds it alone.
void BuildFresh(void* base, size_t length, char kind, const Segment::Init& init) {
    std::memset(base, 0, length);
    auto* h = static_cast<Header*>(base);
    h->magic = kSegmentMagic;
    h->kind = static_cast<unsigned char>(kind);
    h->payloadSize = length - Segment::kHeaderSize;
    if (init) {
        init(static_cast<char*>(base) + Segment::kHeaderSize);
    }
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Removes the name when it still names the file fd has open.
void UnlinkIfSame(const std::string& name, int fd) {
    struct stat mine {}, named {};
    if (::fstat(fd, &mine) == 0 && ::stat(DevShmPath(name).c_str(), &named) == 0 && SameFile(mine, named)) {
        ::shm_unlink(name.c_str());
    }
}

enum class Step { Done, Retry, Fail };

struct Opened {
    int fd = -1;
    void* base = nullptr;
    size_t length = 0;
    struct stat st {};
};

// Builds a new segment under a temporary name and links it to its own. Retry: someone else's
// segment appeared under the name meanwhile.
Step Create(const std::string& name, char kind, size_t length, const Segment::Init& init, Opened& out) {
    static std::atomic<unsigned> s_counter{0};
    const std::string temp = MachineObjectPrefix() + "-tmp-" + std::to_string(::getpid()) + "-" +
                             std::to_string(s_counter.fetch_add(1));
    const std::string tempName = "/" + temp;
    const int fd = ::shm_open(tempName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return Step::Fail;
    }
    void* base = nullptr;
    bool linked = false;
    int linkError = 0;
    if (::ftruncate(fd, static_cast<off_t>(length)) == 0 && (base = MapFd(fd, length)) != nullptr) {
        BuildFresh(base, length, kind, init);
        SetCreatorAccess(fd);
        ::flock(fd, LOCK_SH);
        linked = ::link(DevShmPath(tempName).c_str(), DevShmPath(name).c_str()) == 0;
        linkError = linked ? 0 : errno;
    }
    ::shm_unlink(tempName.c_str());
    if (!linked) {
        if (base) {
            ::munmap(base, length);
        }
        ::close(fd);
        return linkError == EEXIST ? Step::Retry : Step::Fail;
    }
    out.fd = fd;
    out.base = base;
    out.length = length;
    ::fstat(fd, &out.st);
    return Step::Done;
}

// Uses an existing segment: checks its owner, takes it afresh when nobody holds it, and checks
// its size. Retry: it went away or was replaced meanwhile.
Step UseExisting(const std::string& name, int fd, char kind, size_t length, const Segment::Init& init, Opened& out) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        return Step::Fail;
    }
    if (!TrustedOwner(st.st_uid)) {
        if (!CallerIsSystem()) {
            ZEQ_TRACE(kTag, "%s belongs to uid %u: not used", name.c_str(), unsigned(st.st_uid));
            return Step::Fail;
        }
        ZEQ_TRACE(kTag, "%s belongs to uid %u: replaced", name.c_str(), unsigned(st.st_uid));
        UnlinkIfSame(name, fd);
        return Step::Retry;
    }
    size_t mapLength = static_cast<size_t>(st.st_size);
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        // Nobody holds it (its holders ended without closing): it starts afresh, as a named
        // mapping would once its last handle was gone.
        if (::fstat(fd, &st) != 0 || st.st_nlink == 0) {
            return Step::Retry;
        }
        if (mapLength != length && ::ftruncate(fd, static_cast<off_t>(length)) != 0) {
            return Step::Fail;
        }
        mapLength = length;
        void* base = MapFd(fd, mapLength);
        if (!base) {
            return Step::Fail;
        }
        BuildFresh(base, mapLength, kind, init);
        ::flock(fd, LOCK_SH);
        out.base = base;
    } else {
        ::flock(fd, LOCK_SH);  // waits only while someone builds or removes it
        if (::fstat(fd, &st) != 0 || st.st_nlink == 0) {
            return Step::Retry;  // its last holder removed it
        }
        mapLength = static_cast<size_t>(st.st_size);
        if (mapLength < length) {
            return Step::Fail;
        }
        void* base = MapFd(fd, mapLength);
        if (!base) {
            return Step::Fail;
        }
        const auto* h = static_cast<const Header*>(base);
        if (h->magic != kSegmentMagic || h->kind != static_cast<unsigned char>(kind) ||
            h->payloadSize != mapLength - Segment::kHeaderSize) {
            ::munmap(base, mapLength);
            return Step::Fail;
        }
        out.base = base;
    }
    out.fd = fd;
    out.length = mapLength;
    ::fstat(fd, &out.st);
    return Step::Done;
}

}  // namespace

std::string SegmentName(char kind, std::string_view name) {
    std::string encoded = "/" + MachineObjectPrefix() + "-" + kind + "-";
    for (unsigned char c : name) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           c == '_' || c == '.' || c == '-';
        if (plain) {
            encoded += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            encoded += hex;
        }
    }
    if (name.empty() || encoded.size() > kMaxNameLength) {
        return {};
    }
    return encoded;
}

bool CallerIsSystem() { return ::geteuid() == 0 || ::geteuid() == SystemUid(); }

std::shared_ptr<Segment> Segment::Open(char kind, std::string_view name, size_t payloadSize, const Init& init) {
    const std::string posixName = SegmentName(kind, name);
    if (posixName.empty()) {
        return nullptr;
    }
    const size_t length = kHeaderSize + payloadSize;
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        Opened opened;
        Step step;
        const int fd = ::shm_open(posixName.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0);
        if (fd >= 0) {
            step = UseExisting(posixName, fd, kind, length, init, opened);
            if (step != Step::Done) {
                ::close(fd);
            }
        } else if (errno == ENOENT) {
            step = Create(posixName, kind, length, init, opened);
        } else {
            ZEQ_TRACE(kTag, "%s: %s", posixName.c_str(), std::strerror(errno));
            return nullptr;
        }
        if (step == Step::Done) {
            return std::shared_ptr<Segment>(
                new Segment(posixName, opened.fd, opened.base, opened.length, opened.st.st_dev, opened.st.st_ino));
        }
        if (step == Step::Fail) {
            return nullptr;
        }
    }
    return nullptr;
}

Segment::Segment(std::string name, int fd, void* base, size_t length, dev_t dev, ino_t ino)
    : m_name(std::move(name)), m_fd(fd), m_base(base), m_length(length), m_dev(dev), m_ino(ino) {}

Segment::~Segment() {
    ::munmap(m_base, m_length);
    if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
        UnlinkIfSame(m_name, m_fd);  // the last holder: the name goes with it
    }
    ::close(m_fd);
}

bool Segment::MappedBy(pid_t pid) const {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/maps", static_cast<int>(pid));
    FILE* f = std::fopen(path, "re");
    if (!f) {
        return false;
    }
    bool found = false;
    char line[512];
    while (!found && std::fgets(line, sizeof line, f)) {
        unsigned devMajor = 0, devMinor = 0;
        unsigned long long inode = 0;
        // address perms offset major:minor inode [path]
        if (std::sscanf(line, "%*s %*s %*s %x:%x %llu", &devMajor, &devMinor, &inode) == 3) {
            found = inode == m_ino && devMajor == major(m_dev) && devMinor == minor(m_dev);
        }
    }
    std::fclose(f);
    return found;
}

void InitSharedMutex(void* mutex) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(static_cast<pthread_mutex_t*>(mutex), &attr);
    pthread_mutexattr_destroy(&attr);
}

LockResult LockSharedMutex(void* mutex) {
    auto* m = static_cast<pthread_mutex_t*>(mutex);
    const int rc = pthread_mutex_lock(m);
    if (rc == 0) {
        return LockResult::Locked;
    }
    if (rc == EOWNERDEAD) {
        pthread_mutex_consistent(m);
        return LockResult::OwnerDied;
    }
    return LockResult::Failed;
}

void UnlockSharedMutex(void* mutex) { pthread_mutex_unlock(static_cast<pthread_mutex_t*>(mutex)); }

}  // namespace zeq::csock
