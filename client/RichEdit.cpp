// CRichEdit: a read-only rich-edit item showing a text with format marks and separator lines.
#include "client/RichEdit.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/ui/wingdi.h"

namespace {

constexpr char kFace[] = "Arial";
// At 20 twips to the point this is 8.5 points.
constexpr LONG kBaseHeight = 170;  // twips
constexpr char kSeparator[] = "SEPARATOR";
constexpr int kMaxSeparator = 4096;  // dashes at most, whatever the field's width
// RGB() leaves the top byte 0, so no colour made with it can equal this mark.
constexpr COLORREF kNoColour = static_cast<COLORREF>(-1);

// The control tells the structure's version by cbSize, so it must be set before the structure is
// sent; the zero mask names no attribute yet.
CHARFORMATA EmptyFormat() {
    CHARFORMATA format{};
    format.cbSize = sizeof format;
    return format;
}

// Face (unless empty), height (above 0), colour (unless -1) and effects into `format`'s mask
// and values.
void ApplyFormat(CHARFORMATA* format, LPCSTR faceName, LONG height, COLORREF colour, DWORD effects) {
    if (faceName != nullptr && *faceName != '\0') {
        format->dwMask |= CFM_FACE;
        // strncpy writes no terminator when the name fills the count, so the last byte is set
        // separately.
        std::strncpy(format->szFaceName, faceName, sizeof format->szFaceName - 1);
        format->szFaceName[sizeof format->szFaceName - 1] = '\0';
    }
    if (height > 0) {
        format->dwMask |= CFM_SIZE;
        format->yHeight = height;
    }
    if (colour != kNoColour) {
        format->dwMask |= CFM_COLOR;
        // While CFE_AUTOCOLOR is set the control draws in the system text colour and ignores
        // crTextColor.
        format->dwEffects &= ~CFE_AUTOCOLOR;
        format->crTextColor = colour;
    }
    // The effect bits double as their own mask bits (CFM_BOLD equals CFE_BOLD). Effects can
    // therefore only be switched on here; 0 leaves them as they were.
    format->dwMask |= effects;
    format->dwEffects |= effects;
}

}  // namespace

CRichEdit::CRichEdit(HWND parent, int controlId) {
    DWORD error = 0;
    DWORD detail = 0;
    // The log must be open before Create, which writes to it at once. Create's result is dropped
    // here, so a missing item shows only as a null GetHwnd().
    m_log = OpenObjectLog(&error, &detail);
    Create(parent, controlId);
}

CRichEdit::~CRichEdit() { m_log->PrintLine("~CRichEdit"); }

BOOL CRichEdit::Create(HWND parent, int controlId) {
    m_log->PrintLine("CRichEdit::Create CtrlID:%i", controlId);
    m_parent = parent;
    m_controlId = controlId;
    m_window = parent != nullptr && controlId != 0 ? GetDlgItem(parent, controlId) : nullptr;
    if (m_window == nullptr) {
        return FALSE;
    }
    m_faceName = kFace;
    return TRUE;
}

// The order matters: separators are expanded on a copy, the parser then splits off the marks, and
// the window text is set before ApplyBlocks, because the formatting searches the text the control
// holds.
BOOL CRichEdit::SetMarkupText(LPCSTR text) {
    if (text == nullptr) {
        return FALSE;
    }
    CStr copy(text, 255);
    ExpandSeparators(&copy);
    CStrParser parser(copy.GetBuffer(), std::max(copy.GetLength() + 1, 255));
    parser.BuildList();
    SetWindowTextA(m_window, parser.GetBuffer());
    return ApplyBlocks(&parser);
}

BOOL CRichEdit::SetTabStops(int n) {
    const int stop = n * 4;
    // A count of 1 makes the control repeat this single distance along the line; n = 4 gives a
    // stop every 16 units.
    return static_cast<BOOL>(SendMessageA(m_window, EM_SETTABSTOPS, 1, reinterpret_cast<LPARAM>(&stop)));
}

BOOL CRichEdit::ApplyBlocks(CStrParser* parser) {
    SetBaseFormat(kFace, kBaseHeight, RGB(0, 0, 0), GetSysColor(COLOR_BTNFACE), 0);
    // Blocks are applied in list order over the base format. Where two cover the same characters,
    // the later one's size and colour win if it sets them, while effects add up.
    for (CTextblock* block = parser->GetFirst(); block != nullptr; block = parser->GetNext()) {
        // The block's style bits (bold 1, italic 2) are the character effects of the same name.
        FormatOccurrences(block->GetText(), kFace, block->GetSize(), block->GetColor(),
                          static_cast<DWORD>(block->GetStyle()), block->GetAll(), FALSE);
    }
    return TRUE;
}

BOOL CRichEdit::SetBackgroundColour(BOOL useSystemColour, COLORREF colour) {
    // A nonzero useSystemColour makes the control take the system's window background and ignore
    // `colour`.
    SendMessageA(m_window, EM_SETBKGNDCOLOR, useSystemColour, colour);
    return TRUE;
}

BOOL CRichEdit::GetFormat(WPARAM which, CHARFORMATA* format) {
    format->cbSize = sizeof *format;
    SendMessageA(m_window, EM_GETCHARFORMAT, which, reinterpret_cast<LPARAM>(format));
    return TRUE;
}

BOOL CRichEdit::SetFormat(WPARAM which, const CHARFORMATA& format) {
    return static_cast<BOOL>(
        SendMessageA(m_window, EM_SETCHARFORMAT, which, reinterpret_cast<LPARAM>(&format)));
}

