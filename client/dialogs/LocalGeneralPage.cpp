// The local device's General page: its Bluetooth name, address, comment and adapter features.
#include <string>

#include "client/core/ClientRecord.h"
#include "client/core/DataPool.h"
#include "client/dialogs/LocalPages.h"
#include "client/dialogs/SmallDialogs.h"
#include "platform/ui/commctrl.h"

namespace {

constexpr UiTextId kLabelTexts[][2] = {{334, 45}, {335, 47},  {336, 49},  {338, 62},
                                       {339, 63}, {340, 64},  {628, 405}, {630, 411},
                                       {643, 459}};

// The text cut to at most `limit` bytes without splitting a UTF-8 sequence.
std::string CutUtf8(std::string text, size_t limit) {
    if (text.size() <= limit) {
        return text;
    }
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    text.resize(end);
    return text;
}

bool IsBlankText(const std::string& text) {
    return text.find_first_not_of(" \t") == std::string::npos;
}

}  // namespace

CLocalGeneralPage::CLocalGeneralPage(CClientRecord* client)
    : CDevicePage(kTemplate, CDeviceSheet::kTabIds[0], 69), m_client(client) {}

INT_PTR CLocalGeneralPage::OnInitDialog(HWND hwnd, WPARAM wParam, LPARAM lParam) {
    CDevicePage::OnInitDialog(hwnd, wParam, lParam);
    for (const auto& [control, text] : kLabelTexts) {
        ShowText(control, text);
    }
    SendDlgItemMessageA(hwnd, kNameEdit, EM_LIMITTEXT, kNameLimit, 0);
    CStr name(m_client->GetText(kCpName));
    SetDlgItemTextA(hwnd, kNameEdit, name.Utf8ToAnsi());
    SetDlgItemTextA(hwnd, kCommentEdit, m_client->GetText(kCpComment));
    SetDlgItemTextA(hwnd, kAddressLabel, m_client->GetText(kCpAddress));
    ShowYesNo(kEncryptionValue, m_client->GetInt(kCpEncryption));
    ShowYesNo(kMasterSlaveValue, m_client->GetInt(kCpMasterSlave));
    ShowYesNo(kPowerControlValue, m_client->GetInt(kCpPowerControl));
    const std::string nameText = ControlText(kNameEdit);
    const std::string address = ControlText(kAddressLabel);
    const std::string comment = ControlText(kCommentEdit);
    const BalloonToolText tips[] = {{PoolText(46), 334},         {PoolText(48), 335},
                                    {PoolText(458), 336},        {nameText.c_str(), kNameEdit},
                                    {address.c_str(), kAddressLabel}, {comment.c_str(), kCommentEdit}};
    m_toolTips.AddTools(tips, 6);
    return 0;
}

INT_PTR CLocalGeneralPage::OnCommand(WPARAM wParam, LPARAM) {
    if (LOWORD(wParam) == kNameEdit && HIWORD(wParam) == EN_CHANGE) {
        EnableWindow(GetDlgItem(m_hParent, CDeviceSheet::kOkButton),
                     !IsBlankText(ControlText(kNameEdit)));
    }
    return 0;
}

INT_PTR CLocalGeneralPage::StoreValues() {
    bool changed = false;
    const std::string name = ControlText(kNameEdit);
    CStr stored(m_client->GetText(kCpName));
    // The edit holds the ANSI form: compared with the stored name in that form, sent in UTF-8.
    if (name != stored.Utf8ToAnsi()) {
        CStr utf8(name.c_str());
        const std::string cut = CutUtf8(utf8.AnsiToUtf8(), kNameLimit);
        m_client->SetText(kCpName, cut.c_str());
        DataPool().Pipe().SetClientName(m_client->GetDeviceHandle(), cut.c_str());
        changed = true;
    }
    const std::string comment = ControlText(kCommentEdit);
    if (comment != m_client->GetText(kCpComment)) {
        m_client->SetText(kCpComment, comment.c_str());
        changed = true;
    }
    return Answer(changed ? 1 : 0);
}
