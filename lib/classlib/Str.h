#pragma once
// CStr: the heap string of the class library, 8-bit text in the ANSI code page. Operations that
// change the text return the own buffer afterwards, so calls chain into Win32 calls; the
// buffer stays valid until the next change. Every operation is virtual: the path, parser and
// fitted-text classes keep these operations in this order and add their own behind them.
#include <cstdarg>
#include <memory>

#include "lib/classlib/BaseObject.h"
#include "lib/classlib/DebugFile.h"

class CStr : public CBaseObject {
public:
    // Error code when the string's log object could not be opened.
    static constexpr DWORD kErrorLogOpen = 102;

    // `size` is the minimum buffer size; a null text gives the empty text.
    explicit CStr(LPCSTR text = nullptr, int size = 255);
    CStr(const CStr&) = delete;
    ~CStr() override;

    virtual int CompareTo(const CStr* other) const;
    virtual LPSTR Set(LPCSTR text, int size);
    virtual LPSTR SetN(LPCSTR data, int n);
    virtual void Clear();
    virtual CStr& operator=(LPCSTR text);
    virtual CStr& operator=(const CStr& other);
    virtual CStr& operator+=(LPCSTR text);
    virtual CStr& operator+=(const CStr& other);
    virtual bool operator==(LPCSTR text) const;
    virtual bool operator==(const CStr& other) const;
    virtual bool operator!=(LPCSTR text) const;
    virtual bool operator!=(const CStr& other) const;
    virtual LPSTR Add(LPCSTR text);
    virtual LPSTR GetBuffer() const;
    virtual int TextLength(LPCSTR text) const;
    virtual int GetLength() const;
    // The usable size (allocation less the terminating byte), 0 without buffer.
    virtual int GetBufferSize() const;
    virtual BOOL HasBlank() const;
    // True without buffer, or when the text holds only blanks, tabs, CR and LF.
    virtual BOOL IsEmpty() const;
    // `what` in `text` (any text): a pointer into `text`, or null.
    virtual LPSTR Find(LPCSTR text, LPCSTR what, BOOL caseSensitive) const;
    virtual LPSTR FindIn(LPCSTR what, BOOL caseSensitive) const;
    virtual BOOL IsEqual(LPCSTR text, BOOL caseSensitive) const;
    virtual BOOL IsComment() const;
    virtual LPSTR ExpandTabs(int n);
    virtual LPSTR RemoveBlanks();
    virtual LPSTR TrimLeft();
    virtual LPSTR TrimRight();
    virtual LPSTR Remove(LPCSTR what);
    virtual LPSTR Replace(LPCSTR what, LPCSTR with, int* countOut);
    virtual LPSTR ReplaceCase(LPCSTR what, LPCSTR with, int* countOut);
    // ch 0: the last character once; else the last character when it is ch, with `repeat` the
    // whole trailing run.
    virtual LPSTR RemoveTrailing(char ch, BOOL repeat);
    // ch 0: the first character; else the whole leading run of ch.
    virtual LPSTR RemoveLeading(char ch);
    virtual BOOL Show(LPCSTR text);
    virtual LPSTR sprintf(LPCSTR format, ...) __attribute__((format(printf, 2, 3)));
    virtual LPSTR Addsprintf(LPCSTR format, ...) __attribute__((format(printf, 2, 3)));
    virtual LPSTR MakeUpper();
    virtual LPSTR MakeLower();
    virtual BOOL IsHexNum() const;
    virtual BOOL IsNum() const;
    // True without buffer, or when the text holds only tabs, CR and LF.
    virtual BOOL IsBlankNoSpace() const;
    // Converts a UTF-8 text (IsUtf8) in place to the ANSI code page.
    virtual LPSTR Utf8ToAnsi();
    // Converts the text in place from the ANSI code page to UTF-8, growing the buffer.
    virtual LPSTR AnsiToUtf8();
    // True when `text` holds at least one multibyte sequence and nothing that is not UTF-8
    // (5- and 6-byte forms included); plain 7-bit text is not UTF-8 here.
    virtual BOOL IsUtf8(LPCSTR text) const;
    virtual void Free();
    // Replaces every non-overlapping occurrence of `what` by `with`; the count goes to countOut.
    virtual LPSTR Expand(LPCSTR what, LPCSTR with, BOOL caseSensitive, int* countOut);

    DWORD GetErrorCode() const { return m_error; }
    DWORD GetErrorDetail() const { return m_errorDetail; }

protected:
    // Trace lines of the string classes lie below the log's threshold.
    static constexpr int kTraceLevel = 5;

    std::unique_ptr<char[]> m_buffer;
    int m_bufferSize = 0;  // allocation, terminating byte included
    DWORD m_error = 0;
    DWORD m_errorDetail = 0;
    std::unique_ptr<CDebugFile> m_log;

private:
    void SetEmpty();
    void Adopt(std::unique_ptr<char[]> buffer, int size);
    LPSTR RemoveTrailingRun(LPCSTR characters);
    LPSTR Formatted(bool append, LPCSTR format, va_list args);
    BOOL IsDigits(bool hex, LPCSTR notAlphanumeric, LPCSTR wrong) const;
};
