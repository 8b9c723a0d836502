// The fax engine's page coders beside the peers on the same four pages (1728 x 2200, fine: a
// letter, white, halftone, dither): T.4 MH, MR and MMR against libtiff's G3 and G4 coders in
// memory, JBIG against jbigkit's T.85 coder (TPBON, L0 128, MX 127). Each side takes the whole
// page and gives the whole result (decoders paint the page). Each iteration runs ours and the
// peer in turns; the "ratio" counter is the median of the iterations' ratios, ours over the
// peer's, in the thread's processor time (goal: T.4 below 1.0, JBIG at most 1.0).
#include <benchmark/benchmark.h>
extern "C" {  // jbigkit's header declares C functions without saying so
#include <jbig85.h>
}

#include <algorithm>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "bench/side_by_side.h"
#include "drivers/cip/fax/jbig.h"
#include "drivers/cip/fax/tests/fax_pages.h"
#include "drivers/cip/fax/tests/tiff_peer.h"

namespace fax {
namespace {

using testing::Page;

constexpr int kRows = 2200;

const std::vector<std::pair<std::string, Page>>& Pages() {
  static const auto pages = [] {
    testing::TempFolder folder;
    Page letter = testing::LetterPage(folder.path(), true);
    letter.bits.resize(static_cast<std::size_t>(kRows) * testing::kRowOctets);
    letter.rows = kRows;
    return std::vector<std::pair<std::string, Page>>{{"letter", letter},
                                                    {"white", testing::WhitePage(kRows)},
                                                    {"halftone", testing::HalftonePage(kRows)},
                                                    {"dither", testing::DitherPage(kRows)}};
  }();
  return pages;
}

// The processor time the calling thread spent in `run`: time the shared machine gave to other
// work meanwhile does not count against either side.
double Seconds(const std::function<void()>& run) {
  const auto now = [] {
    timespec time{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
  };
  const double start = now();
  run();
  return now() - start;
}

// Decoded lines painted into a page of the known height.
class PaintSink : public T4LineSink {
 public:
  explicit PaintSink(int rows) : page(rows) {}
  // The page white again for the next run.
  void NewPage() {
    std::fill(page.bits.begin(), page.bits.end(), std::uint8_t{0});
    row_ = 0;
  }
  void OnPageStart() override {}
  void OnLine(const T4Line& line) override {
    if (!line.empty && row_ < page.rows) testing::PaintRow(*line.changes, page.Row(row_++));
  }
  Page page;

 private:
  int row_ = 0;
};

Page OursDecodeT4(const std::vector<std::uint8_t>& stream, T4Coding coding, int rows) {
  PaintSink sink(rows);
  T4Decoder decoder(sink);
  decoder.StartPage(coding);
  decoder.PutOctets(stream.data(), stream.size());
  return std::move(sink.page);
}

// libtiff's strip with the RTC a fax line carries after it.
std::vector<std::uint8_t> LibtiffStream(const Page& page, T4Coding coding) {
  auto raw = testing::LibtiffEncode(page, coding, true);
  if (coding != T4Coding::kMmr) {
    const std::vector<std::uint8_t> rtc{0x00, 0x10, 0x01, 0x00, 0x10, 0x01, 0x00, 0x10, 0x01};  // 6 EOLs
    const std::vector<std::uint8_t> rtc_2d{0x00, 0x18, 0x00, 0x30, 0x00, 0x60, 0x00, 0xC0, 0x01, 0x80, 0x03};
    const auto& tail = coding == T4Coding::kMr ? rtc_2d : rtc;
    raw.insert(raw.end(), tail.begin(), tail.end());
  }
  return raw;
}

std::vector<std::uint8_t> OursEncodeJbig(const Page& page) {
  auto encoder = std::make_unique<JbigEncoder>();
  std::vector<std::uint8_t> out;
  encoder->StartPage();
  for (int r = 0; r < page.rows; ++r) {
    testing::ForEachRun(page.Row(r), [&](int colour, int run) { encoder->PutRun(colour, run); });
    encoder->EndLine();
    testing::TakeOctets(encoder->Octets(), out);
  }
  encoder->EndPage();
  testing::TakeOctets(encoder->Octets(), out);
  return out;
}

std::vector<std::uint8_t> TheirEncodeJbig(const Page& page) {
  std::vector<std::uint8_t> out;
  jbg85_enc_state state;
  jbg85_enc_init(&state, kLinePixels, static_cast<unsigned long>(page.rows),
                 [](unsigned char* start, std::size_t length, void* file) {
                   auto* bytes = static_cast<std::vector<std::uint8_t>*>(file);
                   bytes->insert(bytes->end(), start, start + length);
                 },
                 &out);
  jbg85_enc_options(&state, JBG_TPBON, 128, 127);
  Page copy = page;
  for (int r = 0; r < page.rows; ++r) {
    jbg85_enc_lineout(&state, copy.Row(r), r > 0 ? copy.Row(r - 1) : nullptr, r > 1 ? copy.Row(r - 2) : nullptr);
  }
  return out;
}

// The decoder is made once, as the fax channel's page receiver holds one for every page. Both
// sides clear a page kept across runs: a page allocated per run times its page faults.
void OursDecodeJbig(const std::vector<std::uint8_t>& stream, PaintSink& sink, JbigDecoder& decoder) {
  sink.NewPage();
  decoder.StartPage();
  decoder.Feed(stream.data(), stream.size());
  decoder.EndPage();
  benchmark::DoNotOptimize(sink.page.bits.data());
}

// Decoded lines copied into a page of the known height, as ours are painted. jbigkit takes the
// stream through a pointer to mutable octets, so the caller holds a copy of its own.
void TheirDecodeJbig(std::vector<std::uint8_t>& stream, Page& page) {
  jbg85_dec_state state;
  std::vector<unsigned char> buffer(3 * testing::kRowOctets);
  std::fill(page.bits.begin(), page.bits.end(), std::uint8_t{0});
  jbg85_dec_init(&state, buffer.data(), buffer.size(),
                 [](const jbg85_dec_state*, unsigned char* start, std::size_t length, unsigned long y, void* file) {
                   auto* out = static_cast<Page*>(file);
                   if (y < static_cast<unsigned long>(out->rows)) std::copy(start, start + length, out->Row(static_cast<int>(y)));
                   return 0;
                 },
                 &page);
  std::size_t used = 0;
  jbg85_dec_in(&state, stream.data(), stream.size(), &used);
  jbg85_dec_end(&state);
  benchmark::DoNotOptimize(page.bits.data());
}

// One run of each in every iteration, in turns, after one run of each that neither pays alone
// for first touching its memory: on a shared machine a change of load moves both sides alike.
void Compare(benchmark::State& state, const std::function<void()>& ours, const std::function<void()>& theirs) {
  ours();
  theirs();
  zeq::bench::TimeRunsInTurns(state, [&] { return Seconds(ours); }, [&] { return Seconds(theirs); });
}

constexpr int kIterations = 10;  // even: each side runs first in half of them

const char* CodingName(T4Coding coding) {
  return coding == T4Coding::kMh ? "MH" : coding == T4Coding::kMr ? "MR" : "MMR";
}

[[maybe_unused]] const bool kRegistered = [] {
  for (std::size_t index = 0; index < 4; ++index) {
    const std::string page_name[] = {"letter", "white", "halftone", "dither"};
    for (T4Coding coding : {T4Coding::kMh, T4Coding::kMr, T4Coding::kMmr}) {
      const std::string suffix = std::string(CodingName(coding)) + "/" + page_name[index];
      benchmark::RegisterBenchmark(("encode/" + suffix).c_str(), [index, coding](benchmark::State& state) {
        const Page& page = Pages()[index].second;
        std::vector<std::uint8_t> coded;  // one collector for every run, as the transport's ring
        Compare(state,
                [&] {
                  testing::EncodeT4Into(page, coding, true, 0, coded);
                  benchmark::DoNotOptimize(coded.data());
                },
                [&] { benchmark::DoNotOptimize(testing::LibtiffEncode(page, coding, true).data()); });
      })->Iterations(kIterations);
      benchmark::RegisterBenchmark(("decode/" + suffix).c_str(), [index, coding](benchmark::State& state) {
        const Page& page = Pages()[index].second;
        const auto stream = LibtiffStream(page, coding);
        const auto raw = testing::LibtiffEncode(page, coding, true);
        Compare(state, [&] { benchmark::DoNotOptimize(OursDecodeT4(stream, coding, page.rows).bits.data()); },
                [&] { benchmark::DoNotOptimize(testing::LibtiffDecode(raw, coding, page.rows).bits.data()); });
      })->Iterations(kIterations);
    }
    benchmark::RegisterBenchmark(("encode/JBIG/" + page_name[index]).c_str(), [index](benchmark::State& state) {
      const Page& page = Pages()[index].second;
      Compare(state, [&] { benchmark::DoNotOptimize(OursEncodeJbig(page).data()); },
              [&] { benchmark::DoNotOptimize(TheirEncodeJbig(page).data()); });
    })->Iterations(kIterations);
    benchmark::RegisterBenchmark(("decode/JBIG/" + page_name[index]).c_str(), [index](benchmark::State& state) {
      const Page& page = Pages()[index].second;
      auto stream = TheirEncodeJbig(page);
      auto sink = std::make_unique<PaintSink>(page.rows);
      auto decoder = std::make_unique<JbigDecoder>(*sink);
      Page their_page(page.rows);
      Compare(state, [&] { OursDecodeJbig(stream, *sink, *decoder); }, [&] { TheirDecodeJbig(stream, their_page); });
    })->Iterations(kIterations);
  }
  return true;
}();

}  // namespace
}  // namespace fax
