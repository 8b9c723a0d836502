#pragma once
// Machines for the end-to-end tests of the test application: each set up by scripts/setup-machine
// with btsnoop capture on, its system host running the stack on an adapter of the test's radio
// (vradio, or btvirt behind the H4 bridge), and the test application run on it, to its end or
// held until the test closes its standard input.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "drivers/stack/tests/scratch_folder.h"
#include "drivers/stack/tests/two_stacks.h"
#include "platform/base/tests/piped_process.h"
#include "platform/syshost/tests/host_process.h"
#include "platform/syshost/tests/run_program.h"

namespace zeq::e2e::test {

// The test application started with its standard input on a pipe of the test's and its output
// in a file of the owner's only: a --hold ends when the pipe closes. Every wait for its end is
// bounded: one that does not end in time is asked to stop (SIGTERM, so that it writes out what it
// has) and then killed, so a test that fails before it stops its programs still ends.
class HeldProgram {
public:
    HeldProgram(const std::string& command, std::filesystem::path output);
    ~HeldProgram() { End(std::chrono::seconds(10)); }
    HeldProgram(const HeldProgram&) = delete;
    HeldProgram& operator=(const HeldProgram&) = delete;
    std::string Output() const;
    // Whether the output holds the text, waiting up to `seconds` for it.
    bool Says(const std::string& text, int seconds = 60) const;
    // Closes its standard input and waits for it: its exit status, or -1 when it ended by a
    // signal or had to be stopped.
    int Close() { return End(std::chrono::seconds(120)); }
    // Writes the text to its standard input.
    void Send(const std::string& text);
    // Sends it the signal, then closes as Close does.
    int Stop(int signal);

private:
    int End(std::chrono::seconds grace);

    std::filesystem::path m_output;
    std::optional<zeq::test::PipedProcess> m_process;
    int m_status = -1;
};

class Machine {
public:
    // Sets the machine up under `root` (with setup-machine's further options) and starts its
    // system host on the adapter (as `syshost --adapter` takes it); Why() says what failed.
    Machine(std::filesystem::path root, const std::string& adapter, const std::string& setupOptions = "");
    const std::string& Why() const { return m_why; }
    const std::filesystem::path& Root() const { return m_root; }
    std::string Capture() const { return (m_root / "log" / "hci.btsnoop").string(); }
    std::string HostOutput() const { return m_host ? m_host->Output() + m_host->Trace() : ""; }
    // Stops the system host (the adapter goes off the air): its exit status.
    int Stop();
    // Stops the system host and starts it again on the adapter, as after a reboot of the machine;
    // Why() says what failed.
    void Restart(const std::string& adapter);
    // Whether the system host still runs.
    bool HostAlive() const { return m_host && m_host->Alive(); }
    // The system host's resident set in kB (VmRSS), 0 when it cannot be read.
    long HostResidentKb() const;
    // The adapter's address as xplinfo reports it ("00:1b:dc:00:00:02"), or "" and what xplinfo said.
    std::string Address(std::string* why) const;
    // zeqmsgtest on this machine, to its end.
    syshost::test::ProgramOutput Run(const std::string& arguments) const;
    // zeqmsgtest on this machine, held; its output in NAME.txt of the root.
    std::unique_ptr<HeldProgram> Hold(const std::string& arguments, const std::string& name) const;
    // Another test program of the machine's (given by its path, taking --root and --wait), held.
    std::unique_ptr<HeldProgram> HoldProgram(const std::string& program, const std::string& arguments,
                                             const std::string& name) const;

private:
    std::string Command(const std::string& program, const std::string& arguments) const;
    void StartHost(const std::string& adapter);

    std::filesystem::path m_root;
    std::unique_ptr<syshost::test::HostProcess> m_host;
    std::string m_why;
};

// Machines on the radio of the test's parameter (ZEQ_ON_VRADIO_AND_BTVIRT), in a folder of the
// test's own.
class MachinesOnBus : public ::testing::TestWithParam<stack::test::TwoStacksServer> {
protected:
    MachinesOnBus() : m_root(m_folder.Path()), m_bus(GetParam(), (m_root / "vradio.sock").string()) {}

    // A machine's adapter: on vradio with the address given, on btvirt the next one.
    std::string Adapter(const char* address) const {
        return m_bus.OnBtvirt() ? m_bus.Socket() : "sim:" + m_bus.Socket() + ",addr=" + address;
    }

    stack::test::ScratchFolder m_folder;
    const std::filesystem::path m_root;
    stack::test::TwoStacksBus m_bus;
};

// How many matches of the regular expression the text holds.
size_t Count(const std::string& text, const std::string& pattern);

// Whether the capture (btsnoop, H4) holds `count` HCI events of that code, waiting up to
// `seconds` for the machine to write them.
bool CaptureGetsEvents(const std::string& capture, uint8_t code, size_t count, int seconds);

// The decoded fields of a capture that is malformed nowhere (a test failure names the frames
// tshark could not read), per frame; tshark decodes RFCOMM on L2CAP's dynamic channels as
// its preferences say.
std::vector<std::vector<std::string>> CleanCaptureFields(const std::string& capture,
                                                         const std::vector<std::string>& fields);
// Every value of the field in the capture, joined by ','.
std::string CaptureValues(const std::string& capture, const std::string& field);

std::vector<char> ReadFile(const std::filesystem::path& path);
// A file of `count` bytes from a generator seeded with `seed` (the owner's only): its bytes.
std::vector<char> WriteRandomFile(const std::filesystem::path& path, size_t count, uint32_t seed);
// Every message of the record (what an application got, as it came, by --record) decodes in
// libcapi20 with the header, the address word and the named parameters our codec gives; how many
// there were.
size_t ExpectDecodedAlike(const std::filesystem::path& record);

}  // namespace zeq::e2e::test
