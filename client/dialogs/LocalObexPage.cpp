#include "client/dialogs/LocalObexPage.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "client/BrowseForFolder.h"
#include "client/core/DataPool.h"
#include "client/dialogs/SmallDialogs.h"

namespace {

using pushgate::kObexDataText;

constexpr UiTextId kUnavailableText = 359;
constexpr UiTextId kAvailableText = 339;
constexpr UiTextId kBrowseTitle = 347;
// The browse buttons' pictures while the page is enabled and while it is not.
constexpr int kBrowseEnabled = 536;
constexpr int kBrowseDisabled = 537;
constexpr int kControls[] = {592, 595, 597, 600, 596, 598, 620, 609, 594, 599, 604, 606, 612};
constexpr UiTextId kLocalObexPageTexts[][2] = {{600, 392}, {604, 393}, {620, 326}, {612, 327},
                                  {628, 413}, {630, 414}, {634, 415}};
// Each activity box's tip when checked and when not.
constexpr int kFlagTips[][3] = {{CLocalObexPage::kPushClient, 349, 350},
                                {CLocalObexPage::kPushServer, 351, 352},
                                {CLocalObexPage::kFtpClient, 353, 354},
                                {CLocalObexPage::kFtpServer, 355, 356}};

std::string Field(const char* field) {
    return std::string(field, strnlen(field, kObexDataText));
}

// The folder into the field when it differs, cut to the field.
void StoreFolder(char* field, const std::string& folder) {
    if (Field(field) != folder) {
        std::memset(field, 0, kObexDataText);
        std::memcpy(field, folder.data(), std::min(folder.size(), kObexDataText - 1));
    }
}

}  // namespace

CLocalObexPage::CLocalObexPage() : CDevicePage(kTemplate, CDeviceSheet::kTabIds[3], 422) {}

CLocalObexPage::~CLocalObexPage() {
    for (HBITMAP bitmap : m_browseBitmaps) {
        if (bitmap != nullptr) {
            DeleteObject(bitmap);
        }
    }
}

INT_PTR CLocalObexPage::OnInitDialog(HWND hwnd, WPARAM wParam, LPARAM lParam) {
    CDevicePage::OnInitDialog(hwnd, wParam, lParam);
    for (const auto& [control, text] : kLocalObexPageTexts) {
        ShowText(control, text);
    }
    SendDlgItemMessageA(hwnd, kInboxEdit, EM_LIMITTEXT, kFolderLimit, 0);
    SendDlgItemMessageA(hwnd, kShareEdit, EM_LIMITTEXT, kFolderLimit, 0);
    const HINSTANCE module = GetModuleHandleA(nullptr);
    m_browseBitmaps[0] = static_cast<HBITMAP>(
        LoadImageA(module, MAKEINTRESOURCEA(kBrowseEnabled), IMAGE_BITMAP, 0, 0, 0));
    m_browseBitmaps[1] = static_cast<HBITMAP>(
        LoadImageA(module, MAKEINTRESOURCEA(kBrowseDisabled), IMAGE_BITMAP, 0, 0, 0));
    Enable(FALSE);
    ShowText(kInfoText, kUnavailableText);
    if (!m_library.Load()) {
        DataPool().LogAt(1, "pushgate.dll konnte nicht geladen werden!");
    }
    SetTimer(hwnd, kReadTimer, kFirstDelay, nullptr);
    return 0;
}

void CLocalObexPage::Enable(BOOL enable) {
    for (const int id : kControls) {
        EnableWindow(GetDlgItem(m_hWnd, id), enable);
    }
    const HBITMAP picture = m_browseBitmaps[enable ? 0 : 1];
    for (const int id : {kInboxBrowse, kShareBrowse}) {
        SendDlgItemMessageA(m_hWnd, id, BM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(picture));
    }
}

INT_PTR CLocalObexPage::OnTimer(WPARAM wParam, LPARAM) {
    if (wParam != kReadTimer) {
        return 0;
    }
    KillTimer(m_hWnd, kReadTimer);
    CDataPool& pool = DataPool();
    auto data = std::make_unique<ObexData>();
    if (m_library.GetObexData(data.get()) != 0) {
        pool.LogAt(1, "ObexInit complete");
        m_data = std::move(data);
        PostMessageA(m_hWnd, kSettingsRead, 0, reinterpret_cast<LPARAM>(m_data.get()));
        return 1;
    }
    if (m_attempts < kRetries) {
        ++m_attempts;
        pool.LogAt(1, "ObexInit delayed");
        SetTimer(m_hWnd, kReadTimer, kRetryDelay, nullptr);
    } else {
        pool.LogAt(1, "ObexInit failed");
    }
    return 1;
}

