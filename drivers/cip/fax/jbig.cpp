#include "drivers/cip/fax/jbig.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <iterator>

namespace fax {
namespace {

#include "drivers/cip/fax/jbig_tables.inc"

// T.82 marker codes: an escape octet and the marker behind it.
constexpr std::uint8_t kEsc = 0xFF;
constexpr std::uint8_t kStuff = 0x00;
constexpr std::uint8_t kSdnorm = 0x02;
constexpr std::uint8_t kSdrst = 0x03;
constexpr std::uint8_t kAbort = 0x04;
constexpr std::uint8_t kNewlen = 0x05;
constexpr std::uint8_t kAtmove = 0x06;
constexpr std::uint8_t kComment = 0x07;

// BIH options.
constexpr std::uint8_t kLrltwo = 0x40;   // two-line template
constexpr std::uint8_t kVlength = 0x20;  // NEWLEN may lower the height
constexpr std::uint8_t kTpbon = 0x08;    // typical prediction
constexpr std::uint8_t kRefusedOptions = 0x10 | 0x04 | 0x02 | 0x01;  // TPDON, DPON, DPPRIV, DPLAST

// Contexts of the typical-prediction pseudo-pixel (three-line and two-line template).
constexpr int kTpContextThreeLine = 0x0E5;
constexpr int kTpContextTwoLine = 0x195;

constexpr std::uint32_t kHeightOpen = 0xFFFFFFFF;
constexpr std::uint32_t kMaxPageLines = 10000;  // far beyond a fine A4 page (about 2300 lines)
constexpr std::uint32_t kAtMinCount = 2048;     // pixels counted before the template is judged
constexpr int kAtFirstCandidate = 3;

// Pixel x of a line held with a zero octet behind its last one.
inline int Bit(const std::uint8_t* line, int x) { return (line[x >> 3] >> (7 - (x & 7))) & 1; }

// The template's pixels of the two lines above the pixel being coded, moved along the line one
// pixel at a time in two shift registers: pixel x + d of each line above sits in bit 16 - d once
// Step has moved to pixel x, the octet after x's octet in bits 0-7 from LoadOctet on. Both lines
// are held with a zero octet behind them; pixels left of the line are white.
class TemplateRows {
 public:
  TemplateRows(const std::uint8_t* above, const std::uint8_t* above2)
      : above_(above), above2_(above2), near_(static_cast<std::uint32_t>(above[0]) << 8),
        far_(static_cast<std::uint32_t>(above2[0]) << 8) {}

  // At the start of each octet of the line.
  void LoadOctet(int octet) {
    near_ |= above_[octet + 1];
    far_ |= above2_[octet + 1];
  }
  // Moves to the next pixel.
  void Step() {
    near_ <<= 1;
    far_ <<= 1;
  }
  // The T.82 three-line template without the adaptive pixel and the current line: pixels x - 1
  // to x + 1 of the line above the line above (bits 9-7), x - 2 to x + 1 of the line above
  // (bits 6-3).
  int ThreeLine() const { return static_cast<int>((far_ >> 8 & 0x380) | (near_ >> 12 & 0x78)); }
  // The two-line template's pixels x - 3 to x + 1 of the line above (bits 9-5).
  int TwoLine() const { return static_cast<int>(near_ >> 10 & 0x3E0); }
  // The pixel two to the right on the line above.
  int AboveRight() const { return static_cast<int>(near_ >> 14 & 1); }

