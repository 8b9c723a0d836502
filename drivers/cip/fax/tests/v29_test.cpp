#include "drivers/cip/fax/v29.h"

#include <gtest/gtest.h>
#include <spandsp.h>

#include <vector>

#include "drivers/cip/fax/alaw.h"
#include "drivers/cip/fax/tests/modem_harness.h"
#include "drivers/cip/fax/tests/spandsp_modems.h"

namespace fax::testing {
namespace {

SpandspBits SpandspReceiveV29(int rate, const std::vector<std::uint8_t>& line) {
  SpandspBits result;
  RunSpandsp(v29_rx_init(nullptr, rate, SpandspBits::PutBit, &result), v29_rx, v29_rx_free, line);
  return result;
}

class V29Rates : public ::testing::TestWithParam<int> {};

TEST_P(V29Rates, TrainingCheckDecodesInSpandsp) {
  ExpectTrainingCheckDecodes(V29_StartTransmitter, GetParam(), SpandspReceiveV29, 3000u * 3);
}

TEST_P(V29Rates, PageDataDecodesInSpandspForAnyBlockSize) {
  const auto data = RandomBytes(3000, static_cast<unsigned>(GetParam()));
  const std::vector<std::uint8_t> checked(data.begin(), data.end() - 2);  // the last symbol's pulse is cut short
  std::vector<std::uint8_t> first;
  for (std::size_t block : {160u, 7u, 1u, 1024u}) {
    auto line = PageSignal(V29_StartTransmitter, GetParam(), data, block);
    while (line.back() == kIdleOctet) line.pop_back();
    if (first.empty()) {
      first = line;
      const auto received = SpandspReceiveV29(GetParam(), line);
      ASSERT_TRUE(received.trained);
      EXPECT_EQ(BitErrors(received.bits, BitsOf(checked)), 0u);
    }
    EXPECT_EQ(line, first) << block;
  }
}

// Our 7200 bit/s page through line noise. Noise starts the receiver before the signal, the phase
// may lock late in the alternations (the training then ends with the conditioning pattern, before
// the page data), and the alternations come out of our wide pulse less than 135 degrees apart.
TEST(V29, OurNoisyPageDecodes) {
  const auto data = RandomBytes(18000, 1);
  const auto clean = PageSignal(V29_StartTransmitter, 7200, data);
  for (double snr : {30.0, 26.0, 22.0}) {
    LineModel line({.noise = true, .noise_dbm0 = LevelDbm0(clean) - snr, .noise_seed = 3});
    ReceiverHarness rx(V29_StartReceiver, 7200, ReceiveMode::kPageData);
    rx.Receive(line.PassOctets(clean), 160);
    EXPECT_EQ(rx.ports.pages, 1) << snr;
    EXPECT_EQ(BitErrors(rx.ports.Bits(), BitsOf({data.begin(), data.end() - 2})), 0u) << snr;
  }
}

// White noise and a frequency offset on spandsp's signal: our receiver and spandsp's on the
// same samples: ours is error free down to 22 dB and never behind spandsp's.
TEST_P(V29Rates, NoiseSweepBesideSpandsp) {
  const auto data = RandomBytes(2000, 23);
  const auto sent = BitsOf(data);
  const auto clean = SpandspV29Page(GetParam(), sent);
  const double level = LevelDbm0(clean);
  for (double offset : {0.0, 10.0}) {
    for (double snr : {30.0, 26.0, 22.0, 18.0}) {
      LineModel line({.noise = true, .noise_dbm0 = level - snr, .noise_seed = 5, .frequency_offset_hz = offset});
      const auto [ours, spandsp] = ErrorsBesideSpandsp(
          V29_StartReceiver, GetParam(), line.PassOctets(clean), sent, level,
          [&](SpandspBits* bits) { return v29_rx_init(nullptr, GetParam(), SpandspBits::PutBit, bits); }, v29_rx,
          v29_rx_free, v29_rx_signal_cutoff);
      EXPECT_LE(ours, spandsp) << "SNR " << snr << " offset " << offset;
      if (snr >= 22) {
        EXPECT_EQ(ours, 0u) << "SNR " << snr << " offset " << offset;
      }
    }
  }
}

TEST_P(V29Rates, TrainingCheckWithOnesFails) { ExpectTrainingCheckWithOnesFails(V29_StartReceiver, GetParam(), SpandspV29Page); }

INSTANTIATE_TEST_SUITE_P(Rates, V29Rates, ::testing::Values(7200, 9600));

}  // namespace
}  // namespace fax::testing
