// zeqpipetest: one end of the client-service mailbox, for people and tests. Opens the client's
// or the service's end, sends the records of a script once the peer is there, and prints what
// arrives by the records' names and when the peer comes and goes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "client/core/PipeChannel.h"

namespace {

const char kUsage[] =
    "usage: zeqpipetest [OPTION]... --end client|service\n"
    "Opens one end of the mailbox between the main client and the stack service of a machine,\n"
    "sends the records of a script once the other end is there, and prints each record that\n"
    "arrives by its name, and when the other end comes and goes.\n"
    "  --end END         client (the main client's end) or service (the stack service's end)\n"
    "  --root DIR        the machine (default: $ZEQ_ROOT, else ~/.local/share/zeqbt/machine)\n"
    "  --script FILE     records to send, one a line ('-': standard input):\n"
    "                      CODE [FIELD=VALUE]...\n"
    "                    CODE is a record's name (ID_START_INQUIRE_REQ) or number; FIELDs:\n"
    "                    result, deviceNumber, deviceHandle, profileIndex, profileId, ticket,\n"
    "                    connectionHandle (numbers), profileName, driverName, text (texts),\n"
    "                    address (aa:bb:cc:dd:ee:ff), u32@OFFSET (the 32-bit word at that\n"
    "                    offset of the record, 8 to 2836); a line starting with '#' is a comment\n"
    "  --expect N        end once N records have arrived (the end's own reports not counted)\n"
    "  --until CODE      end once a record of that name or number has arrived\n"
    "  --timeout SEC     give up after SEC seconds (default 30; 0: until interrupted)\n"
    "  -h, --help        this text\n"
    "Printed: \"open\" once the end is open; \"connected\" (the service's end adds the client's\n"
    "account: \"connected, peer S-1-22-1-1000\"), \"disconnected\", and for each record that\n"
    "arrives its name, Type and result, and the device handle of the operation; for\n"
    "ID_VERIFY_IND also the remote device's name, LMP version, company and services.\n"
    "Exit codes: 0 done (every expected record arrived), 1 the end could not be opened, a\n"
    "script line was wrong or records were missing at the time-out, 2 a usage error.\n";

[[noreturn]] void UsageError(const std::string& problem) {
    std::fprintf(stderr, "zeqpipetest: %s\n%s", problem.c_str(), kUsage);
    std::exit(2);
}

[[noreturn]] void Fail(const std::string& problem) {
    std::fprintf(stderr, "zeqpipetest: %s\n", problem.c_str());
    std::exit(1);
}

struct Options {
    std::string root;
    DWORD mode = 0;
    bool endGiven = false;
    std::string script;
    unsigned expect = 0;
    uint32_t until = 0;
    bool untilGiven = false;
    unsigned timeoutSeconds = 30;
};

bool ParseNumber(const std::string& text, uint32_t& value) {
    char* end = nullptr;
    const unsigned long long parsed = std::strtoull(text.c_str(), &end, 0);
    if (text.empty() || text[0] == '-' || *end != '\0' || parsed > 0xFFFFFFFFull) {
        return false;
    }
    value = static_cast<uint32_t>(parsed);
    return true;
}

bool CodeOf(const std::string& word, uint32_t& code);

Options Parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        uint32_t number = 0;
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (arg == "--end" && hasValue) {
            const std::string end = argv[++i];
            if (end != "client" && end != "service") {
                UsageError("--end is client or service, not " + end);
            }
            options.mode = end == "client" ? kPipeChannelClient : kPipeChannelService;
            options.endGiven = true;
        } else if (arg == "--root" && hasValue) {
            options.root = argv[++i];
        } else if (arg == "--script" && hasValue) {
            options.script = argv[++i];
        } else if (arg == "--expect" && hasValue) {
            if (!ParseNumber(argv[++i], number)) {
                UsageError("--expect wants a number of records");
            }
            options.expect = number;
        } else if (arg == "--until" && hasValue) {
            if (!CodeOf(argv[++i], options.until)) {
                UsageError(std::string("no record is called ") + argv[i]);
            }
            options.untilGiven = true;
        } else if (arg == "--timeout" && hasValue) {
            if (!ParseNumber(argv[++i], number) || number > 86400) {
                UsageError("--timeout wants seconds from 0 to 86400");
            }
            options.timeoutSeconds = number;
        } else {
            UsageError("unknown option or missing value: " + arg);
        }
    }
    if (!options.endGiven) {
        UsageError("--end is missing");
    }
    return options;
}

