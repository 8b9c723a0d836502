// The OBEX service on two machines (on vradio, and on btvirt behind the H4 bridge), each
// installed and started under its machine's service control manager, with zeqobexclient as the
// frontend holding the client roles: A's Object Push client pushes a file into B's inbox by a push
// job; then A's management application asks for A's File Transfer client by Profile Connect, and
// A's client lists B's share, fetches, puts, makes and deletes, changes folder and closes. B's
// share and A's files are compared byte for byte, and tshark reads A's capture clean with OBEX
// decoded. A's service killed in the middle of a get loses no file and serves again once started.
// The frontend's File Transfer document, in the test's process on machine A, copies, moves and
// deletes folder trees both ways on B's share through A's service, and obexftp lists the share over
// TCP. A push job to a device reached over TCP lands at openobex's obex_tcp receiver.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "drivers/stack/tests/two_stacks.h"
#include "obex/service/tests/service_machine.h"
#include "platform/base/machine.h"
#include "platform/base/machine_settings.h"
#include "platform/base/tests/piped_process.h"
#include "platform/base/tests/test_user.h"
#include "tests/e2e/ftp_document_driver.h"
#include "tests/e2e/msgtest_machines.h"
#include "tests/e2e/obex_tcp_on_connect.h"
#include "tests/e2e/within.h"
#include "tests/e2e/x_desk.h"

namespace zeq::e2e::test {
namespace zeqobexservice_machines_test {

using obexservice::test::NextNote;
using stack::test::kAnswererAddressText;
using stack::test::kInitiatorAddressText;

// The service's application messages, as the OBEX programs' IPC numbers them.
enum : uint32_t {
    kGetStatus = 2,
    kStatus = 3,
    kLockConfig = 21,
    kUnlockConfig = 22,
    kGetPushServer = 23,
    kGetFtpServer = 25,
    kSetPushServer = 31,
    kSetFtpServer = 33,
    kTakePushClient = 41,
    kReleasePushClient = 42,
    kPushJob = 49,
    kTakeFtpClient = 61,
    kFtpPassword = 65,
    kFtpClose = 67,
    kFtpList = 69,
    kFtpChangeFolder = 71,
    kFtpCreateFolder = 73,
    kFtpDelete = 74,
    kFtpGet = 75,
    kFtpPut = 76,
    kConfigLocked = 21,
    kConfigReleased = 22,
    kPushServerSettings = 27,
    kFtpServerSettings = 29,
    kPushClientGranted = 41,
    kPushClientReleased = 42,
    kPushResult = 46,
    kProgress = 47,
    kFtpClientGranted = 61,
    kFtpSessionStarting = 64,
    kFtpSessionOpen = 66,
    kFtpSessionEnded = 68,
    kFolderListing = 70,
    kFtpResult = 72,
};
constexpr uint32_t kFolderAttribute = 0x10;

// Bodies in hexadecimal as zeqobexclient sends them: texts counted by one byte.
std::string HexByte(unsigned value) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", value & 0xFF);
    return two;
}
std::string Text(const std::string& text) {
    std::string hex = HexByte(static_cast<unsigned>(text.size()));
    for (const char c : text) {
        hex += HexByte(static_cast<unsigned char>(c));
    }
    return hex;
}
// A Bluetooth address "00:1b:dc:00:00:02" as the records carry it (the last field first).
std::string Address(const std::string& text) {
    std::string hex;
    for (size_t at = text.size(); at >= 2; at = at >= 3 ? at - 3 : 0) {
        hex += text.substr(at - 2, 2);
        if (at < 3) {
            break;
        }
    }
    return hex;
}

std::vector<uint8_t> Bytes(const std::string& hex) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; hex != "-" && i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// "name size" lines of a folder's files.
std::string FolderSizes(const std::filesystem::path& folder) {
    std::string lines;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        lines += entry.path().filename().string() + " " +
                 std::to_string(entry.is_regular_file() ? entry.file_size() : 0) + "\n";
    }
    return lines;
}

// Reads the fields of a received body.
class BodyReader {
public:
    explicit BodyReader(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}
    uint32_t U32() {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            value |= static_cast<uint32_t>(U8()) << (8 * i);
        }
        return value;
    }
    uint8_t U8() { return m_at < m_bytes.size() ? m_bytes[m_at++] : 0; }
    std::string Text() {
        size_t length = U8();
        if (length == 0xFF) {
            length = U8() | (size_t{U8()} << 8);
        }
        std::string text;
        for (size_t i = 0; i < length; ++i) {
            text += static_cast<char>(U8());
        }
        return text;
    }

private:
    std::vector<uint8_t> m_bytes;
    size_t m_at = 0;
};

struct Result {
    uint32_t request = 0;
    uint32_t win32 = 0;
    uint32_t obex = 0;
    std::string text;
};

Result ResultOf(const std::vector<uint8_t>& body) {
    BodyReader in(body);
    Result result;
    result.request = in.U32();
    result.win32 = in.U32();
    result.obex = in.U32();
    result.text = in.Text();
    return result;
}

// A listing batch's entries: name, and size (folders as 0xFFFFFFFF).
std::map<std::string, uint32_t> EntriesOf(const std::vector<uint8_t>& body) {
    BodyReader in(body);
    std::map<std::string, uint32_t> entries;
    for (uint8_t count = in.U8(); count > 0; --count) {
        const uint32_t attributes = in.U32();
        in.U32();
        const uint32_t size = in.U32();
        in.U32();
        in.U32();
        entries[in.Text()] = attributes & kFolderAttribute ? 0xFFFFFFFF : size;
    }
    return entries;
}

// zeqobexclient on a machine: the service's messages by type, bodies as bytes.
class Frontend {
public:
    explicit Frontend(const std::filesystem::path& root) {
        SetMachineRoot(root);  // its ZEQ_ROOT
        m_client.emplace(ZEQOBEXCLIENT, std::vector<std::string>{});
    }
    bool Connect() {
        m_client->Send("connect");
        return NextNote(*m_client).starts_with("connected ");
    }
    void Send(uint32_t type, const std::string& body = {}) {
        m_client->Send("send " + std::to_string(type) + (body.empty() ? "" : " " + body));
    }
    // The body of the next message of the type, the others before it kept in `seen`; nullopt when
    // none came within 30 s of the last message.
    std::optional<std::vector<uint8_t>> Await(uint32_t type) {
        const std::string prefix = "recv " + std::to_string(type) + " ";
        for (;;) {
            const std::string note = NextNote(*m_client);
            if (note == "(nothing)" || note == "disconnected") {
                Keep(note);
                return std::nullopt;
            }
            if (note.starts_with(prefix)) {
                Keep("(awaited) " + prefix);
                return Bytes(note.substr(prefix.size()));
            }
            Keep(note);
        }
    }
    // The result record of the next 72, 68 or 46.
    std::optional<Result> ResultNote(uint32_t type) {
        const auto body = Await(type);
        if (!body) {
            return std::nullopt;
        }
        return ResultOf(*body);
    }
    // The status says the engine is registered.
    bool Registered() {
        Send(kGetStatus);
        const auto status = Await(kStatus);
        return status && !status->empty() && (*status)[0] == 1;
    }
    // What came, each line with the seconds since the frontend started; a run of progress notes
    // is kept as its last one.
    std::string Seen() const {
        std::string text;
        for (const std::string& note : m_seen) {
            text += note + "\n";
        }
        return text;
    }

private:
    void Keep(const std::string& note) {
        const auto seconds =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_start);
        std::string line = std::to_string(seconds.count() / 1000.0).substr(0, 6) + "s " + note;
        const bool progress = note.starts_with("recv " + std::to_string(kProgress) + " ");
        if (progress && m_lastWasProgress) {
            m_seen.back() = std::move(line);
        } else {
            m_seen.push_back(std::move(line));
        }
        m_lastWasProgress = progress;
    }

    const std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
    std::vector<std::string> m_seen;
    bool m_lastWasProgress = false;
    std::optional<zeq::test::PipedProcess> m_client;
};

// The machine's processes of the program (found by the program and the machine's ZEQ_ROOT), by
// id, with their arguments.
std::map<pid_t, std::vector<std::string>> ProcessesOf(const Machine& machine, const char* program) {
    const std::string root = "ZEQ_ROOT=" + machine.Root().string();
    std::map<pid_t, std::vector<std::string>> processes;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const std::vector<char> command = ReadFile(entry.path() / "cmdline");
        const std::vector<char> environment = ReadFile(entry.path() / "environ");
        std::vector<std::string> words;
        for (auto at = command.begin(); at != command.end();) {
            const auto end = std::find(at, command.end(), '\0');
            words.emplace_back(at, end);
            at = end == command.end() ? end : end + 1;
        }
        std::string variables(environment.begin(), environment.end());
        std::replace(variables.begin(), variables.end(), '\0', '\n');
        if (!words.empty() && words.front() == program &&
            ("\n" + variables + "\n").find("\n" + root + "\n") != std::string::npos) {
            processes[static_cast<pid_t>(std::stol(pid))].assign(words.begin() + 1, words.end());
        }
    }
    return processes;
}

