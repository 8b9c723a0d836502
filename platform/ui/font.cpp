// Fonts through FreeType: one face (DejaVu Sans) for every LOGFONTA, sized as Windows sizes
// TrueType fonts (a negative height is the em, a positive one the cell from the face's Windows
// ascent and descent), emboldened by one pixel from FW_SEMIBOLD up, slanted for italic.
#include "platform/ui/font.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_SIZES_H
#include FT_TRUETYPE_TABLES_H

#include <cmath>

#include "platform/base/trace.h"
#include "platform/ui/dc.h"
#include "platform/ui/raster.h"
#include "platform/win32/nls.h"

namespace zeq::ui {
namespace {

const TraceTag kTag("ui.text");

constexpr char kFacePath[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr LONG kDefaultEm = 11;  // lfHeight 0: the size of an 8-point font on a 96-dpi screen
constexpr FT_Fixed kItalicShear = 0x3666;  // about 0.21: the slant of a synthesised italic

// The library and the face, loaded once; null when the face is missing.
FT_Face SharedFace() {
    static FT_Face face = [] {
        FT_Library library = nullptr;
        FT_Face f = nullptr;
        if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, kFacePath, 0, &f) != 0) {
            ZEQ_TRACE(kTag, "no face at %s", kFacePath);
            return static_cast<FT_Face>(nullptr);
        }
        return f;
    }();
    return face;
}

LONG Scale(long units, LONG em, FT_UShort unitsPerEm) {
    return static_cast<LONG>(std::lround(static_cast<double>(units) * em / unitsPerEm));
}

// The character of the process's ANSI code page as Unicode.
char16_t Unicode(unsigned char ch) {
    const char c = static_cast<char>(ch);
    char16_t wide = 0;
    return MultiByteToWideChar(CP_ACP, 0, &c, 1, reinterpret_cast<LPWSTR>(&wide), 1) == 1 ? wide
                                                                                          : u'?';
}

}  // namespace

struct RealFont::Face {
    FT_Face face = nullptr;
    FT_Size size = nullptr;
    bool bold = false;
    bool italic = false;
    ~Face() {
        if (size) {
            FT_Done_Size(size);
        }
    }
};

std::shared_ptr<RealFont> RealFont::Realise(const LOGFONTA& lf) {
    FT_Face face = SharedFace();
    if (!face) {
        return nullptr;
    }
    const TT_OS2* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    const TT_HoriHeader* hhea =
        static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA));
    if (!os2 || !hhea) {
        return nullptr;
    }
    const FT_UShort upem = face->units_per_EM;
    const long cell = os2->usWinAscent + os2->usWinDescent;
    LONG em = kDefaultEm;
    if (lf.lfHeight < 0) {
        em = -lf.lfHeight;
    } else if (lf.lfHeight > 0) {
        em = std::max<LONG>(
            1, static_cast<LONG>(std::lround(static_cast<double>(lf.lfHeight) * upem / cell)));
    }
    std::shared_ptr<RealFont> font(new RealFont);
    font->m_face = std::make_unique<Face>();
    font->m_face->face = face;
    font->m_face->bold = lf.lfWeight >= FW_SEMIBOLD;
    font->m_face->italic = lf.lfItalic != 0;
    if (FT_New_Size(face, &font->m_face->size) != 0 || FT_Activate_Size(font->m_face->size) != 0 ||
        FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(em)) != 0) {
        return nullptr;
    }
    TEXTMETRICA& tm = font->m_metrics;
    tm.tmAscent = Scale(os2->usWinAscent, em, upem);
    tm.tmDescent = Scale(os2->usWinDescent, em, upem);
    tm.tmHeight = tm.tmAscent + tm.tmDescent;
    tm.tmInternalLeading = tm.tmHeight - em;
    // What TrueType's line gap leaves beyond the Windows ascent and descent.
    const long gap = hhea->Line_Gap - (cell - (hhea->Ascender - hhea->Descender));
    tm.tmExternalLeading = gap > 0 ? Scale(gap, em, upem) : 0;
    const LONG bolder = font->m_face->bold ? 1 : 0;
    tm.tmAveCharWidth = Scale(os2->xAvgCharWidth, em, upem) + bolder;
    tm.tmMaxCharWidth = Scale(face->bbox.xMax - face->bbox.xMin, em, upem) + bolder;
    tm.tmWeight = lf.lfWeight == FW_DONTCARE ? FW_NORMAL : lf.lfWeight;
    tm.tmDigitizedAspectX = 96;
    tm.tmDigitizedAspectY = 96;
    tm.tmFirstChar = 0x20;
    tm.tmLastChar = 0xFF;
    tm.tmDefaultChar = 0x1F;
    tm.tmBreakChar = 0x20;
    tm.tmItalic = lf.lfItalic ? 1 : 0;
    tm.tmUnderlined = lf.lfUnderline ? 1 : 0;
    tm.tmStruckOut = lf.lfStrikeOut ? 1 : 0;
    tm.tmPitchAndFamily = TMPF_FIXED_PITCH | TMPF_VECTOR | TMPF_TRUETYPE | 0x20;  // FF_SWISS
    tm.tmCharSet = ANSI_CHARSET;
    font->m_underlinePosition = std::max<LONG>(1, Scale(-face->underline_position, em, upem));
    font->m_underlineThickness = std::max<LONG>(1, Scale(face->underline_thickness, em, upem));
    ZEQ_TRACE(kTag, "font em %d: height %d ascent %d", em, tm.tmHeight, tm.tmAscent);
    return font;
}

RealFont::~RealFont() = default;

