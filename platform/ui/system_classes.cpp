// user32's own window classes, registered before the first window is made: the dialog class and
// the standard controls.
#include <mutex>

#include "platform/ui/controls.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/standard_controls.h"
#include "platform/ui/window_class.h"

namespace zeq::ui {
namespace {

bool RegisterDialogClass() {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_DBLCLKS | CS_SAVEBITS | CS_GLOBALCLASS;
    wc.lpfnWndProc = DefDlgProcA;
    wc.cbWndExtra = DLGWINDOWEXTRA;
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.lpszClassName = "#32770";
    return RegisterClassWithAtom(wc, kDialogClassAtom) != 0;
}

bool RegisterUser32Classes() {
    bool ok = RegisterDialogClass();
    ok &= RegisterControlClass("Button", ButtonProc, CS_DBLCLKS, IDC_ARROW, nullptr);
    ok &= RegisterControlClass("Static", StaticProc, CS_DBLCLKS, IDC_ARROW, nullptr);
    ok &= RegisterControlClass("Edit", EditProc, CS_DBLCLKS, IDC_IBEAM, nullptr);
    ok &= RegisterControlClass("ListBox", ListBoxProc, CS_DBLCLKS, IDC_ARROW, nullptr);
    ok &= RegisterControlClass("ComboBox", ComboBoxProc, CS_DBLCLKS, IDC_ARROW, nullptr);
    ok &= RegisterControlClass("ComboLBox", ComboListProc, CS_SAVEBITS, IDC_ARROW, nullptr);
    ok &= RegisterMdiClientClass();
    return ok;
}

}  // namespace

void RegisterSystemClasses() {
    static std::once_flag once;
    std::call_once(once, [] { RegisterUser32Classes(); });
}

}  // namespace zeq::ui
