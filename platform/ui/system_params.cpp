// The system's tables: metrics, parameters, the one monitor, double clicks, beeps.
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/base/trace.h"
#include "platform/ui/system_tables.h"
#include "platform/ui/winuser.h"

namespace zeq::ui {
namespace {

const TraceTag kTag("ui.system");

constexpr SIZE kDefaultScreen{1024, 768};
constexpr int kDefaultDpi = 96;
constexpr UINT kDefaultDoubleClickTime = 500;  // ms

// The classic metrics of a 96-dpi screen.
const std::map<int, int> kMetrics = {
    {SM_CXVSCROLL, 16},  {SM_CYHSCROLL, 16},    {SM_CYCAPTION, 19},   {SM_CXBORDER, 1},
    {SM_CYBORDER, 1},    {SM_CXDLGFRAME, 3},    {SM_CYDLGFRAME, 3},   {SM_CXICON, 32},
    {SM_CYICON, 32},     {SM_CXCURSOR, 32},     {SM_CYCURSOR, 32},    {SM_CYMENU, 19},
    {SM_CXSIZE, 18},     {SM_CYSIZE, 18},       {SM_CXFRAME, 4},      {SM_CYFRAME, 4},
    {SM_CXDOUBLECLK, 4}, {SM_CYDOUBLECLK, 4},   {SM_CXEDGE, 2},       {SM_CYEDGE, 2},
    {SM_CXSMICON, 16},   {SM_CYSMICON, 16},     {SM_CYSMCAPTION, 15}, {SM_CXSMSIZE, 12},
    {SM_CYSMSIZE, 15},   {SM_CXMINIMIZED, 160}, {SM_CYMINIMIZED, 24}, {SM_CXDRAG, 4},
    {SM_CYDRAG, 4},      {SM_CMONITORS, 1},
};

const std::map<UINT, UINT> kParameters = {
    {SPI_GETMOUSEHOVERWIDTH, 4},     {SPI_GETMOUSEHOVERHEIGHT, 4}, {SPI_GETMOUSEHOVERTIME, 400},
    {SPI_GETTOOLTIPANIMATION, TRUE}, {SPI_GETTOOLTIPFADE, TRUE},
};

// A value no window handle or object handle takes.
const auto kMonitor = reinterpret_cast<HMONITOR>(static_cast<uintptr_t>(0x0001'0001));

struct Tables {
    std::mutex lock;
    SIZE screen = kDefaultScreen;
    int dpi = kDefaultDpi;
    RECT workArea{0, 0, kDefaultScreen.cx, kDefaultScreen.cy};
    std::map<int, int> metrics = kMetrics;
    std::map<UINT, UINT> parameters = kParameters;
    UINT doubleClickTime = kDefaultDoubleClickTime;
    std::vector<UINT> beeps;
};

Tables& TheTables() {
    static auto* tables = new Tables;
    return *tables;
}

using Guard = std::lock_guard<std::mutex>;

bool OnScreen(POINT p) {
    const SIZE s = ScreenSize();
    return p.x >= 0 && p.y >= 0 && p.x < s.cx && p.y < s.cy;
}

HMONITOR MonitorOr(bool onScreen, DWORD flags) {
    return onScreen || flags != MONITOR_DEFAULTTONULL ? kMonitor : nullptr;
}

}  // namespace

void SetScreenSize(int width, int height) {
    Guard lk(TheTables().lock);
    TheTables().screen = SIZE{width, height};
    TheTables().workArea = RECT{0, 0, width, height};
}

SIZE ScreenSize() {
    Guard lk(TheTables().lock);
    return TheTables().screen;
}

void SetScreenDpi(int dpi) {
    Guard lk(TheTables().lock);
    TheTables().dpi = dpi;
}

int ScreenDpi() {
    Guard lk(TheTables().lock);
    return TheTables().dpi;
}

void SetWorkArea(const RECT& area) {
    Guard lk(TheTables().lock);
    TheTables().workArea = area;
}

RECT WorkArea() {
    Guard lk(TheTables().lock);
    return TheTables().workArea;
}

void SetSystemMetric(int index, int value) {
    Guard lk(TheTables().lock);
    TheTables().metrics[index] = value;
}

void SetSystemParameter(UINT action, UINT value) {
    Guard lk(TheTables().lock);
    TheTables().parameters[action] = value;
}

void ResetSystemTables() {
    Tables& t = TheTables();
    Guard lk(t.lock);
    t.screen = kDefaultScreen;
    t.dpi = kDefaultDpi;
    t.workArea = RECT{0, 0, kDefaultScreen.cx, kDefaultScreen.cy};
    t.metrics = kMetrics;
    t.parameters = kParameters;
    t.doubleClickTime = kDefaultDoubleClickTime;
    t.beeps.clear();
}

std::vector<UINT> Beeps() {
    Guard lk(TheTables().lock);
    return TheTables().beeps;
}

void ClearBeeps() {
    Guard lk(TheTables().lock);
    TheTables().beeps.clear();
}

}  // namespace zeq::ui

using namespace zeq::ui;

int WINAPI GetSystemMetrics(int index) {
    if (index == SM_CXSCREEN) {
        return ScreenSize().cx;
    }
    if (index == SM_CYSCREEN) {
        return ScreenSize().cy;
    }
    Guard lk(TheTables().lock);
    auto it = TheTables().metrics.find(index);
    return it == TheTables().metrics.end() ? 0 : it->second;
}

BOOL WINAPI SystemParametersInfoA(UINT action, UINT, PVOID pvParam, UINT) {
    if (!pvParam) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (action == SPI_GETWORKAREA) {
        *static_cast<RECT*>(pvParam) = WorkArea();
        return TRUE;
    }
    Guard lk(TheTables().lock);
    auto it = TheTables().parameters.find(action);
    if (it == TheTables().parameters.end()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const bool isBool = action == SPI_GETTOOLTIPANIMATION || action == SPI_GETTOOLTIPFADE;
    if (isBool) {
        *static_cast<BOOL*>(pvParam) = it->second ? TRUE : FALSE;
    } else {
        *static_cast<UINT*>(pvParam) = it->second;
    }
    return TRUE;
}

UINT WINAPI GetDoubleClickTime() {
    Guard lk(TheTables().lock);
    return TheTables().doubleClickTime;
}

BOOL WINAPI SetDoubleClickTime(UINT milliseconds) {
    Guard lk(TheTables().lock);
    TheTables().doubleClickTime = milliseconds ? milliseconds : kDefaultDoubleClickTime;
    return TRUE;
}

HMONITOR WINAPI MonitorFromPoint(POINT point, DWORD flags) {
    return MonitorOr(OnScreen(point), flags);
}

HMONITOR WINAPI MonitorFromWindow(HWND window, DWORD flags) {
    RECT r{};
    if (!GetWindowRect(window, &r)) {
        return nullptr;
    }
    const SIZE s = ScreenSize();
    const bool onScreen = r.left < s.cx && r.top < s.cy && r.right > 0 && r.bottom > 0;
    return MonitorOr(onScreen, flags);
}

BOOL WINAPI GetMonitorInfoA(HMONITOR monitor, MONITORINFO* info) {
    if (monitor != kMonitor || !info ||
        (info->cbSize != sizeof(MONITORINFO) && info->cbSize != sizeof(MONITORINFOEXA))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const SIZE s = ScreenSize();
    info->rcMonitor = RECT{0, 0, s.cx, s.cy};
    info->rcWork = WorkArea();
    info->dwFlags = MONITORINFOF_PRIMARY;
    if (info->cbSize == sizeof(MONITORINFOEXA)) {
        std::snprintf(static_cast<MONITORINFOEXA*>(info)->szDevice, 32, "\\\\.\\DISPLAY1");
    }
    return TRUE;
}

BOOL WINAPI MessageBeep(UINT type) {
    ZEQ_TRACE(kTag, "beep %#x", type);
    Guard lk(TheTables().lock);
    TheTables().beeps.push_back(type);
    return TRUE;
}
