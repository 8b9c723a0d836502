// GetOpenFileNameA: the open-file dialog on the dialog manager.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/commdlg.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/scripted_ui.h"
#include "platform/win32/files.h"

namespace zeq::ui {
namespace {

// Lets the user pick one or several file names and writes the choice into the caller's
// OPENFILENAMEA. GetOpenFileNameA builds a FileDialog on its stack from that structure, then
// either takes a scripted answer or runs a modal dialog whose procedure finds the same state
// through the window's user data. Changing the folder or filter refills the list; selected files
// are copied to the name box, and Accept reads its names from that box. Both routes store their
// result through Finish, which fills the caller's buffer or records an error for
// CommDlgExtendedError to read on the same thread.
constexpr int kFolderId = 1091;
constexpr int kListId = 1120;
constexpr int kFilterId = 1136;
constexpr int kNameId = 1152;

// Kept per thread, so dialogs on two threads do not overwrite each other's result.
// GetOpenFileNameA clears it first, which is how a cancelled dialog (FALSE, error 0) differs from
// a failed one.
thread_local DWORD t_error = 0;

struct Filter {
    std::string description;
    std::vector<std::string> patterns;
};

// The state of one call. `ofn` belongs to the caller; `filter` is a zero-based index that must
// stay below filters.size() unless there are no filters; `folder` is the base for relative names.
struct FileDialog {
    OPENFILENAMEA* ofn;
    std::vector<Filter> filters;
    size_t filter = 0;
    std::string folder;
    std::string title;
};

std::string Trim(std::string text) {
    const size_t first = text.find_first_not_of(" \t");
    const size_t last = text.find_last_not_of(" \t");
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// The list holds pairs of null-terminated strings, description then patterns, and ends at an empty
// description. "Text\0*.txt; *.log\0\0" gives one filter, "Text", with the patterns "*.txt" and
// "*.log". A null list gives no filters.
std::vector<Filter> ParseFilters(LPCSTR list) {
    std::vector<Filter> filters;
    for (const char* p = list; p && *p;) {
        Filter f{p, {}};
        p += f.description.size() + 1;
        const std::string patterns = p;
        // Steps over a terminator only after a non-empty pattern string. If it is empty, p may
        // already stand on the list's last null, so p stays there and the break below ends the
        // loop.
        p += patterns.size() + (*p || patterns.size() ? 1 : 0);
        for (size_t start = 0; start <= patterns.size();) {
            // After the last semicolon find returns npos, which min turns into the string's
            // length. The last pattern is then taken whole, and start = end + 1 passes the length
            // and ends the loop.
            const size_t end = std::min(patterns.find(';', start), patterns.size());
            if (std::string pattern = Trim(patterns.substr(start, end - start)); !pattern.empty()) {
                f.patterns.push_back(pattern);
            }
            start = end + 1;
        }
        filters.push_back(std::move(f));
        if (patterns.empty()) {
            break;
        }
    }
    return filters;
}

// '*' and '?' wildcards, without regard to case; "*.*" also takes names without a dot.
bool Matches(const char* pattern, const char* name) {
    if (!*pattern) {
        return !*name;
    }
    if (*pattern == '*') {
        // The star first tries to stand for nothing, then takes one character of the name and
        // tries again: for "*.txt" on "a.txt" it takes the "a" before the rest matches.
        return Matches(pattern + 1, name) || (*name && Matches(pattern, name + 1));
    }
    return *name && (*pattern == '?' || std::tolower(*pattern) == std::tolower(*name)) &&
           Matches(pattern + 1, name + 1);
}

bool Passes(const FileDialog& d, const std::string& name) {
    // Must come before the indexing below, since `filter` is 0 even when there are no filters.
    if (d.filters.empty()) {
        return true;
    }
    for (const std::string& pattern : d.filters[d.filter].patterns) {
        // "*.*" is compared as text because Matches would insist on a dot and hide a name such as
        // "README".
        if (pattern == "*.*" || Matches(pattern.c_str(), name.c_str())) {
            return true;
        }
    }
    return false;
}

std::string JoinOpenFileDialog(const std::string& folder, const std::string& name) {
    // A root already ends in a backslash, so "C:\" and "a.txt" give "C:\a.txt", while "C:\Games"
    // gets one added.
    return folder + (!folder.empty() && folder.back() == '\\' ? "" : "\\") + name;
}

bool IsAbsolute(const std::string& name) {
    return (name.size() > 1 && name[1] == ':') || (!name.empty() && name[0] == '\\');
}

// The path of a name entered in the folder; ".." goes up (not above the drive's root).
std::string PathOf(const std::string& folder, const std::string& name) {
    if (name == "..") {
        const size_t cut = folder.find_last_of('\\');
        // "C:\Games\Data" is cut at index 8 to "C:\Games". That in turn has its last backslash at
        // index 2, so the first three characters are kept and the result is "C:\" rather than
        // "C:".
        return cut == std::string::npos || cut <= 2 ? folder.substr(0, 3) : folder.substr(0, cut);
    }
    return IsAbsolute(name) ? name : JoinOpenFileDialog(folder, name);
}

bool IsFolder(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    // The failure value has all bits set, the directory bit among them, so it has to be ruled out
    // before the bit is tested.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The folder's entries: "[..]" unless at a root, "[folder]" for each folder, then the files the
// filter lets through, each group sorted.
std::vector<std::string> Entries(const FileDialog& d) {
    std::vector<std::string> folders;
    std::vector<std::string> files;
    WIN32_FIND_DATAA found{};
    const HANDLE find = FindFirstFileA(JoinOpenFileDialog(d.folder, "*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::string name = found.cFileName;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                if (name != "." && name != "..") {
                    folders.push_back("[" + name + "]");
                }
            } else if (Passes(d, name)) {
                files.push_back(name);
            }
        } while (FindNextFileA(find, &found));
        FindClose(find);
    }
    auto byName = [](const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) < 0; };
    std::sort(folders.begin(), folders.end(), byName);
    std::sort(files.begin(), files.end(), byName);
    // A drive root is three characters long ("C:\"). The entry goes in after the sort so that it
    // stays first whatever the folders are called.
    if (d.folder.size() > 3) {
        folders.insert(folders.begin(), "[..]");
    }
    folders.insert(folders.end(), files.begin(), files.end());
    return folders;
}

void Refill(HWND dialog, const FileDialog& d) {
    SetDlgItemTextA(dialog, kFolderId, d.folder.c_str());
    const HWND list = GetDlgItem(dialog, kListId);
    SendMessageA(list, LB_RESETCONTENT, 0, 0);
    for (const std::string& entry : Entries(d)) {
        SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entry.c_str()));
    }
}

