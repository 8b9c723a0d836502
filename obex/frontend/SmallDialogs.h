#pragma once
// The small modal dialogs of File Transfer: a line to enter, the drive to change to, the name of
// one file to copy or move, the overwrite question and the transfer question. Each is a dialog
// from its template with data exchange; the callers read the results after DoModal.
#include <string>

#include "lib/shared/zeqhemi/toolbar2.h"
#include "obex/frontend/PathLabel.h"
#include "platform/mfc/dialog.h"

// The small folder toolbar (one button, command 32774) beside a path's edit.
inline constexpr UINT IDR_FOLDER_BAR = 137;
inline constexpr int IDC_FOLDER_BAR_DOCK = 1016;  // where the object dialogs dock it
// A toolbar of the resource, in its masked pictures, in the top-left corner of the dialog's
// static `staticId`.
void DockToolBar(CToolBar2Ctrl& bar, CWnd& dialog, UINT toolbarId, int staticId);

// The "Alle" answer of the overwrite question.
inline constexpr INT_PTR IDALL = 32;

// A line of text to enter under a label (new folder, mark pattern).
class CDlgInput : public CDialog {
public:
    CDlgInput(UINT labelId, std::string text) : CDialog(163), m_labelId(labelId), m_text(std::move(text)) {}

    UINT m_labelId;
    std::string m_text;

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
};

// The drive to change to, 0 for A:; -1 when none was chosen.
class CDlgChangeDrive : public CDialog {
public:
    CDlgChangeDrive(const char* drives, int drive) : CDialog(165), m_drives(drives), m_drive(drive) {}

    std::string m_drives;  // '1' at i when drive 'A' + i exists
    int m_drive;

    // A letter typed in the list: the drive when it exists (the dialog ends with OK).
    void OnDriveLetter(char letter);

protected:
    // The list: a letter of an existing drive chooses it and closes the dialog; every letter is
    // taken from the list's own search.
    class CDriveList : public CWnd {
    protected:
        LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    };

    BOOL OnInitDialog() override;
    void OnOK() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

private:
    CDriveList m_list;
};

// Copy or move of one file: the source ("von") and the target name ("nach"); OK only while the
// target name is not empty.
class CDlgSendFile : public CDialog {
public:
    CDlgSendFile(std::string name, bool move, bool localToRemote)
        : CDialog(166), m_from(name), m_to(std::move(name)), m_move(move), m_localToRemote(localToRemote) {}

    std::string m_from;
    std::string m_to;
    bool m_move;
    bool m_localToRemote;

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

private:
    void EnableOk();
};

// "Datei existiert bereits": IDYES, IDNO, IDALL or IDCANCEL.
class CDlgAskOverwrite : public CDialog {
public:
    CDlgAskOverwrite(UINT textId, std::string path) : CDialog(169), m_textId(textId), m_path(std::move(path)) {}

    UINT m_textId;
    std::string m_path;

protected:
    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

private:
    CNPathLabel m_pathLabel;
};

// The question before a get or put: IDYES or IDNO; the overwrite choice m_policy: 0 ask back,
// 1 always transfer, 2 only new and changed files.
class CDlgTransferAsk : public CDialog {
public:
    CDlgTransferAsk(bool move, int files, DWORD bytes) : CDialog(170), m_move(move), m_files(files), m_bytes(bytes) {}

    bool m_move;
    int m_files;
    DWORD m_bytes;
    int m_policy = 0;

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
};

// An object of the Object Push server's default objects: its MIME type and its file.
struct CObexPushObject {
    std::string m_major;
    std::string m_minor;
    std::string m_path;
};

// The MIME type of an object in two combo boxes, as the object type dialog and the wizard's type
// page show it: the major types (1013) from text 1000, the subtypes (1014) from text 1001 + the
// major type's index. The subtypes follow the major type through the posted WM_FILL_SUBTYPES.
inline constexpr UINT WM_FILL_SUBTYPES = 0x465;
void FillMajorTypes(HWND dialog);
// The major type's subtypes with the given subtype shown, the first selected when it is empty.
// After a change of the major type (`changed`) a subtype that is not the new type's starts
// again at the first. A major type of the user's own has none.
void FillSubtypes(HWND dialog, const std::string& major, std::string minor, bool changed);
// A WM_COMMAND of the major type's combo box that changes the type: WM_FILL_SUBTYPES is posted
// with wParam 1. False for other commands.
bool FollowMajorType(HWND dialog, WPARAM wParam);
// WM_FILL_SUBTYPES: the dialog's data taken from its controls (into `major` and `minor`), then
// the subtypes filled. False for other messages.
bool RefillSubtypes(CDialog& dialog, UINT message, WPARAM wParam, const std::string& major, const std::string& minor);

// Browsing for an object: the button, the open-file dialog's title and filter ('|' for the
// separating zeros), and the folder browser (titled with text 138) from `folder` into it.
inline constexpr int ID_BROWSE = 32774;
inline constexpr UINT IDS_SELECT_FILE = 141;
extern const char kObjectFilter[];
bool ChooseFolder(HWND owner, std::string& folder);

// The type and file of a default object: the MIME type from two combo boxes (major types and
// their known subtypes), the file (or, in folder mode, the folder) by browsing. OK needs both.
class CDlgObexPushObjectType : public CDialog {
public:
    CDlgObexPushObjectType(CObexPushObject entry, bool typeEditable, bool browseFolder)
        : CDialog(148), m_entry(std::move(entry)), m_typeEditable(typeEditable), m_browseFolder(browseFolder) {}

    CObexPushObject m_entry;
    bool m_typeEditable;
    bool m_browseFolder;

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    void OnOK() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void Browse();

    CToolBar2Ctrl m_folderBar;
};
