// The transport and the synchronous senders against real controllers: the simulated adapter and
// the third-party emulator btvirt. Every capture must read clean in tshark.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "drivers/stack/BtPacket.h"
#include "drivers/stack/tests/hci_fixture.h"
#include "drivers/stack/tests/peer_usb.h"
#include "platform/base/byteorder.h"
#include "platform/kernel/testing.h"
#include "sim/radio/air.h"

namespace zeq::stack::test {
namespace {

// Runs tshark over a capture: the number of frames it read, or -1 when it could not read the
// file or found a malformed frame.
long TsharkFrames(const std::string& capture) {
    // The error output is merged in, so the loop below sees tshark's messages as well as its frame
    // lines.
    FILE* out = popen(("tshark -r '" + capture + "' 2>&1").c_str(), "r");
    if (out == nullptr)
        return -1;
    long frames = 0;
    bool malformed = false;
    char line[1024];
    while (fgets(line, sizeof(line), out) != nullptr) {
        // A frame's summary line starts with its number, padded with spaces on the left. Skipping
        // the padding and testing for a digit counts frames and passes over messages that start
        // with a letter.
        const char* text = line + strspn(line, " ");
        frames += isdigit(static_cast<unsigned char>(*text)) ? 1 : 0;
        malformed |= strstr(line, "Malformed") != nullptr;
    }
    // pclose stands first in the condition so that it runs whatever was read; a failing exit
    // status gives -1 even if some frames were listed.
    return pclose(out) == 0 && !malformed ? frames : -1;
}

// The answers a sender got: status and the return values it received.
struct Answer {
    // Also the key under which ExpectAnswers stores the return values, so names within a list must
    // differ.
    const char* name;
    std::function<ULONG(UCHAR* result)> send;
    ULONG status;
};

// At file level so that the sender's lambda can use it without a capture.
UCHAR g_peerAddress[6];

// Drives a blocking sender from two sides: the sender runs in a thread of its own, while the
// test's thread moves packets between transport and controller and runs the receive list that
// delivers the answer. A derived fixture chooses the controller through MakeUsb and says in Idle
// how to wait when nothing moved.
class PeerTest : public HciTest {
protected:
    void SetUp() override {
        // Set before the base SetUp, because that calls MakeUsb, which already needs the path. The
        // process id keeps test processes running side by side off each other's file.
        m_capture = (std::filesystem::temp_directory_path() /
                     ("zeq-hci-" + std::to_string(getpid()) + ".btsnoop"))
                        .string();
        HciTest::SetUp();
    }
    void TearDown() override {
        HciTest::TearDown();
        std::filesystem::remove(m_capture);
    }
    // The cast is unchecked, so MakeUsb of a derived fixture must return a PeerUsb.
    PeerUsb& Peer() { return static_cast<PeerUsb&>(Usb()); }
    // One round of the exchange: the controller's side, then the stack thread's list.
    bool Round() {
        // Pumping comes first, so that what the controller just delivered is handled in the same
        // round. False means neither side had work, which is the callers' cue to call Idle.
        bool moved = Peer().Pump();
        while (Hci_RunReceiveList() != 0)
            moved = true;
        return moved;
    }
    virtual void Idle() = 0;
    // Runs a sender as the stack thread would while the controller answers.
    ULONG Run(const std::function<ULONG()>& fn) {
        SenderThread sender(fn);
        // Each turn first lets the kernel threads settle, so the sender has got as far as it can
        // before packets move. Finished is asked again after the round, so time doesn't advance
        // once the answer is in. With 1 ms per idle turn, the limit is at most 20 seconds of
        // virtual time.
        for (int i = 0; !sender.Finished() && i < 20000; ++i) {
            EXPECT_TRUE(WaitForKernelQuiet());
            if (!Round() && !sender.Finished())
                Idle();
        }
        return sender.Join();
    }
    // Pumps until an event with that code arrived; its parameters.
    Bytes AwaitEvent(UCHAR code) {
        // The search covers everything recorded since SetUp and takes the oldest match, so an
        // event that came in during an earlier Run is found at once, and a second one with the
        // same code is not reached.
        for (int i = 0; i < 20000; ++i) {
            for (const Bytes& event : Seen().events)
                if (event[0] == code)
                    return Bytes(event.begin() + 2, event.end());
            if (!Round())
                Idle();
        }
        // The caller gets an empty result after this failure and must check the size before
        // indexing.
        ADD_FAILURE() << "no event 0x" << std::hex << int(code);
        return {};
    }
    void ExpectAnswers(const std::vector<Answer>& answers) {
        for (const Answer& a : answers) {
            SCOPED_TRACE(a.name);
            static UCHAR result[256];
            // Cleared for each sender, so that no bytes of the previous answer can pass for this
            // one's.
            memset(result, 0, sizeof(result));
            EXPECT_EQ(Run([&a] { return a.send(result); }), a.status);
            // All 256 bytes are kept, with zeros after the answer, so tests can index fixed
            // offsets and read a short name as a C string.
            m_results[a.name] = Bytes(result, result + sizeof(result));
        }
    }
    // Every packet of the exchange was captured and decodes without a malformed frame.
    void ExpectCleanCapture() {
        Peer().CloseCapture();
        // Without this check an empty capture would pass, as 0 frames would equal 0 packets.
        EXPECT_GT(Peer().Captured(), 0u);
        EXPECT_EQ(TsharkFrames(m_capture), static_cast<long>(Peer().Captured())) << m_capture;
    }