// The code of a name from the table, or a number.
bool CodeOf(const std::string& word, uint32_t& code) {
    if (ParseNumber(word, code)) {
        return FindPipeCode(code) != nullptr;
    }
    for (code = 0; code < 256; ++code) {
        if (const PipeCodeInfo* info = FindPipeCode(code); info && word == info->name) {
            return true;
        }
    }
    return false;
}

bool ParseAddress(const std::string& text, uint8_t (&address)[6]) {
    unsigned bytes[6];
    char tail = 0;
    if (std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &bytes[0], &bytes[1], &bytes[2], &bytes[3],
                    &bytes[4], &bytes[5], &tail) != 6) {
        return false;
    }
    for (int i = 0; i < 6; ++i) {
        address[i] = static_cast<uint8_t>(bytes[5 - i]);  // least significant byte first
    }
    return true;
}

// One field of a script line into the record; false for an unknown field or a bad value.
bool SetField(PipePaket& p, const std::string& name, const std::string& value) {
    PipeCallRecord& c = p.call;
    const struct {
        const char* name;
        uint32_t* word;
    } words[] = {{"result", &p.header.result},     {"deviceNumber", &c.deviceNumber},
                 {"deviceHandle", &c.deviceHandle}, {"profileIndex", &c.profileIndex},
                 {"profileId", &c.profileId},       {"ticket", &c.ticket},
                 {"connectionHandle", &c.connectionHandle}};
    for (const auto& w : words) {
        if (name == w.name) {
            return ParseNumber(value, *w.word);
        }
    }
    if (name.rfind("u32@", 0) == 0) {
        // Any 32-bit word of the record by its offset, as Type 1 and 2 bodies need.
        uint32_t offset = 0, word = 0;
        if (!ParseNumber(name.substr(4), offset) || offset > kPipePaketSize - 4 || offset < 8 || !ParseNumber(value, word))
            return false;
        std::memcpy(p.bytes + offset, &word, sizeof(word));
    } else if (name == "profileName") {
        SetPipeText(c.profileName, value);
    } else if (name == "driverName") {
        SetPipeText(c.driverName, value);
    } else if (name == "text") {
        SetPipeText(c.text, value);
    } else if (name == "address") {
        return ParseAddress(value, c.address);
    } else {
        return false;
    }
    return true;
}

std::vector<PipePaket> ReadScript(const std::string& path) {
    std::ifstream file;
    std::istream* in = &std::cin;
    if (path != "-") {
        file.open(path);
        if (!file) {
            Fail("cannot read the script " + path);
        }
        in = &file;
    }
    std::vector<PipePaket> records;
    std::string line;
    for (int number = 1; std::getline(*in, line); ++number) {
        std::istringstream words(line);
        std::string word;
        if (!(words >> word) || word[0] == '#') {
            continue;
        }
        uint32_t code = 0;
        if (!CodeOf(word, code)) {
            Fail("script line " + std::to_string(number) + ": no record is called " + word);
        }
        PipePaket p = MakePipePaket(code);
        while (words >> word) {
            const size_t eq = word.find('=');
            if (eq == std::string::npos || !SetField(p, word.substr(0, eq), word.substr(eq + 1))) {
                Fail("script line " + std::to_string(number) + ": cannot set " + word);
            }
        }
        records.push_back(p);
    }
    return records;
}

// The verified-device block of ID_VERIFY_IND (at +32): name (+14, 255 bytes), LMP version
// (+280), company (+284), then the services found (+288 count, +292 entries of a u32 profile and
// a 52-byte name).
void PrintVerified(const PipePaket& p) {
    const uint8_t* block = p.bytes + 32;
    char name[256] = {};
    std::memcpy(name, block + 14, 255);
    uint16_t version = 0, company = 0;
    uint32_t count = 0;
    std::memcpy(&version, block + 280, 2);
    std::memcpy(&company, block + 284, 2);
    std::memcpy(&count, block + 288, 4);
    std::printf("  name=\"%s\" lmpVersion=%u company=%u services=%u", name, version, company, count);
    for (uint32_t i = 0; i < count && i < 32; ++i) {
        uint32_t profile = 0;
        char service[53] = {};
        std::memcpy(&profile, block + 292 + 56 * i, 4);
        std::memcpy(service, block + 296 + 56 * i, 52);
        std::printf(" %u:\"%s\"", profile, service);
    }
    std::printf("\n");
}

