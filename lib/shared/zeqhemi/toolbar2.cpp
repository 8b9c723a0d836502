#include "lib/shared/zeqhemi/toolbar2.h"

#include <cstring>

#include "platform/base/byteorder.h"
#include "platform/mfc/module_state.h"
#include "platform/win32/nls.h"

namespace {

constexpr DWORD kToolTipStyle = 0x80000081;  // WS_POPUP | TTS_ALWAYSTIP | 0x80
constexpr size_t kTipCharacters = 79;        // the notification's 80-character buffer, terminator included
constexpr int kStringBuffer = 1024;

}  // namespace

WORD CToolBarData::Version() const { return zeq::ReadLe16(header); }
WORD CToolBarData::Width() const { return zeq::ReadLe16(header + 2); }
WORD CToolBarData::Height() const { return zeq::ReadLe16(header + 4); }
WORD CToolBarData::ItemCount() const { return zeq::ReadLe16(header + 6); }
WORD CToolBarData::Item(int index) const {
    return zeq::ReadLe16(reinterpret_cast<const BYTE*>(this) + sizeof header + 2 * static_cast<size_t>(index));
}

BEGIN_MESSAGE_MAP(CToolBar2Ctrl, CToolBarCtrl)
ON_NOTIFY_EX_RANGE(TTN_NEEDTEXTA, 0, 0xFFFF, OnToolTipText)
ON_NOTIFY_EX_RANGE(TTN_NEEDTEXTW, 0, 0xFFFF, OnToolTipText)
END_MESSAGE_MAP()

BOOL CToolBar2Ctrl::Create(CWnd* parent, DWORD style, UINT id) {
    return CToolBarCtrl::Create(style, CRect(0, 0, 0, 0), parent, id);
}

const CToolBarData* CToolBar2Ctrl::ReadToolBarData(UINT id) {
    const LPCSTR name = MAKEINTRESOURCEA(id);
    const LPCSTR type = MAKEINTRESOURCEA(241);  // RT_TOOLBAR
    const HINSTANCE module = AfxFindResourceHandle(name, type);
    const HRSRC resource = module ? FindResourceA(module, name, type) : nullptr;
    const HGLOBAL loaded = resource ? LoadResource(module, resource) : nullptr;
    const auto* data = loaded ? static_cast<const CToolBarData*>(LockResource(loaded)) : nullptr;
    const DWORD size = data ? SizeofResource(module, resource) : 0;
    if (size < sizeof(CToolBarData) || size < sizeof(CToolBarData) + 2UL * data->ItemCount()) {
        return nullptr;  // shorter than its item count says: as good as missing
    }
    return data;
}

int CToolBar2Ctrl::GetTBBCountFromResData(const CToolBarData* data) { return data ? data->ItemCount() : 0; }

BOOL CToolBar2Ctrl::BuildToolBarButtons(const CToolBarData* data) {
    if (!data) {
        return FALSE;
    }
    SetButtonSize(CSize(data->Width() + 4, data->Height() + 4));
    SetBitmapSize(CSize(data->Width(), data->Height()));
    int image = 0;
    for (int i = 0; i < data->ItemCount(); ++i) {
        const WORD command = data->Item(i);
        TBBUTTON button{};
        button.idCommand = command;
        button.fsState = TBSTATE_ENABLED;
        button.fsStyle = command == 0 ? TBSTYLE_SEP : TBSTYLE_BUTTON;
        button.iBitmap = command == 0 ? 0 : image++;
        if (!AddButtons(1, &button)) {
            return FALSE;
        }
    }
    return TRUE;
}

BOOL CToolBar2Ctrl::GetTBInfosToToolTip() {
    for (int i = 0; i < GetButtonCount(); ++i) {
        TBBUTTON button{};
        CRect rect;
        if (!GetButton(i, &button) || !GetItemRect(i, &rect)) {
            return FALSE;
        }
        if (!(button.fsStyle & TBSTYLE_SEP) &&
            !m_toolTip.AddTool(this, LPSTR_TEXTCALLBACKA, &rect, static_cast<UINT_PTR>(button.idCommand))) {
            return FALSE;
        }
    }
    return TRUE;
}

int CToolBar2Ctrl::LoadToolBar(UINT id) {
    const CToolBarData* data = ReadToolBarData(id);
    if (!data || !BuildToolBarButtons(data)) {
        return 0;
    }
    AddBitmap(GetTBBCountFromResData(data), id);  // separators counted, as the resource's items
    if (!m_toolTip.Create(GetParent(), kToolTipStyle)) {
        return 0;
    }
    GetTBInfosToToolTip();
    return 1;
}

BOOL CToolBar2Ctrl::LoadImageList(CBitmapImageList& list, int bitmapId, CSize size) {
    list.DeleteImageList();
    return list.Create(size.cx, size.cy, ILC_COLOR8 | ILC_MASK, 0, 1) &&
           list.AddBitmapResource(static_cast<UINT>(bitmapId), kMaskColour) >= 0;
}

