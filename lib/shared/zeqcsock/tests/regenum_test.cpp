// regenumvalues through the machine's system host: every value of a HKEY_LOCAL_MACHINE key, in
// order, with its type and data.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/shared/zeqcsock/tests/test_wait.h"
#include "lib/shared/zeqcsock/zeqcsock.h"
#include "platform/base/machine.h"

namespace {

// The machine's system host for one test.
class SystemHost {
public:
    SystemHost() {
        const std::string root = zeq::MachineRoot().string();
        std::vector<std::string> args = {SYSHOST_PATH, "--foreground", "--root", root};
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        m_ok = ::posix_spawn(&m_pid, SYSHOST_PATH, nullptr, nullptr, argv.data(), environ) == 0 &&
               zeq::csock::test::WaitUntil([&] { return std::filesystem::exists(zeq::MachineRoot() / "run" / "syshost.sock"); });
    }
    ~SystemHost() {
        if (m_pid <= 0) {
            return;  // never started: kill() of 0 or -1 would reach other processes
        }
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
    bool Running() const { return m_ok; }

private:
    pid_t m_pid = -1;
    bool m_ok = false;
};

struct Value {
    std::string name;
    DWORD type;
    std::vector<BYTE> data;
};

void Collect(const char* name, DWORD type, const BYTE* data, DWORD size, void* context) {
    static_cast<std::vector<Value>*>(context)->push_back({name, type, std::vector<BYTE>(data, data + size)});
}

TEST(RegEnumValues, EveryValueOfTheKeyInOrder) {
    SystemHost host;
    ASSERT_TRUE(host.Running());
    const char* path = "Software\\Zeq\\PAN\\CurrentVersion\\Debug\\Kestrix";
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const char yes[] = "Yes";
    const DWORD one = 1;
    const std::string longName(200, 'n');
    RegSetValueExA(key, "Info", 0, REG_SZ, reinterpret_cast<const BYTE*>(yes), sizeof yes);
    RegSetValueExA(key, "Beep", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
    RegSetValueExA(key, longName.c_str(), 0, REG_BINARY, reinterpret_cast<const BYTE*>(yes), 2);
    RegCloseKey(key);

    std::vector<Value> values;
    EXPECT_EQ(regenumvalues(path, Collect, &values), 3);
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[0].name, "Info");
    EXPECT_EQ(values[0].type, REG_SZ);
    EXPECT_EQ(values[0].data, std::vector<BYTE>(yes, yes + sizeof yes));
    EXPECT_EQ(values[1].name, "Beep");
    EXPECT_EQ(values[1].type, REG_DWORD);
    EXPECT_EQ(values[1].data, std::vector<BYTE>({1, 0, 0, 0}));
    EXPECT_EQ(values[2].name, longName);
    EXPECT_EQ(values[2].data.size(), 2u);

    values.clear();
    EXPECT_EQ(regenumvalues("Software\\Zeq\\Missing", Collect, &values), -1);
    EXPECT_TRUE(values.empty());
}

}  // namespace
