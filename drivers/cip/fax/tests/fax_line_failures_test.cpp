// Calls that go wrong, through the engine's channels against spandsp: the remote hangs up, the
// training check or the page is damaged, ECM frames are lost once or four times, the receiver is
// not ready, an answer is lost on the line.
#include <gtest/gtest.h>

#include <algorithm>

#include "drivers/cip/fax/fax_bits.h"
#include "drivers/cip/fax/fax_context.h"
#include "drivers/cip/fax/tests/fax_line.h"
#include "drivers/cip/fax/tests/line_model.h"
#include "drivers/cip/fax/tests/sff_document.h"

namespace fax::testing {
namespace {

class FaxLineFailures : public ::testing::Test {
 protected:
  void SetUp() override {
    Fax_Init();
    ResetCore();
  }
  void TearDown() override { Fax_Init(); }

  // Our calling channel sends `pages` to an answering spandsp with `modems`.
  void StartOursToSpandsp(const std::vector<Page>& pages, bool ecm, int modems = SpandspSettings{}.modems) {
    OurSettings ours;
    ours.options = ecm ? kOptionNoMmr : kOptionNoEcm | kOptionNoMr;
    std::vector<SffPage> document;
    for (const Page& page : pages) document.push_back({page, false});
    ours.document = WriteSffDocument(document);
    ours_ = std::make_unique<OurEnd>(0, true, ours);
    SpandspSettings theirs;
    theirs.modems = modems;
    theirs.ecm = ecm;
    theirs.compressions = T30_SUPPORT_T4_1D_COMPRESSION;
    theirs.rx_file = folder_.path() / "in.tif";
    spandsp_ = std::make_unique<SpandspEnd>(false, theirs);
    line_ = std::make_unique<FaxLine>(*ours_, *spandsp_);
  }
  // spandsp calls with `modems` and sends `pages` to our answering channel.
  void StartSpandspToOurs(const std::vector<Page>& pages, bool ecm, int modems = SpandspSettings{}.modems) {
    SpandspSettings theirs;
    theirs.modems = modems;
    theirs.ecm = ecm;
    theirs.compressions = T30_SUPPORT_T4_1D_COMPRESSION;
    theirs.tx_file = folder_.path() / "out.tif";
    WriteTiff(theirs.tx_file, pages, false);
    spandsp_ = std::make_unique<SpandspEnd>(true, theirs);
    ours_ = std::make_unique<OurEnd>(1, false, OurSettings{});
    line_ = std::make_unique<FaxLine>(*spandsp_, *ours_);
  }
  // Frames of a kind heard on a direction of the line so far.
  static int Heard(const V21Tap& tap, const std::string& name) {
    return static_cast<int>(std::count(tap.frames.begin(), tap.frames.end(), name));
  }
  // The tick at which the count of `names` heard on `tap` last grew.
  std::function<int()> LastHeard(const V21Tap& tap, std::vector<std::string> names) {
    auto count = std::make_shared<int>(0);
    auto at = std::make_shared<int>(-1);
    return [this, &tap, names, count, at] {
      int now = 0;
      for (const auto& name : names) now += Heard(tap, name);
      if (now != *count) {
        *count = now;
        *at = line_->ticks;
      }
      return *at;
    };
  }
  std::vector<Page> SpandspPages() { return ReadTiffPages(folder_.path() / "in.tif"); }
  std::vector<Page> OurPages() { return SfftobmpPages(folder_.path(), ours_->core().received); }

