// The command processor against a scripted controller: for each command code and gate, the HCI
// commands it sends in order, the result class its completion gets and the busy state it leaves.
#include "drivers/stack/hm/hm_command.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "drivers/blk/block_variant.h"
#include "drivers/stack/hm/hm_event.h"
#include "drivers/stack/tests/hm_fixture.h"
#include "drivers/stack/tests/tshark_capture.h"
#include "platform/base/byteorder.h"

namespace {

// One entry for each completion call, holding a copy of the values it was given, in call order.
// Tests index the inner vector by the command's own completion layout, so a class sits at a
// different place for each code.
std::vector<std::vector<uint32_t>> g_done;

// The completion every test command carries. It copies the values because the pointer is only good
// for the length of the call.
void Record(const uint32_t* values, uint32_t count) {
    g_done.emplace_back(values, values + count);
}

// Stands for "not given" in the command words: InitMaker passes it as the class of device and
// 0x0C24 is not sent, and DisconnectNothing passes it as the handle so that the address decides.
constexpr uint32_t kNone = 0xFFFFFFFFu;
// Command() writes it into the user word, and the full-value checks expect it back as the last
// value of the completion.
constexpr uint32_t kUser = 0x5A5A;
const BdAddr kPeer{{0x01, 0x02, 0x03, 0x04, 0x05, 0x06}};
constexpr int32_t kAcl = 0x0021;

// Bits that Arrange() turns into settings, a link and scripted answers. They combine freely; a bit
// left out sets the opposite state, so without kInitialised the processor sees a controller not
// yet set up.
enum Setup : uint32_t {
    kInitialised = 1,
    kLink = 2,          // a connected link to kPeer, handle kAcl, one user
    kLoader = 4,
    kRaw = 8,
    kScoUp = 16,
    kMaker = 32,        // the controller reports the maker's identifier
    kUnprogrammed = 64, // Read BD_ADDR answers FF:FF:FF:FF:FF:FF
};

struct Case {
    const char* Name;
    uint32_t Setup;
    std::vector<uint32_t> Words;  // from word 0; word 1 (completion) and 2 (user) filled in
    std::vector<uint16_t> Opcodes;
    // Index of the result class within the completion's values, not within the command's words.
    int ClassAt;  // -1: no completion expected
    uint32_t Class;
    uint32_t Busy;
    // Status the controller answers with, by opcode. InitFailsAtAddress gives 0x1009 status 0x01,
    // so the sequence stops after that one command and completes with class 6.
    std::map<uint16_t, uint32_t> Status = {};
};

// Address words of kPeer.
constexpr uint32_t kPeerLow = 0x04030201;
// The six address bytes packed lowest first: 01 02 03 04 make 0x04030201, and 05 06 fill the low
// half of the second word.
constexpr uint32_t kPeerHigh = 0x0605;

// Rows with a completion expect Busy 0; rows that wait for a later event expect -1 and mostly a
// busy value. Compare Inquiry, which sends 0x0C1C and 0x0401 and stays busy with 1, and
// InquiryFails, where the refused 0x0401 is followed by a second 0x0C1C, class 6 and Busy 0.
const Case kCases[] = {
    {"InitOther", 0, {1, 0, 0, 0x5A020C, 0}, {0x1009, 0x0C24, 0x1003, 0x1001, 0x0C26, 0x0C18, 0x0C1C}, 0, 0, 0},
    {"InitMaker", kMaker, {1, 0, 0, kNone, 0}, {0x1009, 0x1003, 0x1001, 0xFC07, 0x0C26, 0x0C18, 0x0C1C}, 0, 0, 0},
    {"InitUnprogrammed", kUnprogrammed, {1, 0, 0, kNone, 0},
     {0x1009, 0x1003, 0x1001, 0x0C26, 0x0C18, 0x1803, 0x0C1E, 0x0C1C, 0x0C1A}, 0, 0, 0},
    {"InitFailsAtAddress", 0, {1, 0, 0, kNone, 0}, {0x1009}, 0, 6, 0, {{0x1009, 0x01}}},
    {"NotInitialisedRefuses", 0, {257, 0, 0, 10, 0}, {}, 5, 15, 0},
    {"NotInitialisedReadsAddress", 0, {265, 0, 0}, {0x1009}, 2, 0, 0},
    {"NotInitialisedReadsBuffers", 0, {6, 0, 0}, {0x1005}, 0, 0, 0},
    {"LoaderRefuses", kInitialised | kLoader, {263, 0, 0}, {}, 5, 13, 0},
    {"LoaderRunsRawHci", kLoader, {8, 0, 0, 0}, {}, 0, 10, 0},
    {"RawRefuses", kInitialised | kRaw, {262, 0, 0}, {}, 2, 12, 0},
    {"RawLeaves", kInitialised | kRaw, {8, 0, 0, 0}, {}, 0, 0, 0},
    {"RawEnterWithLink", kInitialised | kLink, {8, 1, 0, 0}, {}, 0, 2, 0},
    {"RawLinkReportRuns", kInitialised | kRaw, {270, 0, 0, 1, 2}, {}, 8, 11, 0},
    {"Reset", kInitialised, {5, 0, 0}, {0x0C03}, -1, 0, 0},
    {"ControllerReset", kInitialised, {9, 0, 0}, {0x0C03}, 0, 0, 0},
    {"HostBufferSize", kInitialised, {10, 339, 64, 8, 4, 0, 0}, {0x0C33, 0x0C31}, 0, 0, 0},
    {"Inquiry", kInitialised, {257, 0, 0, 8, 5}, {0x0C1C, 0x0401}, -1, 0, 1},
    {"InquiryWithLink", kInitialised | kLink, {257, 0, 0, 8, 5}, {0x0401}, -1, 0, 1},
    {"InquiryFails", kInitialised, {257, 0, 0, 8, 5}, {0x0C1C, 0x0401, 0x0C1C}, 5, 6, 0, {{0x0401, 0x0C}}},
    {"InquirySco", kInitialised | kScoUp, {257, 0, 0, 8, 5}, {}, 5, 3, 0},
    {"InquiryCancelNothing", kInitialised, {258, 0, 0}, {}, 0, 10, 0},
    {"RemoteName", kInitialised, {259, 0, 0, kPeerLow, kPeerHigh, 0x1234, 2}, {0x0419}, -1, 0, 2},
    {"RemoteNameFails", kInitialised, {259, 0, 0, kPeerLow, kPeerHigh, 0, 0}, {0x0419}, 3, 6, 0, {{0x0419, 0x04}}},
    {"RemoteFeatures", kInitialised | kLink, {260, 0, 0, kAcl}, {0x041B}, -1, 0, 4},
    {"RemoteVersionSco", kInitialised | kScoUp, {261, 0, 0, kAcl}, {}, 4, 3, 0},
    {"LocalFeatures", kInitialised, {262, 0, 0}, {0x1003}, 2, 0, 0},
    {"LocalVersion", kInitialised, {263, 0, 0}, {0x1001}, 5, 0, 0},
    {"ConnectNew", kInitialised, {3, 0, 0, kPeerLow, kPeerHigh, 0x8000, 0, 1}, {0x0C1C, 0x0405}, -1, 0, 8},
    {"ConnectFails", kInitialised, {3, 0, 0, kPeerLow, kPeerHigh, 0, 0, 1}, {0x0C1C, 0x0405, 0x0C1C}, 4, 6, 0,
     {{0x0405, 0x0C}}},
    {"ConnectExisting", kInitialised | kLink, {3, 0, 0, kPeerLow, kPeerHigh, 0, 0, 1}, {}, 4, 0, 0},
    {"ConnectSco", kInitialised | kLink, {3, 0, 0, kPeerLow, kPeerHigh, 0, 0, 0}, {0x0407}, -1, 0, 8},
    {"DisconnectNow", kInitialised | kLink, {4, 0, 0, 2, kAcl, 0, 0, 0, 0}, {0x0406}, -1, 0, 9},
    {"DisconnectIdle", kInitialised | kLink, {4, 0, 0, 0, kAcl, 0, 0, 0, 0}, {}, 3, 1, 0},
    {"DisconnectUnusedByItsLastUser", kInitialised | kLink, {4, 0, 0, 1, kAcl, 0, 0, 0, 0}, {0x0406}, -1, 0, 9},
    {"DisconnectNothing", kInitialised, {4, 0, 0, 2, kNone, kPeerLow, kPeerHigh, 0, 0}, {}, 3, 4, 0},
    {"AnswerScoAccept", kInitialised | kLink, {7, 0, kAcl, kUser, 0, 0}, {0x0409}, -1, 0, 8},
    {"AnswerScoReject", kInitialised | kLink, {7, 0, kAcl, kUser, 1, 0x0D}, {0x040A}, 3, 6, 0, {{0x040A, 0x12}}},
    {"Hold", kInitialised | kLink, {128, 0, 0, kAcl, 1, 10, 20}, {0x0C2C, 0x0801}, -1, 0, 6},
    {"SniffExit", kInitialised | kLink, {129, 0, 0, kAcl, 0, 0, 0, 0}, {0x0804}, -1, 0, 6},
    {"Park", kInitialised | kLink, {130, 0, 0, kAcl, 0x7D00, 0x80000010, 0x20}, {0x0C37, 0x0805}, -1, 0, 7},
    {"UnparkActive", kInitialised | kLink, {130, 0, 0, kAcl, kNone, 0, 0}, {}, 0, 0, 0},
    {"ScanSettings", kInitialised, {256, 1, 1, 18, 2048, kNone, kNone}, {0x0C1E, 0x0C1A}, -1, 0, 0},
    {"LinkInformation", kInitialised | kLink, {264, 0, 0, kAcl}, {0x1403, 0x0C2D}, 9, 0, 0},
    {"LinkInformationMaker", kInitialised | kLink | kMaker, {264, 0, 0, kAcl}, {0xFC01, 0x1403, 0xFFFF}, 9, 0, 0},
    {"LocalNameRead", kInitialised, {266, 0, 0, 0}, {0x0C14}, 1, 0, 0},
    {"ClassOfDevice", kInitialised, {267, 0, 0, 0x5A020C}, {0x0C24}, 0, 0, 0},
    {"StatisticsNoLink", kInitialised, {268, 0, 0, kAcl}, {}, 9, 11, 0},
    {"StatisticsAtOnce", kInitialised | kLink, {268, 0, 0, kAcl}, {}, 9, 0, 0},
    {"PinReply", kInitialised | kLink, {269, 0, 0, kPeerLow, kPeerHigh, 4, 0x34333231}, {0x040D}, 2, 0, 0},
    {"PinNegative", kInitialised | kLink, {269, 0, 0, kPeerLow, kPeerHigh, 0}, {0x040E}, 2, 0, 0},
    {"PinTooLong", kInitialised | kLink, {269, 0, 0, kPeerLow, kPeerHigh, 17}, {}, 2, 6, 0},
    {"PinNoLink", kInitialised, {269, 0, 0, kPeerLow, kPeerHigh, 4}, {}, 2, 10, 0},
    {"ChangeLinkKey", kInitialised | kLink, {271, 0, 0, kAcl}, {0x0415}, -1, 0, 3},
    {"ChangeLinkKeyNoLink", kInitialised, {271, 0, 0, kAcl}, {}, 1, 11, 0},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case. A
// failing case then prints its name instead of its raw bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.Name;
}

// Shared by the parameterised tests and, through derived classes, by the plain ones. Arrange()
// prepares the state, Command() builds the record, and RunCase() joins them for one table row.
class HmCommandTest : public HmFixture, public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override {
        HmFixture::SetUp();
        // Puts the real command processor in place after the base fixture is up, so that posted
        // records reach it as well as those handed over directly.
        Hm_SetLayers({.CommandProcessor = Hm_CommandProcessor});
        g_controller.Clear();
        g_done.clear();
    }
    void TearDown() override {
        // Loader mode is switched by a call of its own, and the loader cases leave it on, so it is
        // turned off before the base fixture goes down.
        Hm_SetLoaderMode(false);
        HmFixture::TearDown();
    }

