#pragma once
// The stack driver in this process on an adapter of vradio's server, as the system host runs it
// (the USB bus's device handed to the PnP manager), without the host: for tests and benchmarks
// that drive the kernel side themselves (power transitions, timing).
#include <memory>
#include <string>

#include "platform/kernel/wdm.h"
#include "platform/usb/btsnoop.h"

namespace zeq::stack::test {

class StackOnBus {
public:
    StackOnBus() = default;
    ~StackOnBus() { Unplug(); }
    StackOnBus(const StackOnBus&) = delete;
    StackOnBus& operator=(const StackOnBus&) = delete;

    // Starts stackhci in this process (once) and installs it for the adapter's hardware ID on the
    // machine of the current machine root. PASSIVE_LEVEL.
    static bool LoadDriver();
    // Puts an adapter of the vradio server at socket (options as vradio takes them) on the bus
    // and hands it to the PnP manager, which starts the stack on it; false with a reason. A socket
    // "h4:PATH" is a btvirt controller server behind the H4 bridge instead (options unused). With a
    // capture path every HCI packet is written there (btsnoop, mode 0600).
    bool Plug(const std::string& socket, const std::string& options, std::string* error,
              const std::string& capture = {});
    // The same for an adapter named as `syshost --adapter` takes it (sim:..., h4:...).
    bool PlugBackend(const std::string& spec, std::string* error, const std::string& capture = {});
    // True once the stack answered the controller's interface add (its version block is there),
    // polled for up to timeoutMs of real time.
    bool WaitUntilUp(unsigned timeoutMs) const;
    static bool IsUp();
    // Removes the adapter's stack and the adapter.
    void Unplug();
    PDEVICE_OBJECT Pdo() const { return m_pdo; }

private:
    PDEVICE_OBJECT m_pdo = nullptr;
};

}  // namespace zeq::stack::test
