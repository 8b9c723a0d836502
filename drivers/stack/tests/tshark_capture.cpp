#include "drivers/stack/tests/tshark_capture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <optional>

#include "drivers/stack/tests/tshark_stream.h"
#include "platform/base/byteorder.h"

namespace {

constexpr uint32_t kBtsnoopH4 = 1002;  // H4 frames with their direction in the record's flags

// The frames of a btsnoop capture of H4 frames; none when the file is of another kind or cut
// short, for tshark itself to read and judge.
std::optional<std::vector<CaptureFrame>> ReadH4Capture(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    uint8_t header[16];
    if (!in.read(reinterpret_cast<char*>(header), sizeof(header)) ||
        std::string(reinterpret_cast<char*>(header), 8) != std::string("btsnoop\0", 8) ||
        zeq::ReadBe32(header + 8) != 1 || zeq::ReadBe32(header + 12) != kBtsnoopH4) {
        return std::nullopt;
    }
    std::vector<CaptureFrame> frames;
    uint8_t record[24];
    while (in.read(reinterpret_cast<char*>(record), sizeof(record))) {
        const uint32_t length = zeq::ReadBe32(record + 4);
        if (length == 0 || length != zeq::ReadBe32(record)) {
            return std::nullopt;
        }
        CaptureFrame frame{zeq::ReadBe32(record + 8), std::vector<uint8_t>(length)};
        if (!in.read(reinterpret_cast<char*>(frame.Packet.data()), length)) {
            return std::nullopt;
        }
        frames.push_back(std::move(frame));
    }
    if (in.gcount() != 0) {
        return std::nullopt;
    }
    return frames;
}

// A tshark of its own, for a capture the running one cannot take or should not share.
std::vector<std::vector<std::string>> TsharkFileFields(const std::string& capture, const std::string& options,
                                                       const std::vector<std::string>& fields, bool every) {
    std::string command = "tshark -r " + capture + " " + options + " -T fields -E separator='|' -E aggregator=',' " +
                          "-E occurrence=" + (every ? "a" : "f");
    for (const std::string& f : fields) {
        command += " -e " + f;
    }
    std::vector<std::vector<std::string>> decoded;
    FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
    if (p == nullptr) {
        ADD_FAILURE() << command;
        return decoded;
    }
    char* line = nullptr;
    size_t size = 0;
    for (ssize_t n; (n = getline(&line, &size, p)) > 0;) {
        decoded.push_back(TsharkRow(std::string(line, static_cast<size_t>(n) - (line[n - 1] == '\n' ? 1 : 0)), fields.size()));
    }
    free(line);
    EXPECT_EQ(pclose(p), 0) << command;
    return decoded;
}

// Fields of protocols above BNEP, whose dissectors keep state (ARP's address table, TCP's
// analysis) for the whole file rather than per interface: a capture asked for them gets a tshark
// of its own, so that no earlier capture's traffic shows in it.
bool AboveBnep(const std::vector<std::string>& fields) {
    for (const std::string& f : fields) {
        const std::string protocol = f.substr(0, f.find('.'));
        for (const char* p : {"btbnep", "eth", "vlan", "arp", "ip", "ipv6", "icmp", "icmpv6", "tcp", "udp"}) {
            if (protocol == p) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

std::vector<std::vector<std::string>> TsharkFields(const std::vector<CaptureFrame>& frames,
                                                   const std::vector<std::string>& fields,
                                                   bool every) {
    return TsharkStream::For("", fields, every).Decode(frames, "the test's frames");
}

std::vector<std::vector<std::string>> TsharkCaptureFields(const std::string& capture,
                                                          const std::vector<std::string>& fields,
                                                          bool every) {
    return TsharkCaptureFields(capture, "", fields, every);
}

std::vector<std::vector<std::string>> TsharkCaptureFields(const std::string& capture,
                                                          const std::string& options,
                                                          const std::vector<std::string>& fields,
                                                          bool every) {
    const std::optional<std::vector<CaptureFrame>> frames = ReadH4Capture(capture);
    if (!frames || AboveBnep(fields)) {
        return TsharkFileFields(capture, options, fields, every);
    }
    return TsharkStream::For(options, fields, every).Decode(*frames, capture);
}

long TsharkFrames(const std::string& capture) {
    const auto rows = TsharkCaptureFields(capture, {"_ws.malformed"});
    for (const std::vector<std::string>& row : rows) {
        if (!row[0].empty()) {
            return -1;
        }
    }
    return static_cast<long>(rows.size());
}

std::string TsharkSummary(const std::string& capture) {
    std::string summary;
    for (const std::vector<std::string>& row : TsharkCaptureFields(capture, {"_ws.col.Protocol", "_ws.col.Info"})) {
        summary += row[0] + " " + row[1] + "\n";
    }
    return summary;
}
