// zeqcapitest COMMAND [OPTION]...
// A CAPI 2.0 test application on CAPI2032: the controllers' description, a listen, a call with
// B3 data from and to files, fax G3 both ways, DTMF, the maker's controller query and the number
// filter's lists and monitor. Every wait is bounded; what it did not deliver it does not report.
#include <poll.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "drivers/cip/CapiCodec.h"
#include "drivers/stack/hm/maker_ids.h"
#include "platform/base/byteorder.h"
#include "platform/base/handle_table.h"
#include "platform/capi/capi2032.h"
#include "platform/capi/capi_device.h"
#include "platform/win32/device_io.h"
#include "tests/e2e/program_usage.h"
#include "tests/e2e/signal_waiter.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

// --help prints this ahead of kDetails, and kUsage takes it for the usage errors.
constexpr const char* kSynopsis =
    "usage: zeqcapitest info [OPTION]...\n"
    "       zeqcapitest listen [OPTION]...\n"
    "       zeqcapitest call NUMBER [OPTION]...\n"
    "       zeqcapitest query [OPTION]...\n"
    "       zeqcapitest lists-write FILE [OPTION]...\n"
    "       zeqcapitest lists-read [OPTION]...\n"
    "       zeqcapitest monitor [OPTION]...\n"
    "       zeqcapitest fax-send NUMBER FILE.sff [OPTION]...\n"
    "       zeqcapitest fax-receive FILE.sff [OPTION]...\n"
    "       zeqcapitest dtmf-send NUMBER DIGITS [OPTION]...\n"
    "       zeqcapitest dtmf-listen NUMBER [OPTION]...\n"
    "       zeqcapitest --help\n";
constexpr const char* kDetails =
    "A CAPI 2.0 application on the machine's CAPI2032, for tests of the CAPI controllers.\n"
    "Commands:\n"
    "  info                    prints the controllers: their count, manufacturer, versions, serial\n"
    "                          number and each controller's profile (B channels, global options,\n"
    "                          B1, B2 and B3 protocol masks)\n"
    "  listen                  listens on controller 1 for every service, takes the first call, its\n"
    "                          B3 connection and its data, until the caller ends it or --hold ends\n"
    "  call NUMBER             calls NUMBER from controller 1, opens the B3 connection, sends\n"
    "                          --send, takes what comes, and hangs up once the data is confirmed, the\n"
    "                          --expect bytes arrived and --hold seconds passed\n"
    "  query                   asks controller 1 the maker's controller query (MANUFACTURER function\n"
    "                          9) and prints its answer\n"
    "  lists-write FILE        hands controller 1 the number filter's lists in FILE (list 0, list 1\n"
    "                          and the policy, as the monitor interface's sub-function 3 carries\n"
    "                          them, at most 2016 bytes) through the number database's I/O control:\n"
    "                          the driver keeps them once the controller took them\n"
    "  lists-read              prints the number filter's lists the number database keeps for\n"
    "                          controller 1, or writes them to --receive FILE\n"
    "  monitor                 registers as the number filter's monitor (an administrator's\n"
    "                          application) and prints each blocked number it is told of, until\n"
    "                          --hold ends\n"
    "  fax-send NUMBER FILE.sff  calls NUMBER as a fax G3 terminal (B protocols 4/4/4, or 4/4/5\n"
    "                          with --fax-protocol 5), sends the SFF document and ends the B3\n"
    "                          connection once it is handed over; prints the fax's end: its reason and\n"
    "                          NCPI (rate, options, data format, pages, the remote station)\n"
    "  fax-receive FILE.sff    listens on controller 1, takes the first call as a fax G3 terminal\n"
    "                          and writes the received SFF document to FILE (it must not exist)\n"
    "  dtmf-send NUMBER DIGITS calls NUMBER (B protocols 1/1/0 unless --b-protocol), opens the B3\n"
    "                          connection and sends the DTMF digits (0-9, A-D, '*', '#')\n"
    "  dtmf-listen NUMBER      calls NUMBER likewise, listens for DTMF and prints each digit (the\n"
    "                          fax calling tone as X) until --hold ends\n"
    "Options:\n"
    "  --root DIR              the machine's root folder (default: ZEQ_ROOT, else the user's machine)\n"
    "  --wait SECONDS          how long to wait for each answer, 1 to 3600 (default 10)\n"
    "  --hold SECONDS          how long a call stays up after its data, 0 to 86400 (default 0)\n"
    "  --send FILE             the data to send on the B3 connection\n"
    "  --receive FILE          writes what comes on the B3 connection to FILE (it must not exist)\n"
    "  --expect BYTES          a call hangs up only once BYTES arrived (and its data is confirmed)\n"
    "  --b-protocol B1/B2/B3   the B protocols of the call or the answer (default 0/1/0: HDLC, no\n"
    "                          layer 2, transparent)\n"
    "  --fax-protocol 4|5      the fax B3 protocol (default 4)\n"
    "  --rate BITS             the fax's highest rate: 2400, 4800, 7200, 9600 or 14400 (default: any)\n"
    "  --station-id TEXT       the fax station identifier, up to 20 characters\n"
    "  --head-line TEXT        the fax head line, up to 60 characters\n"
    "  --fine                  asks for fine resolution (7.7 lines/mm)\n"
    "  --poll                  fax-send asks to be polled instead (B3 protocol 5)\n"
    "  --tone MS               DTMF tone and gap length in ms, 0 to 1000 (default 0: 40 ms)\n"
    "  --record FILE           appends every message put and got to FILE: a byte 'P' or 'G', then\n"
    "                          the message as CAPI 2.0 lays it out\n"
    "  --help                  this text\n"
    "Exit status: 0 when the command did what it says, 1 when CAPI, the controller or the far end\n"
    "refused or did not answer (the reason on standard error), 2 for a usage error.\n";

// It also bounds Transfer: at most 7 blocks wait for their confirmation, with DataHandles 0 to 6.
// Each handle takes one bit of the 32-bit m_busy, so the window cannot grow past 32.
constexpr uint16_t kWindow = 7;       // the registration's maxBDataBlocks
// Transfer::Send cuts the file into pieces of this size. A piece's length must fit the 16-bit
// dataLength.
constexpr uint16_t kBlock = 2048;     // its maxBDataLen
constexpr uint32_t kQueryFunction = 9;
constexpr uint32_t kMonitorFunction = 99;
// Sub-functions of kMonitorFunction. PutMonitor writes one as a little-endian word ahead of the
// value, and the trace messages are recognised by theirs.
constexpr uint16_t kIdentify = 0, kSetMonitor = 1, kTrace = 5;
constexpr uint16_t kSelectorDtmf = 1;
constexpr uint16_t kDtmfListen = 1, kDtmfSend = 3;
// Bounds the file lists-write accepts and sizes the buffer lists-read offers for the answer.
constexpr size_t kLargestLists = 2016;
// Not an error here: Application::Next takes it as a wake-up without a message and waits on.
constexpr DWORD kQueueEmpty = 0x1104;

