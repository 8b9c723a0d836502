#pragma once
// CSkinBackground: the painter of a skinned window's background, five horizontal bands of a
// skin bitmap stretched to the window's height (bands 1 and 3 stretch, 0, 2 and 4 are copied),
// with the skin texts drawn over it.
#include "client/SkinImage.h"

// The five bands cut from the source (0 to 4 from the top) and the stretch heights of bands 1
// and 3 (-1: computed from the ratio).
struct SkinBands {
    RECT band[5]{};
    int stretch1 = -1;
    int stretch3 = -1;
};

class CSkinBackground : public CSkinImage {
public:
    CSkinBackground();
    ~CSkinBackground() override;

    // Builds the background for the window's client rectangle; null without window or image.
    HBITMAP Compose(HWND window, int makeMask, int unused, COLORREF transparent,
                    COLORREF* fill) override;
    BOOL Reset() override;
    // Reads the bands from the band marker.
    BOOL ComputeSlices() override;

    virtual BOOL LoadFileWithBands(LPCSTR imageFile, const SkinBands& bands);
    virtual BOOL LoadResourceWithBands(int imageId, const SkinBands& bands);
    // The ratio marker first (load error 1 when it fails), then image and band marker.
    virtual BOOL LoadFiles3(LPCSTR imageFile, LPCSTR bandMarkerFile, LPCSTR ratioMarkerFile);
    virtual BOOL LoadResources3(int imageId, int bandMarkerId, int ratioMarkerId);
    // Percent of the window's height given to bands 1 and 3 (-1: from the ratio marker).
    virtual BOOL SetRatio(int band1Percent, int band3Percent);
    // Fixes both stretch heights; the ratio becomes 0.
    virtual BOOL SetBandHeights(int band1Height, int band3Height);
    virtual BOOL SetBands(const SkinBands& bands);
    // The source pixel whose colour fills the window (-1: band 0's top-left).
    virtual BOOL SetFillPixel(int x, int y);

    const SkinBands& GetBands() const { return m_bands; }
    int GetRatio1() const { return m_ratio1; }
    int GetRatio3() const { return m_ratio3; }

private:
    void ComputeRatio();
    void ComputeStretch(int clientHeight);
    // Copies band `k` of the source, `width` columns of it (every band spans the source's
    // width, whatever the marker's), to row `y` with `height` rows (stretched when they differ).
    void DrawBand(HDC to, HDC from, int width, int k, int y, int height) const;

    SkinBands m_bands;
    CPathStr m_ratioFile;
    HBITMAP m_ratioMarker = nullptr;
    int m_ratio1 = -1;
    int m_ratio3 = -1;
    int m_fillX = -1;
    int m_fillY = -1;
};