// The machine's running service process (not a -i, -g or -s of it): its id, or 0.
pid_t ServiceProcess(const Machine& machine) {
    for (const auto& [pid, arguments] : ProcessesOf(machine, ZEQOBEXSERVICE)) {
        if (arguments.empty()) {
            return pid;
        }
    }
    return 0;
}

// Runs the frontend program on the machine with the arguments, and with the environment's
// settings (`NAME=value ...`) given, its output in `said`: its exit status.
int RunFrontend(const Machine& machine, const std::string& arguments, const std::filesystem::path& said,
                const std::string& environment = {}) {
    // Its output in a file: a client instance it starts would keep a pipe open.
    return syshost::test::RunProgram(environment + " ZEQ_ROOT='" + machine.Root().string() + "' " + ZEQOBEXPROGRAM +
                                     " " + arguments + " >'" + said.string() + "' 2>&1")
        .status;
}

// Whether the file holds the text.
bool Holds(const std::filesystem::path& file, const std::string& text) {
    const std::vector<char> bytes = ReadFile(file);
    return std::string_view(bytes.data(), bytes.size()).find(text) != std::string_view::npos;
}

// `ZeqObex -closeclient` on the machine, and whether every client instance has ended within 30 s.
bool CloseClients(const Machine& machine) {
    if (RunFrontend(machine, "-closeclient", machine.Root() / "closeclient.txt") != 0) {
        return false;
    }
    for (int i = 0; i < 300; ++i) {
        if (ProcessesOf(machine, ZEQOBEXPROGRAM).empty()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

class ObexServiceMachines : public MachinesOnBus {
protected:
    // The frontend's client instances that a push job started run on their own: whatever a
    // failed test left of them ends with it.
    void TearDown() override {
        for (const std::optional<Machine>* machine : {&m_a, &m_b}) {
            if (!*machine) {
                continue;
            }
            for (const auto& client : ProcessesOf(**machine, ZEQOBEXPROGRAM)) {
                kill(client.first, SIGKILL);
            }
        }
        MachinesOnBus::TearDown();
    }
    void StartMachines() {
        m_b.emplace(m_root / "b", Adapter(kAnswererAddressText));
        ASSERT_EQ(m_b->Why(), "");
        m_a.emplace(m_root / "a", Adapter(kInitiatorAddressText));
        ASSERT_EQ(m_a->Why(), "");
        std::string why;
        m_addressB = m_b->Address(&why);
        ASSERT_NE(m_addressB, "") << why;
    }
    // Both machines, B's management application scanning and A's pairing with it by PIN (both
    // held running), and the service started on each, B's File Transfer server asking for the
    // password when one is given; B's OBEX servers also listen on TCP at `bTcpListen` when given.
    void StartPairedServices(std::unique_ptr<HeldProgram>& manager, std::unique_ptr<HeldProgram>& pairing,
                             const std::string& bPassword = "geheim", const std::string& bTcpListen = {}) {
        ASSERT_NO_FATAL_FAILURE(StartMachines());
        if (!bTcpListen.empty()) {
            SetMachineRoot(m_b->Root());
            MachineSettings settings = LoadMachineSettings();
            settings.obexTcpListen = bTcpListen;
            ASSERT_TRUE(SaveMachineSettings(settings));
        }
        std::ofstream(m_root / "pin.txt") << "4711\n";
        const std::string pin = " --pin-file '" + (m_root / "pin.txt").string() + "' ";
        manager = m_b->Hold("--manage --scan 1,0" + pin + "--hold 400 manage", "b-manager");
        ASSERT_TRUE(manager->Says("BT_CONNECT_ACTIVE_IND")) << manager->Output() << m_b->HostOutput();
        pairing = m_a->Hold("--manage" + pin + "--hold 400 manage", "a-pairing");
        ASSERT_TRUE(pairing->Says("BT_CONNECT_ACTIVE_IND")) << pairing->Output() << m_a->HostOutput();
        ASSERT_NO_FATAL_FAILURE(StartService(*m_b, bPassword));
        ASSERT_NO_FATAL_FAILURE(StartService(*m_a));
    }
    // StartPairedServices for the tests of A's frontend windows: the pairing application closed
    // (one management application; the link key is kept).
    void StartServicesForWindows(std::unique_ptr<HeldProgram>& manager) {
        std::unique_ptr<HeldProgram> pairing;
        ASSERT_NO_FATAL_FAILURE(StartPairedServices(manager, pairing));
        EXPECT_EQ(pairing->Close(), 0) << pairing->Output();
    }
    // Both services stopped, B's management application closed.
    void StopServices(HeldProgram& manager) {
        EXPECT_EQ(Service(*m_a, "-s").status, 0);
        EXPECT_EQ(Service(*m_b, "-s").status, 0);
        EXPECT_EQ(manager.Close(), 0) << manager.Output();
    }
    // The machine's drive C folder, made.
    static std::filesystem::path DriveC(const Machine& machine, const char* folder) {
        const std::filesystem::path path = machine.Root() / "drive_c" / folder;
        std::filesystem::create_directories(path);
        return path;
    }
    static syshost::test::ProgramOutput Service(const Machine& machine, const std::string& arguments) {
        return syshost::test::RunProgram("ZEQ_ROOT='" + machine.Root().string() + "' " + ZEQOBEXSERVICE + " " +
                                         arguments);
    }
    // Stops the service; a failed stop names its reason and what the machine's host said.
    static bool StopService(const Machine& machine) {
        const auto stopped = Service(machine, "-s");
        EXPECT_EQ(stopped.status, 0) << stopped.text << machine.HostOutput();
        return stopped.status == 0;
    }
    // Installs and starts the service; its servers on C:\inbox and C:\share (set under the
    // configuration lock, taking effect when it is let go), the File Transfer server asking for
    // the password when one is given (it listens with it from its next start).
    static void StartService(const Machine& machine, const std::string& password = {}) {
        DriveC(machine, "inbox");
        DriveC(machine, "share");
        ASSERT_EQ(Service(machine, "-i").status, 0);
        const auto start = Service(machine, "-g");
        ASSERT_EQ(start.status, 0) << start.text << machine.HostOutput();
        {
            Frontend admin(machine.Root());
            ASSERT_TRUE(admin.Connect());
            admin.Send(kLockConfig);
            ASSERT_TRUE(admin.Await(kConfigLocked)) << admin.Seen();
            // Enabled, the folder, no default objects / authentication or not, the password.
            admin.Send(kSetPushServer, "01" + Text("C:\\inbox") + "00");
            admin.Send(kSetFtpServer, "01" + Text("C:\\share") + (password.empty() ? "00" : "01") + Text(password));
            admin.Send(kUnlockConfig);
            ASSERT_TRUE(admin.Await(kConfigReleased)) << admin.Seen();
        }
        if (!password.empty()) {
            ASSERT_TRUE(StopService(machine));
            ASSERT_EQ(Service(machine, "-g").status, 0) << machine.HostOutput();
        }
        // The engine registered with the stack (the service retries while the stack comes up).
        Frontend status(machine.Root());
        ASSERT_TRUE(status.Connect());
        for (int i = 0; i < 60 && !status.Registered(); ++i) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        ASSERT_TRUE(status.Registered()) << status.Seen() << machine.HostOutput();
    }

    std::optional<Machine> m_b;
    std::optional<Machine> m_a;
    std::string m_addressB;
};

TEST_P(ObexServiceMachines, APushIntoBsInboxAndFileTransferOnBsShare) {
    ZEQ_BUS_RUNNING(m_bus);
    std::unique_ptr<HeldProgram> manager, pairing;
    ASSERT_NO_FATAL_FAILURE(StartPairedServices(manager, pairing));
    Machine& a = *m_a;
    Machine& b = *m_b;
    const std::vector<char> photo = WriteRandomFile(DriveC(a, "out") / "photo.jpg", 70000, 8);
    const std::vector<char> notes = WriteRandomFile(DriveC(b, "share") / "notes.txt", 30000, 7);
    DriveC(b, "share/sub");
    DriveC(a, "fetched");

    // A's frontend holds both client roles.
    Frontend frontend(a.Root());
    ASSERT_TRUE(frontend.Connect());
    frontend.Send(kTakePushClient, "@pid");
    ASSERT_TRUE(frontend.Await(kPushClientGranted)) << frontend.Seen();
    frontend.Send(kTakeFtpClient, "@pid");
    ASSERT_TRUE(frontend.Await(kFtpClientGranted)) << frontend.Seen();

    // A push job: the file lands in B's inbox under its name.
    frontend.Send(kPushJob, Address(m_addressB) + Text("image/jpeg") + Text("C:\\out\\photo.jpg"));
    const auto pushed = frontend.ResultNote(kPushResult);
    ASSERT_TRUE(pushed) << frontend.Seen() << b.HostOutput();
    EXPECT_EQ(pushed->obex, 0u) << pushed->text;
    EXPECT_EQ(pushed->win32, 0u) << pushed->text;
    EXPECT_TRUE(ReadFile(b.Root() / "drive_c" / "inbox" / "photo.jpg") == photo);
    EXPECT_EQ(pairing->Close(), 0) << pairing->Output();  // one management application; the link key is kept
    // The push's link goes idle and is closed before the File Transfer session starts on a new one.
    ASSERT_TRUE(CaptureGetsEvents(a.Capture(), 0x05, 1, 60)) << "the push's link stayed";

    // File Transfer: offered on A's management application's Profile Connect. B asks for the
    // password: a wrong one ends the session with "unauthorized" (783), the right one opens it.
    const std::string profileConnect = "--hold 300 profile-connect 14 " + m_addressB + " --for 'OBEX File Transfer'";
    {
        const auto refused = a.Hold(profileConnect, "a-asker-wrong");
        ASSERT_TRUE(frontend.Await(kFtpSessionStarting)) << frontend.Seen() << refused->Output();
        frontend.Send(kFtpPassword, Text("falsch"));
        const auto ended = frontend.ResultNote(kFtpSessionEnded);
        ASSERT_TRUE(ended) << frontend.Seen();
        EXPECT_EQ(ended->obex, 783u) << ended->text;
        refused->Close();
        ASSERT_TRUE(CaptureGetsEvents(a.Capture(), 0x05, 2, 60)) << "the refused session's link stayed";
    }
    const auto asker = a.Hold(profileConnect, "a-asker");
    ASSERT_TRUE(frontend.Await(kFtpSessionStarting)) << frontend.Seen() << asker->Output();
    frontend.Send(kFtpPassword, Text("geheim"));
    ASSERT_TRUE(frontend.Await(kFtpSessionOpen)) << frontend.Seen() << asker->Output() << a.HostOutput();

    std::map<std::string, uint32_t> listed;
    frontend.Send(kFtpList);
    while (listed.size() < 2) {
        const auto body = frontend.Await(kFolderListing);
        ASSERT_TRUE(body) << frontend.Seen();
        listed.merge(EntriesOf(*body));
    }
    const auto listing = frontend.ResultNote(kFtpResult);
    ASSERT_TRUE(listing);
    EXPECT_EQ(listing->request, kFtpList);
    EXPECT_EQ(listed, (std::map<std::string, uint32_t>{{"notes.txt", 30000}, {"sub", 0xFFFFFFFF}}));

    struct Step {
        uint32_t request;
        std::string body;  // remote name, then local path
    };
    const Step steps[] = {
        {kFtpGet, Text("notes.txt") + Text("C:\\fetched\\notes.txt")},
        {kFtpPut, Text("up.jpg") + Text("C:\\out\\photo.jpg")},
        {kFtpCreateFolder, Text("made")},
        {kFtpDelete, Text("up.jpg")},
        {kFtpChangeFolder, Text("sub")},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.request);
        if (step.request == kFtpDelete) {
            EXPECT_TRUE(ReadFile(b.Root() / "drive_c" / "share" / "up.jpg") == photo) << "put before it is deleted";
        }
        frontend.Send(step.request, step.body);
        const auto result = frontend.ResultNote(kFtpResult);
        ASSERT_TRUE(result) << frontend.Seen();
        EXPECT_EQ(result->request, step.request);
        EXPECT_EQ(result->obex, 0u) << result->text;
        EXPECT_EQ(result->win32, 0u) << result->text;
    }
    EXPECT_TRUE(ReadFile(a.Root() / "drive_c" / "fetched" / "notes.txt") == notes);
    EXPECT_TRUE(std::filesystem::is_directory(b.Root() / "drive_c" / "share" / "made"));
    EXPECT_FALSE(std::filesystem::exists(b.Root() / "drive_c" / "share" / "up.jpg"));

    // Below the root a listing starts with "..".
    frontend.Send(kFtpList);
    const auto parent = frontend.Await(kFolderListing);
    ASSERT_TRUE(parent);
    EXPECT_EQ(EntriesOf(*parent), (std::map<std::string, uint32_t>{{"..", 0xFFFFFFFF}}));
    ASSERT_TRUE(frontend.ResultNote(kFtpResult));

    frontend.Send(kFtpClose);
    const auto ended = frontend.ResultNote(kFtpSessionEnded);
    ASSERT_TRUE(ended) << frontend.Seen();
    EXPECT_EQ(ended->obex, 0u) << ended->text;
    asker->Close();

    // The frontend program hands a push job to a client instance it starts (none of this user
    // runs), which pushes each file into B's inbox.
    frontend.Send(kReleasePushClient);
    ASSERT_TRUE(frontend.Await(kPushClientReleased)) << frontend.Seen();
    const std::vector<char> text = WriteRandomFile(DriveC(a, "out") / "a.txt", 1000, 11);
    const std::vector<char> picture = WriteRandomFile(DriveC(a, "out") / "b c.jpg", 20000, 12);
    const std::vector<char> card = WriteRandomFile(DriveC(a, "out") / "d.vcf", 300, 13);
    // The client the job starts inherits the trace: its results and any box it shows.
    const std::filesystem::path said = m_root / "pushjob.txt", trace = m_root / "pushjob-trace.txt";
    const int job =
        RunFrontend(a, "-pushjob " + m_addressB + " 'C:\\out\\a.txt' 'C:\\out\\b c.jpg' 'C:\\out\\d.vcf'", said,
                    "ZEQ_TRACE=obex.pushclient,ui.dialogs ZEQ_TRACE_FILE='" + trace.string() + "'");
    const std::vector<char> jobSaid = ReadFile(said);
    EXPECT_EQ(job, 0) << std::string(jobSaid.begin(), jobSaid.end());
    const std::filesystem::path inbox = b.Root() / "drive_c" / "inbox";
    const bool arrived = Within(120, [&] {
        return ReadFile(inbox / "a.txt") == text && ReadFile(inbox / "b c.jpg") == picture &&
               ReadFile(inbox / "d.vcf") == card;
    });
    // The last file is in B's inbox before its answer reaches the client: the client is done with
    // the job once it has that answer.
    Within(120, [&] { return Holds(trace, "result for C:\\out\\d.vcf"); });
    const std::vector<char> traced = ReadFile(trace);
    const std::string clientSaid = "\nthe client traced:\n" + std::string(traced.begin(), traced.end());
    EXPECT_TRUE(arrived) << "the push job's files in B's inbox, byte for byte; the inbox holds:\n"
                         << FolderSizes(inbox) << "the program said: " << std::string(jobSaid.begin(), jobSaid.end())
                         << clientSaid << "\nA's host:\n" << a.HostOutput() << "\nB's host:\n" << b.HostOutput();
    ASSERT_EQ(ProcessesOf(a, ZEQOBEXPROGRAM).size(), 1u) << "the client the push job started" << clientSaid;
    EXPECT_TRUE(CloseClients(a)) << "-closeclient left the client running" << clientSaid;

    StopService(a);
    StopService(b);
    EXPECT_EQ(manager->Close(), 0) << manager->Output();
    a.Stop();
    b.Stop();

    // A's capture as tshark's OBEX dissector reads it: the push's and the File Transfer session's
    // connects, puts, gets, the folder steps and the disconnects; the names of the files.
    std::set<std::string> opcodes, responses, headers, names, connections;
    for (const auto& f : CleanCaptureFields(a.Capture(), {"obex.opcode", "obex.resp_code", "obex.header.id",
                                                          "obex.name", "obex.connection_id"})) {
        for (size_t i = 0; i < f.size(); ++i) {
            std::set<std::string>* into[] = {&opcodes, &responses, &headers, &names, &connections};
            std::stringstream values(f[i]);
            for (std::string v; std::getline(values, v, ',');) {
                into[i]->insert(v);
            }
        }
    }
    // CONNECT, DISCONNECT, PUT, GET, SETPATH (the final bit apart).
    EXPECT_EQ(opcodes, (std::set<std::string>{"0x00", "0x01", "0x02", "0x03", "0x05"}));
    EXPECT_TRUE(responses.contains("0x20") && responses.contains("0x10"));
    EXPECT_TRUE(headers.contains("0x46")) << "no Target";
    EXPECT_TRUE(headers.contains("0xcb")) << "no Connection ID";
    EXPECT_TRUE(headers.contains("0x4d") && headers.contains("0x4e")) << "no authentication challenge and response";
    for (const char* name : {"photo.jpg", "notes.txt", "up.jpg", "made", "sub"}) {
        EXPECT_TRUE(names.contains(name)) << name;
    }
    connections.erase("");
    EXPECT_EQ(connections.size(), 1u);
}

// A's service killed while its File Transfer client gets a file over an existing local one: the
// old file stays whole, at most a temporary file lies beside it, the control manager reports the
// service stopped, and started again it registers and serves. (On vradio only: the kill does not
// depend on the radio.)
TEST_P(ObexServiceMachines, AServiceKilledDuringAGetLosesNoFile) {
    ZEQ_BUS_RUNNING(m_bus);
    if (GetParam() != stack::test::TwoStacksServer::Vradio) {
        GTEST_SKIP() << "the radio plays no part in the kill";
    }
    std::unique_ptr<HeldProgram> manager, pairing;
    ASSERT_NO_FATAL_FAILURE(StartPairedServices(manager, pairing));
    Machine& a = *m_a;
    Machine& b = *m_b;
    WriteRandomFile(DriveC(b, "share") / "big.bin", 4000000, 9);
    const std::filesystem::path fetched = DriveC(a, "fetched");
    std::ofstream(fetched / "big.bin") << "old contents";
    EXPECT_EQ(pairing->Close(), 0) << pairing->Output();  // one management application; the link key is kept

    {
        Frontend frontend(a.Root());
        ASSERT_TRUE(frontend.Connect());
        frontend.Send(kTakeFtpClient, "@pid");
        ASSERT_TRUE(frontend.Await(kFtpClientGranted)) << frontend.Seen();
        // Nothing used the link while the pairing ran: the asker answers the PIN request.
        const auto asker = a.Hold("--pin-file '" + (m_root / "pin.txt").string() + "' --hold 300 profile-connect 14 " +
                                      m_addressB + " --for 'OBEX File Transfer'",
                                  "a-asker");
        ASSERT_TRUE(frontend.Await(kFtpSessionStarting)) << frontend.Seen() << asker->Output();
        frontend.Send(kFtpPassword, Text("geheim"));
        ASSERT_TRUE(frontend.Await(kFtpSessionOpen)) << frontend.Seen() << asker->Output() << a.HostOutput();
        frontend.Send(kFtpGet, Text("big.bin") + Text("C:\\fetched\\big.bin"));
        // Killed once part of the file is on A's drive.
        bool receiving = false;
        for (int i = 0; i < 1200 && !receiving; ++i) {
            std::error_code error;  // a temporary file may go between the listing and its size
            for (const auto& entry : std::filesystem::directory_iterator(fetched, error)) {
                receiving = receiving || (entry.path().filename() != "big.bin" && entry.file_size(error) > 0 && !error);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(receiving ? 0 : 50));
        }
        ASSERT_TRUE(receiving) << "no part of the get on A's drive: " << frontend.Seen();
        const pid_t service = ServiceProcess(a);
        ASSERT_GT(service, 0);
        ASSERT_EQ(kill(service, SIGKILL), 0);
        asker->Close();
    }
    const std::vector<char> old = ReadFile(fetched / "big.bin");
    EXPECT_EQ(std::string(old.begin(), old.end()), "old contents");
    for (const auto& entry : std::filesystem::directory_iterator(fetched)) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "big.bin" || name.starts_with("zeq")) << name << ": a partial file under a final name";
    }
    const std::string query = std::string(ZEQSVC) + " --root '" + a.Root().string() + "' query ZeqObexService 2>&1";
    bool stopped = false;
    for (int i = 0; i < 300 && !stopped; ++i) {
        stopped = syshost::test::RunProgram(query).text.find("ZeqObexService: stopped") != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(stopped ? 0 : 100));
    }
    EXPECT_TRUE(stopped) << a.HostOutput();

    const auto start = Service(a, "-g");
    ASSERT_EQ(start.status, 0) << start.text << a.HostOutput();
    Frontend status(a.Root());
    ASSERT_TRUE(status.Connect());
    for (int i = 0; i < 60 && !status.Registered(); ++i) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    EXPECT_TRUE(status.Registered()) << status.Seen() << a.HostOutput();
    StopService(a);
    StopService(b);
    EXPECT_EQ(manager->Close(), 0) << manager->Output();
}

