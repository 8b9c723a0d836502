// The HCI manager end to end against real controllers: the stack's adapter and a second one in
// the same air (or two controllers of the third-party emulator btvirt), the second driven by a
// small host stack of the test (peer_stack.h). Controller initialisation, inquiry with name and
// class of device and its cancel, outgoing connections with PIN pairing (from the device
// database or the application) and with the stored link key, the link set-up's steps, an
// incoming connection accepted through the connection-request callback, SCO on an ACL link,
// the commands on a live link, and connections and set-ups that fail at the other end. Both
// sides' captures must read clean in tshark.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "drivers/stack/hm/devdb.h"
#include "drivers/stack/hci/hci_events.h"
#include "drivers/stack/hm/hm_command.h"
#include "drivers/stack/hm/hm_event.h"
#include "drivers/stack/hm/hm_setup.h"
#include "drivers/stack/msg/msg_interface.h"
#include "drivers/stack/tests/hm_peer_fixture.h"
#include "platform/base/byteorder.h"
#include "sim/radio/air.h"

namespace zeq::stack::test {
namespace {

// A set-up that asks for every step: multi-slot packets, the remote name, authentication,
// encryption, the slave role (role switches allowed, sniff allowed) and a link-key change.
constexpr uint32_t kFullSetup = HM_REQ_MULTI_SLOT | HM_REQ_NAME | HM_REQ_AUTHENTICATE |
                                HM_REQ_ENCRYPT | HM_REQ_POLICY_ROLE_SWITCH | HM_REQ_SWITCH_ROLE |
                                HM_REQ_ROLE_SLAVE | HM_REQ_CHANGE_KEY | HM_REQ_POLICY_SNIFF;
// btvirt refuses Change Connection Packet Type, Switch Role and Change Connection Link Key as
// unknown commands: with these bits the set-up goes on past those steps.
constexpr uint32_t kBtvirtTolerated =
    HM_REQ_DATA_TYPES_TOLERATED | HM_REQ_ROLE_TOLERATED | HM_REQ_CHANGE_KEY_TOLERATED;

// ---- The stack's side

// What the HCI manager's callbacks gave.
std::vector<std::string> g_names;  // the names of commands 259 and 266
struct AclRequestSeen {
    BdAddr address;
    uint32_t classOfDevice;
    uint32_t linkType;
};
std::vector<AclRequestSeen> g_aclRequests;
// Codes of the HCI events the stack received: on the stack thread, and on the test thread for
// the command events that the transport hands on at once.
std::mutex g_eventsLock;
std::vector<uint8_t> g_events;

// Command 259's name lives only during the call.
void NameDone(const uint32_t* values, uint32_t count) {
    const auto* name = static_cast<const uint8_t*>(Hm_WordPointer(values[2]));
    g_names.push_back(
        name == nullptr ? "" : std::string(reinterpret_cast<const char*>(name + 1), name[0] - 1u));
    Done<HM_CMD_REMOTE_NAME>(values, count);
}

// Command 266's name belongs to its completion.
void LocalNameDone(const uint32_t* values, uint32_t count) {
    const auto* name = static_cast<const char*>(Hm_WordPointer(values[0]));
    g_names.push_back(name == nullptr ? "" : name);
    Hm_FreeOwned(values[0]);
    Done<HM_CMD_LOCAL_NAME>(values, count);
}

// What L2CAP was told: +handle when an ACL link came up, -handle when it went down.
std::vector<int64_t> g_l2capLinks;
void L2capLinkUp(uint32_t status, uint32_t handle, const BdAddr&, uint32_t) {
    EXPECT_EQ(status, 0u);
    g_l2capLinks.push_back(handle);
}
void L2capLinkDown(uint32_t handle, uint32_t) {
    g_l2capLinks.push_back(-int64_t{handle});
}

// The application's "Request PIN" indications: the device and its id.
std::vector<std::pair<BdAddr, uint32_t>> g_pinAsked;
void RequestPin(const BdAddr& address, uint32_t deviceId) {
    g_pinAsked.emplace_back(address, deviceId);
}

uint32_t AcceptAcl(const BdAddr& address, uint32_t classOfDevice, uint32_t linkType) {
    g_aclRequests.push_back({address, classOfDevice, linkType});
    return 0;
}

void ReceiveEvent(const UCHAR* event, ULONG length) {
    {
        std::lock_guard lock(g_eventsLock);
        g_events.push_back(event[0]);
    }
    Hci_EventDispatch(event, length);
}

class HmPeerTest : public HmPeerFixture {
protected:
    void SetUp() override {
        g_names.clear();
        g_aclRequests.clear();
        g_events.clear();
        g_l2capLinks.clear();
        g_pinAsked.clear();
        HmPeerFixture::SetUp();
    }
    HmLayers Layers() override {
        HmLayers layers = HmPeerFixture::Layers();
        layers.L2capLinkUp = L2capLinkUp;
        layers.L2capLinkDown = L2capLinkDown;
        layers.RequestPin = RequestPin;
        return layers;
    }
    HmCallbacks Callbacks() override { return {AcceptAcl, nullptr, nullptr, nullptr}; }
    HciReceivers Receivers() override { return {ReceiveEvent, nullptr, nullptr, nullptr}; }

