/*
 * Runs a two-pane file transfer window: a local and a remote directory list side by side, with one
 * pane active at a time. Menu commands, list notifications and drops end up in a few routines that
 * work on m_active, so each path sets the active pane first and then reads that list's selection.
 * The document does the actual work and reports back through OnUpdate hints, which refill a list
 * and its texts. CreateView must run before OnInitialUpdate, which binds the models and sets
 * m_layoutReady; layout and hints are ignored until then.
 */
#include "obex/frontend/FtpView.h"

#include <cstdio>

#include "obex/frontend/FrontendApp.h"
#include "obex/frontend/FrontendUi.h"
#include "obex/frontend/MainFrame.h"
#include "obex/ipc/ObexNames.h"
#include "platform/base/trace.h"
#include "platform/mfc/frame.h"
#include "platform/mfc/module_state.h"

namespace {

constexpr UINT kFormTemplate = 155;
// Profile section that holds the window placement, the column widths and one sort key per pane.
constexpr char kSection[] = "FtpClient";
// Column index 4 has no sort key of the same number, since stored keys end at 3; a click on it is
// translated to DIRSORT_TIME.
constexpr int kTimeColumn = 4;

// Which pane has the keyboard (tests wait on it before they type).
const zeq::TraceTag kTrace("obex.ftpclient");

// The entries "." and ".." are for navigation only. Marking skips them and OnItemChanged deselects
// them, so they don't reach a copy, move or delete. A plain file of such a name would not match,
// because the folder flag is tested too.
bool IsDotFolder(const CNDirEntry& entry) { return entry.IsFolder() && (entry.m_name == "." || entry.m_name == ".."); }

const char* SortEntry(FtpPane pane) { return pane == PANE_LOCAL ? "LocalSort" : "RemoteSort"; }

// The profile can hold any number, so only 0 to 3 is accepted: a stored 2 comes back as 2, while
// 12 or -1 falls back to 0.
int StoredSortKey(FtpPane pane) {
    const int key = static_cast<int>(TheApp()->GetProfileInt(kSection, SortEntry(pane), 0));
    return key >= 0 && key <= 3 ? key : 0;
}

}  // namespace

IMPLEMENT_DYNCREATE(CZeqObexFrontendFtpView, CZeqObexFrontendView)

// The menu's, the keys' and the toolbar's commands.
BEGIN_MESSAGE_MAP(CZeqObexFrontendFtpView, CZeqObexFrontendView)
ON_COMMAND_RANGE(ID_FTP_END, ID_FTP_END, ExecuteCommand)
ON_COMMAND_RANGE(ID_FTP_COPY, ID_FTP_CHANGE_DRIVE, ExecuteCommand)
ON_COMMAND_RANGE(ID_FTP_SORT_NAME, ID_FTP_UNMARK_ALL, ExecuteCommand)
ON_UPDATE_COMMAND_UI_RANGE(ID_FTP_END, ID_FTP_END, OnUpdateCommand)
ON_UPDATE_COMMAND_UI_RANGE(ID_FTP_COPY, ID_FTP_CHANGE_DRIVE, OnUpdateCommand)
ON_UPDATE_COMMAND_UI_RANGE(ID_FTP_SORT_NAME, ID_FTP_UNMARK_ALL, OnUpdateCommand)
END_MESSAGE_MAP()

CZeqObexFrontendFtpView::CZeqObexFrontendFtpView() : CZeqObexFrontendView(kFormTemplate) {}

// The form has to exist first, because SubclassDlgItem attaches the member objects to controls
// that the dialog template has already created. If one control can't be attached, the half-built
// window is destroyed and the caller gets FALSE.
BOOL CZeqObexFrontendFtpView::CreateView(CWnd* parent) {
    if (!CreateForm(parent)) {
        return FALSE;
    }
    if (!m_localList.SubclassDlgItem(PANE_LOCAL, this) || !m_remoteList.SubclassDlgItem(PANE_REMOTE, this) ||
        !m_localPathLabel.SubclassDlgItem(IDC_PATH_LOCAL, this) ||
        !m_remotePathLabel.SubclassDlgItem(IDC_PATH_REMOTE, this) ||
        !m_localTitleLine.SubclassDlgItem(IDC_TITLE_LOCAL, this) ||
        !m_remoteTitleLine.SubclassDlgItem(IDC_TITLE_REMOTE, this)) {
        DestroyWindow();
        return FALSE;
    }
    return TRUE;
}

