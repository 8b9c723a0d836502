#pragma once
// The OBEX service tests' machine: one running system host per test program, and the events of
// the machine's application log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/tests/piped_process.h"
#include "platform/kernel/eventlog.h"
#include "platform/syshost/tests/host_process.h"

namespace obexservice::test {

class ServiceMachineTest : public testing::Test {
protected:
    static void SetUpTestSuite() { s_machine.Start("obexsvc-" + std::string(testing::UnitTest::GetInstance()->current_test_suite()->name())); }
    static void TearDownTestSuite() { s_machine.Stop(); }
    void SetUp() override { ASSERT_TRUE(s_machine.Running()); }

    static inline zeq::syshost::test::SuiteHost s_machine;
};

// Waits until the application log holds at least `count` events of the source; those events.
inline bool WaitForEvents(const std::u16string& source, size_t count, std::vector<zeq::eventlog::EventRecord>& out) {
    return zeq::syshost::test::WaitFor([&] {
        std::vector<zeq::eventlog::EventRecord> all;
        zeq::eventlog::ReadEvents(zeq::eventlog::ApplicationLogPath(), all);
        out.clear();
        for (auto& record : all) {
            if (record.source == source) {
                out.push_back(std::move(record));
            }
        }
        return out.size() >= count;
    });
}

// The next line of a zeqobexclient that is not a report of its own sending: a message of the
// service, "connected", "disconnected"; "(nothing)" when none came within 30 s.
inline std::string NextNote(zeq::test::PipedProcess& client) {
    for (;;) {
        const auto line = client.Line(30000);
        if (!line) {
            return "(nothing)";
        }
        if (!line->starts_with("sent ") && !line->starts_with("confirmed ")) {
            return *line;
        }
    }
}

}  // namespace obexservice::test