    // Builds a connected link straight in the connection table, with no HCI exchange. The single
    // user matters to the disconnect cases: that user giving up the link makes it unused.
    static HmConnection* AddLink() {
        HmConnection* link = Hm_AllocConnection(1);
        link->Address = kPeer;
        link->AclHandle = kAcl;
        link->State = HM_LINK_CONNECTED;
        link->Users = 1;
        return link;
    }

    // Sets every switch both ways, so it can be called again within one test. It does not remove a
    // link from an earlier call; a loop must release that link first, or kPeer would have two.
    void Arrange(uint32_t setup) {
        HmSettings* settings = Hm_Settings();
        settings->ControllerInitialised = (setup & kInitialised) != 0;
        settings->RawHci = (setup & kRaw) != 0;
        settings->ScoBusy = (setup & kScoUp) != 0;
        Hm_SetLoaderMode((setup & kLoader) != 0);
        if ((setup & kLink) != 0) {
            AddLink();
        }
        const uint32_t manufacturer = (setup & kMaker) != 0 ? HM_MAKER_COMPANY_ID : 10;
        // Set directly because a case that starts out initialised never reads the version. The
        // scripted 0x1001 answer below carries the same number, so a case that does read it ends
        // up with the same manufacturer.
        Hm_LocalDevice()->Manufacturer = manufacturer;
        // Comes after AddLink() so that only what the command under test sends is counted, and
        // before the answers are scripted.
        g_controller.Clear();
        // HCI version 1, revision 0x0100, LMP version 1, the manufacturer, LMP subversion 0x0200
        g_controller.Results[0x1001] = {1, 0x00, 0x01, 1, static_cast<uint8_t>(manufacturer),
                                        static_cast<uint8_t>(manufacturer >> 8), 0x00, 0x02};
        if ((setup & kUnprogrammed) != 0) {
            g_controller.Results[0x1009] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        } else {
            g_controller.Results[0x1009] = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60};
        }
    }

    // Runs a case's command on its arranged controller: the opcodes it sent and its completion's
    // class.
    void RunCase(const Case& c) {
        Arrange(c.Setup);
        // Replaces the whole map, so a refusal scripted for one case cannot reach the next.
        g_controller.Status = c.Status;
        HmRecord command = Command(c.Words);
        // Runs the record at once, past the queue, which is why a record on the stack will do
        // here.
        Hm_CommandProcessor(&command);

        EXPECT_EQ(g_controller.Opcodes(), c.Opcodes);
        // No completion may have come yet: the command is waiting for an event, or, as with the
        // scan settings, has no completion at all.
        if (c.ClassAt < 0) {
            EXPECT_TRUE(g_done.empty());
            return;
        }
        ASSERT_EQ(g_done.size(), 1u);
        // Guards the index below. A failed ASSERT leaves only RunCase(); the calling test still
        // goes on to its own check.
        ASSERT_GT(g_done[0].size(), static_cast<size_t>(c.ClassAt));
        EXPECT_EQ(g_done[0][c.ClassAt], c.Class);
        if (c.Words[0] == HM_CMD_LOCAL_NAME) {
            Hm_FreeOwned(g_done[0][0]);  // the completion owns the name
        }
    }

    // Turns a row's words into a record, with zero in the words not listed. The list must fit into
    // the record's word array, as the copy has no bound of its own.
    static HmRecord Command(const std::vector<uint32_t>& words) {
        HmRecord record{};
        std::copy(words.begin(), words.end(), record.w);
        const uint32_t code = record.w[0];
        if (code == HM_CMD_SCAN_SETTINGS || code == HM_CMD_ADD_LINK_USER) {
            return record;  // no completion
        }
        // Where the completion and user words go depends on the code. For code 10, {10, 339, 64,
        // 8, 4, 0, 0} keeps its four sizes in words 1 to 4, so the completion goes into word 5 and
        // the user into word 6; most codes take words 1 and 2.
        const unsigned completion = code == 265 ? 2 : code == 8 ? 3 : code == 10 ? 5 : 1;
        const unsigned user = code == 265 ? 1 : code == 8 ? 2 : code == 10 ? 6 : code == 7 ? 3 : 2;
        record.w[completion] = Hm_CompletionWord(Record);
        // Code 7 has the handle in word 2 and its rows already give kUser in word 3, so its user
        // word is left as listed.
        if (code != 7 && code != 11) {
            record.w[user] = kUser;
        }
        return record;
    }
};

