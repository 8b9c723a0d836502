// The skin texts a composer paints over its images: its text list, attached to the window it
// composes for, with the composer's fill colour behind the full-text popup.
#include "client/SkinImage.h"
#include "client/SkinText.h"

// Connects a composer with its text list, which exists only once something needs it. Calls that
// set up or add go through Texts(), which makes the list; painting, clearing and hit testing look
// at the pointer first and manage without one.
void CSkinTextListDeleter::operator()(CSkinTextList* texts) const {
    delete texts;
}

CSkinTextList& CSkinImage::Texts() {
    if (!m_texts) {
        m_texts.reset(new CSkinTextList);
    }
    return *m_texts;
}

void CSkinImage::AttachTexts(HWND window) {
    Texts().AttachWindow(window);
}

void CSkinImage::SetPopupColour(COLORREF colour) {
    Texts().SetPopupColour(colour);
}

void CSkinImage::PaintTexts(HDC dc) {
    if (!m_texts) {
        return;
    }
    // One common colour replaces the texts' own colours for this painting only.
    if (m_useTextColour) {
        m_texts->PaintAllInColour(dc, m_textMode, m_textColour);
    } else {
        m_texts->PaintAll(dc, m_textMode);
    }
}

// Drops the list object itself, and with it the popup and the shadow offset; ClearTexts keeps the
// object. The next use of Texts() starts a new one.
void CSkinImage::RemoveTexts() {
    m_texts.reset();
}

BOOL CSkinImage::ClearTexts() {
    // Having no list counts as already cleared, so the result is then true.
    return !m_texts || m_texts->ClearList();
}

BOOL CSkinImage::AddTextInRect(const RECT& rect, LPCSTR text, UINT format, int height, int weight,
                               BOOL italic, BOOL underline, COLORREF colour) {
    return Texts().AddTextInRect(rect, text, format, height, weight, italic, underline, colour) !=
           nullptr;
}

BOOL CSkinImage::AddTextAt(int x, int y, LPCSTR text, UINT format, int height, int weight,
                           BOOL italic, BOOL underline, COLORREF colour) {
    return Texts().AddTextAt(x, y, text, format, height, weight, italic, underline, colour) !=
           nullptr;
}

// Reaches only texts added afterwards, as the list hands its offset to a text when appending it;
// set the shadow before adding texts.
BOOL CSkinImage::SetTextShadow(int offset) {
    Texts().SetShadowForNewTexts(offset);
    return TRUE;
}

BOOL CSkinImage::ShowFullText(POINT point) {
    return m_texts && m_texts->ShowFullText(point);
}

BOOL CSkinImage::SetTextMode(int mode) {
    StoreTextMode(mode);
    if (mode == 0 && m_texts) {
        m_texts->CancelPopup();
    }
    return TRUE;
}
