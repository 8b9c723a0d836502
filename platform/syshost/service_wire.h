#pragma once
// The payloads of the service manager's and the event log's requests, as both ends write and
// read them (protocol.h gives the layout). Each reader is a parser of outside input behind the
// request gate: it fails on anything short, long or left over.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zeq::syshost {

// SERVICE_STATUS.
struct ServiceStatus {
    uint32_t type = 0;
    uint32_t state = 0;
    uint32_t controlsAccepted = 0;
    uint32_t win32ExitCode = 0;
    uint32_t specificExitCode = 0;
    uint32_t checkPoint = 0;
    uint32_t waitHint = 0;
};

// The configuration CreateService writes.
struct ServiceConfig {
    uint32_t type = 0;
    uint32_t start = 0;
    uint32_t errorControl = 0;
    std::u16string name;
    std::u16string displayName;
    std::u16string imagePath;
    std::u16string account;
};

// What an event report carries beside its type, category and id.
struct EventReportBody {
    std::vector<std::u16string> strings;
    std::vector<uint8_t> data;
};

std::vector<uint8_t> EncodeServiceStatus(const ServiceStatus& status);
bool DecodeServiceStatus(std::span<const uint8_t> payload, ServiceStatus& out);

std::vector<uint8_t> EncodeServiceConfig(const ServiceConfig& config);
bool DecodeServiceConfig(std::span<const uint8_t> payload, ServiceConfig& out);

// u16 count, then each text counted (arguments, a dispatcher's table). `prefix` (a service's
// name) goes first, counted, when given.
std::vector<uint8_t> EncodeTextList(const std::vector<std::u16string>& texts, const std::u16string* prefix = nullptr);
bool DecodeTextList(std::span<const uint8_t> payload, std::vector<std::u16string>& out, std::u16string* prefix = nullptr);

std::vector<uint8_t> EncodeEventReport(const EventReportBody& body);
bool DecodeEventReport(std::span<const uint8_t> payload, EventReportBody& out);

}  // namespace zeq::syshost
