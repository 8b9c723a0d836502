// The event processor behind the command processor, driven through Hm_Run as the stack thread's
// pass would: commands that wait for their HCI event, and the controller's security requests.
#include "drivers/stack/hm/hm_event.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "drivers/stack/hm/devdb.h"
#include "drivers/stack/hm/hm_command.h"
#include "drivers/stack/hm/hm_setup.h"
#include "drivers/stack/tests/hm_fixture.h"

namespace hm_events {

// Drives the HM event processor and command processor together and checks what the application,
// the controller and the upper layers get to see. A test posts a command record, lets RunAll work
// through it, feeds in the HCI event the command waits for and then reads three places: the
// completions collected in g_done, the HCI commands held by g_controller, and the Busy word of the
// HM settings. These are shared by all tests, so the fixtures and helpers clear them at fixed
// points, and a test that clears at another point would count commands from its own preparation.
std::vector<std::vector<uint32_t>> g_done;

// Completion callback handed to the HM as a word. It copies the values while the call lasts, so a
// test can compare them later without relying on the caller's array. Each call adds one entry,
// which is how tests tell the order of completions and notice one that came twice.
void Record(const uint32_t* values, uint32_t count) {
    g_done.emplace_back(values, values + count);
}

// The address travels in records as two words, lowest byte first: bytes 01 02 03 04 give
// 0x04030201 and bytes 05 06 give 0x0605. kPeerLow and kPeerHigh must be changed together with
// kPeer, or events would name another device.
const BdAddr kPeer{{0x01, 0x02, 0x03, 0x04, 0x05, 0x06}};
constexpr uint32_t kPeerLow = 0x04030201;
constexpr uint32_t kPeerHigh = 0x0605;
constexpr uint32_t kAcl = 0x0021;
// Caller's context word. The HM returns it as the last value of a completion, so finding 0x77 at
// the end shows that the completion belongs to the posted command.
constexpr uint32_t kUser = 0x77;

// Installs the two processors alone, without upper-layer callbacks, so tests on this fixture see
// the HM's own behaviour. The helpers are static and work on the HM's global state. Their ASSERT
// macros leave just the helper, not the calling test, so a test continues after a failed post.
class HmEventTest : public HmFixture {
protected:
    void SetUp() override {
        HmFixture::SetUp();
        Hm_SetLayers({.CommandProcessor = Hm_CommandProcessor, .EventProcessor = Hm_EventProcessor});
        // Marks the controller as initialised by hand, as no initialisation command is run here.
        // The clearing follows last so that nothing recorded during set-up is counted by a test.
        Hm_Settings()->ControllerInitialised = 1;
        g_controller.Clear();
        g_done.clear();
    }

    // Makes a link that is already up without going through a connect. Kind 1 is a link we opened,
    // 0 one the peer opened. The caller must let the link end, through Hm_ReleaseConnection or a
    // disconnection event, before adding another for the same peer and handle. Clearing
    // g_controller at the end discards whatever was recorded before the link was ready.
    static HmConnection* AddLink(uint32_t kind) {
        HmConnection* link = Hm_AllocConnection(kind);
        link->Address = kPeer;
        link->AclHandle = kAcl;
        link->State = HM_LINK_CONNECTED;
        g_controller.Clear();
        return link;
    }

    // Posts a command and runs it as far as it goes without an event. Words 1 and 2 of the list
    // are placeholders, overwritten after the copy with the completion and the user word. Commands
    // 2 and 7 keep the user word elsewhere, so tests build those records themselves.
    static void Post(const std::vector<uint32_t>& words) {
        HmRecord* command = Hm_AllocRecord();
        std::copy(words.begin(), words.end(), command->w);
        command->w[HM_W_COMPLETION] = Hm_CompletionWord(Record);
        command->w[HM_W_USER] = kUser;
        ASSERT_EQ(Hm_Post(command), 0);
        RunAll();
    }

    // An HM event as the HCI event dispatcher posts it: class from the status.
    static void Event(uint32_t code, uint32_t status, std::initializer_list<uint32_t> values,
                      uint32_t name = 0) {
        // The values start behind code, class and status, at word 3. The optional name goes to
        // word 5, right after the two address words, so it may be given only with at most two
        // values; a third would be overwritten.
        HmRecord* event = Hm_AllocEventRecord();
        event->w[HM_W_CODE] = code;
        event->w[HM_W_CLASS] = status == 0 ? HM_CLASS_SUCCESS : HM_CLASS_HCI_ERROR;
        event->w[HM_W_STATUS] = status;
        std::copy(values.begin(), values.end(), event->w + HM_W_VALUES);
        if (name != 0) {
            event->w[5] = name;
        }
        ASSERT_EQ(Hm_PostEvent(event), 0);
        RunAll();
    }

    // Takes records from HM_POOL until `left` remain; Give hands them back.
    static std::vector<HmRecord*> Hoard(size_t left) {
        std::vector<HmRecord*> taken;
        // Draining until the allocation fails and then freeing `left` records gives an exact
        // number of free ones without knowing the pool's size. If fewer than `left` were taken,
        // all go back. Records a test still needs must be allocated before this call.
        while (HmRecord* record = Hm_AllocRecord()) {
            taken.push_back(record);
        }
        for (; left != 0 && !taken.empty(); --left) {
            Hm_FreeRecord(taken.back());
            taken.pop_back();
        }
        return taken;
    }
    // Must follow a Hoard before the test posts again, since Post needs a record from the same
    // pool. Clearing the vector keeps a second call from freeing the records twice.
    static void Give(std::vector<HmRecord*>& taken) {
        for (HmRecord* record : taken) {
            Hm_FreeRecord(record);
        }
        taken.clear();
    }

    // Builds a name in the form the name event carries: a length byte, the text and a zero. The
    // length byte counts the terminator too, so "Phone" takes 7 bytes and starts with 6. The zero
    // comes from the cleared allocation. Text over 254 characters would overflow the length byte.
    static uint32_t PrefixedName(const char* text) {
        const size_t length = std::strlen(text);
        auto* copy = static_cast<uint8_t*>(Os_Calloc(1, static_cast<ULONG>(length + 2)));
        copy[0] = static_cast<uint8_t>(length + 1);
        std::memcpy(copy + 1, text, length);
        return Hm_PointerWord(copy);
    }

