// The information dialog: the client's build and versions from its ini file, the adapter's stack
// version, the logo, and the current location's devices as a formatted text.
#include "client/dialogs/VersionDlg.h"

#include <cstdio>

#include "client/core/BtInfo.h"
#include "client/core/CapiQuery.h"
#include "client/core/DataPool.h"
#include "client/core/PipePaket.h"
#include "client/core/TrayWindow.h"
#include "client/dialogs/DialogHandles.h"
#include "client/dialogs/ModalSlot.h"
#include "client/dialogs/SmallDialogs.h"
#include "client/dialogs/WindowDlgs.h"
#include "platform/ui/richedit.h"

namespace {

constexpr UiTextId kVersionDlgTitleText = 181;
constexpr UiTextId kDescriptionText = 182;
constexpr UiTextId kVersionDlgLocationText = 112;
constexpr UiTextId kSeparatorText = 6;
constexpr UiTextId kRemoteText = 188;
constexpr UiTextId kNameText = 144;
constexpr UiTextId kAddressText = 145;
constexpr UiTextId kMakerText = 190;
constexpr UiTextId kFirmwareText = 186;
constexpr DWORD kCipProfile = 0x1;  // the connected-profile mask's CIP bit
constexpr char kDefaultClientVersion[] = "02.04.06";
constexpr int kTabStop = 30;  // 120 dialog units

// The texts of the labels: control, text.
constexpr struct {
    int control;
    UiTextId text;
} kLabels[] = {{469, kDescriptionText}, {461, 183}, {460, 225}, {463, 184},
               {465, 185},              {468, 187}, {IDOK, kOkText}};

CModalSlot g_versionSlot;

// The section sign that opens a block's text (Windows-1252).
constexpr char kBlockText[] = "\xA7";

void AppendLine(std::string& text, UiTextId label, LPCSTR value) {
    std::string name = PoolText(label);
    if (!name.empty() && name.back() == ':') {
        name.pop_back();  // one colon before the value, whether the text has its own or not
    }
    text += name;
    text += ":\t";
    text += value != nullptr ? value : "";
    text += "\n";
}

// The firmware of the CAPI controller behind the CIP connection; nothing when it does not answer.
void AppendFirmware(std::string& text) {
    ControllerInfo controller{};
    if (GetControllerInfo(&controller) != 0) {
        return;
    }
    char version[32];
    std::snprintf(version, sizeof version, "03.%u.%u", (controller.F >> 8) & 0xFF, controller.F & 0xFF);
    AppendLine(text, kFirmwareText, version);
}

std::string Trimmed(const char* text) {
    std::string value(text);
    const size_t first = value.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return "";
    }
    return value.substr(first, value.find_last_not_of(" \t") - first + 1);
}

}  // namespace

std::string StackVersionText(DWORD version) {
    char text[32];
    std::snprintf(text, sizeof text, "03.%u.%u", (version >> 8) & 0xFF, version & 0xFF);
    return text;
}

std::string VersionText(CHabitat* habitat) {
    if (habitat == nullptr) {
        return "";
    }
    char line[1024];
    std::snprintf(line, sizeof line, PoolText(kVersionDlgLocationText), habitat->GetName());
    std::string text = std::string("$FS2C2") + kBlockText + line + "$\n" + PoolText(kSeparatorText) + "\n";
    const CBtInfo info;
    for (int i = 0; i < habitat->DeviceCount(); ++i) {
        CApRecord* device = habitat->DeviceAt(i);
        std::snprintf(line, sizeof line, "$FS0%s%d. %s$\n", kBlockText, i + 1, PoolText(kRemoteText));
        text += line;
        AppendLine(text, kNameText, device->GetText(kRpName));
        AppendLine(text, kAddressText, device->GetText(kRpAddress));
        AppendLine(text, kMakerText, info.CompanyName(device->GetInt(kRpCompanyId)));
        if ((device->GetInt(kRpConnectedProfiles) & kCipProfile) != 0) {
            AppendFirmware(text);
        }
        text += PoolText(kSeparatorText);
        text += "\n";
    }
    return text;
}

