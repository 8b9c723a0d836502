/*
 * Gives the controls of a window hover balloons and can also show a balloon at once. Tools are
 * kept in a list keyed by control window, and the owner window feeds its messages, timer messages
 * included, to RelayEvent. Mouse movement there picks the tool under the pointer and starts a
 * one-shot wait; when the timer fires, OnTimer shows the tool in the single reused member balloon.
 * The ShowTool family instead launches a separate self-deleting balloon per call. Init or Create
 * must come first, because control ids, timers and coordinates are resolved against the windows
 * they store.
 */
#include "client/BalloonToolTips.h"

#include <algorithm>
#include <cstdlib>

#include "client/core/Rects.h"
#include "lib/classlib/CritSec.h"

namespace {

// kDeleteSelf (0x200) must stay out of this value: the hover balloon is the member m_balloon,
// reused for each hover and not allocated on the heap.
constexpr DWORD kHoverOptions = 0xC8FF;  // every close rule of the low byte, raised border, no fades
// Matches no case in IconOfCode, so the icon id passed beside it is kept; with id 0 the tool has
// no icon.
constexpr int kNoIconCode = 128;

// 1..10 from the system, else 3.
int HoverTolerance() {
    UINT width = 0;
    if (SystemParametersInfoA(SPI_GETMOUSEHOVERWIDTH, 0, &width, 0) && width >= 1 && width <= 10) {
        return static_cast<int>(width);
    }
    return 3;
}

POINT CentreOnScreen(HWND window) {
    RECT rect{};
    GetWindowRect(window, &rect);
    return POINT{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
}

}  // namespace

CBalloonToolTips::CBalloonToolTips() {
    InitializeCriticalSection(&m_lock);
    m_log.Open("zeqkes.log", FALSE, nullptr);
    m_tolerance = HoverTolerance();
}

CBalloonToolTips::~CBalloonToolTips() {
    m_log.PrintLine("~CBalloonToolTips");
    // Has to run before the critical section is deleted, since DeleteAllTools enters it.
    DeleteAllTools();
    DeleteCriticalSection(&m_lock);
}

BOOL CBalloonToolTips::Reserved() { return TRUE; }
int CBalloonToolTips::GetHoverMode() const { return m_hoverMode; }

BOOL CBalloonToolTips::SetHoverMode(int mode) {
    m_hoverMode = mode;
    return TRUE;
}

// The owner is the window whose controls are looked up by id and which receives the hover timer;
// the balloon parent is the window the balloons belong to and are positioned in. Neither handle is
// checked here.
BOOL CBalloonToolTips::Init(HWND owner, HWND balloonParent, int hoverMode) {
    m_owner = owner;
    m_balloonParent = balloonParent;
    m_hoverMode = hoverMode;
    return TRUE;
}

// A time of -1 keeps the current default. The unnamed second argument is ignored, and one window
// serves as both owner and balloon parent.
BOOL CBalloonToolTips::Create(HWND owner, int, int initialDelay, int displayTime) {
    m_log.PrintLine("CBalloonToolTips::Create");
    if (initialDelay != -1) {
        m_defaultInitialDelay = static_cast<DWORD>(initialDelay);
    }
    if (displayTime != -1) {
        m_defaultDisplayTime = static_cast<DWORD>(displayTime);
    }
    return Init(owner, owner, 1);
}

// Translates a message-box icon flag to a system icon id, e.g. MB_ICONHAND to 32513. Other codes
// leave *id untouched, so callers preload it with their own icon id as the fallback.
void CBalloonToolTips::IconOfCode(int code, int* id) {
    switch (code) {
        case MB_ICONHAND: *id = 32513; break;
        case MB_ICONQUESTION: *id = 32514; break;
        case MB_ICONEXCLAMATION: *id = 32515; break;
        case MB_ICONASTERISK: *id = 32516; break;
        default: break;
    }
}

// Keeps the close rules of the low byte and kCaptureMouse (0x20000) and drops the rest: 0x4C1
// becomes 0xC1, losing the close button bit 0x400. ShowAt then adds the raised border, giving
// 0x8C1.
DWORD CBalloonToolTips::FilterOptions(DWORD options) { return options & 0x200FF; }

BOOL CBalloonToolTips::ShowAt(HWND window, LPCSTR text, DWORD options, POINT anchor, LPCSTR title,
                              int iconId, DWORD timeout) {
    if (text == nullptr) {
        return FALSE;
    }
    m_log.PrintLine("CBalloonToolTips::ShowTool");
    // With a window the anchor is a screen point and is converted; without one it is taken to be
    // in client coordinates already, because LaunchBalloon is told FALSE for screen coordinates.
    if (window != nullptr) {
        ScreenToClient(m_owner, &anchor);
    }
    options = m_useSystemStyle ? 0 : FilterOptions(options) | kRaisedBorder;
    const HWND shown = LaunchBalloon(title, text, anchor, m_balloonParent, iconId, options, FALSE,
                                     nullptr, timeout);
    if (shown == nullptr) {
        return FALSE;
    }
    // When the owner relays this message, RelayEvent cancels a pending hover, so a hover balloon
    // does not follow on top of the one just shown.
    SendMessageA(m_owner, kBalloonShown, 0, 0);
    return TRUE;
}

BOOL CBalloonToolTips::ShowTool(HWND window, LPCSTR text, DWORD options, const POINT* point,
                                LPCSTR title, int iconCode, int iconId, DWORD timeout) {
    if (text == nullptr) {
        return FALSE;
    }
    const POINT anchor = point != nullptr ? *point : CentreOnScreen(window);
    IconOfCode(iconCode, &iconId);
    return ShowAt(window, text, options, anchor, title, iconId, timeout);
}

BOOL CBalloonToolTips::ShowTool(int controlId, LPCSTR text, DWORD options, LPCSTR title,
                                int iconCode, int iconId, DWORD timeout) {
    HWND control = GetDlgItem(m_owner, controlId);
    if (control == nullptr) {
        return FALSE;
    }
    return ShowTool(control, text, options, nullptr, title, iconCode, iconId, timeout);
}

// Uses the tool's stored text, title and icon, but the caller's timeout instead of the stored
// display time. The active flag is not consulted, so an inactive tool can still be shown this way.
BOOL CBalloonToolTips::ShowToolOf(int controlId, DWORD options, DWORD timeout) {
    CBalloonTool* tool = ToolOfControl(controlId);
    if (tool == nullptr) {
        return FALSE;
    }
    return ShowAt(tool->control, tool->text.GetBuffer(), options, CentreOnScreen(tool->control),
                  tool->title.GetBuffer(), tool->iconId, timeout);
}

// Read when the next balloon is shown; while set, both ShowAt and OnTimer pass option word 0,
// discarding the caller's options and the hover close rules.
BOOL CBalloonToolTips::SetUseSystemStyle(BOOL flag) {
    m_useSystemStyle = flag;
    return TRUE;
}

CBalloonTool* CBalloonToolTips::ToolOfControl(int controlId) {
    HWND control = GetDlgItem(m_owner, controlId);
    return control != nullptr ? FindTool(control) : nullptr;
}

// Adds a tool or overwrites every field of the control's existing one, so arguments left at null
// or 0 reset earlier values instead of keeping them. A time of 0 takes the current default, copied
// into the tool, so a later SetDefaultTimes does not affect it.
BOOL CBalloonToolTips::AddOrModifyTool(int controlId, LPCSTR text, LPCSTR title, int iconCode,
                                       int iconId, DWORD displayTime, DWORD initialDelay,
                                       BOOL active) {
    m_log.PrintLine("CBalloonToolTips::AddOrModifyTool");
    HWND control = GetDlgItem(m_owner, controlId);
    if (text == nullptr || control == nullptr) {
        return FALSE;
    }
    if (displayTime == 0) {
        displayTime = m_defaultDisplayTime;
    }
    // Applied after the default is filled in, so a default that is too short is raised as well.
    displayTime = std::max(displayTime, kMinimumDisplayTime);
    if (initialDelay == 0) {
        initialDelay = m_defaultInitialDelay;
    }
    IconOfCode(iconCode, &iconId);
    // Held from lookup to insertion, so two threads adding the same control cannot both find it
    // missing and create two tools.
    classlib::CritSecLock lock(m_lock);
    CBalloonTool* tool = FindTool(control);
    const BOOL added = tool == nullptr;
    if (added) {
        tool = new CBalloonTool;
        tool->control = control;
    }
    tool->title.Set(title != nullptr ? title : "", 255);
    tool->text.Set(text, 255);
    tool->displayTime = displayTime;
    tool->initialDelay = initialDelay;
    tool->active = active;
    tool->iconId = iconId;
    if (added && !m_tools.AddElement(tool)) {
        // The list did not take the new tool, so it is still owned here. An existing tool never
        // reaches this branch.
        delete tool;
        return FALSE;
    }
    return TRUE;
}

// Entries that cannot be added, such as an id without a control, are skipped and the result is
// still TRUE.
BOOL CBalloonToolTips::AddTools(const BalloonToolText* tools, int count) {
    for (int i = 0; i < count; ++i) {
        AddOrModifyTool(tools[i].controlId, tools[i].text, nullptr, kNoIconCode, 0, 0, 0, TRUE);
    }
    return TRUE;
}

// Rewrites the whole tool through AddOrModifyTool: title and icon are cleared, times return to the
// defaults and the tool becomes active.
BOOL CBalloonToolTips::SetToolText(int controlId, LPCSTR text, BOOL setWindowText) {
    if (setWindowText) {
        SetDlgItemTextA(m_owner, controlId, text);
    }
    return AddOrModifyTool(controlId, text, nullptr, kNoIconCode, 0, 0, 0, TRUE);
}

// The flag is tested when the hover timer fires, so a change during the wait still counts for that
// hover.
BOOL CBalloonToolTips::SetTTActiveState(int controlId, BOOL active) {
    m_log.PrintLine("CBalloonToolTips::SetTTActiveState for ID:%i", controlId);
    CBalloonTool* tool = ToolOfControl(controlId);
    if (tool == nullptr) {
        return FALSE;
    }
    tool->active = active;
    return TRUE;
}

BOOL CBalloonToolTips::SetAllActive(BOOL active) {
    classlib::CritSecLock lock(m_lock);
    // GetNextData takes no position, so the list itself keeps the place; do not call FindTool or
    // start another walk of m_tools inside such a loop.
    for (CBaseObject* data = m_tools.GetFirstData(); data != nullptr; data = m_tools.GetNextData()) {
        static_cast<CBalloonTool*>(data)->active = active;
    }
    return TRUE;
}

BOOL CBalloonToolTips::SetAllActive2(BOOL active) { return SetAllActive(active); }
// Limits only the hover balloon; those launched by ShowAt are separate objects and do not see this
// width.
BOOL CBalloonToolTips::SetMaxWidth(int pixels) { return m_balloon.SetMaxWidth(pixels); }
int CBalloonToolTips::GetMaxWidth() const { return m_balloon.GetMaxWidth(); }

BOOL CBalloonToolTips::DeleteTool(int controlId) {
    classlib::CritSecLock lock(m_lock);
    CBalloonTool* tool = ToolOfControl(controlId);
    if (tool == nullptr) {
        return FALSE;
    }
    // OnTimer would otherwise dereference the deleted tool. m_shownControl needs no such care,
    // being a window handle and not a pointer into the list.
    if (m_waiting == tool) {
        StopHover();
    }
    int index = 0;
    // DeleteElement wants a position, so the elements before the tool are counted: the third one
    // gives index 2. No null test is needed, as the tool was just found in this list under the
    // same lock.
    for (CBaseObject* data = m_tools.GetFirstData(); data != tool; data = m_tools.GetNextData()) {
        ++index;
    }
    return m_tools.DeleteElement(index);
}

BOOL CBalloonToolTips::Delete(const BalloonToolText* tools, int count) {
    for (int i = 0; i < count; ++i) {
        DeleteToolById(tools[i].controlId);
    }
    return TRUE;
}

BOOL CBalloonToolTips::DeleteToolById(int controlId) { return DeleteTool(controlId); }

BOOL CBalloonToolTips::DeleteAllTools() {
    classlib::CritSecLock lock(m_lock);
    // m_waiting points into the list, so it is cleared before the tools go.
    StopHover();
    return m_tools.ClearList();
}

BOOL CBalloonToolTips::SetDefaultTimes(DWORD initialDelay, DWORD displayTime) {
    m_defaultInitialDelay = initialDelay;
    m_defaultDisplayTime = displayTime;
    return TRUE;
}

BOOL CBalloonToolTips::InitMemberDefault() {
    m_log.PrintLine("CBalloonToolTips::InitMemberDefault()");
    m_useSystemStyle = FALSE;
    m_waiting = nullptr;
    m_shownControl = nullptr;
    m_defaultDisplayTime = kDefaultDisplayTime;
    m_defaultInitialDelay = kDefaultInitialDelay;
    m_hoverMode = 1;
    m_tolerance = HoverTolerance();
    return TRUE;
}

CBalloonTool* CBalloonToolTips::FindTool(HWND control) {
    for (CBaseObject* data = m_tools.GetFirstData(); data != nullptr; data = m_tools.GetNextData()) {
        auto* tool = static_cast<CBalloonTool*>(data);
        if (tool->control == control) {
            return tool;
        }
    }
    return nullptr;
}

// An exact match wins. Otherwise the window may be a descendant of a tool's control, such as the
// edit field inside a combo box; if several controls contain it, the last in the list is taken.
CBalloonTool* CBalloonToolTips::FindToolByWindow(HWND window) {
    CBalloonTool* found = FindTool(window);
    if (found != nullptr) {
        return found;
    }
    for (CBaseObject* data = m_tools.GetFirstData(); data != nullptr; data = m_tools.GetNextData()) {
        auto* tool = static_cast<CBalloonTool*>(data);
        if (IsChild(tool->control, window)) {
            found = tool;
        }
    }
    return found;
}

void CBalloonToolTips::StopHover() {
    if (m_waiting != nullptr) {
        KillTimer(m_owner, kHoverTimer);
        m_waiting = nullptr;
    }
}

// Setting the same timer id again on the same window replaces the running timer, so at most one
// hover is pending.
BOOL CBalloonToolTips::StartHover(CBalloonTool* tool) {
    m_waiting = tool;
    return SetTimer(m_owner, kHoverTimer, tool->initialDelay, nullptr) != 0;
}

// Clicks, commands and activation cancel a pending hover, movement starts or restarts one, and
// WM_TIMER completes it. The timer has no callback, so the owner must relay WM_TIMER too or no
// hover balloon appears.
BOOL CBalloonToolTips::RelayEvent(HWND, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
        case WM_ACTIVATE: case WM_CANCELMODE: case WM_MOUSEACTIVATE: case WM_COMMAND:
        case WM_LBUTTONDOWN: case WM_LBUTTONUP: case WM_RBUTTONDOWN: case WM_RBUTTONUP:
        case WM_MBUTTONDOWN: case WM_MBUTTONUP: case kBalloonShown: {
            classlib::CritSecLock lock(m_lock);
            StopHover();
            return TRUE;
        }
        case WM_MOUSEMOVE:
        case WM_SETCURSOR:
            break;
        case WM_TIMER:
            return OnTimer(wParam);
        default:
            return TRUE;
    }
    classlib::CritSecLock lock(m_lock);
    POINT cursor{};
    GetCursorPos(&cursor);
    if (m_shownControl != nullptr) {
        RECT control{};
        GetWindowRect(m_shownControl, &control);
        if (RectContains(control, cursor)) {
            // While the pointer stays on the control last shown, no new hover starts, so a balloon
            // that timed out does not come back until the pointer leaves. Mode 2 goes on and
            // allows another hover there.
            if (m_hoverMode != 2) {
                return FALSE;
            }
        } else {
            if (m_balloon.IsShown()) {
                m_balloon.Hide();
            }
            m_shownControl = nullptr;
        }
    }
    // Small jitter does not restart the wait. With tolerance 3 and a start at (100,100), (103,98)
    // counts as resting, while (104,100) stops the timer and begins a new hover from there.
    if (std::abs(cursor.x - m_hoverStart.x) <= m_tolerance &&
        std::abs(cursor.y - m_hoverStart.y) <= m_tolerance) {
        return TRUE;
    }
    StopHover();
    HWND under = WindowFromPoint(cursor);
    if (under == nullptr) {
        return FALSE;
    }
    m_hoverStart = cursor;
    if (CBalloonTool* tool = FindToolByWindow(under)) {
        StartHover(tool);
    }
    return TRUE;
}