    // Writes a PIN into the device database, creating what the PIN tests need to be answered from.
    // Address and PIN are passed with a leading length byte, so "1234" becomes 4, '1', '2', '3',
    // '4'.
    static void StorePin(const BdAddr& address, const std::string& pin, uint32_t mode) {
        // The braces make this a vector holding the single byte 6, the address length. With
        // parentheses it would be six zero bytes and the address would land in the wrong place.
        std::vector<uint8_t> a{6};
        a.insert(a.end(), address.b, address.b + 6);
        std::vector<uint8_t> p{static_cast<uint8_t>(pin.size())};
        p.insert(p.end(), pin.begin(), pin.end());
        const uint8_t empty[] = {0};
        DevDbEntryWrite w{};
        w.Kind = DEVDB_KIND_REMOTE;
        w.Name = empty;
        w.Description = empty;
        w.Address = a.data();
        w.LinkKey = empty;
        w.Pin = p.data();
        w.PinMode = mode;
        // Selects the PIN as the part to write; the name, description and link key fields point to
        // an empty length-prefixed string.
        w.What = DEVDB_WHAT_SET_PIN;
        ASSERT_EQ(DevDb_SetEntry(w), 0u);
        DevDb_TakeChanged();
    }
};

// Each command that waits stays current (busy) until its event, which finishes it with the
// event's values; the next queued command runs only then.
TEST_F(HmEventTest, EventsFinishTheWaitingCommand) {
    // One waiting command with the event that ends it. The place of class and status differs
    // between commands: they follow the handle and data for the first three, and come first for
    // sniff, so the completion is compared as a whole.
    struct Case {
        const char* What;
        std::vector<uint32_t> Command;
        uint32_t Event;
        std::vector<uint32_t> EventValues;
        std::vector<uint32_t> Completion;  // without the user word
    };
    const Case cases[] = {
        {"remote features", {260, 0, 0, kAcl}, HM_EV_REMOTE_FEATURES, {kAcl, 0x11223344, 0x55667788},
         {kAcl, 0x11223344, 0x55667788, 0, 0}},
        {"remote version", {261, 0, 0, kAcl}, HM_EV_REMOTE_VERSION, {kAcl, 3, 0x000F, 0x0102},
         {kAcl, 3, 0x000F, 0x0102, 0, 0}},
        {"link key change", {271, 0, 0, kAcl}, HM_EV_LINK_KEY_CHANGED, {kAcl}, {kAcl, 0, 0}},
        {"sniff", {129, 0, 0, kAcl, 0x10, 0x20, 4, 1}, HM_EV_MODE_CHANGE, {kAcl, 2, 0x20},
         {0, 0, kAcl, 2, 0x20}},
    };
    for (const Case& c : cases) {
        AddLink(1);
        g_done.clear();
        Post(c.Command);
        EXPECT_NE(Hm_Settings()->Busy, 0u) << c.What;
        // A connect to a peer whose link is already up. It needs no event of its own, so it
        // finishes in the same pass as soon as the busy state ends, which makes the second entry
        // in g_done proof that the queue moved on.
        Post({3, 0, 0, kPeerLow, kPeerHigh, 0, 0, 1});  // queued behind the busy state
        EXPECT_TRUE(g_done.empty()) << c.What;

        // Built by hand rather than with Event: class and status are left as the allocation gives
        // them, and the expected completions have 0 in both places.
        HmRecord* event = Hm_AllocEventRecord();
        event->w[HM_W_CODE] = c.Event;
        std::copy(c.EventValues.begin(), c.EventValues.end(), event->w + HM_W_VALUES);
        ASSERT_EQ(Hm_PostEvent(event), 0);
        RunAll();
        ASSERT_EQ(g_done.size(), 2u) << c.What << ": the command, then the queued one";
        std::vector<uint32_t> expected = c.Completion;
        expected.push_back(kUser);
        EXPECT_EQ(g_done[0], expected) << c.What;
        EXPECT_EQ(Hm_Settings()->Busy, 0u) << c.What;
        // The next case adds a link with the same address and handle, so this one has to go first.
        Hm_ReleaseConnection(&kPeer, HM_NO_HANDLE);
    }
}

// An inquiry reports through one completion callback many times. The first event value tells the
// two uses apart: 0 brings a found device, 1 ends the inquiry. After a device the command goes on
// waiting; after the end Busy is 0 and a further result must reach nobody.
TEST_F(HmEventTest, InquiryPassesEachDeviceAndEnds) {
    Post({257, 0, 0, 8, 0});
    Event(HM_EV_INQUIRY, 0, {0, kPeerLow, kPeerHigh, 0x5A020C, 0x1234, 2});
    ASSERT_EQ(g_done.size(), 1u);
    EXPECT_EQ(g_done[0], (std::vector<uint32_t>{kPeerLow, kPeerHigh, 0x5A020C, 0x1234, 2, 0, 0, kUser}));
    // The class of device from the result is also kept in the database under the peer's address,
    // not just passed on to the caller.
    EXPECT_EQ(DevDb_GetClassOfDevice(kPeer), 0x5A020Cu);
    g_controller.Clear();
    Event(HM_EV_INQUIRY, 0, {1, 0, 0, 0, 0, 2});
    ASSERT_EQ(g_done.size(), 2u);
    EXPECT_EQ(g_done[1][5], HM_CLASS_SUCCESS);
    EXPECT_EQ(Hm_Settings()->Busy, 0u);
    // Parameters are sent low byte first: 00 08 is the scan interval 0x0800 and 00 01 the window
    // 0x0100. In slots of 0.625 ms that is 1.28 s and 160 ms.
    EXPECT_EQ(g_controller.Sent, (std::vector<SentCommand>{{0x0C1C, {0x00, 0x08, 0x00, 0x01}}}))
        << "idle page-scan window restored";
    Event(HM_EV_INQUIRY, 0, {0, kPeerLow, kPeerHigh, 0x5A020C, 0, 2});
    EXPECT_EQ(g_done.size(), 2u) << "a late result finds no inquiry";
}

// The cancel runs at once (HM event 5) while the inquiry waits, ends it with class 2 and gives
// page scanning its idle window back, as the Inquiry Complete would have.
TEST_F(HmEventTest, InquiryCancelEndsTheRunningInquiry) {
    Post({257, 0, 0, 8, 0});
    // Drops the commands that started the inquiry, so the comparison below sees just those the
    // cancel caused.
    g_controller.Clear();
    Post({258, 0, 0});
    EXPECT_EQ(g_controller.Sent, (std::vector<SentCommand>{{0x0402, {}}, {0x0C1C, {0x00, 0x08, 0x00, 0x01}}}));
    ASSERT_EQ(g_done.size(), 2u);
    // The inquiry's completion has to come before the cancel's own. Both carry class 2, but at
    // different places: value 5 for the inquiry, value 0 for the cancel.
    EXPECT_EQ(g_done[0][5], HM_CLASS_CANCELLED) << "the inquiry";
    EXPECT_EQ(g_done[1], (std::vector<uint32_t>{HM_CLASS_CANCELLED, 0, kUser})) << "the cancel";
    EXPECT_EQ(Hm_Settings()->Busy, 0u);
}

// Follows a name from the event into the database. The event's length byte counts the terminator
// (6 for "Phone") while the stored one must not (5); with 6 stored, a lookup by the five letters
// would not match.
TEST_F(HmEventTest, RemoteNameIsStoredAndReported) {
    Post({259, 0, 0, kPeerLow, kPeerHigh, 0, 0});
    Event(HM_EV_REMOTE_NAME, 0, {kPeerLow, kPeerHigh}, PrefixedName("Phone"));
    ASSERT_EQ(g_done.size(), 1u);
    EXPECT_EQ(g_done[0][3], HM_CLASS_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<const char*>(DevDb_GetName(kPeer) + 1), "Phone");
    EXPECT_EQ(DevDb_GetName(kPeer)[0], 5) << "the text's length, not the terminator's";
    const BdAddr* named = DevDb_FindByName({reinterpret_cast<const uint8_t*>("Phone"), 5});
    ASSERT_NE(named, nullptr) << "a name learned over the air is found by that name";
    EXPECT_TRUE(BdAddr_Equal(*named, kPeer));
    EXPECT_EQ(Hm_Settings()->Busy, 0u);
}

// Which PIN answers depends on who opened the link: the peer's entry for a link of ours, the entry
// under our own address for a link of theirs. With a link but no fitting PIN nothing is sent, as
// the answer is left to the application. Without a link the request is refused with 0x040E.
TEST_F(HmEventTest, PinRequestsAnsweredFromTheDatabase) {
    struct Case {
        const char* What;
        int LinkKind;  // -1: no link
        const BdAddr* PinOwner;
        uint32_t PinMode;
        uint16_t Opcode;  // 0: nothing sent (the application is asked)
    };
    // A copy, so that the cases can point to an address that lives as long as the test.
    const BdAddr local = *Hm_GetLocalBdAddr();
    const Case cases[] = {
        {"our link, peer's PIN", 1, &kPeer, DEVDB_PIN_FIXED, 0x040D},
        {"their link, our own PIN", 0, &local, DEVDB_PIN_FIXED, 0x040D},
        {"their link, only the peer's PIN", 0, &kPeer, DEVDB_PIN_FIXED, 0},
        {"no link: refused, one-time PIN kept", -1, &kPeer, DEVDB_PIN_ONE_TIME, 0x040E},
    };
    for (const Case& c : cases) {
        StorePin(*c.PinOwner, "1234", c.PinMode);
        if (c.LinkKind >= 0) {
            AddLink(static_cast<uint32_t>(c.LinkKind));
        }
        g_controller.Clear();
        Event(HM_EV_PIN_REQUEST, 0, {kPeerLow, kPeerHigh});
        EXPECT_EQ(g_controller.Opcodes(),
                  c.Opcode == 0 ? std::vector<uint16_t>{} : std::vector<uint16_t>{c.Opcode})
            << c.What;
        if (c.Opcode == 0x040D) {
            // The reply starts with six address bytes, so byte 6 is the PIN length and byte 7 its
            // first character.
            EXPECT_EQ(g_controller.Sent[0].Parameters[6], 4) << c.What;
            EXPECT_EQ(g_controller.Sent[0].Parameters[7], '1') << c.What;
        }
        // A one-time PIN must not be used up by a request that was refused. Reading it back with
        // its full length of 4 shows it is still stored.
        if (c.PinMode == DEVDB_PIN_ONE_TIME) {
            uint8_t pin[DEVDB_PIN_SIZE];
            EXPECT_EQ(DevDb_GetPin(kPeer, pin, 1), 4u) << c.What;
        }
        Hm_ReleaseConnection(&kPeer, HM_NO_HANDLE);
        // Without this, a PIN stored for one case could answer the request of the next, which
        // expects a different owner.
        DevDb_Clear();
    }
}

// Covers a key's whole way: a request with no key gets the negative reply 0x040C, a notification
// stores the key, and the next request gets it back in 0x040B. The four key words are unpacked low
// byte first, so 0x0F0E0D0C fills bytes 12 to 15 and byte 15 is 0x0F. In the reply the key follows
// six address bytes, hence index 6 + 15.
TEST_F(HmEventTest, LinkKeysStoredAndHandedBack) {
    Event(HM_EV_LINK_KEY_REQUEST, 0, {kPeerLow, kPeerHigh});
    EXPECT_EQ(g_controller.Opcodes(), std::vector<uint16_t>{0x040C}) << "no key yet";
    HmConnection* link = AddLink(1);
    // Starts as not run, so that the 0 expected below can come only from handling the
    // notification.
    link->Status.LinkKeyChangeStatus = HM_STEP_NOT_RUN;
    Event(HM_EV_LINK_KEY_NOTIFICATION, 0,
          {kPeerLow, kPeerHigh, 0x03020100, 0x07060504, 0x0B0A0908, 0x0F0E0D0C, 2});
    uint32_t type = 0;
    const uint8_t* key = DevDb_GetLinkKey(kPeer, &type);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key[15], 0x0F);
    EXPECT_EQ(type, 2u);
    EXPECT_EQ(link->Status.LinkKeyChangeStatus, 0u) << "a changed combination key needs no change";
    g_controller.Clear();
    Event(HM_EV_LINK_KEY_REQUEST, 0, {kPeerLow, kPeerHigh});
    ASSERT_EQ(g_controller.Opcodes(), std::vector<uint16_t>{0x040B});
    EXPECT_EQ(g_controller.Sent[0].Parameters[6 + 15], 0x0F);
}

