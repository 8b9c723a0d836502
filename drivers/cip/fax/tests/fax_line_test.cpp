// Whole calls through the engine's entry points, driven as the CIP core drives them, against
// spandsp's fax terminal and between our own two channels.
#include "drivers/cip/fax/tests/fax_line.h"

#include <gtest/gtest.h>

#include "drivers/cip/fax/fax_context.h"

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

// Our calling channel sends a two-page SFF document to spandsp.
TEST_F(FaxLineTest, OursSendsToSpandsp) {
  const std::vector<Page> sent = {DitherPage(60), HalftonePage(30)};
  OurSettings ours;
  ours.options = kOptionNoEcm;
  ours.document = WriteSff(sent, false);
  OurEnd caller(0, true, ours);
  SpandspSettings theirs;
  theirs.rx_file = folder_.path() / "in.tif";
  SpandspEnd answerer(false, theirs);
  FaxLine line(caller, answerer);
  ASSERT_TRUE(line.Run(240)) << line.Log();
  EXPECT_EQ(answerer.phase_e, T30_ERR_OK) << line.Log();
  EXPECT_EQ(caller.reason, 0u) << line.Log();
  EXPECT_EQ(caller.ncpi.pages, 2u);
  EXPECT_EQ(caller.ncpi.rate, 9600u);
  EXPECT_EQ(caller.core().connected, 1);
  EXPECT_EQ(caller.core().ended, 1);
  std::vector<Page> expected;
  for (const Page& page : sent) expected.push_back(WithTail(page, caller.params().mr_in_use ? T4Coding::kMr : T4Coding::kMh));
  ExpectPages(ReadTiffPages(theirs.rx_file), expected, "spandsp's TIFF");
}

// spandsp calls and sends two pages to our answering channel: our SFF, read by sfftobmp, holds
// them pixel for pixel.
TEST_F(FaxLineTest, SpandspSendsToOurs) {
  const std::vector<Page> sent = {DitherPage(60), HalftonePage(30)};
  SpandspSettings theirs;
  theirs.tx_file = folder_.path() / "out.tif";
  WriteTiff(theirs.tx_file, sent, false);
  SpandspEnd caller(true, theirs);
  OurSettings ours;
  OurEnd answerer(1, false, ours);
  FaxLine line(caller, answerer);
  ASSERT_TRUE(line.Run(240)) << line.Log();
  EXPECT_EQ(caller.phase_e, T30_ERR_OK) << line.Log();
  EXPECT_EQ(answerer.reason, 0u) << line.Log();
  EXPECT_EQ(answerer.ncpi.pages, 2u);
  ExpectPages(SfftobmpPages(folder_.path(), answerer.core().received), sent, "sfftobmp");
}

}  // namespace
}  // namespace fax::testing