// Yields null when no document is attached or when it is of another class, so callers that can run
// early or late test the result.
CZeqObexFrontendFtpDoc* CZeqObexFrontendFtpView::GetFtpDoc() const {
    return dynamic_cast<CZeqObexFrontendFtpDoc*>(GetDocument());
}

void CZeqObexFrontendFtpView::OnInitialUpdate() {
    CZeqObexFrontendFtpDoc* doc = GetFtpDoc();
    if (!doc) {
        return;
    }
    ResizeParentToFit();
    int x = 0, y = 0, w = 0, h = 0;
    // The placement is stored as x,y,width,height, whereas AdjustToView takes edges:
    // "20,50,550,380" becomes the rectangle 20,50,570,430, the same as the fallback for a first
    // start. Text that doesn't give four numbers leads to a null rectangle.
    const std::string placement = TheApp()->GetProfileString(kSection, "Window", "");
    if (auto* frame = dynamic_cast<CMainFrame*>(TheApp()->m_pMainWnd)) {
        if (placement.empty()) {
            const RECT fallback{20, 50, 570, 430};
            frame->AdjustToView(&fallback);
        } else if (std::sscanf(placement.c_str(), "%d,%d,%d,%d", &x, &y, &w, &h) == 4) {
            const RECT stored{x, y, x + w, y + h};
            frame->AdjustToView(&stored);
        } else {
            frame->AdjustToView(nullptr);
        }
    }
    RECT line{};
    ::GetClientRect(::GetDlgItem(m_hWnd, IDC_PATH_LOCAL), &line);
    // The path label's height in the template serves as the line height for Layout, so it must be
    // measured before the first Layout call moves that label.
    m_lineHeight = line.bottom - line.top;

    char current[MAX_PATH + 1] = {};
    ::GetCurrentDirectoryA(sizeof current - 1, current);
    doc->m_local.SetPathAndRead(current);
    m_localList.Initialise(true);
    m_localList.Bind(&doc->m_local);
    // The sort key is set before Fill, so the first filling already has the stored order. The
    // remote list isn't filled here; that happens when a HINT_REMOTE arrives.
    m_localList.InitSortKey(StoredSortKey(PANE_LOCAL));
    m_localList.Fill();
    m_remoteList.Initialise(false);
    m_remoteList.InitSortKey(StoredSortKey(PANE_REMOTE));
    m_remoteList.Bind(&doc->m_remote);
    m_localList.RegisterDropTarget();
    m_remoteList.RegisterDropTarget();

    m_localTitle = LoadText(IDS_LOCAL);
    m_localPath = doc->m_local.GetPath();
    m_remoteTitle.clear();
    m_remotePath.clear();
    m_localStatus = StatusText(doc->m_local);
    m_remoteStatus = StatusText(doc->m_remote);
    ExchangeTexts();
    // This must come before the OnUpdate calls below, which return early while the flag is false
    // and would leave the remote title empty.
    m_layoutReady = true;
    m_active = PANE_LOCAL;
    // Called directly because Activate returns early if the pane is already the active one, and
    // the highlight would then not be set at the start.
    ShowActivePane();
    for (LPARAM hint : {10, 11}) {
        OnUpdate(nullptr, hint, nullptr);
    }
    RECT client{};
    GetClientRect(&client);
    Layout(client.right, client.bottom);
}

void CZeqObexFrontendFtpView::OnUpdate(CView*, LPARAM hint, CObject*) {
    // On closing, both lists let go of the document's models. Clearing m_layoutReady then makes
    // later hints and size messages do nothing. This is handled before the document is looked up,
    // so it also works without one.
    if (hint == HINT_CLOSING) {
        m_localList.Bind(nullptr);
        m_remoteList.Bind(nullptr);
        m_layoutReady = false;
        return;
    }
    CZeqObexFrontendFtpDoc* doc = GetFtpDoc();
    if (!doc || !m_layoutReady) {
        return;
    }
    switch (hint) {
    case HINT_REMOTE:
        m_remoteList.Fill();
        m_remotePath = doc->m_remote.GetPath();
        // Counting comes after Fill so that the status line reflects the rows now in the list, not
        // those before the refresh.
        CountMarked(PANE_REMOTE);
        break;
    case HINT_LOCAL:
        m_localList.Fill();
        m_localPath = doc->m_local.GetPath();
        CountMarked(PANE_LOCAL);
        break;
    case 10:
        m_localTitle = LoadText(IDS_LOCAL);
        break;
    case 11:
        m_remoteTitle = LoadText(IDS_REMOTE);
        break;
    default:
        return;
    }
    ExchangeTexts();
}