// ---- Connections

std::vector<uint32_t> g_lost;  // AclLost: acl flag, reason
std::vector<uint32_t> g_scoReleased;
// Answer of AclRequest to an incoming ACL connection: 0 accepts, another value rejects and is sent
// to the controller as the reason.
uint32_t g_reject = 0;

uint32_t AclRequest(const BdAddr&, uint32_t, uint32_t) {
    return g_reject;
}
// Replaces the previous entry rather than adding one, so g_lost shows the latest loss alone.
// ScoReleased appends instead, because tests check the order of several SCO ends.
void AclLost(HmConnection*, bool acl, uint32_t reason) {
    g_lost = {acl ? 1u : 0u, reason};
}
void ScoReleased(HmConnection*, uint32_t sco, uint32_t, uint32_t) {
    g_scoReleased.push_back(sco);
}

// Adds the handlers for incoming and lost links. Hm_Init takes them, so the HM that the base
// fixture started is shut down and started again here.
class HmConnectionTest : public HmEventTest {
protected:
    void SetUp() override {
        HmEventTest::SetUp();
        Hm_Exit();
        ASSERT_EQ(Hm_Init({AclRequest, AclLost, nullptr, nullptr}), 0);
        // Set again after the restart, for the same reason as in the base fixture.
        Hm_Settings()->ControllerInitialised = 1;
        g_lost.clear();
        g_scoReleased.clear();
        g_reject = 0;
    }
    // Connection Complete for the peer with encryption off. Link type 1 is ACL and 0 is SCO, and a
    // status other than 0 gives the event the HCI error class.
    static void Complete(uint32_t status, uint32_t handle, uint32_t linkType) {
        Event(HM_EV_CONNECTION_COMPLETE, status, {kPeerLow, kPeerHigh, handle, linkType, 0});
    }
};

// A connect stays busy until Connection Complete arrives and then reports address, handle, link
// type, class, status and user word. Later tests read the class of a connect at value 4 on the
// strength of this layout.
TEST_F(HmConnectionTest, OutgoingLinkComesUp) {
    Post({3, 0, 0, kPeerLow, kPeerHigh, 0, 0, 1});
    EXPECT_EQ(Hm_Settings()->Busy, HM_BUSY_CONNECT);
    Complete(0, kAcl, 1);
    ASSERT_EQ(g_done.size(), 1u);
    EXPECT_EQ(g_done[0], (std::vector<uint32_t>{kPeerLow, kPeerHigh, kAcl, 1, 0, 0, kUser}));
    const HmConnection* link = Hm_FindConnection(kAcl);
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->State, HM_LINK_CONNECTED);
    EXPECT_EQ(link->Status.Role, 0u) << "we paged: master";
    EXPECT_EQ(Hm_Settings()->Busy, 0u);
}

// Status 5 is HCI's authentication failure, which shows that the stored key no longer fits the
// peer. Both the key and the connection record must go, or the next connect would fail with the
// same key. The completion reports all ones as the handle although the event carried 0.
TEST_F(HmConnectionTest, AuthenticationFailureDropsTheKeyAndTheRecord) {
    const uint8_t key[16] = {1};
    DevDb_SetLinkKey(kPeer, key, 0);
    Post({3, 0, 0, kPeerLow, kPeerHigh, 0, 0, 1});
    Complete(5, 0, 1);
    ASSERT_EQ(g_done.size(), 1u);
    EXPECT_EQ(g_done[0][4], HM_CLASS_HCI_ERROR);
    EXPECT_EQ(g_done[0][2], 0xFFFFFFFFu) << "no handle";
    uint32_t type = 0;
    EXPECT_EQ(DevDb_GetLinkKey(kPeer, &type), nullptr);
    EXPECT_EQ(Hm_LookupConnection(&kPeer, HM_NO_HANDLE), nullptr);
}

