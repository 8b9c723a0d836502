#include "drivers/cip/fax/page_sender.h"

#include "drivers/cip/fax/fax_bits.h"

namespace fax {
namespace {

constexpr std::size_t kPumpRingLimit = 1537;    // the pump works only below this fill
constexpr std::size_t kSourceRingLimit = 1500;  // the source runs only below this fill
constexpr int kSourceSteps = 16;                // source steps per tick at most
constexpr std::size_t kUnderrunLevel = 80;      // a ring this low waits for data
constexpr int kUnderrunLimit = 102;             // calls in a row without data end the call
constexpr std::size_t kFrameSenderFree = 400;
constexpr std::size_t kFillLevel = 150;
constexpr std::size_t kFillTarget = 550;
constexpr int kSilenceMs = 10;

bool IsText(int data_format) { return (data_format >= 3 && data_format <= 7) || data_format >= 253; }

}  // namespace

PageSender::PageSender(ModemRing& ring, EcmFrameStore& store, PageSenderPorts& ports)
    : ring_(ring), store_(store), ports_(ports), sink_(store), hdlc_(ring) {}

int PageSender::OpenSource(int event, int data_format, bool fine) {
  if (data_format > 2) return 0;  // text and JPEG sources need no opening read
  if (event == kEventStart) {
    reader_.ResetDocument(fine);
    return 1;
  }
  for (int i = 0; i < kSourceSteps; ++i) {
    if (!ports_.DataAvailable()) return 1;
    if (reader_.ReadRecord(ports_.Document(), *this) == 0) return 0;  // lines before the header are skipped
  }
  return 1;
}

void PageSender::StartPage(const PageSendSettings& settings) {
  settings_ = settings;
  step_ = Step::kStart;
  underruns_ = 0;
  page_ended_ = false;
  document_end_ = false;
  frames_done_ = false;
  blocks_ = 0;
  fills_ = 0;
  store_.Reset();
  sink_.Reset();
  hdlc_.Reset();
  frames_.StartBlock(nullptr);
  reader_.SetEcm(settings.ecm);
  if (IsText(settings.data_format)) {
    text_.StartTextPage(settings.data_format, settings.fine);
  } else {
    reader_.ResetPage(settings.fine);
  }
}

void PageSender::PutRun(int colour, int run) { Coder().PutRun(colour, run); }

void PageSender::EndLine() {
  Coder().EndLine();
  MoveOctets();
}

void PageSender::WhiteLine() {
  Coder().WhiteLine();
  MoveOctets();
}

void PageSender::MoveOctets() {
  BitWriter& bits = Bits();
  std::size_t moved = 0;
  if (!settings_.ecm) {
    moved = ring_.Write(bits.Octets(), bits.OctetCount());
  } else if (Reversed()) {
    // The JBIG entity and JPEG data go out least significant bit first.
    for (; moved < bits.OctetCount(); ++moved) {
      const std::uint8_t octet = ReverseBits(bits.Octets()[moved]);
      if (sink_.Put(&octet, 1) == 0) break;
    }
  } else {
    moved = sink_.Put(bits.Octets(), bits.OctetCount());
  }
  bits.TakeOctets(moved);
}

void PageSender::RunFrameSender() {
  while (ring_.Free() >= kFrameSenderFree) {
    if (frames_.SendNext(store_, hdlc_, ring_)) continue;
    if (step_ == Step::kBlockEnd || step_ == Step::kRetransmit) {
      frames_done_ = true;
    } else if ((step_ == Step::kHeadLine || step_ == Step::kData) && !page_ended_ && ring_.Count() < kFillLevel) {
      ++fills_;  // the page data comes too slowly: flags keep the carrier up
      hdlc_.Flags(static_cast<int>(kFillTarget - ring_.Count()));
    }
    return;
  }
}

int PageSender::Pump(int event, const std::uint8_t* ppr_list) {
  if (event == kEventResendPpr) {
    frames_.StartBlock(ppr_list);
    hdlc_.Flags(settings_.flag_prefix);
    frames_done_ = false;
    step_ = Step::kRetransmit;
  } else if (event == kEventNextBlock) {
    store_.Reset();
    sink_.Reset();
    frames_.StartBlock(nullptr);
    hdlc_.Flags(settings_.flag_prefix);
    frames_done_ = false;
    ++blocks_;
    step_ = Step::kData;
  }
  if (ring_.Count() >= kPumpRingLimit) return kPumpBusy;
  if (settings_.ecm) RunFrameSender();
  switch (step_) {
    case Step::kStart:
      if (settings_.ecm) hdlc_.Flags(settings_.flag_prefix);
      if (Jpeg()) {
        jpeg_.Clear();
        if (jpeg_next_image_) {  // the start of image that ended the previous page
          jpeg_.Put(0xFF, 8);
          jpeg_.Put(0xD8, 8);
          jpeg_next_image_ = false;
        }
        for (int i = 0; i < settings_.jpeg_start_count; ++i) jpeg_.Put(settings_.jpeg_start[i], 8);
        jpeg_escape_ = jpeg_skipping_ = false;
      } else if (settings_.jbig) {
        jbig_.StartPage();
      } else {
        t4_.StartPage(settings_.coding, settings_.fine, settings_.ecm ? 0 : settings_.min_bits);
        t4_.SetDeferEol(!settings_.ecm);
        if (settings_.coding != T4Coding::kMmr) t4_.StartPageEol();  // the page begins with an EOL
      }
      MoveOctets();
      if (settings_.head_line) head_line_.StartHeadLine(*settings_.head_line);
      step_ = settings_.head_line ? Step::kHeadLine : Step::kData;
      return kPumpBusy;
    case Step::kHeadLine:
      if (head_line_.RenderStep(*this, ring_.Count()) == 0) step_ = Step::kData;
      return kPumpBusy;
    case Step::kData:
      return StepData();
    case Step::kRetransmit:
    case Step::kBlockEnd:
      if (!frames_done_) return kPumpBusy;
      frames_.SendRcps(hdlc_);
      step_ = Step::kSilence;
      return kPumpBusy;
    case Step::kSilence:
      // Plain: the tail goes out first. ECM: what is left belongs to the next block.
      if (!settings_.ecm) MoveOctets();
      if ((settings_.ecm || Bits().OctetCount() == 0) && ports_.TransmitterIdle()) {
        ports_.StartSilence();
        ports_.StartDelay(kSilenceMs);
        step_ = Step::kDelay;
      }
      return kPumpBusy;
    case Step::kDelay:
      if (!ports_.DelayOver() || !ports_.TransmitterIdle()) return kPumpBusy;
      ports_.ClearTxBusy();
      ring_.Clear();
      return kPumpDone;
  }
  return kPumpBusy;
}

int PageSender::StepData() {
  MoveOctets();  // coded data still waiting goes first
  if (settings_.ecm && sink_.BlockFull()) {
    step_ = Step::kBlockEnd;
    return kPumpBusy;
  }
  if (Bits().OctetCount() > 0) return kPumpBusy;
  if (page_ended_) {  // the page's last block
    sink_.EndBlock();
    step_ = Step::kBlockEnd;
    return kPumpBusy;
  }
  if (!ports_.DataAvailable()) {
    if (ports_.StopRequested()) {  // the application's data ends the document here
      EndPage();
      document_end_ = true;
      return kPumpBusy;
    }
    if (ring_.Count() >= kUnderrunLevel) {
      underruns_ = 0;
      return kPumpWaiting;
    }
    if (++underruns_ >= kUnderrunLimit) {
      ports_.EndCall(kReasonUnderflow);
      return kPumpWaiting;
    }
    // T.4 fill before the waiting EOL keeps the modem from running dry (and the page whole).
    if (!settings_.ecm && !settings_.jbig) {
      t4_.PutFill(static_cast<int>(8 * (kUnderrunLevel - ring_.Count())));
      MoveOctets();
    }
    return kPumpWaiting;
  }
  underruns_ = 0;
  for (int i = 0; i < kSourceSteps && ring_.Count() < kSourceRingLimit && Bits().OctetCount() == 0; ++i) {
    if (RunSource() == 0) {
      EndPage();
      break;
    }
  }
  return kPumpBusy;
}

int PageSender::RunSource() {
  if (Jpeg()) return StepJpeg();
  if (IsText(settings_.data_format)) return text_.TextPageStep(ports_.Text(), *this, ring_.Count());
  const int status = reader_.ReadRecord(ports_.Document(), *this);
  if (status == 0) {
    document_end_ = reader_.DocumentEnd();
    if (reader_.Error()) ports_.EndCall(reader_.Error());
  }
  return status;
}

// JPEG pass-through: up to 100 octets of the document a step, copied as read but for 0xFF pairs.
// Octets are taken one at a time: a start of image ends the page with the octets behind it unread.
int PageSender::StepJpeg() {
  std::uint8_t octet;
  for (int i = 0; i < 100 && ports_.Document().Read(&octet, 1) == 1; ++i) {
    if (jpeg_skipping_ && octet != 0xFF) continue;
    jpeg_skipping_ = false;
    if (!jpeg_escape_) {
      if (octet == 0xFF) {
        jpeg_escape_ = true;
      } else {
        jpeg_.Put(octet, 8);
      }
      continue;
    }
    jpeg_escape_ = false;
    if (octet == 0xFF) {  // fill: one 0xFF stands for both
      jpeg_.Put(0xFF, 8);
    } else if (octet == 0xD8) {  // the next image: a new page
      jpeg_next_image_ = true;
      document_end_ = false;
      return 0;
    } else {
      jpeg_.Put(0xFF, 8);
      jpeg_.Put(octet, 8);
      jpeg_skipping_ = octet == 0xD9;  // whatever follows an end of image is not the image's
    }
  }
  return 1;
}

void PageSender::EndPage() {
  page_ended_ = true;
  if (Jpeg()) {  // a JPEG page ends with its own data
    document_end_ = !jpeg_next_image_;
    step_ = Step::kData;
    return;
  }
  if (settings_.jbig) {
    jbig_.EndPage();
  } else {
    t4_.EndPage();
  }
  BitWriter& bits = Bits();
  if (settings_.ecm) {  // the data step moves the rest into frames and ends the block
    bits.Put(0, 16);
    bits.PadToOctet();
    step_ = Step::kData;
    return;
  }
  // The modem's last bits: ones after RTC, 32 of them (96 above 9600 bit/s).
  const int ones = settings_.rate > 9600 ? 96 : 32;
  bits.PadToOctet();
  for (int i = 0; i < ones / 8; ++i) bits.Put(0xFF, 8);
  MoveOctets();
  step_ = Step::kSilence;
}

}  // namespace fax
