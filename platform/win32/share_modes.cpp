#include "platform/win32/share_modes.h"

#include <fcntl.h>
#include <sys/file.h>

#include <climits>
#include <utility>

#include "platform/win32/files.h"

namespace zeq::win32 {
namespace {

// Marker bytes: access read, write, delete; then denial of read, write, delete.
constexpr off_t kMarkerBase = LLONG_MAX - 64;
enum Marker : int { kAccessRead, kAccessWrite, kAccessDelete, kDenyRead, kDenyWrite, kDenyDelete };

struct Wants {
    bool read, write, del;
};

Wants AccessOf(DWORD access) {
    const bool all = (access & GENERIC_ALL) != 0;
    return Wants{all || (access & (GENERIC_READ | GENERIC_EXECUTE)) != 0, all || (access & GENERIC_WRITE) != 0,
                 all || (access & DELETE) != 0};
}

struct flock MarkerLock(short type, Marker marker) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = kMarkerBase + marker;
    fl.l_len = 1;
    return fl;
}

// Another handle holds the marker.
bool Held(int fd, Marker marker) {
    struct flock fl = MarkerLock(F_WRLCK, marker);
    return ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
}

void Place(int fd, Marker marker) {
    struct flock fl = MarkerLock(F_RDLCK, marker);
    ::fcntl(fd, F_OFD_SETLK, &fl);
}

bool Conflicts(int fd, const Wants& access, DWORD share) {
    return (access.read && Held(fd, kDenyRead)) || (access.write && Held(fd, kDenyWrite)) ||
           (access.del && Held(fd, kDenyDelete)) || (!(share & FILE_SHARE_READ) && Held(fd, kAccessRead)) ||
           (!(share & FILE_SHARE_WRITE) && Held(fd, kAccessWrite)) ||
           (!(share & FILE_SHARE_DELETE) && Held(fd, kAccessDelete));
}

// The file's flock for the length of one test-and-place.
class FileLock {
public:
    explicit FileLock(int fd) : m_fd(fd) { ::flock(m_fd, LOCK_EX); }
    ~FileLock() { ::flock(m_fd, LOCK_UN); }

private:
    int m_fd;
};

}  // namespace

DWORD TakeShareMode(int fd, DWORD access, DWORD share) {
    const Wants wants = AccessOf(access);
    if (!wants.read && !wants.write && !wants.del) {
        return ERROR_SUCCESS;  // an open for attributes only neither meets nor sets share modes
    }
    FileLock lock(fd);
    if (Conflicts(fd, wants, share)) {
        return ERROR_SHARING_VIOLATION;
    }
    const std::pair<bool, Marker> markers[] = {
        {wants.read, kAccessRead},
        {wants.write, kAccessWrite},
        {wants.del, kAccessDelete},
        {!(share & FILE_SHARE_READ), kDenyRead},
        {!(share & FILE_SHARE_WRITE), kDenyWrite},
        {!(share & FILE_SHARE_DELETE), kDenyDelete},
    };
    for (const auto& [on, marker] : markers) {
        if (on) {
            Place(fd, marker);
        }
    }
    return ERROR_SUCCESS;
}

DWORD TestShareMode(int fd, DWORD access) {
    FileLock lock(fd);
    return Conflicts(fd, AccessOf(access), FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE)
               ? ERROR_SHARING_VIOLATION
               : ERROR_SUCCESS;
}

}  // namespace zeq::win32
