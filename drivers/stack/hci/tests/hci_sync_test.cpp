// Synchronous HCI commands: golden bytes of every sender, and the wait rules on virtual time.
#include <gtest/gtest.h>

#include "drivers/stack/tests/hci_fixture.h"
#include "platform/kernel/testing.h"

namespace zeq::stack::test {
namespace {

// The bytes of kAddr and kKey are repeated in ADDR and KEY, because a byte list needs them as
// separate elements. Both forms must stay equal, or the golden bytes no longer match what the
// senders are given.
const UCHAR kAddr[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
const UCHAR kKey[16] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                        0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};
#define ADDR 0x11, 0x22, 0x33, 0x44, 0x55, 0x66
#define KEY 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF

// One call of a sender and the whole packet it must produce: packet type 1, opcode with the low
// byte first, parameter length, parameters.
struct GoldenCase {
    const char* name;
    std::function<ULONG()> send;
    Bytes bytes;
    // The default is what a sender returns while waits are off. Only the last case, whose sender
    // never waits, sets another.
    ULONG result = kHciStatusNoAnswer;
};

// Gives the senders with return values somewhere to write. No answer comes in the golden test, so
// its contents are not checked.
UCHAR g_result[256];

// Inquiry shows the layout: 1 is the packet type, 0x01, 0x04 the opcode 0x0401 and 5 the parameter
// length, then 0x9E8B33 goes out as 0x33, 0x8B, 0x9E, followed by two single bytes. A handle such
// as 0x0123 has two different bytes so that a swapped order shows. The PIN reply has 23 parameter
// bytes even for a PIN of length 4, as its 16-byte field is sent in full: 6 + 1 + 16.
const GoldenCase kGolden[] = {
    {"Inquiry", [] { return Hci_Inquiry(0x9E8B33, 8, 5); }, {1, 0x01, 0x04, 5, 0x33, 0x8B, 0x9E, 8, 5}},
    {"InquiryCancel", [] { return Hci_InquiryCancel(); }, {1, 0x02, 0x04, 0}},
    {"CreateConnection", [] { return Hci_CreateConnection(kAddr, 0xCC18, 1, 2, 0x8123, 1); },
     {1, 0x05, 0x04, 13, ADDR, 0x18, 0xCC, 1, 2, 0x23, 0x81, 1}},
    {"Disconnect", [] { return Hci_Disconnect(0x0123, 0x13); }, {1, 0x06, 0x04, 3, 0x23, 0x01, 0x13}},
    {"AddScoConnection", [] { return Hci_AddScoConnection(0x0123, 0x00E0); },
     {1, 0x07, 0x04, 4, 0x23, 0x01, 0xE0, 0x00}},
    {"CreateConnectionCancel", [] { return Hci_CreateConnectionCancel(g_result, kAddr); },
     {1, 0x08, 0x04, 6, ADDR}},
    {"AcceptConnectionRequest", [] { return Hci_AcceptConnectionRequest(kAddr, 1); },
     {1, 0x09, 0x04, 7, ADDR, 1}},
    {"RejectConnectionRequest", [] { return Hci_RejectConnectionRequest(kAddr, 0x0F); },
     {1, 0x0A, 0x04, 7, ADDR, 0x0F}},
    {"LinkKeyRequestReply", [] { return Hci_LinkKeyRequestReply(g_result, kAddr, kKey); },
     {1, 0x0B, 0x04, 22, ADDR, KEY}},
    {"LinkKeyRequestNegativeReply", [] { return Hci_LinkKeyRequestNegativeReply(g_result, kAddr); },
     {1, 0x0C, 0x04, 6, ADDR}},
    {"PinCodeRequestReply", [] { return Hci_PinCodeRequestReply(g_result, kAddr, 4, kKey); },
     {1, 0x0D, 0x04, 23, ADDR, 4, KEY}},
    {"PinCodeRequestNegativeReply", [] { return Hci_PinCodeRequestNegativeReply(g_result, kAddr); },
     {1, 0x0E, 0x04, 6, ADDR}},
    {"ChangeConnectionPacketType", [] { return Hci_ChangeConnectionPacketType(0x0123, 0xCC18); },
     {1, 0x0F, 0x04, 4, 0x23, 0x01, 0x18, 0xCC}},
    {"AuthenticationRequested", [] { return Hci_AuthenticationRequested(0x0123); },
     {1, 0x11, 0x04, 2, 0x23, 0x01}},
    {"SetConnectionEncryption", [] { return Hci_SetConnectionEncryption(0x0123, 1); },
     {1, 0x13, 0x04, 3, 0x23, 0x01, 1}},
    {"ChangeConnectionLinkKey", [] { return Hci_ChangeConnectionLinkKey(0x0123); },
     {1, 0x15, 0x04, 2, 0x23, 0x01}},
    {"RemoteNameRequest", [] { return Hci_RemoteNameRequest(kAddr, 1, 0, 0x8001); },
     {1, 0x19, 0x04, 10, ADDR, 1, 0, 0x01, 0x80}},
    {"ReadRemoteSupportedFeatures", [] { return Hci_ReadRemoteSupportedFeatures(0x0123); },
     {1, 0x1B, 0x04, 2, 0x23, 0x01}},
    {"ReadRemoteVersionInformation", [] { return Hci_ReadRemoteVersionInformation(0x0123); },
     {1, 0x1D, 0x04, 2, 0x23, 0x01}},
    {"HoldMode", [] { return Hci_HoldMode(0x0123, 0x0400, 0x0200); },
     {1, 0x01, 0x08, 6, 0x23, 0x01, 0x00, 0x04, 0x00, 0x02}},
    {"SniffMode", [] { return Hci_SniffMode(0x0123, 0x0800, 0x0400, 0x0004, 0x0002); },
     {1, 0x03, 0x08, 10, 0x23, 0x01, 0x00, 0x08, 0x00, 0x04, 0x04, 0x00, 0x02, 0x00}},
    {"ExitSniffMode", [] { return Hci_ExitSniffMode(0x0123); }, {1, 0x04, 0x08, 2, 0x23, 0x01}},
    {"ParkMode", [] { return Hci_ParkMode(0x0123, 0x1000, 0x0800); },
     {1, 0x05, 0x08, 6, 0x23, 0x01, 0x00, 0x10, 0x00, 0x08}},
    {"ExitParkMode", [] { return Hci_ExitParkMode(0x0123); }, {1, 0x06, 0x08, 2, 0x23, 0x01}},
    {"SwitchRole", [] { return Hci_SwitchRole(kAddr, 0); }, {1, 0x0B, 0x08, 7, ADDR, 0}},
    {"WriteLinkPolicySettings", [] { return Hci_WriteLinkPolicySettings(g_result, 0x0123, 0x000F); },
     {1, 0x0D, 0x08, 4, 0x23, 0x01, 0x0F, 0x00}},
    {"Reset", [] { return Hci_Reset(); }, {1, 0x03, 0x0C, 0}},
    {"ReadLocalName", [] { return Hci_ReadLocalName(g_result); }, {1, 0x14, 0x0C, 0}},
    {"WritePageTimeout", [] { return Hci_WritePageTimeout(0x2000); }, {1, 0x18, 0x0C, 2, 0x00, 0x20}},
    {"WriteScanEnable", [] { return Hci_WriteScanEnable(3); }, {1, 0x1A, 0x0C, 1, 3}},
    {"WritePageScanActivity", [] { return Hci_WritePageScanActivity(0x0800, 0x0012); },
     {1, 0x1C, 0x0C, 4, 0x00, 0x08, 0x12, 0x00}},
    {"WriteInquiryScanActivity", [] { return Hci_WriteInquiryScanActivity(0x1000, 0x0012); },
     {1, 0x1E, 0x0C, 4, 0x00, 0x10, 0x12, 0x00}},
    {"WriteClassOfDevice", [] { return Hci_WriteClassOfDevice(0x120104); },
     {1, 0x24, 0x0C, 3, 0x04, 0x01, 0x12}},
    {"WriteVoiceSetting", [] { return Hci_WriteVoiceSetting(0x0060); }, {1, 0x26, 0x0C, 2, 0x60, 0x00}},
    {"WriteHoldModeActivity", [] { return Hci_WriteHoldModeActivity(7); }, {1, 0x2C, 0x0C, 1, 7}},
    {"ReadTransmitPowerLevel", [] { return Hci_ReadTransmitPowerLevel(g_result, 0x0123, 1); },
     {1, 0x2D, 0x0C, 3, 0x23, 0x01, 1}},
    {"SetHostFlowControl", [] { return Hci_SetHostFlowControl(1); }, {1, 0x31, 0x0C, 1, 1}},
    {"HostBufferSize", [] { return Hci_HostBufferSize(0x1005, 64, 0x0014, 0x0008); },
     {1, 0x33, 0x0C, 7, 0x05, 0x10, 64, 0x14, 0x00, 0x08, 0x00}},
    {"WriteLinkSupervisionTimeout", [] { return Hci_WriteLinkSupervisionTimeout(g_result, 0x0123, 0x7D00); },
     {1, 0x37, 0x0C, 4, 0x23, 0x01, 0x00, 0x7D}},
    {"ReadLocalVersionInformation", [] { return Hci_ReadLocalVersionInformation(g_result); },
     {1, 0x01, 0x10, 0}},
    {"ReadLocalSupportedFeatures", [] { return Hci_ReadLocalSupportedFeatures(g_result); },
     {1, 0x03, 0x10, 0}},
    {"ReadBufferSize", [] { return Hci_ReadBufferSize(g_result); }, {1, 0x05, 0x10, 0}},
    {"ReadBdAddr", [] { return Hci_ReadBdAddr(g_result); }, {1, 0x09, 0x10, 0}},
    {"GetLinkQuality", [] { return Hci_GetLinkQuality(g_result, 0x0123); },
     {1, 0x03, 0x14, 2, 0x23, 0x01}},
    {"EnableDeviceUnderTestMode", [] { return Hci_EnableDeviceUnderTestMode(); }, {1, 0x03, 0x18, 0}},
    {"VendorFC01", [] { return Hci_VendorFC01(g_result, 0x1234); }, {1, 0x01, 0xFC, 2, 0x34, 0x12}},
    {"VendorFC07", [] { return Hci_VendorFC07(g_result); }, {1, 0x07, 0xFC, 0}},
    {"VendorFFFF", [] { return Hci_VendorFFFF(g_result, 0x1234); }, {1, 0xFF, 0xFF, 3, 1, 0x34, 0x12}},
    {"HostNumberOfCompletedPackets",
     [] {
         // Handles and counts come as separate arrays but go out in pairs: 1 with 3, then 2 with
         // 0x0104 as 0x04, 0x01. The length 9 is the entry count plus two entries of four bytes.
         const USHORT handles[] = {0x0001, 0x0002}, counts[] = {3, 0x0104};
         return Hci_HostNumberOfCompletedPackets(2, handles, counts);
     },
     {1, 0x35, 0x0C, 9, 2, 0x01, 0x00, 0x03, 0x00, 0x02, 0x00, 0x04, 0x01},
     0},
};

// The field has 248 bytes whatever the name: "Zeq" is followed by 245 zeros, and a name of 248
// bytes or more fills it without a terminator, losing what goes beyond.
Bytes NameCommand(const std::string& text) {
    Bytes bytes{1, 0x13, 0x0C, 248};
    Bytes field(248, 0);
    std::copy_n(text.begin(), std::min<size_t>(text.size(), 248), field.begin());
    bytes.insert(bytes.end(), field.begin(), field.end());
    return bytes;
}

class HciSyncTest : public HciTest {
protected:
    // Leaves waiting off. A test that wants a sender to wait calls Bt_InitSyncWait itself.
    void SetUp() override {
        HciTest::SetUp();
        InitAndStart();
    }
    // Starts the sender and lets it reach its wait.
    std::unique_ptr<SenderThread> Start(std::function<ULONG()> fn) {
        auto sender = std::make_unique<SenderThread>(std::move(fn));
        // Once the kernel is quiet the sender is already in its wait, so whatever the test does
        // next, be it an answer, a clock step or a failure, meets a waiting sender.
        EXPECT_TRUE(WaitForKernelQuiet());
        return sender;
    }
    // The event comes in through the event pipe, so it takes the same way as one from a
    // controller.
    void Answer(const Bytes& event) { Usb().Receive(kHciEvent, event); }
    size_t Commands() { return Usb().sent[kHciCommand].size(); }
};

// Every sender's bytes. Waits are off here, so each returns 3 at once without an answer (Host
// Number Of Completed Packets, which never waits, 0).
TEST_F(HciSyncTest, EverySenderSendsItsGoldenBytes) {
    for (const GoldenCase& c : kGolden) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so that the size check proves one packet per call and index 0 is
        // this case's packet.
        Usb().sent[kHciCommand].clear();
        EXPECT_EQ(c.send(), c.result);
        ASSERT_EQ(Usb().sent[kHciCommand].size(), 1u);
        EXPECT_EQ(Usb().sent[kHciCommand][0], c.bytes);
    }
}

TEST_F(HciSyncTest, ChangeLocalNameSendsA248ByteField) {
    const std::string exact(248, 'x'), longer(300, 'y');
    for (const std::string& name : {std::string("Zeq"), exact, longer}) {
        Usb().sent[kHciCommand].clear();
        Hci_ChangeLocalName(name.c_str());
        ASSERT_EQ(Usb().sent[kHciCommand].size(), 1u);
        EXPECT_EQ(Usb().sent[kHciCommand][0], NameCommand(name));
        EXPECT_EQ(Usb().sent[kHciCommand][0].size(), 252u);
    }
}

// The answer that ends a wait: its status is what the sender returns, its values fill the
// caller's buffer.
TEST_F(HciSyncTest, TheMatchingAnswerEndsTheWait) {
    struct Case {
        const char* name;
        std::function<ULONG()> send;
        Bytes answer;
        ULONG status;
    };
    // Static, so that the lambda below can name it without a capture.
    static UCHAR address[6];
    // Both kinds of answer end a wait. Command Status with 0 does so as well, so Hci_Disconnect
    // returns once the command is accepted, before the link is down. The opcode in each answer
    // must be that of the sender, such as 0x0406 for Hci_Disconnect.
    const Case cases[] = {
        {"Command Complete", [] { return Hci_Reset(); }, CommandComplete(0x0C03, {0}), 0},
        {"Command Complete with values", [] { return Hci_ReadBdAddr(address); },
         CommandComplete(0x1009, {0, ADDR}), 0},
        {"Command Status failing", [] { return Hci_CreateConnection(kAddr, 0, 0, 0, 0, 0); },
         CommandStatus(0x0C, 0x0405), 0x0C},
        {"Command Status pending", [] { return Hci_Disconnect(1, 0x13); },
         CommandStatus(0, 0x0406), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bt_InitSyncWait();
        auto sender = Start(c.send);
        // The order is fixed: Start returns with the sender waiting, the answer releases it, and
        // Join then collects the status.
        Answer(c.answer);
        EXPECT_EQ(sender->Join(), c.status);
    }
    // Only the second case writes here. Its answer holds a 0 and six address bytes; the 0 became
    // the return value and the six alone reached the buffer.
    EXPECT_EQ(Bytes(address, address + 6), Bytes({ADDR}));
}

// An answer that arrives before the sender reaches its wait is not lost.
TEST_F(HciSyncTest, AnAnswerBeforeTheWaitIsKept) {
    Bt_InitSyncWait();
    // The hook answers from inside the send, so the answer is there before the sender gets to its
    // wait. The status 0x12 is neither success nor kHciStatusNoAnswer, so it can only have come
    // from this answer.
    Usb().onCommand = [this](const Bytes&) { Answer(CommandComplete(0x0C03, {0x12})); };
    EXPECT_EQ(Hci_Reset(), 0x12u);
}

// A Command Complete that comes after its sender gave up writes nothing, and later commands
// still go out (without waiting).
TEST_F(HciSyncTest, ALateAnswerOverThePipeWritesNothing) {
    Bt_InitSyncWait();
    static UCHAR address[6];
    // A pattern found neither in the answer nor in cleared memory, so that any write shows.
    memset(address, 0xEE, sizeof(address));
    auto sender = Start([] { return Hci_ReadBdAddr(address); });
    m_clock->AdvanceMs(kHciSyncTimeoutMs);
    EXPECT_EQ(sender->Join(), kHciStatusNoAnswer);
    // Has the right opcode, but the sender is no longer pending, so the values must not reach its
    // buffer.
    Answer(CommandComplete(0x1009, {0, ADDR}));
    EXPECT_EQ(Bytes(address, address + 6), Bytes(6, 0xEE));
    size_t before = Commands();
    // Called on the test's own thread: were it to wait, nothing here would answer it or advance
    // the clock.
    EXPECT_EQ(Hci_Reset(), kHciStatusNoAnswer);
    EXPECT_EQ(Commands(), before + 1);
}

TEST_F(HciSyncTest, StoppedTransportAnswers3AtOnce) {
    Bt_InitSyncWait();
    // Failing the pending event read stops the transport before the sender is called, so no
    // command goes out.
    Usb().Fail(Usb().InFlight(kHciEvent)[0], kTransportFailed);
    EXPECT_EQ(Hci_Reset(), kHciStatusNoAnswer);
    EXPECT_TRUE(Usb().sent[kHciCommand].empty());
}

// A fatal transport error releases the sender waiting on it.
TEST_F(HciSyncTest, TransportErrorEndsAWaitWith3) {
    Bt_InitSyncWait();
    auto sender = Start([] { return Hci_Reset(); });
    // The clock stands still in this test, so the 3 comes from the error and not from the timeout.
    Usb().Fail(Usb().InFlight(kHciEvent)[0], kTransportFailed);
    EXPECT_EQ(sender->Join(), kHciStatusNoAnswer);
}

}  // namespace
}  // namespace zeq::stack::test

#undef ADDR
#undef KEY