std::string ListText(HWND list, int index) {
    // An error from LB_GETTEXTLEN is negative and becomes length 0, so a bad index asks for an
    // empty string. LB_GETTEXT also writes a null, which falls on the string's own terminator.
    std::string text(static_cast<size_t>(std::max<LRESULT>(SendMessageA(list, LB_GETTEXTLEN, index, 0), 0)), '\0');
    SendMessageA(list, LB_GETTEXT, index, reinterpret_cast<LPARAM>(text.data()));
    return text;
}

bool IsFolderEntry(const std::string& entry) { return entry.size() > 2 && entry.front() == '['; }

// The names of the file name box: one name, or several in double quotes.
std::vector<std::string> NamesOf(const std::string& text) {
    std::vector<std::string> names;
    if (text.find('"') == std::string::npos) {
        if (std::string name = Trim(text); !name.empty()) {
            names.push_back(name);
        }
        return names;
    }
    // Text outside the quotes is ignored and an empty pair is skipped. A quote that is never
    // closed ends the scan, keeping the names found before it.
    for (size_t open = text.find('"'); open != std::string::npos; open = text.find('"', open)) {
        const size_t close = text.find('"', open + 1);
        if (close == std::string::npos) {
            break;
        }
        if (close > open + 1) {
            names.push_back(text.substr(open + 1, close - open - 1));
        }
        open = close + 1;
    }
    return names;
}

std::string GetText(HWND dialog, int id) {
    // Longer text is cut to what fits here with its terminator, which limits how many quoted names
    // one choice can hold.
    char text[8192] = "";
    GetDlgItemTextA(dialog, id, text, sizeof text);
    return text;
}