// Picks one of three texts. A byte total of 0 gives an empty line before anything else is looked
// at; otherwise marked files take precedence over the folder's totals. As CountMarked leaves out
// folders, a selection of folders alone still shows the totals.
std::string CZeqObexFrontendFtpView::StatusText(const CNDirModel& model) {
    if (model.m_totalBytes == 0) {
        return {};
    }
    if (model.m_marked > 0) {
        return FormatString3(LoadText(IDS_MARKED_BYTES), GroupDigits(model.m_marked), GroupDigits(model.m_markedBytes));
    }
    return FormatString3(LoadText(IDS_FILES_BYTES), GroupDigits(model.m_files), GroupDigits(model.m_totalBytes));
}

void CZeqObexFrontendFtpView::ExchangeTexts() {
    const std::pair<UINT, const std::string*> texts[] = {
        {IDC_STATUS_LOCAL, &m_localStatus}, {IDC_STATUS_REMOTE, &m_remoteStatus},
        {IDC_TITLE_LOCAL, &m_localTitle},   {IDC_TITLE_REMOTE, &m_remoteTitle},
    };
    for (const auto& [id, text] : texts) {
        ::SetDlgItemTextA(m_hWnd, static_cast<int>(id), text->c_str());
    }
    m_localPathLabel.SetPath(m_localPath);
    m_remotePathLabel.SetPath(m_remotePath);
}

// Places all controls for a client area of cx by cy, with both panes equally wide. With cx = 570,
// w is 275: the local list covers x 5 to 280 and the remote one 290 to 565. Vertically, title and
// path take one line each, the list ends at cy - h - 16, and the status line starts two pixels
// below it.
void CZeqObexFrontendFtpView::Layout(int cx, int cy) {
    const int h = m_lineHeight;
    const int w = (cx - 20) / 2;
    struct Place {
        UINT id;
        int x, y, width, height;
    };
    // The remote frame sits w + 9 to the right of the local one, the other remote lines w + 10.
    const Place places[] = {
        {IDC_FRAME_LOCAL, 3, 7, w + 4, cy - 14},
        {IDC_TITLE_LOCAL, 5, 10, w - 1, h},
        {IDC_PATH_LOCAL, 5, h + 10, w - 1, h},
        {PANE_LOCAL, 5, 2 * h + 10, w, cy - 3 * h - 26},
        {IDC_STATUS_LOCAL, 5, cy - h - 14, w, h},
        {IDC_FRAME_REMOTE, w + 12, 7, w + 4, cy - 14},
        {IDC_TITLE_REMOTE, w + 15, 10, w - 1, h},
        {IDC_PATH_REMOTE, w + 15, h + 10, w - 1, h},
        {PANE_REMOTE, w + 15, 2 * h + 10, w, cy - 3 * h - 26},
        {IDC_STATUS_REMOTE, w + 15, cy - h - 14, w, h},
    };
    for (const Place& p : places) {
        ::MoveWindow(::GetDlgItem(m_hWnd, static_cast<int>(p.id)), p.x, p.y, p.width, p.height, TRUE);
    }
}

void CZeqObexFrontendFtpView::Activate(FtpPane pane) {
    if (pane == m_active) {
        return;
    }
    m_active = pane;
    ShowActivePane();
}

