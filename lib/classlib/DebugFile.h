#pragma once
// The program's trace log. Any number of CDebugFile objects may exist (every string, list and
// window object owns one), but all of them write to one log file per process: the handle, its
// path, the error state, the lock and the options are shared; the file stays open while at
// least one instance has opened it. Lines carry a level; lines below the fixed threshold of 20
// are dropped.
#include <cstdarg>
#include <memory>

#include "lib/classlib/BaseObject.h"
#include "platform/win32/windows.h"

// A growing format buffer: 1024 bytes, then 1.5 times plus one (1537, 2306, 3460, 5191, 7787);
// a text longer than 7787 bytes is cut. Also the formatting base of window classes.
class CDebugText : public CBaseObject {
public:
    static constexpr DWORD kInitialSize = 1024;
    static constexpr DWORD kMaximumSize = 7787;

    CDebugText();
    CDebugText(const CDebugText&) = delete;
    CDebugText& operator=(const CDebugText&) = delete;
    ~CDebugText() override;

    // Formats into the buffer; the formatting result, negative when the text was cut.
    int Format(LPCSTR format, va_list args);
    LPCSTR GetText() const { return m_text ? m_text.get() : ""; }
    DWORD GetTextSize() const { return m_size; }

private:
    // Allocated on first use, one byte larger than m_size and zero beyond the text.
    std::unique_ptr<char[]> m_text;
    DWORD m_size = kInitialSize;
};

class CDebugFile : public CDebugText {
public:
    // Error states (GetError); a failed flush leaves its Win32 error code instead.
    static constexpr DWORD kNoError = 0;
    static constexpr DWORD kErrorOpenAppend = 2002;  // has a text, never set
    static constexpr DWORD kErrorOpenRewrite = 2003;
    static constexpr DWORD kErrorNoFileName = 2004;
    static constexpr DWORD kErrorWrite = 2005;
    static constexpr int kLevelThreshold = 20;

    CDebugFile();
    ~CDebugFile() override;

    // Counts this instance and opens the shared file when logging is enabled and none is open.
    // `name` without '\' lies in the program's folder. 1 on success or while disabled.
    virtual BOOL Open(LPCSTR name, BOOL rewrite, LPCSTR text);
    // Creates the first free "<default base><i>.log", i = 1..100, and makes it the default name.
    virtual BOOL OpenNumbered();
    virtual BOOL IsOpen() const;
    virtual DWORD GetError() const;
    // The text of the error state, cut to `size` bytes with its NUL; returns 1.
    virtual BOOL GetErrorText(LPSTR buffer, DWORD size) const;
    virtual BOOL PrintLevel(int level, LPCSTR format, ...) __attribute__((format(printf, 3, 4)));
    virtual BOOL Print(LPCSTR format, ...) __attribute__((format(printf, 2, 3)));
    virtual BOOL PrintLine(LPCSTR format, ...) __attribute__((format(printf, 2, 3)));
    virtual BOOL PrintLevelLine(int level, LPCSTR format, ...) __attribute__((format(printf, 3, 4)));
    // "<tag> <hh:mm:ss> <mm/dd/yy>[ <text>]" and CR LF.
    virtual BOOL WriteTagged(LPCSTR tag, LPCSTR text);
    virtual BOOL Flush();
    virtual BOOL WriteRule(char character, int count);
    virtual void SetOption(DWORD flush);
    virtual DWORD Enable(DWORD enable);
    virtual void SetBanner(DWORD banner);
    virtual void SetNumbering(DWORD numbering);
    virtual void SetTickCount(DWORD tickCount);
    virtual BOOL NumOfInstance();
    virtual void SetMaxWrites(DWORD count);
    // Uncounts this instance; the last counted close writes the banner and closes the file.
    virtual BOOL Close(LPCSTR text);

    // The single writer behind every output; the caller holds the shared lock.
    BOOL Write(LPCSTR text, BOOL prefixed);

    // The name the class library's own objects open: "zeqkes.log", or the numbered name.
    static LPCSTR DefaultName();

private:
    // Level-gated output: below the threshold nothing is formatted or written.
    BOOL PrintV(int level, LPCSTR format, va_list args, bool line);
    BOOL OpenFile(LPCSTR name, BOOL rewrite);
    BOOL RetryNumbered(LPCSTR text);
    void WriteBanner();

    bool m_counted = false;  // this instance holds one count of the shared instance count
    bool m_retried = false;  // this instance has run its numbered-file retry
    DWORD m_banner = 1;
};

// The log object every class-library object owns: a CDebugFile opened on the default name with
// rewrite. When the open fails, `errorCode` becomes 102 and `errorDetail` the log's error state.
std::unique_ptr<CDebugFile> OpenObjectLog(DWORD* errorCode, DWORD* errorDetail);
