#pragma once
// CApArea: the access-point part of the display's four rows. Each slot shows a frame, the
// device's picture (52 x 51) and three text lines; a click posts WM_APP+0x25+slot to the display
// control with wParam 1 (left) or 2 (right). The area is no window: the display hands it its
// device context and mouse positions.
#include <memory>

#include "client/core/AreaSlots.h"
#include "client/core/ItemStrip.h"

class CSkinImage;

class CApArea : public CAreaSlots {
public:
    static constexpr UINT kFirstClickMessage = WM_APP + 0x25;
    static constexpr int kWidth = 210;
    static constexpr int kHeight = 70;

    CApArea();
    ~CApArea() override;

    // Finds the display control (item `controlId` of `parent`) and makes the frame; 0 without it.
    virtual BOOL Attach(HWND parent, int controlId);
    // The slot's picture (bitmap `pictureId`) at (x + 30, y + 7) and its texts from (x + 95,
    // y + 10); 0 for a slot above 3 or before Attach.
    virtual BOOL SetRow(int row, int x, int y, int pictureId, LPCSTR text1, LPCSTR text2,
                        LPCSTR text3);
    virtual BOOL DrawRow(HDC dc, int row);
    // The slot origin plus (0, 0)-(210, 70).
    virtual BOOL GetRowRect(int row, RECT* rect) const;

protected:
    BOOL HitSlot(int slot, POINT point, BOOL forClick) const override;
    void Hover(int slot, POINT point) override;
    void CancelHover(int slot) override;

private:
    CItemStrip m_frame;
    std::unique_ptr<CSkinImage> m_pictures[kSlots];
};
