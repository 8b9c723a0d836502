/*
 * Lets a test issue commands to the stack's HCI manager and read back what their completions
 * delivered, while a second host answers over its own controller. Command posts a record and
 * RunUntil repeats Step, which runs a scheduler pass and moves traffic on both sides, until the
 * completion has appended its values to g_done. A step that moves nothing calls Idle instead of
 * spinning. StartPeer must come before anything that uses Other(), and AwaitPeer before its
 * address is read.
 */
#include "drivers/stack/tests/hm_peer_fixture.h"

#include <algorithm>
#include <cstring>

#include "drivers/stack/hci/hci_events.h"
#include "drivers/stack/hci/hci_sync.h"
#include "drivers/stack/hm/hm_command.h"
#include "drivers/stack/hm/hm_event.h"
#include "drivers/stack/msg/msg_interface.h"
#include "os/StackInterface.h"
#include "platform/base/byteorder.h"

namespace zeq::stack::test {

std::map<uint32_t, std::vector<std::vector<uint32_t>>> g_done;

BdAddr ToBdAddr(const Address& a) {
    BdAddr b{};
    std::memcpy(b.b, a.data(), 6);
    return b;
}

void HmPeerFixture::SetUp() {
    PeerTest::SetUp();
    // A skip or fatal assertion in the base only returns from the base's SetUp, so it has to be
    // checked again here.
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    g_done.clear();
    Os_InitTimers();
    Hm_SetLayers(Layers());
    ASSERT_EQ(Hm_Init(Callbacks()), 0);
    Hci_SetReceivers(Receivers());
    ASSERT_EQ(InitAndStart(), 0u);
    Bt_InitSyncWait();
    // Reached only if each assertion above held, so TearDown shuts the manager down only after a
    // complete start.
    m_hmStarted = true;
}

void HmPeerFixture::TearDown() {
    if (m_hmStarted) {
        Hm_Exit();
        Hm_SetLayers({});
        Os_ExitTimers();
    }
    // The peer stack was built on *m_host, so it goes first.
    m_stack.reset();
    m_host.reset();
    PeerTest::TearDown();
}

HmLayers HmPeerFixture::Layers() {
    HmLayers layers;
    layers.CommandProcessor = Hm_CommandProcessor;
    layers.EventProcessor = Hm_EventProcessor;
    return layers;
}

HciReceivers HmPeerFixture::Receivers() {
    return {Hci_EventDispatch, nullptr, nullptr, nullptr};
}

ULONG HmPeerFixture::StackPass() { return Bt_Schedule(); }

bool HmPeerFixture::StackQuiet() { return Hm_Settings()->Busy == HM_BUSY_NONE; }

bool HmPeerFixture::Round() {
    bool moved = Peer().Pump();
    // Serve stands left of the || so that traffic already seen by Pump cannot short-circuit it
    // away.
    moved = (m_stack && m_stack->Serve()) || moved;
    m_moved = m_moved || moved;
    return moved;
}

bool HmPeerFixture::Step() {
    m_moved = false;
    // The pass's own result is dropped: progress means traffic in some round, which m_moved
    // collects until the next step.
    Run([this] { return StackPass(); });
    Round();
    return m_moved;
}

bool HmPeerFixture::RunUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 20000; ++i) {
        if (done()) {
            return true;
        }
        if (!Step()) {
            Idle();
        }
    }
    return done();
}

void HmPeerFixture::Settle() {
    for (int i = 0; i < 20000; ++i) {
        if (Step()) {
            continue;
        }
        // Quiet counts only after a step without traffic; otherwise Idle gives pending work
        // another chance.
        if (StackQuiet() && (!m_stack || m_stack->Idle())) {
            return;
        }
        Idle();
    }
    ADD_FAILURE() << "the exchange did not come to rest";
}