// Parse fills this and the rest of the program reads it as const. Protocols keeps a reference to
// it, so it has to outlive the call.
struct Options {
    std::string command;
    std::string number;
    std::string listsFile;
    std::string root;
    unsigned waitSeconds = 10;
    unsigned holdSeconds = 0;
    std::string sendFile, receiveFile, recordFile;
    // With 0 the amount received never holds back the hang-up.
    unsigned long long expectBytes = 0;
    uint16_t b1 = 0, b2 = 1, b3 = 0;
    // Tells an explicit --b-protocol from the defaults, so that the DTMF commands replace only the
    // defaults with 1/1/0.
    bool protocolsGiven = false;
    // Fax and DTMF.
    std::string faxFile, digits;
    uint16_t faxProtocol = 4;
    // 0 stands for no limit: Protocols then sends no B1 configuration at all.
    uint16_t rate = 0;
    std::string stationId, headLine;
    bool fine = false, poll = false;
    // One value for both the tone and the gap: PutDtmf writes it into two fields.
    unsigned toneMs = 0;
    // Decides more than the protocols: RunCall also ends the call and judges its success
    // differently for a fax.
    bool Fax() const { return command == "fax-send" || command == "fax-receive"; }
};

constexpr e2e::ProgramUsage kUsage{"zeqcapitest", kSynopsis};

// Being noreturn, it lets the checks in Parse go straight on after a failed test, without an else
// branch or a dummy return value.
[[noreturn]] void UsageError(const std::string& problem) {
    kUsage.Error(problem);
}

unsigned Number(const char* text, unsigned low, unsigned high, const char* problem) {
    return kUsage.Number(text, low, high, problem);
}

// Reads the command, then its operands, then the options. Values that depend on several options
// are settled only after the loop, so the order of the options on the command line does not
// matter.
Options Parse(int argc, char** argv) {
    Options o;
    int i = 1;
    // Tested before the command is read, since "--help" would otherwise be taken for an unknown
    // command.
    if (argc > 1 && std::strcmp(argv[1], "--help") == 0) {
        std::printf("%s%s", kSynopsis, kDetails);
        std::exit(0);
    }
    if (argc < 2) {
        UsageError("a command is needed");
    }
    o.command = argv[i++];
    // Takes the next word and moves i past it. A word starting with '-' counts as an option, so a
    // forgotten operand is reported instead of swallowing the option behind it; a file with such a
    // name can be given as ./-name.
    const auto operand = [&](const char* problem) -> std::string {
        if (i >= argc || argv[i][0] == '-') {
            UsageError(problem);
        }
        return argv[i++];
    };
    // The 30-digit limit also keeps the called party number in Call short enough for its single
    // length byte: 30 digits and the type byte make 31.
    const auto checkNumber = [&] {
        if (o.number.size() > 30 || o.number.find_first_not_of("0123456789*#") != std::string::npos) {
            UsageError("NUMBER is up to 30 digits, '*' and '#'");
        }
    };
    if (o.command == "fax-send" || o.command == "dtmf-send" || o.command == "dtmf-listen") {
        // The joined text is a temporary that lives to the end of this statement, so the pointer
        // stays valid while operand may still print it.
        o.number = operand((o.command + " takes the NUMBER to call").c_str());
        checkNumber();
        if (o.command == "fax-send") {
            o.faxFile = operand("fax-send takes the NUMBER and the FILE.sff to send");
        } else if (o.command == "dtmf-send") {
            o.digits = operand("dtmf-send takes the NUMBER and the DIGITS to send");
            // 255 is the most that the digits' single length byte in PutDtmf can express.
            if (o.digits.size() > 255 || o.digits.find_first_not_of("0123456789ABCD*#") != std::string::npos) {
                UsageError("DIGITS are up to 255 of 0-9, A-D, '*' and '#'");
            }
        }
    } else if (o.command == "fax-receive") {
        o.faxFile = operand("fax-receive takes the FILE.sff to write");
    } else if (o.command == "lists-read" || o.command == "monitor") {
    } else if (o.command == "call") {
        if (i >= argc || argv[i][0] == '-') {
            UsageError("call takes the NUMBER to call");
        }
        o.number = argv[i++];
        checkNumber();
    } else if (o.command == "lists-write") {
        if (i >= argc || argv[i][0] == '-') {
            UsageError("lists-write takes the FILE of the lists");
        }
        o.listsFile = argv[i++];
    } else if (o.command != "info" && o.command != "listen" && o.command != "query") {
        UsageError("unknown command \"" + o.command + "\"");
    }
    // Options come as a name and a value, hence the step of 2.
    for (; i < argc; i += 2) {
        const std::string arg = argv[i];
        // Null for the last word. The options without a value are handled before the null test, so
        // --fine or --poll may stand at the end of the line.
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "--help") {
            std::printf("%s%s", kSynopsis, kDetails);
            std::exit(0);
        } else if (arg == "--fine" || arg == "--poll") {
            (arg == "--fine" ? o.fine : o.poll) = true;
            // With --fine at index 4, i drops to 3 and the loop's step of 2 goes on at index 5.
            --i;  // no value
        } else if (value == nullptr) {
            // A last word without a value ends here whether its name is known or not, hence the
            // wording that covers both cases.
            UsageError("unknown option \"" + arg + "\" (or its value is missing)");
        } else if (arg == "--root") {
            o.root = value;
        } else if (arg == "--wait") {
            o.waitSeconds = Number(value, 1, 3600, "--wait takes a number of seconds from 1 to 3600");
        } else if (arg == "--hold") {
            o.holdSeconds = Number(value, 0, 86400, "--hold takes a number of seconds from 0 to 86400");
        } else if (arg == "--send") {
            o.sendFile = value;
        } else if (arg == "--receive") {
            o.receiveFile = value;
        } else if (arg == "--record") {
            o.recordFile = value;
        } else if (arg == "--expect") {
            char* end = nullptr;
            o.expectBytes = std::strtoull(value, &end, 10);
            // An empty value needs its own test, because strtoull then stops at the terminator
            // just as it does after a valid number. A value of -1 wraps round to 2^64 - 1 and
            // fails the upper bound.
            if (*value == '\0' || *end != '\0' || o.expectBytes > (1ull << 32)) {
                UsageError("--expect takes a number of bytes up to 4 GiB");
            }
        } else if (arg == "--b-protocol") {
            unsigned b1 = 0, b2 = 0, b3 = 0;
            char rest = 0;
            // The final %c catches trailing text: "0/1/0" converts 3 fields, while "0/1/0x"
            // converts 4 and is refused. The bounds keep the casts below from cutting off high
            // bits.
            if (std::sscanf(value, "%u/%u/%u%c", &b1, &b2, &b3, &rest) != 3 || b1 > 0xFFFF ||
                b2 > 0xFFFF || b3 > 0xFFFF) {
                UsageError("--b-protocol takes B1/B2/B3, three numbers");
            }
            o.b1 = static_cast<uint16_t>(b1);
            o.b2 = static_cast<uint16_t>(b2);
            o.b3 = static_cast<uint16_t>(b3);
            o.protocolsGiven = true;
        } else if (arg == "--fax-protocol") {
            o.faxProtocol = static_cast<uint16_t>(Number(value, 4, 5, "--fax-protocol takes 4 or 5"));
        } else if (arg == "--rate") {
            o.rate = static_cast<uint16_t>(Number(value, 2400, 14400, "--rate takes 2400, 4800, 7200, 9600 or 14400"));
            // The range alone would let through values between the steps, such as 5000.
            if (o.rate != 2400 && o.rate != 4800 && o.rate != 7200 && o.rate != 9600 && o.rate != 14400) {
                UsageError("--rate takes 2400, 4800, 7200, 9600 or 14400");
            }
        } else if (arg == "--station-id") {
            o.stationId = value;
            // The text later goes behind a single length byte in the B3 configuration; the same
            // holds for the head line.
            if (o.stationId.size() > 20) {
                UsageError("--station-id takes up to 20 characters");
            }
        } else if (arg == "--head-line") {
            o.headLine = value;
            if (o.headLine.size() > 60) {
                UsageError("--head-line takes up to 60 characters");
            }
        } else if (arg == "--tone") {
            o.toneMs = Number(value, 0, 1000, "--tone takes a number of milliseconds from 0 to 1000");
        } else {
            UsageError("unknown option \"" + arg + "\"");
        }
    }
    // Polling is requested in the NCPI, which Protocols::Ncpi builds only for protocol 5. This
    // therefore overrides --fax-protocol 4, wherever it stood on the command line.
    if (o.poll) {
        o.faxProtocol = 5;
    }
    // A fax fixes all three protocols, so a --b-protocol is overwritten. The FILE operand takes
    // the place of --send or --receive, which lets Transfer treat the document like any other
    // data.
    if (o.Fax()) {
        o.b1 = 4;
        o.b2 = 4;
        o.b3 = o.faxProtocol;
        (o.command == "fax-send" ? o.sendFile : o.receiveFile) = o.faxFile;
    } else if ((o.command == "dtmf-send" || o.command == "dtmf-listen") && !o.protocolsGiven) {
        o.b1 = 1;
        o.b2 = 1;
        o.b3 = 0;
    }
    return o;
}

