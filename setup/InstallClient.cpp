// The install client's program object: its command line, its progress window and texts, the
// INF files it works from and the reboot helpers.
#include "setup/InstallClient.h"
#include "setup/InstallPaths.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/ui/shlobj.h"
#include "platform/ui/wingdi.h"
#include "setup/zeqadd32/InfInstaller.h"

namespace {

using zeq::setup::FileExists;
using zeq::setup::Joined;

constexpr const char* kLogName = "zeqsetuphelper.log";
constexpr const char* kCurrentVersion = "Software\\microsoft\\windows\\currentVersion";
constexpr int kDetailsKeep = 10;  // pixels kept below the main message when the details are hidden

bool ContainsNoCase(std::string text, std::string part) {
    CharLowerBuffA(text.data(), static_cast<DWORD>(text.size()));
    CharLowerBuffA(part.data(), static_cast<DWORD>(part.size()));
    return text.find(part) != std::string::npos;
}

std::string Formatted(const char* format, const std::string& text) {
    std::vector<char> buffer(std::strlen(format) + text.size() + 1);
    std::snprintf(buffer.data(), buffer.size(), format, text.c_str());
    return buffer.data();
}

const char* ModeName(InstallMode mode) {
    switch (mode) {
    case InstallMode::Install: return "InstallMode";
    case InstallMode::InstallContinue: return "InstallContinueMode";
    case InstallMode::Uninstall: return "UninstallMode";
    case InstallMode::StopApps: return "StopAppsMode";
    }
    return "UnknownMode";
}

// A program's resources (its dialogs): the folder "<name>.res" beside the program file.
std::string ResourceFolderOf(const std::string& program) {
    const size_t slash = program.rfind('\\');
    const size_t dot = program.rfind('.');
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (hasExtension ? program.substr(0, dot) : program) + ".res";
}

// Copies a folder's files and subfolders into another folder (made when missing); false when a
// file did not copy.
bool CopyFolder(const std::string& from, const std::string& to) {
    const DWORD attributes = GetFileAttributesA(from.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return false;
    }
    CreateDirectoryA(to.c_str(), nullptr);
    bool copied = true;
    const bool read = zeq::setup::ForEachEntry(from, [&](const std::string& name, bool isFolder) {
        copied = (isFolder ? CopyFolder(Joined(from, name), Joined(to, name))
                           : CopyFileA(Joined(from, name).c_str(), Joined(to, name).c_str(), FALSE) != FALSE) &&
                 copied;
    });
    return read && copied;
}

// The program object and the mode, handed to the progress window.
struct ProgressStart {
    CInstallClient* client;
    InstallMode mode;
};

// A restart asks for the shutdown privilege, enabled in the program's own token; false (the
// reason in GetLastError) when the account does not hold it.
bool EnableShutdownPrivilege() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
        return false;
    }
    TOKEN_PRIVILEGES privileges{1, {{{0, 0}, SE_PRIVILEGE_ENABLED}}};
    const bool enabled = LookupPrivilegeValueA(nullptr, SE_SHUTDOWN_NAME, &privileges.Privileges[0].Luid) &&
                         AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr) &&
                         GetLastError() == ERROR_SUCCESS;
    const DWORD error = GetLastError();
    CloseHandle(token);
    SetLastError(error);
    return enabled;
}

}  // namespace

CInstallClient::CInstallClient(const std::string& commandLine)
    : m_log(std::make_unique<CDebugFile>()), m_line(CommandLine::Parse(commandLine)) {
    m_clientInit = RegisterWindowMessageA("WM_MYZEQCLIENTINIT");
    m_clientInitComplete = RegisterWindowMessageA("WM_MYZEQCLIENTINITCOMPLETE");
    m_netagentStopping = RegisterWindowMessageA("NETAGENT_STOPPING");
    m_netagentStopped = RegisterWindowMessageA("NETAGENT_STOPPED");
}

CInstallClient::~CInstallClient() = default;

std::string CInstallClient::WindowsFolder() const {
    char folder[MAX_PATH];
    return std::string(folder, GetWindowsDirectoryA(folder, sizeof folder));
}

std::string CInstallClient::OwnPath() const {
    char path[MAX_PATH];
    return std::string(path, GetModuleFileNameA(nullptr, path, sizeof path));
}

