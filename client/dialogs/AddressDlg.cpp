// The address entry in six fields. Each field keeps only hexadecimal digits; the fields'
// procedure moves the caret between them, the dialog joins them on OK.
#include "client/dialogs/AddressDlg.h"

#include <cctype>
#include <cstdio>
#include <string>

#include "client/core/DataPool.h"
#include "client/core/PipePaket.h"
#include "client/dialogs/ModalSlot.h"
#include "client/dialogs/SmallDialogs.h"
#include "lib/classlib/BdAddress.h"
#include "platform/ui/winuser.h"

namespace {

constexpr UiTextId kAddressDlgTitleText = 201;
constexpr UiTextId kAddressLabelText = 47;
constexpr UiTextId kNoDeviceText = 202;
constexpr UiTextId kIncorrectText = 203;
constexpr int kFieldLength = 2;

CModalSlot g_addressSlot;

CAddressDlg* DialogOf(HWND control) {
    return static_cast<CAddressDlg*>(
        reinterpret_cast<CBaseDialog*>(GetWindowLongPtrA(GetParent(control), GWLP_USERDATA)));
}

LRESULT CALLBACK AddressFieldProc(HWND field, UINT message, WPARAM wParam, LPARAM lParam) {
    return DialogOf(field)->FieldProc(field, message, wParam, lParam);
}

LRESULT CALLBACK AddressFrameProc(HWND frame, UINT message, WPARAM wParam, LPARAM lParam) {
    return DialogOf(frame)->FrameProc(frame, message, wParam, lParam);
}

int CaretOf(HWND field) {
    DWORD start = 0;
    DWORD end = 0;
    SendMessageA(field, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    return static_cast<int>(end);
}

}  // namespace

CAddressDlg::CAddressDlg(CStr* result) : m_result(result) {}

INT_PTR CAddressDlg::OnInitDialog(HWND hwnd, WPARAM wParam, LPARAM lParam) {
    CBaseDialog::OnInitDialog(hwnd, wParam, lParam);
    SetWindowTextA(hwnd, PoolText(kAddressDlgTitleText));
    SetOkAbortTexts(hwnd);
    SetDlgItemTextA(hwnd, kLabel, PoolText(kAddressLabelText));
    for (int i = 0; i < 6; ++i) {
        const HWND field = Field(i);
        SetWindowTextA(field, "");
        SendMessageA(field, EM_LIMITTEXT, kFieldLength, 0);
        m_fieldProcs[i] = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(
            field, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AddressFieldProc)));
    }
    const HWND frame = GetDlgItem(hwnd, kFrame);
    SetWindowPos(frame, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    m_frameProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(frame, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AddressFrameProc)));
    EnableWindow(GetDlgItem(hwnd, IDOK), FALSE);
    DataPool().AddPacketSubscriber(this, ID_MANAGEMENT_DISCONNECT_IND);
    SetFocus(Field(0));
    return FALSE;
}

int CAddressDlg::FieldIndex(HWND control) const {
    const int id = GetDlgCtrlID(control);
    for (int i = 0; i < 6; ++i) {
        if (kFields[i] == id) {
            return i;
        }
    }
    return -1;
}

void CAddressDlg::GoToField(int index) {
    const HWND field = Field(index);
    SetFocus(field);
    SendMessageA(field, EM_SETSEL, 0, -1);
}

LRESULT CAddressDlg::FieldProc(HWND field, UINT message, WPARAM wParam, LPARAM lParam) {
    const int index = FieldIndex(field);
    const WNDPROC edit = m_fieldProcs[index];
    switch (message) {
        case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS | DLGC_HASSETSEL;
        case WM_CHAR:
            // Of the printable characters only hexadecimal digits; control keys go on.
            if (wParam >= 0x20 && !std::isxdigit(static_cast<int>(wParam & 0xFF))) {
                return 0;
            }
            break;
        case WM_KILLFOCUS:
            m_leftEdge = false;
            m_rightEdge = false;
            break;
        case WM_KEYDOWN: {
            const LRESULT result = CallWindowProcA(edit, field, message, wParam, lParam);
            AfterKey(index, wParam);
            return result;
        }
        default: break;
    }
    return CallWindowProcA(edit, field, message, wParam, lParam);
}

void CAddressDlg::AfterKey(int index, WPARAM key) {
    if (key != VK_RIGHT) {
        m_rightEdge = false;
    }
    if (key != VK_LEFT) {
        m_leftEdge = false;
    }
    const HWND field = Field(index);
    switch (key) {
        case VK_BACK:
            if (index > 0 && GetWindowTextLengthA(field) == 0) {
                SetFocus(Field(index - 1));
            }
            break;
        case VK_ESCAPE: PostMessageA(m_hWnd, WM_KEYDOWN, VK_ESCAPE, 0); break;
        case VK_LEFT:
            if (index > 0 && CaretOf(field) == 0) {
                if (m_leftEdge) {
                    m_leftEdge = false;
                    GoToField(index - 1);
                } else {
                    m_leftEdge = true;
                }
            }
            break;
        case VK_RIGHT:
            if (index < 5) {
                if (GetWindowTextLengthA(field) == 0) {
                    SetFocus(Field(index + 1));
                } else if (CaretOf(field) == kFieldLength) {
                    if (m_rightEdge) {
                        m_rightEdge = false;
                        GoToField(index + 1);
                    } else {
                        m_rightEdge = true;
                    }
                }
            }
            break;
        default: break;
    }
}

