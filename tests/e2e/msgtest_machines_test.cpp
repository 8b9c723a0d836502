// The machines' harness itself: a program that a failed test leaves running must not hold the
// test past its failure.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "drivers/stack/tests/scratch_folder.h"
#include "tests/e2e/msgtest_machines.h"

namespace zeq::e2e::test {
namespace {

// A listener without --hold ends only on a signal: when its object goes before the test stopped
// it, it is asked to stop (and so writes out what it has) instead of being waited for forever.
TEST(HeldProgramEnd, OneThatIgnoresTheEndOfItsInputIsAskedToStop) {
    stack::test::ScratchFolder folder;
    const std::filesystem::path output = folder.Path() / "holder.txt";
    {
        HeldProgram holder("/bin/sh -c 'trap \"echo asked to stop; exit 0\" TERM; echo holding; "
                           "while :; do sleep 0.2; done'",
                           output);
        ASSERT_TRUE(holder.Says("holding")) << holder.Output();
    }
    std::ifstream file(output);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "holding\nasked to stop\n");
}

}  // namespace
}  // namespace zeq::e2e::test
