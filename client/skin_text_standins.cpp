// Stand-ins for the rich edit and the folder browser until
// they are built: they keep their callers building and answer as if nothing was there.
#include "client/BrowseForFolder.h"
#include "client/RichEdit.h"
#include "platform/ui/wingdi.h"

// Answers nearly every request with failure: the BOOL methods return FALSE without touching their
// arguments, so an output such as the CHARFORMATA keeps whatever the caller had in it. The
// constructor stores the parent and the control id and makes no window.
CRichEdit::CRichEdit(HWND parent, int controlId) : m_parent(parent), m_controlId(controlId) {}
CRichEdit::~CRichEdit() = default;
BOOL CRichEdit::Create(HWND, int) { return FALSE; }
BOOL CRichEdit::SetMarkupText(LPCSTR) { return FALSE; }
BOOL CRichEdit::SetTabStops(int) { return FALSE; }
BOOL CRichEdit::ApplyBlocks(CStrParser*) { return FALSE; }
BOOL CRichEdit::SetBackgroundColour(BOOL, COLORREF) { return FALSE; }
BOOL CRichEdit::GetDefaultFormat(CHARFORMATA*) { return FALSE; }
BOOL CRichEdit::SetDefaultFormat(const CHARFORMATA&) { return FALSE; }
BOOL CRichEdit::SetSelection(LONG, LONG) { return FALSE; }
BOOL CRichEdit::GetSelectionFormat(CHARFORMATA*) { return FALSE; }
BOOL CRichEdit::SetSelectionFormat(const CHARFORMATA&) { return FALSE; }
// The rich edit's own answer for no match is -1; a 0 would read as a match at the first character.
LRESULT CRichEdit::Find(WPARAM, FINDTEXTEXA*) { return -1; }
BOOL CRichEdit::SetBaseFormat(LPCSTR, LONG, COLORREF, COLORREF, DWORD) { return FALSE; }
BOOL CRichEdit::ColourOccurrences(LPCSTR, COLORREF, DWORD, BOOL, BOOL) { return FALSE; }
BOOL CRichEdit::FormatOccurrences(LPCSTR, LPCSTR, LONG, COLORREF, DWORD, BOOL, BOOL) {
    return FALSE;
}
BOOL CRichEdit::SetTextblockProperties(LPCSTR, DWORD, BOOL, BOOL) { return FALSE; }
BOOL CRichEdit::ExpandSeparators(CStr*) { return FALSE; }

// Only a null title yields null. Otherwise the result is a string literal with static storage, so
// a caller must neither free it nor write to it.
LPCSTR BrowseForFolder(HWND, LPCSTR title, LPCSTR, LPCSTR) { return title != nullptr ? "" : nullptr; }
