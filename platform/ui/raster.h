#pragma once
// Fills in device coordinates for the drawing calls that build on them (text backgrounds,
// erasing, frames). All under the GDI lock.
#include "platform/ui/dc.h"

namespace zeq::ui {

void FillDeviceRect(DcObject& dc, const RECT& rect, Pixel colour, uint8_t rop = 0xF0);
void FillDeviceRegion(DcObject& dc, const Region& region, Pixel colour);
// A brush handle (or COLOR_x + 1); false (ERROR_INVALID_HANDLE) for an unknown one. The null
// brush fills nothing.
bool FillWithBrush(DcObject& dc, const RECT& rect, HBRUSH brush);

}  // namespace zeq::ui
