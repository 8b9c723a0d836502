#include "obex/frontend/FrontendApp.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

#include "obex/frontend/ChildFrm.h"
#include "obex/frontend/FrontendUi.h"
#include "obex/frontend/FtpDoc.h"
#include "obex/frontend/FtpView.h"
#include "obex/frontend/MainFrame.h"
#include "obex/frontend/PushDoc.h"
#include "obex/frontend/PushView.h"
#include "obex/frontend/ServerView.h"
#include "platform/mfc/module_state.h"
#include "platform/ui/commctrl.h"
#include "platform/ui/ole2.h"
#include "platform/win32/dll.h"
#include "platform/win32/process.h"
#include "platform/win32/security.h"
#include "platform/win32/synch.h"
#include "platform/win32/nls.h"
#include "platform/win32/threads.h"
#include "platform/ui/input_idle.h"

namespace {

std::string ProgramPath() {
    char path[MAX_PATH] = {};
    ::GetModuleFileNameA(nullptr, path, sizeof path);
    return path;
}

// The program started with one flag, the path quoted (the program folder may hold blanks); with
// wait, up to 2000 ms for it to take input. Its process handle, for the caller to close, or
// nullptr.
HANDLE StartInstance(const char* flag, bool wait) {
    const std::string program = ProgramPath();
    std::string commandLine = "\"" + program + "\" -" + flag;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &process)) {
        return nullptr;
    }
    if (wait) {
        ::WaitForInputIdle(process.hProcess, 2000);
    }
    ::CloseHandle(process.hThread);
    return process.hProcess;
}

bool StartAndRelease(const char* flag, bool wait) {
    const HANDLE process = StartInstance(flag, wait);
    if (!process) {
        return false;
    }
    ::CloseHandle(process);
    return true;
}

// The user a process runs as, as SID bytes; empty when it cannot be read.
std::vector<BYTE> UserOf(HANDLE process) {
    HANDLE token = nullptr;
    std::vector<BYTE> sid;
    if (!::OpenProcessToken(process, TOKEN_QUERY, &token)) {
        return sid;
    }
    DWORD needed = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
    std::vector<BYTE> user(needed);
    if (needed != 0 && ::GetTokenInformation(token, TokenUser, user.data(), needed, &needed)) {
        PSID owner = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
        const auto* bytes = static_cast<const BYTE*>(owner);
        sid.assign(bytes, bytes + ::GetLengthSid(owner));
    }
    ::CloseHandle(token);
    return sid;
}

bool SameUser(HWND window) {
    DWORD processId = 0;
    ::GetWindowThreadProcessId(window, &processId);
    HANDLE process = ::OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, processId);
    if (!process) {
        return false;
    }
    const std::vector<BYTE> theirs = UserOf(process);
    ::CloseHandle(process);
    static const std::vector<BYTE> mine = UserOf(::GetCurrentProcess());
    return !theirs.empty() && theirs == mine;
}

bool CommonControlsAbove5() {
    HMODULE library = ::LoadLibraryA("COMCTL32.DLL");
    if (!library) {
        return false;
    }
    DLLVERSIONINFO version{sizeof version, 0, 0, 0, 0};
    const auto get = reinterpret_cast<DLLGETVERSIONPROC>(::GetProcAddress(library, "DllGetVersion"));
    const bool above = get && get(&version) >= 0 && version.dwMajorVersion > 5;
    ::FreeLibrary(library);
    return above;
}

}  // namespace

void CObexCommandLineInfo::ParseParam(const char* param, BOOL flag, BOOL last) {
    if (flag) {
        if (m_pushJobState == FirstFileExpected) {
            m_address.clear();  // an address without a file is no job
        }
        m_pushJobState = None;
        if (::lstrcmpiA(param, "pushclient") == 0) {
            m_pushClient = true;
        } else if (::lstrcmpiA(param, "ftpclient") == 0) {
            m_ftpClient = true;
        } else if (::lstrcmpiA(param, "pushjob") == 0) {
            m_address.clear();
            m_files.clear();
            m_pushJobState = AddressExpected;
        } else if (::lstrcmpiA(param, "visible") == 0) {
            m_visible = true;
        } else if (::lstrcmpiA(param, "closeclient") == 0) {
            m_closeClient = true;
        } else {
            CCommandLineInfo::ParseParam(param, flag, last);
        }
        return;
    }
    switch (m_pushJobState) {
    case AddressExpected:
        m_address = param;
        m_pushJobState = FirstFileExpected;
        break;
    case FirstFileExpected:
        m_files = param;
        m_pushJobState = FurtherFiles;
        break;
    case FurtherFiles:
        m_files += "\n";
        m_files += param;
        break;
    default:
        CCommandLineInfo::ParseParam(param, flag, last);
        break;
    }
}