LRESULT CAddressDlg::FrameProc(HWND frame, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_PAINT) {
        for (const int id : kFields) {
            InvalidateRect(GetDlgItem(m_hWnd, id), nullptr, TRUE);
        }
        for (const int id : kSeparators) {
            InvalidateRect(GetDlgItem(m_hWnd, id), nullptr, TRUE);
        }
    }
    return CallWindowProcA(m_frameProc, frame, message, wParam, lParam);
}

INT_PTR CAddressDlg::OnCommand(WPARAM wParam, LPARAM) {
    const int id = LOWORD(wParam);
    const int code = HIWORD(wParam);
    if (id == kFrame && code == STN_CLICKED) {
        POINT cursor{};
        GetCursorPos(&cursor);
        RECT frame{};
        GetWindowRect(GetDlgItem(m_hWnd, kFrame), &frame);
        SetFocus(Field(cursor.x < (frame.left + frame.right) / 2 ? 0 : 5));
        return 1;
    }
    if (id == kWholeAddress && code == EN_CHANGE) {
        OnWholeAddressChanged();
        return 1;
    }
    const int index = FieldIndex(GetDlgItem(m_hWnd, id));
    if (index >= 0 && code == EN_CHANGE) {
        OnFieldChanged(index);
        return 1;
    }
    switch (id) {
        case IDOK: OnOk(); return 1;
        case IDCANCEL: Close(2); return 1;
        default: return 0;
    }
}

void CAddressDlg::OnFieldChanged(int index) {
    bool complete = true;
    for (int i = 0; i < 6; ++i) {
        complete = complete && GetWindowTextLengthA(Field(i)) > 0;
    }
    EnableWindow(GetDlgItem(m_hWnd, IDOK), complete);
    const HWND field = Field(index);
    if (index < 5 && GetFocus() == field && GetWindowTextLengthA(field) == kFieldLength &&
        CaretOf(field) == kFieldLength) {
        GoToField(index + 1);
    }
}

void CAddressDlg::OnWholeAddressChanged() {
    char text[64] = {};
    GetDlgItemTextA(m_hWnd, kWholeAddress, text, sizeof text);
    if (text[0] == '\0') {
        for (int i = 0; i < 6; ++i) {
            SetWindowTextA(Field(i), "");
        }
        return;
    }
    CBdAddress address;
    address.Parse(text);
    for (int i = 0; i < 6; ++i) {
        char group[3];
        // The first field holds the most significant byte, stored last.
        std::snprintf(group, sizeof group, "%02x", address.GetByte(5 - i));
        SetWindowTextA(Field(i), group);
    }
}

void CAddressDlg::OnOk() {
    if (m_result != nullptr) {
        *m_result = "";
    }
    std::string joined;
    for (int i = 0; i < 6; ++i) {
        char group[kFieldLength + 1] = {};
        GetWindowTextA(Field(i), group, sizeof group);
        if (group[0] == '\0') {
            MessageBox(PoolText(kNoDeviceText), PoolText(kProductText),
                       MB_OK | MB_ICONEXCLAMATION | MB_SETFOREGROUND);
            MessageBox(PoolText(kIncorrectText), PoolText(kProductText),
                       MB_OK | MB_ICONEXCLAMATION | MB_SETFOREGROUND);
            // After the boxes: each takes the focus while it is open.
            SetFocus(Field(i));
            return;
        }
        joined += (i > 0 ? ":" : "") + std::string(group);
    }
    SetDlgItemTextA(m_hWnd, kWholeAddress, joined.c_str());
    if (m_result != nullptr) {
        *m_result = joined.c_str();
    }
    Close(1);
}

INT_PTR CAddressDlg::OnPaket(WPARAM code, const void*) {
    return CancelOnDisconnect(m_hWnd, code);
}

INT_PTR CAddressDlg::OnCtlColorEdit(WPARAM dc, LPARAM) {
    SetBkColor(reinterpret_cast<HDC>(dc), GetSysColor(COLOR_WINDOW));
    return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_WINDOW));
}

INT_PTR CAddressDlg::OnCtlColorStatic(WPARAM dc, LPARAM control) {
    const int id = GetDlgCtrlID(reinterpret_cast<HWND>(control));
    if (id == kFrame || FieldIndex(reinterpret_cast<HWND>(control)) >= 0 ||
        (id >= kSeparators[0] && id <= kSeparators[4])) {
        return OnCtlColorEdit(dc, control);
    }
    return CBaseDialog::OnCtlColorStatic(dc, control);
}

INT_PTR CAddressDlg::OnDestroy(WPARAM wParam, LPARAM lParam) {
    for (int i = 0; i < 6; ++i) {
        if (m_fieldProcs[i] != nullptr) {
            SetWindowLongPtrA(Field(i), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_fieldProcs[i]));
        }
    }
    if (m_frameProc != nullptr) {
        SetWindowLongPtrA(GetDlgItem(m_hWnd, kFrame), GWLP_WNDPROC,
                          reinterpret_cast<LONG_PTR>(m_frameProc));
    }
    return CBaseDialog::OnDestroy(wParam, lParam);
}

INT_PTR ShowAddressDlg(HWND parent, CStr* result, BOOL destroy) {
    return g_addressSlot.Show<CAddressDlg>(parent, destroy, result);
}
