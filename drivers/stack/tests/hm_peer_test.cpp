// The HCI manager end to end against real controllers: the stack's adapter and a second one in
// the same air (or two controllers of the third-party emulator btvirt), the second driven by a
// small host stack of the test. Controller initialisation, inquiry with name and class of
// device, outgoing connections with PIN pairing and with the stored link key, and an incoming
// connection accepted through the connection-request callback. Both sides' captures must read
// clean in tshark.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "drivers/stack/devdb.h"
#include "drivers/stack/hci_events.h"
#include "drivers/stack/hm_command.h"
#include "drivers/stack/hm_event.h"
#include "drivers/stack/hm_setup.h"
#include "drivers/stack/tests/peer_fixture.h"
#include "platform/base/byteorder.h"
#include "sim/radio/air.h"

namespace zeq::stack::test {
namespace {

using Address = std::array<uint8_t, 6>;

constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint32_t kStackClass = 0x5A020C;  // phone, with networking, capturing, transfer
constexpr uint32_t kPeerClass = 0x200404;   // audio headset
const char kStackName[] = "Zeq stack";
const char kPeerName[] = "Zeq peer";
const char kPin[] = "4711";
// A set-up that asks for every step: multi-slot packets, the remote name, authentication,
// encryption, the slave role (role switches allowed, sniff allowed) and a link-key change.
constexpr uint32_t kFullSetup = HM_REQ_MULTI_SLOT | HM_REQ_NAME | HM_REQ_AUTHENTICATE | HM_REQ_ENCRYPT |
                                HM_REQ_POLICY_ROLE_SWITCH | HM_REQ_SWITCH_ROLE | HM_REQ_ROLE_SLAVE |
                                HM_REQ_CHANGE_KEY | HM_REQ_POLICY_SNIFF;

BdAddr ToBdAddr(const Address& a) {
    BdAddr b{};
    std::memcpy(b.b, a.data(), 6);
    return b;
}

// ---- The other device: a plain host on the second controller

// A host's HCI port with its own capture.
class PeerHost {
public:
    explicit PeerHost(const std::string& name) : m_path(CapturePath(name)), m_snoop(m_path) {}
    virtual ~PeerHost() { std::filesystem::remove(m_path); }
    virtual void Command(uint16_t opcode, const Bytes& parameters) = 0;
    // The next event (code, length, parameters), or none.
    virtual std::optional<Bytes> NextEvent() = 0;
    void ExpectCleanCapture() {
        m_snoop.Close();
        EXPECT_GT(m_snoop.Count(), 0u);
        EXPECT_EQ(TsharkFrames(m_path), static_cast<long>(m_snoop.Count())) << m_path;
    }

protected:
    std::string m_path;
    radio::test::BtsnoopWriter m_snoop;
};

class RadioPeerHost final : public PeerHost {
public:
    explicit RadioPeerHost(radio::Adapter& adapter) : PeerHost("peer"), m_host(adapter, &m_snoop) {
        m_host.Configure();
    }
    void Command(uint16_t opcode, const Bytes& parameters) override { m_host.Command(opcode, parameters); }
    std::optional<Bytes> NextEvent() override { return m_host.NextEvent(); }

private:
    radio::test::RadioHost m_host;
};

class BtvirtPeerHost final : public PeerHost {
public:
    explicit BtvirtPeerHost(std::unique_ptr<H4Socket> socket) : PeerHost("peer"), m_socket(std::move(socket)) {}
    bool Open() const { return m_socket->Open(); }
    void Command(uint16_t opcode, const Bytes& parameters) override {
        Bytes packet{1, static_cast<UCHAR>(opcode), static_cast<UCHAR>(opcode >> 8),
                     static_cast<UCHAR>(parameters.size())};
        packet.insert(packet.end(), parameters.begin(), parameters.end());
        m_snoop.Write(packet, false);
        m_socket->Send(packet);
    }
    std::optional<Bytes> NextEvent() override {
        if (m_events.empty()) {
            for (Bytes& packet : m_socket->Take()) {
                m_snoop.Write(packet, true);
                if (packet[0] == 4)
                    m_events.emplace_back(packet.begin() + 1, packet.end());
            }
        }
        if (m_events.empty())
            return std::nullopt;
        Bytes event = std::move(m_events.front());
        m_events.pop_front();
        return event;
    }

private:
    std::unique_ptr<H4Socket> m_socket;
    std::deque<Bytes> m_events;
};

// The other device's host stack: accepts connections, answers PIN requests with its PIN and
// link-key requests with the keys it keeps, and keeps the keys its controller gives it.
class PeerStack {
public:
    explicit PeerStack(PeerHost& host) : m_host(host) {}