    // Inquiry until the other device answered, then its name: what the completions gave.
    void ExpectInquiryFindsPeer() {
        const std::vector<uint32_t> peer = AddressWords(Other().address);
        Post({HM_CMD_INQUIRY, 0, 0, 8, 1}, Done<HM_CMD_INQUIRY>);
        // Each response, then the end with a null address.
        ASSERT_TRUE(RunUntil([] {
            const auto& done = g_done[HM_CMD_INQUIRY];
            return !done.empty() && done.back()[0] == 0 && done.back()[1] == 0;
        }));
        const auto& results = g_done[HM_CMD_INQUIRY];
        ASSERT_GE(results.size(), 2u);
        EXPECT_EQ(results.back()[5], HM_CLASS_SUCCESS);
        const std::vector<uint32_t>* found = nullptr;
        for (const auto& r : results)
            if (r[0] == peer[0] && r[1] == peer[1])
                found = &r;
        ASSERT_NE(found, nullptr) << "the other device did not answer the inquiry";
        EXPECT_EQ((*found)[2], kPeerClass);
        EXPECT_EQ((*found)[5], HM_CLASS_SUCCESS);
        EXPECT_EQ(DevDb_GetClassOfDevice(ToBdAddr(Other().address)), kPeerClass);

        const std::vector<uint32_t> name = Command(
            {HM_CMD_REMOTE_NAME, 0, 0, peer[0], peer[1], (*found)[3], (*found)[4]}, NameDone);
        EXPECT_EQ(name[3], HM_CLASS_SUCCESS);
        ASSERT_FALSE(g_names.empty());
        EXPECT_EQ(g_names.back(), kPeerName);
        const uint8_t* stored = DevDb_GetName(ToBdAddr(Other().address));
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(stored + 1)), kPeerName);
    }

    // Command 258 ends a running inquiry (it runs past the busy state); a later inquiry finds
    // the other device as before.
    void CancelARunningInquiry() {
        InitController();
        AwaitPeer();
        Post({HM_CMD_INQUIRY, 0, 0, 0x30, 0}, Done<HM_CMD_INQUIRY>);  // 61 s, any number of devices
        ASSERT_TRUE(RunUntil([] { return Hm_Settings()->Busy == HM_BUSY_INQUIRY; }));
        const std::vector<uint32_t> cancel =
            Command({HM_CMD_INQUIRY_CANCEL}, Done<HM_CMD_INQUIRY_CANCEL>);
        EXPECT_EQ(cancel[0], HM_CLASS_CANCELLED);
        EXPECT_EQ(cancel[1], 0u) << "status";
        ASSERT_FALSE(g_done[HM_CMD_INQUIRY].empty());
        EXPECT_EQ(g_done[HM_CMD_INQUIRY].back()[5], HM_CLASS_CANCELLED);
        Settle();
        EXPECT_EQ(g_done[HM_CMD_INQUIRY].back()[5], HM_CLASS_CANCELLED) << "nothing after the end";
        EXPECT_EQ(Hm_CurrentCommand()->w[HM_W_CODE], 0u);
        g_done[HM_CMD_INQUIRY].clear();
        ExpectInquiryFindsPeer();
        ExpectCleanCaptures();
    }

