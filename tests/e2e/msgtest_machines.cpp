#include "tests/e2e/msgtest_machines.h"

#include <capiutils.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "drivers/stack/msg/btmsg.h"
#include "drivers/stack/tests/tshark_capture.h"

namespace zeq::e2e::test {

using syshost::test::ProgramOutput;
using syshost::test::RunProgram;

HeldProgram::HeldProgram(const std::string& command, std::filesystem::path output) : m_output(std::move(output)) {
    std::ofstream(m_output).close();  // a log: the owner's only
    std::filesystem::permissions(m_output, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // The shell leaves its process to the program.
    m_process.emplace("/bin/sh", std::vector<std::string>{"-c", "exec " + command + " > '" + m_output.string() + "' 2>&1"});
}

void HeldProgram::Send(const std::string& text) {
    if (m_process) {
        m_process->Write(text);
    }
}

int HeldProgram::Stop(int signal) {
    if (m_process && m_process->Pid() > 0) {
        kill(m_process->Pid(), signal);
    }
    return Close();
}

std::string HeldProgram::Output() const {
    std::ifstream file(m_output);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

bool HeldProgram::Says(const std::string& text, int seconds) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (Output().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

int HeldProgram::End(std::chrono::seconds grace) {
    if (!m_process) {
        return m_status;
    }
    m_process->CloseInput();
    if (!m_process->Ended(grace) && m_process->Pid() > 0) {
        kill(m_process->Pid(), SIGTERM);
    }
    const int status = m_process->Wait(std::chrono::seconds(10));
    m_status = status >= 128 ? -1 : status;
    m_process.reset();
    return m_status;
}

Machine::Machine(std::filesystem::path root, const std::string& adapter, const std::string& setupOptions)
    : m_root(std::move(root)) {
    // btvirt's controllers report their own company identifier, which the driver takes only when
    // told to.
    const std::string accept = adapter.starts_with("h4:") ? " --parameter ManufacturerId=0x05F1" : "";
    const ProgramOutput setup =
        RunProgram(std::string(SETUP_MACHINE) + " '" + m_root.string() + "' '" + BUILD_DIR + "' --btsnoop" + accept + " " + setupOptions);
    if (setup.status != 0) {
        m_why = "setup-machine failed: " + setup.text;
        return;
    }
    StartHost(adapter);
}

void Machine::StartHost(const std::string& adapter) {
    m_host = std::make_unique<syshost::test::HostProcess>(m_root, std::vector<std::string>{},
                                                          std::vector<std::string>{"--adapter", adapter});
    if (!m_host->Running()) {
        m_why = "the system host did not start: " + m_host->Output() + m_host->Trace();
    }
}

int Machine::Stop() { return m_host ? m_host->Stop() : -1; }

void Machine::Restart(const std::string& adapter) {
    Stop();
    m_host.reset();
    StartHost(adapter);
}

long Machine::HostResidentKb() const {
    const std::vector<char> text = ReadFile("/proc/" + std::to_string(m_host ? m_host->Pid() : 0) + "/status");
    std::istringstream status(std::string(text.begin(), text.end()));
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) {
            return std::stol(line.substr(6));
        }
    }
    return 0;
}

std::string Machine::Address(std::string* why) const {
    const ProgramOutput info = RunProgram(std::string(XPLINFO) + " --root '" + m_root.string() + "' --wait 30");
    std::smatch found;
    if (!std::regex_search(info.text, found, std::regex("Bluetooth address ([0-9A-Fa-f:]{17})"))) {
        *why = info.text + HostOutput();
        return "";
    }
    std::string address = found[1];
    for (char& c : address) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return address;
}

std::string Machine::Command(const std::string& program, const std::string& arguments) const {
    return program + " --root '" + m_root.string() + "' --wait 30 " + arguments;
}

ProgramOutput Machine::Run(const std::string& arguments) const { return RunProgram(Command(ZEQMSGTEST, arguments)); }

std::unique_ptr<HeldProgram> Machine::Hold(const std::string& arguments, const std::string& name) const {
    return HoldProgram(ZEQMSGTEST, arguments, name);
}

std::unique_ptr<HeldProgram> Machine::HoldProgram(const std::string& program, const std::string& arguments,
                                                  const std::string& name) const {
    return std::make_unique<HeldProgram>(Command(program, arguments), m_root / (name + ".txt"));
}

size_t Count(const std::string& text, const std::string& pattern) {
    const std::regex expression(pattern);
    return static_cast<size_t>(std::distance(std::sregex_iterator(text.begin(), text.end(), expression),
                                             std::sregex_iterator()));
}

namespace {

constexpr size_t kBtsnoopHeader = 16;
constexpr size_t kBtsnoopRecordHeader = 24;
constexpr uint8_t kH4Event = 0x04;

uint32_t Be32(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) {
        value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
    }
    return value;
}

size_t CountEvents(const std::string& capture, uint8_t code) {
    std::ifstream file(capture, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    size_t count = 0;
    for (size_t at = kBtsnoopHeader; at + kBtsnoopRecordHeader <= bytes.size();) {
        const size_t length = Be32(bytes, at + 4);
        const size_t packet = at + kBtsnoopRecordHeader;
        if (packet + length > bytes.size()) {
            break;  // still being written
        }
        if (length >= 2 && static_cast<uint8_t>(bytes[packet]) == kH4Event &&
            static_cast<uint8_t>(bytes[packet + 1]) == code) {
            ++count;
        }
        at = packet + length;
    }
    return count;
}

// The bytes of a structure (length byte or 0xFF and u16, then the contents); empty for none.
std::vector<uint8_t> StructBytes(const uint8_t* structure) {
    if (structure == nullptr) {
        return {};
    }
    const size_t length = structure[0] == 0xFF ? 3u + (structure[1] | structure[2] << 8) : 1u + structure[0];
    return std::vector<uint8_t>(structure, structure + length);
}

}  // namespace

bool CaptureGetsEvents(const std::string& capture, uint8_t code, size_t count, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (CountEvents(capture, code) < count) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return true;
}

std::vector<std::vector<std::string>> CleanCaptureFields(const std::string& capture,
                                                         const std::vector<std::string>& fields) {
    std::vector<std::string> asked = fields;
    asked.push_back("_ws.malformed");
    std::vector<std::vector<std::string>> frames = TsharkCaptureFields(capture, asked, true);
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].back(), "") << "frame " << i + 1 << " of " << capture << " is malformed";
        frames[i].pop_back();
    }
    EXPECT_FALSE(frames.empty()) << capture;
    return frames;
}

