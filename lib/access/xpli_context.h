#pragma once
// The library's objects and its one process-wide context. Internal to zeqxpli.
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/access/xpli_pool.h"
#include "lib/access/zeqxpli.h"
#include "platform/ui/winuser.h"

namespace zeq::xpli {

// The kinds of the objects, as their first word holds them.
enum class Kind : uint32_t {
    Device = 0,
    Registration = 1,
    Interface = 2,
    Application = 3,
    Query = 4,
    Destroyed = 5,
};

enum class DeviceState : uint32_t {
    Present = 0,
    RemovePending = 1,
    Removed = 2,
};

struct XpliInterface;

}  // namespace zeq::xpli

struct XpliRegistration {
    zeq::xpli::Kind kind = zeq::xpli::Kind::Registration;
    XpliPnpCallback callback;
    void* context;
    zeq::xpli::XpliInterface* owner;
};

struct XpliDevice {
    zeq::xpli::Kind kind = zeq::xpli::Kind::Device;
    HDEVNOTIFY handleNotification = nullptr;
    HANDLE handle = INVALID_HANDLE_VALUE;  // the library's own open, for the handle events
    std::string path;
    zeq::xpli::XpliInterface* owner;
    std::list<XpliApplication*> applications;  // newest first
    zeq::xpli::DeviceState state = zeq::xpli::DeviceState::Present;
    // The registrations told of its arrival since it is watched (its handle notification made).
    std::vector<const XpliRegistration*> told;

    // CreateFile of the path: read and write, exclusive, existing, overlapped.
    static HANDLE Open(const std::string& path);
    // One control request on the handle, waited for; 0 or the Win32 error.
    static DWORD Ioctl(HANDLE handle, DWORD code, const void* input, DWORD inputSize, void* output,
                       DWORD outputSize, DWORD* returned = nullptr);
};

struct XpliApplication {
    zeq::xpli::Kind kind;
    int references = 1;  // under the context's lock
    XpliRegistration* registration;
    std::string path;
    XpliDevice* device;
    std::atomic<HANDLE> handle{INVALID_HANDLE_VALUE};
    uint32_t applId = 0;
    HANDLE idleEvent = nullptr;      // auto-reset
    std::atomic<int32_t> busy{0};    // 0 unregistered, 1 registered and idle, more while calls run
    bool releasing = false;          // an XPLI_RELEASE has it (under the context's lock)
    std::mutex putLock;  // one put at a time: threads share the put buffer
    std::unique_ptr<uint8_t[]> putBuffer;
    size_t putSize = 0;
    std::unique_ptr<uint8_t[]> readBuffer;
    size_t readSize = 0;
    zeq::xpli::XpliDataPool pool;

    XpliApplication(zeq::xpli::Kind k, XpliRegistration* r, XpliDevice* d);
    ~XpliApplication();
    // Overlapped WRITE and READ on the application's handle; 0 or the Win32 error.
    DWORD Write(const void* data, DWORD size);
    DWORD Read(void* buffer, DWORD size, DWORD& read);
};

namespace zeq::xpli {

struct XpliInterface {
    Kind kind = Kind::Interface;
    GUID classGuid;
    HDEVNOTIFY interfaceNotification = nullptr;
    std::list<std::unique_ptr<XpliRegistration>> registrations;  // newest first
    std::list<std::unique_ptr<XpliDevice>> devices;              // newest first
};

struct XpliContext {
    std::mutex lock;  // the lists, the records, the reference counts, the live table
    std::list<std::unique_ptr<XpliInterface>> interfaces;  // newest first
    std::unordered_map<const void*, Kind> live;            // what the exports accept
    int registrationCount = 0;
    std::atomic<HWND> window{nullptr};                  // the PnP thread's
    std::atomic<SERVICE_STATUS_HANDLE> service{nullptr};
    std::atomic<DWORD> threadId{0};                     // the PnP thread's, 0 while none runs
    // Made by the first registration, under the machine the process has chosen by then (a
    // program may set its machine root after the library is loaded).
    HANDLE wakeEvent = nullptr;         // manual-reset
    HANDLE threadEndedEvent = nullptr;  // manual-reset, set while no PnP thread runs
    std::atomic<uint8_t> stop{0};

    XpliContext() = default;
    ~XpliContext();
    // Under the lock: the two events, made when missing; false when they cannot be had.
    bool MakeEvents();
};

// The context of the loaded library.
XpliContext& Context();
void CreateContext();
// Stops the PnP thread (up to 10000 ms), then frees every object.
void DestroyContext();
// Stops the PnP thread and leaves the objects to the ending process.
void StopContext();

// Under the lock: whether the pointer is a live object of the kind.
bool IsLive(const XpliContext& context, const void* object, Kind kind);

// The application argument of an export: a reference taken under the lock when it is a live
// application or query object; null otherwise.
XpliApplication* Acquire(XpliApplication* application);
// Gives a reference back; the last one destroys the object (a registered application leaves its
// device's list first).
void Release(XpliApplication* application);
void ReleaseLocked(XpliContext& context, XpliApplication* application);

// The two error tables: a Win32 error of a device call as a CAPI info value.
DWORD RegistrationInfo(DWORD error);
DWORD MessageInfo(DWORD error);

// The device handle and its state under the lock, valid for registrations and queries.
bool DeviceUsable(XpliContext& context, const XpliDevice* device);

}  // namespace zeq::xpli