    // Command 2 on the link with these requirements; its values.
    std::vector<uint32_t> SetUpLink(uint32_t handle, uint32_t requirements) {
        const std::vector<uint32_t> peer = AddressWords(Other().address);
        return Command(
            {HM_CMD_LINK_SETUP, 0, 0, 0, 0, 0, requirements, handle, peer[0], peer[1], kNone, 0},
            Done<HM_CMD_LINK_SETUP>);
    }
    // The stack's device database holds the link key the other host was given for the stack.
    void ExpectSameKeyOnBothSides() {
        const auto key = Other().keys.find(m_localAddress);
        ASSERT_NE(key, Other().keys.end()) << "the other host got no link key";
        uint32_t type = 0;
        const uint8_t* stored = DevDb_GetLinkKey(ToBdAddr(Other().address), &type);
        ASSERT_NE(stored, nullptr) << "no link key in the device database";
        EXPECT_EQ(Bytes(stored, stored + DEVDB_KEY_SIZE), key->second);
    }
    // The PIN the stack pairs with a device (the local device's own: for links the remote device
    // created).
    void StorePin(const Address& device, uint32_t mode = DEVDB_PIN_FIXED) {
        const uint8_t address[] = {6,         device[0], device[1], device[2],
                                   device[3], device[4], device[5]};
        uint8_t pin[1 + sizeof(kPin) - 1] = {sizeof(kPin) - 1};
        std::memcpy(pin + 1, kPin, sizeof(kPin) - 1);
        DevDbEntryWrite write{};
        write.Kind = DEVDB_KIND_REMOTE;
        write.Address = address;
        write.Pin = pin;
        write.PinMode = mode;
        write.What = DEVDB_WHAT_SET_PIN;
        ASSERT_EQ(DevDb_SetEntry(write), 0u);
    }
    // How many commands with the opcode the stack sent to its controller.
    size_t Sent(uint16_t opcode) {
        CStackLockScope lock;
        const std::vector<Bytes>& commands = Usb().sent[kHciCommand];
        return std::count_if(commands.begin(), commands.end(), [opcode](const Bytes& c) {
            return c.size() >= 3 && ReadLe16(&c[1]) == opcode;
        });
    }
    static size_t StackEvents(uint8_t code) {
        std::lock_guard lock(g_eventsLock);
        return std::count(g_events.begin(), g_events.end(), code);
    }

    // Pairing on the first connection, the stored key on the second.
    void PairThenReconnect(uint32_t requirements) {
        StorePin(Other().address);
        uint32_t handle = Connect();
        std::vector<uint32_t> setup = SetUpLink(handle, requirements);
        EXPECT_EQ(setup[3], HM_CLASS_SUCCESS) << "status " << setup[4];
        EXPECT_EQ(setup[7], 0u) << "authentication status";
        EXPECT_EQ(StackEvents(0x16), 1u) << "PIN Code Request";
        EXPECT_EQ(Other().pinRequests, 1);
        ExpectSameKeyOnBothSides();
        Disconnect(handle);
        EXPECT_EQ(g_l2capLinks, (std::vector<int64_t>{handle, -int64_t{handle}}))
            << "L2CAP told of the link";

        handle = Connect();
        setup = SetUpLink(handle, requirements);
        EXPECT_EQ(setup[3], HM_CLASS_SUCCESS) << "status " << setup[4];
        EXPECT_EQ(setup[7], 0u) << "authentication status";
        EXPECT_EQ(StackEvents(0x16), 1u) << "no further PIN Code Request";
        EXPECT_EQ(Other().pinRequests, 1);
        EXPECT_GE(StackEvents(0x17), 2u) << "Link Key Request answered from the device database";
        ExpectSameKeyOnBothSides();
        Disconnect(handle);
    }

