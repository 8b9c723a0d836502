// The engine's entry points as the CIP core calls them: open and its failures, samples of a
// closed channel, the final status, abort and teardown, the context from the driver's pool.
#include "drivers/cip/fax/fax_engine.h"

#include <gtest/gtest.h>

#include <vector>

#include "drivers/cip/fax/fax_context.h"
#include "drivers/cip/fax/tests/fax_line.h"
#include "os/mem.h"
#include "platform/kernel/testing.h"

namespace fax::testing {
namespace {

class FaxEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    Fax_Init();
    ResetCore();
  }
  void TearDown() override {
    zeq::PoolClearFailures();
    Fax_Init();
  }
  void Open(unsigned channel, bool transmitting, std::uint32_t max_rate = 0, std::uint32_t format = 0) {
    FaxB1Config b1;
    b1.max_rate = max_rate;
    FaxB3Config b3;
    b3.format = format;
    Fax_OpenChannel(channel, b1, 5, b3, 2048, transmitting, 1);
  }
};

TEST_F(FaxEngine, ClosedChannelSendsIdleOctetsAndIgnoresSamples) {
  std::vector<std::uint8_t> block(1024, 0x55);
  Fax_TransmitSamples(0, block.data(), block.size());
  EXPECT_EQ(block, std::vector<std::uint8_t>(1024, 0xAA));
  Fax_ReceiveSamples(1, block.data(), block.size());
  Fax_Step(1);
  EXPECT_EQ(Fax_Context(1), nullptr);
  EXPECT_EQ(Fax_CountOpenChannels(), 0u);
}

// A configuration the check refuses, or no memory for the context: the core hears of a connection
// that ended at once, and the channel stays closed.
TEST_F(FaxEngine, FailedOpenReportsConnectedThenEnded) {
  Open(0, true, 12000);
  EXPECT_EQ(Core(0).connected, 1);
  EXPECT_EQ(Core(0).ended, 1);
  EXPECT_EQ(Fax_Context(0), nullptr);
  EXPECT_EQ(Fax_Parameters(0).open, 0u);

  zeq::PoolFailAllocation(1);
  Open(1, false);
  EXPECT_EQ(Core(1).connected, 1);
  EXPECT_EQ(Core(1).ended, 1);
  EXPECT_EQ(Fax_Context(1), nullptr);
  EXPECT_EQ(Fax_Parameters(1).open, 0u);
}

// A receiving channel's session runs at once; a sending one once its NCPI is handed over.
TEST_F(FaxEngine, SessionStepsAreInstalledAsTheCoreConnects) {
  Open(0, false);
  Open(1, true);
  unsigned transmitting = 9;
  EXPECT_EQ(Fax_CountOpenChannels(&transmitting), 1u);
  EXPECT_EQ(transmitting, 0u);
  Fax_SetB3Options(1, 0);
  EXPECT_EQ(Fax_CountOpenChannels(&transmitting), 2u);
  EXPECT_EQ(transmitting, 1u);
  // The sending side's calling tone.
  Fax_Step(1);
  std::vector<std::uint8_t> block(1024);
  Fax_TransmitSamples(1, block.data(), block.size());
  EXPECT_NE(std::count(block.begin(), block.end(), 0xAA), 1024);
}

// The final status of a call that transferred nothing and recorded no reason: disconnected by the
// remote (0x15); a running session closed by it records 0x14 first.
TEST_F(FaxEngine, FinalStatusReasons) {
  Open(0, false);
  FaxNcpi ncpi;
  EXPECT_EQ(Fax_GetStatus(0, ncpi, false), 0u);
  EXPECT_EQ(Fax_GetStatus(0, ncpi, true), 0x14u);
  EXPECT_EQ(Fax_CountOpenChannels(), 0u);

  Open(1, true);
  Fax_CloseChannel(1);  // never installed: nothing ran the close
  EXPECT_EQ(Fax_GetStatus(1, ncpi, true), 0x15u);
  EXPECT_EQ(ncpi.pages, 0u);
}

