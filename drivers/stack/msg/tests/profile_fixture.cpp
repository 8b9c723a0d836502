// The fixture of the profile records', SDP manager's and local records' tests.
#include "drivers/stack/msg/tests/profile_fakes.h"

namespace proftest {

void ProfileTest::SetUp() { ResetFakes(); }

void ProfileTest::TearDown() {
    ReleaseAll();
    EXPECT_EQ(OutputFaults(), 0u) << "a message did not encode, or was sent under the stack lock";
}

}  // namespace proftest
