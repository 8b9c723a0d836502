#pragma once
// CBitmapCtrl: a static dialog item that shows one bitmap of the skin (or of a file), centred or
// placed, optionally transparent; its clicks are classified and reported to its parent.
#include "lib/classlib/BaseObject.h"
#include "lib/classlib/DebugFile.h"
#include "lib/classlib/PathStr.h"
#include "platform/ui/commctrl.h"
#include "platform/ui/winuser.h"

class CBitmapCtrl : public CBaseObject {
public:
    CBitmapCtrl();
    // Stores the three flags and creates the control (nothing when an argument is missing).
    CBitmapCtrl(HWND parent, int controlId, int bitmapId, BOOL centred, BOOL transparent,
                BOOL doubleClick);
    CBitmapCtrl(const CBitmapCtrl&) = delete;
    CBitmapCtrl& operator=(const CBitmapCtrl&) = delete;
    // Frees the resource module and detaches.
    ~CBitmapCtrl() override;

    virtual BOOL Reserved();
    // As Create with a bitmap file (compared case-insensitively).
    virtual BOOL CreateFromFile(HWND parent, int controlId, LPCSTR file);
    // Attaches to dialog item `controlId` of `parent` showing bitmap `bitmapId`; 0 without
    // parent, id, bitmap or dialog item. The same bitmap and id again only repaint.
    virtual BOOL Create(HWND parent, int controlId, int bitmapId);
    // Reloads and repaints (with erase); 0 for id 0.
    virtual BOOL SetBitmap(int bitmapId);
    virtual BOOL SetCentred(BOOL centred);
    virtual BOOL SetTransparent(BOOL transparent);
    virtual BOOL SetOffset(int x, int y);
    virtual BOOL GetDoubleClickFlag() const;
    virtual BOOL SetDoubleClickFlag(BOOL value);
    virtual HWND GetParent() const;
    // The control gets its own procedure back; picture, id, offsets and flags are reset.
    virtual BOOL Detach();
    virtual LRESULT OnPaint();
    virtual LRESULT OnMouseMove(WPARAM wParam, LPARAM lParam);
    virtual LRESULT OnLButtonDown(WPARAM wParam, LPARAM lParam);
    virtual LRESULT OnLButtonUp(WPARAM wParam, LPARAM lParam);
    // Text changes are swallowed: 1.
    virtual LRESULT OnSetText(WPARAM wParam, LPARAM lParam);
    // Without double-click detection a double click counts as a second click.
    virtual LRESULT OnLButtonDblClk(WPARAM wParam, LPARAM lParam);
    virtual BOOL GetSize(int* height, int* width) const;
    // The skin's resource library; 0 for an empty path or a failed load.
    virtual BOOL LoadResourceModule(LPCSTR path);
    virtual BOOL LoadFromFile(LPCSTR file);
    virtual BOOL LoadFromResource();
    virtual BOOL Draw(HDC dc);

    HWND GetWindow() const { return m_window; }
    int GetBitmapId() const { return m_bitmapId; }

private:
    friend LRESULT CALLBACK BitmapCtrlProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    BOOL AttachTo(HWND parent, int controlId);
    BOOL TakePicture(HBITMAP bitmap);
    void FreeResourceModule();

    WNDPROC m_replacedProc = nullptr;
    HWND m_window = nullptr;
    HWND m_parent = nullptr;
    int m_bitmapId = 0;
    HIMAGELIST m_images = nullptr;  // owned
    BOOL m_centred = TRUE;
    BOOL m_transparent = TRUE;
    int m_offsetX = 0;
    int m_offsetY = 0;
    int m_controlId = 0;
    BOOL m_busy = FALSE;  // an attach is in progress
    BOOL m_doubleClick = FALSE;
    CPathStr m_file;
    CDebugFile m_log;
    int m_height = 0;
    int m_width = 0;
    CPathStr m_resourcePath;
    HMODULE m_resourceModule = nullptr;  // owned
    DWORD m_loadError = 0;
};

LRESULT CALLBACK BitmapCtrlProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
