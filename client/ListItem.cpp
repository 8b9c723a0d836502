// The parts every row shares: its font, its dialog, its texts and the click in the column that
// asks the dialog about the row.
#include "client/ListViewCtrl.h"
#include "client/core/DataPool.h"

CListItem::~CListItem() {
    if (m_font != nullptr) {
        DeleteObject(m_font);
    }
}

HWND CListItem::Dialog() const {
    return GetParent(m_list->GetHwnd());
}

HFONT CListItem::RowFont(LONG weightOr) {
    if (m_font == nullptr) {
        LOGFONTA font{};
        auto* listFont = reinterpret_cast<HFONT>(SendMessageA(m_list->GetHwnd(), WM_GETFONT, 0, 0));
        GetObjectA(listFont != nullptr ? listFont : GetStockObject(DEFAULT_GUI_FONT), sizeof font, &font);
        font.lfWeight |= weightOr;
        m_font = CreateFontIndirectA(&font);
    }
    return m_font;
}

LRESULT CListItem::ReportClickInColumn(const NMITEMACTIVATE* activation) {
    if (activation != nullptr && activation->iSubItem == kClickColumn) {
        SendMessageA(Dialog(), kClickInColumn, 0, reinterpret_cast<LPARAM>(this));
    }
    return 1;
}

LPCSTR CListItem::UiText(UiTextId id) {
    LPCSTR text = DataPool().GetText(id);
    return text != nullptr ? text : "";
}