// The context goes back to the pool on the tenth pump run after the abort, not earlier; a channel
// without a context only loses its open mark.
TEST_F(FaxEngine, TeardownFreesTheContextOnTheTenthRun) {
  const auto before = zeq::PoolUsageOf(kDriverPoolTag).blocks;
  Open(0, false);
  EXPECT_EQ(zeq::PoolUsageOf(kDriverPoolTag).blocks, before + 1);
  Fax_AbortChannel(0);
  EXPECT_EQ(Fax_CountOpenChannels(), 0u);
  for (int run = 1; run < kTeardownRuns; ++run) {
    EXPECT_TRUE(Fax_CountTeardown(0));
    ASSERT_NE(Fax_Context(0), nullptr) << "run " << run;
  }
  EXPECT_TRUE(Fax_CountTeardown(0));
  EXPECT_EQ(Fax_Context(0), nullptr);
  EXPECT_EQ(Fax_Parameters(0).open, 0u);
  EXPECT_EQ(zeq::PoolUsageOf(kDriverPoolTag).blocks, before);
  EXPECT_FALSE(Fax_CountTeardown(0));

  Fax_Parameters(1).open = 1;
  Fax_AbortChannel(1);
  EXPECT_EQ(Fax_Parameters(1).open, 0u);
}

// A second open of a channel whose context is still present reuses it, cleared.
TEST_F(FaxEngine, ReopenReusesTheContext) {
  Open(0, false);
  FaxChannel* first = Fax_Context(0);
  first->stop_request = true;
  const auto before = zeq::PoolUsageOf(kDriverPoolTag).blocks;
  Open(0, true);
  EXPECT_EQ(Fax_Context(0), first);
  EXPECT_FALSE(first->stop_request);
  EXPECT_EQ(Fax_Parameters(0).transmitting, 1u);
  EXPECT_EQ(zeq::PoolUsageOf(kDriverPoolTag).blocks, before);
}

// The open takes the application's settings: local identifier in its frame form, head line,
// maximum rate rounded down to a modem's, the poll request only under protocol 5.
TEST_F(FaxEngine, OpenTakesTheSettings) {
  FaxB1Config b1;
  b1.max_rate = 7200;
  b1.transmit_level = 3;
  FaxB3Config b3;
  b3.options = kOptionFine | kOptionNoEcm;
  b3.format = 0;
  const char id[] = "123456789012345678901234";
  std::memcpy(b3.station_id, id, 24);
  b3.station_id_length = 24;
  b3.head_line_length = 5;
  std::memcpy(b3.head_line, "Hello", 5);
  Fax_OpenChannel(0, b1, 5, b3, 2048, true, 1);
  const FaxParameters& params = Fax_Parameters(0);
  EXPECT_EQ(params.max_rate, 7200u);
  EXPECT_EQ(params.b1_word2, 3u);
  EXPECT_EQ(params.local_id_length, kIdentifierLength);
  std::uint8_t form[kIdentifierLength];
  MakeIdentifierFrameForm(id, kIdentifierLength, form);
  EXPECT_EQ(std::memcmp(params.local_id, form, kIdentifierLength), 0);
  EXPECT_EQ(std::string(params.head_line, params.head_line_length), "Hello");
  EXPECT_EQ(params.fine, 1u);
  EXPECT_EQ(params.ecm_allowed, 0u);
  EXPECT_EQ(params.mmr_allowed, 0u);
  EXPECT_EQ(params.open, 1u);
  Fax_SetB3Options(0, kOptionAcceptPoll);
  EXPECT_EQ(params.poll_request, 1u);

  Fax_OpenChannel(1, b1, 4, b3, 2048, true, 1);
  Fax_SetB3Options(1, kOptionAcceptPoll);
  EXPECT_EQ(Fax_Parameters(1).poll_request, 0u);
  EXPECT_EQ(Fax_Parameters(1).ecm_allowed, 1u);  // protocol 4 has no option bits
}

}  // namespace
}  // namespace fax::testing
