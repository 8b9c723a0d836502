#pragma once
// CDataPool: the main client's one data model. It holds the client's settings from its ini
// file, the texts of the current language, the list of windows that subscribe to forwarded
// service records, the help-key state and the client's log. Every window reads its settings and
// texts here.
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "client/BuiltinTexts.h"
#include "client/TextTable.h"
#include "client/core/ApRecord.h"
#include "client/core/ClientRecord.h"
#include "client/core/Habitat.h"
#include "client/core/PipeToService.h"
#include "lib/classlib/DebugFile.h"
#include "lib/classlib/PathStr.h"
#include "lib/classlib/Str.h"
#include "lib/classlib/SysInfo.h"
#include "platform/ui/windef.h"

class CBaseDialog;

// The device of the next pairing that is answered with a PIN the client already has.
struct CCipTarget {
    CBdAddress address;
    CStr pin;
};

class CDataPool : public CSysInfo {
public:
    // Defaults of the [Settings] colours (also for the value -1).
    static constexpr COLORREF kDefaultDlgBkColor = 0xFBE8DE;
    static constexpr COLORREF kDefaultStaticBkColor = 0xE7BDA4;
    static constexpr COLORREF kDefaultDeactiveTitleColor = 0x7F7F7F;
    // Size of a forwarded record copy: the service record from its code field on.
    static constexpr size_t kForwardedSize = 2168;

    // Reads the settings of the client's ini file and loads the text table of its language.
    CDataPool();
    ~CDataPool() override;
    CDataPool(const CDataPool&) = delete;
    CDataPool& operator=(const CDataPool&) = delete;

    // The text of the id from the current table; null when no table is loaded.
    virtual LPCSTR GetText(UiTextId id);
    virtual CTextTable* GetTextTable();
    // Replaces the table by the one of the language code (0 German, 2 French, 3 Italian,
    // 4 Spanish, 5 Polish, 6 Dutch, 7 Croatian, 8 Czech, every other code English); 1.
    virtual BOOL CreateTextTable(int languageCode, int variant, int osClass);
    // Only while no table is loaded: "deutsch" or an empty name German, "english" English,
    // "czech" Czech (without case), any other name none; 1.
    virtual BOOL SetLanguage(const CStr& name);

    // Windows that get a heap copy of every forwarded record of their code (WM_APP+0x40).
    virtual BOOL AddPacketSubscriber(CBaseDialog* window, DWORD code);
    virtual BOOL RemovePacketSubscriber(CBaseDialog* window);
    // Posts a copy of the record (from its code field, kForwardedSize bytes) to every
    // subscriber of the code; 0 for a null record.
    virtual BOOL ForwardPaket(DWORD code, const void* record);

    // The records that mirror the service's configuration.
    virtual CApRecord* GetApAt(int index) { return m_ApList.GetAt(index); }
    virtual CApRecord* FindApByAddress(LPCSTR address) {
        return m_ApList.FindByAddress(address, nullptr);
    }
    virtual int GetApCount() { return m_ApList.GetCount(); }
    virtual int GetClientCount() { return m_ClientList.GetCount(); }
    virtual CClientRecord* GetClientAt(int index) { return m_ClientList.GetAt(index); }
    virtual int GetHabitatCount() { return m_HabitatList.GetCount(); }
    virtual CHabitat* GetHabitatAt(int index) { return m_HabitatList.GetAt(index); }
    virtual CHabitat* FindHabitatByName(LPCSTR name) { return m_HabitatList.FindByName(name); }
    virtual CHabitatList* GetHabitatList() { return &m_HabitatList; }
    virtual CHabitat* GetCurrentHabitat() { return m_HabitatList.GetCurrent(); }
    virtual void SetCurrentHabitat(CHabitat* habitat) { m_HabitatList.SetCurrent(habitat); }
    CApList& ApList() { return m_ApList; }
    CClientList& ClientList() { return m_ClientList; }
    CPipeToService& Pipe() { return m_Pipe; }
    // The current habitat's profile entry i, its name and its entry count; null, null and 0
    // while there is none.
    virtual CHabitatAp* GetCurrentHabitatItem(int index);
    virtual LPCSTR GetCurrentHabitatName();
    virtual int GetCurrentHabitatItemCount();

    // The driver-table entries of profiles (the "next" searches go on after the last found; a
    // walk holds the habitat list's lock).
    virtual CConnectionEntry* FindConnection(LPCSTR address, DWORD profileIndex, LPCSTR remoteName);
    virtual CConnectionEntry* FirstConnectionForAddress(LPCSTR address);
    virtual CConnectionEntry* FirstConnectionForProfile(DWORD profileIndex, LPCSTR localName);
    virtual CConnectionEntry* FindConnectionEntry(DWORD profileIndex, DWORD type);
    virtual CConnectionEntry* NextConnectionForAddress(LPCSTR address);
    virtual CConnectionEntry* NextConnectionForProfile(DWORD profileIndex, LPCSTR localName);

    // The three texts of the device's class of device; 0 for a null record.
    virtual BOOL DecodeClassOfDevice(CApRecord* device, LPSTR service, LPSTR major, LPSTR minor);

