#pragma once
// The backends an adapter can have, chosen by the text given to `syshost --adapter`:
//   sim:SOCKET[,OPTIONS]  an adapter of a running vradio (OPTIONS: sim_options.h)
//   h4:SOCKET             a controller speaking H4 on a Unix socket (such as btvirt -s), bridged
//                         onto the adapter's endpoints: class requests carry commands, interrupt
//                         in events, bulk ACL data; no isochronous interface
//   usb:VID:PID           a real adapter (not built here)
#include <memory>
#include <optional>
#include <string>

#include "platform/usb/backend.h"
#include "platform/usb/socketlink.h"

namespace zeq::usb {

struct BackendSettings {
    // The machine the adapter belongs to, handed to vradio before the adapter's own options
    // (machine=ID), so that the adapter's address stays the same for the machine; empty: none.
    std::string machine;
    // How long Open waits for the far end to take the link and to answer, and what ends the
    // wait early.
    LinkWait wait;
};

// What a text for `--adapter` names.
struct BackendSpec {
    enum class Kind : uint8_t { kSim, kH4 };
    Kind kind = Kind::kSim;
    std::string socket;
    std::string options;  // sim: the adapter's options
};

// Nullopt with the reason for a text that names no backend of this build, or (sim:) names an
// option a simulated adapter does not have.
std::optional<BackendSpec> ParseBackendSpec(const std::string& spec, std::string* error);

std::unique_ptr<UsbBackend> MakeSimBackend(const std::string& socketPath, const std::string& options,
                                           const BackendSettings& settings = {});
std::unique_ptr<UsbBackend> MakeH4Backend(const std::string& socketPath, const BackendSettings& settings = {});

// Null with a reason for a text ParseBackendSpec refuses.
std::unique_ptr<UsbBackend> MakeBackend(const std::string& spec, std::string* error,
                                        const BackendSettings& settings = {});

}  // namespace zeq::usb
