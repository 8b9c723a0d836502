// xplinfo [--root DIR] [--wait SECONDS]
// Shows what each controller of the machine's stack reports through the access library: the
// manufacturer, the CAPI and manufacturer versions, the serial number and the controller profile
// with the adapter's Bluetooth address. When no controller answers it says why on standard error:
// no system host runs for the machine, the host refused this user, the host does not answer, or
// the stack did not come up (whose reasons the machine's event log holds).
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/access/interface_paths.h"
#include "lib/access/zeqxpli.h"
#include "platform/base/byteorder.h"
#include "platform/base/machine.h"

namespace {

constexpr const char* kSynopsis =
    "usage: xplinfo [--root DIR] [--wait SECONDS]\n"
    "       xplinfo --help\n";
constexpr const char* kDetails =
    "Shows what each controller of a machine's Bluetooth stack reports through the stack access\n"
    "library: manufacturer, CAPI and manufacturer versions, serial number, controller profile and\n"
    "the adapter's Bluetooth address.\n"
    "  --root DIR      the machine (default: $ZEQ_ROOT, else ~/.local/share/zeqbt/machine)\n"
    "  --wait SECONDS  how long to wait for the stack device and its controller, and (at\n"
    "                  least 3 s) for each answer of the system host, 0 to 3600 (default 10)\n"
    "  --help          this text\n"
    "Exit status: 0 when a controller answered, 1 when none did (the reason is on standard\n"
    "error), 2 for a usage error.\n";

constexpr int kStackInterfaceId = 1;  // XPLI_PNP_ID_TO_GUID: the stack device
constexpr DWORD kPollMs = 100;
constexpr unsigned kMaxWaitSeconds = 3600;
// A running host answers every request at once, but on a loaded machine it may not be scheduled
// for seconds: one that takes longer than the wait the caller gave (at least this) does not answer.
constexpr std::chrono::milliseconds kHostAnswer{3000};
// The access library tries to open a device it finds for up to 4.5 s.
constexpr std::chrono::milliseconds kLibraryOpenTries{4500};

struct Options {
    std::string root;
    DWORD waitMs = 10000;
};

// False with the reason when the arguments are not usable.
bool ParseOptions(int argc, char** argv, Options& options, bool& help, std::string& problem) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help") {
            help = true;
        } else if (arg == "--root" && i + 1 < argc) {
            options.root = argv[++i];
        } else if (arg == "--wait" && i + 1 < argc) {
            const std::string text = argv[++i];
            char* end = nullptr;
            const unsigned long seconds = std::strtoul(text.c_str(), &end, 10);
            if (text.empty() || text[0] == '-' || *end != '\0' || seconds > kMaxWaitSeconds) {
                problem = "--wait takes a number of seconds from 0 to 3600, not \"" + text + "\"";
                return false;
            }
            options.waitMs = static_cast<DWORD>(seconds * 1000);
        } else if (arg == "--root" || arg == "--wait") {
            problem = arg + " needs a value";
            return false;
        } else {
            problem = "unknown argument \"" + arg + "\"";
            return false;
        }
    }
    return true;
}

// Ends the program with a plain report when the system host stops answering: every call of the
// access library waits for the host, and one that accepts requests but never answers would hold
// the program for ever.
class Watchdog {
public:
    explicit Watchdog(std::string root) : m_root(std::move(root)) {
        std::thread([this] { Run(); }).detach();
    }
    // The host must answer what follows within the time.
    void Arm(std::chrono::milliseconds within) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_deadline = std::chrono::steady_clock::now() + within;
        m_armed = true;
        m_changed.notify_all();
    }
    void Disarm() {
        std::lock_guard<std::mutex> hold(m_lock);
        m_armed = false;
        m_changed.notify_all();
    }

private:
    void Run() {
        std::unique_lock<std::mutex> hold(m_lock);
        for (;;) {
            if (!m_armed) {
                m_changed.wait(hold);
            } else if (m_changed.wait_until(hold, m_deadline) == std::cv_status::timeout && m_armed &&
                       std::chrono::steady_clock::now() >= m_deadline) {
                std::fflush(stdout);
                std::fprintf(stderr, "xplinfo: the system host of the machine at %s does not answer\n",
                             m_root.c_str());
                std::_Exit(1);
            }
        }
    }

    const std::string m_root;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::chrono::steady_clock::time_point m_deadline;
    bool m_armed = false;
};

// Whether the machine's system host takes connections: 0 when it does, else the errno of the
// attempt (ENOENT or ECONNREFUSED when none runs, EACCES when this user may not reach it).
int ProbeHost() {
    const std::string path = (zeq::MachineRoot() / "run" / "syshost.sock").string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        return ENAMETOOLONG;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return errno;
    }
    const int error = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
    close(fd);
    return error;
}

