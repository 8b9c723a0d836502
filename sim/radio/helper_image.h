#pragma once
// The RAM helper the stack downloads into an adapter in loader mode: a program image of this
// project's own making, carried as Motorola S-records (816 S3 data records of 16 bytes, the last
// of 4, for 13044 bytes from 0x60001000, then an S7 record with the start address), each line
// NUL-padded to 80 bytes. The loader "runs" it only when its header checks out.
//
// Image layout (little-endian): 0 magic "ZQHL", 4 byte count, 8 cksum of bytes 16..count-1,
// 12 entry offset, 16 version text (64 bytes, NUL-padded), 80.. program bytes.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zeq::radio {

inline constexpr uint32_t kHelperLoadAddress = 0x60001000;
inline constexpr uint32_t kHelperSize = 13044;
inline constexpr size_t kSrecordLineSize = 80;
inline constexpr char kHelperVersionText[] = "vradio RAM helper 1.0";

std::vector<uint8_t> BuildHelperImage();
// The S-record text lines (without padding or line ends).
std::vector<std::string> BuildHelperSrecords();
// True when image (read from RAM at the start address) is a helper this loader can run.
bool HelperImageValid(std::span<const uint8_t> image);
// Version text of a valid helper.
std::string HelperVersionText(std::span<const uint8_t> image);

}  // namespace zeq::radio
