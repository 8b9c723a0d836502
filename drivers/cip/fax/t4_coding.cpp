#include "drivers/cip/fax/t4_coding.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "drivers/cip/fax/fax_bits.h"

namespace fax {
namespace {

// Code table entry: length in bits, a reserved octet, the code left-aligned in 16 bits.
struct T4Code {
  std::uint8_t length;
  std::uint8_t reserved;
  std::uint16_t code;
};

// Decode tree node: value -1 inner node, 9999 invalid code, else a leaf; next node per bit.
struct T4Node {
  std::int32_t value;
  std::int32_t next0;
  std::int32_t next1;
};

#include "drivers/cip/fax/t4_tables.inc"

// The run codes as the encoder puts them: right-aligned, so a put needs no shift by the length.
struct RunCode {
  std::uint16_t bits;
  std::uint8_t length;
};

template <std::size_t N>
constexpr std::array<RunCode, N> RightAligned(const T4Code (&codes)[N]) {
  std::array<RunCode, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    out[i] = {static_cast<std::uint16_t>(codes[i].code >> (16 - codes[i].length)), codes[i].length};
  }
  return out;
}

constexpr auto kWhiteRunCodes = RightAligned(kT4WhiteCodes);
constexpr auto kBlackRunCodes = RightAligned(kT4BlackCodes);

constexpr int kInner = -1;
constexpr int kInvalid = 9999;
constexpr int kEolCode = 0x001;    // 000000000001
constexpr int kEolBits = 12;
constexpr int kModePass = 0;
constexpr int kModeHorizontal = 1;
constexpr int kModeVertical0 = 5;  // vertical modes: a1 - b1 = mode - 5
constexpr int kFirstMakeUp = 63;   // entry 63 + n: make-up code of 64n
constexpr int kLookupBits = 13;    // the longest code
constexpr int kEolZeros = 11;      // zeros that, with a 1 behind them, make an EOL

// Whole codes by the 13 bits that begin them: value << 4 | length; 0 where the bits begin an
// invalid code or zeros that may be an EOL (the bit walk decides those).
using T4Lookup = std::array<std::uint16_t, 1u << kLookupBits>;

constexpr void FillLookup(const T4Node* tree, int node, int depth, std::uint32_t path, T4Lookup& lookup) {
  const int value = tree[node].value;
  if (value == kInvalid) return;
  if (value != kInner) {
    const std::uint32_t first = path << (kLookupBits - depth);
    for (std::uint32_t i = 0; i < 1u << (kLookupBits - depth); ++i) {
      lookup[first + i] = static_cast<std::uint16_t>(value << 4 | depth);
    }
    return;
  }
  if (depth == kLookupBits) return;
  FillLookup(tree, tree[node].next0, depth + 1, path << 1, lookup);
  FillLookup(tree, tree[node].next1, depth + 1, path << 1 | 1, lookup);
}

constexpr T4Lookup MakeLookup(const T4Node* tree) {
  T4Lookup lookup{};
  FillLookup(tree, 0, 0, 0, lookup);
  return lookup;
}

constexpr T4Lookup kWhiteLookup = MakeLookup(kT4WhiteTree);
constexpr T4Lookup kBlackLookup = MakeLookup(kT4BlackTree);
constexpr T4Lookup kModeLookup = MakeLookup(kT4ModeTree);

// Runs by the 13 bits that begin them, two at a time where they fit: the first run's entry (as in
// the lookup) in bits 0-15, and where it ends a run, the next run's (of the other colour) in bits
// 16-31, when it lies whole in the 13 bits and the zeros around the two make no EOL.
using T4PairLookup = std::array<std::uint32_t, 1u << kLookupBits>;

constexpr T4PairLookup MakePairLookup(const T4Lookup& first, const T4Lookup& second) {
  T4PairLookup pairs{};
  for (std::uint32_t window = 0; window < 1u << kLookupBits; ++window) {
    const std::uint32_t entry = first[window];
    const int length = static_cast<int>(entry & 0xF);
    pairs[window] = entry;
    if (length == 0 || entry >> 4 >= 64) continue;
    const std::uint32_t rest = (window << length) & ((1u << kLookupBits) - 1);
    const std::uint32_t next = second[rest];
    const int next_length = static_cast<int>(next & 0xF);
    const int zeros_between = std::countr_zero(window >> (kLookupBits - length)) + std::countl_zero(rest << (32 - kLookupBits));
    if (next_length == 0 || length + next_length > kLookupBits || zeros_between >= kEolZeros) continue;
    pairs[window] = entry | next << 16;
  }
  return pairs;
}

constexpr T4PairLookup kWhitePairs = MakePairLookup(kWhiteLookup, kBlackLookup);
constexpr T4PairLookup kBlackPairs = MakePairLookup(kBlackLookup, kWhiteLookup);

}  // namespace

