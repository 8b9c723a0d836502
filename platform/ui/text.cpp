// Fonts and single lines of text: CreateFontIndirectA, the extent and metrics of the DC's font,
// ExtTextOutA.
#include <string_view>

#include "platform/ui/dc.h"
#include "platform/ui/font.h"
#include "platform/ui/raster.h"

using namespace zeq::ui;

HFONT WINAPI CreateFontIndirectA(const LOGFONTA* font) {
    if (!font) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto object = std::make_shared<FontObject>(*font);
    object->logFont.lfFaceName[LF_FACESIZE - 1] = 0;
    GdiGuard lk(GdiLock());
    if (!object->Real()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    return AddObject(object) ? HandleOf<HFONT>(*object) : nullptr;
}

BOOL WINAPI GetTextExtentPoint32A(HDC dc, LPCSTR text, int length, LPSIZE size) {
    GdiGuard lk(GdiLock());
    std::shared_ptr<DcObject> d = DcOf(dc);
    RealFont* font = d ? FontOf(*d) : nullptr;
    if (!font || !size || length < 0 || (length > 0 && !text)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    size->cx = font->Extent(std::string_view(text ? text : "", static_cast<size_t>(length)));
    size->cy = font->Metrics().tmHeight;
    return TRUE;
}

BOOL WINAPI GetTextMetricsA(HDC dc, TEXTMETRICA* metrics) {
    GdiGuard lk(GdiLock());
    std::shared_ptr<DcObject> d = DcOf(dc);
    RealFont* font = d ? FontOf(*d) : nullptr;
    if (!font || !metrics) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *metrics = font->Metrics();
    return TRUE;
}

BOOL WINAPI ExtTextOutA(HDC dc, int x, int y, UINT options, const RECT* rect, LPCSTR text,
                        UINT length, const INT* dx) {
    GdiGuard lk(GdiLock());
    std::shared_ptr<DcObject> d = DcOf(dc);
    if (!d || (length > 0 && !text)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (rect && (options & ETO_OPAQUE)) {
        FillDeviceRect(*d, NormalRect(rect->left, rect->top, rect->right, rect->bottom),
                       PixelOf(d->state.bk));
    }
    const RECT* limit = (rect && (options & ETO_CLIPPED)) ? rect : nullptr;
    DrawTextLine(*d, x, y, std::string_view(text ? text : "", length), limit,
                 d->state.bkMode == OPAQUE, dx);
    return TRUE;
}