std::string CInstallClient::OwnFolder() const {
    const std::string path = OwnPath();
    return path.substr(0, path.rfind('\\'));
}

std::string CInstallClient::ProgramFilesDir() {
    const char* folder = m_registry.GetRegString(HKEY_LOCAL_MACHINE, kCurrentVersion, "ProgramFilesDir");
    return folder ? folder : "";
}

std::string CInstallClient::InstalledFile(const std::string& name) {
    return Joined(Joined(ProgramFilesDir(), InfString(ChosenInf(), "InstDir")), name);
}

std::string CInstallClient::InfString(const std::string& inf, const char* key) {
    if (inf.empty()) {
        return {};
    }
    char value[256] = {};
    GetPrivateProfileStringA("Strings", key, "", value, sizeof value, inf.c_str());
    return value;
}

std::string CInstallClient::ChosenInf() const { return FileExists(m_globalInf) ? m_globalInf : m_localInf; }

std::string CInstallClient::GlobalOrLocal(const char* key) const {
    const std::string global = InfString(m_globalInf, key);
    return global.empty() ? InfString(m_localInf, key) : global;
}

std::string CInstallClient::SectionName(const char* base) const {
    return m_line.noPan ? std::string(base) + "NoPAN" : std::string(base);
}

void CInstallClient::OpenLog() {
    // The log lies in the Windows folder, so both stages of an uninstall (the second runs from a
    // copy there) write one log, and the log outlives the suite it tells of.
    const std::string path = Joined(WindowsFolder(), kLogName);
    m_log->Enable(1);
    m_log->Open(path.c_str(), !(m_line.secondStage || m_line.continuation), nullptr);
    m_log->SetOption(1);
}

void CInstallClient::InitialWait() {
    if (m_line.secondStage) {
        Wait(1000);
    }
}

int CInstallClient::Run() {
    OpenLog();
    if (!m_add32.CheckVersion()) {
        m_log->PrintLine("Zeqadd32.dll: Wrong Version");
        return 0;
    }
    InitialWait();
    m_log->PrintLine("CmdLine='%s'", m_line.text.c_str());
    m_reboot = m_line.reboot;
    switch (m_line.path) {
    case InstallPath::Stop: {
        const INT_PTR result = RunProgress(InstallMode::StopApps);
        if (m_reboot) {
            PromptReboot();
        }
        return static_cast<int>(result);
    }
    case InstallPath::Continue:
        m_log->PrintLine("W98 installation nach Neustart fortsetzen.");
        RunProgress(InstallMode::InstallContinue);
        break;
    case InstallPath::FirstStage:
        if (const int result = FirstStage(); result >= 0) {
            return result;
        }
        return SecondStage();
    case InstallPath::SecondStage:
        // The first stage's copy in the Windows folder goes at the next start, as a first stage
        // run from there would delete itself.
        m_deleteSelf = m_line.secondStage && lstrcmpiA(OwnFolder().c_str(), WindowsFolder().c_str()) == 0;
        return SecondStage();
    case InstallPath::Install:
        RunProgress(InstallMode::Install);
        if (m_restartToContinue) {
            RestartToContinue();
            return 1;
        }
        break;
    }
    if (m_reboot) {
        PromptReboot();
    }
    return 1;
}

