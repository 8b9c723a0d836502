// The client window's display: one full draw of CDisplayCtrl (background, scroll strips, local
// device, four rows of access point and connection, the copy to the window's context) in the
// client's skin, beside a BitBlt of the same 695 x 424 area; the counter "x BitBlt" is the draw's
// time over the blit's. And the four rows' updates, whose texts are measured to fit.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "client/DisplayCtrl.h"
#include "platform/ui/commctrl.h"
#include "platform/ui/wingdi.h"
#include "platform/ui/winuser.h"
#include "bench/memory_canvas.h"

namespace {

constexpr int kWidth = 695;
constexpr int kHeight = 424;
constexpr int kDisplayId = 272;

// The display on a dialog of the client window's size with the local device and four rows.
struct Display {
    Display() {
        INITCOMMONCONTROLSEX controls{sizeof controls, ICC_ANIMATE_CLASS};
        InitCommonControlsEx(&controls);
        dialog = CreateWindowExA(0, "Static", "", WS_POPUP, 0, 0, kWidth, kHeight, nullptr, nullptr,
                                 nullptr, nullptr);
        CreateWindowExA(0, "Static", "", WS_CHILD | WS_VISIBLE, 0, 0, kWidth, kHeight, dialog,
                        reinterpret_cast<HMENU>(kDisplayId), nullptr, nullptr);
        control = std::make_unique<CDisplayCtrl>(dialog, kDisplayId);
        control->Attach(dialog, kDisplayId);
        control->SetVisibleRows(4);
        control->SetLocalTexts("This computer", "00:02:AD:12:34:56", "Discoverable", 249);
        control->UpdateLocal(0, nullptr);
        for (int row = 0; row < 4; ++row) {
            auto* item = new CDisplayItem();
            item->Set(CDisplayItem::kAll, "Access point", "00:02:AD:00:00:01", "Office", 250 + row);
            item->SetConnection("Serial port,OBEX,", 1);
            item->SetConnectionState(row * 30);
            control->UpdateRow(row, item);
        }
    }
    ~Display() {
        control.reset();
        DestroyWindow(dialog);
    }
    HWND dialog;
    std::unique_ptr<CDisplayCtrl> control;
};

// Nanoseconds a BitBlt of the display's area takes, as the median of a few runs.
double BitBltNanoseconds(HDC to, HDC from) {
    std::vector<double> runs;
    for (int i = 0; i < 31; ++i) {
        const auto start = std::chrono::steady_clock::now();
        BitBlt(to, 0, 0, kWidth, kHeight, from, 0, 0, SRCCOPY);
        runs.push_back(
            std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::nth_element(runs.begin(), runs.begin() + 15, runs.end());
    return runs[15];
}

void BM_DisplayFullDraw(benchmark::State& state) {
    Display display;
    MemoryCanvas window(kWidth, kHeight);
    MemoryCanvas source(kWidth, kHeight);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        display.control->Draw(window.dc);
        benchmark::ClobberMemory();
    }
    const double each =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
        static_cast<double>(state.iterations());
    state.counters["x BitBlt"] = each / BitBltNanoseconds(window.dc, source.dc);
}
BENCHMARK(BM_DisplayFullDraw);

// The four rows given new items, as the data pool's updates give them: every text of a row is
// measured and shortened to fit.
void BM_DisplayRowUpdates(benchmark::State& state) {
    Display display;
    for (auto _ : state) {
        for (int row = 0; row < 4; ++row) {
            auto* item = new CDisplayItem();
            item->Set(CDisplayItem::kAll, "An access point with a long name", "00:02:AD:00:00:01",
                      "Office on the second floor", 250 + row);
            item->SetConnection("Serial port,OBEX,", 1);
            display.control->UpdateRow(row, item);
        }
    }
}
BENCHMARK(BM_DisplayRowUpdates);

}  // namespace
