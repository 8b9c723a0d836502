#pragma once
// Fonts: a LOGFONTA realised on the machine's one face through FreeType. A realised font keeps
// its metrics and renders each character of the ANSI code page once (hinted advances, an 8-bit
// coverage bitmap).
#include <array>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/ui/gdi_object.h"

namespace zeq::ui {

struct DcObject;

struct Glyph {
    int advance = 0;  // pixels to the next character
    int left = 0;     // bitmap's left edge from the pen position
    int top = 0;      // bitmap's top row above the baseline
    int width = 0;
    int height = 0;
    std::vector<uint8_t> coverage;  // width x height, 0..255
};

class RealFont {
public:
    // Null when the face cannot be loaded.
    static std::shared_ptr<RealFont> Realise(const LOGFONTA& font);
    ~RealFont();

    const TEXTMETRICA& Metrics() const { return m_metrics; }
    // The glyph of an ANSI character (the process's code page); rendered on first use.
    const Glyph& GlyphOf(unsigned char ch);
    int Advance(unsigned char ch) { return GlyphOf(ch).advance; }
    int Extent(std::string_view text);
    int UnderlinePosition() const { return m_underlinePosition; }  // rows below the baseline
    int UnderlineThickness() const { return m_underlineThickness; }

private:
    RealFont() = default;
    struct Face;
    std::unique_ptr<Face> m_face;
    TEXTMETRICA m_metrics{};
    int m_underlinePosition = 1;
    int m_underlineThickness = 1;
    std::array<std::unique_ptr<Glyph>, 256> m_glyphs;
};

struct FontObject : GdiObject {
    explicit FontObject(const LOGFONTA& lf) : GdiObject(GdiKind::Font), logFont(lf) {}
    LOGFONTA logFont;
    // Under the lock; realised on first use (null when there is no face).
    RealFont* Real();

private:
    std::shared_ptr<RealFont> m_real;
    bool m_tried = false;
};

// Under the lock. The font of captions: the GUI font in bold.
std::shared_ptr<FontObject> CaptionFont();
// Under the lock. The font a DC draws with (its selected font realised, else the system font).
RealFont* FontOf(DcObject& dc);

// Under the lock. Draws one line of text with its cell's top left at (x, y) (device coordinates)
// in the DC's text colour, inside `limit` when given (device coordinates). With `opaque` the
// cell is first filled with the background colour. `advances`: each character's advance, else the
// font's. Answers the width drawn. Characters of `underlined` (indices) get an underline too
// (the mnemonic of DrawText).
int DrawTextLine(DcObject& dc, int x, int y, std::string_view text, const RECT* limit, bool opaque,
                 const INT* advances = nullptr, int underlined = -1);

}  // namespace zeq::ui
