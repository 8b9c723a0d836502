#pragma once
// CSpinCtrl: an up-down control with an embedded bitmap control that steps through a table of
// bitmaps (the device-symbol picker).
#include "client/BitmapCtrl.h"

class CSpinCtrl : public CBaseObject {
public:
    // `table` holds `count` pairs of 32-bit values; the second of each pair is a bitmap id.
    CSpinCtrl(HWND parent, int bitmapCtrlId, int upDownId, const DWORD* table, int count,
              int startIndex, BOOL transparent, LPCSTR resourcePath);
    ~CSpinCtrl() override;
    CSpinCtrl(const CSpinCtrl&) = delete;
    CSpinCtrl& operator=(const CSpinCtrl&) = delete;

    virtual BOOL Init(HWND parent, int bitmapCtrlId, int upDownId, const DWORD* table, int count,
                      BOOL transparent, LPCSTR resourcePath);
    // UDN_DELTAPOS of its up-down control steps the index, kept within the table.
    virtual LRESULT OnNotify(WPARAM unused, const NMHDR* header);
    virtual int GetCurrentBitmap() const;
    virtual int GetCurrentIndex() const;
    virtual BOOL SetTransparent(BOOL transparent);

private:
    HWND m_parent = nullptr;
    HWND m_upDown = nullptr;
    int m_bitmapCtrlId = 0;
    int m_upDownId = 0;
    const DWORD* m_table = nullptr;
    int m_count = 0;
    int m_index = 0;
    CBitmapCtrl m_bitmap;
    int m_lastDelta = 0;
};
