#pragma once
// CBalloonToolTips: the balloon help of a dialog, shown on request or when the mouse rests on
// a control that has a tool.
#include <string>
#include <vector>

#include "lib/classlib/BaseObject.h"
#include "platform/ui/windef.h"

class CBalloonToolTips : public CBaseObject {
public:
    // One balloon asked for by ShowTool.
    struct Shown {
        HWND window;
        std::string text;
        DWORD options;
        POINT at;
        bool hasPoint;
        int iconCode;
    };

    CBalloonToolTips();
    ~CBalloonToolTips() override;

    // For `owner`; -1 keeps the default initial delay or display time.
    virtual BOOL Create(HWND owner, int unused, int initialDelay, int displayTime);
    // Shows `text` as a balloon at `point` (screen coordinates; null: the window's centre);
    // 1 when a balloon was shown.
    virtual BOOL ShowTool(HWND window, LPCSTR text, DWORD options, const POINT* point,
                          LPCSTR title, int iconCode, int iconId, DWORD timeout);
    // Every message of the owning dialog passes here first.
    virtual BOOL RelayEvent(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    const std::vector<Shown>& ShownBalloons() const { return m_shown; }

private:
    HWND m_owner = nullptr;
    std::vector<Shown> m_shown;
};