    void Start() {
        Send(0x0C03, {});
        Send(0x1009, {});
        Bytes name(248, 0);
        std::memcpy(name.data(), kPeerName, sizeof(kPeerName));
        Send(0x0C13, name);
        Send(0x0C24, {kPeerClass & 0xFF, (kPeerClass >> 8) & 0xFF, kPeerClass >> 16});
        Send(0x0C1A, {3});  // inquiry and page scan
    }
    void Send(uint16_t opcode, const Bytes& parameters) {
        ++outstanding;
        m_host.Command(opcode, parameters);
    }
    void Connect(const Address& to) {
        Bytes parameters(to.begin(), to.end());
        parameters.insert(parameters.end(), {0x18, 0xCC, 0x01, 0x00, 0x00, 0x00, 0x01});
        Send(0x0405, parameters);
    }
    // Handles the events that arrived; true when there were any.
    bool Serve() {
        bool any = false;
        while (std::optional<Bytes> event = m_host.NextEvent()) {
            Handle(*event);
            any = true;
        }
        return any;
    }
    bool Idle() const { return outstanding == 0; }

    Address address{};
    int outstanding = 0;
    std::vector<uint16_t> failedCommands;  // opcodes of commands answered with an error
    int connectionRequests = 0;
    int pinRequests = 0;
    int linkKeyRequests = 0;
    std::optional<uint16_t> handle;  // of the ACL link while it is up
    std::map<Address, Bytes> keys;

    // How this host answers: the reject reason for connection requests (0 accepts), the PIN
    // (none: negative reply), or hanging up instead of answering the PIN request.
    uint8_t rejectReason = 0;
    std::string pin = kPin;
    bool hangUpOnPin = false;

private:
    void AnswerPin(Bytes reply) {
        if (hangUpOnPin && handle) {
            Send(0x0406, {static_cast<uint8_t>(*handle), static_cast<uint8_t>(*handle >> 8), 0x13});
        } else if (pin.empty()) {
            Send(0x040E, reply);
        } else {
            reply.push_back(static_cast<uint8_t>(pin.size()));
            reply.insert(reply.end(), pin.begin(), pin.end());
            reply.resize(6 + 1 + 16, 0);
            Send(0x040D, reply);
        }
    }
    static Address AddressAt(const Bytes& event, size_t at) {
        Address a{};
        std::memcpy(a.data(), &event[at], 6);
        return a;
    }
    void Handle(const Bytes& e) {
        switch (e[0]) {
            case 0x0E:  // Command Complete
                --outstanding;
                if (e[5] != 0)
                    failedCommands.push_back(ReadLe16(&e[3]));
                else if (ReadLe16(&e[3]) == 0x1009)
                    address = AddressAt(e, 6);
                break;
            case 0x0F:  // Command Status
                --outstanding;
                if (e[2] != 0)
                    failedCommands.push_back(ReadLe16(&e[4]));
                break;
            case 0x04: {  // Connection Request: accept, staying slave, or reject
                ++connectionRequests;
                Bytes answer(e.begin() + 2, e.begin() + 8);
                answer.push_back(rejectReason != 0 ? rejectReason : 1);
                Send(rejectReason != 0 ? 0x040A : 0x0409, answer);
                break;
            }
            case 0x03:  // Connection Complete
                if (e[2] == 0 && e[11] == 1)
                    handle = ReadLe16(&e[3]);
                break;
            case 0x05:  // Disconnection Complete
                handle.reset();
                break;
            case 0x16:  // PIN Code Request
                ++pinRequests;
                AnswerPin(Bytes(e.begin() + 2, e.begin() + 8));
                break;
            case 0x17: {  // Link Key Request
                ++linkKeyRequests;
                Bytes reply(e.begin() + 2, e.begin() + 8);
                auto key = keys.find(AddressAt(e, 2));
                if (key == keys.end()) {
                    Send(0x040C, reply);
                } else {
                    reply.insert(reply.end(), key->second.begin(), key->second.end());
                    Send(0x040B, reply);
                }
                break;
            }
            case 0x18:  // Link Key Notification
                keys[AddressAt(e, 2)] = Bytes(e.begin() + 8, e.begin() + 24);
                break;
            default:
                break;
        }
    }

