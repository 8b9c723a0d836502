#pragma once
// The test application's registration on a stack device: requests coded and put, messages taken
// back decoded, every wait bounded by a deadline (a stack or peer that does not answer ends the
// wait, never the program's patience).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <vector>

#include "drivers/stack/msg/btmsg.h"
#include "lib/access/zeqxpli.h"
#include "tests/e2e/signal_waiter.h"

namespace msgtest {

using Clock = std::chrono::steady_clock;

// A message that came back: its bytes, the record decoded from them (it references them: a move
// keeps the bytes where they are, a copy would not, so there is none) and, for a BT_DATA_B3_IND,
// a copy of its data.
struct Incoming {
    Incoming() = default;
    Incoming(Incoming&&) = default;
    Incoming& operator=(Incoming&&) = default;
    Incoming(const Incoming&) = delete;
    Incoming& operator=(const Incoming&) = delete;
    std::vector<uint8_t> bytes;
    BtMsgRecord record{};
    std::vector<uint8_t> data;
};

class StackApplication {
public:
    // Takes the registered application; the messages that come back are also written, as they
    // came, to `log` when it is given.
    StackApplication(XpliApplication* application, DWORD applId, FILE* log);
    ~StackApplication();  // releases the application
    StackApplication(const StackApplication&) = delete;
    StackApplication& operator=(const StackApplication&) = delete;

    // Codes and puts the request with this application's ApplID and the next message number
    // (kept in the record); false with the reason on standard error.
    bool Put(BtMsgRecord& record);
    // Puts a response with the message number of its indication.
    bool Put(BtMsgRecord& record, uint16_t number);
    // The next message that came back, before the deadline; false when none came (or the device
    // went away), the reason on standard error.
    bool Next(Incoming* message, Clock::time_point deadline);
    uint16_t ApplId() const { return m_applId; }
    // False once the stack ended the application or its device went away.
    bool Alive();
    // Whether the stack dropped messages for this application (its queue overflowed).
    bool LostMessages() const { return m_lostMessages; }

private:
    bool Take(Incoming* message);

    XpliApplication* m_application;
    uint16_t m_applId;
    FILE* m_log;
    uint16_t m_number = 0;
    bool m_lostMessages = false;
    e2e::SignalWaiter m_waiter;  // the device's signals, handed to Next
};

// A CapiStruct of the bytes, in the one-byte or the 0xFF form.
std::vector<uint8_t> Struct(const std::vector<uint8_t>& contents);

// Set when the stack device goes (an adapter leaves the bus after a flash update).
bool DeviceGone();
void SetDeviceGone();
// Whether the device is gone or goes within the wait.
bool DeviceGoneWithin(std::chrono::milliseconds wait);
// Set by SIGINT or SIGTERM: what runs ends as at the end of a hold (a second signal ends the
// program at once).
bool StopAsked();
void CatchStopSignals();

// Waits for the machine's stack device through the access library's device notifications (its
// Callback is the notification routine, the watch its context); marks the device gone when it
// leaves.
class DeviceWatch {
public:
    static int Callback(int event, XpliDevice* device, XpliApplication* application, XpliRegistration*,
                        void* context);
    // The first stack device that arrived within the seconds, or null.
    XpliDevice* Wait(unsigned seconds);

private:
    std::mutex m_lock;
    std::condition_variable m_arrived;
    XpliDevice* m_device = nullptr;
};

// The machine's stack device, waited for, and an application registered on it; the device
// notifications stay registered for its life. Application() is null when no device came or the
// stack refused, the reason on standard error under the program's name.
class StackRegistration {
public:
    StackRegistration(const char* program, unsigned waitSeconds, DWORD messageBufferSize,
                      DWORD maxLogicalConnections, DWORD maxDataBlocks, DWORD maxDataLength);
    ~StackRegistration();
    StackRegistration(const StackRegistration&) = delete;
    StackRegistration& operator=(const StackRegistration&) = delete;
    XpliApplication* Application() const { return m_application; }
    DWORD ApplId() const { return m_applId; }

private:
    DeviceWatch m_watch;
    XpliRegistration* m_registration = nullptr;
    XpliApplication* m_application = nullptr;
    DWORD m_applId = 0;
};

}  // namespace msgtest
