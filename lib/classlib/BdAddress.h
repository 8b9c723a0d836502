#pragma once
// CBdAddress: a Bluetooth device address, 6 bytes stored least significant byte first (the HCI
// order), with its text form "00:1A:7D:DA:71:13" (most significant byte first, upper case).
#include "lib/classlib/Str.h"

class CBdAddress : public CBaseObject {
public:
    static constexpr int kLength = 6;

    CBdAddress();

    // Copies the address into a 6-byte record in storage order; nothing for null. Returns 1.
    virtual BOOL Get(BYTE* record) const;
    // Byte 0..5 in storage order, 0 outside.
    virtual BYTE GetByte(int index) const;
    // Copies the 6 bytes; 0 for null.
    virtual BOOL CopyTo(BYTE* bytes) const;
    virtual const BYTE* GetBytes() const;
    // The text form, kept in the object until its next text.
    virtual LPCSTR ToString();
    // One byte as two upper-case hex digits, index 0 the most significant; null outside 0..5.
    virtual LPCSTR ByteText(int index);
    // Compares 6 bytes in storage order; 0 for null.
    virtual BOOL IsEqual(const BYTE* bytes) const;
    virtual BOOL IsZero() const;
    // Exactly six groups of one or two hex digits separated by ':' or '-', the most
    // significant first. Anything else answers 0 and leaves the all-zero address.
    virtual BOOL Parse(LPCSTR text);
    // Byte `index` (0 the most significant) from one or two hex digits; 0 (and no change) for
    // any other text or index.
    virtual BOOL SetByteText(LPCSTR text, int index);
    // Takes 6 bytes in storage order; nothing for null. Returns 1.
    virtual BOOL Set(const BYTE* record);
    virtual void Clear();

private:
    BYTE m_address[kLength] = {};
    CStr m_text;
};
