#pragma once
// CStrParser: a text with inline format marks, cut into formatted blocks for the rich-edit
// control. A block is "$<format>\xA7<text>$"; the format letters are S<digit> (size), C<digit>
// (colour), B<digit> (second colour), F (bold), K (italic) and A (all occurrences). After
// BuildList the parser's text is the plain text and the block list carries the formatting.
#include "lib/classlib/List.h"
#include "lib/classlib/Str.h"
#include "platform/ui/windef.h"

// One formatted block: colours (COLORREF), character height in twips, style (1 bold, 2 italic,
// 3 both, 0 none), the all-occurrences flag, the block's text and its format text.
class CTextblock : public CBaseObject {
public:
    void SetColor(COLORREF color) { m_color = color; }
    COLORREF GetColor() const { return m_color; }
    void SetColorB(COLORREF color) { m_colorB = color; }
    COLORREF GetColorB() const { return m_colorB; }
    void SetSize(int size) { m_size = size; }
    int GetSize() const { return m_size; }
    void SetStyle(int style) { m_style = style; }
    int GetStyle() const { return m_style; }
    void SetAll(BOOL all) { m_all = all; }
    BOOL GetAll() const { return m_all; }
    void SetText(LPCSTR text, int length) { m_text.SetN(text, length); }
    LPCSTR GetText() const { return m_text.GetBuffer(); }
    void SetFormat(LPCSTR format, int length) { m_format.SetN(format, length); }
    LPCSTR GetFormat() const { return m_format.GetBuffer(); }

private:
    COLORREF m_color = 0;
    COLORREF m_colorB = 0;
    int m_size = 0;
    int m_style = 0;
    BOOL m_all = FALSE;
    CStr m_text{"", 0};
    CStr m_format{"", 0};
};

class CStrParser : public CStr {
public:
    // The byte between a block's format and its text (the section sign of code page 1252).
    static constexpr char kMark = '\xA7';
    static constexpr int kStyleBold = 1;
    static constexpr int kStyleItalic = 2;

    explicit CStrParser(LPCSTR text = nullptr, int size = 255);
    ~CStrParser() override;

    // Reads the blocks and leaves the plain text. 1 for a text without "$", else 0 (also when
    // a block lacks its mark or its closing "$", which ends the reading).
    virtual BOOL BuildList();
    virtual CTextblock* GetFirst();
    virtual CTextblock* GetNext();
    virtual int GetSize(LPCSTR format);
    virtual int GetStyle(LPCSTR format);
    virtual BOOL GetAll(LPCSTR format);
    virtual COLORREF GetColor(LPCSTR format);
    virtual COLORREF GetColorB(LPCSTR format);

private:
    static constexpr int kTraceLevel = 10;

    // The block starting at the "$" at `from`; null when it has no mark or no closing "$".
    // `end` gets the offset behind the closing "$".
    CTextblock* ReadBlock(size_t from, size_t* end);
    void RemoveFormats();

    CList m_blocks;
};