BOOL CBalloonToolTips::OnTimer(UINT_PTR id) {
    if (id != kHoverTimer) {
        return TRUE;
    }
    classlib::CritSecLock lock(m_lock);
    // Windows timers repeat until killed; this one is meant to fire once per hover.
    KillTimer(m_owner, kHoverTimer);
    CBalloonTool* tool = m_waiting;
    m_waiting = nullptr;
    if (tool == nullptr || !tool->active) {
        return TRUE;
    }
    POINT cursor{};
    GetCursorPos(&cursor);
    // The pointer must still be near where the wait began: with tolerance 3, an offset of 2 pixels
    // passes and 3 does not.
    if (std::abs(cursor.x - m_hoverStart.x) >= m_tolerance ||
        std::abs(cursor.y - m_hoverStart.y) >= m_tolerance) {
        return TRUE;
    }
    // Two pixels left of the cursor but at least 1 on screen: x 500 gives 498, x 0 gives 1. The
    // conversion that follows matches the FALSE for screen coordinates passed to CreateBalloon.
    POINT anchor{std::max(1, static_cast<int>(cursor.x) - 2), cursor.y};
    ScreenToClient(m_balloonParent, &anchor);
    // Set before the balloon is created, since CreateBalloon gets a null icon. The loaded icon is
    // shared, so it is not destroyed here.
    if (HICON icon = tool->iconId != 0 ? LoadBalloonIcon(tool->iconId) : nullptr) {
        m_balloon.SetBalloonIconScaled(icon, GetSystemMetrics(SM_CXSMICON),
                                       GetSystemMetrics(SM_CYSMICON));
    }
    const DWORD options = m_useSystemStyle ? 0 : kHoverOptions;
    if (m_balloon.CreateBalloon(tool->title.GetBuffer(), tool->text.GetBuffer(), anchor, options,
                                m_balloonParent, FALSE, nullptr, tool->displayTime, nullptr)) {
        // Recorded only on success; RelayEvent uses it to hide the balloon once the pointer leaves
        // this control.
        m_shownControl = tool->control;
    }
    return TRUE;
}