INT_PTR CVersionDlg::OnInitDialog(HWND hwnd, WPARAM wParam, LPARAM lParam) {
    CBaseDialog::OnInitDialog(hwnd, wParam, lParam);
    CDataPool& pool = DataPool();
    g_hVersionDlg = hwnd;
    pool.SetWindow(CDataPool::kVersionDialog, hwnd);
    SetWindowTextA(hwnd, PoolText(kVersionDlgTitleText));
    CClientRecord* client = pool.GetClientAt(0);
    SetDlgItemTextA(hwnd, kStackVersion,
                    client != nullptr ? StackVersionText(client->GetInt2(kCpVersion)).c_str() : "");
    for (const auto& label : kLabels) {
        SetDlgItemTextA(hwnd, label.control, PoolText(label.text));
    }
    ShowIniValues();
    m_devices = std::make_unique<CRichEdit>(hwnd, kDevices);
    m_devices->SetTabStops(kTabStop);
    m_devices->SetMarkupText(VersionText(pool.GetCurrentHabitat()).c_str());
    pool.AddPacketSubscriber(this, ID_MANAGEMENT_DISCONNECT_IND);
    SendDlgItemMessageA(hwnd, kDevices, EM_SETBKGNDCOLOR, 0, static_cast<LPARAM>(pool.GetDlgBkColor()));
    return TRUE;
}

void CVersionDlg::ShowIniValues() {
    LPCSTR ini = DataPool().GetIniPath();
    char value[MAX_PATH] = {};
    GetPrivateProfileStringA("Settings", "Build", "", value, sizeof value, ini);
    SetDlgItemTextA(m_hWnd, kBuild, value);
    GetPrivateProfileStringA("Settings", "CVersion", "", value, sizeof value, ini);
    const std::string version = Trimmed(value);
    SetDlgItemTextA(m_hWnd, kClientVersion, version.empty() ? kDefaultClientVersion : version.c_str());
    GetPrivateProfileStringA("Settings", "Logo", "", value, sizeof value, ini);
    ShowLogo(Trimmed(value));
}

// The file of that name beside the ini file; the built-in logo without one, or when the file
// is missing or not a picture.
void CVersionDlg::ShowLogo(const std::string& name) {
    if (!name.empty()) {
        const std::string ini = DataPool().GetIniPath();
        const size_t slash = ini.find_last_of("\\/");
        const std::string file = (slash == std::string::npos ? std::string() : ini.substr(0, slash + 1)) + name;
        int height = 0;
        int width = 0;
        if (GetFileAttributesA(file.c_str()) != INVALID_FILE_ATTRIBUTES &&
            m_logo.CreateFromFile(m_hWnd, kLogo, file.c_str()) && m_logo.GetSize(&height, &width) &&
            width > 0) {
            return;
        }
    }
    m_logo.Create(m_hWnd, kLogo, kLogoBitmap);
}

INT_PTR CVersionDlg::OnCommand(WPARAM wParam, LPARAM) {
    if (HIWORD(wParam) != 0) {
        return 0;
    }
    return CloseOnAnswer(*this, LOWORD(wParam));
}

INT_PTR CVersionDlg::OnPaket(WPARAM code, const void*) { return CancelOnDisconnect(m_hWnd, code); }

INT_PTR CVersionDlg::OnCtlColorStatic(WPARAM dc, LPARAM control) {
    const auto window = reinterpret_cast<HWND>(control);
    if (GetDlgCtrlID(window) == kHeading) {
        return reinterpret_cast<INT_PTR>(m_staticCtrl.ColorStatic(reinterpret_cast<HDC>(dc), window));
    }
    return CBaseDialog::OnCtlColorStatic(dc, control);
}

BOOL CVersionDlg::GetBalloonHelp(int, int x, int y) { return ShowHelpBalloon(kDescriptionText, x, y, nullptr); }

INT_PTR CVersionDlg::OnDestroy(WPARAM wParam, LPARAM lParam) {
    DataPool().RemovePacketSubscriber(this);
    DataPool().SetWindow(CDataPool::kVersionDialog, nullptr);
    g_hVersionDlg = nullptr;
    m_devices.reset();
    const INT_PTR result = CBaseDialog::OnDestroy(wParam, lParam);
    if (const HWND tray = g_hTrayWnd.load()) {
        PostMessageA(tray, WM_APP_WINDOW_CLOSED, kVersionDlgTemplate, 0);
    }
    return result;
}

INT_PTR ShowVersionDlg(HWND parent, BOOL destroy) { return g_versionSlot.Show<CVersionDlg>(parent, destroy); }
