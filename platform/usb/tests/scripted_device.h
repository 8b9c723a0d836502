#pragma once
// A USB device for tests that answers standard requests from its descriptors and leaves every
// other transfer open until the test completes it: the test sees each submission and decides
// its answer. Thread-safe; completions reach the bus outside the device's lock.
#include <deque>
#include <mutex>
#include <optional>

#include "platform/usb/backend.h"

namespace zeq::usb::test {

struct Submitted {
    enum class Kind : uint8_t { kControl, kIn, kOut, kIsoIn, kIsoOut };
    Kind kind = Kind::kControl;
    uint32_t id = 0;
    SetupPacket setup;
    uint8_t endpoint = 0;
    uint32_t maxLength = 0;
    uint16_t packetCount = 0;
    uint16_t packetSize = 0;
    std::vector<uint8_t> data;
};

class ScriptedDevice final : public UsbBackend {
public:
    ScriptedDevice(std::vector<uint8_t> device, std::vector<uint8_t> config)
        : m_device(std::move(device)), m_config(std::move(config)) {}

    bool Open(UsbBackendPort* port, std::string*) override {
        m_port = port;
        return true;
    }
    void Close() override;
    std::vector<uint8_t> DeviceDescriptor() const override {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_device;
    }
    std::vector<uint8_t> ConfigurationDescriptor() const override {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_config;
    }

    void Control(uint32_t id, const SetupPacket& setup, std::span<const uint8_t> data) override;
    void In(uint32_t id, uint8_t endpoint, uint32_t maxLength) override;
    void Out(uint32_t id, uint8_t endpoint, std::span<const uint8_t> data) override;
    void IsoIn(uint32_t id, uint8_t endpoint, uint16_t count, uint16_t size) override;
    void IsoOut(uint32_t id, uint8_t endpoint, uint16_t count, uint16_t size, std::span<const uint8_t> data) override;
    void Cancel(uint32_t id) override;
    // Counted. A device that acts on a bus reset leaves and comes back when the test says
    // (Remove, Arrive); one that does not leaves it to the bus.
    bool CyclePort() override {
        std::lock_guard<std::mutex> hold(m_lock);
        ++m_cycles;
        return m_actsOnBusReset;
    }

    // ---- The test's side
    // Transfers still open, oldest first.
    std::vector<Submitted> Open() const;
    // The oldest open transfer of that kind (and endpoint, when not 0); nullopt when none.
    std::optional<Submitted> Find(Submitted::Kind kind, uint8_t endpoint = 0) const;
    // Every transfer ever submitted, in order (standard requests included).
    std::vector<Submitted> History() const;
    void Complete(uint32_t id, UsbStatus status, std::vector<uint8_t> data = {});
    void CompleteIso(uint32_t id, UsbStatus status, std::vector<IsoPacketResult> packets, std::vector<uint8_t> data);
    // Completes OUT transfers (bulk, and class or vendor requests) at once with success.
    void AnswerOutAtOnce(bool on) { m_answerOut = on; }
    // Standard SET_CONFIGURATION and SET_INTERFACE answer this status.
    void SetStandardStatus(UsbStatus status) { m_standardStatus = status; }
    // The device leaves the bus.
    void Remove(Removal cause = Removal::kLeftBus) { m_port->OnRemoved(cause); }
    // The device comes back on the same link with these descriptors.
    void Arrive(std::vector<uint8_t> device, std::vector<uint8_t> config) {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_device = std::move(device);
            m_config = std::move(config);
        }
        m_port->OnArrival();
    }
    size_t CancelCount() const;
    void ActOnBusReset(bool on) { m_actsOnBusReset = on; }
    // A device of several configurations: GET_DESCRIPTOR answers the one of the asked index
    // (a stall for an index it has not), where otherwise it answers its one configuration.
    void SetConfigurations(std::vector<std::vector<uint8_t>> byIndex) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_byIndex = std::move(byIndex);
    }
    size_t CycleCount() const {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_cycles;
    }

private:
    void Record(Submitted s, bool open);
    // The descriptor GET_DESCRIPTOR asks for (type and index in the setup value).
    std::optional<std::vector<uint8_t>> Descriptor(uint16_t value) const;
    std::optional<Submitted> TakeOpen(uint32_t id);

    std::vector<uint8_t> m_device;
    std::vector<uint8_t> m_config;
    UsbBackendPort* m_port = nullptr;
    mutable std::mutex m_lock;
    std::deque<Submitted> m_open;
    std::vector<Submitted> m_history;
    size_t m_cancels = 0;
    size_t m_cycles = 0;
    bool m_actsOnBusReset = true;
    std::vector<std::vector<uint8_t>> m_byIndex;
    bool m_answerOut = false;
    UsbStatus m_standardStatus = UsbStatus::kSuccess;
};

}  // namespace zeq::usb::test
