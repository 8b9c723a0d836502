#pragma once
// HCI events written to a btsnoop file in a temporary folder and read back by tshark: the
// independent decoder the client's vocabulary is checked against.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/usb/btsnoop.h"

namespace clientcore_test {

class TsharkEvents {
public:
    TsharkEvents() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "clientcore-XXXXXX").string();
        m_folder = mkdtemp(pattern.data()) != nullptr ? pattern : "";
    }
    ~TsharkEvents() {
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
    TsharkEvents(const TsharkEvents&) = delete;
    TsharkEvents& operator=(const TsharkEvents&) = delete;

    // The events (code, parameters), one frame each; then tshark's values of the fields, one
    // row per frame (an empty text for a field the frame lacks).
    std::vector<std::vector<std::string>> Decode(const std::vector<std::vector<uint8_t>>& events,
                                                 const std::vector<std::string>& fields) {
        const std::filesystem::path file = m_folder / "events.btsnoop";
        {
            std::string error;
            auto capture = zeq::usb::BtsnoopCapture::Create(file, &error);
            EXPECT_NE(capture, nullptr) << error;
            if (capture == nullptr) {
                return {};
            }
            for (const std::vector<uint8_t>& event : events) {
                capture->Write(zeq::usb::H4Type::kEvent, event, true);
            }
        }
        std::string command = "tshark -r '" + file.string() + "' -T fields -E separator='|'";
        for (const std::string& field : fields) {
            command += " -e " + field;
        }
        command += " 2>/dev/null";
        std::vector<std::vector<std::string>> rows;
        FILE* pipe = popen(command.c_str(), "r");
        char line[4096];
        while (pipe != nullptr && std::fgets(line, sizeof(line), pipe) != nullptr) {
            std::string text = line;
            text = text.substr(0, text.find('\n'));
            std::vector<std::string> columns;
            std::istringstream split(text);
            for (std::string column; std::getline(split, column, '|');) {
                columns.push_back(column);
            }
            columns.resize(fields.size());
            rows.push_back(columns);
        }
        EXPECT_TRUE(pipe != nullptr && pclose(pipe) == 0) << "tshark failed";
        return rows;
    }

    // A field's number (the first of a list), 0 when empty.
    static unsigned Number(const std::string& text) {
        return text.empty()
                   ? 0
                   : static_cast<unsigned>(std::stoul(text.substr(0, text.find(',')), nullptr, 0));
    }

private:
    std::filesystem::path m_folder;
};

}  // namespace clientcore_test
