// Stand-ins for the skin classes until the skinned painting exists: the background painter
// paints nothing.
#include "client/SkinBackground.h"
#include "platform/ui/wingdi.h"
#include "platform/ui/winuser.h"

CSkinBackground::CSkinBackground() = default;
CSkinBackground::~CSkinBackground() = default;
BOOL CSkinBackground::LoadResourceModule(LPCSTR path) { return path != nullptr && *path != '\0'; }
BOOL CSkinBackground::LoadResources3(int, int, int) { return TRUE; }
BOOL CSkinBackground::SetRatio(int, int) { return TRUE; }
BOOL CSkinBackground::SetTargetRect(int, int, int, int) { return TRUE; }
HBITMAP CSkinBackground::Compose(HWND, int, int, COLORREF, COLORREF*) { return nullptr; }
BOOL CSkinBackground::Draw(HWND, HDC, int, BOOL) { return TRUE; }
BOOL CSkinBackground::ClearTexts() { return TRUE; }
BOOL CSkinBackground::AddTextInRect(const RECT&, LPCSTR, UINT, int, int, BOOL, BOOL, COLORREF) {
    return TRUE;
}
