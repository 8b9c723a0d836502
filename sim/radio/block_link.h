#pragma once
// The older adapter's side of the block protocol, spoken on its two bulk pipes while its
// firmware runs.
//
// A bulk-out transfer of the host (it ends with a packet shorter than 64 bytes: a zero-length one
// after a multiple of 64) carries consecutive blocks; so does each bulk-in transfer of the adapter
// (whole blocks, at most 1024 bytes):
//   byte 0  bits 6-7: the channel's class: 01 channel 0, 10 channel 1, 00 channel 2, 11 channel 4
//           0x20 control block; 0x10 discard the message being reassembled; 0x08 last block of
//           a message; 0x04 first block; bits 0-1 always 01
//   byte 1  0x40: no length byte and no data; in a control block bits 0-3 the kind and bits 4-5
//           a value (0 in data blocks)
//   byte 2  the data length, 0 for 256
// Channel 4 carries HCI packets with their type octet (1 command, 2 ACL, 3 SCO, 4 event) both
// ways; the message 03 00 00 on it is the host's version request. Channels 0-2 carry nothing
// for this adapter but their open handshake and credits.
//
// Control kinds from the host: 2 open (channels 0-2), 11 with value 1 the identity request (on
// channel 4's class). From the adapter: 1 open confirmation (status octet), 4 link ready (the
// answer to the version request: the firmware release as 16-bit major and minor, 7 bytes in all),
// 6 credit grant (value 3: the host may send one block of up to 256 bytes on that channel),
// 11 with value 1 identity data (status octet, then the 34-byte identity block).
//
// What breaks these rules is refused: traced and counted, and never read past.
#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zeq::radio {

inline constexpr size_t kBlockMaxData = 256;
inline constexpr size_t kBlockMaxTransfer = 1024;      // bytes of blocks in one bulk-in transfer
inline constexpr size_t kBlockMaxMessage = 2048;       // the longest message the host sends
inline constexpr size_t kBlockMaxHostTransfer = 4096;  // bulk-out bytes held until the transfer ends
inline constexpr size_t kIdentitySize = 34;

using IdentityBlock = std::array<uint8_t, kIdentitySize>;

// Where the HCI packets of channel 4 go.
class BlockHciSink {
public:
    virtual ~BlockHciSink() = default;
    // One HCI packet with its type octet; false when it is malformed (the link counts it).
    virtual bool HciFromHost(std::span<const uint8_t> packet) = 0;
};

class BlockLink {
public:
    explicit BlockLink(BlockHciSink& sink) : m_sink(sink) {}

    // The firmware started: what the link ready and the identity data carry.
    void Start(uint16_t release, const IdentityBlock& identity);
    // The link starts again (configuration changed): channels closed, nothing waiting.
    void Reset();

    // Bytes of one bulk-out transfer of the host's.
    void Out(std::span<const uint8_t> data);
    // An HCI packet for the host, type octet first, as a message of channel 4.
    void SendHci(std::span<const uint8_t> packet);

    bool Waiting() const { return !m_blocks.empty(); }
    // The next bulk-in transfer for a read of maxLength bytes; nullopt when the next block does
    // not fit the read at all (it is lost, as a device's babble is). Only while Waiting().
    std::optional<std::vector<uint8_t>> NextTransfer(uint32_t maxLength);

    uint32_t Refusals() const { return m_refusals; }

private:
    struct Channel {
        bool open = false;
        bool blockTaken = false;  // a block came on the credit granted last
        bool inMessage = false;
        bool broken = false;      // the message outgrew kBlockMaxMessage
        std::vector<uint8_t> message;
    };

    void TakeTransfer(std::span<const uint8_t> transfer);
    void Block(uint8_t b0, uint8_t b1, std::span<const uint8_t> data);
    void Control(uint8_t cls, uint8_t kind, uint8_t value);
    void HciBlock(uint8_t b0, std::span<const uint8_t> data);
    void Deliver(std::span<const uint8_t> message);
    void GrantCredits();
    void QueueControl(uint8_t cls, uint8_t kind, uint8_t value, std::span<const uint8_t> data = {});
    void QueueBlock(uint8_t b0, uint8_t b1, std::span<const uint8_t> data);
    void Refuse(const std::string& why);

    BlockHciSink& m_sink;
    uint16_t m_release = 0;
    IdentityBlock m_identity{};
    std::array<Channel, 4> m_channels;  // by class
    std::vector<uint8_t> m_transfer;    // bulk-out bytes of a transfer not yet ended
    bool m_overrun = false;             // the transfer outgrew kBlockMaxHostTransfer
    std::deque<std::vector<uint8_t>> m_blocks;  // for the host, encoded
    uint32_t m_refusals = 0;
};

}  // namespace zeq::radio
