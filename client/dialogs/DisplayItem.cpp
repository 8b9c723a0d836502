#include "client/dialogs/DisplayItem.h"

CDisplayItem::CDisplayItem() : m_text1(""), m_text2(""), m_text3(""), m_connectionText("") {}

CDisplayItem::~CDisplayItem() = default;

void CDisplayItem::Set(DWORD mask, LPCSTR text1, LPCSTR text2, LPCSTR text3, LONG value) {
    if ((mask & kText1) != 0) {
        m_text1 = text1 != nullptr ? text1 : "";
    }
    if ((mask & kText2) != 0) {
        m_text2 = text2 != nullptr ? text2 : "";
    }
    if ((mask & kText3) != 0) {
        m_text3 = text3 != nullptr ? text3 : "";
    }
    if ((mask & kValue) != 0) {
        m_value = value;
    }
    m_flags |= mask & kPartsMask;
}

void CDisplayItem::SetConnection(LPCSTR text, LONG secondValue) {
    m_connectionText = text != nullptr ? text : "";
    m_secondValue = secondValue;
    m_flags |= kConnection;
}

void CDisplayItem::SetConnectionState(LONG state) {
    m_connectionState = state;
    m_flags |= kConnectionState;
}

void CDisplayItem::CopyParts(const CDisplayItem& other, DWORD mask) {
    Set(mask & kPartsMask, other.m_text1.GetBuffer(), other.m_text2.GetBuffer(),
        other.m_text3.GetBuffer(), other.m_value);
    if ((mask & kConnection) != 0) {
        SetConnection(other.m_connectionText.GetBuffer(), other.m_secondValue);
    }
    if ((mask & kConnectionState) != 0) {
        SetConnectionState(other.m_connectionState);
    }
}

CDisplayItemEx::CDisplayItemEx() {
    m_connectionState = kStateUnknown;
}

CDisplayItemEx::~CDisplayItemEx() = default;

void CDisplayItemEx::SetRow(LPCSTR text1, LPCSTR text2, LPCSTR text3, LONG value,
                            LPCSTR connectionText, LONG secondValue) {
    Set(kPartsMask, text1, text2, text3, value);
    SetConnection(connectionText, secondValue);
    m_connectionState = kStateUnknown;
}