// The first uninstall stage: from the installation folder a copy in the Windows folder takes
// over (1); elsewhere the second stage follows in this run (-1).
int CInstallClient::FirstStage() {
    const std::string copy = Joined(WindowsFolder(), "setuphelper.dex");
    const std::string own = OwnFolder();
    const std::string programFiles = ProgramFilesDir();
    std::string stage = m_line.secondStageSwitch + (m_line.noPan ? " -NoPAN" : "");
    if (!programFiles.empty() && ContainsNoCase(own, programFiles)) {
        SetFileAttributesA(copy.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (!CopyFileA(OwnPath().c_str(), copy.c_str(), FALSE)) {
            m_log->PrintLine("Copy Error %lu", static_cast<unsigned long>(GetLastError()));
        }
        // The copy shows the same progress window: its dialog goes with it.
        if (!CopyFolder(ResourceFolderOf(OwnPath()), ResourceFolderOf(copy))) {
            m_log->PrintLine("Copy Error %s", ResourceFolderOf(copy).c_str());
        }
        std::string command = "\"" + copy + "\" " + stage;
        const std::string inf = Joined(own, "setuphelper.inf");
        if (FileExists(inf)) {
            command += " -f\"" + inf + "\"";
            m_log->PrintLine(m_add32.InstallFromINF("FirstUninstall", inf.c_str(), "") ? "FirstUninstall done"
                                                                                       : "FirstUninstall failed");
        }
        m_log->PrintLine(WinExec(command.c_str(), SW_SHOWNORMAL) > 31 ? "Start successfully" : "Start failed");
        return 1;
    }
    const std::string infPath = m_line.infPath;
    m_line = CommandLine::Parse(stage + (infPath.empty() ? "" : " -f\"" + infPath + "\""));
    m_deleteSelf = lstrcmpiA(own.c_str(), WindowsFolder().c_str()) == 0;
    return -1;
}

int CInstallClient::SecondStage() {
    if (m_line.abortBox) {
        MessageBoxA(nullptr, "abbort", "setuphelper.exe", MB_OK);
        return 0;
    }
    if (!m_line.infPath.empty() && !InfString(m_line.infPath, "SHORT_DESC_CLIENT").empty()) {
        m_localInf = m_line.infPath;
    }
    std::string uninstallCtrl = InfString(m_globalInf, "UnInstallCtrl");
    if (uninstallCtrl.empty()) {
        uninstallCtrl = InfString(Joined(Joined(WindowsFolder(), "inf"), "setuphelper.inf"), "UnInstallCtrl");
    }
    RunProgress(InstallMode::Uninstall);
    if (!uninstallCtrl.empty()) {
        bool found = true;
        for (const char* dll : {"zeqclass.dll", "zeqclas2.dll"}) {
            if (ContainsNoCase(uninstallCtrl, dll)) {
                char system[MAX_PATH];
                const std::string systemFolder(system, GetSystemDirectoryA(system, sizeof system));
                found = FileExists(Joined(systemFolder, dll)) || FileExists(Joined(WindowsFolder(), dll)) ||
                        FileExists(Joined(Joined(WindowsFolder(), "system"), dll));
            }
        }
        if (found) {
            RunHidden(uninstallCtrl);
        } else {
            m_log->PrintLine("UninstCtrl = %s not found", uninstallCtrl.c_str());
        }
    }
    if (m_deleteSelf) {
        DeleteOnReboot(OwnPath(), nullptr);
        DeleteFolderOnReboot(ResourceFolderOf(OwnPath()));
        if (GlobalOrLocal("OSVersion").find("98") != std::string::npos && !m_line.clearDex) {
            PromptReboot();
        }
    }
    return 1;
}

INT_PTR CInstallClient::RunProgress(InstallMode mode) {
    ProgressStart start{this, mode};
    if (DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_PROGRESS), nullptr, ProgressProc,
                        reinterpret_cast<LPARAM>(&start)) == -1) {
        // Without its window the mode's work never runs: said, not passed over.
        m_log->PrintLine("Dialog %d not created (%lu)", IDD_PROGRESS, static_cast<unsigned long>(GetLastError()));
        std::fprintf(stderr, "setuphelper: the progress window (dialog %d) could not be created, nothing was done\n",
                     IDD_PROGRESS);
    }
    return m_dialogResult;
}

INT_PTR CALLBACK CInstallClient::ProgressProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        const auto* start = reinterpret_cast<const ProgressStart*>(lParam);
        SetWindowLongPtrA(window, DWLP_USER, reinterpret_cast<LONG_PTR>(start->client));
        start->client->OnInitDialog(window, start->mode);
        return TRUE;
    }
    auto* self = reinterpret_cast<CInstallClient*>(GetWindowLongPtrA(window, DWLP_USER));
    if (self == nullptr) {
        return FALSE;
    }
    const InstallMode mode = self->m_mode;
    const bool installing = mode == InstallMode::Install || mode == InstallMode::InstallContinue;
    if (message == WM_COMMAND) {
        self->OnCommand(wParam);
    } else if (message == WM_DESTROY) {
        self->OnDestroy();
    } else if (message == WM_START_WORKING) {
        self->OnStartWorking1(mode);
    } else if (message == self->m_netagentStopped && message != 0) {
        self->m_log->PrintLine("NETAGENT_STOPPED");
        self->SetPartsStopped();
    } else if (installing && message == WM_CONTINUE_SETUP) {
        self->OnContinue();
    } else if (installing && message == self->m_clientInitComplete && message != 0) {
        self->m_log->PrintLine("m_StaticMsgInitComplete erhalten");
        self->OnClientAnswer(true);
    } else if (message == WM_TIMER && wParam == kClientAnswerTimer) {
        self->OnClientAnswer(false);
    } else {
        return FALSE;
    }
    return TRUE;
}

