#pragma once
// btsnoop capture of HCI traffic (version 1, datalink 1002: H4, the packet type byte first), as
// tshark and btmon read it. A capture holds PIN replies and link keys: the file is created with
// mode 0600 (an existing file is truncated and made 0600 too) and symbolic links are refused.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "platform/usb/h4stream.h"

namespace zeq::usb {

class BtsnoopCapture {
public:
    // Null with a reason when the file cannot be made.
    static std::unique_ptr<BtsnoopCapture> Create(const std::filesystem::path& path, std::string* error);
    ~BtsnoopCapture();
    BtsnoopCapture(const BtsnoopCapture&) = delete;
    BtsnoopCapture& operator=(const BtsnoopCapture&) = delete;

    // One packet (without its type byte); received = from the controller. Thread-safe.
    void Write(H4Type type, std::span<const uint8_t> packet, bool received);
    uint64_t Count() const;

private:
    explicit BtsnoopCapture(std::FILE* file) : m_file(file) {}

    std::FILE* m_file;
    mutable std::mutex m_lock;
    uint64_t m_count = 0;
};

// Where a machine's capture goes: $ZEQ_ROOT/log/hci.btsnoop.
std::filesystem::path MachineCapturePath();

}  // namespace zeq::usb
