#include "service/tests/xpli_scripted.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "lib/access/zeqxpli.h"

struct XpliDevice {
    int unused;
};
struct XpliApplication {
    bool released = false;
    std::vector<uint8_t> current;
};
struct XpliRegistration {
    XpliPnpCallback callback;
    void* context;
};

namespace {

inline constexpr DWORD kNothingWaiting = 0x1104;
inline constexpr DWORD kIllegalApplication = 0x1101;

struct Script {
    std::mutex mutex;
    std::condition_variable changed;
    XpliDevice device{};
    XpliRegistration registration{};
    bool registered = false;
    XpliApplication* application = nullptr;
    std::vector<std::unique_ptr<XpliApplication>> applications;  // kept to the end
    int live = 0;
    uint32_t sizes[4] = {};
    uint32_t failWaits = 0;
    std::deque<std::vector<uint8_t>> toService;
    std::deque<std::vector<uint8_t>> fromService;
};

Script& S() {
    static Script script;
    return script;
}

const GUID kInterface = {0x5a0e0001, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};

}  // namespace

extern "C" {

DWORD XPLI_REGISTER2(XpliDevice*, XpliRegistration*, DWORD messageBufferSize, DWORD maxLogicalConnection,
                     DWORD maxBDataBlocks, DWORD maxBDataLen, DWORD* applId, XpliApplication** application) {
    std::lock_guard lock(S().mutex);
    const uint32_t sizes[4] = {messageBufferSize, maxLogicalConnection, maxBDataBlocks, maxBDataLen};
    std::memcpy(S().sizes, sizes, sizeof(sizes));
    S().applications.push_back(std::make_unique<XpliApplication>());
    S().application = S().applications.back().get();
    ++S().live;
    *applId = 7;
    *application = S().application;
    return 0;
}

DWORD XPLI_RELEASE(XpliApplication* application) {
    std::lock_guard lock(S().mutex);
    if (application != S().application || !application) return kIllegalApplication;
    application->released = true;
    S().application = nullptr;
    --S().live;
    S().changed.notify_all();
    // Kept: the receive thread may still be inside a wait on it.
    return 0;
}

DWORD XPLI_PUT_MESSAGE(XpliApplication* application, const void* message) {
    std::lock_guard lock(S().mutex);
    if (!application || application->released) return kIllegalApplication;
    const auto* bytes = static_cast<const uint8_t*>(message);
    const size_t length = static_cast<size_t>(bytes[0] | (bytes[1] << 8));
    S().fromService.emplace_back(bytes, bytes + length);
    S().changed.notify_all();
    return 0;
}

DWORD XPLI_GET_MESSAGE(XpliApplication* application, void** message) {
    std::lock_guard lock(S().mutex);
    if (!application || application->released) return kIllegalApplication;
    if (S().toService.empty()) return kNothingWaiting;
    application->current = std::move(S().toService.front());
    S().toService.pop_front();
    *message = application->current.data();
    return 0;
}

DWORD XPLI_WAIT_FOR_SIGNAL(XpliApplication* application) {
    std::unique_lock lock(S().mutex);
    S().changed.wait(lock, [&] { return application->released || S().failWaits || !S().toService.empty(); });
    if (application->released) return kIllegalApplication;
    return S().failWaits;
}

DWORD XPLI_GET_MANUFACTURER(XpliDevice*, char* buffer) {
    std::strcpy(buffer, "ZEQ test adapter");
    return 0;
}

DWORD XPLI_GET_VERSION(XpliDevice*, DWORD* capiMajor, DWORD* capiMinor, DWORD* manufacturerMajor,
                       DWORD* manufacturerMinor) {
    *capiMajor = 2;
    *capiMinor = 0;
    *manufacturerMajor = 1;
    *manufacturerMinor = 4;
    return 0;
}

DWORD XPLI_GET_SERIAL_NUMBER(XpliDevice*, char* buffer) {
    std::strcpy(buffer, "00112233");
    return 0;
}

DWORD XPLI_GET_PROFILE(XpliDevice*, void* buffer, DWORD) {
    auto* profile = static_cast<uint8_t*>(buffer);
    std::memset(profile, 0, 64);
    const uint8_t address[6] = {0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
    std::memcpy(profile + 50, address, 6);
    return 0;
}

XpliRegistration* XPLI_PNP_ADD_IF_GUID(const GUID*, XpliPnpCallback callback, void* context) {
    std::lock_guard lock(S().mutex);
    S().registration = {callback, context};
    S().registered = true;
    return &S().registration;
}

DWORD XPLI_PNP_REMOVE_IF_GUID(XpliRegistration*) {
    std::lock_guard lock(S().mutex);
    S().registered = false;
    return 0;
}

const GUID* XPLI_PNP_ID_TO_GUID(int) { return &kInterface; }

BOOL XPLI_SET_SERVICE(SERVICE_STATUS_HANDLE) { return TRUE; }

DWORD XPLI_SERVICE_HANDLER(DWORD, DWORD, LPVOID, LPVOID) { return 0; }

int ScriptXpli_Event(int event) {
    XpliRegistration registration;
    XpliApplication* application = nullptr;
    {
        std::lock_guard lock(S().mutex);
        if (!S().registered) return -1;
        registration = S().registration;
        application = S().application;
    }
    return registration.callback(event, &S().device, event == enXPLI_PNP_DEV_ARRIVAL ? nullptr : application,
                                 &S().registration, registration.context);
}

void ScriptXpli_Inject(const uint8_t* message, size_t length) {
    std::lock_guard lock(S().mutex);
    S().toService.emplace_back(message, message + length);
    S().changed.notify_all();
}

size_t ScriptXpli_Take(uint8_t* out, size_t room, unsigned timeoutMs) {
    std::unique_lock lock(S().mutex);
    if (!S().changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [] { return !S().fromService.empty(); }))
        return 0;
    std::vector<uint8_t> message = std::move(S().fromService.front());
    S().fromService.pop_front();
    const size_t length = message.size() < room ? message.size() : room;
    std::memcpy(out, message.data(), length);
    return length;
}

void ScriptXpli_Registration(uint32_t sizes[4], int* live) {
    std::lock_guard lock(S().mutex);
    std::memcpy(sizes, S().sizes, sizeof(S().sizes));
    *live = S().live;
}

void ScriptXpli_FailWaits(uint32_t error) {
    std::lock_guard lock(S().mutex);
    S().failWaits = error;
    S().changed.notify_all();
}

}  // extern "C"
