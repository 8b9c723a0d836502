#include "platform/base/spin_backoff.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Plays chances against a backoff: each character is one chance's outcome should it spin
// ('c' caught, 'm' missed); the result marks each chance spun ('c'/'m') or left out ('.').
std::string Play(const std::string& outcomes) {
    CSpinBackoff backoff;
    std::string played;
    for (char outcome : outcomes) {
        if (!backoff.ShouldSpin()) {
            played += '.';
            continue;
        }
        backoff.Spun(outcome == 'c');
        played += outcome;
    }
    return played;
}

TEST(SpinBackoff, MissesLeaveOutTwiceAsManyChancesEachAndACatchEndsThat) {
    const struct {
        std::string outcomes;
        std::string played;
    } cases[] = {
        {"cccc", "cccc"},
        {"mmmmmmmmmmmm", "m.m...m....."},
        {"mmmccccmcc", "m.m...cm.c"},  // after a catch, a miss leaves out one chance again
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.played, Play(c.outcomes)) << c.outcomes;
    }
}

TEST(SpinBackoff, LeavesOutAtMostItsBoundAfterManyMisses) {
    CSpinBackoff backoff;
    for (int miss = 0; miss < 40; ++miss) {
        while (!backoff.ShouldSpin()) {
        }
        backoff.Spun(false);
    }
    unsigned left = 0;
    while (!backoff.ShouldSpin()) {
        ++left;
    }
    EXPECT_EQ(CSpinBackoff::kMaxSkips, left);
}

}  // namespace
