#pragma once
// Reading a btsnoop capture back with tshark, the independent decoder the captures must satisfy.
#include <cstdio>
#include <string>

namespace zeq::usb::test {

struct CaptureReading {
    bool ran = false;
    int frames = 0;
    int malformed = 0;
    std::string text;  // one line per frame: the protocols tshark found
};

inline CaptureReading ReadCapture(const std::string& path) {
    CaptureReading r;
    const std::string command =
        "tshark -r '" + path + "' -T fields -e frame.protocols -e _ws.malformed 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return r;
    }
    char line[1024];
    while (std::fgets(line, sizeof(line), pipe) != nullptr) {
        const std::string text = line;
        r.text += text;
        ++r.frames;
        if (text.find("malformed") != std::string::npos || text.find("_ws.malformed") != std::string::npos) {
            ++r.malformed;
        }
    }
    r.ran = pclose(pipe) == 0;
    return r;
}

}  // namespace zeq::usb::test
