#include "drivers/cip/fax/v27ter.h"

#include <gtest/gtest.h>
#include <spandsp.h>

#include <algorithm>
#include <vector>

#include "drivers/cip/fax/alaw.h"
#include "drivers/cip/fax/tests/line_model.h"
#include "drivers/cip/fax/tests/modem_harness.h"
#include "drivers/cip/fax/tests/spandsp_modems.h"

namespace fax::testing {
namespace {

SpandspBits SpandspReceiveV27ter(int rate, const std::vector<std::uint8_t>& line) {
  SpandspBits result;
  RunSpandsp(v27ter_rx_init(nullptr, rate, SpandspBits::PutBit, &result), v27ter_rx, v27ter_rx_free, line);
  return result;
}

class V27terRates : public ::testing::TestWithParam<int> {};

TEST_P(V27terRates, TrainingCheckDecodesInSpandsp) {
  ExpectTrainingCheckDecodes(V27ter_StartTransmitter, GetParam(), SpandspReceiveV27ter, 1000);
}

TEST_P(V27terRates, PageDataDecodesInSpandsp) {
  const auto data = RandomBytes(1500, static_cast<unsigned>(GetParam()));
  for (std::size_t block : {160u, 7u}) {
    ModemHarness harness;
    V27ter_StartTransmitter(harness.channel, GetParam(), ModemDirection::kTransmitData);
    std::size_t queued = harness.channel.data.Write(data.data(), data.size());
    std::vector<std::uint8_t> line;
    std::vector<std::uint8_t> piece(block);
    do {
      queued += harness.channel.data.Write(data.data() + queued, data.size() - queued);
      harness.channel.TransmitSamples(piece.data(), block);
      line.insert(line.end(), piece.begin(), piece.end());
    } while (!harness.channel.TransmitterIdle());
    const auto received = SpandspReceiveV27ter(GetParam(), line);
    ASSERT_TRUE(received.trained) << block;
    EXPECT_EQ(BitErrors(received.bits, BitsOf(data)), 0u) << block;
  }
}

// White noise on spandsp's signal: our receiver and spandsp's on the same samples. Both are
// error free down to 20 dB; below, ours stays ahead at 2400 bit/s and a little behind at 4800
// bit/s (at 16 dB about 2e-4 where spandsp has none).
TEST_P(V27terRates, NoiseSweepBesideSpandsp) {
  const auto data = RandomBytes(1000, 13);
  const auto sent = BitsOf(data);
  const auto clean = SpandspV27terPage(GetParam(), BitsOf(data));
  const double level = LevelDbm0(clean);
  for (double snr : {30.0, 24.0, 20.0, 16.0}) {
    LineModel line({.noise = true, .noise_dbm0 = level - snr, .noise_seed = 5});
    const auto [ours, spandsp] = ErrorsBesideSpandsp(
        V27ter_StartReceiver, GetParam(), line.PassOctets(clean), sent, level,
        [&](SpandspBits* bits) { return v27ter_rx_init(nullptr, GetParam(), SpandspBits::PutBit, bits); }, v27ter_rx,
        v27ter_rx_free, v27ter_rx_signal_cutoff);
    if (snr >= 20) {
      EXPECT_EQ(ours, 0u) << "SNR " << snr;
      EXPECT_EQ(spandsp, 0u) << "SNR " << snr;
    } else if (GetParam() == 2400) {
      EXPECT_LE(ours, spandsp) << "SNR " << snr;
    } else {
      EXPECT_LT(ours, sent.size() / 1000) << "SNR " << snr;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, V27terRates, ::testing::Values(2400, 4800));

// A constant output run is broken after 33 guarded bits, once.
TEST(V27terScrambler, GuardBreaksARunOnce) {
  V27terScrambler scrambler;
  scrambler.reg = 0;
  std::vector<int> out;
  for (int i = 0; i < 40; ++i) out.push_back(scrambler.Scramble(0));
  const auto first_one = std::find(out.begin(), out.end(), 1) - out.begin();
  EXPECT_EQ(first_one, 34);
  EXPECT_EQ(scrambler.rest, 33 - 6);
}

TEST(V27ter, PageTrainingEndsAfterTheOnesAndFreesTheTransmitter) {
  for (int rate : {2400, 4800}) {
    ModemHarness harness;
    V27ter_StartTransmitter(harness.channel, rate, ModemDirection::kTransmitData);
    EXPECT_EQ(harness.channel.status.Mode, 0);
    const auto line = harness.TransmitUntilIdle(160);
    // Silence, carrier, silence, then 50 + 1074 + 8 symbols (7, 6, 7 samples or 5 each).
    const std::size_t symbols = 50 + 1074 + 8;
    const std::size_t samples = rate == 2400 ? 1720 + symbols / 3 * 20 + 7 : 1800 + symbols * 5;
    EXPECT_GE(line.size(), samples) << rate;
    EXPECT_LT(line.size(), samples + 160) << rate;
  }
}

}  // namespace
}  // namespace fax::testing
