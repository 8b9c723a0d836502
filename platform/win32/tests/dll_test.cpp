#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>

#include "platform/win32/windows.h"

namespace {

class Dlls : public testing::Test {
protected:
    void SetUp() override { ::setenv("ZEQ_DLL_PATH", ZEQ_TEST_DLL_DIR, 1); }
};

TEST_F(Dlls, ExportsByNameAndOrdinal) {
    HMODULE dll = LoadLibraryA("C:\\WINDOWS\\system32\\ZeqTestDll.DLL");
    ASSERT_NE(dll, nullptr);
    auto add = reinterpret_cast<int (*)(int, int)>(GetProcAddress(dll, MAKEINTRESOURCEA(1)));
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add(2, 3), 5);
    EXPECT_EQ(GetProcAddress(dll, MAKEINTRESOURCEA(5)), GetProcAddress(dll, "TestName"));
    EXPECT_EQ(GetProcAddress(dll, MAKEINTRESOURCEA(2)), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    EXPECT_EQ(GetProcAddress(dll, "TestDllMain"), nullptr);  // not in the table
    EXPECT_EQ(GetModuleHandleA("zeqtestdll.dll"), dll);
    FreeLibrary(dll);
}

// advapi32 is the core itself: its calls by name and by ordinal, without a file to open.
TEST_F(Dlls, Advapi32AnswersWithTheCoresOwnCalls) {
    HMODULE advapi = LoadLibraryA("ADVAPI32.dll");
    ASSERT_NE(advapi, nullptr);
    EXPECT_EQ(GetProcAddress(advapi, "RegisterServiceCtrlHandlerExA"),
              reinterpret_cast<FARPROC>(&RegisterServiceCtrlHandlerExA));
    EXPECT_EQ(GetProcAddress(advapi, MAKEINTRESOURCEA(1)), reinterpret_cast<FARPROC>(&AddAccessAllowedAce));
    EXPECT_EQ(GetProcAddress(advapi, "NoSuchCall"), nullptr);
    EXPECT_EQ(GetModuleHandleA("advapi32"), advapi);
    EXPECT_TRUE(FreeLibrary(advapi));
}

TEST_F(Dlls, AttachOnceDetachOnLastFree) {
    HMODULE a = LoadLibraryA("zeqtestdll");
    HMODULE b = LoadLibraryA("ZEQTESTDLL.dll");
    ASSERT_EQ(a, b);
    auto attaches = reinterpret_cast<int (*)()>(GetProcAddress(a, "TestAttachCount"));
    EXPECT_EQ(attaches(), 1);
    int detached = 0;
    reinterpret_cast<void (*)(int*)>(GetProcAddress(a, MAKEINTRESOURCEA(7)))(&detached);
    EXPECT_TRUE(FreeLibrary(a));
    EXPECT_EQ(detached, 0);
    EXPECT_TRUE(FreeLibrary(b));
    EXPECT_EQ(detached, 1);
    EXPECT_FALSE(FreeLibrary(b));
}

TEST_F(Dlls, MissingLibrary) {
    EXPECT_EQ(LoadLibraryA("nosuchdll.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST(ModuleFileName, IsTheProgramsWindowsIdentity) {
    char name[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, name, sizeof name);
    EXPECT_STREQ(name, "C:\\Program Files\\zeqbt\\win32_tests.exe");
    EXPECT_EQ(n, std::strlen(name));
    char small[8];
    EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof small), sizeof small);  // cut, no NUL
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::string(small, sizeof small), "C:\\Progr");
}

}  // namespace