// Every file and folder of a tree by its path below the root ("sub/" for a folder), with the
// file's size and hash.
std::map<std::string, std::string> Tree(const std::filesystem::path& root) {
    std::map<std::string, std::string> entries;
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root, error)) {
        const std::string path = std::filesystem::relative(entry.path(), root).string();
        if (entry.is_directory()) {
            entries[path + "/"];
        } else {
            const std::vector<char> bytes = ReadFile(entry.path());
            entries[path] = std::to_string(bytes.size()) + " bytes, hash " +
                            std::to_string(std::hash<std::string_view>{}(std::string_view(bytes.data(), bytes.size())));
        }
    }
    return entries;
}

// The trees the File Transfer tests carry: "album" (with an empty folder) and "old" in B's share,
// "docs" and "carry" in A's folder, their files' bytes drawn from seeds `seed` on.
void PlantTrees(const std::filesystem::path& share, const std::filesystem::path& work, uint32_t seed) {
    namespace fs = std::filesystem;
    const auto plant = [&seed](const fs::path& file, size_t count) {
        fs::create_directories(file.parent_path());
        WriteRandomFile(file, count, seed++);
    };
    plant(share / "album" / "a.jpg", 40000);
    plant(share / "album" / "2024" / "b.jpg", 25000);
    fs::create_directories(share / "album" / "2024" / "empty");
    plant(share / "old" / "x.txt", 3000);
    plant(share / "old" / "deep" / "y.txt", 5000);
    plant(work / "docs" / "r.txt", 30000);
    plant(work / "docs" / "sub" / "s.bin", 12000);
    plant(work / "carry" / "m.txt", 8000);
    plant(work / "carry" / "in" / "n.txt", 700);
}

