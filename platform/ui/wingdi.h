#pragma once
// Drawing (gdi32 and msimg32): device contexts, bitmaps and device-independent bits, raster
// operations, brushes and pens, regions, fonts and text.
//
// Pixels: colour bitmaps are 32 bits per pixel, monochrome bitmaps 1 bit; the conversions
// between the two follow Windows: a colour source blitted into a monochrome destination gives 1
// (white) where the source pixel equals the source DC's background colour and 0 elsewhere; a
// monochrome source blitted into a colour destination gives the destination DC's background
// colour for 1 and its text colour for 0. Brushes, pens and text drawn into a monochrome bitmap
// take the nearer of black and white.
//
// Handles: every object (DC, bitmap, brush, pen, font, region) is a 32-bit value from one handle
// table of the process; the stock objects are objects of that table that never die.
#include "platform/ui/windef.h"
#include "platform/win32/handles.h"

// ---------------------------------------------------------------------------------------------
// Stock objects
inline constexpr int WHITE_BRUSH = 0;
inline constexpr int LTGRAY_BRUSH = 1;
inline constexpr int GRAY_BRUSH = 2;
inline constexpr int DKGRAY_BRUSH = 3;
inline constexpr int BLACK_BRUSH = 4;
inline constexpr int NULL_BRUSH = 5;
inline constexpr int HOLLOW_BRUSH = NULL_BRUSH;
inline constexpr int WHITE_PEN = 6;
inline constexpr int BLACK_PEN = 7;
inline constexpr int NULL_PEN = 8;
inline constexpr int OEM_FIXED_FONT = 10;
inline constexpr int ANSI_FIXED_FONT = 11;
inline constexpr int ANSI_VAR_FONT = 12;
inline constexpr int SYSTEM_FONT = 13;
inline constexpr int DEVICE_DEFAULT_FONT = 14;
inline constexpr int DEFAULT_PALETTE = 15;
inline constexpr int SYSTEM_FIXED_FONT = 16;
inline constexpr int DEFAULT_GUI_FONT = 17;
inline constexpr int DC_BRUSH = 18;
inline constexpr int DC_PEN = 19;

// The same handle for every call; null for an index that names no stock object. DEFAULT_PALETTE,
// DC_BRUSH and DC_PEN are objects that draw nothing of their own here (no palettes, no DC
// colours): DC_BRUSH paints white and DC_PEN black, their defaults.
HGDIOBJ WINAPI GetStockObject(int index);

// ---------------------------------------------------------------------------------------------
// Objects
inline constexpr DWORD OBJ_PEN = 1;
inline constexpr DWORD OBJ_BRUSH = 2;
inline constexpr DWORD OBJ_DC = 3;
inline constexpr DWORD OBJ_PAL = 5;
inline constexpr DWORD OBJ_FONT = 6;
inline constexpr DWORD OBJ_BITMAP = 7;
inline constexpr DWORD OBJ_REGION = 8;
inline constexpr DWORD OBJ_MEMDC = 10;

// 0 for a handle that names no live object.
DWORD WINAPI GetObjectType(HGDIOBJ object);
// Stock objects are never deleted (TRUE, nothing happens). A bitmap selected into a DC is not
// deleted (FALSE); any other object selected into a DC loses its handle at once and lives on in
// the DC until it is deselected.
BOOL WINAPI DeleteObject(HGDIOBJ object);
// BITMAP (or DIBSECTION for a DIB section given room for it), LOGBRUSH, LOGPEN, LOGFONTA; a null
// buffer asks for the size. Regions and DCs answer 0.
int WINAPI GetObjectA(HGDIOBJ object, int size, LPVOID buffer);