void CZeqObexFrontendFtpView::ShowActivePane() {
    const bool local = m_active == PANE_LOCAL;
    m_localTitleLine.SetHighlight(local);
    m_localPathLabel.SetHighlight(local);
    m_remoteTitleLine.SetHighlight(!local);
    m_remotePathLabel.SetHighlight(!local);
    // The labels get their colours when they are painted, through WM_CTLCOLORSTATIC, so a changed
    // highlight shows only after a repaint.
    for (CWnd* line : std::initializer_list<CWnd*>{&m_localTitleLine, &m_localPathLabel, &m_remoteTitleLine,
                                                   &m_remotePathLabel}) {
        ::InvalidateRect(line->GetSafeHwnd(), nullptr, TRUE);
    }
}

LRESULT CZeqObexFrontendFtpView::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    CZeqObexFrontendFtpDoc* doc = GetFtpDoc();
    switch (message) {
    case WM_OBEX_CHANGED:
        return 0;
    case WM_OBEX_FTP_OPEN:
        if (TheApp()->m_pMainWnd) {
            TheApp()->m_pMainWnd->ShowWindow(SW_SHOW);
        }
        break;
    case WM_OBEX_FTP_ENDED: {
        // The base class handles the end of the session first; the main window is hidden only
        // afterwards, and the base class's result is passed on.
        const LRESULT result = CZeqObexFrontendView::WindowProc(message, wParam, lParam);
        if (TheApp()->m_pMainWnd) {
            TheApp()->m_pMainWnd->ShowWindow(SW_HIDE);
        }
        return result;
    }
    case WM_SIZE:
        // Before OnInitialUpdate the line height hasn't been measured, and a zero width or height
        // would give the controls negative sizes, so such messages leave the layout as it is.
        if (wParam == SIZE_RESTORED && m_layoutReady && LOWORD(lParam) != 0 && HIWORD(lParam) != 0) {
            Layout(LOWORD(lParam), HIWORD(lParam));
        }
        return 0;
    case WM_NOTIFY: {
        LRESULT result = 0;
        if (doc && OnListNotify(*reinterpret_cast<NMHDR*>(lParam), &result)) {
            return result;
        }
        break;
    }
    case WM_CTLCOLORSTATIC:
        // For this message wParam carries the device context and lParam the control's window. A
        // null brush means the control has no colours of its own here, and the base class decides.
        if (const HBRUSH brush = CNHighlight::CtlColorOf(reinterpret_cast<HWND>(lParam), reinterpret_cast<HDC>(wParam))) {
            return reinterpret_cast<LRESULT>(brush);
        }
        break;
    case WM_DESTROY:
        // WM_DESTROY reaches a parent before its child windows are destroyed, so the column widths
        // can still be read from the list at this point.
        SavePlacement();
        break;
    default:
        break;
    }
    return CZeqObexFrontendView::WindowProc(message, wParam, lParam);
}

void CZeqObexFrontendFtpView::SavePlacement() {
    // The document's frame: its size and place come back through the main frame's AdjustToView,
    // which maximises it in an MDI client of the stored size. Maximised, the frame is larger than
    // that client by its caption and borders, so the client's size is stored: the frame's own
    // would make the placement grow by them at every start.
    if (CWnd* frame = GetParentFrame()) {
        RECT r{};
        frame->GetWindowRect(&r);
        SIZE size{r.right - r.left, r.bottom - r.top};
        if (RECT area{}; ::IsZoomed(frame->GetSafeHwnd()) && ::GetClientRect(::GetParent(frame->GetSafeHwnd()), &area)) {
            size = SIZE{area.right, area.bottom};
        }
        // Four integers of at most 11 characters, three commas and the terminator need 48 bytes,
        // so 64 hold any placement.
        char text[64];
        std::snprintf(text, sizeof text, "%d,%d,%d,%d", static_cast<int>(r.left), static_cast<int>(r.top),
                      static_cast<int>(size.cx), static_cast<int>(size.cy));
        TheApp()->WriteProfileString(kSection, "Window", text);
    }
    if (m_localList.GetSafeHwnd()) {
        std::string widths;
        for (int column = 0; column < CNDirList::kColumns; ++column) {
            const int width = m_localList.GetColumnWidth(column);
            // Widths are joined by commas without a leading one, and a width that isn't positive
            // is written as 0, for example "120,60,0".
            widths += (column ? "," : "") + std::to_string(width > 0 ? width : 0);
        }
        TheApp()->WriteProfileString(kSection, "Spaltenbreiten", widths.c_str());
    }
}

