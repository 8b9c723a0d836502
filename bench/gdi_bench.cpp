// Drawing's hot paths: BitBlt of a 640 x 480 32-bit bitmap and TransparentBlt of a skin-sized one
// (693 x 38, the client window's skin strips), each beside memcpy of the same bytes (the counter
// "x memcpy" is the blit's time over the copy's); DrawTextA of a 40-character line.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "platform/ui/wingdi.h"
#include "platform/ui/winuser.h"

namespace {

// A 32-bit bitmap in a memory DC.
struct Canvas {
    Canvas(int width, int height) : dc(CreateCompatibleDC(nullptr)) {
        BITMAPINFO info{};
        info.bmiHeader = BITMAPINFOHEADER{
            sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        void* p = nullptr;
        bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &p, nullptr, 0);
        bits = static_cast<uint32_t*>(p);
        old = SelectObject(dc, bitmap);
        for (int i = 0; i < width * height; ++i) {
            bits[i] = (i % 7 == 0)
                          ? 0x00FF00FF
                          : static_cast<uint32_t>(i * 2654435761u) & 0xFFFFFF;  // some key colour
        }
    }
    ~Canvas() {
        SelectObject(dc, old);
        DeleteDC(dc);
        DeleteObject(bitmap);
    }
    HDC dc;
    HBITMAP bitmap;
    HGDIOBJ old;
    uint32_t* bits;
};

// Nanoseconds memcpy takes for `bytes`, as the median of a few runs.
double MemcpyNanoseconds(size_t bytes) {
    std::vector<uint8_t> from(bytes, 1);
    std::vector<uint8_t> to(bytes);
    std::vector<double> runs;
    for (int i = 0; i < 31; ++i) {
        const auto start = std::chrono::steady_clock::now();
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        runs.push_back(
            std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::nth_element(runs.begin(), runs.begin() + 15, runs.end());
    return runs[15];
}

// Runs `blit` for the state's iterations and reports its time over memcpy's for `bytes`.
template <class F>
void AgainstMemcpy(benchmark::State& state, size_t bytes, F blit) {
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        blit();
    }
    const double each =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
        static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["x memcpy"] = each / MemcpyNanoseconds(bytes);
}

void BM_BitBlt640x480(benchmark::State& state) {
    Canvas from(640, 480);
    Canvas to(640, 480);
    AgainstMemcpy(state, 640 * 480 * 4, [&] {
        BitBlt(to.dc, 0, 0, 640, 480, from.dc, 0, 0, SRCCOPY);
        benchmark::DoNotOptimize(to.bits[0]);
    });
}
BENCHMARK(BM_BitBlt640x480);

void BM_TransparentBltSkin(benchmark::State& state) {
    Canvas from(693, 38);
    Canvas to(693, 38);
    AgainstMemcpy(state, 693 * 38 * 4, [&] {
        TransparentBlt(to.dc, 0, 0, 693, 38, from.dc, 0, 0, 693, 38, RGB(255, 0, 255));
        benchmark::DoNotOptimize(to.bits[0]);
    });
}
BENCHMARK(BM_TransparentBltSkin);

void BM_Memcpy640x480(benchmark::State& state) {
    std::vector<uint8_t> from(640 * 480 * 4, 1);
    std::vector<uint8_t> to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * from.size()));
}
BENCHMARK(BM_Memcpy640x480);

void BM_DrawTextLine(benchmark::State& state) {
    Canvas canvas(400, 30);
    SelectObject(canvas.dc, GetStockObject(DEFAULT_GUI_FONT));
    SetBkMode(canvas.dc, TRANSPARENT);
    const char line[] = "Headset of the living room is connected.";  // 40 characters
    RECT r{0, 0, 400, 30};
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            DrawTextA(canvas.dc, line, -1, &r, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DrawTextLine);

}  // namespace