class Printer {
public:
    explicit Printer(const CPipeChannel& channel) : m_channel(channel) {
        m_connected = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        m_arrived = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    }
    ~Printer() {
        CloseHandle(m_connected);
        CloseHandle(m_arrived);
    }

    void Receive(const PipePaket* p) {
        std::lock_guard lk(m_lock);
        const uint32_t code = p->header.whatToDo;
        if (code == ID_PIPE_CONNECTED_IND) {
            const std::string peer = m_channel.GetPeerPrincipal();
            std::printf("connected%s%s\n", peer.empty() ? "" : ", peer ", peer.c_str());
            SetEvent(m_connected);
        } else if (code == ID_PIPE_DISCONNECTED_IND) {
            std::printf("disconnected\n");
            ResetEvent(m_connected);
        } else {
            std::printf("%s %s result=%u deviceHandle=%u\n", PipeCodeName(code), PipeTypeName(p->header.type),
                        p->header.result, p->call.deviceHandle);
            if (code == ID_VERIFY_IND) PrintVerified(*p);
            ++m_count;
            if (code == m_until) m_untilSeen = true;
            SetEvent(m_arrived);
        }
        std::fflush(stdout);
    }
    HANDLE Connected() const { return m_connected; }
    HANDLE Arrived() const { return m_arrived; }
    unsigned Count() {
        std::lock_guard lk(m_lock);
        return m_count;
    }
    void Until(uint32_t code) { m_until = code; }
    bool UntilSeen() {
        std::lock_guard lk(m_lock);
        return m_untilSeen;
    }

private:
    const CPipeChannel& m_channel;
    std::mutex m_lock;
    HANDLE m_connected;
    HANDLE m_arrived;
    unsigned m_count = 0;
    uint32_t m_until = 0xFFFFFFFF;
    bool m_untilSeen = false;
};

// Milliseconds left of the time-out; INFINITE without one.
DWORD Left(DWORD deadline, unsigned timeoutSeconds) {
    if (timeoutSeconds == 0) {
        return INFINITE;
    }
    const auto left = static_cast<int32_t>(deadline - GetTickCount());
    return left > 0 ? static_cast<DWORD>(left) : 0;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = Parse(argc, argv);
    if (!options.root.empty()) {
        setenv("ZEQ_ROOT", options.root.c_str(), 1);
    }
    const std::vector<PipePaket> script = options.script.empty() ? std::vector<PipePaket>{} : ReadScript(options.script);
    CPipeChannel channel;
    channel.SetNames(kPipeBaseName, ".");
    Printer printer(channel);
    if (options.untilGiven) printer.Until(options.until);
    if (!channel.Open(options.mode, [&](const PipePaket* p) { printer.Receive(p); })) {
        const DWORD error = GetLastError();
        Fail(std::string("cannot open the ") + (options.mode == kPipeChannelClient ? "client's" : "service's") +
             " end: " + (error == ERROR_ACCESS_DENIED ? "another account holds its mailbox" : "error " + std::to_string(error)));
    }
    std::printf("open\n");
    std::fflush(stdout);
    const DWORD deadline = GetTickCount() + options.timeoutSeconds * 1000;
    if (!script.empty()) {
        if (WaitForSingleObject(printer.Connected(), Left(deadline, options.timeoutSeconds)) != WAIT_OBJECT_0) {
            Fail("the other end did not come; nothing was sent");
        }
        for (const PipePaket& p : script) {
            channel.Send(&p);
        }
    }
    const auto done = [&] {
        const bool counted = options.expect != 0 && printer.Count() >= options.expect;
        return counted || (options.untilGiven && printer.UntilSeen());
    };
    while (!done()) {
        const DWORD left = Left(deadline, options.timeoutSeconds);
        if (left == 0 || WaitForSingleObject(printer.Arrived(), left) == WAIT_TIMEOUT) {
            break;
        }
    }
    channel.Close();
    if (options.untilGiven && !printer.UntilSeen()) {
        Fail(std::string(PipeCodeName(options.until)) + " did not arrive");
    }
    if (!options.untilGiven && printer.Count() < options.expect) {
        Fail(std::to_string(printer.Count()) + " of " + std::to_string(options.expect) + " records arrived");
    }
    return 0;
}
