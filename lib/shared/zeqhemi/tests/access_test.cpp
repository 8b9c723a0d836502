// Who reaches a channel: a second Linux user and a third (nobody) against blocks of SYSTEM and
// of each other. Needs root to act as those users (CI runs as root); skipped otherwise.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

#include "lib/shared/zeqcsock/segment.h"
#include "lib/shared/zeqhemi/tests/peer.h"
#include "lib/shared/zeqhemi/channel_block.h"
#include "platform/base/machine.h"
#include "platform/base/machine_settings.h"
#include "platform/registry/principals.h"
#include "platform/registry/registry.h"

namespace zeq::hemi::test {
namespace access_test {

constexpr const char* kTestUser = "zeqshmtest";
constexpr const char* kPanPipe = "\\\\.\\pipe\\zeq_pan_service";

std::optional<Credentials> UserOf(const char* name) {
    const passwd* pw = ::getpwnam(name);
    return pw ? std::optional<Credentials>(Credentials{pw->pw_uid, pw->pw_gid}) : std::nullopt;
}

// Answers as the peer's callers expect: "re:" and the request.
void Echo(DWORD size, PipeServRequest* r) {
    std::memmove(r->data + 3, r->data, size);
    std::memcpy(r->data, "re:", 3);
    r->replyLength = size + 3;
}

std::string PanBlockName() { return BlockNameOfPipe(kPanPipe); }

class Access : public testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "acting as other Linux users needs root";
        }
        if (!UserOf(kTestUser)) {
            std::system("useradd --system --user-group --no-create-home --shell /usr/sbin/nologin zeqshmtest");
        }
        m_admin = UserOf(kTestUser);
        m_nobody = UserOf("nobody");
        ASSERT_TRUE(m_admin && m_nobody) << "no test user and no nobody";
        // The machine's SYSTEM is root (the owner of its registry folder) and its Administrators
        // are the test user's group.
        std::filesystem::create_directories(MachineRoot() / "registry");
        MachineSettings settings = LoadMachineSettings();
        settings.administratorsGroup = ::getgrgid(m_admin->gid)->gr_name;
        ASSERT_TRUE(SaveMachineSettings(settings));
        // Each user's key folder, as the system host makes it with the user's hive.
        const reg::MachineLayout layout(MachineRoot());
        std::filesystem::create_directories(layout.cryptUsers);
        for (const Credentials& who : {*m_admin, *m_nobody}) {
            reg::MakeUserKeyFolder(layout, reg::LinuxUserSid(who.uid));
        }
    }
    void TearDown() override {
        m_stop = true;
        if (m_server.joinable()) {
            m_server.join();
        }
    }
    // SYSTEM serves the PAN channel from a thread of this process.
    void ServePan() {
        ASSERT_TRUE(PipeServInit(kPanPipe, Echo));
        m_server = std::thread([this] {
            while (!m_stop) {
                PipeServPoll();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            PipeServExit();
        });
    }
    static int CallAs(const Credentials& who) {
        Peer client({"call", kPanPipe, "A", "10000", "1"}, who);
        return client.Wait();
    }

    std::optional<Credentials> m_admin, m_nobody;
    std::thread m_server;
    std::atomic<bool> m_stop{false};
};

// A user's block is named by a secret of that user's: another user of the same name neither
// reaches it nor finds the name taken, even where the other made the name the block once had.
TEST_F(Access, AnotherUsersBlockIsNeitherReachedNorBlocking) {
    Peer squatter({"squat", ("/" + MachineObjectPrefix() + "-b-private-block").c_str(), "4240"}, m_nobody);
    ASSERT_EQ(squatter.ReadLine(), "squatted");
    Peer owner({"mark", "private-block", "64"}, m_nobody);
    ASSERT_EQ(owner.ReadLine(), "mapped");
    EXPECT_EQ(owner.ReadLine(), "first=0");
    Peer other({"mark", "private-block", "64"}, m_admin);
    EXPECT_EQ(other.ReadLine(), "mapped");
    EXPECT_EQ(other.ReadLine(), "first=0");  // its own block, not the owner's
    Peer again({"mark", "private-block", "64"}, m_nobody);
    EXPECT_EQ(again.ReadLine(), "mapped");
    EXPECT_EQ(again.ReadLine(), "first=1");  // the owner's, while its first handle lives
}

TEST_F(Access, ThePanBlockIsForAdministratorsOnly) {
    ServePan();
    EXPECT_EQ(CallAs(*m_admin), 0);
    EXPECT_NE(CallAs(*m_nobody), 0);
}

// Nobody but SYSTEM and the Administrators can name SYSTEM's PAN block: a name someone else made
// where the block once was is not it, and SYSTEM's block is for the Administrators' group.
TEST_F(Access, SystemsPanBlockCannotBeNamedByOthers) {
    Peer squatter({"squat", ("/" + MachineObjectPrefix() + "-b-" + PanBlockName()).c_str(), "4240"}, m_nobody);
    ASSERT_EQ(squatter.ReadLine(), "squatted");
    ServePan();
    struct stat st {};
    ASSERT_EQ(::stat(("/dev/shm" + csock::SystemSegmentName('b', PanBlockName())).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    EXPECT_EQ(st.st_gid, m_admin->gid);
    EXPECT_EQ(CallAs(*m_admin), 0);
}

}  // namespace access_test
}  // namespace zeq::hemi::test
