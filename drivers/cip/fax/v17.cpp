#include "drivers/cip/fax/v17.h"

#include <string_view>

#include "drivers/cip/fax/modem_channel.h"
#include "drivers/cip/fax/v17_constellation.h"

namespace fax {
namespace {

#include "drivers/cip/fax/v17_carrier.inc"

constexpr Carrier kV17Carrier{kV17Cosine, kV17Sine, 40};  // nine cycles of 1800 Hz in 40 samples
constexpr int kV17PointUnit = 150;                           // linear amplitude of one constellation unit
constexpr int kSilenceLong = 200;                         // samples
constexpr int kSilenceShort = 640;
constexpr int kV17Alternations = 256;                        // symbols
constexpr int kConditioningLong = 2976;
constexpr int kConditioningShort = 38;
constexpr int kV17Ones = 48;
constexpr int kV17CheckZeros = 3300;
// The long training's 64 fixed points, sent while the scrambler steps with its own dibits.
constexpr std::string_view kBridge = "BBCDDADBACADACDBCAACDADCBCBCBBACBDCCADCBCDDCACCCADCADCCBCAAADDAA";
constexpr unsigned kBridgeDibits[8] = {0, 0, 0, 1, 0, 1, 0, 1};
static_assert(kBridge.size() == 64);
// The new Y1 Y2 by Q1 Q2 and the previous Y1 Y2 (Y1 the higher bit of each pair).
constexpr unsigned kDifferential[16] = {0, 1, 2, 3, 1, 0, 3, 2, 2, 3, 1, 0, 3, 2, 0, 1};

void PutPoint(ModemChannel& channel, V17Transmitter& tx, ShapedPoint point) {
  std::uint8_t samples[kMaxSymbolSamples];
  channel.samples.Write(samples, tx.shaper.Shape(point, kV17Carrier, kV17PointUnit, samples));
}

void PutCodedSymbol(ModemChannel& channel, V17Transmitter& tx, unsigned bits) {
  PutPoint(channel, tx, V17Constellation(tx.coder.bits)[V17_Code(tx.coder, bits)]);
}

// Bytes per group: the fewest whole bytes that make whole symbols.
int GroupBytes(int bits) {
  int bytes = 1;
  while (8 * bytes % bits != 0) ++bytes;
  return bytes;
}

// Page data in groups of whole bytes and whole symbols; a byte the source no longer has reads as
// all ones, and the transmitter stops after the group whose last byte was missing.
void V17Data(ModemChannel& channel) {
  auto& tx = channel.Work<V17Transmitter>();
  const int group_bytes = GroupBytes(tx.coder.bits);
  while (channel.BelowMark()) {
    if (tx.group_bits == 0) {
      if (tx.source_ended) {
        channel.status.TxBusy = 0;
        return;
      }
      for (int k = 0; k < group_bytes; ++k) {
        const int byte = channel.data.ReadByte();
        tx.group = (tx.group << 8) | static_cast<unsigned>(byte < 0 ? 0xFF : byte);
        tx.source_ended = byte < 0;
      }
      tx.group_bits = 8 * group_bytes;
    }
    tx.group_bits -= tx.coder.bits;
    PutCodedSymbol(channel, tx, static_cast<unsigned>(tx.group >> tx.group_bits) & ((1u << tx.coder.bits) - 1));
  }
}

void Next(ModemChannel& channel, V17Transmitter& tx, V17Transmitter::Segment segment, int left) {
  tx.segment = segment;
  tx.left = left;
  channel.status.TrainingState = static_cast<std::int32_t>(segment);
}

// Moves to the segment after the current one.
void NextSegment(ModemChannel& channel, V17Transmitter& tx) {
  using Segment = V17Transmitter::Segment;
  switch (tx.segment) {
    case Segment::kSilence: Next(channel, tx, Segment::kAlternations, kV17Alternations); break;
    case Segment::kAlternations:
      tx.coder.scrambler = kV17TrainingSeed;
      Next(channel, tx, Segment::kConditioning, tx.long_training ? kConditioningLong : kConditioningShort);
      break;
    case Segment::kConditioning:
      if (tx.long_training) {
        Next(channel, tx, Segment::kBridge, static_cast<int>(kBridge.size()));
        break;
      }
      [[fallthrough]];
    case Segment::kBridge:
      tx.coder.state = 0;
      tx.coder.pair = tx.long_training ? 2 : 0;
      Next(channel, tx, Segment::kOnes, kV17Ones);
      break;
    case Segment::kOnes: Next(channel, tx, Segment::kZeros, tx.check ? kV17CheckZeros : 0); break;
    case Segment::kZeros: Next(channel, tx, Segment::kDone, 0); break;
    case Segment::kDone: break;
  }
}

void PutTrainingSymbol(ModemChannel& channel, V17Transmitter& tx) {
  using Segment = V17Transmitter::Segment;
  switch (tx.segment) {
    case Segment::kAlternations: PutPoint(channel, tx, kV17TrainingPoints[tx.left % 2 == 0 ? kV17A : kV17B]); break;
    case Segment::kConditioning:
      PutPoint(channel, tx, kV17TrainingPoints[kV17ConditioningPoints[V17_Scramble(tx.coder.scrambler, 3, 2)]]);
      break;
    case Segment::kBridge: {
      const std::size_t index = kBridge.size() - static_cast<std::size_t>(tx.left);
      V17_Scramble(tx.coder.scrambler, kBridgeDibits[index % 8], 2);
      PutPoint(channel, tx, kV17TrainingPoints[static_cast<unsigned>(kBridge[index] - 'A')]);
      break;
    }
    case Segment::kOnes: PutCodedSymbol(channel, tx, (1u << tx.coder.bits) - 1); break;
    case Segment::kZeros: PutCodedSymbol(channel, tx, 0); break;
    case Segment::kSilence:
    case Segment::kDone: break;
  }
  --tx.left;
}

void V17Training(ModemChannel& channel) {
  using Segment = V17Transmitter::Segment;
  auto& tx = channel.Work<V17Transmitter>();
  while (channel.BelowMark() && tx.segment != Segment::kDone) {
    if (tx.left == 0) {
      NextSegment(channel, tx);
    } else if (tx.segment == Segment::kSilence) {
      tx.left -= channel.WriteSilence(tx.left);
    } else {
      PutTrainingSymbol(channel, tx);
    }
  }
  if (tx.segment != Segment::kDone) return;
  if (!tx.check) channel.status.TxBusy = 0;
  channel.transmit = V17Data;
  V17Data(channel);
}

}  // namespace

unsigned V17_Scramble(std::uint32_t& register_bits, unsigned in, int count, bool descramble) {
  const unsigned mask = (1u << count) - 1;
  const unsigned out = (in ^ (register_bits >> (18 - count)) ^ (register_bits >> (23 - count))) & mask;
  register_bits = (register_bits << count) | (descramble ? in & mask : out);
  return out;
}

// Q1 Q2 through the differential encoder give Y1 Y2, the convolutional encoder's state gives Y0,
// the other bits go uncoded.
unsigned V17_Code(V17Coder& coder, unsigned bits) {
  const unsigned out = V17_Scramble(coder.scrambler, bits, coder.bits);
  const unsigned uncoded = static_cast<unsigned>(coder.bits) - 2;
  coder.pair = kDifferential[(out >> uncoded) * 4 + coder.pair];
  const unsigned subset = coder.state >> 2 | (coder.pair >> 1) << 1 | (coder.pair & 1u) << 2;
  coder.state = kV17NextState[coder.state][subset];
  // Q3 is the first uncoded bit of the symbol, the highest of what is left of `out`.
  unsigned number = subset;
  for (unsigned k = 0; k < uncoded; ++k) number |= ((out >> (uncoded - 1 - k)) & 1u) << (3 + k);
  return number;
}

void V17_StartTransmitter(ModemChannel& channel, int rate, ModemDirection direction) {
  channel.BeginStart(ReceiveMode::kNone);
  auto& tx = channel.work.emplace<V17Transmitter>();
  tx.coder.bits = V17SymbolBits(rate);
  channel.ArmTransmitter(V17Training, direction);
  tx.check = channel.status.Mode == 1;
  tx.long_training = tx.check;
  tx.left = tx.long_training ? kSilenceLong : kSilenceShort;
}

void V17_StartLongTrainingPage(ModemChannel& channel, int rate) {
  V17_StartTransmitter(channel, rate, ModemDirection::kTransmitData);
  auto& tx = channel.Work<V17Transmitter>();
  tx.long_training = true;
  tx.left = kSilenceLong;
}

}  // namespace fax
