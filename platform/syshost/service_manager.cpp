#include "platform/syshost/service_manager.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/base/byteorder.h"
#include "platform/base/codepage.h"
#include "platform/base/trace.h"
#include "platform/base/upcase.h"
#include "platform/kernel/iomgr.h"
#include "platform/kernel/ob.h"
#include "platform/syshost/program_line.h"
#include "platform/syshost/protocol.h"

extern char** environ;

namespace zeq::syshost {
namespace {

TraceTag kServiceManagerTag("syshost.scm");

constexpr std::u16string_view kServicesKey = u"SYSTEM\\CurrentControlSet\\Services";
constexpr std::u16string_view kLocalSystem = u"LocalSystem";
constexpr uint32_t kServiceWin32 = 0x30;                  // own or shared process
constexpr uint32_t kServiceDriver = 0x0B;  // kernel, file system or recognizer driver
constexpr uint32_t kServiceInteractiveProcess = 0x100;
constexpr uint32_t kAcceptStop = 0x1;
constexpr uint32_t kAcceptPauseContinue = 0x2;
constexpr uint32_t kAcceptShutdown = 0x4;
constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorInvalidData = 13;
constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kErrorInvalidName = 123;
constexpr uint32_t kErrorInvalidHandle = 6;
constexpr uint32_t kErrorRegistryIo = 1016;
constexpr size_t kMaxServiceName = 256;

bool IsAccount(std::u16string_view account) {
    return account.empty() || EqualNoCase(account, kLocalSystem) || EqualNoCase(account, u".\\LocalSystem");
}

std::u16string KeyPath(std::u16string_view name) { return std::u16string(kServicesKey) + u"\\" + std::u16string(name); }

// The control's bit among the controls a service accepts; 0 for one every service takes.
uint32_t AcceptBit(uint32_t control) {
    switch (control) {
    case kServiceControlStop:
        return kAcceptStop;
    case kServiceControlPause:
    case kServiceControlContinue:
        return kAcceptPauseContinue;
    case kServiceControlShutdown:
        return kAcceptShutdown;
    default:
        return 0;
    }
}

// A driver service runs while its driver is loaded.
ServiceStatus DriverStatus(const std::u16string& name, uint32_t type) {
    ServiceStatus status;
    status.type = type;
    const PDRIVER_OBJECT driver = ReferenceDriverByName(name);
    status.state = driver != nullptr ? kServiceRunning : kServiceStopped;
    if (driver != nullptr) {
        ObDereferenceObject(driver);
    }
    return status;
}

std::vector<uint8_t> U32Data(uint32_t v) {
    std::vector<uint8_t> data(4);
    WriteLe32(data.data(), v);
    return data;
}

// A string value's data: the text and its closing NUL, as every reader of the registry expects.
std::vector<uint8_t> TextData(std::u16string_view text) {
    std::vector<uint8_t> data(2 * text.size() + 2);
    for (size_t i = 0; i < text.size(); ++i) {
        WriteLe16(&data[2 * i], text[i]);
    }
    return data;
}

uint32_t ReadU32(reg::Hive& hive, reg::KeyId key, std::u16string_view name, uint32_t fallback) {
    reg::Value value;
    if (hive.QueryValue(key, name, value) != reg::Status::Ok || value.data.size() < 4) {
        return fallback;
    }
    return ReadLe32(value.data.data());
}

std::u16string ReadText(reg::Hive& hive, reg::KeyId key, std::u16string_view name) {
    reg::Value value;
    return hive.QueryValue(key, name, value) == reg::Status::Ok ? RegistryText(value.data) : std::u16string();
}

// The frame that carries a control to a dispatcher.
std::vector<uint8_t> ControlFrame(uint32_t control, uint32_t sequence) {
    return EncodeReply(Reply{Op::ServiceControl, 0, control, sequence, {}});
}

// Starts a service program: its own process group, default signal handling (the host blocks its
// stop signals), standard input from /dev/null.
pid_t Spawn(const std::filesystem::path& program, std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigset_t defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int signal : {SIGTERM, SIGINT, SIGPIPE, SIGCHLD}) {
        sigaddset(&defaults, signal);
    }
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    const int error = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return error == 0 ? pid : -1;
}

}  // namespace