void CInstallClient::OnInitDialog(HWND window, InstallMode mode) {
    m_log->PrintLine("OnInitDialog %s", ModeName(mode));
    m_window = window;
    m_mode = mode;
    m_dialogResult = 0;
    m_setupIni = Joined(OwnFolder(), "setup.ini");
    m_kestrixIni = Joined(OwnFolder(), "Kestrix!.ini");
    FindInfFiles();
    SelectLanguage();
    m_shortDesc = InfString(m_globalInf, "SHORT_DESC_CLIENT");
    if (m_shortDesc.empty()) {
        m_log->PrintLine("Client nicht ermittelt! (%s)", m_globalInf.c_str());
        m_shortDesc = InfString(m_localInf, "SHORT_DESC_CLIENT");
    }
    SetWindowTextA(window, m_shortDesc.c_str());
    static constexpr int kModeText[] = {9, 8, 10, 11};
    const std::string message =
        m_shortDesc.empty() ? m_texts->Get(7) : Formatted(m_texts->Get(kModeText[static_cast<int>(mode)]), m_shortDesc);
    SetDlgItemTextA(window, IDC_MESSAGE, message.c_str());
    if (GlobalOrLocal("OSVersion") == "98") {
        PlaceWindow(0, -120);
    }
    ToggleDetails();
    PostMessageA(window, WM_START_WORKING, 0, 0);
}

void CInstallClient::OnCommand(WPARAM command) {
    if (LOWORD(command) == ID_CTRL_C) {
        m_log->PrintLine("Ctrl+C");
        m_cancel = true;
        CloseWindow();
    }
}

void CInstallClient::OnDestroy() { m_window = nullptr; }

void CInstallClient::CloseWindow() {
    if (m_window != nullptr) {
        EndDialog(m_window, m_dialogResult);
    }
}

void CInstallClient::OnContinue() { StartPalvo32Setup(); }

void CInstallClient::ContinueAfterClient(bool reached) {
    if (!reached) {
        PostMessageA(m_window, WM_CONTINUE_SETUP, 0, 0);
        return;
    }
    m_awaitingClient = true;
    SetTimer(m_window, kClientAnswerTimer, m_clientAnswerTimeout, nullptr);
}

// The client's word or the end of the wait for it, whichever comes first, lets the work go on once.
void CInstallClient::OnClientAnswer(bool answered) {
    KillTimer(m_window, kClientAnswerTimer);
    if (!m_awaitingClient) {
        return;
    }
    m_awaitingClient = false;
    if (!answered) {
        m_log->PrintLine("Client did not answer in %lu ms", static_cast<unsigned long>(m_clientAnswerTimeout));
    }
    PostMessageA(m_window, WM_CONTINUE_SETUP, 0, 0);
}

void CInstallClient::Wait(DWORD milliseconds) {
    const DWORD start = GetTickCount();
    for (DWORD elapsed = 0; elapsed < milliseconds; elapsed = GetTickCount() - start) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, milliseconds - elapsed, QS_ALLINPUT);
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            // The progress window's one accelerator: Ctrl+C is its command 2000.
            if (m_window != nullptr && msg.message == WM_KEYDOWN && msg.wParam == 'C' &&
                (GetKeyState(VK_CONTROL) & 0x8000) != 0) {
                SendMessageA(m_window, WM_COMMAND, ID_CTRL_C, 0);
                continue;
            }
            if (m_window == nullptr || !IsDialogMessageA(m_window, &msg)) {
                TranslateMessage(&msg);
                DispatchMessageA(&msg);
            }
        }
    }
}

