/*
 * Keeps an adapter's RAM and flash as two byte vectors and computes CRCs over byte ranges. Write
 * goes through At and Read through View; both check the range with Contains, then turn the address
 * into an offset from the start of its memory. Ram and Flash fill their vector on first use, even
 * from const methods, so a plain read can allocate. The two checksum functions share one CRC loop
 * and use none of that state.
 */
#include "sim/radio/flash_memory.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace zeq::radio {
namespace {

constexpr std::array<uint32_t, 256> MakeCrcTable() {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i << 24;
        // Shifts out the index's eight bits, XORing in the polynomial whenever a 1 leaves the top;
        // entry 1 therefore equals 0x04C11DB7.
        for (int k = 0; k < 8; ++k) {
            c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
        }
        t[i] = c;
    }
    return t;
}
constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

uint32_t CrcByte(uint32_t crc, uint8_t b) { return (crc << 8) ^ kCrcTable[((crc >> 24) ^ b) & 0xFF]; }

bool Patched(size_t offset) {
    return (offset >= 4 && offset <= 19) || (offset >= 28 && offset <= 35) || (offset >= 0x40004 && offset <= 0x40013);
}

template <typename ByteAt>
uint32_t Cksum(size_t size, ByteAt byteAt) {
    uint32_t crc = 0;
    for (size_t i = 0; i < size; ++i) {
        crc = CrcByte(crc, byteAt(i));
    }
    // Only the significant bytes of the length are fed: 0x1234 gives 0x34, then 0x12, and a size
    // of 0 gives none.
    for (size_t n = size; n != 0; n >>= 8) {
        crc = CrcByte(crc, static_cast<uint8_t>(n & 0xFF));
    }
    return ~crc;
}

}  // namespace

uint32_t ImageChecksum(std::span<const uint8_t> image) {
    // Without this case an empty image would give 0xFFFFFFFF, the inverted initial CRC.
    if (image.empty()) {
        return 0;
    }
    return Cksum(image.size(), [&](size_t i) { return Patched(i) ? uint8_t{0xFF} : image[i]; });
}

uint32_t PosixCksum(std::span<const uint8_t> bytes) {
    return Cksum(bytes.size(), [&](size_t i) { return bytes[i]; });
}

std::vector<uint8_t>& AdapterMemory::Ram() const {
    if (m_ram.empty()) {
        m_ram.assign(kRamSize, 0);
    }
    return m_ram;
}

std::vector<uint8_t>& AdapterMemory::Flash() const {
    if (m_flash.empty()) {
        m_flash.assign(kFlashSize, 0xFF);  // erased
    }
    return m_flash;
}

bool AdapterMemory::Contains(uint32_t address, uint32_t length) const {
    // Summed in 64 bits because 32 could wrap: 0xFFFFFFFF plus 2 would become 1 and pass the upper
    // bound.
    const uint64_t end = uint64_t{address} + length;
    return (address >= kRamBase && end <= uint64_t{kRamBase} + kRamSize) || IsFlash(address, length);
}

bool AdapterMemory::IsFlash(uint32_t address, uint32_t length) const {
    return address >= kFlashBase && uint64_t{address} + length <= uint64_t{kFlashBase} + kFlashSize;
}

uint8_t* AdapterMemory::At(uint32_t address, uint32_t length) {
    if (!Contains(address, length)) {
        return nullptr;
    }
    return IsFlash(address, length) ? &Flash()[address - kFlashBase] : &Ram()[address - kRamBase];
}

bool AdapterMemory::Write(uint32_t address, std::span<const uint8_t> data) {
    uint8_t* p = At(address, static_cast<uint32_t>(data.size()));
    if (p == nullptr) {
        return false;
    }
    if (!data.empty()) {
        std::memcpy(p, data.data(), data.size());
    }
    return true;
}

bool AdapterMemory::Read(uint32_t address, uint32_t length, std::vector<uint8_t>& out) const {
    const std::span<const uint8_t> v = View(address, length);
    if (v.size() != length) {
        return false;
    }
    out.assign(v.begin(), v.end());
    return true;
}

std::span<const uint8_t> AdapterMemory::View(uint32_t address, uint32_t length) const {
    if (!Contains(address, length)) {
        return {};
    }
    const std::vector<uint8_t>& mem = IsFlash(address, length) ? Flash() : Ram();
    const uint32_t base = IsFlash(address, length) ? kFlashBase : kRamBase;
    return std::span<const uint8_t>(mem).subspan(address - base, length);
}

void AdapterMemory::Erase(uint32_t address, uint32_t length) {
    if (IsFlash(address, length)) {
        std::fill_n(Flash().begin() + (address - kFlashBase), length, uint8_t{0xFF});
    }
}

// The next use of RAM finds the vector empty and zeroes it afresh; spans that View gave over RAM
// are invalid from here on.
void AdapterMemory::ClearRam() { m_ram.clear(); }

}  // namespace zeq::radio
