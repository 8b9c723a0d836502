// ITU-T V.17's constellations as the transmitter and the receiver's slicer see them. A point is
// numbered by its bit word: Y0 in bit 0, Y1 and Y2 in bits 1 and 2, the uncoded bits above them
// (the first of the symbol lowest); its trellis subset is the number AND 7. Coordinates are in the
// recommendation's units, where the training points lie at distance sqrt(40) from the centre.
#pragma once

#include <array>
#include <cstdint>

#include "drivers/cip/fax/pulse_shaper.h"

namespace fax {

// The training points A, B, C, D (angles 198, 288, 18 and 108 degrees).
inline constexpr ShapedPoint kV17TrainingPoints[4] = {{-6, -2}, {2, -6}, {6, 2}, {-2, 6}};
inline constexpr unsigned kV17A = 0, kV17B = 1, kV17C = 2, kV17D = 3;
// The C, D, B, A sequence: the training point of each scrambled dibit of ones, from the scrambler
// set to this seed.
inline constexpr unsigned kV17ConditioningPoints[4] = {kV17C, kV17D, kV17B, kV17A};
inline constexpr std::uint32_t kV17TrainingSeed = 3067349;

// 9600 bit/s: 6 x 6 cells on the rotated axes u = x + y and v = y - x, index 6 cu + cv; the cell
// (cu, cv) holds the point (2 (cu - cv), 2 (cu + cv) - 10), or none (-1) at the corners.
inline constexpr std::int8_t kV17Cells9600[36] = {-1, 7,  14, 1,  28, -1, 27, 16, 29, 18, 19, 0,
                                                  6,  17, 12, 15, 30, 9,  13, 26, 11, 8,  21, 2,
                                                  4,  23, 22, 25, 20, 31, -1, 24, 5,  10, 3,  -1};
// 7200 bit/s: 4 x 4 cells, index cy + 4 cx; the cell (cx, cy) holds the point (4 cx - 6, 4 cy - 6).
inline constexpr std::int8_t kV17Cells7200[16] = {3, 6, 13, 4, 10, 15, 8, 1, 5, 12, 11, 14, 0, 9, 2, 7};

// Point number -> coordinates at one rate.
template <std::size_t N>
using V17Points = std::array<ShapedPoint, N>;

inline constexpr V17Points<32> kV17Points9600 = [] {
  V17Points<32> points{};
  for (int cu = 0; cu < 6; ++cu) {
    for (int cv = 0; cv < 6; ++cv) {
      const int number = kV17Cells9600[6 * cu + cv];
      if (number >= 0) points[static_cast<std::size_t>(number)] = {2 * (cu - cv), 2 * (cu + cv) - 10};
    }
  }
  return points;
}();

inline constexpr V17Points<16> kV17Points7200 = [] {
  V17Points<16> points{};
  for (int cx = 0; cx < 4; ++cx) {
    for (int cy = 0; cy < 4; ++cy) {
      points[static_cast<std::size_t>(kV17Cells7200[cy + 4 * cx])] = {4 * cx - 6, 4 * cy - 6};
    }
  }
  return points;
}();

// The eight-state trellis: the ways into each state as (predecessor, subset). States 0 to 3 send
// the even subsets (Y0 = 0), states 4 to 7 the odd ones; state 0 is the encoder with its delay
// bits cleared.
struct V17Transition {
  std::uint8_t from;
  std::uint8_t subset;
};
inline constexpr V17Transition kV17Transitions[8][4] = {
    {{0, 0}, {1, 2}, {2, 6}, {3, 4}}, {{4, 1}, {5, 7}, {6, 3}, {7, 5}},
    {{0, 2}, {1, 0}, {2, 4}, {3, 6}}, {{4, 7}, {5, 1}, {6, 5}, {7, 3}},
    {{0, 6}, {1, 4}, {2, 0}, {3, 2}}, {{4, 5}, {5, 3}, {6, 7}, {7, 1}},
    {{0, 4}, {1, 6}, {2, 2}, {3, 0}}, {{4, 3}, {5, 5}, {6, 1}, {7, 7}},
};

// The encoder's next state by its state and the subset it sends.
inline constexpr std::array<std::array<std::uint8_t, 8>, 8> kV17NextState = [] {
  std::array<std::array<std::uint8_t, 8>, 8> next{};
  for (std::uint8_t state = 0; state < 8; ++state) {
    for (const auto& way : kV17Transitions[state]) next[way.from][way.subset] = state;
  }
  return next;
}();

}  // namespace fax