BOOL CZeqObexFrontendFtpView::OnListNotify(const NMHDR& header, LRESULT* result) {
    // The pane constants are also the dialog IDs of the two lists, so the sender's ID names the
    // pane directly. Notifications from other controls are left to the base class.
    const auto pane = static_cast<FtpPane>(header.idFrom);
    if (pane != PANE_LOCAL && pane != PANE_REMOTE) {
        return FALSE;
    }
    // The list object gets the notification first; only what it doesn't handle is treated as a
    // command of this view.
    if (List(pane).OnReflectedNotify(header, result)) {
        return TRUE;
    }
    switch (header.code) {
    case NM_SETFOCUS:
        ZEQ_TRACE(kTrace, "%s pane has the keyboard", pane == PANE_LOCAL ? "local" : "remote");
        Activate(pane);
        return TRUE;
    case LVN_COLUMNCLICK: {
        const int column = reinterpret_cast<const NMLISTVIEW&>(header).iSubItem;
        Activate(pane);
        // For the other columns the index is itself the sort key, so a click on column 2 sorts by
        // key 2.
        ApplySort(pane, column == kTimeColumn ? DIRSORT_TIME : column);
        return TRUE;
    }
    case LVN_KEYDOWN:
        OnListKey(pane, reinterpret_cast<const NMLVKEYDOWN&>(header).wVKey);
        return TRUE;
    case NM_DBLCLK:
        Enter(pane);
        return TRUE;
    case LVN_BEGINDRAG:
        Activate(pane);
        // The source pane must be set for as long as BeginDrag runs, because AcceptsDrop and
        // OnDrop read it to tell where the entries come from. Zero means that no drag of this view
        // is under way.
        m_dragSource = pane;
        List(pane).BeginDrag(TheApp()->m_windowClass);
        m_dragSource = 0;
        return TRUE;
    case LVN_ITEMCHANGED:
        OnItemChanged(pane, reinterpret_cast<const NMLISTVIEW&>(header));
        return TRUE;
    default:
        return FALSE;
    }
}

void CZeqObexFrontendFtpView::OnItemChanged(FtpPane pane, const NMLISTVIEW& change) {
    if (!(change.uChanged & LVIF_STATE)) {
        return;
    }
    const bool selected = (change.uNewState & LVIS_SELECTED) && !(change.uOldState & LVIS_SELECTED);
    const CNDirEntry* entry = List(pane).EntryOf(change.iItem);
    if (selected && entry && IsDotFolder(*entry)) {
        // Undoes the selection of "." or "..". This call triggers another item change, a
        // deselection, and that nested notification updates the count, so nothing more is needed
        // here.
        List(pane).SetItemState(change.iItem, 0, LVIS_SELECTED);
        return;
    }
    // Only a change of the selected bit matters; a mere move of the focus leaves the totals alone.
    // While Mark runs, m_counting is false and it counts once at its end.
    if (m_counting && ((change.uNewState ^ change.uOldState) & LVIS_SELECTED)) {
        CountMarked(pane);
        ExchangeTexts();
    }
}

// Walks the selection from -1 until SelectedEntry returns a negative index, and stores the number
// and size of the selected files in the model. Folders are skipped, although they stay selected
// and are transferred or deleted with the rest. Callers must call ExchangeTexts afterwards to show
// the new status text.
void CZeqObexFrontendFtpView::CountMarked(FtpPane pane) {
    CNDirModel* model = List(pane).GetModel();
    if (!model) {
        return;
    }
    DWORD marked = 0;
    DWORD bytes = 0;
    CNDirEntry* entry = nullptr;
    for (int item = List(pane).SelectedEntry(-1, entry); item >= 0; item = List(pane).SelectedEntry(item, entry)) {
        if (entry && !entry->IsFolder()) {
            ++marked;
            bytes += entry->m_size;
        }
    }
    model->m_marked = marked;
    model->m_markedBytes = bytes;
    (pane == PANE_LOCAL ? m_localStatus : m_remoteStatus) = StatusText(*model);
}

