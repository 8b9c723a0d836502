#pragma once
// The fixture of the tests that run the stack driver in this process on vradio's adapters, on the
// real clock: a machine root of the test's own, the trace of the tags given kept for the test to
// search (each line stamped with the monotonic clock, so two processes' traces line up), and
// polling with a bound.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "platform/base/machine.h"
#include "platform/base/trace.h"
#include "platform/base/tests/machine_folder.h"

namespace zeq::stack::test {

class StackMachineTest : public ::testing::Test {
protected:
    explicit StackMachineTest(const char* traceTags) {
        char folder[] = "/tmp/zeq-stackmachine-XXXXXX";
        EXPECT_NE(mkdtemp(folder), nullptr);
        m_root = folder;
        SetMachineRoot(m_root);
        SetTraceFilter(traceTags);
        SetTraceSink([this](std::string_view tag, std::string_view text) {
            const std::string stamp = Stamp();
            std::lock_guard<std::mutex> hold(m_traceLock);
            m_trace.append(stamp).append(tag).append(": ").append(text).append("\n");
        });
    }
    ~StackMachineTest() override {
        SetTraceSink({});
        SetTraceFilter("");
        zeq::test::RemoveMachineFolder(m_root);
    }

    std::string Socket() const { return (m_root / "vradio.sock").string(); }
    std::string Trace() {
        std::lock_guard<std::mutex> hold(m_traceLock);
        return m_trace;
    }
    bool Traced(const std::string& text) { return Trace().find(text) != std::string::npos; }

    // Tries the condition (once per try: it may act) for up to the seconds given.
    template <class Condition>
    static bool Eventually(Condition condition, int seconds = 5) {
        for (int i = 0; i < seconds * 100; ++i) {
            if (condition()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    std::filesystem::path m_root;

private:
    // The monotonic clock's seconds with milliseconds: one time line for every process of a test.
    static std::string Stamp() {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
        char text[32];
        snprintf(text, sizeof text, "%lld.%03lld ", static_cast<long long>(ms / 1000),
                 static_cast<long long>(ms % 1000));
        return text;
    }

    std::mutex m_traceLock;
    std::string m_trace;
};

}  // namespace zeq::stack::test
