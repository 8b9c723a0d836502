#pragma once
// CZeqObexFrontendFtpView: the File Transfer document's form (template 155). Two panes side by
// side, the local folder on the left and the remote device's on the right, each with a title, a
// path, a file list and a status line. One pane is active; the commands act on it and run as the
// document's operations. The view is also the document's notify window.
#include <string>
#include <vector>

#include "obex/frontend/DirList.h"
#include "obex/frontend/FrontendView.h"
#include "obex/frontend/FtpDoc.h"
#include "obex/frontend/PathLabel.h"

// The File Transfer client's resources (its keys).
inline constexpr UINT IDR_FTP = 151;

// The commands of the File Transfer client.
enum FtpCommand : UINT {
    ID_FTP_END = 32783,
    ID_FTP_COPY = 32801,
    ID_FTP_MOVE = 32802,
    ID_FTP_NEW_FOLDER = 32803,
    ID_FTP_DELETE = 32804,
    ID_FTP_MARK = 32805,
    ID_FTP_UNMARK = 32806,
    ID_FTP_CHANGE_DRIVE = 32807,
    ID_FTP_SORT_NAME = 32817,
    ID_FTP_SORT_TYPE = 32818,
    ID_FTP_SORT_SIZE = 32819,
    ID_FTP_SORT_TIME = 32820,
    ID_FTP_REFRESH = 32821,
    ID_FTP_MARK_ALL = 32822,
    ID_FTP_UNMARK_ALL = 32823,
};

// The form's controls.
enum FtpViewControl : UINT {
    IDC_FRAME_LOCAL = 1040,
    IDC_FRAME_REMOTE = 1041,
    IDC_PATH_LOCAL = 1042,
    IDC_PATH_REMOTE = 1043,
    IDC_TITLE_LOCAL = 1044,
    IDC_TITLE_REMOTE = 1045,
    IDC_STATUS_LOCAL = 1048,
    IDC_STATUS_REMOTE = 1049,
};

class CZeqObexFrontendFtpView : public CZeqObexFrontendView, public CDirListParent {
    DECLARE_DYNCREATE(CZeqObexFrontendFtpView)
public:
    CZeqObexFrontendFtpView();
    // The form as a child of parent.
    BOOL CreateView(CWnd* parent) override;
    void OnInitialUpdate() override;
    void OnUpdate(CView* sender, LPARAM hint, CObject* hintObject) override;
    CZeqObexFrontendFtpDoc* GetFtpDoc() const;

    void ExecuteCommand(UINT id);
    // The update handler of the view's commands: enabled and checked as they stand.
    void OnUpdateCommand(CCmdUI* cmdUI);
    bool IsCommandEnabled(UINT id) const;
    bool IsCommandChecked(UINT id) const;

    CNDragDropDirList& ActiveList() { return m_active == PANE_LOCAL ? m_localList : m_remoteList; }
    CNDragDropDirList& List(FtpPane pane) { return pane == PANE_LOCAL ? m_localList : m_remoteList; }
    // Drops between the panes: from the pane a drag of this view started in onto the other one,
    // carried out as copy or move of the source pane's selection.
    void UpdateCommandStates(HMENU menu) override;
    bool AcceptsDrop(const CNDragDropDirList& list) override;
    bool OnDrop(CNDragDropDirList& list, const std::string& text, DROPEFFECT effect, POINT point) override;

    // A pane's status line from its model's counters: empty without bytes.
    static std::string StatusText(const CNDirModel& model);

    FtpPane m_active = PANE_LOCAL;
    int m_lineHeight = 12;
    bool m_layoutReady = false;
    bool m_counting = true;
    std::string m_localStatus;
    std::string m_remoteStatus;
    std::string m_localTitle;
    std::string m_remoteTitle;
    std::string m_localPath;
    std::string m_remotePath;
    CNDragDropDirList m_localList;
    CNDragDropDirList m_remoteList;
    CNHighlightStatic m_localTitleLine;
    CNHighlightStatic m_remoteTitleLine;
    CNHighlightPathLabel m_localPathLabel;
    CNHighlightPathLabel m_remotePathLabel;
    UINT m_dragSource = 0;  // the pane a drag runs from, 0 without one

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    DECLARE_MESSAGE_MAP()

private:
    void Layout(int cx, int cy);
    // The texts to the controls.
    void ExchangeTexts();
    void Activate(FtpPane pane);
    BOOL OnListNotify(const NMHDR& header, LRESULT* result);
    void OnListKey(FtpPane pane, WORD key);
    void OnItemChanged(FtpPane pane, const NMLISTVIEW& change);
    // Counts the selected entries into the model's marked counters.
    void CountMarked(FtpPane pane);
    void ApplySort(FtpPane pane, int key);
    void Mark(bool on, const std::string& pattern);
    void MarkByDialog(bool on);
    void CopyOrMove(bool move);
    void DeleteFlow();
    void NewFolder();
    void ChangeDrive();
    void Enter(FtpPane pane);
    void ChangeFolder(FtpPane pane, const std::string& name);
    std::vector<const CNDirEntry*> Selected(FtpPane pane);
    void SavePlacement();
    // The active pane's title and path lines highlighted, the other pane's not.
    void ShowActivePane();
};
