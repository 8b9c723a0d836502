// A plain row of three texts, in the order the rows were added.
#include <cstring>

#include "client/ListItems.h"

CProfileListItem::CProfileListItem(CListViewCtrl* list) : CListItem(list) {}

BOOL CProfileListItem::SetTexts(LPCSTR first, LPCSTR second, LPCSTR third) {
    // All three are checked before the first copy, so a refused call leaves the row's earlier
    // texts as they were.
    if (first == nullptr || second == nullptr || third == nullptr) {
        return FALSE;
    }
    const LPCSTR texts[] = {first, second, third};
    for (size_t i = 0; i < 3; ++i) {
        // strnlen stops at kTextSize - 1, so a longer text is cut there and the terminator goes to
        // index kTextSize - 1 at the latest.
        const size_t length = strnlen(texts[i], kTextSize - 1);
        std::memcpy(m_texts[i], texts[i], length);
        m_texts[i][length] = '\0';
    }
    return TRUE;
}

int CProfileListItem::Compare(const CBaseObject* /*other*/, int /*column*/) const {
    return 1;
}

LPCSTR CProfileListItem::GetText(int column) {
    // Columns count from 1, so column 2 reads m_texts[1]; a number outside 1 to 3 gets an empty
    // string, not null.
    return column >= 1 && column <= 3 ? m_texts[column - 1] : "";
}

LRESULT CProfileListItem::OnSelChange(HWND /*list*/, BOOL /*selected*/) {
    return 0;
}

LRESULT CProfileListItem::OnCustomDraw(NMLVCUSTOMDRAW* draw) {
    SelectObject(draw->nmcd.hdc, RowFont(0));
    draw->clrText = RGB(0, 0, 0);
    return CDRF_DODEFAULT;
}

LRESULT CProfileListItem::OnDblClick(const NMITEMACTIVATE* /*activation*/) {
    return 1;
}

LRESULT CProfileListItem::OnClick(const NMITEMACTIVATE* /*activation*/) {
    return 1;
}

LRESULT CProfileListItem::OnRClick(const NMITEMACTIVATE* /*activation*/) {
    return 0;
}
