#include "drivers/cip/fax/modem_channel.h"

#include <algorithm>
#include <cstring>

#include "drivers/cip/fax/alaw.h"

namespace fax {
namespace {

constexpr std::size_t kMaxCopyPiece = 150;  // the largest piece a transmitter copies

}  // namespace

void ModemChannel::ReceiveSamples(const std::uint8_t* octets, std::size_t count) {
  sample_count += count;
  if (receive != nullptr) receive(*this, octets, count);
}

void ModemChannel::TransmitSamples(std::uint8_t* block, std::size_t count) {
  if (mark == 0) mark = std::min(count * 5 / 4, kMarkLimit);
  std::memset(block, kIdleOctet, count);
  if (transmit != nullptr) transmit(*this);
  samples.Read(block, count);
}

void ModemChannel::CopyDataToSamples(std::size_t piece) {
  while (BelowMark()) {
    std::uint8_t octets[kMaxCopyPiece];
    const std::size_t count = data.Read(octets, std::min(piece, kMaxCopyPiece));
    if (count == 0) {
      status.TxBusy = 0;
      return;
    }
    samples.Write(octets, count);
  }
}

void ModemChannel::Stop() {
  status.CarrierPresent = 0;
  status.RxTraining = 0;
  status.TxBusy = 0;
  receive = nullptr;
  transmit = nullptr;
  armed = nullptr;
  data.Clear();
  frames.Clear();
  v21_seen = false;
}

int ModemChannel::WriteSilence(int left) {
  const int count = std::min(left, static_cast<int>(kIdleRunLength));
  samples.Write(kIdleRun.data(), static_cast<std::size_t>(count));
  return count;
}

void ModemChannel::BeginStart(ReceiveMode mode) {
  Stop();
  if (mode == ReceiveMode::kNone) return;
  status.RxTraining = 1;
  status.StartMark = 1;
  status.TrainingOk = 0;
  status.TrainingState = 0;
  status.Mode = mode == ReceiveMode::kTrainingCheck ? 2 : 0;
  v21_seen = false;
}

void ModemChannel::ArmTransmitter(TransmitCallback training, ModemDirection direction) {
  armed = transmit = training;
  status.TxBusy = 1;
  status.TrainingState = 0;
  // Page data after a training check's start must not inherit its mark: at 4800 bit/s the
  // V.27 ter transmitter would stop after its training and never send the page.
  status.Mode = direction != ModemDirection::kTransmitData ? 1 : 0;
}

bool ReceiverWatch::V21Heard(ModemChannel& channel, int x, int threshold, bool first_segment_seen) {
  if (v21.Next(x) <= threshold) return false;
  (first_segment_seen ? channel.end_of_page_signal : channel.v21_seen) = true;
  return true;
}

void ReceiverWatch::CountSilence(ModemChannel& channel, bool signal) {
  if (signal) {
    silent = 0;
  } else if (++silent == kSilenceAbortSamples) {
    channel.ports.EndCall(kReasonNoSignal);
  }
}

}  // namespace fax