    std::string m_capture;
    std::map<std::string, Bytes> m_results;
};

// What every controller answers with success.
std::vector<Answer> CommonAnswers() {
    // The order matters: Reset comes first, the name is written before it is read back, and the
    // inquiry is started before it is cancelled.
    return {
        {"Reset", [](UCHAR*) { return Hci_Reset(); }, 0},
        {"ReadBdAddr", [](UCHAR* r) { return Hci_ReadBdAddr(r); }, 0},
        {"ReadLocalVersionInformation", [](UCHAR* r) { return Hci_ReadLocalVersionInformation(r); }, 0},
        {"ReadLocalSupportedFeatures", [](UCHAR* r) { return Hci_ReadLocalSupportedFeatures(r); }, 0},
        {"ReadBufferSize", [](UCHAR* r) { return Hci_ReadBufferSize(r); }, 0},
        {"WriteScanEnable", [](UCHAR*) { return Hci_WriteScanEnable(3); }, 0},
        {"WriteClassOfDevice", [](UCHAR*) { return Hci_WriteClassOfDevice(0x120104); }, 0},
        {"ChangeLocalName", [](UCHAR*) { return Hci_ChangeLocalName("Zeq Kestrix! USB"); }, 0},
        {"ReadLocalName", [](UCHAR* r) { return Hci_ReadLocalName(r); }, 0},
        {"WritePageTimeout", [](UCHAR*) { return Hci_WritePageTimeout(0x2000); }, 0},
        {"WritePageScanActivity", [](UCHAR*) { return Hci_WritePageScanActivity(0x0800, 0x0012); }, 0},
        {"WriteInquiryScanActivity", [](UCHAR*) { return Hci_WriteInquiryScanActivity(0x1000, 0x0012); }, 0},
        {"WriteVoiceSetting", [](UCHAR*) { return Hci_WriteVoiceSetting(0x0060); }, 0},
        {"Inquiry", [](UCHAR*) { return Hci_Inquiry(0x9E8B33, 2, 0); }, 0},
        {"InquiryCancel", [](UCHAR*) { return Hci_InquiryCancel(); }, 0},
    };
}

// ---- the simulated adapter

class RadioPeerTest : public PeerTest {
protected:
    std::unique_ptr<ScriptedUsb> MakeUsb() override {
        // The air and its adapter must exist first, since the transport is built on them.
        m_air = std::make_unique<radio::Air>();
        m_adapter = &m_air->CreateAdapter({});
        return std::make_unique<RadioUsb>(*m_air, *m_adapter, m_capture);
    }
    void Idle() override { m_clock->AdvanceMs(1); }

