// Cost of an I/O request through a device stack of three drivers' devices: a synchronous buffered
// control request the I/O manager builds and finishes, and a driver's own IRP reused from its
// store as the USB transport sends its transfers.
#include <benchmark/benchmark.h>

#include <cstring>

#include "platform/kernel/iomgr.h"
#include "platform/kernel/tests/io_helpers.h"
#include "platform/kernel/wdm.h"

namespace {

constexpr ULONG kIoctl = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr int kLayers = 3;

struct Layer {
    PDEVICE_OBJECT lower;
};

NTSTATUS Continue(PDEVICE_OBJECT, PIRP irp, PVOID) {
    if (irp->PendingReturned) {
        IoMarkIrpPending(irp);
    }
    return STATUS_SUCCESS;
}

// Upper layers pass requests down with a completion routine; the bottom answers 16 bytes.
NTSTATUS Dispatch(PDEVICE_OBJECT device, PIRP irp) {
    auto* layer = static_cast<Layer*>(device->DeviceExtension);
    if (layer->lower != nullptr) {
        IoCopyCurrentIrpStackLocationToNext(irp);
        IoSetCompletionRoutine(irp, Continue, nullptr, TRUE, TRUE, TRUE);
        return IoCallDriver(layer->lower, irp);
    }
    if (irp->AssociatedIrp.SystemBuffer != nullptr) {
        std::memset(irp->AssociatedIrp.SystemBuffer, 0x5A, 16);
    }
    return zeq::iotest::Complete(irp, STATUS_SUCCESS, 16);
}

NTSTATUS Entry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    zeq::iotest::DispatchEverything(driver, Dispatch);
    return STATUS_SUCCESS;
}

// The top of a stack of kLayers devices (made once for the process).
PDEVICE_OBJECT Top() {
    static PDEVICE_OBJECT top = [] {
        PDRIVER_OBJECT driver;
        zeq::StartDriver(Entry, u"IrpBench", u"\\Registry\\IrpBench", &driver);
        PDEVICE_OBJECT lower = nullptr;
        for (int i = 0; i < kLayers; ++i) {
            PDEVICE_OBJECT device;
            IoCreateDevice(driver, sizeof(Layer), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
            static_cast<Layer*>(device->DeviceExtension)->lower =
                lower != nullptr ? IoAttachDeviceToDeviceStack(device, lower) : nullptr;
            device->Flags &= ~DO_DEVICE_INITIALIZING;
            lower = device;
        }
        return lower;
    }();
    return top;
}

void BM_SynchronousBufferedControl(benchmark::State& state) {
    PDEVICE_OBJECT top = Top();
    char input[64] = {};
    char output[64];
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    for (auto _ : state) {
        IO_STATUS_BLOCK ioStatus;
        PIRP irp = IoBuildDeviceIoControlRequest(kIoctl, top, input, sizeof input, output,
                                                 sizeof output, TRUE, &event, &ioStatus);
        IoCallDriver(top, irp);
        benchmark::DoNotOptimize(ioStatus.Information);
    }
}
BENCHMARK(BM_SynchronousBufferedControl);

NTSTATUS Reclaim(PDEVICE_OBJECT, PIRP, PVOID) {
    return STATUS_MORE_PROCESSING_REQUIRED;
}

void BM_ReusedDriverIrp(benchmark::State& state) {
    PDEVICE_OBJECT top = Top();
    const USHORT size = IoSizeOfIrp(top->StackSize);
    alignas(16) static unsigned char store[1024];
    auto* irp = reinterpret_cast<PIRP>(store);
    for (auto _ : state) {
        IoInitializeIrp(irp, size, top->StackSize);
        PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
        next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
        next->Parameters.DeviceIoControl.IoControlCode = kIoctl;
        IoSetCompletionRoutine(irp, Reclaim, nullptr, TRUE, TRUE, TRUE);
        IoCallDriver(top, irp);
        benchmark::DoNotOptimize(irp->IoStatus.Information);
    }
}
BENCHMARK(BM_ReusedDriverIrp);

}  // namespace
