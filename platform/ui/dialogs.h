#pragma once
// The dialog manager's inside, for the dialog calls and for the classes that build windows of
// their own on it (message boxes, and the frames and property sheets of the framework to come):
// making a dialog from a template, its modal loop, and the focus rules of its keyboard interface.
#include <vector>

#include "platform/ui/dialog_template.h"

namespace zeq::ui {

// The class every template dialog has: "#32770", atom 32770.
inline constexpr ATOM kDialogClassAtom = 32770;

// The template's font (null when it names none); the caller deletes it.
HFONT TemplateFont(const DialogTemplate& dialog);
// Makes a dialog from a template: the window (DWLP_DLGPROC `proc`), WM_SETFONT with the
// template's font, its controls, WM_INITDIALOG with `param` and the focus rule; shown when the
// template asks for WS_VISIBLE and `show` allows it. Null (the last error set) when the window or
// a control cannot be made (unless DS_NOFAILCREATE), or when WM_INITDIALOG destroyed it.
HWND CreateDialogFromTemplate(HINSTANCE instance, const DialogTemplate& dialog, HWND owner,
                              DLGPROC proc, LPARAM param, bool show = true);
// A child window's top-level window: what owns a dialog given a control as its owner.
HWND DialogOwnerOf(HWND owner);
// Disables the owner of a modal dialog before the dialog is made; false when there was nothing
// to disable (no owner, or one disabled already).
bool DisableOwner(HWND owner);
// What a modal loop passes each message through before it is dispatched: TRUE when taken.
using DialogMessageFilter = BOOL (*)(HWND dialog, LPMSG msg);
// The modal loop of a dialog made for `owner` (null: none): the result EndDialog gave, -1 when
// the dialog was destroyed without it. The owner is enabled again when `ownerDisabled`, before
// the dialog is destroyed.
INT_PTR RunModalLoop(HWND dialog, HWND owner, bool ownerDisabled, DialogMessageFilter filter = IsDialogMessageA);
// A template run modally (as DialogBoxParamA does with a resource); -1 when it cannot be made.
INT_PTR DialogBoxFromTemplate(HINSTANCE instance, const DialogTemplate& dialog, HWND owner,
                              DLGPROC proc, LPARAM param, DialogMessageFilter filter = IsDialogMessageA);

// True for a window the dialog manager made (and has not freed yet).
bool IsManagedDialog(HWND window);
// EndDialog's part: the dialog is ended with the result; false for a window the manager does not
// know.
bool EndManagedDialog(HWND dialog, INT_PTR result);
// Whether EndDialog ended it, and with what (-1 when it did not).
bool DialogEnded(HWND dialog);
INT_PTR ManagedDialogResult(HWND dialog);

// The focus moves to a control of the dialog as the dialog manager moves it: an edit's text is
// selected, and a push button that gets the focus looks like the default button meanwhile.
void DialogSetFocus(HWND dialog, HWND control);
// The controls of the dialog in tab order: its children in z-order, with the children of a
// visible, enabled WS_EX_CONTROLPARENT child in its place.
std::vector<HWND> DialogControls(HWND dialog);
// The controls of `control`'s WS_GROUP group, in z-order.
std::vector<HWND> DialogGroupOf(HWND control);
// The next or previous visible, enabled control of the group, with wrapping.
HWND NextGroupItem(HWND dialog, HWND control, bool previous);

}  // namespace zeq::ui
