// zeqmsgtest [--root DIR] [--wait SECONDS] [--hold SECONDS] [--name PROFILE=NAME]... [--params PROFILE=HEX]... COMMAND...
// A test application of the stack message interface: registers on the machine's stack device
// through the access library, sends LISTEN and MANUFACTURER requests and prints every message
// that comes back.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <poll.h>
#include <unistd.h>

#include "drivers/stack/hm/maker_ids.h"
#include "drivers/stack/msg/btmsg.h"
#include "drivers/stack/msg/btmsg_builders.h"
#include "lib/access/zeqxpli.h"
#include "platform/base/byteorder.h"
#include "platform/base/machine.h"

namespace {

constexpr const char* kSynopsis =
    "usage: zeqmsgtest [--root DIR] [--wait SECONDS] [--hold SECONDS] [--name PROFILE=NAME]... [--params PROFILE=HEX]... COMMAND\n"
    "       zeqmsgtest --help\n";
constexpr const char* kDetails =
    "Registers an application on the machine's Bluetooth stack, sends one request of the stack\n"
    "message interface and prints every message that comes back.\n"
    "Commands:\n"
    "  listen MASK [CLASS]     BT_LISTEN_REQ for the profiles of MASK (bit n: ProfileId n; bit 0 set:\n"
    "                          the client set), with the class of device CLASS (written when bit 31\n"
    "                          is set); stays registered until interrupted, or as --hold says\n"
    "  query                   the controller query (MANUFACTURER function 96)\n"
    "  version                 the flash service's version text\n"
    "  flash FILE              flashes the image FILE in chunks and waits for the outcome (the adapter\n"
    "                          may leave the bus before the stack can tell it)\n"
    "  params-read             reads the parameter block\n"
    "  params-write MODE TAG=HEX...\n"
    "                          merges the records into the parameter block (MODE 0 add, 1 replace or\n"
    "                          delete, 2 replace)\n"
    "Options:\n"
    "  --root DIR              the machine (default: $ZEQ_ROOT, else ~/.local/share/zeqbt/machine)\n"
    "  --wait SECONDS          how long to wait for the stack and for each answer (default 10)\n"
    "  --hold SECONDS          after a successful listen, stays registered for SECONDS or until\n"
    "                          standard input closes, whichever comes first, then releases the\n"
    "                          application and exits\n"
    "  --name PROFILE=NAME     the service name LISTEN gives the profile (ProfileId PROFILE)\n"
    "  --params PROFILE=HEX    the profile's parameters LISTEN gives, as hex bytes: a server listen\n"
    "                          for OBEX push (13) needs its formats, one for PAN (3, 9, 10) its\n"
    "                          packet types, access and rate (NAP), description and security\n"
    "  --help                  this text\n"
    "Exit status: 0 when the requests were answered with success, 1 otherwise (the reason on\n"
    "standard error), 2 for a usage error.\n";

constexpr int kStackInterfaceId = 1;
constexpr DWORD kChunkSize = 200;
constexpr uint32_t kLastChunk = 0xFFFFFFFF;

struct Options {
    std::string root;
    unsigned waitSeconds = 10;
    int holdSeconds = -1;  // -1: until interrupted
    std::map<uint32_t, std::string> names;
    std::map<uint32_t, std::vector<uint8_t>> parameters;
    std::vector<std::string> command;
};

[[noreturn]] void UsageError(const std::string& problem) {
    std::fprintf(stderr, "zeqmsgtest: %s\n%s", problem.c_str(), kSynopsis);
    std::exit(2);
}

bool ParseNumber(const std::string& text, uint32_t* value) {
    char* end = nullptr;
    const unsigned long long parsed = std::strtoull(text.c_str(), &end, 0);
    if (text.empty() || text[0] == '-' || *end != '\0' || parsed > 0xFFFFFFFFull) {
        return false;
    }
    *value = static_cast<uint32_t>(parsed);
    return true;
}

// The ProfileId of PROFILE=VALUE, from 1 to 31.
uint32_t ProfileOf(const std::string& value, const std::string& usage) {
    const size_t equals = value.find('=');
    uint32_t profile = 0;
    if (equals == std::string::npos || !ParseNumber(value.substr(0, equals), &profile) || profile < 1 ||
        profile > 31) {
        UsageError(usage + " with a ProfileId from 1 to 31");
    }
    return profile;
}

// Bytes written as hex digits, two a byte.
bool ParseHex(const std::string& text, std::vector<uint8_t>* bytes) {
    if (text.size() % 2 != 0 || text.size() > 500 ||
        text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        return false;
    }
    bytes->clear();
    for (size_t at = 0; at < text.size(); at += 2) {
        bytes->push_back(static_cast<uint8_t>(std::strtoul(text.substr(at, 2).c_str(), nullptr, 16)));
    }
    return true;
}

Options Parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--help") {
            std::printf("%s%s", kSynopsis, kDetails);
            std::exit(0);
        } else if (arg == "--root" && hasValue) {
            options.root = argv[++i];
        } else if (arg == "--wait" && hasValue) {
            uint32_t seconds = 0;
            if (!ParseNumber(argv[++i], &seconds) || seconds > 3600) {
                UsageError("--wait takes a number of seconds from 0 to 3600");
            }
            options.waitSeconds = seconds;
        } else if (arg == "--hold" && hasValue) {
            uint32_t seconds = 0;
            if (!ParseNumber(argv[++i], &seconds) || seconds > 86400) {
                UsageError("--hold takes a number of seconds from 0 to 86400");
            }
            options.holdSeconds = static_cast<int>(seconds);
        } else if (arg == "--name" && hasValue) {
            const std::string value = argv[++i];
            options.names[ProfileOf(value, "--name takes PROFILE=NAME")] = value.substr(value.find('=') + 1, 255);
        } else if (arg == "--params" && hasValue) {
            const std::string value = argv[++i];
            const uint32_t profile = ProfileOf(value, "--params takes PROFILE=HEX");
            if (!ParseHex(value.substr(value.find('=') + 1), &options.parameters[profile])) {
                UsageError("--params takes PROFILE=HEX with an even number of hex digits, at most 250 bytes");
            }
        } else if (arg.rfind("--", 0) == 0) {
            UsageError("unknown option \"" + arg + "\"");
        } else {
            options.command.assign(argv + i, argv + argc);
            break;
        }
    }
    if (options.command.empty()) {
        UsageError("no command given");
    }
    return options;
}

