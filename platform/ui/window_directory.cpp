// The machine's slots, the wire of the ports and the asking side of requests to other processes.
#include "platform/ui/window_directory.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/base/machine.h"
#include "platform/base/trace.h"
#include "platform/ui/system_files.h"
#include "platform/ui/window_manager.h"
#include "platform/win32/synch.h"

namespace zeq::ui {
namespace {

const TraceTag kWindowDirectoryTag("ui.across");

std::filesystem::path PortFolder() {
    return MachineRoot() / "run" / "ui";
}

std::filesystem::path SlotFile(uint32_t slot, const char* ending) {
    return PortFolder() / (std::to_string(slot) + ending);
}

// The slot's epoch: a counter in its lock file that every process taking the slot moves on, so
// that its window handles differ from those of the slot's earlier processes.
uint32_t NextEpoch(int fd) {
    uint32_t epoch = 0;
    if (::pread(fd, &epoch, sizeof epoch, 0) != static_cast<ssize_t>(sizeof epoch)) {
        epoch = 0;
    }
    ++epoch;
    if (::pwrite(fd, &epoch, sizeof epoch, 0) != static_cast<ssize_t>(sizeof epoch)) {
        ZEQ_TRACE(kWindowDirectoryTag, "slot epoch not kept: %s", std::strerror(errno));
    }
    return epoch;
}

uint32_t g_epoch = 0;

// A slot's lock file, SYSTEM's alone (0600): only SYSTEM's processes take slots, so no other
// user can make a slot's files first or hold its lock.
bool SoundLockFile(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && SystemOwned(st) &&
           (st.st_mode & 077) == 0;
}

// Takes the first free slot: the lock of its file, held (and kept open) while the process lives.
// Processes of other users take none: their windows are reached from their own process only.
uint32_t TakeSlot() {
    const std::filesystem::path folder = PortFolder();
    if (!ProcessIsSystem() || !SystemFolder(folder)) {
        return 0;
    }
    // Start at a slot derived from the process, so a slot given back is not the next one taken
    // and a stale handle of an ended process rarely names a window of its successor.
    const uint32_t first = static_cast<uint32_t>(::getpid()) % kMaxSlots;
    for (uint32_t i = 0; i < kMaxSlots; ++i) {
        const uint32_t slot = (first + i) % kMaxSlots + 1;
        const int fd = ::open(SlotFile(slot, ".lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            continue;
        }
        ::fchmod(fd, 0600);  // a lock file of the earlier layout was 0644
        if (SoundLockFile(fd) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            g_epoch = NextEpoch(fd);
            return slot;  // fd stays open: the lock is the slot
        }
        ::close(fd);
    }
    return 0;
}


// Waits for the socket to be ready for `events` until the deadline (negative: none).
bool Ready(int fd, short events, int64_t deadlineMs) {
    for (;;) {
        const int64_t left = deadlineMs < 0 ? -1 : std::max<int64_t>(deadlineMs - PortClockMs(), 0);
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, INT32_MAX)));
        if (r > 0) {
            return true;
        }
        if (r == 0 || errno != EINTR) {
            return false;
        }
    }
}

// Sends (`out`) or receives exactly n bytes on a non-blocking socket before the deadline.
bool Move(int fd, uint8_t* bytes, size_t n, bool out, int64_t deadlineMs) {
    size_t at = 0;
    while (at < n) {
        const ssize_t moved = out ? ::send(fd, bytes + at, n - at, MSG_NOSIGNAL)
                                  : ::recv(fd, bytes + at, n - at, 0);
        if (moved > 0) {
            at += static_cast<size_t>(moved);
        } else if (moved < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!Ready(fd, out ? POLLOUT : POLLIN, deadlineMs)) {
                return false;
            }
        } else {
            return false;
        }
    }
    return true;
}

class Writer {
public:
    template <class T>
    void Put(T value) {
        for (size_t i = 0; i < sizeof(T); ++i) {
            m_bytes.push_back(static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i)));
        }
    }
    void PutText(const std::string& text) {
        const size_t n = std::min<size_t>(text.size(), UINT16_MAX);
        Put<uint16_t>(static_cast<uint16_t>(n));
        m_bytes.insert(m_bytes.end(), text.begin(), text.begin() + static_cast<ptrdiff_t>(n));
    }
    void PutBytes(const std::vector<uint8_t>& bytes) {
        Put<uint32_t>(static_cast<uint32_t>(bytes.size()));
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
    }
    std::vector<uint8_t> Take() { return std::move(m_bytes); }

