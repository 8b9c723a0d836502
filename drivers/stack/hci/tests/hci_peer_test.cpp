// The transport and the synchronous senders against real controllers: the simulated adapter and
// the third-party emulator btvirt. Every capture must read clean in tshark.
#include <gtest/gtest.h>

#include <cstring>

#include "drivers/stack/rtos/BtPacket.h"
#include "drivers/stack/tests/peer_fixture.h"
#include "platform/base/byteorder.h"
#include "platform/kernel/testing.h"
#include "sim/radio/air.h"

namespace zeq::stack::test {
namespace {

// A global, so that the lambda passed to Run can reach it without a capture.
UCHAR g_peerAddress[6];

// What every controller answers with success.
std::vector<Answer> CommonAnswers() {
    // The order counts: ReadLocalName comes after ChangeLocalName because the tests expect the
    // written name back, and InquiryCancel needs the inquiry before it to be still running. The
    // names double as the keys under which the tests look up the result buffers.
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
        m_air = std::make_unique<radio::Air>();
        m_adapter = &m_air->CreateAdapter({});
        return std::make_unique<RadioUsb>(*m_air, *m_adapter, m_capture);
    }
    // Time is virtual here: a pass with nothing to do moves the clock by 1 ms. The loops of 1000
    // passes below therefore end by themselves when an expected packet or event does not come.
    void Idle() override { m_clock->AdvanceMs(1); }

    std::unique_ptr<radio::Air> m_air;
    radio::Adapter* m_adapter = nullptr;
};

TEST_F(RadioPeerTest, SendersGetTheAdaptersAnswers) {
    EXPECT_EQ(InitAndStart(), 0u);
    // Turns waiting on. Without it the senders would return kHciStatusNoAnswer at once instead of
    // the controller's status.
    Bt_InitSyncWait();
    std::vector<Answer> answers = CommonAnswers();
    answers.push_back({"VendorFC07", [](UCHAR* r) { return Hci_VendorFC07(r); }, 0});
    answers.push_back({"SetHostFlowControl", [](UCHAR*) { return Hci_SetHostFlowControl(1); }, 0});
    answers.push_back({"HostBufferSize", [](UCHAR*) { return Hci_HostBufferSize(4101, 64, 20, 8); }, 0});
    ExpectAnswers(answers);
    const radio::BdAddrBytes& address = m_adapter->Address();
    // The buffer starts with the address itself; the status byte ahead of it in the event is not
    // stored.
    EXPECT_EQ(Bytes(m_results["ReadBdAddr"].begin(), m_results["ReadBdAddr"].begin() + 6),
              Bytes(address.begin(), address.end()));
    EXPECT_EQ(ReadLe16(&m_results["ReadLocalVersionInformation"][4]), radio::kMakerCompanyId);
    EXPECT_STREQ(reinterpret_cast<const char*>(m_results["ReadLocalName"].data()), "Zeq Kestrix! USB");
    ExpectCleanCapture();
}

// ACL data both ways between the stack's adapter and a second one driven by a plain host.
TEST_F(RadioPeerTest, AclMovesBetweenTwoAdapters) {
    radio::Adapter& other = m_air->CreateAdapter({});
    radio::test::RadioHost host(other);
    host.Configure();
    // Without page scan the second adapter would not respond to the connection attempt.
    host.Command(0x0C1A, {3});  // page and inquiry scan
    InitAndStart();
    Bt_InitSyncWait();
    memcpy(g_peerAddress, other.Address().data(), 6);
    // The 0 means only that the controller has accepted the command. The link exists once
    // Connection Complete, event 0x03, arrives below.
    EXPECT_EQ(Run([] { return Hci_CreateConnection(g_peerAddress, 0xCC18, 1, 0, 0, 0); }), 0u);
    // The other host can accept only a request it has received, so the accept has to wait for
    // event 0x04.
    for (int i = 0; i < 1000 && !host.TakeEvent(0x04); ++i)
        Idle();
    std::vector<uint8_t> accept(m_adapter->Address().begin(), m_adapter->Address().end());
    accept.push_back(1);  // stay slave
    host.Command(0x0409, accept);
    Bytes complete = AwaitEvent(0x03);
    ASSERT_GE(complete.size(), 3u);
    ASSERT_EQ(complete[0], 0);
    // AwaitEvent gives the parameters alone, with the status at 0 and the handle at 1.
    USHORT handle = ReadLe16(&complete[1]);

    Bytes payload{0x04, 0x00, 0x40, 0x00, 0xAA, 0xBB, 0xCC, 0xDD};  // L2CAP, channel 0x0040
    BtPacket* packet = Bt_AllocPacket();
    // The packet points at the bytes of payload, so payload must stay alive until they have been
    // sent.
    packet->first = {static_cast<ULONG>(payload.size()), payload.data()};
    ASSERT_EQ(Hci_SendAcl(handle, 2, 0, packet), kHciSent);
    std::optional<std::vector<uint8_t>> received;
    // Stops at the first packet received. Time moves only when a round found nothing to do.
    for (int i = 0; i < 1000 && !(received = host.NextAcl()); ++i)
        if (!Round())
            Idle();
    ASSERT_TRUE(received.has_value());
    // Skips the four-byte ACL header, which holds the handle with its flags and the data length.
    EXPECT_EQ(Bytes(received->begin() + 4, received->end()), payload);

    std::optional<std::vector<uint8_t>> otherComplete = host.TakeEvent(0x03);
    ASSERT_TRUE(otherComplete.has_value());
    // The other side addresses the link by the handle from its own event. TakeEvent returns that
    // event with code and length in front, so the handle sits at offset 3, not at 1 as in the
    // AwaitEvent result above.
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
        // The cast holds because MakeUsb above makes nothing but a BtvirtUsb.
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
    // The test has no address to compare with, so it asks only that the six bytes are not all
    // zero.
    EXPECT_NE(Bytes(m_results["ReadBdAddr"].begin(), m_results["ReadBdAddr"].begin() + 6), Bytes(6, 0));
    EXPECT_STREQ(reinterpret_cast<const char*>(m_results["ReadLocalName"].data()), "Zeq Kestrix! USB");
    ExpectCleanCapture();
}

}  // namespace
}  // namespace zeq::stack::test
