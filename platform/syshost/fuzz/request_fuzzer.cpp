// The system host's request decoder: every frame a process can send, checked and re-encoded.
#include <cstdlib>

#include "platform/syshost/protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zeq::syshost;
    const std::span<const uint8_t> frame(data, size);
    if (size >= 4 && !RequestLength(frame.first<4>()) && DecodeRequest(frame)) {
        std::abort();  // the length gate and the decoder disagree
    }
    const std::optional<Request> request = DecodeRequest(frame);
    if (!request) {
        return 0;
    }
    if (request->payload.size() > kMaxTransfer || EncodeRequest(*request) !=
                                                      std::vector<uint8_t>(data, data + size)) {
        std::abort();  // a decoded request must be exactly the frame it came from
    }
    return 0;
}
