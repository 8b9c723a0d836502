/*
 * Brings up the HCI manager on the scripted transport and records what its processors are given.
 * Commands reach the scripted controller through the USB object, and its events go through the
 * real dispatcher into the manager, whose work RunAll then carries out until none is left.
 * TearDown undoes this in reverse, with the manager leaving before the timers and the transport.
 */
#include "drivers/stack/tests/hm_fixture.h"

#include "drivers/stack/hm/devdb.h"
#include "drivers/stack/hci/hci_events.h"
#include "drivers/stack/hci/hci_sync.h"

HmSeen g_hm_seen;

namespace {

void RecordEvent(HmRecord* event) {
    g_hm_seen.Events.push_back(*event);
    if (event->w[HM_W_CODE] == HM_EV_REMOTE_NAME) {
        // The first byte counts itself as well as the text: a 5 is followed by 4 characters.
        const auto* name = static_cast<const uint8_t*>(Hm_WordPointer(event->w[5]));
        g_hm_seen.Names.push_back(name == nullptr ? "<none>"
                                                  : std::string(reinterpret_cast<const char*>(name + 1),
                                                                name[0] - 1u));
    }
}

void RecordCommand(HmRecord* command) {
    g_hm_seen.Commands.push_back(*command);
}

void RecordAcl(uint32_t, uint32_t, uint32_t, const uint8_t* data, uint32_t length) {
    g_hm_seen.AclData.emplace_back(data, data + length);
}

void DispatchEvent(const UCHAR* event, ULONG length) {
    Hci_EventDispatch(event, length);
}

void RecordReport(HmConnection*, const HmLinkReport& report, uint32_t) {
    g_hm_seen.Reports.push_back(report);
}

}  // namespace

void HmFixture::SetUp() {
    HciTest::SetUp();
    ASSERT_EQ(InitAndStart(), 0u) << "not in loader mode";
    // Replaces the base fixture's recorders, so Seen stays empty in these tests.
    Hci_SetReceivers({DispatchEvent, nullptr, nullptr, nullptr});
    Bt_InitSyncWait();
    g_controller.Clear();
    g_controller.Attach(Usb());
    Os_InitTimers();
    g_hm_seen = {};
    // The recorders are in place before Hm_Init, so nothing it hands on is missed.
    Hm_SetLayers({.CommandProcessor = RecordCommand,
                  .EventProcessor = RecordEvent,
                  .AclReceive = RecordAcl,
                  .BasebandStatus = RecordReport});
    ASSERT_EQ(Hm_Init({}), 0);
}

void HmFixture::TearDown() {
    Hm_Exit();
    Hm_SetLayers({});
    EXPECT_EQ(DevDb_Clear(), 0u) << "Hm_Exit empties the device database";
    Os_ExitTimers();
    Usb().onCommand = nullptr;
    HciTest::TearDown();
}

void HmFixture::RunAll() {
    while (Hm_Run() != 0) {
    }
}
