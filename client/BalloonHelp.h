#pragma once
// CBalloonHelp: a rounded popup with a pointed tail at an anchor (a control, a point in a
// dialog, the tray icon), with an optional icon, bold title, close button, text and link; its
// own window class, shape, drawing, fade, timeout and close rules. LaunchBalloon shows one that
// deletes itself when it closes.
#include "lib/classlib/BaseObject.h"
#include "lib/classlib/DebugFile.h"
#include "lib/classlib/Str.h"
#include "platform/ui/commctrl.h"
#include "platform/ui/winuser.h"

// The balloon's option word.
enum BalloonOption : DWORD {
    kCloseOnLButtonUp = 0x01,  // anywhere in the thread
    kCloseOnMButtonUp = 0x02,
    kCloseOnRButtonUp = 0x04,
    kCloseOnLButtonDown = 0x08,
    kCloseOnMButtonDown = 0x10,
    kCloseOnRButtonDown = 0x20,
    kCloseOnMouseMove = 0x40,  // farther than the hover tolerance from where it was at creation
    kCloseOnKeyDown = 0x80,
    kDelayClose = 0x100,     // a close request only starts the timeout
    kDeleteSelf = 0x200,     // the object deletes itself when its window is destroyed
    kShowCloseButton = 0x400,  // drawn and active only with a title
    kRaisedBorder = 0x800,
    kTopmost = 0x1000,
    kNoShadow = 0x2000,
    kNoFadeIn = 0x4000,
    kNoFadeOut = 0x8000,
    kSystemCloseButton = 0x10000,  // the close button in the system tool tips' visual style
    kCaptureMouse = 0x20000,
};
inline constexpr DWORD kCloseOptions = 0x7F;       // close rules 0x01-0x40
inline constexpr DWORD kButtonUpCloseOptions = 0x07;

class CBalloonHelp : public CBaseObject {
public:
    // Tail quadrants.
    enum Quadrant : int { kTailTopRight = 0, kTailTopLeft = 1, kTailBottomRight = 2, kTailBottomLeft = 3 };
    static constexpr UINT_PTR kTimeoutTimer = 283;
    static constexpr int kTailHeight = 20;
    static constexpr int kFrame = 7;
    // Close-button icons: pushed, hot, normal.
    static constexpr int kClosePushedIcon = 290;
    static constexpr int kCloseHotIcon = 291;
    static constexpr int kCloseNormalIcon = 292;

    CBalloonHelp();
    CBalloonHelp(const CBalloonHelp&) = delete;
    CBalloonHelp& operator=(const CBalloonHelp&) = delete;
    // Hides a visible balloon, destroys icons and image list, removes the hooks.
    ~CBalloonHelp() override;

    virtual BOOL Reserved();
    virtual LRESULT OnShowWindow(BOOL show);
    virtual LRESULT OnPrint(HDC dc, DWORD flags);
    virtual LRESULT OnPrintClient(HDC dc, DWORD flags);
    virtual LRESULT OnEraseBackground(HDC dc);
    virtual LRESULT OnPaint();
    virtual LRESULT OnNcPaint();
    virtual LRESULT OnLButtonDown(WPARAM keys, int x, int y);
    virtual LRESULT OnLButtonUp(WPARAM keys, int x, int y);
    virtual LRESULT OnNcCalcSize(BOOL flag, RECT* rects);
    virtual LRESULT OnTimer(UINT_PTR id);
    virtual LRESULT OnMouseMove(WPARAM keys, int x, int y);
    // Always HTCLIENT.
    virtual LRESULT OnNcHitTest();
    // Hide.
    virtual LRESULT OnClose();
    virtual LRESULT OnDestroy();
    virtual LRESULT WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