// The bits of a buffer not yet put, read ahead into a word.
class T4BitSource {
 public:
  T4BitSource(const std::uint8_t* octets, std::size_t count) : octets_(octets), count_(count) {}
  // Reads ahead as far as the word holds whole octets: at least 57 bits while the buffer lasts.
  void Refill() {
    if (count_ - next_ >= sizeof(std::uint64_t)) {  // eight octets at once, never past the buffer
      std::uint64_t word;
      std::memcpy(&word, octets_ + next_, sizeof word);
      if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
      // The bits below the whole octets taken are those that follow: the next read puts them again.
      bits |= word >> held;
      const int octets = (63 - held) / 8;
      next_ += static_cast<std::size_t>(octets);
      held += 8 * octets;
      return;
    }
    for (; held <= 56 - 8 && next_ < count_; held += 8) bits |= static_cast<std::uint64_t>(octets_[next_++]) << (56 - held);
  }
  void Take(int n) {
    bits <<= n;
    held -= n;
  }
  bool More() const { return next_ < count_; }

  std::uint64_t bits = 0;  // the next bit in the high bit, then the bits that follow or zeros
  int held = 0;            // at most 63

 private:
  const std::uint8_t* octets_;
  std::size_t count_;
  std::size_t next_ = 0;
};

namespace {

// 64 pixels of a packed line (pixel 0 in the high bit of the first octet), as loaded from memory,
// turned into a word with pixel 0 in bit 0.
std::uint64_t PixelsLowFirst(std::uint64_t word) {
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  // Octet i is in bits 8i to 8i + 7; reverse the bits within each octet.
  word = (word >> 4 & 0x0F0F0F0F0F0F0F0Full) | (word & 0x0F0F0F0F0F0F0F0Full) << 4;
  word = (word >> 2 & 0x3333333333333333ull) | (word & 0x3333333333333333ull) << 2;
  return (word >> 1 & 0x5555555555555555ull) | (word & 0x5555555555555555ull) << 1;
}

// b1 and b2 for a0 and the colour of a0's run: the first changing element of the reference line
// right of a0 that changes to the other colour, and the one after it. `from` is the first
// reference index right of the previous a0; a0 never moves left within a line.
void FindB1B2(const ChangingElements& reference, int a0, int colour, int& from, int& b1, int& b2) {
  while (from < reference.count && reference.position[from] <= a0) ++from;
  const int j = from + ((from & 1) != colour);  // even entries change to black
  b1 = reference.position[j];
  b2 = reference.position[j + 1];
}

}  // namespace

void BitWriter::Put(std::uint32_t code, int length) {
  total_bits_ += length;
  // In locals: the octet stores may alias any member.
  std::uint64_t accumulator = accumulator_ << length | (code & ((std::uint64_t{1} << length) - 1));
  int fill = fill_ + length;
  std::size_t count = count_;
  for (; fill >= 8; fill -= 8) {
    if (count < kCapacity) octets_[count++] = static_cast<std::uint8_t>(accumulator >> (fill - 8));
  }
  accumulator_ = accumulator & ((1u << fill) - 1);
  fill_ = fill;
  count_ = count;
}

void BitWriter::PutZeros(int count) {
  for (; count > 16; count -= 16) Put(0, 16);
  if (count > 0) Put(0, count);
}

void BitWriter::PadToOctet() {
  if (fill_ != 0) Put(0, 8 - fill_);
}

void BitWriter::TakeOctets(std::size_t n) {
  n = std::min(n, count_);
  std::copy(octets_ + n, octets_ + count_, octets_);
  count_ -= n;
}