private:
    std::vector<uint8_t> m_bytes;
};

// A bounded cursor over a frame: every read past the end fails and the cursor stays failed.
class Reader {
public:
    explicit Reader(std::span<const uint8_t> bytes) : m_bytes(bytes) {}
    template <class T>
    T Get() {
        if (!Has(sizeof(T))) {
            return T{};
        }
        uint64_t v = 0;
        for (size_t i = 0; i < sizeof(T); ++i) {
            v |= static_cast<uint64_t>(m_bytes[m_at + i]) << (8 * i);
        }
        m_at += sizeof(T);
        return static_cast<T>(v);
    }
    std::string GetText() {
        const size_t n = Get<uint16_t>();
        if (!Has(n)) {
            return {};
        }
        std::string text(reinterpret_cast<const char*>(m_bytes.data() + m_at), n);
        m_at += n;
        return text;
    }
    std::vector<uint8_t> GetBytes() {
        const size_t n = Get<uint32_t>();
        if (!Has(n)) {
            return {};
        }
        std::vector<uint8_t> bytes(m_bytes.begin() + static_cast<ptrdiff_t>(m_at),
                                   m_bytes.begin() + static_cast<ptrdiff_t>(m_at + n));
        m_at += n;
        return bytes;
    }
    bool Whole() const { return m_good && m_at == m_bytes.size(); }

private:
    bool Has(size_t n) {
        m_good = m_good && n <= m_bytes.size() - m_at;
        return m_good;
    }
    std::span<const uint8_t> m_bytes;
    size_t m_at = 0;
    bool m_good = true;
};

HWND HandleFrom(uint32_t value) {
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(value));
}

uint32_t ValueOf(HWND window) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(window));
}

// The holder of the exclusive lock on the file `st` names in one pass over the kernel's list of
// locks, read `chunk` bytes at a time; 0 when the pass did not find one.
pid_t LockHolderListed(const struct stat& st, size_t chunk) {
    FILE* locks = std::fopen("/proc/locks", "re");
    if (!locks) {
        return 0;
    }
    std::setvbuf(locks, nullptr, _IOFBF, chunk);
    pid_t holder = 0;
    char line[256];
    while (holder == 0 && std::fgets(line, sizeof line, locks)) {
        char kind[16], advice[16], mode[16];
        int pid = 0;
        unsigned devMajor = 0, devMinor = 0;
        unsigned long inode = 0;
        if (std::sscanf(line, "%*d: %15s %15s %15s %d %x:%x:%lu", kind, advice, mode, &pid, &devMajor, &devMinor,
                        &inode) == 7 &&
            std::strcmp(kind, "FLOCK") == 0 && std::strcmp(mode, "WRITE") == 0 && devMajor == major(st.st_dev) &&
            devMinor == minor(st.st_dev) && inode == st.st_ino) {
            holder = pid;
        }
    }
    std::fclose(locks);
    return holder;
}

// The kernel hands its list of locks out one read at a time and counts its place in the list by
// entries; a lock taken or dropped elsewhere on the machine between two reads moves the list under
// the reader, which then misses the entry at the seam. A holder one pass did not find is looked
// for again, each pass reading in chunks of another size so that its seams fall elsewhere: only a
// lock missing from every pass is none.
constexpr size_t kLockListChunks[] = {4096, 3001, 2203, 1601, 3607, 2801, 1901, 3299};

// The process that holds the slot: the holder of the exclusive lock on its lock file, as the
// kernel lists it; 0 when none does.
pid_t SlotHolder(uint32_t slot) {
    struct stat st {};
    if (::stat(SlotFile(slot, ".lock").c_str(), &st) != 0) {
        return 0;
    }
    pid_t holder = 0;
    for (size_t chunk : kLockListChunks) {
        holder = LockHolderListed(st, chunk);
        if (holder != 0) {
            break;
        }
        std::this_thread::yield();
    }
    return holder;
}

// The slot's socket answers for the slot's windows only when the process behind it holds the slot:
// a socket another user made in its place is not listened to.
bool HeldByPeer(int fd, uint32_t slot) {
    ucred peer{};
    socklen_t length = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.pid != 0 &&
           peer.pid == SlotHolder(slot);
}

