#include "client/dialogs/DialogHandles.h"

std::atomic<HWND> g_hClientDlg{nullptr};
std::atomic<HWND> g_hDeviceTreeDlg{nullptr};
std::atomic<HWND> g_hVersionDlg{nullptr};
