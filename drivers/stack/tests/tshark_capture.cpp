#include "drivers/stack/tests/tshark_capture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "drivers/stack/tests/scratch_folder.h"
#include "platform/base/byteorder.h"

namespace {

// btsnoop version 1, H4 frames (datalink 1002).
void WriteCapture(const std::string& path, const std::vector<CaptureFrame>& frames) {
    std::ofstream out(path, std::ios::binary);
    uint8_t header[16] = {'b', 't', 's', 'n', 'o', 'o', 'p', 0};
    zeq::WriteBe32(header + 8, 1);
    zeq::WriteBe32(header + 12, 1002);
    out.write(reinterpret_cast<const char*>(header), sizeof(header));
    for (const CaptureFrame& f : frames) {
        uint8_t record[24] = {};
        const auto length = static_cast<uint32_t>(f.Packet.size());
        zeq::WriteBe32(record, length);
        zeq::WriteBe32(record + 4, length);
        zeq::WriteBe32(record + 8, f.Flags);
        zeq::WriteBe32(record + 16, 0x00DCDDB3);  // 1970-01-01 in microseconds since year 0
        zeq::WriteBe32(record + 20, 0x0F2F8000);
        out.write(reinterpret_cast<const char*>(record), sizeof(record));
        out.write(reinterpret_cast<const char*>(f.Packet.data()), static_cast<std::streamsize>(length));
    }
}

std::vector<std::string> Split(const std::string& line, char separator) {
    std::vector<std::string> parts;
    std::stringstream s(line);
    for (std::string part; std::getline(s, part, separator);) {
        parts.push_back(part);
    }
    if (!line.empty() && line.back() == separator) {
        parts.emplace_back();
    }
    return parts;
}

}  // namespace

std::vector<std::vector<std::string>> TsharkFields(const std::vector<CaptureFrame>& frames,
                                                   const std::vector<std::string>& fields,
                                                   bool every) {
    const zeq::stack::test::ScratchFolder folder;
    const std::string capture = folder.Capture("frames");
    WriteCapture(capture, frames);
    return TsharkCaptureFields(capture, fields, every);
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
    char buffer[4096];
    while (std::fgets(buffer, sizeof(buffer), p) != nullptr) {
        std::string line(buffer);
        line.erase(line.find_last_not_of('\n') + 1);
        decoded.push_back(Split(line, '|'));
        decoded.back().resize(fields.size());
    }
    EXPECT_EQ(pclose(p), 0) << command;
    return decoded;
}