void ChangingElements::Add(int at) {
  // Two changes at one place cancel: a run of length 0 between them.
  if (count > 0 && position[count - 1] == at) {
    --count;
    return;
  }
  position[count < kCapacity ? count++ : kCapacity - 1] = static_cast<std::uint16_t>(at);
}

void ChangingElements::Close() {
  for (int i = 0; i < 3; ++i) position[count + i] = kLinePixels;
}

// --- Encoder ---

void T4Encoder::StartPage(T4Coding coding, bool fine, int min_bits) {
  coding_ = coding;
  k_ = coding == T4Coding::kMr ? (fine ? 4 : 2) : 1;  // T.4 4.2.1: K = 2 normal, 4 fine
  min_bits_ = coding == T4Coding::kMmr ? 0 : min_bits;
  one_dimensional_ = coding != T4Coding::kMmr;
  line_ = 0;
  pending_tag_ = -1;
  bits_.Clear();
  line_start_bits_ = bits_.BitCount();
  reference_->Clear();
  reference_->Close();
  StartLine();
}

void T4Encoder::StartLine() {
  current_->Clear();
  colour_ = kWhite;
  position_ = 0;
}

void T4Encoder::StartPageEol() { PutEol(1); }

void T4Encoder::PutRun(int colour, int run) {
  if (run < 0 || run > kLinePixels || position_ >= kLinePixels) return;
  if (EolPending()) FlushEol();
  if (colour != colour_) PutRun(colour_, 0);
  run = std::min(run, kLinePixels - position_);
  colour = colour_;
  position_ += run;
  colour_ ^= 1;
  // The line's state before the codes: their octet stores would have it read back. An MH page
  // has no two-dimensional line to need the changes as reference.
  if (coding_ == T4Coding::kMh) {
    PutMhRun(colour, run);
    return;
  }
  if (position_ < kLinePixels) {
    current_->Add(position_);
  } else if (!one_dimensional_) {
    CodeTwoDimensional();
  }
  if (one_dimensional_) PutMhRun(colour, run);
}

void T4Encoder::PutMhRun(int colour, int run) {
  const RunCode* codes = colour == kWhite ? kWhiteRunCodes.data() : kBlackRunCodes.data();
  const auto pixels = static_cast<unsigned>(run);  // 0 to 1728
  const RunCode& end = codes[pixels % 64];
  std::uint32_t bits = end.bits;
  int length = end.length;
  if (pixels >= 64) {  // the make-up code goes first, in the same put
    const RunCode& makeup = codes[kFirstMakeUp + pixels / 64];
    bits |= std::uint32_t{makeup.bits} << length;
    length += makeup.length;
  }
  bits_.Put(bits, length);
}

void T4Encoder::PutMode(int mode) {
  bits_.Put(kT4ModeCodes[mode].code >> (16 - kT4ModeCodes[mode].length), kT4ModeCodes[mode].length);
}

void T4Encoder::CodeTwoDimensional() {
  const ChangingElements& cur = *current_;
  current_->Close();
  int a0 = -1;
  int colour = kWhite;
  int i = 0;
  int from = 0;
  while (a0 < kLinePixels) {
    while (i < cur.count && cur.position[i] <= a0) ++i;
    const int a1 = cur.position[i];
    int b1, b2;
    FindB1B2(*reference_, a0, colour, from, b1, b2);
    if (b2 < a1) {
      PutMode(kModePass);
      a0 = b2;
    } else if (a1 - b1 >= -3 && a1 - b1 <= 3) {
      PutMode(kModeVertical0 + a1 - b1);
      a0 = a1;
      colour ^= 1;
    } else {
      const int a2 = cur.position[i + 1];
      PutMode(kModeHorizontal);
      PutMhRun(colour, a1 - std::max(a0, 0));
      PutMhRun(colour ^ 1, a2 - a1);
      a0 = a2;
    }
  }
}

void T4Encoder::PutEol(int tag) {
  const int eol_bits = coding_ == T4Coding::kMr ? kEolBits + 1 : kEolBits;
  const int fill = min_bits_ - eol_bits - static_cast<int>(bits_.BitCount() - line_start_bits_);
  if (fill > 0) bits_.PutZeros(fill);
  pending_tag_ = tag;
  if (!defer_eol_) FlushEol();
}

