#include "drivers/cip/fax/dtmf.h"

#include <gtest/gtest.h>
#include <spandsp.h>

#include <string>
#include <vector>

#include "drivers/cip/fax/alaw.h"
#include "drivers/cip/fax/tests/line_model.h"
#include "drivers/cip/fax/tests/modem_harness.h"
#include "drivers/cip/fax/v21.h"

namespace {
std::string g_reported[fax::kDtmfChannels];
}  // namespace

void Cip_DtmfReceived(int channel, char digit) { g_reported[channel] += digit; }

namespace fax::testing {
namespace {

class Dtmf : public ::testing::Test {
 protected:
  void SetUp() override {
    Dtmf_Init();
    for (auto& reported : g_reported) reported.clear();
    Dtmf_Start(0, 128, 128, 1);
    Dtmf_SetListen(0, true);
  }

  // Everything the generator has for channel 0, in buffers of 128.
  static std::vector<std::uint8_t> GenerateAll() {
    std::vector<std::uint8_t> line;
    std::uint8_t buffer[128];
    while (std::size_t count = Dtmf_Generate(0, buffer, sizeof buffer)) line.insert(line.end(), buffer, buffer + count);
    return line;
  }

  static void Detect(const std::vector<std::uint8_t>& line, std::size_t block = 128) {
    for (std::size_t offset = 0; offset + block <= line.size(); offset += block) Dtmf_Detect(0, line.data() + offset, block);
  }
};

std::string SpandspDecode(const std::vector<std::uint8_t>& line) {
  std::string digits;
  auto callback = [](void* user, const char* received, int length) { static_cast<std::string*>(user)->append(received, static_cast<std::size_t>(length)); };
  dtmf_rx_state_t* rx = dtmf_rx_init(nullptr, callback, &digits);
  auto samples = OctetsToSpandsp(line);
  samples.resize(samples.size() + 800, 0);
  dtmf_rx(rx, samples.data(), static_cast<int>(samples.size()));
  dtmf_rx_free(rx);
  return digits;
}

struct SpandspDigits {
  std::string digits;
  int level = -10;  // dBm0 of the low tone
  int twist = 0;    // dB the high tone is above the low one
  int on_ms = 50;
  int off_ms = 55;
};

std::vector<std::uint8_t> SpandspSend(const SpandspDigits& request) {
  dtmf_tx_state_t* tx = dtmf_tx_init(nullptr);
  dtmf_tx_set_level(tx, request.level, request.twist);
  dtmf_tx_set_timing(tx, request.on_ms, request.off_ms);
  dtmf_tx_put(tx, request.digits.c_str(), static_cast<int>(request.digits.size()));
  std::vector<std::int16_t> samples;
  std::int16_t piece[160];
  while (int count = dtmf_tx(tx, piece, 160)) samples.insert(samples.end(), piece, piece + count);
  samples.resize(samples.size() + 800, 0);
  dtmf_tx_free(tx);
  return SpandspToOctets(samples);
}

constexpr char kAllDigits[] = "123A456B789C*0#D";

TEST_F(Dtmf, OurDigitsDecodeInSpandsp) {
  ASSERT_EQ(Dtmf_SendDigits(0, 0, 0, kAllDigits, 16), 0);
  const auto line = GenerateAll();
  EXPECT_EQ(line.size(), 16u * 640u);  // 40 ms tone and 40 ms gap each
  EXPECT_EQ(SpandspDecode(line), kAllDigits);
  for (std::size_t digit = 0; digit < 16; ++digit) {
    for (std::size_t i = 320; i < 640; ++i) ASSERT_EQ(line[digit * 640 + i], kIdleOctet);
  }
}

TEST_F(Dtmf, OurDigitsLoopBack) {
  ASSERT_EQ(Dtmf_SendDigits(0, 0, 0, kAllDigits, 16), 0);
  Detect(GenerateAll());
  EXPECT_EQ(g_reported[0], kAllDigits);
}

struct LevelCase {
  int level;
  int twist;
  int on_ms;
  int off_ms;
};

class DtmfFromSpandsp : public Dtmf, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(DtmfFromSpandsp, EachDigitOnce) {
  const auto& c = GetParam();
  Detect(SpandspSend({kAllDigits, c.level, c.twist, c.on_ms, c.off_ms}));
  EXPECT_EQ(g_reported[0], kAllDigits);
}

INSTANTIATE_TEST_SUITE_P(LevelTwistTiming, DtmfFromSpandsp,
                         ::testing::Values(LevelCase{-10, 0, 50, 55}, LevelCase{-3, 0, 50, 55}, LevelCase{-25, 0, 50, 55},
                                           LevelCase{-10, 4, 50, 55}, LevelCase{-10, -4, 50, 55},
                                           LevelCase{-10, 0, 40, 40}, LevelCase{-10, 0, 300, 100}));

TEST_F(Dtmf, SameDigitAgainAfterAPause) {
  Detect(SpandspSend({"555", -10, 0, 60, 40}));
  EXPECT_EQ(g_reported[0], "555");
}

// spandsp's tone generator a little off the nominal frequencies: 1.5 % is a digit, 3.5 % is not.
std::vector<std::uint8_t> TwoTones(double low, double high) {
  tone_gen_descriptor_t* descriptor = tone_gen_descriptor_init(nullptr, static_cast<int>(low), -10, static_cast<int>(high), -10, 100, 100, 0, 0, 0);
  tone_gen_state_t* generator = tone_gen_init(nullptr, descriptor);
  std::vector<std::int16_t> samples(1600);
  tone_gen(generator, samples.data(), static_cast<int>(samples.size()));
  tone_gen_free(generator);
  tone_gen_descriptor_free(descriptor);
  return SpandspToOctets(samples);
}

TEST_F(Dtmf, FrequencyTolerance) {
  for (auto [offset, expected] : {std::pair<double, const char*>{-0.015, "5"}, {0.015, "5"}, {-0.035, ""}, {0.035, ""}}) {
    Dtmf_Start(0, 128, 128, 1);
    Dtmf_SetListen(0, true);
    g_reported[0].clear();
    Detect(TwoTones(770 * (1 + offset), 1336 * (1 + offset)));
    EXPECT_EQ(g_reported[0], expected) << offset;
  }
}

TEST_F(Dtmf, CallingToneAtTheSecondBurst) {
  modem_connect_tones_tx_state_t* tx = modem_connect_tones_tx_init(nullptr, MODEM_CONNECT_TONES_FAX_CNG);
  std::vector<std::int16_t> samples(8000 * 5);
  modem_connect_tones_tx(tx, samples.data(), static_cast<int>(samples.size()));
  modem_connect_tones_tx_free(tx);
  const auto line = SpandspToOctets(samples);
  const std::size_t first_bursts = 8000 * 3;  // the first burst and most of the pause
  Detect(std::vector<std::uint8_t>(line.begin(), line.begin() + first_bursts));
  EXPECT_EQ(g_reported[0], "");
  Detect(std::vector<std::uint8_t>(line.begin() + first_bursts, line.end()));
  EXPECT_EQ(g_reported[0], "X");
}

// Talk-off: a V.21 transmission of frames gives no more digits than spandsp hears in it.
TEST_F(Dtmf, V21IsNoDigit) {
  ModemHarness sender;
  V21_Start(sender.channel, ModemDirection::kTransmitData, ReceiveMode::kNone, true);
  std::uint8_t fif[40];
  for (std::size_t i = 0; i < sizeof fif; ++i) fif[i] = static_cast<std::uint8_t>(i * 37 + 11);
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(QueueFrame(sender.channel, i == 5, fif, sizeof fif));
  const auto line = sender.TransmitUntilIdle(160);
  Detect(line);
  EXPECT_LE(g_reported[0].size(), SpandspDecode(line).size());
  EXPECT_EQ(g_reported[0], "");
}

TEST_F(Dtmf, HighSpeedModemsAreNoDigits) {
  for (const auto& [start, rate] : kHighSpeedTransmitters) {
    g_reported[0].clear();
    const auto line = TrainingCheckSignal(start, rate);
    Detect(line);
    EXPECT_LE(g_reported[0].size(), SpandspDecode(line).size()) << rate;
    EXPECT_EQ(g_reported[0], "") << rate;
  }
}

TEST_F(Dtmf, PartialBlocksAndDeafChannelsHearNothing) {
  const auto line = SpandspSend({"1"});
  Detect(line, 24);
  EXPECT_EQ(g_reported[0], "");
  Dtmf_SetListen(0, false);
  Detect(line);
  EXPECT_EQ(g_reported[0], "");
  Dtmf_Detect(2, line.data(), 128);  // no such channel
}

TEST_F(Dtmf, SendRequestsAreCheckedWhole) {
  EXPECT_EQ(Dtmf_SendDigits(0, 0, 0, "12E", 3), 1);
  EXPECT_EQ(Dtmf_SendDigits(0, 0, 0, "1a", 2), 1);
  EXPECT_EQ(Dtmf_SendDigits(0, 0, 0, "", 0), 1);
  std::uint8_t buffer[128];
  EXPECT_EQ(Dtmf_Generate(0, buffer, sizeof buffer), 0u);  // nothing was queued
  const std::string many(255, '7');
  EXPECT_EQ(Dtmf_SendDigits(0, 1, 1, many.c_str(), many.size()), 0);
  EXPECT_EQ(Dtmf_SendDigits(0, 1, 1, "7", 1), 1);  // the ring is full
  EXPECT_EQ(Dtmf_SendDigits(1, 1, 1, "7", 1), 0);  // the other channel has its own
}

TEST_F(Dtmf, ToneAndGapLengths) {
  ASSERT_EQ(Dtmf_SendDigits(0, 100, 20, "9", 1), 0);
  const auto line = GenerateAll();
  EXPECT_EQ(line.size(), 960u);
  EXPECT_NE(line[799], kIdleOctet);
}

}  // namespace
}  // namespace fax::testing
