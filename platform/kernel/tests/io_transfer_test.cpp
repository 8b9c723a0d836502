// Buffered, direct and neither I/O as drivers see it, the output that goes back to the caller,
// the requestor of a request, and the synchronous requests drivers build.
#include <cstring>
#include <string>

#include "platform/kernel/tests/io_stack.h"

namespace zeq::iotest {
namespace {

constexpr ULONG Code(ULONG method) {
    return CTL_CODE(FILE_DEVICE_UNKNOWN, 0x810, method, FILE_ANY_ACCESS);
}

// What the driver saw of a request.
struct TransferSeen {
    PVOID systemBuffer = nullptr;
    PVOID mdlAddress = nullptr;
    ULONG mdlBytes = 0;
    PVOID userBuffer = nullptr;
    PVOID type3Input = nullptr;
    std::string input;
    KPROCESSOR_MODE mode = MaximumMode;
    PEPROCESS requestor = nullptr;
    PEPROCESS current = nullptr;
};

// The driver reads the input where the transfer type puts it and answers `answer` with
// `information` where the output goes.
struct Server {
    TransferSeen seen;
    std::string answer = "answer";
    ULONG_PTR information = 6;
    NTSTATUS status = STATUS_SUCCESS;

    NTSTATUS Serve(PIRP irp) {
        PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
        seen.systemBuffer = irp->AssociatedIrp.SystemBuffer;
        seen.mdlAddress = irp->MdlAddress != nullptr
                              ? MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority)
                              : nullptr;
        seen.mdlBytes = irp->MdlAddress != nullptr ? MmGetMdlByteCount(irp->MdlAddress) : 0;
        seen.userBuffer = irp->UserBuffer;
        seen.mode = irp->RequestorMode;
        seen.requestor = IoGetRequestorProcess(irp);
        seen.current = PsGetCurrentProcess();
        PVOID output = nullptr;
        switch (location->MajorFunction) {
            case IRP_MJ_WRITE:
                seen.input.assign(static_cast<char*>(seen.systemBuffer ? seen.systemBuffer
                                                     : seen.mdlAddress ? seen.mdlAddress
                                                                       : seen.userBuffer),
                                  location->Parameters.Write.Length);
                break;
            case IRP_MJ_READ:
                output = seen.systemBuffer ? seen.systemBuffer
                         : seen.mdlAddress ? seen.mdlAddress
                                           : seen.userBuffer;
                break;
            default: {
                const ULONG method =
                    METHOD_FROM_CTL_CODE(location->Parameters.DeviceIoControl.IoControlCode);
                seen.type3Input = location->Parameters.DeviceIoControl.Type3InputBuffer;
                const char* input = method == METHOD_NEITHER
                                        ? static_cast<char*>(seen.type3Input)
                                        : static_cast<char*>(seen.systemBuffer);
                seen.input.assign(input, location->Parameters.DeviceIoControl.InputBufferLength);
                output = method == METHOD_BUFFERED  ? seen.systemBuffer
                         : method == METHOD_NEITHER ? seen.userBuffer
                                                    : seen.mdlAddress;
                break;
            }
        }
        if (output != nullptr) {
            std::memcpy(output, answer.data(), answer.size());
        }
        return Complete(irp, status, information);
    }
};

class TransferTest : public IoTest {
protected:
    void Open(ULONG flags) {
        m_stack = std::make_unique<DeviceStack>(u"Transfer", 1, flags);
        m_stack->Top().dispatch = [this](PDEVICE_OBJECT, PIRP irp) {
            const UCHAR major = IoGetCurrentIrpStackLocation(irp)->MajorFunction;
            if (major == IRP_MJ_CREATE || major == IRP_MJ_CLEANUP || major == IRP_MJ_CLOSE) {
                return Complete(irp, STATUS_SUCCESS);
            }
            return m_server.Serve(irp);
        };
        ASSERT_EQ(OpenFile(u"\\Device\\Transfer0", FILE_ALL_ACCESS, UserMode, &m_file),
                  STATUS_SUCCESS);
    }
    void TearDown() override {
        if (m_file != nullptr) {
            CloseFile(m_file);
        }
        m_stack.reset();
        IoTest::TearDown();
    }
    IO_STATUS_BLOCK Issue(const FileRequest& request, KPROCESSOR_MODE mode = UserMode) {
        IO_STATUS_BLOCK ioStatus{};
        EXPECT_EQ(IssueFileRequest(m_file, request, mode, nullptr, &ioStatus, nullptr, nullptr),
                  m_server.status);
        return ioStatus;
    }

