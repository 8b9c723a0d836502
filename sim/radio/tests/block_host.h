#pragma once
// A USB host for tests of the older adapter, in process, scripted byte by byte as its driver
// speaks to it: descriptors and configurations, the firmware file in 777-byte chunks with the
// zero-length rule, the vendor request and the port cycle, bulk writes of blocks (a zero-length
// write after a multiple of 64 bytes) and two reads of 4101 bytes kept posted. The adapter's
// transfers are cut into blocks by the protocol's rules, and channel 4's messages reassembled
// into HCI packets, which go to a btsnoop capture when asked.
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "sim/radio/block_adapter.h"
#include "sim/radio/tests/radio_host.h"

namespace zeq::radio::test {

using Bytes = std::vector<uint8_t>;

// One block: header bytes and data.
struct HostBlock {
    uint8_t b0 = 0;
    uint8_t b1 = 0;
    Bytes data;
    uint8_t Class() const { return b0 & 0xC0; }
    bool IsControl() const { return (b0 & 0x20) != 0; }
    uint8_t Kind() const { return b1 & 0x0F; }
    uint8_t Value() const { return (b1 >> 4) & 0x03; }
};

// Header classes of the channels.
inline constexpr uint8_t kClassCh0 = 0x40;
inline constexpr uint8_t kClassCh1 = 0x80;
inline constexpr uint8_t kClassCh2 = 0x00;
inline constexpr uint8_t kClassHci = 0xC0;

// A block as the driver writes it (bits 0-1 = 01; no length byte when there is no data).
Bytes EncodeBlock(uint8_t b0, uint8_t b1, std::span<const uint8_t> data = {});
// A message of channel 4 cut into blocks of at most 256 bytes with their first and last bits.
Bytes HciBlocks(std::span<const uint8_t> message);

class BlockHost final : public UsbHostPort {
public:
    explicit BlockHost(AirDevice& adapter, BtsnoopWriter* snoop = nullptr);
    ~BlockHost() override;

    // Control transfers complete at once.
    UsbStatus Control(const SetupPacket& setup, Bytes* answer = nullptr);
    Bytes Descriptor(uint8_t type, uint8_t index);
    UsbStatus SetConfiguration(uint16_t value);
    UsbStatus SwitchRequest();

    // One bulk-out transfer as it is.
    UsbStatus Write(std::span<const uint8_t> data);
    // Bytes as the block layer writes them: a zero-length write after a multiple of 64.
    void WriteBlocks(std::span<const uint8_t> blocks);
    // The file in chunks of 777 bytes and a zero-length write after a last chunk below 777.
    void Download(std::span<const uint8_t> file);
    // Configuration 1, the build's firmware file, configuration 2, the reads, the version
    // request and the link's opening (identity request, channel 2 opened); true when every
    // answer came as expected.
    bool BringUp();

    // Two reads of 4101 bytes, posted again as each completes.
    void KeepReading();
    size_t Transfers() const { return m_transfers.size(); }
    const std::vector<Bytes>& TransferLog() const { return m_transfers; }
    // Control blocks received, oldest first; the first of that kind is taken out.
    std::optional<HostBlock> TakeControl(uint8_t kind);
    size_t PendingControls() const { return m_controls.size(); }

    // A message of channel 4 (an HCI packet with its type octet, or anything else) in blocks,
    // packed into writes as the block layer packs them.
    void SendMessage(const Bytes& message);
    // HCI on channel 4.
    void Command(uint16_t opcode, const Bytes& params);
    void Acl(uint16_t handle, const Bytes& data);
    std::optional<Bytes> TakeEvent(uint8_t code);
    std::optional<Bytes> TakeCommandEvent(uint16_t opcode);
    std::optional<Bytes> NextAcl();
    // Channel 4 data blocks received, in order (the segmentation the adapter chose).
    const std::vector<HostBlock>& HciBlocksReceived() const { return m_hciBlocks; }

    int removals = 0;
    int arrivals = 0;

    void OnComplete(uint32_t id, UsbStatus status, std::span<const uint8_t> data) override;
    void OnIsoComplete(uint32_t, UsbStatus, std::span<const IsoPacketResult>, std::span<const uint8_t>) override {}
    void OnRemoved() override { ++removals; }
    void OnArrival() override { ++arrivals; }

private:
    void PostRead();
    void TakeTransfer(std::span<const uint8_t> transfer);
    void TakeHciBlock(HostBlock block);

    AirDevice& m_adapter;
    BtsnoopWriter* m_snoop;
    uint32_t m_nextId = 1;
    std::optional<UsbStatus> m_last;  // of the last control or bulk-out transfer
    Bytes m_answer;
    std::deque<uint32_t> m_reads;
    bool m_reading = false;
    std::vector<Bytes> m_transfers;
    std::deque<HostBlock> m_controls;
    std::vector<HostBlock> m_hciBlocks;
    Bytes m_message;  // channel 4's message being reassembled
    std::deque<Bytes> m_events;
    std::deque<Bytes> m_acl;
};

}  // namespace zeq::radio::test