// An accepted request occupies the HM like a connect of its own until Connection Complete, even
// though no command waits for it. Page-scan activity is written before the accept. A rejected
// request sends the reject alone, and the record taken for it must be returned.
TEST_F(HmConnectionTest, IncomingRequestsAcceptedOrRejected) {
    Event(HM_EV_CONNECTION_REQUEST, 0, {kPeerLow, kPeerHigh, 0x5A020C, 1});
    ASSERT_EQ(g_controller.Opcodes(), (std::vector<uint16_t>{0x0C1C, 0x0409}));
    EXPECT_EQ(g_controller.Sent[1].Parameters[6], 1) << "remain slave";
    EXPECT_EQ(Hm_Settings()->Busy, HM_BUSY_CONNECT);
    Complete(0, kAcl, 1);
    const HmConnection* link = Hm_FindConnection(kAcl);
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->Kind, 0u);
    EXPECT_EQ(link->Status.Role, 1u);
    EXPECT_EQ(Hm_Settings()->Busy, 0u);

    const BdAddr other{{9, 9, 9, 9, 9, 9}};
    g_reject = 0x0F;
    g_controller.Clear();
    Event(HM_EV_CONNECTION_REQUEST, 0, {0x09090909, 0x0909, 0, 1});
    ASSERT_EQ(g_controller.Opcodes(), std::vector<uint16_t>{0x040A});
    EXPECT_EQ(g_controller.Sent[0].Parameters[6], 0x0F);
    EXPECT_EQ(Hm_LookupConnection(&other, HM_NO_HANDLE), nullptr) << "the record taken for it is back";
}

// Command 4 names the link by handle and leaves the address words 0, so the address in the
// completion comes from the connection record. The event's reason 0x16 goes to AclLost; the
// command itself completes with class and status 0.
TEST_F(HmConnectionTest, DisconnectEndsWithTheEvent) {
    AddLink(1)->Users = 1;
    Post({4, 0, 0, 2, kAcl, 0, 0, 0, 0});
    EXPECT_EQ(Hm_Settings()->Busy, HM_BUSY_DISCONNECT);
    Event(HM_EV_DISCONNECTION_COMPLETE, 0, {kAcl, 0x16});
    ASSERT_EQ(g_done.size(), 1u);
    EXPECT_EQ(g_done[0], (std::vector<uint32_t>{kPeerLow, kPeerHigh, kAcl, 0, 0, kUser}));
    EXPECT_EQ(g_lost, (std::vector<uint32_t>{1, 0x16}));
    EXPECT_EQ(Hm_FindConnection(kAcl), nullptr);
    EXPECT_EQ(Hm_Settings()->Busy, 0u);
}

// A disconnect that met the link still paging is sent once the link has its handle, whether or
// not HM_POOL has the records to post it again, and completes once, with the Disconnection
// Complete.
TEST_F(HmConnectionTest, DisconnectWhileConnectingFollowsTheConnection) {
    struct Case {
        const char* What;
        size_t RecordsLeft;
    };
    for (const Case c : {Case{"records to spare", 50}, Case{"pool empty", 0},
                         Case{"one record: none to carry it as HM event 5", 1}}) {
        g_done.clear();
        Post({3, 0, 0, kPeerLow, kPeerHigh, 0, 0, 1});
        // The record is filled as a whole because Post would run the same words through a fresh
        // allocation; handle -1 makes the HM look the link up by its address, the only name it has
        // while paging.
        HmRecord* disconnect = Hm_AllocRecord();
        *disconnect = HmRecord{{4, Hm_CompletionWord(Record), kUser, 2, 0xFFFFFFFFu, kPeerLow, kPeerHigh, 0, 0}};
        ASSERT_EQ(Hm_Post(disconnect), 0);  // runs at once (HM event 5), the link has no handle yet
        RunAll();
        g_controller.Clear();
        // Allocated before the hoard, so that a drained pool affects what the HM does with the
        // event and not the test's own preparation.
        HmRecord* complete = Hm_AllocEventRecord();
        *complete = HmRecord{{HM_EV_CONNECTION_COMPLETE, 0, 0, kPeerLow, kPeerHigh, kAcl, 1, 0}};
        std::vector<HmRecord*> hoard = Hoard(c.RecordsLeft);
        ASSERT_EQ(Hm_PostEvent(complete), 0);
        RunAll();
        Give(hoard);
        // Handle 0x0021 goes out as 21 00, followed by reason 0x13. One entry in the list also
        // shows that the waiting disconnect is not sent twice.
        EXPECT_EQ(g_controller.Sent, (std::vector<SentCommand>{{0x0406, {kAcl, 0x00, 0x13}}})) << c.What;
        ASSERT_EQ(g_done.size(), 1u) << c.What << ": the connect only";
        EXPECT_EQ(g_done[0][4], HM_CLASS_SUCCESS) << c.What;
        // The HM passes from the connect straight to the disconnect, so the state is busy again in
        // the same pass although the connect has already completed.
        EXPECT_EQ(Hm_Settings()->Busy, HM_BUSY_DISCONNECT) << c.What;

        Event(HM_EV_DISCONNECTION_COMPLETE, 0, {kAcl, 0x16});
        ASSERT_EQ(g_done.size(), 2u) << c.What;
        EXPECT_EQ(g_done[1], (std::vector<uint32_t>{kPeerLow, kPeerHigh, kAcl, 0, 0, kUser})) << c.What;
        EXPECT_EQ(Hm_LookupConnection(&kPeer, HM_NO_HANDLE), nullptr) << c.What;
        EXPECT_EQ(Hm_Settings()->Busy, 0u) << c.What;
    }
}

// A controller that no longer knows the page (Create Connection Cancel answers "unknown
// connection") loses the record; the connect stored in it ends first, cancelled.
TEST_F(HmConnectionTest, CancelOfAnUnknownPageEndsTheStoredConnect) {
    Hm_LocalDevice()->HciVersion = 2;  // controllers from 1.2 on know Create Connection Cancel
    // Makes the simulated controller answer Create Connection Cancel with status 2, HCI's unknown
    // connection identifier. The disconnect then reports this 2 with the HCI error class.
    g_controller.Status[0x0408] = 2;
    Post({3, 0, 0, kPeerLow, kPeerHigh, 0, 0, 1});
    Post({4, 0, 0, 2, 0xFFFFFFFFu, kPeerLow, kPeerHigh, 0, 0});
    // Two callers wait on the same record. The connect has to be ended before the record is
    // released, because its completion is stored there; the disconnect that caused the release
    // follows.
    ASSERT_EQ(g_done.size(), 2u);
    EXPECT_EQ(g_done[0], (std::vector<uint32_t>{kPeerLow, kPeerHigh, 0xFFFFFFFFu, 1, HM_CLASS_CANCELLED, 0, kUser}))
        << "the connect, first";
    EXPECT_EQ(g_done[1], (std::vector<uint32_t>{kPeerLow, kPeerHigh, 0xFFFFFFFFu, HM_CLASS_HCI_ERROR, 2, kUser}));
    EXPECT_EQ(Hm_LookupConnection(&kPeer, HM_NO_HANDLE), nullptr);
    // The Connection Complete already on its way: the link nobody tracks ends at once.
    g_controller.Sent.clear();
    Complete(0, kAcl, 1);
    EXPECT_EQ(g_controller.Sent, (std::vector<SentCommand>{{0x0406, {kAcl, 0x00, 0x13}}}));
    EXPECT_EQ(Hm_FindConnection(kAcl), nullptr);
}