const Glyph& RealFont::GlyphOf(unsigned char ch) {
    std::unique_ptr<Glyph>& slot = m_glyphs[ch];
    if (slot) {
        return *slot;
    }
    slot = std::make_unique<Glyph>();
    FT_Face face = m_face->face;
    FT_Activate_Size(m_face->size);
    FT_Matrix shear{0x10000, m_face->italic ? kItalicShear : 0, 0, 0x10000};
    FT_Set_Transform(face, &shear, nullptr);
    const FT_UInt index = FT_Get_Char_Index(face, Unicode(ch));
    if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP) == 0) {
        FT_GlyphSlot g = face->glyph;
        if (m_face->bold && g->format == FT_GLYPH_FORMAT_OUTLINE) {
            FT_Outline_EmboldenXY(&g->outline, 64, 0);
        }
        slot->advance = static_cast<int>((g->advance.x + 32) >> 6) + (m_face->bold ? 1 : 0);
        if (FT_Render_Glyph(g, FT_RENDER_MODE_NORMAL) == 0) {
            const FT_Bitmap& b = g->bitmap;
            slot->left = g->bitmap_left;
            slot->top = g->bitmap_top;
            slot->width = static_cast<int>(b.width);
            slot->height = static_cast<int>(b.rows);
            slot->coverage.resize(static_cast<size_t>(slot->width) * slot->height);
            for (int y = 0; y < slot->height; ++y) {
                const unsigned char* row = b.buffer + static_cast<ptrdiff_t>(y) * b.pitch;
                std::copy(row, row + slot->width,
                          slot->coverage.begin() + static_cast<ptrdiff_t>(y) * slot->width);
            }
        }
    }
    FT_Set_Transform(face, nullptr, nullptr);
    return *slot;
}

int RealFont::Extent(std::string_view text) {
    int width = 0;
    for (char c : text) {
        width += Advance(static_cast<unsigned char>(c));
    }
    return width;
}

RealFont* FontObject::Real() {
    if (!m_tried) {
        m_tried = true;
        m_real = RealFont::Realise(logFont);
    }
    return m_real.get();
}

std::shared_ptr<FontObject> CaptionFont() {
    static auto* font = new std::shared_ptr<FontObject>([] {
        LOGFONTA lf = std::static_pointer_cast<FontObject>(StockObject(DEFAULT_GUI_FONT))->logFont;
        lf.lfWeight = FW_BOLD;
        return std::make_shared<FontObject>(lf);
    }());
    return *font;
}

RealFont* FontOf(DcObject& dc) {
    if (dc.state.font) {
        if (RealFont* f = dc.state.font->Real()) {
            return f;
        }
    }
    auto system = std::static_pointer_cast<FontObject>(StockObject(SYSTEM_FONT));
    return system->Real();
}

namespace {

Pixel BlendCoverage(Pixel dest, Pixel colour, unsigned alpha) {
    Pixel out = 0;
    for (int shift : {0, 8, 16}) {
        const int d = static_cast<int>((dest >> shift) & 0xFF);
        const int c = static_cast<int>((colour >> shift) & 0xFF);
        out |=
            static_cast<Pixel>(d + ((c - d) * static_cast<int>(alpha) + (c > d ? 127 : -127)) / 255)
            << shift;
    }
    return out;
}

void DrawGlyph(Surface& target, const Region& clip, const Glyph& g, int penX, int baseline,
               Pixel colour) {
    const RECT box{penX + g.left, baseline - g.top, penX + g.left + g.width,
                   baseline - g.top + g.height};
    clip.ForEachIn(IntersectRects(box, target.Bounds()), [&](const RECT& r) {
        for (LONG y = r.top; y < r.bottom; ++y) {
            Pixel* row = target.Row(y);
            const uint8_t* cover = g.coverage.data() + static_cast<size_t>(y - box.top) * g.width;
            for (LONG x = r.left; x < r.right; ++x) {
                const unsigned a = cover[x - box.left];
                if (a == 0) {
                    continue;
                }
                if (target.Mono()) {
                    row[x] = a >= 128 ? target.Fit(colour) : row[x];
                } else {
                    row[x] = a == 255 ? colour : BlendCoverage(row[x], colour, a);
                }
            }
        }
    });
}

}  // namespace

int DrawTextLine(DcObject& dc, int x, int y, std::string_view text, const RECT* limit, bool opaque,
                 const INT* advances, int underlined) {
    Surface* target = dc.Target();
    RealFont* font = FontOf(dc);
    if (!target || !font) {
        return 0;
    }
    const TEXTMETRICA& tm = font->Metrics();
    int width = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        width += advances ? advances[i] : font->Advance(static_cast<unsigned char>(text[i]));
    }
    Region clip = dc.Clip();
    if (limit) {
        clip = clip.Intersect(ToTarget(dc, *limit));
    }
    const RECT cell{x, y, x + width, y + tm.tmHeight};
    if (opaque) {
        FillPattern(*target, clip, ToTarget(dc, cell), PixelOf(dc.state.bk), 0xF0);
    }
    const Pixel colour = PixelOf(dc.state.text);
    const int baseline = y + tm.tmAscent + dc.origin.y;
    const int underlineTop = baseline + font->UnderlinePosition();
    int pen = x + dc.origin.x;
    for (size_t i = 0; i < text.size(); ++i) {
        const Glyph& g = font->GlyphOf(static_cast<unsigned char>(text[i]));
        const int advance = advances ? advances[i] : g.advance;
        DrawGlyph(*target, clip, g, pen, baseline, colour);
        if (font->Metrics().tmUnderlined || static_cast<int>(i) == underlined) {
            FillPattern(
                *target, clip,
                RECT{pen, underlineTop, pen + advance, underlineTop + font->UnderlineThickness()},
                colour, 0xF0);
        }
        pen += advance;
    }
    return width;
}

}  // namespace zeq::ui
