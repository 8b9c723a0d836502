// Brushes, pens, the system colours and the stock objects.
#include <array>

#include "platform/ui/font.h"
#include "platform/ui/objects.h"
#include "platform/ui/winuser.h"

namespace zeq::ui {
namespace {

// The classic colour scheme, by COLOR_ index.
constexpr std::array<COLORREF, 31> kSystemColours{
    RGB(212, 208, 200),  // COLOR_SCROLLBAR
    RGB(58, 110, 165),   // COLOR_BACKGROUND (the desktop)
    RGB(10, 36, 106),    // COLOR_ACTIVECAPTION
    RGB(128, 128, 128),  // COLOR_INACTIVECAPTION
    RGB(212, 208, 200),  // COLOR_MENU
    RGB(255, 255, 255),  // COLOR_WINDOW
    RGB(0, 0, 0),        // COLOR_WINDOWFRAME
    RGB(0, 0, 0),        // COLOR_MENUTEXT
    RGB(0, 0, 0),        // COLOR_WINDOWTEXT
    RGB(255, 255, 255),  // COLOR_CAPTIONTEXT
    RGB(212, 208, 200),  // COLOR_ACTIVEBORDER
    RGB(212, 208, 200),  // COLOR_INACTIVEBORDER
    RGB(128, 128, 128),  // COLOR_APPWORKSPACE
    RGB(10, 36, 106),    // COLOR_HIGHLIGHT
    RGB(255, 255, 255),  // COLOR_HIGHLIGHTTEXT
    RGB(212, 208, 200),  // COLOR_BTNFACE
    RGB(128, 128, 128),  // COLOR_BTNSHADOW
    RGB(128, 128, 128),  // COLOR_GRAYTEXT
    RGB(0, 0, 0),        // COLOR_BTNTEXT
    RGB(212, 208, 200),  // COLOR_INACTIVECAPTIONTEXT
    RGB(255, 255, 255),  // COLOR_BTNHIGHLIGHT
    RGB(64, 64, 64),     // COLOR_3DDKSHADOW
    RGB(212, 208, 200),  // COLOR_3DLIGHT
    RGB(0, 0, 0),        // COLOR_INFOTEXT
    RGB(255, 255, 225),  // COLOR_INFOBK
    RGB(181, 181, 181),  // 25: unused
    RGB(0, 0, 128),      // COLOR_HOTLIGHT
    RGB(166, 202, 240),  // COLOR_GRADIENTACTIVECAPTION
    RGB(192, 192, 192),  // COLOR_GRADIENTINACTIVECAPTION
    RGB(10, 36, 106),    // COLOR_MENUHILIGHT
    RGB(212, 208, 200),  // COLOR_MENUBAR
};

constexpr int kStockCount = DC_PEN + 1;

struct StockFont {
    int index;
    LONG height;
    LONG weight;
    const char* face;
};
// Every face maps to the one face of the machine; the names are what programs read back.
constexpr StockFont kStockFonts[] = {
    {OEM_FIXED_FONT, 12, FW_NORMAL, "Terminal"},
    {ANSI_FIXED_FONT, 12, FW_NORMAL, "Courier"},
    {ANSI_VAR_FONT, 12, FW_NORMAL, "MS Sans Serif"},
    {SYSTEM_FONT, 16, FW_BOLD, "System"},
    {DEVICE_DEFAULT_FONT, 16, FW_BOLD, "System"},
    {SYSTEM_FIXED_FONT, 16, FW_NORMAL, "Fixedsys"},
    {DEFAULT_GUI_FONT, -11, FW_NORMAL, "MS Shell Dlg"},
};

template <class T>
std::shared_ptr<T> Stock(std::shared_ptr<T> object) {
    object->stock = true;
    AddObject(object);
    return object;
}

std::shared_ptr<GdiObject> MakeStock(int index) {
    switch (index) {
        case WHITE_BRUSH:
        case DC_BRUSH:
            return Stock(std::make_shared<BrushObject>(RGB(255, 255, 255), false));
        case LTGRAY_BRUSH:
            return Stock(std::make_shared<BrushObject>(RGB(192, 192, 192), false));
        case GRAY_BRUSH:
            return Stock(std::make_shared<BrushObject>(RGB(128, 128, 128), false));
        case DKGRAY_BRUSH:
            return Stock(std::make_shared<BrushObject>(RGB(64, 64, 64), false));
        case BLACK_BRUSH:
            return Stock(std::make_shared<BrushObject>(RGB(0, 0, 0), false));
        case NULL_BRUSH:
            return Stock(std::make_shared<BrushObject>(RGB(0, 0, 0), true));
        case WHITE_PEN:
            return Stock(std::make_shared<PenObject>(PS_SOLID, 1, RGB(255, 255, 255)));
        case BLACK_PEN:
        case DC_PEN:
            return Stock(std::make_shared<PenObject>(PS_SOLID, 1, RGB(0, 0, 0)));
        case NULL_PEN:
            return Stock(std::make_shared<PenObject>(PS_NULL, 1, RGB(0, 0, 0)));
        case DEFAULT_PALETTE:
            // No palettes: an object that only answers to its handle.
            return Stock(std::make_shared<BrushObject>(RGB(0, 0, 0), true));
        default:
            break;
    }
    for (const StockFont& f : kStockFonts) {
        if (f.index == index) {
            LOGFONTA lf{};
            lf.lfHeight = f.height;
            lf.lfWeight = f.weight;
            lf.lfCharSet = ANSI_CHARSET;
            std::snprintf(lf.lfFaceName, sizeof lf.lfFaceName, "%s", f.face);
            return Stock(std::make_shared<FontObject>(lf));
        }
    }
    return nullptr;
}

}  // namespace

COLORREF BrushObject::Colour() const {
    return systemColour >= 0 ? GetSysColor(systemColour) : colour;
}

std::shared_ptr<GdiObject> StockObject(int index) {
    static auto* objects = new std::array<std::shared_ptr<GdiObject>, kStockCount>;
    if (index < 0 || index >= kStockCount) {
        return nullptr;
    }
    auto& slot = (*objects)[static_cast<size_t>(index)];
    if (!slot) {
        slot = MakeStock(index);
    }
    return slot;
}

std::shared_ptr<BitmapObject> DefaultBitmap() {
    static auto* bitmap =
        new std::shared_ptr<BitmapObject>(Stock(std::make_shared<BitmapObject>(1, 1, 1)));
    return *bitmap;
}

std::shared_ptr<BrushObject> BrushOf(HBRUSH brush) {
    const auto value = reinterpret_cast<uintptr_t>(brush);
    if (value >= 1 && value <= kSystemColours.size()) {
        return std::static_pointer_cast<BrushObject>(
            FindObject(GetSysColorBrush(static_cast<int>(value - 1))));
    }
    return FindObject<BrushObject>(brush, GdiKind::Brush);
}

}  // namespace zeq::ui

