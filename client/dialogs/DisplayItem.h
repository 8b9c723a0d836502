#pragma once
// CDisplayItem: one item of the client window's display, built by the data pool and posted to
// the client window, which hands it to the display control; the display control deletes it.
// CDisplayItemEx: the display control's own copy of a row, which also keeps its connection.
#include "lib/classlib/BaseObject.h"
#include "lib/classlib/Str.h"
#include "platform/ui/windef.h"

class CDisplayItem : public CBaseObject {
public:
    // Flag bits: which parts are set.
    static constexpr DWORD kText1 = 0x01;
    static constexpr DWORD kText2 = 0x02;
    static constexpr DWORD kText3 = 0x04;
    static constexpr DWORD kValue = 0x08;
    static constexpr DWORD kPartsMask = 0x0F;
    static constexpr DWORD kConnection = 0x10;
    static constexpr DWORD kConnectionState = 0x20;
    static constexpr DWORD kAll = 63;

    CDisplayItem();
    CDisplayItem(const CDisplayItem&) = delete;
    CDisplayItem& operator=(const CDisplayItem&) = delete;
    ~CDisplayItem() override;

    // Sets the parts the mask selects (1, 2, 4 the texts, 8 the value) and marks them set.
    virtual void Set(DWORD mask, LPCSTR text1, LPCSTR text2, LPCSTR text3, LONG value);
    // The connection text and second value (flag 0x10).
    virtual void SetConnection(LPCSTR text, LONG secondValue);
    // The connection state (flag 0x20).
    virtual void SetConnectionState(LONG state);
    // Copies the parts `mask` selects from `other` (0x10 the connection text and second value,
    // 0x20 the connection state).
    virtual void CopyParts(const CDisplayItem& other, DWORD mask);

    DWORD m_flags = 0;
    CStr m_text1;
    CStr m_text2;
    CStr m_text3;
    LONG m_value = 0;
    CStr m_connectionText;
    LONG m_secondValue = 0;
    LONG m_connectionState = 0;
};

class CDisplayItemEx : public CDisplayItem {
public:
    static constexpr LONG kStateUnknown = -1;

    CDisplayItemEx();
    ~CDisplayItemEx() override;

    // Every part, the connection text and second value; the state becomes unknown.
    virtual void SetRow(LPCSTR text1, LPCSTR text2, LPCSTR text3, LONG value,
                        LPCSTR connectionText, LONG secondValue);
};