void CZeqObexFrontendFtpView::OnListKey(FtpPane pane, WORD key) {
    CZeqObexFrontendFtpDoc* doc = GetFtpDoc();
    switch (key) {
    case VK_BACK:
        // Going up is possible only if the folder lists a ".." entry; without one the key does
        // nothing.
        if (List(pane).GetModel() && List(pane).GetModel()->IndexOf("..") >= 0) {
            ChangeFolder(pane, "..");
        }
        break;
    case VK_TAB:
        ::SetFocus(::GetNextDlgTabItem(m_hWnd, List(pane).GetSafeHwnd(), ::GetKeyState(VK_SHIFT) < 0));
        break;
    case VK_RETURN:
        Enter(pane);
        break;
    case VK_DELETE:
        if (List(pane).FocusedEntry() && doc) {
            // DeleteFlow works on m_active, which is this pane because gaining the keyboard focus
            // activated it. It makes its own idle check, since this path doesn't go through
            // ExecuteCommand.
            DeleteFlow();
        }
        break;
    default:
        break;
    }
}

// Opens the focused folder or copies. Activating the pane comes first, because ID_FTP_COPY takes
// its entries from the active pane's selection.
void CZeqObexFrontendFtpView::Enter(FtpPane pane) {
    Activate(pane);
    const CNDirEntry* entry = List(pane).FocusedEntry();
    if (!entry) {
        return;
    }
    if (entry->IsFolder()) {
        ChangeFolder(pane, entry->m_name);
    } else {
        ExecuteCommand(ID_FTP_COPY);
    }
}

void CZeqObexFrontendFtpView::ChangeFolder(FtpPane pane, const std::string& name) {
    CZeqObexFrontendFtpDoc* doc = GetFtpDoc();
    // The remote folder can change only while the document is idle; the local one may change at
    // any time.
    if (pane == PANE_LOCAL || doc->m_state == FTP_IDLE) {
        doc->ChangeFolder(pane, name);
    }
}

// Menu state and execution share this test. Commands that alter files are available in the local
// pane in any state, but in the remote pane only while the document is idle.
bool CZeqObexFrontendFtpView::IsCommandEnabled(UINT id) const {
    const CZeqObexFrontendFtpDoc* doc = GetFtpDoc();
    const bool idle = doc && doc->m_state == FTP_IDLE;
    switch (id) {
    case ID_FTP_COPY:
    case ID_FTP_MOVE:
    case ID_FTP_NEW_FOLDER:
    case ID_FTP_DELETE:
        return m_active == PANE_LOCAL || idle;
    case ID_FTP_CHANGE_DRIVE:
        return m_active == PANE_LOCAL;
    case ID_FTP_END:
        return doc && doc->CanEndConnection();
    default:
        return true;
    }
}

bool CZeqObexFrontendFtpView::IsCommandChecked(UINT id) const {
    if (id < ID_FTP_SORT_NAME || id > ID_FTP_SORT_TIME) {
        return false;
    }
    const CNDirList& list = m_active == PANE_LOCAL ? m_localList : m_remoteList;
    // The remainder drops the tens of the list's sort key, so keys 1 and 11 both tick the item at
    // ID_FTP_SORT_NAME + 1. This relies on the sort IDs being consecutive and in key order.
    return list.GetSortKey() % 10 == static_cast<int>(id - ID_FTP_SORT_NAME);
}

void CZeqObexFrontendFtpView::OnUpdateCommand(CCmdUI* cmdUI) {
    cmdUI->Enable(IsCommandEnabled(cmdUI->m_nID));
    cmdUI->SetCheck(IsCommandChecked(cmdUI->m_nID) ? 1 : 0);
}

void CZeqObexFrontendFtpView::ExecuteCommand(UINT id) {
    CZeqObexFrontendFtpDoc* doc = GetFtpDoc();
    // The state is tested again here, because Enter calls this directly without any menu having
    // been updated.
    if (!doc || !IsCommandEnabled(id)) {
        return;
    }
    switch (id) {
    case ID_FTP_END:
        doc->OnEndConnection();
        break;
    case ID_FTP_COPY:
    case ID_FTP_MOVE:
        CopyOrMove(id == ID_FTP_MOVE);
        break;
    case ID_FTP_NEW_FOLDER:
        NewFolder();
        break;
    case ID_FTP_DELETE:
        DeleteFlow();
        break;
    case ID_FTP_MARK:
    case ID_FTP_UNMARK:
        MarkByDialog(id == ID_FTP_MARK);
        break;
    case ID_FTP_MARK_ALL:
    case ID_FTP_UNMARK_ALL:
        Mark(id == ID_FTP_MARK_ALL, "*.*");
        break;
    case ID_FTP_CHANGE_DRIVE:
        ChangeDrive();
        break;
    case ID_FTP_SORT_NAME:
    case ID_FTP_SORT_TYPE:
    case ID_FTP_SORT_SIZE:
    case ID_FTP_SORT_TIME:
        ApplySort(m_active, static_cast<int>(id - ID_FTP_SORT_NAME));
        break;
    case ID_FTP_REFRESH:
        if (m_active == PANE_REMOTE) {
            doc->RefreshRemote();
        } else {
            doc->RereadLocal();
        }
        break;
    default:
        break;
    }
}

