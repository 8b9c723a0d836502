#include "drivers/cip/fax/jbig.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "drivers/cip/fax/tests/fax_pages.h"

namespace fax {
namespace {

using testing::Page;

std::vector<std::uint8_t> EncodeJbig(const Page& page) {
  JbigEncoder encoder;
  std::vector<std::uint8_t> out;
  encoder.StartPage();
  for (int r = 0; r < page.rows; ++r) {
    testing::ForEachRun(page.Row(r), [&](int colour, int run) { encoder.PutRun(colour, run); });
    encoder.EndLine();
    testing::TakeOctets(encoder.Octets(), out);
  }
  encoder.EndPage();
  testing::TakeOctets(encoder.Octets(), out);
  return out;
}

class PageSink : public T4LineSink {
 public:
  void OnPageStart() override { started = true; }
  void OnLine(const T4Line& line) override {
    Page row(1);
    testing::PaintRow(*line.changes, row.Row(0));
    page.AddRows(row);
  }
  Page page;
  bool started = false;
};

struct DecodedJbig {
  Page page;
  bool failed = false;
};

// Feeds the stream in pieces ending at each of `cuts` (ascending), then the rest.
DecodedJbig DecodeJbig(const std::vector<std::uint8_t>& stream, std::vector<std::size_t> cuts = {}) {
  PageSink sink;
  auto decoder = std::make_unique<JbigDecoder>(sink);
  decoder->StartPage();
  std::size_t at = 0;
  cuts.push_back(stream.size());
  for (std::size_t cut : cuts) {
    cut = std::min(cut, stream.size());
    if (cut > at) decoder->Feed(stream.data() + at, cut - at);
    at = std::max(at, cut);
  }
  decoder->EndPage();
  return {sink.page, decoder->Failed()};
}

// Rows whose pixels repeat every `period` pixels, a new pattern on each row.
Page PeriodPage(int rows, int period = 20) {
  Page page(rows);
  std::uint32_t seed = 12345;
  for (int r = 0; r < rows; ++r) {
    std::vector<bool> pattern(static_cast<std::size_t>(period));
    for (std::size_t i = 0; i < pattern.size(); ++i) {
      seed = seed * 1103515245 + 12345;
      pattern[i] = (seed >> 16) & 1;
    }
    for (int x = 0; x < kLinePixels; ++x) {
      if (pattern[static_cast<std::size_t>(x % period)]) page.Set(r, x);
    }
  }
  return page;
}

std::vector<std::uint8_t> Tail(const std::vector<std::uint8_t>& stream, std::size_t n) {
  return {stream.end() - static_cast<long>(n), stream.end()};
}

TEST(Jbig, HeaderAndStripeEnds) {
  const auto stream = EncodeJbig(testing::DitherPage(129));
  const std::vector<std::uint8_t> bih{0, 0, 1, 0, 0, 0, 0x06, 0xC0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 128, 127, 0, 0, 0x28};
  EXPECT_EQ(std::vector<std::uint8_t>(stream.begin(), stream.begin() + 20), bih);
  // The 129th line's stripe, its SDNORM, NEWLEN 129 and the closing 0xFF 0x03.
  EXPECT_EQ(Tail(stream, 10), (std::vector<std::uint8_t>{0xFF, 0x02, 0xFF, 0x05, 0, 0, 0, 129, 0xFF, 0x03}));
  // A page ending at a stripe boundary has no second SDNORM.
  const auto exact = EncodeJbig(testing::DitherPage(256));
  EXPECT_EQ(Tail(exact, 10), (std::vector<std::uint8_t>{0xFF, 0x02, 0xFF, 0x05, 0, 0, 1, 0, 0xFF, 0x03}));
  EXPECT_NE(Tail(exact, 12)[0], 0xFF);
}

TEST(Jbig, AdaptivePixelMovesWhereItPredicts) {
  // Within the current octet, within the last 64 pixels, further left.
  for (int period : {5, 20, 100}) {
    SCOPED_TRACE(period);
    const Page page = PeriodPage(130, period);
    const auto stream = EncodeJbig(page);
    const std::vector<std::uint8_t> atmove{0xFF, 0x06, 0, 0, 0, 0, static_cast<std::uint8_t>(period), 0};
    EXPECT_NE(std::search(stream.begin(), stream.end(), atmove.begin(), atmove.end()), stream.end());
    const auto decoded = DecodeJbig(stream);
    EXPECT_FALSE(decoded.failed);
    EXPECT_TRUE(decoded.page == page);
  }
}

TEST(Jbig, OursDecodesOursInAnyCuts) {
  const Page page = testing::HalftonePage(200);
  const auto stream = EncodeJbig(page);
  for (std::vector<std::size_t> cuts : {std::vector<std::size_t>{}, {1, 20, 21, 22}, {stream.size() - 12, stream.size() - 9, stream.size() - 2}}) {
    const auto decoded = DecodeJbig(stream, cuts);
    EXPECT_FALSE(decoded.failed);
    EXPECT_TRUE(decoded.page == page) << decoded.page.rows << " rows";
  }
}

TEST(Jbig, RefusesHeadersOutsideT85) {
  const std::vector<std::uint8_t> good{0, 0, 1, 0, 0, 0, 0x06, 0xC0, 0, 0, 0, 1, 0, 0, 0, 128, 127, 0, 0, 0x08};
  const struct {
    int offset;
    std::uint8_t value;
  } cases[] = {{0, 1}, {1, 1}, {2, 2}, {6, 0x09}, {15, 0}, {16, 128}, {17, 1}, {18, 0x01}, {19, 0x18}, {19, 0x0C}, {19, 0x0A}, {19, 0x09}};
  for (const auto& c : cases) {
    auto bih = good;
    bih[static_cast<std::size_t>(c.offset)] = c.value;
    SCOPED_TRACE("octet " + std::to_string(c.offset) + " = " + std::to_string(c.value));
    const auto decoded = DecodeJbig(bih);
    EXPECT_TRUE(decoded.failed);
    EXPECT_EQ(decoded.page.rows, 0);
  }
  EXPECT_FALSE(DecodeJbig(good).failed);
}

TEST(Jbig, MarkersThatStopTheDecoder) {
  const Page page = testing::DitherPage(129);
  const auto stream = EncodeJbig(page);
  const std::size_t newlen = stream.size() - 8;  // 0xFF 0x05, the height, 0xFF 0x03
  ASSERT_EQ(stream[newlen + 1], 0x05);
  const struct {
    const char* name;
    std::vector<std::uint8_t> tail;  // in place of NEWLEN and what follows
    std::uint32_t lines_out;
  } cases[] = {
      {"NEWLEN below the lines given out", {0xFF, 0x05, 0, 0, 0, 100}, 128},
      {"ABORT", {0xFF, 0x04}, 128},
      {"unknown marker", {0xFF, 0x09}, 128},
      {"ATMOVE with ty", {0xFF, 0x06, 0, 0, 0, 0, 5, 1}, 128},
      {"ATMOVE past MX", {0xFF, 0x06, 0, 0, 0, 0, 128, 0}, 128},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> broken(stream.begin(), stream.begin() + static_cast<long>(newlen));
    broken.insert(broken.end(), c.tail.begin(), c.tail.end());
    const auto decoded = DecodeJbig(broken);
    EXPECT_TRUE(decoded.failed);
    EXPECT_EQ(decoded.page.rows, static_cast<int>(c.lines_out));  // the lines before are kept
  }
}

TEST(Jbig, StopsPastTheLongestPage) {
  // 10,000 lines at most: the stripe that passes them stops the decoder inside it, and with the
  // height left open its lines are dropped; the stripes before it are the page.
  constexpr int kWholeStripes = 10000 / kJbigStripeLines;
  const auto decoded = DecodeJbig(EncodeJbig(testing::WhitePage(10001)));
  EXPECT_TRUE(decoded.failed);
  EXPECT_EQ(decoded.page.rows, kWholeStripes * kJbigStripeLines);
  const auto longest = DecodeJbig(EncodeJbig(testing::WhitePage(kWholeStripes * kJbigStripeLines)));
  EXPECT_FALSE(longest.failed);
  EXPECT_EQ(longest.page.rows, kWholeStripes * kJbigStripeLines);
}

// jbigkit's T.85 tools as the peer.
class JbigWithJbigkit : public ::testing::Test {
 protected:
  Page TheirDecode(const std::vector<std::uint8_t>& stream, int* status = nullptr) {
    testing::WriteFile(folder_.path() / "in.jbg", stream);
    const int rc = testing::RunCommand("jbgtopbm85 " + (folder_.path() / "in.jbg").string() + " " +
                                       (folder_.path() / "out.pbm").string() + " 2>/dev/null");
    if (status) *status = rc;
    if (rc != 0) return Page();
    return testing::FromPbm(testing::ReadFile(folder_.path() / "out.pbm"));
  }
  std::vector<std::uint8_t> TheirEncode(const Page& page, const std::string& options) {
    testing::WriteFile(folder_.path() / "in.pbm", testing::ToPbm(page));
    EXPECT_EQ(testing::RunCommand("pbmtojbg85 " + options + " " + (folder_.path() / "in.pbm").string() + " " +
                                  (folder_.path() / "out.jbg").string()),
              0);
    return testing::ReadFile(folder_.path() / "out.jbg");
  }
  testing::TempFolder folder_;
};

TEST_F(JbigWithJbigkit, JbigkitDecodesOurPages) {
  const std::pair<const char*, Page> pages[] = {{"129 lines", testing::DitherPage(129)},
                                               {"256 lines", testing::HalftonePage(256)},
                                               {"adaptive pixel", PeriodPage(260)},
                                               {"adaptive pixel far left", PeriodPage(260, 100)},
                                               {"letter", testing::LetterPage(folder_.path(), false)}};
  for (const auto& [name, page] : pages) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(TheirDecode(EncodeJbig(page)) == page);
  }
  // Without the closing 0xFF 0x03 jbgtopbm85 does not finish the image.
  auto stream = EncodeJbig(testing::DitherPage(129));
  stream.resize(stream.size() - 2);
  int status = 0;
  TheirDecode(stream, &status);
  EXPECT_NE(status, 0);
}

TEST_F(JbigWithJbigkit, OursDecodesJbigkitPages) {
  const Page dither = testing::DitherPage(129);
  const Page period = PeriodPage(300);
  const Page far_period = PeriodPage(300, 100);
  const struct {
    const char* options;
    const Page* page;
  } cases[] = {{"-s 128 -m 127", &dither},        // exact height in the BIH
               {"-s 128 -m 127 -Y 1000 100", &dither},  // NEWLEN lowers the height
               {"-s 128 -m 127 -p 72", &period},  // two-line template
               {"-s 128 -m 127 -p 0", &period},   // no typical prediction
               {"-s 128 -m 127", &far_period},    // the adaptive pixel past the last 64
               {"-s 128 -m 127 -C \"a comment of our test\"", &dither}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    const auto stream = TheirEncode(*c.page, c.options);
    const auto decoded = DecodeJbig(stream);
    EXPECT_FALSE(decoded.failed);
    EXPECT_TRUE(decoded.page == *c.page) << decoded.page.rows << " rows";
  }
}

TEST_F(JbigWithJbigkit, MarkersCutAtEveryOffset) {
  const Page page = testing::DitherPage(129);
  const auto stream = TheirEncode(page, "-s 128 -m 127 -Y 1000 100 -C note");
  for (std::size_t i = 0; i + 1 < stream.size(); ++i) {
    if (stream[i] != 0xFF || stream[i + 1] == 0x00) continue;
    for (std::size_t cut = i; cut <= std::min(stream.size(), i + 8); ++cut) {
      SCOPED_TRACE("marker at " + std::to_string(i) + ", cut at " + std::to_string(cut));
      const auto decoded = DecodeJbig(stream, {cut});
      EXPECT_FALSE(decoded.failed);
      EXPECT_TRUE(decoded.page == page);
    }
  }
}

}  // namespace
}  // namespace fax