// A service's run: what the manager keeps beside the registry.
struct ServiceManager::Run {
    std::u16string name;
    ServiceStatus status{kServiceWin32OwnProcess, kServiceStopped, 0, kErrorServiceNeverStarted, 0, 0, 0};
    pid_t pid = 0;            // the process while it lives
    bool launching = false;   // started, its dispatcher not yet connected
    ControlSender dispatcher;  // set while the dispatcher is connected
    std::vector<std::u16string> args;
    bool deletePending = false;
};

struct ServiceManager::Config {
    std::u16string name;
    uint32_t type = 0;
    uint32_t start = 0;
    std::u16string imagePath;
    std::u16string account;
};

ServiceManager::ServiceManager(reg::Registry& registry) : m_registry(registry) {}

ServiceManager::~ServiceManager() { Shutdown(); }

ServiceManager::Run& ServiceManager::RunOf(const std::u16string& name) {
    std::unique_ptr<Run>& run = m_runs[Upcase(name)];
    if (!run) {
        run = std::make_unique<Run>();
        run->name = name;
    }
    return *run;
}

ServiceManager::Run* ServiceManager::RunOf(pid_t pid) {
    for (auto& [key, run] : m_runs) {
        if (run->pid == pid && pid > 0) {
            return run.get();
        }
    }
    return nullptr;
}

uint32_t ServiceManager::ReadConfig(const std::u16string& name, Config& config, bool drivers) {
    std::shared_ptr<reg::Hive> hive;
    reg::KeyId key = 0;
    reg::KeyInfo info;
    if (name.empty() || name.size() > kMaxServiceName || name.find_first_of(u"\\/") != std::u16string::npos) {
        return kErrorServiceDoesNotExist;
    }
    if (m_registry.Machine(hive) != reg::Status::Ok) {
        return kErrorRegistryIo;
    }
    if (hive->OpenKey(hive->Root(), KeyPath(name), reg::Access{}, key) != reg::Status::Ok ||
        hive->QueryKeyInfo(key, info) != reg::Status::Ok) {
        return kErrorServiceDoesNotExist;
    }
    config.type = ReadU32(*hive, key, u"Type", 0);
    if ((config.type & (drivers ? kServiceWin32 | kServiceDriver : kServiceWin32)) == 0) {
        return kErrorServiceDoesNotExist;  // a driver where none is wanted, or not a service at all
    }
    config.name = info.name;
    config.start = ReadU32(*hive, key, u"Start", kServiceDemandStart);
    config.imagePath = ReadText(*hive, key, u"ImagePath");
    config.account = ReadText(*hive, key, u"ObjectName");
    return 0;
}

bool ServiceManager::IsDriver(const std::u16string& name, Config& config) {
    return ReadConfig(name, config, true) == 0 && (config.type & kServiceWin32) == 0;
}

uint32_t ServiceManager::Find(std::u16string_view name, std::u16string& canonical) {
    Config config;
    const uint32_t error = ReadConfig(std::u16string(name), config, true);
    if (error == 0) {
        canonical = config.name;
    }
    return error;
}

