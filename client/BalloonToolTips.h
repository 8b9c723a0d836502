#pragma once
// CBalloonToolTips: the balloon help of a dialog. Hovering over a registered control (a
// CBalloonTool) turns into a balloon after a delay; ShowTool shows balloons on request.
#include "client/BalloonHelp.h"
#include "lib/classlib/List.h"
#include "platform/win32/windows.h"

class CBalloonTool : public CBaseObject {
public:
    CBalloonTool() : title(""), text("") {}

    CStr title;
    CStr text;
    DWORD displayTime = 0;   // ms
    DWORD initialDelay = 0;  // ms
    HWND control = nullptr;
    BOOL active = TRUE;
    int iconId = 0;  // a system icon id or 0
};

// One (text, control id) pair of AddTools and Delete.
struct BalloonToolText {
    LPCSTR text;
    int controlId;
};

class CBalloonToolTips : public CBaseObject {
public:
    static constexpr UINT_PTR kHoverTimer = 100;
    static constexpr DWORD kDefaultDisplayTime = 8000;
    static constexpr DWORD kDefaultInitialDelay = 1000;
    static constexpr DWORD kMinimumDisplayTime = 2500;
    // Sent to the owner when ShowTool showed a balloon; ends a running hover delay.
    static constexpr UINT kBalloonShown = WM_USER + 12;

    CBalloonToolTips();
    ~CBalloonToolTips() override;

    virtual BOOL Reserved();
    virtual int GetHoverMode() const;
    virtual BOOL SetHoverMode(int mode);
    virtual BOOL Init(HWND owner, HWND balloonParent, int hoverMode);
    // For `owner`; -1 keeps the default initial delay or display time.
    virtual BOOL Create(HWND owner, int unused, int initialDelay, int displayTime);
    // The registered tool of that control at the control's centre.
    virtual BOOL ShowToolOf(int controlId, DWORD options, DWORD timeout);
    // Shows `text` as a balloon at `point` (screen coordinates; null: the window's centre);
    // 1 when a balloon was shown.
    virtual BOOL ShowTool(HWND window, LPCSTR text, DWORD options, const POINT* point,
                          LPCSTR title, int iconCode, int iconId, DWORD timeout);
    virtual BOOL ShowTool(int controlId, LPCSTR text, DWORD options, LPCSTR title, int iconCode,
                          int iconId, DWORD timeout);
    virtual BOOL SetUseSystemStyle(BOOL flag);
    virtual BOOL AddOrModifyTool(int controlId, LPCSTR text, LPCSTR title, int iconCode,
                                 int iconId, DWORD displayTime, DWORD initialDelay, BOOL active);
    virtual BOOL AddTools(const BalloonToolText* tools, int count);
    virtual BOOL SetToolText(int controlId, LPCSTR text, BOOL setWindowText);
    virtual BOOL SetTTActiveState(int controlId, BOOL active);
    virtual BOOL SetAllActive(BOOL active);
    virtual BOOL SetAllActive2(BOOL active);
    virtual BOOL SetMaxWidth(int pixels);
    virtual int GetMaxWidth() const;
    virtual BOOL DeleteTool(int controlId);
    virtual BOOL Delete(const BalloonToolText* tools, int count);
    virtual BOOL DeleteToolById(int controlId);
    virtual BOOL DeleteAllTools();
    virtual BOOL SetDefaultTimes(DWORD initialDelay, DWORD displayTime);
    // Every message of the owning dialog passes here first.
    virtual BOOL RelayEvent(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    virtual BOOL InitMemberDefault();
    virtual CBalloonTool* FindToolByWindow(HWND window);
    virtual CBalloonTool* FindTool(HWND control);
    virtual BOOL OnTimer(UINT_PTR id);
    virtual BOOL StartHover(CBalloonTool* tool);
    // MB_ICONHAND, MB_ICONQUESTION, MB_ICONEXCLAMATION, MB_ICONASTERISK to the system icon id;
    // any other code leaves `id` unchanged.
    static void IconOfCode(int code, int* id);
    static DWORD FilterOptions(DWORD options);

    // The balloon of hovering; ShowTool's balloons are self-deleting ones of their own.
    CBalloonHelp& HoverBalloon() { return m_balloon; }

private:
    BOOL ShowAt(HWND window, LPCSTR text, DWORD options, POINT anchor, LPCSTR title, int iconId,
                DWORD timeout);
    void StopHover();
    CBalloonTool* ToolOfControl(int controlId);

    BOOL m_useSystemStyle = FALSE;
    CBalloonTool* m_waiting = nullptr;  // the tool whose hover delay runs
    HWND m_shownControl = nullptr;      // the control whose balloon was shown last
    DWORD m_defaultDisplayTime = kDefaultDisplayTime;
    DWORD m_defaultInitialDelay = kDefaultInitialDelay;
    HWND m_owner = nullptr;
    HWND m_balloonParent = nullptr;
    POINT m_hoverStart{};
    CList m_tools;
    int m_tolerance = 3;
    CBalloonHelp m_balloon;
    int m_hoverMode = 1;
    CDebugFile m_log;
    CRITICAL_SECTION m_lock;
};
