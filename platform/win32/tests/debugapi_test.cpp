// Debugger output and the speaker's tones reach the platform trace, and only while their tags are
// traced.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/trace.h"
#include "platform/win32/windows.h"

namespace {

class DebugOutput : public testing::Test {
protected:
    void SetUp() override {
        zeq::SetTraceSink([this](std::string_view tag, std::string_view text) {
            m_lines.push_back(std::string(tag) + "|" + std::string(text));
        });
    }
    void TearDown() override {
        zeq::SetTraceSink({});
        zeq::SetTraceFilter("");
    }
    std::vector<std::string> m_lines;
};

TEST_F(DebugOutput, AnsiTextBecomesOneUtf8TraceLine) {
    zeq::SetTraceFilter("win32.debug");
    OutputDebugStringA("Gr\xFC\xDF" "e \xA7\n");  // Windows-1252, the machine's default code page
    OutputDebugStringA("two\nlines");
    OutputDebugStringA(nullptr);
    EXPECT_EQ(m_lines, (std::vector<std::string>{"win32.debug|Grüße §", "win32.debug|two\nlines"}));
}

TEST_F(DebugOutput, NothingWhileTheTagIsOff) {
    zeq::SetTraceFilter("win32.files");
    OutputDebugStringA("unseen\n");
    EXPECT_TRUE(m_lines.empty());
}

TEST_F(DebugOutput, TonesAreTracedAndOnlyAudibleOnesTaken) {
    zeq::SetTraceFilter("win32.beep");
    EXPECT_TRUE(Beep(440, 1));
    EXPECT_FALSE(Beep(36, 1));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(Beep(32768, 1));
    EXPECT_EQ(m_lines, (std::vector<std::string>{"win32.beep|beep 440 Hz 1 ms"}));
}

}  // namespace
