#include "drivers/cip/fax/page_receiver.h"

namespace fax {

PageReceiver::PageReceiver(PageRing& ring, EcmFrameStore& store)
    : ring_(ring), store_(store), writer_(ring), decoder_(*this), jbig_(*this) {}

void PageReceiver::StartPage(const PageReceiveSettings& settings) {
  settings_ = settings;
  quality_ = PageQuality{};
  empty_lines_ = 0;
  skip_errors_ = false;
  decoder_stopped_ = false;
  bits_since_line_ = 0;
  decode_frame_ = decode_octet_ = 0;
  StartReception();
  if (settings.jpeg) {
    OnPageStart();
  } else if (settings.jbig) {
    jbig_.StartPage();
  } else {
    decoder_.StartPage(settings.coding);
  }
}

void PageReceiver::StartReception() {
  end_of_page_data_ = false;
  ecm_receiver_.Reset();
}

void PageReceiver::FinishPage() {
  if (settings_.jbig) jbig_.EndPage();
}

void PageReceiver::EndDocument() {
  if (!writer_.Closed()) writer_.WriteHeader(true, settings_.fine, settings_.jpeg);
}

void PageReceiver::EndPageData() { end_of_page_data_ = true; }

void PageReceiver::PutSymbol(unsigned size_code, unsigned value) {
  for (unsigned mask = size_code; mask != 0 && !end_of_page_data_; mask >>= 1) {
    const int bit = (value & mask) != 0;
    if (!settings_.ecm) {
      decoder_.PutBit(bit);
      // A line longer than the rate's longest (about 13 s of data) ends the page and the call.
      if (++bits_since_line_ > settings_.max_line_octets * 8 && !end_of_page_data_) {
        end_reason_ = kReasonNoValidResponse;
        EndDocument();
        EndPageData();
      }
      continue;
    }
    ecm_receiver_.PutBit(bit, store_);
    if (ecm_receiver_.BlockEnded()) EndPageData();
  }
}

void PageReceiver::OnPageStart() {
  bits_since_line_ = 0;
  if (writer_.HeaderWritten() && !page_break_) return;
  writer_.WriteHeader(false, settings_.fine, settings_.jpeg);
  page_break_ = false;
}

void PageReceiver::CountBad() {
  ++quality_.bad_lines;
  if (++quality_.bad_run > quality_.bad_run_max) quality_.bad_run_max = quality_.bad_run;
}

void PageReceiver::OnLine(const T4Line& line) {
  bits_since_line_ = 0;
  if (line.empty) {
    if (!settings_.ecm && ++empty_lines_ == 3) EndPageData();  // RTC
    return;
  }
  if (empty_lines_ > 0) {  // data after one or two EOLs alone: a line was lost between them
    ++quality_.lines;
    CountBad();
    empty_lines_ = 0;
  }
  ++quality_.lines;
  if (line.bad) {
    CountBad();
    if (!writer_.WriteBadLine()) quality_.receive_error = true;
    return;
  }
  quality_.bad_run = 0;
  const std::size_t octets = T4_CodeMhLine(*line.changes, line_, sizeof line_);
  if (octets == 0 || octets > settings_.max_line_octets) {
    end_reason_ = kReasonNoValidResponse;
    EndDocument();
    EndPageData();
    return;
  }
  // A line the page ring cannot take is lost: it counts bad and the page gets a receive error.
  if (!writer_.WriteLine(line_, octets, line.changes->count == 0)) {
    CountBad();
    quality_.receive_error = true;
  }
}

bool PageReceiver::CorrectFrameAfter(int frame) const {
  for (int i = frame + 1; i < kEcmBlockFrames; ++i) {
    if (store_.frames[i].status == EcmFrameStatus::kCorrect) return true;
  }
  return false;
}

void PageReceiver::FeedDecoder(std::uint8_t octet) {
  if (decoder_stopped_) return;
  if (settings_.jpeg) {
    ring_.WriteByte(octet);
  } else if (settings_.jbig) {
    jbig_.Feed(&octet, 1);
  } else {
    decoder_.PutOctetLsbFirst(octet);  // frames hold their octets least significant bit first
  }
}

int PageReceiver::DecodeStep() {
  if (!settings_.ecm || end_reason_) return 0;
  while (decode_frame_ < kEcmBlockFrames) {
    const EcmFrame& frame = store_.frames[decode_frame_];
    if (frame.status != EcmFrameStatus::kCorrect) {
      if (!skip_errors_ || !CorrectFrameAfter(decode_frame_)) return 0;
      // A lost frame: MH and MR find the next EOL, MMR and JBIG cannot go on.
      decoder_stopped_ = settings_.jbig || (!settings_.jpeg && settings_.coding == T4Coding::kMmr);
      ++decode_frame_;
      decode_octet_ = 0;
      continue;
    }
    while (decode_octet_ < frame.length) {
      if (ring_.Count() > kPageRingDecodeLimit) return 1;  // the application is behind: pause
      FeedDecoder(frame.data[decode_octet_++]);
    }
    ++decode_frame_;
    decode_octet_ = 0;
    if (quality_.bad_run_max > 1000) {
      end_reason_ = kReasonRemoteDisconnect;
      return 0;
    }
  }
  return 0;
}

int PageReceiver::FramesWaiting() const {
  int waiting = 0;
  for (int frame = decode_frame_; frame < kEcmBlockFrames; ++frame) {
    if (store_.frames[frame].status == EcmFrameStatus::kCorrect) ++waiting;
  }
  return waiting;
}

}  // namespace fax