    // Shows a balloon; `anchor` in the parent's client coordinates, or on screen with
    // `screenCoordinates`. The balloon window, or null (empty text, no parent, failures).
    virtual HWND CreateBalloon(LPCSTR title, LPCSTR text, POINT anchor, DWORD options,
                               HWND parent, BOOL screenCoordinates, LPCSTR link, DWORD timeout,
                               HICON icon);
    virtual BOOL SetTitleFont(HFONT font);
    virtual BOOL SetContentFont(HFONT font);
    virtual BOOL SetIconBitmap(HBITMAP bitmap, COLORREF maskColour);
    virtual BOOL SetIconBitmaps(HBITMAP colour, HBITMAP mask);
    virtual BOOL SetIconFromList(HIMAGELIST list, int index);
    virtual BOOL SetBalloonicon(HICON icon);
    virtual BOOL SetBalloonIconScaled(HICON icon, int width, int height);
    // Changes the contents of a shown balloon.
    virtual BOOL SetBalloonHelp(LPCSTR title, LPCSTR text, POINT anchor, LPCSTR link,
                                DWORD timeout, HICON icon);
    virtual BOOL SetLink(LPCSTR link);
    // While the window exists, nonzero (re)starts the timeout and 0 stops it.
    virtual BOOL SetTimeout(DWORD milliseconds);
    virtual BOOL SetHoverTolerance(int pixels);
    virtual BOOL SetBalloonAnchorPoint(int x, int y, BOOL screenCoordinates);
    virtual BOOL SetTitle(LPCSTR title);
    virtual BOOL SetBalloonContent(LPCSTR text);
    virtual BOOL SetTextColour(COLORREF colour);
    virtual BOOL SetBackgroundColour(COLORREF colour);
    // 0 for 1..10 and beyond the work area's width; 0 = no limit.
    virtual BOOL SetMaxWidth(int pixels);
    virtual int GetMaxWidth() const;
    virtual BOOL IsShown() const;
    virtual BOOL Hide();
    virtual int GetQuadrant();
    virtual POINT GetAnchorOnScreen() const;
    virtual RECT GetWorkArea();
    virtual BOOL DrawNonClient(HDC dc);
    virtual BOOL DrawClient(HDC dc);
    virtual BOOL MeasureHeader(SIZE* size, HDC dc, BOOL draw);
    virtual BOOL MeasureContent(SIZE* size, HDC dc, POINT offset, BOOL besideIcon, BOOL draw);
    virtual SIZE GetClientSize(HDC dc);
    virtual SIZE GetClientSize(HDC dc, SIZE* header);
    virtual SIZE GetWindowSize();
    virtual SIZE GetClientSizeRaw();
    // Shape and position for the current contents and anchor.
    virtual BOOL Layout();
    virtual BOOL Show();
    virtual BOOL InstallKeyboardHook();
    virtual BOOL RemoveKeyboardHook();
    virtual BOOL InstallMouseHook();
    virtual BOOL RemoveMouseHook();
    virtual BOOL InstallParentMoveHook();
    virtual BOOL RemoveParentMoveHook();

    HWND GetWindow() const { return m_window; }
    DWORD GetOptions() const { return m_options; }
    int GetHoverTolerance() const { return m_hoverTolerance; }

protected:
    friend LRESULT CALLBACK BalloonWindowProc(HWND hwnd, UINT message, WPARAM wParam,
                                              LPARAM lParam);
    friend struct BalloonHooks;
    using AnimateWindowProc = BOOL(WINAPI*)(HWND, DWORD, DWORD);
    using OpenThemeDataProc = HANDLE(WINAPI*)(HWND, LPCWSTR);
    using CloseThemeDataProc = HRESULT(WINAPI*)(HANDLE);
    using DrawThemeBackgroundProc = HRESULT(WINAPI*)(HANDLE, HDC, int, int, const RECT*,
                                                     const RECT*);
    enum CloseState : int { kCloseNormal = 0, kCloseHot = 1, kClosePushed = 2 };

    // Called by the thread's hooks.
    void OnKeyboardHook(int code, LPARAM lParam);
    void OnMouseHook(WPARAM message, const MOUSEHOOKSTRUCT& info);
    void OnWindowProcReturn(const CWPRETSTRUCT& info);
    BOOL MakeFonts();
    BOOL LoadCloseIcons();
    void CaptureForCloseRules();
    RECT CloseButtonRect();
    void DrawCloseButton(HDC dc);
    BOOL PostClose();
    void DestroyIcon();
    void DeleteTitleFont();
    void StartTimeout();

    AnimateWindowProc m_animateWindow = nullptr;
    OpenThemeDataProc m_openThemeData = nullptr;
    CloseThemeDataProc m_closeThemeData = nullptr;
    DrawThemeBackgroundProc m_drawThemeBackground = nullptr;
    HHOOK m_keyboardHook = nullptr;
    HHOOK m_mouseHook = nullptr;
    HHOOK m_parentMoveHook = nullptr;
    DWORD m_options = 0;
    DWORD m_timeout = 0;
    UINT_PTR m_timerId = 0;
    CStr m_text;
    CStr m_title;
    CStr m_link;
    HWND m_parent = nullptr;
    POINT m_anchor{};
    int m_maxWidth = 0;
    HIMAGELIST m_icon = nullptr;  // owned
    HFONT m_titleFont = nullptr;
    BOOL m_ownTitleFont = FALSE;  // made from the content font, deleted with the balloon
    HFONT m_contentFont = nullptr;
    COLORREF m_background = 0;
    COLORREF m_textColour = 0;
    RECT m_workArea{};
    POINT m_cursorAtCreation{};
    int m_closeState = kCloseNormal;
    BOOL m_closeDown = FALSE;  // the left button went down on the close button
    int m_hoverTolerance = 3;
    HICON m_closeIcons[3] = {};  // normal, hot, pushed
    HWND m_window = nullptr;
    CDebugFile m_log;
    HRGN m_region = nullptr;  // a copy of the window's region, to see when it changes
    BOOL m_deleteOnDestroy = FALSE;
};

LRESULT CALLBACK BalloonWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// An icon of the balloons at the small-icon size, shared: the system's icons 32512-32517 from the
// system, any other id from the client; null when it does not load.
HICON LoadBalloonIcon(int iconId);

// Shows a self-deleting balloon; `iconId` 0 for none (32512-32517 are the system's icons).
// The balloon window, or 0.
HWND LaunchBalloon(LPCSTR title, LPCSTR text, POINT anchor, HWND parent, int iconId,
                   DWORD options, BOOL screenCoordinates, LPCSTR link, DWORD timeout);
