#pragma once
// Test support: a driver linked into the test whose devices form one device stack, each layer
// dispatching every request through a function the test sets (by default: the bottom completes
// with success, the others pass the request down untouched).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/iomgr.h"
#include "platform/kernel/testing.h"
#include "platform/kernel/tests/io_helpers.h"
#include "platform/kernel/wdm.h"

namespace zeq::iotest {

using Dispatch = std::function<NTSTATUS(PDEVICE_OBJECT, PIRP)>;

struct Layer {
    PDEVICE_OBJECT device = nullptr;
    PDEVICE_OBJECT lower = nullptr;  // what the attach answered; null for the bottom
    Dispatch dispatch;
};

// Passes the request to the layer below with this layer's stack location.
inline NTSTATUS PassDown(Layer& layer, PIRP irp) {
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(layer.lower, irp);
}

class DeviceStack {
public:
    // Layers bottom first; the bottom is named "\Device\<name>0" and is a physical device object
    // with instance path "ROOT\ZEQTEST\<name>".
    DeviceStack(const std::u16string& name, int layers, ULONG flags = DO_BUFFERED_IO) {
        EXPECT_EQ(StartDriver(&Entry, name, u"\\Registry\\Machine\\SYSTEM\\Test", &m_driver),
                  STATUS_SUCCESS);
        for (int i = 0; i < layers; ++i) {
            auto layer = std::make_unique<Layer>();
            std::u16string deviceName = u"\\Device\\" + name + static_cast<char16_t>(u'0' + i);
            UNICODE_STRING text{static_cast<USHORT>(deviceName.size() * 2),
                                static_cast<USHORT>(deviceName.size() * 2), deviceName.data()};
            EXPECT_EQ(IoCreateDevice(m_driver, sizeof(Layer*), i == 0 ? &text : nullptr,
                                     FILE_DEVICE_UNKNOWN, 0, FALSE, &layer->device),
                      STATUS_SUCCESS);
            *static_cast<Layer**>(layer->device->DeviceExtension) = layer.get();
            layer->device->Flags |= flags;
            if (i == 0) {
                EXPECT_EQ(SetDeviceInstancePath(layer->device, u"ROOT\\ZEQTEST\\" + name),
                          STATUS_SUCCESS);
            } else {
                layer->lower = IoAttachDeviceToDeviceStack(layer->device, m_layers.back()->device);
            }
            layer->device->Flags &= ~DO_DEVICE_INITIALIZING;
            Layer* raw = layer.get();
            layer->dispatch = [raw](PDEVICE_OBJECT, PIRP irp) {
                return raw->lower != nullptr ? PassDown(*raw, irp) : Complete(irp, STATUS_SUCCESS);
            };
            m_layers.push_back(std::move(layer));
        }
    }
    ~DeviceStack() {
        DeleteDevices();
        EXPECT_EQ(UnloadDriver(m_driver), STATUS_SUCCESS);
    }
    // Detaches and deletes the devices (the driver stays until the stack goes).
    void DeleteDevices() {
        for (auto it = m_layers.rbegin(); it != m_layers.rend() && !m_deleted; ++it) {
            if ((*it)->lower != nullptr) {
                IoDetachDevice((*it)->lower);
            }
            IoDeleteDevice((*it)->device);
        }
        m_deleted = true;
    }
    DeviceStack(const DeviceStack&) = delete;
    DeviceStack& operator=(const DeviceStack&) = delete;

    Layer& operator[](size_t i) { return *m_layers[i]; }
    Layer& Top() { return *m_layers.back(); }
    Layer& Bottom() { return *m_layers.front(); }
    PDRIVER_OBJECT Driver() { return m_driver; }

private:
    static NTSTATUS DispatchAny(PDEVICE_OBJECT device, PIRP irp) {
        Layer* layer = *static_cast<Layer**>(device->DeviceExtension);
        return layer->dispatch(device, irp);
    }
    static VOID Unload(PDRIVER_OBJECT) {}
    static NTSTATUS Entry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
        DispatchEverything(driver, DispatchAny);
        driver->DriverUnload = Unload;
        return STATUS_SUCCESS;
    }

    PDRIVER_OBJECT m_driver = nullptr;
    std::vector<std::unique_ptr<Layer>> m_layers;
    bool m_deleted = false;
};

// A counted string over a literal (or other text that outlives it).
inline UNICODE_STRING Text(PCWSTR text) {
    UNICODE_STRING string;
    RtlInitUnicodeString(&string, text);
    return string;
}

// The tests' common setting: a fresh kernel state for each test, and bugchecks caught by death
// tests that run in a fresh process.
class IoTest : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        ResetKernelTestSettings();
    }
    void TearDown() override { EXPECT_TRUE(WaitForWorkQueuesIdle()); }
};

}  // namespace zeq::iotest
