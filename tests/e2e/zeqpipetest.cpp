// zeqpipetest: one end of the client-service mailbox, for people and tests. Opens the client's
// or the service's end, sends the records of a script once the peer is there, or plays the main
// client's part in a command (attach, inquiry, verify, connect, disconnect, delete-key, config),
// answers the service's PIN and incoming-connection questions as told, and prints what arrives
// by the records' names and when the peer comes and goes.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "client/core/PipeChannel.h"
#include "lib/classlib/BdAddress.h"
#include "lib/shared/cfgstore/Records.h"
#include "tests/e2e/pin_file.h"

namespace {

const char kUsage[] =
    "usage: zeqpipetest [OPTION]... --end client|service [--script FILE]\n"
    "       zeqpipetest [OPTION]... --end client COMMAND [ARGUMENT]...\n"
    "Opens one end of the mailbox between the main client and the stack service of a machine,\n"
    "sends the records of a script once the other end is there, or plays the main client's part\n"
    "in a command, and prints each record that arrives by its name, and when the other end comes\n"
    "and goes.\n"
    "Commands (the client's end; each first attaches, as the service serves an attached client\n"
    "only: the status request, then the adapter's arrival, which names its device handle):\n"
    "  attach                  ends once the adapter is reported\n"
    "  inquiry                 starts an inquiry; prints each device found; ends with the inquiry\n"
    "  verify ADDRESS [MASK]   checks the device at ADDRESS (aa:bb:cc:dd:ee:ff) for the profiles of\n"
    "                          MASK (bit n: ProfileId n; default 0x10, the serial port); prints its\n"
    "                          name, version and services\n"
    "  connect ADDRESS PROFILE NAME\n"
    "                          asks the service to connect the profile (ProfileId) of the device\n"
    "                          at ADDRESS for the local application that listens as the profile's\n"
    "                          client under NAME; ends once the connection is up and prints\n"
    "                          \"connection N\", N its handle, or once it ended before that\n"
    "  disconnect HANDLE       ends the profile connection of that handle; ends once it ended\n"
    "  delete-key ADDRESS      forgets the link key of the device at ADDRESS\n"
    "  config NAME             the adapter's settings round trip: stores NAME as the adapter's\n"
    "                          name (inquiry scan on, incoming connections asked of the client),\n"
    "                          reads the stored settings and the adapter's name back and prints\n"
    "                          them (\"stored name=...\", \"adapter name=...\")\n"
    "  serve                   answers the service's questions (below) until the time-out, --until\n"
    "                          or --expect\n"
    "Options:\n"
    "  --end END         client (the main client's end) or service (the stack service's end)\n"
    "  --root DIR        the machine (default: $ZEQ_ROOT, else ~/.local/share/zeqbt/machine)\n"
    "  --script FILE     records to send, one a line ('-': standard input):\n"
    "                      CODE [FIELD=VALUE]...\n"
    "                    CODE is a record's name (ID_START_INQUIRE_REQ) or number; FIELDs:\n"
    "                    result, deviceNumber, deviceHandle, profileIndex, profileId, ticket,\n"
    "                    connectionHandle (numbers), profileName, driverName, text (texts),\n"
    "                    address (aa:bb:cc:dd:ee:ff), u32@OFFSET (the 32-bit word at that\n"
    "                    offset of the record, 8 to 2836), text@OFFSET (a text and its zero\n"
    "                    there); a line starting with '#' is a comment\n"
    "  --pin-file FILE   answers each PIN request (ID_QUERY_PIN_IND) with the first line of FILE,\n"
    "                    1 to 16 bytes; the PIN is never printed. Without it PIN requests stay\n"
    "                    unanswered\n"
    "  --incoming accept|refuse\n"
    "                    answers each incoming-connection question (ID_QUERY_INCOMING_IND) so;\n"
    "                    without it they stay unanswered\n"
    "  --expect N        end once N records have arrived (the end's own reports not counted)\n"
    "  --until CODE      end once a record of that name or number has arrived; given more than once,\n"
    "                    once a record of each has\n"
    "  --timeout SEC     give up after SEC seconds (default 30; 0: until interrupted)\n"
    "  -h, --help        this text\n"
    "Printed: \"open\" once the end is open; \"connected\" (the service's end adds the client's\n"
    "account: \"connected, peer S-1-22-1-1000\"), \"disconnected\", and for each record that\n"
    "arrives its name, Type and result, and the device handle of the operation; for\n"
    "ID_VERIFY_IND also the remote device's name, LMP version, company and services, for\n"
    "ID_GET_CLIENTNAME_CONF the adapter's name, for records of a remote device its address and\n"
    "for those of a profile connection its handle; each question answered (\"answered the PIN\n"
    "request of ADDRESS\").\n"
    "Exit codes: 0 done (every expected record arrived; a command's requests answered with\n"
    "result 0), 1 the end could not be opened, a script line was wrong, a request failed (its\n"
    "result on standard error) or records were missing at the time-out, 2 a usage error.\n";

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
    std::vector<uint32_t> until;
    unsigned timeoutSeconds = 30;
    std::string pinFile;
    std::optional<bool> acceptIncoming;
    std::vector<std::string> command;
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
            uint32_t code = 0;
            if (!CodeOf(argv[++i], code)) {
                UsageError(std::string("no record is called ") + argv[i]);
            }
            options.until.push_back(code);
        } else if (arg == "--timeout" && hasValue) {
            if (!ParseNumber(argv[++i], number) || number > 86400) {
                UsageError("--timeout wants seconds from 0 to 86400");
            }
            options.timeoutSeconds = number;
        } else if (arg == "--pin-file" && hasValue) {
            options.pinFile = argv[++i];
        } else if (arg == "--incoming" && hasValue) {
            const std::string answer = argv[++i];
            if (answer != "accept" && answer != "refuse") {
                UsageError("--incoming is accept or refuse, not " + answer);
            }
            options.acceptIncoming = answer == "accept";
        } else if (arg.rfind("-", 0) != 0) {
            options.command.assign(argv + i, argv + argc);
            break;
        } else {
            UsageError("unknown option or missing value: " + arg);
        }
    }
    if (!options.endGiven) {
        UsageError("--end is missing");
    }
    if (!options.command.empty() && (options.mode != kPipeChannelClient || !options.script.empty())) {
        UsageError("a command plays the client's end, without a script");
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
    } else if (name.rfind("text@", 0) == 0) {
        // A text with its terminating zero at any offset, as the configuration records' fields.
        uint32_t offset = 0;
        if (!ParseNumber(name.substr(5), offset) || offset < 8 || offset + value.size() >= kPipePaketSize) return false;
        std::memcpy(p.bytes + offset, value.c_str(), value.size() + 1);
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

// The adapter's name in ID_GET_CLIENTNAME_CONF (at +32, 256 bytes).
void PrintName(const PipePaket& p) {
    char name[257] = {};
    std::memcpy(name, p.bytes + 32, 256);
    std::printf("  name=\"%s\"\n", name);
}


std::string AddressText(const uint8_t* address) {
    CBdAddress text;
    text.Set(address);
    return text.ToString();
}

// The codes whose records name a remote device, and those of a profile connection.
bool NamesRemote(uint32_t code) {
    return code == ID_INQUIRE_IND || code == ID_QUERY_PIN_IND || code == ID_QUERY_INCOMING_IND ||
           (code >= ID_PROFILE_CONNECT_REQ && code <= ID_PROFILE_DISCONNECT_IND);
}
bool NamesConnection(uint32_t code) { return code >= ID_PROFILE_CONNECT_REQ && code <= ID_PROFILE_DISCONNECT_IND; }

// Prints what arrives, answers the service's questions as told and keeps the records for the
// command that waits for them.
class Printer {
public:
    Printer(CPipeChannel& channel, const Options& options) : m_channel(channel), m_acceptIncoming(options.acceptIncoming) {
        m_connected = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        m_arrived = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        if (!options.pinFile.empty()) m_pin = msgtest::ReadPinFile(options.pinFile, UsageError);
    }
    ~Printer() {
        explicit_bzero(m_pin.data(), m_pin.size());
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
            std::printf("%s %s result=%u deviceHandle=%u", PipeCodeName(code), PipeTypeName(p->header.type),
                        p->header.result, p->call.deviceHandle);
            if (NamesRemote(code)) std::printf(" address=%s", AddressText(p->call.address).c_str());
            if (NamesConnection(code)) std::printf(" connection=%u", p->call.connectionHandle);
            std::printf("\n");
            if (code == ID_VERIFY_IND) PrintVerified(*p);
            if (code == ID_GET_CLIENTNAME_CONF) PrintName(*p);
            Answer(*p);
            ++m_count;
            std::erase(m_awaited, code);
            m_records.push_back(*p);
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
    void Until(const std::vector<uint32_t>& codes) { m_awaited = codes; }
    // The codes of --until that have not arrived yet.
    std::vector<uint32_t> Awaited() {
        std::lock_guard lk(m_lock);
        return m_awaited;
    }
    // The first kept record of one of the codes, with the records before it dropped.
    std::optional<PipePaket> Take(std::initializer_list<uint32_t> codes) {
        std::lock_guard lk(m_lock);
        for (size_t i = 0; i < m_records.size(); ++i) {
            if (std::find(codes.begin(), codes.end(), m_records[i].header.whatToDo) != codes.end()) {
                const PipePaket found = m_records[i];
                m_records.erase(m_records.begin(), m_records.begin() + static_cast<long>(i) + 1);
                return found;
            }
        }
        return std::nullopt;
    }

private:
    // The service's questions, answered for the device and remote device they name.
    void Answer(const PipePaket& question) {
        const uint32_t code = question.header.whatToDo;
        if (code == ID_QUERY_PIN_IND && !m_pin.empty()) {
            PipePaket answer = MakePipePaket(ID_QUERY_PIN_RESP);
            std::memcpy(answer.call.address, question.call.address, 6);
            answer.call.deviceHandle = question.call.deviceHandle;
            answer.call.profileId = question.call.profileId;  // the stack's handle of the request
            SetPipeText(answer.call.profileName, m_pin);
            m_channel.Send(&answer);
            explicit_bzero(answer.call.profileName, sizeof(answer.call.profileName));
            std::printf("answered the PIN request of %s\n", AddressText(question.call.address).c_str());
        } else if (code == ID_QUERY_INCOMING_IND && m_acceptIncoming) {
            PipePaket answer = MakePipePaket(ID_QUERY_INCOMING_RESP);
            std::memcpy(answer.call.address, question.call.address, 6);
            answer.call.deviceHandle = question.call.deviceHandle;
            answer.call.profileIndex = question.call.profileIndex;
            answer.call.profileId = *m_acceptIncoming ? 0 : kIncomingRefused;
            m_channel.Send(&answer);
            std::printf("%s the incoming connection of %s to profile %u\n", *m_acceptIncoming ? "accepted" : "refused",
                        AddressText(question.call.address).c_str(), question.call.profileIndex);
        }
    }

    static constexpr uint32_t kIncomingRefused = 25858;  // the stack's reason for a refused connection

    CPipeChannel& m_channel;
    std::mutex m_lock;
    HANDLE m_connected;
    HANDLE m_arrived;
    unsigned m_count = 0;
    std::vector<uint32_t> m_awaited;
    std::string m_pin;
    std::optional<bool> m_acceptIncoming;
    std::deque<PipePaket> m_records;
};

// A failed answer's result with what it means: the service refuses a client that is neither
// SYSTEM nor an Administrator what only the management role may ask (result 5, the store's
// requests result 0).
std::string ResultText(uint32_t result, uint32_t success) {
    constexpr uint32_t kAccessDenied = 5;
    constexpr uint32_t kStored = 1;
    if (success == kStored && result == 0)
        return "0 (not stored: the service refuses the adapter's settings to a client that is neither SYSTEM nor an "
               "Administrator, or the store failed)";
    if (success == 0 && result == kAccessDenied)
        return "5 (access denied: only a client run by SYSTEM or an Administrator may ask this)";
    return std::to_string(result);
}

// Milliseconds left of the time-out; INFINITE without one.
DWORD Left(DWORD deadline, unsigned timeoutSeconds) {
    if (timeoutSeconds == 0) {
        return INFINITE;
    }
    const auto left = static_cast<int32_t>(deadline - GetTickCount());
    return left > 0 ? static_cast<DWORD>(left) : 0;
}

// A command's steps: requests sent and the records they are answered with, within the time-out.
class Conversation {
public:
    Conversation(CPipeChannel& channel, Printer& printer, const Options& options)
        : m_channel(channel), m_printer(printer), m_timeoutSeconds(options.timeoutSeconds),
          m_deadline(GetTickCount() + options.timeoutSeconds * 1000) {}

    // The next record of one of the codes; none at the time-out (said on standard error, by the
    // first code).
    std::optional<PipePaket> Await(std::initializer_list<uint32_t> codes) {
        for (;;) {
            if (std::optional<PipePaket> found = m_printer.Take(codes)) return found;
            const DWORD left = Left(m_deadline, m_timeoutSeconds);
            if (left == 0 || WaitForSingleObject(m_printer.Arrived(), left) == WAIT_TIMEOUT) {
                if (std::optional<PipePaket> found = m_printer.Take(codes)) return found;
                std::fprintf(stderr, "zeqpipetest: %s did not arrive\n", PipeCodeName(*codes.begin()));
                return std::nullopt;
            }
        }
    }
    std::optional<PipePaket> Await(uint32_t code) { return Await({code}); }
    // Sends the request and waits for its answer; none when it did not come or its result was
    // not `success` (said on standard error). The configuration store answers 1 for success.
    std::optional<PipePaket> Ask(const PipePaket& request, uint32_t answer, uint32_t success = 0) {
        m_channel.Send(&request);
        std::optional<PipePaket> got = Await(answer);
        if (got && got->header.result != success) {
            std::fprintf(stderr, "zeqpipetest: %s answered %s with result %s\n", PipeCodeName(answer),
                         PipeCodeName(request.header.whatToDo), ResultText(got->header.result, success).c_str());
            return std::nullopt;
        }
        return got;
    }
    // The status request with attach, then the adapter's arrival: its record.
    std::optional<PipePaket> Attach() {
        PipePaket status = MakePipePaket(ID_SERVICE_STATUS_REQ);
        PipeBody<ServiceStatusRequest>(status).attach = 1;
        std::optional<PipePaket> adapter = Ask(status, ID_SERVICE_STATUS_CONF) ? Await(ID_DEVICE_ARRIVED_IND) : std::nullopt;
        if (adapter) m_deviceHandle = adapter->call.deviceHandle;
        return adapter;
    }
    // A Type 0 request for the adapter attached to.
    PipePaket Call(uint32_t code) const {
        PipePaket record = MakePipePaket(code);
        record.call.deviceHandle = m_deviceHandle;
        return record;
    }
    uint32_t DeviceHandle() const { return m_deviceHandle; }
    DWORD Deadline() const { return m_deadline; }

private:
    CPipeChannel& m_channel;
    Printer& m_printer;
    unsigned m_timeoutSeconds;
    DWORD m_deadline;
    uint32_t m_deviceHandle = 0;
};

void CheckAddress(const std::string& text) {
    uint8_t address[6];
    if (!ParseAddress(text, address)) UsageError("an ADDRESS is written aa:bb:cc:dd:ee:ff, not " + text);
}

// The arguments of a command checked before anything is opened.
void CheckCommand(const std::vector<std::string>& command) {
    const std::string& name = command[0];
    const size_t arguments = command.size() - 1;
    uint32_t number = 0;
    if (name == "attach" || name == "inquiry" || name == "serve") {
        if (arguments != 0) UsageError(name + " takes no argument");
    } else if (name == "verify") {
        if (arguments < 1 || arguments > 2 || (arguments == 2 && !ParseNumber(command[2], number)))
            UsageError("verify takes an ADDRESS and an optional profile MASK");
        CheckAddress(command[1]);
    } else if (name == "connect") {
        if (arguments != 3 || !ParseNumber(command[2], number) || number < 1 || number > 31 || command[3].empty() ||
            command[3].size() > 255)
            UsageError("connect takes an ADDRESS, a ProfileId from 1 to 31 and the local client's NAME");
        CheckAddress(command[1]);
    } else if (name == "disconnect") {
        if (arguments != 1 || !ParseNumber(command[1], number)) UsageError("disconnect takes a connection HANDLE");
    } else if (name == "delete-key") {
        if (arguments != 1) UsageError("delete-key takes an ADDRESS");
        CheckAddress(command[1]);
    } else if (name == "config") {
        if (arguments != 1 || command[1].empty() || command[1].size() > 254)
            UsageError("config takes the adapter's NAME, 1 to 254 bytes");
    } else {
        UsageError("unknown command \"" + name + "\"");
    }
}

bool Inquiry(Conversation& talk) {
    return talk.Ask(talk.Call(ID_START_INQUIRE_REQ), ID_START_INQUIRE_CONF) && talk.Await(ID_STOP_INQUIRE_IND);
}

bool Verify(Conversation& talk, const std::vector<std::string>& command) {
    PipePaket check = talk.Call(ID_START_VERIFY_REQ);
    ParseAddress(command[1], check.call.address);
    check.call.profileIndex = 0x10;
    if (command.size() > 2) ParseNumber(command[2], check.call.profileIndex);
    const std::optional<PipePaket> found =
        talk.Ask(check, ID_START_VERIFY_CONF) ? talk.Await(ID_VERIFY_IND) : std::nullopt;
    return found && found->header.result == 0;
}

bool Connect(Conversation& talk, const std::vector<std::string>& command) {
    PipePaket connect = talk.Call(ID_PROFILE_CONNECT_REQ);
    ParseAddress(command[1], connect.call.address);
    ParseNumber(command[2], connect.call.profileIndex);
    SetPipeText(connect.call.driverName, command[3]);  // the local client the stack asks to connect
    if (!talk.Ask(connect, ID_PROFILE_CONNECT_CONF)) return false;
    // A connection that fails after its confirmation ends without coming up.
    const std::optional<PipePaket> up = talk.Await({ID_PROFILE_CONNECT_IND, ID_PROFILE_DISCONNECT_IND});
    if (!up) return false;
    if (up->header.whatToDo == ID_PROFILE_DISCONNECT_IND || up->header.result != 0) {
        std::fprintf(stderr, "zeqpipetest: the connection ended before it was up (%s result %u)\n",
                     PipeCodeName(up->header.whatToDo), up->header.result);
        return false;
    }
    std::printf("connection %u\n", up->call.connectionHandle);
    return true;
}

bool Disconnect(Conversation& talk, const std::vector<std::string>& command) {
    PipePaket disconnect = talk.Call(ID_PROFILE_DISCONNECT_REQ);
    ParseNumber(command[1], disconnect.call.connectionHandle);
    return talk.Ask(disconnect, ID_PROFILE_DISCONNECT_CONF) && talk.Await(ID_PROFILE_DISCONNECT_IND);
}

bool DeleteKey(Conversation& talk, const std::vector<std::string>& command) {
    PipePaket forget = MakePipePaket(ID_DELETE_LINKKEY_REQ);
    ParseAddress(command[1], forget.service.address);
    forget.service.deviceHandle = talk.DeviceHandle();
    return talk.Ask(forget, ID_DELETE_LINKKEY_CONF).has_value();
}

// The adapter's settings stored under its address and read back, from the store and from the
// adapter itself.
bool Config(Conversation& talk, const std::vector<std::string>& command, const PipePaket& adapter) {
    PipePaket set = MakePipePaket(ID_SET_ONE_CLIENT_DATA_REQ);
    auto& settings = PipeBody<cfgstore::ClientDataRecord>(set);
    SetPipeText(settings.key, AddressText(adapter.call.address));
    SetPipeText(settings.name, command[1]);
    settings.inquiryScan = 1;
    settings.autoConnect = 1;
    settings.incomingCall = 3;  // asked of the client
    constexpr uint32_t kStored = 1;
    if (!talk.Ask(set, ID_SET_ONE_CLIENT_DATA_CONF, kStored) ||
        !talk.Ask(MakePipePaket(ID_GET_ALL_CLIENT_DATA_REQ), ID_GET_ALL_CLIENT_DATA_CONF, kStored))
        return false;
    const std::optional<PipePaket> stored = talk.Await(ID_GET_ALL_CLIENT_DATA_IND);
    const std::optional<PipePaket> named = stored ? talk.Ask(talk.Call(ID_GET_CLIENTNAME_REQ), ID_GET_CLIENTNAME_CONF) : std::nullopt;
    if (!named) return false;
    const std::string storedName(PipeText(PipeBody<cfgstore::ClientDataRecord>(*stored).name));
    std::printf("stored name=\"%s\"\n", storedName.c_str());
    char adapterName[257] = {};
    std::memcpy(adapterName, named->bytes + 32, 256);
    if (storedName != command[1] || command[1] != adapterName) {
        std::fprintf(stderr, "zeqpipetest: the name read back differs from %s\n", command[1].c_str());
        return false;
    }
    return true;
}

bool RunCommand(Conversation& talk, const std::vector<std::string>& command) {
    const std::string& name = command[0];
    const std::optional<PipePaket> adapter = talk.Attach();  // the service answers an attached client only
    if (!adapter) return false;
    if (name == "inquiry") return Inquiry(talk);
    if (name == "verify") return Verify(talk, command);
    if (name == "connect") return Connect(talk, command);
    if (name == "disconnect") return Disconnect(talk, command);
    if (name == "delete-key") return DeleteKey(talk, command);
    if (name == "config") return Config(talk, command, *adapter);
    return true;  // attach, serve
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = Parse(argc, argv);
    if (!options.command.empty()) CheckCommand(options.command);
    if (!options.root.empty()) {
        setenv("ZEQ_ROOT", options.root.c_str(), 1);
    }
    const std::vector<PipePaket> script = options.script.empty() ? std::vector<PipePaket>{} : ReadScript(options.script);
    CPipeChannel channel;
    channel.SetNames(kPipeBaseName, ".");
    Printer printer(channel, options);
    printer.Until(options.until);
    if (!channel.Open(options.mode, [&](const PipePaket* p) { printer.Receive(p); })) {
        const DWORD error = GetLastError();
        Fail(std::string("cannot open the ") + (options.mode == kPipeChannelClient ? "client's" : "service's") +
             " end: " + (error == ERROR_ACCESS_DENIED ? "another account holds its mailbox" : "error " + std::to_string(error)));
    }
    std::printf("open\n");
    std::fflush(stdout);
    Conversation talk(channel, printer, options);
    if (!script.empty() || !options.command.empty()) {
        if (WaitForSingleObject(printer.Connected(), Left(talk.Deadline(), options.timeoutSeconds)) != WAIT_OBJECT_0) {
            Fail("the other end did not come; nothing was sent");
        }
        for (const PipePaket& p : script) {
            channel.Send(&p);
        }
    }
    if (!options.command.empty() && !RunCommand(talk, options.command)) {
        channel.Close();
        return 1;
    }
    const bool untilGiven = !options.until.empty();
    const auto done = [&] {
        const bool counted = options.expect != 0 && printer.Count() >= options.expect;
        return counted || (untilGiven && printer.Awaited().empty()) ||
               (!options.command.empty() && options.command[0] != "serve" && !untilGiven && options.expect == 0);
    };
    while (!done()) {
        const DWORD left = Left(talk.Deadline(), options.timeoutSeconds);
        if (left == 0 || WaitForSingleObject(printer.Arrived(), left) == WAIT_TIMEOUT) {
            break;
        }
    }
    channel.Close();
    if (const std::vector<uint32_t> awaited = printer.Awaited(); !awaited.empty()) {
        Fail(std::string(PipeCodeName(awaited.front())) + " did not arrive");
    }
    if (!untilGiven && printer.Count() < options.expect) {
        Fail(std::to_string(printer.Count()) + " of " + std::to_string(options.expect) + " records arrived");
    }
    return 0;
}
