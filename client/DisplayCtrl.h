#pragma once
// CDisplayCtrl: the face of the client window. On a skinned background it shows three column
// headings, the local device on the left, up to four rows of remote devices (a connection part
// and an access-point part each), scroll buttons when more than four rows exist, and in place of
// the rows a message when the client has one. It draws into one memory bitmap and reports
// clicks by posting window messages to its parent. Display items handed to it are deleted by it.
#include <memory>

#include "client/BaseCtrl.h"
#include "client/MemoryCanvas.h"
#include "client/SkinBackground.h"
#include "client/core/ApArea.h"
#include "client/core/ConnectionArea.h"
#include "client/core/ItemStrip.h"
#include "client/dialogs/DisplayItem.h"

class CDisplayCtrl : public CBaseCtrl {
public:
    static constexpr int kMaxRows = 4;
    // Messages posted on to the parent.
    static constexpr UINT kScrollUp = WM_APP + 0x35;
    static constexpr UINT kScrollDown = WM_APP + 0x36;
    static constexpr UINT kLocalClicked = WM_APP + 0x37;
    // Messages to the control.
    static constexpr UINT kSetRowState = WM_APP + 0x39;
    static constexpr UINT kUpdateLocal = WM_APP + 0x3A;
    static constexpr UINT kUpdateRow = WM_APP + 0x3B;
    static constexpr UINT kEnableScrollDown = WM_APP + 0x3C;
    static constexpr UINT kEnableScrollUp = WM_APP + 0x3D;
    static constexpr UINT kStartAnimation = WM_APP + 0x4F;
    static constexpr UINT kStopAnimation = WM_APP + 0x50;
    // Where the parts are.
    static constexpr int kApX = 471;
    static constexpr int kConnectionX = 273;
    static constexpr int kScrollX = 611;
    static constexpr RECT kMessageRect = {470, 85, 670, 285};

    CDisplayCtrl(HWND parent, int controlId);
    ~CDisplayCtrl() override;

    BOOL Attach(HWND parent, int controlId) override;
    LRESULT DefaultProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    LRESULT OnCommand(WPARAM wParam, LPARAM lParam) override;
    LRESULT OnPaint(WPARAM wParam, LPARAM lParam) override;
    LRESULT OnEraseBkgnd(WPARAM wParam, LPARAM lParam) override;
    LRESULT OnLButtonDown(WPARAM wParam, LPARAM lParam) override;
    LRESULT OnLButtonUp(WPARAM wParam, LPARAM lParam) override;
    LRESULT OnRButtonDown(WPARAM wParam, LPARAM lParam) override;
    LRESULT OnRButtonUp(WPARAM wParam, LPARAM lParam) override;
    LRESULT OnMouseMove(WPARAM wParam, LPARAM lParam) override;
    LRESULT OnMouseWheel(WPARAM wParam, LPARAM lParam) override;

    // The connection state of a row (-1: as stored); 0 beyond the visible rows or unchanged.
    virtual BOOL SetRowState(int state, int row);
    // Takes the item's parts (the item is deleted) and rebuilds the local-device strip.
    virtual BOOL UpdateLocal(int ignored, CDisplayItem* item);
    // Takes the item's parts for the row; the item is deleted on every path. 0 beyond the
    // visible rows.
    virtual BOOL UpdateRow(int row, CDisplayItem* item);
    virtual BOOL EnableScrollUp(BOOL enable, BOOL hide);
    virtual BOOL EnableScrollDown(BOOL enable, BOOL hide);
    virtual BOOL StartAnimation(int row, int kind);
    virtual BOOL StopAnimation(int row);
    // Draws into the window's device context at once.
    virtual BOOL Redraw();
    virtual BOOL EndCapture();
    virtual int GetVisibleRows() const;
    // Replaces the rows by the text; 0 for no text.
    virtual BOOL ShowMessage(LPCSTR text);
    virtual BOOL ClearMessage();
    virtual BOOL SetHeadings(BOOL repaint);
    virtual BOOL IsScrollable() const;
    virtual BOOL SetLocalTexts(LPCSTR text1, LPCSTR text2, LPCSTR text3, LONG value);
    // 1 when anything changed.
    virtual BOOL SetVisibleRows(int count);
    virtual BOOL Draw(HDC dc);
    virtual BOOL SetRowItem(int row, LPCSTR text1, LPCSTR text2, LPCSTR text3, LONG value,
                            LPCSTR connectionText, LONG secondValue);
    virtual BOOL SkinSetup();
    virtual BOOL MakeScrollButton(HWND parent, int controlId, int x, int y, int pressed,
                                  int normal, int highlighted, int disabled, UINT clickMessage,
                                  CItemStrip* strip);
    virtual BOOL MakeLocalStrip(HWND parent, int controlId, int ignored, int x, int y,
                                LPCSTR text1, LPCSTR text2, LPCSTR text3, UINT clickMessage,
                                int devicePicture);
    virtual BOOL SetAccessPointRow(int row, int x, int y, int value, LPCSTR text1, LPCSTR text2,
                                   LPCSTR text3);
    virtual BOOL SetConnectionRow(int row, int x, int y, int state, LPCSTR connectionText,
                                  int secondValue, BOOL connectionTextEmpty);

    int GetRowTop() const { return m_top; }
    int GetRowHeight() const { return m_height; }
    BOOL IsMessageMode() const { return m_messageMode; }
    CItemStrip* GetLocalStrip() const { return m_local.get(); }
    const CApArea& GetApArea() const { return m_apArea; }
    const CConnectionArea& GetConnectionArea() const { return m_connectionArea; }
    const CDisplayItemEx& GetRow(int row) const { return m_rows[row]; }
    const CDisplayItem& GetLocalItem() const { return m_localItem; }

private:
    enum class Mouse { kLeftDown, kLeftUp, kRightDown, kRightUp, kMove };
    LRESULT HandleMouse(Mouse event, UINT message, WPARAM wParam, LPARAM lParam);
    // Offers the event to a strip, a row's access-point part or its connection part: 1 when
    // the picture changed.
    BOOL OfferStrip(CItemStrip& strip, Mouse event, POINT point);
    BOOL OfferSlot(CAreaSlots& area, int row, Mouse event, POINT point);
    BOOL EnableScroll(CItemStrip& strip, BOOL enable, BOOL hide);
    void AddConnectionParts(HRGN region, int row, std::initializer_list<int> parts);
    void AddStripRect(HRGN region, const CItemStrip& strip);
    void InvalidateRectOf(const RECT& rect);

    CSkinBackground m_background;
    CItemStrip m_scrollUp;
    CItemStrip m_scrollDown;
    std::unique_ptr<CItemStrip> m_local;
    CApArea m_apArea;
    CConnectionArea m_connectionArea;
    CDisplayItemEx m_rows[kMaxRows];
    CDisplayItem m_localItem;
    BOOL m_capture = FALSE;
    BOOL m_buttonHeld = FALSE;
    BOOL m_scrollable = FALSE;
    int m_visibleRows = 0;
    int m_top = 55;
    int m_height = 70;
    int m_textY = 69;
    CMemoryCanvas m_memory;  // its client rectangle sizes the memory bitmap
    int m_total = -1;
    BOOL m_messageMode = FALSE;
};