    PeerHost& m_host;
};

// ---- The stack's side

// What the HCI manager's completions and callbacks gave, by command code.
std::map<uint32_t, std::vector<std::vector<uint32_t>>> g_done;
std::vector<std::string> g_remoteNames;
struct AclRequestSeen {
    BdAddr address;
    uint32_t classOfDevice;
    uint32_t linkType;
};
std::vector<AclRequestSeen> g_aclRequests;
std::vector<uint8_t> g_events;  // codes of the HCI events the stack received

template <uint32_t Code>
void Done(const uint32_t* values, uint32_t count) {
    g_done[Code].emplace_back(values, values + count);
}

// Command 259's name lives only during the call.
void NameDone(const uint32_t* values, uint32_t count) {
    const auto* name = static_cast<const uint8_t*>(Hm_WordPointer(values[2]));
    g_remoteNames.push_back(name == nullptr ? "" : std::string(reinterpret_cast<const char*>(name + 1), name[0] - 1u));
    Done<HM_CMD_REMOTE_NAME>(values, count);
}

uint32_t AcceptAcl(const BdAddr& address, uint32_t classOfDevice, uint32_t linkType) {
    g_aclRequests.push_back({address, classOfDevice, linkType});
    return 0;
}

void ReceiveEvent(const UCHAR* event, ULONG length) {
    g_events.push_back(event[0]);
    Hci_EventDispatch(event, length);
}

// The stack thread's pass as the test runs it: the HCI manager's step and the received packets,
// until neither has work.
ULONG StackPass() {
    ULONG worked = 0;
    while (Hm_Run() != 0 || Hci_RunReceiveList() != 0)
        worked = 1;
    return worked;
}

class HmPeerTest : public PeerTest {
protected:
    void SetUp() override {
        PeerTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        g_done.clear();
        g_remoteNames.clear();
        g_aclRequests.clear();
        g_events.clear();
        Os_InitTimers();
        Hm_SetLayers({Hm_CommandProcessor, Hm_EventProcessor, nullptr, nullptr});
        ASSERT_EQ(Hm_Init({AcceptAcl, nullptr, nullptr, nullptr}), 0);
        Hci_SetReceivers({ReceiveEvent, nullptr, nullptr, nullptr});
        ASSERT_EQ(InitAndStart(), 0u);
        Bt_InitSyncWait();
        m_hmStarted = true;
    }
    void TearDown() override {
        if (m_hmStarted) {
            Hm_Exit();
            Hm_SetLayers({});
            Os_ExitTimers();
        }
        m_stack.reset();
        m_host.reset();
        PeerTest::TearDown();
    }
    bool Round() override {
        bool moved = Peer().Pump();
        return (m_stack && m_stack->Serve()) || moved;
    }

    void StartPeer(std::unique_ptr<PeerHost> host) {
        m_host = std::move(host);
        m_stack = std::make_unique<PeerStack>(*m_host);
        m_stack->Start();
    }
    PeerStack& Other() { return *m_stack; }

