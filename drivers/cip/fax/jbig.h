// JBIG page coding of the fax engine: ITU-T T.82 arithmetic coding of 1728-pixel lines in the
// single-progression, single-layer profile of ITU-T T.85, carried in ECM frames.
//
// The encoder takes the runs of each line (it is a LineCoder) and writes a bi-level image entity
// (BIH, stripes of 128 lines, NEWLEN at the end) into its octet buffer, as a JBIG file holds it.
// The decoder takes those octets in any cuts and reports each line as T.4 decoders do.
#pragma once

#include <cstddef>
#include <cstdint>

#include "drivers/cip/fax/line_coder.h"
#include "drivers/cip/fax/t4_coding.h"

namespace fax {

constexpr int kJbigBihSize = 20;
constexpr int kJbigStripeLines = 128;  // L0
constexpr int kJbigMaxAt = 127;        // MX
constexpr int kLineOctets = kLinePixels / 8;

// The T.82 adaptive probability states: per context a state index (bits 0-6), the MPS (bit 7),
// and the state's LPS probability estimate Qe (bits 16-31, read with the state in one load).
struct JbigContexts {
  std::uint32_t state[4096];
  void Clear();  // every context to state 0 with MPS 0
};

// The T.82 arithmetic coder's registers. The coding loops hold them in locals: their octet and
// context-state stores may alias any member.
struct JbigRegisters {
  std::uint32_t c;
  std::uint32_t a;
  int ct;
};

// Where the adaptive template pixel of an offset tx comes from: the line above (tx 0), the latest
// 64 pixels of the line being coded (tx 1 to 64), or that line further left.
enum class JbigAtSource : std::uint8_t { kAbove, kRecent, kLine };

class JbigEncoder : public LineCoder {
 public:
  // Starts a page: resets the coder and writes the BIH.
  void StartPage();
  void PutRun(int colour, int run) override;
  void EndLine() override;
  void WhiteLine() override;
  // Ends the page: the last stripe's SDNORM when it holds lines, NEWLEN with the lines coded,
  // and a closing 0xFF 0x03.
  void EndPage();

  // The coded octets, as a JBIG file holds them (the caller takes them off as it sends them).
  BitWriter& Octets() { return out_; }
  int AtPosition() const { return tx_; }  // 0: the default position

 private:
  void EncodeLine();
  void EncodePixel(JbigRegisters& coder, int context, int pixel);
  void StartStripe();
  void EndStripe();
  void CountAt();  // counts the line's pixels for the adaptive template, up to the count that decides it
  void DecideAt();
  void RenormOut(JbigRegisters& coder);
  std::uint32_t ByteOut(std::uint32_t c);  // returns C without the octet taken
  void Emit(int octet);  // one octet of stripe data, stuffed, zeros held back
  void Flush();
  void PutMarker(std::uint8_t marker);

  BitWriter out_;
  // The current line, the line above, the line above that; each with a zero octet behind it.
  std::uint8_t lines_[3][kLineOctets + 1];
  int position_ = 0;
  int colour_ = kWhite;
  std::uint32_t line_ = 0;       // lines of the page coded
  int stripe_line_ = 0;
  bool previous_typical_ = false;
  // Adaptive template.
  int tx_ = 0;
  int next_tx_ = 0;
  bool at_decided_ = false;
  std::uint32_t at_counted_ = 0;
  std::uint32_t at_default_ = 0;
  std::uint32_t at_counts_[kJbigMaxAt + 1];
  // Arithmetic encoder.
  JbigContexts contexts_;
  JbigRegisters coder_{};
  int buffer_ = -1;       // the octet waiting for a possible carry, -1 none
  std::uint32_t sc_ = 0;  // 0xFF octets waiting behind it
  std::uint32_t held_zeros_ = 0;
};

class JbigDecoder {
 public:
  explicit JbigDecoder(T4LineSink& sink) : sink_(sink) {}

  void StartPage();
  // Octets of the stream, in order, cut anywhere.
  void Feed(const std::uint8_t* octets, std::size_t count);
  // The page data ended: lines still waiting on the image height are given out when the height
  // is known, else dropped.
  void EndPage();

  bool Stopped() const { return state_ == State::kStopped; }
  // The stream was refused or broken (the page has a receive error).
  bool Failed() const { return failed_; }
  std::uint32_t LinesOut() const { return lines_out_; }

 private:
  enum class State : std::uint8_t { kHeader, kData, kEscape, kMarkerField, kComment, kStopped };

  void Stop();
  void ClearAbove();
  bool AcceptHeader();
  void OnOctet(std::uint8_t octet);
  void OnMarker(std::uint8_t marker);
  void OnMarkerField();
  void DecodeStripe(bool reset);
  // Returns whether the line repeats the line decoded before it (typical prediction).
  bool DecodeLine(std::uint8_t* line);
  // The pixels of a line that is not typical, in the two-line or the three-line template.
  template <bool kTwoLine>
  void DecodePixels(std::uint8_t* line, const std::uint8_t* above, const std::uint8_t* above2);
  template <bool kTwoLine, JbigAtSource kSource>
  void DecodePixelsAt(std::uint8_t* line, const std::uint8_t* above, const std::uint8_t* above2);
  int DecodePixel(JbigRegisters& coder, int context);
  // A pixel of `context`, whose entry `state` the caller loaded; `stored` when the entry changed.
  int DecodeLoaded(JbigRegisters& coder, int context, std::uint32_t state, bool& stored);
  void Renormalise(JbigRegisters& coder);
  std::uint32_t NextOctet();  // the stripe's next data octet, 0 past its end
  void GiveOut(std::uint32_t lines);

  T4LineSink& sink_;
  State state_ = State::kHeader;
  bool failed_ = false;
  std::uint8_t field_[kJbigBihSize];
  int field_count_ = 0;
  int field_size_ = 0;
  std::uint8_t marker_ = 0;
  std::uint32_t comment_left_ = 0;
  // From the BIH and the markers.
  std::uint32_t height_ = 0;
  std::uint32_t stripe_lines_ = 0;
  int max_at_ = 0;
  bool two_line_ = false;
  bool typical_prediction_ = false;
  int tx_ = 0;
  int pending_tx_ = 0;
  std::uint32_t pending_at_line_ = 0;
  bool at_pending_ = false;
  // Stripe data (stuffing removed) up to its SDNORM or SDRST.
  static constexpr std::size_t kMaxStripeData = 65536;
  std::uint8_t data_[kMaxStripeData];
  std::size_t data_count_ = 0;
  std::size_t data_at_ = 0;
  // Lines decoded and not yet given out: the latest stripe's, until what follows its end shows
  // whether NEWLEN ends the image inside it.
  std::uint8_t held_[kJbigStripeLines][kLineOctets];
  // The line repeats the one given out before it (its pixels are not held).
  bool held_repeats_[kJbigStripeLines];
  std::uint32_t held_first_ = 0;   // index of the oldest held line
  std::uint32_t held_count_ = 0;
  std::uint32_t lines_decoded_ = 0;
  std::uint32_t lines_out_ = 0;
  // The line above (index newest_) and the one above that, each with a zero octet behind it.
  std::uint8_t above_[2][kLineOctets + 1];
  int newest_ = 0;
  bool above_equal_ = true;     // both lines above hold the same pixels
  bool above_decoded_ = false;  // the line above is the line decoded last (not a reset's white)
  bool previous_typical_ = false;
  // Arithmetic decoder.
  JbigContexts contexts_;
  JbigRegisters coder_{};
  ChangingElements changes_;
};

}  // namespace fax
