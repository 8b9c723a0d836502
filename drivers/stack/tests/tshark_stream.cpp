#include "drivers/stack/tests/tshark_stream.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>

extern char** environ;

namespace {

// A loaded machine can take many seconds to start tshark; this bounds a peer that never answers.
constexpr auto kAnswerBound = std::chrono::seconds(180);

constexpr uint32_t kSectionHeader = 0x0A0D0D0A;
constexpr uint32_t kInterfaceDescription = 1;
constexpr uint32_t kEnhancedPacket = 6;
constexpr uint16_t kLinkH4WithDirection = 201;  // a 4-byte direction word (1: received), then H4

void Put16(std::string& out, uint16_t v) { out.append(reinterpret_cast<const char*>(&v), 2); }
void Put32(std::string& out, uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); }

// A write to a pipe whose reader ended fails with EPIPE instead of ending the test program: the
// thread's SIGPIPE is held while writing, and taken back unseen.
ssize_t WriteWithoutSignal(int fd, const char* data, size_t size) {
    sigset_t pipe;
    sigset_t before;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe, &before);
    const ssize_t n = write(fd, data, size);
    const int error = errno;
    if (n < 0 && error == EPIPE && !wasPending) {
        const timespec none{};
        sigtimedwait(&pipe, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    errno = error;
    return n;
}

}  // namespace

std::vector<std::string> TsharkRow(const std::string& line, size_t fields) {
    std::vector<std::string> row;
    std::stringstream s(line);
    for (std::string part; std::getline(s, part, '|');) {
        row.push_back(part);
    }
    row.resize(fields);
    return row;
}

TsharkStream& TsharkStream::For(const std::string& options, const std::vector<std::string>& fields, bool every) {
    static std::map<std::tuple<std::string, std::vector<std::string>, bool>, std::unique_ptr<TsharkStream>> running;
    std::unique_ptr<TsharkStream>& stream = running[{options, fields, every}];
    if (!stream) {
        stream = std::make_unique<TsharkStream>(options, fields, every);
    }
    return *stream;
}

TsharkStream::TsharkStream(const std::string& options, const std::vector<std::string>& fields, bool every)
    : m_fields(fields.size()) {
    m_arguments = {"tshark", "-l", "-r", "-"};
    std::stringstream words(options);
    for (std::string word; words >> word;) {
        m_arguments.push_back(word);
    }
    for (const char* a : {"-T", "fields", "-E", "separator=|", "-E", "aggregator=,", "-E"}) {
        m_arguments.emplace_back(a);
    }
    m_arguments.push_back(every ? "occurrence=a" : "occurrence=f");
    for (const std::string& f : fields) {
        m_arguments.push_back("-e");
        m_arguments.push_back(f);
    }
}

TsharkStream::~TsharkStream() { Stop(); }

bool TsharkStream::Start() {
    int input[2];
    int output[2];
    if (pipe2(input, O_CLOEXEC) != 0) {
        return false;
    }
    if (pipe2(output, O_CLOEXEC) != 0) {
        close(input[0]);
        close(input[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (std::string& a : m_arguments) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const int spawned = posix_spawnp(&m_pid, "tshark", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
    close(output[1]);
    m_input = input[1];
    m_output = output[0];
    if (spawned != 0) {
        m_pid = -1;
        Stop();
        return false;
    }
    fcntl(m_input, F_SETFL, O_NONBLOCK);
    fcntl(m_output, F_SETFL, O_NONBLOCK);
    m_interfaces = 0;
    m_pending.clear();
    std::string header;
    Put32(header, 0x1A2B3C4D);  // byte order magic: this machine's
    Put16(header, 1);
    Put16(header, 0);
    Put32(header, 0xFFFFFFFF);  // section length unknown
    Put32(header, 0xFFFFFFFF);
    std::vector<std::string> none;
    std::string why;
    return Exchange(Block(kSectionHeader, header), 0, none, why);
}

void TsharkStream::Stop() {
    if (m_input >= 0) {
        close(m_input);
    }
    if (m_output >= 0) {
        close(m_output);
    }
    m_input = m_output = -1;
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    m_pid = -1;
}

std::string TsharkStream::Block(uint32_t type, std::string body) const {
    body.append((4 - body.size() % 4) % 4, '\0');
    const auto length = static_cast<uint32_t>(body.size() + 12);
    std::string block;
    Put32(block, type);
    Put32(block, length);
    block += body;
    Put32(block, length);
    return block;
}

std::string TsharkStream::Interface() const {
    std::string body;
    Put16(body, kLinkH4WithDirection);
    Put16(body, 0);
    Put32(body, 0);  // no snapshot length
    return Block(kInterfaceDescription, body);
}

std::string TsharkStream::Packet(const CaptureFrame& frame) const {
    const bool received = (frame.Flags & 1) != 0;
    std::string data = {0, 0, 0, static_cast<char>(received ? 1 : 0)};
    data.append(frame.Packet.begin(), frame.Packet.end());
    std::string body;
    Put32(body, m_interfaces - 1);
    Put32(body, 0);  // time stamp
    Put32(body, 0);
    Put32(body, static_cast<uint32_t>(data.size()));
    Put32(body, static_cast<uint32_t>(data.size()));
    body += data;
    return Block(kEnhancedPacket, body);
}

// Writes the input while reading tshark's lines (so neither side waits on a full pipe) until
// `lines` whole lines have come.
bool TsharkStream::Exchange(const std::string& input, size_t lines, std::vector<std::string>& out,
                            std::string& why) {
    const auto deadline = std::chrono::steady_clock::now() + kAnswerBound;
    size_t written = 0;
    while (written < input.size() || out.size() < lines) {
        pollfd fds[2] = {{m_output, POLLIN, 0}, {written < input.size() ? m_input : -1, POLLOUT, 0}};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            why = "tshark did not answer within " + std::to_string(kAnswerBound.count()) + " s";
            return false;
        }
        if (poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) {
            why = std::string("poll: ") + std::strerror(errno);
            return false;
        }
        if (fds[1].revents != 0) {
            const ssize_t n = WriteWithoutSignal(m_input, input.data() + written, input.size() - written);
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                why = std::string("tshark stopped reading: ") + std::strerror(errno);
                return false;
            }
            written += n > 0 ? static_cast<size_t>(n) : 0;
        }
        if (fds[0].revents != 0) {
            char buffer[65536];
            const ssize_t n = read(m_output, buffer, sizeof(buffer));
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                why = "tshark ended";
                return false;
            }
            m_pending.append(buffer, n > 0 ? static_cast<size_t>(n) : 0);
            for (size_t end; (end = m_pending.find('\n')) != std::string::npos;) {
                out.push_back(m_pending.substr(0, end));
                m_pending.erase(0, end + 1);
            }
        }
    }
    return true;
}

TsharkStream::Rows TsharkStream::Decode(const std::vector<CaptureFrame>& frames, const std::string& capture) {
    Rows decoded;
    if (m_pid < 0 && !Start()) {
        ADD_FAILURE() << "tshark could not be started for " << capture;
        Stop();
        return decoded;
    }
    ++m_interfaces;
    std::string input = Interface();
    for (const CaptureFrame& f : frames) {
        input += Packet(f);
    }
    std::vector<std::string> lines;
    std::string why;
    if (!Exchange(input, frames.size(), lines, why)) {
        ADD_FAILURE() << why << ", reading " << capture;
        Stop();
    }
    for (const std::string& line : lines) {
        decoded.push_back(TsharkRow(line, m_fields));
    }
    return decoded;
}