    // No PIN is stored: the application is asked and answers with command 269.
    void PairWithThePinTheApplicationGives() {
        InitController();
        AwaitPeer();
        const uint32_t handle = Connect();
        const std::vector<uint32_t> peer = AddressWords(Other().address);
        Post({HM_CMD_LINK_SETUP, 0, 0, 0, 0, 0, HM_REQ_AUTHENTICATE, handle, peer[0], peer[1],
              kNone, 0},
             Done<HM_CMD_LINK_SETUP>);
        ASSERT_TRUE(RunUntil([] { return !g_pinAsked.empty(); }));
        EXPECT_TRUE(BdAddr_Equal(g_pinAsked[0].first, ToBdAddr(Other().address)));
        BdAddr asked{};
        EXPECT_EQ(Hm_LookupDeviceId(g_pinAsked[0].second, &asked, false), 0u);
        EXPECT_TRUE(BdAddr_Equal(asked, ToBdAddr(Other().address)))
            << "the device id names the device";

        uint32_t pin = 0;
        std::memcpy(&pin, kPin, sizeof(pin));
        const std::vector<uint32_t> reply = Command(
            {HM_CMD_PIN_REPLY, 0, 0, peer[0], peer[1], sizeof(pin), pin}, Done<HM_CMD_PIN_REPLY>);
        EXPECT_EQ(reply[2], HM_CLASS_SUCCESS) << "status " << reply[3];
        ASSERT_TRUE(RunUntil([] { return !g_done[HM_CMD_LINK_SETUP].empty(); }));
        const std::vector<uint32_t>& setup = g_done[HM_CMD_LINK_SETUP].back();
        EXPECT_EQ(setup[3], HM_CLASS_SUCCESS) << "status " << setup[4];
        EXPECT_EQ(setup[7], 0u) << "authentication status";
        EXPECT_EQ(g_pinAsked.size(), 1u);
        ExpectSameKeyOnBothSides();
        Disconnect(handle);
        ExpectCleanCaptures();
    }

    // The other device connects and authenticates: the stack accepts through the connection
    // request callback and pairs with the local device's own PIN. Then the stack's own set-up
    // on the link asks for the master role and encryption, with the tolerance bits given, and
    // ends with the role given.
    void AcceptIncomingAndPair(uint32_t tolerated, uint32_t role) {
        InitController();
        Discoverable();
        AwaitPeer();
        Settle();
        StorePin(m_localAddress);
        Other().Connect(m_localAddress);
        ASSERT_TRUE(RunUntil([this] { return Other().handle.has_value(); }));
        ASSERT_EQ(g_aclRequests.size(), 1u);
        const BdAddr other = ToBdAddr(Other().address);
        EXPECT_TRUE(BdAddr_Equal(g_aclRequests[0].address, other));
        EXPECT_EQ(g_aclRequests[0].classOfDevice, kPeerClass);
        EXPECT_EQ(g_aclRequests[0].linkType, 1u);
        ASSERT_TRUE(RunUntil([&] {
            const HmConnection* link = Hm_LookupConnection(&other, HM_NO_HANDLE);
            return link != nullptr && link->State == HM_LINK_CONNECTED;
        }));

        Other().Send(0x0411, {static_cast<uint8_t>(*Other().handle),
                              static_cast<uint8_t>(*Other().handle >> 8)});
        ASSERT_TRUE(RunUntil([this] { return Other().keys.count(m_localAddress) != 0; }));
        Settle();
        EXPECT_EQ(StackEvents(0x16), 1u) << "PIN Code Request";
        ExpectSameKeyOnBothSides();

        const HmConnection* link = Hm_LookupConnection(&other, HM_NO_HANDLE);
        ASSERT_NE(link, nullptr);
        EXPECT_EQ(link->Status.Role, 1u) << "slave of the link the other device made";
        const std::vector<uint32_t> setup =
            SetUpLink(static_cast<uint32_t>(link->AclHandle),
                      HM_REQ_POLICY_ROLE_SWITCH | HM_REQ_SWITCH_ROLE | HM_REQ_AUTHENTICATE |
                          HM_REQ_ENCRYPT | tolerated);
        EXPECT_EQ(setup[3], HM_CLASS_SUCCESS) << "status " << setup[4];
        EXPECT_EQ(setup[7], 0u) << "authenticated by the other device already";
        EXPECT_EQ(setup[8], 1u) << "encryption";
        EXPECT_EQ(setup[9], role);
        EXPECT_EQ(StackEvents(0x16), 1u) << "no further PIN Code Request";
        EXPECT_EQ(Hm_Settings()->Busy, HM_BUSY_NONE);
        ExpectCleanCaptures();
    }

    // Runs each command of the table on a link that is up and checks its result class.
    void RunLinkCommands(bool btvirt);

};

// The commands that work on a link that is up};

// The commands that work on a link that is up: the words, the completion and the word it goes
// in, where the result class is in its values, and the class from the simulated adapter and
// from btvirt.
constexpr uint32_t kLinkHandle = 0xFFFF0000u;  // stands for the link's ACL handle

struct LinkCommand {
    const char* name;
    std::vector<uint32_t> words;
    HmCompletion done;
    unsigned completionAt;
    unsigned classAt;
    uint32_t radioClass;
    uint32_t btvirtClass;
};