int Connect(uint32_t slot, int64_t deadlineMs) {
    const std::string path = SlotFile(slot, ".sock").string();
    sockaddr_un addr{};
    if (path.size() >= sizeof addr.sun_path) {
        return -1;
    }
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return -1;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 ||
        (errno == EAGAIN && Ready(fd, POLLOUT, deadlineMs))) {
        if (HeldByPeer(fd, slot)) {
            return fd;
        }
        ZEQ_TRACE(kWindowDirectoryTag, "slot %u: its socket is not its process's", slot);
    }
    ::close(fd);
    return -1;
}

}  // namespace

int64_t PortClockMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

uint32_t OwnSlot() {
    static std::once_flag once;
    static uint32_t slot = 0;
    std::call_once(once, [] {
        slot = TakeSlot();
        if (slot != 0) {
            ZEQ_TRACE(kWindowDirectoryTag, "process %d has slot %u", static_cast<int>(::getpid()), slot);
            OpenPort(slot);
        }
    });
    return slot;
}

uint32_t SlotEpoch() {
    OwnSlot();
    return g_epoch;
}

uint32_t SlotOf(HWND window) {
    const uintptr_t value = reinterpret_cast<uintptr_t>(window);
    return value > UINT32_MAX ? 0 : static_cast<uint32_t>(value >> kSlotShift) & 0xFF;
}

bool IsForeignWindow(HWND window) {
    const uint32_t slot = SlotOf(window);
    return slot != 0 && window != HWND_BROADCAST && slot != OwnSlot();
}

bool CrossesProcesses(UINT message) {
    switch (message) {
        case WM_NULL:
        case WM_CLOSE:
        case WM_QUERYENDSESSION:
        case WM_ENDSESSION:
        case WM_COPYDATA:
        case WM_COMMAND:
        case WM_SYSCOMMAND:
        case WM_POWERBROADCAST:
            return true;
        default:
            // Registered messages; the WM_USER and WM_APP ranges stay in their process, since the
            // messages there (the common controls', the suite's own) often carry pointers.
            return message >= kFirstRegisteredMessage && message <= 0xFFFF;
    }
}

std::vector<uint8_t> EncodeRequest(const PortRequest& r) {
    Writer w;
    w.Put<uint8_t>(static_cast<uint8_t>(r.op));
    w.Put<uint32_t>(ValueOf(r.window));
    w.Put<uint32_t>(r.message);
    w.Put<uint64_t>(r.wParam);
    w.Put<uint64_t>(static_cast<uint64_t>(r.lParam));
    w.Put<uint32_t>(r.flags);
    w.Put<uint32_t>(r.timeout);
    w.Put<uint8_t>(r.copyData ? 1 : 0);
    w.PutBytes(r.data);
    return w.Take();
}

std::optional<PortRequest> DecodeRequest(std::span<const uint8_t> bytes) {
    Reader r(bytes);
    PortRequest q;
    const auto op = r.Get<uint8_t>();
    q.window = HandleFrom(r.Get<uint32_t>());
    q.message = r.Get<uint32_t>();
    q.wParam = r.Get<uint64_t>();
    q.lParam = static_cast<LPARAM>(r.Get<uint64_t>());
    q.flags = r.Get<uint32_t>();
    q.timeout = r.Get<uint32_t>();
    const auto copyData = r.Get<uint8_t>();
    q.data = r.GetBytes();
    if (!r.Whole() || op < static_cast<uint8_t>(PortOp::List) ||
        op > static_cast<uint8_t>(PortOp::ThreadProcess) || copyData > 1) {
        return std::nullopt;
    }
    q.op = static_cast<PortOp>(op);
    q.copyData = copyData == 1;
    return q;
}

std::vector<uint8_t> EncodeReply(const PortReply& p) {
    Writer w;
    w.Put<uint8_t>(p.ok ? 1 : 0);
    w.Put<uint32_t>(p.error);
    w.Put<uint64_t>(p.value);
    w.Put<uint32_t>(static_cast<uint32_t>(p.windows.size()));
    for (const DirectoryEntry& e : p.windows) {
        w.Put<uint32_t>(ValueOf(e.window));
        w.Put<uint32_t>(e.processId);
        w.Put<uint32_t>(e.threadId);
        w.Put<uint32_t>(ValueOf(e.owner));
        w.Put<uint32_t>(e.style);
        w.PutText(e.className);
        w.PutText(e.title);
    }
    return w.Take();
}

