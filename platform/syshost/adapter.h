#pragma once
// The machine's one adapter (syshost --adapter SPEC): its device on the USB bus, handed to the
// PnP manager, which starts the driver its hardware ID selects; surprise-removed when the
// backend loses it; captured to $ZEQ_ROOT/log/hci.btsnoop when the machine's settings ask.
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
    void WatchRemoval();

    PDEVICE_OBJECT m_pdo = nullptr;
    std::thread m_watcher;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_gone = false;
    bool m_stopping = false;
};

}  // namespace zeq::syshost
