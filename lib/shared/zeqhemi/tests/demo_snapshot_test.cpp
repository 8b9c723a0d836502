// The controls demo as `make demo` shows it, against its golden snapshot (headless, on the
// virtual clock): the demo program's resources lead the resource chain as in the program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "lib/shared/zeqhemi/demo/controls_demo.h"
#include "platform/base/clock.h"
#include "platform/mfc/afxwin.h"
#include "platform/ui/tests/gdi_test_support.h"

namespace {

TEST(ControlsDemo, MatchesItsGoldenSnapshot) {
    zeq::ScopedVirtualClock clock;
    const HMODULE demo = LoadLibraryExA("hemidemo", nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(demo, nullptr);
    const HINSTANCE own = AfxGetResourceHandle();
    AfxSetResourceHandle(demo);
    char folder[] = "/tmp/zeq-hemi-demo-XXXXXX";
    ASSERT_TRUE(::mkdtemp(folder));
    const std::string png = std::string(folder) + "/controls.png";
    const std::string failure = zeq::hemi::RunControlsDemo(png, [&](DWORD ms) { clock->AdvanceMs(ms); });
    AfxSetResourceHandle(own);
    EXPECT_EQ(failure, "");
    zeq::ui::test::ExpectGolden(png, "controls_demo.png");
    std::filesystem::remove_all(folder);
}

}  // namespace
