// The power-up completion against the simulated adapter: the version block the stack device
// reports, the manufacturer check, loader mode, and links reported down over a power cycle.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "drivers/blk/block_variant.h"
#include "drivers/stack/bringup.h"
#include "drivers/stack/fw/fw_loader.h"
#include "drivers/stack/hm/hm_command.h"
#include "drivers/stack/hm/hm_event.h"
#include "drivers/stack/powerup.h"
#include "drivers/stack/stack_variant.h"
#include "drivers/stack/tests/bringup_fixture.h"

namespace zeq::stack::test {
namespace {

// A struct of the version block: length byte and contents.
void Put(Bytes* block, const Bytes& contents) {
    // The length counts the contents without itself: "01.00.65" with its NUL is stored as 9
    // followed by nine bytes.
    block->push_back(static_cast<UCHAR>(contents.size()));
    block->insert(block->end(), contents.begin(), contents.end());
}
// The terminating NUL is part of the contents and is counted, except where the caller leaves it
// out, as for the list of profiles.
Bytes Text(const char* text, bool withNul = true) {
    return Bytes(text, text + std::strlen(text) + (withNul ? 1 : 0));
}

// Builds the whole expected block by hand and compares it byte for byte, so a struct that moves,
// grows or changes its terminator fails here.
TEST(VersionBlockTest, HoldsTheStructsInOrder) {
    BtLocalVersion local{};
    const UCHAR address[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0, 0};
    std::memcpy(local.AddressBlock, address, sizeof(address));
    local.HciVersion = 1;
    local.HciRevision = 0x1234;
    local.LmpVersion = 2;
    local.Manufacturer = HM_MAKER_COMPANY_ID;
    local.LmpSubversion = 0x5678;
    std::memcpy(local.Serial, "0123456789ABCDEF", 16);
    Bt_BuildVersionBlock(local);

    // Bytes not set below are expected to be zero.
    Bytes profile(BT_CONTROLLER_PROFILE_SIZE, 0);
    profile[0] = 1;  // controllers
    profile[2] = 1;  // B channels
    profile[4] = 0x1E;
    profile[5] = 0x06;  // options 0x61E
    // From offset 40: HCI version, LMP version, then revision, manufacturer and LMP subversion,
    // each low byte first. Revision 0x1234 becomes 34 12, and the manufacturer lands at offset 44,
    // where the later tests read it.
    const Bytes versions = {1, 2, 0x34, 0x12, 0xFF, 0xFF, 0x78, 0x56};
    std::copy(versions.begin(), versions.end(), profile.begin() + 40);
    std::copy(address, address + 8, profile.begin() + 50);
    // Holds the place of the total length, which is filled in once all structs are appended.
    Bytes expected(1, 0);
    Put(&expected, Text("01.00.65"));
    Put(&expected, Text("Qmsi-USB"));
    Put(&expected, {0, 0});
    Put(&expected, Text("0123456789ABCDEF"));
    Put(&expected, Text("CTP DUN PAN (user) SPP PAN (Ad-hoc) PAN (Access) ", false));
    Put(&expected, Text("Bluetooth"));
    Put(&expected, profile);
    Put(&expected, {0x02});
    // The total does not count its own byte.
    expected[0] = static_cast<UCHAR>(expected.size() - 1);
    const UCHAR* block = Bt_VersionBlock();
    EXPECT_EQ(Bytes(block, block + expected.size()), expected);
}

// Struct n of a version block.
Bytes Struct(const UCHAR* block, size_t n) {
    const UCHAR* p = block + 1;
    for (size_t i = 0; i < n; ++i) {
        // Steps over the length byte and the contents. In the block above, struct 0 has length 9
        // at offset 1, so struct 1 starts at offset 11. Nothing bounds the walk, so n must name a
        // struct that exists.
        p += 1 + p[0];
    }
    return Bytes(p + 1, p + 1 + p[0]);
}

// The text strings of the version block as controller 0 keeps them.
std::string VersionString(CCapiController* controller, ULONG index) {
    CHAR text[kVersionStringRoom];
    const ULONG length = controller->CopyVersionString(index, text);
    // Built from the returned length, so the comparisons also check that the length leaves out the
    // NUL.
    return std::string(text, length);
}

// Checks the strings and the profile as the controller object gives them out, against the address
// the simulated adapter really has.
TEST_F(BringupTest, TheSimulatedAdapterComesUpWithItsVersionBlock) {
    BringUp();
    ASSERT_NE(Controller()->IsReady(), 0u);
    EXPECT_EQ(VersionString(Controller(), 0), "01.00.65");
    EXPECT_EQ(VersionString(Controller(), 1), "Qmsi-USB");
    const auto& address = m_adapter->Address();
    // The serial comes from the three low address bytes, read as one number and printed in decimal
    // with 15 digits. Bytes 11 22 33 give 0x332211, which is "000000003351057".
    const ULONG low = address[0] | address[1] << 8 | address[2] << 16;
    char serial[17];
    std::snprintf(serial, sizeof(serial), "%015u", low);
    EXPECT_EQ(VersionString(Controller(), 3), serial);
    EXPECT_EQ(VersionString(Controller(), 5), "Bluetooth");
    UCHAR bytes[kVersionStringRoom];
    // Index 6 is the controller profile, counting structs from 0.
    const Bytes profile(bytes, bytes + Controller()->CopyVersionBytes(6, bytes));
    ASSERT_EQ(profile.size(), BT_CONTROLLER_PROFILE_SIZE);
    EXPECT_EQ(Bytes(profile.begin() + 50, profile.begin() + 56),
              Bytes(address.begin(), address.end()));
    EXPECT_EQ(profile[44] | profile[45] << 8, HM_MAKER_COMPANY_ID);
    EXPECT_TRUE(Bt_State().BnepRegistered);
    ExpectCleanCapture();
}

// The same bring-up with an adapter that reports a manufacturer other than HM_MAKER_COMPANY_ID.
class ForeignAdapterTest : public BringupTest {
protected:
    radio::AdapterOptions Options() override {
        radio::AdapterOptions options;
        options.manufacturer = 0x05F1;
        return options;
    }
};

TEST_F(ForeignAdapterTest, IsRefusedUnlessTheDriverParameterNamesItsManufacturer) {
    BringUp(1);
    EXPECT_EQ(Controller()->IsReady(), 0u) << "no version block";
    EXPECT_FALSE(Bt_State().BnepRegistered);
    EXPECT_EQ(Request(Box::kInterface, kInterfaceQuery, {kInterfaceValue}), 0u)
        << "the stack stays up";
    // The refusal left the stack running, so it has to exit before the second bring-up.
    EXPECT_EQ(Request(Box::kStack, kStackExit), 0u);

    // The adapter is unchanged; only the accepted manufacturer differs between the two bring-ups.
    SetAcceptedManufacturer(0x05F1);
    BringUp(0);
    EXPECT_NE(Controller()->IsReady(), 0u);
}

// An adapter without a valid flash image, which makes it start in loader mode.
class LoaderAdapterTest : public BringupTest {
protected:
    radio::AdapterOptions Options() override {
        radio::AdapterOptions options;
        options.flashValid = false;
        return options;
    }
};

TEST_F(LoaderAdapterTest, ComesUpWithTheZeroSerialAndDownloadsItsFirmware) {
    BringUp();
    // Sixteen zeros, not the fifteen digits that are made from an address.
    EXPECT_EQ(VersionString(Controller(), 3), "0000000000000000");
    // The download goes on after the bring-up has finished, so the version text is polled until
    // the call returns 0.
    EXPECT_TRUE(RunUntil(
        [] {
            CHAR text[kFwVersionTextSize];
            return Fw_GetVersionText(text) == 0;
        },
        60000))
        << "the loader reports ready";
}

// btvirt reports the Linux Foundation's company identifier; a machine on it names that in its
// driver parameter.
class BtvirtBringupTest : public BringupTest {
protected:
    std::unique_ptr<PeerUsb> MakePeer() override { return std::make_unique<BtvirtUsb>(m_capture); }
    void SetUp() override {
        BringupTest::SetUp();
        // The cast relies on MakePeer above. Where the emulator cannot run, the tests are skipped
        // instead of failing.
        if (!static_cast<BtvirtUsb&>(Peer()).Running()) {
            GTEST_SKIP() << "btvirt could not be started in a mount namespace of its own "
                            "(bluez-test-tools, unshare)";
        }
    }
    void Idle() override {}  // the pump waits on the emulator in real time
};

TEST_F(BtvirtBringupTest, ComesUpWhenTheDriverParameterNamesItsManufacturer) {
    BringUp(1);
    EXPECT_EQ(Controller()->IsReady(), 0u);
    EXPECT_EQ(Request(Box::kStack, kStackExit), 0u);
    SetAcceptedManufacturer(0x05F1);
    BringUp(0);
    ASSERT_NE(Controller()->IsReady(), 0u);
    const Bytes profile = Struct(Bt_VersionBlock(), 6);
    EXPECT_EQ(profile[44] | profile[45] << 8, 0x05F1);
    // The test does not know which address the emulator chose, so it only checks that one was
    // filled in.
    EXPECT_NE(Bytes(profile.begin() + 50, profile.begin() + 56), Bytes(6, 0));
    ExpectCleanCapture();
}

// What the HM hands its processors, in order, before handing it on.
std::vector<std::string> g_handled;

// Notes the command's code and passes the record on, so that the stack still works as usual while
// it is watched.
void RecordCommand(HmRecord* command) {
    g_handled.push_back("command " + std::to_string(command->w[HM_W_CODE]));
    Hm_CommandProcessor(command);
}

void RecordEvent(HmRecord* event) {
    // Only disconnections are noted; other events pass through unrecorded, so they cannot disturb
    // the expected list.
    if (event->w[HM_W_CODE] == HM_EV_DISCONNECTION_COMPLETE) {
        g_handled.push_back("disconnected " + std::to_string(event->w[3]) + " reason " +
                            std::to_string(event->w[4]));
    }
    Hm_EventProcessor(event);
}

TEST_F(BringupTest, PowerUpReportsEveryRecordedLinkDownBeforeTheControllerIsInitialised) {
    BringUp();
    // Two made-up links without a peer: handles 0x2A and 0x2B appear in the expected list as 42
    // and 43, in the order they are allocated here.
    OnStackThread([] {  // the page scan follows the connection table
        Hm_AllocConnection(1)->AclHandle = 0x2A;
        Hm_AllocConnection(0)->AclHandle = 0x2B;
        return 0u;
    });
    // Installed after the bring-up, whose own commands therefore stay out of the record.
    Hm_SetLayers({RecordCommand, RecordEvent, nullptr, nullptr});
    EXPECT_EQ(Request(Box::kPower, kPowerDown), 0u);
    // Drops whatever the power-down caused, leaving only the traffic of the power-up.
    g_handled.clear();
    EXPECT_EQ(Request(Box::kPower, kPowerUp), 0u);
    RunQuiet();
    // Comparing the whole list proves the order: both disconnections come before the first
    // command.
    EXPECT_EQ(g_handled, (std::vector<std::string>{"disconnected 42 reason 22",
                                                   "disconnected 43 reason 22", "command 265",
                                                   "command 1"}));
    EXPECT_FALSE(Hm_AnyConnection());
    EXPECT_EQ(Request(Box::kPower, kPowerQueryDown), 0u) << "powered";
}

// The older adapter's driver tests the HCI revision, never the manufacturer: below 0x1200 the
// "InterfaceAdd" is answered with 1 and the version block stays unset.
TEST_F(BringupTest, TheBlockVariantAcceptsByHciRevisionWhateverTheManufacturer) {
    BringUp();
    // Static, because the callback below captures nothing and can only reach a variable of static
    // storage.
    static std::vector<ULONG> answers;
    struct Row {
        uint32_t revision;
        ULONG answer;
    };
    // The rows straddle the limit: 0x11FF is the last revision refused and 0x1200 the first
    // accepted.
    for (const Row row : {Row{0x11FF, 1}, Row{0x1200, 0}, Row{0x12FF, 0}}) {
        answers.clear();
        OnStackThread([row] {
            Stack_SetVariant(&kStackBlkValues);
            // Clears the block left by the bring-up or the previous row, so that a version string
            // found afterwards comes from this row.
            Bt_SetVersionBlock(0, nullptr);
            Bt_State().InterfaceAdd = {[](ULONG status, ULONG) { answers.push_back(status); }, 0};
            uint32_t values[15] = {};
            values[7] = row.revision;
            values[9] = 0x05F1;  // another maker's
            Bt_PowerUpComplete(values, 15);
            // Puts the default variant back before the next row or test runs.
            Stack_SetVariant(nullptr);
            return 0u;
        });
        // Comparing with a one-element list also catches a missing or a second answer.
        EXPECT_EQ(answers, std::vector<ULONG>{row.answer}) << std::hex << row.revision;
        EXPECT_EQ(VersionString(Controller(), 1), row.answer == 0 ? "Qmsi-USB" : "")
            << std::hex << row.revision;
    }
}

// "PowerUp" carries (0, woken flag, power-lost flag): the transport is told whether the adapter
// lost its power, which the older adapter's block device needs to start afresh.
std::vector<ULONG> g_powerUps;

TEST_F(BringupTest, PowerUpHandsThePowerLostFlagToTheTransport) {
    // A copy of the USB link operations with powerUp replaced: it records the flag and then calls
    // the original, so the power-up still takes place.
    static const HciLinkOps recording = [] {
        HciLinkOps link = kUsbHciLink;
        link.powerUp = [](ULONG powerLost) {
            g_powerUps.push_back(powerLost);
            kUsbHciLink.powerUp(powerLost);
        };
        return link;
    }();
    StackVariant variant = kStackHciVariant;
    variant.Link = &recording;
    // Resets the variant on every way out of the test. Being declared after the variant, it is
    // destroyed first, so the stack is not left pointing at a local that is gone.
    struct VariantScope {
        explicit VariantScope(const StackVariant* v) { Stack_SetVariant(v); }
        ~VariantScope() { Stack_SetVariant(nullptr); }
    } scope(&variant);
    BringUp();
    // The bring-up may have recorded a power-up of its own, which does not count here.
    g_powerUps.clear();
    // Both values are tried, so a transport that was always told the same thing would fail.
    for (const ULONG powerLost : {1u, 0u}) {
        EXPECT_EQ(Request(Box::kPower, kPowerDown), 0u);
        EXPECT_EQ(Request(Box::kPower, kPowerUp, {0, 1, powerLost}), 0u);
        RunQuiet();
    }
    EXPECT_EQ(g_powerUps, (std::vector<ULONG>{1, 0}));
    EXPECT_EQ(Request(Box::kPower, kPowerQueryDown), 0u) << "powered";
}

}  // namespace
}  // namespace zeq::stack::test