BEGIN_MESSAGE_MAP(CZeqObexFrontendApp, CWinApp)
ON_COMMAND(ID_APP_ABOUT, OnAppAbout)
END_MESSAGE_MAP()

CZeqObexFrontendApp::CZeqObexFrontendApp() : CWinApp("Zeq BT OBEX") {}

void CZeqObexFrontendApp::OnAppAbout() { CAboutDlg().DoModal(); }

CZeqObexFrontendApp* TheApp() { return static_cast<CZeqObexFrontendApp*>(AfxGetApp()); }

BOOL CZeqObexFrontendApp::InitApplication() {
    for (const char* name : {kServerWindowClass, kClientWindowClass}) {
        WNDCLASSA wc{};
        wc.lpfnWndProc = ::DefWindowProcA;
        wc.hInstance = AfxGetInstanceHandle();
        wc.hIcon = ::LoadIconA(AfxGetInstanceHandle(), MAKEINTRESOURCEA(128));
        wc.hCursor = ::LoadCursorA(nullptr, IDC_ARROW);
        wc.lpszClassName = name;
        if (!::RegisterClassA(&wc)) {
            return FALSE;
        }
    }
    return TRUE;
}

std::string CZeqObexFrontendApp::GetMachineProfileString(const char* section, const char* entry,
                                                         const char* fallback) {
    const std::string path = "Software\\" + m_pszRegistryKey + "\\" + m_pszProfileName + "\\" + section;
    HKEY key = nullptr;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return fallback;
    }
    DWORD type = 0, size = 0;
    std::string value;
    if (::RegQueryValueExA(key, entry, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
        value.assign(size, '\0');
        if (::RegQueryValueExA(key, entry, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size) !=
            ERROR_SUCCESS) {
            value.clear();
            size = 0;
        }
        value.resize(std::min<size_t>(size, value.size()));
        value.resize(std::min(value.find('\0'), value.size()));
    } else {
        value = fallback;
    }
    ::RegCloseKey(key);
    return value;
}

std::vector<HWND> ClientWindows() {
    std::vector<HWND> windows;
    const HWND own = MainWindow();
    for (HWND window = ::FindWindowExA(nullptr, nullptr, kClientWindowClass, nullptr); window;
         window = ::FindWindowExA(nullptr, window, kClientWindowClass, nullptr)) {
        if (window != own && SameUser(window)) {
            windows.push_back(window);
        }
    }
    return windows;
}

bool FindClientWindow() { return !ClientWindows().empty(); }

bool StartClientInstance(bool pushClient, bool ftpClient, bool wait) {
    bool started = true;
    if (pushClient) {
        started = StartAndRelease("pushclient", wait) && started;
    }
    if (ftpClient) {
        started = StartAndRelease("ftpclient", wait) && started;
    }
    return started;
}

// A client instance just started shows its window once it has started, and takes a job once the
// service granted it the Object Push role, which both take a loaded machine longer than the idle
// wait: true when the condition holds within kClientStartMs.
static bool WithinClientStart(const std::function<bool()>& condition) {
    constexpr DWORD kClientStartMs = 30000;
    constexpr DWORD kPollMs = 100;
    const DWORD start = ::GetTickCount();
    while (!condition()) {
        if (::GetTickCount() - start >= kClientStartMs) {
            return false;
        }
        ::Sleep(kPollMs);
    }
    return true;
}

// A client instance started for a push job; one whose window this program cannot find is ended,
// since nothing could hand it a job or close it, and is gone before this program says so (a
// termination only begins the process's end).
static bool StartPushClient() {
    constexpr DWORD kInstanceEndMs = 10000;
    const HANDLE process = StartInstance("pushclient", true);
    if (!process) {
        return false;
    }
    const bool found = WithinClientStart(FindClientWindow);
    if (!found && ::TerminateProcess(process, 1)) {
        ::WaitForSingleObject(process, kInstanceEndMs);
    }
    ::CloseHandle(process);
    return found;
}

