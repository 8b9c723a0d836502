// InitCommonControlsEx: the classes of the groups asked for, registered for every module.
#include <mutex>

#include "platform/ui/commctrl.h"
#include "platform/ui/common_controls.h"
#include "platform/ui/controls.h"

using namespace zeq::ui;

BOOL WINAPI InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) {
    if (!init || init->dwSize != sizeof(INITCOMMONCONTROLSEX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    struct Group {
        DWORD icc;
        LPCSTR name;
        WNDPROC proc;
        UINT style;
    };
    // Tool tips come with the groups whose controls show them. The controls that tell of double
    // clicks get them from the class.
    static const Group groups[] = {{ICC_PROGRESS_CLASS, PROGRESS_CLASSA, ProgressProc, 0},
                                   {ICC_UPDOWN_CLASS, UPDOWN_CLASSA, UpDownProc, 0},
                                   {ICC_ANIMATE_CLASS, ANIMATE_CLASSA, AnimationProc, 0},
                                   {ICC_LISTVIEW_CLASSES, WC_HEADERA, HeaderProc, CS_DBLCLKS},
                                   {ICC_BAR_CLASSES, TOOLBARCLASSNAMEA, ToolbarProc, CS_DBLCLKS},
                                   {ICC_BAR_CLASSES, STATUSCLASSNAMEA, StatusBarProc, 0},
                                   {ICC_TAB_CLASSES, WC_TABCONTROLA, TabControlProc, 0},
                                   {ICC_LISTVIEW_CLASSES, WC_LISTVIEWA, ListViewProc, CS_DBLCLKS},
                                   {ICC_TREEVIEW_CLASSES, WC_TREEVIEWA, TreeViewProc, CS_DBLCLKS},
                                   {ICC_TREEVIEW_CLASSES | ICC_BAR_CLASSES | ICC_TAB_CLASSES | ICC_LISTVIEW_CLASSES,
                                    TOOLTIPS_CLASSA, ToolTipsProc, 0}};
    static std::mutex lock;
    std::lock_guard lk(lock);
    bool any = false;
    for (const Group& g : groups) {
        if (init->dwICC & g.icc) {
            // An existing class (a second call) counts as registered.
            RegisterControlClass(g.name, g.proc, g.style, IDC_ARROW, nullptr);
            any = true;
        }
    }
    return any;
}