// Set when the stack device goes (an adapter leaves the bus after a flash update).
std::atomic<bool> g_deviceGone{false};

// The first stack device the access library reports.
class DeviceWatch {
public:
    static int Callback(int event, XpliDevice* device, XpliApplication* application, XpliRegistration*,
                        void* context) {
        auto* self = static_cast<DeviceWatch*>(context);
        if (event == enXPLI_PNP_DEV_REMOVE_REQUEST || event == enXPLI_PNP_DEV_REMOVED) {
            g_deviceGone = true;
        }
        if (application == nullptr && event == enXPLI_PNP_DEV_ARRIVAL) {
            std::lock_guard<std::mutex> hold(self->m_lock);
            self->m_device = self->m_device != nullptr ? self->m_device : device;
            self->m_arrived.notify_all();
        }
        return 1;
    }
    XpliDevice* Wait(unsigned seconds) {
        std::unique_lock<std::mutex> hold(m_lock);
        m_arrived.wait_for(hold, std::chrono::seconds(seconds), [this] { return m_device != nullptr; });
        return m_device;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_arrived;
    XpliDevice* m_device = nullptr;
};

// A CapiStruct in the one-byte or the 0xFF form.
std::vector<uint8_t> Struct(const std::vector<uint8_t>& contents) {
    std::vector<uint8_t> out;
    if (contents.size() < 0xFF) {
        out.push_back(static_cast<uint8_t>(contents.size()));
    } else {
        out = {0xFF, static_cast<uint8_t>(contents.size()), static_cast<uint8_t>(contents.size() >> 8)};
    }
    out.insert(out.end(), contents.begin(), contents.end());
    return out;
}

std::vector<uint8_t> Words(std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> out(words.size() * 4);
    size_t at = 0;
    for (uint32_t word : words) {
        zeq::WriteLe32(out.data() + at, word);
        at += 4;
    }
    return out;
}

void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& bytes) {
    to.insert(to.end(), bytes.begin(), bytes.end());
}

class Application {
public:
    Application(XpliApplication* application, DWORD applId, unsigned waitSeconds)
        : m_application(application), m_applId(static_cast<uint16_t>(applId)), m_waitSeconds(waitSeconds) {}
    ~Application() { XPLI_RELEASE(m_application); }

    bool Put(BtMsgRecord& record) {
        record.ApplID = m_applId;
        record.MessageNumber = ++m_number;
        uint8_t message[2048];
        if (BtMsg_Encode(&record, message, sizeof message) != 0) {
            std::fprintf(stderr, "zeqmsgtest: the request cannot be coded\n");
            return false;
        }
        const DWORD info = XPLI_PUT_MESSAGE(m_application, message);
        if (info != 0) {
            std::fprintf(stderr, "zeqmsgtest: the stack refused the request (CAPI info 0x%04X)\n",
                         static_cast<unsigned>(info));
        }
        return info == 0;
    }

