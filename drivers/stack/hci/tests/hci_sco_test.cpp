// SCO over the isochronous pipes on a scripted USB device.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

#include "drivers/stack/rtos/BtPacket.h"
#include "drivers/stack/hci/hci_sco.h"
#include "drivers/stack/tests/hci_fixture.h"

namespace zeq::stack::test {
namespace {

constexpr USHORT kHandle = 0x0142;
constexpr ULONG kMode1Data = 24;  // 27-byte packets less the header

class HciScoTest : public HciTest {
protected:
    void SetUp() override {
        HciTest::SetUp();
        InitAndStart();
        s_freed = 0;
    }
    // A packet of one SCO payload whose bytes all read tag; counts its release.
    BtPacket* Payload(UCHAR tag) {
        m_payloads.emplace_back(kMode1Data, tag);
        BtPacket* packet = Bt_AllocPacket();
        packet->first = {kMode1Data, m_payloads.back().data()};
        packet->owner = packet;
        packet->release = [](PVOID) {
            ++s_freed;
            return 0;
        };
        return packet;
    }
    // The tags of the packets in an isochronous-out transfer of mode 1 (0 for silence).
    static std::vector<UCHAR> Tags(const Bytes& transfer) {
        std::vector<UCHAR> tags;
        for (size_t at = 0; at + 27 <= transfer.size(); at += 27) {
            EXPECT_EQ(transfer[at], 0x42);
            EXPECT_EQ(transfer[at + 1], 0x01);
            EXPECT_EQ(transfer[at + 2], kMode1Data);
            tags.push_back(transfer[at + 3]);
        }
        return tags;
    }
    // A mode-1 packet as three 9-byte frames.
    static std::vector<Bytes> Frames(UCHAR tag) {
        Bytes packet{0x42, 0x01, kMode1Data};
        packet.resize(27, tag);
        return {Bytes(packet.begin(), packet.begin() + 9), Bytes(packet.begin() + 9, packet.begin() + 18),
                Bytes(packet.begin() + 18, packet.end())};
    }
    std::vector<Bytes>& SentSco() { return Usb().sent[kScoDataOut]; }

