// What the V.27ter and V.29 receivers share: page data and training checks from our transmitters
// and spandsp's, the same bits for any block split, the six-second silence abort, V.21 flags in
// place of a training or after it, and a sink that failed three times.
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "drivers/cip/fax/alaw.h"
#include "drivers/cip/fax/tests/modem_harness.h"
#include "drivers/cip/fax/tests/spandsp_modems.h"

namespace fax::testing {
namespace {

struct HighSpeedModem {
  const char* name;
  int rate;
  TransmitterStart transmitter;
  ReceiverStart receiver;
  std::vector<std::uint8_t> (*spandsp_page)(int rate, const std::vector<int>& bits);
  std::size_t cut_octets;  // our page's last octets: their symbols are cut short with the signal
  int check_notices;       // start-of-page notices at the end of a training check
  bool page_ends_training; // the training's end clears RxTraining before page data
};

void PrintTo(const HighSpeedModem& modem, std::ostream* out) { *out << modem.name; }

class HighSpeedReceivers : public ::testing::TestWithParam<HighSpeedModem> {
 protected:
  const HighSpeedModem& modem() const { return GetParam(); }
};

TEST_P(HighSpeedReceivers, OurPageDecodesInOurReceiver) {
  const auto data = RandomBytes(2000, 11);
  ReceiverHarness rx(modem().receiver, modem().rate, ReceiveMode::kPageData);
  rx.Receive(PageSignal(modem().transmitter, modem().rate, data), 160);
  EXPECT_EQ(rx.ports.pages, 1);
  EXPECT_EQ(rx.channel.status.RxTraining == 0, modem().page_ends_training);
  EXPECT_EQ(rx.channel.status.TrainingState == kTrainingFinished, modem().page_ends_training);
  EXPECT_EQ(BitErrors(rx.ports.Bits(), BitsOf({data.begin(), data.end() - static_cast<long>(modem().cut_octets)})), 0u);
}

TEST_P(HighSpeedReceivers, SpandspPageDecodesInOurReceiverInAnyBlockSize) {
  const auto data = RandomBytes(2000, 12);
  const auto line = modem().spandsp_page(modem().rate, BitsOf(data));
  EXPECT_EQ(BitErrors(BitsInAnySplit(modem().receiver, modem().rate, line), BitsOf(data)), 0u);
}

TEST_P(HighSpeedReceivers, TrainingChecksPass) {
  const std::vector<int> zeros(static_cast<std::size_t>(modem().rate) * 3 / 2, 0);  // 1.5 s
  for (bool ours : {true, false}) {
    ReceiverHarness rx(modem().receiver, modem().rate, ReceiveMode::kTrainingCheck);
    auto line = ours ? TrainingCheckSignal(modem().transmitter, modem().rate) : modem().spandsp_page(modem().rate, zeros);
    line.resize(line.size() + 160, kIdleOctet);  // the line after the signal
    rx.Receive(line, 160);
    EXPECT_EQ(rx.channel.status.TrainingOk, 1) << ours;
    EXPECT_EQ(rx.channel.status.RxTraining, 0) << ours;
    EXPECT_EQ(rx.channel.status.TrainingState, kTrainingFinished) << ours;
    EXPECT_EQ(rx.ports.pages, modem().check_notices) << ours;
  }
}

// Six seconds without signal end the call, not a sample earlier.
TEST_P(HighSpeedReceivers, SixSecondsOfSilenceEndTheCall) {
  ReceiverHarness rx(modem().receiver, modem().rate, ReceiveMode::kPageData);
  rx.Receive(std::vector<std::uint8_t>(47999, kIdleOctet), 1000);
  EXPECT_TRUE(rx.ports.end_reasons.empty());
  rx.Receive({kIdleOctet}, 1);
  EXPECT_EQ(rx.ports.end_reasons, std::vector<int>{kReasonNoSignal});
}

// V.21 flags in place of the training: the remote went back to the control channel. After a
// training they end the page.
TEST_P(HighSpeedReceivers, V21FlagsAreNoticed) {
  ModemHarness sender;
  V21_Start(sender.channel, ModemDirection::kTransmitData, ReceiveMode::kNone, true);
  const std::uint8_t dcn[] = {0xFB};
  ASSERT_TRUE(QueueFrame(sender.channel, true, dcn, sizeof dcn));
  const auto flags = sender.TransmitUntilIdle(160);
  {
    ReceiverHarness rx(modem().receiver, modem().rate, ReceiveMode::kPageData);
    rx.Receive(flags, 160);
    EXPECT_TRUE(rx.channel.v21_seen);
    EXPECT_FALSE(rx.channel.end_of_page_signal);
    EXPECT_EQ(rx.ports.pages, 0);
    EXPECT_EQ(rx.channel.status.RxTraining, 1);
  }
  ReceiverHarness rx(modem().receiver, modem().rate, ReceiveMode::kPageData);
  rx.Receive(TrainingCheckSignal(modem().transmitter, modem().rate), 160);  // its zeros as page data
  rx.Receive(flags, 160);
  EXPECT_FALSE(rx.channel.v21_seen);
  EXPECT_TRUE(rx.channel.end_of_page_signal);
}

// A sink that failed three times gets no more symbols; the training still ends.
TEST_P(HighSpeedReceivers, NoSymbolsAfterThreeSinkFailures) {
  for (int failures : {2, 3}) {
    ReceiverHarness rx(modem().receiver, modem().rate, ReceiveMode::kPageData);
    rx.channel.receive_failures = failures;
    rx.Receive(TrainingCheckSignal(modem().transmitter, modem().rate), 160);  // its zeros as page data
    EXPECT_EQ(rx.ports.pages, 1);
    EXPECT_EQ(rx.ports.symbols.empty(), failures == 3) << failures;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Modems, HighSpeedReceivers,
    ::testing::Values(HighSpeedModem{"V27ter_2400", 2400, V27ter_StartTransmitter, V27ter_StartReceiver, SpandspV27terPage, 1, 1, true},
                      HighSpeedModem{"V27ter_4800", 4800, V27ter_StartTransmitter, V27ter_StartReceiver, SpandspV27terPage, 1, 1, true},
                      HighSpeedModem{"V29_7200", 7200, V29_StartTransmitter, V29_StartReceiver, SpandspV29Page, 2, 0, true},
                      HighSpeedModem{"V29_9600", 9600, V29_StartTransmitter, V29_StartReceiver, SpandspV29Page, 2, 0, true},
                      HighSpeedModem{"V17_7200", 7200, V17_StartTransmitter, V17_StartReceiver, SpandspV17LongPage, 3, 0, false},
                      HighSpeedModem{"V17_9600", 9600, V17_StartTransmitter, V17_StartReceiver, SpandspV17LongPage, 4, 0, false}),
    [](const ::testing::TestParamInfo<HighSpeedModem>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fax::testing
