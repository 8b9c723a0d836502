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

namespace {

WNDPROC g_editProc = nullptr;  // the edit class's own procedure

// The label's edit control ends the edit on Enter (taken) and Esc (cancelled).
LRESULT CALLBACK LabelEditProc(HWND edit, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_GETDLGCODE) {
        return DLGC_WANTALLKEYS;
    }
    if (message == WM_KEYDOWN && (wParam == VK_RETURN || wParam == VK_ESCAPE)) {
        if (auto* view = dynamic_cast<ItemView*>(ControlOf(GetParent(edit)))) {
            view->EndEdit(wParam == VK_ESCAPE);
        }
        return 0;
    }
    return CallWindowProcA(g_editProc, edit, message, wParam, lParam);
}

}  // namespace

HWND ItemView::StartLabelEdit(const RECT& label, const std::string& text) {
    const HWND edit = CreateWindowExA(0, "Edit", text.c_str(), WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL,
                                      label.left, label.top, std::max<int>(label.right - label.left + 40, 60),
                                      label.bottom - label.top, Window(), nullptr, nullptr, nullptr);
    if (!edit) {
        return nullptr;
    }
    SendMessageA(edit, WM_SETFONT, reinterpret_cast<WPARAM>(Font()), FALSE);
    g_editProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(LabelEditProc)));
    SetFocus(edit);
    SendMessageA(edit, EM_SETSEL, 0, -1);
    return edit;
}

void ItemView::EditCommand(HWND edit, WPARAM wParam, LPARAM lParam) {
    if (edit && reinterpret_cast<HWND>(lParam) == edit && HIWORD(wParam) == EN_KILLFOCUS) {
        EndEdit(false);
    }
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
