// Modal dialogs: the loop that runs a dialog until EndDialog, with its owner disabled meanwhile.
#include "platform/ui/dialogs.h"
#include "platform/ui/thread_queue.h"

namespace zeq::ui {
namespace {

bool SameThread(HWND window) {
    UserGuard lk(UserLock());
    std::shared_ptr<Window> w = WindowOf(window, false);
    return w && w->queue.get() == CurrentQueue();
}

// Activation goes back to the owner before the dialog goes, so that it does not fall to some
// other window.
void HandBackActivation(HWND dialog, HWND owner) {
    if (!owner || !IsWindow(owner) || GetActiveWindow() != dialog) {
        return;
    }
    if (SameThread(owner)) {
        SetActiveWindow(owner);
    } else {
        SetForegroundWindow(owner);
    }
}

}  // namespace

HWND DialogOwnerOf(HWND owner) {
    while (owner && (GetWindowLongPtrA(owner, GWL_STYLE) & WS_CHILD)) {
        owner = GetParent(owner);
    }
    return owner;
}

bool DisableOwner(HWND owner) {
    if (!owner || !IsWindowEnabled(owner)) {
        return false;
    }
    EnableWindow(owner, FALSE);  // on the owner's thread (by a send) when that is another
    return true;
}

INT_PTR RunModalLoop(HWND dialog, HWND owner, bool ownerDisabled, DialogMessageFilter filter) {
    if (IsWindow(dialog) && !DialogEnded(dialog)) {
        ShowWindow(dialog, SW_SHOWNORMAL);
        UpdateWindow(dialog);
    }
    MSG msg{};
    while (IsWindow(dialog) && !DialogEnded(dialog)) {
        const BOOL got = GetMessageA(&msg, nullptr, 0, 0);
        if (got <= 0) {
            if (got == 0) {
                PostQuitMessage(static_cast<int>(msg.wParam));  // for the loop outside
            }
            break;
        }
        if (!filter(dialog, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    const INT_PTR result = ManagedDialogResult(dialog);
    if (ownerDisabled && IsWindow(owner)) {
        EnableWindow(owner, TRUE);
    }
    if (IsWindow(dialog)) {
        HandBackActivation(dialog, owner);
        DestroyWindow(dialog);
    }
    return result;
}

INT_PTR DialogBoxFromTemplate(HINSTANCE instance, const DialogTemplate& dialog, HWND owner,
                              DLGPROC proc, LPARAM param, DialogMessageFilter filter) {
    owner = DialogOwnerOf(owner);
    // The owner is disabled before the dialog exists, so WM_INITDIALOG finds it so.
    const bool ownerDisabled = DisableOwner(owner);
    const HWND window = CreateDialogFromTemplate(instance, dialog, owner, proc, param, false);
    if (!window) {
        if (ownerDisabled && IsWindow(owner)) {
            EnableWindow(owner, TRUE);
        }
        return -1;
    }
    return RunModalLoop(window, owner, ownerDisabled, filter);
}

}  // namespace zeq::ui

using namespace zeq::ui;

INT_PTR WINAPI DialogBoxParamA(HINSTANCE instance, LPCSTR templateName, HWND owner,
                               DLGPROC dialogProc, LPARAM param) {
    std::optional<DialogTemplate> t = LoadDialogTemplate(instance, templateName);
    return t ? DialogBoxFromTemplate(instance, *t, owner, dialogProc, param) : -1;
}

BOOL WINAPI EndDialog(HWND dialog, INT_PTR result) {
    if (!EndManagedDialog(dialog, result)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // Wakes the modal loop when it waits (EndDialog may come from another thread).
    PostMessageA(dialog, WM_NULL, 0, 0);
    return TRUE;
}
