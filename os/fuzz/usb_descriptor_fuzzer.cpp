// The USB transport's walk of an adapter's configuration descriptor (CUsbTransport::Configure):
// the input is the whole configuration descriptor the adapter answers, its total length
// included; the transport selects the configuration and takes its pipes, or refuses it.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "os/UsbTransport.h"
#include "os/startup.h"
#include "platform/usb/backend.h"
#include "platform/usb/usbbus.h"

// The stack the driver library calls into: none here.
ULONG Bt_GetApplRecordSize() {
    return 0;
}
LONG Bt_StackThreadBody() {
    return 0;
}

namespace {

// The adapter's operational configuration (the first seed): the bus parses it when the adapter
// arrives, so that inputs close to it select their interfaces and reach the pipe lookup.
constexpr uint8_t kAdapterConfiguration[] = {
    0x09, 0x02, 0xB1, 0x00, 0x02, 0x01, 0x00, 0xA0, 0x32, 0x09, 0x04, 0x00, 0x00, 0x03, 0xE0, 0x01, 0x01, 0x00,
    0x07, 0x05, 0x81, 0x03, 0x10, 0x00, 0x01, 0x07, 0x05, 0x82, 0x02, 0x40, 0x00, 0x00, 0x07, 0x05, 0x02, 0x02,
    0x40, 0x00, 0x00, 0x09, 0x04, 0x01, 0x00, 0x02, 0xE0, 0x01, 0x01, 0x00, 0x07, 0x05, 0x83, 0x01, 0x00, 0x00,
    0x01, 0x07, 0x05, 0x03, 0x01, 0x00, 0x00, 0x01, 0x09, 0x04, 0x01, 0x01, 0x02, 0xE0, 0x01, 0x01, 0x00, 0x07,
    0x05, 0x83, 0x01, 0x09, 0x00, 0x01, 0x07, 0x05, 0x03, 0x01, 0x09, 0x00, 0x01, 0x09, 0x04, 0x01, 0x02, 0x02,
    0xE0, 0x01, 0x01, 0x00, 0x07, 0x05, 0x83, 0x01, 0x11, 0x00, 0x01, 0x07, 0x05, 0x03, 0x01, 0x11, 0x00, 0x01,
    0x09, 0x04, 0x01, 0x03, 0x02, 0xE0, 0x01, 0x01, 0x00, 0x07, 0x05, 0x83, 0x01, 0x19, 0x00, 0x01, 0x07, 0x05,
    0x03, 0x01, 0x19, 0x00, 0x01, 0x09, 0x04, 0x01, 0x04, 0x02, 0xE0, 0x01, 0x01, 0x00, 0x07, 0x05, 0x83, 0x01,
    0x21, 0x00, 0x01, 0x07, 0x05, 0x03, 0x01, 0x21, 0x00, 0x01, 0x09, 0x04, 0x01, 0x05, 0x02, 0xE0, 0x01, 0x01,
    0x00, 0x07, 0x05, 0x83, 0x01, 0x31, 0x00, 0x01, 0x07, 0x05, 0x03, 0x01, 0x31, 0x00, 0x01};

using zeq::usb::SetupPacket;
using zeq::usb::UsbStatus;

// An adapter that answers the standard requests, its configuration descriptor being the input.
class Adapter final : public zeq::usb::UsbBackend {
public:
    bool Open(zeq::usb::UsbBackendPort* port, std::string*) override {
        m_port = port;
        return true;
    }
    void Close() override {}
    std::vector<uint8_t> DeviceDescriptor() const override {
        return {18, 1, 0x00, 0x02, 0xE0, 0x01, 0x01, 64, 0x12, 0x0A, 0x01, 0x00, 0x00, 0x01, 0, 0, 0, 1};
    }
    std::vector<uint8_t> ConfigurationDescriptor() const override {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_config;
    }
    void SetConfiguration(const uint8_t* data, size_t size) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_config.assign(data, data + size);
    }
    void Control(uint32_t id, const SetupPacket& setup, std::span<const uint8_t>) override {
        std::vector<uint8_t> answer;
        if (setup.request == 0x06) {  // GET_DESCRIPTOR
            answer = (setup.value >> 8) == 1 ? DeviceDescriptor() : ConfigurationDescriptor();
            answer.resize(std::min<size_t>(answer.size(), setup.length));
        }
        m_port->OnComplete(id, UsbStatus::kSuccess, answer);
    }
    void In(uint32_t id, uint8_t, uint32_t) override { m_port->OnComplete(id, UsbStatus::kCancelled, {}); }
    void Out(uint32_t id, uint8_t, std::span<const uint8_t>) override {
        m_port->OnComplete(id, UsbStatus::kCancelled, {});
    }
    void IsoIn(uint32_t id, uint8_t, uint16_t, uint16_t) override {
        m_port->OnIsoComplete(id, UsbStatus::kCancelled, {}, {});
    }
    void IsoOut(uint32_t id, uint8_t, uint16_t, uint16_t, std::span<const uint8_t>) override {
        m_port->OnIsoComplete(id, UsbStatus::kCancelled, {}, {});
    }
    void Cancel(uint32_t) override {}

private:
    zeq::usb::UsbBackendPort* m_port = nullptr;
    mutable std::mutex m_lock;
    std::vector<uint8_t> m_config{std::begin(kAdapterConfiguration), std::end(kAdapterConfiguration)};
};

// One adapter on the bus and its transport, for the whole run.
struct Setup {
    Setup() {
        MemInit(0);
        CallStaticConstructors();
        auto made = std::make_unique<Adapter>();
        adapter = made.get();
        std::string error;
        pdo = zeq::usb::CreateUsbDevice(std::move(made), zeq::usb::UsbDeviceSettings{}, &error);
        transport = new CUsbHciTransport(pdo);
    }
    Adapter* adapter = nullptr;
    PDEVICE_OBJECT pdo = nullptr;
    CUsbHciTransport* transport = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setup setup;
    setup.adapter->SetConfiguration(data, size);
    if (NT_SUCCESS(setup.transport->SetConfiguration(0))) {
        setup.transport->SetConfiguration(-1);  // the next input is walked again
    }
    return 0;
}
