// The HCI transport on a scripted USB device: requests, receive paths, sends, stopped state.
#include <gtest/gtest.h>

#include "drivers/stack/rtos/BtPacket.h"
#include "drivers/stack/tests/hci_fixture.h"
#include "drivers/stack/hci/usb_adapters.h"
#include "platform/kernel/testing.h"

namespace zeq::stack::test {
namespace {

using HciTransportTest = HciTest;

Bytes AclPacket(USHORT handleAndFlags, const Bytes& data) {
    Bytes packet{kHciAclPacket, static_cast<UCHAR>(handleAndFlags),
                 static_cast<UCHAR>(handleAndFlags >> 8), static_cast<UCHAR>(data.size()),
                 static_cast<UCHAR>(data.size() >> 8)};
    packet.insert(packet.end(), data.begin(), data.end());
    return packet;
}

// What the adapter sends on the bulk-in pipe: the ACL packet without its type byte.
Bytes BulkIn(USHORT handleAndFlags, const Bytes& data) {
    Bytes packet = AclPacket(handleAndFlags, data);
    return Bytes(packet.begin() + 1, packet.end());
}

// A BtPacket with headers and two segments over the given storage.
BtPacket* MakePacket(const Bytes& header, Bytes& first, Bytes& second) {
    BtPacket* packet = Bt_AllocPacket();
    std::copy(header.begin(), header.end(), Bt_PrependHeader(packet, static_cast<ULONG>(header.size())));
    packet->first = {static_cast<ULONG>(first.size()), first.data()};
    packet->second = {static_cast<ULONG>(second.size()), second.data()};
    return packet;
}

TEST_F(HciTransportTest, InitTakesEveryRequestAndStartPostsTheReceiveRequests) {
    EXPECT_EQ(InitAndStart(), 0u);
    EXPECT_EQ(Usb().configuration(), kUsbAdapterConfiguration);
    EXPECT_EQ(Usb().liveRequests(), 8u + 20u + 2u + 2u + 8u + 1u);
    EXPECT_EQ(Usb().InFlightCount(kHciEvent), kHciEventRequests);
    EXPECT_EQ(Usb().InFlightCount(kAclDataIn), kHciAclInRequests);
    TransportRequest* aclIn = Usb().InFlight(kAclDataIn)[0];
    EXPECT_EQ(aclIn->offset, 1u);  // the type byte stays in front
    EXPECT_EQ(aclIn->length, kHciAclSize);
}

// A request that cannot be had fails the init, and everything taken is given back.
TEST_F(HciTransportTest, InitFailureIsReportedAndReleasesWhatItTook) {
    for (LONG failAt : {0, 7, 27, 38, 40, 41}) {
        SCOPED_TRACE(failAt);
        Usb().failAllocationAt = failAt;
        EXPECT_EQ(Hci_TransportInit(0, 0, kHciAclSize), 0u);
        EXPECT_EQ(Usb().liveRequests(), 0u);
        Usb().failAllocationAt = -1;
    }
    EXPECT_EQ(Hci_TransportInit(0, 0, kHciAclSize), 1u);
}

TEST_F(HciTransportTest, LoaderModePostsNoAclReceivesAndRefusesAclSends) {
    Usb().loaderMode = TRUE;
    EXPECT_EQ(InitAndStart(), 1u);
    EXPECT_EQ(Hci_TransportLoaderMode(), TRUE);
    EXPECT_EQ(Usb().InFlightCount(kAclDataIn), 0u);
    EXPECT_EQ(Usb().InFlightCount(kHciEvent), kHciEventRequests);
    Bytes packet = AclPacket(0x0001, {1, 2, 3});
    EXPECT_EQ(Hci_SendAclPacket(packet.data(), static_cast<ULONG>(packet.size())), kHciSendRefused);
    EXPECT_TRUE(Usb().sent[kAclDataOut].empty());
}

// The command-out request is never overwritten while in flight: later commands wait in order.
TEST_F(HciTransportTest, CommandsWaitForTheOneInFlight) {
    InitAndStart();
    Usb().holdCommands = TRUE;
    const USHORT handles[] = {1}, counts[] = {1};
    for (int i = 0; i < 3; ++i)
        Hci_HostNumberOfCompletedPackets(1, handles, counts);
    Bytes reset{1, 0x03, 0x0C, 0};
    Hci_SendCommandPacket(reset.data(), static_cast<ULONG>(reset.size()));
    ASSERT_EQ(Usb().sent[kHciCommand].size(), 1u);
    for (size_t sent = 2; sent <= 4; ++sent) {
        Usb().CompleteOldest(kHciCommand);
        ASSERT_EQ(Usb().sent[kHciCommand].size(), sent);
    }
    EXPECT_EQ(Usb().sent[kHciCommand][0], Bytes({1, 0x35, 0x0C, 5, 1, 1, 0, 1, 0}));
    EXPECT_EQ(Usb().sent[kHciCommand][3], reset);
    Usb().CompleteOldest(kHciCommand);
    EXPECT_EQ(Usb().InFlightCount(kHciCommand), 0u);
}

// A full command queue drops the command, and a synchronous sender behind it gets 3 at once.
TEST_F(HciTransportTest, FullCommandQueueAbortsTheSyncCommand) {
    InitAndStart();
    Usb().holdCommands = TRUE;
    const USHORT handles[] = {1}, counts[] = {1};
    for (ULONG i = 0; i <= kHciCommandQueue; ++i)
        Hci_HostNumberOfCompletedPackets(1, handles, counts);
    Bt_InitSyncWait();
    EXPECT_EQ(Hci_Reset(), kHciStatusNoAnswer);  // no wait: aborted before it
    Bt_CancelSyncWait();
    EXPECT_EQ(Usb().sent[kHciCommand].size(), 1u);
}

// ACL-out requests are reused only after their completion; the caller keeps what is refused.
TEST_F(HciTransportTest, AclSendFailsWhileTheNextRequestIsInFlight) {
    InitAndStart();
    Bytes first{0xA1}, second{};
    for (ULONG i = 0; i < kHciAclOutRequests; ++i)
        ASSERT_EQ(Hci_SendAcl(1, 2, 0, MakePacket({}, first, second)), kHciSent);
    BtPacket* kept = MakePacket({}, first, second);
    EXPECT_EQ(Hci_SendAcl(1, 2, 0, kept), kHciSendBusy);
    EXPECT_EQ(Usb().sent[kAclDataOut].size(), kHciAclOutRequests);

    TransportRequest* oldest = Usb().InFlight(kAclDataOut)[0];
    Usb().CompleteOldest(kAclDataOut);
    EXPECT_EQ(Hci_SendAcl(1, 2, 0, kept), kHciSent);  // the 21st reuses the first request
    EXPECT_EQ(Usb().InFlight(kAclDataOut).back(), oldest);
}

TEST_F(HciTransportTest, AclPacketIsBuiltFromHeadersAndBothSegments) {
    InitAndStart();
    Bytes first{0x10, 0x11, 0x12}, second{0x20, 0x21};
    EXPECT_EQ(Hci_SendAcl(0x0ABC, 2, 1, MakePacket({0xF0, 0xF1, 0xF2, 0xF3}, first, second)),
              kHciSent);
    ASSERT_EQ(Usb().sent[kAclDataOut].size(), 1u);
    EXPECT_EQ(Usb().sent[kAclDataOut][0],
              Bytes({2, 0xBC, 0x6A, 9, 0, 0xF0, 0xF1, 0xF2, 0xF3, 0x10, 0x11, 0x12, 0x20, 0x21}));
}

TEST_F(HciTransportTest, ReceivedAclDataReachesTheStackThroughTheList) {
    InitAndStart();
    TransportRequest* request = Usb().InFlight(kAclDataIn)[0];
    Usb().Receive(kAclDataIn, BulkIn(0x2ABC, {1, 2, 3}));  // boundary 2, broadcast 0
    EXPECT_TRUE(Seen().acl.empty());
    EXPECT_EQ(Usb().InFlightCount(kAclDataIn), kHciAclInRequests - 1);  // held by the list
    EXPECT_EQ(Hci_RunReceiveList(), 1u);
    ASSERT_EQ(Seen().acl.size(), 1u);
    EXPECT_EQ(Seen().acl[0], (AclIn{0, 0xABC, 2, {1, 2, 3}}));
    EXPECT_EQ(Usb().InFlight(kAclDataIn).back(), request);  // posted again after processing
    EXPECT_EQ(Hci_RunReceiveList(), 0u);
}

// ACL packets and Number Of Completed Packets waiting on the list are served in a row under the
// stack lock; any other event ends the row and reaches its receiver outside the lock; the order
// of arrival holds throughout.
TEST_F(HciTransportTest, AclPacketsAreServedInARowAndAnEventEndsIt) {
    static std::vector<std::pair<UCHAR, BOOLEAN>> order;  // 'a' or the event code, lock held
    order.clear();
    Hci_SetReceivers({[](const UCHAR* event, ULONG) { order.emplace_back(event[0], Bt_IsLocked()); },
                      [](ULONG, ULONG, ULONG, const UCHAR*, ULONG) {
                          order.emplace_back('a', Bt_IsLocked());
                      },
                      nullptr, nullptr});
    InitAndStart();
    for (UCHAR i = 0; i < 2; ++i)
        Usb().Receive(kAclDataIn, BulkIn(0x2001, {i}));
    Usb().Receive(kHciEvent, Event(kHciEvNumberOfCompletedPackets, {1, 1, 0, 2, 0}));
    Usb().Receive(kAclDataIn, BulkIn(0x2001, {2}));
    Usb().Receive(kHciEvent, Event(0x05, {0, 1, 0, 0x13}));
    Usb().Receive(kAclDataIn, BulkIn(0x2001, {3}));
    EXPECT_EQ(Hci_RunReceiveList(), 5u);
    EXPECT_EQ(Usb().InFlightCount(kAclDataIn), kHciAclInRequests - 1);  // the fourth waits
    EXPECT_EQ(Hci_RunReceiveList(), 1u);
    EXPECT_EQ(Hci_RunReceiveList(), 0u);
    EXPECT_EQ(Usb().InFlightCount(kAclDataIn), kHciAclInRequests);
    const std::vector<std::pair<UCHAR, BOOLEAN>> expected = {
        {'a', TRUE}, {'a', TRUE}, {kHciEvNumberOfCompletedPackets, TRUE}, {'a', TRUE}, {0x05, FALSE}, {'a', TRUE}};
    EXPECT_EQ(order, expected);
}

TEST_F(HciTransportTest, ReceivedLengthsAreBoundedByWhatArrived) {
    InitAndStart();
    Bytes claimsMore = BulkIn(0x1001, {1, 2, 3});
    claimsMore[2] = 200;  // data length 200, 3 bytes behind the header
    Usb().Receive(kAclDataIn, claimsMore);
    Usb().Receive(kAclDataIn, {0x01, 0x10});                     // shorter than its header
    Usb().Receive(kHciEvent, {0x05, 10, 0, 1});                  // event claims 10 bytes
    while (Hci_RunReceiveList() != 0) {
    }
    ASSERT_EQ(Seen().acl.size(), 1u);
    EXPECT_EQ(Seen().acl[0].data, Bytes({1, 2, 3}));
    EXPECT_TRUE(Seen().events.empty());
}

TEST_F(HciTransportTest, EmptyAclTransferIsPostedAgainAtOnce) {
    InitAndStart();
    TransportRequest* request = Usb().InFlight(kAclDataIn)[0];
    Usb().Receive(kAclDataIn, {});
    EXPECT_EQ(Usb().InFlightCount(kAclDataIn), kHciAclInRequests);
    EXPECT_EQ(Usb().InFlight(kAclDataIn).back(), request);
    EXPECT_EQ(Hci_RunReceiveList(), 0u);
}

// Command Complete is handled in the completion, ahead of data queued before it.
TEST_F(HciTransportTest, CommandEventsBypassTheList) {
    InitAndStart();
    Usb().Receive(kAclDataIn, BulkIn(0x0001, {9}));
    Usb().Receive(kHciEvent, Event(0x05, {0, 1, 0, 0x13}));
    Usb().Receive(kHciEvent, CommandComplete(0x0C03, {0}));
    ASSERT_EQ(Seen().events.size(), 1u);
    EXPECT_EQ(Seen().events[0], CommandComplete(0x0C03, {0}));
    EXPECT_EQ(Usb().InFlightCount(kHciEvent), kHciEventRequests);  // every one posted again
    while (Hci_RunReceiveList() != 0) {
    }
    ASSERT_EQ(Seen().acl.size(), 1u);
    ASSERT_EQ(Seen().events.size(), 2u);
    EXPECT_EQ(Seen().events[1], Event(0x05, {0, 1, 0, 0x13}));
}

// A full list loses nothing for good: the event copy is freed, the ACL request posted again.
TEST_F(HciTransportTest, FullListDropsThePacketButKeepsTheRequest) {
    InitAndStart();
    for (ULONG i = 0; i < kHciListEntries; ++i)
        Usb().Receive(kHciEvent, Event(0x05, {0, 1, 0, static_cast<UCHAR>(i)}));
    Usb().Receive(kHciEvent, Event(0x05, {0, 1, 0, 0xFF}));
    Usb().Receive(kAclDataIn, BulkIn(0x0001, {9}));
    EXPECT_EQ(Usb().InFlightCount(kAclDataIn), kHciAclInRequests);
    ULONG taken = 0;
    while (Hci_RunReceiveList() != 0)
        ++taken;
    EXPECT_EQ(taken, kHciListEntries);
    EXPECT_TRUE(Seen().acl.empty());
}

TEST_F(HciTransportTest, RawModeHandsEveryPacketToThePassThrough) {
    InitAndStart();
    Hci_SetReceiveHandler(kHciReceiveRaw);
    Usb().Receive(kHciEvent, CommandComplete(0x0C03, {0}));
    Usb().Receive(kAclDataIn, BulkIn(0x0001, {9}));
    Hci_RunReceiveList();
    ASSERT_EQ(Seen().raw.size(), 2u);
    Bytes event = CommandComplete(0x0C03, {0});
    event.insert(event.begin(), kHciEventPacket);
    EXPECT_EQ(Seen().raw[0], event);
    EXPECT_EQ(Seen().raw[1], AclPacket(0x0001, {9}));
    EXPECT_TRUE(Seen().events.empty());

    Bytes acl = AclPacket(0x0001, {7});
    EXPECT_EQ(Hci_TestModeSend(acl.data(), static_cast<ULONG>(acl.size())), kHciSent);
    Bytes reset{1, 0x03, 0x0C, 0};
    Hci_TestModeSend(reset.data(), static_cast<ULONG>(reset.size()));
    EXPECT_EQ(Usb().sent[kAclDataOut].back(), acl);
    EXPECT_EQ(Usb().sent[kHciCommand].back(), reset);

    Hci_SetReceiveHandler(kHciReceiveNormal);
    EXPECT_EQ(Hci_TestModeSend(acl.data(), static_cast<ULONG>(acl.size())), kHciSendRefused);
}

// A failed transfer stops the transport until power-up: nothing is sent, nothing received.
TEST_F(HciTransportTest, TransferErrorStopsTheTransportUntilPowerUp) {
    InitAndStart();
    Usb().Receive(kAclDataIn, BulkIn(0x0001, {9}));  // queued before the error
    Usb().Fail(Usb().InFlight(kAclDataIn)[0], kTransportFailed);
    EXPECT_EQ(Hci_TransportStopped(), TRUE);

    Bytes acl = AclPacket(0x0001, {7});
    EXPECT_EQ(Hci_SendAclPacket(acl.data(), static_cast<ULONG>(acl.size())), kHciSendRefused);
    Bytes reset{1, 0x03, 0x0C, 0};
    Hci_SendCommandPacket(reset.data(), static_cast<ULONG>(reset.size()));
    Usb().Receive(kHciEvent, Event(0x05, {0, 1, 0, 0x13}));
    EXPECT_EQ(Hci_RunReceiveList(), 1u);  // taken and dropped
    EXPECT_TRUE(Seen().acl.empty() && Seen().events.empty());
    EXPECT_TRUE(Usb().sent[kHciCommand].empty() && Usb().sent[kAclDataOut].empty());

    Hci_TransportPowerDown();
    EXPECT_FALSE(Usb().started());
    EXPECT_EQ(Usb().InFlightCount(kAclDataIn) + Usb().InFlightCount(kHciEvent), 0u);
    Hci_TransportPowerUp(0);
    EXPECT_EQ(Hci_TransportStopped(), FALSE);
    EXPECT_EQ(Usb().InFlightCount(kAclDataIn), kHciAclInRequests);
    EXPECT_EQ(Usb().InFlightCount(kHciEvent), kHciEventRequests);
    EXPECT_EQ(Hci_SendAclPacket(acl.data(), static_cast<ULONG>(acl.size())), kHciSent);
}

// Stop gives everything back, also what still waits in the list (checked by the fixture and the
// driver's pool accounting).
TEST_F(HciTransportTest, StopGivesBackRequestsAndQueuedCopies) {
    InitAndStart();
    Usb().Receive(kHciEvent, Event(0x05, {0, 1, 0, 0x13}));
    Usb().Receive(kAclDataIn, BulkIn(0x0001, {9}));
    Hci_TransportStop();
    EXPECT_EQ(Usb().liveRequests(), 0u);
    EXPECT_FALSE(Usb().started());
    EXPECT_EQ(Hci_RunReceiveList(), 0u);
    Bytes acl = AclPacket(0x0001, {7});
    EXPECT_EQ(Hci_SendAclPacket(acl.data(), static_cast<ULONG>(acl.size())), kHciSendRefused);
}

}  // namespace
}  // namespace zeq::stack::test