void HmPeerFixture::StartPeer(std::unique_ptr<PeerHost> host) {
    m_host = std::move(host);
    m_stack = std::make_unique<PeerStack>(*m_host, PeerStack::Identity{kPeerName, kPeerClass, kPin});
    m_stack->Start();
}

void HmPeerFixture::AwaitPeer() {
    EXPECT_TRUE(RunUntil([this] { return Other().Idle(); }));
}

void HmPeerFixture::Post(std::vector<uint32_t> words, HmCompletion done, unsigned completionAt) {
    HmRecord* record = Hm_AllocRecord();
    ASSERT_NE(record, nullptr);
    std::memset(record, 0, sizeof(*record));
    std::copy(words.begin(), words.end(), record->w);
    // Written after the copy, so it replaces whatever words held at completionAt.
    if (done != nullptr) {
        record->w[completionAt] = Hm_CompletionWord(done);
    }
    ASSERT_EQ(Hm_Post(record), 0);
}

std::vector<uint32_t> HmPeerFixture::Command(const std::vector<uint32_t>& words, HmCompletion done,
                                             unsigned completionAt) {
    // Counting first keeps older results apart: with one earlier connect, before is 1 and the wait
    // ends at size 2. The completion must file under words[0], as Done does with the matching
    // code. On a timeout the caller gets 24 words of kNone, which it can still index.
    const size_t before = g_done[words[0]].size();
    Post(words, done, completionAt);
    EXPECT_TRUE(RunUntil([&] { return g_done[words[0]].size() > before; })) << "command " << words[0];
    return g_done[words[0]].size() > before ? g_done[words[0]].back() : std::vector<uint32_t>(24, kNone);
}

std::vector<uint32_t> HmPeerFixture::InitController() {
    const size_t length = sizeof(kStackName);
    void* name = Os_Alloc(length);
    std::memcpy(name, kStackName, length);
    std::vector<uint32_t> done = Command({HM_CMD_INIT_CONTROLLER, 0, 0, kStackClass, Hm_PointerWord(name)},
                                         Done<HM_CMD_INIT_CONTROLLER>);
    std::memcpy(m_localAddress.data(), Hm_GetLocalBdAddr()->b, 6);
    return done;
}

void HmPeerFixture::Discoverable() {
    Post({HM_CMD_SCAN_SETTINGS, 1, 1, kNone, kNone, kNone, kNone}, nullptr);
}

std::vector<uint32_t> HmPeerFixture::AddressWords(const Address& a) {
    // Little-endian: bytes 01 02 03 04 05 06 give 0x04030201 and 0x0605.
    return {ReadLe32(a.data()), ReadLe16(a.data() + 4)};
}

std::vector<uint32_t> HmPeerFixture::ConnectTo(const Address& device) {
    const std::vector<uint32_t> to = AddressWords(device);
    return Command({HM_CMD_CONNECT, 0, 0, to[0], to[1], 0, 0, 1}, Done<HM_CMD_CONNECT>);
}

uint32_t HmPeerFixture::Connect() {
    const std::vector<uint32_t> done = ConnectTo(Other().address);
    EXPECT_EQ(done[4], HM_CLASS_SUCCESS) << "status " << done[5];
    return done[2];
}

void HmPeerFixture::Disconnect(uint32_t handle) {
    const std::vector<uint32_t> peer = AddressWords(Other().address);
    const std::vector<uint32_t> done =
        Command({HM_CMD_DISCONNECT, 0, 0, HM_DISCONNECT_NOW, handle, peer[0], peer[1], 0, 0}, Done<HM_CMD_DISCONNECT>);
    EXPECT_EQ(done[3], HM_CLASS_SUCCESS);
    // The stack's completion does not show that the peer has handled its own disconnection event,
    // so wait for its handle to clear too.
    EXPECT_TRUE(RunUntil([this] { return !Other().handle.has_value(); }));
}

void HmPeerFixture::ExpectCleanCaptures() {
    ExpectCleanCapture();
    m_host->ExpectCleanCapture();
}

}  // namespace zeq::stack::test
