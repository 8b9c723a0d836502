// The client core pieces the window framework stands on: the data pool's settings, texts and
// forwarding, habitat entries, the profile vocabulary and menu items.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "client/IniPath.h"
#include "client/BaseDialog.h"
#include "client/core/BtInfo.h"
#include "client/core/DataPool.h"
#include "client/core/HabitatAp.h"
#include "client/core/SearchRecord.h"
#include "client/dialogs/MenuItem.h"
#include "lib/classlib/tests/machine_fixture.h"

namespace {

class DataPoolTest : public testing::Test {
protected:
    void TearDown() override { std::filesystem::remove(IniFile()); }

    static std::filesystem::path IniFile() {
        return classlib_test::LinuxPath(client::ClientIniPath());
    }
    static void WriteIni(const std::string& text) { std::ofstream(IniFile()) << text; }
};

TEST_F(DataPoolTest, ColoursComeFromTheIniWithTheirDefaults) {
    WriteIni("[Settings]\nDlgBkColor=255\nStaticBkColor=-1\n");
    CDataPool pool;
    EXPECT_EQ(pool.GetDlgBkColor(), 255u);
    EXPECT_EQ(pool.GetStaticBkColor(), CDataPool::kDefaultStaticBkColor);
    EXPECT_EQ(pool.GetDeactiveTitleColor(), CDataPool::kDefaultDeactiveTitleColor);
}

TEST_F(DataPoolTest, PathsComeFromTheProgramAndTheIni) {
    WriteIni("[Settings]\nResDll=skin.dll\n");
    CDataPool pool;
    const std::string ini = client::ClientIniPath();
    EXPECT_EQ(std::string(pool.GetIniPath()), ini);
    ASSERT_NE(pool.GetResourceDllPath(), nullptr);
    EXPECT_EQ(std::string(pool.GetResourceDllPath()), ini.substr(0, ini.rfind('\\') + 1) + "skin.dll");

    WriteIni("[Settings]\nDlgOffsetVertical=12\n");
    CDataPool withoutSkin;
    EXPECT_EQ(withoutSkin.GetResourceDllPath(), nullptr);
    EXPECT_EQ(withoutSkin.GetDlgOffsetVertical(), 12);
    EXPECT_EQ(withoutSkin.GetDlgOffsetHorizontal(), 0);
}

TEST_F(DataPoolTest, TheLanguageChoosesTheTextTable) {
    struct Case {
        const char* language;
        const char* help;  // text 23, null when no table is loaded
    };
    CDataPool reference;  // no ini: German
    const std::string german = reference.GetText(23);
    reference.CreateTextTable(static_cast<int>(LanguageCode::English), 0, 6);
    const std::string english = reference.GetText(23);
    reference.CreateTextTable(static_cast<int>(LanguageCode::Czech), 0, 6);
    const std::string czech = reference.GetText(23);
    reference.CreateTextTable(99, 0, 6);  // any other code: English
    EXPECT_EQ(std::string(reference.GetText(23)), english);
    ASSERT_NE(german, english);

    for (const Case& c : {Case{"", german.c_str()}, Case{"  ", german.c_str()},
                          Case{"Deutsch", german.c_str()}, Case{"ENGLISH", english.c_str()},
                          Case{"czech", czech.c_str()}, Case{"klingon", nullptr}}) {
        WriteIni(std::string("[Settings]\nLanguage=") + c.language + "\n");
        CDataPool pool;
        if (c.help == nullptr) {
            EXPECT_EQ(pool.GetTextTable(), nullptr) << c.language;
            EXPECT_EQ(pool.GetText(23), nullptr) << c.language;
            continue;
        }
        ASSERT_NE(pool.GetTextTable(), nullptr) << c.language;
        EXPECT_EQ(std::string(pool.GetText(23)), c.help) << c.language;
        // A table once loaded stays: SetLanguage only fills an empty place.
        pool.SetLanguage(CStr(c.help == german.c_str() ? "english" : "deutsch"));
        EXPECT_EQ(std::string(pool.GetText(23)), c.help) << c.language;
    }
}

TEST_F(DataPoolTest, StateBeforeTheServiceFillsIt) {
    CDataPool pool;
    EXPECT_EQ(pool.GetCurrentHabitatName(), nullptr);
    EXPECT_EQ(pool.GetPanProxyAddress(), 0u);
    EXPECT_EQ(pool.GetPanPendingConnectAddress(), 0u);
    EXPECT_FALSE(pool.IsF1Pressed());
    EXPECT_TRUE(pool.IsHelpReady());
    pool.SetF1Pressed(TRUE);
    pool.SetHelpReady(FALSE);
    EXPECT_TRUE(pool.IsF1Pressed());
    EXPECT_FALSE(pool.IsHelpReady());
}

TEST_F(DataPoolTest, TheLogIsWrittenOnlyWithALogLevel) {
    const std::filesystem::path log = IniFile().parent_path() / "zeqkes.log";
    for (const auto& [level, written] : {std::pair{"0", false}, std::pair{"2", true}}) {
        std::filesystem::remove(log);
        WriteIni(std::string("[Settings]\nLogfileLevel=") + level + "\n");
        {
            CDataPool pool;
            pool.OpenLog();
            pool.SetLanguage(CStr("english"));
        }
        std::ifstream in(log);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text.find("Language='english'") != std::string::npos, written) << level << text;
    }
    std::filesystem::remove(log);
}