// The SCO audio path (SCO mode 4: USB alternate setting 2) is open exactly while the SCO link is.
TEST_F(HmConnectionTest, ScoGoesAclStays) {
    HmConnection* link = AddLink(1);
    // Sets the release handler directly on the record; a set-up command installs it otherwise, as
    // a later test shows.
    link->ScoRelease = ScoReleased;
    Complete(0, 0x30, 0);
    EXPECT_EQ(Hm_Settings()->ScoBusy, 1u);
    EXPECT_EQ(Usb().alternate(), 2u) << "audio path open";
    Event(HM_EV_DISCONNECTION_COMPLETE, 0, {0x30, 0x13});
    EXPECT_EQ(Hm_Settings()->ScoBusy, 0u);
    EXPECT_EQ(Usb().alternate(), 0u) << "audio path closed";
    EXPECT_EQ(g_scoReleased, std::vector<uint32_t>{0x30});
    EXPECT_EQ(Hm_FindConnection(kAcl), link) << "the ACL link stays";
    EXPECT_EQ(link->ScoHandle, HM_NO_HANDLE);

    Complete(0, 0x31, 0);
    // Ending the ACL link ends the SCO link on it without a separate event for handle 0x31, so its
    // handler call and the closing of the audio path depend on this one event. The link pointer
    // must not be used from here on.
    Event(HM_EV_DISCONNECTION_COMPLETE, 0, {kAcl, 0x08});
    EXPECT_EQ(Hm_Settings()->ScoBusy, 0u) << "the ACL link took its SCO link along";
    EXPECT_EQ(Usb().alternate(), 0u) << "and its audio path";
    EXPECT_EQ(g_scoReleased, (std::vector<uint32_t>{0x30, 0x31}));
}

// Command 4 on the SCO handle closes the audio path before the link goes; an audio path that
// cannot be opened fails the SCO connect with class 14.
TEST_F(HmConnectionTest, ScoCommandsDriveTheAudioPath) {
    AddLink(1);
    Post({3, 0, 0, kPeerLow, kPeerHigh, 0, 0, 0});
    // The last word of command 3 selects the link type. With 0 and an ACL link already up, the HM
    // sends Add SCO Connection rather than paging the peer.
    EXPECT_EQ(g_controller.Opcodes(), std::vector<uint16_t>{0x0407});
    Complete(0, 0x30, 0);
    ASSERT_EQ(g_done.size(), 1u);
    EXPECT_EQ(g_done[0], (std::vector<uint32_t>{kPeerLow, kPeerHigh, 0x30, 0, HM_CLASS_SUCCESS, 0, kUser}));
    EXPECT_EQ(Usb().alternate(), 2u);

    Post({4, 0, 0, 2, 0x30, 0, 0, 0, 0});
    EXPECT_EQ(Usb().alternate(), 0u) << "closed when the disconnect is sent";
    Event(HM_EV_DISCONNECTION_COMPLETE, 0, {0x30, 0x16});
    ASSERT_EQ(g_done.size(), 2u);
    EXPECT_EQ(g_done[1][3], HM_CLASS_SUCCESS);
    EXPECT_EQ(Hm_Settings()->ScoBusy, 0u);

    // From here the USB side refuses the alternate setting. The controller reports the SCO link as
    // up with status 0, so the error class in the completion comes from the audio path alone.
    Usb().refuseAlternate = TRUE;
    Post({3, 0, 0, kPeerLow, kPeerHigh, 0, 0, 0});
    Complete(0, 0x31, 0);
    ASSERT_EQ(g_done.size(), 3u);
    EXPECT_EQ(g_done[2][4], HM_CLASS_SCO_PATH);
}

// A disconnect naming no handle (-1, or 0x0FFF as HCI's "no handle") finds the link by its
// address and ends the ACL link; the SCO link on it keeps its audio path until its own end.
TEST_F(HmConnectionTest, DisconnectByAddressEndsTheAclLink) {
    // Both values are treated as no handle. Had 0x0FFF been taken for a real one, no link would
    // match and no Disconnect would be sent.
    for (const uint32_t handle : {0xFFFFFFFFu, 0x0FFFu}) {
        AddLink(1);
        Complete(0, 0x30, 0);
        ASSERT_EQ(Usb().alternate(), 2u);
        g_controller.Clear();
        g_done.clear();
        Post({4, 0, 0, 2, handle, kPeerLow, kPeerHigh, 0, 0});
        EXPECT_EQ(g_controller.Sent, (std::vector<SentCommand>{{0x0406, {kAcl, 0x00, 0x13}}})) << handle;
        EXPECT_EQ(Usb().alternate(), 2u) << handle << ": the audio path stays open";
        Event(HM_EV_DISCONNECTION_COMPLETE, 0, {kAcl, 0x16});
        ASSERT_EQ(g_done.size(), 1u) << handle;
        EXPECT_EQ(g_done[0], (std::vector<uint32_t>{kPeerLow, kPeerHigh, kAcl, 0, 0, kUser})) << handle;
        EXPECT_EQ(Usb().alternate(), 0u) << handle << ": closed with the link";
        EXPECT_EQ(Hm_FindConnection(kAcl), nullptr) << handle;
    }
}

HmConnection* g_scoAsked = nullptr;
uint32_t g_scoAskedAcl = 0;
// Stands for the SCO user's request handler. It just notes the link and the ACL handle; the answer
// is given later with command 7, so the handler need not decide during the call.
void ScoAsked(HmConnection* link, uint32_t acl) {
    g_scoAsked = link;
    g_scoAskedAcl = acl;
}

// The SCO user named by a set-up hears of the remote device's SCO request, answers it with
// command 7, and hears of the SCO link's end; the audio path is open in between.
TEST_F(HmConnectionTest, IncomingScoGoesThroughTheSetupsHandlers) {
    HmConnection* link = AddLink(1);
    link->Status.PacketType = 0x18;  // nothing to change: the set-up ends at once
    // Records hold 32-bit words, so the handlers are passed as words that stand for pointers. They
    // must stay valid until the SCO link has ended, as the HM calls both after the set-up command
    // has completed.
    const uint32_t asked = Hm_PointerWord(reinterpret_cast<void*>(ScoAsked));
    const uint32_t released = Hm_PointerWord(reinterpret_cast<void*>(ScoReleased));
    HmRecord* setup = Hm_AllocRecord();
    *setup = HmRecord{{2, Hm_CompletionWord(Record), asked, released, kUser, 0, 0, 0xFFFFFFFFu, kPeerLow,
                       kPeerHigh, 0xFFFFFFFFu, 0}};
    ASSERT_EQ(Hm_Post(setup), 0);
    RunAll();
    ASSERT_EQ(g_done.size(), 1u);
    EXPECT_EQ(g_done[0][3], HM_CLASS_SUCCESS);

    // Link type 0 in the last word makes this a SCO request. It goes to the handler of the set-up
    // and not to AclRequest, which is asked about ACL links.
    Event(HM_EV_CONNECTION_REQUEST, 0, {kPeerLow, kPeerHigh, 0x200404, 0});
    EXPECT_EQ(g_scoAsked, link);
    EXPECT_EQ(g_scoAskedAcl, kAcl);
    HmRecord* answer = Hm_AllocRecord();
    *answer = HmRecord{{7, Hm_CompletionWord(Record), kAcl, kUser, 0, 0}};
    g_controller.Clear();
    ASSERT_EQ(Hm_Post(answer), 0);
    RunAll();
    ASSERT_EQ(g_controller.Opcodes(), std::vector<uint16_t>{0x0409});
    EXPECT_EQ(Hm_Settings()->Busy, HM_BUSY_CONNECT);
    Complete(0, 0x30, 0);
    ASSERT_EQ(g_done.size(), 2u);
    // The first value is the record's own Handle, not the ACL handle 0x21 that command 7 was
    // given.
    EXPECT_EQ(g_done[1], (std::vector<uint32_t>{link->Handle, 0x30, 0, HM_CLASS_SUCCESS, 0, kUser}));
    EXPECT_EQ(Usb().alternate(), 2u);

    Event(HM_EV_DISCONNECTION_COMPLETE, 0, {0x30, 0x13});
    EXPECT_EQ(g_scoReleased, std::vector<uint32_t>{0x30});
    EXPECT_EQ(Usb().alternate(), 0u);
    // The words are given back after the last event that calls the handlers.
    Hm_ReleaseWord(asked);
    Hm_ReleaseWord(released);
}