// ---------------------------------------------------------------------------------------------
// Device contexts
//
// Memory DCs draw into the bitmap selected into them (a new one holds a 1 x 1 monochrome
// bitmap). Window DCs (winuser.h: BeginPaint, GetDC, GetWindowDC) draw into the window's
// backing store, clipped to what of the window may be drawn; the screen DC (GetDC(NULL)) holds
// the composed screen. Coordinates are device pixels (no mapping modes).
HDC WINAPI CreateCompatibleDC(HDC dc);
BOOL WINAPI DeleteDC(HDC dc);
// Selects a bitmap (memory DCs only; a bitmap lives in one DC at a time), brush, pen or font and
// answers the object it replaces; a region becomes the clip region (answers its complexity).
HGDIOBJ WINAPI SelectObject(HDC dc, HGDIOBJ object);
// Saves the selected objects, colours, modes, position and clip region; answers the new depth
// (1 for the first save). RestoreDC(dc, -1) goes back one level; a positive level goes back to
// that save (and drops the later ones).
int WINAPI SaveDC(HDC dc);
BOOL WINAPI RestoreDC(HDC dc, int savedDc);

inline constexpr int ERROR = 0;
inline constexpr int NULLREGION = 1;
inline constexpr int SIMPLEREGION = 2;
inline constexpr int COMPLEXREGION = 3;
// The clip region of the DC (a copy of the region; null removes it); answers the complexity
// of what may then be drawn.
int WINAPI SelectClipRgn(HDC dc, HRGN region);
int WINAPI IntersectClipRect(HDC dc, int left, int top, int right, int bottom);

inline constexpr int HORZRES = 8;
inline constexpr int VERTRES = 10;
inline constexpr int BITSPIXEL = 12;
inline constexpr int PLANES = 14;
inline constexpr int NUMCOLORS = 24;
inline constexpr int RASTERCAPS = 38;
inline constexpr int LOGPIXELSX = 88;
inline constexpr int LOGPIXELSY = 90;
inline constexpr int RC_BITBLT = 0x0001;
inline constexpr int RC_STRETCHBLT = 0x0800;
inline constexpr int RC_DI_BITMAP = 0x0080;
// LOGPIXELSX/Y: the screen's resolution (96 unless set, zeq::ui::SetScreenDpi); BITSPIXEL 32.
int WINAPI GetDeviceCaps(HDC dc, int index);

// ---------------------------------------------------------------------------------------------
// Bitmaps
struct BITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;  // bytes of a row of the device bitmap (even); 4 x width for 32 bits
    WORD bmPlanes;
    WORD bmBitsPixel;
    LPVOID bmBits;  // the bits of a DIB section, else null
};
using PBITMAP = BITMAP*;

inline constexpr DWORD BI_RGB = 0;
inline constexpr DWORD BI_RLE8 = 1;
inline constexpr DWORD BI_RLE4 = 2;
inline constexpr DWORD BI_BITFIELDS = 3;

struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;  // positive: bottom-up rows; negative: top-down
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

struct RGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
};

struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
};

struct DIBSECTION {
    BITMAP dsBm;
    BITMAPINFOHEADER dsBmih;
    DWORD dsBitfields[3];
    HANDLE dshSection;
    DWORD dsOffset;
};

inline constexpr UINT DIB_RGB_COLORS = 0;
inline constexpr UINT DIB_PAL_COLORS = 1;

// A device bitmap: planes 1 and 1 bit per pixel (monochrome; bits are word-aligned rows, top
// row first) or 32 bits per pixel (colour). Other depths: ERROR_INVALID_PARAMETER. The bits may
// be null (a black bitmap).
HBITMAP WINAPI CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel,
                            const void* bits);
// A bitmap like the one of the DC: monochrome when the DC is a memory DC holding a monochrome
// bitmap (a fresh memory DC does), else 32-bit colour. Width or height 0: a 1 x 1 monochrome
// bitmap.
HBITMAP WINAPI CreateCompatibleBitmap(HDC dc, int width, int height);
// 32 bits per pixel (BI_RGB) only; the bits are the bitmap's own (bottom-up for a positive
// height), writable by the caller, zeroed.
HBITMAP WINAPI CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits,
                                HANDLE section, DWORD offset);