    std::unique_ptr<radio::Air> m_air;
    radio::Adapter* m_adapter = nullptr;
};

TEST_F(RadioPeerTest, SendersGetTheAdaptersAnswers) {
    EXPECT_EQ(InitAndStart(), 0u);
    // HciTest::SetUp switched the synchronous waits off; they must be on before a sender is to
    // wait for its answer.
    Bt_InitSyncWait();
    std::vector<Answer> answers = CommonAnswers();
    answers.push_back({"VendorFC07", [](UCHAR* r) { return Hci_VendorFC07(r); }, 0});
    answers.push_back({"SetHostFlowControl", [](UCHAR*) { return Hci_SetHostFlowControl(1); }, 0});
    answers.push_back({"HostBufferSize", [](UCHAR*) { return Hci_HostBufferSize(4101, 64, 20, 8); }, 0});
    ExpectAnswers(answers);
    const radio::BdAddrBytes& address = m_adapter->Address();
    EXPECT_EQ(Bytes(m_results["ReadBdAddr"].begin(), m_results["ReadBdAddr"].begin() + 6),
              Bytes(address.begin(), address.end()));
    // The manufacturer follows the HCI version (1 byte), HCI revision (2) and LMP version (1),
    // hence offset 4.
    EXPECT_EQ(ReadLe16(&m_results["ReadLocalVersionInformation"][4]), radio::kMakerCompanyId);
    EXPECT_STREQ(reinterpret_cast<const char*>(m_results["ReadLocalName"].data()), "Zeq Kestrix! USB");
    ExpectCleanCapture();
}

// ACL data both ways between the stack's adapter and a second one driven by a plain host.
TEST_F(RadioPeerTest, AclMovesBetweenTwoAdapters) {
    radio::Adapter& other = m_air->CreateAdapter({});
    radio::test::RadioHost host(other);
    host.Configure();
    host.Command(0x0C1A, {3});  // page and inquiry scan
    InitAndStart();
    Bt_InitSyncWait();
    memcpy(g_peerAddress, other.Address().data(), 6);
    EXPECT_EQ(Run([] { return Hci_CreateConnection(g_peerAddress, 0xCC18, 1, 0, 0, 0); }), 0u);
    // The sender has already returned with the command's status, so only virtual time has to pass
    // until the other host sees the connection request.
    for (int i = 0; i < 1000 && !host.TakeEvent(0x04); ++i)
        Idle();
    std::vector<uint8_t> accept(m_adapter->Address().begin(), m_adapter->Address().end());
    accept.push_back(1);  // stay slave
    host.Command(0x0409, accept);
    Bytes complete = AwaitEvent(0x03);
    // Covers the empty result of a timeout as well as the read of the handle in bytes 1 and 2,
    // after the status.
    ASSERT_GE(complete.size(), 3u);
    ASSERT_EQ(complete[0], 0);
    USHORT handle = ReadLe16(&complete[1]);

    Bytes payload{0x04, 0x00, 0x40, 0x00, 0xAA, 0xBB, 0xCC, 0xDD};  // L2CAP, channel 0x0040
    BtPacket* packet = Bt_AllocPacket();
    // The packet points at payload's bytes, so payload must outlive the transfer.
    packet->first = {static_cast<ULONG>(payload.size()), payload.data()};
    ASSERT_EQ(Hci_SendAcl(handle, 2, 0, packet), kHciSent);
    std::optional<std::vector<uint8_t>> received;
    for (int i = 0; i < 1000 && !(received = host.NextAcl()); ++i)
        if (!Round())
            Idle();
    ASSERT_TRUE(received.has_value());
    // The first 4 bytes are the ACL header: handle with flags, then length.
    EXPECT_EQ(Bytes(received->begin() + 4, received->end()), payload);

    std::optional<std::vector<uint8_t>> otherComplete = host.TakeEvent(0x03);
    ASSERT_TRUE(otherComplete.has_value());
    // This event still has its code and length in front, so the handle is at offset 3, not 1 as in
    // complete above. The other side's handle is read from its own event, as the two ends need not
    // share a number.
    host.Acl(ReadLe16(&(*otherComplete)[3]), {1, 0, 0x40, 0, 0x55});
    for (int i = 0; i < 1000 && Seen().acl.empty(); ++i)
        if (!Round())
            Idle();
    ASSERT_EQ(Seen().acl.size(), 1u);
    EXPECT_EQ(Seen().acl[0], (AclIn{0, handle, 2, {1, 0, 0x40, 0, 0x55}}));
    ExpectCleanCapture();
}

// ---- btvirt

class BtvirtPeerTest : public PeerTest {
protected:
    std::unique_ptr<ScriptedUsb> MakeUsb() override {
        return std::make_unique<BtvirtUsb>(m_capture);
    }
    void SetUp() override {
        PeerTest::SetUp();
        // Skipping here keeps the test body from running, while TearDown still does its work.
        if (!static_cast<BtvirtUsb&>(Usb()).Running())
            GTEST_SKIP() << "btvirt could not be started in a mount namespace of its own "
                            "(bluez-test-tools, unshare)";
    }
    void Idle() override {}  // the pump waits on the emulator in real time
};

// btvirt lacks the maker's vendor commands and refuses them as unknown.
TEST_F(BtvirtPeerTest, SendersGetTheEmulatorsAnswers) {
    EXPECT_EQ(InitAndStart(), 0u);
    Bt_InitSyncWait();
    std::vector<Answer> answers = CommonAnswers();
    answers.push_back({"VendorFC07", [](UCHAR* r) { return Hci_VendorFC07(r); }, 0x01});
    ExpectAnswers(answers);
    // The test doesn't know the emulator's address in advance, so it only asks for one that is not
    // all zeros.
    EXPECT_NE(Bytes(m_results["ReadBdAddr"].begin(), m_results["ReadBdAddr"].begin() + 6), Bytes(6, 0));
    EXPECT_STREQ(reinterpret_cast<const char*>(m_results["ReadLocalName"].data()), "Zeq Kestrix! USB");
    ExpectCleanCapture();
}

}  // namespace
}  // namespace zeq::stack::test
