#pragma once
// The stack's HM and L2CAP against a plain host on a second controller (hm_peer_fixture.h): L2CAP
// started on the stack's HCI events and ACL data, links accepted. A protocol layer's peer test
// starts its layer over it.
#include "drivers/stack/tests/hm_peer_fixture.h"

namespace zeq::stack::test {

class L2capPeerFixture : public HmPeerFixture {
protected:
    // Both devices' fixture, then L2CAP; nothing more when that was skipped or failed.
    void SetUp() override;
    // L2CAP ended (once), then both devices.
    void TearDown() override;
    // Ends L2CAP if it was started; for a test that frees what L2CAP held afterwards.
    void StopL2cap();
    bool L2capStarted() const { return m_l2capStarted; }

    HmLayers Layers() override;
    HmCallbacks Callbacks() override;
    HciReceivers Receivers() override;
    // L2CAP has no packet in the controller and no frame waiting.
    bool StackQuiet() override;

private:
    bool m_l2capStarted = false;
};

}  // namespace zeq::stack::test
