#include "drivers/cip/fax/v17_viterbi.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "drivers/cip/fax/v17.h"
#include "drivers/cip/fax/v17_constellation.h"

namespace fax {
namespace {

constexpr std::int64_t kHalveAbove = 200000000;
constexpr int kV17ViterbiUnit = 1024;
constexpr int kWindow = 5;  // cells across the search window around the received point's cell

// The previous Y1 Y2 and the new one give back Q1 Q2 (the differential encoder inverted).
constexpr std::array<std::uint8_t, 16> kDifferentialDecode = [] {
  constexpr unsigned kEncode[16] = {0, 1, 2, 3, 1, 0, 3, 2, 2, 3, 1, 0, 3, 2, 0, 1};
  std::array<std::uint8_t, 16> decode{};
  for (unsigned q = 0; q < 4; ++q) {
    for (unsigned previous = 0; previous < 4; ++previous) decode[previous * 4 + kEncode[q * 4 + previous]] = static_cast<std::uint8_t>(q);
  }
  return decode;
}();

// The cell of a received coordinate (units x 1024) on a grid axis, clamped into the grid.
int CellOf(const V17Grid& grid, std::int64_t value) {
  const std::int64_t width = std::int64_t{grid.step} * kV17ViterbiUnit;
  return static_cast<int>(std::clamp<std::int64_t>((value + grid.side * width / 2) / width, 0, grid.side - 1));
}

// The first cell of the search window around `cell`.
int WindowStart(const V17Grid& grid, int cell) { return std::clamp(cell - kWindow / 2, 0, std::max(grid.side - kWindow, 0)); }

}  // namespace

unsigned V17Viterbi::Decide(const V17Grid& grid, int x, int y) {
  // Branch metrics: the distance |dx| + |dy| to the nearest point of each subset (the points
  // s, s + 8, s + 16, ... form subset s) among the 5 x 5 cells around the received point's cell; a
  // subset with none there takes its nearest point of the whole constellation.
  constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::max();
  std::int64_t branch[8];
  std::uint8_t nearest[8] = {};
  std::fill(std::begin(branch), std::end(branch), kNone);
  auto consider = [&](unsigned number) {
    const ShapedPoint& point = grid.points[number];
    const std::int64_t distance = std::abs(x - point.i * kV17ViterbiUnit) + std::abs(y - point.q * kV17ViterbiUnit);
    if (distance < branch[number & 7u]) {
      branch[number & 7u] = distance;
      nearest[number & 7u] = static_cast<std::uint8_t>(number);
    }
  };
  const int a = WindowStart(grid, CellOf(grid, grid.rotated ? std::int64_t{x} + y : x));
  const int b = WindowStart(grid, CellOf(grid, grid.rotated ? std::int64_t{y} - x : y));
  const int window = std::min(kWindow, grid.side);
  for (int i = a; i < a + window; ++i) {
    for (int j = b; j < b + window; ++j) {
      const int number = grid.cells[grid.side * i + j];
      if (number >= 0) consider(static_cast<unsigned>(number));
    }
  }
  for (unsigned subset = 0; subset < 8; ++subset) {
    if (branch[subset] != kNone) continue;
    for (unsigned number = subset; number < grid.points.size(); number += 8) consider(number);
  }
  closest = nearest[0];
  for (unsigned subset = 1; subset < 8; ++subset) {
    if (branch[subset] < branch[closest & 7]) closest = nearest[subset];
  }
  // Add, compare, select: ties go to the predecessor with the lower state number. Each state's
  // survivor is its predecessor's with the new point.
  position = (position + 1) % kRing;
  const auto& last = paths[current];
  auto& made = paths[current ^ 1u];
  std::int64_t next[8];
  for (unsigned state = 0; state < 8; ++state) {
    const auto& ways = kV17Transitions[state];
    unsigned taken = 0;
    std::int64_t smallest = metrics[ways[0].from] + branch[ways[0].subset];
    for (unsigned way = 1; way < 4; ++way) {
      const std::int64_t sum = metrics[ways[way].from] + branch[ways[way].subset];
      taken = sum < smallest ? way : taken;
      smallest = sum < smallest ? sum : smallest;
    }
    next[state] = smallest;
    std::memcpy(made[state], last[ways[taken].from], kRing);
    made[state][position] = nearest[ways[taken].subset];
  }
  current ^= 1u;
  const bool halve = next[0] > kHalveAbove;
  unsigned best = 0;
  for (unsigned state = 0; state < 8; ++state) {
    metrics[state] = halve ? next[state] / 2 : next[state];
    if (metrics[state] < metrics[best]) best = state;
  }
  // The best survivor's point 19 symbols back.
  return made[best][(position + 1) % kRing];
}

unsigned V17_Decode(V17Decoder& decoder, unsigned number) {
  const unsigned uncoded = static_cast<unsigned>(decoder.bits) - 2;
  const unsigned pair = ((number >> 1) & 1u) << 1 | ((number >> 2) & 1u);
  unsigned bits = static_cast<unsigned>(kDifferentialDecode[decoder.pair * 4 + pair]) << uncoded;
  decoder.pair = pair;
  for (unsigned k = 0; k < uncoded; ++k) bits |= ((number >> (3 + k)) & 1u) << (uncoded - 1 - k);
  return V17_Scramble(decoder.descrambler, bits, decoder.bits, true);
}

}  // namespace fax