// The choice into the caller's structure; false (with the error) when it does not fit.
bool Finish(OPENFILENAMEA& ofn, const std::string& folder, const std::vector<std::string>& names, size_t filter) {
    std::string text;
    WORD offset = 0;
    WORD extension = 0;
    // Without OFN_ALLOWMULTISELECT only the first name counts, however many were entered. `names`
    // must not be empty; both callers check that.
    if (names.size() == 1 || !(ofn.Flags & OFN_ALLOWMULTISELECT)) {
        const std::string path = PathOf(folder, names.front());
        text = path + '\0';
        // For "C:\Games\a.txt" the last backslash is at 8, so the name starts at 9; the dot is at
        // 10, so the extension starts at 11. A dot inside a folder name, or one that begins the
        // file name, leaves the extension at 0.
        offset = static_cast<WORD>(path.find_last_of('\\') + 1);
        const size_t dot = path.find_last_of('.');
        extension = dot != std::string::npos && dot > offset ? static_cast<WORD>(dot + 1) : 0;
    } else {
        // Several names are stored as the folder, then each name, every one null-terminated, with
        // one more null at the end. For "C:\Games" the first name starts at offset 9.
        text = folder + '\0';
        offset = static_cast<WORD>(text.size());
        for (const std::string& name : names) {
            text += name + '\0';
        }
        text += '\0';
    }
    if (!ofn.lpstrFile || text.size() > ofn.nMaxFile) {
        // text.size() counts the terminators, so it is the full size required. It is stored as a
        // WORD in the buffer's first two bytes, capped at 65535, so the caller can retry with a
        // larger buffer.
        if (ofn.lpstrFile && ofn.nMaxFile >= 2) {
            const auto needed = static_cast<WORD>(std::min<size_t>(text.size(), 0xFFFF));
            std::memcpy(ofn.lpstrFile, &needed, sizeof needed);
        }
        t_error = FNERR_BUFFERTOOSMALL;
        return false;
    }
    std::memcpy(ofn.lpstrFile, text.data(), text.size());
    ofn.nFileOffset = offset;
    ofn.nFileExtension = extension;
    // The caller's index counts from 1, ours from 0.
    ofn.nFilterIndex = static_cast<DWORD>(filter + 1);
    if (ofn.lpstrFileTitle && ofn.nMaxFileTitle > 0) {
        // Copying stops at the first null, so with several names the title is the first one.
        // strncpy leaves a cut string unterminated, hence the explicit null after it.
        std::strncpy(ofn.lpstrFileTitle, text.c_str() + offset, ofn.nMaxFileTitle - 1);
        ofn.lpstrFileTitle[ofn.nMaxFileTitle - 1] = 0;
    }
    return true;
}

