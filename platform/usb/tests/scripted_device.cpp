#include "platform/usb/tests/scripted_device.h"

#include <algorithm>

namespace zeq::usb::test {

void ScriptedDevice::Record(Submitted s, bool open) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_history.push_back(s);
    if (open) {
        m_open.push_back(std::move(s));
    }
}

std::optional<Submitted> ScriptedDevice::TakeOpen(uint32_t id) {
    std::lock_guard<std::mutex> hold(m_lock);
    const auto it = std::find_if(m_open.begin(), m_open.end(), [id](const Submitted& s) { return s.id == id; });
    if (it == m_open.end()) {
        return std::nullopt;
    }
    Submitted s = std::move(*it);
    m_open.erase(it);
    return s;
}

void ScriptedDevice::Close() {
    for (const Submitted& s : Open()) {
        Complete(s.id, UsbStatus::kCancelled);
    }
}

std::optional<std::vector<uint8_t>> ScriptedDevice::Descriptor(uint16_t value) const {
    if ((value >> 8) == 1) {
        return DeviceDescriptor();
    }
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_byIndex.empty()) {
        return m_config;
    }
    const size_t index = value & 0xFF;
    return index < m_byIndex.size() ? std::optional(m_byIndex[index]) : std::nullopt;
}

void ScriptedDevice::Control(uint32_t id, const SetupPacket& setup, std::span<const uint8_t> data) {
    Submitted s{Submitted::Kind::kControl, id, setup, 0, 0, 0, 0, {data.begin(), data.end()}};
    if ((setup.requestType & 0x60) != 0) {
        Record(s, !m_answerOut || setup.IsIn());
        if (m_answerOut && !setup.IsIn()) {
            m_port->OnComplete(id, UsbStatus::kSuccess, {});
        }
        return;
    }
    Record(s, false);
    if (setup.request == 0x06) {  // GET_DESCRIPTOR
        std::optional<std::vector<uint8_t>> answer = Descriptor(setup.value);
        if (!answer) {
            m_port->OnComplete(id, UsbStatus::kStall, {});
            return;
        }
        answer->resize(std::min<size_t>(answer->size(), setup.length));
        m_port->OnComplete(id, UsbStatus::kSuccess, *answer);
    } else {
        m_port->OnComplete(id, m_standardStatus, {});
    }
}

void ScriptedDevice::In(uint32_t id, uint8_t endpoint, uint32_t maxLength) {
    Record({Submitted::Kind::kIn, id, {}, endpoint, maxLength, 0, 0, {}}, true);
}

void ScriptedDevice::Out(uint32_t id, uint8_t endpoint, std::span<const uint8_t> data) {
    Record({Submitted::Kind::kOut, id, {}, endpoint, 0, 0, 0, {data.begin(), data.end()}}, !m_answerOut);
    if (m_answerOut) {
        m_port->OnComplete(id, UsbStatus::kSuccess, {});
    }
}

void ScriptedDevice::IsoIn(uint32_t id, uint8_t endpoint, uint16_t count, uint16_t size) {
    Record({Submitted::Kind::kIsoIn, id, {}, endpoint, 0, count, size, {}}, true);
}

void ScriptedDevice::IsoOut(uint32_t id, uint8_t endpoint, uint16_t count, uint16_t size,
                            std::span<const uint8_t> data) {
    Record({Submitted::Kind::kIsoOut, id, {}, endpoint, 0, count, size, {data.begin(), data.end()}}, true);
}

void ScriptedDevice::Cancel(uint32_t id) {
    if (auto s = TakeOpen(id)) {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            ++m_cancels;
        }
        if (s->kind == Submitted::Kind::kIsoIn || s->kind == Submitted::Kind::kIsoOut) {
            m_port->OnIsoComplete(id, UsbStatus::kCancelled, {}, {});
        } else {
            m_port->OnComplete(id, UsbStatus::kCancelled, {});
        }
    }
}

std::vector<Submitted> ScriptedDevice::Open() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return {m_open.begin(), m_open.end()};
}

std::optional<Submitted> ScriptedDevice::Find(Submitted::Kind kind, uint8_t endpoint) const {
    std::lock_guard<std::mutex> hold(m_lock);
    for (const Submitted& s : m_open) {
        if (s.kind == kind && (endpoint == 0 || s.endpoint == endpoint)) {
            return s;
        }
    }
    return std::nullopt;
}

std::vector<Submitted> ScriptedDevice::History() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_history;
}

size_t ScriptedDevice::CancelCount() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_cancels;
}

void ScriptedDevice::Complete(uint32_t id, UsbStatus status, std::vector<uint8_t> data) {
    if (TakeOpen(id)) {
        m_port->OnComplete(id, status, data);
    }
}

void ScriptedDevice::CompleteIso(uint32_t id, UsbStatus status, std::vector<IsoPacketResult> packets,
                                 std::vector<uint8_t> data) {
    if (TakeOpen(id)) {
        m_port->OnIsoComplete(id, status, packets, data);
    }
}

}  // namespace zeq::usb::test
