// The headless screen: composition of the backing stores, the screen DC and snapshots.
#include "platform/ui/screen.h"

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/ui/dc.h"
#include "platform/ui/geometry.h"
#include "platform/ui/system_tables.h"
#include "platform/win32/win_paths.h"

namespace zeq::ui {
namespace {

// Writes rows of RGB or RGBA bytes to a PNG file made with mode 0600.
bool WritePng(const std::string& path, int width, int height, bool alpha,
              const std::vector<std::vector<uint8_t>>& rows) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        SetLastError(win32::ErrorFromErrno(errno));
        return false;
    }
    FILE* file = ::fdopen(fd, "wb");
    if (!file) {
        ::close(fd);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = false;
    if (info && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
                     8, alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (const auto& row : rows) {
            png_write_row(png, row.data());
        }
        png_write_end(png, nullptr);
        ok = true;
    }
    png_destroy_write_struct(&png, &info);
    ok = (std::fclose(file) == 0) && ok;
    if (!ok) {
        SetLastError(ERROR_GEN_FAILURE);
    }
    return ok;
}

void Compose(Surface& screen) {
    std::fill(screen.Bits(), screen.Bits() + static_cast<size_t>(screen.Width()) * screen.Height(),
              PixelOf(GetSysColor(COLOR_DESKTOP)));
    ForEachShownWindow([&](HWND, const RECT& rect, const Surface& backing, const Region& shape) {
        Region clip = shape;
        clip.Offset(rect.left, rect.top);
        BlitRect(screen, clip, rect.left, rect.top, backing.Width(), backing.Height(), &backing, 0,
                 0, kBlack, 0xCC, BlitColours{});
    });
}

std::vector<uint8_t> Rgb(const Pixel* row, int width, const Region* shape, int y) {
    std::vector<uint8_t> out;
    out.reserve(static_cast<size_t>(width) * (shape ? 4 : 3));
    for (int x = 0; x < width; ++x) {
        out.push_back(static_cast<uint8_t>(row[x] >> 16));
        out.push_back(static_cast<uint8_t>(row[x] >> 8));
        out.push_back(static_cast<uint8_t>(row[x]));
        if (shape) {
            out.push_back(shape->Contains(x, y) ? 0xFF : 0);
        }
    }
    return out;
}

}  // namespace

void ForEachShownWindow(const ShownWindow& f) {
    const auto& windows = TopLevelWindows();
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        const Window& w = **it;
        const bool shown = (w.style & WS_VISIBLE) || w.redrawOff;
        if (w.state != WindowState::Alive || !shown || (w.style & WS_MINIMIZE) || !w.backing) {
            continue;
        }
        f(w.handle, WindowScreenRect(w), *w.backing, WindowShape(w));
    }
}

std::shared_ptr<Surface> ComposeScreen() {
    const SIZE size = ScreenSize();
    auto screen = std::make_shared<Surface>(size.cx, size.cy, 32);
    UserGuard lk(UserLock());
    GdiGuard gk(GdiLock());
    Compose(*screen);
    return screen;
}

HDC ScreenDc() {
    std::shared_ptr<Surface> screen = ComposeScreen();
    std::shared_ptr<DcObject> dc;
    HDC h = NewDc(DcKind::Screen, &dc);
    if (h) {
        GdiGuard lk(GdiLock());
        dc->target = std::move(screen);
        dc->ClipChanged();
    }
    return h;
}

bool SaveScreenPng(const std::string& path) {
    std::shared_ptr<Surface> screen = ComposeScreen();
    std::vector<std::vector<uint8_t>> rows;
    for (int y = 0; y < screen->Height(); ++y) {
        rows.push_back(Rgb(screen->Row(y), screen->Width(), nullptr, y));
    }
    return WritePng(path, screen->Width(), screen->Height(), false, rows);
}

bool SaveWindowPng(HWND window, const std::string& path) {
    std::vector<std::vector<uint8_t>> rows;
    int width = 0;
    int height = 0;
    {
        UserGuard lk(UserLock());
        std::shared_ptr<Window> w = WindowOf(window);
        if (!w) {
            return false;
        }
        Window& top = TopLevelOf(*w);
        if (!top.backing) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
        width = WindowWidth(*w);
        height = WindowHeight(*w);
        const POINT at = BackingOrigin(*w);
        const Region shape = WindowShape(*w);
        GdiGuard gk(GdiLock());
        const Surface& backing = *top.backing;
        for (int y = 0; y < height; ++y) {
            std::vector<Pixel> row(static_cast<size_t>(width), kBlack);
            for (int x = 0; x < width; ++x) {
                const int bx = at.x + x;
                const int by = at.y + y;
                if (bx >= 0 && by >= 0 && bx < backing.Width() && by < backing.Height()) {
                    row[static_cast<size_t>(x)] = backing.At(bx, by);
                }
            }
            rows.push_back(Rgb(row.data(), width, &shape, y));
        }
    }
    return WritePng(path, width, height, true, rows);
}

}  // namespace zeq::ui