// Whether the host refuses this user every stack device it has: the first open's error, or
// ERROR_SUCCESS when one opened or there is none.
DWORD ProbeStackDevices() {
    DWORD refusal = ERROR_SUCCESS;
    bool opened = false;
    zeq::access::ForEachInterfacePath(*XPLI_PNP_ID_TO_GUID(kStackInterfaceId), [&](const char* path) {
        HANDLE device = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (device != INVALID_HANDLE_VALUE) {
            CloseHandle(device);
            opened = true;
        } else if (refusal == ERROR_SUCCESS) {
            refusal = GetLastError();
        }
    });
    return opened ? ERROR_SUCCESS : refusal;
}

// The devices the access library reported as arrived and not removed since.
class Devices {
public:
    static int Callback(int event, XpliDevice* device, XpliApplication* application, XpliRegistration*,
                        void* context) {
        if (application == nullptr) {
            static_cast<Devices*>(context)->Note(event, device);
        }
        return 1;  // a removal is never refused
    }
    // Waits until one is present or the time is up.
    std::vector<XpliDevice*> WaitForOne(std::chrono::milliseconds within) {
        std::unique_lock<std::mutex> hold(m_lock);
        m_changed.wait_for(hold, within, [this] { return !m_present.empty(); });
        return m_present;
    }

private:
    void Note(int event, XpliDevice* device) {
        std::lock_guard<std::mutex> hold(m_lock);
        if (event == enXPLI_PNP_DEV_ARRIVAL) {
            m_present.push_back(device);
        } else if (event == enXPLI_PNP_DEV_REMOVED) {
            std::erase(m_present, device);
        }
        m_changed.notify_all();
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<XpliDevice*> m_present;
};

// What one controller answered; info is the first query's failure (0 when all answered).
struct Report {
    DWORD info = 0;
    char manufacturer[64] = {};
    DWORD version[4] = {};
    char serial[9] = {};
    UCHAR profile[64] = {};
};

Report Ask(XpliDevice* device, DWORD controller) {
    Report r;
    r.info = XPLI_GET_PROFILE(device, r.profile, controller);
    if (r.info == 0) {
        r.info = XPLI_GET_MANUFACTURER(device, r.manufacturer);
    }
    if (r.info == 0) {
        r.info = XPLI_GET_VERSION(device, &r.version[0], &r.version[1], &r.version[2], &r.version[3]);
    }
    if (r.info == 0) {
        r.info = XPLI_GET_SERIAL_NUMBER(device, r.serial);
    }
    r.manufacturer[sizeof r.manufacturer - 1] = '\0';
    r.serial[sizeof r.serial - 1] = '\0';
    return r;
}

// The controller profile: controller count, B channels and global options as CAPI 2.0 has them;
// in the manufacturer-specific part the stack puts the controller's manufacturer identifier and
// the adapter's BD_ADDR (least significant byte first).
constexpr size_t kProfileManufacturerOffset = 44;
constexpr size_t kProfileAddressOffset = 50;

const char* OrNone(const char* text) { return text[0] != '\0' ? text : "(none)"; }

void Print(DWORD controller, const Report& r) {
    const UCHAR* p = r.profile;
    const UCHAR* a = p + kProfileAddressOffset;
    std::printf("controller %u\n", static_cast<unsigned>(controller));
    std::printf("  manufacturer      %s\n", OrNone(r.manufacturer));
    std::printf("  version           CAPI %u.%u, manufacturer %u.%u\n", static_cast<unsigned>(r.version[0]),
                static_cast<unsigned>(r.version[1]), static_cast<unsigned>(r.version[2]),
                static_cast<unsigned>(r.version[3]));
    std::printf("  serial number     %s\n", OrNone(r.serial));
    std::printf("  profile           %u controller(s), %u B channel(s), options 0x%08X\n",
                static_cast<unsigned>(zeq::ReadLe16(p)), static_cast<unsigned>(zeq::ReadLe16(p + 2)),
                static_cast<unsigned>(zeq::ReadLe32(p + 4)));
    std::printf("  controller maker  0x%04X\n", static_cast<unsigned>(zeq::ReadLe16(p + kProfileManufacturerOffset)));
    std::printf("  Bluetooth address %02X:%02X:%02X:%02X:%02X:%02X\n", a[5], a[4], a[3], a[2], a[1], a[0]);
}

class Session {
public:
    Session(const Options& options, Watchdog& watchdog)
        : m_waitMs(options.waitMs), m_root(zeq::MachineRoot().string()), m_watchdog(watchdog) {}

    // 0 when a controller answered; 1 with the reason on standard error.
    int Run() {
        if (const int refused = Refused(); refused != 0) {
            return refused;
        }
        m_watchdog.Arm(HostAnswer() + kLibraryOpenTries);
        XpliRegistration* registration =
            XPLI_PNP_ADD_IF_GUID(XPLI_PNP_ID_TO_GUID(kStackInterfaceId), Devices::Callback, &m_devices);
        if (registration == nullptr) {
            std::fprintf(stderr, "xplinfo: the access library cannot watch the machine's devices\n");
            return 1;
        }
        m_watchdog.Disarm();
        const auto started = std::chrono::steady_clock::now();
        const std::vector<XpliDevice*> present =
            m_devices.WaitForOne(std::chrono::milliseconds(m_waitMs - std::min(m_waitedMs, m_waitMs)));
        m_waitedMs += static_cast<DWORD>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
        int shown = 0;
        for (XpliDevice* device : present) {
            shown += Show(device);
        }
        if (shown > 0) {
            return 0;
        }
        if (present.empty()) {
            return Unavailable();
        }
        std::fprintf(stderr,
                     "xplinfo: the stack device of the machine at %s is there, but its controller did not answer "
                     "within %u s (CAPI info 0x%04X); the machine's event log may tell why: zeqevents --root %s\n",
                     m_root.c_str(), Seconds(), static_cast<unsigned>(m_lastInfo), m_root.c_str());
        return 1;
    }

private:
    unsigned Seconds() const { return static_cast<unsigned>(m_waitMs / 1000); }
    std::chrono::milliseconds HostAnswer() const { return std::max(kHostAnswer, std::chrono::milliseconds(m_waitMs)); }

