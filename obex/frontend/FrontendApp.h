#pragma once
// The OBEX frontend program: the status program, or a client that drives the service's Object
// Push or File Transfer client; started with "pushjob" it hands a push job to a client instance
// and ends. The command line, the window classes by which instances find each other, and the
// push jobs kept in the user's registry until a client takes them.
#include <string>
#include <vector>

#include "obex/ipc/ObexBtAddress.h"
#include "platform/mfc/app.h"
#include "platform/mfc/doc_template.h"

inline constexpr char kClientWindowClass[] = "ZeqObexServiceFrontend_Client";
inline constexpr char kServerWindowClass[] = "ZeqObexServiceFrontend_Server";
inline constexpr char kPushJobMessage[] = "ZeqObexServiceFrontend_PushJob";

class CObexCommandLineInfo : public CCommandLineInfo {
public:
    enum PushJobState { None = 0, AddressExpected = 1, FirstFileExpected = 2, FurtherFiles = 3 };

    void ParseParam(const char* param, BOOL flag, BOOL last) override;

    bool m_pushClient = false;
    bool m_ftpClient = false;
    std::string m_address;
    std::string m_files;  // separated by "\n"
    bool m_visible = false;
    bool m_closeClient = false;
    int m_pushJobState = None;
};

class CZeqObexFrontendApp : public CWinApp {
public:
    CZeqObexFrontendApp();
    ~CZeqObexFrontendApp() override;

    BOOL InitApplication() override;
    BOOL InitInstance() override;
    int ExitInstance() override;
    // The client's keys (accelerator table 151) become commands of the main frame.
    BOOL PreTranslateMessage(MSG* msg) override;
    // Command 57664: the About box.
    void OnAppAbout();

    // The same section and value under HKEY_LOCAL_MACHINE (read only; any type as text); the
    // fallback when missing.
    std::string GetMachineProfileString(const char* section, const char* entry, const char* fallback = "");

    bool m_commonControls = false;
    bool m_hide = false;
    bool m_client = false;
    std::string m_windowClass = kServerWindowClass;
    UINT m_pushJobMessage = 0;
    HACCEL m_accelerators = nullptr;

    DECLARE_MESSAGE_MAP()

private:
    // The instance started with "pushjob": the job stored and handed to a running client (one
    // started when none runs); false, said on standard error, when no client took it.
    bool HandOverPushJob(const CObexCommandLineInfo& info);
    // What the program ends with: 1 when a push job was not handed over.
    int m_exitCode = 0;
};

CZeqObexFrontendApp* TheApp();

// The document templates of the three modes (resources 129, 147 and 151).
enum class FrontendMode { Status, Push, Ftp };
CMultiDocTemplate* NewDocTemplate(FrontendMode mode);

// The job number, 0 when it could not be stored.
DWORD PushJobStore(const CObexBtAddress& address, const std::string& files);
// False when the job or a value is missing, a value is not REG_SZ, or the address does not parse.
bool PushJobLoad(DWORD job, CObexBtAddress& address, std::string& files);
bool PushJobDelete(DWORD job);

// Starts "<program> -pushclient" and/or "<program> -ftpclient" (each flag its own instance);
// with wait, up to 2000 ms for each to take input. False when one could not be started.
bool StartClientInstance(bool pushClient, bool ftpClient, bool wait);
// A client instance's main window of this user other than the caller's own.
bool FindClientWindow();
// Every client main window of this user other than the caller's own, in z-order.
std::vector<HWND> ClientWindows();
