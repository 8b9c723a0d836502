#pragma once
// The system's tables behind GetSystemMetrics, SystemParametersInfoA, the monitors, the screen's
// size and resolution, and the beeps of MessageBeep. Tests (and the display of a later day) set
// them; ResetSystemTables brings back the defaults: a 1024 x 768 screen at 96 dots per inch whose
// work area is the whole screen, the classic metrics, hover 4 x 4 pixels in 400 ms, tool-tip
// animation and fade on, double clicks within 500 ms and 4 x 4 pixels.
#include <vector>

#include "platform/ui/windef.h"

namespace zeq::ui {

void SetScreenSize(int width, int height);  // also sets the work area to the whole screen
SIZE ScreenSize();
void SetScreenDpi(int dpi);
int ScreenDpi();
void SetWorkArea(const RECT& area);
RECT WorkArea();
// Overrides one metric of GetSystemMetrics.
void SetSystemMetric(int index, int value);
// Overrides the answer of a SPI_GET... action that reads a UINT or BOOL.
void SetSystemParameter(UINT action, UINT value);
void ResetSystemTables();

// The types MessageBeep was called with, oldest first.
std::vector<UINT> Beeps();
void ClearBeeps();

}  // namespace zeq::ui
