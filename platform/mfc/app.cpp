#include "platform/mfc/app.h"

#include "platform/mfc/doc_template.h"
#include "platform/mfc/module_state.h"
#include "platform/win32/dll.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

CWinApp* g_app = nullptr;
std::vector<std::string> g_arguments;

class ScopedKey {
public:
    explicit ScopedKey(HKEY key) : m_key(key) {}
    ~ScopedKey() {
        if (m_key) {
            ::RegCloseKey(m_key);
        }
    }
    ScopedKey(const ScopedKey&) = delete;
    ScopedKey& operator=(const ScopedKey&) = delete;
    HKEY get() const { return m_key; }

private:
    HKEY m_key;
};

}  // namespace

void CCommandLineInfo::ParseParam(const char* param, BOOL flag, BOOL) {
    if (!flag && m_strFileName.empty()) {
        m_strFileName = param;
        m_nShellCommand = FileOpen;
    }
}

CWinApp::CWinApp(const char* appName) : m_pszAppName(appName ? appName : ""), m_pszProfileName(m_pszAppName) {
    g_app = this;
}

CWinApp::~CWinApp() {
    m_templates.clear();  // their documents closed while the application still stands
    if (g_app == this) {
        g_app = nullptr;
    }
}

BOOL CWinApp::OnIdle(LONG count) {
    if (count == 0 && m_pMainWnd && m_pMainWnd->GetSafeHwnd()) {
        const HWND main = m_pMainWnd->GetSafeHwnd();
        ::SendMessageA(main, WM_IDLEUPDATECMDUI, TRUE, 0);
        ::EnumChildWindows(
            main,
            [](HWND child, LPARAM) -> BOOL {
                ::SendMessageA(child, WM_IDLEUPDATECMDUI, TRUE, 0);
                return TRUE;
            },
            0);
    }
    return FALSE;
}

void CWinApp::AddDocTemplate(CDocTemplate* docTemplate) { m_templates.emplace_back(docTemplate); }

void CWinApp::OnFileNew() {
    m_newDocumentFailed = m_templates.empty() || !m_templates.front()->OpenDocumentFile(nullptr);
}

BOOL CWinApp::ProcessShellCommand(const CCommandLineInfo& info) {
    switch (info.m_nShellCommand) {
    case CCommandLineInfo::FileNew:
        OnFileNew();
        return !m_newDocumentFailed;
    case CCommandLineInfo::FileNothing:
        return TRUE;
    default:
        return FALSE;
    }
}

int CWinApp::Run() {
    MSG msg;
    for (;;) {
        // Idle work while no message waits: OnIdle is called with counts 0, 1, ... until it
        // answers FALSE.
        for (LONG count = 0; !::PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE) && OnIdle(count); ++count) {
        }
        if (::GetMessageA(&msg, nullptr, 0, 0) <= 0) {
            break;
        }
        if (!PreTranslateMessage(&msg)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageA(&msg);
        }
    }
    ExitInstance();
    return static_cast<int>(msg.wParam);
}

void CWinApp::SetRegistryKey(const char* key) { m_pszRegistryKey = key ? key : ""; }

void CWinApp::ParseCommandLine(CCommandLineInfo& info) {
    for (size_t i = 1; i < g_arguments.size(); ++i) {
        const char* param = g_arguments[i].c_str();
        const bool flag = param[0] == '-' || param[0] == '/';
        info.ParseParam(flag ? param + 1 : param, flag, i + 1 == g_arguments.size());
    }
}

HKEY CWinApp::GetAppRegistryKey() {
    if (m_pszRegistryKey.empty()) {
        return nullptr;
    }
    const std::string path = "Software\\" + m_pszRegistryKey + "\\" + m_pszProfileName;
    HKEY key = nullptr;
    DWORD disposition = 0;
    return ::RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                             KEY_READ | KEY_WRITE, nullptr, &key, &disposition) == ERROR_SUCCESS
               ? key
               : nullptr;
}

HKEY CWinApp::GetSectionKey(const char* section) {
    ScopedKey app(GetAppRegistryKey());
    if (!app.get()) {
        return nullptr;
    }
    HKEY key = nullptr;
    DWORD disposition = 0;
    return ::RegCreateKeyExA(app.get(), section, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE, nullptr,
                             &key, &disposition) == ERROR_SUCCESS
               ? key
               : nullptr;
}

std::string CWinApp::GetProfileString(const char* section, const char* entry, const char* fallback) {
    ScopedKey key(GetSectionKey(section));
    DWORD type = 0, size = 0;
    if (!key.get() || ::RegQueryValueExA(key.get(), entry, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        type != REG_SZ) {
        return fallback ? fallback : "";
    }
    std::string value(size, '\0');
    if (::RegQueryValueExA(key.get(), entry, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size) !=
        ERROR_SUCCESS) {
        return fallback ? fallback : "";
    }
    value.resize(std::min<size_t>(size, value.size()));
    while (!value.empty() && value.back() == '\0') {
        value.pop_back();
    }
    return value;
}

UINT CWinApp::GetProfileInt(const char* section, const char* entry, int fallback) {
    ScopedKey key(GetSectionKey(section));
    DWORD type = 0, value = 0, size = sizeof value;
    if (!key.get() ||
        ::RegQueryValueExA(key.get(), entry, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
        type != REG_DWORD) {
        return static_cast<UINT>(fallback);
    }
    return value;
}

BOOL CWinApp::WriteProfileString(const char* section, const char* entry, const char* value) {
    ScopedKey key(GetSectionKey(section));
    if (!key.get()) {
        return FALSE;
    }
    if (!value) {
        return ::RegDeleteValueA(key.get(), entry) == ERROR_SUCCESS;
    }
    return ::RegSetValueExA(key.get(), entry, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                            static_cast<DWORD>(std::strlen(value) + 1)) == ERROR_SUCCESS;
}

BOOL CWinApp::WriteProfileInt(const char* section, const char* entry, int value) {
    ScopedKey key(GetSectionKey(section));
    const DWORD word = static_cast<DWORD>(value);
    return key.get() && ::RegSetValueExA(key.get(), entry, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&word),
                                         sizeof word) == ERROR_SUCCESS;
}

CWinApp* AfxGetApp() { return g_app; }

void AfxSetCommandLine(int argc, char** argv) { g_arguments.assign(argv, argv + argc); }

int AfxWinMain(int argc, char** argv) {
    AfxSetCommandLine(argc, argv);
    AfxWinInit(::GetModuleHandleA(nullptr), nullptr, nullptr, SW_SHOWNORMAL);
    CWinApp* app = AfxGetApp();
    if (!app || !app->InitApplication() || !app->InitInstance()) {
        return app ? app->ExitInstance() : -1;
    }
    return app->Run();
}
