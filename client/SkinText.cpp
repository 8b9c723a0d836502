// CSkinText and CSkinTextList: texts drawn on skinned surfaces, shortened with "..." to fit.
#include "client/SkinText.h"

#include "client/RectMath.h"
#include "platform/ui/wingdi.h"

namespace {

// Each text is held twice: in full, and in the form that is displayed. Construction sets font,
// format and rectangle, then ResetDisplay copies the full text and FitText shortens the copy until
// it fits, so the fitting is done once and not at each paint. The list walks its texts to paint
// them or to find the one under a point, and passes a shortened one to its popup in full.
constexpr char kDots[] = "...";
constexpr int kSingleLineSpare = 3;  // pixels a single line keeps free beside its text

int Width(const RECT& rect) { return rect.right - rect.left; }
int Height(const RECT& rect) { return rect.bottom - rect.top; }

// A device context to measure texts in, with a font selected, deleted at the end of the scope.
// A memory context: the screen's own would be the whole screen composed for every measure.
class MeasuringDc {
public:
    // A missing font falls back to the same stock font as in Paint, so that measuring and drawing
    // agree.
    explicit MeasuringDc(HFONT font) : m_dc(CreateCompatibleDC(nullptr)) {
        m_old = SelectObject(m_dc, font != nullptr ? font : GetStockObject(DEFAULT_GUI_FONT));
    }
    MeasuringDc(const MeasuringDc&) = delete;
    MeasuringDc& operator=(const MeasuringDc&) = delete;
    // The former font goes back first: GDI does not delete a font that is still selected into a
    // context, and the text deletes its font itself.
    ~MeasuringDc() {
        SelectObject(m_dc, m_old);
        DeleteDC(m_dc);
    }
    HDC Get() const { return m_dc; }

private:
    HDC m_dc;
    HGDIOBJ m_old;
};

}  // namespace

CSkinText::CSkinText(int x, int y, LPCSTR text, UINT format, int height, int weight, BOOL italic,
                     BOOL underline, COLORREF colour) {
    // Comes first because measuring needs the font and format it sets.
    SetTextAndFont(text, format, height, weight, italic, underline, colour);
    RECT measured{};
    {
        const MeasuringDc memory(m_font);
        DrawSkinText(memory.Get(), m_text.GetBuffer(), &measured,
                     m_format | DT_CALCRECT | DT_EXTERNALLEADING);
    }
    // Keeps the measured size and moves it to the point: a text measured as 0, 0, 40, 13 and
    // placed at 10, 5 gets the rectangle 10, 5, 50, 18.
    m_rect = RectMoved(measured, x - measured.left, y - measured.top);
    ResetDisplay();
}

CSkinText::CSkinText(int left, int top, int right, int bottom, LPCSTR text, UINT format,
                     int height, int weight, BOOL italic, BOOL underline, COLORREF colour) {
    SetTextAndFont(text, format, height, weight, italic, underline, colour);
    m_rect = RECT{left, top, right, bottom};
    ResetDisplay();
}

CSkinText::~CSkinText() {
    if (m_font != nullptr) {
        DeleteObject(m_font);
    }
}

// Leaves the displayed form as it was, so ResetDisplay has to follow, as it does in both
// constructors. A null text becomes an empty one, and format 0 selects the default format.
BOOL CSkinText::SetTextAndFont(LPCSTR text, UINT format, int height, int weight, BOOL italic,
                               BOOL underline, COLORREF colour) {
    m_text = text != nullptr ? text : "";
    m_format = format != 0 ? format : kSkinTextDefaultFormat;
    m_height = height;
    LOGFONTA font{};
    // Starting from the stock font's description keeps its face and character set; only height,
    // weight, italic and underline are replaced.
    GetObjectA(GetStockObject(DEFAULT_GUI_FONT), sizeof font, &font);
    font.lfHeight = height;
    font.lfWeight = weight;
    font.lfItalic = italic ? 1 : 0;
    font.lfUnderline = underline ? 1 : 0;
    if (m_font != nullptr) {
        DeleteObject(m_font);
    }
    m_font = CreateFontIndirectA(&font);
    // A new text starts without a shadow; the list sets its own offset after construction.
    m_shadow = 0;
    m_colour = colour;
    return TRUE;
}