void T4Encoder::FlushEol() {
  if (pending_tag_ < 0) return;
  bits_.Put(kEolCode, kEolBits);
  if (coding_ == T4Coding::kMr) bits_.Put(static_cast<std::uint32_t>(pending_tag_), 1);
  pending_tag_ = -1;
  line_start_bits_ = bits_.BitCount();
}

void T4Encoder::PutFill(int bits) {
  if (EolPending() && bits > 0) bits_.PutZeros(bits);
}

void T4Encoder::FinishLine(bool next_one_dimensional) {
  if (position_ < kLinePixels) PutRun(kWhite, kLinePixels - position_);
  if (coding_ != T4Coding::kMmr) PutEol(next_one_dimensional);
  if (coding_ == T4Coding::kMr) one_dimensional_ = next_one_dimensional;
  ++line_;
  current_->Close();
  std::swap(current_, reference_);
  StartLine();
}

void T4Encoder::EndLine() { FinishLine(coding_ != T4Coding::kMmr && (line_ + 1) % k_ == 0); }

void T4Encoder::WhiteLine() {
  PutRun(kWhite, kLinePixels);
  EndLine();
}

void T4Encoder::EndPage() {
  if (position_ > 0) EndLine();
  FlushEol();
  switch (coding_) {
    case T4Coding::kMh:  // RTC: with the last line's EOL, nine in a row
      for (int i = 0; i < 8; ++i) bits_.Put(kEolCode, kEolBits);
      break;
    case T4Coding::kMr:  // two white lines, the second one-dimensional, then RTC
      PutRun(kWhite, kLinePixels);
      FinishLine(true);
      PutRun(kWhite, kLinePixels);
      FinishLine(true);
      FlushEol();
      for (int i = 0; i < 6; ++i) bits_.Put(kEolCode << 1 | 1, kEolBits + 1);
      break;
    case T4Coding::kMmr:  // two white lines, then EOFB
      WhiteLine();
      WhiteLine();
      bits_.Put(kEolCode, kEolBits);
      bits_.Put(kEolCode, kEolBits);
      break;
  }
}

// --- Decoder ---

void T4Decoder::StartPage(T4Coding coding) {
  coding_ = coding;
  zeros_ = 0;
  reference_->Clear();
  reference_->Close();
  reference_bad_ = false;
  if (coding == T4Coding::kMmr) {
    sink_.OnPageStart();
    StartLine(true);
  } else {
    cursor_.state = State::kWaitFirstEol;
  }
}

void T4Decoder::StartLine(bool two_dimensional) {
  current_->Clear();
  cursor_.state = two_dimensional ? State::kMode : State::kRuns;
  two_dimensional_ = two_dimensional;
  node_ = 0;
  path_has_one_ = false;
  maybe_eol_ = false;
  cursor_.colour = kWhite;
  cursor_.run = 0;
  cursor_.a0 = -1;
  cursor_.reference_from = 0;
  cursor_.horizontal_runs = 0;
  line_bad_ = false;
  line_has_data_ = false;
  line_done_ = false;
}

void T4Decoder::PutBit(int bit) {
  if (cursor_.state == State::kStopped) return;
  if (bit) {
    const bool eol = zeros_ > 10;
    zeros_ = 0;
    if (eol) {
      OnEol();
      return;
    }
  } else {
    ++zeros_;
  }
  if (bit) line_has_data_ = true;
  switch (cursor_.state) {
    case State::kWaitFirstEol:
      return;
    case State::kWaitEol:
      if (bit && line_done_) line_bad_ = true;  // data behind a complete line: a lost EOL
      return;
    case State::kTag:
      StartLine(bit == 0);  // the tag bit is no line data
      return;
    default:
      break;
  }
  if (maybe_eol_) {
    if (bit) LineError();  // eight or more zeros and no EOL
    return;
  }
  Walk(bit);
}

