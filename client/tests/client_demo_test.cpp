// The framework's demo as `make demo` shows it, on the headless screen: the property sheet, the
// search list with its coloured rows and the open context menu against their golden snapshot.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/ui/tests/gdi_test_support.h"

namespace {

using zeq::ui::test::ExpectGolden;
using zeq::ui::test::Output;
using zeq::ui::test::TempFolder;

TEST(ClientDemo, TheSheetListAndMenuMatchTheirGoldenSnapshot) {
    const std::filesystem::path demo =
        std::filesystem::read_symlink("/proc/self/exe").parent_path() / "clientdemo";
    TempFolder folder;
    const std::string png = (folder.Path() / "client.png").string();
    const std::string printed =
        Output("ZEQ_SCREEN=headless '" + demo.string() + "' --output '" + png + "' 2>&1");
    ASSERT_EQ(printed, png + "\n");
    ExpectGolden(png, "client_demo.png");
}

}  // namespace
