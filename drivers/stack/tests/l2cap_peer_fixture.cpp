// The stack's L2CAP against a plain host on a second controller.
#include "drivers/stack/tests/l2cap_peer_fixture.h"

#include "drivers/stack/hci/hci_events.h"
#include "drivers/stack/l2cap/l2cap_data.h"
#include "drivers/stack/l2cap/l2cap_signal.h"
#include "drivers/stack/l2cap/l2cap_upper.h"
#include "drivers/stack/msg/msg_interface.h"
#include "os/StackLock.h"

namespace zeq::stack::test {
namespace {

uint32_t AcceptAcl(const BdAddr&, uint32_t, uint32_t) { return 0; }

}  // namespace

void L2capPeerFixture::SetUp() {
    HmPeerFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    Hci_SetAclSentNotice(L2cap_AclSent);
    HciEventTargets targets{};
    targets.L2capLower = L2cap_LowerEvent;
    Hci_SetEventTargets(targets);
    L2cap_Init(4096);
    Bt_ResetDeferredStart();
    m_l2capStarted = true;
}

void L2capPeerFixture::StopL2cap() {
    if (!m_l2capStarted) {
        return;
    }
    m_l2capStarted = false;
    L2cap_Exit();
    Hci_SetEventTargets({});
    Hci_SetAclSentNotice(nullptr);
    Bt_ResetDeferredStart();
}

void L2capPeerFixture::TearDown() {
    StopL2cap();
    HmPeerFixture::TearDown();
}

HmLayers L2capPeerFixture::Layers() {
    HmLayers layers = HmPeerFixture::Layers();
    layers.AclReceive = L2cap_AclReceive;
    layers.L2capLinkUp = L2cap_LinkUp;
    layers.L2capLinkDown = L2cap_LinkDown;
    return layers;
}

HmCallbacks L2capPeerFixture::Callbacks() { return {AcceptAcl, nullptr, nullptr, nullptr}; }

HciReceivers L2capPeerFixture::Receivers() { return {Hci_EventDispatch, Hm_AclDataIn, nullptr, nullptr}; }

bool L2capPeerFixture::StackQuiet() {
    CStackLockScope lock;
    for (L2capLink* link = L2cap_Layer().FirstInUse; link != nullptr; link = link->Next) {
        if (link->Outstanding != 0 || link->Tx.Packet != nullptr) {
            return false;
        }
    }
    return HmPeerFixture::StackQuiet() && L2cap_Layer().DataQueue.count == 0 && !L2cap_Layer().HoldsFrame;
}

}  // namespace zeq::stack::test