RECT CSkinText::Measure(HDC dc, LPCSTR text, UINT format, const RECT& rect) const {
    RECT measured = rect;
    DrawSkinText(dc, text, &measured, format | DT_CALCRECT);
    return measured;
}

// Decides, for a text that asks for both word wrapping and vertical centring, whether one line is
// enough. Either outcome rewrites m_format so that the test at the top fails next time; the
// decision therefore stands until SetTextAndFont sets a format again.
BOOL CSkinText::TrySingleLine(HDC dc) {
    if ((m_format & DT_WORDBREAK) == 0 || (m_format & DT_VCENTER) == 0) {
        return FALSE;
    }
    const UINT single = (m_format & ~DT_WORDBREAK) | DT_SINGLELINE;
    const RECT measured = Measure(dc, m_display.GetBuffer(), single, m_rect);
    // In a rectangle 100 pixels wide, a line of 97 passes (97 + 3 = 100) and one of 98 does not.
    if (Width(measured) + kSingleLineSpare <= Width(m_rect) &&
        Height(measured) <= Height(m_rect)) {
        m_format = single;
        return TRUE;
    }
    // The text will wrap, so it gives up both centrings and starts at the top left.
    m_format &= ~(DT_CENTER | DT_VCENTER);
    return FALSE;
}

// Also true for a text that FitText put back in full because no shortened form would fit, so such
// a text brings up no popup.
BOOL CSkinText::IsComplete() const { return m_display.IsEqual(m_text.GetBuffer(), FALSE); }

BOOL CSkinText::Fits(HDC dc) {
    // Wrapping needs the real rectangle, whose width decides where lines break. Without wrapping
    // only the text's own extent counts, so measuring starts from an empty rectangle.
    const RECT start = (m_format & DT_WORDBREAK) != 0 ? m_rect : RECT{};
    const RECT measured = Measure(dc, m_display.GetBuffer(),
                                  m_format | DT_NOPREFIX | DT_EXTERNALLEADING, start);
    return Width(measured) <= Width(m_rect) && Height(measured) <= Height(m_rect);
}

BOOL CSkinText::FitText() {
    const MeasuringDc measuring(m_font);
    if (TrySingleLine(measuring.Get()) || Fits(measuring.Get())) {
        return TRUE;
    }
    // The first pass keeps all but four characters of the text before the dots, each later
    // pass one less. A text that is blank without its last character, or one with no character
    // left before the dots, stands in full.
    const int length = m_text.GetLength();
    CStr head;
    head.SetN(m_text.GetBuffer(), length > 0 ? length - 1 : 0);
    if (!head.IsEmpty()) {
        // For "Settings" (8 characters) the tries are "Sett...", "Set...", "Se..." and "S...".
        // With four characters or fewer the loop does not run at all.
        for (int keep = length - 4; keep > 0; --keep) {
            m_display.SetN(m_text.GetBuffer(), keep);
            m_display += kDots;
            if (Fits(measuring.Get())) {
                return TRUE;
            }
        }
    }
    m_display = m_text;
    return TRUE;
}

BOOL CSkinText::ResetDisplay() {
    // Starts again from the full text, so a form shortened earlier is not shortened further.
    m_display = m_text;
    return FitText();
}

BOOL CSkinText::Paint(HDC dc, int mode) {
    // Restoring the saved state gives the caller back its font, colour and background mode, and
    // leaves m_font unselected so that it can be deleted.
    const int saved = SaveDC(dc);
    SelectObject(dc, m_font != nullptr ? m_font : GetStockObject(DEFAULT_GUI_FONT));
    SetTextColor(dc, m_colour);
    SetBkMode(dc, TRANSPARENT);
    RECT rect = m_rect;
    // With shadow 1, the rectangle 10, 5, 50, 18 is drawn at 11, 6, 51, 19 in mode 0 and at 9, 4,
    // 49, 17 in mode 2; other modes do not move it. Hit testing keeps using the unmoved m_rect.
    if (mode == 0) {
        rect = RectMoved(rect, m_shadow, m_shadow);
    } else if (mode == 2) {
        rect = RectMoved(rect, -m_shadow, -m_shadow);
    }
    DrawSkinText(dc, m_display.GetBuffer(), &rect, m_format | DT_NOPREFIX | DT_EXTERNALLEADING);
    RestoreDC(dc, saved);
    return TRUE;
}