// Codes without a text of their own get a general one; Fail prints the number beside it, so the
// exact code is still visible.
const char* InfoName(uint32_t info) {
    switch (info) {
        case 0x1001: return "too many applications";
        case 0x1008: return "the operating system refused";
        case 0x1009: return "CAPI is not installed";
        case 0x1101: return "illegal application";
        case 0x1104: return "the queue is empty";
        case 0x2002: return "illegal controller, PLCI or NCCI";
        case 0x2003: return "no PLCI left";
        case 0x2004: return "no NCCI left";
        case 0x2006: return "no fax resources left";
        case 0x2007: return "illegal message parameter coding";
        case 0x3001: return "B1 protocol not supported";
        case 0x3002: return "B2 protocol not supported";
        case 0x3003: return "B3 protocol not supported";
        case 0x3004: return "B1 configuration not supported";
        case 0x3006: return "B3 configuration not supported";
        case 0x300C: return "data length not supported";
        default: return "CAPI refused";
    }
}

// Returns the exit status 1, so that a command can report and leave in one statement.
// Application::Next and Transfer::On use it for the message alone and drop the value.
int Fail(const std::string& what, uint32_t info) {
    std::fprintf(stderr, "zeqcapitest: %s: %s (0x%04X)\n", what.c_str(), InfoName(info), info);
    return 1;
}

// Needs no registration: main runs it before an Application exists.
int Info() {
    uint8_t profile[64] = {};
    // Controller 0 asks for the number of controllers instead of a profile; CAPI then fills only
    // the first word.
    if (const DWORD info = CAPI_GET_PROFILE(profile, 0)) {
        return Fail("the controller count", info);
    }
    // Copied out because the loop below reuses the buffer for each controller's profile.
    const uint16_t count = zeq::ReadLe16(profile);
    // The precisions %.64s and %.8s in the output match these sizes, so printing stops at the end
    // of a buffer even if its text fills it completely.
    char manufacturer[64] = {}, serial[8] = {};
    DWORD major = 0, minor = 0, makerMajor = 0, makerMinor = 0;
    if (const DWORD info = CAPI_GET_MANUFACTURER(manufacturer)) {
        return Fail("the manufacturer", info);
    }
    if (const DWORD info = CAPI_GET_VERSION(&major, &minor, &makerMajor, &makerMinor)) {
        return Fail("the version", info);
    }
    if (const DWORD info = CAPI_GET_SERIAL_NUMBER(serial)) {
        return Fail("the serial number", info);
    }
    std::printf("controllers: %u\nmanufacturer: %.64s\nversion: CAPI %u.%u, manufacturer %u.%u\n"
                "serial number: %.8s\n",
                count, manufacturer, static_cast<unsigned>(major), static_cast<unsigned>(minor),
                static_cast<unsigned>(makerMajor), static_cast<unsigned>(makerMinor), serial);
    // Controllers are numbered from 1, so the loop includes count itself.
    for (uint16_t n = 1; n <= count; ++n) {
        if (const DWORD info = CAPI_GET_PROFILE(profile, n)) {
            return Fail("the profile of controller " + std::to_string(n), info);
        }
        // Layout of a profile: the B channels as a word at 2, then double words with the global
        // options at 4 and the B1, B2 and B3 masks at 8, 12 and 16.
        std::printf("controller %u: %u B channels, options 0x%08X, B1 0x%08X, B2 0x%08X, B3 0x%08X\n",
                    n, zeq::ReadLe16(profile + 2), zeq::ReadLe32(profile + 4),
                    zeq::ReadLe32(profile + 8), zeq::ReadLe32(profile + 12), zeq::ReadLe32(profile + 16));
    }
    return 0;
}

// The application's registration, its messages recorded when asked.
class Application {
public:
    explicit Application(const Options& options) {
        if (!options.recordFile.empty()) {
            // Append mode lets one file collect the messages of several runs.
            m_record = std::fopen(options.recordFile.c_str(), "ab");
        }
    }
    // This body runs before the members are destroyed, so the release ends the pending wait before
    // m_waiter goes away. An ID of 0 means that nothing was registered.
    ~Application() {
        if (m_applId != 0) {
            CAPI_RELEASE(m_applId);
        }
        if (m_record != nullptr) {
            std::fclose(m_record);
        }
    }
    DWORD Register() {
        // The message buffer comes to 1024 + 1024 * 7 = 8192 bytes, for up to 2 logical
        // connections with 7 unconfirmed blocks of 2048 bytes each.
        const DWORD info = CAPI_REGISTER(1024 + 1024 * kWindow, 2, kWindow, kBlock, &m_applId);
        if (info == 0) {
            // Created only after a successful registration, because the wait needs the ID. Next
            // uses m_waiter without a check, so it must not be called before Register returned 0.
            // The ID is captured by value, which keeps the wait independent of this object.
            m_waiter.emplace([applId = m_applId] { return CAPI_WAIT_FOR_SIGNAL(applId); });
        }
        return info;
    }
    uint16_t ApplId() const { return static_cast<uint16_t>(m_applId); }

    // Builds and puts the message; the fill sets its parameters.
    template <class Fill>
    DWORD Put(uint8_t command, uint8_t subcommand, uint16_t number, uint32_t address, Fill fill) {
        // The fill runs between the header and the build. Callers store pointers to their own
        // buffers in the state, and those buffers have to stay alive until Put returns.
        CapiMessageState state;
        Capi20_InitHeader(&state, ApplId(), command, subcommand, number, address);
        fill(state);
        uint8_t message[kCapi20LargestMessage + kCapi20HeaderSize];
        Capi20_BuildMessage(&state, message);
        // Recorded before the result is known, so the file also holds messages CAPI refused. A
        // data block that met a full queue appears once for each attempt.
        Record('P', message);
        return CAPI_PUT_MESSAGE(m_applId, message);
    }
    // The next message before the deadline, parsed; false when none came. A get is a request to
    // the controller: it comes once the controller signalled a message.
    bool Next(CapiMessageState* message, Clock::time_point deadline) {
        // A wake-up does not guarantee a message, so the loop goes round until one is there, the
        // deadline passes or an error ends it. The deadline is a fixed point in time, which extra
        // rounds do not extend.
        for (;;) {
            if (!m_waiter->WaitUntil(deadline)) {
                return false;
            }
            // Rearmed before the queue is read, so that a message arriving right after the get is
            // not missed. The new wait may end on the message fetched here; the next get then
            // finds the queue empty and the loop waits again.
            m_waiter->Rearm();
            void* got = nullptr;
            const DWORD info = CAPI_GET_MESSAGE(m_applId, &got);
            if (info == 0) {
                Record('G', static_cast<const uint8_t*>(got));
                // CAPI keeps the message only until the next get. Structures reached through the
                // parsed state must be read or copied before Next is called again.
                Capi20_ParseMessage(message, static_cast<const uint8_t*>(got));
                return true;
            }
            if (info != kQueueEmpty) {
                Fail("getting a message", info);
                return false;
            }
            // Looked at only once the queue is empty, so messages that were queued before the wait
            // ended are still delivered.
            if (m_waiter->Ended()) {
                Fail("waiting for a message", m_waiter->EndedWith());
                return false;
            }
        }
    }

private:
    // The first word of a CAPI message is its total length, which is how much gets written. B3
    // data lies outside the message, so a DATA_B3 record shows its handle and length but not its
    // bytes.
    void Record(char direction, const uint8_t* message) {
        if (m_record != nullptr) {
            std::fputc(direction, m_record);
            std::fwrite(message, 1, zeq::ReadLe16(message), m_record);
        }
    }

