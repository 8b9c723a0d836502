#pragma once
// The backends an adapter can have, chosen by the text given to `syshost --adapter`:
//   sim:SOCKET[,OPTIONS]  an adapter of a running vradio (OPTIONS as vradio takes them,
//                         "addr=...,name=...")
//   h4:SOCKET             a controller speaking H4 on a Unix socket (such as btvirt -s), bridged
//                         onto the adapter's endpoints: class requests carry commands, interrupt
//                         in events, bulk ACL data; no isochronous interface
//   usb:VID:PID           a real adapter (not built here)
#include <memory>
#include <string>

#include "platform/usb/backend.h"

namespace zeq::usb {

std::unique_ptr<UsbBackend> MakeSimBackend(const std::string& socketPath, const std::string& options);
std::unique_ptr<UsbBackend> MakeH4Backend(const std::string& socketPath);

// Null with a reason for a text that names no backend of this build.
std::unique_ptr<UsbBackend> MakeBackend(const std::string& spec, std::string* error);

}  // namespace zeq::usb