    // Runs stack passes while both controllers answer, until done holds.
    bool RunUntil(const std::function<bool()>& done) {
        for (int i = 0; i < 20000; ++i) {
            if (done())
                return true;
            bool moved = Run(StackPass) != 0;
            moved = Round() || moved;
            if (!moved)
                Idle();
        }
        return done();
    }
    // Runs until the stack and the other host have nothing left to do.
    void Settle() {
        for (int i = 0; i < 20000; ++i) {
            bool moved = Run(StackPass) != 0;
            moved = Round() || moved;
            if (!moved && Hm_Settings()->Busy == HM_BUSY_NONE && (!m_stack || m_stack->Idle()))
                return;
            if (!moved)
                Idle();
        }
        ADD_FAILURE() << "the exchange did not come to rest";
    }

    void Post(std::vector<uint32_t> words, HmCompletion done) {
        HmRecord* record = Hm_AllocRecord();
        ASSERT_NE(record, nullptr);
        std::memset(record, 0, sizeof(*record));
        std::copy(words.begin(), words.end(), record->w);
        if (done != nullptr)
            record->w[HM_W_COMPLETION] = Hm_CompletionWord(done);
        ASSERT_EQ(Hm_Post(record), 0);
    }
    // Posts a command and runs until its (next) completion; its values.
    std::vector<uint32_t> Command(const std::vector<uint32_t>& words, HmCompletion done) {
        const size_t before = g_done[words[0]].size();
        Post(words, done);
        EXPECT_TRUE(RunUntil([&] { return g_done[words[0]].size() > before; })) << "command " << words[0];
        return g_done[words[0]].size() > before ? g_done[words[0]].back() : std::vector<uint32_t>(24, kNone);
    }

    // Command 1 with the stack's class and name; its values.
    std::vector<uint32_t> InitController() {
        const size_t length = sizeof(kStackName);
        void* name = Os_Alloc(length);
        std::memcpy(name, kStackName, length);
        std::vector<uint32_t> done = Command({HM_CMD_INIT_CONTROLLER, 0, 0, kStackClass, Hm_PointerWord(name)},
                                             Done<HM_CMD_INIT_CONTROLLER>);
        std::memcpy(m_localAddress.data(), Hm_GetLocalBdAddr()->b, 6);
        return done;
    }
    // The other device is ready: configured, its address known.
    void AwaitPeer() { EXPECT_TRUE(RunUntil([this] { return Other().Idle(); })); }

    static std::vector<uint32_t> AddressWords(const Address& a) {
        return {ReadLe32(a.data()), ReadLe16(a.data() + 4)};
    }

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

