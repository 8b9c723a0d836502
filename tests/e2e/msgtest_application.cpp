#include "tests/e2e/msgtest_application.h"

#include <signal.h>

#include <atomic>
#include <cstdio>

#include "platform/base/byteorder.h"
#include "platform/base/handle_table.h"
#include "tests/e2e/msgtest_print.h"

namespace msgtest {
namespace {

std::mutex g_goneLock;
std::condition_variable g_goneChanged;
bool g_deviceGone = false;  // under g_goneLock
volatile sig_atomic_t g_stopAsked = 0;
// A device that leaves the bus fails the waiter's read first; its removal notice comes after.
constexpr std::chrono::seconds kRemovalNotice{5};
constexpr DWORD kQueueOverflow = 0x1105;  // CAPI: a message for the application was lost

}  // namespace

std::vector<uint8_t> Struct(const std::vector<uint8_t>& contents) {
    std::vector<uint8_t> out;
    if (contents.size() < 0xFF) {
        out.push_back(static_cast<uint8_t>(contents.size()));
    } else {
        out = {0xFF, static_cast<uint8_t>(contents.size()), static_cast<uint8_t>(contents.size() >> 8)};
    }
    out.insert(out.end(), contents.begin(), contents.end());
    return out;
}

bool DeviceGone() {
    std::lock_guard<std::mutex> hold(g_goneLock);
    return g_deviceGone;
}

void SetDeviceGone() {
    {
        std::lock_guard<std::mutex> hold(g_goneLock);
        g_deviceGone = true;
    }
    g_goneChanged.notify_all();
}

bool DeviceGoneWithin(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> hold(g_goneLock);
    return g_goneChanged.wait_for(hold, wait, [] { return g_deviceGone; });
}

bool StopAsked() {
    return g_stopAsked != 0;
}

void CatchStopSignals() {
    struct sigaction action {};
    action.sa_handler = [](int) { g_stopAsked = 1; };
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int DeviceWatch::Callback(int event, XpliDevice* device, XpliApplication* application, XpliRegistration*,
                          void* context) {
    auto* self = static_cast<DeviceWatch*>(context);
    if (event == enXPLI_PNP_DEV_REMOVE_REQUEST || event == enXPLI_PNP_DEV_REMOVED) {
        SetDeviceGone();
    }
    if (application == nullptr && event == enXPLI_PNP_DEV_ARRIVAL) {
        std::lock_guard<std::mutex> hold(self->m_lock);
        self->m_device = self->m_device != nullptr ? self->m_device : device;
        self->m_arrived.notify_all();
    }
    return 1;
}

XpliDevice* DeviceWatch::Wait(unsigned seconds) {
    std::unique_lock<std::mutex> hold(m_lock);
    m_arrived.wait_for(hold, std::chrono::seconds(seconds), [this] { return m_device != nullptr; });
    return m_device;
}

StackApplication::StackApplication(XpliApplication* application, DWORD applId, FILE* log)
    : m_application(application),
      m_applId(static_cast<uint16_t>(applId)),
      m_log(log),
      m_waiter([application] { return XPLI_WAIT_FOR_SIGNAL(application); }) {}

StackApplication::~StackApplication() {
    XPLI_RELEASE(m_application);  // ends the waiter's wait on the device
}

bool StackApplication::Put(BtMsgRecord& record) { return Put(record, ++m_number); }

bool StackApplication::Alive() {
    return !m_waiter.Ended() && !DeviceGone();
}

bool StackApplication::Put(BtMsgRecord& record, uint16_t number) {
    record.ApplID = m_applId;
    record.MessageNumber = number;
    uint8_t message[2048];
    if (BtMsg_Encode(&record, message, sizeof message) != 0) {
        std::fprintf(stderr, "zeqmsgtest: the request cannot be coded\n");
        return false;
    }
    const DWORD info = XPLI_PUT_MESSAGE(m_application, message);
    if (info != 0) {
        std::fprintf(stderr, "zeqmsgtest: the stack refused the request (CAPI info %s)\n", InfoText(info).c_str());
    }
    return info == 0;
}

// One queued message, if any, decoded; one the codec refuses is skipped.
bool StackApplication::Take(Incoming* message) {
    for (;;) {
        void* taken = nullptr;
        if (XPLI_GET_MESSAGE(m_application, &taken) == kQueueOverflow && !m_lostMessages) {
            std::fprintf(
                stderr,
                "zeqmsgtest: the stack lost messages for this application (its message queue "
                "overflowed, CAPI info 0x1105): what it reports is not complete\n");
            m_lostMessages = true;
        }
        if (taken == nullptr) {
            return false;
        }
        const auto* bytes = static_cast<const uint8_t*>(taken);
        message->bytes.assign(bytes, bytes + zeq::ReadLe16(bytes));
        if (m_log != nullptr) {
            std::fwrite(message->bytes.data(), 1, message->bytes.size(), m_log);
            std::fflush(m_log);
        }
        if (BtMsg_Decode(&message->record, message->bytes.data(), static_cast<uint32_t>(message->bytes.size())) != 0) {
            continue;
        }
        message->data.clear();
        const BtMsgRecord& r = message->record;
        if (r.Command == BT_DATA_B3 && r.Subcommand == BT_IND) {
            const auto* data = static_cast<const uint8_t*>(zeq::ResolveHandle(r.DataB3.Data));
            if (data != nullptr) {
                message->data.assign(data, data + r.DataB3.DataLength);
            }
        }
        return true;
    }
}

// A look at the queue is a request to the stack: Next looks once the device signalled a message.
bool StackApplication::Next(Incoming* message, Clock::time_point deadline) {
    for (;;) {
        if (!m_waiter.WaitUntil(deadline)) {
            return false;
        }
        if (m_waiter.Ended()) {
            if (Take(message)) {
                return true;
            }
            if (DeviceGoneWithin(kRemovalNotice)) {
                std::fprintf(stderr, "zeqmsgtest: the stack device went away before it answered\n");
                return false;
            }
            std::fprintf(stderr, "zeqmsgtest: the stack ended the application's connection\n");
            return false;
        }
        m_waiter.Rearm();
        if (Take(message)) {
            return true;
        }
        if (DeviceGone()) {
            std::fprintf(stderr, "zeqmsgtest: the stack device went away before it answered\n");
            return false;
        }
    }
}

StackRegistration::StackRegistration(const char* program, unsigned waitSeconds, DWORD messageBufferSize,
                                     DWORD maxLogicalConnections, DWORD maxDataBlocks, DWORD maxDataLength) {
    constexpr int kStackInterfaceId = 1;
    m_registration =
        XPLI_PNP_ADD_IF_GUID(XPLI_PNP_ID_TO_GUID(kStackInterfaceId), DeviceWatch::Callback, &m_watch);
    XpliDevice* device = m_registration != nullptr ? m_watch.Wait(waitSeconds) : nullptr;
    if (device == nullptr) {
        std::fprintf(stderr, "%s: no stack device of the machine came within %u s\n", program, waitSeconds);
        return;
    }
    const DWORD info = XPLI_REGISTER(device, messageBufferSize, maxLogicalConnections, maxDataBlocks,
                                     maxDataLength, &m_applId, &m_application);
    if (info != 0) {
        std::fprintf(stderr, "%s: the stack refused the registration (CAPI info 0x%04X)\n", program,
                     static_cast<unsigned>(info));
        m_application = nullptr;
    }
}

StackRegistration::~StackRegistration() {
    if (m_registration != nullptr) {
        XPLI_PNP_REMOVE_IF_GUID(m_registration);
    }
}

}  // namespace msgtest
