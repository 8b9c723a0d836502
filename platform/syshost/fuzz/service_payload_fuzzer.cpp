// The payloads of the service manager's and the event log's requests: every reader on any bytes,
// and what a reader accepts read back the same after writing it again.
#include <cstdlib>

#include "platform/syshost/service_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zeq::syshost;
    const std::span<const uint8_t> payload(data, size);
    ServiceConfig config;
    if (DecodeServiceConfig(payload, config) && EncodeServiceConfig(config) != std::vector<uint8_t>(data, data + size)) {
        std::abort();
    }
    std::vector<std::u16string> texts;
    std::u16string name;
    if (DecodeTextList(payload, texts, &name) &&
        EncodeTextList(texts, &name) != std::vector<uint8_t>(data, data + size)) {
        std::abort();
    }
    EventReportBody body;
    if (DecodeEventReport(payload, body) && EncodeEventReport(body) != std::vector<uint8_t>(data, data + size)) {
        std::abort();
    }
    ServiceStatus status;
    DecodeServiceStatus(payload, status);
    return 0;
}