 private:
  const std::uint8_t* above_;
  const std::uint8_t* above2_;
  std::uint32_t near_;
  std::uint32_t far_;
};

// The adaptive pixel of pixel x: at its nominal place, or tx pixels to the left on the current
// line, whose latest 64 pixels `recent` holds (x - 1 in bit 0, white left of the line); `line`
// holds the pixels further left.
constexpr JbigAtSource AtSourceOf(int tx) { return tx == 0 ? JbigAtSource::kAbove : tx <= 64 ? JbigAtSource::kRecent : JbigAtSource::kLine; }

template <JbigAtSource kSource>
inline int AtPixelFrom(const TemplateRows& rows, const std::uint8_t* line, std::uint64_t recent, int x, int tx) {
  if constexpr (kSource == JbigAtSource::kAbove) return rows.AboveRight();
  if constexpr (kSource == JbigAtSource::kRecent) return static_cast<int>((recent >> (tx - 1)) & 1);
  return x >= tx ? Bit(line, x - tx) : 0;
}

inline int AtPixel(const TemplateRows& rows, const std::uint8_t* line, std::uint64_t recent, int x, int tx) {
  switch (AtSourceOf(tx)) {
    case JbigAtSource::kAbove:
      return AtPixelFrom<JbigAtSource::kAbove>(rows, line, recent, x, tx);
    case JbigAtSource::kRecent:
      return AtPixelFrom<JbigAtSource::kRecent>(rows, line, recent, x, tx);
    case JbigAtSource::kLine:
      break;
  }
  return AtPixelFrom<JbigAtSource::kLine>(rows, line, recent, x, tx);
}

// A line with white margins wide enough to read 64 pixels from MX pixels left of it to past its
// end, for counting matches a word at a time.
class PaddedLine {
 public:
  explicit PaddedLine(const std::uint8_t* line) { std::memcpy(octets_ + kMargin, line, kLineOctets); }
  // 64 pixels from pixel `from` on, `from` in the high bit.
  std::uint64_t Pixels(int from) const {
    const int bit = from + kMargin * 8;
    const std::uint8_t* at = octets_ + bit / 8;
    std::uint64_t word = 0;
    for (int i = 0; i < 8; ++i) word = word << 8 | at[i];
    const int shift = bit % 8;
    return shift == 0 ? word : word << shift | at[8] >> (8 - shift);
  }

