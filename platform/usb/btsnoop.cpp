/*
 * Writes HCI packets to a btsnoop file. Create opens the file and writes the 16-byte file header
 * before a capture object exists, so Write has only to append records. Each record is a 24-byte
 * header, the H4 type byte and the packet, with numbers in big-endian order. One mutex guards the
 * stream's writes and the packet count, which lets several threads share a capture.
 */
#include "platform/usb/btsnoop.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/base/byteorder.h"
#include "platform/base/clock.h"
#include "platform/base/machine.h"

namespace zeq::usb {
namespace {

constexpr uint8_t kMagic[8] = {'b', 't', 's', 'n', 'o', 'o', 'p', 0};
constexpr uint32_t kVersion = 1;
constexpr uint32_t kDatalinkH4 = 1002;
constexpr uint32_t kFlagReceived = 0x01;  // controller to host
constexpr uint32_t kFlagCommandOrEvent = 0x02;
// Microseconds from 0000-01-01 (the epoch btsnoop timestamps count from) to 1970-01-01, and
// from 1601-01-01 (the platform's system time) to 1970-01-01.
constexpr uint64_t kEpochDeltaUs = 0x00DCDDB30F2F8000ULL;
// Seconds between the two epochs, times a million.
constexpr int64_t kSystemTimeTo1970Us = 11644473600LL * 1000000;

}  // namespace

std::unique_ptr<BtsnoopCapture> BtsnoopCapture::Create(const std::filesystem::path& path, std::string* error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    // The mode given to open applies only to a file it creates, so fchmod also narrows one that
    // already existed.
    std::FILE* file = fd >= 0 && ::fchmod(fd, 0600) == 0 ? ::fdopen(fd, "wb") : nullptr;
    uint8_t header[16];
    std::memcpy(header, kMagic, sizeof(kMagic));
    WriteBe32(header + 8, kVersion);
    WriteBe32(header + 12, kDatalinkH4);
    // The flush puts the header on file at once, so a capture without packets is already readable.
    if (file == nullptr || std::fwrite(header, sizeof(header), 1, file) != 1 || std::fflush(file) != 0) {
        if (error != nullptr) {
            *error = path.string() + ": " + std::strerror(errno);
        }
        // Once fdopen succeeds the stream owns the descriptor and fclose closes both; before that,
        // the descriptor must be closed by itself.
        if (file != nullptr) {
            std::fclose(file);
        } else if (fd >= 0) {
            ::close(fd);
        }
        return nullptr;
    }
    return std::unique_ptr<BtsnoopCapture>(new BtsnoopCapture(file));
}

BtsnoopCapture::~BtsnoopCapture() { std::fclose(m_file); }

void BtsnoopCapture::Write(H4Type type, std::span<const uint8_t> packet, bool received) {
    // The type byte counts as packet data: a 3-byte command is recorded with length 4.
    const uint32_t length = static_cast<uint32_t>(packet.size() + 1);
    uint32_t flags = received ? kFlagReceived : 0;
    if (type == H4Type::kCommand || type == H4Type::kEvent) {
        flags |= kFlagCommandOrEvent;
    }
    // SystemTime counts units of 100 ns, hence the division by 10. At 1970-01-01 the bracket is 0
    // and the result is kEpochDeltaUs.
    const uint64_t micros = kEpochDeltaUs + static_cast<uint64_t>(GetClock().SystemTime() / 10 - kSystemTimeTo1970Us);
    uint8_t record[25];
    WriteBe32(record, length);       // original length
    WriteBe32(record + 4, length);   // included length
    WriteBe32(record + 8, flags);
    WriteBe32(record + 12, 0);       // cumulative drops
    WriteBe32(record + 16, static_cast<uint32_t>(micros >> 32));
    WriteBe32(record + 20, static_cast<uint32_t>(micros));
    record[24] = static_cast<uint8_t>(type);
    // Held across both writes, so that records of two threads cannot interleave. The count rises
    // only after header, packet and flush have all succeeded.
    std::lock_guard<std::mutex> hold(m_lock);
    // Flushed packet by packet: a capture read while the machine runs is whole up to its end.
    if (std::fwrite(record, sizeof(record), 1, m_file) == 1 &&
        (packet.empty() || std::fwrite(packet.data(), packet.size(), 1, m_file) == 1) && std::fflush(m_file) == 0) {
        ++m_count;
    }
}

uint64_t BtsnoopCapture::Count() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_count;
}

std::filesystem::path MachineCapturePath() { return MachineRoot() / "log" / "hci.btsnoop"; }

}  // namespace zeq::usb
