// T.4 line coding of the fax engine: the modified Huffman code (MH), the two-dimensional modified
// READ code (MR, ITU-T T.4) and its EOL-free form (MMR, ITU-T T.6), over lines of 1728 pixels.
//
// Sending: the page source hands runs (colour, length) to the T4Encoder, which writes the codes,
// fill and EOLs into its BitWriter, most significant bit first. Receiving: the T4Decoder takes the
// demodulated bits one at a time and reports each line as its changing elements.
#pragma once

#include <cstddef>
#include <cstdint>

#include "drivers/cip/fax/line_coder.h"

namespace fax {

constexpr int kLinePixels = 1728;   // an A4 scan line at 8 pixels/mm
constexpr int kWhite = 0;
constexpr int kBlack = 1;

enum class T4Coding : std::uint8_t { kMh, kMr, kMmr };

// Coded bits of a line (or a page tail) waiting for the sink, packed most significant bit first.
class BitWriter {
 public:
  static constexpr std::size_t kCapacity = 8192;  // octets: a worst-case line with fill and EOL

  // The low `length` bits of `code` (length at most 32).
  void Put(std::uint32_t code, int length);
  void PutZeros(int count);
  // Completes the last octet with zero bits.
  void PadToOctet();

  const std::uint8_t* Octets() const { return octets_; }
  std::size_t OctetCount() const { return count_; }
  // Bits put since the last Clear (taking octets does not lower it).
  std::size_t BitCount() const { return total_bits_; }
  // Drops the first n complete octets (the sink took them).
  void TakeOctets(std::size_t n);
  void Clear() { count_ = 0; fill_ = 0; accumulator_ = 0; total_bits_ = 0; }

 private:
  std::uint8_t octets_[kCapacity];
  std::size_t count_ = 0;
  std::uint64_t accumulator_ = 0;  // the partial octet's bits (fewer than 8), right-aligned
  int fill_ = 0;
  std::size_t total_bits_ = 0;
};

// Changing elements of a line: the positions where the colour changes, white to black at even
// indices. Room for 1729; further changes of an over-long line overwrite the last entry.
struct ChangingElements {
  static constexpr int kCapacity = kLinePixels + 1;
  std::uint16_t position[kCapacity + 3];  // three sentinels of 1728 behind the last entry
  int count = 0;

  void Clear() { count = 0; }
  void Add(int at);
  void Close();  // writes the sentinels
};

class T4Encoder : public LineCoder {
 public:
  // min_bits: the minimum bits per line of the scan time (0 with ECM); ignored for MMR.
  void StartPage(T4Coding coding, bool fine, int min_bits);
  // Ends the empty line that begins an MH or MR page (fill and EOL).
  void StartPageEol();
  // Without ECM each line's EOL waits in the encoder until the next line or the page tail, so
  // that zero fill can go in before it while the page data is late (T.4 fill).
  void SetDeferEol(bool defer) { defer_eol_ = defer; }
  bool EolPending() const { return pending_tag_ >= 0; }
  // Zero fill before the waiting EOL; nothing when no EOL waits.
  void PutFill(int bits);
  // A run of 0 to 1728 pixels; clipped at the line's end. A colour other than the expected one
  // first ends the expected colour's run with length 0.
  void PutRun(int colour, int run) override;
  // Completes the line with white and ends it (fill, EOL and tag; nothing more for MMR).
  void EndLine() override;
  void WhiteLine() override;
  // The page tail: MH 8 more EOLs; MR two white lines and RTC; MMR two white lines and EOFB.
  void EndPage();

  BitWriter& Bits() { return bits_; }
  int Position() const { return position_; }

 private:
  void StartLine();
  void PutMhRun(int colour, int run);
  void PutMode(int mode);
  void CodeTwoDimensional();
  void PutEol(int tag);
  void FlushEol();
  void FinishLine(bool next_one_dimensional);

  BitWriter bits_;
  T4Coding coding_ = T4Coding::kMh;
  int k_ = 1;               // MR: every k-th line is one-dimensional
  bool one_dimensional_ = true;  // the current line is coded in MH
  int line_ = 0;            // lines of the page so far
  int min_bits_ = 0;
  std::size_t line_start_bits_ = 0;
  bool defer_eol_ = false;
  int pending_tag_ = -1;  // the tag of the EOL waiting (0 for MH), -1 none
  int colour_ = kWhite;     // colour of the next run
  int position_ = 0;
  ChangingElements lists_[2];
  ChangingElements* current_ = &lists_[0];
  ChangingElements* reference_ = &lists_[1];
};

class T4BitSource;

// A decoded line as the decoder reports it.
struct T4Line {
  const ChangingElements* changes;
  int pixels;      // pixels decoded (1728 for a complete line)
  bool bad;        // an invalid code, a wrong length, or a 2-D line against a bad reference
  bool empty;      // nothing between two EOLs
};

class T4LineSink {
 public:
  virtual ~T4LineSink() = default;
  // The first EOL of an MH or MR page, or the start of MMR data.
  virtual void OnPageStart() = 0;
  // An EOL (MH, MR) or the 1728th pixel (MMR) ended a line.
  virtual void OnLine(const T4Line& line) = 0;
};

class T4Decoder {
 public:
  explicit T4Decoder(T4LineSink& sink) : sink_(sink) {}

