// The modem side of a fax channel: the status record shared by the T.30 machines and the modems,
// the receive and transmit callback slots, the rings between them, and the sample clock. The
// channel layer feeds received B-channel octets through ReceiveSamples and fills outgoing blocks
// through TransmitSamples; everything a modem does happens inside those two calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <variant>

#include "drivers/cip/fax/byte_ring.h"
#include "drivers/cip/fax/tones.h"
#include "drivers/cip/fax/transparent.h"
#include "drivers/cip/fax/v21.h"
#include "drivers/cip/fax/v27ter.h"
#include "drivers/cip/fax/v17.h"
#include "drivers/cip/fax/v29.h"

namespace fax {

// The received-frame ring (receive records of the V.21 HDLC receiver).
using FrameRing = ByteRing<2048>;
// The transmit sample ring, drained into the outgoing blocks.
using SampleRing = ByteRing<2048>;

// Per-channel record between the T.30 machines and the modems.
struct ModemStatus {
  std::int32_t RxTraining = 0;      // 1 from a receive start until the receiver's training ended
  std::int32_t TxBusy = 0;          // 1 from a transmit start until the transmitter is done
  std::int32_t StartMark = 0;       // set by every receive start
  std::int32_t CarrierPresent = 0;  // the receiver's signal-present flag after each block
  std::int32_t TrainingOk = 0;      // result of the training check
  std::int32_t Mode = 0;            // receive: 0 page data, 2 check; transmit: 1 when TCF follows
  std::int32_t TrainingState = 0;   // training segment, 0xFFFF when the receiver has finished
  std::int32_t ToneCode = 0;        // 801 while 1100 Hz is heard, 291 while 2100 Hz is heard
};

inline constexpr std::int32_t kTrainingFinished = 0xFFFF;
inline constexpr std::int32_t kToneCode1100 = 801;
inline constexpr std::int32_t kToneCode2100 = 291;
inline constexpr int kReasonNoSignal = 0x11;                  // end reason: no answer, 6 s without signal
inline constexpr std::uint32_t kSilenceAbortSamples = 48000;  // 6 s without signal ends the call
inline constexpr std::size_t kMarkLimit = 2047 - 150;         // mark plus one piece must fit the ring

// Directions of a modem start.
enum class ModemDirection : std::uint8_t { kBoth = 0, kTransmitData = 1, kTransmitCheck = 2, kReceive = 3 };
// Receive modes of a modem start (0 leaves ModemStatus alone).
enum class ReceiveMode : std::uint8_t { kNone = 0, kPageData = 1, kTrainingCheck = 2 };

// What the modems need of the rest of the channel.
class ModemPorts {
 public:
  virtual ~ModemPorts() = default;
  virtual void PutSymbol(unsigned size_code, unsigned value) = 0;  // the page decoder's bit callback
  virtual void StartOfPage() = 0;                                  // a receiver's training ended
  virtual void EndCall(int reason) = 0;
};

class ModemChannel;
using ReceiveCallback = void (*)(ModemChannel& channel, const std::uint8_t* octets, std::size_t count);
using TransmitCallback = void (*)(ModemChannel& channel);

// The working state of the one modem a channel runs at a time.
using ModemWork = std::variant<std::monostate, V21Modem, ToneReceiver, TransparentModem, V27terTransmitter,
                               V27terReceiver, V29Transmitter, V29Receiver, V17Transmitter, V17Receiver>;

class ModemChannel {
 public:
  explicit ModemChannel(ModemPorts& ports) : ports(ports) {}
  ModemChannel(const ModemChannel&) = delete;
  ModemChannel& operator=(const ModemChannel&) = delete;

  // Counts the samples (the clock of all timers) and hands them to the receive callback.
  void ReceiveSamples(const std::uint8_t* octets, std::size_t count);
  // Fills the block with idle octets, lets the transmit callback top up the sample ring, and
  // moves what the ring holds into the block. The first call sets the transmit mark.
  void TransmitSamples(std::uint8_t* block, std::size_t count);

  // Transmitters write while the sample ring holds less than the mark.
  bool BelowMark() const { return samples.Count() < mark; }
  // True when TxBusy is clear and the sample ring is empty.
  bool TransmitterIdle() const { return status.TxBusy == 0 && samples.Empty(); }
  // Moves the modem data ring into the sample ring, `piece` octets at a time, while below the
  // mark; clears TxBusy when the data ring is empty.
  void CopyDataToSamples(std::size_t piece);
  // Writes the next piece (at most 40 octets) of a silence segment with `left` samples to go;
  // returns how many it wrote.
  int WriteSilence(int left);
  // Clears the carrier, the callbacks, the training and busy words and the rings.
  void Stop();

  // The first steps of every modem start: stop, then prepare the status for reception.
  void BeginStart(ReceiveMode mode);
  // Arms a transmitter's training callback and makes it current.
  void ArmTransmitter(TransmitCallback training, ModemDirection direction);

  // Delays count samples: a deadline of n ms from now, and whether it has passed.
  void StartDelay(int ms) { delay_deadline_ = sample_count + 8 * static_cast<std::uint64_t>(ms); }
  bool DelayOver() const { return sample_count >= delay_deadline_; }

  // The working state of the modem of type T, made current when another modem ran.
  template <typename T>
  T& Work() {
    if (T* state = std::get_if<T>(&work)) return *state;
    return work.emplace<T>();
  }

  ModemPorts& ports;
  ModemStatus status;
  ReceiveCallback receive = nullptr;
  TransmitCallback transmit = nullptr;
  TransmitCallback armed = nullptr;
  ModemRing data;      // queue records, tone samples or page bytes for the transmitter
  FrameRing frames;    // receive records of the V.21 HDLC receiver
  SampleRing samples;  // transmit samples
  std::size_t mark = 0;
  std::uint64_t sample_count = 0;
  bool v21_seen = false;
  bool end_of_page_signal = false;
  int receive_failures = 0;
  V17TrainedTaps v17_taps;  // from the last long V.17 training, for the short ones
  ModemWork work;

 private:
  std::uint64_t delay_deadline_ = 0;
};

}  // namespace fax