BOOL CRichEdit::GetDefaultFormat(CHARFORMATA* format) { return GetFormat(SCF_DEFAULT, format); }

BOOL CRichEdit::SetDefaultFormat(const CHARFORMATA& format) { return SetFormat(SCF_DEFAULT, format); }

BOOL CRichEdit::SetSelection(LONG first, LONG last) {
    // Positions count characters, with `last` just behind the selection; equal values only place
    // the caret, and 0 with -1 selects the whole text.
    CHARRANGE range{first, last};
    SendMessageA(m_window, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
    return TRUE;
}

BOOL CRichEdit::GetSelectionFormat(CHARFORMATA* format) { return GetFormat(SCF_SELECTION, format); }

BOOL CRichEdit::SetSelectionFormat(const CHARFORMATA& format) {
    return SetFormat(SCF_SELECTION, format);
}

LRESULT CRichEdit::Find(WPARAM flags, FINDTEXTEXA* find) {
    // The result is the match's position or -1; the control writes the match's range into
    // find->chrgText, which FormatOccurrences relies on.
    return SendMessageA(m_window, EM_FINDTEXTEX, flags, reinterpret_cast<LPARAM>(find));
}

BOOL CRichEdit::SetBaseFormat(LPCSTR faceName, LONG height, COLORREF colour, COLORREF background,
                              DWORD effects) {
    CHARFORMATA format = EmptyFormat();
    // The present default is read first, so attributes that ApplyFormat does not touch keep their
    // values when it is written back.
    GetDefaultFormat(&format);
    SetBackgroundColour(FALSE, background);
    ApplyFormat(&format, faceName, height, colour, effects);  // the base colour is always set
    SetDefaultFormat(format);
    return SetSelection(0, 0);
}

BOOL CRichEdit::ColourOccurrences(LPCSTR text, COLORREF colour, DWORD effects, BOOL all,
                                  BOOL skipFirst) {
    // The empty face and height 0 make ApplyFormat leave both alone, so just colour and effects
    // change.
    return FormatOccurrences(text, "", 0, colour, effects, all, skipFirst);
}

BOOL CRichEdit::FormatOccurrences(LPCSTR text, LPCSTR faceName, LONG height, COLORREF colour,
                                  DWORD effects, BOOL all, BOOL skipFirst) {
    if (text == nullptr || *text == '\0') {
        return FALSE;  // an empty text is found everywhere and never left behind
    }
    bool first = true;
    // The range 0 to -1 searches from the start to the end of the text.
    FINDTEXTEXA find{{0, -1}, text, {}};
    // An empty match would leave cpMin where it is and repeat the same search forever, so it ends
    // the loop as well.
    while (Find(FR_DOWN | FR_MATCHCASE, &find) >= 0 && find.chrgText.cpMax > find.chrgText.cpMin) {
        if (!(skipFirst && first)) {
            SetSelection(find.chrgText.cpMin, find.chrgText.cpMax);
            CHARFORMATA format = EmptyFormat();
            GetSelectionFormat(&format);
            // The mask read from the selection covers what the control reported. Clearing it means
            // that only the attributes ApplyFormat marks are written, and the rest of the match's
            // formatting stays.
            format.dwMask = 0;
            ApplyFormat(&format, faceName, height, colour, effects);
            SetSelectionFormat(format);
            SetSelection(0, 0);
        }
        first = false;
        if (!all) {
            break;
        }
        // The next search starts behind this match, so matches do not overlap: "aa" in "aaaa" is
        // found at 0 to 2 and 2 to 4.
        find.chrg.cpMin = find.chrgText.cpMax;
    }
    return TRUE;
}

BOOL CRichEdit::SetTextblockProperties(LPCSTR text, DWORD effects, BOOL all, BOOL skipFirst) {
    m_log->PrintLine("CRichEdit::SetTextblockProperties");
    // kNoColour, the empty face and height 0 leave `effects` as the one thing applied.
    return FormatOccurrences(text, "", 0, kNoColour, effects, all, skipFirst);
}

BOOL CRichEdit::ExpandSeparators(CStr* text) {
    // This runs before the early return, so line feeds are converted even without a separator or a
    // window.
    text->ReplaceCase("\n", "\r\n", nullptr);
    if (text->FindIn(kSeparator, FALSE) == nullptr || m_window == nullptr) {
        return TRUE;
    }
    RECT client{};
    GetClientRect(m_window, &client);
    // The edge and the room of a vertical scroll bar are taken off so the line does not reach
    // under them: a client width of 300, an edge of 2 and a bar of 17 leave 281.
    const int width = client.right - GetSystemMetrics(SM_CXEDGE) - GetSystemMetrics(SM_CXVSCROLL);
    HDC dc = GetDC(m_window);
    std::string line = "-";
    SIZE size{};
    // Dashes are added until the measured line reaches the width: with 4 pixels a dash and 281 to
    // fill, it stops at 71 dashes, 284 pixels. A width of 0 or less leaves the single dash.
    while (GetTextExtentPoint32A(dc, line.c_str(), static_cast<int>(line.size()), &size) &&
           size.cx < width && static_cast<int>(line.size()) < kMaxSeparator) {
        line += '-';
    }
    ReleaseDC(m_window, dc);
    text->Replace(kSeparator, line.c_str(), nullptr);
    return TRUE;
}