    // The client's open windows, each in its slot (null when closed).
    enum WindowSlot : int {
        kTrayWindow,
        kClientWindow,
        kDeviceTreeDialog,
        kVersionDialog,
        kPinDialog,
        kInitSender,
        kNetworkView,
        kLocalSheet,
        kRemoteSheet,
        kStatisticsDialog,
        kSearchDialog,
        kQuestionDialog,
        kNoticeDialog,
        kOpenMessageBox,
        kWindowSlots,
    };
    void SetWindow(WindowSlot slot, HWND window) { m_Windows[slot] = window; }
    HWND GetWindow(WindowSlot slot) const { return m_Windows[slot]; }

    // Stores the client window's top and left and sends them to the service; 0 without the
    // client window.
    virtual BOOL SaveWindowPosition();
    // The position the service sent (zeros before); whether there is one.
    virtual BOOL GetWindowPosition(int* top, int* left);
    void SetWindowPositionFromService(int top, int left);

    virtual void SetExpertSettings(const DWORD* settings);
    // Setting 0-9 (1 before the service sent them); 0 for other indexes.
    virtual DWORD GetExpertSetting(int index);

    // The file waiting to be sent and its profile.
    virtual BOOL IsSendToIdle();
    virtual void SetSendToJob(LPCSTR file, DWORD profile);
    virtual void TakeSendToJob(CStr* file, DWORD* profile);
    virtual DWORD GetSendToProfile() { return m_SendToProfile; }

    // The CIP target: set while it holds a PIN; cleared, its PIN is wiped.
    BOOL IsCipTargetSet();
    void TakeCipTarget(const BYTE* address, LPCSTR pin);
    void ClearCipTarget();
    CCipTarget& CipTarget() { return m_CipTarget; }

    virtual void SetVelmorMode(BOOL on) { m_bVelmorMode = on; }
    virtual BOOL IsVelmorMode() { return m_bVelmorMode; }
    virtual BOOL IsPipeConnected() { return m_bPipeConnected; }
    virtual BOOL GetFirstTime() { return m_FirstTime; }
    // The PAN values the PAN rows compare with a peer's address: the Internet proxy's peer and
    // the peer of the connect request sent last (IPv4, 0 = none).
    virtual DWORD GetPanProxyAddress();
    virtual DWORD GetPanPendingConnectAddress();

    virtual BOOL IsF1Pressed();
    virtual void SetF1Pressed(BOOL pressed);
    virtual BOOL IsHelpReady();
    virtual void SetHelpReady(BOOL ready);

    // The resource library's path; null when [Settings] ResDll is empty.
    virtual LPCSTR GetResourceDllPath();
    // Chooses the skin module without the ini (null or empty: the program's own resources).
    virtual void SetResourceDllPath(LPCSTR path);
    virtual COLORREF GetDlgBkColor();
    virtual COLORREF GetStaticBkColor();
    virtual LPCSTR GetIniPath();
    virtual int GetDlgOffsetVertical();
    virtual int GetDlgOffsetHorizontal();
    virtual COLORREF GetDeactiveTitleColor();
    virtual DWORD GetLogfileLevel();

    // Opens the client's log "zeqkes.log" (rewritten, flushed on every line), enabled only when
    // LogfileLevel is not 0.
    BOOL OpenLog();
    CDebugFile& Log() { return m_Log; }

private:
    struct Subscriber {
        CBaseDialog* window;
        DWORD code;
    };

    COLORREF ReadColour(LPCSTR key, COLORREF fallback) const;
    int ReadInt(LPCSTR key, int fallback) const;

    CClientList m_ClientList;
    CApList m_ApList;
    CHabitatList m_HabitatList;
    std::vector<Subscriber> m_Subscribers;
    std::mutex m_SubscriberLock;
    // Set by the keyboard hooks and the tray window's timer on the GUI thread, read by any.
    std::atomic<BOOL> m_bF1Pressed = FALSE;
    std::atomic<BOOL> m_bHelpReady = TRUE;
    std::unique_ptr<CTextTable> m_pTextTable;
    CPathStr m_ResDllPath;
    COLORREF m_DlgBkColor = kDefaultDlgBkColor;
    COLORREF m_StaticBkColor = kDefaultStaticBkColor;
    CPathStr m_IniPath;
    int m_DlgOffsetVertical = 30;
    int m_DlgOffsetHorizontal = 0;
    COLORREF m_DeactiveTitleColor = kDefaultDeactiveTitleColor;
    CDebugFile m_Log;
    DWORD m_LogfileLevel = 0;
    HWND m_Windows[kWindowSlots] = {};
    int m_WinPosTop = 0;
    int m_WinPosLeft = 0;
    BOOL m_bWinPosValid = FALSE;
    DWORD m_ExpertSettings[CPipeToService::kExpertSettings];
    CStr m_SendToFile;
    DWORD m_SendToProfile = 0;
    std::mutex m_SendToLock;
    BOOL m_bVelmorMode = FALSE;
    BOOL m_bPipeConnected = FALSE;
    BOOL m_FirstTime = FALSE;
    CPipeToService m_Pipe;
    CCipTarget m_CipTarget;
};

// The client's one data pool, built on first use: the program's entry uses it before any
// window exists.
CDataPool& DataPool();

// The text of the id from the data pool's table, "" while no table is loaded (an unknown
// language has none): the form callers of the client core take texts in.
LPCSTR PoolText(UiTextId id);
