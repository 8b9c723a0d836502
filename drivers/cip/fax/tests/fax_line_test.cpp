// Whole calls through the engine's entry points, driven as the CIP core drives them, against
// spandsp's fax terminal and between our own two channels.
#include "drivers/cip/fax/tests/fax_line.h"

#include <gtest/gtest.h>

#include "drivers/cip/fax/fax_context.h"
#include "drivers/cip/fax/tests/sff_document.h"

namespace fax::testing {
namespace {

class FaxLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Fax_Init();
    ResetCore();
  }
  void TearDown() override { Fax_Init(); }

  TempFolder folder_;
};

// What the pages look like once through a coding: MR and MMR senders add their two white tail
// lines, which the receiving side keeps.
void ExpectPages(const std::vector<Page>& received, const std::vector<Page>& sent, const std::string& where) {
  ASSERT_EQ(received.size(), sent.size()) << where;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    ASSERT_EQ(received[i].rows, sent[i].rows) << where << ", page " << i;
    EXPECT_TRUE(received[i].bits == sent[i].bits) << where << ", page " << i;
  }
}

// The tests' SFF writer against sfftobmp and the engine's reader: the same pages, resolutions and
// white lines.
TEST_F(FaxLineTest, SffDocumentsReadBackBySfftobmpAndTheEngine) {
  std::vector<Page> pages = {DitherPage(40), WhitePage(50), HalftonePage(20)};
  pages[1].Set(45, 100);  // 45 white lines (two skip records), one black pixel, four white lines
  const Octets document = WriteSffDocument({{pages[0], false}, {pages[1], true}, {pages[2], false}});
  ExpectPages(SfftobmpPages(folder_.path(), document), pages, "sfftobmp");
  const SffPages engine = ReadSff(document);
  EXPECT_EQ(engine.error, 0);
  EXPECT_TRUE(engine.ended);
  ExpectPages(engine.pages, pages, "the engine's reader");
}

// One call of the modem and coding matrix: every modem rate crossed with ECM and coding, and each
// of those with both resolutions (all pairs).
struct CallCase {
  unsigned rate;
  bool ecm;
  T4Coding coding;
  bool fine;
  std::string Name() const {
    static const char* const kCodings[] = {"MH", "MR", "MMR"};
    return std::to_string(rate) + (ecm ? " ECM " : " ") + kCodings[static_cast<int>(coding)] + (fine ? " fine" : " normal");
  }
};

std::vector<CallCase> PairwiseCases(const std::vector<unsigned>& rates) {
  const struct {
    bool ecm;
    T4Coding coding;
  } codings[] = {{false, T4Coding::kMh}, {false, T4Coding::kMr}, {true, T4Coding::kMh}, {true, T4Coding::kMmr}};
  std::vector<CallCase> cases;
  for (std::size_t r = 0; r < rates.size(); ++r) {
    for (std::size_t c = 0; c < 4; ++c) cases.push_back({rates[r], codings[c].ecm, codings[c].coding, (r + c) % 2 == 1});
  }
  return cases;
}

int SpandspCompressions(T4Coding coding) {
  switch (coding) {
    case T4Coding::kMh: return T30_SUPPORT_T4_1D_COMPRESSION;
    case T4Coding::kMr: return T30_SUPPORT_T4_1D_COMPRESSION | T30_SUPPORT_T4_2D_COMPRESSION;
    case T4Coding::kMmr: break;
  }
  return T30_SUPPORT_T4_1D_COMPRESSION | T30_SUPPORT_T4_2D_COMPRESSION | T30_SUPPORT_T6_COMPRESSION;
}

// The final NCPI's options: resolution and, in the high byte, what was in use.
std::uint32_t FinalOptions(const CallCase& c) {
  return (c.fine ? 1u : 0u) | (c.ecm ? 0u : 0x8000u) | (c.coding == T4Coding::kMmr ? 0x4000u : 0u) |
         (c.coding == T4Coding::kMr ? 0x2000u : 0u);
}

// Our rate is set by the B1 configuration's maximum.
TEST_F(FaxLineTest, OursSendsToSpandspAtEveryRateAndCoding) {
  for (const CallCase& c : PairwiseCases({2400, 4800, 7200, 9600})) {
    SCOPED_TRACE(c.Name());
    ResetCore();
    const std::vector<Page> sent = {DitherPage(40), HalftonePage(20)};
    OurSettings ours;
    ours.max_rate = c.rate;
    ours.options = c.ecm ? 0 : kOptionNoEcm;
    ours.document = WriteSffDocument({{sent[0], c.fine}, {sent[1], c.fine}});
    OurEnd caller(0, true, ours);
    SpandspSettings theirs;
    theirs.compressions = SpandspCompressions(c.coding);
    theirs.ecm = c.ecm;
    theirs.rx_file = folder_.path() / "in.tif";
    SpandspEnd answerer(false, theirs);
    FaxLine line(caller, answerer);
    ASSERT_TRUE(line.Run(300)) << line.Log();
    EXPECT_EQ(answerer.phase_e, T30_ERR_OK) << line.Log();
    EXPECT_EQ(caller.reason, 0u) << line.Log();
    EXPECT_EQ(caller.ncpi.pages, 2u);
    EXPECT_EQ(caller.ncpi.rate, c.rate);
    EXPECT_EQ(caller.ncpi.options, FinalOptions(c) | 0u);
    t30_stats_t stats;
    t30_get_transfer_statistics(answerer.t30(), &stats);
    EXPECT_EQ(stats.bit_rate, static_cast<int>(c.rate));
    EXPECT_EQ(stats.error_correcting_mode, c.ecm ? 1 : 0);
    std::vector<Page> expected;
    for (const Page& page : sent) expected.push_back(WithTail(page, c.coding));
    ExpectPages(ReadTiffPages(theirs.rx_file), expected, "spandsp's TIFF");
  }
}

// Our DIS offers every modem: spandsp's rate is that of the modems it is given, V.27 ter (4800)
// or V.29 (9600).
TEST_F(FaxLineTest, SpandspSendsToOursAtEveryRateAndCoding) {
  for (const CallCase& c : PairwiseCases({4800, 9600})) {
    SCOPED_TRACE(c.Name());
    ResetCore();
    const std::vector<Page> sent = {DitherPage(40), HalftonePage(20)};
    SpandspSettings theirs;
    theirs.compressions = SpandspCompressions(c.coding);
    theirs.ecm = c.ecm;
    theirs.modems = c.rate == 4800 ? T30_SUPPORT_V27TER : T30_SUPPORT_V27TER | T30_SUPPORT_V29;
    theirs.tx_file = folder_.path() / "out.tif";
    WriteTiff(theirs.tx_file, sent, c.fine);
    SpandspEnd caller(true, theirs);
    OurSettings ours;
    OurEnd answerer(1, false, ours);
    FaxLine line(caller, answerer);
    ASSERT_TRUE(line.Run(300)) << line.Log();
    EXPECT_EQ(caller.phase_e, T30_ERR_OK) << line.Log();
    EXPECT_EQ(answerer.reason, 0u) << line.Log();
    EXPECT_EQ(answerer.ncpi.pages, 2u);
    EXPECT_EQ(answerer.ncpi.rate, c.rate);
    EXPECT_EQ(answerer.ncpi.options, FinalOptions(c));
    ExpectPages(SfftobmpPages(folder_.path(), answerer.core().received), sent, "sfftobmp");
  }
}

}  // namespace
}  // namespace fax::testing