 private:
  static constexpr int kMargin = 17;  // octets: room for MX pixels to the left and 64 past the end
  std::uint8_t octets_[kMargin + kLineOctets + kMargin] = {};
};

inline int ThreeLineContext(const TemplateRows& rows, int at, std::uint64_t recent) {
  return rows.ThreeLine() | at << 2 | static_cast<int>(recent & 3);
}

inline int TwoLineContext(const TemplateRows& rows, int at, std::uint64_t recent) {
  return rows.TwoLine() | at << 4 | static_cast<int>(recent & 0xF);
}

std::uint32_t Be32(const std::uint8_t* at) {
  return static_cast<std::uint32_t>(at[0]) << 24 | at[1] << 16 | at[2] << 8 | at[3];
}

constexpr int kStates = sizeof kJbigQe / sizeof kJbigQe[0];

// A context's entry for state index `index` and its MPS.
constexpr std::uint32_t ContextEntry(int index, int mps) {
  return static_cast<std::uint32_t>(kJbigQe[index]) << 16 | static_cast<std::uint32_t>(mps << 7 | index);
}

// A context's next entry after coding an MPS or an LPS, by its entry's low octet.
using ContextSteps = std::array<std::uint32_t, 256>;
constexpr ContextSteps MakeSteps(bool lps) {
  ContextSteps steps{};
  for (int mps = 0; mps < 2; ++mps) {
    for (int index = 0; index < kStates; ++index) {
      const int next = lps ? kJbigNextLps[index] : kJbigNextMps[index];
      // On an LPS the switch bit (0x80) turns the MPS round.
      steps[mps << 7 | index] = ContextEntry(next & 0x7F, mps ^ (next >> 7));
    }
  }
  return steps;
}
constexpr ContextSteps kAfterMps = MakeSteps(false);
constexpr ContextSteps kAfterLps = MakeSteps(true);

inline void AfterMps(std::uint32_t& state) { state = kAfterMps[state & 0xFF]; }
inline void AfterLps(std::uint32_t& state) { state = kAfterLps[state & 0xFF]; }
inline std::uint32_t Qe(std::uint32_t state) { return state >> 16; }
inline int Mps(std::uint32_t state) { return static_cast<int>(state >> 7) & 1; }

}  // namespace

void JbigContexts::Clear() { std::fill(std::begin(state), std::end(state), ContextEntry(0, 0)); }

// --- Encoder ---

void JbigEncoder::StartPage() {
  out_.Clear();
  std::memset(lines_, 0, sizeof lines_);
  position_ = 0;
  colour_ = kWhite;
  line_ = 0;
  stripe_line_ = 0;
  previous_typical_ = false;
  tx_ = next_tx_ = 0;
  const std::uint8_t bih[kJbigBihSize] = {0, 0, 1, 0,                           // DL, D, P, reserved
                                          0, 0, kLinePixels >> 8, kLinePixels & 0xFF,  // XD
                                          0xFF, 0xFF, 0xFF, 0xFF,               // YD: given by NEWLEN
                                          0, 0, 0, kJbigStripeLines,            // L0
                                          kJbigMaxAt, 0, 0, kVlength | kTpbon};  // MX, MY, order, options
  for (std::uint8_t octet : bih) out_.Put(octet, 8);
}

void JbigEncoder::PutRun(int colour, int run) {
  if (run < 0 || position_ >= kLinePixels) return;
  colour_ = colour;
  run = std::min(run, kLinePixels - position_);
  if (colour == kBlack) T4_FillBlack(lines_[0], position_, position_ + run);
  position_ += run;
  colour_ ^= 1;
}

void JbigEncoder::EndLine() {
  EncodeLine();
  std::memcpy(lines_[2], lines_[1], kLineOctets);
  std::memcpy(lines_[1], lines_[0], kLineOctets);
  std::memset(lines_[0], 0, kLineOctets);
  position_ = 0;
  colour_ = kWhite;
  ++line_;
  if (++stripe_line_ == kJbigStripeLines) EndStripe();
}

void JbigEncoder::WhiteLine() {
  std::memset(lines_[0], 0, kLineOctets);
  EndLine();
}

void JbigEncoder::EndPage() {
  if (position_ > 0) EndLine();
  if (stripe_line_ > 0) EndStripe();
  PutMarker(kNewlen);
  for (int shift = 24; shift >= 0; shift -= 8) out_.Put((line_ >> shift) & 0xFF, 8);
  PutMarker(kSdrst);  // closes the entity for decoders that wait for more after NEWLEN
}

void JbigEncoder::StartStripe() {
  coder_ = JbigRegisters{0, 0x10000, 11};
  buffer_ = -1;
  sc_ = 0;
  held_zeros_ = 0;
  if (line_ == 0) contexts_.Clear();
  at_decided_ = false;
  at_counted_ = 0;
  at_default_ = 0;
  std::memset(at_counts_, 0, sizeof at_counts_);
}

void JbigEncoder::EncodeLine() {
  if (stripe_line_ == 0) StartStripe();
  const std::uint8_t* line = lines_[0];
  const bool typical = std::memcmp(line, lines_[1], kLineOctets) == 0;
  JbigRegisters coder = coder_;
  EncodePixel(coder, kTpContextThreeLine, typical == previous_typical_);
  previous_typical_ = typical;
  if (!typical) {
    TemplateRows rows(lines_[1], lines_[2]);
    std::uint64_t recent = 0;
    for (int octet = 0; octet < kLineOctets; ++octet) {
      rows.LoadOctet(octet);
      for (int k = 0; k < 8; ++k) {
        rows.Step();
        const int x = octet * 8 + k;
        const int pixel = (line[octet] >> (7 - k)) & 1;
        EncodePixel(coder, ThreeLineContext(rows, AtPixel(rows, line, recent, x, tx_), recent), pixel);
        recent = recent << 1 | static_cast<std::uint64_t>(pixel);
      }
    }
    if (!at_decided_) CountAt();
  }
  coder_ = coder;
}

void JbigEncoder::CountAt() {
  // The pixels of this line up to the count, 64 at a time against the same pixels shifted.
  const int count = std::min<int>(kLinePixels, static_cast<int>(kAtMinCount + 1 - at_counted_));
  const PaddedLine line(lines_[0]);
  const PaddedLine above(lines_[1]);
  for (int from = 0; from < count; from += 64) {
    const std::uint64_t counted = count - from >= 64 ? ~std::uint64_t{0} : ~(~std::uint64_t{0} >> (count - from));
    const std::uint64_t pixels = line.Pixels(from);
    at_default_ += static_cast<std::uint32_t>(std::popcount(~(pixels ^ above.Pixels(from + 2)) & counted));
    for (int t = kAtFirstCandidate; t <= kJbigMaxAt; ++t) {
      at_counts_[t] += static_cast<std::uint32_t>(std::popcount(~(pixels ^ line.Pixels(from - t)) & counted));
    }
  }
  at_counted_ += static_cast<std::uint32_t>(count);
  if (at_counted_ > kAtMinCount) DecideAt();
}

void JbigEncoder::DecideAt() {
  at_decided_ = true;
  const std::int64_t n = at_counted_;
  std::int64_t best = 0, worst = n;  // over the candidates
  int best_at = 0;
  for (int t = kAtFirstCandidate; t <= kJbigMaxAt; ++t) {
    if (at_counts_[t] > best) {
      best = at_counts_[t];
      best_at = t;
    }
    worst = std::min<std::int64_t>(worst, at_counts_[t]);
  }
  const std::int64_t cmax = std::max<std::int64_t>(best, at_default_);
  const std::int64_t cmin = std::min<std::int64_t>(worst, at_default_);
  const std::int64_t c = tx_ == 0 ? at_default_ : at_counts_[tx_];
  if (n - cmax < n / 8 && cmax - c > n - cmax && cmax - c > n / 16 && cmax - (n - c) > n - cmax &&
      cmax - (n - c) > n / 16 && cmax - cmin > n / 4 && (tx_ != 0 || best - worst > n / 8) && best == cmax) {
    next_tx_ = best_at;
  }
}

void JbigEncoder::EndStripe() {
  Flush();
  PutMarker(kSdnorm);
  if (next_tx_ != tx_) {
    PutMarker(kAtmove);
    for (int i = 0; i < 4; ++i) out_.Put(0, 8);  // from line 0 of the next stripe
    out_.Put(static_cast<std::uint32_t>(next_tx_), 8);
    out_.Put(0, 8);  // ty
    tx_ = next_tx_;
  }
  stripe_line_ = 0;
}

void JbigEncoder::PutMarker(std::uint8_t marker) {
  out_.Put(kEsc, 8);
  out_.Put(marker, 8);
}

// T.82 ENCODE: the MPS takes the lower part of the interval, the LPS the upper, exchanged when
// the MPS part would be the smaller one.
[[gnu::always_inline]] inline void JbigEncoder::EncodePixel(JbigRegisters& coder, int context, int pixel) {
  std::uint32_t& state = contexts_.state[context];
  const std::uint32_t lsz = Qe(state);
  coder.a -= lsz;
  if (pixel == Mps(state)) {
    if (coder.a >= 0x8000) return;
    if (coder.a < lsz) {
      coder.c += coder.a;
      coder.a = lsz;
    }
    AfterMps(state);
  } else {
    if (coder.a >= lsz) {
      coder.c += coder.a;
      coder.a = lsz;
    }
    AfterLps(state);
  }
  RenormOut(coder);
}

void JbigEncoder::RenormOut(JbigRegisters& coder) {
  do {
    coder.a <<= 1;
    coder.c <<= 1;
    if (--coder.ct == 0) {
      coder.c = ByteOut(coder.c);
      coder.ct = 8;
    }
  } while (coder.a < 0x8000);
}

std::uint32_t JbigEncoder::ByteOut(std::uint32_t c) {
  const std::uint32_t temp = c >> 19;
  if (temp > 0xFF) {  // a carry into the waiting octet; the 0xFF octets behind it become 0x00
    if (buffer_ >= 0) Emit((buffer_ + 1) & 0xFF);
    for (; sc_ > 0; --sc_) Emit(0x00);
    buffer_ = static_cast<int>(temp & 0xFF);
  } else if (temp == 0xFF) {
    ++sc_;
  } else {
    if (buffer_ >= 0) Emit(buffer_);
    for (; sc_ > 0; --sc_) Emit(0xFF);
    buffer_ = static_cast<int>(temp);
  }
  return c & 0x7FFFF;
}

void JbigEncoder::Emit(int octet) {
  if (octet == 0) {  // written only when something else follows in the stripe
    ++held_zeros_;
    return;
  }
  for (; held_zeros_ > 0; --held_zeros_) out_.Put(0, 8);
  out_.Put(static_cast<std::uint32_t>(octet), 8);
  if (octet == kEsc) out_.Put(kStuff, 8);
}

// T.82 FLUSH: the code value in the interval with the most trailing zero bits; final zero octets
// are left out.
void JbigEncoder::Flush() {
  std::uint32_t& c = coder_.c;
  const std::uint32_t temp = (coder_.a - 1 + c) & 0xFFFF0000;
  c = temp < c ? temp + 0x8000 : temp;
  c <<= coder_.ct;
  if (c & 0xF8000000) {
    if (buffer_ >= 0) Emit((buffer_ + 1) & 0xFF);
    for (; sc_ > 0; --sc_) Emit(0x00);
  } else {
    if (buffer_ >= 0) Emit(buffer_);
    for (; sc_ > 0; --sc_) Emit(0xFF);
  }
  Emit((c >> 19) & 0xFF);
  Emit((c >> 11) & 0xFF);
  held_zeros_ = 0;
}

// --- Decoder ---

void JbigDecoder::StartPage() {
  state_ = State::kHeader;
  failed_ = false;
  field_count_ = 0;
  height_ = 0;
  tx_ = 0;
  at_pending_ = false;
  data_count_ = 0;
  held_first_ = held_count_ = 0;
  lines_decoded_ = lines_out_ = 0;
  ClearAbove();
  previous_typical_ = false;
  contexts_.Clear();
}

void JbigDecoder::ClearAbove() {
  std::memset(above_, 0, sizeof above_);
  newest_ = 0;
  above_equal_ = true;
  above_decoded_ = false;
}

void JbigDecoder::Stop() {
  state_ = State::kStopped;
  failed_ = true;
}

void JbigDecoder::Feed(const std::uint8_t* octets, std::size_t count) {
  for (std::size_t i = 0; i < count && state_ != State::kStopped; ++i) OnOctet(octets[i]);
}

bool JbigDecoder::AcceptHeader() {
  const std::uint8_t* bih = field_;
  const std::uint8_t options = bih[19];
  if (bih[0] != 0 || bih[1] != 0 || bih[2] != 1 || Be32(bih + 4) != static_cast<std::uint32_t>(kLinePixels) ||
      Be32(bih + 12) == 0 || bih[16] > kJbigMaxAt || bih[17] != 0 || (bih[18] & 0x0F) != 0 ||
      (options & kRefusedOptions) != 0) {
    return false;
  }
  height_ = Be32(bih + 8);
  stripe_lines_ = Be32(bih + 12);
  max_at_ = bih[16];
  two_line_ = options & kLrltwo;
  typical_prediction_ = options & kTpbon;
  return true;
}

void JbigDecoder::OnOctet(std::uint8_t octet) {
  switch (state_) {
    case State::kHeader:
      field_[field_count_++] = octet;
      if (field_count_ < kJbigBihSize) return;
      if (!AcceptHeader()) {
        Stop();
        return;
      }
      sink_.OnPageStart();
      state_ = State::kData;
      return;
    case State::kData:
      if (octet == kEsc) {
        state_ = State::kEscape;
        return;
      }
      break;
    case State::kEscape:
      state_ = State::kData;
      if (octet != kStuff) {
        OnMarker(octet);
        return;
      }
      octet = kEsc;  // a stuffed 0xFF of the data
      break;
    case State::kMarkerField:
      field_[field_count_++] = octet;
      if (field_count_ == field_size_) OnMarkerField();
      return;
    case State::kComment:
      if (--comment_left_ == 0) state_ = State::kData;
      return;
    case State::kStopped:
      return;
  }
  // A data octet: the next stripe has begun, so the lines held back so far are the image's.
  GiveOut(held_count_);
  if (data_count_ == kMaxStripeData) {
    Stop();
    return;
  }
  data_[data_count_++] = octet;
}

void JbigDecoder::OnMarker(std::uint8_t marker) {
  marker_ = marker;
  field_count_ = 0;
  switch (marker) {
    case kSdnorm:
    case kSdrst:
      DecodeStripe(marker == kSdrst);
      return;
    case kNewlen:
    case kComment:
      field_size_ = 4;
      break;
    case kAtmove:
      field_size_ = 6;
      break;
    case kAbort:
    default:  // or a marker T.85 does not know
      Stop();
      return;
  }
  state_ = State::kMarkerField;
}

void JbigDecoder::OnMarkerField() {
  state_ = State::kData;
  switch (marker_) {
    case kNewlen: {
      const std::uint32_t lines = Be32(field_);
      if (lines > height_ || lines < lines_out_) {
        Stop();
        return;
      }
      height_ = lines;
      GiveOut(std::min(held_count_, height_ - lines_out_));
      held_count_ = 0;  // lines past the new height were padding
      lines_decoded_ = lines_out_;
      return;
    }
    case kAtmove:
      if (field_[5] != 0 || field_[4] > max_at_) {
        Stop();
        return;
      }
      pending_at_line_ = Be32(field_);
      pending_tx_ = field_[4];
      at_pending_ = true;
      return;
    case kComment:
      comment_left_ = Be32(field_);
      if (comment_left_ > 0) state_ = State::kComment;
      return;
  }
}

void JbigDecoder::DecodeStripe(bool reset) {
  GiveOut(held_count_);  // a stripe end proves the previous stripe's lines too
  const std::uint32_t due = std::min(stripe_lines_, height_ - lines_decoded_);
  // A page past any real page's height stops where it passes it.
  const std::uint32_t lines = std::min(due, kMaxPageLines - lines_decoded_);
  if (lines > 0) {
    data_at_ = 0;
    const std::uint32_t first = NextOctet() << 16;
    const std::uint32_t second = NextOctet() << 8;
    coder_ = JbigRegisters{(first | second | NextOctet()) << 8, 0x10000, 8};
    // The counts are members written once for the stripe: stores of them beside each line's
    // reads would stall the line loop.
    for (std::uint32_t i = 0; i < lines; ++i) {
      if (at_pending_ && i == pending_at_line_) {
        tx_ = pending_tx_;
        at_pending_ = false;
      }
      if (held_count_ == kJbigStripeLines) GiveOut(1);
      const std::uint32_t slot = (held_first_ + held_count_) % kJbigStripeLines;
      held_repeats_[slot] = DecodeLine(held_[slot]);
      ++held_count_;
    }
    lines_decoded_ += lines;
  }
  if (lines < due) Stop();
  data_count_ = 0;
  if (reset) {
    contexts_.Clear();
    ClearAbove();
    previous_typical_ = false;
  }
}

template <bool kTwoLine>
void JbigDecoder::DecodePixels(std::uint8_t* line, const std::uint8_t* above, const std::uint8_t* above2) {
  // A loop of its own for each source of the adaptive pixel: no test of tx at each pixel.
  switch (AtSourceOf(tx_)) {
    case JbigAtSource::kAbove:
      return DecodePixelsAt<kTwoLine, JbigAtSource::kAbove>(line, above, above2);
    case JbigAtSource::kRecent:
      return DecodePixelsAt<kTwoLine, JbigAtSource::kRecent>(line, above, above2);
    case JbigAtSource::kLine:
      return DecodePixelsAt<kTwoLine, JbigAtSource::kLine>(line, above, above2);
  }
}

template <bool kTwoLine, JbigAtSource kSource>
void JbigDecoder::DecodePixelsAt(std::uint8_t* line, const std::uint8_t* above, const std::uint8_t* above2) {
  // Pixel x - 1 is decoded at pixel x, once both contexts x may have (x - 1 white or black) and
  // their states are loaded: the state load leaves the chain from one pixel to the next.
  JbigRegisters coder = coder_;  // a local, which the context stores cannot alias
  TemplateRows rows(above, above2);
  const int tx = tx_;
  std::uint64_t recent = 0;  // pixel x - 2 in bit 0 at pixel x (a white pixel -1 is shifted in first)
  const auto context_of = [&](std::uint64_t history, int x) {
    const int at = AtPixelFrom<kSource>(rows, line, history, x, tx);
    return kTwoLine ? TwoLineContext(rows, at, history) : ThreeLineContext(rows, at, history);
  };
  int context = 0;  // of pixel x - 1
  std::uint32_t state = 0;
  for (int octet = 0; octet < kLineOctets; ++octet) {
    rows.LoadOctet(octet);
    for (int k = 0; k < 8; ++k) {
      rows.Step();
      const int x = octet * 8 + k;
      const int if_white = context_of(recent << 1, x);
      // Pixel x - 1 is bit 0 of the context, and the adaptive pixel too when tx is 1.
      const int if_black = kSource == JbigAtSource::kRecent && tx == 1 ? context_of(recent << 1 | 1, x) : if_white | 1;
      const std::uint32_t white_state = contexts_.state[if_white];
      const std::uint32_t black_state = contexts_.state[if_black];
      bool stored = false;
      const int pixel = x == 0 ? kWhite : DecodeLoaded(coder, context, state, stored);
      recent = recent << 1 | static_cast<std::uint64_t>(pixel);
      context = pixel ? if_black : if_white;
      state = stored ? contexts_.state[context] : pixel ? black_state : white_state;
    }
    if (octet > 0) line[octet - 1] = static_cast<std::uint8_t>(recent >> 7);
  }
  bool stored = false;
  recent = recent << 1 | static_cast<std::uint64_t>(DecodeLoaded(coder, context, state, stored));
  line[kLineOctets - 1] = static_cast<std::uint8_t>(recent);
  coder_ = coder;
}

bool JbigDecoder::DecodeLine(std::uint8_t* line) {
  const std::uint8_t* above = above_[newest_];
  const std::uint8_t* above2 = above_[newest_ ^ 1];
  bool typical = false;
  if (typical_prediction_) {
    // The registers in a local of this block alone, which stays out of memory.
    JbigRegisters coder = coder_;
    const int same = DecodePixel(coder, two_line_ ? kTpContextTwoLine : kTpContextThreeLine);
    coder_ = coder;
    typical = same ? previous_typical_ : !previous_typical_;
    previous_typical_ = typical;
  }
  if (typical) {
    // A line that repeats the one decoded before it goes out with that line's changes: only the
    // first line after a reset needs its pixels.
    if (!above_decoded_) std::memcpy(line, above, kLineOctets);
  } else if (two_line_) {
    DecodePixels<true>(line, above, above2);
  } else {
    DecodePixels<false>(line, above, above2);
  }
  if (!typical) {
    std::memcpy(above_[newest_ ^ 1], line, kLineOctets);  // the line above becomes the one above that
    newest_ ^= 1;
    above_equal_ = false;
  } else if (!above_equal_) {  // a repeated line: both lines above are now the line above
    std::memcpy(above_[newest_ ^ 1], above_[newest_], kLineOctets);
    above_equal_ = true;
  }
  const bool repeats = typical && above_decoded_;
  above_decoded_ = true;
  return repeats;
}

[[gnu::always_inline]] inline int JbigDecoder::DecodePixel(JbigRegisters& coder, int context) {
  bool stored = false;
  return DecodeLoaded(coder, context, contexts_.state[context], stored);
}

// T.82 DECODE, the mirror of the encoder.
[[gnu::always_inline]] inline int JbigDecoder::DecodeLoaded(JbigRegisters& coder, int context, std::uint32_t state,
                                                            bool& stored) {
  const std::uint32_t lsz = Qe(state);
  const int mps = Mps(state);
  int pixel;
  coder.a -= lsz;
  if ((coder.c >> 16) < coder.a) {
    if (coder.a >= 0x8000) return mps;
    if (coder.a < lsz) {
      pixel = !mps;
      AfterLps(state);
    } else {
      pixel = mps;
      AfterMps(state);
    }
  } else {
    coder.c -= coder.a << 16;
    if (coder.a < lsz) {
      pixel = mps;
      AfterMps(state);
    } else {
      pixel = !mps;
      AfterLps(state);
    }
    coder.a = lsz;
  }
  contexts_.state[context] = state;
  stored = true;
  Renormalise(coder);
  return pixel;
}

// Shifts A up to at least 0x8000, and C with it, taking an octet of data whenever C's eight
// spare bits are spent.
[[gnu::always_inline]] inline void JbigDecoder::Renormalise(JbigRegisters& coder) {
  int shift = std::countl_zero(coder.a) - 16;  // at least 1: A is below 0x8000 and above 0
  while (shift > coder.ct) {
    coder.a <<= coder.ct;
    coder.c <<= coder.ct;
    shift -= coder.ct;
    coder.c += NextOctet() << 8;
    coder.ct = 8;
  }
  coder.a <<= shift;
  coder.c <<= shift;
  coder.ct -= shift;
}

std::uint32_t JbigDecoder::NextOctet() {
  // Past the stripe's data the encoder left out zero octets.
  const std::uint32_t octet = data_at_ < data_count_ ? data_[data_at_] : 0;
  ++data_at_;
  return octet;
}

void JbigDecoder::GiveOut(std::uint32_t lines) {
  // The counts move first, once: the sink's call between lines makes each member a reload.
  lines = std::min(lines, held_count_);
  std::uint32_t slot = held_first_;
  held_first_ = (slot + lines) % kJbigStripeLines;
  held_count_ -= lines;
  lines_out_ += lines;
  for (; lines > 0; --lines) {
    // Lines go out in the order decoded: a repeated line's changes are those given out last.
    if (!held_repeats_[slot]) T4_RowChanges(held_[slot], changes_);
    sink_.OnLine(T4Line{&changes_, kLinePixels, false, false});
    slot = (slot + 1) % kJbigStripeLines;
  }
}

void JbigDecoder::EndPage() {
  if (height_ != kHeightOpen && lines_out_ < height_) GiveOut(std::min(held_count_, height_ - lines_out_));
  held_count_ = 0;
}

}  // namespace fax
