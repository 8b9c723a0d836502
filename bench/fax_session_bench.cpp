// Whole fax calls of one fine letter page over the simulated line, the CIP core's way for our
// channels: ours to ours, spandsp to spandsp and ours to spandsp, without and with ECM. Counters:
// "line_s", the call's length on the line in seconds; "line_x", seconds of line per CPU second
// (goal: ours at least spandsp's; its anchor run gave about 900 without ECM). Ours to ours meet in
// transparent mode, so their line time is the engine's own, not a modem's.
#include <benchmark/benchmark.h>

#include <memory>

#include "drivers/cip/fax/tests/fax_line.h"
#include "drivers/cip/fax/tests/sff_document.h"

namespace fax::testing {
namespace {

enum class Pair : std::uint8_t { kOursToOurs, kSpandspToSpandsp, kOursToSpandsp };

// The letter, made once.
struct Letter {
  Letter() : page(LetterPage(folder.path(), true)) {
    sff = WriteSffDocument({{page, true}});
    WriteTiff(folder.path() / "letter.tif", {page}, true);
  }
  TempFolder folder;
  Page page;
  Octets sff;
};

const Letter& TheLetter() {
  static const Letter letter;
  return letter;
}

std::unique_ptr<LineEnd> Sender(Pair pair, bool ecm, const Letter& letter) {
  if (pair == Pair::kSpandspToSpandsp) {
    SpandspSettings settings;
    settings.ecm = ecm;
    settings.tx_file = letter.folder.path() / "letter.tif";
    return std::make_unique<SpandspEnd>(true, settings);
  }
  OurSettings settings;
  settings.options = ecm ? 0 : kOptionNoEcm;
  settings.document = letter.sff;
  return std::make_unique<OurEnd>(0, true, settings);
}

std::unique_ptr<LineEnd> Receiver(Pair pair, bool ecm, const Letter& letter) {
  if (pair == Pair::kOursToOurs) {
    OurSettings settings;
    settings.options = ecm ? 0 : kOptionNoEcm;
    return std::make_unique<OurEnd>(1, false, settings);
  }
  SpandspSettings settings;
  settings.ecm = ecm;
  settings.rx_file = letter.folder.path() / "received.tif";
  return std::make_unique<SpandspEnd>(false, settings);
}

void Call(benchmark::State& state, Pair pair, bool ecm) {
  const Letter& letter = TheLetter();
  double line_seconds = 0;
  for (auto _ : state) {
    Fax_Init();
    ResetCore();
    auto sender = Sender(pair, ecm, letter);
    auto receiver = Receiver(pair, ecm, letter);
    FaxLine line(*sender, *receiver);
    if (!line.Run(300)) {
      state.SkipWithError("the call did not end");
      return;
    }
    line_seconds = line.ticks / 100.0;
  }
  state.counters["line_s"] = line_seconds;
  state.counters["line_x"] =
      benchmark::Counter(line_seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(Call, OursToOurs, Pair::kOursToOurs, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Call, OursToOurs_Ecm, Pair::kOursToOurs, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Call, SpandspToSpandsp, Pair::kSpandspToSpandsp, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Call, SpandspToSpandsp_Ecm, Pair::kSpandspToSpandsp, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Call, OursToSpandsp, Pair::kOursToSpandsp, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Call, OursToSpandsp_Ecm, Pair::kOursToSpandsp, true)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace fax::testing
