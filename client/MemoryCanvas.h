#pragma once
// A memory device context with a bitmap of a window's client size selected into it: where a
// control draws before one copy reaches the screen. Owns both and restores the context's bitmap.
#include "platform/ui/wingdi.h"
#include "platform/ui/winuser.h"

class CMemoryCanvas {
public:
    CMemoryCanvas() = default;
    CMemoryCanvas(const CMemoryCanvas&) = delete;
    CMemoryCanvas& operator=(const CMemoryCanvas&) = delete;
    ~CMemoryCanvas() { Release(); }

    // Replaces the context and bitmap by ones compatible with `window` of its client size.
    void Create(HWND window) {
        Release();
        GetClientRect(window, &m_client);
        HDC windowDc = GetDC(window);
        m_dc = CreateCompatibleDC(windowDc);
        m_bitmap = CreateCompatibleBitmap(windowDc, m_client.right, m_client.bottom);
        ReleaseDC(window, windowDc);
        m_replaced = SelectObject(m_dc, m_bitmap);
    }
    void Release() {
        if (m_dc != nullptr) {
            SelectObject(m_dc, m_replaced);
            DeleteDC(m_dc);
            m_dc = nullptr;
        }
        if (m_bitmap != nullptr) {
            DeleteObject(m_bitmap);
            m_bitmap = nullptr;
        }
        m_replaced = nullptr;
    }
    HDC Dc() const { return m_dc; }
    const RECT& Client() const { return m_client; }

private:
    HDC m_dc = nullptr;
    HBITMAP m_bitmap = nullptr;
    HGDIOBJ m_replaced = nullptr;
    RECT m_client = {};
};
