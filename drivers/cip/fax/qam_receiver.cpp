#include "drivers/cip/fax/qam_receiver.h"

#include <algorithm>

namespace fax {
namespace {

constexpr std::int64_t kTimingStep = 2048;  // summed timing error that moves the resampler 1/40 symbol

}  // namespace

std::int64_t SquareRoot(std::int64_t v) {
  std::int64_t r = 0;
  for (std::int64_t bit = std::int64_t{1} << 31; bit != 0; bit >>= 1) {
    if ((r + bit) * (r + bit) <= v) r += bit;
  }
  return r;
}

// The low-passed baseband `whole` + r/12 samples before the newest.
QamComplex SymbolClock::Interpolate(unsigned whole, unsigned r) const {
  const std::int16_t* h = &qam_tables::kInterpolator[r * 13];
  std::int64_t i = 0, q = 0;
  for (unsigned j = 0; j < 13; ++j) {
    const unsigned at = (newest - whole - j) & 15u;
    i += std::int64_t{h[j]} * baseband_i[at];
    q += std::int64_t{h[j]} * baseband_q[at];
  }
  return {i >> 20, q >> 20};
}

bool SymbolClock::Sample(int x, const Carrier& line_carrier, std::int64_t power, QamComplex& symbol) {
  newest = (newest + 1) & 15u;
  baseband_i[newest] = x * line_carrier.cosine[carrier];
  baseband_q[newest] = -x * line_carrier.sine[carrier];
  carrier = (carrier + 1) % line_carrier.positions;
  resampler += 12;
  if (resampler < 40) return false;
  resampler -= 40;
  const auto r = static_cast<unsigned>(std::min(resampler, 11));
  symbol = Interpolate(0, r);
  if (power > 0) {
    // The value half a symbol earlier lies midway between the two symbols' values.
    const QamComplex mid = Interpolate((r + 20) / 12, (r + 20) % 12);
    const std::int64_t error = (symbol.i - previous_symbol.i) * mid.i + (symbol.q - previous_symbol.q) * mid.q;
    timing += error * 1024 / power;
    if (timing > kTimingStep) {
      ++resampler;
      timing = 0;
    } else if (timing < -kTimingStep) {
      --resampler;
      timing = 0;
    }
  }
  previous_symbol = symbol;
  return true;
}

}  // namespace fax
