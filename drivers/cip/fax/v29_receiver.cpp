// The V.29 receiver at 9600 and 7200 bit/s: a 1700 Hz mixer, a resampler to 2400 symbols a
// second with an interpolating low-pass and a timing loop, a ten-tap complex equaliser that
// trains on V.29's synchronising segments, carrier phase tracking, the slicer, differential
// decoding and the descrambler 1 + x^-18 + x^-23.
#include <algorithm>
#include <cstdlib>

#include "drivers/cip/fax/alaw.h"
#include "drivers/cip/fax/modem_channel.h"
#include "drivers/cip/fax/v29.h"

namespace fax {
namespace {

#include "drivers/cip/fax/v29_carrier.inc"

constexpr Carrier kV29ReceiverV29Carrier{kV29Cosine, kV29Sine, 80};

constexpr int kV21Threshold = 6;           // preamble detector count that means V.21 flags
constexpr std::int64_t kUnit = 4096;       // one constellation unit at the equaliser output
constexpr int kCentre = 4;                 // the equaliser tap that starts as the level's gain
constexpr int kEnergyOn = 100;             // envelope of |x[n] - x[n-1]| that starts the receiver
constexpr int kQuietStep = 15;             // |x[n] - x[n-1]| at most this is quiet
constexpr int kQuietRun = 15;              // more quiet samples or symbols than this: no carrier
constexpr int kSettleSymbols = 8;          // symbols before the level is measured
constexpr int kLevelSymbols = 16;          // symbols the level is measured over
constexpr int kSteadyAlternations = 31;    // A/B alternations in a row that lock the phase
constexpr int kTimingKick = 16;           // symbols that show no alternation: move half a symbol
constexpr int kTrainingSymbols = 373;
constexpr int kTrainingEndSymbols = 48;
constexpr int kConditioningSymbols = 384;
constexpr int kV29ReceiverCheckZeros = 2500;          // zero symbols in a row beyond this: the check is good
constexpr int kPhaseGain = 4;              // the carrier phase moves by a quarter of each symbol's error
// Received phase change (45 degree steps) -> Q2 Q3 Q4.
constexpr unsigned kPhaseBits[8] = {1, 0, 2, 3, 7, 6, 4, 5};

constexpr V29Complex Point(int i, int q) { return {i * kUnit, q * kUnit}; }
constexpr V29Complex kA = Point(-3, 0);
constexpr V29Complex kC = Point(3, 0);

V29Complex PointB(const V29Receiver& rx) { return rx.fast ? Point(3, -3) : Point(1, -1); }
V29Complex PointD(const V29Receiver& rx) { return rx.fast ? Point(-3, 3) : Point(-1, 1); }

// V.29's point at an absolute phase (45 degree steps) and amplitude bit.
V29Complex PointAt(const V29Receiver& rx, unsigned phase, unsigned q1) {
  constexpr int kAxis[8][2] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
  int scale = 3;
  if (phase % 2 == 1) scale = rx.fast && q1 ? 3 : 1;
  else if (rx.fast && q1) scale = 5;
  return Point(kAxis[phase][0] * scale, kAxis[phase][1] * scale);
}

struct Decision {
  V29Complex point;
  unsigned phase = 0;  // 45 degree steps
  unsigned q1 = 0;
};

// The nearest of the rate's points.
Decision Slice(const V29Receiver& rx, V29Complex z) {
  Decision best;
  std::int64_t nearest = -1;
  for (unsigned q1 = 0; q1 <= (rx.fast ? 1u : 0u); ++q1) {
    for (unsigned phase = 0; phase < 8; ++phase) {
      const V29Complex point = PointAt(rx, phase, q1);
      const std::int64_t distance = Distance(z, point);
      if (nearest >= 0 && distance >= nearest) continue;
      nearest = distance;
      best = {point, phase, q1};
    }
  }
  return best;
}

Decision Known(V29Complex point, unsigned phase) { return {point, phase, 0}; }

bool BeforeTraining(V29State state) {
  return state == V29State::kWaitEnergy || state == V29State::kEnergy || state == V29State::kAcquisition;
}

void Reset(V29Receiver& rx) {
  const bool fast = rx.fast;
  const bool locked = rx.locked;
  const ReceiverWatch watch = rx.watch;
  rx = V29Receiver{};
  rx.fast = fast;
  rx.locked = locked;
  rx.watch = watch;
}

unsigned Descramble(V29Receiver& rx, unsigned bits, int count) {
  unsigned out = 0;
  for (int k = count - 1; k >= 0; --k) {
    const unsigned in = (bits >> k) & 1u;
    out = out << 1 | ((in ^ (rx.descrambler >> 17) ^ (rx.descrambler >> 22)) & 1u);
    rx.descrambler = ((rx.descrambler << 1) | in) & 0x7FFFFFu;
  }
  return out;
}

void SetState(ModemChannel& channel, V29Receiver& rx, V29State state) {
  rx.state = state;
  rx.count = 0;
  if (channel.status.RxTraining == 1) channel.status.TrainingState = static_cast<std::int32_t>(state);
}

void EndReception(ModemChannel& channel, V29Receiver& rx, V29State state) {
  SetState(channel, rx, state);
  channel.status.RxTraining = 0;
  channel.status.TrainingState = kTrainingFinished;
}

// The level of the first symbols sets the equaliser's centre tap so that A/B alternations come
// out at their size.
void SetLevel(V29Receiver& rx) {
  const std::int64_t target = rx.fast ? 27 * kUnit * kUnit / 2 : 11 * kUnit * kUnit / 2;  // mean power of A, B
  rx.equaliser.SetGain(kCentre, target, rx.power);
}

// Phase acquisition: a steady run of A/B alternations (135 degrees apart) locks the carrier
// phase on A.
void Acquire(ModemChannel& channel, V29Receiver& rx, V29Complex y, V29Complex previous) {
  const int angle = Angle(y);
  const int change = (angle - rx.last_angle + 3600) % 3600;
  rx.last_angle = angle;
  const bool steady = (change >= 950 && change <= 1750) || (change >= 1850 && change <= 2650);
  rx.steady = steady ? rx.steady + 1 : 0;
  // Sampled midway between the symbols the alternations show only their mean, and the timing
  // loop, balanced there, does not move: half a symbol further on they show in full.
  const bool flat = 2 * Power({y.i - previous.i, y.q - previous.q}) < Power({y.i + previous.i, y.q + previous.q});
  rx.count = flat ? rx.count + 1 : 0;
  if (rx.count == kTimingKick) {
    rx.clock.HalfSymbol();
    rx.count = 0;
  }
  if (rx.steady < kSteadyAlternations) return;
  // A is the smaller of the two at 9600 bit/s, the larger at 7200.
  const bool newest_is_a = (Power(y) < Power(previous)) == rx.fast;
  rx.phase = ((newest_is_a ? angle : Angle(previous)) - 1800 + 3600) % 3600;
  rx.expect_a = !newest_is_a;
  rx.last_phase = newest_is_a ? 0 : 4;
  rx.locked = true;
  SetState(channel, rx, V29State::kTraining);
}

// The reference of a training symbol: A/B alternations, then the conditioning pattern from the
// transmitter's generator; nothing once the conditioning is over.
bool TrainingReference(V29Receiver& rx, V29Complex z, Decision& reference) {
  if (rx.reference == V29Reference::kAlternations) {
    // The first C after the last B starts the conditioning pattern.
    if (!(rx.expect_a && Distance(z, kC) < Distance(z, kA))) {
      reference = rx.expect_a ? Known(kA, 4) : Known(PointB(rx), 7);
      rx.expect_a = !rx.expect_a;
      return true;
    }
    rx.reference = V29Reference::kConditioning;
    rx.conditioning_left = kConditioningSymbols;
    rx.generator = 42;
  }
  if (rx.reference != V29Reference::kConditioning) return false;
  const unsigned bit = rx.generator & 1u;
  rx.generator = (((rx.generator ^ (rx.generator >> 1)) & 1u) << 6) | (rx.generator >> 1);
  reference = bit ? Known(PointD(rx), 3) : Known(kC, 0);
  if (--rx.conditioning_left == 0) rx.reference = V29Reference::kDecisions;
  return true;
}

// Training check or page data.
void FinishTraining(ModemChannel& channel, V29Receiver& rx) {
  if (channel.status.Mode == 2) {
    SetState(channel, rx, V29State::kCheck);
  } else {
    EndReception(channel, rx, V29State::kData);
    channel.ports.StartOfPage();
  }
}

// One equalised symbol from the training on.
void Trained(ModemChannel& channel, V29Receiver& rx, V29Complex y, int difference) {
  const V29Complex z = Rotate(y, -rx.phase);
  Decision d;
  if (!TrainingReference(rx, z, d)) d = Slice(rx, z);
  // Carrier: the angle between z and its reference, in tenths of a degree.
  const std::int64_t cross = z.q * d.point.i - z.i * d.point.q;
  const std::int64_t error = cross * 573 / std::max<std::int64_t>(Power(d.point), 1);
  rx.phase = static_cast<int>(((rx.phase + error / kPhaseGain) % 3600 + 3600) % 3600);
  const V29Complex e = Rotate({z.i - d.point.i, z.q - d.point.q}, rx.phase);
  rx.equaliser.Adapt(e, rx.step_divisor, rx.power);
  const unsigned bits3 = kPhaseBits[(d.phase - rx.last_phase) & 7u];
  rx.last_phase = d.phase;
  const int width = rx.fast ? 4 : 3;
  const unsigned bits = Descramble(rx, rx.fast ? (d.q1 << 3 | bits3) : bits3, width);
  ++rx.count;
  // The training ends with its segment counts, or with the conditioning pattern when the phase
  // locked late in the alternations (the scrambled ones and the data follow it at once).
  const bool conditioning_over = rx.reference == V29Reference::kDecisions;
  switch (rx.state) {
    case V29State::kTraining:
      if (rx.count == 100) rx.step_divisor = 16;
      if (rx.count == 200) rx.step_divisor = 20;
      if (conditioning_over) {
        FinishTraining(channel, rx);
      } else if (rx.count == kTrainingSymbols) {
        SetState(channel, rx, V29State::kTrainingEnd1);
      }
      return;
    case V29State::kTrainingEnd1:
      if (conditioning_over) {
        FinishTraining(channel, rx);
      } else if (rx.count == kTrainingEndSymbols) {
        SetState(channel, rx, V29State::kTrainingEnd2);
      }
      break;
    case V29State::kTrainingEnd2:
      if (conditioning_over || rx.count == kTrainingEndSymbols) FinishTraining(channel, rx);
      break;
    case V29State::kCheck:
      rx.zero_run = bits == 0 ? rx.zero_run + 1 : 0;
      if (rx.zero_run > kV29ReceiverCheckZeros) channel.status.TrainingOk = 1;
      break;
    case V29State::kData:
      if (channel.receive_failures < 3) channel.ports.PutSymbol(rx.fast ? 8 : 4, bits);
      break;
    default: break;
  }
  // From the end of the training on, a run of quiet symbols is the end of the carrier.
  rx.quiet_symbols = std::abs(difference) <= kQuietStep ? rx.quiet_symbols + 1 : 0;
  if (rx.quiet_symbols <= kQuietRun) return;
  rx.signal = false;
  if (rx.state == V29State::kCheck) {
    EndReception(channel, rx, V29State::kEnded);
  } else if (rx.state != V29State::kEnded) {
    Reset(rx);
  }
}

// A symbol from the resampler.
void Symbol(ModemChannel& channel, V29Receiver& rx, V29Complex s, int difference) {
  rx.equaliser.Push(s);
  if (rx.state == V29State::kEnergy) {
    if (++rx.count > kSettleSymbols) rx.power += Power(s);
    if (rx.count < kSettleSymbols + kLevelSymbols) return;
    rx.power /= kLevelSymbols;
    SetLevel(rx);
    SetState(channel, rx, V29State::kAcquisition);
    return;
  }
  if (rx.state == V29State::kAcquisition) {
    // Line noise may have started the receiver before the signal: the level follows the input
    // until the phase is locked.
    rx.power += (Power(s) - rx.power) / kLevelSymbols;
    SetLevel(rx);
  }
  const V29Complex y = rx.equaliser.Output();
  if (rx.state == V29State::kAcquisition) {
    Acquire(channel, rx, y, rx.last_output);
    rx.last_output = y;
    return;
  }
  Trained(channel, rx, y, difference);
}

void Sample(ModemChannel& channel, V29Receiver& rx, int x) {
  const int difference = x - rx.previous_x;
  rx.previous_x = x;
  if (rx.state == V29State::kWaitEnergy) {
    rx.energy = 3 * rx.energy / 4 + std::abs(difference);
    if (rx.energy <= kEnergyOn) return;
    rx.state = V29State::kEnergy;
    rx.signal = true;
    rx.quiet_symbols = 0;
  }
  if (rx.state == V29State::kEnergy) {
    rx.quiet_symbols = std::abs(difference) <= kQuietStep ? rx.quiet_symbols + 1 : 0;
    if (rx.quiet_symbols > kQuietRun) {
      Reset(rx);
      return;
    }
  }
  V29Complex symbol;
  if (rx.clock.Sample(x, kV29ReceiverV29Carrier, rx.power, symbol)) Symbol(channel, rx, symbol, difference);
}

void V29Receive(ModemChannel& channel, const std::uint8_t* octets, std::size_t count) {
  auto& rx = channel.Work<V29Receiver>();
  for (std::size_t n = 0; n < count; ++n) {
    const int x = AlawToLinear(octets[n]);
    if (BeforeTraining(rx.state) && rx.watch.V21Heard(channel, x, kV21Threshold, rx.locked)) break;
    rx.watch.CountSilence(channel, rx.signal);
    Sample(channel, rx, x);
  }
  channel.status.CarrierPresent = rx.signal ? 1 : 0;
}

}  // namespace

void V29_StartReceiver(ModemChannel& channel, int rate, ReceiveMode mode) {
  channel.BeginStart(mode);
  auto& rx = channel.work.emplace<V29Receiver>();
  rx.fast = rate == 9600;
  channel.receive = V29Receive;
}

bool V29_ReceiverRunning(const ModemChannel& channel) { return channel.receive == V29Receive; }

}  // namespace fax
