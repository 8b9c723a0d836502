// The frontend's command line, its push-job store and its machine-wide defaults.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "obex/frontend/FrontendApp.h"
#include "obex/frontend/FtpDoc.h"
#include "obex/frontend/tests/scripted_service.h"
#include "platform/base/clock.h"

namespace {

CObexCommandLineInfo Parse(const std::vector<std::string>& args) {
    CObexCommandLineInfo info;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool flag = a[0] == '-' || a[0] == '/';
        info.ParseParam(flag ? a.c_str() + 1 : a.c_str(), flag, i + 1 == args.size());
    }
    return info;
}

TEST(CommandLine, FlagsAndPushJobs) {
    struct Case {
        std::vector<std::string> args;
        bool push, ftp, visible, close;
        std::string address, files;
    };
    const Case cases[] = {
        {{"-pushjob", "00:11:22:33:44:55", "a.txt", "b.txt"}, false, false, false, false, "00:11:22:33:44:55",
         "a.txt\nb.txt"},
        {{"-pushjob", "00:11:22:33:44:55", "-visible", "a.txt"}, false, false, true, false, "", ""},
        {{"/PushClient", "-FTPCLIENT"}, true, true, false, false, "", ""},
        {{"-closeclient"}, false, false, false, true, "", ""},
        {{"-pushjob", "01:02:03:04:05:06", "C:\\b c.jpg", "-pushclient"}, true, false, false, false,
         "01:02:03:04:05:06", "C:\\b c.jpg"},
        {{"-pushjob", "x", "1", "-pushjob"}, false, false, false, false, "", ""},  // a new job clears the last
    };
    for (const Case& c : cases) {
        const CObexCommandLineInfo info = Parse(c.args);
        EXPECT_EQ(info.m_pushClient, c.push) << c.args[0];
        EXPECT_EQ(info.m_ftpClient, c.ftp);
        EXPECT_EQ(info.m_visible, c.visible);
        EXPECT_EQ(info.m_closeClient, c.close);
        EXPECT_EQ(info.m_address, c.address);
        EXPECT_EQ(info.m_files, c.files);
    }
    EXPECT_EQ(Parse({"report.doc"}).m_strFileName, "report.doc");  // a plain parameter is the framework's
}

TEST(PushJobs, TwoStoredInOneMillisecondGetTwoNumbers) {
    zeq::ScopedVirtualClock clock;
    CObexBtAddress address;
    ASSERT_TRUE(address.Parse("0A:0B:0C:0D:0E:0F"));
    const DWORD first = PushJobStore(address, "a");
    const DWORD second = PushJobStore(address, "b");
    ASSERT_NE(first, 0u);
    EXPECT_EQ(second, first - 1);
    CObexBtAddress back;
    std::string files;
    ASSERT_TRUE(PushJobLoad(second, back, files));
    EXPECT_EQ(files, "b");
    EXPECT_TRUE(back.IsEqual(address));
    EXPECT_TRUE(PushJobDelete(first));
    EXPECT_FALSE(PushJobDelete(first));
    EXPECT_TRUE(PushJobDelete(second));
}

TEST(PushJobs, AJobThatDoesNotReadBackIsRefused) {
    CObexBtAddress address;
    const DWORD job = PushJobStore(address, "a.txt");
    ASSERT_NE(job, 0u);
    HKEY section = TheApp()->GetSectionKey("PushClient");
    HKEY key = nullptr;
    ASSERT_EQ(::RegOpenKeyExA(section, ("Job" + std::to_string(job)).c_str(), 0, KEY_WRITE, &key), ERROR_SUCCESS);
    CObexBtAddress back;
    std::string files;
    EXPECT_TRUE(PushJobLoad(job, back, files));  // an empty address is the null one
    ::RegSetValueExA(key, "BtAddress", 0, REG_SZ, reinterpret_cast<const BYTE*>("zz"), 3);
    EXPECT_FALSE(PushJobLoad(job, back, files));
    const DWORD number = 7;
    ::RegSetValueExA(key, "BtAddress", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4);
    EXPECT_FALSE(PushJobLoad(job, back, files));
    ::RegCloseKey(key);
    ::RegCloseKey(section);
    PushJobDelete(job);
    EXPECT_FALSE(PushJobLoad(job, back, files));
}

TEST(LocalFolder, TheMachineDefaultRemovesTheUsersOwn) {
    TheApp()->WriteProfileString("FtpClient", "LocalDir", nullptr);  // the user's own, as an earlier test left it
    HKEY machine = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(::RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Zeq\\Zeq BT OBEX\\FtpClient", 0, nullptr, 0,
                                KEY_WRITE, nullptr, &machine, &disposition),
              ERROR_SUCCESS);
    ::RegSetValueExA(machine, "LocalDir", 0, REG_SZ, reinterpret_cast<const BYTE*>("C:\\Shared"), 10);
    ::RegCloseKey(machine);
    obexfe::test::OpenDoc<CZeqObexFrontendFtpDoc> doc;
    EXPECT_EQ(doc->GetFtpLocalDir(), "C:\\Shared");
    doc->SetFtpLocalDir("C:\\Mine");
    EXPECT_EQ(doc->GetFtpLocalDir(), "C:\\Mine");
    doc->SetFtpLocalDir("C:\\Shared");
    EXPECT_EQ(TheApp()->GetProfileString("FtpClient", "LocalDir", "(none)"), "(none)");
    EXPECT_EQ(doc->GetFtpLocalDir(), "C:\\Shared");
    ::RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Zeq\\Zeq BT OBEX\\FtpClient");
}

}  // namespace
