#pragma once
// Golden snapshots of the client's windows on the headless screen: a window's PNG against its
// golden image in client/tests/golden (the test program's ZEQ_UI_TEST_SOURCE_DIR is the client's
// folder), at most `tolerance` pixels apart by more than 10%. ZEQ_UPDATE_GOLDEN=1 writes the
// golden image instead. The snapshot lies in a temporary folder of its own, removed afterwards.
#include <string>

#include "platform/ui/screen.h"
#include "platform/ui/tests/gdi_test_support.h"

namespace client_test {

inline void ExpectWindowMatchesGolden(HWND window, const std::string& name, int tolerance) {
    const zeq::ui::test::TempFolder folder;
    const std::string shot = (folder.Path() / name).string();
    ASSERT_TRUE(zeq::ui::SaveWindowPng(window, shot)) << shot;
    zeq::ui::test::ExpectGolden(shot, name, tolerance);
}

}  // namespace client_test