        const std::vector<uint32_t> name =
            Command({HM_CMD_REMOTE_NAME, 0, 0, peer[0], peer[1], (*found)[3], (*found)[4]}, NameDone);
        EXPECT_EQ(name[3], HM_CLASS_SUCCESS);
        ASSERT_FALSE(g_remoteNames.empty());
        EXPECT_EQ(g_remoteNames.back(), kPeerName);
        const uint8_t* stored = DevDb_GetName(ToBdAddr(Other().address));
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(stored + 1)), kPeerName);
    }

    // Command 3 for an ACL link to a device; its values.
    std::vector<uint32_t> ConnectTo(const Address& device) {
        const std::vector<uint32_t> to = AddressWords(device);
        return Command({HM_CMD_CONNECT, 0, 0, to[0], to[1], 0, 0, 1}, Done<HM_CMD_CONNECT>);
    }
    // Command 3 to the other device; the ACL handle.
    uint32_t Connect() {
        const std::vector<uint32_t> done = ConnectTo(Other().address);
        EXPECT_EQ(done[4], HM_CLASS_SUCCESS) << "status " << done[5];
        return done[2];
    }
    // Command 2 on the link with these requirements; its values.
    std::vector<uint32_t> SetUpLink(uint32_t handle, uint32_t requirements) {
        const std::vector<uint32_t> peer = AddressWords(Other().address);
        return Command({HM_CMD_LINK_SETUP, 0, 0, 0, 0, 0, requirements, handle, peer[0], peer[1], kNone, 0},
                       Done<HM_CMD_LINK_SETUP>);
    }
    void Disconnect(uint32_t handle) {
        const std::vector<uint32_t> peer = AddressWords(Other().address);
        const std::vector<uint32_t> done = Command(
            {HM_CMD_DISCONNECT, 0, 0, HM_DISCONNECT_NOW, handle, peer[0], peer[1], 0, 0}, Done<HM_CMD_DISCONNECT>);
        EXPECT_EQ(done[3], HM_CLASS_SUCCESS);
        EXPECT_TRUE(RunUntil([this] { return !Other().handle.has_value(); }));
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
    void StorePin(const Address& device) {
        const uint8_t address[] = {6, device[0], device[1], device[2], device[3], device[4], device[5]};
        uint8_t pin[1 + sizeof(kPin) - 1] = {sizeof(kPin) - 1};
        std::memcpy(pin + 1, kPin, sizeof(kPin) - 1);
        DevDbEntryWrite write{};
        write.Kind = DEVDB_KIND_REMOTE;
        write.Address = address;
        write.Pin = pin;
        write.PinMode = DEVDB_PIN_FIXED;
        write.What = DEVDB_WHAT_SET_PIN;
        ASSERT_EQ(DevDb_SetEntry(write), 0u);
    }
    size_t StackEvents(uint8_t code) const { return std::count(g_events.begin(), g_events.end(), code); }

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

    // The other device connects and authenticates: the stack accepts through the connection
    // request callback and pairs with the local device's own PIN.
    void AcceptIncomingAndPair() {
        InitController();
        Post({HM_CMD_SCAN_SETTINGS, 1, 1, kNone, kNone, kNone, kNone}, nullptr);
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

        Other().Send(0x0411, {static_cast<uint8_t>(*Other().handle), static_cast<uint8_t>(*Other().handle >> 8)});
        ASSERT_TRUE(RunUntil([this] { return Other().keys.count(m_localAddress) != 0; }));
        Settle();
        EXPECT_EQ(StackEvents(0x16), 1u) << "PIN Code Request";
        ExpectSameKeyOnBothSides();
        EXPECT_EQ(Hm_Settings()->Busy, HM_BUSY_NONE);
        ExpectCleanCaptures();
    }

    void ExpectCleanCaptures() {
        ExpectCleanCapture();
        m_host->ExpectCleanCapture();
    }

    std::unique_ptr<PeerHost> m_host;
    std::unique_ptr<PeerStack> m_stack;
    Address m_localAddress{};
    bool m_hmStarted = false;
};

// ---- On the simulated adapters

class HmRadioTest : public HmPeerTest {
protected:
    std::unique_ptr<ScriptedUsb> MakeUsb() override {
        m_air = std::make_unique<radio::Air>();
        m_adapter = &m_air->CreateAdapter({});
        return std::make_unique<RadioUsb>(*m_air, *m_adapter, m_capture);
    }
    void SetUp() override {
        HmPeerTest::SetUp();
        radio::AdapterOptions options;
        options.name = "other";
        StartPeer(std::make_unique<RadioPeerHost>(m_air->CreateAdapter(options)));
    }
    // Nothing moved: the air's next timer is due.
    void Idle() override {
        const ClockTime now = m_clock->Now();
        const ClockTime next = m_clock->NextDue();
        m_clock->Advance(next > now ? std::min(next - now, MsToClock(1000)) : MsToClock(1));
    }

    std::unique_ptr<radio::Air> m_air;
    radio::Adapter* m_adapter = nullptr;
};

