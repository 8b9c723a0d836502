#pragma once
// The stack driver started by the PnP manager on a root-bus device, with the stand-in stack
// behind it, and handles opened on its interface the way the system host opens them for a user
// process (or for a kernel client). Linked with the CAPI controller's build of the library, the
// same for its CAPI device.
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "os/StackDevice.h"
#include "os/tests/driver_fixture.h"
#include "os/tests/stack_standin.h"
#include "platform/kernel/iomgr.h"
#include "platform/kernel/pnpmgr.h"
#include "platform/kernel/requestor.h"

namespace zeq::os::test {

using Bytes = std::vector<UCHAR>;

// One request on a handle; its buffers live as long as it does.
struct PendingRequest {
    Bytes input, output;
    IO_STATUS_BLOCK status{};
    std::atomic<bool> done{false};
    NTSTATUS issued = STATUS_SUCCESS;

    // Waits (real time) until the request is done; false after ten seconds.
    bool Wait() {
        for (int i = 0; i < 10000 && !done; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done;
    }
    NTSTATUS Status() const { return status.Status; }
    ULONG_PTR Information() const { return status.Information; }
};

class StackDeviceTest : public DriverTest {
public:
    static Bytes RegisterBlock(USHORT messageBufferSize, USHORT connections, USHORT blocks,
                               USHORT blockLength);
    // A message of the dialect (header and address) with the parameter bytes after it.
    static Bytes Message(ULONG dialect, USHORT applId, UCHAR command, UCHAR subcommand,
                         const Bytes& parameters = {});

protected:
    static constexpr const char* kImage = "C:\\Program Files\\zeqbt\\stackapp.exe";

    void SetUp() override;
    void TearDown() override;
    // Runs on the new machine before the driver starts (registry values the driver reads).
    virtual void BeforeStart() {}

    // A handle on the interface, opened for the test's user process (or from kernel mode).
    PFILE_OBJECT Open(KPROCESSOR_MODE mode = UserMode);
    // The same on a name (a named device or its link), for the process given (default: the
    // test's).
    PFILE_OBJECT OpenName(const std::u16string& name, PEPROCESS as = nullptr);
    void Close(PFILE_OBJECT file);
    // Issues the request; it runs on.
    std::unique_ptr<PendingRequest> Issue(PFILE_OBJECT file, UCHAR major, ULONG code, Bytes input,
                                          ULONG outputLength, KPROCESSOR_MODE mode = UserMode);
    // Issues it and waits for it.
    std::unique_ptr<PendingRequest> Call(PFILE_OBJECT file, UCHAR major, ULONG code, Bytes input,
                                         ULONG outputLength, KPROCESSOR_MODE mode = UserMode);
    std::unique_ptr<PendingRequest> Control(PFILE_OBJECT file, ULONG code, Bytes input,
                                            ULONG outputLength) {
        return Call(file, IRP_MJ_DEVICE_CONTROL, code, std::move(input), outputLength);
    }
    // Registers (CAPI 2.0 or 1.1) with a small registration; answers the ApplID.
    ULONG Register(PFILE_OBJECT file, ULONG dialect = kCapi20);
    // Handles for a test that closes them itself: every `registerEvery`th registered as an
    // application.
    std::vector<PFILE_OBJECT> OpenForClosing(int count, int registerEvery);
    // Starts the stack device on a new root-bus device: pdo and interfaceName.
    void StartStackDevice();
    // Removes the stack device the way its bus does when the adapter leaves.
    NTSTATUS RemoveStackDevice();

    PDEVICE_OBJECT pdo = nullptr;
    std::u16string interfaceName;
    PEPROCESS process = nullptr;
    std::vector<PFILE_OBJECT> opened;

private:
    CCapiDriver* m_capiDriver = nullptr;
    std::atomic<bool> m_stopTicking{false};
    std::thread m_ticker;
};

}  // namespace zeq::os::test
