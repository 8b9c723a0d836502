// The V.27ter receivers: 2400 bit/s with gain, carrier and symbol clock on a matched filter, and
// 4800 bit/s with early-late timing, a coarse carrier loop and a five-tap complex equaliser. Both
// share the training recogniser (phase reversals, the conditioning pattern checked against the
// local generator, scrambled ones) and the descrambler with its guard.
#include <algorithm>
#include <cstdlib>

#include "drivers/cip/fax/alaw.h"
#include "drivers/cip/fax/modem_channel.h"
#include "drivers/cip/fax/v27ter.h"

namespace fax {
namespace {

#include "drivers/cip/fax/v27ter_receiver_tables.inc"

constexpr int kV21Threshold = 4;       // preamble detector count that means V.21 flags
constexpr int kReversalsNeeded = 30;   // 180 degree changes before the conditioning pattern
constexpr int kV27terReceiverConditioning = 1074;    // symbols of the conditioning pattern
constexpr int kOnesRun = 7;            // a symbol not all ones after this count ends the ones
constexpr int kCheckSymbols = 1000;    // training check symbols before a nonzero one ends it
constexpr std::int64_t kTimingStep2400 = 100000000;  // summed early-late difference per clock step
constexpr int kTrackingTimingThreshold = 2621;  // timing loop threshold once trained (4800 bit/s)
constexpr unsigned kDibitMap[4] = {0, 1, 3, 2};
constexpr unsigned kOctantMap[8] = {1, 0, 2, 3, 7, 6, 4, 5};
constexpr std::int64_t kIdeal4800[8][2] = {{60547, -25079}, {25079, -60547}, {-25079, -60547}, {-60547, -25079},
                                           {-60547, 25079}, {-25079, 60547}, {25079, 60547},   {60547, 25079}};

enum RecogniserState : std::int32_t { kWaitReversals, kV27terReceiverReversals, kConditioningCheck, kV27terReceiverOnes, kCheck, kEnded };

int Bits(const V27terReceiver& rx) { return rx.fast ? 3 : 2; }
unsigned SizeCode(const V27terReceiver& rx) { return rx.fast ? 4 : 2; }
unsigned Reversal(const V27terReceiver& rx) { return rx.fast ? 7 : 3; }

unsigned DescrambleSymbol(V27terReceiver& rx, unsigned symbol) {
  unsigned out = 0;
  for (int i = Bits(rx) - 1; i >= 0; --i) {
    out = out << 1 | static_cast<unsigned>(rx.recogniser.descrambler.Descramble(static_cast<int>(symbol >> i) & 1));
  }
  return out;
}

void Deliver(ModemChannel& channel, V27terReceiver& rx, unsigned symbol) {
  const unsigned bits = DescrambleSymbol(rx, symbol);
  if (channel.receive_failures < 3) channel.ports.PutSymbol(SizeCode(rx), bits);
}

void EndTraining(ModemChannel& channel) {
  channel.ports.StartOfPage();
  channel.status.RxTraining = 0;
  channel.status.TrainingState = kTrainingFinished;
}

void Enter(ModemChannel& channel, V27terRecogniser& recogniser, RecogniserState state) {
  channel.status.TrainingState = state;
  recogniser.count = 0;
}

void EngageEqualiser(V27terReceiver& rx) {
  auto& q = rx.quick;
  q.eq_step = 0x1400000;
  q.engaged = true;
  // The equaliser decides on the middle of its line: its first two outputs are the two symbols
  // already decided on the raw pairs.
  q.repeated = 2;
  q.gain_window = 15;
  // The wider threshold whatever the training's level: with the narrower one the loop moves the
  // clock a whole sample every fifty symbols or so on raised-cosine pulses, and a symbol near a
  // move is lost under noise.
  q.timing_threshold = kTrackingTimingThreshold;
}

// One symbol during the training; `carrier` is the receiver's signal flag.
void Recognise(ModemChannel& channel, V27terReceiver& rx, unsigned symbol, bool carrier) {
  auto& rec = rx.recogniser;
  const bool check = channel.status.Mode == 2;
  switch (channel.status.TrainingState) {
    case kWaitReversals:
      if (carrier && symbol == Reversal(rx)) {
        Enter(channel, rec, kV27terReceiverReversals);
        rec.count = 1;
      }
      return;
    case kV27terReceiverReversals:
      if (symbol == Reversal(rx)) {
        ++rec.count;
        return;
      }
      if (rec.count < kReversalsNeeded) {
        rec.count = 0;
        return;
      }
      rec.descrambler.Reset();
      rec.first_segment = true;
      rec.differences = 0;
      Enter(channel, rec, kConditioningCheck);
      [[fallthrough]];
    case kConditioningCheck: {
      // The transmitter's generator: scrambled ones three bits at a time, the first bit choosing
      // a 180 degree change or none.
      unsigned& r = rec.descrambler.reg;
      const unsigned d = ((r >> 4) ^ (r >> 3) ^ 7u) & 7u;
      r = (r << 3) | d;
      const unsigned expected = (d & 4u) ? Reversal(rx) : (rx.fast ? 1u : 0u);
      if (symbol != expected) ++rec.differences;
      if (++rec.count < kV27terReceiverConditioning) return;
      r &= 0xFFFu;
      channel.status.TrainingOk = rec.differences < (rx.fast ? 101 : 21) ? 1 : 0;
      if (rx.fast) EngageEqualiser(rx);
      Enter(channel, rec, kV27terReceiverOnes);
      return;
    }
    case kV27terReceiverOnes: {
      const unsigned all_ones = (1u << Bits(rx)) - 1;
      const unsigned bits = DescrambleSymbol(rx, symbol);
      rec.count += bits == all_ones ? 1 : 2;
      if (bits == all_ones || rec.count <= kOnesRun) return;
      if (check) {
        Enter(channel, rec, kCheck);
        return;
      }
      // Page data has begun with this symbol: it is the page's first.
      EndTraining(channel);
      if (channel.receive_failures < 3) channel.ports.PutSymbol(SizeCode(rx), bits);
      return;
    }
    case kCheck: {
      const unsigned bits = DescrambleSymbol(rx, symbol);
      if (++rec.count > kCheckSymbols && bits != 0) Enter(channel, rec, kEnded);
      return;
    }
    case kEnded:
      if (!carrier) EndTraining(channel);
      return;
    default: return;
  }
}

// A decided symbol: to the recogniser while training, then through the descrambler to the sink.
void Symbol(ModemChannel& channel, V27terReceiver& rx, unsigned symbol, bool carrier) {
  if (channel.status.RxTraining == 1) {
    Recognise(channel, rx, symbol, carrier);
  } else if (carrier) {
    Deliver(channel, rx, symbol);
  }
}

std::int64_t Filter7(const std::int64_t* p) {
  return (38 * p[0] + 81 * p[1] + 115 * p[2] + 128 * p[3] + 115 * p[4] + 81 * p[5] + 38 * p[6]) / 65536;
}

template <std::size_t N>
void Push(std::int64_t (&line)[N], std::int64_t value) {
  for (std::size_t k = N - 1; k > 0; --k) line[k] = line[k - 1];
  line[0] = value;
}

int QuadrantOf(std::int64_t i, std::int64_t q) {
  if (i >= 0) return q >= 0 ? 0 : 1;
  return q < 0 ? 2 : 3;
}

// 2400 bit/s, one sample.
void Sample2400(ModemChannel& channel, V27terReceiver& rx, int x) {
  auto& s = rx.slow;
  s.peak = std::max<std::int64_t>(s.peak, std::int64_t{std::abs(x)} << 16);
  const std::int64_t e = std::int64_t{x} * 65536 / s.gain;
  Push(s.i_line, e * kV27terSine800[s.i_index]);
  Push(s.q_line, e * kV27terSine800[s.q_index]);
  s.i_index = (s.i_index + 20) % 800;
  s.q_index = (s.q_index + 20) % 800;
  switch (s.step) {
    case 0:
      if (++s.waited < s.wait) return;
      s.waited = 0;
      break;
    case 1: {
      constexpr int kWaits[3] = {2, 3, 3};
      s.gain = std::max<std::int64_t>(((s.peak >> 10) + s.gain) >> 2, 5000);
      s.peak = 0;
      s.wait = kWaits[s.cycle];
      s.cycle = (s.cycle + 1) % 3;
      break;
    }
    case 2:
      s.i2 = Filter7(s.i_line);
      s.q2 = Filter7(s.q_line);
      break;
    case 3: {
      const std::int64_t i = Filter7(s.i_line);
      const std::int64_t q = Filter7(s.q_line);
      const bool same_sign = (i >= 0) == (q >= 0);
      const std::int64_t ai = std::abs(i), aq = std::abs(q);
      int move = 0;
      if (ai < aq) move = same_sign ? 1 : -1;
      else if (ai > aq) move = same_sign ? -1 : 1;
      s.i_index = (s.i_index + 800 + static_cast<unsigned>(move)) % 800;
      s.q_index = (s.q_index + 800 + static_cast<unsigned>(move)) % 800;
      const int quadrant = QuadrantOf(i, q);
      s.dibit = static_cast<int>(kDibitMap[static_cast<unsigned>(s.quadrant - quadrant) & 3u]);
      s.quadrant = quadrant;
      break;
    }
    case 4: {
      const std::int64_t i = Filter7(s.i_line);
      const std::int64_t q = Filter7(s.q_line);
      s.carrier = std::abs(s.i2) + std::abs(s.q2) + std::abs(i) + std::abs(q) > 3276;
      const std::int64_t d = (i * i - s.i2 * s.i2) + (q * q - s.q2 * s.q2);
      // The early-late difference is summed over symbols: one symbol's difference moves the
      // clock on every symbol and slips symbols of a transmitter with raised-cosine pulses.
      s.timing += d;
      if (s.timing >= kTimingStep2400 && s.wait < 4) {
        ++s.wait;
        s.timing = 0;
      } else if (s.timing < -kTimingStep2400 && s.wait > 1) {
        --s.wait;
        s.timing = 0;
      }
      s.step = 0;
      Symbol(channel, rx, static_cast<unsigned>(s.dibit), s.carrier);
      return;
    }
  }
  ++s.step;
}

std::int64_t Filter6(const std::int64_t* p, std::int64_t gain) {
  return (p[0] + 3 * p[1] + 4 * p[2] + 4 * p[3] + 3 * p[4] + p[5]) / gain;
}

int OctantOf(std::int64_t i, std::int64_t q) {
  if (i <= 0 && q < 0) return q >= i ? 3 : 2;
  if (i <= 0) return q >= -i ? 5 : 4;
  if (q < 0) return -q >= i ? 1 : 0;
  return i >= q ? 7 : 6;
}

// The coarse carrier loop before the equaliser is engaged: the pair's distance from the
// octant's middle (tan 22.5 degrees is about 2/5), positive when it lies clockwise of it.
std::int64_t PhaseError(const V27ter4800Receiver& r, std::int64_t i, std::int64_t q) {
  const bool same_sign = (i > 0) == (q >= 0);
  const std::int64_t a = same_sign ? std::abs(i) : std::abs(q);
  const std::int64_t b = same_sign ? std::abs(q) : std::abs(i);
  if (a < b) return (a - 2 * b / 5) * r.phase_gain / b;
  if (a == 0) return 0;
  return (2 * a / 5 - b) * r.phase_gain / a;
}

void Adapt(V27ter4800Receiver& r, std::int64_t ieq, std::int64_t qeq, int octant) {
  const std::int64_t err_i = ieq - kIdeal4800[octant][0];
  const std::int64_t err_q = qeq - kIdeal4800[octant][1];
  const std::int64_t k_i = err_i != 0 ? r.eq_step / err_i : 0;
  const std::int64_t k_q = err_q != 0 ? r.eq_step / err_q : 0;
  for (int k = 0; k < 5; ++k) {
    const std::int64_t xi = r.eq_i[k], xq = r.eq_q[k];
    if (k_i != 0) {
      r.c1[k] -= xi / k_i;
      r.c2[k] += xq / k_i;
    }
    if (k_q != 0) {
      r.c1[k] -= xq / k_q;
      r.c2[k] -= xi / k_q;
    }
  }
}

// A step of the carrier turns the pairs by 16.2 degrees; the taps turn back with them, so the
// equaliser's output does not jump while it is still learning the raw pairs.
void TurnTaps(V27ter4800Receiver& r, bool forward) {
  constexpr std::int64_t kCos = 3933;  // cos 16.2 degrees x 4096
  constexpr std::int64_t kSin = 1143;  // sin 16.2 degrees x 4096
  const std::int64_t sin = forward ? kSin : -kSin;
  for (int k = 0; k < 5; ++k) {
    const std::int64_t c1 = r.c1[k], c2 = r.c2[k];
    r.c1[k] = (c1 * kCos - c2 * sin) / 4096;
    r.c2[k] = (c1 * sin + c2 * kCos) / 4096;
  }
}

// The clock's decision step: equaliser, slicer, phase loop.
void Decide4800(ModemChannel& channel, V27terReceiver& rx) {
  auto& r = rx.quick;
  const std::int64_t i = Filter6(r.i_line, r.gain);
  const std::int64_t q = Filter6(r.q_line, r.gain);
  Push(r.eq_i, i);
  Push(r.eq_q, q);
  const std::int32_t state = channel.status.TrainingState;
  std::int64_t ieq = 0, qeq = 0;
  if (state != kWaitReversals && state != kV27terReceiverReversals) {
    for (int k = 0; k < 5; ++k) {
      ieq += r.c1[k] * r.eq_i[k] - r.c2[k] * r.eq_q[k];
      qeq += r.c1[k] * r.eq_q[k] + r.c2[k] * r.eq_i[k];
    }
    ieq >>= 12;
    qeq >>= 12;
  }
  const int octant = r.engaged ? OctantOf(ieq, qeq) : OctantOf(i, q);
  r.octants[2] = r.octants[1];
  r.octants[1] = r.octants[0];
  r.octants[0] = octant;
  if (state != kWaitReversals) Adapt(r, ieq, qeq, r.engaged ? octant : r.octants[2]);
  if (channel.status.RxTraining == 1 && std::abs(i) < 26214 && std::abs(q) < 26214) r.one_shot = true;
  if (!r.engaged) {
    r.phase = r.phase * r.phase_leak / 1024 + PhaseError(r, i, q);
    if (r.phase < -655 || r.phase > 655) {
      const bool forward = r.phase < 0;
      r.i_index = (r.i_index + (forward ? 1 : 199)) % 200;
      r.q_index = (r.q_index + (forward ? 1 : 199)) % 200;
      r.phase = 0;
      TurnTaps(r, forward);
    }
  }
  const unsigned tribit = kOctantMap[static_cast<unsigned>(r.octant - octant) & 7u];
  r.octant = octant;
  if (r.repeated > 0) {
    --r.repeated;
    return;
  }
  Symbol(channel, rx, tribit, r.signal);
}

void Acquire(V27ter4800Receiver& r) {
  r.timing_divisor = 13;
  r.timing_leak = 810;
  r.phase_gain = 1370;
  r.phase_leak = 810;
}

void Track(V27ter4800Receiver& r) {
  r.timing_divisor = 435;
  r.timing_leak = 999;
  r.phase_gain = 151;
  r.phase_leak = 999;
}

// The clock's timing step; false when the symbol is cut short by one sample.
bool Time4800(V27ter4800Receiver& r) {
  const std::int64_t e3 = std::abs(Filter6(r.i_line, r.gain)) + std::abs(Filter6(r.q_line, r.gain));
  if (r.one_shot) {
    r.one_shot = false;
    r.extra = e3 > r.e1 ? 1 : 0;
    return e3 > r.e1;
  }
  r.timing = (e3 - r.e1) / r.timing_divisor + r.timing * r.timing_leak / 1024;
  bool full = true;
  if (r.timing < -r.timing_threshold) {
    full = false;
    r.timing = 0;
  } else if (r.timing > r.timing_threshold) {
    r.extra = 1;
    r.timing = 0;
  }
  r.signal = e3 + r.e1 > 65535;
  if (r.signal) {
    if (++r.signal_symbols == 20) Track(r);
  } else {
    Acquire(r);
    r.signal_symbols = 0;
    r.e1 = r.timing = r.phase = 0;
    std::fill(std::begin(r.i_line), std::end(r.i_line), 0);
    std::fill(std::begin(r.q_line), std::end(r.q_line), 0);
  }
  return full;
}

// 4800 bit/s, one sample.
void Sample4800(ModemChannel& channel, V27terReceiver& rx, int x) {
  auto& r = rx.quick;
  r.peak = std::max(r.peak, std::int64_t{std::abs(x)});
  Push(r.i_line, std::int64_t{x} * kV27terSine200[r.i_index]);
  Push(r.q_line, std::int64_t{x} * kV27terSine200[r.q_index]);
  r.i_index = (r.i_index + 5) % 200;
  r.q_index = (r.q_index + 5) % 200;
  switch (r.step) {
    case 0:
      r.peak_sum += r.peak;
      r.peak = 0;
      if (++r.gain_count >= r.gain_window) {
        r.gain = (r.peak_sum + r.gain) >> (r.gain_window == 3 ? 2 : 4);
        r.gain_count = 0;
        r.peak_sum = 0;
        if (r.gain <= 50) {
          r.gain = 50;
          r.signal = false;
        }
      }
      break;
    case 1: r.e1 = std::abs(Filter6(r.i_line, r.gain)) + std::abs(Filter6(r.q_line, r.gain)); break;
    case 2: Decide4800(channel, rx); break;
    case 3:
      if (!Time4800(r)) {
        r.step = 0;
        return;
      }
      break;
    case 4:
      if (r.extra > 0) {
        --r.extra;
        return;
      }
      r.step = 0;
      return;
  }
  ++r.step;
}

}  // namespace

int V27terDescrambler::Descramble(int bit) {
  if (rest > 0) --rest;
  const int out = (bit ^ static_cast<int>(reg >> 5) ^ static_cast<int>(reg >> 6) ^ invert) & 1;
  invert = 0;
  const int earlier8 = static_cast<int>(reg >> 7) & 1;
  const int earlier9 = static_cast<int>(reg >> 8) & 1;
  const int earlier12 = static_cast<int>(reg >> 11) & 1;
  if (bit != earlier8 && bit != earlier9 && bit != earlier12) {
    count = 32;
  } else if (count-- <= 0 && rest == 0) {
    count = 32;
    rest = 34;
    invert = 1;
  }
  reg = ((reg << 1) | static_cast<unsigned>(bit & 1)) & 0xFFFu;
  return out;
}

void V27terDescrambler::Reset() {
  reg = 60;
  invert = 0;
  count = 32;
  rest = 0;
}

namespace {

void V27terReceive(ModemChannel& channel, const std::uint8_t* octets, std::size_t count) {
  auto& rx = channel.Work<V27terReceiver>();
  for (std::size_t n = 0; n < count; ++n) {
    const int x = AlawToLinear(octets[n]);
    if (rx.watch.V21Heard(channel, x, kV21Threshold, rx.recogniser.first_segment)) break;
    rx.watch.CountSilence(channel, rx.fast ? rx.quick.signal : rx.slow.carrier);
    if (rx.fast) {
      Sample4800(channel, rx, x);
    } else {
      Sample2400(channel, rx, x);
    }
  }
  channel.status.CarrierPresent = (rx.fast ? rx.quick.signal : rx.slow.carrier) ? 1 : 0;
}

}  // namespace

void V27ter_StartReceiver(ModemChannel& channel, int rate, ReceiveMode mode) {
  channel.BeginStart(mode);
  auto& rx = channel.work.emplace<V27terReceiver>();
  rx.fast = rate == 4800;
  channel.receive = V27terReceive;
}

}  // namespace fax
