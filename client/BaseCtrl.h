#pragma once
// CBaseCtrl: the base of every control the client handles itself (skinned buttons, bitmap and
// display controls, the short-text window, the tray icon window, the popup-menu buttons). It
// finds its control by id in a dialog, can subclass it, and turns the control's messages into
// virtual handler calls. CtrlProc is the window procedure of subclassed controls and of the
// windows the control classes create themselves (with the object as creation parameter).
//
// ClassifyClick is the click classification of the bitmap control: it reports single and double
// clicks of either button to the control's parent as WM_APP+7.
#include "lib/classlib/BaseObject.h"
#include "platform/ui/winuser.h"

class CBaseCtrl : public CBaseObject {
public:
    // Finds the control (Attach); without such a control the object has no control window.
    CBaseCtrl(HWND parent, int controlId);
    CBaseCtrl(const CBaseCtrl&) = delete;
    CBaseCtrl& operator=(const CBaseCtrl&) = delete;
    // Destroys the owned window and gives the control its own procedure back (OnDestroy).
    ~CBaseCtrl() override;

    // The control's user data becomes this object, its procedure CtrlProc (the old one kept); 1.
    virtual BOOL Subclass();
    // Stores parent and id and finds the control: 0 when the dialog has none, else OnAttach, 1.
    virtual BOOL Attach(HWND parent, int controlId);
    virtual HWND GetParentHwnd() const;
    // The dispatcher: a message to its handler, anything else to DefaultProc.
    virtual LRESULT WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    // DefWindowProcA on the control.
    virtual LRESULT DefaultProc(UINT message, WPARAM wParam, LPARAM lParam);
    // User data 0 and the saved procedure back; 0.
    virtual LRESULT OnDestroy();
    // The handlers: each passes its own message to DefaultProc.
    virtual LRESULT OnCommand(WPARAM wParam, LPARAM lParam);
    virtual LRESULT OnPaint(WPARAM wParam, LPARAM lParam);
    virtual LRESULT OnEraseBkgnd(WPARAM wParam, LPARAM lParam);
    virtual LRESULT OnKeyDown(WPARAM wParam, LPARAM lParam);
    virtual LRESULT OnKeyUp(WPARAM wParam, LPARAM lParam);
    virtual LRESULT OnLButtonDown(WPARAM wParam, LPARAM lParam);
    virtual LRESULT OnLButtonUp(WPARAM wParam, LPARAM lParam);
    virtual LRESULT OnLButtonDblClk(WPARAM wParam, LPARAM lParam);
    virtual LRESULT OnRButtonDown(WPARAM wParam, LPARAM lParam);
    virtual LRESULT OnRButtonUp(WPARAM wParam, LPARAM lParam);
    virtual LRESULT OnRButtonDblClk(WPARAM wParam, LPARAM lParam);
    virtual LRESULT OnMouseMove(WPARAM wParam, LPARAM lParam);
    virtual LRESULT OnTimer(WPARAM wParam, LPARAM lParam);
    virtual LRESULT OnMouseWheel(WPARAM wParam, LPARAM lParam);
    // 1.
    virtual BOOL Reserved(DWORD value);
    // PostMessageA / SendMessageA to the control; 0 without control.
    virtual LRESULT PostToCtrl(UINT message, WPARAM wParam, LPARAM lParam);
    virtual LRESULT SendToCtrl(UINT message, WPARAM wParam, LPARAM lParam);
    // ORs the rectangle into the region; 0 when combining fails, else 1.
    virtual BOOL AddRectToRegion(HRGN region, const RECT* rect);
    // Where derived controls set themselves up; 1.
    virtual BOOL OnAttach();

    HWND GetHwnd() const { return m_hwnd; }
    int GetControlId() const { return m_controlId; }

protected:
    // The control's window, for a window a control class creates with the object as creation
    // parameter (CtrlProc binds it at WM_CREATE).
    void BindWindow(HWND hwnd) { m_hwnd = hwnd; }
    friend LRESULT CALLBACK CtrlProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

    HWND m_parent = nullptr;
    HWND m_hwnd = nullptr;
    int m_controlId = 0;
    WNDPROC m_savedProc = nullptr;
    HWND m_ownedWindow = nullptr;  // made by a derived control, destroyed with the object
};

LRESULT CALLBACK CtrlProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// The click classification's report: WM_APP+7 to the parent, wParam = MAKEWPARAM(control id,
// code), lParam = the control.
inline constexpr UINT WM_APP_CLICK = WM_APP + 7;
inline constexpr UINT_PTR kSingleLeftClickTimer = 9095;
inline constexpr UINT_PTR kSingleRightClickTimer = 9096;
enum ClickCode : WORD {
    kClickLeft = 0,
    kClickLeftDouble = 1,
    kClickRight = 4,
    kClickRightDouble = 5,
};

// Feeds one message of a control to the classification; with `detectDouble` a left click is
// reported only after the double-click time has passed without a second one. Always 0.
LRESULT ClassifyClick(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, BOOL detectDouble);
