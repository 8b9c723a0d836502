#pragma once
// CSystray: the client's icon in the taskbar's notification area (tip, icon, mouse callback
// message) and the balloons that point at it. The tray icon locator finds where the icon is on
// the screen for a balloon.
#include <memory>
#include "lib/classlib/DebugFile.h"
#include "platform/ui/tray.h"

class CBalloonHelp;

inline constexpr char kSystrayClass[] = "SystrayIconClass";

// Where the tray icon is on the screen. Scans again when the last successful scan is older than
// the interval of the mode (60, 30 and 10 seconds for modes 1, 2 and 3); a new locator scans.
class CTrayIconLocator {
public:
    CTrayIconLocator();
    CTrayIconLocator(const CTrayIconLocator&) = delete;
    CTrayIconLocator& operator=(const CTrayIconLocator&) = delete;
    virtual ~CTrayIconLocator();

    // The next Locate scans.
    virtual void ForgetScan();
    // Gives the icon `icon` back (NIM_MODIFY with NIF_ICON).
    virtual BOOL RestoreIcon(HICON icon);
    virtual void SetIntervals(DWORD mode1Seconds, DWORD mode2Seconds, DWORD mode3Seconds);
    // 1 with the icon's position; 0 with the fallback point when nothing is found; -1 when the
    // notification window or the icon id is not set. Mode 0 uses the stored mode.
    virtual int Locate(POINT* point, int mode);
    virtual void SetIcon(HWND window, UINT id);
    virtual void SetMode(int mode);
    virtual int GetMode() const;

    // The notification area: the taskbar's "TrayNotifyWnd", or 40 x 20 pixels at the screen's
    // bottom-right corner without a taskbar.
    static RECT NotificationArea();
    // The point next to the area when the icon cannot be found.
    static POINT FallbackPoint(const RECT& area);

private:
    int m_mode = 3;
    DWORD m_intervals[3] = {60, 30, 10};
    DWORD m_lastScan = 0;
    HWND m_window = nullptr;
    UINT m_id = 0;
    RECT m_area{};
    POINT m_found{};
};

class CSystray : public CBaseObject {
public:
    CSystray();
    CSystray(const CSystray&) = delete;
    CSystray& operator=(const CSystray&) = delete;
    // Hides a shown balloon, removes the icon, destroys the own window, unregisters the class
    // when it registered it.
    ~CSystray() override;

    // Message and icon id (0 becomes 1); without `window` a hidden window of its own receives
    // the icon's messages. 0 when that window cannot be made.
    virtual BOOL InitSystray(UINT callbackMessage, HWND window, UINT iconId);
    virtual BOOL AddOrModifyById(LPCSTR tip, int iconResourceId);
    // Adds the icon, or modifies it when it is there (after a taskbar restart it is added
    // again). The tip shows its first 127 bytes.
    virtual BOOL AddOrModify(LPCSTR tip, LPCSTR iconResource);
    virtual BOOL RemoveIcon();
    virtual UINT GetIconId() const;
    // A balloon pointing at the icon; 1 when it was created.
    virtual BOOL ShowBalloon(LPCSTR text, LPCSTR title, int iconCode, int iconId, UINT timeout);
    virtual BOOL HideBalloon();
    virtual LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    virtual void SetPlainBalloon(BOOL plain);
    // 1 when wParam is this icon's id; owners override it to react to the mouse.
    virtual LRESULT OnIconMessage(WPARAM wParam, LPARAM lParam);
    virtual LRESULT OnCommand(WPARAM wParam, LPARAM lParam);
    virtual BOOL IsIconPresent();

    HWND GetNotifyWindow() const { return m_notifyWindow; }
    // The balloon of the last ShowBalloon (null before one).
    CBalloonHelp* GetBalloon() const { return m_balloon; }

private:
    friend LRESULT CALLBACK SystrayWindowProc(HWND window, UINT message, WPARAM wParam,
                                              LPARAM lParam);
    BOOL MakeOwnWindow();
    void DestroyIcon();

    UINT m_iconId = 1;
    BOOL m_plainBalloon = FALSE;
    CBalloonHelp* m_balloon = nullptr;  // owned
    HWND m_ownWindow = nullptr;
    HWND m_notifyWindow = nullptr;
    NOTIFYICONDATAA m_data{};
    ATOM m_atom = 0;
    UINT m_callbackMessage = 0;
    HINSTANCE m_instance = nullptr;
    std::unique_ptr<CDebugFile> m_log;
};

LRESULT CALLBACK SystrayWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