void CInstallClient::ShowStep(const std::string& text) {
    if (m_window != nullptr) {
        SetDlgItemTextA(m_window, IDC_STEP, text.c_str());
    }
}

void CInstallClient::ShowDetails() {
    if (!m_detailsShown) {
        m_detailsShown = true;
        ToggleDetails();
    }
}

void CInstallClient::ToggleDetails() {
    if (m_window == nullptr) {
        return;
    }
    RECT window;
    RECT message;
    GetWindowRect(m_window, &window);
    GetWindowRect(GetDlgItem(m_window, IDC_MESSAGE), &message);
    if (!m_detailsToggled) {
        m_fullHeight = window.bottom - window.top;
        const int cut = message.bottom + kDetailsKeep - window.top;
        SetWindowPos(m_window, nullptr, 0, 0, window.right - window.left, cut, SWP_NOMOVE | SWP_NOZORDER);
    } else {
        SetWindowPos(m_window, nullptr, 0, 0, window.right - window.left, m_fullHeight, SWP_NOMOVE | SWP_NOZORDER);
    }
    m_detailsToggled = !m_detailsToggled;
}

void CInstallClient::PlaceWindow(int x, int y) {
    if (m_window == nullptr) {
        return;
    }
    RECT rect;
    GetWindowRect(m_window, &rect);
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    // The horizontal dialog base unit: the average width of the window font's letters.
    HDC dc = GetDC(m_window);
    const HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageA(m_window, WM_GETFONT, 0, 0)));
    SIZE letters{};
    GetTextExtentPoint32A(dc, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", 52, &letters);
    SelectObject(dc, old);
    ReleaseDC(m_window, dc);
    const int nudge = 10 * (((letters.cx / 26 + 1) / 2) % 8);
    const int left = (GetSystemMetrics(SM_CXSCREEN) - width) / 2 + x + (x >= 0 ? nudge : -nudge);
    const int top = (GetSystemMetrics(SM_CYSCREEN) - height) / 2 + y;
    SetWindowPos(m_window, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    Wait(100);
}

bool CInstallClient::FindInfFiles() {
    const std::string own = Joined(OwnFolder(), "setuphelper.inf");
    if (!m_line.infPath.empty() && FileExists(m_line.infPath) &&
        !InfString(m_line.infPath, "SHORT_DESC_CLIENT").empty()) {
        m_globalInf = m_line.infPath;
    } else if (FileExists(own) && !InfString(own, "SHORT_DESC_CLIENT").empty()) {
        m_globalInf = own;
    } else {
        m_globalInf = Joined(Joined(WindowsFolder(), "inf"), "setuphelper.inf");
    }
    const std::string shortDesc = InfString(m_globalInf, "SHORT_DESC_CLIENT");
    m_log->PrintLine("GlobalInf '%s'", m_globalInf.c_str());
    m_log->PrintLine("SHORT_DESC_CLIENT= '%s'", shortDesc.c_str());
    m_localInf = own;
    char addCmd[256] = {};
    GetPrivateProfileStringA("Install", "AddCmd", "", addCmd, sizeof addCmd,
                             Joined(OwnFolder(), "KesOptions.ini").c_str());
    if (addCmd[0] != '\0') {
        m_registry.SetRegString(HKEY_LOCAL_MACHINE, "SOFTWARE\\ZEQ", "KesAddCmd", addCmd);
    }
    return !shortDesc.empty();
}

void CInstallClient::SelectLanguage() {
    char language[64] = {};
    GetPrivateProfileStringA("Setup", "Language", "", language, sizeof language, m_setupIni.c_str());
    if (language[0] == '\0') {
        GetPrivateProfileStringA("Setup", "Language", "", language, sizeof language, m_kestrixIni.c_str());
    }
    std::string chosen = language;
    if (chosen.empty()) {
        chosen = GlobalOrLocal("Language");
    }
    m_log->PrintLine("Sprache '%s'", chosen.c_str());
    m_texts = std::make_unique<CInstallTexts>(CInstallTexts::FromSetting(chosen.c_str()));
}

void CInstallClient::PromptReboot() {
    // The system's reboot prompt lives in SetupApi.DLL; without it there is nothing to ask with.
    HMODULE setupApi = LoadLibraryA("SetupApi.DLL");
    if (setupApi == nullptr) {
        return;
    }
    using PromptFn = int(WINAPI*)(void*, HWND, BOOL);
    if (auto* prompt = reinterpret_cast<PromptFn>(GetProcAddress(setupApi, "SetupPromptReboot"))) {
        prompt(nullptr, nullptr, FALSE);
    }
    FreeLibrary(setupApi);
}

void CInstallClient::RestartToContinue() {
    m_log->PrintLine("RestartToContinue");
    MessageBoxA(nullptr, m_texts ? m_texts->Get(17) : "", m_texts ? m_texts->Get(16) : "",
                MB_OK | MB_SETFOREGROUND);
    if (!EnableShutdownPrivilege() || !ExitWindowsEx(EWX_REBOOT, 0)) {
        // A restart that does not come is said, not left for the user to wait for.
        m_log->PrintLine("ExitWindowsEx failed (%lu)", static_cast<unsigned long>(GetLastError()));
        MessageBoxA(nullptr, m_texts ? m_texts->Get(17) : "", m_texts ? m_texts->Get(4) : "Error",
                    MB_OK | MB_ICONEXCLAMATION | MB_SETFOREGROUND);
    }
}

void CInstallClient::DeleteOnReboot(const std::string& existing, const char* newName) {
    if (MoveFileExA(existing.c_str(), newName, MOVEFILE_DELAY_UNTIL_REBOOT)) {
        m_log->PrintLine("NT MoveFileEx %s", existing.c_str());
        return;
    }
    // Windows 9x: a line "new=old" in WinInit.ini's [Rename] section, done at the next start.
    char shortPath[MAX_PATH] = {};
    if (GetShortPathNameA(existing.c_str(), shortPath, sizeof shortPath) == 0) {
        std::strncpy(shortPath, existing.c_str(), sizeof shortPath - 1);
    }
    const std::string line = std::string(newName ? newName : "NUL") + "=" + shortPath + "\r\n";
    const std::string path = WindowsFolder() + "\\WinInit.Ini";
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
    m_log->PrintLine("95 wininit file %s", file != INVALID_HANDLE_VALUE ? "TRUE" : "FALSE");
    if (file == INVALID_HANDLE_VALUE) {
        return;
    }
    std::string text;
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n > 0) {
        text.append(buffer, n);
    }
    constexpr std::string_view kSection = "[Rename]\r\n";
    std::string lower = text;
    CharLowerBuffA(lower.data(), static_cast<DWORD>(lower.size()));
    const size_t at = lower.find("[rename]\r\n");
    if (at == std::string::npos) {
        text += std::string(kSection) + line;
    } else {
        text.insert(at + kSection.size(), line);
    }
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    SetEndOfFile(file);
    CloseHandle(file);
}

