// Application groups on the virtual clock: where members land in the table, a full table, and the
// passes of ApplGroupTerminate 900 ms apart.
#include <future>
#include <string>

#include "lib/shared/zeqcsock/tests/test_wait.h"
#include "lib/shared/zeqhemi/tests/peer.h"
#include "lib/shared/zeqhemi/zeqhemi.h"
#include "platform/base/clock.h"

namespace zeq::hemi::test {
namespace {

struct GroupPair {
    uint32_t processId, value;
};

// The group's table as the test sees it.
class TableView {
public:
    explicit TableView(const char* group) : m_h(cmmap_mapmem(group, 4096)) {}
    ~TableView() { cmmap_unmap(m_h); }
    GroupPair Pair(int i) const {
        const GroupPair p = static_cast<const GroupPair*>(cmmap_lock(m_h))[i];
        cmmap_unlock(m_h);
        return p;
    }

private:
    CMMAP_HANDLE m_h;
};

TEST(ApplGroups, MembersFillTheTableFromItsEnd) {
    TableView table("fill");
    EXPECT_EQ(ApplGroupSet("fill", 1000, 1), 1);
    EXPECT_EQ(table.Pair(511).processId, 1000u);
    EXPECT_EQ(ApplGroupSet("fill", 1000, 7), 1);  // the same member: the same pair, a new value
    EXPECT_EQ(table.Pair(511).value, 7u);
    EXPECT_EQ(table.Pair(510).processId, 0u);
    for (DWORD pid = 1001; pid < 1512; ++pid) {
        ASSERT_EQ(ApplGroupSet("fill", pid, 0), 1);
    }
    EXPECT_EQ(table.Pair(0).processId, 1511u);
    EXPECT_EQ(ApplGroupSet("fill", 2000, 0), 0);  // 512 members: full
    ApplGroupDelete("fill", 1200);
    EXPECT_EQ(ApplGroupSet("fill", 2000, 0), 1);  // into the pair that came free
}

class GroupTermination : public testing::Test {
protected:
    // ApplGroupTerminate on a thread; turn() runs in each of its 900 ms pauses.
    template <class Turn>
    int Terminate(const char* group, Turn turn) {
        auto done = std::async(std::launch::async, [group] { return ApplGroupTerminate(group); });
        auto ready = [&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
        for (;;) {
            EXPECT_TRUE(csock::test::WaitUntil([&] { return ready() || m_clock->PendingTimers() > 0; }));
            if (ready()) {
                return done.get();
            }
            turn();
            ++m_pauses;
            m_clock->AdvanceMs(900);
        }
    }

    ScopedVirtualClock m_clock;
    int m_pauses = 0;
};

TEST_F(GroupTermination, AGroupWhoseMembersAllLeftEndsAfterOnePass) {
    ApplGroupSet("left", 4242, 1);
    ApplGroupDelete("left", 4242);
    EXPECT_EQ(Terminate("left", [] {}), 0);
    EXPECT_EQ(m_pauses, 0);
}

TEST_F(GroupTermination, AWatchingMemberThatStaysGetsFiveRequestsThenIsTerminated) {
    Peer member({"map", "stays", "4096"});  // maps the table, never looks at its requests
    ASSERT_EQ(member.ReadLine(), "mapped");
    ASSERT_EQ(ApplGroupSet("stays", static_cast<DWORD>(member.Pid()), 1), 1);
    CSEM_HANDLE requests = csem_alloc(0, 1, ("ZEQAPPLGROUPTERM" + std::to_string(member.Pid())).c_str());
    int received = 0;
    EXPECT_EQ(Terminate("stays", [&] { received += csem_p_nowait(requests) == 0; }), 0);
    EXPECT_EQ(received, 5);
    EXPECT_EQ(m_pauses, 6);  // five requests, then the pass that terminates
    EXPECT_EQ(member.Wait(), 128 + SIGKILL);
    EXPECT_EQ(TableView("stays").Pair(511).processId, 0u);
    csem_free(requests);
}

}  // namespace
}  // namespace zeq::hemi::test
