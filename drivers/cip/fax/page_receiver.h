// The receiving half of the page transport: the bit callback behind the high-speed receivers
// (T.4 line decoder, or the ECM frame receiver with the ECM decoding step behind it), the line
// counters of the page-quality rule, and each received line written as an SFF record into the
// channel's page ring.
#pragma once

#include <cstddef>
#include <cstdint>

#include "drivers/cip/fax/byte_ring.h"
#include "drivers/cip/fax/ecm.h"
#include "drivers/cip/fax/jbig.h"
#include "drivers/cip/fax/sff.h"
#include "drivers/cip/fax/t4_coding.h"

namespace fax {

constexpr int kReasonNoValidResponse = 0x11;   // an over-long line
constexpr int kReasonRemoteDisconnect = 0x15;  // more than 1000 bad lines in a row
constexpr std::size_t kLineBufferOctets = 23600;
// The ECM decoding step pauses while the page ring holds more than this.
constexpr std::size_t kPageRingDecodeLimit = 58368;

// The counters of the page-quality rule (ITU-T T.30 leaves the rule to the receiver).
struct PageQuality {
  int lines = 0;
  int bad_lines = 0;
  int bad_run = 0;
  int bad_run_max = 0;
  bool receive_error = false;
  // Good when nothing flagged an error, at most 6 bad lines in a row (12 at fine resolution) and
  // at most a tenth of the lines bad.
  bool Good(bool fine) const {
    return !receive_error && bad_run_max <= (fine ? 12 : 6) && bad_lines * 10 <= lines;
  }
};

struct PageReceiveSettings {
  T4Coding coding = T4Coding::kMh;
  bool ecm = false;
  bool jbig = false;
  bool jpeg = false;
  bool fine = false;
  std::size_t max_line_octets = kLineBufferOctets;  // the rate's longest coded line
};

class PageReceiver : private T4LineSink {
 public:
  PageReceiver(PageRing& ring, EcmFrameStore& store);

  // A page begins: picks the decoder (MR and MMR start from an all-white reference line) and
  // clears the page's counters.
  void StartPage(const PageReceiveSettings& settings);
  // The page receiver starts (a receiver's training ended): for ECM the frame receiver of the
  // next block, or the retransmitted frames.
  void StartReception();
  // The page data is complete (PPS-EOP, EOM, MPS): a JBIG image gives out the lines that waited
  // for its height.
  void FinishPage();
  // The bit callback: a demodulated symbol, bits from `size_code` down.
  void PutSymbol(unsigned size_code, unsigned value);
  // The ECM decoding step: decodes the stored frames in order; 1 while correct frames remain.
  int DecodeStep();
  // Correct frames of the block the decoding step has not reached yet.
  int FramesWaiting() const;
  // After EOR: frames left in error are passed over (MH and MR resynchronise at the next EOL,
  // MMR and JBIG stop for the page).
  void SkipFramesInError() { skip_errors_ = true; }
  // The next block: the frame store is reset by the caller; decoding starts at frame 0.
  void NextBlock() { decode_frame_ = decode_octet_ = 0; }
  // The next page's SFF page header is due at its first line.
  void PageBreakDue() { page_break_ = true; }
  // EOP: the document end, unless already written (also at close).
  void EndDocument();

  const PageQuality& Quality() const { return quality_; }
  // The third empty line (RTC), EOFB, the third RCP or an over-long line ended the page data.
  bool EndOfPageData() const { return end_of_page_data_; }
  // 3 once the page data ended: the receivers hand up no more symbols.
  int ReceiveFailures() const { return end_of_page_data_ ? 3 : 0; }
  int EndReason() const { return end_reason_; }
  const SffWriter& Writer() const { return writer_; }

 private:
  void OnPageStart() override;
  void OnLine(const T4Line& line) override;
  void EndPageData();
  void CountBad();
  void FeedDecoder(std::uint8_t octet);
  bool CorrectFrameAfter(int frame) const;

  PageRing& ring_;
  EcmFrameStore& store_;
  SffWriter writer_;
  T4Decoder decoder_;
  JbigDecoder jbig_;
  EcmReceiver ecm_receiver_;
  PageReceiveSettings settings_;
  PageQuality quality_;
  std::uint8_t line_[kLineBufferOctets];
  int empty_lines_ = 0;
  bool page_break_ = true;
  bool end_of_page_data_ = false;
  bool skip_errors_ = false;
  bool decoder_stopped_ = false;
  int end_reason_ = 0;
  std::size_t bits_since_line_ = 0;  // without ECM: bits since the last line ended
  int decode_frame_ = 0;
  int decode_octet_ = 0;
};

}  // namespace fax
