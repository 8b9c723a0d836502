// A second process for the tests of windows across processes.
//   window CLASS TITLE [service] [deny-suspend] [deny-end] [message-box]
//       makes a top-level window and serves it until its stdin closes or the window is closed;
//       prints "ready <handle> <process>" and then a line for each message a test looks for.
//       "service" first starts a service control dispatcher (which makes the process a service
//       program, whether or not a manager takes it); "deny-suspend" refuses suspend queries,
//       "deny-end" the query of the session's end;
//       "message-box" shows a message box "Peer Box" over the window.
//   reach HANDLE CLASS TITLE
//       tries to find and reach a window of another process; prints what it could:
//       "found=F listed=L sent=S posted=P alive=A", then what got through of messages that may
//       carry pointers: "user=U app=A broadcast=B".
//   press TITLE
//       waits (two minutes at most) for a top-level window of the machine titled TITLE, a message
//       box say, and presses its OK button (WM_COMMAND IDOK); exit 0 when it did.
//   squat
//       tries what another user might to take the machine's slots and registered messages from
//       their owner: makes each slot's lock file and socket, locks each lock file there is, opens
//       the table of registered messages for writing and locks it and its writers' lock; prints
//       "made=M held=H table=T locked=L" (how many of each it managed), then what its own
//       registrations gave: "known=K new=N error=E" (the message of "ZeqPeerPing", of a name nobody
//       registered, and the error of that). Keeps what it holds until its stdin closes.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/base/machine.h"
#include "platform/ui/message_sender.h"
#include "platform/ui/window_directory.h"
#include "platform/ui/winuser.h"
#include "platform/win32/dbt.h"
#include "platform/win32/winsvc.h"

namespace {

constexpr UINT kFirstRegistered = 0xC000;

// Messages a test sends.
constexpr char kPing[] = "ZeqPeerPing";  // answers wParam * 2 and keeps wParam as DWLP_USER
// The window's thread stops looking at its queue for wParam milliseconds (0: a minute); it says
// "hang" once it has stopped.
constexpr char kHang[] = "ZeqPeerHang";
// Sends a ping (wParam 7) back to the window in wParam while its sender waits; answers the
// ping's answer + 1.
constexpr char kEcho[] = "ZeqPeerEcho";
// Shows the message box "Peer Box" over the window.
constexpr UINT kShowBox = WM_APP + 1;

bool g_denySuspend = false;
bool g_denyEnd = false;
UINT g_ping = 0;
UINT g_hang = 0;
UINT g_echo = 0;

void Say(const char* format, auto... args) {
    if constexpr (sizeof...(args) == 0) {
        std::fputs(format, stdout);
    } else {
        std::printf(format, args...);
    }
    std::printf("\n");
    std::fflush(stdout);
}

LRESULT CALLBACK PeerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == g_ping && g_ping != 0) {
        // A send of another user says so: the receiver knows who sent what it handles.
        zeq::ui::MessageSender sender;
        if (zeq::ui::SenderOfMessageInHand(&sender) && sender.user != ::geteuid()) {
            Say("ping %lu %ld from uid %u", static_cast<unsigned long>(wParam), static_cast<long>(lParam),
                static_cast<unsigned>(sender.user));
        } else {
            Say("ping %lu %ld", static_cast<unsigned long>(wParam), static_cast<long>(lParam));
        }
        SetWindowLongPtrA(window, DWLP_USER, static_cast<LONG_PTR>(wParam));
        return static_cast<LRESULT>(wParam * 2);
    }
    if (message == g_echo) {
        return SendMessageA(reinterpret_cast<HWND>(wParam), g_ping, 7, 0) + 1;
    }
    if (message == g_hang) {
        Say("hang");
        ::usleep(wParam != 0 ? static_cast<useconds_t>(wParam) * 1000 : 60'000'000);
        return 0;
    }
    if (message >= WM_USER && message < kFirstRegistered) {
        Say("private %u", message);  // only this process may send these
    }
    switch (message) {
        case WM_COPYDATA: {
            const auto* block = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
            const std::string text(static_cast<const char*>(block->lpData), block->cbData);
            Say("copydata %lu %lu %s", static_cast<unsigned long>(block->dwData),
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(wParam)), text.c_str());
            return static_cast<LRESULT>(block->cbData + 1);
        }
        case kShowBox:
            MessageBoxA(window, "Shown for a test", "Peer Box", MB_OK);
            return 0;
        case WM_POWERBROADCAST:
            Say("power %lu", static_cast<unsigned long>(wParam));
            return wParam == PBT_APMQUERYSUSPEND && g_denySuspend ? BROADCAST_QUERY_DENY : TRUE;
        case WM_QUERYENDSESSION:
            Say("queryendsession");
            return g_denyEnd ? FALSE : TRUE;
        case WM_ENDSESSION:
            Say("endsession %lu", static_cast<unsigned long>(wParam));
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcA(window, message, wParam, lParam);
    }
}

VOID WINAPI NoService(DWORD, LPSTR*) {}

// The test ends this process by closing its stdin.
void EndWithInput() {
    std::thread([] {
        char c;
        while (::read(0, &c, 1) > 0) {
        }
        std::_Exit(0);
    }).detach();
}

