// Named blocks: zero when new, shared by name, alive while a handle is open, kept apart per
// machine, made for the Administrators when SYSTEM makes them, recovered after a holder's death.
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "lib/shared/zeqcsock/segment.h"
#include "lib/shared/zeqcsock/zeqcsock.h"
#include "platform/base/machine.h"
#include "platform/base/machine_settings.h"

namespace {

// The block of a name, mapped for a test's scope.
struct Block {
    CMMAP_HANDLE h;
    Block(const char* name, DWORD size) : h(cmmap_mapmem(name, size)) {}
    ~Block() {
        if (h) {
            cmmap_unmap(h);
        }
    }
    char* Bytes() {
        auto* p = static_cast<char*>(cmmap_lock(h));
        cmmap_unlock(h);
        return p;
    }
};

bool AllZero(const char* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (p[i] != 0) {
            return false;
        }
    }
    return true;
}

void RunChild(void (*job)(CMMAP_HANDLE), CMMAP_HANDLE h) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        job(h);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
}

TEST(Blocks, NewBlockIsZeroAndEveryHandleSharesIt) {
    Block a("shared-block", 4112);
    ASSERT_NE(a.h, nullptr);
    EXPECT_TRUE(AllZero(a.Bytes(), 4112));
    std::strcpy(a.Bytes() + 4100, "tail");
    Block b("shared-block", 4112);
    ASSERT_NE(b.h, nullptr);
    EXPECT_STREQ(b.Bytes() + 4100, "tail");
    EXPECT_NE(a.Bytes(), b.Bytes());  // two mappings of one block
}

TEST(Blocks, NamesAreTakenAsTheyAreAndRefusedWhenTheyCannotBeOne) {
    Block slash("a/b", 8);
    ASSERT_NE(slash.h, nullptr);
    slash.Bytes()[0] = 1;
    Block encodedLookAlike("a%2Fb", 8);  // its '%' is encoded too: another block
    ASSERT_NE(encodedLookAlike.h, nullptr);
    EXPECT_EQ(encodedLookAlike.Bytes()[0], 0);
    Block caseDiffers("A/B", 8);
    ASSERT_NE(caseDiffers.h, nullptr);
    EXPECT_EQ(caseDiffers.Bytes()[0], 0);

    EXPECT_EQ(cmmap_mapmem(nullptr, 8), nullptr);
    EXPECT_EQ(cmmap_mapmem("", 8), nullptr);
    EXPECT_EQ(cmmap_mapmem(std::string(300, 'x').c_str(), 8), nullptr);
}

TEST(Blocks, AnOpenBlockIsNotOpenedLarger) {
    Block small("sized", 16);
    ASSERT_NE(small.h, nullptr);
    EXPECT_EQ(cmmap_mapmem("sized", 32), nullptr);
    Block smaller("sized", 8);
    EXPECT_NE(smaller.h, nullptr);
}

TEST(Blocks, LivesWhileAHandleIsOpen) {
    auto* first = new Block("lifetime", 64);
    first->Bytes()[0] = 7;
    {
        Block second("lifetime", 64);
        delete first;  // the second handle keeps it
        EXPECT_EQ(second.Bytes()[0], 7);
    }
    Block again("lifetime", 64);  // the last handle went: a new, zero block
    EXPECT_EQ(again.Bytes()[0], 0);
}

TEST(Blocks, BlockWhoseHoldersEndedWithoutClosingStartsAfresh) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CMMAP_HANDLE h = cmmap_mapmem("left-behind", 64);
        static_cast<char*>(cmmap_lock(h))[0] = 9;
        cmmap_unlock(h);
        ::_exit(0);  // the handle is never closed
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    Block b("left-behind", 64);
    ASSERT_NE(b.h, nullptr);
    EXPECT_EQ(b.Bytes()[0], 0);
}

TEST(Blocks, AHolderThatDiedIsReportedToTheNextTakerOnce) {
    Block b("dead-holder", 64);
    ASSERT_NE(b.h, nullptr);
    b.Bytes()[0] = 5;
    RunChild([](CMMAP_HANDLE h) { cmmap_lock(h); }, b.h);  // ends holding the lock
    int ownerDied = 0;
    char* p = static_cast<char*>(cmmap_lock_recovering(b.h, &ownerDied));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(ownerDied, 1);
    EXPECT_EQ(p[0], 5);  // the bytes are the caller's to judge
    cmmap_unlock(b.h);
    ASSERT_NE(cmmap_lock_recovering(b.h, &ownerDied), nullptr);
    EXPECT_EQ(ownerDied, 0);
    cmmap_unlock(b.h);
}

TEST(Blocks, TwoMachinesNeverMeet) {
    const std::filesystem::path first = zeq::MachineRoot();
    const std::filesystem::path second = first / "second-machine";
    Block a("same-name", 8);
    a.Bytes()[0] = 1;
    zeq::SetMachineRoot(second);
    {
        Block b("same-name", 8);
        ASSERT_NE(b.h, nullptr);
        EXPECT_EQ(b.Bytes()[0], 0);
        b.Bytes()[0] = 2;
    }
    zeq::SetMachineRoot(first);
    Block c("same-name", 8);
    EXPECT_EQ(c.Bytes()[0], 1);
}

TEST(Blocks, SystemsBlockIsForTheAdministratorsGroup) {
    // This test process is its machine's SYSTEM (the machine has no registry of another owner).
    ASSERT_TRUE(zeq::csock::CallerIsSystem());
    Block b("system-block", 8);
    ASSERT_NE(b.h, nullptr);
    struct stat st {};
    ASSERT_EQ(::stat(("/dev/shm" + zeq::csock::SegmentName('b', "system-block")).c_str(), &st), 0);
    const group* admins = ::getgrnam(zeq::LoadMachineSettings().administratorsGroup.c_str());
    ASSERT_NE(admins, nullptr);
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    EXPECT_EQ(st.st_gid, admins->gr_gid);
    EXPECT_EQ(st.st_uid, ::geteuid());
}

}  // namespace
