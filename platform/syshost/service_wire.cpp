#include "platform/syshost/service_wire.h"

#include "platform/syshost/payload.h"
#include "platform/syshost/protocol.h"

namespace zeq::syshost {
namespace {

uint32_t* StatusFields(ServiceStatus& s, size_t i) {
    uint32_t* fields[] = {&s.type, &s.state, &s.controlsAccepted, &s.win32ExitCode, &s.specificExitCode,
                          &s.checkPoint, &s.waitHint};
    return fields[i];
}

constexpr size_t kStatusFields = 7;

}  // namespace

std::vector<uint8_t> EncodeServiceStatus(const ServiceStatus& status) {
    ServiceStatus copy = status;
    PayloadWriter out;
    for (size_t i = 0; i < kStatusFields; ++i) {
        out.U32(*StatusFields(copy, i));
    }
    return std::move(out.Out());
}

bool DecodeServiceStatus(std::span<const uint8_t> payload, ServiceStatus& out) {
    PayloadReader in(payload);
    for (size_t i = 0; i < kStatusFields; ++i) {
        in.U32(*StatusFields(out, i));
    }
    return in.AtEnd();
}

std::vector<uint8_t> EncodeServiceConfig(const ServiceConfig& c) {
    PayloadWriter out;
    out.U32(c.type).U32(c.start).U32(c.errorControl);
    for (const std::u16string* text : {&c.name, &c.displayName, &c.imagePath, &c.account}) {
        out.Counted(*text);
    }
    return std::move(out.Out());
}

bool DecodeServiceConfig(std::span<const uint8_t> payload, ServiceConfig& c) {
    PayloadReader in(payload);
    in.U32(c.type);
    in.U32(c.start);
    in.U32(c.errorControl);
    for (std::u16string* text : {&c.name, &c.displayName, &c.imagePath, &c.account}) {
        in.Counted(*text, kMaxServiceText);
    }
    return in.AtEnd();
}

std::vector<uint8_t> EncodeTextList(const std::vector<std::u16string>& texts, const std::u16string* prefix) {
    PayloadWriter out;
    if (prefix != nullptr) {
        out.Counted(*prefix);
    }
    out.U16(static_cast<uint16_t>(texts.size()));
    for (const std::u16string& text : texts) {
        out.Counted(text);
    }
    return std::move(out.Out());
}

bool DecodeTextList(std::span<const uint8_t> payload, std::vector<std::u16string>& out, std::u16string* prefix) {
    PayloadReader in(payload);
    if (prefix != nullptr) {
        in.Counted(*prefix, kMaxServiceText);
    }
    uint16_t count = 0;
    in.U16(count);
    out.clear();
    for (uint16_t i = 0; i < count && in.Ok(); ++i) {
        in.Counted(out.emplace_back(), kMaxServiceText);
    }
    return in.AtEnd();
}

std::vector<uint8_t> EncodeEventReport(const EventReportBody& body) {
    PayloadWriter out;
    out.U16(static_cast<uint16_t>(body.strings.size()));
    for (const std::u16string& text : body.strings) {
        out.Counted(text);
    }
    out.Bytes(body.data);
    return std::move(out.Out());
}

bool DecodeEventReport(std::span<const uint8_t> payload, EventReportBody& out) {
    PayloadReader in(payload);
    uint16_t count = 0;
    in.U16(count);
    out.strings.clear();
    for (uint16_t i = 0; i < count && in.Ok(); ++i) {
        in.Counted(out.strings.emplace_back(), 0xFFFF);
    }
    const std::span<const uint8_t> data = in.Rest();
    out.data.assign(data.begin(), data.end());
    return in.Ok();
}

}  // namespace zeq::syshost