// A's File Transfer document (C:\work its local folder) on the session that A's management
// application's Profile Connect opens to B's share: it fetches a tree, puts one, moves one each
// way, makes a folder and deletes trees on both sides. Every tree that arrives equals its
// original file by file, a moved one is gone from its side, and nothing asks more than the
// transfer and delete questions. Then obexftp lists B's share over TCP as the document left it
// (B's share asks for no password here: obexftp sends none; the first test checks the password).
// (On vradio only: the first test runs File Transfer on btvirt.)
TEST_P(ObexServiceMachines, AFileTransferDocumentCopiesMovesAndDeletesTreesBothWays) {
    ZEQ_BUS_RUNNING(m_bus);
    if (GetParam() != stack::test::TwoStacksServer::Vradio) {
        GTEST_SKIP() << "the first test runs File Transfer on btvirt";
    }
    // obexftp reaches B's servers on TCP port 650 in a network of the test's own (root only).
    const bool overTcp = geteuid() == 0;
    if (overTcp) {
        ASSERT_EQ(unshare(CLONE_NEWNET), 0);
        ASSERT_EQ(syshost::test::RunProgram("ip link set lo up 2>&1").status, 0);
    }
    std::unique_ptr<HeldProgram> manager, pairing;
    ASSERT_NO_FATAL_FAILURE(StartPairedServices(manager, pairing, "", overTcp ? "127.0.0.1:650" : ""));
    Machine& a = *m_a;
    Machine& b = *m_b;
    EXPECT_EQ(pairing->Close(), 0) << pairing->Output();  // one management application; the link key is kept
    namespace fs = std::filesystem;
    const fs::path share = b.Root() / "drive_c" / "share";
    const fs::path work = DriveC(a, "work");
    PlantTrees(share, work, 21);
    fs::create_directories(work / "docs" / "empty");
    const auto album = Tree(share / "album");
    const auto old = Tree(share / "old");
    const auto docs = Tree(work / "docs");
    const auto carry = Tree(work / "carry");

    FtpDocumentDriver document(a.Root(), "", "C:\\work");
    // Nothing used the link while the pairing ran: the asker answers the PIN request.
    const auto asker = a.Hold("--pin-file '" + (m_root / "pin.txt").string() + "' --hold 600 profile-connect 14 " +
                                  m_addressB + " --for 'OBEX File Transfer'",
                              "a-asker");
    ASSERT_TRUE(document.AwaitIdle(180)) << "no session: " << document.State() << asker->Output() << a.HostOutput();
    EXPECT_EQ(document.LocalPath(), "C:\\work");
    EXPECT_TRUE(document.RemoteLists("album"));

    using Pane = FtpDocumentDriver::Pane;
    const auto transfer = [&document](Pane from, const char* name, bool move) {
        return [&document, from, name, move] { document.Transfer(from, {name}, move); };
    };
    const auto remove = [&document](Pane pane, std::vector<std::string> names) {
        return [&document, pane, names] { document.Delete(pane, names); };
    };
    struct Step {
        const char* what;
        std::function<void()> run;
        std::function<void()> check;
    };
    const Step steps[] = {
        {"fetch album", transfer(Pane::Remote, "album", false),
         [&] {
             EXPECT_EQ(Tree(work / "album"), album);
             EXPECT_EQ(Tree(share / "album"), album);
         }},
        {"move old here", transfer(Pane::Remote, "old", true),
         [&] {
             EXPECT_EQ(Tree(work / "old"), old);
             EXPECT_FALSE(fs::exists(share / "old"));
         }},
        {"put docs", transfer(Pane::Local, "docs", false), [&] { EXPECT_EQ(Tree(share / "docs"), docs); }},
        {"move carry there", transfer(Pane::Local, "carry", true),
         [&] {
             EXPECT_EQ(Tree(share / "carry"), carry);
             EXPECT_FALSE(fs::exists(work / "carry"));
         }},
        {"make a folder there", [&document] { document.CreateRemoteFolder("made"); },
         [&] {
             EXPECT_TRUE(fs::is_directory(share / "made"));
             EXPECT_TRUE(document.RemoteLists("made"));
         }},
        {"delete docs and made there", remove(Pane::Remote, {"docs", "made"}),
         [&] {
             EXPECT_FALSE(fs::exists(share / "docs"));
             EXPECT_FALSE(fs::exists(share / "made"));
             EXPECT_EQ(Tree(work / "docs"), docs);
         }},
        {"delete album here", remove(Pane::Local, {"album"}), [&] { EXPECT_FALSE(fs::exists(work / "album")); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.run();
        ASSERT_TRUE(document.AwaitIdle(300)) << document.State() << "\n" << a.HostOutput();
        step.check();
        EXPECT_EQ(document.RemotePath(), "\\");
        EXPECT_EQ(document.LocalPath(), "C:\\work");
    }
    EXPECT_EQ(document.Unanswered(), std::vector<std::string>{});
    EXPECT_TRUE(document.EndSession(60)) << document.State();
    asker->Close();
    if (overTcp) {
        const std::string listing = syshost::test::RunProgram("timeout 60 obexftp -n 127.0.0.1 -l 2>&1").text;
        EXPECT_TRUE(listing.find("done") != std::string::npos && listing.find("failed") == std::string::npos)
            << listing;
        for (const char* folder : {"album", "carry"}) {
            EXPECT_NE(listing.find("<folder name=\"" + std::string(folder) + "\""), std::string::npos) << listing;
        }
        for (const char* gone : {"old", "docs", "made"}) {
            EXPECT_EQ(listing.find("name=\"" + std::string(gone) + "\""), std::string::npos) << listing;
        }
    }
    StopService(a);
    StopService(b);
    EXPECT_EQ(manager->Close(), 0) << manager->Output();
    a.Stop();
    b.Stop();

    // tshark reads A's capture clean, the trees' names in the gets, puts and folder steps.
    std::set<std::string> opcodes, names;
    for (const auto& f : CleanCaptureFields(a.Capture(), {"obex.opcode", "obex.name"})) {
        std::set<std::string>* into[] = {&opcodes, &names};
        for (size_t i = 0; i < f.size(); ++i) {
            std::stringstream values(f[i]);
            for (std::string v; std::getline(values, v, ',');) {
                into[i]->insert(v);
            }
        }
    }
    for (const char* opcode : {"0x00", "0x01", "0x02", "0x03", "0x05"}) {
        EXPECT_TRUE(opcodes.contains(opcode)) << opcode;
    }
    for (const char* name : {"album", "2024", "b.jpg", "deep", "y.txt", "docs", "s.bin", "carry", "n.txt", "made"}) {
        EXPECT_TRUE(names.contains(name)) << name;
    }
}

// A push job to a device that A's machine settings send over TCP (obex_tcp_peer) reaches
// openobex's obex_tcp receiver byte for byte, in a network of the test's own on the OBEX port 650
// (root). obex_tcp takes one session and ends, and A's client pushes each file in a session of
// its own: the job holds one file. obex_tcp is started when A's service connects, since it gives
// up on a connection that does not come within 10 s. A push to a TCP device whose port refuses
// fails without going to the radio. (On vradio only: no radio plays a part.)
TEST_P(ObexServiceMachines, APushJobReachesAnObexTcpReceiverThroughTheTcpPeer) {
    ZEQ_BUS_RUNNING(m_bus);
    if (GetParam() != stack::test::TwoStacksServer::Vradio) {
        GTEST_SKIP() << "no radio plays a part";
    }
    if (geteuid() != 0) {
        GTEST_SKIP() << "obex_tcp listens on port 650 in a network of the test's own: root";
    }
    ASSERT_EQ(unshare(CLONE_NEWNET), 0);
    ASSERT_EQ(syshost::test::RunProgram("ip link set lo up 2>&1").status, 0);
    m_a.emplace(m_root / "a", Adapter(kInitiatorAddressText));
    ASSERT_EQ(m_a->Why(), "");
    Machine& a = *m_a;
    constexpr char kTcpDevice[] = "00:1B:DC:00:00:99";
    constexpr char kRefusingDevice[] = "00:1B:DC:00:00:98";  // nothing listens on its port
    SetMachineRoot(a.Root());
    const std::filesystem::path received = m_root / "received";
    std::filesystem::create_directories(received);
    ObexTcpOnConnect receiver(received);
    ASSERT_NE(receiver.Port(), 0) << receiver.Why();
    MachineSettings settings = LoadMachineSettings();
    settings.obexTcpPeers = {std::string(kTcpDevice) + " 127.0.0.1:" + std::to_string(receiver.Port()),
                             std::string(kRefusingDevice) + " 127.0.0.1:1"};
    ASSERT_TRUE(SaveMachineSettings(settings));
    ASSERT_NO_FATAL_FAILURE(StartService(a));

    const std::vector<char> card = WriteRandomFile(DriveC(a, "out") / "card.vcf", 2000, 31);
    {
        Frontend frontend(a.Root());
        ASSERT_TRUE(frontend.Connect());
        frontend.Send(kTakePushClient, "@pid");
        ASSERT_TRUE(frontend.Await(kPushClientGranted)) << frontend.Seen();
        frontend.Send(kPushJob, Address(kRefusingDevice) + Text("text/x-vcard") + Text("C:\\out\\card.vcf"));
        const auto refused = frontend.ResultNote(kPushResult);
        ASSERT_TRUE(refused) << frontend.Seen() << a.HostOutput();
        EXPECT_NE(refused->obex + refused->win32, 0u) << refused->text;
        frontend.Send(kReleasePushClient);
        ASSERT_TRUE(frontend.Await(kPushClientReleased)) << frontend.Seen();
    }
    const std::filesystem::path said = m_root / "pushjob.txt", trace = m_root / "pushjob-trace.txt";
    const int job = RunFrontend(a, std::string("-pushjob ") + kTcpDevice + " 'C:\\out\\card.vcf'", said,
                                "ZEQ_TRACE=obex.pushclient,ui.dialogs ZEQ_TRACE_FILE='" + trace.string() + "'");
    const std::vector<char> jobSaid = ReadFile(said);
    EXPECT_EQ(job, 0) << std::string(jobSaid.begin(), jobSaid.end());
    EXPECT_EQ(receiver.Wait(std::chrono::seconds(120)), 0) << "obex_tcp's session did not end\n" << receiver.Why();
    const std::vector<char> traced = ReadFile(trace);
    const std::string clientSaid = "\nthe client traced:\n" + std::string(traced.begin(), traced.end());
    EXPECT_TRUE(ReadFile(received / "card.vcf") == card)
        << "what obex_tcp received:\n" << FolderSizes(received) << receiver.Why() << clientSaid;
    EXPECT_TRUE(CloseClients(a)) << "-closeclient left the client running" << clientSaid;
    StopService(a);
    a.Stop();
    EXPECT_EQ(CaptureValues(a.Capture(), "bthci_cmd.bd_addr"), "") << "a push over TCP went to the radio";
}

// What the frontend program's File Transfer client traced (ZEQ_TRACE=obex.ftpclient).
struct FtpClientTrace {
    bool granted = false;  // the client role was granted
    size_t answers = 0;    // answers of the service handled
    bool idle = false;     // the last one left the document idle
    std::string keyboard;  // the pane that took the keyboard last: "local", "remote" or none
};
FtpClientTrace ReadFtpClientTrace(const std::filesystem::path& file) {
    const std::vector<char> bytes = ReadFile(file);
    std::stringstream lines(std::string(bytes.begin(), bytes.end()));
    FtpClientTrace trace;
    for (std::string line; std::getline(lines, line);) {
        trace.granted = trace.granted || line.ends_with("client role granted");
        if (line.find("answer to request") != std::string::npos) {
            ++trace.answers;
            trace.idle = line.ends_with("state 0, operation 0");
        }
        constexpr std::string_view kKeyboard = " pane has the keyboard";
        if (line.ends_with(kKeyboard)) {
            const size_t pane = line.rfind(' ', line.size() - kKeyboard.size() - 1) + 1;
            trace.keyboard = line.substr(pane, line.size() - kKeyboard.size() - pane);
        }
    }
    return trace;
}

// The frontend program on the machine's desk with the arguments, the environment's assignments
// before it.
std::unique_ptr<zeq::test::PipedProcess> StartOnDesk(const Machine& machine, const XDesk& desk,
                                                     const std::string& arguments, const std::string& environment = {},
                                                     std::optional<std::pair<uid_t, gid_t>> asUser = std::nullopt) {
    return std::make_unique<zeq::test::PipedProcess>(
        "/bin/sh",
        std::vector<std::string>{"-c", "exec " + desk.Environment() + environment + " ZEQ_ROOT='" +
                                           machine.Root().string() + "' " + ZEQOBEXPROGRAM + " " + arguments + " 2>&1"},
        asUser);
}

// The desk's screen in the test's folder of ctest's temporary files when the test has failed:
// its path, said.
void ShotIfFailed(const XDesk& desk, const std::string& what) {
    if (!::testing::Test::HasFailure()) {
        return;
    }
    const std::filesystem::path png = std::filesystem::path(BUILD_DIR) / "Testing" / "Temporary" /
                                      ("obex-windows-" + what + ".png");
    std::filesystem::create_directories(png.parent_path());
    if (desk.Screenshot(png)) {
        ADD_FAILURE() << "the screen at the failure: " << png.string() << "\n" << desk.Windows();
    }
}

// A failure said with the desk's windows, then the screen shot as `what`.
void FailWithShot(const XDesk& desk, const std::string& what, const std::string& why) {
    ADD_FAILURE() << why << "\n" << desk.Windows();
    ShotIfFailed(desk, what);
}

// Why a test of the frontend's windows does not run: on btvirt (`onBtvirt`), or without Xvfb;
// nullptr when it runs.
const char* WhyNoWindowTest(const XDesk& desk, const char* onBtvirt) {
    if (::testing::TestWithParam<stack::test::TwoStacksServer>::GetParam() != stack::test::TwoStacksServer::Vradio) {
        return onBtvirt;
    }
    return desk.Display().empty() ? "no Xvfb" : nullptr;
}

// A's frontend program on A's desk as the File Transfer client (its start folder C:\work,
// machine-wide, its answers traced), on the session that A's management application's Profile
// Connect opens to B's share, the password typed into its page.
class FtpWindow {
public:
    FtpWindow(const XDesk& desk, const Machine& a, std::filesystem::path trace)
        : m_desk(desk), m_a(a), m_trace(std::move(trace)) {}
    // Opens it, its frame idle on B's share, the keyboard in its local pane (else a failure, the
    // screen shot). Nothing used the link while the pairing ran: the asker answers the PIN request
    // from the file.
    void Open(const std::filesystem::path& pinFile, const std::string& addressB) {
        const auto seeded = syshost::test::RunProgram(std::string(BUILD_DIR) + "/bin/zeqreg --root '" +
                                                      m_a.Root().string() +
                                                      "' set 'HKEY_LOCAL_MACHINE\\Software\\Zeq\\Zeq BT OBEX\\FtpClient' "
                                                      "LocalDir REG_SZ 'C:\\work'");
        ASSERT_EQ(seeded.status, 0) << seeded.text;
        m_program = StartOnDesk(
            m_a, m_desk, "-ftpclient",
            "ZEQ_TRACE=obex.ftpclient,ui.dialogs ZEQ_TRACE_FILE='" + m_trace.string() + "'");
        ASSERT_TRUE(Within(120, [&] { return ReadFtpClientTrace(m_trace).granted; }))
            << "the program took no File Transfer client role: " << m_program->Line(0).value_or("");
        m_asker = m_a.Hold("--pin-file '" + pinFile.string() + "' --hold 600 profile-connect 14 " + addressB +
                               " --for 'OBEX File Transfer'",
                           "a-asker");
        ASSERT_TRUE(m_desk.AwaitFocus("OBEX File Transfer Profile", 180))
            << m_desk.Windows() << m_asker->Output() << m_a.HostOutput();
        m_desk.Type("geheim");
        m_desk.Keys("Return");
        if (!IdleAfter(0) || !KeyboardIn("local")) {
            FailWithShot(m_desk, "ftp-open",
                         "no listing shown with the keyboard in the local pane" + Trace() +
                             m_asker->Output() + m_a.HostOutput());
            return;
        }
        m_frame = m_desk.FocusedWindow();
    }
    // The X window of its frame.
    const std::string& Frame() const { return m_frame; }
    // What it traced: for failure messages.
    std::string Trace() const {
        const std::vector<char> bytes = ReadFile(m_trace);
        return "\nthe program traced:\n" + std::string(bytes.begin(), bytes.end());
    }
    // Whether the pane ("local", "remote") has the keyboard (120 s at most): keys typed before it
    // has would land elsewhere.
    bool KeyboardIn(const std::string& pane) const {
        return Within(120, [&] { return ReadFtpClientTrace(m_trace).keyboard == pane; });
    }
    // The answers of the service it has handled.
    size_t Answers() const { return ReadFtpClientTrace(m_trace).answers; }
    // Whether an answer after the `before`th left the document idle, the frame with the keyboard.
    bool IdleAfter(size_t before) const {
        return Within(600, [&] {
                   const FtpClientTrace now = ReadFtpClientTrace(m_trace);
                   return now.answers > before && now.idle;
               }) &&
               m_desk.AwaitFocus("Zeq BT OBEX", 60);
    }
    // Ends the management application's Profile Connect.
    void Close() {
        if (m_asker) {
            m_asker->Close();
        }
    }

private:
    const XDesk& m_desk;
    const Machine& m_a;
    const std::filesystem::path m_trace;
    std::unique_ptr<zeq::test::PipedProcess> m_program;
    std::unique_ptr<HeldProgram> m_asker;
    std::string m_frame;
};

// The File Transfer window of the frontend program on A's desk, on the session that A's
// management application's Profile Connect opens to B's share, as a user drives it by keys: the
// password typed into its page; in the remote pane F5 fetches a tree and F6 moves one here; in
// the local pane F6 moves a tree there and F5 puts one; F7 makes a folder on B and F8 deletes it.
// Each tree that arrives equals its original file by file, a moved one is gone from its side.
// Alt+F4 ends the session and the window hides. (On vradio only: the first test runs File
// Transfer on btvirt.)
TEST_P(ObexServiceMachines, TheFileTransferWindowCopiesAndMovesTreesByKeys) {
    ZEQ_BUS_RUNNING(m_bus);
    const XDesk desk;
    if (const char* why = WhyNoWindowTest(desk, "the first test runs File Transfer on btvirt")) {
        GTEST_SKIP() << why;
    }
    std::unique_ptr<HeldProgram> manager;
    ASSERT_NO_FATAL_FAILURE(StartServicesForWindows(manager));
    Machine& a = *m_a;
    Machine& b = *m_b;
    namespace fs = std::filesystem;
    const fs::path share = b.Root() / "drive_c" / "share";
    const fs::path work = DriveC(a, "work");
    PlantTrees(share, work, 41);
    const auto album = Tree(share / "album");
    const auto old = Tree(share / "old");
    const auto docs = Tree(work / "docs");
    const auto carry = Tree(work / "carry");
    FtpWindow window(desk, a, m_root / "ftpclient-trace.txt");
    window.Open(m_root / "pin.txt", m_addressB);
    if (HasFailure()) {
        return;
    }
    const std::string& frame = window.Frame();
    constexpr char kFrame[] = "Zeq BT OBEX";

    // The local pane lists "..", then its folders by name; the remote one the share's folders.
    // Each step: the pane with the keyboard when the keys go (as the last step left it), the keys,
    // the question its command asks (answered with Return, after the text when there is one), and
    // what it left.
    struct Step {
        const char* what;
        const char* pane;
        const char* keys;
        const char* question;
        const char* typed;
        std::function<void()> check;
    };
    const Step steps[] = {
        {"F5 fetches album", "local", "Tab Home F5", "Dateitransfer", "",
         [&] {
             EXPECT_EQ(Tree(work / "album"), album);
             EXPECT_EQ(Tree(share / "album"), album);
         }},
        {"F6 moves old here", "remote", "Home Down F6", "Dateitransfer", "",
         [&] {
             EXPECT_EQ(Tree(work / "old"), old);
             EXPECT_FALSE(fs::exists(share / "old"));
         }},
        // Local: "..", album, carry, docs, old.
        {"F6 moves carry there", "remote", "shift+Tab Home Down Down F6", "Dateitransfer", "",
         [&] {
             EXPECT_EQ(Tree(share / "carry"), carry);
             EXPECT_FALSE(fs::exists(work / "carry"));
         }},
        {"F5 puts docs", "local", "Home Down Down F5", "Dateitransfer", "",
         [&] { EXPECT_EQ(Tree(share / "docs"), docs); }},
        // Remote: album, carry, docs, then made.
        {"F7 makes a folder there", "local", "Tab F7", "Eingabe", "made",
         [&] { EXPECT_TRUE(fs::is_directory(share / "made")); }},
        {"F8 deletes it", "remote", "Home Down Down Down F8", kFrame, "",
         [&] { EXPECT_FALSE(fs::exists(share / "made")); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const size_t before = window.Answers();
        if (!window.KeyboardIn(step.pane)) {
            FailWithShot(
                desk, "ftp",
                std::string("the ") + step.pane + " pane never took the keyboard" + window.Trace());
            return;
        }
        desk.Keys(step.keys);
        if (!desk.AwaitFocus(step.question, 120, frame)) {
            FailWithShot(desk, "ftp",
                         std::string("no \"") + step.question + "\" came" + window.Trace());
            return;
        }
        desk.Type(step.typed);
        desk.Keys("Return");
        EXPECT_TRUE(window.IdleAfter(before)) << desk.Windows() << a.HostOutput();
        step.check();
        ShotIfFailed(desk, "ftp");
        if (HasFailure()) {
            return;
        }
    }
    // Alt+F4 ends the session: the service tells the program, whose window hides.
    desk.Keys("alt+F4");
    EXPECT_TRUE(desk.AwaitGone(kFrame, 120)) << desk.Windows();
    ShotIfFailed(desk, "ftp-end");
    window.Close();
    StopServices(*manager);
}

// The File Transfer window of the frontend program on A's desk as a user drives it by the mouse:
// the share's "album" dragged from the remote pane into the local one is fetched, and "carry"
// dragged with Shift held from the local pane into the remote one is moved there, each after the
// transfer question answered with Return. Each tree that arrives equals its original file by
// file, the moved one is gone from A. (On vradio only: the first test runs File Transfer on
// btvirt.)
TEST_P(ObexServiceMachines, TheFileTransferWindowCopiesAndMovesTreesByDragAndDrop) {
    ZEQ_BUS_RUNNING(m_bus);
    const XDesk desk;
    if (const char* why = WhyNoWindowTest(desk, "the first test runs File Transfer on btvirt")) {
        GTEST_SKIP() << why;
    }
    std::unique_ptr<HeldProgram> manager;
    ASSERT_NO_FATAL_FAILURE(StartServicesForWindows(manager));
    Machine& a = *m_a;
    Machine& b = *m_b;
    namespace fs = std::filesystem;
    const fs::path share = b.Root() / "drive_c" / "share";
    const fs::path work = DriveC(a, "work");
    PlantTrees(share, work, 61);
    const auto album = Tree(share / "album");
    const auto carry = Tree(work / "carry");
    FtpWindow window(desk, a, m_root / "ftpclient-trace.txt");
    window.Open(m_root / "pin.txt", m_addressB);
    if (HasFailure()) {
        return;
    }
    const std::string& frame = window.Frame();
    const std::optional<XDesk::Point> size = desk.Size(frame);
    ASSERT_TRUE(size) << desk.Windows();
    // The panes split the view below the frame's menu bar and toolbar; a list's rows are 17
    // pixels high below its path and header.
    const auto row = [&](bool remote, int index) {
        return XDesk::Point{remote ? size->x / 2 + 60 : 40, 133 + 17 * index};
    };
    struct Step {
        const char* what;
        XDesk::Point from;
        XDesk::Point to;
        const char* held;
        std::function<void()> check;
    };
    // Local: "..", carry, docs; remote: album, old.
    const Step steps[] = {
        {"album dragged here", row(true, 0), row(false, 10), "",
         [&] {
             EXPECT_EQ(Tree(work / "album"), album);
             EXPECT_EQ(Tree(share / "album"), album);
         }},
        // Local: "..", album, carry, docs.
        {"carry dragged there with Shift", row(false, 2), row(true, 10), "shift",
         [&] {
             EXPECT_EQ(Tree(share / "carry"), carry);
             EXPECT_FALSE(fs::exists(work / "carry"));
         }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const size_t before = window.Answers();
        desk.Drag(frame, step.from, step.to, step.held);
        if (!desk.AwaitFocus("Dateitransfer", 120, frame)) {
            FailWithShot(desk, "ftp-drag", "no transfer question" + window.Trace());
            return;
        }
        desk.Keys("Return");
        EXPECT_TRUE(window.IdleAfter(before)) << desk.Windows() << a.HostOutput();
        step.check();
        ShotIfFailed(desk, "ftp-drag");
        if (HasFailure()) {
            return;
        }
    }
    window.Close();
    StopServices(*manager);
}

// The frontend program as A's Object Push client on A's desk pushes a file into B's inbox
// through its wizard, as A's management application's Profile Connect opens a session with no
// object queued: on the object page the browse button's open-file dialog takes the file's path,
// "Weiter" leads to the type page (the file's extension is of no known type), where "text" and
// "plain" are typed; the progress page shows while the file goes and is gone after it. B's inbox
// holds the file byte for byte, and tshark reads the type typed in A's capture.
TEST_P(ObexServiceMachines, TheWizardPushesAFileIntoBsInbox) {
    ZEQ_BUS_RUNNING(m_bus);
    const XDesk desk;
    if (const char* why = WhyNoWindowTest(desk, "the first test pushes on btvirt")) {
        GTEST_SKIP() << why;
    }
    std::unique_ptr<HeldProgram> manager;
    ASSERT_NO_FATAL_FAILURE(StartServicesForWindows(manager));
    Machine& a = *m_a;
    Machine& b = *m_b;
    const std::vector<char> readings = WriteRandomFile(DriveC(a, "out") / "messwerte.zqx", 200000, 71);
    const std::filesystem::path trace = m_root / "pushclient-trace.txt";
    const auto program =
        StartOnDesk(a, desk, "-pushclient", "ZEQ_TRACE=obex.pushclient ZEQ_TRACE_FILE='" + trace.string() + "'");
    ASSERT_TRUE(Within(120, [&] { return Holds(trace, "client role granted"); }))
        << "the program took no Object Push client role: " << program->Line(0).value_or("");
    // Nothing used the link while the pairing ran: the asker answers the PIN request.
    const auto asker = a.Hold("--pin-file '" + (m_root / "pin.txt").string() + "' --hold 600 profile-connect 13 " +
                                  m_addressB + " --for 'OBEX Object Push'",
                              "a-asker");
    constexpr char kPage[] = "Object Push";
    ASSERT_TRUE(desk.AwaitFocus(kPage, 180)) << "no object page\n" << desk.Windows() << asker->Output() << a.HostOutput();
    const std::string objectPage = desk.FocusedWindow();
    // The browse button beside the page's object field; the dialog's title as X has it (Latin-1).
    desk.Click(objectPage, {413, 142});
    ASSERT_TRUE(desk.AwaitFocus("Datei ausw\xe4hlen", 60, objectPage)) << "no open-file dialog\n" << desk.Windows();
    desk.Type("C:\\out\\messwerte.zqx");
    desk.Keys("Return");
    ASSERT_TRUE(desk.AwaitFocus(kPage, 60)) << desk.Windows();
    desk.Keys("Return");
    ASSERT_TRUE(desk.AwaitFocus(kPage, 60, objectPage)) << "no type page\n" << desk.Windows();
    // The major type's field has the focus, then the subtype's.
    desk.Keys("End shift+Home");
    desk.Type("text");
    desk.Keys("Tab End shift+Home");
    desk.Type("plain");
    desk.Keys("Return");
    EXPECT_TRUE(Within(120, [&] { return Holds(trace, "progress page shown for C:\\out\\messwerte.zqx"); }))
        << "no progress page\n" << desk.Windows();
    const std::filesystem::path inbox = b.Root() / "drive_c" / "inbox";
    EXPECT_TRUE(Within(300, [&] { return ReadFile(inbox / "messwerte.zqx") == readings; }))
        << "the file in B's inbox, byte for byte; the inbox holds:\n" << FolderSizes(inbox);
    EXPECT_TRUE(Within(120, [&] { return Holds(trace, "progress page gone"); })) << desk.Windows();
    ShotIfFailed(desk, "push-wizard");
    asker->Close();
    EXPECT_TRUE(CloseClients(a)) << "-closeclient left the client running";
    StopServices(*manager);
    a.Stop();
    b.Stop();
    std::set<std::string> types;
    for (const auto& f : CleanCaptureFields(a.Capture(), {"obex.name", "obex.type"})) {
        if (f[0] == "messwerte.zqx") {
            types.insert(f[1]);
        }
    }
    EXPECT_EQ(types, std::set<std::string>{"text/plain"}) << "the type of the put of messwerte.zqx";
}

// What the service holds of its servers' settings, read under the configuration lock.
struct ServerSettings {
    bool pushEnabled = false;
    std::string inbox;
    bool ftpEnabled = false;
    std::string share;
    bool passwordRequired = false;
    std::string password;
};
std::optional<ServerSettings> ReadServerSettings(const Machine& machine, std::string& seen) {
    Frontend admin(machine.Root());
    if (!admin.Connect()) {
        seen = "no connection to the service";
        return std::nullopt;
    }
    admin.Send(kLockConfig);
    std::optional<std::vector<uint8_t>> push, ftp;
    if (admin.Await(kConfigLocked)) {
        admin.Send(kGetPushServer);
        push = admin.Await(kPushServerSettings);
        admin.Send(kGetFtpServer);
        ftp = admin.Await(kFtpServerSettings);
        admin.Send(kUnlockConfig);
        admin.Await(kConfigReleased);
    }
    seen = admin.Seen();
    if (!push || !ftp) {
        return std::nullopt;
    }
    ServerSettings settings;
    BodyReader pushBody(*push);
    settings.pushEnabled = pushBody.U8() != 0;
    settings.inbox = pushBody.Text();
    BodyReader ftpBody(*ftp);
    settings.ftpEnabled = ftpBody.U8() != 0;
    settings.share = ftpBody.Text();
    settings.passwordRequired = ftpBody.U8() != 0;
    settings.password = ftpBody.Text();
    return settings;
}

// The status program on A's desk edits the service's settings: F10 takes the configuration lock
// and opens the settings sheet with what the service holds; a new inbox typed over the old one
// and OK store it in the service, whose File Transfer settings (untouched on their page, the
// password behind its placeholder) stay as they were. The status program of a user who is not
// an Administrator gets no lock: F10 shows text 136 and no sheet. (On vradio only: no radio
// plays a part.)
TEST_P(ObexServiceMachines, TheSettingsSheetStoresTheServicesSettings) {
    ZEQ_BUS_RUNNING(m_bus);
    const XDesk desk;
    if (const char* why = WhyNoWindowTest(desk, "no radio plays a part")) {
        GTEST_SKIP() << why;
    }
    m_a.emplace(m_root / "a", Adapter(kInitiatorAddressText));
    ASSERT_EQ(m_a->Why(), "");
    Machine& a = *m_a;
    ASSERT_NO_FATAL_FAILURE(StartService(a, "geheim"));
    DriveC(a, "eingang");
    constexpr char kFrame[] = "Zeq BT OBEX";
    constexpr char kSheet[] = "Zeq BT OBEX Einstellungen";
    const std::filesystem::path trace = m_root / "status-trace.txt";
    {
        const auto program = StartOnDesk(a, desk, "", "ZEQ_TRACE=ui.dialogs ZEQ_TRACE_FILE='" + trace.string() + "'");
        ASSERT_TRUE(desk.AwaitFocus(kFrame, 120)) << desk.Windows() << program->Line(0).value_or("");
        desk.Keys("F10");
        ASSERT_TRUE(desk.AwaitFocus(kSheet, 120)) << "F10 opened no settings sheet\n" << desk.Windows() << a.HostOutput();
        ShotIfFailed(desk, "settings-sheet");
        // The tabs have the focus; the inbox is the Object Push page's third field.
        desk.Keys("Tab Tab Tab End shift+Home");
        desk.Type("C:\\eingang");
        desk.Keys("Return");
        EXPECT_TRUE(desk.AwaitGone(kSheet, 120)) << desk.Windows();
        std::string seen;
        std::optional<ServerSettings> stored;
        EXPECT_TRUE(Within(180, [&] {
            stored = ReadServerSettings(a, seen);
            return stored && stored->inbox == "C:\\eingang";
        })) << "the service's inbox: " << (stored ? stored->inbox : "(not read)") << "\n" << seen;
        ASSERT_TRUE(stored) << seen;
        EXPECT_TRUE(stored->pushEnabled);
        EXPECT_TRUE(stored->ftpEnabled);
        EXPECT_EQ(stored->share, "C:\\share");
        EXPECT_TRUE(stored->passwordRequired);
        EXPECT_EQ(stored->password, "geheim") << "the password behind the page's placeholder";
        ShotIfFailed(desk, "settings-stored");
        desk.Keys("alt+F4");
        EXPECT_TRUE(desk.AwaitGone(kFrame, 120)) << desk.Windows();
    }

    const std::optional<std::pair<uid_t, gid_t>> user = zeq::test::TestUser();
    if (!user) {
        GTEST_SKIP() << "needs root to run the status program as a second user";
    }
    // The user reaches the machine's socket and mailbox; the machine's hives stay SYSTEM's.
    for (const std::filesystem::path& folder : {m_root, a.Root()}) {
        std::filesystem::permissions(folder, std::filesystem::perms::others_read | std::filesystem::perms::others_exec,
                                     std::filesystem::perm_options::add);
    }
    const std::filesystem::path userTrace = m_root / "user-trace.txt";
    std::ofstream(userTrace).close();
    ASSERT_EQ(::chown(userTrace.c_str(), user->first, user->second), 0);
    const auto program =
        StartOnDesk(a, desk, "", "ZEQ_TRACE=ui.dialogs ZEQ_TRACE_FILE='" + userTrace.string() + "'", user);
    ASSERT_TRUE(desk.AwaitFocus(kFrame, 120)) << desk.Windows() << program->Line(0).value_or("");
    const std::string frame = desk.FocusedWindow();
    desk.Keys("F10");
    ASSERT_TRUE(desk.AwaitFocus(kFrame, 120, frame)) << "no box for the refused lock\n" << desk.Windows();
    const std::vector<char> said = ReadFile(userTrace);
    EXPECT_NE(std::string(said.begin(), said.end())
                  .find("message box \"Zeq BT OBEX\": Die Konfiguration des Dienstes ist z.Z. nicht m"),
              std::string::npos)
        << std::string(said.begin(), said.end());
    EXPECT_FALSE(desk.Shown(kSheet));
    ShotIfFailed(desk, "settings-refused");
    desk.Keys("Return");
    EXPECT_TRUE(desk.AwaitFocus(kFrame, 60)) << desk.Windows();
    EXPECT_EQ(desk.FocusedWindow(), frame);
    desk.Keys("alt+F4");
    EXPECT_TRUE(desk.AwaitGone(kFrame, 120)) << desk.Windows();
    StopService(a);
}

ZEQ_ON_VRADIO_AND_BTVIRT(ObexServiceMachines);

}  // namespace zeqobexservice_machines_test
}  // namespace zeq::e2e::test