void T4Decoder::PutOctets(const std::uint8_t* octets, std::size_t count) {
  T4BitSource bits(octets, count);
  for (;;) {
    if (bits.held < kLookupBits && (bits.Refill(), bits.held == 0)) return;
    if (cursor_.state == State::kStopped) return;
    if (TakesZeroRuns()) {  // zeros only count towards an EOL here
      const int zeros = std::min(std::countl_zero(bits.bits), bits.held);
      if (zeros > 0) {
        zeros_ += zeros;
        bits.Take(zeros);
        continue;
      }
    } else if (node_ == 0 && cursor_.state != State::kTag && TakeCodes(bits)) {
      continue;
    }
    PutBit(static_cast<int>(bits.bits >> 63));
    bits.Take(1);
  }
}

bool T4Decoder::TakesZeroRuns() const {
  return cursor_.state == State::kWaitFirstEol || cursor_.state == State::kWaitEol || (maybe_eol_ && cursor_.state != State::kTag);
}

// Inlined, so that the bits stay in registers across the lines.
[[gnu::always_inline]] inline void T4Decoder::TakeLineEnd(T4BitSource& in) {
  for (;;) {  // the fill, as many zeros at a time as the word holds
    if (in.held == 0 && (in.Refill(), in.held == 0)) return;
    const int fill = std::min(std::countl_zero(in.bits), in.held);
    zeros_ += fill;
    in.Take(fill);
    if (in.held > 0) break;
  }
  // A one: the EOL, or data behind the complete line (the walk counts the line bad).
  if (zeros_ < kEolZeros) return;
  in.Take(1);
  zeros_ = 0;
  OnEol();
  if (cursor_.state != State::kTag || (in.held == 0 && (in.Refill(), in.held == 0))) return;
  // The tag: 1 before a one-dimensional line. A 0 counts towards the next EOL.
  const int tag = static_cast<int>(in.bits >> 63);
  in.Take(1);
  zeros_ = tag ^ 1;
  StartLine(tag == 0);
}

bool T4Decoder::TakeCodes(T4BitSource& source) {
  // The bits, the cursor and the zero count in locals across the codes: through memory each code
  // would wait on the last. The members are written when a line ends and when the codes stop.
  T4BitSource in = source;
  Cursor cursor = cursor_;
  int zeros = zeros_;
  bool took = false;
  bool pending = false;  // codes taken since the members were written
  const auto commit = [&] {
    cursor_ = cursor;
    zeros_ = zeros;
    line_has_data_ = true;
    pending = false;
  };
  for (;;) {
    if (in.held < kLookupBits) in.Refill();  // then fewer only at the buffer's end, zeros behind
    const std::uint32_t window = static_cast<std::uint32_t>(in.bits >> (64 - kLookupBits));
    const std::uint32_t entry = cursor.state == State::kMode ? kModeLookup[window]
                                : cursor.colour == kWhite    ? kWhitePairs[window]
                                                             : kBlackPairs[window];
    const int length = static_cast<int>(entry & 0xF);
    // Leading zeros that, with the zeros before them, would end in an EOL are the walk's (no
    // code leads with more than 7 zeros).
    if (length == 0 || length > in.held ||
        (zeros > kEolZeros - 8 && zeros + std::countl_zero(window << (32 - kLookupBits)) >= kEolZeros)) {
      break;
    }
    // What the walk leaves after the code's bits: every code holds a 1.
    zeros = std::countr_zero(window >> (kLookupBits - length));
    in.Take(length);
    took = pending = true;
    const int value = static_cast<int>(entry >> 4 & 0xFFF);
    Step step = cursor.state == State::kMode ? OnMode(cursor, value) : OnRun(cursor, value);
    // The next run, where the entry holds it and a run is still due.
    const int next_length = static_cast<int>(entry >> 16 & 0xF);
    if (next_length != 0 && next_length <= in.held && step == Step::kGoOn && cursor.state != State::kMode) {
      zeros = std::countr_zero(window >> (kLookupBits - length - next_length));
      in.Take(next_length);
      step = OnRun(cursor, static_cast<int>(entry >> 20));
    }
    if (step == Step::kGoOn) continue;
    commit();
    Finish(step);
    if (step == Step::kComplete && coding_ != T4Coding::kMmr) TakeLineEnd(in);
    // Codes go on only at the start of the next line.
    const State state = cursor_.state;
    if (state != State::kRuns && state != State::kMode) break;
    cursor = cursor_;
    zeros = zeros_;
  }
  if (pending) commit();
  source = in;
  return took;
}