// Applies the key and stores it for the next start, where StoredSortKey reads it back.
void CZeqObexFrontendFtpView::ApplySort(FtpPane pane, int key) {
    List(pane).SetSortKey(key);
    TheApp()->WriteProfileInt(kSection, SortEntry(pane), key);
}

void CZeqObexFrontendFtpView::Mark(bool on, const std::string& pattern) {
    CNDirList& list = ActiveList();
    // Each SetItemState that changes a row sends a notification. With counting on, marking 500
    // files would walk the selection and rewrite the texts 500 times; switched off, it happens
    // once after the loop. Rows that don't match the pattern keep their state.
    m_counting = false;
    for (int item = 0; item < list.GetItemCount(); ++item) {
        const CNDirEntry* entry = list.EntryOf(item);
        if (entry && !IsDotFolder(*entry) && MatchPattern(entry->m_name, pattern)) {
            list.SetItemState(item, on ? LVIS_SELECTED : 0, LVIS_SELECTED);
        }
    }
    m_counting = true;
    CountMarked(m_active);
    ExchangeTexts();
}

void CZeqObexFrontendFtpView::MarkByDialog(bool on) {
    const bool local = m_active == PANE_LOCAL;
    CDlgInput dialog(on ? (local ? IDS_MARK_LOCAL : IDS_MARK_REMOTE) : (local ? IDS_UNMARK_LOCAL : IDS_UNMARK_REMOTE),
                     "*.*");
    if (dialog.DoModal() == IDOK) {
        Mark(on, dialog.m_text);
    }
}

// Returns borrowed pointers in list order; the vector doesn't own the entries.
std::vector<const CNDirEntry*> CZeqObexFrontendFtpView::Selected(FtpPane pane) {
    std::vector<const CNDirEntry*> entries;
    CNDirEntry* entry = nullptr;
    for (int item = List(pane).SelectedEntry(-1, entry); item >= 0; item = List(pane).SelectedEntry(item, entry)) {
        if (entry) {
            entries.push_back(entry);
        }
    }
    return entries;
}

namespace {

std::vector<std::string> Names(const std::vector<const CNDirEntry*>& entries) {
    std::vector<std::string> names;
    for (const CNDirEntry* entry : entries) {
        names.push_back(entry->m_name);
    }
    return names;
}

}  // namespace

void CZeqObexFrontendFtpView::CopyOrMove(bool move) {
    CZeqObexFrontendFtpDoc* doc = GetFtpDoc();
    const std::vector<const CNDirEntry*> entries = Selected(m_active);
    if (entries.empty()) {
        return;
    }
    // A target name can be given only for a single file. Several entries or a folder go to the
    // document at once under their own names, without a dialog.
    if (entries.size() > 1 || entries[0]->IsFolder()) {
        doc->TransferEntries(m_active, Names(entries), move);
        return;
    }
    CDlgSendFile dialog(entries[0]->m_name, move, m_active == PANE_LOCAL);
    if (dialog.DoModal() == IDOK) {
        doc->TransferEntries(m_active, {entries[0]->m_name}, move, dialog.m_to);
    }
}

