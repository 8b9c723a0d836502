#pragma once
// The client window's display as the demo shows it: the display control on a 695 x 424 dialog
// with the local device, six rows (four shown, the others to scroll to), one connection being
// made and the first row's shortened name popped up in full, and the tray icon with its
// balloon, drawn from the data pool's skin and written to `output` as a PNG.
#include <string>

bool RunDisplayDemo(const std::string& output);
