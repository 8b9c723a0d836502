// The access point's management and its controller query.
#include "sim/accesspoint/access_point.h"

#include <algorithm>
#include <utility>

#include "drivers/stack/hm/maker_ids.h"
#include "platform/base/byteorder.h"

namespace zeq::accesspoint {
namespace {

constexpr uint8_t kMgmtCommand = 0x20, kManufacturer = 0xFF;
constexpr uint8_t kReq = 0x80, kConf = 0x81, kInd = 0x82, kResp = 0x83;
constexpr uint16_t kRegister = 0, kRelease = 1, kProfile = 2, kManufacturerText = 3, kVersion = 4,
                   kSerial = 5, kAnswered = 7, kProfileStatus = 0x80;
constexpr uint16_t kInfoIllegalAppl = 0x1101, kInfoIllegalController = 0x2002;
constexpr uint32_t kQueryFunction = 9;
constexpr size_t kMinimum = 12, kLargest = 2048;
constexpr size_t kCapiProfileBytes = 64;

// CAPI 2.0 profile bits: B1 64k HDLC, transparent, fax G3; B2 X.75, transparent, fax; B3
// transparent, T.90, fax G3 and its extension.
constexpr uint32_t kB1 = 1u << 0 | 1u << 1, kB2 = 1u << 0 | 1u << 1, kB3 = 1u << 0 | 1u << 1;
constexpr uint32_t kFaxB1 = 1u << 4, kFaxB2 = 1u << 4, kFaxB3 = 0x30;
constexpr uint32_t kDtmfOption = 1u << 3;
constexpr uint16_t kBChannels = 2;

void Append(Bytes& out, const Bytes& more) {
    out.insert(out.end(), more.begin(), more.end());
}

Bytes Le16(uint16_t value) {
    return Bytes{static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
}

Bytes Le32(uint32_t value) {
    Bytes b(4);
    zeq::WriteLe32(b.data(), value);
    return b;
}

Bytes Counted(const std::string& text) {
    Bytes b{static_cast<uint8_t>(std::min<size_t>(text.size(), 254))};
    b.insert(b.end(), text.begin(), text.begin() + b[0]);
    return b;
}

uint32_t ControllerOf(const uint8_t* m, size_t size) {
    // The parameter structure of functions 2 to 5: one u32.
    return size >= 18 && m[13] >= 4 ? zeq::ReadLe32(m + 14) : 0;
}

}  // namespace

AccessPoint::AccessPoint(Options options) : m_options(std::move(options)) {
    m_options.controllers = std::clamp<uint32_t>(m_options.controllers, 1, 2);
}

Refusal AccessPoint::Receive(const uint8_t* payload, size_t size) {
    if (size < kMinimum || size > kLargest + 4096 || zeq::ReadLe16(payload) < kMinimum ||
        zeq::ReadLe16(payload) > size) {
        ++m_dropped;
        return Refusal::kMalformed;
    }
    switch (payload[4]) {
        case kMgmtCommand:
            OnManagement(payload, zeq::ReadLe16(payload));
            return Refusal::kNone;
        case kManufacturer:
            OnManufacturer(payload, zeq::ReadLe16(payload));
            return Refusal::kNone;
        default:
            if (Capi20_FormatList(payload[5], payload[4]) == nullptr) {
                ++m_dropped;
                return Refusal::kUnknownCommand;
            }
            OnCapi(payload, size);
            return Refusal::kNone;
    }
}

std::deque<Bytes> AccessPoint::TakeOutput() {
    return std::exchange(m_output, {});
}

void AccessPoint::Send(Bytes message) {
    zeq::WriteLe16(message.data(), static_cast<uint16_t>(message.size()));
    m_output.push_back(std::move(message));
}

void AccessPoint::Confirm(const uint8_t* request, uint16_t applId, uint16_t info,
                          const Bytes& results) {
    Bytes m(18, 0);
    zeq::WriteLe16(&m[2], applId);
    m[4] = kMgmtCommand;
    m[5] = kConf;
    std::copy(request + 6, request + 8, &m[6]);  // the message number
    zeq::WriteLe16(&m[10], 1);
    const size_t parameters = std::min<size_t>(2 + results.size(), 251);
    m[12] = static_cast<uint8_t>(3 + parameters);
    std::copy(request + 11, request + 13, &m[13]);  // the function
    m[15] = static_cast<uint8_t>(parameters);
    zeq::WriteLe16(&m[16], info);
    Append(m, results);
    Send(std::move(m));
}

Bytes AccessPoint::Profile(uint32_t controller) const {
    Bytes profile(kCapiProfileBytes, 0);
    zeq::WriteLe16(&profile[0], static_cast<uint16_t>(m_options.controllers));
    zeq::WriteLe16(&profile[2], kBChannels);
    zeq::WriteLe32(&profile[4], m_options.dtmf ? kDtmfOption : 0);
    zeq::WriteLe32(&profile[8], kB1 | (m_options.fax ? kFaxB1 : 0));
    zeq::WriteLe32(&profile[12], kB2 | (m_options.fax ? kFaxB2 : 0));
    zeq::WriteLe32(&profile[16], kB3 | (m_options.fax ? kFaxB3 : 0));
    profile[63] = static_cast<uint8_t>(controller);
    return profile;
}

void AccessPoint::OnManagement(const uint8_t* m, size_t size) {
    if (size < 14 || m[5] == kConf || m[5] == kInd || m[10] + 11u > size) {
        ++m_dropped;
        return;
    }
    const uint16_t function = zeq::ReadLe16(m + 11);
    if (m[5] == kResp) {
        m_function7Answers += function == kAnswered ? 1 : 0;
        return;
    }
    const uint32_t controller = ControllerOf(m, size);
    const bool known = controller >= 1 && controller <= m_options.controllers;
    switch (function) {
        case kRegister: {
            if (size < 20 || m[13] < 6) {
                Confirm(m, 0xFFFF, kInfoIllegalAppl, {});
                return;
            }
            const uint16_t applId = m_nextApplId++;
            m_applications[applId] = {zeq::ReadLe16(m + 16), zeq::ReadLe16(m + 18)};
            Confirm(m, applId, 0, {});
            return;
        }
        case kRelease: {
            const uint16_t applId = zeq::ReadLe16(m + 2);
            Confirm(m, applId, m_applications.erase(applId) != 0 ? 0 : kInfoIllegalAppl, {});
            return;
        }
        case kProfile:
            if (controller == 0) {
                Bytes count{0};
                Append(count, Le16(static_cast<uint16_t>(m_options.controllers)));
                Confirm(m, 0xFFFF, 0, count);
            } else if (known) {
                Bytes profile = Profile(controller);
                profile.insert(profile.begin(), static_cast<uint8_t>(profile.size()));
                Confirm(m, 0xFFFF, 0, profile);
            } else {
                Confirm(m, 0xFFFF, kInfoIllegalController, {});
            }
            return;
        case kManufacturerText: {
            Bytes result = Le32(controller);
            Append(result, Counted(m_options.manufacturer));
            Confirm(m, 0xFFFF, known ? 0 : kInfoIllegalController, known ? result : Bytes{});
            return;
        }
        case kVersion: {
            Bytes result = {0, 0};
            Append(result, Le32(controller));
            for (uint32_t word : m_options.version) {
                Append(result, Le32(word));
            }
            Confirm(m, 0xFFFF, known ? 0 : kInfoIllegalController, known ? result : Bytes{});
            return;
        }
        case kSerial: {
            Bytes result = {0, 0};
            Append(result, Le32(controller));
            Append(result, Counted(m_options.serial));
            Confirm(m, 0xFFFF, known ? 0 : kInfoIllegalController, known ? result : Bytes{});
            return;
        }
        case kProfileStatus:
            m_profileStatuses.emplace_back(m + 14, m + std::min<size_t>(size, 14 + m[13]));
            Confirm(m, 0xFFFF, 0, {});
            return;
        default:
            ++m_dropped;
            return;
    }
}

void AccessPoint::IndicateFunction7() {
    Bytes m = {0, 0, 0xFF, 0xFF, kMgmtCommand, kInd, 0, 0, 1, 0, 3, 0, 0, 0};
    zeq::WriteLe16(&m[6], ++m_messageNumber);
    zeq::WriteLe16(&m[11], kAnswered);
    Send(std::move(m));
}

// The maker's controller query: a CONF with result 0, then an IND describing the controller.
void AccessPoint::OnManufacturer(const uint8_t* m, size_t size) {
    if (size < 25 || m[5] != kReq || zeq::ReadLe32(m + 12) != HM_MAKER_MANUFACTURER_ID ||
        zeq::ReadLe32(m + 16) != 0 || zeq::ReadLe32(m + 20) != kQueryFunction) {
        ++m_dropped;
        return;
    }
    Bytes conf(m, m + 24);
    conf[5] = kConf;
    Append(conf, Bytes{5, 0x0A, 0x00, 2, 0x00, 0x00});  // {u16, {u16 result}}
    Send(std::move(conf));

    Bytes info = Le32(m_options.controllers);          // A
    Append(info, Bytes(6, 0));                         // B
    Append(info, Counted(m_options.manufacturer));     // C
    Bytes serial(8, 0);                                // D
    std::copy_n(m_options.serial.begin(), std::min<size_t>(m_options.serial.size(), 8),
                serial.begin());
    Append(info, serial);
    const Bytes profile = Profile(1);
    for (size_t at : {8u, 12u, 16u}) {                // G1, G2, G3: the B protocol masks
        Append(info, Le16(zeq::ReadLe16(&profile[at])));
    }
    Append(info, Le16(kBChannels));                    // H
    Append(info, Le16(static_cast<uint16_t>(m_options.controllers)));  // I
    Append(info, Counted("DSS1"));                     // J
    Append(info, Le16(static_cast<uint16_t>(m_options.version[0] << 8 | m_options.version[1])));
    Append(info, Le16(static_cast<uint16_t>(m_options.version[2] << 8 | m_options.version[3])));
    Bytes ind(m, m + 24);
    ind[5] = kInd;
    zeq::WriteLe16(&ind[6], ++m_messageNumber);
    Bytes data = {0x0A, 0x00, static_cast<uint8_t>(info.size())};
    Append(data, info);
    ind.push_back(static_cast<uint8_t>(data.size()));
    Append(ind, data);
    Send(std::move(ind));
}

}  // namespace zeq::accesspoint
