#pragma once
// CConnectionArea: the connection part of the display's four rows, between the local device and
// the access points. Each slot shows a frame, a quality picture with the connected profiles'
// names and two label pictures; a click posts WM_APP+0x29+slot to the display control. While a
// connection is being made or ended, two "SysAnimate32" children of the display play the
// connection animation beside the slot.
#include <memory>

#include "client/core/AreaSlots.h"
#include "client/core/ItemStrip.h"

class CSkinImage;

class CConnectionArea : public CAreaSlots {
public:
    static constexpr UINT kFirstClickMessage = WM_APP + 0x29;
    // Parts of a slot's drawing (GetPartRect).
    static constexpr int kLeftLabel = 0;
    static constexpr int kRightLabel = 1;
    static constexpr int kFrame = 2;
    // Animation kinds: 1 the access point is being disconnected, anything else connected.
    static constexpr int kDisconnecting = 1;

    CConnectionArea();
    ~CConnectionArea() override;

    // Finds the display control, makes the frame and the label pictures; 0 without it.
    virtual BOOL Attach(HWND parent, int controlId);
    // The slot's quality picture for `state` and its profile text; 0 for a slot above 3 or
    // before Attach.
    virtual BOOL SetRow(int row, int x, int y, int state, LPCSTR connectionText,
                        int secondValue, BOOL connectionTextEmpty);
    virtual BOOL DrawRow(HDC dc, int row);
    virtual BOOL GetPartRect(int row, RECT* rect, int part) const;
    // Two animation windows for the slot, playing its first animation; 1 when the slot already
    // has them, 0 when they cannot be made.
    virtual BOOL StartAnimation(int row, int kind, int x, int y, int rowHeight);
    virtual BOOL StopAnimation(int row);
    // Chains the animations on their stop notifications (the display's WM_COMMAND).
    virtual LRESULT OnCommand(WPARAM wParam, LPARAM lParam);

    // The quality picture's bitmap for a connection state.
    static int QualityPicture(int state);
    // The profile names as shown: one trailing comma removed, every comma followed by a tab.
    static void ProfileText(LPCSTR text, CStr* shown);

protected:
    BOOL HitSlot(int slot, POINT point, BOOL forClick) const override;
    void Hover(int slot, POINT point) override;
    void CancelHover(int slot) override;

private:
    struct Animation {
        HWND left = nullptr;
        HWND right = nullptr;
        int kind = 0;
        int phase = 0;
    };
    // Opens AVI resource `id` of the program in the window and plays it `repeat` times. The stops
    // these changes cause are notified at once and are not the chain's (`m_changing`).
    void Play(HWND window, int id, int repeat);
    void Close(HWND window);

    CItemStrip m_frame;
    std::unique_ptr<CSkinImage> m_labels[4];  // left 222, left 224, right 221, right 223
    std::unique_ptr<CSkinImage> m_quality[kSlots];
    BOOL m_noProfiles[kSlots] = {TRUE, TRUE, TRUE, TRUE};
    Animation m_animations[kSlots];
    int m_changing = 0;
};