    // The next message that comes back, printed; false when none came in time.
    bool Next(BtMsgRecord* record) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(m_waitSeconds);
        for (;;) {
            void* message = nullptr;
            if (XPLI_GET_MESSAGE(m_application, &message) == 0 && message != nullptr) {
                const auto* bytes = static_cast<const uint8_t*>(message);
                m_last.assign(bytes, bytes + zeq::ReadLe16(bytes));
                if (BtMsg_Decode(record, m_last.data(), static_cast<uint32_t>(m_last.size())) != 0) {
                    continue;
                }
                Print(*record);
                return true;
            }
            if (g_deviceGone) {
                std::fprintf(stderr, "zeqmsgtest: the stack device went away before it answered\n");
                return false;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                std::fprintf(stderr, "zeqmsgtest: no answer from the stack within %u s\n", m_waitSeconds);
                return false;
            }
            XPLI_WAIT_FOR_SIGNAL(m_application);
        }
    }

    uint16_t ApplId() const { return m_applId; }

private:
    static void Print(const BtMsgRecord& record) {
        const char* name = BtMsg_MessageName(&record);
        std::printf("%s", name != nullptr ? name : "message");
        std::printf(" appl %u number %u address 0x%X", record.ApplID, record.MessageNumber, record.Address);
        if (record.Subcommand == BT_CONF && record.Command != BT_MANUFACTURER) {
            std::printf(" info 0x%04X", record.Info);
        }
        if (record.Command == BT_MANUFACTURER) {
            uint16_t length = 0;
            const uint8_t* data = Bt_ReadStructLen(record.Manufacturer.ManuData, &length);
            std::printf(" function %u data", record.Manufacturer.Function);
            for (uint16_t i = 0; i < length; ++i) {
                std::printf(" %02X", data[i]);
            }
        }
        std::printf("\n");
        std::fflush(stdout);
    }

    XpliApplication* m_application;
    uint16_t m_applId;
    unsigned m_waitSeconds;
    uint16_t m_number = 0;
    std::vector<uint8_t> m_last;
};

// ---- LISTEN

// Returns after that many seconds, or once standard input closes (what it carries is ignored).
void Hold(int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    char buffer[256];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd input{STDIN_FILENO, POLLIN, 0};
        const int ready = left.count() > 0 ? poll(&input, 1, static_cast<int>(left.count())) : 0;
        if (ready == 0 || (ready < 0 && errno != EINTR)) {
            return;
        }
        if ((input.revents & (POLLIN | POLLHUP)) != 0 && read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
            return;  // closed (or unreadable)
        }
        if ((input.revents & (POLLERR | POLLNVAL)) != 0) {
            return;
        }
    }
}

int Listen(Application& app, const Options& options) {
    uint32_t mask = 0, deviceClass = 0;
    if (options.command.size() < 2 || !ParseNumber(options.command[1], &mask) ||
        (options.command.size() > 2 && !ParseNumber(options.command[2], &deviceClass))) {
        UsageError("listen takes a profile MASK and an optional CLASS");
    }
    // One structure per requested profile in ProfileId order: its service name and parameters.
    std::vector<uint8_t> information;
    for (uint32_t profile = 1; profile < 32; ++profile) {
        if ((mask >> profile & 1) != 0) {
            const auto found = options.names.find(profile);
            const std::string name = found != options.names.end() ? found->second : "";
            std::vector<uint8_t> entry = Struct(std::vector<uint8_t>(name.begin(), name.end()));
            if (const auto given = options.parameters.find(profile); given != options.parameters.end()) {
                Append(entry, Struct(given->second));
            }
            Append(information, Struct(entry));
        }
    }
    const std::vector<uint8_t> additional = Struct(information);
    BtMsgRecord record;
    BtMsg_Init(&record, 0, BT_LISTEN, BT_REQ, 0, 1, nullptr, 0);
    record.ListenReq.Profile1 = mask;
    record.ListenReq.DeviceClassMask = deviceClass;
    record.ListenReq.AdditionalProfileInformation = additional.data();
    BtMsgRecord answer;
    if (!app.Put(record) || !app.Next(&answer)) {
        return 1;
    }
    if (answer.Info != 0) {
        return 1;
    }
    if (options.holdSeconds >= 0) {
        std::printf("listening; releasing after %d s or when standard input closes\n", options.holdSeconds);
        std::fflush(stdout);
        Hold(options.holdSeconds);
        return 0;
    }
    std::printf("listening; interrupt to release\n");
    std::fflush(stdout);
    for (;;) {
        app.Next(&answer);
    }
}

// ---- MANUFACTURER

bool Manufacturer(Application& app, uint32_t function, const std::vector<uint8_t>& data, BtMsgRecord* answer) {
    const std::vector<uint8_t> manuData = Struct(data);
    BtMsgRecord record;
    BtMsg_MANUFACTURER_CONF(&record, 0, 0, 1, HM_MAKER_MANUFACTURER_ID, 0, function, manuData.data());
    record.Subcommand = BT_REQ;
    return app.Put(record) && app.Next(answer);
}

