// The V.17 receiver at 14400, 12000, 9600 and 7200 bit/s: the 2400 baud front end on an 1800 Hz carrier, a
// 25-tap complex equaliser, carrier phase tracking, the training recogniser that tells a long
// training from a short one, and the trellis decoder.
#include <algorithm>
#include <cstdlib>
#include <span>

#include "drivers/cip/fax/alaw.h"
#include "drivers/cip/fax/modem_channel.h"
#include "drivers/cip/fax/v17.h"
#include "drivers/cip/fax/v17_constellation.h"

namespace fax {
namespace {

#include "drivers/cip/fax/v17_carrier.inc"

constexpr Carrier kV17ReceiverV17Carrier{kV17Cosine, kV17Sine, 40};
constexpr int kV17ReceiverV21Threshold = 6;            // preamble detector count that means V.21 flags
constexpr int kV17ReceiverUnit = 1024;                 // one constellation unit at the equaliser output
constexpr int kV17ReceiverCentre = 12;                 // the equaliser tap that starts as the level's gain
constexpr int kEnvelopeOn = 601;            // envelope of |x[n] - x[n-1]| of a signal
constexpr int kEnvelopeOff = 300;           // below this the signal is gone
constexpr int kStartSamples = 60;           // samples of signal that start the recogniser
constexpr int kV17ReceiverSettleSymbols = 8;           // symbols before the level is measured
constexpr int kV17ReceiverLevelSymbols = 16;           // symbols the level is measured over
constexpr int kV17ReceiverTimingKick = 16;             // symbols that show no alternation: move half a symbol
// A/B alternations a quarter turn apart come out of the transmitters' pulses 60 to 90 degrees
// apart; sampled midway between the symbols they hardly turn (tenths of a degree).
constexpr int kTurnLeast = 300;
constexpr int kTurnMost = 1500;
constexpr int kFlatTurn = 200;
constexpr int kAlternationRun = 90;         // a longer run of A/B alternations is the first segment
constexpr int kSettleEnd = 13;              // symbol counts from the first after the alternations
constexpr int kAdaptFrom = 2;
constexpr int kShortAdaptEnd = 37;
constexpr int kShortConditioningEnd = 38;
constexpr int kProbeFrom = 93;              // decisions of the scrambled ones of a short training
constexpr int kProbeTo = 101;
constexpr int kProbeEnd = 105;              // 38 + 48 + the trellis decoder's delay
constexpr int kSlowerAdaptFrom = 300;       // the equaliser's step shrinks from here
constexpr int kLongAdaptEnd = 2900;
constexpr int kLongConditioningEnd = 2976;
constexpr int kBridgeSymbols = 64;
constexpr int kOnesDecisions = 48 + kV17ViterbiDelay;
constexpr int kV17ReceiverCheckZeros = 2500;           // zero symbols in a row beyond this: the check is good
constexpr int kFlushDecisions = 16;         // decisions handed up when the signal ends in the data
constexpr int kV17ReceiverPhaseGain = 16;              // the carrier phase moves by a sixteenth of each symbol's error
constexpr int kDriftGain = 256;             // and by the summed errors over this: a frequency offset
constexpr unsigned kFirstConditioningPoint = kV17C;        // the seed's first dibit is 0

QamComplex Scaled(ShapedPoint point) { return {point.i * kV17ReceiverUnit, point.q * kV17ReceiverUnit}; }

std::span<const ShapedPoint> Constellation(const V17Receiver& rx) { return V17Constellation(rx.bits); }

// The nearest training point to z.
QamComplex NearestTrainingPoint(QamComplex z) {
  QamComplex best = Scaled(kV17TrainingPoints[0]);
  for (const ShapedPoint& point : kV17TrainingPoints) {
    if (Distance(z, Scaled(point)) < Distance(z, best)) best = Scaled(point);
  }
  return best;
}

// The next point of the C, D, B, A sequence.
QamComplex NextConditioningPoint(std::uint32_t& sequence) {
  return Scaled(kV17TrainingPoints[kV17ConditioningPoints[V17_Scramble(sequence, 3, 2)]]);
}

void SetState(ModemChannel& channel, V17Receiver& rx, V17State state) {
  rx.state = state;
  if (channel.status.RxTraining == 1) channel.status.TrainingState = static_cast<std::int32_t>(state);
}

void EndReception(ModemChannel& channel, V17Receiver& rx) {
  SetState(channel, rx, V17State::kEnded);
  channel.status.RxTraining = 0;
  channel.status.TrainingState = kTrainingFinished;
}

// The level sets the equaliser's centre tap so that the training points come out at their size.
void SetLevel(V17Receiver& rx) {
  rx.equaliser.SetGain(kV17ReceiverCentre, 40 * std::int64_t{kV17ReceiverUnit} * kV17ReceiverUnit, rx.power);  // the training points' power
}

// Back to waiting for a signal; what outlives one signal (the first-segment flag, the envelope) stays.
void Reset(V17Receiver& rx) {
  const V17Receiver kept = rx;
  rx = V17Receiver{};
  rx.bits = kept.bits;
  rx.watch = kept.watch;
  rx.first_segment_seen = kept.first_segment_seen;
  rx.previous_x = kept.previous_x;
  rx.envelope = kept.envelope;
}

// Symbols go to the page decoder while its sink works.
void Deliver(ModemChannel& channel, const V17Receiver& rx, unsigned bits) {
  if (channel.receive_failures < 3) channel.ports.PutSymbol(1u << (rx.bits - 1), bits);
}

// The constellation point nearest to the point the trellis decoder took last.
QamComplex Closest(const V17Receiver& rx) { return Scaled(Constellation(rx)[rx.viterbi.closest]); }

// The trellis decoder's next decision on the point z, as data bits.
unsigned Decode(V17Receiver& rx, QamComplex z) {
  rx.last_point = z;
  return V17_Decode(rx.decoder, rx.viterbi.Decide(V17GridOf(rx.bits), static_cast<int>(z.i), static_cast<int>(z.q)));
}

void StartDecoder(V17Receiver& rx, unsigned previous_pair) {
  rx.viterbi = V17Viterbi{};
  rx.decoder = V17Decoder{.bits = rx.bits, .descrambler = kV17TrainingSeed, .pair = previous_pair};
}

// The signal ended: the symbols still inside the trellis decoder's delay go to the page, then the
// receiver waits for the next training (page data) or ends (training check).
void SignalLost(ModemChannel& channel, V17Receiver& rx) {
  rx.signal = false;
  if (rx.state == V17State::kData) {
    for (int k = 0; k < kFlushDecisions; ++k) Deliver(channel, rx, Decode(rx, rx.last_point));
  }
  if (rx.state == V17State::kCheck) {
    EndReception(channel, rx);
  } else if (rx.state != V17State::kEnded) {
    Reset(rx);
    if (channel.status.RxTraining == 1) channel.status.TrainingState = static_cast<std::int32_t>(V17State::kIdle);
  }
}

// The A/B alternations: A (198 degrees) follows B (288) a quarter turn clockwise, B follows A a
// quarter turn counter-clockwise, which fixes the carrier phase. The first point of the C, D, B, A
// sequence after more than 90 of them ends the segment.
void Alternations(ModemChannel& channel, V17Receiver& rx, QamComplex y) {
  const int angle = Angle(y);
  const int change = (angle - rx.last_angle + 5400) % 3600 - 1800;  // -180..180 degrees
  rx.last_angle = angle;
  const int turn = change >= kTurnLeast && change <= kTurnMost ? 1 : change >= -kTurnMost && change <= -kTurnLeast ? -1 : 0;
  const bool alternates = turn != 0 && turn == -rx.turn;
  if (rx.run > kAlternationRun && !alternates) {
    // The first point of the sequence, 90 degrees on from the last B.
    const QamComplex first = Scaled(kV17TrainingPoints[kFirstConditioningPoint]);
    const QamComplex z = NearestTrainingPoint(Rotate(y, -rx.phase));
    if (z.i == first.i && z.q == first.q) {
      rx.first_segment_seen = true;
      rx.sequence = kV17TrainingSeed;
      NextConditioningPoint(rx.sequence);
      rx.count = 1;
      SetState(channel, rx, V17State::kSettle);
      return;
    }
  }
  rx.run = alternates ? rx.run + 1 : 0;
  rx.turn = turn;
  if (turn != 0) rx.phase = (angle - (turn > 0 ? 2880 : 1980) + 3600) % 3600;
  // Sampled midway between the symbols the alternations show only their mean, and the timing
  // loop, balanced there, does not move: half a symbol further on they show in full.
  const bool flat = std::abs(change) < kFlatTurn;
  rx.flat = flat ? rx.flat + 1 : 0;
  if (rx.flat == kV17ReceiverTimingKick) {
    rx.clock.HalfSymbol();
    rx.flat = 0;
  }
}

void StartPage(ModemChannel& channel, V17Receiver& rx) {
  SetState(channel, rx, V17State::kData);
  channel.ports.StartOfPage();
}

// A short training (the probe's decisions were all ones) goes on with the page; otherwise the
// C, D, B, A sequence goes on: a long training.
void EndProbe(ModemChannel& channel, V17Receiver& rx) {
  if (rx.probe == (1u << rx.bits) - 1) {
    StartPage(channel, rx);
    return;
  }
  rx.sequence = rx.saved_sequence;
  rx.adapt = true;
  SetState(channel, rx, V17State::kLongConditioning);
}

// The ones after the long training decoded: the training check or the page follows.
void EndOnes(ModemChannel& channel, V17Receiver& rx) {
  rx.adapt = false;
  if (channel.status.Mode == 2) {
    SetState(channel, rx, V17State::kCheck);
  } else {
    StartPage(channel, rx);
  }
}

// The reference point of a training symbol (known or decided), and what the recogniser does with
// the symbol.
QamComplex Recognise(ModemChannel& channel, V17Receiver& rx, QamComplex z) {
  ++rx.count;
  switch (rx.state) {
    case V17State::kSettle:
    case V17State::kConditioning:
    case V17State::kLongConditioning: {
      const QamComplex reference = NextConditioningPoint(rx.sequence);
      if (rx.count == kAdaptFrom) rx.adapt = true;
      if (rx.count == kShortAdaptEnd) rx.adapt = false;
      if (rx.count == kSlowerAdaptFrom) rx.step_divisor = 32;
      if (rx.state == V17State::kSettle && rx.count == kSettleEnd) SetState(channel, rx, V17State::kConditioning);
      if (rx.state == V17State::kConditioning && rx.count == kShortConditioningEnd) {
        rx.saved_sequence = rx.sequence;
        rx.probe = (1u << rx.bits) - 1;
        StartDecoder(rx, 0);
        SetState(channel, rx, V17State::kProbe);
      }
      if (rx.state == V17State::kLongConditioning && rx.count == kLongAdaptEnd) rx.adapt = false;
      if (rx.state == V17State::kLongConditioning && rx.count == kLongConditioningEnd) {
        if (channel.status.Mode == 2) {
          channel.v17_taps.valid = true;
          std::copy(std::begin(rx.equaliser.taps), std::end(rx.equaliser.taps), channel.v17_taps.taps);
        }
        rx.count = 0;
        SetState(channel, rx, V17State::kBridge);
      }
      return reference;
    }
    case V17State::kProbe: {
      NextConditioningPoint(rx.saved_sequence);
      const unsigned bits = Decode(rx, z);
      if (rx.count >= kProbeFrom && rx.count <= kProbeTo) rx.probe &= bits;
      if (rx.count == kProbeEnd) EndProbe(channel, rx);
      return Closest(rx);
    }
    case V17State::kBridge:
      if (rx.count == kBridgeSymbols) {
        rx.count = 0;
        StartDecoder(rx, 2);
        SetState(channel, rx, V17State::kOnes);
      }
      return NearestTrainingPoint(z);
    case V17State::kOnes:
      Decode(rx, z);
      if (rx.count == kOnesDecisions) EndOnes(channel, rx);
      return Closest(rx);
    case V17State::kCheck:
      rx.zero_run = Decode(rx, z) == 0 ? rx.zero_run + 1 : 0;
      if (rx.zero_run > kV17ReceiverCheckZeros) channel.status.TrainingOk = 1;
      return Closest(rx);
    case V17State::kData:
      Deliver(channel, rx, Decode(rx, z));
      return Closest(rx);
    default: return z;
  }
}

// One equalised symbol from the first segment on: recogniser, carrier tracking, adaptation.
void Trained(ModemChannel& channel, V17Receiver& rx, QamComplex y) {
  const QamComplex z = Rotate(y, -rx.phase);
  const QamComplex reference = Recognise(channel, rx, z);
  // Carrier: the angle between z and its reference, in tenths of a degree.
  const std::int64_t cross = z.q * reference.i - z.i * reference.q;
  const std::int64_t error = cross * 573 / std::max<std::int64_t>(Power(reference), 1);
  rx.drift += error;
  rx.phase = static_cast<int>(((rx.phase + error / kV17ReceiverPhaseGain + rx.drift / kDriftGain) % 3600 + 3600) % 3600);
  if (rx.adapt) rx.equaliser.Adapt(Rotate({z.i - reference.i, z.q - reference.q}, rx.phase), rx.step_divisor, rx.power);
}

void Symbol(ModemChannel& channel, V17Receiver& rx, QamComplex s) {
  rx.equaliser.Push(s);
  if (rx.state == V17State::kLevel) {
    if (++rx.count > kV17ReceiverSettleSymbols) rx.power += Power(s);
    if (rx.count < kV17ReceiverSettleSymbols + kV17ReceiverLevelSymbols) return;
    rx.power /= kV17ReceiverLevelSymbols;
    rx.count = 0;
    // A short training starts from what the last long one taught the equaliser.
    rx.stored_taps = channel.status.Mode != 2 && channel.v17_taps.valid;
    if (rx.stored_taps) {
      std::copy(std::begin(channel.v17_taps.taps), std::end(channel.v17_taps.taps), rx.equaliser.taps);
    } else {
      SetLevel(rx);
    }
    SetState(channel, rx, V17State::kAlternations);
    return;
  }
  if (rx.state == V17State::kAlternations) {
    // Line noise may have started the receiver before the signal: the level follows the input
    // until the alternations are recognised.
    rx.power += (Power(s) - rx.power) / kV17ReceiverLevelSymbols;
    if (!rx.stored_taps) SetLevel(rx);
  }
  const QamComplex y = rx.equaliser.Output();
  if (rx.state == V17State::kAlternations) {
    Alternations(channel, rx, y);
    rx.last_output = y;
    return;
  }
  Trained(channel, rx, y);
}

void Sample(ModemChannel& channel, V17Receiver& rx, int x) {
  const int difference = x - rx.previous_x;
  rx.previous_x = x;
  rx.envelope = std::abs(difference) + rx.envelope * 9 / 10;
  if (rx.envelope < kEnvelopeOff) {
    rx.loud_samples = 0;
    if (rx.signal) SignalLost(channel, rx);
    return;
  }
  if (rx.state == V17State::kEnded) return;
  if (rx.state == V17State::kIdle) {
    if (rx.envelope < kEnvelopeOn) return;
    rx.signal = true;
    if (++rx.loud_samples <= kStartSamples) return;
    rx.count = 0;
    SetState(channel, rx, V17State::kLevel);
  }
  QamComplex symbol;
  if (rx.clock.Sample(x, kV17ReceiverV17Carrier, rx.power, symbol)) Symbol(channel, rx, symbol);
}

void V17Receive(ModemChannel& channel, const std::uint8_t* octets, std::size_t count) {
  auto& rx = channel.Work<V17Receiver>();
  for (std::size_t n = 0; n < count; ++n) {
    const int x = AlawToLinear(octets[n]);
    if (rx.signal && rx.watch.V21Heard(channel, x, kV17ReceiverV21Threshold, rx.first_segment_seen)) break;
    rx.watch.CountSilence(channel, rx.signal);
    Sample(channel, rx, x);
  }
  channel.status.CarrierPresent = rx.signal ? 1 : 0;
}

}  // namespace

void V17_StartReceiver(ModemChannel& channel, int rate, ReceiveMode mode) {
  channel.BeginStart(mode);
  auto& rx = channel.work.emplace<V17Receiver>();
  rx.bits = V17SymbolBits(rate);
  channel.receive = V17Receive;
}

}  // namespace fax