TEST_F(HmRadioTest, InitialisesAndInquiresWithNameAndClass) {
    const std::vector<uint32_t> init = InitController();
    EXPECT_EQ(init[0], HM_CLASS_SUCCESS);
    EXPECT_EQ(init[9], radio::kMakerCompanyId) << "manufacturer";
    EXPECT_EQ(m_localAddress, (Address{m_adapter->Address()[0], m_adapter->Address()[1], m_adapter->Address()[2],
                                       m_adapter->Address()[3], m_adapter->Address()[4], m_adapter->Address()[5]}));
    EXPECT_EQ((std::vector<uint32_t>{init[2], init[3]}), AddressWords(m_localAddress));
    EXPECT_EQ(Hm_Settings()->ControllerInitialised, 1u);
    AwaitPeer();
    ExpectInquiryFindsPeer();
    Settle();
    ExpectCleanCaptures();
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
    bool absentDevice;  // page an address nobody has
    uint32_t failingCode;  // 3: the connection fails; 2: the set-up fails
    uint32_t cls;
    uint32_t status;
    bool linkStays;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

const FailureCase kFailures[] = {
    {"OtherDeviceRejects", [](PeerStack& o) { o.rejectReason = 0x0F; }, false, HM_CMD_CONNECT, HM_CLASS_HCI_ERROR,
     0x0F, false},
    {"NobodyAnswersThePage", [](PeerStack&) {}, true, HM_CMD_CONNECT, HM_CLASS_HCI_ERROR, 0x04, false},
    {"PinsDiffer", [](PeerStack& o) { o.pin = "0000"; }, false, HM_CMD_LINK_SETUP, HM_CLASS_HCI_ERROR, 0x05, true},
    {"OtherDeviceHasNoPin", [](PeerStack& o) { o.pin.clear(); }, false, HM_CMD_LINK_SETUP, HM_CLASS_HCI_ERROR, 0x06,
     true},
    {"OtherDeviceHangsUp", [](PeerStack& o) { o.hangUpOnPin = true; }, false, HM_CMD_LINK_SETUP, HM_CLASS_CANCELLED, 0,
     false},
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
        const std::vector<uint32_t> setup = SetUpLink(connect[2], HM_REQ_AUTHENTICATE | HM_REQ_ENCRYPT);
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

TEST_F(HmRadioTest, IncomingConnectionIsAcceptedThroughTheCallback) {
    AcceptIncomingAndPair();
}

// ---- On btvirt: two controllers of one emulator

class HmBtvirtTest : public HmPeerTest {
protected:
    std::unique_ptr<ScriptedUsb> MakeUsb() override { return std::make_unique<BtvirtUsb>(m_capture); }
    void SetUp() override {
        HmPeerTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        auto& usb = static_cast<BtvirtUsb&>(Usb());
        if (!usb.Running())
            GTEST_SKIP() << "btvirt could not be started in a mount namespace of its own "
                            "(bluez-test-tools, unshare)";
        auto host = std::make_unique<BtvirtPeerHost>(usb.ConnectController());
        if (!host->Open())
            GTEST_SKIP() << "no second btvirt controller";
        StartPeer(std::move(host));
    }
    // btvirt refuses Change Connection Packet Type, Switch Role and Change Connection Link Key
    // as unknown commands: the set-up goes on past those steps.
    static constexpr uint32_t kBtvirtTolerated =
        HM_REQ_DATA_TYPES_TOLERATED | HM_REQ_ROLE_TOLERATED | HM_REQ_CHANGE_KEY_TOLERATED;

    // The emulator runs in real time (each pump waits for it a little); the stack's timers on
    // virtual time follow at most as fast.
    void Idle() override { m_clock->AdvanceMs(10); }
};

TEST_F(HmBtvirtTest, InitialisesAndInquiresWithNameAndClass) {
    const std::vector<uint32_t> init = InitController();
    EXPECT_EQ(init[0], HM_CLASS_SUCCESS);
    EXPECT_NE(init[9], HM_MAKER_COMPANY_ID) << "manufacturer";
    AwaitPeer();
    EXPECT_NE(Other().address, m_localAddress);
    ExpectInquiryFindsPeer();
    Settle();
    ExpectCleanCaptures();
}

TEST_F(HmBtvirtTest, IncomingConnectionIsAcceptedThroughTheCallback) {
    AcceptIncomingAndPair();
}

TEST_F(HmBtvirtTest, PairsWithPinThenUsesTheStoredKey) {
    InitController();
    AwaitPeer();
    PairThenReconnect(kFullSetup | kBtvirtTolerated);
    ExpectCleanCaptures();
}

}  // namespace
}  // namespace zeq::stack::test
