// The skin texts a composer paints over its images. Until the skin texts exist a composer
// carries none: texts are refused and nothing is painted.
#include "client/SkinImage.h"

void CSkinTextListDeleter::operator()(CSkinTextList*) const {}

void CSkinImage::AttachTexts(HWND) {}
void CSkinImage::SetPopupColour(COLORREF) {}
void CSkinImage::PaintTexts(HDC) {}
void CSkinImage::RemoveTexts() {}

BOOL CSkinImage::ClearTexts() { return TRUE; }

BOOL CSkinImage::AddTextInRect(const RECT&, LPCSTR, UINT, int, int, BOOL, BOOL, COLORREF) {
    return FALSE;
}

BOOL CSkinImage::AddTextAt(int, int, LPCSTR, UINT, int, int, BOOL, BOOL, COLORREF) { return FALSE; }

BOOL CSkinImage::SetTextShadow(int) { return TRUE; }

BOOL CSkinImage::ShowFullText(POINT) { return FALSE; }

BOOL CSkinImage::SetTextMode(int mode) { return StoreTextMode(mode); }