bool CZeqObexFrontendApp::HandOverPushJob(const CObexCommandLineInfo& info) {
    CObexBtAddress address;
    if (!address.Parse(info.m_address) || address.IsNull() || info.m_files.empty()) {
        std::fprintf(stderr, "ZeqObex: the push job needs a device address other than 00:00:00:00:00:00 and a file\n");
        return false;
    }
    if (!FindClientWindow() && !StartPushClient()) {
        std::fprintf(stderr, "ZeqObex: no Object Push client of this user runs, and none could be started\n");
        return false;
    }
    const DWORD job = PushJobStore(address, info.m_files);
    if (job == 0) {
        std::fprintf(stderr, "ZeqObex: the push job could not be stored in the registry\n");
        return false;
    }
    // A client answers 0 until the service granted it the role: the job is offered again.
    const auto taken = [&] {
        const std::vector<HWND> clients = ClientWindows();
        return std::any_of(clients.begin(), clients.end(), [&](HWND client) {
            return ::SendMessageA(client, m_pushJobMessage, 0, static_cast<LPARAM>(job)) != 0;
        });
    };
    if (WithinClientStart(taken)) {
        return true;
    }
    PushJobDelete(job);
    std::fprintf(stderr, "ZeqObex: no Object Push client took the push job; nothing was sent\n");
    return false;
}

BOOL CZeqObexFrontendApp::PreTranslateMessage(MSG* msg) {
    return m_accelerators && m_pMainWnd && ::TranslateAcceleratorA(m_pMainWnd->GetSafeHwnd(), m_accelerators, msg);
}

BOOL CZeqObexFrontendApp::InitInstance() {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES};
    ::InitCommonControlsEx(&controls);
    m_commonControls = CommonControlsAbove5();
    if (::OleInitialize(nullptr) < 0) {
        FrontendMessageBox(LoadText(IDS_OLE_FAILED), MB_OK | MB_ICONERROR);
        return FALSE;
    }
    SetRegistryKey("Zeq");
    m_pszProfileName = LoadText(IDS_APP_TITLE);
    m_pushJobMessage = ::RegisterWindowMessageA(kPushJobMessage);

    CObexCommandLineInfo info;
    ParseCommandLine(info);
    if (info.m_closeClient) {
        for (HWND client : ClientWindows()) {
            if (::GetLastActivePopup(client) == client) {
                ::PostMessageA(client, WM_CLOSE, 0, 0);
            }
        }
        return FALSE;
    }
    if (!info.m_address.empty() && !info.m_files.empty()) {
        m_exitCode = HandOverPushJob(info) ? 0 : 1;
        return FALSE;
    }
    m_client = info.m_pushClient || info.m_ftpClient;
    m_hide = m_client && !info.m_visible;
    m_windowClass = m_client ? kClientWindowClass : kServerWindowClass;

    FrontendMode mode = FrontendMode::Status;
    if (info.m_pushClient) {
        mode = FrontendMode::Push;
        if (info.m_ftpClient) {
            StartAndRelease("ftpclient", false);
        }
    } else if (info.m_ftpClient) {
        mode = FrontendMode::Ftp;
    }
    CMultiDocTemplate* docTemplate = NewDocTemplate(mode);
    AddDocTemplate(docTemplate);
    // The keys the template's menu shows (none for the Object Push client).
    m_accelerators = ::LoadAcceleratorsA(AfxGetResourceHandle(), MAKEINTRESOURCEA(docTemplate->m_nIDResource));
    auto* frame = new CMainFrame;  // deleted with its window
    if (!frame->LoadFrame()) {
        return FALSE;
    }
    m_pMainWnd = frame;
    // One new document of the mode's template (also for the status program's shell command).
    info.m_nShellCommand = CCommandLineInfo::FileNew;
    if (!ProcessShellCommand(info)) {
        return FALSE;
    }
    frame->ShowWindow(m_hide ? SW_HIDE : m_nCmdShow);
    ::UpdateWindow(frame->GetSafeHwnd());
    return TRUE;
}

CMultiDocTemplate* NewDocTemplate(FrontendMode mode) {
    switch (mode) {
    case FrontendMode::Push:
        return new CMultiDocTemplate(147, RUNTIME_CLASS(CZeqObexFrontendPushDoc), RUNTIME_CLASS(CPushChildFrm),
                                     RUNTIME_CLASS(CZeqObexFrontendPushView));
    case FrontendMode::Ftp:
        return new CMultiDocTemplate(151, RUNTIME_CLASS(CZeqObexFrontendFtpDoc), RUNTIME_CLASS(CFtpChildFrm),
                                     RUNTIME_CLASS(CZeqObexFrontendFtpView));
    case FrontendMode::Status:
    default:
        return new CMultiDocTemplate(129, RUNTIME_CLASS(CZeqObexFrontendServerDoc), RUNTIME_CLASS(CServerChildFrm),
                                     RUNTIME_CLASS(CZeqObexFrontendServerView));
    }
}
