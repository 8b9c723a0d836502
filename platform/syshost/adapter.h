#pragma once
// The machine's one adapter (syshost --adapter SPEC): its device on the USB bus, handed to the
// PnP manager, which starts the driver its hardware ID selects; surprise-removed when the
// backend loses it, and added anew when it comes back on the same link (an adapter restarting
// after a flash update); captured to $ZEQ_ROOT/log/hci.btsnoop when the machine's settings ask.
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "platform/kernel/io.h"

namespace zeq::syshost {

class AdapterHost {
public:
    AdapterHost() = default;
    ~AdapterHost() { Stop(); }
    AdapterHost(const AdapterHost&) = delete;
    AdapterHost& operator=(const AdapterHost&) = delete;

    // Makes the device and starts its stack. False with a reason when the backend cannot be
    // reached; a device no driver matches stays on the bus without one (traced).
    bool Start(const std::string& spec, std::string* error);
    // Removes the device (a query-remove and remove, or nothing more after a surprise removal)
    // and deletes it.
    void Stop();

private:
    void WatchBus();
    // The device is made anew and its stack started; false when it could not be.
    bool AddAgain();
    void Add();

    std::string m_spec;
    PDEVICE_OBJECT m_pdo = nullptr;  // written by the watcher once it runs
    std::thread m_watcher;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_gone = false;     // the bus reported the removal, not handled yet
    bool m_arrived = false;  // the bus reported the device back, not handled yet
    bool m_present = false;  // the device object has a stack to remove
    bool m_stopping = false;
};

}  // namespace zeq::syshost