uint32_t ServiceManager::Create(const ServiceConfig& c, std::u16string& canonical) {
    if (c.name.empty() || c.name.size() > kMaxServiceName || c.name.find_first_of(u"\\/") != std::u16string::npos ||
        c.displayName.size() > kMaxServiceName) {
        return kErrorInvalidName;
    }
    // A driver's service is its key: the driver loads with its devices (boot and system start are
    // a driver's alone), and its "account" is the name of its driver object.
    const bool driver = c.type == kServiceKernelDriver || c.type == kServiceFileSystemDriver;
    if ((!driver && (c.type & ~kServiceInteractiveProcess) != kServiceWin32OwnProcess) ||
        (!driver && c.start < kServiceAutoStart) || c.start > kServiceDisabled || c.errorControl > 3 ||
        c.imagePath.empty()) {
        return kErrorInvalidParameter;
    }
    if (!driver && !IsAccount(c.account)) {
        return kErrorInvalidServiceAccount;
    }
    std::lock_guard lk(m_lock);
    if (const auto it = m_runs.find(Upcase(c.name)); it != m_runs.end() && it->second->deletePending) {
        return kErrorServiceMarkedForDelete;
    }
    std::shared_ptr<reg::Hive> hive;
    if (m_registry.Machine(hive) != reg::Status::Ok) {
        return kErrorRegistryIo;
    }
    reg::CreateResult created;
    const reg::Status status = hive->Batch([&] {
        reg::Status s = hive->CreateKey(hive->Root(), KeyPath(c.name), reg::CreateOptions{}, created);
        if (s != reg::Status::Ok || !created.created) {
            return s != reg::Status::Ok ? s : reg::Status::InvalidParameter;
        }
        const std::u16string display = c.displayName.empty() ? c.name : c.displayName;
        for (const auto& [value, type, data] :
             {std::tuple{u"Type", reg::kRegDword, U32Data(c.type)}, {u"Start", reg::kRegDword, U32Data(c.start)},
              {u"ErrorControl", reg::kRegDword, U32Data(c.errorControl)},
              {u"ImagePath", reg::kRegExpandSz, TextData(c.imagePath)},
              {u"DisplayName", reg::kRegSz, TextData(display)}}) {
            if (s == reg::Status::Ok) {
                s = hive->SetValue(created.key, value, type, data);
            }
        }
        const std::u16string account = driver ? c.account : std::u16string(kLocalSystem);
        if (s == reg::Status::Ok && !account.empty()) {
            s = hive->SetValue(created.key, u"ObjectName", reg::kRegSz, TextData(account));
        }
        return s;
    });
    if (status == reg::Status::InvalidParameter && !created.created) {
        return kErrorServiceExists;
    }
    if (status != reg::Status::Ok) {
        return kErrorRegistryIo;
    }
    canonical = c.name;
    ZEQ_TRACE(kServiceManagerTag, "service %s created", Utf16ToUtf8(c.name).c_str());
    return 0;
}

uint32_t ServiceManager::DeleteKey(const std::u16string& name) {
    std::shared_ptr<reg::Hive> hive;
    reg::KeyId key = 0;
    if (m_registry.Machine(hive) != reg::Status::Ok ||
        hive->OpenKey(hive->Root(), KeyPath(name), reg::Access{}, key) != reg::Status::Ok) {
        return kErrorServiceDoesNotExist;
    }
    ZEQ_TRACE(kServiceManagerTag, "service %s deleted", Utf16ToUtf8(name).c_str());
    return hive->DeleteTree(key) == reg::Status::Ok ? 0 : kErrorRegistryIo;
}

uint32_t ServiceManager::Delete(const std::u16string& name) {
    std::lock_guard lk(m_lock);
    Run& run = RunOf(name);
    if (run.deletePending) {
        return kErrorServiceMarkedForDelete;
    }
    if (run.status.state == kServiceStopped) {
        return DeleteKey(name);
    }
    run.deletePending = true;
    return 0;
}

uint32_t ServiceManager::Launch(const std::u16string& name, Run& run, std::vector<std::u16string> args) {
    Config config;
    if (const uint32_t error = ReadConfig(name, config); error != 0) {
        return error;
    }
    if (config.start == kServiceDisabled) {
        return kErrorServiceDisabled;
    }
    if (!IsAccount(config.account)) {
        return kErrorServiceLogonFailed;
    }
    std::filesystem::path program;
    std::vector<std::string> argv;
    if (!ProgramOf(config.imagePath, program, argv)) {
        return kErrorFileNotFound;
    }
    const pid_t pid = Spawn(program, argv);
    if (pid < 0) {
        return kErrorFileNotFound;
    }
    ZEQ_TRACE(kServiceManagerTag, "service %s started as process %d (%s)", Utf16ToUtf8(name).c_str(), pid, program.c_str());
    run.status = ServiceStatus{kServiceWin32OwnProcess, kServiceStartPending, 0, 0, 0, 0, 2000};
    run.pid = pid;
    run.launching = true;
    run.dispatcher = nullptr;
    run.args = std::move(args);
    // Waiters that have finished (their last step after the lock) are joined; a new one waits.
    m_reapers.remove_if([](Reaper& r) {
        if (!r.done->load()) {
            return false;
        }
        r.thread.join();
        return true;
    });
    auto done = std::make_shared<std::atomic<bool>>(false);
    m_reapers.push_back(Reaper{std::thread([this, pid, done] {
                                   Reap(pid);
                                   done->store(true);
                               }),
                               done});
    return 0;
}

