// What the 2400 baud receivers (V.29, V.17) share: complex symbol values, angles and rotations in
// whole degrees from tables, and the front end that mixes the line down from its carrier and
// resamples it to one value a symbol, with a timing loop.
#pragma once

#include <algorithm>
#include <cstdint>

#include "drivers/cip/fax/pulse_shaper.h"

namespace fax {

struct QamComplex {
  std::int64_t i = 0;
  std::int64_t q = 0;
};

constexpr std::int64_t Power(QamComplex v) { return v.i * v.i + v.q * v.q; }
constexpr std::int64_t Distance(QamComplex a, QamComplex b) { return Power({a.i - b.i, a.q - b.q}); }

// The integer square root of v >= 0.
std::int64_t SquareRoot(std::int64_t v);

namespace qam_tables {
#include "drivers/cip/fax/qam_receiver_tables.inc"
}  // namespace qam_tables

// Angle in tenths of a degree, 0..3599; 0 for the origin.
inline int Angle(QamComplex v) {
  const std::int64_t ai = v.i < 0 ? -v.i : v.i, aq = v.q < 0 ? -v.q : v.q;
  if (ai == 0 && aq == 0) return 0;
  const int a = aq <= ai ? qam_tables::kArctan[aq * 40 / ai] : 900 - qam_tables::kArctan[ai * 40 / aq];
  if (v.i >= 0) return v.q >= 0 ? a : (3600 - a) % 3600;
  return v.q >= 0 ? 1800 - a : 1800 + a;
}

// v turned counter-clockwise by `tenths` of a degree (whole degrees taken).
inline QamComplex Rotate(QamComplex v, int tenths) {
  const int degrees = ((tenths / 10) % 360 + 360) % 360;
  const std::int64_t s = qam_tables::kSineDegrees[degrees];
  const std::int64_t c = qam_tables::kSineDegrees[(degrees + 90) % 360];
  return {(v.i * c - v.q * s) >> 14, (v.i * s + v.q * c) >> 14};
}

// Mixer and resampler: the line mixed down from the carrier into a ring of baseband samples, and a
// symbol every 40/12 samples through an interpolating low-pass. The symbol clock follows a Gardner
// timing detector: the value midway between two symbols against their difference.
struct SymbolClock {
  int baseband_i[16] = {};
  int baseband_q[16] = {};
  unsigned newest = 0;           // ring index of the newest sample
  unsigned carrier = 0;          // carrier position
  int resampler = 0;             // phase in 40ths of a symbol, 12 a sample
  QamComplex previous_symbol;    // for the timing detector
  std::int64_t timing = 0;       // summed timing error

  // Mixes one sample down; true when it completes a symbol, which is then in `symbol`. With a
  // nonzero `power` (the symbols' mean power) the timing loop runs.
  bool Sample(int x, const Carrier& carrier, std::int64_t power, QamComplex& symbol);

  // Moves the symbol instant by half a symbol.
  void HalfSymbol() { resampler -= 20; }

 private:
  QamComplex Interpolate(unsigned whole, unsigned r) const;
};

// A symbol-spaced complex equaliser with N taps, trained by least mean squares normalised by the
// input level.
template <int N>
struct Equaliser {
  static constexpr int kTapShift = 24;  // taps are x 2^24
  static constexpr int kStepShift = 24;
  static constexpr std::int64_t kMaxStep = std::int64_t{1} << 21;
  static constexpr std::int64_t kMaxError = std::int64_t{1} << 20;
  QamComplex line[N];                   // inputs, newest first
  QamComplex taps[N];

  void Push(QamComplex s) {
    for (int k = N - 1; k > 0; --k) line[k] = line[k - 1];
    line[0] = s;
  }

  // Only tap `centre`, at the gain that makes inputs of power `input` come out at power `output`.
  void SetGain(int centre, std::int64_t output, std::int64_t input) {
    for (auto& tap : taps) tap = {};
    taps[centre] = {(SquareRoot(output) << kTapShift) / std::max<std::int64_t>(SquareRoot(input), 1), 0};
  }

  QamComplex Output() const {
    QamComplex y;
    for (int k = 0; k < N; ++k) {
      y.i += taps[k].i * line[k].i - taps[k].q * line[k].q;
      y.q += taps[k].i * line[k].q + taps[k].q * line[k].i;
    }
    return {y.i >> kTapShift, y.q >> kTapShift};
  }

  // One step on the error `e` (output minus its reference): the taps move by e times the
  // conjugate of their inputs over step_divisor x N x the input power.
  void Adapt(QamComplex e, int step_divisor, std::int64_t power) {
    // One division a step: the step as a multiplier x 2^48. Inputs stay within 2^20 (the front
    // end's range) and the error is held there, so with the multiplier held at 2^21 (reached only
    // by inputs far below any signal) the products stay within 64 bits.
    const std::int64_t divisor = std::int64_t{step_divisor} * N * std::max<std::int64_t>(power, 1);
    const std::int64_t step = std::min<std::int64_t>((std::int64_t{1} << (kTapShift + kStepShift)) / divisor, kMaxStep);
    const std::int64_t ei = std::clamp<std::int64_t>(e.i, -kMaxError, kMaxError);
    const std::int64_t eq = std::clamp<std::int64_t>(e.q, -kMaxError, kMaxError);
    for (int k = 0; k < N; ++k) {
      const QamComplex x = line[k];
      taps[k].i -= ((ei * x.i + eq * x.q) * step) >> kStepShift;
      taps[k].q -= ((eq * x.i - ei * x.q) * step) >> kStepShift;
    }
  }
};

}  // namespace fax