  void StartPage(T4Coding coding);
  void PutBit(int bit);
  // A demodulated symbol: bits of `value` from the bit `size_code` down to bit 0.
  void PutSymbol(unsigned size_code, unsigned value) {
    for (unsigned mask = size_code; mask != 0; mask >>= 1) PutBit((value & mask) != 0);
  }
  // An octet stored bit-reversed (an ECM frame's): least significant bit first.
  void PutOctetLsbFirst(std::uint8_t octet) {
    for (int bit = 0; bit < 8; ++bit) PutBit((octet >> bit) & 1);
  }
  // A buffer of coded octets, most significant bit first: the same as putting its bits one by
  // one, with each code that lies whole in the buffer taken at once, and each line's fill, EOL
  // and tag after it.
  void PutOctets(const std::uint8_t* octets, std::size_t count);
  // MMR decoding ended for the page (an invalid code or a line past 1728 pixels).
  bool Stopped() const { return cursor_.state == State::kStopped; }

 private:
  enum class State : std::uint8_t {
    kWaitFirstEol,  // bits before the page's first EOL
    kTag,           // MR: the bit after an EOL
    kRuns,          // one-dimensional runs
    kMode,          // a two-dimensional mode code
    kHorizontal,    // the two runs of horizontal mode
    kWaitEol,       // line complete or in error: bits up to the next EOL
    kStopped,
  };

  // Where the decoding of a line stands; each code moves it on.
  struct Cursor {
    State state;
    int colour;
    int run;              // make-up runs added so far
    int a0;               // position on the line (-1 before the first pixel)
    int reference_from;   // first reference entry right of the previous a0
    int horizontal_runs;  // runs still due in horizontal mode
  };
  // What a code left for the line: nothing, an error, or the line complete.
  enum class Step : std::uint8_t { kGoOn, kError, kComplete };

  void OnEol();
  void StartLine(bool two_dimensional);
  // Takes the codes at the head of `source` while the bit walk would read each as one valid run or
  // mode code, and the fill, EOL and tag after each line they complete; returns whether it took
  // any (the bits left are the walk's).
  bool TakeCodes(T4BitSource& source);
  // After a complete MH or MR line: the zeros, the EOL and MR's tag bit that the buffer holds.
  void TakeLineEnd(T4BitSource& in);
  // Zero bits do nothing here but count towards an EOL.
  bool TakesZeroRuns() const;
  void Walk(int bit);
  Step OnRun(Cursor& cursor, int run);
  Step OnMode(Cursor& cursor, int mode);
  void Finish(Step step);
  void LineError();
  void EndLine();
  void CheckLineComplete();

  T4LineSink& sink_;
  T4Coding coding_ = T4Coding::kMh;
  Cursor cursor_{State::kWaitFirstEol, kWhite, 0, -1, 0, 0};
  int zeros_ = 0;             // consecutive 0 bits (EOL detection)
  int node_ = 0;              // position in the current tree
  bool path_has_one_ = false; // the code walked so far holds a 1 bit
  bool maybe_eol_ = false;    // the tree ran into zeros that may begin an EOL
  bool two_dimensional_ = false;
  bool line_bad_ = false;
  bool line_has_data_ = false;  // a 1 bit since the EOL: the line is not empty
  bool reference_bad_ = false;
  bool line_done_ = false;
  ChangingElements lists_[2];
  ChangingElements* current_ = &lists_[0];
  ChangingElements* reference_ = &lists_[1];
};

// Runs of an MH-coded line without EOLs (an SFF record), one bit at a time.
class MhRunReader {
 public:
  static constexpr int kMore = -1;     // the code goes on
  static constexpr int kInvalid = -2;  // not an MH code

  void Reset() { node_ = 0; colour_ = kWhite; run_ = 0; }
  // The colour of the run being read.
  int Colour() const { return colour_; }
  // A completed run (of the colour before the bit; the colour then turns), kMore or kInvalid.
  int PutBit(int bit);

 private:
  int node_ = 0;
  int colour_ = kWhite;
  int run_ = 0;
};

// The changing elements of a packed line (1 = black, pixel 0 in the high bit of octet 0).
void T4_RowChanges(const std::uint8_t* row, ChangingElements& changes);

// Sets pixels from to end - 1 of a packed line black.
void T4_FillBlack(std::uint8_t* row, int from, int end);

// Codes a line in MH as SFF carries it (least significant bit first in each octet, no EOL);
// returns the octets written, at most `capacity` (0 when the line does not fit).
std::size_t T4_CodeMhLine(const ChangingElements& line, std::uint8_t* out, std::size_t capacity);

}  // namespace fax