uint32_t ServiceManager::Start(const std::u16string& name, std::vector<std::u16string> args) {
    if (Config config; IsDriver(name, config)) {
        return kErrorInvalidServiceControl;  // a driver starts with its devices
    }
    std::unique_lock lk(m_lock);
    Run& run = RunOf(name);
    if (m_stopping) {
        return kErrorShutdownInProgress;
    }
    if (run.deletePending) {
        return kErrorServiceMarkedForDelete;
    }
    if (run.status.state != kServiceStopped) {
        return kErrorServiceAlreadyRunning;
    }
    if (const uint32_t error = Launch(name, run, std::move(args)); error != 0) {
        return error;
    }
    const pid_t pid = run.pid;
    const bool settled = m_changed.wait_for(lk, std::chrono::milliseconds(kDispatcherBoundMs),
                                            [&] { return run.pid != pid || !run.launching; });
    if (run.pid != pid) {
        return kErrorProcessAborted;  // the program ended before its dispatcher connected
    }
    if (!settled) {
        ::kill(pid, SIGKILL);  // the reaper reports it stopped
        return kErrorServiceRequestTimeout;
    }
    return 0;
}

uint32_t ServiceManager::SendControl(Run& run, uint32_t control) {
    const uint32_t sequence = m_nextSequence++;
    m_answers.emplace(sequence, std::nullopt);
    run.dispatcher(ControlFrame(control, sequence));
    return sequence;
}

uint32_t ServiceManager::Control(const std::u16string& name, uint32_t control, ServiceStatus& status) {
    if (Config config; IsDriver(name, config)) {
        status = DriverStatus(config.name, config.type);
        return kErrorInvalidServiceControl;  // a driver stops with its devices
    }
    std::unique_lock lk(m_lock);
    Run& run = RunOf(name);
    status = run.status;
    if (run.status.state == kServiceStopped) {
        return kErrorServiceNotActive;
    }
    if (run.status.state == kServiceStartPending || run.status.state == kServiceStopPending || !run.dispatcher) {
        return kErrorServiceCannotAcceptCtrl;
    }
    const uint32_t bit = AcceptBit(control);
    if (bit != 0 && (run.status.controlsAccepted & bit) == 0) {
        return kErrorInvalidServiceControl;
    }
    const pid_t pid = run.pid;
    const uint32_t sequence = SendControl(run, control);
    const bool answered = m_changed.wait_for(lk, std::chrono::milliseconds(kControlBoundMs), [&] {
        return m_answers[sequence].has_value() || run.pid != pid || !run.dispatcher;
    });
    const std::optional<uint32_t> result = m_answers[sequence];
    m_answers.erase(sequence);
    status = run.status;
    if (result) {
        return *result;
    }
    return answered ? 0 : kErrorServiceRequestTimeout;  // the process went away meanwhile
}

uint32_t ServiceManager::Query(const std::u16string& name, ServiceStatus& status) {
    if (Config config; IsDriver(name, config)) {
        status = DriverStatus(config.name, config.type);
        return 0;
    }
    std::lock_guard lk(m_lock);
    status = RunOf(name).status;
    return 0;
}

uint32_t ServiceManager::Connect(pid_t pid, const std::vector<std::u16string>& table, ControlSender send,
                                 DispatchStart& out) {
    std::lock_guard lk(m_lock);
    Run* run = RunOf(pid);
    if (run == nullptr) {
        return kErrorFailedServiceControllerConnect;  // not a process the manager started
    }
    if (!run->launching) {
        return kErrorServiceAlreadyRunning;
    }
    // An own-process service runs the table's first entry, whatever its name.
    if (table.empty()) {
        return kErrorInvalidParameter;
    }
    run->launching = false;
    run->dispatcher = std::move(send);
    out = DispatchStart{run->name, run->args};
    m_changed.notify_all();
    return 0;
}

uint32_t ServiceManager::SetStatus(pid_t pid, const ServiceStatus& status) {
    if (status.state < kServiceStopped || status.state > kServicePaused) {
        return kErrorInvalidData;
    }
    std::lock_guard lk(m_lock);
    Run* run = RunOf(pid);
    if (run == nullptr || run->launching || run->status.state == kServiceStopped) {
        return kErrorInvalidHandle;
    }
    run->status = status;
    if (status.state == kServiceStopped) {
        Stopped(*run);
    }
    m_changed.notify_all();
    return 0;
}

