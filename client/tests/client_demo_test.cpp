// The framework's demo as `make demo` shows it, on the headless screen: the property sheet, the
// search list with its coloured rows and the open context menu, and the client window's display
// in both skins, against their golden snapshots.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/ui/tests/gdi_test_support.h"

namespace {

using zeq::ui::test::ExpectGolden;
using zeq::ui::test::Output;
using zeq::ui::test::TempFolder;

std::filesystem::path Demo() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "clientdemo";
}

TEST(ClientDemo, TheSheetListAndMenuMatchTheirGoldenSnapshot) {
    const std::filesystem::path demo = Demo();
    TempFolder folder;
    const std::string png = (folder.Path() / "client.png").string();
    const std::string printed =
        Output("ZEQ_SCREEN=headless '" + demo.string() + "' --output '" + png + "' 2>&1");
    ASSERT_EQ(printed, png + "\n");
    ExpectGolden(png, "client_demo.png");
}

TEST(ClientDemo, TheDisplayInEitherSkinMatchesItsGoldenSnapshot) {
    TempFolder folder;
    const struct {
        const char* skinOption;
        const char* golden;
    } skins[] = {{"", "client_display.png"}, {" --skin KestrixAmber", "client_display_amber.png"}};
    std::string pictures[2];
    for (int i = 0; i < 2; ++i) {
        const std::string png = (folder.Path() / skins[i].golden).string();
        const std::string printed = Output("ZEQ_SCREEN=headless '" + Demo().string() + "' --display" +
                                           skins[i].skinOption + " --output '" + png + "' 2>&1");
        ASSERT_EQ(printed, png + "\n");
        ExpectGolden(png, skins[i].golden);
        pictures[i] = png;
    }
    // Switching skins changes the picture, well beyond the snapshot's tolerance.
    const std::string differ = Output("compare -metric AE -fuzz 10% '" + pictures[0] + "' '" +
                                      pictures[1] + "' null: 2>&1");
    ASSERT_FALSE(differ.empty());
    EXPECT_GT(std::atoi(differ.c_str()), 10000) << differ;
}

}  // namespace
