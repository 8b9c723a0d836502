// What the list view and the tree view share.
#include "platform/ui/item_views.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/ui/commctrl.h"

namespace zeq::ui {

void ItemView::TellFocus(UINT message) {
    NMHDR info{};
    Notify(info, message == WM_SETFOCUS ? NM_SETFOCUS : NM_KILLFOCUS);
    Invalidate();
}

bool BeyondDragDistance(POINT from, POINT to) {
    return std::abs(to.x - from.x) > GetSystemMetrics(SM_CXDRAG) ||
           std::abs(to.y - from.y) > GetSystemMetrics(SM_CYDRAG);
}

std::string AnsweredText(LPCSTR answer, const char* buffer, size_t size) {
    if (!answer || answer == LPSTR_TEXTCALLBACKA) {
        return {};
    }
    return answer == buffer ? std::string(buffer, strnlen(buffer, size)) : std::string(answer);
}

void CopyText(const std::string& text, LPSTR buffer, int size) {
    if (!buffer || buffer == LPSTR_TEXTCALLBACKA || size <= 0) {
        return;
    }
    const size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = 0;
}

}  // namespace zeq::ui
