// The stack device fixture.
#include "os/tests/stack_device_fixture.h"

#include <algorithm>

namespace zeq::os::test {

namespace {

#if ZEQ_OS_CIP
// StartStackDevice finds the device by this interface class, so the build switch here has to match
// the one the driver was built with.
const GUID& kDeviceInterface = GUID_CAPI_CONTROLLER_INTERFACE;
#else
const GUID& kDeviceInterface = GUID_STACK_DEVICE_INTERFACE;
#endif

}  // namespace

// gtest skips the test body after a fatal failure here but still runs TearDown, so pdo and process
// may still be null there.
void StackDeviceTest::SetUp() {
    DriverTest::SetUp();
    BeforeStart();
    // The stack thread and the worker wait on the one clock: let it run.
    m_ticker = std::thread([this] {
        // Each step of 1 ms takes at least 100 microseconds of real time, so the driver's clock
        // runs up to about ten times faster than the real time PendingRequest::Wait counts.
        while (!m_stopTicking) {
            m_clock->AdvanceMs(1);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    UNICODE_STRING path;
    RtlInitUnicodeString(&path, kServiceKey);
    m_capiDriver = new CCapiDriver;
    ASSERT_EQ(m_capiDriver->Initialize(m_driver, &path), STATUS_SUCCESS);
    StartStackDevice();
    // A failed ASSERT inside StartStackDevice leaves only that function, so the result is checked
    // again here.
    ASSERT_NE(pdo, nullptr);
    process = CreateProcessObject(ProcessIdentity{static_cast<ULONG>(getpid()), kImage,
                                                  getuid(), getgid()});
    ASSERT_NE(process, nullptr);
}

void StackDeviceTest::StartStackDevice() {
    pdo = StartOnRootDevice(u"stackhci");
    ASSERT_NE(pdo, nullptr);
    const auto interfaces = EnabledDeviceInterfaces(kDeviceInterface);
    // Exactly one is expected also on a restart: the interface of a device removed earlier must no
    // longer be enabled.
    ASSERT_EQ(interfaces.size(), 1u);
    interfaceName = interfaces[0];
}

NTSTATUS StackDeviceTest::RemoveStackDevice() {
    const NTSTATUS status = PnpRemoveDevice(pdo);
    // After a refused removal pdo stays set, so TearDown still removes the device.
    if (NT_SUCCESS(status)) {
        DeleteRootDevice(pdo);
        pdo = nullptr;
    }
    return status;
}

// The order matters: handles close while their device exists, the device goes before the driver
// unloads, and the clock ticks until the end because the stack thread and the worker wait on it.
void StackDeviceTest::TearDown() {
    for (PFILE_OBJECT file : opened) {
        CloseFile(file);
    }
    if (pdo != nullptr) {
        RemoveRootDevice(pdo);
    }
    if (process != nullptr) {
        ObDereferenceObject(process);
    }
    CDriver::DriverUnloadRoutine(m_driver);
    // The unload routine has just run; a later call through the driver object must not run it
    // again.
    m_driver->DriverUnload = [](PDRIVER_OBJECT) {};
    delete m_capiDriver;
    m_stopTicking = true;
    if (m_ticker.joinable()) {
        // The ticker uses m_clock and has to end before the base fixture is torn down; destroying
        // a joinable std::thread would also terminate the program.
        m_ticker.join();
    }
    DriverTest::TearDown();
}

PFILE_OBJECT StackDeviceTest::Open(KPROCESSOR_MODE mode) {
    PFILE_OBJECT file = nullptr;
    ProcessAttachment attach(mode == UserMode ? process : PsGetSystemProcess());
    EXPECT_EQ(OpenFile(interfaceName, GENERIC_READ | GENERIC_WRITE, mode, &file), STATUS_SUCCESS);
    if (file != nullptr) {
        opened.push_back(file);
    }
    return file;
}

PFILE_OBJECT StackDeviceTest::OpenName(const std::u16string& name, PEPROCESS as) {
    PFILE_OBJECT file = nullptr;
    ProcessAttachment attach(as != nullptr ? as : process);
    // A refused open is a valid outcome here: the caller gets nullptr and no failure is recorded,
    // unlike in Open.
    if (NT_SUCCESS(OpenFile(name, GENERIC_READ | GENERIC_WRITE, UserMode, &file))) {
        opened.push_back(file);
    }
    return file;
}

void StackDeviceTest::Close(PFILE_OBJECT file) {
    // Forgotten first, so that TearDown does not close the handle a second time.
    opened.erase(std::remove(opened.begin(), opened.end(), file), opened.end());
    CloseFile(file);
}

std::unique_ptr<PendingRequest> StackDeviceTest::Issue(PFILE_OBJECT file, UCHAR major, ULONG code,
                                                       Bytes input, ULONG outputLength,
                                                       KPROCESSOR_MODE mode) {
    auto request = std::make_unique<PendingRequest>();
    request->input = std::move(input);
    // The fill makes bytes the driver left unwritten differ from zeros it wrote.
    request->output.assign(outputLength, 0xEE);
    // This takes raw pointers into the request's buffers, so both are filled before it and must
    // not be resized until the request is done. The caller keeps the returned object alive that
    // long.
    const FileRequest what{major,
                           code,
                           request->input.data(),
                           static_cast<ULONG>(request->input.size()),
                           request->output.data(),
                           outputLength,
                           0};
    ProcessAttachment attach(mode == UserMode ? process : PsGetSystemProcess());
    request->issued = IssueFileRequest(
        file, what, mode, nullptr, &request->status,
        [](PVOID context, PIO_STATUS_BLOCK, ULONG) {
            static_cast<PendingRequest*>(context)->done = true;
        },
        request.get());
    return request;
}

std::unique_ptr<PendingRequest> StackDeviceTest::Call(PFILE_OBJECT file, UCHAR major, ULONG code,
                                                      Bytes input, ULONG outputLength,
                                                      KPROCESSOR_MODE mode) {
    auto request = Issue(file, major, code, std::move(input), outputLength, mode);
    EXPECT_TRUE(request->Wait()) << "request did not complete";
    return request;
}

Bytes StackDeviceTest::RegisterBlock(USHORT messageBufferSize, USHORT connections, USHORT blocks,
                                     USHORT blockLength) {
    // Four little-endian 16-bit values: 1024, 2, 7, 2048 become 00 04 02 00 07 00 00 08.
    Bytes block(kXpliRegisterBlockSize);
    WriteLe16(block.data(), messageBufferSize);
    WriteLe16(block.data() + 2, connections);
    WriteLe16(block.data() + 4, blocks);
    WriteLe16(block.data() + 6, blockLength);
    return block;
}

ULONG StackDeviceTest::Register(PFILE_OBJECT file, ULONG dialect) {
    const auto answer = Control(file, dialect == kCapi20 ? IOCTL_CAPI_REGISTER : IOCTL_CAPI_REGISTER11,
                                RegisterBlock(dialect == kCapi20 ? 1024 : 8, 2, 7, 2048), 4);
    EXPECT_EQ(answer->Status(), STATUS_SUCCESS);
    EXPECT_EQ(answer->Information(), 4u);
    return ReadLe32(answer->output.data());
}

std::vector<PFILE_OBJECT> StackDeviceTest::OpenForClosing(int count, int registerEvery) {
    std::vector<PFILE_OBJECT> files;
    for (int i = 0; i < count; ++i) {
        files.push_back(Open());
        // Index 0 is always registered: 16 handles with registerEvery 2 give 8 applications.
        // registerEvery must not be 0.
        if (i % registerEvery == 0) {
            Register(files.back());
        }
    }
    // This empties the whole list, so handles the test opened earlier are no longer closed by
    // TearDown either.
    opened.clear();  // the test closes them
    return files;
}

Bytes StackDeviceTest::Message(ULONG dialect, USHORT applId, UCHAR command, UCHAR subcommand,
                               const Bytes& parameters) {
    const ULONG addressWidth = dialect == kCapi20 ? 4 : 2;
    Bytes message(kCapiHeaderSize + addressWidth, 0);
    message.insert(message.end(), parameters.begin(), parameters.end());
    // Written once the parameters are in, as the length covers the whole message: 20 parameter
    // bytes give 32 in CAPI 2.0 and 30 in 1.1.
    WriteLe16(message.data(), static_cast<USHORT>(message.size()));
    WriteLe16(message.data() + 2, applId);
    message[4] = command;
    message[5] = subcommand;
    WriteLe16(message.data() + 6, 0x0102);
    message[8] = 1;  // controller 1
    return message;
}

}  // namespace zeq::os::test
