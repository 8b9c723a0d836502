#pragma once
// An initialised HCI manager whose processors are recorders: what Hm_Run hands on is kept.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/stack/hm_base.h"
#include "drivers/stack/tests/stack_fixture.h"

struct HmSeen {
    std::vector<HmRecord> Events;
    std::vector<std::string> Names;  // the text of each HM event 6, "<none>" without one
    std::vector<HmRecord> Commands;
    std::vector<std::vector<uint8_t>> AclData;
    std::vector<HmLinkReport> Reports;
};
extern HmSeen g_hm_seen;

class HmFixture : public zeq::stack::test::StackTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs the HM step until it has nothing more to do.
    static void RunAll();
};
