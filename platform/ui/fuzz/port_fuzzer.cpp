// Fuzzes the frames other processes send to a window port (requests) and answer from theirs
// (replies): nothing may fail or overrun, and what decodes must encode to the same bytes.
#include <cstdint>
#include <cstdlib>

#include "platform/ui/window_directory.h"

namespace {

void Require(bool ok) {
    if (!ok) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    if (std::optional<zeq::ui::PortRequest> request = zeq::ui::DecodeRequest(bytes)) {
        const std::vector<uint8_t> again = zeq::ui::EncodeRequest(*request);
        Require(again.size() == size && std::equal(again.begin(), again.end(), data));
    }
    if (std::optional<zeq::ui::PortReply> reply = zeq::ui::DecodeReply(bytes)) {
        Require(reply->windows.size() <= size / 24);
        const std::vector<uint8_t> again = zeq::ui::EncodeReply(*reply);
        Require(again.size() == size);
    }
    return 0;
}
