#pragma once
// CStaticCtrl: a static dialog item with bold, coloured drawing; the dialogs' WM_CTLCOLORSTATIC
// handling asks it for the brush.
#include "lib/classlib/BaseObject.h"
#include "platform/ui/windef.h"

class CStaticCtrl : public CBaseObject {
public:
    CStaticCtrl();
    ~CStaticCtrl() override;
    CStaticCtrl(const CStaticCtrl&) = delete;
    CStaticCtrl& operator=(const CStaticCtrl&) = delete;

    // Subclasses dialog item `controlId` of `parent`; 0 without parent or id.
    virtual BOOL Create(HWND parent, int controlId, BOOL ownerPaint);
    // ColorStaticWith with COLOR_BTNFACE and black.
    virtual HBRUSH ColorStatic(HDC dc, HWND window);
    // Transparent background and the text colour; the own background brush, else the system
    // colour brush of `systemColour`.
    virtual HBRUSH ColorStaticWith(HDC dc, HWND window, int systemColour, COLORREF textColour);
    // Transparent background; the null brush.
    virtual HBRUSH ColorStaticTransparent(HDC dc, HWND window);
    virtual BOOL SetBackground(COLORREF colour);
    virtual BOOL DeleteBackground();

private:
    HBRUSH m_background = nullptr;  // owned
};
