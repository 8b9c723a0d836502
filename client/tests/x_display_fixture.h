/*
 * Starts a private X server for each test and connects the window layer to it, so that windows
 * made by the test appear there. Run and Shape then start the X tools against that same server,
 * which makes them usable only after SetUp has succeeded. A derived fixture that replaces TearDown
 * must release its own windows first and then call this one.
 */
#pragma once
// An X server (Xvfb) for a client test, connected as the display; skipped where the X tools
// are missing.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/display.h"
#include "platform/ui/tests/xvfb_display.h"

namespace zeq::client::test {

using zeq::ui::test::ChildRun;
using zeq::ui::test::FindProgram;
using zeq::ui::test::RunWithDisplay;
using zeq::ui::test::Xvfb;

class OnX : public testing::Test {
protected:
    void SetUp() override {
        if (FindProgram("Xvfb").empty() || FindProgram("xdotool").empty() ||
            FindProgram("xwininfo").empty()) {
            GTEST_SKIP() << "Xvfb, xdotool or xwininfo is missing (scripts/install-deps installs "
                            "xvfb, xdotool and x11-utils)";
        }
        m_server = std::make_unique<Xvfb>();
        ASSERT_FALSE(m_server->Name().empty()) << "Xvfb did not start";
        std::string error;
        ASSERT_TRUE(zeq::ui::ConnectDisplay(m_server->Name(), &error)) << error;
    }
    void TearDown() override {
        // Messages still queued are removed, so that none reaches the next test in this process.
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        }
        // The connection is closed while the server still runs; only then is the server stopped.
        zeq::ui::DisconnectDisplay();
        m_server.reset();
    }
    ChildRun Run(const std::vector<std::string>& argv) {
        return RunWithDisplay(m_server->Name(), argv);
    }
    std::string Shape(HWND window) {
        return Run({"xwininfo", "-shape", "-id", std::to_string(zeq::ui::DisplayWindowOf(window))})
            .output;
    }

    std::unique_ptr<Xvfb> m_server;
};

}  // namespace zeq::client::test