// One selected file is written plainly and several in quotes, the form NamesOf reads back. If only
// folders are selected, the name box keeps its text.
void SelectionToName(HWND dialog) {
    const HWND list = GetDlgItem(dialog, kListId);
    std::vector<std::string> files;
    const int count = static_cast<int>(SendMessageA(list, LB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        const std::string entry = ListText(list, i);
        if (SendMessageA(list, LB_GETSEL, i, 0) > 0 && !IsFolderEntry(entry)) {
            files.push_back(entry);
        }
    }
    if (files.size() == 1) {
        SetDlgItemTextA(dialog, kNameId, files.front().c_str());
    } else if (!files.empty()) {
        std::string text;
        for (const std::string& f : files) {
            text += (text.empty() ? "\"" : " \"") + f + "\"";
        }
        SetDlgItemTextA(dialog, kNameId, text.c_str());
    }
}

void OpenFolder(HWND dialog, FileDialog& d, const std::string& path) {
    // Set before Refill, which reads it for both the folder label and the list. The name box is
    // emptied last, as its text referred to the folder being left.
    d.folder = path;
    Refill(dialog, d);
    SetDlgItemTextA(dialog, kNameId, "");
}

// Open: a folder opens; files that must exist and do not are named in a box; else the choice.
void Accept(HWND dialog, FileDialog& d) {
    const std::vector<std::string> names = NamesOf(GetText(dialog, kNameId));
    if (names.empty()) {
        return;
    }
    // Comes before the existence check, since a folder exists too. Typing ".." or a folder's path
    // therefore browses there instead of returning it as the choice.
    if (names.size() == 1 && IsFolder(PathOf(d.folder, names.front()))) {
        OpenFolder(dialog, d, PathOf(d.folder, names.front()));
        return;
    }
    for (const std::string& name : names) {
        if ((d.ofn->Flags & OFN_FILEMUSTEXIST) &&
            GetFileAttributesA(PathOf(d.folder, name).c_str()) == INVALID_FILE_ATTRIBUTES) {
            const std::string text = name + "\nFile not found.\nCheck the file name and try again.";
            MessageBoxA(dialog, text.c_str(), d.title.c_str(), MB_OK | MB_ICONEXCLAMATION);
            DialogSetFocus(dialog, GetDlgItem(dialog, kNameId));
            return;
        }
    }
    // IDABORT closes the dialog when the choice does not fit the buffer. The caller then gets
    // FALSE as for Cancel, but with the error Finish has set.
    EndDialog(dialog, Finish(*d.ofn, d.folder, names, d.filter) ? IDOK : IDABORT);
}

void Command(HWND dialog, FileDialog& d, int id, int code) {
    const HWND list = GetDlgItem(dialog, kListId);
    if (id == kListId && code == LBN_SELCHANGE) {
        SelectionToName(dialog);
    } else if (id == kListId && code == LBN_DBLCLK) {
        const std::string entry = ListText(list, static_cast<int>(SendMessageA(list, LB_GETCARETINDEX, 0, 0)));
        if (IsFolderEntry(entry)) {
            // The brackets come off before the name is resolved: "[Data]" becomes "Data", and
            // "[..]" becomes "..", which PathOf takes as one level up.
            OpenFolder(dialog, d, PathOf(d.folder, entry.substr(1, entry.size() - 2)));
        } else {
            Accept(dialog, d);
        }
    } else if (id == kFilterId && code == CBN_SELCHANGE) {
        // The combo box was filled in the order of `filters` and does not sort, so its selection
        // is the index itself. No selection gives a negative value, which becomes the first
        // filter.
        d.filter = static_cast<size_t>(std::max<LRESULT>(SendDlgItemMessageA(dialog, kFilterId, CB_GETCURSEL, 0, 0), 0));
        Refill(dialog, d);
    } else if (id == IDOK) {
        Accept(dialog, d);
    } else if (id == IDCANCEL) {
        EndDialog(dialog, IDCANCEL);
    }
}

INT_PTR CALLBACK FileDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* d = reinterpret_cast<FileDialog*>(GetWindowLongPtrA(dialog, GWLP_USERDATA));
    if (message == WM_INITDIALOG) {
        d = reinterpret_cast<FileDialog*>(lParam);
        // Later messages do not carry the pointer, so it is kept in the window. It points to a
        // local of GetOpenFileNameA, which outlives the dialog because the call is modal.
        SetWindowLongPtrA(dialog, GWLP_USERDATA, lParam);
        for (const Filter& f : d->filters) {
            SendDlgItemMessageA(dialog, kFilterId, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(f.description.c_str()));
        }
        SendDlgItemMessageA(dialog, kFilterId, CB_SETCURSEL, d->filter, 0);
        Refill(dialog, *d);
        DialogSetFocus(dialog, GetDlgItem(dialog, kNameId));
        // FALSE tells the dialog manager to leave the focus where it was just put, in the name
        // box.
        return FALSE;
    }
    // Controls can send WM_COMMAND before WM_INITDIALOG has stored the pointer, so it may still be
    // null here.
    if (message == WM_COMMAND && d) {
        Command(dialog, *d, LOWORD(wParam), HIWORD(wParam));
        return TRUE;
    }
    return FALSE;
}

DialogTemplate FileTemplate(const FileDialog& d) {
    DialogTemplate t;
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER;
    t.caption = d.title;
    t.hasFont = true;
    t.pointSize = 8;
    t.face = "MS Sans Serif";
    t.units = RECT{0, 0, 280, 190};
    const DWORD select = (d.ofn->Flags & OFN_ALLOWMULTISELECT) ? LBS_MULTIPLESEL : 0;
    const DWORD child = WS_CHILD | WS_VISIBLE;
    // The rectangles give edges, not widths and heights. The list box has no LBS_SORT, which would
    // undo the grouping made by Entries, and SS_NOPREFIX shows an ampersand in a folder's name as
    // it is. The combo box's height includes its dropped-down list.
    t.items = {
        DialogItem{"Static", "Look &in:", -1, child | SS_LEFT, 0, RECT{7, 8, 50, 18}},
        DialogItem{"Static", "", kFolderId, child | SS_LEFT | SS_NOPREFIX, 0, RECT{52, 8, 273, 18}},
        DialogItem{"ListBox", "", kListId, child | WS_BORDER | WS_VSCROLL | WS_TABSTOP | LBS_NOTIFY | select, 0,
                   RECT{7, 22, 273, 130}},
        DialogItem{"Static", "File &name:", -1, child | SS_LEFT, 0, RECT{7, 138, 60, 148}},
        DialogItem{"Edit", "", kNameId, child | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 0, RECT{62, 136, 210, 148}},
        DialogItem{"Static", "Files of &type:", -1, child | SS_LEFT, 0, RECT{7, 156, 60, 166}},
        DialogItem{"ComboBox", "", kFilterId, child | WS_TABSTOP | CBS_DROPDOWNLIST | WS_VSCROLL, 0,
                   RECT{62, 154, 210, 220}},
        DialogItem{"Button", "&Open", IDOK, child | WS_TABSTOP | WS_GROUP | BS_DEFPUSHBUTTON, 0, RECT{218, 135, 273, 149}},
        DialogItem{"Button", "Cancel", IDCANCEL, child | WS_TABSTOP | BS_PUSHBUTTON, 0, RECT{218, 153, 273, 167}},
    };
    return t;
}

