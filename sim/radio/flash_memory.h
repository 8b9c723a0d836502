#pragma once
// The adapter's memories as its loader addresses them: RAM for a downloaded helper, and the
// flash with the firmware image area, the parameter area and the parameter block inside it.
#include <cstdint>
#include <span>
#include <vector>

namespace zeq::radio {

inline constexpr uint32_t kRamBase = 0x60000000;
inline constexpr uint32_t kRamSize = 0x20000;
inline constexpr uint32_t kFlashBase = 0x30000000;
inline constexpr uint32_t kFlashSize = 0x80000;
inline constexpr uint32_t kImageAreaSize = 0x70000;      // firmware image, from the flash base
inline constexpr uint32_t kParamAreaBase = 0x30070000;
inline constexpr uint32_t kParamAreaSize = 0x10000;
inline constexpr uint32_t kParamBlockAddress = 0x3007F800;
inline constexpr uint32_t kParamBlockSize = 1024;

// POSIX cksum (CRC-32 polynomial 0x04C11DB7, MSB first, initial 0, the length appended least
// significant byte first, result inverted) over an image as the loader verifies it: the bytes
// at image offsets 4-19, 28-35 and 0x40004-0x40013 (which the firmware patches per adapter)
// count as 0xFF. An empty image gives 0.
uint32_t ImageChecksum(std::span<const uint8_t> image);
// Plain POSIX cksum of bytes.
uint32_t PosixCksum(std::span<const uint8_t> bytes);

// The memories come into being at their first use (RAM zeroed, flash erased): an adapter that
// never runs its loader carries none.
class AdapterMemory {
public:
    // True when [address, address + length) lies in RAM or flash.
    bool Contains(uint32_t address, uint32_t length) const;
    bool IsFlash(uint32_t address, uint32_t length) const;
    bool Write(uint32_t address, std::span<const uint8_t> data);
    bool Read(uint32_t address, uint32_t length, std::vector<uint8_t>& out) const;
    void Erase(uint32_t address, uint32_t length);  // flash bytes back to 0xFF
    std::span<const uint8_t> View(uint32_t address, uint32_t length) const;
    void ClearRam();

private:
    uint8_t* At(uint32_t address, uint32_t length);
    std::vector<uint8_t>& Ram() const;
    std::vector<uint8_t>& Flash() const;
    mutable std::vector<uint8_t> m_ram;    // empty until first used
    mutable std::vector<uint8_t> m_flash;
};

}  // namespace zeq::radio