void CInstallClient::DeleteFolderOnReboot(const std::string& folder) {
    const bool read = zeq::setup::ForEachEntry(folder, [&](const std::string& name, bool isFolder) {
        if (isFolder) {
            DeleteFolderOnReboot(Joined(folder, name));
        } else {
            DeleteOnReboot(Joined(folder, name), nullptr);
        }
    });
    if (read) {
        DeleteOnReboot(folder, nullptr);  // empty by then: the moves run in their order
    }
}

std::string CInstallClient::GetShellFolder(int csidl) {
    std::string folder = zeq::setup::ShellFolder(csidl);
    if (folder.empty() && csidl == CSIDL_SENDTO) {
        // The user's folder, where the main client keeps its links.
        LPITEMIDLIST list = nullptr;
        char path[MAX_PATH] = {};
        if (SUCCEEDED(SHGetSpecialFolderLocation(nullptr, csidl, &list)) && SHGetPathFromIDListA(list, path)) {
            folder = path;
        }
        CoTaskMemFree(list);
    }
    return folder.empty() ? folder : folder + "\\";
}

void CInstallClient::DeleteFilesIn(const std::string& folder) {
    zeq::setup::ForEachEntry(folder, [&](const std::string& name, bool isFolder) {
        if (!isFolder) {
            const std::string path = Joined(folder, name);
            SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileA(path.c_str());
        }
    });
}
