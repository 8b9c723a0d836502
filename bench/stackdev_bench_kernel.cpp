// The stack driver in the benchmark's own process, reached through the I/O manager.
#include "bench/stackdev_bench_kernel.h"

#include <unistd.h>

#include "os/StackDevice.h"
#include "os/tests/stack_standin.h"
#include "platform/kernel/iomgr.h"
#include "platform/kernel/requestor.h"

namespace zeq::bench {

struct InProcessStack {
    PDRIVER_OBJECT driver = nullptr;
    PDEVICE_OBJECT pdo = nullptr;
    PEPROCESS process = nullptr;
    PFILE_OBJECT file = nullptr;
    KEVENT done;
    UCHAR connect[32] = {};
    UCHAR answer[64] = {};
};

namespace {

NTSTATUS Issue(InProcessStack* stack, const FileRequest& request, IO_STATUS_BLOCK* status) {
    ProcessAttachment attach(stack->process);
    KeClearEvent(&stack->done);
    NTSTATUS issued = IssueFileRequest(stack->file, request, UserMode, &stack->done, status,
                                       nullptr, nullptr);
    if (issued == STATUS_PENDING) {
        KeWaitForSingleObject(&stack->done, Executive, KernelMode, FALSE, nullptr);
        issued = status->Status;
    }
    return issued;
}

}  // namespace

InProcessStack* StartInProcessStack() {
    auto* stack = new InProcessStack;
    KeInitializeEvent(&stack->done, NotificationEvent, FALSE);
    stack->process = CreateProcessObject(
        ProcessIdentity{static_cast<ULONG>(getpid()), "C:\\bench.exe", getuid(), getgid()});
    if (!NT_SUCCESS(StartDriver(StackDriverEntry, u"stackhci",
                                u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\stackhci",
                                &stack->driver)) ||
        (stack->pdo = os::test::StartOnRootDevice(u"stackhci")) == nullptr) {
        StopInProcessStack(stack);
        return nullptr;
    }
    const auto interfaces = EnabledDeviceInterfaces(GUID_STACK_DEVICE_INTERFACE);
    {
        ProcessAttachment attach(stack->process);
        if (interfaces.empty() ||
            !NT_SUCCESS(OpenFile(interfaces[0], GENERIC_READ | GENERIC_WRITE, UserMode,
                                 &stack->file))) {
            StopInProcessStack(stack);
            return nullptr;
        }
    }
    UCHAR block[kXpliRegisterBlockSize] = {0x00, 0x04, 2, 0, 7, 0, 0x00, 0x08};
    ULONG applId = 0;
    IO_STATUS_BLOCK status{};
    const FileRequest registration{IRP_MJ_DEVICE_CONTROL, IOCTL_CAPI_REGISTER, block, sizeof block,
                                   &applId, sizeof applId, 0};
    if (!NT_SUCCESS(Issue(stack, registration, &status))) {
        StopInProcessStack(stack);
        return nullptr;
    }
    WriteLe16(stack->connect, sizeof stack->connect);
    WriteLe16(stack->connect + 2, static_cast<USHORT>(applId));
    stack->connect[4] = 0x02;  // CONNECT_REQ
    stack->connect[5] = 0x80;
    stack->connect[8] = 1;
    return stack;
}

bool InProcessRoundTrip(InProcessStack* stack) {
    IO_STATUS_BLOCK status{};
    const FileRequest write{IRP_MJ_WRITE, 0, stack->connect, sizeof stack->connect, nullptr, 0, 0};
    const FileRequest read{IRP_MJ_READ, 0, nullptr, 0, stack->answer, sizeof stack->answer, 0};
    return NT_SUCCESS(Issue(stack, write, &status)) && NT_SUCCESS(Issue(stack, read, &status)) &&
           status.Information != 0;
}

void StopInProcessStack(InProcessStack* stack) {
    if (stack->file != nullptr) {
        CloseFile(stack->file);
    }
    if (stack->pdo != nullptr) {
        os::test::RemoveRootDevice(stack->pdo);
    }
    if (stack->driver != nullptr) {
        UnloadDriver(stack->driver);
    }
    if (stack->process != nullptr) {
        ObDereferenceObject(stack->process);
    }
    delete stack;
}

}  // namespace zeq::bench