std::string CaptureValues(const std::string& capture, const std::string& field) {
    std::string values;
    for (const auto& frame : CleanCaptureFields(capture, {field})) {
        if (!frame.empty() && !frame[0].empty()) {
            values += frame[0] + ",";
        }
    }
    return values;
}

std::vector<char> ReadFile(const std::filesystem::path& path) {
    // By read(2): a /proc file of a process that ends while it is read fails with ESRCH, which a
    // stream throws; such a file reads as empty.
    std::vector<char> bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return bytes;
    }
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got > 0) {
            bytes.insert(bytes.end(), chunk, chunk + got);
        } else if (got == 0 || errno != EINTR) {
            ::close(fd);
            return got == 0 ? bytes : std::vector<char>{};
        }
    }
}

std::vector<char> WriteRandomFile(const std::filesystem::path& path, size_t count, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<char> bytes(count);
    for (char& byte : bytes) {
        byte = static_cast<char>(random());
    }
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    return bytes;
}

// Every message of the record (what an application got, as it came) decodes in libcapi20 with
// the header, the address word and the named parameters our codec gives; how many there were.
size_t ExpectDecodedAlike(const std::filesystem::path& record) {
    const std::vector<char> all = ReadFile(record);
    size_t count = 0;
    for (size_t at = 0; at + 8 <= all.size(); ++count) {
        std::vector<uint8_t> message(all.begin() + static_cast<ptrdiff_t>(at), all.end());
        const size_t length = message[0] | message[1] << 8;
        if (length < 8 || at + length > all.size()) {
            ADD_FAILURE() << "a message of " << length << " bytes runs past the record at " << at;
            break;
        }
        message.resize(length);
        at += length;
        BtMsgRecord ours;
        if (BtMsg_Decode(&ours, message.data(), static_cast<uint32_t>(length)) != 0) {
            ADD_FAILURE() << "message " << count << " does not decode";
            continue;
        }
        _cmsg theirs{};
        EXPECT_EQ(capi_message2cmsg(&theirs, message.data()), 0u) << "message " << count;
        const std::string name = BtMsg_MessageName(&ours) != nullptr ? BtMsg_MessageName(&ours) : "?";
        SCOPED_TRACE(name + " #" + std::to_string(count));
        EXPECT_EQ(theirs.ApplId, ours.ApplID);
        EXPECT_EQ(theirs.Command, ours.Command);
        EXPECT_EQ(theirs.Subcommand, ours.Subcommand);
        EXPECT_EQ(theirs.Messagenumber, ours.MessageNumber);
        EXPECT_EQ(theirs.adr.adrController, ours.Address);
        const bool conf = ours.Subcommand == BT_CONF;
        switch (ours.Command) {
            case BT_FACILITY:
                EXPECT_EQ(theirs.FacilitySelector, ours.FacilitySelector);
                if (conf) {
                    EXPECT_EQ(theirs.Info, ours.Info);
                    EXPECT_EQ(StructBytes(theirs.FacilityConfirmationParameter), StructBytes(ours.FacilityConfParam));
                } else {
                    EXPECT_EQ(StructBytes(theirs.FacilityIndicationParameter), StructBytes(ours.FacilityIndParam));
                }
                break;
            case BT_DISCONNECT:
                if (!conf) {
                    EXPECT_EQ(theirs.Reason, ours.DisconnectInd.Reason);
                }
                break;
            case BT_DISCONNECT_B3:
                if (!conf) {
                    EXPECT_EQ(theirs.Reason_B3, ours.B3.ReasonB3);
                }
                break;
            case BT_DATA_B3:
                EXPECT_EQ(theirs.DataHandle, ours.DataB3.DataHandle);
                if (!conf) {
                    EXPECT_EQ(theirs.DataLength, ours.DataB3.DataLength);
                    EXPECT_EQ(theirs.Flags, ours.DataB3.Flags);
                }
                break;
            case BT_CONNECT:
                if (!conf) {
                    EXPECT_EQ(theirs.CIPValue, ours.ConnectInd.CIPValue);
                }
                break;
            default:
                break;
        }
        if (conf && ours.Command != BT_MANUFACTURER && ours.Command != BT_FACILITY) {
            EXPECT_EQ(theirs.Info, ours.Info);
        }
    }
    return count;
}

}  // namespace zeq::e2e::test