// Reads `lines` rows from row `start` (counted from the bottom for a positive biHeight) at
// biBitCount 1, 4, 8, 16, 24 or 32 into bits, rows padded to 4 bytes. biBitCount 0 with null
// bits fills the header with the bitmap's own format; null bits with a depth fill biSizeImage and
// the colour table. Answers the rows copied.
//   - 16 bits: 5-6-5 (red in the top five bits), also for BI_RGB (where Windows gives 5-5-5); a
//     BI_BITFIELDS request gets the three masks in bmiColors.
//   - 1, 4 and 8 bits: the colour table holds the bitmap's own colours in the order they occur
//     from the top row down, when they fit the table; otherwise black and white (1 bit), the 16
//     VGA colours (4 bits) or the 3-3-2 colour cube (8 bits), each pixel the nearest entry.
//     A monochrome bitmap reads as black (entry 0) and white (entry 1).
int WINAPI GetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, LPVOID bits, BITMAPINFO* info,
                     UINT usage);

// ---------------------------------------------------------------------------------------------
// Raster operations. Every ternary raster operation code works; these are the common ones.
inline constexpr DWORD SRCCOPY = 0x00CC0020;
inline constexpr DWORD SRCPAINT = 0x00EE0086;
inline constexpr DWORD SRCAND = 0x008800C6;
inline constexpr DWORD SRCINVERT = 0x00660046;
inline constexpr DWORD SRCERASE = 0x00440328;
inline constexpr DWORD NOTSRCCOPY = 0x00330008;
inline constexpr DWORD NOTSRCERASE = 0x001100A6;
inline constexpr DWORD MERGECOPY = 0x00C000CA;
inline constexpr DWORD MERGEPAINT = 0x00BB0226;
inline constexpr DWORD PATCOPY = 0x00F00021;
inline constexpr DWORD PATPAINT = 0x00FB0A09;
inline constexpr DWORD PATINVERT = 0x005A0049;
inline constexpr DWORD DSTINVERT = 0x00550009;
inline constexpr DWORD BLACKNESS = 0x00000042;
inline constexpr DWORD WHITENESS = 0x00FF0062;

// The pattern is the destination DC's brush. The source may be null for operations that do not
// read it. Only the part of the source rectangle inside the source bitmap is copied.
BOOL WINAPI BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int sx, int sy,
                   DWORD rop);

inline constexpr int BLACKONWHITE = 1;
inline constexpr int WHITEONBLACK = 2;
inline constexpr int COLORONCOLOR = 3;
inline constexpr int HALFTONE = 4;
inline constexpr int STRETCH_ANDSCANS = BLACKONWHITE;
inline constexpr int STRETCH_ORSCANS = WHITEONBLACK;
inline constexpr int STRETCH_DELETESCANS = COLORONCOLOR;
inline constexpr int STRETCH_HALFTONE = HALFTONE;
// BLACKONWHITE (the default) ANDs the source pixels that fall on one destination pixel,
// WHITEONBLACK ORs them, COLORONCOLOR keeps one, HALFTONE averages the source area a destination
// pixel covers. Answers the previous mode.
int WINAPI SetStretchBltMode(HDC dc, int mode);
// A negative width or height mirrors.
BOOL WINAPI StretchBlt(HDC dest, int x, int y, int width, int height, HDC source, int sx, int sy,
                       int sourceWidth, int sourceHeight, DWORD rop);
// Copies (stretching by COLORONCOLOR) every source pixel whose colour is not `transparent`.
BOOL WINAPI TransparentBlt(HDC dest, int x, int y, int width, int height, HDC source, int sx,
                           int sy, int sourceWidth, int sourceHeight, UINT transparent);

inline constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;
// CLR_INVALID outside the bitmap or the clip region.
COLORREF WINAPI GetPixel(HDC dc, int x, int y);

