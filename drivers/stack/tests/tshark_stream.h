#pragma once
// One tshark kept running for the test program's run per set of options and fields: tshark's
// start-up (loading and registering every dissector) costs far more processor time than decoding a
// test's capture, so each capture goes to the running tshark as one more interface of a pcapng
// stream on its standard input, and tshark answers one line of fields per frame. The Bluetooth
// dissectors keep their connection state per interface, so captures do not see each other.
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "drivers/stack/tests/tshark_capture.h"

// A line of tshark's fields (separated by '|') as one text per field, "" for those it lacks.
std::vector<std::string> TsharkRow(const std::string& line, size_t fields);

class TsharkStream {
public:
    using Rows = std::vector<std::vector<std::string>>;

    // The running tshark for these options (whitespace-separated, no quoting) and fields, started
    // on first use; `every` gives all occurrences of a field joined by ',', else the first.
    static TsharkStream& For(const std::string& options, const std::vector<std::string>& fields, bool every);

    TsharkStream(const std::string& options, const std::vector<std::string>& fields, bool every);
    ~TsharkStream();
    TsharkStream(const TsharkStream&) = delete;
    TsharkStream& operator=(const TsharkStream&) = delete;

    // The frames (H4 packets with their direction) as one more interface: one row per frame, each
    // with one text per field. A test failure naming `capture` when tshark does not answer every
    // frame within a generous bound or has ended; tshark is then started anew for the next call.
    Rows Decode(const std::vector<CaptureFrame>& frames, const std::string& capture);

private:
    bool Start();
    void Stop();
    std::string Block(uint32_t type, std::string body) const;
    std::string Interface() const;
    std::string Packet(const CaptureFrame& frame) const;
    bool Exchange(const std::string& input, size_t lines, std::vector<std::string>& out, std::string& why);

    std::vector<std::string> m_arguments;
    size_t m_fields;
    pid_t m_pid = -1;
    int m_input = -1;
    int m_output = -1;
    uint32_t m_interfaces = 0;
    std::string m_pending;  // output read past the last whole line
};