    // No host to ask, or one that refuses this user: 1 with the reason; else 0.
    int Refused() {
        const int error = ProbeHost();
        if (error == EACCES || error == EPERM) {
            std::fprintf(stderr, "xplinfo: access denied: this user may not reach the system host of the machine at %s\n",
                         m_root.c_str());
            return 1;
        }
        if (error != 0 &&
            !std::filesystem::exists(std::filesystem::path(m_root) / "machine.conf")) {
            std::fprintf(
                stderr,
                "xplinfo: there is no machine at %s: %s (--root names a machine's folder)\n",
                m_root.c_str(),
                std::filesystem::is_directory(m_root) ? "the folder holds none" : "no such folder");
            return 1;
        }
        if (error != 0) {
            std::fprintf(stderr,
                         "xplinfo: no system host is running for the machine at %s (start one with: "
                         "syshost --root %s)\n",
                         m_root.c_str(), m_root.c_str());
            return 1;
        }
        return Denied() ? 1 : 0;
    }

    // The host refuses this user the stack device: said, true. A device on its way out (an
    // adapter leaving the bus, to come back at once after a flash) refuses opens with the same
    // error for a moment, so only a refusal that lasts through the wait counts.
    bool Denied() {
        DWORD refusal = ProbeInTime();
        while (refusal == ERROR_ACCESS_DENIED && PollAgain()) {
            refusal = ProbeInTime();
        }
        if (refusal != ERROR_ACCESS_DENIED) {
            return false;
        }
        std::fprintf(stderr, "xplinfo: access denied: the system host of the machine at %s refuses this user its "
                             "stack device\n",
                     m_root.c_str());
        return true;
    }

    // One poll's pause, counted, while the wait has time left; false once it is over.
    bool PollAgain() {
        if (m_waitedMs >= m_waitMs) {
            return false;
        }
        Sleep(kPollMs);
        m_waitedMs += kPollMs;
        return true;
    }

    DWORD ProbeInTime() {
        m_watchdog.Arm(HostAnswer());
        const DWORD refusal = ProbeStackDevices();
        m_watchdog.Disarm();
        return refusal;
    }

    // No stack device came: refused, or not there.
    int Unavailable() {
        if (Denied()) {
            return 1;
        }
        std::fprintf(stderr,
                     "xplinfo: the system host of the machine at %s runs, but its stack did not come up within %u s; "
                     "the machine's event log may tell why: zeqevents --root %s\n",
                     m_root.c_str(), Seconds(), m_root.c_str());
        return 1;
    }

    Report AskInTime(XpliDevice* device, DWORD controller) {
        m_watchdog.Arm(HostAnswer());
        Report r = Ask(device, controller);
        m_watchdog.Disarm();
        return r;
    }

    // Asks every controller of the device until all answered or the time is up; 0 when none did.
    int Show(XpliDevice* device) {
        Report first = AskInTime(device, 1);
        while (first.info != 0 && PollAgain()) {
            first = AskInTime(device, 1);
        }
        if (first.info != 0) {
            m_lastInfo = first.info;
            return 0;
        }
        Print(1, first);
        const DWORD count = zeq::ReadLe16(first.profile);
        int shown = 1;
        for (DWORD controller = 2; controller <= count; ++controller) {
            const Report r = AskInTime(device, controller);
            if (r.info == 0) {
                Print(controller, r);
                ++shown;
            }
        }
        return shown;
    }

    const DWORD m_waitMs;
    const std::string m_root;
    Watchdog& m_watchdog;
    Devices m_devices;
    DWORD m_waitedMs = 0;
    DWORD m_lastInfo = 0;
};

}  // namespace

int main(int argc, char** argv) {
    Options options;
    bool help = false;
    std::string problem;
    if (!ParseOptions(argc, argv, options, help, problem)) {
        std::fprintf(stderr, "xplinfo: %s\n%s", problem.c_str(), kSynopsis);
        return 2;
    }
    if (help) {
        std::printf("%s%s", kSynopsis, kDetails);
        return 0;
    }
    if (!options.root.empty()) {
        zeq::SetMachineRoot(options.root);
    }
    Watchdog watchdog(zeq::MachineRoot().string());
    const int status = Session(options, watchdog).Run();
    // The access library is not unloaded: a host that stops answering now could hold the program.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}