// ---------------------------------------------------------------------------------------------
// Colours and modes of a DC
inline constexpr int TRANSPARENT = 1;
inline constexpr int OPAQUE = 2;
COLORREF WINAPI SetTextColor(HDC dc, COLORREF colour);
COLORREF WINAPI SetBkColor(HDC dc, COLORREF colour);
int WINAPI SetBkMode(HDC dc, int mode);

// ---------------------------------------------------------------------------------------------
// Brushes and pens
inline constexpr UINT BS_SOLID = 0;
inline constexpr UINT BS_NULL = 1;
inline constexpr UINT BS_HOLLOW = BS_NULL;

struct LOGBRUSH {
    UINT lbStyle;
    COLORREF lbColor;
    ULONG_PTR lbHatch;
};

HBRUSH WINAPI CreateSolidBrush(COLORREF colour);

inline constexpr int PS_SOLID = 0;
inline constexpr int PS_DASH = 1;        // 18 on, 6 off
inline constexpr int PS_DOT = 2;         // 3 on, 3 off
inline constexpr int PS_DASHDOT = 3;     // 9, 6, 3, 6
inline constexpr int PS_DASHDOTDOT = 4;  // 9, 3, 3, 3, 3, 3
inline constexpr int PS_NULL = 5;

struct LOGPEN {
    UINT lopnStyle;
    POINT lopnWidth;  // x only
    COLORREF lopnColor;
};

// Styled pens are one pixel wide; their gaps are painted in the background colour when the
// background mode is OPAQUE. A width of 0 is 1.
HPEN WINAPI CreatePen(int style, int width, COLORREF colour);

// The current position; LineTo draws to (x, y) without that last pixel and moves there.
BOOL WINAPI MoveToEx(HDC dc, int x, int y, LPPOINT previous);
BOOL WINAPI LineTo(HDC dc, int x, int y);
// Lines through the points (the last point not drawn); the position is neither used nor moved.
BOOL WINAPI Polyline(HDC dc, const POINT* points, int count);

// ---------------------------------------------------------------------------------------------
// Regions: sets of pixels kept as bands of rectangles. Right and bottom edges are outside.
HRGN WINAPI CreateRectRgn(int left, int top, int right, int bottom);
// Rounded corners of ellipses `ellipseWidth` x `ellipseHeight`.
HRGN WINAPI CreateRoundRectRgn(int left, int top, int right, int bottom, int ellipseWidth,
                               int ellipseHeight);
inline constexpr int ALTERNATE = 1;
inline constexpr int WINDING = 2;
// The pixels whose centres lie inside the polygon (fill mode ALTERNATE or WINDING).
HRGN WINAPI CreatePolygonRgn(const POINT* points, int count, int fillMode);

inline constexpr DWORD RDH_RECTANGLES = 1;
struct RGNDATAHEADER {
    DWORD dwSize;  // sizeof(RGNDATAHEADER)
    DWORD iType;   // RDH_RECTANGLES
    DWORD nCount;  // rectangles in Buffer
    DWORD nRgnSize;
    RECT rcBound;
};
static_assert(sizeof(RGNDATAHEADER) == 32);
struct RGNDATA {
    RGNDATAHEADER rdh;
    char Buffer[1];
};
struct XFORM {
    float eM11;
    float eM12;
    float eM21;
    float eM22;
    float eDx;
    float eDy;
};
// The union of the rectangles of the data (any order, overlapping or not). `size` is the size of
// the data in bytes; the rectangles must lie inside it. A transform other than the identity is
// refused.
HRGN WINAPI ExtCreateRegion(const XFORM* transform, DWORD size, const RGNDATA* data);
// The region as a header and its banded rectangles, top to bottom and left to right; a null
// buffer or one too small answers the size needed.
DWORD WINAPI GetRegionData(HRGN region, DWORD size, RGNDATA* data);

