// CSkinBackground: five bands of a skin bitmap stretched to a window's height. Bands 0, 2 and 4
// are copied; bands 1 and 3 stretch so that band 2's centre sits at the ratio's share of the
// height (from a ratio marker or given), band 3 in three pieces.
#include "client/SkinBackground.h"

#include <algorithm>

#include "platform/ui/wingdi.h"
#include "platform/ui/winuser.h"

namespace {

constexpr int kBandCount = 5;
constexpr int kBand3Pieces = 3;

int BandHeight(const RECT& r) {
    return r.bottom - r.top;
}

}  // namespace

CSkinBackground::CSkinBackground() : m_ratioFile(nullptr, MAX_PATH) {}

CSkinBackground::~CSkinBackground() {
    if (m_ratioMarker != nullptr) {
        DeleteObject(m_ratioMarker);
    }
}

BOOL CSkinBackground::Reset() {
    CSkinImage::Reset();
    m_bands = SkinBands{};
    m_ratioFile = "";
    if (m_ratioMarker != nullptr) {
        DeleteObject(m_ratioMarker);
        m_ratioMarker = nullptr;
    }
    m_ratio1 = m_ratio3 = -1;
    m_fillX = m_fillY = -1;
    return TRUE;
}

BOOL CSkinBackground::ComputeSlices() {
    const SIZE size = SkinBitmapSize(m_marker);
    if (size.cx == 0) {
        return FALSE;
    }
    LONG change[kBandCount - 1] = {};
    for (int k = 0; k < kBandCount - 1; ++k) {
        change[k] = m_bands.band[k + 1].top;  // kept when the marker has fewer changes
    }
    ColourChanges(m_marker, false, change, kBandCount - 1);
    for (int k = 0; k < kBandCount; ++k) {
        const LONG top = k == 0 ? 0 : change[k - 1];
        const LONG bottom = k == kBandCount - 1 ? size.cy : change[k] - 1;
        m_bands.band[k] = RECT{0, top, size.cx, bottom};
    }
    m_bands.stretch1 = m_bands.stretch3 = -1;  // new bands: heights computed at composition
    return TRUE;
}

BOOL CSkinBackground::LoadFileWithBands(LPCSTR imageFile, const SkinBands& bands) {
    return LoadSourceFile(imageFile) && SetBands(bands);
}

BOOL CSkinBackground::LoadResourceWithBands(int imageId, const SkinBands& bands) {
    return LoadSourceResource(imageId) && SetBands(bands);
}

BOOL CSkinBackground::LoadFiles3(LPCSTR imageFile, LPCSTR bandMarkerFile, LPCSTR ratioMarkerFile) {
    if (m_ratioMarker != nullptr) {
        DeleteObject(m_ratioMarker);
        m_ratioMarker = nullptr;
    }
    m_ratioFile = ratioMarkerFile != nullptr ? ratioMarkerFile : "";
    if (!LoadFileBitmap(ratioMarkerFile, &m_ratioMarker)) {
        m_loadError = kLoadErrorMarker;
        return FALSE;
    }
    return LoadFiles(imageFile, bandMarkerFile);
}

BOOL CSkinBackground::LoadResources3(int imageId, int bandMarkerId, int ratioMarkerId) {
    if (m_ratioMarker != nullptr) {
        DeleteObject(m_ratioMarker);
        m_ratioMarker = nullptr;
    }
    if (!LoadResourceBitmap(ratioMarkerId, &m_ratioMarker)) {
        m_loadError = kLoadErrorMarker;
        return FALSE;
    }
    return LoadResources(imageId, bandMarkerId);
}

BOOL CSkinBackground::SetRatio(int band1Percent, int band3Percent) {
    m_ratio1 = band1Percent;
    m_ratio3 = band3Percent;
    return TRUE;
}

BOOL CSkinBackground::SetBandHeights(int band1Height, int band3Height) {
    m_bands.stretch1 = band1Height;
    m_bands.stretch3 = band3Height;
    m_ratio1 = m_ratio3 = 0;
    return TRUE;
}

BOOL CSkinBackground::SetBands(const SkinBands& bands) {
    m_bands = bands;
    return TRUE;
}

BOOL CSkinBackground::SetFillPixel(int x, int y) {
    m_fillX = x;
    m_fillY = y;
    return TRUE;
}