// clang-format off
const LinkCommand kLinkCommands[] = {
    {"ReadBufferSize", {HM_CMD_READ_BUFFER_SIZE}, Done<6>, 1, 0, 0, 0},
    {"HostBufferSize", {HM_CMD_HOST_BUFFER_SIZE, 339, 64, 8, 4}, Done<10>, 5, 0, 0, 0},
    {"RemoteFeatures", {HM_CMD_REMOTE_FEATURES, 0, 0, kLinkHandle}, Done<260>, 1, 3, 0, 0},
    {"RemoteVersion", {HM_CMD_REMOTE_VERSION, 0, 0, kLinkHandle}, Done<261>, 1, 4, 0, 0},
    {"LocalFeatures", {HM_CMD_LOCAL_FEATURES}, Done<262>, 1, 2, 0, 0},
    {"LocalVersion", {HM_CMD_LOCAL_VERSION}, Done<263>, 1, 5, 0, 0},
    {"LinkInformation", {HM_CMD_LINK_INFORMATION, 0, 0, kLinkHandle}, Done<264>, 1, 9, 0, 0},
    {"ReadLocalAddress", {HM_CMD_READ_LOCAL_ADDRESS}, Done<265>, 2, 2, 0, 0},
    {"ReadLocalName", {HM_CMD_LOCAL_NAME, 0, 0, 0}, LocalNameDone, 1, 1, 0, 0},
    {"ClassOfDevice", {HM_CMD_CLASS_OF_DEVICE, 0, 0, kStackClass}, Done<267>, 1, 0, 0, 0},
    {"LinkStatistics", {HM_CMD_LINK_STATISTICS, 0, 0, kLinkHandle}, Done<268>, 1, 9, 0, 0},
    // btvirt knows neither sniff mode nor the link-key change: unknown commands, class 6.
    {"Sniff", {HM_CMD_SNIFF, 0, 0, kLinkHandle, 0x20, 0x40, 4, 1}, Done<129>, 1, 0, 0, 6},
    {"SniffExit", {HM_CMD_SNIFF, 0, 0, kLinkHandle, 0, 0, 0, 0}, Done<129>, 1, 0, 0, 6},
    {"ChangeLinkKey", {HM_CMD_CHANGE_LINK_KEY, 0, 0, kLinkHandle}, Done<271>, 1, 1, 0, 6},
    // No inquiry runs: class 10, nothing to do.
    {"InquiryCancelNothing", {HM_CMD_INQUIRY_CANCEL}, Done<258>, 1, 0, 10, 10},
};
// clang-format on

void HmPeerTest::RunLinkCommands(bool btvirt) {
    InitController();
    AwaitPeer();
    StorePin(Other().address);
    const uint32_t handle = Connect();
    ASSERT_EQ(SetUpLink(handle, kFullSetup | (btvirt ? kBtvirtTolerated : 0))[3], HM_CLASS_SUCCESS);
    for (const LinkCommand& c : kLinkCommands) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> words = c.words;
        std::replace(words.begin(), words.end(), kLinkHandle, handle);
        const std::vector<uint32_t> done = Command(words, c.done, c.completionAt);
        EXPECT_EQ(done[c.classAt], btvirt ? c.btvirtClass : c.radioClass)
            << "status " << done[c.classAt + 1];
        EXPECT_EQ(Hm_Settings()->Busy, HM_BUSY_NONE);
    }
    EXPECT_EQ(g_names.back(), kStackName);
    // Link information: the maker's vendor commands, or the standard transmit power on others.
    EXPECT_EQ(Sent(0xFC01), btvirt ? 0u : 1u);
    EXPECT_EQ(Sent(0xFFFF), btvirt ? 0u : 1u);
    EXPECT_EQ(Sent(0x0C2D), btvirt ? 1u : 0u);
    Disconnect(handle);
    ExpectCleanCaptures();
}

// ---- On the simulated adapters

using HmRadioTest = OnRadio<HmPeerTest>;

TEST_F(HmRadioTest, InitialisesAndInquiresWithNameAndClass) {
    const std::vector<uint32_t> init = InitController();
    EXPECT_EQ(init[0], HM_CLASS_SUCCESS);
    EXPECT_EQ(init[9], radio::kMakerCompanyId) << "manufacturer";
    EXPECT_EQ(Sent(0xFC07), 1u) << "the maker's controller gives its information block";
    EXPECT_EQ(m_localAddress,
              (Address{m_adapter->Address()[0], m_adapter->Address()[1], m_adapter->Address()[2],
                       m_adapter->Address()[3], m_adapter->Address()[4], m_adapter->Address()[5]}));
    EXPECT_EQ((std::vector<uint32_t>{init[2], init[3]}), AddressWords(m_localAddress));
    EXPECT_EQ(Hm_Settings()->ControllerInitialised, 1u);
    AwaitPeer();
    ExpectInquiryFindsPeer();
    Settle();
    ExpectCleanCaptures();
}