// Where the dialog starts: the folder of the given file (its name in the box), the given
// folder, the initial folder, else the current one.
std::pair<std::string, std::string> Start(const OPENFILENAMEA& ofn) {
    const std::string file = ofn.lpstrFile ? ofn.lpstrFile : "";
    if (!file.empty()) {
        if (IsFolder(file)) {
            return {file, {}};
        }
        const size_t cut = file.find_last_of('\\');
        if (cut != std::string::npos && IsFolder(file.substr(0, cut ? cut : 1))) {
            // The backslash is kept only for a root: "C:\a.txt" (cut at 2) starts in "C:\", while
            // "C:\Games\a.txt" starts in "C:\Games". Both put "a.txt" in the name box.
            return {cut <= 2 ? file.substr(0, cut + 1) : file.substr(0, cut), file.substr(cut + 1)};
        }
    }
    if (ofn.lpstrInitialDir && IsFolder(ofn.lpstrInitialDir)) {
        // Reached when the given file has no folder part or its folder was not found. The whole
        // text then goes into the name box, where PathOf still honours an absolute path.
        return {ofn.lpstrInitialDir, file};
    }
    char current[MAX_PATH] = "";
    GetCurrentDirectoryA(MAX_PATH, current);
    return {current, file};
}

// The scripted answer's paths: the folder of the first, and each one's name.
bool FinishScripted(FileDialog& d, const std::string& answer) {
    std::vector<std::string> names;
    std::string folder;
    // Paths are separated by newlines; one at the very end adds no empty name. An empty answer
    // yields no names, so the call returns FALSE without an error.
    for (size_t start = 0; start < answer.size();) {
        const size_t end = std::min(answer.find('\n', start), answer.size());
        const std::string path = answer.substr(start, end - start);
        const size_t cut = path.find_last_of('\\');
        if (folder.empty()) {
            folder = path.substr(0, cut <= 2 ? cut + 1 : cut);
        }
        names.push_back(path.substr(cut + 1));
        start = end + 1;
    }
    return !names.empty() && Finish(*d.ofn, folder, names, d.filter);
}

}  // namespace
}  // namespace zeq::ui

using namespace zeq::ui;

DWORD WINAPI CommDlgExtendedError() { return t_error; }

BOOL WINAPI GetOpenFileNameA(LPOPENFILENAMEA ofn) {
    t_error = 0;
    if (!ofn || ofn->lStructSize != sizeof(OPENFILENAMEA)) {
        t_error = CDERR_STRUCTSIZE;
        return FALSE;
    }
    FileDialog d{ofn, ParseFilters(ofn->lpstrFilter), 0, {}, ofn->lpstrTitle ? ofn->lpstrTitle : "Open"};
    // nFilterIndex counts from 1, and 0 also means the first filter. Values past the end take the
    // last: with three filters, 5 becomes min(4, 2) = 2.
    d.filter = d.filters.empty() ? 0 : std::min<size_t>(ofn->nFilterIndex ? ofn->nFilterIndex - 1 : 0, d.filters.size() - 1);
    const auto [folder, name] = Start(*ofn);
    d.folder = folder;
    const HWND owner = DialogOwnerOf(ofn->hwndOwner);
    const ModalCall call{ModalKind::OpenFile, owner, d.title, d.folder, ofn->Flags, {}, {}};
    // Asked before any window is made, so a scripted answer shows no dialog. Such names go
    // straight to Finish, without the check that the files exist.
    if (std::optional<ModalAnswer> answer = TakeScriptedAnswer(call)) {
        return answer->value == IDOK && FinishScripted(d, answer->text);
    }
    DialogTemplate t = FileTemplate(d);
    // The index depends on the order of items in FileTemplate; inserting a control before the edit
    // box means changing it here.
    t.items[4].text = name;  // the file name box
    return DialogBoxFromTemplate(nullptr, t, owner, FileDialogProc, reinterpret_cast<LPARAM>(&d)) == IDOK;
}
