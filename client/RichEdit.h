#pragma once
// CRichEdit: a read-only rich-edit dialog item that shows a text with inline format marks (read
// by CStrParser) and separator lines as wide as the field.
#include <memory>
#include "lib/classlib/DebugFile.h"
#include "lib/classlib/StrParser.h"
#include "platform/ui/richedit.h"

class CRichEdit : public CBaseObject {
public:
    CRichEdit(HWND parent, int controlId);
    CRichEdit(const CRichEdit&) = delete;
    CRichEdit& operator=(const CRichEdit&) = delete;
    ~CRichEdit() override;

    // 0 without parent, id or item; the face name becomes "Arial".
    virtual BOOL Create(HWND parent, int controlId);
    // The text without its marks as the window text, formatted by its blocks; 0 for null.
    virtual BOOL SetMarkupText(LPCSTR text);
    // One tab stop every n * 4 dialog units.
    virtual BOOL SetTabStops(int n);
    virtual BOOL ApplyBlocks(CStrParser* parser);
    virtual BOOL SetBackgroundColour(BOOL useSystemColour, COLORREF colour);
    virtual BOOL GetDefaultFormat(CHARFORMATA* format);
    virtual BOOL SetDefaultFormat(const CHARFORMATA& format);
    virtual BOOL SetSelection(LONG first, LONG last);
    virtual BOOL GetSelectionFormat(CHARFORMATA* format);
    virtual BOOL SetSelectionFormat(const CHARFORMATA& format);
    virtual LRESULT Find(WPARAM flags, FINDTEXTEXA* find);
    virtual BOOL SetBaseFormat(LPCSTR faceName, LONG height, COLORREF colour, COLORREF background,
                               DWORD effects);
    virtual BOOL ColourOccurrences(LPCSTR text, COLORREF colour, DWORD effects, BOOL all,
                                   BOOL skipFirst);
    // Face (unless empty), height (above 0), colour (unless -1) and effects on the occurrences
    // of `text`; nothing for an empty text.
    virtual BOOL FormatOccurrences(LPCSTR text, LPCSTR faceName, LONG height, COLORREF colour,
                                   DWORD effects, BOOL all, BOOL skipFirst);
    virtual BOOL SetTextblockProperties(LPCSTR text, DWORD effects, BOOL all, BOOL skipFirst);
    // Line feeds become CR LF; "SEPARATOR" (any case) a line of '-' as wide as the field.
    virtual BOOL ExpandSeparators(CStr* text);

    HWND GetHwnd() const { return m_window; }

private:
    // EM_GETCHARFORMAT and EM_SETCHARFORMAT with SCF_DEFAULT or SCF_SELECTION.
    BOOL GetFormat(WPARAM which, CHARFORMATA* format);
    BOOL SetFormat(WPARAM which, const CHARFORMATA& format);

    HWND m_parent = nullptr;
    int m_controlId = 0;
    HWND m_window = nullptr;
    CStr m_faceName;
    std::unique_ptr<CDebugFile> m_log;
};