    DWORD m_applId = 0;
    FILE* m_record = nullptr;
    std::optional<e2e::SignalWaiter> m_waiter;  // once registered; the release ends its wait
};

// Deadlines use the steady clock, so setting the system time neither shortens nor stretches a
// wait.
Clock::time_point After(unsigned seconds) {
    return Clock::now() + std::chrono::seconds(seconds);
}

int Query(Application& app, const Options& options) {
    // A CAPI structure: the first byte gives the length of the 3 bytes behind it.
    static const uint8_t kData[] = {3, 0x0A, 0x00, 0x00};
    const DWORD put = app.Put(kCapi20Manufacturer, kCapi20Req, 1, 1, [](CapiMessageState& s) {
        s.manufacturerId = HM_MAKER_MANUFACTURER_ID;
        s.manufacturerFunction = kQueryFunction;
        s.manufacturerData = kData;
    });
    if (put != 0) {
        return Fail("the query", put);
    }
    // Taken once ahead of the loop: unrelated messages do not prolong the wait.
    const Clock::time_point deadline = After(options.waitSeconds);
    CapiMessageState m;
    while (app.Next(&m, deadline)) {
        if (m.command != kCapi20Manufacturer || m.manufacturerFunction != kQueryFunction) {
            continue;
        }
        // A confirmation without an error is not the answer yet: it falls through the tests below
        // and the loop waits for the indication that carries the data.
        if (m.subcommand == kCapi20Conf && m.info != 0) {
            return Fail("the controller refused the query", m.info);
        }
        uint32_t length = 0;
        const uint8_t* data = Capi20_StructBody(m.manufacturerData, &length);
        // data[2] counts the bytes that follow it. A count of 4 needs a body of at least 7 bytes;
        // an indication with less is passed over.
        if (m.subcommand == kCapi20Ind && length >= 3 && data[2] + 3u <= length) {
            std::printf("query: %u bytes of controller information:", data[2]);
            for (uint32_t i = 3; i < 3u + data[2]; ++i) {
                std::printf(" %02X", data[i]);
            }
            std::printf("\n");
            return 0;
        }
    }
    std::fprintf(stderr, "zeqcapitest: the controller did not answer the query within %u s\n",
                 options.waitSeconds);
    return 1;
}

// A CAPI structure of the bytes (the long form from 255 on).
Bytes Structure(const Bytes& body) {
    // Starts as the long form, 0xFF and a length word, and shrinks to one length byte for shorter
    // bodies. 254 bytes get the prefix FE, 255 bytes get FF FF 00. The word limits a body to 65535
    // bytes.
    Bytes out{0xFF, 0, 0};
    if (body.size() < 0xFF) {
        out = {static_cast<uint8_t>(body.size())};
    } else {
        zeq::WriteLe16(out.data() + 1, static_cast<uint16_t>(body.size()));
    }
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// A MANUFACTURER message of the number filter's monitor interface: the sub-function and its
// value bytes (a request without a value carries an empty structure).
DWORD PutMonitor(Application& app, uint8_t subcommand, uint16_t number, uint16_t subFunction,
                 const Bytes& value) {
    // For kSetMonitor with the value {2, 1, 0} this gives 01 00 02 01 00, and Structure puts the
    // length 05 in front. The value brings its own length byte, so an empty one is {0}.
    Bytes inner(2);
    zeq::WriteLe16(inner.data(), subFunction);
    inner.insert(inner.end(), value.begin(), value.end());
    // Has to be a named local: the message state holds a bare pointer into it until Put has built
    // the message.
    const Bytes data = Structure(inner);
    return app.Put(kCapi20Manufacturer, subcommand, number, 1, [&](CapiMessageState& s) {
        s.manufacturerId = HM_MAKER_MANUFACTURER_ID;
        s.manufacturerFunction = kMonitorFunction;
        s.manufacturerData = data.data();
    });
}

// kRefused means NextMonitor has already printed the reason, so MonitorAnswer adds its own message
// only for kNothing.
enum class Got { kMessage, kNothing, kRefused };

// The next monitor message of the subcommand before the deadline: its data (the sub-function
// first). A request the controller did not handle is named on standard error.
Got NextMonitor(Application& app, uint8_t subcommand, Clock::time_point deadline, Bytes* data) {
    CapiMessageState m;
    while (app.Next(&m, deadline)) {
        // Anything else that arrives meanwhile is dropped without a response.
        if (m.command != kCapi20Manufacturer || m.subcommand != subcommand ||
            m.manufacturerFunction != kMonitorFunction) {
            continue;
        }
        uint32_t length = 0;
        const uint8_t* body = Capi20_StructBody(m.manufacturerData, &length);
        // A non-zero class marks a request that was not handled. A body under 2 bytes cannot even
        // hold the sub-function and is treated the same way.
        if (m.manufacturerClass != 0 || length < 2) {
            std::fprintf(stderr, "zeqcapitest: the controller did not handle the request (class %u): "
                                 "an administrator's application may\n",
                         static_cast<unsigned>(m.manufacturerClass));
            return Got::kRefused;
        }
        // Copied, because the body belongs to a message that the next get may overwrite.
        data->assign(body, body + length);
        return Got::kMessage;
    }
    return Got::kNothing;
}

// The answer of the monitor interface, or false with the reason on standard error.
bool MonitorAnswer(Application& app, uint8_t subcommand, const Options& options, Bytes* data) {
    const Got got = NextMonitor(app, subcommand, After(options.waitSeconds), data);
    if (got == Got::kNothing) {
        std::fprintf(stderr, "zeqcapitest: the controller did not answer within %u s\n", options.waitSeconds);
    }
    return got == Got::kMessage;
}

// One of the number database's I/O controls on the controller's device for controller 1: the
// NumberDbBlock it returned, or false with the reason on standard error.
bool NumberDbControl(DWORD code, const Bytes& list, size_t outputSize, Bytes* answer) {
    // The header starts out zeroed; only the controller number at offset 8 and the list length at
    // offset 12 are set, and the list follows directly. A read passes an empty list and so a
    // length of 0.
    Bytes block(zeq::capi::kNumberDbHeader);
    zeq::WriteLe32(block.data() + 8, 1);
    zeq::WriteLe32(block.data() + 12, static_cast<uint32_t>(list.size()));
    block.insert(block.end(), list.begin(), list.end());
    const std::string path = zeq::capi::ControllerDevicePath();
    HANDLE device = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (device == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "zeqcapitest: cannot open %s: Win32 error %u\n", path.c_str(),
                     static_cast<unsigned>(GetLastError()));
        return false;
    }
    answer->assign(outputSize, 0);
    DWORD returned = 0;
    const BOOL done = DeviceIoControl(device, code, block.data(), static_cast<DWORD>(block.size()), answer->data(),
                                      static_cast<DWORD>(answer->size()), &returned, nullptr);
    // Fetched before CloseHandle, which could replace the thread's last error.
    const DWORD error = done ? ERROR_SUCCESS : GetLastError();
    CloseHandle(device);
    if (error != ERROR_SUCCESS) {
        std::fprintf(stderr, "zeqcapitest: the number database refused the request: Win32 error %u%s\n",
                     static_cast<unsigned>(error),
                     error == ERROR_GEN_FAILURE ? " (the controller keeps no number database)" : "");
        return false;
    }
    // The callers read words at offsets 4 and 12 of the header without checking, so a shorter
    // answer has to end here.
    if (returned < zeq::capi::kNumberDbHeader) {
        std::fprintf(stderr, "zeqcapitest: the number database answered %u bytes\n", static_cast<unsigned>(returned));
        return false;
    }
    // Cut to what really came back, so that ReadLists can check the announced length against the
    // size.
    answer->resize(returned);
    return true;
}