  TempFolder folder_;
  std::unique_ptr<OurEnd> ours_;
  std::unique_ptr<SpandspEnd> spandsp_;
  std::unique_ptr<FaxLine> line_;
};

// Every 40th sample negated: the high-speed modems lose bits, V.21 gets through.
void Damage(Octets& line) {
  for (std::size_t i = 0; i < line.size(); i += 40) line[i] = SpandspToOctet(static_cast<std::int16_t>(-OctetToSpandsp(line[i])));
}

void Silence(Octets& line) { std::fill(line.begin(), line.end(), 0xAA); }

int CountFrames(const std::vector<std::string>& frames, const std::string& name) {
  return static_cast<int>(std::count(frames.begin(), frames.end(), name));
}

// Damage of page data starts this long after the frame that lets the page go: the page's training
// is spared (so that the receiver takes the page as a page), with the CIP core's blocks in flight.
constexpr int kAfterTraining = 150;  // ticks of 10 ms
// The training check's own training takes this long after its DCS.
constexpr int kAfterCheckTraining = 45;
// An answer is lost for this long after the command it answers was heard.
constexpr int kLostAnswer = 150;

// spandsp's modems without V.17 and with it, and the rate a call falls back to with them.
constexpr int kV29Modems = T30_SUPPORT_V27TER | T30_SUPPORT_V29;
constexpr int kV17Modems = kV29Modems | T30_SUPPORT_V17;
struct FallBack {
  int modems;
  unsigned rate;
};

void ExpectSamePages(const std::vector<Page>& received, const std::vector<Page>& sent) {
  ASSERT_EQ(received.size(), sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_TRUE(received[i].bits == sent[i].bits) << "page " << i;
}

// spandsp refuses the call in its phase B handler and sends DCN after our DCS: our call ends 0x15
// without a page.
TEST_F(FaxLineFailures, RemoteHangsUpAfterOurDcs) {
  StartOursToSpandsp({WhitePage(10)}, false);
  t30_set_phase_b_handler(spandsp_->t30(), [](t30_state_t*, void*, int) -> int { return T30_ERR_CALLDROPPED; },
                          nullptr);
  ASSERT_TRUE(line_->Run(120)) << line_->Log();
  EXPECT_EQ(ours_->reason, 0x15u) << line_->Log();
  EXPECT_EQ(ours_->ncpi.pages, 0u);
  EXPECT_EQ(ours_->core().connected, 1);
}

// Our first two training checks are damaged: spandsp answers FTT twice, we train again at the same
// rate and then at the next lower one, where the page goes through: 9600 -> 7200 (V.29), 14400
// (V.17) -> 9600 (V.29).
TEST_F(FaxLineFailures, DamagedTrainingCheckFallsBack) {
  const FallBack cases[] = {{kV29Modems, 7200}, {kV17Modems, 9600}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    ResetCore();
    const std::vector<Page> sent = {HalftonePage(30)};
    StartOursToSpandsp(sent, false, c.modems);
    // The training check follows each DCS on the line after the training, up to spandsp's answer;
    // the training itself is spared (spandsp does not answer a check it could not train on).
    auto dcs_at = LastHeard(line_->tap_ab, {"DCS"});
    line_->damage_ab = [&](Octets& line) {
      const int dcs = Heard(line_->tap_ab, "DCS");
      if (dcs <= 2 && dcs > Heard(line_->tap_ba, "FTT") + Heard(line_->tap_ba, "CFR") &&
          line_->ticks - dcs_at() >= kAfterCheckTraining) {
        Damage(line);
      }
    };
    ASSERT_TRUE(line_->Run(120)) << line_->Log();
    EXPECT_EQ(CountFrames(line_->tap_ba.frames, "FTT"), 2) << line_->Log();
    std::vector<Octets> dcs;
    for (const Octets& frame : line_->tap_ab.raw) {
      if (std::string(t30_frametype(ReverseBits(frame[0]))) == "DCS") dcs.push_back(frame);
    }
    ASSERT_EQ(dcs.size(), 3u) << line_->Log();
    EXPECT_EQ(dcs[0], dcs[1]);
    EXPECT_NE(dcs[1], dcs[2]);
    EXPECT_EQ(ours_->reason, 0u) << line_->Log();
    EXPECT_EQ(ours_->ncpi.rate, c.rate);
    t30_stats_t stats;
    t30_get_transfer_statistics(spandsp_->t30(), &stats);
    EXPECT_EQ(stats.bit_rate, static_cast<int>(c.rate));
    ExpectSamePages(SpandspPages(), sent);
  }
}

// spandsp's first training check is damaged on its way to us: we answer FTT, spandsp trains
// again at a lower rate and its page arrives (V.29 from 9600; V.17 from 14400 to 12000, which our
// receiver takes as well).
TEST_F(FaxLineFailures, DamagedTrainingCheckGetsOurFtt) {
  const FallBack cases[] = {{kV29Modems, 7200}, {kV17Modems, 12000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    ResetCore();
    const std::vector<Page> sent = {HalftonePage(30)};
    StartSpandspToOurs(sent, false, c.modems);
    line_->damage_ab = [&](Octets& line) {
      if (Heard(line_->tap_ab, "DCS") == 1 && Heard(line_->tap_ba, "FTT") + Heard(line_->tap_ba, "CFR") == 0) Damage(line);
    };
    ASSERT_TRUE(line_->RunToAGoodEnd(120));
    EXPECT_EQ(CountFrames(line_->tap_ba.frames, "FTT"), 1) << line_->Log();
    EXPECT_EQ(ours_->ncpi.rate, c.rate);
    ExpectSamePages(OurPages(), sent);
  }
}

// Our page arrives damaged: spandsp answers RTN, and we end the call with 0x12 rather than resend.
TEST_F(FaxLineFailures, DamagedPageGetsRtn) {
  StartOursToSpandsp({DitherPage(60), DitherPage(60)}, false);
  auto cfr = LastHeard(line_->tap_ba, {"CFR"});
  line_->damage_ab = [&](Octets& line) {
    if (cfr() >= 0 && line_->ticks - cfr() >= kAfterTraining && Heard(line_->tap_ab, "MPS") == 0) Damage(line);
  };
  ASSERT_TRUE(line_->Run(120)) << line_->Log();
  EXPECT_EQ(CountFrames(line_->tap_ba.frames, "RTN"), 1) << line_->Log();
  EXPECT_EQ(ours_->reason, 0x12u) << line_->Log();
}

// spandsp's first page arrives damaged at our side: we answer its MPS with RTN and record 0x12
// (the first reason recorded stays); spandsp trains again and sends the page once more. The
// refused page is not counted; its lines, already on their way to the application, stay in the
// document as a page of their own before the good one.
TEST_F(FaxLineFailures, OurRtnMakesSpandspSendThePageAgain) {
  const std::vector<Page> sent = {DitherPage(60), HalftonePage(20)};
  StartSpandspToOurs(sent, false);
  auto cfr = LastHeard(line_->tap_ba, {"CFR"});
  line_->damage_ab = [&](Octets& line) {
    if (cfr() >= 0 && line_->ticks - cfr() >= kAfterTraining && Heard(line_->tap_ab, "MPS") == 0) Damage(line);
  };
  ASSERT_TRUE(line_->Run(180)) << line_->Log();
  EXPECT_EQ(CountFrames(line_->tap_ba.frames, "RTN"), 1) << line_->Log();
  EXPECT_EQ(CountFrames(line_->tap_ab.frames, "DCS"), 2) << line_->Log();
  EXPECT_EQ(spandsp_->phase_e, T30_ERR_OK) << line_->Log();
  EXPECT_EQ(ours_->reason, 0x12u) << line_->Log();
  EXPECT_EQ(ours_->ncpi.pages, 2u);
  std::vector<Page> received = OurPages();
  ASSERT_EQ(received.size(), 3u);
  received.erase(received.begin());
  ExpectSamePages(received, sent);
}

// ECM frames damaged on the line, `times` transmissions of the block in a row: below four, PPR and
// the frames again; at four, CTC and CTR, a new training, and the block goes through. At V.17's
// 14400 bit/s the page after CTR follows the long training, on which spandsp trains anew.
TEST_F(FaxLineFailures, DamagedEcmFramesAreResent) {
  const struct {
    int times;
    int modems;
  } cases[] = {{1, kV29Modems}, {4, kV29Modems}, {4, kV17Modems}};
  for (const auto& c : cases) {
    const int times = c.times;
    SCOPED_TRACE(::testing::Message() << times << " modems " << c.modems);
    ResetCore();
    const std::vector<Page> sent = {DitherPage(60), HalftonePage(30)};
    StartOursToSpandsp(sent, true, c.modems);
    // Each transmission of the block follows CFR, PPR or CTR; its PPS ends it.
    auto go = LastHeard(line_->tap_ba, {"CFR", "PPR", "CTR"});
    line_->damage_ab = [&](Octets& line) {
      const int pps = Heard(line_->tap_ab, "PPS");
      const int gone = Heard(line_->tap_ba, "CFR") + Heard(line_->tap_ba, "PPR") + Heard(line_->tap_ba, "CTR");
      if (go() >= 0 && gone > pps && pps < times && line_->ticks - go() >= kAfterTraining) Damage(line);
    };
    ASSERT_TRUE(line_->RunToAGoodEnd(240));
    EXPECT_EQ(ours_->ncpi.pages, 2u);
    EXPECT_EQ(CountFrames(line_->tap_ba.frames, "PPR"), times) << line_->Log();
    EXPECT_EQ(CountFrames(line_->tap_ab.frames, "CTC"), times == 4 ? 1 : 0) << line_->Log();
    EXPECT_EQ(CountFrames(line_->tap_ba.frames, "CTR"), times == 4 ? 1 : 0) << line_->Log();
    ExpectSamePages(SpandspPages(), sent);
  }
}

// spandsp's ECM frames damaged on their way to us: we answer PPR and the page arrives whole.
TEST_F(FaxLineFailures, OurPprGetsTheFramesAgain) {
  const std::vector<Page> sent = {DitherPage(60)};
  StartSpandspToOurs(sent, true);
  auto cfr = LastHeard(line_->tap_ba, {"CFR"});
  line_->damage_ab = [&](Octets& line) {
    if (cfr() >= 0 && line_->ticks - cfr() >= kAfterTraining && Heard(line_->tap_ab, "PPS") == 0) Damage(line);
  };
  ASSERT_TRUE(line_->RunToAGoodEnd(180));
  EXPECT_GE(CountFrames(line_->tap_ba.frames, "PPR"), 1) << line_->Log();
  EXPECT_EQ(ours_->ncpi.pages, 1u);
  ExpectSamePages(OurPages(), sent);
}

// spandsp is not ready twice after our block: it answers RNR, we ask with RR until it answers MCF.
TEST_F(FaxLineFailures, ReceiverNotReadyIsAskedAgain) {
  const std::vector<Page> sent = {HalftonePage(30)};
  StartOursToSpandsp(sent, true);
  t30_set_receiver_not_ready(spandsp_->t30(), 2);
  ASSERT_TRUE(line_->RunToAGoodEnd(120));
  EXPECT_EQ(CountFrames(line_->tap_ba.frames, "RNR"), 2) << line_->Log();
  EXPECT_EQ(CountFrames(line_->tap_ab.frames, "RR"), 2) << line_->Log();
  ExpectSamePages(SpandspPages(), sent);
}

// The answer to the first post-page command is lost on the line, ours or spandsp's: the command
// comes again, is answered again, and neither side counts or stores the page twice.
TEST_F(FaxLineFailures, ALostAnswerIsGivenAgain) {
  for (const bool ours_send : {true, false}) {
    for (const bool ecm : {false, true}) {
      SCOPED_TRACE(std::string(ours_send ? "ours sending" : "spandsp sending") + (ecm ? ", ECM" : ""));
      ResetCore();
      const std::vector<Page> sent = {HalftonePage(30), DitherPage(30)};
      ours_send ? StartOursToSpandsp(sent, ecm) : StartSpandspToOurs(sent, ecm);
      const char* command_name = ecm ? "PPS" : "MPS";
      auto command = LastHeard(line_->tap_ab, {command_name});
      line_->damage_ba = [&](Octets& line) {
        if (Heard(line_->tap_ab, command_name) == 1 && line_->ticks - command() < kLostAnswer) Silence(line);
      };
      ASSERT_TRUE(line_->RunToAGoodEnd(180));
      EXPECT_EQ(CountFrames(line_->tap_ab.frames, command_name), ecm ? 3 : 2) << line_->Log();
      EXPECT_EQ(ours_->ncpi.pages, 2u);
      ExpectSamePages(ours_send ? SpandspPages() : OurPages(), sent);
    }
  }
}

// The line goes dead for good in phase B (after the DIS), C (in the page) or D (after the first
// post-page command), with our channel sending or receiving: each side gives up by its timers. Our
// sending side finds its DCS or its post-page command unanswered (0x15); our receiving side meets
// 6 s without signal in the page or after it (0x11), and before any DCS ends without a reason of
// its own, which the final status makes 0x15 (no page).
TEST_F(FaxLineFailures, TheLineIsCutInEachPhase) {
  const struct {
    const char* name;
    bool ours_send;
    int phase;  // 0: B, 1: C, 2: D
    std::uint32_t reason;
    std::uint32_t pages;
  } cases[] = {
      {"sending, phase B", true, 0, 0x15, 0}, {"sending, phase C", true, 1, 0x15, 0},
      {"sending, phase D", true, 2, 0x15, 0}, {"receiving, phase B", false, 0, 0x15, 0},
      {"receiving, phase C", false, 1, 0x11, 0}, {"receiving, phase D", false, 2, 0x11, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetCore();
    const std::vector<Page> sent = {DitherPage(60), HalftonePage(30)};
    c.ours_send ? StartOursToSpandsp(sent, false) : StartSpandspToOurs(sent, false);
    const V21Tap& sender_tap = line_->tap_ab;
    const V21Tap& answer_tap = line_->tap_ba;
    auto cfr = LastHeard(answer_tap, {"CFR"});
    auto cut = [&] {
      switch (c.phase) {
        case 0: return Heard(answer_tap, "DIS") > 0;
        case 1: return cfr() >= 0 && line_->ticks - cfr() >= kAfterTraining;
        default: return Heard(sender_tap, "MPS") > 0;
      }
    };
    line_->damage_ab = [&](Octets& line) {
      if (cut()) Silence(line);
    };
    line_->damage_ba = [&](Octets& line) {
      if (cut()) Silence(line);
    };
    ASSERT_TRUE(line_->Run(240)) << line_->Log();
    EXPECT_EQ(ours_->reason, c.reason) << line_->Log();
    EXPECT_EQ(ours_->ncpi.pages, c.pages) << line_->Log();
    EXPECT_EQ(ours_->core().ended, 1);
  }
}

}  // namespace
}  // namespace fax::testing