// The result word of a service answer {7, operation, result, ...}.
uint32_t ServiceResult(const BtMsgRecord& answer) {
    uint16_t length = 0;
    const uint8_t* data = Bt_ReadStructLen(answer.Manufacturer.ManuData, &length);
    return length >= 12 ? zeq::ReadLe32(data + 8) : 0xFFFFFFFF;
}

// One service operation: its CONF, and for the later ones the indication too.
int Service(Application& app, const std::vector<uint8_t>& data, bool indicationFollows) {
    BtMsgRecord answer;
    if (!Manufacturer(app, 11, data, &answer) || ServiceResult(answer) != 0) {
        return 1;
    }
    if (indicationFollows && (!app.Next(&answer) || ServiceResult(answer) != 0)) {
        return 1;
    }
    return 0;
}

int Flash(Application& app, const Options& options) {
    if (options.command.size() != 2) {
        UsageError("flash takes the image FILE");
    }
    std::ifstream file(options.command[1], std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "zeqmsgtest: cannot read the image %s\n", options.command[1].c_str());
        return 1;
    }
    const std::vector<uint8_t> image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    for (size_t offset = 0; offset < image.size(); offset += kChunkSize) {
        const size_t length = std::min<size_t>(kChunkSize, image.size() - offset);
        const bool last = offset + length == image.size();
        std::vector<uint8_t> chunk = Words({7, 2, last ? kLastChunk : static_cast<uint32_t>(offset)});
        Append(chunk, Struct(std::vector<uint8_t>(image.begin() + offset, image.begin() + offset + length)));
        if (Service(app, chunk, last) != 0) {
            return 1;
        }
    }
    return 0;
}

int ParamsWrite(Application& app, const Options& options) {
    uint32_t mode = 0;
    if (options.command.size() < 3 || !ParseNumber(options.command[1], &mode)) {
        UsageError("params-write takes a MODE and records TAG=HEX");
    }
    std::vector<uint8_t> data = Words({7, 4, mode});
    for (size_t i = 2; i < options.command.size(); ++i) {
        const std::string& text = options.command[i];
        const size_t equals = text.find('=');
        uint32_t tag = 0;
        std::vector<uint8_t> value;
        if (equals == std::string::npos || !ParseNumber(text.substr(0, equals), &tag) || tag < 1 || tag > 254 ||
            !ParseHex(text.substr(equals + 1), &value)) {
            UsageError("a record is TAG=HEX with a tag from 1 to 254");
        }
        std::vector<uint8_t> record = {static_cast<uint8_t>(tag)};
        Append(record, value);
        Append(data, Struct(record));
    }
    return Service(app, data, true);
}

int RunCommand(Application& app, const Options& options) {
    const std::string& command = options.command[0];
    BtMsgRecord answer;
    if (command == "listen") {
        return Listen(app, options);
    }
    if (command == "query") {
        return Manufacturer(app, 96, Words({0}), &answer) ? 0 : 1;
    }
    if (command == "version") {
        return Service(app, Words({7, 1}), false);
    }
    if (command == "flash") {
        return Flash(app, options);
    }
    if (command == "params-read") {
        return Service(app, Words({7, 3}), true);
    }
    if (command == "params-write") {
        return ParamsWrite(app, options);
    }
    UsageError("unknown command \"" + command + "\"");
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = Parse(argc, argv);
    if (!options.root.empty()) {
        setenv("ZEQ_ROOT", options.root.c_str(), 1);
    }
    DeviceWatch watch;
    XpliRegistration* registration =
        XPLI_PNP_ADD_IF_GUID(XPLI_PNP_ID_TO_GUID(kStackInterfaceId), DeviceWatch::Callback, &watch);
    XpliDevice* device = registration != nullptr ? watch.Wait(options.waitSeconds) : nullptr;
    if (device == nullptr) {
        std::fprintf(stderr, "zeqmsgtest: no stack device of the machine at %s came within %u s\n",
                     zeq::MachineRoot().string().c_str(), options.waitSeconds);
        return 1;
    }
    DWORD applId = 0;
    XpliApplication* application = nullptr;
    const DWORD info = XPLI_REGISTER(device, 1024 + 2 * 7 * 2048, 2, 7, 2048, &applId, &application);
    if (info != 0) {
        std::fprintf(stderr, "zeqmsgtest: the stack refused the registration (CAPI info 0x%04X)\n",
                     static_cast<unsigned>(info));
        return 1;
    }
    std::printf("registered as application %u\n", static_cast<unsigned>(applId));
    std::fflush(stdout);
    Application app(application, applId, options.waitSeconds);
    const int result = RunCommand(app, options);
    XPLI_PNP_REMOVE_IF_GUID(registration);
    return result;
}