std::optional<PortReply> DecodeReply(std::span<const uint8_t> bytes) {
    Reader r(bytes);
    PortReply p;
    p.ok = r.Get<uint8_t>() != 0;
    p.error = r.Get<uint32_t>();
    p.value = r.Get<uint64_t>();
    const uint32_t count = r.Get<uint32_t>();
    // Each entry takes at least 24 bytes: a count beyond what the frame holds is a lie.
    if (count > bytes.size() / 24) {
        return std::nullopt;
    }
    for (uint32_t i = 0; i < count; ++i) {
        DirectoryEntry e;
        e.window = HandleFrom(r.Get<uint32_t>());
        e.processId = r.Get<uint32_t>();
        e.threadId = r.Get<uint32_t>();
        e.owner = HandleFrom(r.Get<uint32_t>());
        e.style = r.Get<uint32_t>();
        e.className = r.GetText();
        e.title = r.GetText();
        p.windows.push_back(std::move(e));
    }
    if (!r.Whole()) {
        return std::nullopt;
    }
    return p;
}

bool WriteFrame(int fd, std::span<const uint8_t> bytes, int64_t deadlineMs) {
    std::vector<uint8_t> frame(4 + bytes.size());
    const auto n = static_cast<uint32_t>(bytes.size());
    for (size_t i = 0; i < 4; ++i) {
        frame[i] = static_cast<uint8_t>(n >> (8 * i));
    }
    std::copy(bytes.begin(), bytes.end(), frame.begin() + 4);
    return Move(fd, frame.data(), frame.size(), true, deadlineMs);
}

std::optional<std::vector<uint8_t>> ReadFrame(int fd, int64_t deadlineMs) {
    uint8_t head[4];
    if (!Move(fd, head, 4, false, deadlineMs)) {
        return std::nullopt;
    }
    const uint32_t n = head[0] | head[1] << 8 | head[2] << 16 | static_cast<uint32_t>(head[3]) << 24;
    if (n > kMaxPortFrame) {
        return std::nullopt;
    }
    std::vector<uint8_t> bytes(n);
    if (!Move(fd, bytes.data(), n, false, deadlineMs)) {
        return std::nullopt;
    }
    return bytes;
}

std::optional<PortReply> AskSlot(uint32_t slot, const PortRequest& request, UINT timeoutMs) {
    const int64_t deadline = timeoutMs == INFINITE ? -1 : PortClockMs() + timeoutMs;
    const int fd = Connect(slot, deadline);
    if (fd < 0) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return std::nullopt;
    }
    std::optional<PortReply> reply;
    std::optional<std::vector<uint8_t>> frame;
    if (WriteFrame(fd, EncodeRequest(request), deadline) && (frame = ReadFrame(fd, deadline))) {
        reply = DecodeReply(*frame);
    }
    ::close(fd);
    if (!reply) {
        // No answer in time, or the process ended before it answered.
        SetLastError(deadline >= 0 && PortClockMs() >= deadline ? ERROR_TIMEOUT
                                                          : ERROR_INVALID_WINDOW_HANDLE);
    }
    return reply;
}

std::vector<uint32_t> OtherSlots() {
    std::vector<uint32_t> slots;
    const uint32_t own = OwnSlot();
    for (uint32_t slot = 1; slot <= kMaxSlots; ++slot) {
        struct stat st {};
        if (slot != own && ::stat(SlotFile(slot, ".sock").c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
            slots.push_back(slot);
        }
    }
    return slots;
}

// A process that does not answer the list in this time is left out of it.
constexpr UINT kListTimeoutMs = 3000;

std::vector<DirectoryEntry> ForeignWindows() {
    std::vector<DirectoryEntry> all;
    for (uint32_t slot : OtherSlots()) {
        const DWORD error = GetLastError();
        if (std::optional<PortReply> reply = AskSlot(slot, PortRequest{}, kListTimeoutMs);
            reply && reply->ok) {
            for (DirectoryEntry& e : reply->windows) {
                if (SlotOf(e.window) == slot) {  // a process answers for its own windows only
                    all.push_back(std::move(e));
                }
            }
        }
        SetLastError(error);
    }
    return all;
}

// Requests about one window get their answer within this time; a process that is stopped does
// not hold its callers.
constexpr UINT kAskTimeoutMs = 5000;

std::optional<uint64_t> AskAbout(HWND window, PortOp op, UINT message, WPARAM wParam) {
    PortRequest request;
    request.op = op;
    request.window = window;
    request.message = message;
    request.wParam = wParam;
    std::optional<PortReply> reply = AskSlot(SlotOf(window), request, kAskTimeoutMs);
    if (!reply) {
        return std::nullopt;
    }
    if (!reply->ok) {
        SetLastError(reply->error);
        return std::nullopt;
    }
    SetLastError(reply->error);
    return reply->value;
}

}  // namespace zeq::ui
