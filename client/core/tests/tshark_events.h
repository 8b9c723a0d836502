#pragma once
// HCI events decoded by tshark, through the stack tests' capture helper: what the client makes of
// an event's fields is held against an independent decoder.
#include <cstdint>
#include <string>
#include <vector>

#include "drivers/stack/tests/tshark_capture.h"

namespace clientcore_test {

class TsharkEvents {
public:
    // The events (code, parameters), one frame each; then tshark's values of the fields, one
    // row per frame (an empty text for a field the frame lacks).
    std::vector<std::vector<std::string>> Decode(const std::vector<std::vector<uint8_t>>& events,
                                                 const std::vector<std::string>& fields) const {
        std::vector<CaptureFrame> frames;
        for (const std::vector<uint8_t>& event : events) {
            CaptureFrame frame{kBtsnoopReceivedEvent, {0x04}};  // H4 event
            frame.Packet.insert(frame.Packet.end(), event.begin(), event.end());
            frames.push_back(std::move(frame));
        }
        return TsharkFields(frames, fields);
    }

    // A field's number (the first of a list), 0 when empty.
    static unsigned Number(const std::string& text) {
        return text.empty()
                   ? 0
                   : static_cast<unsigned>(std::stoul(text.substr(0, text.find(',')), nullptr, 0));
    }
};

}  // namespace clientcore_test