int WriteLists(const Options& options) {
    std::ifstream file(options.listsFile, std::ios::binary);
    const Bytes lists((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The iterators work on the stream buffer and leave the stream's flags alone, so what shows
    // here is an open that failed.
    if (!file.good() && !file.eof()) {
        std::fprintf(stderr, "zeqcapitest: cannot read %s\n", options.listsFile.c_str());
        return 1;
    }
    if (lists.empty() || lists.size() > kLargestLists) {
        std::fprintf(stderr, "zeqcapitest: %s holds %zu bytes: the lists take 1 to %zu\n",
                     options.listsFile.c_str(), lists.size(), kLargestLists);
        return 1;
    }
    Bytes answer;
    // Room for the header alone is enough, since only the controller's result in it is read.
    if (!NumberDbControl(zeq::capi::kIoctlWriteNumberDb, lists, zeq::capi::kNumberDbHeader, &answer)) {
        return 1;
    }
    // A second level of failure: the I/O control itself succeeded, and this word carries the CAPI
    // info with which the lists were turned down.
    if (const uint32_t info = zeq::ReadLe32(answer.data() + 4)) {
        return Fail("the lists", info);
    }
    std::printf("lists accepted\n");
    return 0;
}

int ReadLists(const Options& options) {
    Bytes answer;
    if (!NumberDbControl(zeq::capi::kIoctlReadNumberDb, {}, zeq::capi::kNumberDbHeader + kLargestLists, &answer)) {
        return 1;
    }
    const uint32_t length = zeq::ReadLe32(answer.data() + 12);
    if (length == 0) {
        std::printf("no lists\n");
        return 0;
    }
    // The loop and the write below trust length, so it must first fit into the bytes returned
    // after the header.
    if (zeq::capi::kNumberDbHeader + length > answer.size()) {
        std::fprintf(stderr, "zeqcapitest: the number database announced %u bytes and returned %zu\n", length,
                     answer.size() - zeq::capi::kNumberDbHeader);
        return 1;
    }
    const uint8_t* lists = answer.data() + zeq::capi::kNumberDbHeader;
    if (!options.receiveFile.empty()) {
        // The x makes fopen fail when the file exists, in one step with creating it, so an earlier
        // result is not overwritten.
        FILE* out = std::fopen(options.receiveFile.c_str(), "wbx");
        if (out == nullptr) {
            std::fprintf(stderr, "zeqcapitest: cannot create %s (it must not exist)\n", options.receiveFile.c_str());
            return 1;
        }
        const bool written = std::fwrite(lists, 1, length, out) == length;
        // fclose stands first so that it runs even after a short write. Buffered data may reach
        // the disk only at this point, so its result counts as well.
        if (std::fclose(out) != 0 || !written) {
            std::fprintf(stderr, "zeqcapitest: cannot write %s\n", options.receiveFile.c_str());
            return 1;
        }
    }
    std::printf("lists: %u bytes:", length);
    for (uint32_t i = 0; i < length; ++i) {
        std::printf(" %02X", lists[i]);
    }
    std::printf("\n");
    return 0;
}

// Identifies the monitor interface, registers as its monitor and prints each trace.
int Monitor(Application& app, const Options& options) {
    // The steps have to come in this order: identify, which goes out as a REQ and is answered by
    // an IND, then set the monitor, which goes out as a RESP and is answered by a CONF. Each
    // answer is awaited before the next step.
    if (const DWORD put = PutMonitor(app, kCapi20Req, 1, kIdentify, {0})) {
        return Fail("the monitor interface", put);
    }
    // Only the arrival of this answer matters; its content is not looked at.
    Bytes identity;
    if (!MonitorAnswer(app, kCapi20Ind, options, &identity)) {
        return 1;
    }
    // The value is a structure of 2 bytes holding the word 1.
    if (const DWORD put = PutMonitor(app, kCapi20Resp, 1, kSetMonitor, {2, 1, 0})) {
        return Fail("the monitor", put);
    }
    Bytes answer;
    if (!MonitorAnswer(app, kCapi20Conf, options, &answer)) {
        return 1;
    }
    // The result is the word at offset 3, so the answer needs at least 5 bytes; 0 means accepted.
    if (answer.size() < 5 || zeq::ReadLe16(&answer[3]) != 0) {
        std::fprintf(stderr, "zeqcapitest: the controller did not take the monitor\n");
        return 1;
    }
    std::printf("monitoring\n");
    // Output to a pipe or file is buffered in full, so without the flush a program waiting for
    // this line would not see it while the monitor runs.
    std::fflush(stdout);
    // One end for the whole run, however many traces come. With the default --hold 0 it is the
    // present moment.
    const Clock::time_point end = After(options.holdSeconds);
    Bytes trace;
    while (NextMonitor(app, kCapi20Ind, end, &trace) == Got::kMessage) {
        // Byte 12 holds the count of digits and the number starts at 13, so 14 bytes are the least
        // that can carry a digit.
        if (trace.size() < 14 || zeq::ReadLe16(&trace[0]) != kTrace) {
            continue;
        }
        // The count is limited to the bytes present: a trace of 20 bytes with a count of 10 yields
        // 7. strnlen then cuts the number at a zero byte, if one comes earlier.
        const size_t digits = std::min<size_t>(trace[12], trace.size() - 13);
        const std::string number(reinterpret_cast<const char*>(&trace[13]), strnlen(reinterpret_cast<const char*>(&trace[13]), digits));
        std::printf("blocked: list %u%s, application %u, CIP %u, number %s\n", zeq::ReadLe16(&trace[2]),
                    zeq::ReadLe16(&trace[4]) != 0 ? " (P2)" : "", zeq::ReadLe16(&trace[6]),
                    zeq::ReadLe16(&trace[8]), number.c_str());
        std::fflush(stdout);
    }
    return 0;
}

// One connection's B3 data: the file going out within the window, what comes written out.
class Transfer {
public:
    // The whole file is read into memory at the start, and Send takes its blocks straight from
    // there. Without --send the buffer stays empty and AllPut holds from the beginning.
    bool Open(const Options& options) {
        if (!options.sendFile.empty()) {
            std::ifstream file(options.sendFile, std::ios::binary);
            if (!file) {
                std::fprintf(stderr, "zeqcapitest: cannot read %s\n", options.sendFile.c_str());
                return false;
            }
            m_send.assign(std::istreambuf_iterator<char>(file), {});
        }
        if (!options.receiveFile.empty()) {
            m_receive = std::fopen(options.receiveFile.c_str(), "wbx");
            if (m_receive == nullptr) {
                std::fprintf(stderr, "zeqcapitest: cannot create %s (it must not exist)\n",
                             options.receiveFile.c_str());
                return false;
            }
        }
        return true;
    }
    ~Transfer() {
        if (m_receive != nullptr) {
            std::fclose(m_receive);
        }
    }
    // Puts blocks while the window has room.
    void Send(Application& app, uint32_t ncci) {
        // Called after each message while the connection is up, this refills the window as
        // confirmations free it.
        while (m_sent < m_send.size() && m_outstanding < kWindow) {
            // The last block takes what is left: 5000 bytes go out as 2048, 2048 and 904.
            const size_t size = std::min<size_t>(kBlock, m_send.size() - m_sent);
            // The message has only 32 bits for the data's address, so a handle stands in for the
            // pointer. It is needed just for the put and is released afterwards, whether the put
            // succeeded or not.
            const uint32_t data = zeq::RegisterAddress(m_send.data() + m_sent);
            uint16_t handle = 0;
            // Finds the lowest free handle: with handles 0, 1 and 3 busy it stops at 2. The window
            // test above guarantees a free one among the 7, so the search stays below kWindow.
            while ((m_busy >> handle & 1u) != 0) {
                ++handle;
            }
            const DWORD info = app.Put(kCapi20DataB3, kCapi20Req, handle, ncci, [&](CapiMessageState& s) {
                s.data = data;
                s.dataLength = static_cast<uint16_t>(size);
                s.dataHandle = handle;
            });
            zeq::ReleaseHandle(data);
            if (info != 0) {
                return;  // the queue is full: sent again after the next message
            }
            // The books change only after a successful put. A refused block therefore keeps its
            // place in the file and goes out again on a later call.
            m_sent += size;
            m_sizes[handle] = size;
            m_busy |= 1u << handle;
            ++m_outstanding;
        }
    }
    // A DATA_B3 message: FALSE when a block was refused.
    bool On(Application& app, const CapiMessageState& m) {
        if (m.subcommand == kCapi20Conf) {
            // The range test comes first, as it keeps the shift and the index into m_sizes within
            // bounds. The busy bit turns away a second confirmation of the same block, which would
            // otherwise make m_outstanding too small.
            if (m.dataHandle >= kWindow || (m_busy >> m.dataHandle & 1u) == 0) {
                return true;  // not a block of ours
            }
            // The slot is freed before the result is looked at, so a refused block leaves the
            // window too. AllConfirmed can hold despite a refusal, which is why RunCall keeps
            // blockRefused.
            m_busy &= ~(1u << m.dataHandle);
            --m_outstanding;
            if (m.info != 0) {
                Fail("a block was refused", m.info);
                return false;
            }
            ++m_blocksConfirmed;
            m_confirmed += m_sizes[m.dataHandle];
            return true;
        }
        const auto* data = static_cast<const uint8_t*>(zeq::ResolveHandle(m.data));
        if (data != nullptr && m_receive != nullptr) {
            std::fwrite(data, 1, m.dataLength, m_receive);
        }
        // Counts even without a --receive file, since --expect depends on it. Data whose handle
        // does not resolve is not counted, but it is still answered below.
        m_received += data != nullptr ? m.dataLength : 0;
        const uint16_t handle = m.dataHandle;
        // The response returns the indication's DataHandle and so gives the controller its window
        // slot back. Without it the incoming data would stall once the window is full.
        app.Put(kCapi20DataB3, kCapi20Resp, m.messageNumber, m.address,
                [handle](CapiMessageState& s) { s.dataHandle = handle; });
        return true;
    }
    bool AllPut() const { return m_sent == m_send.size(); }
    bool AllConfirmed() const { return AllPut() && m_outstanding == 0; }
    uint64_t Received() const { return m_received; }
    // Only what the controller confirmed counts as sent.
    void Report() const {
        std::printf("sent %llu bytes (%u blocks confirmed), received %llu bytes\n",
                    static_cast<unsigned long long>(m_confirmed), m_blocksConfirmed,
                    static_cast<unsigned long long>(m_received));
    }

private:
    Bytes m_send;
    size_t m_sent = 0;
    // Equals the number of bits set in m_busy; both change together.
    unsigned m_outstanding = 0;
    unsigned m_blocksConfirmed = 0;
    uint64_t m_confirmed = 0;
    std::array<size_t, kWindow> m_sizes{};  // by DataHandle: the bytes of its block
    uint64_t m_received = 0;
    uint32_t m_busy = 0;  // bit n: DataHandle n unconfirmed
    FILE* m_receive = nullptr;
};

// Answers every indication the call does not follow itself.
void AnswerOther(Application& app, const CapiMessageState& m) {
    // Confirmations need no reply. An indication does, because the controller may hold back
    // further messages of the connection until the response arrives.
    if (m.subcommand == kCapi20Ind) {
        app.Put(m.command, kCapi20Resp, m.messageNumber, m.address, [](CapiMessageState&) {});
    }
}

// The B protocols of a CONNECT_REQ or CONNECT_RESP, with a fax's B1 and B3 configurations.
class Protocols {
public:
    // Outside a fax both configurations stay empty, and Set passes null for them.
    explicit Protocols(const Options& o) : m_options(o) {
        if (!o.Fax()) {
            return;
        }
        if (o.rate != 0) {
            // A structure of 4 bytes: the rate as a word, then a word left at 0. 9600 is 0x2580
            // and gives 04 80 25 00 00.
            m_b1 = {4, 0, 0, 0, 0};
            zeq::WriteLe16(&m_b1[1], o.rate);
        }
        Bytes b3(4);
        zeq::WriteLe16(&b3[0], o.fine ? 1 : 0);  // options: fine resolution; format 0 (SFF)
        for (const std::string* text : {&o.stationId, &o.headLine}) {
            // Parse limits the texts to 20 and 60 characters, so one length byte will do. An empty
            // text still contributes its zero length, which keeps the head line in its place.
            b3.push_back(static_cast<uint8_t>(text->size()));
            b3.insert(b3.end(), text->begin(), text->end());
        }
        // The body has at most 4 + 21 + 61 = 86 bytes, so this is the short form. Without any
        // options it is 06 and six zero bytes.
        m_b3 = Structure(b3);
    }
    void Set(CapiMessageState& s) const {
        s.b1Protocol = m_options.b1;
        s.b2Protocol = m_options.b2;
        s.b3Protocol = m_options.b3;
        // The state receives pointers into this object, so the object must outlive the put and its
        // buffers must not change in between.
        s.b1Configuration = m_b1.empty() ? nullptr : m_b1.data();
        s.b3Configuration = m_b3.empty() ? nullptr : m_b3.data();
    }
    // The NCPI of the fax's CONNECT_B3_REQ: protocol 5 asks to be polled by option bit 1.
    const uint8_t* Ncpi() {
        if (m_options.b3 != 5) {
            return nullptr;
        }
        // Two bytes of option word behind their length: 02 02 00 when polling, 02 00 00 otherwise.
        // It is kept in a member because the returned pointer is used after this method ends.
        m_ncpi = {2, static_cast<uint8_t>(m_options.poll ? 2 : 0), 0};
        return m_ncpi.data();
    }

private:
    const Options& m_options;
    Bytes m_b1, m_b3, m_ncpi;
};

// The fax NCPI of a DISCONNECT_B3_IND: rate, options, data format, pages, the remote station.
void PrintFaxEnd(const CapiMessageState& m) {
    uint32_t length = 0;
    const uint8_t* ncpi = Capi20_StructBody(m.ncpi, &length);
    std::printf("fax ended: reason 0x%04X", m.reasonB3);
    // Four words and the length byte of the station identifier make 9 bytes. With a shorter NCPI
    // only the reason is printed.
    if (length >= 9) {
        // Limited to what the NCPI holds: with 15 bytes in all and a stated length of 20, 6
        // characters are printed. The identifier has no terminator, hence the explicit precision.
        const uint32_t idLength = std::min<uint32_t>(ncpi[8], length - 9);
        std::printf(", rate %u, options 0x%04X, format %u, pages %u, remote station \"%.*s\"",
                    zeq::ReadLe16(ncpi), zeq::ReadLe16(ncpi + 2), zeq::ReadLe16(ncpi + 4),
                    zeq::ReadLe16(ncpi + 6), static_cast<int>(idLength), reinterpret_cast<const char*>(ncpi + 9));
    }
    std::printf("\n");
    std::fflush(stdout);
}

// The DTMF request of dtmf-send or dtmf-listen once the B3 connection is up.
DWORD PutDtmf(Application& app, const Options& options, uint32_t ncci) {
    const bool send = options.command == "dtmf-send";
    // Function, tone and gap as three words, then the digits with their length byte. Sending "12"
    // without --tone gives 03 00 00 00 00 00 02 31 32 00, to which Structure adds the length 0A.
    // Listening leaves the digits empty; 255 digits make 263 bytes and need the long form.
    Bytes parameter(6);
    zeq::WriteLe16(&parameter[0], send ? kDtmfSend : kDtmfListen);
    zeq::WriteLe16(&parameter[2], static_cast<uint16_t>(options.toneMs));
    zeq::WriteLe16(&parameter[4], static_cast<uint16_t>(options.toneMs));
    parameter.push_back(static_cast<uint8_t>(options.digits.size()));
    parameter.insert(parameter.end(), options.digits.begin(), options.digits.end());
    parameter.push_back(0);  // DTMF characteristics
    const Bytes structure = Structure(parameter);
    return app.Put(kCapi20Facility, kCapi20Req, 3, ncci, [&](CapiMessageState& s) {
        s.facilitySelector = kSelectorDtmf;
        s.facilityRequestParameter = structure.data();
    });
}

// A DTMF FACILITY message: the CONF's result (false when refused), each digit of an IND printed.
bool OnDtmf(Application& app, const CapiMessageState& m) {
    uint32_t length = 0;
    if (m.subcommand == kCapi20Conf) {
        const uint8_t* p = Capi20_StructBody(m.facilityConfirmationParameter, &length);
        // There are two levels of result: m.info for the message and this word for the DTMF
        // request itself. Both must be 0 for success; a parameter too short to hold the word
        // counts as 0.
        const unsigned dtmfInfo = length >= 2 ? zeq::ReadLe16(p) : 0;
        std::printf("DTMF request: info 0x%04X, DTMF information %u\n", m.info, dtmfInfo);
        std::fflush(stdout);
        return m.info == 0 && dtmfInfo == 0;
    }
    const uint8_t* digits = Capi20_StructBody(m.facilityIndicationParameter, &length);
    // One indication may bring several digits, one per byte.
    for (uint32_t i = 0; i < length; ++i) {
        std::printf("DTMF: %c\n", digits[i]);
    }
    std::fflush(stdout);
    app.Put(kCapi20Facility, kCapi20Resp, m.messageNumber, m.address,
            [](CapiMessageState& s) { s.facilitySelector = kSelectorDtmf; });
    return true;
}

// The call's life once it was offered or asked for: the B3 connection, its data, the end.
int RunCall(Application& app, const Options& options, Protocols& protocols, uint32_t plci, bool caller) {
    // Declared here so that each way out of the function closes the receive file.
    Transfer transfer;
    if (!transfer.Open(options)) {
        return 1;
    }
    const bool dtmf = options.command == "dtmf-send" || options.command == "dtmf-listen";
    uint32_t ncci = 0;
    bool b3Up = false, ended = false;
    // For the DTMF commands dtmfOk starts false: without a positive confirmation of the request
    // the command fails, even if the call itself went well.
    bool b3EndAsked = false, faxEnded = false, dtmfOk = !dtmf, blockRefused = false;
    uint16_t faxReason = 0xFFFF;
    // The maximum means that no hang-up is planned; std::min below then leaves the deadline in
    // charge.
    Clock::time_point hangUp = Clock::time_point::max();
    Clock::time_point deadline = After(options.waitSeconds);
    while (!ended) {
        CapiMessageState m;
        if (!app.Next(&m, std::min(deadline, hangUp))) {
            // Next returns false both when the planned hang-up is due and when the far end stays
            // silent; the clock tells the two apart.
            if (Clock::now() >= hangUp) {
                app.Put(kCapi20Disconnect, kCapi20Req, 2, plci, [](CapiMessageState&) {});
                // Put back to the maximum, or the next round would end up here again at once. The
                // loop then waits under a fresh deadline for the indication that the call has
                // ended.
                hangUp = Clock::time_point::max();
                deadline = After(options.waitSeconds);
                continue;
            }
            std::fprintf(stderr, "zeqcapitest: the far end did not answer within %u s\n",
                         options.waitSeconds);
            return 1;
        }
        // Each message starts the wait anew. The hold time is added so that a quiet hold does not
        // count as silence: --wait 10 with --hold 30 allows 40 seconds.
        deadline = After(options.waitSeconds + options.holdSeconds);
        // Command and subcommand in one number for the switch: DATA_B3 is 0x86 and an indication
        // 0x82, which makes 0x8682.
        const uint32_t kind = m.command << 8 | m.subcommand;
        switch (kind) {
            case kCapi20ConnectActive << 8 | kCapi20Ind:
                app.Put(kCapi20ConnectActive, kCapi20Resp, m.messageNumber, m.address,
                        [](CapiMessageState&) {});
                // Only the calling side opens the B3 connection. The called side waits for the
                // CONNECT_B3 indication and takes its NCCI from there.
                if (caller) {
                    app.Put(kCapi20ConnectB3, kCapi20Req, 1, plci,
                            [&](CapiMessageState& s) { s.ncpi = protocols.Ncpi(); });
                }
                break;
            case kCapi20ConnectB3 << 8 | kCapi20Conf:
                if (m.info != 0) {
                    return Fail("the B3 connection", m.info);
                }
                ncci = m.address;
                break;
            case kCapi20ConnectB3 << 8 | kCapi20Ind:
                ncci = m.address;
                app.Put(kCapi20ConnectB3, kCapi20Resp, m.messageNumber, m.address,
                        [](CapiMessageState& s) { s.reject = 0; });
                break;
            case kCapi20ConnectB3Active << 8 | kCapi20Ind:
                app.Put(kCapi20ConnectB3Active, kCapi20Resp, m.messageNumber, m.address,
                        [](CapiMessageState&) {});
                // Data may flow only from this point; the NCCI known since CONNECT_B3 is not
                // enough. Send below depends on this flag.
                b3Up = true;
                std::printf("B3 connection 0x%08X up\n", ncci);
                std::fflush(stdout);
                if (dtmf) {
                    PutDtmf(app, options, ncci);
                }
                break;
            case kCapi20Facility << 8 | kCapi20Conf:
            case kCapi20Facility << 8 | kCapi20Ind:
                // Other facility selectors get a plain response and do not touch dtmfOk, which
                // follows only the confirmation of the DTMF request.
                if (m.facilitySelector != kSelectorDtmf) {
                    AnswerOther(app, m);
                } else if (!OnDtmf(app, m) && m.subcommand == kCapi20Conf) {
                    dtmfOk = false;
                } else if (m.subcommand == kCapi20Conf) {
                    dtmfOk = true;
                }
                break;
            case kCapi20DataB3 << 8 | kCapi20Conf:
            case kCapi20DataB3 << 8 | kCapi20Ind:
                if (!transfer.On(app, m)) {
                    // Outside a fax a refused block ends the command at once. A fax goes on to its
                    // DISCONNECT_B3 indication, whose reason and NCPI are still to be printed.
                    if (!options.Fax()) {
                        return 1;
                    }
                    blockRefused = true;  // the fax's end tells why
                }
                break;
            case kCapi20DisconnectB3 << 8 | kCapi20Ind:
                app.Put(kCapi20DisconnectB3, kCapi20Resp, m.messageNumber, m.address,
                        [](CapiMessageState&) {});
                // Stops Send, since the NCCI is no longer valid. Outside a fax the loop then goes
                // on to the end of the call itself.
                b3Up = false;
                if (options.Fax()) {
                    PrintFaxEnd(m);
                    faxEnded = true;
                    faxReason = m.reasonB3;
                    hangUp = Clock::now();  // the fax is over: the call ends
                }
                break;
            case kCapi20Disconnect << 8 | kCapi20Ind:
                app.Put(kCapi20Disconnect, kCapi20Resp, m.messageNumber, m.address,
                        [](CapiMessageState&) {});
                std::printf("call ended, reason 0x%04X\n", m.reason);
                ended = true;
                break;
            default:
                AnswerOther(app, m);
                break;
        }
        // Runs after every message, because a confirmation may have freed the window and a full
        // queue may have room again.
        if (b3Up) {
            transfer.Send(app, ncci);
            if (options.Fax()) {
                // A sender's document ends with its B3 connection once every block is handed over:
                // the blocks are confirmed as the fax takes them.
                if (options.command == "fax-send" && transfer.AllPut() && !b3EndAsked) {
                    app.Put(kCapi20DisconnectB3, kCapi20Req, 2, ncci, [](CapiMessageState&) {});
                    // Keeps the request from being put again with each message that follows.
                    b3EndAsked = true;
                }
            } else if (caller && transfer.AllConfirmed() && transfer.Received() >= options.expectBytes &&
                       hangUp == Clock::time_point::max()) {
                // Planned only while no hang-up is pending, so later messages do not push the end
                // of the hold further away. A listening side without a fax never gets here and
                // leaves the end to the caller.
                hangUp = After(options.holdSeconds);
            }
        }
    }
    transfer.Report();
    if (options.Fax()) {
        // A fax needs all of these: its B3 connection ended with reason 0, each block was
        // confirmed and none was refused. AllConfirmed alone would not show a refusal.
        return faxEnded && faxReason == 0 && transfer.AllConfirmed() && !blockRefused ? 0 : 1;
    }
    return transfer.AllConfirmed() && dtmfOk ? 0 : 1;
}


int Call(Application& app, const Options& options) {
    // Lives until RunCall returns, because the NCPI is built from it only when the call becomes
    // active.
    Protocols protocols(options);
    // Length, then the byte 0x80 for an unknown type of number and numbering plan, then the
    // digits: "123" becomes 04 80 31 32 33.
    Bytes called = {static_cast<uint8_t>(options.number.size() + 1), 0x80};
    called.insert(called.end(), options.number.begin(), options.number.end());
    const DWORD put = app.Put(kCapi20Connect, kCapi20Req, 1, 1, [&](CapiMessageState& s) {
        s.cipValue = options.Fax() ? 17 : 2;  // group 3 fax, or unrestricted digital information
        s.calledPartyNumber = called.data();
        protocols.Set(s);
    });
    if (put != 0) {
        return Fail("the call", put);
    }
    CapiMessageState m;
    while (app.Next(&m, After(options.waitSeconds))) {
        if (m.command == kCapi20Connect && m.subcommand == kCapi20Conf) {
            if (m.info != 0) {
                return Fail("the controller refused the call", m.info);
            }
            std::printf("calling %s: PLCI 0x%04X\n", options.number.c_str(), m.address);
            // The confirmation's address is the new PLCI, by which the rest of the call is
            // addressed.
            return RunCall(app, options, protocols, m.address, true);
        }
        AnswerOther(app, m);
    }
    std::fprintf(stderr, "zeqcapitest: the controller did not confirm the call within %u s\n",
                 options.waitSeconds);
    return 1;
}

int Listen(Application& app, const Options& options) {
    Protocols protocols(options);
    const DWORD put = app.Put(kCapi20Listen, kCapi20Req, 1, 1, [](CapiMessageState& s) {
        // Bit n admits calls with CIP value n, and bit 0 admits any. The mask sets bits 0 to 9 and
        // 16 to 28.
        s.cipMask = 0x1FFF03FF;
    });
    if (put != 0) {
        return Fail("the listen", put);
    }
    // A single limit for the confirmation and the first call together: --wait plus --hold.
    const Clock::time_point deadline = After(options.waitSeconds + options.holdSeconds);
    CapiMessageState m;
    while (app.Next(&m, deadline)) {
        if (m.command == kCapi20Listen && m.subcommand == kCapi20Conf) {
            if (m.info != 0) {
                return Fail("the controller refused the listen", m.info);
            }
            std::printf("listening on controller 1\n");
            // Flushed so that a script reading the output can place its call as soon as the listen
            // is confirmed.
            std::fflush(stdout);
        } else if (m.command == kCapi20Connect && m.subcommand == kCapi20Ind) {
            std::printf("call offered: PLCI 0x%04X, CIP %u\n", m.address, m.cipValue);
            // The response accepts the call and settles the B protocols of the called side; they
            // have to suit those of the caller.
            app.Put(kCapi20Connect, kCapi20Resp, m.messageNumber, m.address, [&](CapiMessageState& s) {
                s.reject = 0;
                protocols.Set(s);
            });
            return RunCall(app, options, protocols, m.address, false);
        } else {
            AnswerOther(app, m);
        }
    }
    std::fprintf(stderr, "zeqcapitest: no call came\n");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = Parse(argc, argv);
    if (!options.root.empty()) {
        // Set ahead of the first CAPI or device call, and it replaces a value already in the
        // environment.
        setenv("ZEQ_ROOT", options.root.c_str(), 1);
    }
    if (options.command == "info") {
        return Info();
    }
    if (options.command == "lists-write") {
        return WriteLists(options);
    }
    if (options.command == "lists-read") {
        return ReadLists(options);
    }
    // Only the commands from here on exchange CAPI messages and need a registration. Each return
    // below releases it through the destructor.
    Application app(options);
    if (const DWORD info = app.Register()) {
        return Fail("the registration", info);
    }
    if (options.command == "query") {
        return Query(app, options);
    }
    if (options.command == "monitor") {
        return Monitor(app, options);
    }
    // fax-receive is a listen with fax protocols. What remains, call, fax-send and the two DTMF
    // commands, dials a number.
    return options.command == "listen" || options.command == "fax-receive" ? Listen(app, options)
                                                                          : Call(app, options);
}