// Lends the colour to m_colour for the length of one Paint call and then puts the text's own back.
BOOL CSkinText::PaintInColour(HDC dc, int mode, COLORREF colour) {
    const COLORREF own = m_colour;
    m_colour = colour;
    const BOOL painted = Paint(dc, mode);
    m_colour = own;
    return painted;
}

void CSkinText::SetShadow(int offset) { m_shadow = offset; }

BOOL CSkinText::HitTest(POINT point) const { return RectContains(m_rect, point); }

LPCSTR CSkinText::GetText() const { return m_text.GetBuffer(); }

// The returned pointer leads into this object and is valid only while the text lives; pass a
// rectangle to get a copy.
const RECT* CSkinText::GetRect(RECT* rect) const {
    if (rect != nullptr) {
        *rect = m_rect;
    }
    return &m_rect;
}

HFONT CSkinText::GetFont() const { return m_font; }

UINT CSkinText::GetFormat() const { return m_format; }

LPCSTR CSkinText::GetDisplayText() const { return m_display.GetBuffer(); }

CSkinTextList::CSkinTextList() = default;

CSkinTextList::~CSkinTextList() { CancelPopup(); }

CSkinText* CSkinTextList::Append(CSkinText* text) {
    text->SetShadow(m_shadow);
    AddElement(text);
    return text;
}

CSkinText* CSkinTextList::AddTextInRect(const RECT& rect, LPCSTR text, UINT format, int height,
                                        int weight, BOOL italic, BOOL underline,
                                        COLORREF colour) {
    return Append(new CSkinText(rect.left, rect.top, rect.right, rect.bottom, text, format,
                                height, weight, italic, underline, colour));
}

CSkinText* CSkinTextList::AddTextAt(int x, int y, LPCSTR text, UINT format, int height,
                                    int weight, BOOL italic, BOOL underline, COLORREF colour) {
    return Append(new CSkinText(x, y, text, format, height, weight, italic, underline, colour));
}

BOOL CSkinTextList::PaintAll(HDC dc, int mode) {
    for (CSkinText* text = FirstText(); text != nullptr; text = NextText()) {
        text->Paint(dc, mode);
    }
    return TRUE;
}

BOOL CSkinTextList::PaintAllInColour(HDC dc, int mode, COLORREF colour) {
    for (CSkinText* text = FirstText(); text != nullptr; text = NextText()) {
        text->PaintInColour(dc, mode, colour);
    }
    return TRUE;
}

// The first text in list order under the point ends the search, even if a later one overlaps it. A
// text shown complete still gives TRUE, just without a popup.
BOOL CSkinTextList::ShowFullText(POINT point) {
    for (CSkinText* text = FirstText(); text != nullptr; text = NextText()) {
        if (text->HitTest(point)) {
            if (!text->IsComplete()) {
                m_popup.Show(text->GetText(), text->GetRect(nullptr), text->GetFont(),
                             text->GetFormat());
            }
            return TRUE;
        }
    }
    return FALSE;
}

BOOL CSkinTextList::AttachWindow(HWND window) { return m_popup.Attach(window); }

BOOL CSkinTextList::SetPopupColour(COLORREF colour) { return m_popup.SetBackgroundColour(colour); }

BOOL CSkinTextList::CancelPopup() { return m_popup.StopTimer(); }

void CSkinTextList::SetShadowForNewTexts(int offset) { m_shadow = offset; }

CSkinText* CSkinTextList::FirstText() { return static_cast<CSkinText*>(GetFirstData()); }

CSkinText* CSkinTextList::NextText() { return static_cast<CSkinText*>(GetNextData()); }
