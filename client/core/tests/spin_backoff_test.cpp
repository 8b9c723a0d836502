#include "client/core/SpinBackoff.h"
#include "client/core/SpinUntil.h"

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

// A spin ends with the first look that finds its condition; a look that comes only after the
// time ran out (the thread kept off its processor, here asleep) counts as a miss, or a backoff
// fed by it would go on spinning on a machine where each spin costs far more than its bound.
TEST(SpinUntil, HoldsOnlyWhatItFoundInTime) {
    EXPECT_TRUE(SpinUntil([] { return true; }, 0));
    EXPECT_FALSE(SpinUntil([] { return false; }, 0));
    EXPECT_FALSE(SpinUntil([] { return false; }, 200));
    int looks = 0;
    EXPECT_TRUE(SpinUntil([&] { return ++looks == 3; }, 60'000'000));
    EXPECT_EQ(3, looks);
    looks = 0;
    EXPECT_FALSE(SpinUntil(
                     [&] {
                         if (++looks == 1) {
                             return false;
                         }
                         Sleep(5);
                         return true;
                     },
                     1000));
}