TEST_F(HmRadioTest, CancelsARunningInquiry) {
    CancelARunningInquiry();
}

TEST_F(HmRadioTest, PairsWithPinThenUsesTheStoredKey) {
    InitController();
    AwaitPeer();
    PairThenReconnect(kFullSetup);
    EXPECT_TRUE(Other().failedCommands.empty());
    ExpectCleanCaptures();
}

// The stored key no longer matches: the stack pairs again with its PIN, keeps the new key and
// encrypts.
TEST_F(HmRadioTest, PairsAgainWhenTheOtherDeviceForgotTheKey) {
    InitController();
    AwaitPeer();
    StorePin(Other().address);
    constexpr uint32_t kSecure = HM_REQ_AUTHENTICATE | HM_REQ_ENCRYPT;
    uint32_t handle = Connect();
    EXPECT_EQ(SetUpLink(handle, kSecure)[3], HM_CLASS_SUCCESS);
    Disconnect(handle);
    Other().keys.clear();

    handle = Connect();
    const std::vector<uint32_t> setup = SetUpLink(handle, kSecure);
    EXPECT_EQ(setup[3], HM_CLASS_SUCCESS) << "status " << setup[4];
    EXPECT_EQ(setup[7], 0u) << "authentication status";
    EXPECT_EQ(setup[8], 1u) << "encryption";
    EXPECT_EQ(Other().pinRequests, 2);
    ExpectSameKeyOnBothSides();
    ExpectCleanCaptures();
}

