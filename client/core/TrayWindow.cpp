#include "client/core/TrayWindow.h"

std::atomic<HWND> g_hTrayWnd{nullptr};
