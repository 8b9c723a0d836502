// ITU-T T.30 procedure of the station that sends pages: calling tone, the remote's DIS, DCS with
// a training check, the pages with or without error correction mode, the post-page exchange and
// the disconnect. One state function runs per tick of the CIP core; the protocol timers count
// samples of the channel.
#pragma once

#include <cstdint>

#include "drivers/cip/fax/fax_parameters.h"
#include "drivers/cip/fax/modem_control.h"
#include "drivers/cip/fax/t30_frames.h"
#include "drivers/cip/fax/t30_link.h"
#include "drivers/cip/fax/t30_rates.h"
#include "drivers/cip/fax/t30_timers.h"

namespace fax {

// Session events besides the timer events.
inline constexpr int kSessionTick = 0;
inline constexpr int kSessionStart = 0x4700;
inline constexpr int kSessionClose = 0x4701;
inline constexpr int kPageContinue = 0x4706;  // the page pump's next ECM block
inline constexpr int kPageResend = 0x4705;    // the page pump's resend of a PPR's frames

// What the sending machine needs of its channel besides the modems: the page source and pump and
// the CIP core's callbacks.
class T30TransmitPorts {
 public:
  virtual ~T30TransmitPorts() = default;
  // The page source's opening read: 0 when done, 1 to be called again.
  virtual int OpenDocument(int event) = 0;
  // The document turned out to be a JPEG stream.
  virtual bool DocumentIsJpeg() = 0;
  // Starts a page at the rate in use; minimum bits per line (plain pages) and the ECM flag prefix.
  virtual void StartPage(unsigned min_line_bits, unsigned flag_prefix) = 0;
  // The pump, each tick: 0 once the page or block is handed to the modem, 99 busy, -1 waiting.
  virtual int PumpPage(int event, const std::uint8_t* ppr_list) = 0;
  // The ECM block just sent: its counters and whether it ends the page.
  virtual BlockCounters Block() = 0;
  virtual bool BlockEndsPage() = 0;
  // The source has read the document's last page.
  virtual bool DocumentEnded() = 0;
  // The remote has a document for us (our poll request met its DIS): the receiving side takes
  // the call over with CIG and DTC.
  virtual void TurnToReceiver() = 0;
  virtual void ClosePump() = 0;
  virtual void Connected() = 0;  // the fax phase is reached (Cip_FaxConnected)
  virtual void Finished() = 0;   // closes the channel and reports the end (Cip_FaxEnded)
};

enum class T30TransmitState : std::uint8_t {
  kCallingTone,
  kWaitForDis,
  kWaitForFinalFrame,
  kWaitForSilence,
  kOpenDocument,
  kSendDcs,
  kDcsSent,
  kTrainingDelay,
  kTrainingSent,
  kWaitForCfr,
  kSendingPage,
  kCommandSent,
  kWaitForResponse,
  kEomSent,
  kWaitForEomResponse,
  kWaitForDisAfterInterrupt,
  kCtcSent,
  kWaitForCtr,
  kEnding,
  kFinished,
};

const char* StateName(T30TransmitState state);

class T30Transmitter : private T30Link {
 public:
  T30Transmitter(ModemChannel& channel, FaxParameters& params, T30TransmitPorts& ports, LocalModems modems);

  // Runs one event: kSessionStart, kSessionClose or a tick (kSessionTick).
  void Session(int event);
  // The polling turnaround: the receiving side was polled with the remote's DTC, read into the
  // parameters and `dtc`; this side negotiates at once and sends its document.
  void StartPolled(const T30Capabilities& dtc);
  // The other turnaround: the remote answered our listening with its answer tone; its DIS is
  // awaited.
  void StartPolledAwaitingDis();
  // The page pump's end of the call (application data ran out).
  void EndCall(int reason) { EndWith(reason); }
  T30TransmitState State() const { return state_; }
  int RateIndex() const { return rate_index_; }

 private:
  using Handler = void (T30Transmitter::*)(int event);

  void SetState(T30TransmitState state);
  // Frames.
  bool NextGoodFrame(ReceivedFrame& frame);
  void SendCommand(const T30Frame& frame);  // remembered for a repeat
  bool ReadDis(const ReceivedFrame& frame);

  // Steps shared by the states.
  void ResetForTurnaround();
  void StartCalling();
  void ChooseRate();
  void ApplyRate();
  void StartDcs(bool after_timeout);
  void StartPageModem();
  void NextPage();
  void SendPostPageCommand();
  std::uint8_t PageCommand();
  void CountPage();
  void EndWith(int reason);
  void Finish();

  // States.
  void CallingTone(int event);
  void WaitForDis(int event);
  void WaitForFinalFrame(int event);
  void WaitForSilence(int event);
  void RepeatCommand(int reason);
  void OpenDocument(int event);
  void SendDcs(int event);
  void DcsSent(int event);
  void TrainingDelay(int event);
  void TrainingSent(int event);
  void WaitForCfr(int event);
  void SendingPage(int event);
  void CommandSent(int event);
  void WaitForResponse(int event);
  void EomSent(int event);
  void WaitForEomResponse(int event);
  void WaitForDisAfterInterrupt(int event);
  void CtcSent(int event);
  void WaitForCtr(int event);
  void Ending(int event);
  void Finished(int event);

  // The post-page response states: one answer, by FCF.
  void PostPageResponse(Fcf fcf, const ReceivedFrame& frame, bool after_eom);
  bool IsEcho(Fcf fcf) const { return fcf == Fcf::kMps || fcf == Fcf::kEom || fcf == Fcf::kEop; }

  T30TransmitPorts& ports_;
  LocalModems modems_;
  T30TransmitState state_ = T30TransmitState::kFinished;
  T30Capabilities dis_;
  int rate_index_ = 7;
  RateSetting setting_ = RateSettingFor(9600);
  DcsChoice dcs_;
  unsigned min_line_bits_ = 0;
  int retries_ = 0;
  int pprs_ = 0;
  bool document_end_ = false;
  bool done_ = false;
  bool connected_ = false;
  bool dcs_started_ = false;
  bool last_block_ = false;     // the ECM block just sent ends its page
  std::uint8_t post_page_ = 0;  // the post-page command of the page or block just sent
  int pump_event_ = kSessionTick;  // the event of the pump's next run
  T30Frame last_command_;
  std::uint8_t ppr_list_[32] = {};
};

}  // namespace fax