// Connections and set-ups that fail at the other end: the command's result, and the HCI
// manager idle again with no record left for a link that did not come up.
struct FailureCase {
    const char* name;
    void (*arrange)(PeerStack& other);
    bool absentDevice;     // page an address nobody has
    uint32_t failingCode;  // 3: the connection fails; 2: the set-up fails
    uint32_t cls;
    uint32_t status;
    bool linkStays;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

const FailureCase kFailures[] = {
    {"OtherDeviceRejects", [](PeerStack& o) { o.rejectReason = 0x0F; }, false, HM_CMD_CONNECT,
     HM_CLASS_HCI_ERROR, 0x0F, false},
    {"NobodyAnswersThePage", [](PeerStack&) {}, true, HM_CMD_CONNECT, HM_CLASS_HCI_ERROR, 0x04,
     false},
    {"PinsDiffer", [](PeerStack& o) { o.pin = "0000"; }, false, HM_CMD_LINK_SETUP,
     HM_CLASS_HCI_ERROR, 0x05, true},
    {"OtherDeviceHasNoPin", [](PeerStack& o) { o.pinAnswer = PeerStack::PinAnswer::kNegative; },
     false, HM_CMD_LINK_SETUP, HM_CLASS_HCI_ERROR, 0x06, true},
    {"OtherDeviceHangsUp", [](PeerStack& o) { o.pinAnswer = PeerStack::PinAnswer::kHangUp; }, false,
     HM_CMD_LINK_SETUP, HM_CLASS_CANCELLED, 0, false},
    // The controller ends the pairing with the LMP response time-out (0x22).
    {"OtherDeviceNeverAnswers", [](PeerStack& o) { o.pinAnswer = PeerStack::PinAnswer::kNone; },
     false, HM_CMD_LINK_SETUP, HM_CLASS_HCI_ERROR, 0x22, true},
};

class HmRadioFailureTest : public HmRadioTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(HmRadioFailureTest, EndsWithTheFailureAndLeavesTheManagerIdle) {
    const FailureCase& c = GetParam();
    InitController();
    AwaitPeer();
    StorePin(Other().address);
    c.arrange(Other());
    Address device = Other().address;
    device[5] ^= c.absentDevice ? 0x80 : 0;
    const std::vector<uint32_t> connect = ConnectTo(device);
    uint32_t cls = connect[4];
    uint32_t status = connect[5];
    if (c.failingCode == HM_CMD_CONNECT) {
        EXPECT_EQ(connect[2], kNone) << "no handle";
    } else {
        ASSERT_EQ(cls, HM_CLASS_SUCCESS) << "status " << status;
        const std::vector<uint32_t> setup =
            SetUpLink(connect[2], HM_REQ_AUTHENTICATE | HM_REQ_ENCRYPT);
        cls = setup[3];
        status = setup[4];
        EXPECT_NE(setup[7], 0u) << "authentication status";
        EXPECT_EQ(DevDb_GetLinkKey(ToBdAddr(device), nullptr), nullptr);
    }
    EXPECT_EQ(cls, c.cls);
    EXPECT_EQ(status, c.status);
    Settle();
    EXPECT_EQ(Hm_Settings()->Busy, HM_BUSY_NONE);
    const BdAddr address = ToBdAddr(device);
    const HmConnection* link = Hm_LookupConnection(&address, HM_NO_HANDLE);
    EXPECT_EQ(link != nullptr, c.linkStays);
    if (link != nullptr) {
        EXPECT_EQ(link->State, HM_LINK_CONNECTED);
    }
    ExpectCleanCaptures();
}

INSTANTIATE_TEST_SUITE_P(Cases, HmRadioFailureTest, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HmRadioTest, CommandsOnALink) {
    RunLinkCommands(false);
}

// An SCO link on the ACL link: voice is busy while it is up and inquiries are refused; its
// disconnection keeps the ACL link; dropping the ACL link with an SCO link up frees voice too.
TEST_F(HmRadioTest, ScoLinkComesAndGoesOnAnAclLink) {
    InitController();
    AwaitPeer();
    const uint32_t acl = Connect();
    const std::vector<uint32_t> peer = AddressWords(Other().address);
    const std::vector<uint32_t> voice = {HM_CMD_CONNECT, 0, 0, peer[0], peer[1], 0, 0, 0};
    std::vector<uint32_t> sco = Command(voice, Done<HM_CMD_CONNECT>);
    ASSERT_EQ(sco[4], HM_CLASS_SUCCESS) << "status " << sco[5];
    EXPECT_NE(sco[2], acl);
    EXPECT_EQ(Hm_Settings()->ScoBusy, 1u);
    EXPECT_EQ(Command({HM_CMD_INQUIRY, 0, 0, 8, 1}, Done<HM_CMD_INQUIRY>)[5], HM_CLASS_SCO_BUSY);

    const std::vector<uint32_t> hangUp =
        Command({HM_CMD_DISCONNECT, 0, 0, HM_DISCONNECT_NOW, sco[2], peer[0], peer[1], 0, 0},
                Done<HM_CMD_DISCONNECT>);
    EXPECT_EQ(hangUp[3], HM_CLASS_SUCCESS) << "status " << hangUp[4];
    EXPECT_EQ(Hm_Settings()->ScoBusy, 0u);
    const BdAddr other = ToBdAddr(Other().address);
    const HmConnection* link = Hm_LookupConnection(&other, HM_NO_HANDLE);
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->ScoHandle, HM_NO_HANDLE);
    EXPECT_EQ(static_cast<uint32_t>(link->AclHandle), acl);

    ASSERT_EQ(Command(voice, Done<HM_CMD_CONNECT>)[4], HM_CLASS_SUCCESS);
    Disconnect(acl);
    Settle();
    EXPECT_EQ(Hm_Settings()->ScoBusy, 0u);
    EXPECT_EQ(Hm_LookupConnection(&other, HM_NO_HANDLE), nullptr);
    ExpectCleanCaptures();
}

TEST_F(HmRadioTest, PairsWithThePinTheApplicationGives) {
    PairWithThePinTheApplicationGives();
}

