// This process's port: other processes of the machine ask it for the list of its top-level
// windows and reach its windows through it. One thread accepts; each connection is served on a
// thread of its own (at most kMaxServing at once), which takes the request within a time-out,
// checks the asker, carries the request out with the ordinary window calls and answers.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/base/machine.h"
#include "platform/base/trace.h"
#include "platform/registry/principals.h"
#include "platform/ui/thread_queue.h"
#include "platform/ui/window_class.h"
#include "platform/ui/window_directory.h"
#include "platform/win32/descriptors.h"
#include "platform/win32/service_process.h"

namespace zeq::ui {
namespace {

const TraceTag kWindowPortTag("ui.across");

constexpr int kMaxServing = 64;
// An asker has this long to send its request and to take the answer.
constexpr int64_t kRequestTimeoutMs = 5000;

std::atomic<int> g_serving{0};

// Windows of a service process are there only for SYSTEM and the Administrators.
bool MaySee(const ucred& peer) {
    if (!win32::IsServiceProcess()) {
        return true;
    }
    const reg::Principal who = win32::PrincipalOf(peer.uid);
    return who.user == reg::SystemSid() || who.Holds(reg::SystemSid()) ||
           who.Holds(reg::AdministratorsSid());
}

std::vector<DirectoryEntry> OwnTopLevelWindows() {
    std::vector<DirectoryEntry> list;
    UserGuard lk(UserLock());
    for (const auto& w : TopLevelWindows()) {
        if (w->state != WindowState::Alive) {
            continue;
        }
        list.push_back(DirectoryEntry{w->handle, static_cast<DWORD>(::getpid()),
                                      w->queue->ThreadId(), w->owner, w->style,
                                      w->windowClass->name, w->title});
    }
    return list;
}

bool OwnWindow(HWND window) {
    return SlotOf(window) == OwnSlot() && IsWindow(window);
}

// The window longs another process may read: values, never addresses of this process (the user
// data of a window often holds its object's address).
bool ReadableAcross(int index) {
    return index == DWLP_USER || index == GWL_STYLE || index == GWL_EXSTYLE || index == GWLP_ID;
}

// A copied WM_COPYDATA block: its header and bytes belong to the queued message, which may still
// wait in the receiver's queue when the asker's time-out has run out.
struct CopiedBlock {
    COPYDATASTRUCT header;
    std::vector<uint8_t> bytes;
};

void Deliver(const PortRequest& q, PortReply& p) {
    DWORD_PTR result = 0;
    if (q.op == PortOp::Send) {
        LPARAM lParam = q.lParam;
        std::shared_ptr<CopiedBlock> block;
        if (q.copyData) {
            block = std::make_shared<CopiedBlock>(CopiedBlock{{}, q.data});
            block->header = COPYDATASTRUCT{static_cast<ULONG_PTR>(q.lParam), static_cast<DWORD>(block->bytes.size()),
                                           block->bytes.empty() ? nullptr : block->bytes.data()};
            lParam = reinterpret_cast<LPARAM>(&block->header);
        }
        p.ok = SendKeeping(q.window, q.message, q.wParam, std::move(block), lParam,
                           (q.flags & SMTO_ABORTIFHUNG) | SMTO_BLOCK, q.timeout, &result) != 0;
        p.value = result;
    } else {
        p.ok = PostMessageA(q.window, q.message, q.wParam, q.lParam) != 0;
    }
}

void Carry(const PortRequest& q, PortReply& p) {
    SetLastError(ERROR_SUCCESS);
    if (q.op == PortOp::List) {
        p.ok = true;
        p.windows = OwnTopLevelWindows();
        return;
    }
    if (q.op == PortOp::Broadcast) {
        p.ok = CrossesProcesses(q.message) && q.message != WM_COPYDATA;
        for (const DirectoryEntry& e : p.ok ? OwnTopLevelWindows() : std::vector<DirectoryEntry>{}) {
            PostMessageA(e.window, q.message, q.wParam, q.lParam);
        }
        return;
    }
    if (!OwnWindow(q.window)) {
        p.error = ERROR_INVALID_WINDOW_HANDLE;
        return;
    }
    p.ok = true;
    switch (q.op) {
        case PortOp::Send:
        case PortOp::Post:
            if (!CrossesProcesses(q.message) || q.copyData != (q.message == WM_COPYDATA) ||
                (q.op == PortOp::Post && q.copyData)) {
                p.ok = false;
                p.error = ERROR_MESSAGE_SYNC_ONLY;
                return;
            }
            Deliver(q, p);
            break;
        case PortOp::GetLong:
            if (!ReadableAcross(static_cast<int>(q.message))) {
                p.ok = false;
                p.error = ERROR_ACCESS_DENIED;
                return;
            }
            p.value = static_cast<uint64_t>(GetWindowLongPtrA(q.window, static_cast<int>(q.message)));
            break;
        case PortOp::IsWindow:
            p.value = 1;
            break;
        case PortOp::IsIconic:
            p.value = IsIconic(q.window) ? 1 : 0;
            break;
        case PortOp::Show:
            p.value = ShowWindow(q.window, static_cast<int>(q.wParam)) ? 1 : 0;
            break;
        case PortOp::Foreground:
            p.value = SetForegroundWindow(q.window) ? 1 : 0;
            break;
        case PortOp::LastPopup:
            p.value = reinterpret_cast<uintptr_t>(GetLastActivePopup(q.window));
            break;
        case PortOp::ThreadProcess: {
            DWORD pid = 0;
            p.value = GetWindowThreadProcessId(q.window, &pid);
            p.value |= static_cast<uint64_t>(pid) << 32;
            break;
        }
        default:
            p.ok = false;
            break;
    }
    p.error = p.ok ? GetLastError() : p.error ? p.error : GetLastError();
}

void Serve(int fd) {
    std::optional<std::vector<uint8_t>> frame = ReadFrame(fd, PortClockMs() + kRequestTimeoutMs);
    std::optional<PortRequest> request = frame ? DecodeRequest(*frame) : std::nullopt;
    ucred peer{};
    socklen_t length = sizeof peer;
    if (request && ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
        request.reset();  // an asker the port cannot name is not served
    }
    if (request) {
        // What this request sends carries the asker as its sender.
        const SenderScope asker = AskerScope(MessageSender{static_cast<DWORD>(peer.pid), peer.uid});
        PortReply reply;
        if (!MaySee(peer)) {
            // For this asker the window is not there.
            reply.ok = request->op == PortOp::List;
            reply.error = ERROR_INVALID_WINDOW_HANDLE;
        } else {
            Carry(*request, reply);
        }
        // The answer of a long send may come after the asker's own time-out: it is dropped then,
        // as it is when the asker does not take it.
        WriteFrame(fd, EncodeReply(reply), PortClockMs() + kRequestTimeoutMs);
    }
    ::close(fd);
}

void Accept(int listener) {
    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno != EINTR && errno != ECONNABORTED) {
                ::usleep(100 * 1000);  // out of descriptors: try again later
            }
            continue;
        }
        if (g_serving.fetch_add(1) >= kMaxServing) {
            g_serving.fetch_sub(1);
            ::close(fd);
            continue;
        }
        std::thread([fd] {
            Serve(fd);
            g_serving.fetch_sub(1);
        }).detach();
    }
}

}  // namespace

void OpenPort(uint32_t slot) {
    const std::filesystem::path path = MachineRoot() / "run" / "ui" / (std::to_string(slot) + ".sock");
    sockaddr_un addr{};
    if (path.string().size() >= sizeof addr.sun_path) {
        ZEQ_TRACE(kWindowPortTag, "port path too long: %s", path.c_str());
        return;
    }
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.string().size() + 1);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) {
        return;
    }
    ::unlink(path.c_str());  // the socket of the slot's last process; the slot is ours now
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::chmod(path.c_str(), 0666) != 0 || ::listen(listener, 64) != 0) {
        ZEQ_TRACE(kWindowPortTag, "port %s not opened: %s", path.c_str(), std::strerror(errno));
        ::close(listener);
        return;
    }
    std::thread(Accept, listener).detach();
}

}  // namespace zeq::ui