inline constexpr int RGN_AND = 1;
inline constexpr int RGN_OR = 2;
inline constexpr int RGN_XOR = 3;
inline constexpr int RGN_DIFF = 4;
inline constexpr int RGN_COPY = 5;
// dest = source1 op source2 (source2 unused for RGN_COPY); dest may be one of the sources.
int WINAPI CombineRgn(HRGN dest, HRGN source1, HRGN source2, int mode);
int WINAPI OffsetRgn(HRGN region, int dx, int dy);
BOOL WINAPI PtInRegion(HRGN region, int x, int y);
BOOL WINAPI EqualRgn(HRGN a, HRGN b);
int WINAPI GetRgnBox(HRGN region, LPRECT rect);
BOOL WINAPI FillRgn(HDC dc, HRGN region, HBRUSH brush);
// The pixels of the region that lie within `width` columns or `height` rows of its outside.
BOOL WINAPI FrameRgn(HDC dc, HRGN region, HBRUSH brush, int width, int height);

// ---------------------------------------------------------------------------------------------
// Fonts and text. Every face name maps to the one face of the machine's fonts (DejaVu Sans);
// weights from FW_SEMIBOLD up are emboldened, italic is slanted.
inline constexpr int LF_FACESIZE = 32;
inline constexpr LONG FW_DONTCARE = 0;
inline constexpr LONG FW_NORMAL = 400;
inline constexpr LONG FW_SEMIBOLD = 600;
inline constexpr LONG FW_BOLD = 700;
inline constexpr BYTE ANSI_CHARSET = 0;
inline constexpr BYTE DEFAULT_CHARSET = 1;

struct LOGFONTA {
    LONG lfHeight;  // < 0: character height (em) in pixels; > 0: cell height; 0: default
    LONG lfWidth;
    LONG lfEscapement;
    LONG lfOrientation;
    LONG lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    CHAR lfFaceName[LF_FACESIZE];
};
static_assert(sizeof(LOGFONTA) == 60);

// Null when the machine has no font.
HFONT WINAPI CreateFontIndirectA(const LOGFONTA* font);

inline constexpr BYTE TMPF_FIXED_PITCH = 0x01;  // set for variable pitch, as Windows has it
inline constexpr BYTE TMPF_VECTOR = 0x02;
inline constexpr BYTE TMPF_TRUETYPE = 0x04;

struct TEXTMETRICA {
    LONG tmHeight;
    LONG tmAscent;
    LONG tmDescent;
    LONG tmInternalLeading;
    LONG tmExternalLeading;
    LONG tmAveCharWidth;
    LONG tmMaxCharWidth;
    LONG tmWeight;
    LONG tmOverhang;
    LONG tmDigitizedAspectX;
    LONG tmDigitizedAspectY;
    BYTE tmFirstChar;
    BYTE tmLastChar;
    BYTE tmDefaultChar;
    BYTE tmBreakChar;
    BYTE tmItalic;
    BYTE tmUnderlined;
    BYTE tmStruckOut;
    BYTE tmPitchAndFamily;
    BYTE tmCharSet;
};

// Text is ANSI in the process's code page. The extent is the sum of the characters' advances
// (no kerning) by the font's height.
BOOL WINAPI GetTextExtentPoint32A(HDC dc, LPCSTR text, int length, LPSIZE size);
BOOL WINAPI GetTextMetricsA(HDC dc, TEXTMETRICA* metrics);

inline constexpr UINT ETO_OPAQUE = 0x0002;
inline constexpr UINT ETO_CLIPPED = 0x0004;
// (x, y) is the top left of the text cell. ETO_OPAQUE fills the rectangle with the background
// colour first, ETO_CLIPPED keeps the text inside it; `dx` (optional) gives each advance. With
// OPAQUE background mode the text cell is filled with the background colour.
BOOL WINAPI ExtTextOutA(HDC dc, int x, int y, UINT options, const RECT* rect, LPCSTR text,
                        UINT length, const INT* dx);
