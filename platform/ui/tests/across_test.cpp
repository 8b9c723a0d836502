#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/base/machine.h"
#include "platform/base/tests/test_user.h"
#include "platform/ui/input_idle.h"
#include "platform/ui/system_events.h"
#include "platform/ui/tests/peer_process.h"
#include "platform/ui/tests/ui_test_support.h"
#include "platform/win32/dbt.h"

namespace zeq::ui::test {
namespace {

using Across = UiTest;

constexpr char kPeerClass[] = "ZeqPeerWindow";

BOOL CALLBACK Collect(HWND window, LPARAM list) {
    reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
    return TRUE;
}

// The test user, who then reaches the machine's folders; none without root.
std::optional<std::pair<uid_t, gid_t>> SecondUser() {
    const auto user = zeq::test::TestUser();
    if (user) {
        ::chmod(MachineRoot().c_str(), 0755);
        ::chmod((MachineRoot() / "run").c_str(), 0755);
    }
    return user;
}

std::vector<HWND> AllTopLevel() {
    std::vector<HWND> windows;
    EnumWindows(Collect, reinterpret_cast<LPARAM>(&windows));
    return windows;
}

TEST_F(Across, ASecondInstanceFindsTheFirstAndHandsItACopiedBlock) {
    PeerProcess first({"window", kPeerClass, "First Instance"});
    HWND peer = first.Window();
    ASSERT_NE(peer, nullptr);
    HWND own = Make(nullptr, 0, "First Instance");  // same title, another class: not it

    EXPECT_EQ(FindWindowA(kPeerClass, "first instance"), peer);
    EXPECT_EQ(FindWindowA(nullptr, "First Instance"), own);  // this process's windows first
    EXPECT_EQ(FindWindowExA(nullptr, own, nullptr, "First Instance"), peer);
    const std::vector<HWND> all = AllTopLevel();
    EXPECT_EQ(std::count(all.begin(), all.end(), peer), 1);
    EXPECT_TRUE(IsWindow(peer));
    DWORD pid = 0;
    EXPECT_NE(GetWindowThreadProcessId(peer, &pid), 0u);
    EXPECT_EQ(static_cast<pid_t>(pid), first.Pid());
    EXPECT_EQ(GetLastActivePopup(peer), peer);

    // The hand-over block of a file to send: the receiver gets a copy and answers.
    const std::string path = "C:\\Users\\me\\picture.jpg";
    COPYDATASTRUCT block{1234569, static_cast<DWORD>(path.size()), const_cast<char*>(path.data())};
    EXPECT_EQ(SendMessageA(peer, WM_COPYDATA, reinterpret_cast<WPARAM>(own),
                           reinterpret_cast<LPARAM>(&block)),
              static_cast<LRESULT>(path.size() + 1));
    EXPECT_EQ(first.Line(), "copydata 1234569 " +
                                std::to_string(reinterpret_cast<uintptr_t>(own)) + " " + path);

    // A registered message and the dialog value it leaves; pointers do not cross.
    const UINT ping = RegisterWindowMessageA("ZeqPeerPing");
    DWORD_PTR result = 0;
    EXPECT_TRUE(SendMessageTimeoutA(peer, ping, 12345, 7, SMTO_ABORTIFHUNG | SMTO_BLOCK, 5000, &result));
    EXPECT_EQ(result, 24690u);
    EXPECT_EQ(first.Line(), "ping 12345 7");
    EXPECT_EQ(GetWindowLongPtrA(peer, DWL_USER), 12345);
    for (const UINT privateMessage : {WM_SETTEXT, WM_USER + 0x40, WM_APP + 0x40, 0xBFFFu}) {
        SetLastError(0);
        EXPECT_FALSE(SendMessageA(peer, privateMessage, 0, reinterpret_cast<LPARAM>("x"))) << privateMessage;
        EXPECT_EQ(GetLastError(), ERROR_MESSAGE_SYNC_ONLY) << privateMessage;
        EXPECT_FALSE(PostMessageA(peer, privateMessage, 0, 0x10)) << privateMessage;
    }
    EXPECT_FALSE(PostMessageA(HWND_BROADCAST, WM_APP + 0x40, 0, 0x10));
    EXPECT_FALSE(PostMessageA(peer, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&block)));
    EXPECT_EQ(GetWindowLongPtrA(peer, GWLP_WNDPROC), 0);

