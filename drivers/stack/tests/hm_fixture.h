#pragma once
// An initialised HCI manager whose processors are recorders: what Hm_Run hands on is kept. Its
// HCI commands go through the real senders and transport to a scripted controller on the
// scripted USB device, whose answers come back through the real event dispatcher.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/stack/hm/hm_base.h"
#include "drivers/stack/tests/hci_fixture.h"
#include "drivers/stack/tests/scripted_controller.h"

struct HmSeen {
    std::vector<HmRecord> Events;
    std::vector<std::string> Names;  // the text of each HM event 6, "<none>" without one
    std::vector<HmRecord> Commands;
    std::vector<std::vector<uint8_t>> AclData;
    std::vector<HmLinkReport> Reports;
};
extern HmSeen g_hm_seen;

class HmFixture : public zeq::stack::test::HciTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs the HM step until it has nothing more to do.
    static void RunAll();
};