// The run has reached STOPPED: a deletion waiting for it happens now.
void ServiceManager::Stopped(Run& run) {
    run.status.checkPoint = 0;
    run.status.waitHint = 0;
    run.status.controlsAccepted = 0;
    ZEQ_TRACE(kServiceManagerTag, "service %s stopped (%u, %u)", Utf16ToUtf8(run.name).c_str(), run.status.win32ExitCode,
              run.status.specificExitCode);
    if (run.deletePending) {
        DeleteKey(run.name);
        run.deletePending = false;
    }
}

void ServiceManager::Answer(pid_t pid, uint32_t sequence, uint32_t result) {
    std::lock_guard lk(m_lock);
    const auto it = m_answers.find(sequence);
    if (it != m_answers.end() && RunOf(pid) != nullptr) {
        it->second = result;
        m_changed.notify_all();
    }
}

void ServiceManager::Disconnect(pid_t pid) {
    std::lock_guard lk(m_lock);
    if (Run* run = RunOf(pid)) {
        run->dispatcher = nullptr;
        m_changed.notify_all();
    }
}

void ServiceManager::Reap(pid_t pid) {
    int waitStatus = 0;
    while (::waitpid(pid, &waitStatus, 0) < 0 && errno == EINTR) {
    }
    Exited(pid, waitStatus);
}

void ServiceManager::Exited(pid_t pid, int waitStatus) {
    const uint32_t code = WIFEXITED(waitStatus) ? uint32_t(WEXITSTATUS(waitStatus))
                                                : 128u + uint32_t(WTERMSIG(waitStatus));
    std::lock_guard lk(m_lock);
    Run* run = RunOf(pid);
    if (run == nullptr) {
        return;
    }
    ZEQ_TRACE(kServiceManagerTag, "process %d of service %s ended (%u)", pid, Utf16ToUtf8(run->name).c_str(), code);
    run->pid = 0;
    run->launching = false;
    run->dispatcher = nullptr;
    if (run->status.state != kServiceStopped) {
        run->status.state = kServiceStopped;
        run->status.win32ExitCode = kErrorProcessAborted;
        run->status.specificExitCode = code;
        Stopped(*run);
    }
    m_changed.notify_all();
}

std::vector<std::u16string> ServiceManager::AutomaticServices() {
    std::vector<std::u16string> names;
    std::shared_ptr<reg::Hive> hive;
    reg::KeyId services = 0;
    if (m_registry.Machine(hive) != reg::Status::Ok ||
        hive->OpenKey(hive->Root(), kServicesKey, reg::Access{}, services) != reg::Status::Ok) {
        return names;
    }
    reg::SubkeyEntry entry;
    for (uint32_t i = 0; hive->EnumKey(services, i, entry) == reg::Status::Ok; ++i) {
        Config config;
        if (ReadConfig(entry.name, config) == 0 && config.start == kServiceAutoStart) {
            names.push_back(config.name);
        }
    }
    return names;
}

void ServiceManager::StartAutomatic() {
    const std::vector<std::u16string> names = AutomaticServices();
    std::lock_guard lk(m_lock);
    for (const std::u16string& name : names) {
        Run& run = RunOf(name);
        if (!m_stopping && run.status.state == kServiceStopped && !run.deletePending) {
            if (const uint32_t error = Launch(name, run, {}); error != 0) {
                ZEQ_TRACE(kServiceManagerTag, "automatic service %s not started (%u)", Utf16ToUtf8(name).c_str(), error);
            }
        }
    }
}

void ServiceManager::Shutdown() {
    std::unique_lock lk(m_lock);
    m_stopping = true;
    std::vector<std::pair<Run*, pid_t>> told;
    for (auto& [key, run] : m_runs) {
        if (run->dispatcher && run->status.state != kServiceStopped &&
            (run->status.controlsAccepted & kAcceptShutdown) != 0) {
            SendControl(*run, kServiceControlShutdown);
            told.emplace_back(run.get(), run->pid);
        }
    }
    // Programs told to shut down are given the time to end; then every service process is ended.
    m_changed.wait_for(lk, std::chrono::milliseconds(kShutdownBoundMs), [&] {
        for (const auto& [run, pid] : told) {
            if (run->pid == pid) {
                return false;
            }
        }
        return true;
    });
    for (auto& [key, run] : m_runs) {
        if (run->pid != 0) {
            ::kill(run->pid, SIGKILL);
        }
    }
    std::list<Reaper> reapers;
    reapers.swap(m_reapers);
    lk.unlock();
    for (Reaper& reaper : reapers) {
        reaper.thread.join();
    }
}

}  // namespace zeq::syshost
