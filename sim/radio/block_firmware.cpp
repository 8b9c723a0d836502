/*
 * Builds the firmware image and plays the loader that receives it. FirmwareDownload copies the
 * host's bulk-out bytes into RAM as they come, learns the image's size as soon as the 64-byte
 * header is in, and checks the whole once that many bytes have arrived. A refusal is final until
 * Clear(): data that follows it changes nothing, and a new file can start after Clear() alone.
 */
#include "sim/radio/block_firmware.h"

#include <cstring>

#include "platform/base/byteorder.h"
#include "platform/base/trace.h"

namespace zeq::radio {
namespace {

const TraceTag kBlockFirmwareTrace("vradio.blkloader");

constexpr uint8_t kMagic[4] = {'Z', 'Q', 'B', 'F'};
constexpr size_t kVersionOffset = 16;
constexpr size_t kVersionSize = 48;
constexpr size_t kCheckedFrom = 16;

}  // namespace

std::vector<uint8_t> BuildBlockFirmware(size_t size) {
    std::vector<uint8_t> image(std::max(size, kBlockFirmwareHeaderSize), 0);
    // Program bytes: a fixed xorshift32 sequence, so the image is the same on every build.
    uint32_t x = 0x6B43A9B5;
    for (size_t i = kBlockFirmwareHeaderSize; i < image.size(); ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        image[i] = static_cast<uint8_t>(x);
    }
    std::memcpy(image.data(), kMagic, sizeof kMagic);
    WriteLe32(&image[4], static_cast<uint32_t>(image.size()));
    WriteLe16(&image[12], kBlockFirmwareRelease);
    std::memcpy(&image[kVersionOffset], kBlockFirmwareVersionText, sizeof kBlockFirmwareVersionText);
    // Written after the version text and the program bytes, because the check value covers
    // everything from byte 16 on. The magic, the count and the release lie before that and are
    // outside it.
    WriteLe32(&image[8], PosixCksum(std::span<const uint8_t>(image).subspan(kCheckedFrom)));
    return image;
}

// The refusal count is left alone, so it runs on over successive files.
void FirmwareDownload::Clear() {
    m_state = State::kEmpty;
    m_received = 0;
    m_expected = 0;
    m_info = {};
    m_ram.ClearRam();
}

void FirmwareDownload::Refuse(const std::string& why) {
    ZEQ_TRACE(kBlockFirmwareTrace, "firmware file refused: %s", why.c_str());
    m_state = State::kRefused;
    ++m_refusals;
}

void FirmwareDownload::Write(std::span<const uint8_t> data) {
    if (data.empty()) {
        // The host's end-of-file mark: the image must be all there.
        if (m_state == State::kReceiving) {
            Refuse("the file ended after " + std::to_string(m_received) + " bytes, before the image did");
        }
        return;
    }
    // The host's closing zero-length write has returned above, so a complete file survives it; one
    // further byte of data turns it into a refused one.
    if (m_state == State::kComplete) {
        return Refuse("longer than its header's " + std::to_string(m_expected) + " bytes");
    }
    if (m_state != State::kRefused) {
        Append(data);  // the rest of a refused file is let go
    }
}

void FirmwareDownload::Append(std::span<const uint8_t> data) {
    m_state = State::kReceiving;
    // m_received cannot pass kRamSize, as this check comes before each write, so the subtraction
    // does not wrap.
    if (data.size() > kRamSize - m_received) {
        return Refuse("larger than the loader's RAM");
    }
    m_ram.Write(kRamBase + m_received, data);
    m_received += static_cast<uint32_t>(data.size());
    // m_expected is 0 until the header is accepted, which is unambiguous because ReadHeader()
    // refuses counts below 64. With a 20000-byte image in 4096-byte writes, the fifth write takes
    // m_received from 16384 to 20000 and leads to Finish().
    if (m_expected == 0 && m_received >= kBlockFirmwareHeaderSize && !ReadHeader()) {
        return;
    }
    if (m_expected == 0 || m_received < m_expected) {
        return;
    }
    if (m_received > m_expected) {
        return Refuse("longer than its header's " + std::to_string(m_expected) + " bytes");
    }
    Finish();
}

bool FirmwareDownload::ReadHeader() {
    const std::span<const uint8_t> header = m_ram.View(kRamBase, kBlockFirmwareHeaderSize);
    const uint32_t count = ReadLe32(&header[4]);
    if (std::memcmp(header.data(), kMagic, sizeof kMagic) != 0) {
        Refuse("no firmware image (bad magic)");
        return false;
    }
    if (count < kBlockFirmwareHeaderSize || count > kRamSize) {
        Refuse("its header gives " + std::to_string(count) + " bytes");
        return false;
    }
    m_expected = count;
    return true;
}

void FirmwareDownload::Finish() {
    const std::span<const uint8_t> image = m_ram.View(kRamBase, m_expected);
    const uint32_t checksum = ReadLe32(&image[8]);
    if (checksum != PosixCksum(image.subspan(kCheckedFrom))) {
        return Refuse("its check value does not match");
    }
    const char* text = reinterpret_cast<const char*>(&image[kVersionOffset]);
    // A version text that fills all 48 bytes has no NUL, so strnlen bounds the read to its field.
    m_info = {m_expected, checksum, ReadLe16(&image[12]), std::string(text, strnlen(text, kVersionSize))};
    m_state = State::kComplete;
    ZEQ_TRACE(kBlockFirmwareTrace, "firmware file of %u bytes complete: %s", m_expected, m_info.versionText.c_str());
}

}  // namespace zeq::radio