void CZeqObexFrontendFtpView::DeleteFlow() {
    CZeqObexFrontendFtpDoc* doc = GetFtpDoc();
    if (m_active == PANE_REMOTE && doc->m_state != FTP_IDLE) {
        return;
    }
    std::vector<const CNDirEntry*> entries = Selected(m_active);
    // In the local pane the focused entry stands in for an empty selection, except for the dot
    // folders. The remote pane needs a real selection.
    if (entries.empty() && m_active == PANE_LOCAL) {
        if (const CNDirEntry* focused = ActiveList().FocusedEntry(); focused && !IsDotFolder(*focused)) {
            entries.push_back(focused);
        }
    }
    if (entries.empty()) {
        return;
    }
    // The question is asked here only for exactly one file; a folder or several entries go
    // straight to DeleteEntries.
    if (entries.size() == 1 && !entries[0]->IsFolder() &&
        FrontendMessageBox(FormatString3(LoadText(IDS_DELETE_FILE_QUESTION), entries[0]->m_name),
                           MB_YESNO | MB_ICONQUESTION) != IDYES) {
        return;
    }
    doc->DeleteEntries(m_active, Names(entries));
}

void CZeqObexFrontendFtpView::NewFolder() {
    CDlgInput dialog(m_active == PANE_LOCAL ? IDS_NEW_LOCAL_FOLDER : IDS_NEW_REMOTE_FOLDER, "");
    if (dialog.DoModal() == IDOK && !dialog.m_text.empty()) {
        GetFtpDoc()->CreateFolder(m_active, dialog.m_text);
    }
}

void CZeqObexFrontendFtpView::ChangeDrive() {
    CZeqObexFrontendFtpDoc* doc = GetFtpDoc();
    CNDirModel& model = doc->m_local;
    // The drives are read anew each time, before the dialog shows them.
    model.ReadDrives();
    const std::string& path = model.GetPath();
    // Drives are numbered from A = 0, so "d:\data" preselects 3; an empty path gives 2, which is
    // C. The cast keeps characters above 127 from reaching toupper as negative values.
    const int drive = path.empty() ? 2 : std::toupper(static_cast<unsigned char>(path[0])) - 'A';
    CDlgChangeDrive dialog(model.m_drives, drive);
    // The dialog can stay open for a while, so the idle state is tested after it closes. The index
    // must lie in 0 to 25, one for each drive letter.
    if (dialog.DoModal() == IDOK && doc->m_state == FTP_IDLE && dialog.m_drive >= 0 && dialog.m_drive < 26) {
        doc->ChangeDrive(m_active, dialog.m_drive);
    }
}

// Accepts only drags that began in this view's other pane: without a source nothing is taken, and
// a list can't receive its own entries.
bool CZeqObexFrontendFtpView::AcceptsDrop(const CNDragDropDirList& list) {
    return m_dragSource != 0 && static_cast<UINT>(list.GetDlgCtrlID()) != m_dragSource && GetFtpDoc();
}

bool CZeqObexFrontendFtpView::OnDrop(CNDragDropDirList& list, const std::string& text, DROPEFFECT effect, POINT) {
    // The dropped text is merely a marker, the same window class name that was given to BeginDrag.
    // The entries themselves come from the source pane's selection.
    if (!AcceptsDrop(list) || text != TheApp()->m_windowClass) {
        return false;
    }
    // The source becomes the active pane, since both the enabled test and CopyOrMove go by
    // m_active. Any effect other than a move is treated as a copy.
    m_active = static_cast<FtpPane>(m_dragSource);
    const UINT command = effect == DROPEFFECT_MOVE ? ID_FTP_MOVE : ID_FTP_COPY;
    if (!IsCommandEnabled(command)) {
        return false;
    }
    CopyOrMove(command == ID_FTP_MOVE);
    return true;
}

void CZeqObexFrontendFtpView::UpdateCommandStates(HMENU menu) {
    for (int i = 0; i < ::GetMenuItemCount(menu); ++i) {
        const UINT id = ::GetMenuItemID(menu, i);
        // GetMenuItemID returns 0 for a separator and -1 for an item that opens a submenu; neither
        // has a command to update.
        if (id == 0 || id == static_cast<UINT>(-1)) {
            continue;
        }
        ::EnableMenuItem(menu, id, MF_BYCOMMAND | (IsCommandEnabled(id) ? MF_ENABLED : MF_GRAYED));
        ::CheckMenuItem(menu, id, MF_BYCOMMAND | (IsCommandChecked(id) ? MF_CHECKED : MF_UNCHECKED));
    }
}
