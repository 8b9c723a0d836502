#include "drivers/cip/fax/v21.h"

#include <gtest/gtest.h>
#include <spandsp.h>

#include <algorithm>
#include <vector>

#include "drivers/cip/fax/alaw.h"
#include "drivers/cip/fax/tests/line_model.h"
#include "drivers/cip/fax/tests/modem_harness.h"

namespace fax::testing {
namespace {

struct SpandspFrame {
  std::vector<std::uint8_t> octets;  // most significant bit first, without the FCS
  bool ok;
};

// spandsp's V.21 channel 2 demodulator and HDLC receiver on our line signal.
std::vector<SpandspFrame> SpandspReceiveV21(const std::vector<std::uint8_t>& line) {
  std::vector<SpandspFrame> frames;
  auto handler = [](void* user, const std::uint8_t* packet, int length, int ok) {
    if (length <= 0) return;  // status reports
    SpandspFrame frame{{}, ok != 0};
    for (int i = 0; i < length; ++i) frame.octets.push_back(bit_reverse8(packet[i]));
    static_cast<std::vector<SpandspFrame>*>(user)->push_back(frame);
  };
  hdlc_rx_state_t* hdlc = hdlc_rx_init(nullptr, 0, 1, 5, handler, &frames);
  fsk_rx_state_t* fsk = fsk_rx_init(nullptr, &preset_fsk_specs[FSK_V21CH2], FSK_FRAME_MODE_SYNC,
                                    reinterpret_cast<put_bit_func_t>(hdlc_rx_put_bit), hdlc);
  auto samples = OctetsToSpandsp(line);
  samples.resize(samples.size() + 800, 0);  // the carrier drops at the end
  fsk_rx(fsk, samples.data(), static_cast<int>(samples.size()));
  fsk_rx_free(fsk);
  hdlc_rx_free(hdlc);
  return frames;
}

// A spandsp V.21 transmission: `preamble` flags, then the frames (ours: address, control, FCF,
// FIF; spandsp adds the FCS), `gap` flags between frames, then silence.
struct SpandspBurst {
  int preamble = 40;
  int gap = 1;
  std::vector<std::vector<std::uint8_t>> frames;
  int corrupt = -1;   // index of a frame sent with a broken FCS
  int trailing = 4;   // flag octets after the last frame before the carrier drops
};

std::vector<std::uint8_t> SpandspSendV21(const SpandspBurst& burst) {
  struct Source {
    hdlc_tx_state_t* hdlc;
    const SpandspBurst* burst;
    std::size_t next = 0;
    int trailing_bits = -1;  // counts down after the queue ran empty
  } source{nullptr, &burst};
  auto underflow = [](void* user) {
    auto* s = static_cast<Source*>(user);
    if (s->next < s->burst->frames.size()) {
      std::vector<std::uint8_t> reversed;
      for (auto octet : s->burst->frames[s->next]) reversed.push_back(bit_reverse8(octet));
      hdlc_tx_frame(s->hdlc, reversed.data(), reversed.size());
      if (static_cast<int>(s->next) == s->burst->corrupt) hdlc_tx_corrupt_frame(s->hdlc);
      ++s->next;
    } else if (s->trailing_bits < 0) {
      s->trailing_bits = 8 * s->burst->trailing + 16;  // the closing flag and the FCS still go out
    }
  };
  source.hdlc = hdlc_tx_init(nullptr, 0, burst.gap, 0, underflow, &source);
  hdlc_tx_flags(source.hdlc, burst.preamble);
  auto get_bit = [](void* user) {
    auto* s = static_cast<Source*>(user);
    if (s->trailing_bits > 0) --s->trailing_bits;
    return hdlc_tx_get_bit(s->hdlc);
  };
  fsk_tx_state_t* fsk = fsk_tx_init(nullptr, &preset_fsk_specs[FSK_V21CH2], get_bit, &source);
  std::vector<std::int16_t> samples(800, 0);
  std::int16_t piece[80];
  while (source.trailing_bits != 0) {
    fsk_tx(fsk, piece, 80);
    samples.insert(samples.end(), piece, piece + 80);
  }
  samples.resize(samples.size() + 1600, 0);
  fsk_tx_free(fsk);
  hdlc_tx_free(source.hdlc);
  return SpandspToOctets(samples);
}

std::vector<ReceivedFrame> Drain(ModemChannel& channel) {
  std::vector<ReceivedFrame> frames;
  ReceivedFrame frame;
  while (NextReceivedFrame(channel, frame)) frames.push_back(frame);
  return frames;
}

const std::vector<std::uint8_t> kDis{0xFF, 0xC8, 0x80, 0x00, 0x46, 0x1F};
const std::vector<std::uint8_t> kCsi{0xFF, 0xC0, 0x02, 0x04, 0x4C, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04,
                                     0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04};

// A V.21 transmitter started with a CSI and a final DIS queued.
void StartCsiAndDis(ModemChannel& channel) {
  V21_Start(channel, ModemDirection::kTransmitData, ReceiveMode::kNone, true);
  ASSERT_TRUE(QueueFrame(channel, false, kCsi.data() + 2, kCsi.size() - 2));
  ASSERT_TRUE(QueueFrame(channel, true, kDis.data() + 2, kDis.size() - 2));
}

std::vector<std::uint8_t> Payload(const std::vector<std::uint8_t>& frame) { return {frame.begin() + 2, frame.end()}; }

TEST(V21, OurFramesDecodeInSpandsp) {
  ModemHarness harness;
  StartCsiAndDis(harness.channel);
  EXPECT_EQ(harness.channel.status.TxBusy, 1);
  const auto line = harness.TransmitUntilIdle(160);
  ASSERT_TRUE(harness.channel.TransmitterIdle());
  EXPECT_TRUE(std::all_of(line.begin(), line.begin() + 600, [](auto o) { return o == kIdleOctet; }));
  EXPECT_NE(line[601], kIdleOctet);

  const auto frames = SpandspReceiveV21(line);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_TRUE(frames[0].ok);
  EXPECT_TRUE(frames[1].ok);
  EXPECT_EQ(frames[0].octets, kCsi);
  EXPECT_EQ(frames[1].octets, kDis);
}

// 75 ms of silence, 35 flags, the stuffed frame and two closing flags, 80 samples per 3 bits.
TEST(V21, ThreeBitsTakeEightySamples) {
  ModemHarness harness;
  V21_Start(harness.channel, ModemDirection::kTransmitData, ReceiveMode::kNone, true);
  const std::uint8_t fcf = 0x80;
  ASSERT_TRUE(QueueFrame(harness.channel, true, &fcf, 1));
  auto line = harness.TransmitUntilIdle(1);
  // Stuffing: the address's eight ones gain one 0, the FCS's runs as many as they hold.
  const std::uint8_t frame[] = {0xFF, 0xC8, 0x80};
  const std::uint16_t fcs = FrameCheck(frame, 3);
  std::vector<int> bits;
  for (auto octet : {frame[0], frame[1], frame[2], static_cast<std::uint8_t>(fcs >> 8), static_cast<std::uint8_t>(fcs)}) {
    for (int b = 7; b >= 0; --b) bits.push_back((octet >> b) & 1);
  }
  int stuffed = 0;
  int ones = 0;
  for (int bit : bits) {
    ones = bit ? ones + 1 : 0;
    if (ones == 5) {
      ++stuffed;
      ones = 0;
    }
  }
  const std::size_t total_bits = (35 + 2) * 8 + bits.size() + static_cast<std::size_t>(stuffed);
  const std::size_t samples = total_bits / 3 * 80 + (total_bits % 3 == 0 ? 0 : total_bits % 3 == 1 ? 26 : 53);
  EXPECT_EQ(line.size(), 600 + samples);
}

struct BurstCase {
  const char* name;
  SpandspBurst burst;
  std::vector<std::vector<std::uint8_t>> expected;  // address and control, FCF, FIF
  std::vector<bool> bad;
};

class V21FromSpandsp : public ::testing::TestWithParam<BurstCase> {};

TEST_P(V21FromSpandsp, FramesArrive) {
  const auto& c = GetParam();
  const auto line = SpandspSendV21(c.burst);
  for (std::size_t split : {160u, 7u}) {
    ModemHarness harness;
    V21_Start(harness.channel, ModemDirection::kReceive, ReceiveMode::kNone);
    harness.Receive(line, split);
    const auto frames = Drain(harness.channel);
    ASSERT_EQ(frames.size(), c.expected.size()) << "split " << split;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(frames[i].Bad(), c.bad[i]) << "frame " << i;
      EXPECT_EQ(frames[i].control, c.expected[i][1]) << "frame " << i;
      if (!c.bad[i]) {
        EXPECT_EQ(std::vector<std::uint8_t>(frames[i].octets, frames[i].octets + frames[i].count), Payload(c.expected[i]));
      }
    }
    EXPECT_EQ(harness.channel.status.CarrierPresent, 0);
  }
}

std::vector<std::uint8_t> LongFrame(std::size_t octets) {
  std::vector<std::uint8_t> frame{0xFF, 0xC8, 0x5F};
  while (frame.size() < octets) frame.push_back(static_cast<std::uint8_t>(frame.size() * 13));
  return frame;
}

INSTANTIATE_TEST_SUITE_P(
    Bursts, V21FromSpandsp,
    ::testing::Values(BurstCase{"Preamble20", {.preamble = 20, .frames = {kDis}}, {kDis}, {false}},
                      BurstCase{"Preamble21", {.preamble = 21, .frames = {kDis}}, {kDis}, {false}},
                      BurstCase{"Preamble19", {.preamble = 19, .frames = {kDis}}, {}, {}},
                      BurstCase{"Preamble10ThenTen", {.preamble = 10, .gap = 10, .frames = {kCsi, kDis}}, {kDis}, {false}},
                      BurstCase{"NonFinalThenFinal", {.frames = {kCsi, kCsi, kDis}}, {kCsi, kCsi, kDis}, {false, false, false}},
                      BurstCase{"CorruptTaintsTheRest", {.frames = {kCsi, kCsi, kDis}, .corrupt = 1}, {kCsi, kCsi, kDis}, {false, true, true}},
                      BurstCase{"Longest", {.frames = {LongFrame(98)}}, {LongFrame(98)}, {false}},
                      BurstCase{"TooLong", {.frames = {LongFrame(99)}}, {LongFrame(99)}, {true}},
                      BurstCase{"FinalAtCarrierLoss", {.frames = {kDis}, .trailing = 0}, {kDis}, {false}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(V21, LoopbackInAnySplit) {
  ModemHarness sender;
  StartCsiAndDis(sender.channel);
  auto line = sender.TransmitUntilIdle(160);
  line.resize(line.size() + 400, kIdleOctet);
  for (std::size_t split : {1u, 32u, 160u, 1024u}) {
    ModemHarness receiver;
    V21_Start(receiver.channel, ModemDirection::kReceive, ReceiveMode::kPageData);
    receiver.Receive(line, split);
    const auto frames = Drain(receiver.channel);
    ASSERT_EQ(frames.size(), 2u) << split;
    EXPECT_FALSE(frames[0].Bad());
    EXPECT_FALSE(frames[1].Bad());
    EXPECT_EQ(std::vector<std::uint8_t>(frames[1].octets, frames[1].octets + frames[1].count), Payload(kDis));
  }
}

// Our signal through white noise into our receiver and spandsp's: ours loses no more frames.
TEST(V21, NoiseSweepBesideSpandsp) {
  ModemHarness sender;
  V21_Start(sender.channel, ModemDirection::kTransmitData, ReceiveMode::kNone, true);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(QueueFrame(sender.channel, false, kCsi.data() + 2, kCsi.size() - 2));
  ASSERT_TRUE(QueueFrame(sender.channel, true, kDis.data() + 2, kDis.size() - 2));
  auto clean = sender.TransmitUntilIdle(160);
  const double level = LevelDbm0(std::vector<std::uint8_t>(clean.begin() + 600, clean.end() - 200));
  // Noise keeps the carrier up: the final frame comes out after its 100 bits.
  clean.resize(clean.size() + 4000, kIdleOctet);
  for (double snr : {30.0, 20.0, 14.0, 10.0}) {
    LineModel line({.noise = true, .noise_dbm0 = level - snr, .noise_seed = 11});
    const auto noisy = line.PassOctets(clean);
    ModemHarness receiver;
    V21_Start(receiver.channel, ModemDirection::kReceive, ReceiveMode::kNone);
    receiver.Receive(noisy, 160);
    int ours = 0;
    for (const auto& frame : Drain(receiver.channel)) ours += !frame.Bad();
    int theirs = 0;
    for (const auto& frame : SpandspReceiveV21(noisy)) theirs += frame.ok;
    EXPECT_GE(ours, theirs) << "SNR " << snr;
    if (snr >= 14) {
      EXPECT_EQ(ours, 5) << "SNR " << snr;
    }
  }
}

// The transmitted samples do not depend on the channel layer's block size, and the ring never
// holds more than the mark and one bit's samples.
TEST(V21, TransmitBytesIndependentOfTheBlockSize) {
  std::vector<std::uint8_t> first;
  for (std::size_t block : {1u, 7u, 160u, 1024u}) {
    ModemHarness harness;
    StartCsiAndDis(harness.channel);
    std::vector<std::uint8_t> line;
    std::vector<std::uint8_t> piece(block);
    do {
      harness.channel.TransmitSamples(piece.data(), block);
      // The start's 75 ms of silence, then at most the mark and one bit.
      ASSERT_LE(harness.channel.samples.Count(), std::max<std::size_t>(600, harness.channel.mark + 27));
      line.insert(line.end(), piece.begin(), piece.end());
    } while (!harness.channel.TransmitterIdle());
    while (line.back() == kIdleOctet) line.pop_back();
    if (first.empty()) first = line;
    EXPECT_EQ(line, first) << block;
  }
}

TEST(V21, FinalFrameWaitsAHundredBits) {
  ModemHarness sender;
  StartCsiAndDis(sender.channel);
  auto line = sender.TransmitUntilIdle(160);
  while (line.back() == kIdleOctet) line.pop_back();
  ModemHarness receiver;
  V21_Start(receiver.channel, ModemDirection::kReceive, ReceiveMode::kNone);
  // The line ends two flags after the final frame: only the first frame is out.
  receiver.Receive(line, 160);
  EXPECT_TRUE(V21Traffic(receiver.channel));
  ReceivedFrame frame;
  ASSERT_TRUE(NextReceivedFrame(receiver.channel, frame));
  EXPECT_EQ(frame.control, kControlNonFinal);
  EXPECT_FALSE(NextReceivedFrame(receiver.channel, frame));
  // The carrier drops (or 100 bits pass): the final frame follows.
  receiver.Receive(std::vector<std::uint8_t>(200, kIdleOctet), 160);
  ASSERT_TRUE(NextReceivedFrame(receiver.channel, frame));
  EXPECT_EQ(frame.control, kControlFinal);
}

TEST(V21, PreambleDetectorCountsFlags) {
  ModemHarness sender;
  V21_Start(sender.channel, ModemDirection::kTransmitData, ReceiveMode::kNone, true);
  ASSERT_TRUE(QueueFrame(sender.channel, true, kDis.data() + 2, kDis.size() - 2));
  const auto line = sender.TransmitUntilIdle(160);
  V21PreambleDetector detector;
  int most = 0;
  for (std::size_t i = 0; i < 600 + 20 * 8 * 80 / 3; ++i) most = std::max(most, detector.Next(AlawToLinear(line[i])));
  EXPECT_GT(most, 6);
  V21PreambleDetector quiet;
  for (int i = 0; i < 8000; ++i) EXPECT_EQ(quiet.Next(AlawToLinear(kIdleOctet)), 0);
}

// The high-speed receivers watch the detector with a threshold of 4: their own signals stay below.
TEST(V21, PreambleDetectorIgnoresHighSpeedSignals) {
  for (const auto& [start, rate] : kHighSpeedTransmitters) {
    V21PreambleDetector detector;
    int most = 0;
    for (auto octet : TrainingCheckSignal(start, rate)) most = std::max(most, detector.Next(AlawToLinear(octet)));
    EXPECT_LE(most, 4) << rate;
  }
}

TEST(V21, QueueRecordsAreWholeOrNothing) {
  ModemHarness harness;
  std::uint8_t fif[255] = {};
  int queued = 0;
  while (QueueFrame(harness.channel, false, fif, sizeof fif)) ++queued;
  EXPECT_EQ(queued, 7);  // 7 x 257 of 2047 bytes
  EXPECT_EQ(harness.channel.data.Count(), 7u * 257u);
  EXPECT_FALSE(QueueFrame(harness.channel, false, fif, 0));
}

}  // namespace
}  // namespace fax::testing