using namespace zeq::ui;

HGDIOBJ WINAPI GetStockObject(int index) {
    GdiGuard lk(GdiLock());
    std::shared_ptr<GdiObject> o = StockObject(index);
    return o ? HandleOf<HGDIOBJ>(*o) : nullptr;
}

DWORD WINAPI GetSysColor(int index) {
    return index >= 0 && static_cast<size_t>(index) < kSystemColours.size()
               ? kSystemColours[static_cast<size_t>(index)]
               : 0;
}

HBRUSH WINAPI GetSysColorBrush(int index) {
    if (index < 0 || static_cast<size_t>(index) >= kSystemColours.size()) {
        return nullptr;
    }
    GdiGuard lk(GdiLock());
    static auto* brushes = new std::array<std::shared_ptr<BrushObject>, kSystemColours.size()>;
    auto& slot = (*brushes)[static_cast<size_t>(index)];
    if (!slot) {
        slot = Stock(std::make_shared<BrushObject>(0, false));
        slot->systemColour = index;
    }
    return HandleOf<HBRUSH>(*slot);
}

HBRUSH WINAPI CreateSolidBrush(COLORREF colour) {
    return NewObject<HBRUSH, BrushObject>(colour & 0x00FFFFFF, false);
}

HPEN WINAPI CreatePen(int style, int width, COLORREF colour) {
    if (style < PS_SOLID || style > PS_NULL) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Styled pens are always one pixel wide.
    const int w = style == PS_SOLID ? std::max(width, 1) : 1;
    return NewObject<HPEN, PenObject>(style, w, colour & 0x00FFFFFF);
}
