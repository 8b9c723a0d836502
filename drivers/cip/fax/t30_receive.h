// ITU-T T.30 procedure of the station that receives pages: answer tone, NSF, CSI and DIS, the
// training check after DCS, the pages with or without error correction mode and the answer to
// each post-page command, until the remote disconnects. The received document goes into the
// channel's page ring as SFF through the page receiver behind the ports.
#pragma once

#include <cstdint>

#include "drivers/cip/fax/fax_parameters.h"
#include "drivers/cip/fax/modem_control.h"
#include "drivers/cip/fax/t30_frames.h"
#include "drivers/cip/fax/t30_link.h"
#include "drivers/cip/fax/t30_rates.h"
#include "drivers/cip/fax/t30_timers.h"
#include "drivers/cip/fax/t30_transmit.h"

namespace fax {

// What the receiving machine needs of its channel besides the modems: the page receiver, the
// ECM frame store and the CIP core's callbacks.
class T30ReceivePorts {
 public:
  virtual ~T30ReceivePorts() = default;
  // The page receiver starts for the next page or block at the rate in use (coding from the
  // in-use flags of the parameters).
  virtual void StartReception(const ReceiveRate& rate) = 0;
  // The ECM decoding step: 1 while correct frames remain to be decoded.
  virtual int DecodeStep() = 0;
  // Correctly received frames waiting for the decoder.
  virtual int FramesWaiting() = 0;
  // True when frames 0 to frames - 1 of the block are correct; otherwise `missing` lists the
  // others among them (ECM frame store order).
  virtual bool BlockComplete(int frames, std::uint8_t missing[32]) = 0;
  virtual void NextBlock() = 0;          // the frame store reset for the next block
  virtual void SkipFramesInError() = 0;  // after EOR
  virtual bool EndOfPageData() = 0;      // RTC, the third RCP or an over-long line
  virtual bool PageGood() = 0;           // the quality rule of a page without ECM
  virtual void ResetLineState() = 0;     // MPS: the next page continues the document
  virtual void PageBreakDue() = 0;       // the next page's SFF page header is due
  virtual void EndDocument() = 0;        // the SFF document end, once
  // We were polled: the sending side takes the call over, negotiating at once with `dtc` (absent:
  // the remote answered our listening with its answer tone, and its DIS is awaited).
  virtual void TurnToTransmitter(const T30Capabilities* dtc) = 0;
  virtual void Connected() = 0;  // the fax phase is reached (Cip_FaxConnected)
  virtual void Finished() = 0;   // closes the channel and reports the end (Cip_FaxEnded)
};

enum class T30ReceiveState : std::uint8_t {
  kListen,
  kAnswerDelay,
  kAnswerTone,
  kAnswerSent,
  kWaitForCommand,
  kCommand,
  kSendCrp,
  kReceiveTcf,
  kFttSent,
  kResponseSent,
  kReceivePage,
  kPageEnd,
  kRtnSent,
  kEomAnswered,
  kBusy,
  kEopAnswered,
  kEnding,
  kFinished,
};

const char* StateName(T30ReceiveState state);

class T30Receiver : private T30Link {
 public:
  T30Receiver(ModemChannel& channel, FaxParameters& params, T30ReceivePorts& ports);

  // Runs one event: kSessionStart, kSessionClose or a tick (kSessionTick).
  void Session(int event);
  // This side polls: CIG and DTC are queued and the machine waits for the remote's command.
  void StartPolling();
  // The modems' end of the call (6 s without signal).
  void EndCall(int reason) { EndWith(reason); }
  T30ReceiveState State() const { return state_; }

 private:
  using Handler = void (T30Receiver::*)(int event);

  void SetState(T30ReceiveState state);
  // A response, remembered with the state it leads to, so that a repeated command gets it again.
  void Respond(const T30Frame& frame, T30ReceiveState next);
  void RespondAgain();
  void SendAnswer();
  void SetUpRate(std::uint8_t rate_field);
  void CountPage();
  void EndWith(int reason);
  void Finish();

  // Commands.
  void OnCommand(Fcf fcf, const ReceivedFrame& frame);
  void OnDcs(const ReceivedFrame& frame);
  void OnPostPage(Fcf fcf);
  void OnPps(const ReceivedFrame& frame);
  void OnEor(const ReceivedFrame& frame);
  void EcmResponse();
  void AfterEom();

  // States.
  void Listen(int event);
  void AnswerDelay(int event);
  void AnswerTone(int event);
  void AnswerSent(int event);
  void WaitForCommand(int event);
  void Command(int event);
  void SendCrp(int event);
  void ReceiveTcf(int event);
  void FttSent(int event);
  void ResponseSent(int event);
  void ReceivePage(int event);
  void PageEnd(int event);
  void RtnSent(int event);
  void EomAnswered(int event);
  void Busy(int event);
  void EopAnswered(int event);
  void Ending(int event);
  void Finished(int event);

  T30ReceivePorts& ports_;
  T30ReceiveState state_ = T30ReceiveState::kFinished;
  ReceiveRate rate_ = ReceiveRateFor(8, false);
  bool done_ = false;
  bool connected_ = false;
  bool eom_ = false;
  bool eor_ = false;
  bool ppr_pending_ = false;
  bool listening_ = false;        // V.21 reception started in the current waiting state
  bool document_open_ = false;    // MPS or EOM answered, EOP not yet
  bool count_at_next_page_ = false;
  bool answered_ = false;         // the last post-page command was answered, no page since
  Fcf last_post_page_ = Fcf::kUnknown;
  std::uint8_t pps_command_ = 0xFF;  // the stored PPS command; 0xFF: none
  PostPageCommand last_block_;       // the last block answered with MCF
  bool have_last_block_ = false;
  T30Frame last_response_;
  T30ReceiveState after_response_ = T30ReceiveState::kResponseSent;
};

}  // namespace fax
