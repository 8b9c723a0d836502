/*
 * Builds the RAM helper image, renders it as S-record text and checks an image found in memory.
 * BuildHelperSrecords cuts the result of BuildHelperImage into records, while HelperImageValid
 * tests the same header fields and cksum range that the builder writes, so the two must change
 * together. No state is kept between calls.
 */
#include "sim/radio/helper_image.h"

#include <cstdio>
#include <cstring>

#include "platform/base/byteorder.h"
#include "sim/radio/flash_memory.h"

namespace zeq::radio {
namespace {

constexpr uint8_t kMagic[4] = {'Z', 'Q', 'H', 'L'};
constexpr size_t kHeaderSize = 80;
constexpr size_t kVersionOffset = 16;
constexpr size_t kVersionSize = 64;
constexpr size_t kRecordData = 16;

// The count byte covers address, data and checksum, so a full S3 record has 4 + 16 + 1 = 21,
// written 15. The checksum is the inverted low byte of the sum of count, address and data bytes:
// the closing S7 record sums 05 + 60 + 00 + 10 + 00 = 75 and ends in 8A.
std::string Record(char type, uint32_t address, int addressBytes, std::span<const uint8_t> data) {
    const size_t count = static_cast<size_t>(addressBytes) + data.size() + 1;
    char buf[8];
    std::string line = {'S', type};
    std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned>(count));
    line += buf;
    unsigned sum = static_cast<unsigned>(count);
    for (int i = addressBytes - 1; i >= 0; --i) {
        const unsigned b = (address >> (8 * i)) & 0xFF;
        std::snprintf(buf, sizeof buf, "%02X", b);
        line += buf;
        sum += b;
    }
    for (uint8_t b : data) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        line += buf;
        sum += b;
    }
    std::snprintf(buf, sizeof buf, "%02X", ~sum & 0xFF);
    return line + buf;
}

}  // namespace

std::vector<uint8_t> BuildHelperImage() {
    std::vector<uint8_t> image(kHelperSize, 0);
    // Program bytes: a fixed xorshift32 sequence, so the image is the same on every build.
    uint32_t x = 0x2545F491;
    for (size_t i = kHeaderSize; i < image.size(); ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        image[i] = static_cast<uint8_t>(x);
    }
    std::memcpy(image.data(), kMagic, 4);
    WriteLe32(&image[4], kHelperSize);
    WriteLe32(&image[12], kHeaderSize);
    std::memcpy(&image[kVersionOffset], kHelperVersionText, sizeof kHelperVersionText);
    // Comes last because the sum covers the version text and program bytes; it starts at 16 so
    // that the field at 8 stays outside its own sum.
    WriteLe32(&image[8], PosixCksum(std::span<const uint8_t>(image).subspan(16)));
    return image;
}

std::vector<std::string> BuildHelperSrecords() {
    const std::vector<uint8_t> image = BuildHelperImage();
    std::vector<std::string> lines;
    for (size_t off = 0; off < image.size(); off += kRecordData) {
        const size_t n = std::min(kRecordData, image.size() - off);
        lines.push_back(Record('3', kHelperLoadAddress + static_cast<uint32_t>(off), 4,
                               std::span<const uint8_t>(image).subspan(off, n)));
    }
    lines.push_back(Record('7', kHelperLoadAddress, 4, {}));
    return lines;
}

bool HelperImageValid(std::span<const uint8_t> image) {
    if (image.size() < kHeaderSize || std::memcmp(image.data(), kMagic, 4) != 0) {
        return false;
    }
    const uint32_t count = ReadLe32(&image[4]);
    // The lower bound also keeps count - 16 below from wrapping, the upper one keeps the subspan
    // inside the image. Bytes after count are ignored.
    if (count < kHeaderSize || count > image.size()) {
        return false;
    }
    return ReadLe32(&image[8]) == PosixCksum(image.subspan(16, count - 16));
}

std::string HelperVersionText(std::span<const uint8_t> image) {
    const char* text = reinterpret_cast<const char*>(&image[kVersionOffset]);
    // The bound ends the text at 64 bytes when the field holds no NUL.
    return std::string(text, strnlen(text, kVersionSize));
}

}  // namespace zeq::radio