// A one-time PIN pairs once: when the key is lost the application is asked for the next PIN.
TEST_F(HmRadioTest, OneTimePinIsUsedOnce) {
    InitController();
    AwaitPeer();
    StorePin(Other().address, DEVDB_PIN_ONE_TIME);
    DevDb_TakeChanged();
    uint32_t handle = Connect();
    EXPECT_EQ(SetUpLink(handle, HM_REQ_AUTHENTICATE)[3], HM_CLASS_SUCCESS);
    EXPECT_NE(DevDb_TakeChanged(), 0u) << "the database changed: the PIN is gone";
    uint8_t pin[DEVDB_PIN_SIZE];
    EXPECT_EQ(DevDb_GetPin(ToBdAddr(Other().address), pin, 1), 0u);
    Disconnect(handle);
    Other().keys.clear();

    handle = Connect();
    const std::vector<uint32_t> peer = AddressWords(Other().address);
    Post(
        {HM_CMD_LINK_SETUP, 0, 0, 0, 0, 0, HM_REQ_AUTHENTICATE, handle, peer[0], peer[1], kNone, 0},
        Done<HM_CMD_LINK_SETUP>);
    ASSERT_TRUE(RunUntil([] { return !g_pinAsked.empty(); }));
    uint32_t word = 0;
    std::memcpy(&word, kPin, sizeof(word));
    Post({HM_CMD_PIN_REPLY, 0, 0, peer[0], peer[1], sizeof(word), word}, nullptr);
    ASSERT_TRUE(RunUntil([] { return g_done[HM_CMD_LINK_SETUP].size() == 2; }));
    EXPECT_EQ(g_done[HM_CMD_LINK_SETUP][1][3], HM_CLASS_SUCCESS)
        << "status " << g_done[HM_CMD_LINK_SETUP][1][4];
    ExpectSameKeyOnBothSides();
    ExpectCleanCaptures();
}

// A local disconnection does not wait for the set-up it interrupts: it travels past the busy
// state and the set-up ends with class 2.
TEST_F(HmRadioTest, DisconnectionEndsARunningSetUp) {
    InitController();
    AwaitPeer();
    StorePin(Other().address);
    Other().pinAnswer = PeerStack::PinAnswer::kNone;
    const uint32_t handle = Connect();
    const std::vector<uint32_t> peer = AddressWords(Other().address);
    Post(
        {HM_CMD_LINK_SETUP, 0, 0, 0, 0, 0, HM_REQ_AUTHENTICATE, handle, peer[0], peer[1], kNone, 0},
        Done<HM_CMD_LINK_SETUP>);
    ASSERT_TRUE(RunUntil([this] { return Other().pinRequests == 1; }));
    EXPECT_EQ(Hm_Settings()->Busy, HM_BUSY_LINK_SETUP);
    Disconnect(handle);
    ASSERT_EQ(g_done[HM_CMD_LINK_SETUP].size(), 1u);
    EXPECT_EQ(g_done[HM_CMD_LINK_SETUP][0][3], HM_CLASS_CANCELLED);
    Settle();
    EXPECT_EQ(Hm_Settings()->Busy, HM_BUSY_NONE);
    const BdAddr other = ToBdAddr(Other().address);
    EXPECT_EQ(Hm_LookupConnection(&other, HM_NO_HANDLE), nullptr);
    ExpectCleanCaptures();
}

TEST_F(HmRadioTest, IncomingConnectionIsAcceptedThroughTheCallback) {
    AcceptIncomingAndPair(0, 0);
}

// ---- On btvirt: two controllers of one emulator

using HmBtvirtTest = OnBtvirt<HmPeerTest>;

TEST_F(HmBtvirtTest, InitialisesAndInquiresWithNameAndClass) {
    const std::vector<uint32_t> init = InitController();
    EXPECT_EQ(init[0], HM_CLASS_SUCCESS);
    EXPECT_NE(init[9], HM_MAKER_COMPANY_ID) << "manufacturer";
    EXPECT_EQ(Sent(0xFC07), 0u) << "no vendor command to another maker's controller";
    AwaitPeer();
    EXPECT_NE(Other().address, m_localAddress);
    ExpectInquiryFindsPeer();
    Settle();
    ExpectCleanCaptures();
}

TEST_F(HmBtvirtTest, CancelsARunningInquiry) {
    CancelARunningInquiry();
}

TEST_F(HmBtvirtTest, CommandsOnALink) {
    RunLinkCommands(true);
}

TEST_F(HmBtvirtTest, PairsWithThePinTheApplicationGives) {
    PairWithThePinTheApplicationGives();
}

TEST_F(HmBtvirtTest, IncomingConnectionIsAcceptedThroughTheCallback) {
    AcceptIncomingAndPair(kBtvirtTolerated, 1);
}

TEST_F(HmBtvirtTest, PairsWithPinThenUsesTheStoredKey) {
    InitController();
    AwaitPeer();
    PairThenReconnect(kFullSetup | kBtvirtTolerated);
    ExpectCleanCaptures();
}

}  // namespace
}  // namespace zeq::stack::test
