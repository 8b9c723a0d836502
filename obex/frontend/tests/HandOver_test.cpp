// The push-job hand-over of the program ZeqObex: a client of the same user that is not ready yet
// is offered the job again until it takes it, and another user's job never reaches this user's
// client.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "obex/frontend/FrontendApp.h"
#include "obex/frontend/tests/scripted_service.h"
#include "platform/base/machine.h"
#include "platform/base/tests/test_user.h"

namespace {

// A client main window of the test's own user, answering the push-job message as a client does:
// 0 while it is not ready (the first `refusals` offers), then 1 for a job it reads, which it takes.
class ClientStandIn {
public:
    explicit ClientStandIn(int refusals) {
        Refusals() = refusals;
        Offers() = 0;
        Closes() = 0;
        WNDCLASSA wc{};
        wc.lpfnWndProc = ::DefWindowProcA;
        wc.lpszClassName = kClientWindowClass;
        ::RegisterClassA(&wc);  // or the program's classes are there already
        m_window = ::CreateWindowExA(0, kClientWindowClass, "", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                                     nullptr);
        EXPECT_NE(m_window, nullptr);
        ::SetWindowLongPtrA(m_window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(Proc));
    }
    ~ClientStandIn() { ::DestroyWindow(m_window); }
    ClientStandIn(const ClientStandIn&) = delete;
    ClientStandIn& operator=(const ClientStandIn&) = delete;

    static int& Offers() {
        static int offers = 0;
        return offers;
    }
    static int& Closes() {
        static int closes = 0;
        return closes;
    }

private:
    static int& Refusals() {
        static int refusals = 0;
        return refusals;
    }
    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == ::RegisterWindowMessageA(kPushJobMessage)) {
            ++Offers();
            CObexBtAddress address;
            std::string files;
            const auto job = static_cast<DWORD>(lParam);
            if (Refusals() > 0 || !PushJobLoad(job, address, files)) {
                --Refusals();
                return 0;
            }
            PushJobDelete(job);
            return 1;
        }
        if (message == WM_CLOSE) {
            ++Closes();
            return 0;
        }
        return ::DefWindowProcA(window, message, wParam, lParam);
    }

    HWND m_window = nullptr;
};

// Runs `program` on another thread while this one runs its windows' messages: its result, or -1
// when it did not end within 90 s.
int RunPumping(const std::function<int()>& program) {
    std::future<int> ended = std::async(std::launch::async, program);
    const auto over = [&] { return ended.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; };
    for (int i = 0; i < 3 && !obexfe::test::Pump(over); ++i) {
    }
    return over() ? ended.get() : -1;
}

int ExitStatus(int status) { return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// A client that answers 0 three times (its role not granted yet) takes the job at the fourth
// offer, and the program ends with 0.
TEST(HandOver, AClientNotReadyYetIsOfferedTheJobAgainUntilItTakesIt) {
    ClientStandIn client(3);
    const std::string command = std::string(ZEQOBEX_PROGRAM) + " -pushjob 00:11:22:33:44:55 'C:\\a.txt'";
    EXPECT_EQ(RunPumping([&] { return ExitStatus(std::system(command.c_str())); }), 0);
    EXPECT_EQ(ClientStandIn::Offers(), 4);
}

// Whether the process runs on this test's machine (other tests run the program as the same user
// on machines of their own meanwhile).
bool OnThisMachine(const std::filesystem::path& process) {
    std::ifstream environment(process / "environ", std::ios::binary);
    const std::string root = "ZEQ_ROOT=" + zeq::MachineRoot().string();
    for (std::string entry; std::getline(environment, entry, '\0');) {
        if (entry.starts_with("ZEQ_ROOT=")) {
            return entry == root;
        }
    }
    return false;
}

// The program's processes of the user on this test's machine.
std::vector<pid_t> ProgramProcessesOf(uid_t user) {
    std::vector<pid_t> pids;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        struct stat owner {};
        std::error_code unreadable;
        if (std::filesystem::read_symlink(entry.path() / "exe", unreadable) == ZEQOBEX_PROGRAM &&
            ::stat(entry.path().c_str(), &owner) == 0 && owner.st_uid == user && OnThisMachine(entry.path())) {
            pids.push_back(static_cast<pid_t>(std::stol(entry.path().filename().string())));
        }
    }
    return pids;
}

// Another user's push job never reaches this user's client, nor does their -closeclient. On this
// machine only SYSTEM's windows are reachable from other processes, so the client their program
// starts cannot be found either: the program ends it, says so and ends with 1.
TEST(HandOver, AnotherUsersPushJobNeverReachesThisUsersClient) {
    const auto user = zeq::test::TestUser();
    if (!user) {
        GTEST_SKIP() << "a second user needs root";
    }
    for (const char* folder : {"", "run"}) {
        ::chmod((zeq::MachineRoot() / folder).c_str(), 0755);
    }
    ClientStandIn mine(0);
    const auto asTestUser = [&](const char* a1, const char* a2 = nullptr, const char* a3 = nullptr) {
        return [&user, a1, a2, a3] { return zeq::test::RunAsTestUser(*user, ZEQOBEX_PROGRAM, a1, a2, a3); };
    };
    EXPECT_EQ(RunPumping(asTestUser("-pushjob", "00:11:22:33:44:55", "C:\\theirs.txt")), 1);
    EXPECT_EQ(ClientStandIn::Offers(), 0);
    EXPECT_EQ(ProgramProcessesOf(user->first), std::vector<pid_t>{}) << "the client it started runs on";
    EXPECT_EQ(RunPumping(asTestUser("-closeclient")), 0);
    EXPECT_EQ(ClientStandIn::Closes(), 0);
    for (const pid_t left : ProgramProcessesOf(user->first)) {
        ::kill(left, SIGKILL);
    }
}

}  // namespace
