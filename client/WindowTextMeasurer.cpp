#include "client/WindowTextMeasurer.h"

#include <cstring>
#include <mutex>

#include "platform/ui/wingdi.h"
#include "platform/ui/winuser.h"

int CWindowTextMeasurer::TextWidth(HWND window, LPCSTR text, BOOL ownFont) {
    if (text == nullptr) {
        return 0;
    }
    HFONT font = reinterpret_cast<HFONT>(SendMessageA(window, WM_GETFONT, 0, 0));
    if (font == nullptr) {
        font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    }
    HFONT bold = nullptr;
    if (!ownFont) {
        LOGFONTA description{};
        GetObjectA(font, sizeof description, &description);
        description.lfWeight = FW_BOLD;
        bold = CreateFontIndirectA(&description);
    }
    const HDC dc = GetDC(window);
    const HGDIOBJ old = SelectObject(dc, bold != nullptr ? bold : font);
    SIZE size{};
    GetTextExtentPoint32A(dc, text, static_cast<int>(std::strlen(text)), &size);
    SelectObject(dc, old);
    ReleaseDC(window, dc);
    if (bold != nullptr) {
        DeleteObject(bold);
    }
    return size.cx;
}

int CWindowTextMeasurer::ClientWidth(HWND window) {
    RECT client{};
    GetClientRect(window, &client);
    return client.right;
}

void InstallWindowTextMeasurer() {
    static CWindowTextMeasurer measurer;
    static std::once_flag installed;
    std::call_once(installed, [] { CFitStr::SetMeasurer(&measurer); });
}
