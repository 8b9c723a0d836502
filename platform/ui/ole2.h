#pragma once
// OLE within one process: drag and drop between windows of the process. A window takes drops
// through the IDropTarget registered for it (RegisterDragDrop, after OleInitialize); DoDragDrop
// runs the drag modally on the calling thread: it captures the mouse, asks the source after
// each input whether to go on (IDropSource::QueryContinueDrag: the default source drops when the
// left button goes up and cancels on Escape), tells the registered window under the cursor (or
// its nearest registered ancestor) of the entry, each move or change of the keys (MK_SHIFT,
// MK_CONTROL, the buttons) and the leave, and on the drop hands it the data; the effect the
// target chose (within those the source offers) is the drag's result.
#include "platform/ui/objbase.h"
#include "platform/ui/winuser.h"
#include "platform/win32/memory.h"

using CLIPFORMAT = WORD;
inline constexpr CLIPFORMAT CF_TEXT = 1;

inline constexpr DWORD DVASPECT_CONTENT = 1;
inline constexpr DWORD TYMED_HGLOBAL = 1;

struct FORMATETC {
    CLIPFORMAT cfFormat;
    void* ptd;
    DWORD dwAspect;
    LONG lindex;
    DWORD tymed;
};

struct STGMEDIUM {
    DWORD tymed;
    HGLOBAL hGlobal;
    IUnknown* pUnkForRelease;  // null: the receiver frees the block
};
// Frees the medium's block (or releases its owner).
void WINAPI ReleaseStgMedium(STGMEDIUM* medium);

inline constexpr HRESULT DV_E_FORMATETC = static_cast<HRESULT>(0x80040064);

struct IDataObject : IUnknown {
    // The data in the format, in a medium the caller frees with ReleaseStgMedium.
    virtual HRESULT GetData(FORMATETC* format, STGMEDIUM* medium) = 0;
    // S_OK when GetData would give the format.
    virtual HRESULT QueryGetData(FORMATETC* format) = 0;

protected:
    ~IDataObject() = default;
};
inline constexpr IID IID_IDataObject{0x0000010E, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

using DROPEFFECT = DWORD;
inline constexpr DROPEFFECT DROPEFFECT_NONE = 0;
inline constexpr DROPEFFECT DROPEFFECT_COPY = 1;
inline constexpr DROPEFFECT DROPEFFECT_MOVE = 2;
inline constexpr DROPEFFECT DROPEFFECT_LINK = 4;

inline constexpr DWORD MK_ALT = 0x20;

inline constexpr HRESULT DRAGDROP_S_DROP = 0x00040100;
inline constexpr HRESULT DRAGDROP_S_CANCEL = 0x00040101;
inline constexpr HRESULT DRAGDROP_S_USEDEFAULTCURSORS = 0x00040102;
inline constexpr HRESULT DRAGDROP_E_NOTREGISTERED = static_cast<HRESULT>(0x80040100);
inline constexpr HRESULT DRAGDROP_E_ALREADYREGISTERED = static_cast<HRESULT>(0x80040101);
inline constexpr HRESULT DRAGDROP_E_INVALIDHWND = static_cast<HRESULT>(0x80040102);

struct POINTL {
    LONG x;
    LONG y;
};

struct IDropSource : IUnknown {
    // S_OK to go on, DRAGDROP_S_DROP or DRAGDROP_S_CANCEL.
    virtual HRESULT QueryContinueDrag(BOOL escapePressed, DWORD keyState) = 0;
    // The effect the target would take, to show it (DRAGDROP_S_USEDEFAULTCURSORS).
    virtual HRESULT GiveFeedback(DROPEFFECT effect) = 0;

protected:
    ~IDropSource() = default;
};
inline constexpr IID IID_IDropSource{0x00000121, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// The effect in and out: in, the effects the source offers; out, the one the target takes.
// Points are screen coordinates.
struct IDropTarget : IUnknown {
    virtual HRESULT DragEnter(IDataObject* data, DWORD keyState, POINTL point, DWORD* effect) = 0;
    virtual HRESULT DragOver(DWORD keyState, POINTL point, DWORD* effect) = 0;
    virtual HRESULT DragLeave() = 0;
    virtual HRESULT Drop(IDataObject* data, DWORD keyState, POINTL point, DWORD* effect) = 0;

protected:
    ~IDropTarget() = default;
};
inline constexpr IID IID_IDropTarget{0x00000122, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// CoInitialize for OLE: S_OK, S_FALSE when the thread has it already.
HRESULT WINAPI OleInitialize(LPVOID reserved);
void WINAPI OleUninitialize();
// The window's drop target (a reference kept until it is revoked, which the window does before
// it is destroyed):
// CO_E_NOTINITIALIZED without OleInitialize on the thread, DRAGDROP_E_INVALIDHWND,
// DRAGDROP_E_ALREADYREGISTERED.
HRESULT WINAPI RegisterDragDrop(HWND window, IDropTarget* target);
HRESULT WINAPI RevokeDragDrop(HWND window);
// DRAGDROP_S_DROP with the target's effect, or DRAGDROP_S_CANCEL with DROPEFFECT_NONE (also a
// drop where no target took it); E_INVALIDARG without data, source or effect.
HRESULT WINAPI DoDragDrop(IDataObject* data, IDropSource* source, DWORD okEffects, DWORD* effect);
