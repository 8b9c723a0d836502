#pragma once
// The CAPI core loaded in a driver on virtual time, with a hardware controller that answers as
// the stack would, a stack thread whose pass the test supplies, and sinks that count.
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "os/CapiCore.h"
#include "os/tests/capi_controller_double.h"
#include "os/tests/driver_fixture.h"
#include "platform/base/handle_table.h"

namespace zeq::os::test {

using Bytes = std::vector<UCHAR>;

// The stack's side. Binaries without the stack link stack_pass_standin.cpp, whose stack thread
// runs the pass the test sets (default: no work, reset for every test); binaries with the stack
// run its real pass.
void SetStackPass(std::function<LONG()> pass);
constexpr ULONG kStackRecordSize = 608;

// The hardware controller: answers every post with the answer set for it and records them.
class FakeController : public CCtlrInterface {
public:
    struct Post {
        ULONG code, applId, record;
    };
    FakeController() { Register(0); }

    ULONG InterfaceNotify(ULONG) override { return interfaceAnswer; }
    ULONG PostStackRequest(ULONG code) override {
        stackPosts.push_back(code);
        return code == kStackInit ? initAnswer : 0;
    }
    ULONG PostApplRequest(ULONG code, ULONG applId, ULONG record, ULONG, ULONG) override {
        applPosts.push_back({code, applId, record});
        return applAnswer;
    }
    VOID SetState(ULONG value) override { state = value; }
    VOID SetPowerState(ULONG value) { m_devicePowerState = value; }

    ULONG initAnswer = 0, interfaceAnswer = 0, applAnswer = 0;
    ULONG state = kCtlrRunning;
    std::vector<ULONG> stackPosts;
    std::vector<Post> applPosts;
};

class FakeSink : public CNotifySink {
public:
    explicit FakeSink(std::atomic<int>* notified) : m_notified(notified) {}
    VOID Bind(ULONG, ULONG, PVOID owner, PVOID) override { m_owner = owner; }
    BOOLEAN IsBound() const override { return m_owner != nullptr; }
    VOID Notify() override { ++*m_notified; }

private:
    std::atomic<int>* m_notified;
    PVOID m_owner = nullptr;
};

// A message: header, address field of the dialect's width, then parameter bytes.
Bytes Message(ULONG dialect, USHORT applId, UCHAR command, UCHAR subcommand, ULONG address,
              const Bytes& parameters = {});
// A DATA_B3_REQ or DATA_B3_IND (CAPI 2.0 or 1.1 layout) naming data by its handle.
Bytes DataB3(ULONG dialect, UCHAR base, USHORT applId, ULONG ncci, ULONG dataHandle, USHORT length,
             USHORT handle);
// A version block of the given strings.
Bytes VersionBlock(const std::vector<std::string>& strings);

class CapiCoreTest : public DriverTest {
protected:
    static constexpr ULONG kApplIds = 3;
    static constexpr ULONG kNccis = 8;

    void SetUp() override;
    void TearDown() override;
    virtual ULONG ApplIds() const { return kApplIds; }
    virtual ULONG Nccis() const { return kNccis; }
    // Lets the stack thread (and everything else of the executive) run until all wait.
    static void Settle() { ASSERT_TRUE(WaitForKernelQuiet()); }

    CCapiManager* Core() { return CCapiManager::Instance(); }
    // Adds the controller through Control; answers the result word.
    ULONG AddController();
    ULONG RemoveController();
    // Runs fn on a system thread while the clock advances in 10 ms steps, until it returns.
    void RunAdvancing(const std::function<void()>& fn);
    // A ready controller: added, version block given.
    void AddReadyController(const std::vector<std::string>& strings = {"01.02-03"});

    // Registers with a registration buffer of the needed size; answers the info.
    USHORT Register(ULONG dialect, CapiRegistration registration, USHORT* applId,
                    BOOLEAN allowNotReady = FALSE);
    USHORT Release(ULONG dialect, USHORT applId);
    USHORT Put(ULONG dialect, USHORT applId, Bytes& message, CBufAdrBuffer* data = nullptr);
    // Gets the next message as bytes; answers the info.
    USHORT Get(ULONG dialect, USHORT applId, Bytes* message = nullptr);
    // The messages the stack would read from the controller ring, oldest first.
    std::vector<Bytes> DrainRing();
    CCapiController* Controller() { return Core()->Controllers().First(); }

    FakeController* m_hardware = nullptr;
    std::atomic<int> m_notified{0};
};

}  // namespace zeq::os::test