TEST_P(HmCommandTest, SendsItsSequenceAndCompletes) {
    RunCase(GetParam());
    // Tells whether the command still occupies the processor: a value left behind after a failure
    // would hold back the commands queued after it.
    EXPECT_EQ(Hm_Settings()->Busy, GetParam().Busy);
}

// The row's name becomes part of the test name, so names must be unique within the table and made
// of letters and digits only.
INSTANTIATE_TEST_SUITE_P(Codes, HmCommandTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace

namespace {

// Plain tests on the same fixture. They have no parameter, so they must not call GetParam() and
// instead drive Arrange() and Command() themselves.
class HmCommandFlowTest : public HmCommandTest {};

// Bytes are listed in wire order; nothing is swapped here.
HciBytes Le(std::initializer_list<uint8_t> bytes) {
    return HciBytes(bytes);
}

// The parameters of the commands whose fields matter to a peer, byte for byte.
TEST_F(HmCommandFlowTest, ParametersOnTheWire) {
    struct Golden {
        uint32_t Setup;
        std::vector<uint32_t> Words;
        std::vector<SentCommand> Sent;
    };
    // Multi-byte fields go out low byte first: 0x8123 in the connect becomes 0x23 0x81, and handle
    // 0x0021 becomes 0x21 0x00. The four PIN characters in 0x34333231 come out as '1' to '4' and
    // are padded with zeros to the 16 bytes the command always carries.
    const Golden cases[] = {
        {kInitialised, {3, 0, 0, kPeerLow, kPeerHigh, 0x8123, 2, 1},
         {{0x0C1C, Le({0x00, 0x08, 0x22, 0x00})},
          {0x0405, Le({1, 2, 3, 4, 5, 6, 0x18, 0xCC, 0x01, 0x00, 0x23, 0x81, 0x01})}}},
        {kInitialised, {257, 0, 0, 8, 5},
         {{0x0C1C, Le({0x00, 0x08, 0x22, 0x00})}, {0x0401, Le({0x33, 0x8B, 0x9E, 8, 5})}}},
        {kUnprogrammed, {1, 0, 0, kNone, 0},
         {{0x1009, {}}, {0x1003, {}}, {0x1001, {}}, {0x0C26, Le({0x60, 0x00})},
          {0x0C18, Le({0x00, 0x4B})}, {0x1803, {}}, {0x0C1E, Le({0x00, 0x08, 0x22, 0x00})},
          {0x0C1C, Le({0x00, 0x08, 0x22, 0x00})}, {0x0C1A, Le({3})}}},
        {kInitialised | kLink, {269, 0, 0, kPeerLow, kPeerHigh, 4, 0x34333231},
         {{0x040D, Le({1, 2, 3, 4, 5, 6, 4, '1', '2', '3', '4', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})}}},
        {kInitialised | kLink, {4, 0, 0, 2, kAcl, 0, 0, 1, 0x05}, {{0x0406, Le({0x21, 0x00, 0x05})}}},
    };
    for (const Golden& c : cases) {
        Arrange(c.Setup);
        HmRecord command = Command(c.Words);
        Hm_CommandProcessor(&command);
        // EXPECT rather than ASSERT, so that a wrong count still reaches the cleanup at the end of
        // the loop; the comparison then covers only the commands both lists have.
        EXPECT_EQ(g_controller.Sent.size(), c.Sent.size()) << "code " << c.Words[0];
        for (size_t i = 0; i < std::min(c.Sent.size(), g_controller.Sent.size()); ++i) {
            EXPECT_EQ(g_controller.Sent[i].Opcode, c.Sent[i].Opcode) << "code " << c.Words[0];
            EXPECT_EQ(g_controller.Sent[i].Parameters, c.Sent[i].Parameters)
                << "code " << c.Words[0] << " command " << i;
        }
        // Leave no link or busy state for the next case.
        Hm_ReleaseConnection(&kPeer, HM_NO_HANDLE);
        // No event arrives to finish the connect, inquiry or disconnect, so the traces of a
        // running command, the busy value and the current record, are wiped by hand.
        Hm_Settings()->Busy = 0;
        std::memset(Hm_CurrentCommand(), 0, sizeof(HmRecord));
    }
}

// Every HCI command the table's cases put on the wire, as tshark decodes it: the opcode meant,
// and neither a malformed packet nor a parameter that command does not have.
TEST_F(HmCommandFlowTest, EveryCommandDecodesCleanInTshark) {
    for (const Case& c : kCases) {
        Arrange(c.Setup);
        g_controller.Status = c.Status;
        HmRecord command = Command(c.Words);
        // Emptied for each case so that entry 0 below is this case's completion, and a name is
        // freed exactly once.
        g_done.clear();
        Hm_CommandProcessor(&command);
        if (c.Words[0] == HM_CMD_LOCAL_NAME && !g_done.empty()) {
            Hm_FreeOwned(g_done[0][0]);
        }
        Hm_ReleaseConnection(&kPeer, HM_NO_HANDLE);
        Hm_Settings()->Busy = 0;
        std::memset(Hm_CurrentCommand(), 0, sizeof(HmRecord));
        Hm_SetLoaderMode(false);
    }
    std::vector<CaptureFrame> frames;
    // Taken from the USB side, which gathers the packets of the whole loop, while each Arrange()
    // clears the controller's own list.
    for (const auto& packet : Usb().sent[kHciCommand]) {
        frames.push_back({kBtsnoopSentCommand, packet});
    }
    const auto decoded = TsharkFields(frames, {"bthci_cmd.opcode", "_ws.malformed", "_ws.expert.message"});
    // Rows and frames are matched by index below, so a differing count has to end the test here.
    ASSERT_EQ(decoded.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        // The opcode follows the packet's first byte, low byte first: 0x03 0x0C reads as 0x0C03.
        const uint16_t opcode = zeq::ReadLe16(frames[i].Packet.data() + 1);
        // "0x", four digits and the terminator take 7 of the 8 bytes. The lower-case digits
        // matter, as the comparison with tshark's output is by text.
        char meant[8];
        std::snprintf(meant, sizeof(meant), "0x%04x", opcode);
        EXPECT_EQ(decoded[i][0], meant) << "frame " << i + 1;
        EXPECT_EQ(decoded[i][1], "") << meant;
        EXPECT_EQ(decoded[i][2], "") << meant;
    }
}

TEST_F(HmCommandFlowTest, ControllerInitialisationReportsWhatItRead) {
    Arrange(kMaker);
    // Eight feature bytes; the first four come back as the single word 0x04030201 in value 4.
    g_controller.Results[0x1003] = {1, 2, 3, 4, 5, 6, 7, 8};
    g_controller.Results[0xFC07] = {3, 0xAA, 0xBB, 0xCC};  // length, then the information
    HmRecord command = Command({1, 0, 0, kNone, 0});
    Hm_CommandProcessor(&command);
    ASSERT_EQ(g_done.size(), 1u);
    const std::vector<uint32_t>& v = g_done[0];
    ASSERT_EQ(v.size(), 16u);
    EXPECT_EQ(v[2], 0x40302010u);
    EXPECT_EQ(v[3], 0x6050u);
    EXPECT_EQ(v[4], 0x04030201u);
    EXPECT_EQ(v[9], HM_MAKER_COMPANY_ID);
    // Values 11 to 14 carry 16 characters, four to a word with the first in the low byte. Writing
    // them back low byte first restores the text, and the 17th byte stays zero as its end.
    char serial[17] = {};
    for (int i = 0; i < 4; ++i) {
        zeq::WriteLe32(reinterpret_cast<uint8_t*>(serial) + 4 * i, v[11 + i]);
    }
    // The address words are 0x40302010 and 0x6050; the low 24 bits, 0x302010, are 3153936 in
    // decimal, filled up with zeros on the left.
    EXPECT_STREQ(serial, "000000003153936") << "the low 24 bits of the address, 15 digits";
    EXPECT_EQ(v[15], kUser);
    // The scripted answer starts with length 3, which is not stored: the information begins with
    // 0xAA at index 0.
    uint8_t info[HM_LOCAL_INFO_SIZE];
    Hm_GetLocalInfo(info);
    EXPECT_EQ(info[0], 0xAA);
    EXPECT_EQ(info[2], 0xCC);
    EXPECT_EQ(Hm_Settings()->ControllerInitialised, 1u);
}

TEST_F(HmCommandFlowTest, RefusedVersionReportsNeutralValues) {
    Arrange(0);
    HmRecord command = Command({263, 0, 0});
    Hm_CommandProcessor(&command);
    ASSERT_EQ(g_done.size(), 1u);
    // The maker's identifier appears although Arrange(0) gave the local device number 10, so a
    // refusal reports fixed values and not the device's. Class 15 is at index 5, as in the
    // NotInitialisedRefuses row's class.
    EXPECT_EQ(g_done[0], (std::vector<uint32_t>{0, 0, 0, HM_MAKER_COMPANY_ID, 0, 15, 0, kUser}));
}

// Mode 0 on the last user: the link stays up, and goes 5000 ms later when nobody used it.
TEST_F(HmCommandFlowTest, IdleDisconnectComesAfterFiveSeconds) {
    Arrange(kInitialised | kLink);
    // A record to be posted comes from Hm_AllocRecord() and is not freed by the test; those run
    // directly live on the stack.
    HmRecord* command = Hm_AllocRecord();
    *command = Command({4, 0, 0, 0, kAcl, 0, 0, 0, 0});
    ASSERT_EQ(Hm_Post(command), 0);  // the processor runs it from HM_EVENT
    RunAll();
    ASSERT_EQ(g_done.size(), 1u);
    // The caller is answered at once, without waiting for the timer.
    EXPECT_EQ(g_done[0][3], HM_CLASS_NOT_DISCONNECTED);
    // 4900 ms is just short of the limit and 200 ms more passes it, so the disconnect can be
    // neither early nor missing. RunAll() lets due work run after each step.
    m_clock->AdvanceMs(4900);
    RunAll();
    EXPECT_TRUE(g_controller.Sent.empty());
    m_clock->AdvanceMs(200);
    RunAll();
    EXPECT_EQ(g_controller.Sent, (std::vector<SentCommand>{{0x0406, Le({0x21, 0x00, 0x13})}}));
    // The link is still in the table because no disconnection event has arrived to remove it.
    EXPECT_EQ(Hm_LookupConnection(&kPeer, HM_NO_HANDLE)->State, HM_LINK_DISCONNECTING);
}

// The idle timer's disconnect is queued behind what came first: a link that got a user or a
// channel meanwhile stays up with its user, and only a link still unused goes.
TEST_F(HmCommandFlowTest, AnIdleDisconnectOvertakenByANewUseLeavesTheLinkUp) {
    struct Use {
        const char* what;
        uint32_t users;
        uint32_t channels;
        bool disconnected;
    };
    for (const Use& u : {Use{"a new user", 1, 0, false}, Use{"a channel from the peer", 0, 1, false},
                         Use{"still unused", 0, 0, true}}) {
        Arrange(kInitialised | kLink);
        HmConnection* link = Hm_LookupConnection(&kPeer, HM_NO_HANDLE);
        ASSERT_NE(link, nullptr);
        // Overrides the one user from AddLink() to give the state the link has by the time the
        // queued disconnect runs.
        link->Users = u.users;
        link->Channels = u.channels;
        HmRecord* idle = Hm_AllocRecord();  // as the idle timer posts it: no poster
        *idle = HmRecord{};
        idle->w[HM_W_CODE] = HM_CMD_DISCONNECT;
        // This mode disconnects only a link that has neither users nor channels. As the record
        // names no poster, it must not take a user off the count either, which the check on Users
        // below confirms.
        idle->w[3] = HM_DISCONNECT_UNUSED;
        idle->w[4] = kAcl;
        Hm_PutAddress(idle, 5, kPeer);
        ASSERT_EQ(Hm_Post(idle), 0);
        RunAll();
        if (u.disconnected) {
            EXPECT_EQ(g_controller.Sent, (std::vector<SentCommand>{{0x0406, Le({0x21, 0x00, 0x13})}})) << u.what;
            EXPECT_EQ(link->State, HM_LINK_DISCONNECTING) << u.what;
        } else {
            EXPECT_TRUE(g_controller.Sent.empty()) << u.what;
            EXPECT_EQ(link->State, HM_LINK_CONNECTED) << u.what;
            EXPECT_EQ(link->Users, u.users) << u.what << ": the new user keeps its count";
        }
        // The next pass adds a link to the same peer, so this one has to be gone for the lookup by
        // address to find the new one.
        ASSERT_EQ(Hm_ReleaseConnection(&kPeer, HM_NO_HANDLE), 0);
    }
}

// Queued commands taken out by a cancel complete with class 2; the cancel tells whether it found one.
TEST_F(HmCommandFlowTest, CancelsTakeQueuedCommands) {
    Arrange(kInitialised);
    Hm_Settings()->Busy = HM_BUSY_REMOTE_NAME;  // something else runs: the commands stay queued
    HmRecord* inquiry = Hm_AllocRecord();
    *inquiry = Command({257, 0, 0, 8, 5});
    HmRecord* connect = Hm_AllocRecord();
    *connect = Command({3, 0, 0, kPeerLow, kPeerHigh, 0, 0, 1});
    ASSERT_EQ(Hm_Post(inquiry), 0);
    ASSERT_EQ(Hm_Post(connect), 0);

    // Handed to the processor directly, since a posted cancel would wait behind the busy state
    // like the commands it is meant to remove.
    HmRecord cancel = Command({258, 0, 0});
    Hm_CommandProcessor(&cancel);
    // With no handle given, the address picks out the queued connect, which never became a link.
    HmRecord disconnect = Command({4, 0, 0, 2, kNone, kPeerLow, kPeerHigh, 0, 0});
    Hm_CommandProcessor(&disconnect);
    HmRecord again = Command({258, 0, 0});
    Hm_CommandProcessor(&again);

    // Each successful cancel yields two completions, first the removed command's and then its own;
    // the last cancel finds nothing and yields one, so 2 + 2 + 1.
    ASSERT_EQ(g_done.size(), 5u);
    EXPECT_EQ(g_done[0][5], HM_CLASS_CANCELLED) << "the queued inquiry";
    EXPECT_EQ(g_done[1][0], HM_CLASS_SUCCESS) << "the cancel found it";
    EXPECT_EQ(g_done[2][4], HM_CLASS_CANCELLED) << "the queued connect";
    EXPECT_EQ(g_done[3][3], HM_CLASS_CANCELLED) << "the disconnect found it";
    EXPECT_EQ(g_done[4][0], HM_CLASS_NOTHING_TO_DO);
    EXPECT_TRUE(g_controller.Sent.empty());
    // With the busy state gone, anything still queued would be free to run and would show up as a
    // sent command.
    Hm_Settings()->Busy = 0;
    RunAll();
    EXPECT_TRUE(g_controller.Sent.empty()) << "nothing left in HM_CMD";
}

// The controller reports every link's vendor statistics by itself (event 18): a request is
// answered at once with the values it last reported, zero before its first report.
TEST_F(HmCommandFlowTest, StatisticsAreAnsweredWithTheValuesTheControllerLastReported) {
    Arrange(kInitialised);
    AddLink();
    HmRecord command = Command({268, 0, 0, kAcl});
    Hm_CommandProcessor(&command);
    ASSERT_EQ(g_done.size(), 1u);
    // Value 0 is the handle asked for, values 1 to 8 are the eight reported words, whose first is
    // the handle again, and the class is at index 9.
    EXPECT_EQ(g_done[0], (std::vector<uint32_t>{kAcl, kAcl, 0, 0, 0, 0, 0, 0, 0, HM_CLASS_SUCCESS,
                                                0, 0, kUser}));

    HmRecord event{};
    event.w[HM_W_CODE] = HM_EV_VENDOR_STATISTICS;
    const uint32_t reported[8] = {kAcl, 0x6400D300, 0, 13, 14, 0, 16, 17};
    std::copy(std::begin(reported), std::end(reported), event.w + HM_W_VALUES);
    Hm_EventProcessor(&event);
    EXPECT_EQ(g_done.size(), 1u) << "no request waits for the event";
    g_done.clear();
    // Asked twice to show that an answer does not use up the stored values.
    for (int i = 0; i < 2; ++i) {
        command = Command({268, 0, 0, kAcl});
        Hm_CommandProcessor(&command);
        ASSERT_EQ(g_done.size(), 1u);
        EXPECT_EQ(g_done[0], (std::vector<uint32_t>{kAcl, kAcl, 0x6400D300, 0, 13, 14, 0, 16, 17,
                                                    HM_CLASS_SUCCESS, 0, 0, kUser}));
        g_done.clear();
    }
}

}  // namespace

// ---- The older adapter's driver: the block variant's values and switches over the scripted
// controller.

namespace {

// Same columns as kCases, run with the block variant's values. The test over this table checks
// host flow control in place of the busy column.
const Case kBlockCases[] = {
    // No 0xFC07, Write Voice Setting or Write Page Timeout; 0xFC09 gives the maker's serial text.
    {"InitMaker", kMaker, {1, 0, 0, kNone, 0}, {0x1009, 0x1003, 0x1001, 0xFC09, 0x0C1C}, 0, 0, 0},
    {"InitOther", 0, {1, 0, 0, 0x5A020C, 0}, {0x1009, 0x0C24, 0x1003, 0x1001, 0x0C1C}, 0, 0, 0},
    {"InitSerialFails", kMaker, {1, 0, 0, kNone, 0}, {0x1009, 0x1003, 0x1001, 0xFC09}, 0, 6, 0, {{0xFC09, 0x01}}},
    // Host flow control stays off: nothing sent, class 10.
    {"HostBufferSize", kInitialised, {10, 339, 64, 8, 4, 0, 0}, {}, 0, 10, 0},
    // Nothing of the link is added to the vendor record.
    {"LinkInformation", kInitialised | kLink, {264, 0, 0, kAcl}, {}, 9, 0, 0},
    {"LinkInformationMaker", kInitialised | kLink | kMaker, {264, 0, 0, kAcl}, {0xFC01}, 9, 0, 0},
    {"LinkInformationMakerFails", kInitialised | kLink | kMaker, {264, 0, 0, kAcl}, {0xFC01}, 9, 6, 0,
     {{0xFC01, 0x0C}}},
    // The request waits for vendor event 18 once 0xFC12 is taken; a refusal answers at once.
    {"StatisticsAsked", kInitialised | kLink, {268, 0, 0, kAcl}, {0xFC12}, -1, 0, 0},
    {"StatisticsRefused", kInitialised | kLink, {268, 0, 0, kAcl}, {0xFC12}, 9, 6, 0, {{0xFC12, 0x12}}},
    {"StatisticsNoLink", kInitialised, {268, 0, 0, kAcl}, {}, 9, 11, 0},
};

class HmBlockCommandTest : public HmCommandTest {
protected:
    void SetUp() override {
        // Selected before the base setup, so that the setup already runs with this variant's
        // values; TearDown() undoes it in the reverse order.
        Stack_SetVariant(&kStackBlkValues);
        HmCommandTest::SetUp();
    }
    void TearDown() override {
        HmCommandTest::TearDown();
        Stack_SetVariant(nullptr);
    }
};

TEST_P(HmBlockCommandTest, SendsItsSequenceAndCompletes) {
    RunCase(GetParam());
    // Holds for every row, including HostBufferSize, which is refused without a command being
    // sent.
    EXPECT_EQ(Hm_Settings()->HostFlowControl, 0u);
}

INSTANTIATE_TEST_SUITE_P(BlockCodes, HmBlockCommandTest, ::testing::ValuesIn(kBlockCases),
                         [](const auto& info) { return std::string(info.param.Name); });

class HmBlockFlowTest : public HmBlockCommandTest {};

TEST_F(HmBlockFlowTest, InitialisationTakesTheSerialTextFrom0xFC09AndScansWithTheWideWindow) {
    Arrange(kMaker);
    // Sixteen characters with no length byte in front, unlike the 0xFC07 answer; they fill values
    // 11 to 14 completely.
    g_controller.Results[0xFC09] = {'S', 'N', '-', '0', '0', '4', '2', '-', 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'};
    HmRecord command = Command({1, 0, 0, kNone, 0});
    Hm_CommandProcessor(&command);
    ASSERT_EQ(g_done.size(), 1u);
    const std::vector<uint32_t>& v = g_done[0];
    ASSERT_EQ(v.size(), 16u);
    char serial[17] = {};
    for (int i = 0; i < 4; ++i) {
        zeq::WriteLe32(reinterpret_cast<uint8_t*>(serial) + 4 * i, v[11 + i]);
    }
    EXPECT_STREQ(serial, "SN-0042-ABCDEFGH");
    ASSERT_FALSE(g_controller.Sent.empty());
    // Low byte first, 0x0800 is the interval 2048 and 0x0700 the window 1792. The other driver's
    // golden bytes have 0x0022, a window of 34, in the same place.
    EXPECT_EQ(g_controller.Sent.back(), (SentCommand{0x0C1C, {0x00, 0x08, 0x00, 0x07}}))
        << "page scan (2048, 1792) while idle";
}

TEST_F(HmBlockFlowTest, LinkInformationCarriesTheVendorRecordAndTheSecondsOnly) {
    // No link is set up, yet the request names kAcl: the vendor record is still delivered with
    // class 0, and only the link's own part stays zero.
    Arrange(kInitialised | kMaker);
    HciBytes record(33, 0);
    record[0] = 32;  // the record's length, then eight words
    for (uint8_t i = 0; i < 32; ++i) {
        record[1 + i] = static_cast<uint8_t>(0x40 + i);
    }
    g_controller.Results[0xFC01] = record;
    HmRecord command = Command({264, 0, 0, kAcl});
    Hm_CommandProcessor(&command);
    ASSERT_EQ(g_done.size(), 1u);
    const std::vector<uint32_t>& v = g_done[0];
    ASSERT_EQ(v.size(), 13u);
    // Record bytes 0x40 to 0x43, after the length byte, form the first word low byte first; bytes
    // 0x5C to 0x5F form the eighth, at index 8.
    EXPECT_EQ(v[1], 0x43424140u) << "the vendor answer as it came";
    EXPECT_EQ(v[8], 0x5F5E5D5Cu);
    EXPECT_EQ((std::vector<uint32_t>{v[9], v[10], v[11]}), (std::vector<uint32_t>{0, 0, 0}))
        << "without a link: class 0, status 0, 0 seconds";
}

TEST_F(HmBlockFlowTest, TheLastLinkGoneLeavesPageScanWithTheWideWindow) {
    Arrange(kInitialised);
    HmConnection* first = AddLink();
    HmConnection* second = Hm_AllocConnection(1);
    // Drops whatever setting up the two links sent, so the list shows only what the releases
    // cause.
    g_controller.Clear();
    Hm_ReleaseRecord(second);
    EXPECT_TRUE(g_controller.Sent.empty()) << "a link remains";
    // Page scan is set again only when the last link goes, so releasing the second link above must
    // send nothing.
    Hm_ReleaseRecord(first);
    EXPECT_EQ(g_controller.Sent, (std::vector<SentCommand>{{0x0C1C, {0x00, 0x08, 0x00, 0x07}}}));
}

TEST_F(HmBlockFlowTest, AStoredStatisticsRequestIsAnsweredByVendorEvent18) {
    Arrange(kInitialised);
    HmConnection* link = AddLink();
    g_controller.Clear();
    HmRecord command = Command({268, 0, 0, kAcl});
    Hm_CommandProcessor(&command);
    ASSERT_TRUE(g_done.empty());
    EXPECT_EQ(g_controller.Sent, (std::vector<SentCommand>{{0xFC12, {0x21, 0x00}}}));
    // A code other than zero marks the slot as taken. It keeps the request, with its completion
    // and user, until the event arrives.
    EXPECT_NE(link->Slots[HM_SLOT_STATISTICS].w[HM_W_CODE], 0u) << "stored for the event";

    HmRecord event{};
    event.w[HM_W_CODE] = HM_EV_VENDOR_STATISTICS;
    // The first word is the handle, which leads the event to the link holding the request; the
    // other seven differ so that a swapped word would show.
    const uint32_t fresh[8] = {kAcl, 11, 12, 13, 14, 15, 16, 17};
    std::copy(std::begin(fresh), std::end(fresh), event.w + HM_W_VALUES);
    Hm_EventProcessor(&event);
    ASSERT_EQ(g_done.size(), 1u);
    EXPECT_EQ(g_done[0], (std::vector<uint32_t>{kAcl, kAcl, 11, 12, 13, 14, 15, 16, 17, HM_CLASS_SUCCESS, 0, 0, kUser}));
    // The slot is free again, so a later event would not answer the same request twice.
    EXPECT_EQ(link->Slots[HM_SLOT_STATISTICS].w[HM_W_CODE], 0u);
}

}  // namespace
