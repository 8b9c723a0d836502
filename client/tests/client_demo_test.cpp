// The framework's demo as `make demo` shows it, on the headless screen: the property sheet, the
// search list with its coloured rows and the open context menu, and the client window's display,
// each in both skins, against their golden snapshots.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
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

// The pixels of a picture in the skins' transparent key colour: windows cut to their skin and
// transparent blits leave none on the screen.
int KeyColouredPixels(const std::string& png) {
    return std::atoi(Output("convert '" + png + "' -fill black +opaque '#FF00FF' -fill white -opaque "
                            "'#FF00FF' -format '%[fx:round(mean*w*h)]' info: 2>&1")
                         .c_str());
}

TEST(ClientDemo, TheSheetListAndMenuInEitherSkinMatchTheirGoldenSnapshot) {
    TempFolder folder;
    const struct {
        const char* skinOption;
        const char* golden;
    } skins[] = {{"", "client_demo.png"}, {" --skin KestrixAmber", "client_demo_amber.png"}};
    for (const auto& skin : skins) {
        SCOPED_TRACE(skin.golden);
        const std::string png = (folder.Path() / skin.golden).string();
        const std::string printed = Output("ZEQ_SCREEN=headless '" + Demo().string() + "'" +
                                           skin.skinOption + " --output '" + png + "' 2>&1");
        ASSERT_EQ(printed, png + "\n");
        ExpectGolden(png, skin.golden);
        EXPECT_EQ(KeyColouredPixels(png), 0);
    }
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
        EXPECT_EQ(KeyColouredPixels(png), 0);
        pictures[i] = png;
    }
    // Switching skins changes the picture, well beyond the snapshot's tolerance.
    const std::string differ = Output("compare -metric AE -fuzz 10% '" + pictures[0] + "' '" +
                                      pictures[1] + "' null: 2>&1");
    ASSERT_FALSE(differ.empty());
    EXPECT_GT(std::atoi(differ.c_str()), 10000) << differ;
}

}  // namespace
