#pragma once
// The fixture of the profile records', SDP manager's and local records' tests.
#include <gtest/gtest.h>

#include "drivers/stack/msg/tests/profile_core_fakes.h"

namespace proftest {

class ProfileTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

}  // namespace proftest