int RunWindow(const char* className, const char* title, int argc, char** argv) {
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "service") == 0) {
            char name[] = "ZeqPeerService";
            SERVICE_TABLE_ENTRYA table[] = {{name, NoService}, {nullptr, nullptr}};
            StartServiceCtrlDispatcherA(table);  // no manager here: it fails, the mark stays
        } else if (std::strcmp(argv[i], "deny-suspend") == 0) {
            g_denySuspend = true;
        } else if (std::strcmp(argv[i], "deny-end") == 0) {
            g_denyEnd = true;
        }
    }
    const bool messageBox = std::find_if(argv, argv + argc, [](const char* a) {
                                return std::strcmp(a, "message-box") == 0;
                            }) != argv + argc;
    g_ping = RegisterWindowMessageA(kPing);
    g_hang = RegisterWindowMessageA(kHang);
    g_echo = RegisterWindowMessageA(kEcho);
    WNDCLASSA wc{};
    wc.lpfnWndProc = PeerProc;
    wc.cbWndExtra = 24;
    wc.lpszClassName = className;
    if (!RegisterClassA(&wc)) {
        return 3;
    }
    HWND window = CreateWindowExA(0, className, title, WS_OVERLAPPEDWINDOW, 10, 10, 200, 100,
                                  nullptr, nullptr, nullptr, nullptr);
    if (!window) {
        return 4;
    }
    EndWithInput();
    Say("ready %lx %d", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(window)),
        static_cast<int>(::getpid()));
    if (messageBox) {
        PostMessageA(window, kShowBox, 0, 0);
    }
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        DispatchMessageA(&msg);
    }
    return 0;
}

BOOL CALLBACK Lists(HWND window, LPARAM target) {
    if (window == reinterpret_cast<HWND>(target)) {
        return FALSE;
    }
    return TRUE;
}

int Reach(const char* handle, const char* className, const char* title) {
    HWND target = reinterpret_cast<HWND>(static_cast<uintptr_t>(std::strtoul(handle, nullptr, 16)));
    const UINT ping = RegisterWindowMessageA(kPing);
    const bool found = FindWindowA(className, title) == target;
    const bool listed = !EnumWindows(Lists, reinterpret_cast<LPARAM>(target));
    DWORD_PTR result = 0;
    const bool sent = SendMessageTimeoutA(target, ping, 5, 0, SMTO_BLOCK, 3000, &result) != 0 && result == 10;
    const bool posted = PostMessageA(target, ping, 6, 0) != 0;
    const bool alive = IsWindow(target) != 0;
    Say("found=%d listed=%d sent=%d posted=%d alive=%d", found, listed, sent, posted, alive);
    // Messages whose lParam the receiver would take for a pointer of its own.
    const LPARAM bogus = 0x10;
    const bool user = SendMessageTimeoutA(target, WM_USER + 0x40, 0, bogus, SMTO_BLOCK, 3000, &result) != 0 ||
                      GetLastError() != ERROR_MESSAGE_SYNC_ONLY;
    const bool app = PostMessageA(target, WM_APP + 0x40, 0, bogus) != 0 || GetLastError() != ERROR_MESSAGE_SYNC_ONLY;
    const bool broadcast = PostMessageA(HWND_BROADCAST, WM_APP + 0x40, 0, bogus) != 0;
    Say("user=%d app=%d broadcast=%d", user, app, broadcast);
    return 0;
}

// Binds a socket at the path; -1 when it may not.
int BindAt(const std::filesystem::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Locks the file (opened as far as this user may); -1 when it cannot.
int LockFile(const std::filesystem::path& path, int flags) {
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | flags, 0666);
    if (fd < 0) {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int Squat() {
    const std::filesystem::path folder = zeq::MachineRoot() / "run" / "ui";
    int made = 0;
    int held = 0;
    for (uint32_t slot = 1; slot <= zeq::ui::kMaxSlots; ++slot) {
        const std::filesystem::path lock = folder / (std::to_string(slot) + ".lock");
        const bool existed = std::filesystem::exists(lock);
        const int fd = LockFile(lock, O_CREAT);
        made += !existed && std::filesystem::exists(lock) ? 1 : 0;
        held += fd >= 0 ? 1 : 0;
        made += BindAt(folder / (std::to_string(slot) + ".sock")) >= 0 ? 1 : 0;
    }
    const std::filesystem::path table = zeq::MachineRoot() / "run" / "window-messages";
    const int writable = ::open(table.c_str(), O_WRONLY | O_CLOEXEC);
    LockFile(table, 0);  // readers never wait for it; held while the squatter lives
    const int locked = LockFile(table.string() + ".lock", O_CREAT) >= 0 ? 1 : 0;
    Say("made=%d held=%d table=%d locked=%d", made, held, writable >= 0 ? 1 : 0, locked);
    const UINT known = RegisterWindowMessageA(kPing);
    SetLastError(0);
    const UINT fresh = RegisterWindowMessageA("ZeqSquattersOwn");
    Say("known=%x new=%x error=%lu", known, fresh, static_cast<unsigned long>(GetLastError()));
    EndWithInput();
    for (;;) {
        ::pause();
    }
}

}  // namespace

int Press(const char* title) {
    for (int i = 0; i < 1200; ++i) {
        if (HWND window = FindWindowA(nullptr, title)) {
            PostMessageA(window, WM_COMMAND, IDOK, 0);
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 1;
}

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "press") == 0) {
        return Press(argv[2]);
    }
    if (argc >= 4 && std::strcmp(argv[1], "window") == 0) {
        return RunWindow(argv[2], argv[3], argc - 4, argv + 4);
    }
    if (argc == 5 && std::strcmp(argv[1], "reach") == 0) {
        return Reach(argv[2], argv[3], argv[4]);
    }
    if (argc == 2 && std::strcmp(argv[1], "squat") == 0) {
        return Squat();
    }
    std::fprintf(stderr, "usage: ui_window_peer window CLASS TITLE [service] [deny-suspend] [deny-end] [message-box]\n"
                         "       ui_window_peer reach HANDLE CLASS TITLE\n"
                         "       ui_window_peer press TITLE\n"
                         "       ui_window_peer squat\n");
    return 2;
}
