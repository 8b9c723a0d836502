#pragma once
// How fitted texts (CFitStr) are measured in the client: with the font of the window they are
// shown in (bold when asked) and the window's client width.
#include "lib/classlib/FitStr.h"

class CWindowTextMeasurer : public CTextMeasurer {
public:
    // The text's width with the window's font, or with a bold copy of it.
    int TextWidth(HWND window, LPCSTR text, BOOL ownFont) override;
    int ClientWidth(HWND window) override;
};

// Makes the window measurer the one of every fitted text; the window base does it once, before
// its first window exists.
void InstallWindowTextMeasurer();
