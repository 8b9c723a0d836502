#pragma once
// CItemStrip: one skinned hot item drawn into its owner's memory context: four state pictures
// (pressed, normal, highlighted, disabled) composed from a CStateImages description, a state
// that follows the mouse, and a click message posted to the item window on a completed click.
// The display control uses strips for its scroll arrows and the local device, the display areas
// one per area as the frame behind every row, and the bitmap buttons one each.
#include <memory>

#include "lib/classlib/BaseObject.h"
#include "lib/classlib/PathStr.h"
#include "lib/classlib/Str.h"
#include "platform/ui/winuser.h"

class CSkinImage;
class CSkinImageList;
class CStateImages;
class CStatePicture;

class CItemStrip : public CBaseObject {
public:
    // Item states, shared with the skinned buttons.
    static constexpr int kPressed = 0;
    static constexpr int kNormal = 1;
    static constexpr int kHighlighted = 2;
    static constexpr int kDisabled = 3;
    static constexpr int kHidden = 4;
    static constexpr int kStateCount = 4;
    // Layers per state in a description.
    static constexpr int kLayersPerState = 5;
    static constexpr UINT kDefaultClickMessage = WM_APP + 0x24;

    // As Init when a description is given.
    explicit CItemStrip(const CStateImages* description = nullptr);
    CItemStrip(const CItemStrip&) = delete;
    CItemStrip& operator=(const CItemStrip&) = delete;
    ~CItemStrip() override;

    // Copies the description, finds the item window and composes the four state pictures; 1.
    virtual BOOL Init(const CStateImages& description);
    // The current state's picture with its texts, and the focus rectangle when asked.
    virtual BOOL Draw(HDC dc);
    // Added to offset-relative layers; also the texts' shadow offset.
    virtual BOOL SetOffset(int offset);
    virtual BOOL ResetComposer();
    virtual BOOL AddTextInRect(const RECT& rect, LPCSTR text, UINT format, int height, int weight,
                               BOOL italic, BOOL underline, COLORREF colour);
    virtual BOOL AddTextAt(int x, int y, LPCSTR text, UINT format, int height, int weight,
                           BOOL italic, BOOL underline, COLORREF colour);
    // The item rectangle moved by the description's position.
    virtual BOOL GetRect(RECT* rect) const;
    virtual BOOL SetStateTextColour(COLORREF colour, int state);
    virtual BOOL HitTest(POINT point) const;
    virtual BOOL SetFocusFlag(BOOL flag);
    virtual BOOL SetItemRect(const RECT& rect);
    // 1 when the state changed.
    virtual BOOL SetState(int state);
    virtual int GetState() const;
    // The mouse: each answers whether it handled the event; `changed` is set when the picture
    // must be repainted.
    virtual BOOL OnLButtonDown(POINT point, BOOL* changed);
    virtual BOOL OnLButtonUp(POINT point, BOOL* changed);
    virtual BOOL OnRButtonDown(POINT point, BOOL* changed);
    virtual BOOL OnRButtonUp(POINT point, BOOL* changed);
    virtual BOOL OnMouseMove(BOOL buttonHeld, POINT point, BOOL* changed);
    virtual BOOL SetResourcePath(LPCSTR path);
    virtual BOOL SetCaption(LPCSTR text);
    virtual HWND GetItemWindow() const;
    // Stores the flag and repaints the item window without erasing.
    virtual BOOL SetChecked(BOOL checked);
    // Adds the layers of one state (up to five) to the composer; the number of layers read.
    virtual int AddImages(const CStatePicture* layers, int firstIndex);

    // Moves the item: the description's position and the composer's offset.
    virtual BOOL SetPosition(int x, int y);
    virtual BOOL SetName(LPCSTR name);
    virtual LPCSTR GetName() const;
    virtual BOOL IsChecked() const { return m_checked; }

private:
    BOOL ButtonDown(POINT point, BOOL* pressedFlag, BOOL* changed);
    BOOL ButtonUp(POINT point, BOOL* pressedFlag, WPARAM button, BOOL* changed);
    // The composed picture shown in the current state, -1 for none.
    int PictureOfState() const;
    CSkinImage* MakeLayer(const CStatePicture& layer, int key) const;

    std::unique_ptr<CSkinImageList> m_composer;
    std::unique_ptr<CStateImages> m_description;
    int m_firstPicture = 0;  // image array index of the pressed picture

    CStr m_caption;
    CPathStr m_resourcePath;
    CStr m_name;
    HWND m_itemWindow = nullptr;
    int m_state = kHidden;
    BOOL m_leftPressed = FALSE;
    BOOL m_rightPressed = FALSE;
    BOOL m_checked = FALSE;
    BOOL m_focus = FALSE;
    COLORREF m_textColours[kStateCount] = {};
    int m_offset = 0;
    UINT m_clickMessage = kDefaultClickMessage;
    RECT m_itemRect = {};
};
