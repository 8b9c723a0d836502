// ITU-T V.29 transmitter: 9600 bit/s (four bits per symbol) and 7200 bit/s (three) at 2400 baud
// on a 1700 Hz carrier, with V.29's differential phase coding, the scrambler 1 + x^-18 + x^-23
// and the synchronising segments before the data.
#pragma once

#include <cstdint>

#include "drivers/cip/fax/byte_ring.h"
#include "drivers/cip/fax/pulse_shaper.h"
#include "drivers/cip/fax/qam_receiver.h"
#include "drivers/cip/fax/v21.h"

namespace fax {

class ModemChannel;
enum class ModemDirection : std::uint8_t;
enum class ReceiveMode : std::uint8_t;

using V29Point = ShapedPoint;

struct V29Transmitter {
  enum class Segment : std::uint8_t { kSilence, kAlternations, kConditioning, kOnes, kZeros, kDone };
  bool fast = false;           // 9600 bit/s
  Segment segment = Segment::kSilence;
  int left = 0;                // samples or symbols left in the segment
  unsigned phase = 0;          // absolute phase of the last point, in 45 degree steps
  PulseShaper shaper;
  std::uint32_t scrambler = 0;
  unsigned generator = 42;     // the conditioning pattern's 7-bit generator
  BitReservoir source;
};

using V29Complex = QamComplex;

// Receiver states.
enum class V29State : std::uint8_t {
  kWaitEnergy = 0,
  kEnergy = 1,        // measuring the level of the first symbols
  kAcquisition = 2,   // waiting for a steady run of A/B alternations
  kTraining = 3,
  kTrainingEnd1 = 4,
  kTrainingEnd2 = 5,
  kCheck = 6,         // training check
  kEnded = 8,
  kData = 9,
};

// What the equaliser trains on.
enum class V29Reference : std::uint8_t { kAlternations, kConditioning, kDecisions };

struct V29Receiver {
  bool fast = false;                 // 9600 bit/s
  V29State state = V29State::kWaitEnergy;
  ReceiverWatch watch;
  bool locked = false;               // the carrier phase was locked onto A/B alternations
  bool signal = false;
  int previous_x = 0;
  std::int64_t energy = 0;
  int quiet_symbols = 0;
  SymbolClock clock;
  // Level, equaliser and carrier.
  std::int64_t power = 0;            // mean power of the input symbols
  int power_symbols = 0;
  Equaliser<10> equaliser;
  V29Complex last_output;            // the equaliser's previous output
  int step_divisor = 12;
  int phase = 0;                     // carrier phase, tenths of a degree
  // Training.
  int count = 0;                     // symbols of the current state
  int steady = 0;                    // alternations seen in a row
  int last_angle = 0;
  bool expect_a = true;              // the next alternation symbol
  V29Reference reference = V29Reference::kAlternations;
  int conditioning_left = 0;
  unsigned generator = 42;
  unsigned last_phase = 0;           // phase index (45 degree steps) of the last decision
  std::uint32_t descrambler = 0;
  int zero_run = 0;
};

// Starts the V.29 receiver at 7200 or 9600 bit/s (direction 3).
void V29_StartReceiver(ModemChannel& channel, int rate, ReceiveMode mode);

// True while the channel runs the V.29 receiver.
bool V29_ReceiverRunning(const ModemChannel& channel);

// Starts the V.29 transmitter at 7200 or 9600 bit/s (directions 1 and 2).
void V29_StartTransmitter(ModemChannel& channel, int rate, ModemDirection direction);

}  // namespace fax