void T4Decoder::Walk(int bit) {
  const T4Node* tree = cursor_.state == State::kMode ? kT4ModeTree
                       : cursor_.colour == kWhite   ? kT4WhiteTree
                                             : kT4BlackTree;
  path_has_one_ |= bit != 0;
  node_ = bit ? tree[node_].next1 : tree[node_].next0;
  const int value = tree[node_].value;
  if (value == kInner) return;
  node_ = 0;
  const bool zeros_only = !path_has_one_;
  path_has_one_ = false;
  if (value == kInvalid) {
    if (zeros_only) {
      maybe_eol_ = true;
    } else {
      LineError();
    }
  } else {
    Finish(cursor_.state == State::kMode ? OnMode(cursor_, value) : OnRun(cursor_, value));
  }
}

[[gnu::always_inline]] inline T4Decoder::Step T4Decoder::OnRun(Cursor& cursor, int value) {
  if (value >= 64) {  // make-up codes add up to the line's end at most
    cursor.run += value;
    return std::max(cursor.a0, 0) + cursor.run > kLinePixels ? Step::kError : Step::kGoOn;
  }
  const int at = std::max(cursor.a0, 0) + cursor.run + value;
  cursor.run = 0;
  if (at > kLinePixels) return Step::kError;
  if (at < kLinePixels) current_->Add(at);
  cursor.a0 = at;
  cursor.colour ^= 1;
  if (cursor.state == State::kHorizontal && --cursor.horizontal_runs > 0) return Step::kGoOn;
  if (cursor.state == State::kHorizontal) cursor.state = State::kMode;
  return at < kLinePixels ? Step::kGoOn : Step::kComplete;
}

[[gnu::always_inline]] inline T4Decoder::Step T4Decoder::OnMode(Cursor& cursor, int mode) {
  int b1, b2;
  FindB1B2(*reference_, cursor.a0, cursor.colour, cursor.reference_from, b1, b2);
  if (mode == kModePass) {
    cursor.a0 = b2;
  } else if (mode == kModeHorizontal) {
    cursor.state = State::kHorizontal;
    cursor.horizontal_runs = 2;
    return Step::kGoOn;
  } else {
    const int a1 = b1 + mode - kModeVertical0;
    if (a1 < std::max(cursor.a0, 0) || a1 > kLinePixels) return Step::kError;
    if (a1 < kLinePixels) current_->Add(a1);
    cursor.a0 = a1;
    cursor.colour ^= 1;
  }
  return cursor.a0 < kLinePixels ? Step::kGoOn : Step::kComplete;
}

[[gnu::always_inline]] inline void T4Decoder::Finish(Step step) {
  if (step == Step::kError) {
    LineError();
  } else if (step == Step::kComplete) {
    CheckLineComplete();
  }
}

[[gnu::always_inline]] inline void T4Decoder::CheckLineComplete() {
  if (cursor_.a0 < kLinePixels) return;
  if (coding_ == T4Coding::kMmr) {
    EndLine();
    StartLine(true);
  } else {
    line_done_ = true;
    cursor_.state = State::kWaitEol;
  }
}

void T4Decoder::LineError() {
  line_bad_ = true;
  if (coding_ == T4Coding::kMmr) {  // no EOL to resynchronise on: the page ends here
    EndLine();
    cursor_.state = State::kStopped;
  } else {
    cursor_.state = State::kWaitEol;
  }
}

void T4Decoder::OnEol() {
  if (coding_ == T4Coding::kMmr) {  // EOLs (EOFB) in MMR data are passed over
    node_ = 0;
    path_has_one_ = false;
    maybe_eol_ = false;
    return;
  }
  if (cursor_.state == State::kWaitFirstEol) {
    sink_.OnPageStart();
  } else if (cursor_.state != State::kTag) {
    EndLine();
  }
  if (coding_ == T4Coding::kMr) {
    cursor_.state = State::kTag;
  } else {
    StartLine(false);
  }
}