// A window object of the subscriber list that never gets a window.
class Windowless : public CBaseDialog {};

TEST_F(DataPoolTest, SubscribersGetCopiesOfTheirCodesOnly) {
    CDataPool pool;
    Windowless window;
    EXPECT_FALSE(pool.AddPacketSubscriber(nullptr, 1));
    EXPECT_TRUE(pool.AddPacketSubscriber(&window, 14));
    EXPECT_FALSE(pool.ForwardPaket(14, nullptr));
    // A subscriber without its window gets no copy (the sanitizer sees one left in the
    // thread's queue as a leak).
    std::vector<char> record(CDataPool::kForwardedSize, 'r');
    EXPECT_TRUE(pool.ForwardPaket(14, record.data()));
    EXPECT_TRUE(pool.RemovePacketSubscriber(&window));
}

TEST(HabitatAp, PropertiesByTheirIds) {
    CHabitatAp entry;
    EXPECT_TRUE(entry.IsAddressEmpty());
    EXPECT_TRUE(entry.SetText(CHabitatAp::kAddress, "00:11:22:33:44:55"));
    EXPECT_FALSE(entry.SetText(CHabitatAp::kAddress, "00:11:22:33:44:55"));
    EXPECT_TRUE(entry.SetText(CHabitatAp::kDeviceName, "Phone"));
    EXPECT_TRUE(entry.SetText(CHabitatAp::kDriverName, "Modem"));
    EXPECT_TRUE(entry.SetText(CHabitatAp::kProfileName, "DUN"));
    EXPECT_TRUE(entry.SetValue(CHabitatAp::kProfileIndex, 2));
    EXPECT_TRUE(entry.SetValue(CHabitatAp::kDeleteMark, 1));
    EXPECT_FALSE(entry.SetValue(1081, 5));

    EXPECT_FALSE(entry.IsAddressEmpty());
    EXPECT_STREQ(entry.GetText(CHabitatAp::kDeviceName), "Phone");
    EXPECT_STREQ(entry.GetText(CHabitatAp::kDriverName), "Modem");
    EXPECT_STREQ(entry.GetText(CHabitatAp::kProfileName), "DUN");
    EXPECT_EQ(entry.GetText(1084), nullptr);
    EXPECT_EQ(entry.GetValue(), 1u);
    EXPECT_EQ(entry.GetProfileIndex(), 2u);

    CBdAddress address;
    EXPECT_FALSE(entry.CopyAddressTo(1081, address));
    ASSERT_TRUE(entry.CopyAddressTo(CHabitatAp::kAddress, address));
    EXPECT_STREQ(address.ToString(), entry.GetText(CHabitatAp::kAddress));
    CHabitatAp copy;
    copy.Assign(entry);
    EXPECT_STREQ(copy.GetText(CHabitatAp::kAddress), entry.GetText(CHabitatAp::kAddress));
    EXPECT_STREQ(copy.GetText(CHabitatAp::kProfileName), "DUN");
    EXPECT_EQ(copy.GetValue(), 1u);
}

TEST(BtInfo, ProfileMasks) {
    CBtInfo info;
    const std::vector<std::pair<int, DWORD>> masks = {
        {1, 0x1},  {2, 0x2},    {3, 0x4},    {4, 0x8},    {5, 0x10},   {6, 0x20},
        {7, 0x40}, {8, 0x80},   {9, 0x100},  {10, 0x200}, {11, 0x400}, {12, 0},
        {13, 0x800}, {14, 0x2000}, {15, 0x4000}, {16, 0x1000}, {0, 0}, {17, 0}, {-1, 0}};
    for (const auto& [index, mask] : masks) {
        EXPECT_EQ(info.ProfileIndexToMask(index), mask) << index;
    }
    EXPECT_STREQ(info.ProfileMaskNames(",", 0x1 | 0x2 | 0x40 | 0x1000 | 0x4000), "CIP,DUN,HEADSET,OBEX-SYNC");
    EXPECT_STREQ(info.ProfileMaskNames(", ", 0x4 | 0x100 | 0x200), "PAN, PAN,");
    EXPECT_STREQ(info.ProfileMaskNames(",", 0), "");
    EXPECT_STREQ(info.ProfileMaskNames(nullptr, 0x1), "");
}

TEST(MenuItem, KeepsItsFieldsAndCutsLongTexts) {
    CMenuItem item("Connect", 2, 1, TRUE, 9142, TRUE, FALSE);
    EXPECT_STREQ(item.m_text, "Connect");
    EXPECT_EQ(item.m_level, 2);
    EXPECT_EQ(item.m_parentLevel, 1);
    EXPECT_TRUE(item.m_default);
    EXPECT_EQ(item.m_commandId, 9142u);
    item.SetEnabled(FALSE);
    EXPECT_FALSE(item.m_enabled);
    const std::string longText(400, 'x');
    CMenuItem cut(longText.c_str(), 1, 0, FALSE, 1, TRUE, TRUE);
    EXPECT_EQ(std::strlen(cut.m_text), static_cast<size_t>(CMenuItem::kTextSize));
    CMenuItem separator(nullptr, CMenuItem::kSeparator, 0, FALSE, 0, TRUE, FALSE);
    EXPECT_STREQ(separator.m_text, "");
}

}  // namespace
