#pragma once
// CWinApp: the program object, with its settings in the registry (SetRegistryKey: under
// HKEY_CURRENT_USER\Software\<key>\<profile name>\<section>), and CCommandLineInfo, the parser of
// the command line that ParseCommandLine hands every parameter to.
#include <memory>
#include <string>
#include <vector>

#include "platform/mfc/win_thread.h"
#include "platform/mfc/wnd.h"
#include "platform/win32/registry.h"

class CCommandLineInfo : public CObject {
public:
    enum { FileNew, FileOpen, FilePrint, FilePrintTo, FileDDE, AppUnregister, FileNothing = -1 };

    // A parameter without its "-" or "/" (flag TRUE) or as given (flag FALSE); last for the last
    // one. The base takes the first plain parameter as the file to open.
    virtual void ParseParam(const char* param, BOOL flag, BOOL last);

    int m_nShellCommand = FileNew;
    std::string m_strFileName;
};

class CDocTemplate;

class CWinApp : public CCmdTarget {
public:
    // The program's name; the profile name starts as it. The one application of the process.
    explicit CWinApp(const char* appName = nullptr);
    ~CWinApp() override;
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    virtual BOOL InitApplication() { return TRUE; }
    virtual BOOL InitInstance() { return TRUE; }
    // The message loop of the main thread, until WM_QUIT; its exit code. A message that
    // PreTranslateMessage took is neither translated nor dispatched.
    virtual int Run();
    virtual BOOL PreTranslateMessage(MSG*) { return FALSE; }
    // Work of the idle time, called while no message waits with counts from 0; TRUE asks for
    // another call. At 0 the main window and its descendants get WM_IDLEUPDATECMDUI (the frames
    // set their bars' command states).
    virtual BOOL OnIdle(LONG count);
    virtual int ExitInstance() { return 0; }

    // The settings move from an ini file to HKEY_CURRENT_USER\Software\<key>\<profile name>.
    void SetRegistryKey(const char* key);
    // Every parameter of the command line goes to the parser.
    void ParseCommandLine(CCommandLineInfo& info);
    // The application keeps the template.
    void AddDocTemplate(CDocTemplate* docTemplate);
    // A new document of the first template.
    virtual void OnFileNew();
    // What the command line asks: a new document (FileNew), nothing (FileNothing); FALSE for
    // anything else, or when the document could not be opened.
    BOOL ProcessShellCommand(const CCommandLineInfo& info);

    std::string GetProfileString(const char* section, const char* entry, const char* fallback = "");
    UINT GetProfileInt(const char* section, const char* entry, int fallback);
    // A null value deletes the entry.
    BOOL WriteProfileString(const char* section, const char* entry, const char* value);
    BOOL WriteProfileInt(const char* section, const char* entry, int value);
    // The application's key and a section's key, made when missing; null without registry key.
    HKEY GetAppRegistryKey();
    HKEY GetSectionKey(const char* section);

    std::string m_pszAppName;
    std::string m_pszRegistryKey;
    std::string m_pszProfileName;
    CWnd* m_pMainWnd = nullptr;
    int m_nCmdShow = SW_SHOWNORMAL;

private:
    std::vector<std::unique_ptr<CDocTemplate>> m_templates;
    BOOL m_newDocumentFailed = FALSE;
};

CWinApp* AfxGetApp();
// The program's command line as main received it (ParseCommandLine reads it).
void AfxSetCommandLine(int argc, char** argv);
// The program's entry: InitApplication, InitInstance, then Run when it succeeded, else
// ExitInstance; the exit code.
int AfxWinMain(int argc, char** argv);