int CToolBar2Ctrl::Load256Bitmaps(int normalId, int hotId, int disabledId, CSize& imageSize) {
    m_bitmapIds[0] = static_cast<UINT>(normalId);
    m_bitmapIds[1] = static_cast<UINT>(hotId);
    m_bitmapIds[2] = static_cast<UINT>(disabledId);
    LoadImageList(m_normal, normalId, imageSize);
    SetImageList(&m_normal);
    if (hotId) {
        LoadImageList(m_hot, hotId, imageSize);
        SetHotImageList(&m_hot);
    }
    if (disabledId) {
        LoadImageList(m_disabled, disabledId, imageSize);
        SetDisabledImageList(&m_disabled);
    }
    return 0;
}

int CToolBar2Ctrl::Load256Bitmaps(int normalId, int hotId, int disabledId) {
    CSize size(16, 15);
    return Load256Bitmaps(normalId, hotId, disabledId, size);
}

namespace {

// The control's new rectangle for DockOnCtrl's reshape bits, around a toolbar of size in corner.
CRect Reshaped(CRect rect, CSize size, UINT corner, UINT reshape) {
    const bool right = corner == CToolBar2Ctrl::kTopRight || corner == CToolBar2Ctrl::kBottomRight;
    const bool bottom = corner == CToolBar2Ctrl::kBottomLeft || corner == CToolBar2Ctrl::kBottomRight;
    const bool valid = corner <= CToolBar2Ctrl::kBottomRight;
    const bool width = reshape == CToolBar2Ctrl::kFitWidth || (reshape == CToolBar2Ctrl::kFitBoth && valid);
    const bool height = reshape == CToolBar2Ctrl::kFitHeight || (reshape == CToolBar2Ctrl::kFitBoth && valid);
    if (width && right) {
        rect.left = rect.right - (size.cx + 2);
    } else if (width) {
        rect.right = rect.left + size.cx + 2;
    }
    if (height && bottom) {
        rect.top = rect.bottom - (size.cy + 2);
    } else if (height) {
        rect.bottom = rect.top + size.cy + 2;
    }
    return rect;
}

}  // namespace

void CToolBar2Ctrl::DockOnCtrl(CWnd* control, CSize size, UINT flags) {
    CRect rect;
    control->GetWindowRect(&rect);
    GetParent()->ScreenToClient(&rect);
    const UINT corner = flags & 0x0F;
    CPoint at(0, 0);
    if (corner <= kBottomRight) {
        const bool right = corner == kTopRight || corner == kBottomRight;
        const bool bottom = corner == kBottomLeft || corner == kBottomRight;
        at.x = right ? rect.right - size.cx - 1 : rect.left + 1;
        at.y = bottom ? rect.bottom - size.cy - 1 : rect.top + 1;
    }
    MoveWindow(at.x, at.y, size.cx, size.cy);
    const CRect reshaped = Reshaped(rect, size, corner, flags & 0xF0);
    if (!(reshaped == rect)) {
        control->MoveWindow(&reshaped);
    }
    if (flags & kAboveControl) {
        SetWindowPos(control, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    }
}

void CToolBar2Ctrl::DockOnCtrl(CWnd* control, UINT flags) {
    CSize size;
    GetMaxSize(&size);
    DockOnCtrl(control, size, flags);
}

BOOL CToolBar2Ctrl::OnToolTipText(UINT, NMHDR* header, LRESULT* result) {
    const bool wide = header->code == TTN_NEEDTEXTW;
    const UINT flags = wide ? reinterpret_cast<NMTTDISPINFOW*>(header)->uFlags
                            : reinterpret_cast<NMTTDISPINFOA*>(header)->uFlags;
    UINT_PTR id = header->idFrom;
    if (flags & TTF_IDISHWND) {
        id = static_cast<UINT_PTR>(::GetDlgCtrlID(reinterpret_cast<HWND>(id)));
    }
    if (id == 0) {
        return TRUE;
    }
    char text[kStringBuffer];
    if (AfxLoadString(static_cast<UINT>(id), text, sizeof text) == 0) {
        return FALSE;
    }
    // "long text\nshort text": the short one; a newline only at the start stays part of it.
    const char* shown = std::strrchr(text, '\n');
    shown = shown && shown != text ? shown + 1 : text;
    const size_t length = std::min(std::strlen(shown), kTipCharacters);
    if (wide) {
        auto* info = reinterpret_cast<NMTTDISPINFOW*>(header);
        const int units = length ? MultiByteToWideChar(CP_THREAD_ACP, 0, shown, static_cast<int>(length), info->szText,
                                                       static_cast<int>(kTipCharacters))
                                 : 0;
        info->szText[units > 0 ? units : 0] = 0;
        info->lpszText = info->szText;
    } else {
        auto* info = reinterpret_cast<NMTTDISPINFOA*>(header);
        std::memcpy(info->szText, shown, length);
        info->szText[length] = '\0';
        info->lpszText = info->szText;
    }
    *result = 0;
    m_toolTip.SetWindowPos(&CWnd::wndTop, 0, 0, 0, 0, SWP_NOACTIVATE | SWP_NOSIZE | SWP_NOMOVE);
    return TRUE;
}
