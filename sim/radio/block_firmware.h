#pragma once
// The older adapter's firmware file, as the stack reads it from the machine's drive and writes it
// to the adapter's loader: an image of this project's own making, which the loader checks before
// it runs it. The build writes it with mkblockfw.
//
// Image layout (little-endian):
//   0   magic "ZQBF"
//   4   byte count of the whole image
//   8   POSIX cksum of bytes 16..count-1
//   12  firmware release: major (byte 13) and minor (byte 12)
//   14  0
//   16  version text (48 bytes, NUL-padded)
//   64  program bytes
//
// The loader (configuration 0) takes the file in bulk-out writes into its RAM. The file ends when
// its header's byte count has arrived, or at a zero-length write (the host's mark after a last
// chunk that is not full); a file cut short, longer than its header says, or with a wrong check
// value is refused. The loader takes one file each time its configuration is selected.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "sim/radio/flash_memory.h"

namespace zeq::radio {

inline constexpr size_t kBlockFirmwareHeaderSize = 64;
inline constexpr size_t kBlockFirmwareSize = 20000;  // of the image the build writes
inline constexpr uint16_t kBlockFirmwareRelease = 0x0304;
inline constexpr char kBlockFirmwareVersionText[] = "vradio block firmware 3.4";

// An image of that many bytes (at least the header's) with the build's program bytes.
std::vector<uint8_t> BuildBlockFirmware(size_t size = kBlockFirmwareSize);

// What the loader read from a complete, checked image.
struct BlockFirmwareInfo {
    uint32_t byteCount = 0;
    uint32_t checksum = 0;
    uint16_t release = 0;  // major << 8 | minor
    std::string versionText;
};

class FirmwareDownload {
public:
    enum class State : uint8_t { kEmpty, kReceiving, kComplete, kRefused };

    explicit FirmwareDownload(AdapterMemory& ram) : m_ram(ram) {}

    // One bulk-out transfer of the loader's pipe.
    void Write(std::span<const uint8_t> data);
    // The RAM holds no file any more: a new file may come (the loader configuration was
    // selected, or the power was lost).
    void Clear();

    State GetState() const { return m_state; }
    bool Complete() const { return m_state == State::kComplete; }
    const BlockFirmwareInfo& Info() const { return m_info; }
    uint32_t Refusals() const { return m_refusals; }

private:
    void Append(std::span<const uint8_t> data);
    bool ReadHeader();
    void Finish();
    void Refuse(const std::string& why);

    AdapterMemory& m_ram;
    State m_state = State::kEmpty;
    uint32_t m_received = 0;
    uint32_t m_expected = 0;  // from the header, once it is in
    BlockFirmwareInfo m_info;
    uint32_t m_refusals = 0;
};

}  // namespace zeq::radio