// ---- Power-up: the controller comes back knowing nothing of what it ran

// The command that waited for its event ends with class 2, so that the re-initialisation queued
// behind it runs.
TEST_F(HmEventTest, PowerUpEndsTheWaitingCommand) {
    // ClassAt is the place of the class within the completion, which depends on the command: after
    // five result values for an inquiry, but first for sniff.
    struct Case {
        const char* What;
        std::vector<uint32_t> Command;
        uint32_t ClassAt;
    };
    const Case cases[] = {
        {"inquiry", {257, 0, 0, 8, 0}, 5},
        {"remote name", {259, 0, 0, kPeerLow, kPeerHigh, 0, 0}, 3},
        {"sniff", {129, 0, 0, kAcl, 0x10, 0x20, 4, 1}, 0},
        {"link key change", {271, 0, 0, kAcl}, 1},
    };
    for (const Case& c : cases) {
        AddLink(1);
        g_done.clear();
        Post(c.Command);
        ASSERT_NE(Hm_Settings()->Busy, 0u) << c.What;
        Post({1, 0, 0, 0xFFFFFFFFu, 0});  // the re-initialisation, queued behind the busy state
        ASSERT_TRUE(g_done.empty()) << c.What;

        g_controller.Clear();
        // The reset ends the waiting command during the call itself, so Busy and the first
        // completion are checked before RunAll. The queued command 1 runs in the pass after that.
        Hm_PowerUpReset();
        EXPECT_EQ(Hm_Settings()->Busy, 0u) << c.What;
        ASSERT_EQ(g_done.size(), 1u) << c.What;
        EXPECT_EQ(g_done[0][c.ClassAt], HM_CLASS_CANCELLED) << c.What;
        EXPECT_EQ(g_done[0].back(), kUser) << c.What;
        RunAll();
        ASSERT_EQ(g_done.size(), 2u) << c.What << ": command 1 ran";
        ASSERT_FALSE(g_controller.Sent.empty()) << c.What;
        EXPECT_EQ(g_controller.Sent[0].Opcode, 0x1009) << c.What << ": Read BD_ADDR first";
        Hm_ReleaseConnection(&kPeer, HM_NO_HANDLE);
    }
}

// What the HM tells the layers above it, as each slot heard it.
std::vector<std::string> g_told;

// Notes a baseband report as text. All four Told functions write to the same list, so comparing it
// also checks the order in which different layers are told.
void ToldBaseband(HmConnection*, const HmLinkReport& report, uint32_t cls) {
    g_told.push_back("baseband class " + std::to_string(cls) + " encryption " +
                     std::to_string(report.EncryptionEnable) + " sco " + std::to_string(report.ScoPresent));
}
void ToldLinkUp(uint32_t status, uint32_t handle, const BdAddr& address, uint32_t encryption) {
    g_told.push_back("l2cap up " + std::to_string(status) + " " + std::to_string(handle) + " " +
                     std::to_string(address.b[5]) + " " + std::to_string(encryption));
}
void ToldLinkDown(uint32_t handle, uint32_t reason) {
    g_told.push_back("l2cap down " + std::to_string(handle) + " " + std::to_string(reason));
}
// Resolves the device id back to an address inside the callback, because the application's answer
// depends on that id naming the right device.
void ToldRequestPin(const BdAddr& address, uint32_t id) {
    BdAddr named{};
    EXPECT_EQ(Hm_LookupDeviceId(id, &named, false), 0u);
    EXPECT_TRUE(BdAddr_Equal(named, address)) << "the device id names the address";
    g_told.push_back("request pin " + std::to_string(address.b[5]));
}

TEST_F(HmConnectionTest, UpperLayersHearOfLinksAndPins) {
    Hm_SetLayers({.CommandProcessor = Hm_CommandProcessor,
                  .EventProcessor = Hm_EventProcessor,
                  .BasebandStatus = ToldBaseband,
                  .L2capLinkUp = ToldLinkUp,
                  .L2capLinkDown = ToldLinkDown,
                  .RequestPin = ToldRequestPin});
    g_told.clear();
    Post({3, 0, 0, kPeerLow, kPeerHigh, 0, 0, 1});
    // Encryption is 1 here, unlike in Complete. The later SCO completion carries 0, yet the report
    // still says 1: encryption belongs to the ACL link and a SCO link must not reset it.
    Event(HM_EV_CONNECTION_COMPLETE, 0, {kPeerLow, kPeerHigh, kAcl, 1, 1});
    Event(HM_EV_PIN_REQUEST, 0, {kPeerLow, kPeerHigh});  // no PIN stored
    Complete(0, 0x30, 0);
    Event(HM_EV_DISCONNECTION_COMPLETE, 0, {0x30, 0x13});
    Event(HM_EV_DISCONNECTION_COMPLETE, 0, {kAcl, 0x08});
    // Handle 0x21 prints as 33, and 6 is the last address byte. On link-up the baseband report
    // comes before L2CAP is told; on loss L2CAP hears first and the report with class 11 follows.
    EXPECT_EQ(g_told, (std::vector<std::string>{
                          "baseband class 0 encryption 1 sco 0", "l2cap up 0 33 6 1", "request pin 6",
                          "baseband class 0 encryption 1 sco 1", "baseband class 0 encryption 1 sco 0",
                          "l2cap down 33 8", "baseband class 11 encryption 1 sco 0"}));

    g_told.clear();
    Post({3, 0, 0, kPeerLow, kPeerHigh, 0, 0, 1});
    // Status 4 is HCI's page timeout. Neither L2CAP nor the baseband slot may hear of a link that
    // never existed.
    Complete(4, 0, 1);
    EXPECT_TRUE(g_told.empty()) << "a page that failed brings no link up";
}