INT_PTR CLocalObexPage::OnUserMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kSettingsRead) {
        if (m_data != nullptr && reinterpret_cast<ObexData*>(lParam) == m_data.get()) {
            ShowSettings();
        }
        return 1;
    }
    return CDevicePage::OnUserMessage(message, wParam, lParam);
}

void CLocalObexPage::ShowSettings() {
    SetDlgItemTextA(m_hWnd, kInboxEdit, Field(m_data->pushServerUpload).c_str());
    SetDlgItemTextA(m_hWnd, kShareEdit, Field(m_data->ftpServerShare).c_str());
    const std::pair<int, uint32_t> flags[] = {{kPushClient, m_data->pushClient},
                                              {kPushServer, m_data->pushServer},
                                              {kFtpClient, m_data->ftpClient},
                                              {kFtpServer, m_data->ftpServer}};
    for (const auto& [control, value] : flags) {
        CheckDlgButton(m_hWnd, control, value != 0 ? BST_CHECKED : BST_UNCHECKED);
    }
    Enable(TRUE);
    m_configurable = TRUE;
    char info[1024];
    std::snprintf(info, sizeof info, PoolText(kAvailableText), PoolText(kProductText));
    const char* shown = info + std::strspn(info, " ");
    SetDlgItemTextA(m_hWnd, kInfoText, shown);
    RefreshTips();
}

void CLocalObexPage::RefreshTips() {
    for (const auto& [control, on, off] : kFlagTips) {
        const bool checked = IsDlgButtonChecked(m_hWnd, control) == BST_CHECKED;
        m_toolTips.AddOrModifyTool(control, PoolText(static_cast<UiTextId>(checked ? on : off)),
                                   nullptr, 0, 0, 0, 0, TRUE);
    }
    for (const int edit : {kInboxEdit, kShareEdit}) {
        m_toolTips.AddOrModifyTool(edit, ControlText(edit).c_str(), nullptr, 0, 0, 0, 0, TRUE);
    }
}

INT_PTR CLocalObexPage::OnCommand(WPARAM wParam, LPARAM) {
    switch (LOWORD(wParam)) {
    case kInboxBrowse:
        Browse(kInboxEdit);
        return 1;
    case kShareBrowse:
        Browse(kShareEdit);
        return 1;
    case kPushClient:
    case kPushServer:
    case kFtpClient:
    case kFtpServer:
        RefreshTips();
        return 1;
    default:
        return 0;
    }
}

void CLocalObexPage::Browse(int edit) {
    const std::string current = ControlText(edit);
    const LPCSTR chosen = BrowseForFolder(m_hWnd, PoolText(kBrowseTitle), current.c_str(), nullptr);
    if (chosen != nullptr && *chosen != '\0') {
        SetDlgItemTextA(m_hWnd, edit, std::string(chosen).substr(0, kFolderLimit).c_str());
    }
}

DWORD CLocalObexPage::FlagOf(int control, DWORD value) const {
    if (GetDlgItem(m_hWnd, control) == nullptr) {
        return value;
    }
    return IsDlgButtonChecked(m_hWnd, control) == BST_CHECKED ? 1 : 0;
}

INT_PTR CLocalObexPage::StoreValues() {
    if (m_data == nullptr || !m_configurable) {
        return Answer(0);
    }
    m_data->pushClient = FlagOf(kPushClient, m_data->pushClient);
    m_data->pushServer = FlagOf(kPushServer, m_data->pushServer);
    m_data->ftpClient = FlagOf(kFtpClient, m_data->ftpClient);
    m_data->ftpServer = FlagOf(kFtpServer, m_data->ftpServer);
    StoreFolder(m_data->pushServerUpload, ControlText(kInboxEdit));
    StoreFolder(m_data->ftpServerShare, ControlText(kShareEdit));
    if (m_library.SetObexData(m_data.get(), nullptr) == 0) {
        DataPool().LogAt(1, "SetObexData failed");
        MessageBox(PoolText(kUnavailableText), PoolText(kProductText), MB_OK | MB_ICONWARNING);
    }
    return Answer(0);
}

INT_PTR CLocalObexPage::OnDestroy(WPARAM wParam, LPARAM lParam) {
    KillTimer(m_hWnd, kReadTimer);
    m_data.reset();
    return CDevicePage::OnDestroy(wParam, lParam);
}
