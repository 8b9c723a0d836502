#pragma once
// CShortTextWnd: a small popup that shows a shortened text in full over its item after the mouse
// rested there for a while (1000 ms unless set), until the mouse leaves the item and the popup,
// or a button goes up.
#include <memory>
#include "lib/classlib/DebugFile.h"
#include "lib/classlib/Str.h"
#include "platform/ui/winuser.h"

inline constexpr char kShortTextClass[] = "ZEQSHORTTEXT_WINDOW";

// DrawTextExA of a skin text: with DT_EXPANDTABS the tab stops lie 4 average character widths
// apart. With DT_CALCRECT it measures.
int DrawSkinText(HDC dc, LPCSTR text, RECT* rect, UINT format);
inline constexpr UINT_PTR kShortTextTimer = 12345;

class CShortTextWnd : public CBaseObject {
public:
    // Registers the popup's window class (a failure is ignored).
    CShortTextWnd();
    CShortTextWnd(const CShortTextWnd&) = delete;
    CShortTextWnd& operator=(const CShortTextWnd&) = delete;
    // Stops the timer, destroys the popup and unregisters the class.
    ~CShortTextWnd() override;

    virtual LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    // Makes the (hidden) popup, owned by `window`; once only, later calls return 1.
    virtual BOOL Attach(HWND window);
    // Pops `text` up over `item` (client coordinates of the attached window) after the delay.
    // 0 without text or rectangle, or while the popup is shown.
    virtual BOOL Show(LPCSTR text, const RECT* item, HFONT font, UINT format);
    virtual BOOL Layout();
    virtual LRESULT OnTimer(UINT_PTR id);
    virtual LRESULT OnLButtonDown();
    virtual LRESULT OnLButtonUp();
    virtual LRESULT OnMouseMove();
    virtual LRESULT OnPaint();
    virtual LRESULT OnEraseBackground(HDC dc);
    virtual BOOL SetBackgroundColour(COLORREF colour);
    virtual BOOL StopTimer();
    virtual void SetDelay(UINT milliseconds);
    virtual void SetDisabled(BOOL disabled);

    HWND GetPopup() const { return m_popup; }

private:
    // The cursor is over the popup or over the item it covers (grown by 3 pixels).
    bool CursorOverItemOrPopup() const;
    void Hide();

    HWND m_parent = nullptr;
    HWND m_attached = nullptr;
    HWND m_popup = nullptr;
    HFONT m_font = nullptr;  // owned
    UINT m_format = 0;
    RECT m_textRect{};
    RECT m_itemRect{};
    RECT m_popupRect{};
    CStr m_text;
    HBRUSH m_background = nullptr;  // owned
    UINT_PTR m_timer = 0;
    UINT m_delay = 1000;
    BOOL m_disabled = FALSE;
};