// A record still paging has no handle: the power-up releases it by the record, and an HM event
// 4 naming handle -1 finds no other link.
TEST_F(HmConnectionTest, PowerUpReleasesTheRecordStillConnecting) {
    HmConnection* up = AddLink(1);
    up->Users = 1;
    const BdAddr paged{{0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F}};
    // The paged address as two words: bytes 0A 0B 0C 0D give 0x0D0C0B0A, and 0E 0F give 0x0F0E.
    Post({3, 0, 0, 0x0D0C0B0A, 0x0F0E, 0, 0, 1});
    ASSERT_NE(Hm_LookupConnection(&paged, HM_NO_HANDLE), nullptr);
    ASSERT_EQ(Hm_Settings()->Busy, HM_BUSY_CONNECT);

    Hm_PowerUpReset();
    ASSERT_EQ(g_done.size(), 1u);
    EXPECT_EQ(g_done[0], (std::vector<uint32_t>{0x0D0C0B0A, 0x0F0E, 0xFFFFFFFFu, 1, HM_CLASS_CANCELLED, 0, kUser}));
    EXPECT_EQ(Hm_LookupConnection(&paged, HM_NO_HANDLE), nullptr);
    EXPECT_EQ(Hm_Settings()->Busy, 0u);
    EXPECT_EQ(Hm_FindConnection(kAcl), up) << "the link that was up waits for its event 4";

    // The released record also had no handle, so -1 must not be matched against records. A match
    // here would end the link that is still up and call AclLost for it.
    Event(HM_EV_DISCONNECTION_COMPLETE, 0, {0xFFFFFFFFu, 0x16});
    EXPECT_EQ(Hm_FindConnection(kAcl), up) << "handle -1 names no link";
    EXPECT_TRUE(g_lost.empty());
    Event(HM_EV_DISCONNECTION_COMPLETE, 0, {kAcl, 0x16});
    EXPECT_EQ(Hm_FindConnection(kAcl), nullptr);
    EXPECT_EQ(g_lost, (std::vector<uint32_t>{1, 0x16}));

    g_controller.Clear();
    Hm_PowerUpReset();
    EXPECT_TRUE(g_controller.Sent.empty()) << "records not in use are left alone";
}

// ---- Link set-up

std::vector<std::string> g_setupNames;  // the name each set-up completion got, "<none>" for 0

// Serves command 2 alone: value 11 is the word for the remote name, and other completions are too
// short to hold it. The name is turned into a string during the call, with its first byte as the
// length, so the test does not keep the pointer.
void RecordSetup(const uint32_t* values, uint32_t count) {
    Record(values, count);
    const auto* name = static_cast<const uint8_t*>(Hm_WordPointer(values[11]));
    g_setupNames.push_back(name == nullptr ? "<none>"
                                           : std::string(reinterpret_cast<const char*>(name + 1), name[0]));
}

// Builds a set-up for the peer: the requirement bits are word 6, the user word is word 4, and the
// two handler words are 0, so no SCO user is registered. The caller posts the returned record.
HmRecord* SetupCommand(uint32_t requirements) {
    HmRecord* setup = Hm_AllocRecord();
    *setup = HmRecord{{2, Hm_CompletionWord(RecordSetup), 0, 0, kUser, 0, requirements, 0xFFFFFFFFu,
                       kPeerLow, kPeerHigh, 0xFFFFFFFFu, 0}};
    return setup;
}

// A set-up that cannot post the event that starts it ends at once, short of records (class 8),
// and leaves the HM free for the next command.
TEST_F(HmConnectionTest, SetupWithoutARecordToStartItEndsAtOnce) {
    AddLink(1);
    // Posted before the pool is drained, so the command itself has its record and what fails is
    // the allocation for the event that would start the set-up.
    ASSERT_EQ(Hm_Post(SetupCommand(HM_REQ_AUTHENTICATE)), 0);
    std::vector<HmRecord*> hoard = Hoard(0);
    RunAll();
    Give(hoard);
    ASSERT_EQ(g_done.size(), 1u);
    EXPECT_EQ(g_done[0][3], HM_CLASS_NO_CONNECTION_RECORD);
    EXPECT_EQ(g_done[0].back(), kUser);
    EXPECT_EQ(Hm_Settings()->Busy, 0u);
    EXPECT_TRUE(g_controller.Sent.empty()) << "the set-up never started";
    Post({260, 0, 0, kAcl});
    EXPECT_EQ(g_controller.Opcodes(), std::vector<uint16_t>{0x041B}) << "the next command runs";
}

// The link goes down while its set-up waits: the set-up ends with class 2 and, like every set-up
// completion, the remote name the device database holds.
TEST_F(HmConnectionTest, LinkLossEndsTheSetupWithTheStoredName) {
    DevDb_SetName(kPeer, reinterpret_cast<const uint8_t*>("Phone"), 0);
    // Steps marked as not run leave the set-up something to do, so it is still waiting for the
    // controller when the link is lost.
    AddLink(1)->Status = {0x18, HM_STEP_NOT_RUN, HM_STEP_NOT_RUN, 0, 0, HM_STEP_NOT_RUN};
    g_setupNames.clear();
    ASSERT_EQ(Hm_Post(SetupCommand(HM_REQ_AUTHENTICATE)), 0);
    RunAll();
    ASSERT_EQ(Hm_Settings()->Busy, HM_BUSY_LINK_SETUP);
    Event(HM_EV_DISCONNECTION_COMPLETE, 0, {kAcl, 0x08});
    ASSERT_EQ(g_done.size(), 1u);
    EXPECT_EQ(g_done[0][3], HM_CLASS_CANCELLED);
    EXPECT_EQ(g_setupNames, std::vector<std::string>{"Phone"});
    EXPECT_EQ(Hm_Settings()->Busy, 0u);
}

// One step of a scenario: an event the controller sends (code 99: only time passes).
struct Step {
    uint32_t Code;
    uint32_t Status;
    std::vector<uint32_t> Values;
    uint32_t AdvanceMs = 0;
};
constexpr uint32_t kTimePasses = 99;

// One set-up from start to completion. Opcodes lists what must be sent, in order and without link
// policy and page-scan commands. Class and Status are the overall result, while NameStatus can
// report a failed name even when the set-up succeeds, as in the tolerated case with 0x22.
struct Scenario {
    const char* What;
    uint32_t Kind;  // 1 outgoing, 0 incoming
    uint32_t Requirements;
    std::vector<Step> Steps;
    std::vector<uint16_t> Opcodes;  // after the link policy
    uint32_t Class;
    uint32_t Status;
    bool KeyKept;
    uint32_t NameStatus = HM_STEP_NOT_RUN;  // the remote-name status the link status record reports
    std::map<uint16_t, uint32_t> Refused = {};  // the controller's Command Status by opcode
};