void CSkinBackground::ComputeRatio() {
    // The first row of the ratio marker's left column whose colour differs from row 0 marks the
    // centre of band 2; without a marker or a change, band 1 takes all the stretch.
    // (The first change from the row before is the first row that differs from row 0.)
    const SIZE size = SkinBitmapSize(m_ratioMarker);
    LONG row = size.cy;
    if (size.cy > 0) {
        ColourChanges(m_ratioMarker, false, &row, 1);
    }
    m_ratio1 = size.cy > 0 ? static_cast<int>(100.0 / size.cy * row) : 100;
    m_ratio3 = 100 - m_ratio1;
}

void CSkinBackground::ComputeStretch(int clientHeight) {
    const int h0 = BandHeight(m_bands.band[0]);
    const int h2 = BandHeight(m_bands.band[2]);
    const int h4 = BandHeight(m_bands.band[4]);
    // Never negative: a window lower than the fixed bands gets no stretched rows.
    m_bands.stretch1 = std::max(0, clientHeight * m_ratio1 / 100 - h0 - h2 / 2);
    m_bands.stretch3 = std::max(0, clientHeight - h0 - m_bands.stretch1 - h2 - h4);
}

void CSkinBackground::DrawBand(HDC to, HDC from, int width, int k, int y, int height) const {
    const RECT& band = m_bands.band[k];
    if (height <= 0 || BandHeight(band) <= 0) {
        return;
    }
    if (height == BandHeight(band)) {
        BitBlt(to, 0, y, width, height, from, band.left, band.top, SRCCOPY);
    } else {
        StretchBlt(to, 0, y, width, height, from, band.left, band.top, width, BandHeight(band),
                   SRCCOPY);
    }
}

HBITMAP CSkinBackground::Compose(HWND window, int makeMask, int, COLORREF transparent,
                                 COLORREF* fill) {
    if (window == nullptr || m_image == nullptr) {
        return nullptr;
    }
    m_makeMask = makeMask;
    GetClientRect(window, &m_target);
    AttachTexts(window);
    const SIZE source = SkinBitmapSize(m_image);
    const int width = std::max<int>(m_target.right, source.cx);
    const int height = m_target.bottom;
    if (m_ratio1 == -1) {
        ComputeRatio();
    }
    if (m_bands.stretch1 == -1 || m_bands.stretch3 == -1) {
        ComputeStretch(height);
    }
    const RECT& band0 = m_bands.band[0];
    m_fill = m_fillX == -1 ? PixelOf(m_image, band0.left, band0.top)
                           : PixelOf(m_image, m_fillX, m_fillY);
    SetPopupColour(m_fill);
    if (fill != nullptr) {
        *fill = m_fill;
    }
    HBITMAP composed = WindowBitmap(window, width, height);
    if (composed == nullptr) {
        return nullptr;
    }
    HDC to = CreateCompatibleDC(nullptr);
    HDC from = CreateCompatibleDC(nullptr);
    HGDIOBJ oldTo = SelectObject(to, composed);
    HGDIOBJ oldFrom = SelectObject(from, m_image);
    FillColour(to, m_target, m_fill);
    int y = 0;
    DrawBand(to, from, source.cx, 0, y, BandHeight(m_bands.band[0]));
    y += BandHeight(m_bands.band[0]);
    DrawBand(to, from, source.cx, 1, y, m_bands.stretch1);
    y += m_bands.stretch1;
    DrawBand(to, from, source.cx, 2, y, BandHeight(m_bands.band[2]));
    y += BandHeight(m_bands.band[2]);
    const int piece = m_bands.stretch3 / kBand3Pieces;
    for (int i = 0; i < kBand3Pieces; ++i) {
        const int rows =
            i + 1 < kBand3Pieces ? piece : m_bands.stretch3 - piece * (kBand3Pieces - 1);
        DrawBand(to, from, source.cx, 3, y, rows);
        y += rows;
    }
    DrawBand(to, from, source.cx, 4, y, BandHeight(m_bands.band[4]));
    SelectObject(from, oldFrom);
    SelectObject(to, oldTo);
    DeleteDC(from);
    DeleteDC(to);
    return KeepComposed(composed, transparent);
}
