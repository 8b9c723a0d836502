#include "drivers/cip/fax/t30_receive.h"

#include "drivers/cip/fax/fax_channel.h"
#include "drivers/cip/fax/v21.h"
#include "platform/base/trace.h"

namespace fax {
namespace {

constexpr zeq::TraceTag kT30ReceiveTrace("fax.t30");

constexpr int kBusyFrames = 10;  // frames waiting for the decoder beyond which we answer RNR

bool ValidPpsCommand(std::uint8_t command) {
  return command == kPostPagePartial || command == kPostPageEom || command == kPostPageMps ||
         command == kPostPageEop;
}

}  // namespace

const char* StateName(T30ReceiveState state) {
  switch (state) {
    case T30ReceiveState::kListen: return "listen";
    case T30ReceiveState::kAnswerDelay: return "answer delay";
    case T30ReceiveState::kAnswerTone: return "answer tone";
    case T30ReceiveState::kAnswerSent: return "answer sent";
    case T30ReceiveState::kWaitForCommand: return "wait for command";
    case T30ReceiveState::kCommand: return "command";
    case T30ReceiveState::kSendCrp: return "send CRP";
    case T30ReceiveState::kReceiveTcf: return "receive TCF";
    case T30ReceiveState::kFttSent: return "FTT sent";
    case T30ReceiveState::kResponseSent: return "response sent";
    case T30ReceiveState::kReceivePage: return "receive page";
    case T30ReceiveState::kPageEnd: return "page end";
    case T30ReceiveState::kRtnSent: return "RTN sent";
    case T30ReceiveState::kEomAnswered: return "EOM answered";
    case T30ReceiveState::kBusy: return "busy";
    case T30ReceiveState::kEopAnswered: return "EOP answered";
    case T30ReceiveState::kEnding: return "ending";
    case T30ReceiveState::kFinished: return "finished";
  }
  return "?";
}

T30Receiver::T30Receiver(ModemChannel& channel, FaxParameters& params, T30ReceivePorts& ports)
    : T30Link(channel, params), ports_(ports) {}

void T30Receiver::SetState(T30ReceiveState state) {
  ZEQ_TRACE(kT30ReceiveTrace, "receive: %s -> %s", StateName(state_), StateName(state));
  state_ = state;
  listening_ = false;
}

void T30Receiver::Session(int event) {
  if (event == kSessionStart) {
    params_.transmitting = 0;
    params_.fine = 0;
    pps_command_ = 0xFF;
    timers_.StopAll();
    done_ = connected_ = eom_ = eor_ = ppr_pending_ = document_open_ = false;
    channel_.data.Clear();
    channel_.frames.Clear();
    if (params_.accept_poll) {
      Arm(2, 20, kEventOverallTimeout);
      modem_.Start(ModemRate::kTones, ModemDirection::kBoth, ReceiveMode::kNone);
      return SetState(T30ReceiveState::kListen);
    }
    Arm(2, 10, kEventOverallTimeout);
    modem_.Start(ModemRate::kTones, ModemDirection::kBoth, ReceiveMode::kNone);
    modem_.StartDelay(2000);
    return SetState(T30ReceiveState::kAnswerDelay);
  }
  if (event == kSessionClose) {
    ports_.EndDocument();
    channel_.data.Clear();
    channel_.frames.Clear();
    if ((state_ != T30ReceiveState::kFinished && !done_) || ppr_pending_) {
      RecordReason(params_, kReasonClosedEarly);
    }
    timers_.StopAll();
    state_ = T30ReceiveState::kFinished;
    return;
  }
  if (event == kSessionTick) event = timers_.Check(Now());
  static constexpr Handler kHandlers[] = {
      &T30Receiver::Listen,       &T30Receiver::AnswerDelay,    &T30Receiver::AnswerTone,
      &T30Receiver::AnswerSent,   &T30Receiver::WaitForCommand, &T30Receiver::Command,
      &T30Receiver::SendCrp,      &T30Receiver::ReceiveTcf,     &T30Receiver::FttSent,
      &T30Receiver::ResponseSent, &T30Receiver::ReceivePage,    &T30Receiver::PageEnd,
      &T30Receiver::RtnSent,      &T30Receiver::EomAnswered,    &T30Receiver::Busy,
      &T30Receiver::EopAnswered,  &T30Receiver::Ending,         &T30Receiver::Finished,
  };
  static_assert(std::size(kHandlers) == static_cast<std::size_t>(T30ReceiveState::kFinished) + 1);
  (this->*kHandlers[static_cast<std::size_t>(state_)])(event);
}

void T30Receiver::StartPolling() {
  params_.send_dtc = 1;
  params_.transmitting = 0;
  done_ = false;
  SendAnswer();
  Arm(2, 35, kEventOverallTimeout);
  SetState(T30ReceiveState::kAnswerSent);
}

// --- shared steps -------------------------------------------------------------------------------

void T30Receiver::Respond(const T30Frame& frame, T30ReceiveState next) {
  last_response_ = frame;
  after_response_ = next;
  Send(frame);
  SetState(next);
}

void T30Receiver::RespondAgain() {
  StartV21Transmit();
  Respond(last_response_, after_response_);
}

// Our NSF (it announces transparent mode to a peer of our maker), then CSI and DIS, or CIG and
// DTC when we poll.
void T30Receiver::SendAnswer() {
  StartV21Transmit();
  Send(BuildNsf());
  const auto* form = reinterpret_cast<const std::uint8_t*>(params_.local_id);
  if (params_.send_dtc) {
    Send(BuildIdentifier(Fcf::kCig, form));
    Send(BuildDtc(params_));
  } else {
    Send(BuildIdentifier(Fcf::kCsi, form));
    Send(BuildDis(params_));
  }
}

void T30Receiver::SetUpRate(std::uint8_t rate_field) {
  rate_ = ReceiveRateFor(rate_field, params_.transparent != 0);
  params_.rate = rate_.rate;
  Arm(3, 4, kEventCommandTimeout);
}

void T30Receiver::CountPage() { ++params_.pages; }

void T30Receiver::EndWith(int reason) {
  done_ = true;
  QueueDcn(reason, BuildResponse(Fcf::kDcn, params_));
  SetState(T30ReceiveState::kEnding);
}

void T30Receiver::Finish() {
  if (!connected_) ports_.Connected();
  modem_.Stop();
  timers_.StopAll();
  SetState(T30ReceiveState::kFinished);
  ports_.Finished();
}

// --- states -------------------------------------------------------------------------------------

void T30Receiver::Listen(int event) {
  if (channel_.status.ToneCode == kToneCode2100) {
    // The remote answers: it has a document for us.
    timers_.StopAll();
    SetState(T30ReceiveState::kFinished);
    return ports_.TurnToTransmitter(nullptr);
  }
  if (channel_.status.ToneCode != kToneCode1100 && event != kEventOverallTimeout) return;
  Arm(2, 2, kEventOverallTimeout);
  modem_.Start(ModemRate::kTones, ModemDirection::kBoth, ReceiveMode::kNone);
  modem_.StartDelay(10);
  SetState(T30ReceiveState::kAnswerDelay);
}

void T30Receiver::AnswerDelay(int event) {
  if (event == kEventOverallTimeout) return EndWith(kReasonNoValidResponse);
  if (!modem_.DelayOver()) return;
  modem_.StartAnswerTone();
  Arm(2, 90, kEventOverallTimeout);
  SetState(T30ReceiveState::kAnswerTone);
}

void T30Receiver::AnswerTone(int event) {
  if (event == kEventOverallTimeout) return EndWith(kReasonNoValidResponse);
  if (!modem_.ToneStep() || !modem_.TransmitterIdle()) return;
  SendAnswer();
  SetState(T30ReceiveState::kAnswerSent);
}

void T30Receiver::AnswerSent(int event) {
  if (event == kEventOverallTimeout) return EndWith(kReasonRemoteDisconnect);
  if (!modem_.TransmitterIdle()) return;
  StartV21Receive();
  Arm(3, 3, kEventCommandTimeout);
  SetState(T30ReceiveState::kWaitForCommand);
}

void T30Receiver::WaitForCommand(int event) {
  if (event == kEventCommandTimeout) {
    if (modem_.V21Traffic()) return Arm(3, 1, kEventCommandTimeout);
    SendAnswer();
    return SetState(T30ReceiveState::kAnswerSent);
  }
  if (event == kEventOverallTimeout) return EndWith(kReasonRemoteDisconnect);
  if (channel_.frames.Empty()) return;
  timers_.Stop(3);
  SetState(T30ReceiveState::kCommand);
  Command(kSessionTick);
}

void T30Receiver::Command(int event) {
  if (event == kEventCommandTimeout) {
    if (eom_) {
      SendAnswer();
      return SetState(T30ReceiveState::kAnswerSent);
    }
    return EndWith(kReasonNoValidResponse);
  }
  if (event == kEventOverallTimeout) return EndWith(kReasonRemoteDisconnect);
  ReceivedFrame frame;
  if (!modem_.NextFrame(frame)) {
    if (params_.ecm_in_use) ports_.DecodeStep();
    return;
  }
  if (frame.Bad() || frame.count == 0) return SetState(T30ReceiveState::kSendCrp);
  const Fcf fcf = ReadFcf(frame.octets[0]);
  timers_.Stop(3);
  if (fcf != Fcf::kCrp) timers_.Stop(2);
  OnCommand(fcf, frame);
}

void T30Receiver::OnCommand(Fcf fcf, const ReceivedFrame& frame) {
  if (fcf != Fcf::kCrp) eom_ = false;
  switch (fcf) {
    case Fcf::kNss:
      return;
    case Fcf::kNsf:
    case Fcf::kNsc:
      return ReadNsf(frame);
    case Fcf::kCig:
      if (!params_.accept_poll) return EndWith(kReasonIncompatible);
      [[fallthrough]];
    case Fcf::kTsi:
    case Fcf::kCsi:
      return StoreIdentifier(frame);
    case Fcf::kDcs:
      return OnDcs(frame);
    case Fcf::kCtc:
      SetUpRate(ReadCtcRate(frame.octets, frame.count));
      StartV21Transmit();
      return Respond(BuildResponse(Fcf::kCtr, params_), T30ReceiveState::kResponseSent);
    case Fcf::kCrp:
      if (answered_) return RespondAgain();
      SendAnswer();
      return SetState(T30ReceiveState::kAnswerSent);
    case Fcf::kDcn:
      // The remote hangs up; with its document still open (after MPS or EOM) it has not sent all.
      done_ = true;
      if (document_open_) RecordReason(params_, kReasonRemoteDisconnect);
      return Finish();
    case Fcf::kEom:
    case Fcf::kPriEom:
    case Fcf::kMps:
    case Fcf::kPriMps:
    case Fcf::kEop:
    case Fcf::kPriEop:
      return OnPostPage(fcf);
    case Fcf::kEor:
      return OnEor(frame);
    case Fcf::kPps:
      return OnPps(frame);
    case Fcf::kDis:
    case Fcf::kDtc: {
      if (params_.poll_request) {
        SendAnswer();
        return SetState(T30ReceiveState::kAnswerSent);
      }
      if (!params_.accept_poll) return EndWith(kReasonIncompatible);
      T30Capabilities caps;
      ParseCapabilities(frame.octets, frame.count, caps, params_);
      ApplyDcsInUse(params_);
      params_.fine = caps.fine ? 1 : 0;
      params_.poll_request = 0;
      timers_.StopAll();
      SetState(T30ReceiveState::kFinished);
      return ports_.TurnToTransmitter(&caps);
    }
    default:
      return EndWith(kReasonNoValidResponse);
  }
}

void T30Receiver::OnDcs(const ReceivedFrame& frame) {
  T30Capabilities caps;
  ParseCapabilities(frame.octets, frame.count, caps, params_);
  ApplyDcsInUse(params_);
  params_.fine = caps.fine ? 1 : 0;
  if (!connected_) {
    params_.data_format = 0;
    connected_ = true;
    ports_.Connected();
  }
  SetUpRate(caps.rate_field);
  channel_.v21_seen = false;
  modem_.Start(rate_.modem, ModemDirection::kReceive, ReceiveMode::kTrainingCheck);
  SetState(T30ReceiveState::kReceiveTcf);
}

// A post-page command without ECM. A command repeated before the next page (its answer was lost)
// gets the same answer again and counts nothing.
void T30Receiver::OnPostPage(Fcf fcf) {
  const Fcf command = fcf == Fcf::kPriEom ? Fcf::kEom : fcf == Fcf::kPriMps ? Fcf::kMps
                      : fcf == Fcf::kPriEop ? Fcf::kEop : fcf;
  if (answered_ && command == last_post_page_) return RespondAgain();
  answered_ = true;
  last_post_page_ = command;
  StartV21Transmit();
  if (!ports_.PageGood()) {
    // A page refused with RTN is not counted; the sender trains again and sends it once more,
    // under a page header of its own.
    ports_.ResetLineState();
    ports_.PageBreakDue();
    document_open_ = true;
    return Respond(BuildResponse(Fcf::kRtn, params_), T30ReceiveState::kRtnSent);
  }
  if (command == Fcf::kEom) {
    eom_ = true;
    params_.send_dtc = 0;
    ports_.PageBreakDue();
  } else if (command == Fcf::kMps) {
    // The next page continues the document under a page header of its own, as after PPS-MPS.
    ports_.ResetLineState();
    ports_.PageBreakDue();
  } else {
    ports_.EndDocument();
  }
  if (command == Fcf::kMps) {
    count_at_next_page_ = true;
  } else {
    CountPage();
  }
  document_open_ = command != Fcf::kEop;
  if (command == Fcf::kEom) {
    last_response_ = BuildResponse(Fcf::kMcf, params_);
    after_response_ = T30ReceiveState::kEomAnswered;
    Send(last_response_);
    return AfterEom();
  }
  // After EOP no page follows: wait for the remote's DCN on V.21 rather than receive a page.
  Respond(BuildResponse(Fcf::kMcf, params_),
          command == Fcf::kEop ? T30ReceiveState::kEopAnswered : T30ReceiveState::kResponseSent);
}

// After EOM answered: wait for a new DCS (7 s command timer, 35 s overall).
void T30Receiver::AfterEom() {
  Arm(3, 7, kEventCommandTimeout);
  Arm(2, 35, kEventOverallTimeout);
  SetState(T30ReceiveState::kEomAnswered);
}

void T30Receiver::OnPps(const ReceivedFrame& frame) {
  const PostPageCommand pps = ReadPostPageCommand(frame.octets, frame.count);
  if (!ValidPpsCommand(pps.command)) return EndWith(kReasonNoValidResponse);
  // The same block again: our MCF was lost. Answer it again, decode and count nothing.
  if (have_last_block_ && pps.counters.page == last_block_.counters.page &&
      pps.counters.block == last_block_.counters.block && pps.command == last_block_.command) {
    return RespondAgain();
  }
  std::uint8_t missing[32];
  if (!ports_.BlockComplete(pps.counters.frames_minus_one + 1, missing)) {
    StartV21Transmit();
    ppr_pending_ = true;
    return Respond(BuildPpr(missing, params_), T30ReceiveState::kResponseSent);
  }
  pps_command_ = pps.command;
  last_block_ = pps;
  if (pps.command == kPostPageEom) eom_ = true;
  ports_.DecodeStep();
  if (ports_.FramesWaiting() > kBusyFrames) {
    StartV21Transmit();
    return Respond(BuildResponse(Fcf::kRnr, params_), T30ReceiveState::kBusy);
  }
  EcmResponse();
}

// EOR: the remote gives up the frames in error; EOR's FIF carries the block's own command.
void T30Receiver::OnEor(const ReceivedFrame& frame) {
  const PostPageCommand eor = ReadPostPageCommand(frame.octets, frame.count);
  if (!ValidPpsCommand(eor.command)) return EndWith(kReasonNoValidResponse);
  eor_ = true;
  pps_command_ = eor.command;
  last_block_ = eor;
  ports_.SkipFramesInError();
  if (ports_.FramesWaiting() > kBusyFrames) {
    StartV21Transmit();
    return Respond(BuildResponse(Fcf::kRnr, params_), T30ReceiveState::kBusy);
  }
  EcmResponse();
}

void T30Receiver::EcmResponse() {
  // The block is answered once it is decoded; a step that pauses for the application (the page
  // ring above its limit) makes us not ready until the ring drains.
  if (ports_.DecodeStep() != 0) {
    StartV21Transmit();
    return Respond(BuildResponse(Fcf::kRnr, params_), T30ReceiveState::kBusy);
  }
  ppr_pending_ = false;
  StartV21Transmit();
  // ERR answers EOR: the page goes on without the frames in error, which we record.
  if (eor_) RecordReason(params_, kReasonTrainingFailed);
  const T30Frame answer = BuildResponse(eor_ ? Fcf::kErr : Fcf::kMcf, params_);
  eor_ = false;
  have_last_block_ = true;
  const std::uint8_t command = pps_command_;
  ports_.NextBlock();
  switch (command) {
    case kPostPageEom:
    case kPostPageMps:
      ports_.PageBreakDue();
      ports_.ResetLineState();
      document_open_ = true;
      if (command == kPostPageMps) {
        count_at_next_page_ = true;
        return Respond(answer, T30ReceiveState::kResponseSent);
      }
      CountPage();
      last_response_ = answer;
      after_response_ = T30ReceiveState::kEomAnswered;
      Send(answer);
      return AfterEom();
    case kPostPageEop:
      CountPage();
      document_open_ = false;
      ports_.EndDocument();
      return Respond(answer, T30ReceiveState::kEopAnswered);
    default:
      return Respond(answer, T30ReceiveState::kResponseSent);
  }
}

void T30Receiver::SendCrp(int event) {
  if (event == kEventOverallTimeout) return EndWith(kReasonRemoteDisconnect);
  if (channel_.status.CarrierPresent) return;
  StartV21Transmit();
  Send(BuildResponse(Fcf::kCrp, params_));
  SetState(T30ReceiveState::kAnswerSent);
}

void T30Receiver::ReceiveTcf(int event) {
  if (channel_.v21_seen) {
    StartV21Receive();
    Arm(3, 3, kEventCommandTimeout);
    return SetState(T30ReceiveState::kCommand);
  }
  if (channel_.status.RxTraining != 0 && event != kEventCommandTimeout) return;
  timers_.Stop(3);
  StartV21Transmit();
  if (channel_.status.TrainingOk == 0) {
    Send(BuildResponse(Fcf::kFtt, params_));
    return SetState(T30ReceiveState::kFttSent);
  }
  ports_.NextBlock();
  Respond(BuildResponse(Fcf::kCfr, params_), T30ReceiveState::kResponseSent);
}

void T30Receiver::FttSent(int) {
  if (!modem_.TransmitterIdle()) return;
  StartV21Receive();
  Arm(3, 6, kEventCommandTimeout);
  SetState(T30ReceiveState::kCommand);
}

void T30Receiver::RtnSent(int event) { FttSent(event); }

void T30Receiver::ResponseSent(int) {
  if (params_.ecm_in_use) ports_.DecodeStep();
  if (!modem_.TransmitterIdle()) return;
  channel_.v21_seen = false;
  channel_.end_of_page_signal = false;
  modem_.Start(rate_.modem, ModemDirection::kReceive, ReceiveMode::kPageData);
  ports_.StartReception(rate_);
  SetState(T30ReceiveState::kReceivePage);
}

void T30Receiver::ReceivePage(int) {
  if (channel_.v21_seen) {
    // The remote is back on V.21 without a page: a command repeated, or a new one.
    StartV21Receive();
    Arm(3, 3, kEventCommandTimeout);
    return SetState(T30ReceiveState::kCommand);
  }
  if (!channel_.end_of_page_signal && !ports_.EndOfPageData()) {
    if (params_.ecm_in_use) ports_.DecodeStep();
    return;
  }
  if (count_at_next_page_) {
    count_at_next_page_ = false;
    CountPage();
  }
  answered_ = false;
  StartV21Receive();
  if (!params_.ecm_in_use && !ports_.PageGood()) RecordReason(params_, kReasonTrainingFailed);
  Arm(3, 1, kEventCommandTimeout);
  SetState(T30ReceiveState::kPageEnd);
}

void T30Receiver::PageEnd(int event) {
  if (event != kEventCommandTimeout && channel_.status.CarrierPresent != 0 && channel_.frames.Empty()) return;
  Arm(3, 9, kEventCommandTimeout);
  SetState(T30ReceiveState::kCommand);
}

void T30Receiver::EomAnswered(int) {
  if (!modem_.TransmitterIdle()) return;
  Arm(3, 6, kEventCommandTimeout);
  Arm(2, 35, kEventOverallTimeout);
  StartV21Receive();
  SetState(T30ReceiveState::kCommand);
}

void T30Receiver::Busy(int event) {
  if (event == kEventOverallTimeout) return EndWith(kReasonRemoteDisconnect);
  ports_.DecodeStep();
  if (!listening_) {
    if (!modem_.TransmitterIdle()) return;
    StartV21Receive();
    listening_ = true;
  }
  ReceivedFrame frame;
  if (!modem_.NextFrame(frame) || frame.Bad() || frame.count == 0) return;
  if (ReadFcf(frame.octets[0]) != Fcf::kRr) return EndWith(kReasonRemoteDisconnect);
  if (ports_.FramesWaiting() > kBusyFrames) {
    StartV21Transmit();
    return Respond(BuildResponse(Fcf::kRnr, params_), T30ReceiveState::kBusy);
  }
  EcmResponse();
}

void T30Receiver::EopAnswered(int event) {
  ports_.DecodeStep();
  if (!listening_) {
    if (!modem_.TransmitterIdle()) return;
    StartV21Receive();
    Arm(3, 4, kEventCommandTimeout);
    listening_ = true;
  }
  if (event == kEventCommandTimeout) {
    if (modem_.V21Traffic()) return Arm(3, 1, kEventCommandTimeout);
    return EndWith(0);
  }
  ReceivedFrame frame;
  if (!modem_.NextFrame(frame)) return;
  const Fcf fcf = frame.Bad() || frame.count == 0 ? Fcf::kCrp : ReadFcf(frame.octets[0]);
  switch (fcf) {
    case Fcf::kCrp:
    case Fcf::kEop:
    case Fcf::kPriEop:
    case Fcf::kPps:
      return RespondAgain();
    case Fcf::kDcn:
      done_ = true;
      return Finish();
    default:
      return EndWith(0);
  }
}

void T30Receiver::Ending(int) {
  if (DcnDone()) Finish();
}

void T30Receiver::Finished(int) {}

}  // namespace fax
