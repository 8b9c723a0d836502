/*
 * Checks the driver's start-up helpers against kernel settings the tests choose: the static
 * initialiser table, the exit function table, the detected WDM flavour and the image name of a
 * requesting process. Processor count and WDM version are set first and CallStaticConstructors
 * runs afterwards, because the pinning flag and the flavour are settled during that call. The
 * initialisers and exit functions append to file-wide vectors, so a test clears its vector before
 * the run it checks.
 */
#include "os/startup.h"

#include <gtest/gtest.h>

#include <vector>

#include "os/flavour.h"
#include "os/tests/driver_fixture.h"
#include "platform/kernel/requestor.h"

namespace zeq::os::test {
namespace {

std::vector<int> g_order;
// Starts at a value that is neither 0 nor 1, so an initialiser that never ran cannot pass the
// check.
UCHAR g_pinningSeen = 0xFF;

// Copies the flag while the table is running, which shows that it was set before the first entry
// and not merely by the end.
VOID FirstInitialiser() {
    g_pinningSeen = g_processorPinning;
    g_order.push_back(1);
}
VOID SecondInitialiser() {
    g_order.push_back(2);
}

ZEQ_STATIC_INITIALISER(FirstInitialiser);
ZEQ_STATIC_INITIALISER(SecondInitialiser);

TEST(StaticConstructors, RunInTableOrderAfterTheProcessorPinningFlagIsSet) {
    for (int processors : {1, 3}) {
        SCOPED_TRACE(processors);
        ResetKernelTestSettings();
        SetProcessorCount(processors);
        // Each CallStaticConstructors call runs both initialisers again, so entries left from an
        // earlier run would break the comparison.
        g_order.clear();
        CallStaticConstructors();
        EXPECT_EQ(g_order, (std::vector<int>{1, 2}));
        EXPECT_EQ(g_pinningSeen, processors > 1 ? 1 : 0);
    }
    ResetKernelTestSettings();
}

std::vector<int> g_exits;
// Each N gives a distinct function, so the recorded numbers show which registration ran.
template <int N>
VOID ExitN() {
    g_exits.push_back(N);
}

TEST(ExitFunctions, RunLastRegisteredFirstAndHoldAtMost100) {
    RunExitFunctions();  // the table starts empty: the library's static initialisers fill it too
    g_exits.clear();
    EXPECT_EQ(RegisterExitFunction(ExitN<1>), 0);
    EXPECT_EQ(RegisterExitFunction(ExitN<2>), 0);
    // Adds 97 entries to the two above, making 99. The run then records 3, 97 zeros, 2 and 1,
    // which puts 2 at index 98.
    for (int i = 2; i < 99; ++i) {
        ASSERT_EQ(RegisterExitFunction(ExitN<0>), 0);
    }
    EXPECT_EQ(RegisterExitFunction(ExitN<3>), 0) << "the 100th";
    EXPECT_EQ(RegisterExitFunction(ExitN<4>), -1) << "the 101st";
    RunExitFunctions();
    ASSERT_EQ(g_exits.size(), 100u);
    EXPECT_EQ(g_exits.front(), 3);
    EXPECT_EQ(g_exits[98], 2);
    EXPECT_EQ(g_exits.back(), 1);

    g_exits.clear();
    RunExitFunctions();
    EXPECT_TRUE(g_exits.empty()) << "the table is empty after a run";
}

TEST(WdmFlavour, FollowsTheVersionTheSystemOffers) {
    struct Case {
        UCHAR major;
        UCHAR minor;
        LONG flavour;
        const char16_t* classPath;
        const char16_t* enumPath;
    };
    const Case cases[] = {
        {1, 0x00, 0, u"SYSTEM\\CurrentControlSet\\Services\\Class", u"Enum"},
        {1, 0x05, 1, u"SYSTEM\\CurrentControlSet\\Services\\Class", u"Enum"},
        {1, 0x10, 2, u"SYSTEM\\CurrentControlSet\\Control\\Class",
         u"SYSTEM\\CurrentControlSet\\Enum"},
        {1, 0x20, 3, u"SYSTEM\\CurrentControlSet\\Control\\Class",
         u"SYSTEM\\CurrentControlSet\\Enum"},
        {1, 0x30, 3, u"SYSTEM\\CurrentControlSet\\Control\\Class",
         u"SYSTEM\\CurrentControlSet\\Enum"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.minor));
        SetWdmVersion(c.major, c.minor);
        CallStaticConstructors();  // a new load detects again
        EXPECT_EQ(GetWdmFlavour(), c.flavour);
        UCHAR major = 0;
        UCHAR minor = 0;
        GetWdmVersion(&major, &minor);
        EXPECT_EQ(major, c.major);
        EXPECT_EQ(minor, c.minor);
        EXPECT_EQ(IsWin9xWdm() != FALSE, c.flavour < 2);
        EXPECT_EQ(IsWdmFlavour3() != FALSE, c.flavour == 3);
        EXPECT_EQ(std::u16string(ClassRegistryPath()), c.classPath);
        EXPECT_EQ(std::u16string(EnumRegistryPath()), c.enumPath);
    }
    // Version 1.10 alone would give flavour 2, but without another CallStaticConstructors the 3
    // from the last case stays.
    SetWdmVersion(1, 0x10);
    EXPECT_EQ(GetWdmFlavour(), 3) << "detected once per load";
    ResetKernelTestSettings();
}

// The image path of the process a request came from, as a pool copy the caller frees; nothing for
// the system process, a want other than 1, a raised IRQL or a 9x flavour.
TEST_F(DriverTest, ProcessImageNameOfTheRequestingProcess) {
    EXPECT_EQ(GetProcessImageName(1), nullptr) << "the system process has no image path";

    const ProcessIdentity identity{4242, "C:\\Program Files\\zeqbt\\netagent.exe", 1000, 1000};
    PEPROCESS process = CreateProcessObject(identity);
    ASSERT_NE(process, nullptr);
    {
        // The attachment makes the new process the requesting one until the scope ends, before its
        // reference is dropped.
        ProcessAttachment attach(process);
        PCHAR name = GetProcessImageName(1);
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(name, identity.imagePath);
        MemFree(name);

        EXPECT_EQ(GetProcessImageName(0), nullptr);
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        EXPECT_EQ(GetProcessImageName(1), nullptr);
        KeLowerIrql(old);
        SetWdmVersion(1, 0x05);
        // Detects flavour 1 while the process is still attached, so the flavour alone accounts for
        // the null result.
        CallStaticConstructors();
        EXPECT_EQ(GetProcessImageName(1), nullptr);
    }
    ObDereferenceObject(process);
    ResetKernelTestSettings();
}

}  // namespace
}  // namespace zeq::os::test