    std::unique_ptr<DeviceStack> m_stack;
    PFILE_OBJECT m_file = nullptr;
    Server m_server;
};

TEST_F(TransferTest, ControlCodesPassBuffersAsTheirMethodSays) {
    Open(DO_BUFFERED_IO);
    for (ULONG method : {METHOD_BUFFERED, METHOD_IN_DIRECT, METHOD_OUT_DIRECT, METHOD_NEITHER}) {
        char input[] = "question";
        char output[16] = {};
        m_server.seen = TransferSeen{};
        const IO_STATUS_BLOCK ioStatus =
            Issue({IRP_MJ_DEVICE_CONTROL, Code(method), input, 8, output, sizeof output, 0});
        EXPECT_EQ(ioStatus.Status, STATUS_SUCCESS);
        EXPECT_EQ(ioStatus.Information, 6u);
        EXPECT_EQ(std::string(output), "answer") << "method " << method;
        EXPECT_EQ(m_server.seen.input, "question");
        EXPECT_EQ(m_server.seen.mode, UserMode);
        const TransferSeen& seen = m_server.seen;
        switch (method) {
            case METHOD_BUFFERED:  // one system buffer for both ways
                EXPECT_NE(seen.systemBuffer, nullptr);
                EXPECT_NE(seen.systemBuffer, static_cast<PVOID>(input));
                EXPECT_EQ(seen.mdlAddress, nullptr);
                break;
            case METHOD_IN_DIRECT:
            case METHOD_OUT_DIRECT:  // input copied, output described by an MDL
                EXPECT_NE(seen.systemBuffer, nullptr);
                EXPECT_EQ(seen.mdlAddress, static_cast<PVOID>(output));
                EXPECT_EQ(seen.mdlBytes, sizeof output);
                break;
            default:  // the caller's own pointers
                EXPECT_EQ(seen.systemBuffer, nullptr);
                EXPECT_EQ(seen.type3Input, static_cast<PVOID>(input));
                EXPECT_EQ(seen.userBuffer, static_cast<PVOID>(output));
                break;
        }
    }
}

TEST_F(TransferTest, BufferedOutputGoesBackCappedAndNotOnErrors) {
    Open(DO_BUFFERED_IO);
    struct Case {
        NTSTATUS status;
        ULONG_PTR information;
        std::string expected;
    };
    const Case cases[] = {
        {STATUS_SUCCESS, 3, "ans"},
        {STATUS_SUCCESS, 1000, "answer"},  // a driver that claims more than fits copies no more
        {STATUS_BUFFER_OVERFLOW, 6, "answer"},  // a warning still carries data
        {STATUS_INVALID_PARAMETER, 6, ""},
    };
    for (const Case& c : cases) {
        m_server.status = c.status;
        m_server.information = c.information;
        char output[6] = {};
        const IO_STATUS_BLOCK ioStatus =
            Issue({IRP_MJ_DEVICE_CONTROL, Code(METHOD_BUFFERED), nullptr, 0, output, 6, 0});
        EXPECT_EQ(ioStatus.Status, c.status);
        EXPECT_EQ(std::string(output, strnlen(output, 6)), c.expected);
    }
    // The system buffer is zeroed behind the input: a driver that answers more than it wrote
    // hands out zeros, not old memory.
    m_server.status = STATUS_SUCCESS;
    m_server.answer = "";
    m_server.information = 6;
    char output[6] = {'x', 'x', 'x', 'x', 'x', 'x'};
    Issue({IRP_MJ_DEVICE_CONTROL, Code(METHOD_BUFFERED), nullptr, 0, output, 6, 0});
    EXPECT_EQ(std::string(output, 6), std::string(6, '\0'));
}

TEST_F(TransferTest, ReadAndWriteFollowTheDevicesTransferType) {
    for (ULONG flags : {ULONG{DO_BUFFERED_IO}, ULONG{DO_DIRECT_IO}, ULONG{0}}) {
        Open(flags);
        char data[] = "payload";
        EXPECT_EQ(Issue({IRP_MJ_WRITE, 0, data, 7, nullptr, 0, 0}).Status, STATUS_SUCCESS);
        EXPECT_EQ(m_server.seen.input, "payload");
        char buffer[16] = {};
        EXPECT_EQ(Issue({IRP_MJ_READ, 0, nullptr, 0, buffer, sizeof buffer, 0}).Information, 6u);
        EXPECT_EQ(std::string(buffer), "answer");
        const TransferSeen& seen = m_server.seen;
        EXPECT_EQ(seen.systemBuffer != nullptr, flags == DO_BUFFERED_IO);
        EXPECT_EQ(seen.mdlAddress, flags == DO_DIRECT_IO ? static_cast<PVOID>(buffer) : nullptr);
        EXPECT_EQ(seen.userBuffer, static_cast<PVOID>(buffer));
        CloseFile(m_file);
        m_file = nullptr;
        m_stack.reset();
    }
}

TEST_F(TransferTest, RequestsCarryTheirRequestorProcess) {
    Open(DO_BUFFERED_IO);
    PEPROCESS client = CreateProcessObject({4242, "C:\\Program Files\\Zeq\\client.exe", 1000, 100});
    ASSERT_NE(client, nullptr);
    {
        ProcessAttachment acting(client);
        EXPECT_EQ(PsGetCurrentProcessId(), reinterpret_cast<HANDLE>(4242));
        Issue({IRP_MJ_DEVICE_CONTROL, Code(METHOD_BUFFERED), nullptr, 0, nullptr, 0, 0});
    }
    EXPECT_EQ(m_server.seen.requestor, client);
    EXPECT_EQ(m_server.seen.current, client);  // dispatched on the requesting thread
    EXPECT_STREQ(ProcessImagePath(m_server.seen.requestor), "C:\\Program Files\\Zeq\\client.exe");
    uint32_t uid = 0, gid = 0;
    EXPECT_TRUE(ProcessPrincipal(client, &uid, &gid));
    EXPECT_EQ(uid, 1000u);
    EXPECT_EQ(gid, 100u);

    // From the system's own threads: the system process, which has no image path.
    Issue({IRP_MJ_DEVICE_CONTROL, Code(METHOD_BUFFERED), nullptr, 0, nullptr, 0, 0}, KernelMode);
    EXPECT_EQ(m_server.seen.requestor, PsGetSystemProcess());
    EXPECT_EQ(m_server.seen.mode, KernelMode);
    EXPECT_EQ(ProcessImagePath(PsGetSystemProcess()), nullptr);
    EXPECT_FALSE(ProcessPrincipal(PsGetSystemProcess(), &uid, &gid));
    ObDereferenceObject(client);
}

TEST_F(TransferTest, DriversBuildSynchronousRequestsForEachOther) {
    Open(DO_BUFFERED_IO);
    PDEVICE_OBJECT device = m_stack->Top().device;
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IO_STATUS_BLOCK ioStatus{};
    char output[8] = {};
    PIRP irp = IoBuildDeviceIoControlRequest(Code(METHOD_BUFFERED), device, nullptr, 0, output,
                                             sizeof output, TRUE, &event, &ioStatus);
    ASSERT_NE(irp, nullptr);
    EXPECT_EQ(IoGetNextIrpStackLocation(irp)->MajorFunction, IRP_MJ_INTERNAL_DEVICE_CONTROL);
    EXPECT_EQ(IoCallDriver(device, irp), STATUS_SUCCESS);
    EXPECT_EQ(KeReadStateEvent(&event), 1);
    EXPECT_EQ(ioStatus.Information, 6u);
    EXPECT_EQ(std::string(output), "answer");
    EXPECT_EQ(m_server.seen.mode, KernelMode);

    KeClearEvent(&event);
    char buffer[8] = {};
    LARGE_INTEGER offset;
    offset.QuadPart = 512;
    irp = IoBuildSynchronousFsdRequest(IRP_MJ_READ, device, buffer, sizeof buffer, &offset, &event,
                                       &ioStatus);
    ASSERT_NE(irp, nullptr);
    EXPECT_EQ(IoGetNextIrpStackLocation(irp)->Parameters.Read.ByteOffset.QuadPart, 512);
    IoCallDriver(device, irp);
    EXPECT_EQ(std::string(buffer), "answer");

    // Without pool there is no request (and nothing leaks).
    const uint64_t mark = PoolMark();
    PoolFailAllocation(2);  // the IRP succeeds, its system buffer fails
    EXPECT_EQ(IoBuildDeviceIoControlRequest(Code(METHOD_BUFFERED), device, nullptr, 0, output,
                                            sizeof output, FALSE, &event, &ioStatus),
              nullptr);
    PoolClearFailures();
    EXPECT_TRUE(PoolOutstandingBlocks(mark).empty());
}

TEST_F(TransferTest, CancellingAFilesRequestsReachesTheDriversCancelRoutine) {
    Open(DO_BUFFERED_IO);
    m_stack->Top().dispatch = [](PDEVICE_OBJECT, PIRP irp) {
        if (IoGetCurrentIrpStackLocation(irp)->MajorFunction != IRP_MJ_READ) {
            return Complete(irp, STATUS_SUCCESS);
        }
        IoMarkIrpPending(irp);
        IoSetCancelRoutine(irp, [](PDEVICE_OBJECT, PIRP cancelled) {
            IoReleaseCancelSpinLock(cancelled->CancelIrql);
            Complete(cancelled, STATUS_CANCELLED);
        });
        return STATUS_PENDING;
    };
    struct Done {
        int calls = 0;
        NTSTATUS status = STATUS_PENDING;
    } done;
    char buffer[4];
    IO_STATUS_BLOCK ioStatus{};
    ASSERT_EQ(IssueFileRequest(
                  m_file, {IRP_MJ_READ, 0, nullptr, 0, buffer, sizeof buffer, 0}, UserMode, nullptr,
                  &ioStatus,
                  [](PVOID context, PIO_STATUS_BLOCK status, ULONG) {
                      auto* d = static_cast<Done*>(context);
                      ++d->calls;
                      d->status = status->Status;
                  },
                  &done),
              STATUS_PENDING);
    EXPECT_EQ(done.calls, 0);
    CancelFileRequests(m_file);
    EXPECT_EQ(done.calls, 1);
    EXPECT_EQ(done.status, STATUS_CANCELLED);
    CancelFileRequests(m_file);  // nothing left
    EXPECT_EQ(done.calls, 1);
}

}  // namespace
}  // namespace zeq::iotest