void T4Decoder::EndLine() {
  current_->Close();
  const int pixels = std::max(cursor_.a0, 0);
  const bool empty = !line_has_data_ && !line_bad_;
  const bool bad = !empty && (line_bad_ || pixels != kLinePixels || (two_dimensional_ && reference_bad_));
  sink_.OnLine(T4Line{current_, pixels, bad, empty});
  if (empty) return;
  std::swap(current_, reference_);
  reference_bad_ = bad;
}

int MhRunReader::PutBit(int bit) {
  const T4Node* tree = colour_ == kWhite ? kT4WhiteTree : kT4BlackTree;
  node_ = bit ? tree[node_].next1 : tree[node_].next0;
  const int value = tree[node_].value;
  if (value == kInner) return kMore;
  node_ = 0;
  if (value == kInvalid) return kInvalid;
  run_ += value;
  if (value >= 64) return kMore;  // a make-up code: its terminating code follows
  const int run = run_;
  run_ = 0;
  colour_ ^= 1;
  return run;
}

void T4_RowChanges(const std::uint8_t* row, ChangingElements& changes) {
  static_assert(kLinePixels % 64 == 0);
  static_assert(ChangingElements::kCapacity > kLinePixels);  // room for a change at every pixel
  int count = 0;
  std::uint64_t last = 0;  // the previous word's last pixel, in bit 0
  for (int word = 0; word < kLinePixels / 64; ++word) {
    std::uint64_t raw;
    std::memcpy(&raw, row + word * 8, sizeof raw);
    if (raw == 0 - last) continue;  // all of the previous pixel's colour
    // Pixel x of the word in bit x, a one wherever a pixel differs from the one before it.
    const std::uint64_t pixels = PixelsLowFirst(raw);
    for (std::uint64_t changed = pixels ^ (pixels << 1 | last); changed != 0; changed &= changed - 1) {
      changes.position[count++] = static_cast<std::uint16_t>(word * 64 + std::countr_zero(changed));
    }
    last = pixels >> 63;
  }
  changes.count = count;
  changes.Close();
}

void T4_FillBlack(std::uint8_t* row, int from, int end) {
  if (from >= end) return;
  // The partial octets at either end, whole octets between.
  const int first = from / 8;
  const int last = (end - 1) / 8;
  const auto head = static_cast<std::uint8_t>(0xFF >> (from % 8));
  const auto tail = static_cast<std::uint8_t>(0xFF << (7 - (end - 1) % 8));
  if (first == last) {
    row[first] |= head & tail;
    return;
  }
  row[first] |= head;
  std::fill(row + first + 1, row + last, std::uint8_t{0xFF});
  row[last] |= tail;
}

std::size_t T4_CodeMhLine(const ChangingElements& line, std::uint8_t* out, std::size_t capacity) {
  std::size_t count = 0;
  std::uint32_t accumulator = 0;  // bits waiting, the first in bit 0
  int fill = 0;
  auto put = [&](const T4Code& entry) {
    // The code's bits, first in its high bit, reversed so that the first goes out first.
    const std::uint32_t reversed = static_cast<std::uint32_t>(ReverseBits(static_cast<std::uint8_t>(entry.code >> 8))) |
                                   static_cast<std::uint32_t>(ReverseBits(static_cast<std::uint8_t>(entry.code))) << 8;
    accumulator |= reversed << fill;
    for (fill += entry.length; fill >= 8; fill -= 8) {
      if (count == capacity) return false;
      out[count++] = static_cast<std::uint8_t>(accumulator);
      accumulator >>= 8;
    }
    return true;
  };
  auto put_run = [&](int colour, int run) {
    const T4Code* codes = colour == kWhite ? kT4WhiteCodes : kT4BlackCodes;
    if (run >= 64 && !put(codes[kFirstMakeUp + run / 64])) return false;
    return put(codes[run % 64]);
  };
  int previous = 0;
  for (int i = 0; i <= line.count; ++i) {
    const int at = i < line.count ? line.position[i] : kLinePixels;
    if (!put_run(i & 1, at - previous)) return 0;
    previous = at;
  }
  if (fill > 0) {
    if (count == capacity) return 0;
    out[count++] = static_cast<std::uint8_t>(accumulator);
  }
  return count;
}

}  // namespace fax
