/*
 * Steps an index through a caller's table of value pairs and shows the bitmap that the current
 * pair names. The constructor sets the index first and then runs Init, which binds the two dialog
 * items and loads the first picture. After that the owner hands notifications to OnNotify, which
 * moves the index and gets the new picture through GetCurrentBitmap. The table is kept by pointer,
 * so it must outlive the object.
 */
#include "client/SpinCtrl.h"

CSpinCtrl::CSpinCtrl(HWND parent, int bitmapCtrlId, int upDownId, const DWORD* table, int count,
                     int startIndex, BOOL transparent, LPCSTR resourcePath)
    : m_index(startIndex) {
    Init(parent, bitmapCtrlId, upDownId, table, count, transparent, resourcePath);
}

CSpinCtrl::~CSpinCtrl() = default;

int CSpinCtrl::GetCurrentBitmap() const {
    if (m_table == nullptr || m_index < 0 || m_index >= m_count) {
        return 0;
    }
    // Pairs lie flat in the table: index 2 reads element 2 * 2 + 1 = 5, the second value of the
    // third pair.
    return static_cast<int>(m_table[2 * m_index + 1]);
}

BOOL CSpinCtrl::Init(HWND parent, int bitmapCtrlId, int upDownId, const DWORD* table, int count,
                     BOOL transparent, LPCSTR resourcePath) {
    m_parent = parent;
    m_bitmapCtrlId = bitmapCtrlId;
    m_upDownId = upDownId;
    m_table = table;
    m_count = count;
    m_upDown = GetDlgItem(parent, upDownId);
    m_bitmap.SetTransparent(transparent);
    m_bitmap.LoadResourceModule(resourcePath);
    m_bitmap.Create(parent, bitmapCtrlId, GetCurrentBitmap());
    if (m_upDown == nullptr) {
        return FALSE;
    }
    // The up-down control as high as the picture, plus its frame.
    int height = 0;
    int width = 0;
    // Needs the bitmap created above, since its height sets that of the up-down control: 32 gives
    // 34.
    m_bitmap.GetSize(&height, &width);
    RECT rect{};
    GetWindowRect(m_upDown, &rect);
    SetWindowPos(m_upDown, nullptr, 0, 0, rect.right - rect.left, height + 2,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    SendMessageA(m_upDown, UDM_SETRANGE, 0, MAKELPARAM(count - 1, 1));
    SendMessageA(m_upDown, UDM_SETPOS, 0, MAKELPARAM(m_index, 0));
    return TRUE;
}

LRESULT CSpinCtrl::OnNotify(WPARAM, const NMHDR* header) {
    if (header == nullptr || m_upDown == nullptr || header->code != UDN_DELTAPOS ||
        header->hwndFrom != m_upDown) {
        return 0;
    }
    m_lastDelta = reinterpret_cast<const NMUPDOWN*>(header)->iDelta;
    m_index += m_lastDelta;
    if (m_index < 0) {
        m_index = 0;
    } else if (m_index > m_count - 1) {
        // With 5 entries, index 4 and a step of 1 give 5, which goes back to 4.
        m_index = m_count - 1;
    } else {
        m_bitmap.SetBitmap(GetCurrentBitmap());
    }
    return 0;
}

int CSpinCtrl::GetCurrentIndex() const { return m_index; }

BOOL CSpinCtrl::SetTransparent(BOOL transparent) { return m_bitmap.SetTransparent(transparent); }