    // While this thread waits for the answer, the other process sends to this thread's window.
    Recorder::Get().On(ping, [](HWND, WPARAM w, LPARAM) -> LRESULT { return static_cast<LRESULT>(w) * 100; });
    EXPECT_EQ(SendMessageA(peer, RegisterWindowMessageA("ZeqPeerEcho"), reinterpret_cast<WPARAM>(own), 0), 701);

    // Acting on it: brought forward, minimised and back; closed, it is gone for everybody.
    EXPECT_TRUE(SetForegroundWindow(peer));
    EXPECT_FALSE(IsIconic(peer));
    ShowWindow(peer, SW_MINIMIZE);
    EXPECT_TRUE(IsIconic(peer));
    ShowWindow(peer, SW_RESTORE);
    EXPECT_FALSE(IsIconic(peer));
    EXPECT_TRUE(PostMessageA(peer, WM_CLOSE, 0, 0));
    for (int i = 0; i < 500 && IsWindow(peer); ++i) {
        Sleep(10);
    }
    EXPECT_FALSE(IsWindow(peer));
    EXPECT_EQ(FindWindowA(kPeerClass, nullptr), nullptr);
    EXPECT_FALSE(SendMessageA(peer, ping, 0, 0));
}

TEST_F(Across, ASendToAHungWindowEndsWithItsTimeout) {
    PeerProcess hung({"window", kPeerClass, "Hung"});
    HWND peer = hung.Window();
    ASSERT_NE(peer, nullptr);
    ASSERT_TRUE(PostMessageA(peer, RegisterWindowMessageA("ZeqPeerHang"), 0, 0));
    ASSERT_EQ(hung.Line(), "hang");  // its thread stops looking; a send that came first would be served
    DWORD_PTR result = 99;
    const auto start = std::chrono::steady_clock::now();
    SetLastError(0);
    EXPECT_FALSE(SendMessageTimeoutA(peer, RegisterWindowMessageA("ZeqPeerPing"), 0, 0, SMTO_NORMAL, 300, &result));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
    EXPECT_GE(took, std::chrono::milliseconds(300));
    EXPECT_LT(took, std::chrono::seconds(5));  // well below the hang, whatever the machine's load
}

TEST_F(Across, ACopiedBlockOutlivesItsSendersTimeout) {
    PeerProcess busy({"window", kPeerClass, "Busy"});
    HWND peer = busy.Window();
    ASSERT_NE(peer, nullptr);
    ASSERT_TRUE(PostMessageA(peer, RegisterWindowMessageA("ZeqPeerHang"), 1500, 0));
    ASSERT_EQ(busy.Line(), "hang");
    const std::string path = "C:\\late.txt";
    COPYDATASTRUCT block{1234569, static_cast<DWORD>(path.size()), const_cast<char*>(path.data())};
    SetLastError(0);
    EXPECT_FALSE(SendMessageTimeoutA(peer, WM_COPYDATA, 4711, reinterpret_cast<LPARAM>(&block), SMTO_NORMAL,
                                     200, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
    // The receiver gets to it once it looks again, and reads the block whole.
    EXPECT_EQ(busy.Line(), "copydata 1234569 4711 " + path);
}

TEST_F(Across, ThePlatformsDialogsLeaveNoAddressInTheirReadableLongs) {
    PeerProcess boxed({"window", kPeerClass, "Boxed", "message-box"});
    ASSERT_NE(boxed.Window(), nullptr);
    HWND box = nullptr;
    for (int i = 0; i < 1000 && box == nullptr; ++i) {
        box = FindWindowA(nullptr, "Peer Box");
        Sleep(10);
    }
    ASSERT_NE(box, nullptr);
    // The box keeps its state elsewhere: its user value (readable across, for the programs that
    // leave a mark there) holds no address of the peer.
    EXPECT_EQ(GetWindowLongPtrA(box, DWLP_USER), 0);
    EXPECT_TRUE(IsWindow(box));
}

TEST_F(Across, ABroadcastRegisteredMessageReachesEveryProcess) {
    PeerProcess a({"window", kPeerClass, "A"});
    PeerProcess b({"window", kPeerClass, "B"});
    ASSERT_NE(a.Window(), nullptr);
    ASSERT_NE(b.Window(), nullptr);
    const UINT ping = RegisterWindowMessageA("ZeqPeerPing");
    HWND own = Make();
    EXPECT_TRUE(PostMessageA(HWND_BROADCAST, ping, 21, 0));
    EXPECT_EQ(a.Line(), "ping 21 0");
    EXPECT_EQ(b.Line(), "ping 21 0");
    PumpPending();
    const std::vector<UINT> heard = Recorder::Get().Messages(own);
    EXPECT_EQ(std::count(heard.begin(), heard.end(), ping), 1);

    EXPECT_TRUE(SendMessageTimeoutA(HWND_BROADCAST, ping, 22, 0, SMTO_BLOCK, 2000, nullptr));
    EXPECT_EQ(a.Line(), "ping 22 0");
    EXPECT_EQ(b.Line(), "ping 22 0");
}

TEST_F(Across, ASuspendQueryRefusedByOneWindowIsReportedRefused) {
    PeerProcess agrees({"window", kPeerClass, "Agrees"});
    PeerProcess refuses({"window", kPeerClass, "Refuses", "deny-suspend"});
    ASSERT_NE(agrees.Window(), nullptr);
    HWND refusing = refuses.Window();
    ASSERT_NE(refusing, nullptr);

    const SystemEventOutcome query = BroadcastSystemEvent(SystemEvent::QuerySuspend);
    EXPECT_TRUE(query.refused);
    EXPECT_EQ(query.refusedBy, std::vector<HWND>{refusing});
    EXPECT_EQ(agrees.Line(), "power 0");
    EXPECT_EQ(agrees.Line(), "power 2");  // the query failed
    EXPECT_EQ(refuses.Line(), "power 0");
    EXPECT_EQ(refuses.Line(), "power 2");

    EXPECT_FALSE(BroadcastSystemEvent(SystemEvent::Resume).refused);
    EXPECT_EQ(agrees.Line(), "power 7");
    EXPECT_FALSE(BroadcastSystemEvent(SystemEvent::EndSession).refused);
    EXPECT_EQ(agrees.Line(), "queryendsession");
    EXPECT_EQ(agrees.Line(), "endsession 1");
}

// A window of another process stays reachable while other processes of the machine take and drop
// locks: the check that the slot's socket is its holder's reads the kernel's list of locks, which
// moves under the reader as they do. Here this process holds locks enough to fill pages of the list
// before the peer's and takes and drops some of them all the time.
TEST_F(Across, APeerStaysReachableWhileLocksComeAndGo) {
    PeerProcess peer({"window", kPeerClass, "Reachable"});
    HWND window = peer.Window();
    ASSERT_NE(window, nullptr);
    std::vector<int> files;
    for (int i = 0; i < 400; ++i) {
        const std::string path = (MachineRoot() / ("churn-" + std::to_string(i))).string();
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_EX), 0);
        files.push_back(fd);
    }
    std::atomic<bool> stop{false};
    std::vector<std::thread> churners;
    for (size_t t = 0; t < 4; ++t) {
        churners.emplace_back([&, t] {
            for (size_t i = t; !stop; i = (i + 4) % files.size()) {
                ::flock(files[i], LOCK_UN);
                ::flock(files[i], LOCK_EX);
            }
        });
    }
    int reached = 0;
    for (int i = 0; i < 300; ++i) {
        reached += IsWindow(window) ? 1 : 0;
    }
    stop = true;
    for (std::thread& t : churners) {
        t.join();
    }
    for (int fd : files) {
        ::close(fd);
    }
    EXPECT_EQ(reached, 300);
}

// Another user can neither make a slot's files first nor hold a slot's lock, nor write, lock or add
// to the table of registered messages (without a system host it reads the names SYSTEM
// registered): while it holds whatever it could, the owner's next program registers its messages,
// takes a slot and is found and reached.
TEST_F(Across, AnotherUserNeitherTakesNorHoldsTheSlotsAndTheMessageTable) {
    const auto user = SecondUser();
    if (!user) {
        GTEST_SKIP() << "needs root to run a program as a second user";
    }
    const UINT ping = RegisterWindowMessageA("ZeqPeerPing");
    Make();  // this process's slot, and the slots' folder
    PeerProcess squatter({"squat"}, user);
    EXPECT_EQ(squatter.Line(), "made=0 held=0 table=0 locked=0");
    char registered[64];
    std::snprintf(registered, sizeof registered, "known=%x new=0 error=%lu", ping,
                  static_cast<unsigned long>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(squatter.Line(), registered);

    PeerProcess program({"window", kPeerClass, "After The Squat"});  // registers two new names
    HWND window = program.Window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(FindWindowA(kPeerClass, "After The Squat"), window);
    EXPECT_EQ(SendMessageA(window, ping, 3, 0), 6);
    EXPECT_EQ(program.Line(), "ping 3 0");
}

TEST_F(Across, ANonAdministratorNeitherFindsNorReachesAServiceWindow) {
    const auto user = SecondUser();
    if (!user) {
        GTEST_SKIP() << "needs root to run a program as a second user";
    }
    PeerProcess service({"window", kPeerClass, "Service Window", "service"});
    PeerProcess program({"window", kPeerClass, "Program Window"});
    HWND serviceWindow = service.Window();
    HWND programWindow = program.Window();
    ASSERT_NE(serviceWindow, nullptr);
    ASSERT_NE(programWindow, nullptr);

    // What the other user reached, then what got through of the private message ranges.
    auto reach = [&](HWND target, const char* title) {
        char handle[16];
        std::snprintf(handle, sizeof handle, "%lx",
                      static_cast<unsigned long>(reinterpret_cast<uintptr_t>(target)));
        PeerProcess asker({"reach", handle, kPeerClass, title}, user);
        const std::string found = asker.Line().value_or("no answer");
        return found + "; " + asker.Line().value_or("no answer");
    };
    // Messages of the WM_USER and WM_APP ranges, whose lParam the receiver takes for its own
    // pointer, are refused; the window still answers.
    EXPECT_EQ(reach(programWindow, "Program Window"),
              "found=1 listed=1 sent=1 posted=1 alive=1; user=0 app=0 broadcast=0");
    // The send and the post name the other user.
    EXPECT_EQ(program.Line(), "ping 5 0 from uid " + std::to_string(user->first));
    EXPECT_EQ(program.Line(), "ping 6 0 from uid " + std::to_string(user->first));
    const UINT ping = RegisterWindowMessageA("ZeqPeerPing");
    EXPECT_EQ(SendMessageA(programWindow, ping, 3, 0), 6);
    EXPECT_EQ(program.Line(), "ping 3 0");  // nothing of the private ranges came in between
    EXPECT_EQ(reach(serviceWindow, "Service Window"),
              "found=0 listed=0 sent=0 posted=0 alive=0; user=0 app=0 broadcast=0");

    // SYSTEM (this process) finds and reaches it.
    EXPECT_EQ(FindWindowA(kPeerClass, "Service Window"), serviceWindow);
    EXPECT_EQ(SendMessageA(serviceWindow, ping, 4, 0), 8);
    EXPECT_EQ(service.Line(), "ping 4 0");
}

// WaitForInputIdle: 0 once the started program's window stands, WAIT_TIMEOUT while a program
// shows none, WAIT_FAILED for one that ended first and for a handle that names no process.
TEST_F(Across, WaitForInputIdleWaitsForTheProgramsFirstWindow) {
    PeerProcess program({"window", kPeerClass, "Started"});
    HANDLE started = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, static_cast<DWORD>(program.Pid()));
    ASSERT_NE(started, nullptr);
    EXPECT_EQ(WaitForInputIdle(started, 60000), 0u);
    EXPECT_NE(program.Window(), nullptr) << "it had its window when the wait ended";
    CloseHandle(started);

    zeq::test::PipedProcess windowless("/bin/cat", {});
    HANDLE quiet = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, static_cast<DWORD>(windowless.Pid()));
    ASSERT_NE(quiet, nullptr);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForInputIdle(quiet, 300), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    windowless.CloseInput();
    EXPECT_EQ(windowless.Wait(), 0);
    EXPECT_EQ(WaitForInputIdle(quiet, 60000), static_cast<DWORD>(WAIT_FAILED)) << "it ended without a window";
    CloseHandle(quiet);

    SetLastError(0);
    EXPECT_EQ(WaitForInputIdle(nullptr, 0), static_cast<DWORD>(WAIT_FAILED));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace
}  // namespace zeq::ui::test
