// What the 2400 baud receivers (V.29, V.17) share: complex symbol values, angles and rotations in
// whole degrees from tables, and the front end that mixes the line down from its carrier and
// resamples it to one value a symbol, with a timing loop.
#pragma once

#include <cstdint>

#include "drivers/cip/fax/pulse_shaper.h"

namespace fax {

struct QamComplex {
  std::int64_t i = 0;
  std::int64_t q = 0;
};

constexpr std::int64_t Power(QamComplex v) { return v.i * v.i + v.q * v.q; }
constexpr std::int64_t Distance(QamComplex a, QamComplex b) { return Power({a.i - b.i, a.q - b.q}); }

// Angle in tenths of a degree, 0..3599; 0 for the origin.
int Angle(QamComplex v);

// v turned counter-clockwise by `tenths` of a degree (whole degrees taken).
QamComplex Rotate(QamComplex v, int tenths);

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

}  // namespace fax