// Runs one set-up per scenario and compares the commands sent, the result and the fate of the
// stored key. The cases pin down the retry rules: authentication is tried twice, while a role
// switch refused each time is sent four times before the set-up fails.
TEST_F(HmConnectionTest, SetupScenarios) {
    constexpr uint32_t kAuthEncrypt = HM_REQ_AUTHENTICATE | HM_REQ_ENCRYPT;
    const std::vector<uint32_t> peer = {kPeerLow, kPeerHigh};
    // In the second case the stored key is sent (0x040B) and status 6 drops it. After 40 ms
    // authentication is requested again; the key request now gets 0x040C, and the PIN "0000" is
    // sent with 0x040D before encryption starts. No new key is notified, so none is stored at the
    // end.
    const Scenario scenarios[] = {
        {"stored key", 1, kAuthEncrypt,
         {{HM_EV_LINK_KEY_REQUEST, 0, peer}, {HM_EV_AUTHENTICATION_COMPLETE, 0, {kAcl}},
          {HM_EV_ENCRYPTION_CHANGE, 0, {kAcl, 1}}},
         {0x0411, 0x040B, 0x0413}, 0, 0, true},
        {"key refused, PIN pairing", 1, kAuthEncrypt,
         {{HM_EV_LINK_KEY_REQUEST, 0, peer}, {HM_EV_AUTHENTICATION_COMPLETE, 6, {kAcl}},
          {kTimePasses, 0, {}, 40}, {HM_EV_LINK_KEY_REQUEST, 0, peer}, {HM_EV_PIN_REQUEST, 0, peer},
          {HM_EV_AUTHENTICATION_COMPLETE, 0, {kAcl}}, {HM_EV_ENCRYPTION_CHANGE, 0, {kAcl, 1}}},
         {0x0411, 0x040B, 0x0411, 0x040C, 0x040D, 0x0413}, 0, 0, false},
        {"authentication fails twice", 1, kAuthEncrypt,
         {{HM_EV_AUTHENTICATION_COMPLETE, 5, {kAcl}}, {kTimePasses, 0, {}, 40},
          {HM_EV_AUTHENTICATION_COMPLETE, 5, {kAcl}}},
         {0x0411, 0x0411}, HM_CLASS_HCI_ERROR, 5, false},
        {"authentication failure tolerated", 1, kAuthEncrypt | HM_REQ_AUTHENTICATE_TOLERATED,
         {{HM_EV_AUTHENTICATION_COMPLETE, 0x17, {kAcl}}, {kTimePasses, 0, {}, 40},
          {HM_EV_AUTHENTICATION_COMPLETE, 0x17, {kAcl}}, {HM_EV_ENCRYPTION_CHANGE, 0, {kAcl, 1}}},
         {0x0411, 0x0411, 0x0413}, 0, 0, false},
        {"no answer to authentication", 1, kAuthEncrypt, {{kTimePasses, 0, {}, 90001}},
         {0x0411}, HM_CLASS_HCI_ERROR, 6, true},
        {"multi-slot packets, name and role", 0,
         HM_REQ_MULTI_SLOT | HM_REQ_NAME | HM_REQ_SWITCH_ROLE,
         {{HM_EV_PACKET_TYPE_CHANGED, 0, {kAcl, 0xCC18}}, {HM_EV_REMOTE_NAME, 0, peer},
          {HM_EV_ROLE_CHANGE, 0x28, {kPeerLow, kPeerHigh, 1}}, {kTimePasses, 0, {}, 150},
          {HM_EV_ROLE_CHANGE, 0x28, {kPeerLow, kPeerHigh, 1}}, {kTimePasses, 0, {}, 150},
          {HM_EV_ROLE_CHANGE, 0, {kPeerLow, kPeerHigh, 0}}},
         {0x040F, 0x0419, 0x080B, 0x080B, 0x080B}, 0, 0, true, 0},
        // A name that never comes is a failure (LMP response timeout), tolerated or not.
        {"no answer to the name, tolerated", 1, HM_REQ_NAME | HM_REQ_NAME_TOLERATED,
         {{kTimePasses, 0, {}, 10001}}, {0x0419}, 0, 0, true, 0x22},
        {"no answer to the name", 1, HM_REQ_NAME, {{kTimePasses, 0, {}, 10001}}, {0x0419},
         HM_CLASS_TIMEOUT, 0x22, true, 0x22},
        // A controller that knows neither command: the link goes on without them, no retries.
        {"packet types and role switch unknown", 0, HM_REQ_MULTI_SLOT | HM_REQ_SWITCH_ROLE, {},
         {0x040F, 0x080B}, 0, 0, true, HM_STEP_NOT_RUN, {{0x040F, 0x01}, {0x080B, 0x01}}},
        // Other refusals of the role switch are retried and end the untolerated set-up.
        {"role switch refused", 0, HM_REQ_SWITCH_ROLE, {{kTimePasses, 0, {}, 150},
         {kTimePasses, 0, {}, 150}, {kTimePasses, 0, {}, 150}},
         {0x080B, 0x080B, 0x080B, 0x080B}, HM_CLASS_HCI_ERROR, 0x0C, true, HM_STEP_NOT_RUN,
         {{0x080B, 0x0C}}},
    };
    const uint8_t key[16] = {0xAB};
    for (const Scenario& c : scenarios) {
        StorePin(kPeer, "0000", DEVDB_PIN_FIXED);  // the device's entry, then its key
        DevDb_SetLinkKey(kPeer, key, 0);
        HmConnection* link = AddLink(c.Kind);
        // Goes after AddLink, which calls g_controller.Clear(), and before the set-up is posted,
        // because a scenario without steps runs to its end in the first RunAll.
        for (const auto& [opcode, status] : c.Refused) {
            g_controller.Status[opcode] = status;
        }
        // The fifth field is the role and must agree with the kind: 0, master, for a link we
        // opened, 1, slave, for an incoming one. The role-switch cases use incoming links, where
        // there is a role to change.
        link->Status = {0x18, HM_STEP_NOT_RUN, HM_STEP_NOT_RUN, 0, c.Kind == 1 ? 0u : 1u, HM_STEP_NOT_RUN};
        g_done.clear();
        HmRecord* setup = Hm_AllocRecord();
        *setup = HmRecord{{2, Hm_CompletionWord(Record), 0, 0, kUser, 0, c.Requirements, 0xFFFFFFFFu,
                           kPeerLow, kPeerHigh, 0xFFFFFFFFu, 0}};
        ASSERT_EQ(Hm_Post(setup), 0);
        RunAll();
        // A scenario without steps has completed by now, so the busy state is checked just for
        // those that wait for an event or a timer.
        if (!c.Steps.empty()) {
            EXPECT_EQ(Hm_Settings()->Busy, HM_BUSY_LINK_SETUP) << c.What;
        }
        for (const Step& step : c.Steps) {
            if (step.Code == kTimePasses) {
                // Moves the clock without running anything; the RunAll after it lets the HM act on
                // what has fallen due, such as a retry or a timeout like the 10001 ms for the
                // name.
                m_clock->AdvanceMs(step.AdvanceMs);
            } else {
                // Same layout as Event builds, repeated here because Event takes an initializer
                // list and the step holds a vector.
                HmRecord* event = Hm_AllocEventRecord();
                event->w[HM_W_CODE] = step.Code;
                event->w[HM_W_CLASS] = step.Status == 0 ? HM_CLASS_SUCCESS : HM_CLASS_HCI_ERROR;
                event->w[HM_W_STATUS] = step.Status;
                std::copy(step.Values.begin(), step.Values.end(), event->w + HM_W_VALUES);
                ASSERT_EQ(Hm_PostEvent(event), 0);
            }
            RunAll();
        }
        std::vector<uint16_t> sent;
        for (uint16_t op : g_controller.Opcodes()) {
            if (op != 0x080D && op != 0x0C1C) {  // link policy, page-scan activity
                sent.push_back(op);
            }
        }
        EXPECT_EQ(sent, c.Opcodes) << c.What;
        ASSERT_EQ(g_done.size(), 1u) << c.What;
        EXPECT_EQ(g_done[0][3], c.Class) << c.What;
        EXPECT_EQ(g_done[0][4], c.Status) << c.What;
        EXPECT_EQ(g_done[0][6], c.NameStatus) << c.What;
        EXPECT_EQ(g_done[0].back(), kUser) << c.What;
        uint32_t type = 0;
        // The key goes when the controller reports a failed authentication, even a tolerated one.
        // An authentication that merely gets no answer within 90001 ms proves nothing about the
        // key and leaves it stored.
        EXPECT_EQ(DevDb_GetLinkKey(kPeer, &type) != nullptr, c.KeyKept) << c.What;
        EXPECT_EQ(Hm_Settings()->Busy, 0u) << c.What;
        Hm_ReleaseConnection(&kPeer, HM_NO_HANDLE);
        DevDb_Clear();
        // Busy is expected to be 0 already. Setting it keeps a scenario that failed this check
        // from blocking the set-up of the next one.
        Hm_Settings()->Busy = 0;
    }
}

}  // namespace hm_events