    static int s_freed;
    std::deque<Bytes> m_payloads;
};
int HciScoTest::s_freed = 0;

TEST(ScoModeTable, APacketSpansThreeFrames) {
    for (const ScoMode& mode : ScoModeTable)
        EXPECT_EQ(mode.packetSize, 3 * mode.frameSize);
    EXPECT_EQ(ScoModeTable[6].packetSize, 147u);
    EXPECT_EQ(ScoModeTable[5].alternate, 4u);
}

TEST_F(HciScoTest, SetupWithoutDataSendsTenSilentPacketsPerTransfer) {
    const USHORT handles[] = {kHandle};
    ASSERT_EQ(Hci_ScoSetup(1, handles), 0u);
    EXPECT_EQ(Usb().alternate(), 1u);
    ASSERT_EQ(SentSco().size(), 2u);
    for (const Bytes& transfer : SentSco()) {
        EXPECT_EQ(transfer.size(), 270u);  // 30 frames of 9 bytes
        EXPECT_EQ(Tags(transfer), std::vector<UCHAR>(10, 0));
    }
    ASSERT_EQ(Usb().InFlightCount(kScoDataIn), 2u);
    TransportRequest* in = Usb().InFlight(kScoDataIn)[0];
    EXPECT_EQ(in->length, 9u);
    EXPECT_EQ(in->actual, 30u);
}

TEST_F(HciScoTest, QueuedPacketsGoOutInOrderAndDataKeepsTheTransfersGoing) {
    const USHORT handles[] = {kHandle};
    Hci_ScoSetup(1, handles);
    for (UCHAR tag = 1; tag <= 10; ++tag)
        Hci_SendScoData(kHandle, Payload(tag));  // both transfers in flight: queued
    Usb().CompleteOldest(kScoDataOut);           // a silent fill came back: no refill
    EXPECT_EQ(SentSco().size(), 2u);
    Hci_SendScoData(kHandle, Payload(11));  // a send fills the idle request
    ASSERT_EQ(SentSco().size(), 3u);
    EXPECT_EQ(Tags(SentSco()[2]), std::vector<UCHAR>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    Hci_SendScoData(kHandle, Payload(12));
    Hci_SendScoData(kHandle, Payload(13));
    Usb().CompleteOldest(kScoDataOut);  // the last fill carried data: fill again
    ASSERT_EQ(SentSco().size(), 4u);
    EXPECT_EQ(Tags(SentSco()[3]), std::vector<UCHAR>({11, 12, 13, 0, 0, 0, 0, 0, 0, 0}));
    Usb().CompleteOldest(kScoDataOut);  // the ring ran dry in that fill: the pipe rests
    EXPECT_EQ(SentSco().size(), 4u);
    EXPECT_EQ(s_freed, 13);
}

TEST_F(HciScoTest, AFullRingKeepsTheNewest31) {
    const USHORT handles[] = {kHandle};
    Hci_ScoSetup(1, handles);
    for (UCHAR tag = 1; tag <= 40; ++tag)
        Hci_SendScoData(kHandle, Payload(tag));
    EXPECT_EQ(s_freed, 9);
    Usb().CompleteOldest(kScoDataOut);
    Hci_SendScoData(kHandle, Payload(41));
    ASSERT_EQ(SentSco().size(), 3u);
    EXPECT_EQ(Tags(SentSco()[2]).front(), 11);  // 10 dropped (1..9, then 10 for 41)
}

// Every SCO send that sends nothing still frees its packet.
TEST_F(HciScoTest, PacketsThatCannotBeSentAreFreed) {
    Hci_SendScoData(kHandle, Payload(1));  // SCO off
    const USHORT handles[] = {kHandle};
    Hci_ScoSetup(1, handles);
    Hci_SendScoData(0x0043, Payload(2));  // no channel with that handle
    Usb().Fail(Usb().InFlight(kHciEvent)[0], kTransportFailed);
    Hci_SendScoData(kHandle, Payload(3));  // transport stopped
    EXPECT_EQ(s_freed, 3);
    EXPECT_EQ(SentSco().size(), 2u);
}

TEST_F(HciScoTest, ReceivedPacketsAreDeliveredWholeAcrossTransfers) {
    const USHORT handles[] = {kHandle};
    Hci_ScoSetup(1, handles);
    // One frame of a packet whose start was missed, nine whole packets, the first two frames of
    // the tenth.
    std::vector<Bytes> frames{Frames(0xEE)[2]};
    for (UCHAR tag = 1; tag <= 10; ++tag)
        for (const Bytes& frame : Frames(tag))
            frames.push_back(frame);
    frames.resize(30);
    Usb().ReceiveIso(frames);
    ASSERT_EQ(Seen().sco.size(), 9u);
    EXPECT_EQ(Seen().sco[0], (ScoIn{0x142, Bytes(kMode1Data, 1)}));
    // Resubmitted so that the next transfer ends on a packet boundary.
    TransportRequest* resubmitted = Usb().InFlight(kScoDataIn).back();
    EXPECT_EQ(resubmitted->actual, 31u);

    Usb().ReceiveIso({Frames(10)[2]});  // the rest of the tenth; the others come without data
    const ScoIn tenth{0x142, Bytes(kMode1Data, 10)};
    EXPECT_EQ(std::count(Seen().sco.begin(), Seen().sco.end(), tenth), 1);
}

TEST_F(HciScoTest, FramesWithoutDataBecomeSilence) {
    const USHORT handles[] = {kHandle};
    Hci_ScoSetup(1, handles);
    Usb().ReceiveIso({});  // 30 frames, none with data
    ASSERT_EQ(Seen().sco.size(), 10u);
    EXPECT_EQ(Seen().sco[0], (ScoIn{0x142, Bytes(kMode1Data, 0)}));
}

TEST_F(HciScoTest, SwitchingOffAbortsTheIsochronousPipes) {
    const USHORT handles[] = {kHandle};
    Hci_ScoSetup(1, handles);
    EXPECT_EQ(Hci_ScoSetup(0, handles), 0u);
    EXPECT_EQ(Usb().alternate(), 0u);
    EXPECT_EQ(Usb().InFlightCount(kScoDataIn) + Usb().InFlightCount(kScoDataOut), 0u);
    Hci_SendScoData(kHandle, Payload(1));
    EXPECT_EQ(s_freed, 1);
}

TEST_F(HciScoTest, AlternateThatCannotBeSelectedLeavesScoStopped) {
    Usb().refuseAlternate = TRUE;
    const USHORT handles[] = {kHandle};
    EXPECT_EQ(Hci_ScoSetup(1, handles), 1u);
    EXPECT_EQ(Usb().InFlightCount(kScoDataIn), 0u);
    EXPECT_TRUE(SentSco().empty());
    EXPECT_EQ(Hci_ScoSetup(7, handles), 1u);
}

}  // namespace
}  // namespace zeq::stack::test
