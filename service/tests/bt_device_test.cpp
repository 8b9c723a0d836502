// The adapter object's profile connection table.
#include <gtest/gtest.h>

#include "service/BtDevice.h"

namespace {

const BYTE kRemote[6] = {0x13, 0x71, 0xDA, 0x7D, 0x1A, 0x00};

class BtDeviceTest : public ::testing::Test {
protected:
    StackConnection* Management() { return reinterpret_cast<StackConnection*>(&managementStandIn); }
    StackConnection* Other() { return reinterpret_cast<StackConnection*>(&otherStandIn); }

    IncomingProfile Incoming(uint32_t slci, const char* deviceName = "phone") {
        return IncomingProfile{kRemote, 4, "Serial Port", "COM5", deviceName, slci};
    }

    CBtDevice device;
    int managementStandIn = 0;
    int otherStandIn = 0;

    void SetUp() override { device.SetManagementConnection(Management(), true); }
};

TEST_F(BtDeviceTest, AThirtyThirdConnectionIsNotRecorded) {
    for (uint32_t slci = 1; slci <= 32; ++slci) ASSERT_TRUE(device.AddIncomingConnection(Management(), Incoming(slci)));
    EXPECT_FALSE(device.AddIncomingConnection(Management(), Incoming(33)));
    EXPECT_EQ(device.AllocateSlot(Management(), OutgoingProfile{4, kRemote, "a", "b", 1, false}), nullptr);
    EXPECT_EQ(device.FindSlotBySlci(Management(), 33), nullptr);
    ASSERT_TRUE(device.RemoveSlotBySlci(Management(), 7));
    EXPECT_NE(device.AllocateSlot(Management(), OutgoingProfile{4, kRemote, "a", "b", 1, false}), nullptr);
}

TEST_F(BtDeviceTest, AKnownSlciOnlyTakesTheNewDeviceNameAndBecomesActive) {
    ProfileSlot* slot = device.AllocateSlot(Management(), OutgoingProfile{4, kRemote, "local", "remote", 2069, true});
    ASSERT_NE(slot, nullptr);
    slot->slci = 0x80000005;
    ASSERT_TRUE(device.AddIncomingConnection(Management(), IncomingProfile{nullptr, 9, "x", "y", nullptr, 0x80000005}));
    EXPECT_EQ(slot->profileId, 4u);
    EXPECT_EQ(slot->localName, "local");
    EXPECT_EQ(slot->remoteName, "remote");
    EXPECT_EQ(slot->deviceName, "");
    EXPECT_EQ(slot->automatic, 0u);
    EXPECT_EQ(slot->active, 1u);
    EXPECT_EQ(slot->ticket, 2069u);
    EXPECT_TRUE(slot->address.IsEqual(kRemote));
}

TEST_F(BtDeviceTest, OnlyTheManagementConnectionFindsAndRecords) {
    ASSERT_TRUE(device.AddIncomingConnection(Management(), Incoming(3)));
    EXPECT_EQ(device.FindSlotBySlci(Other(), 3), nullptr);
    EXPECT_FALSE(device.AddIncomingConnection(Other(), Incoming(4)));
    EXPECT_EQ(device.AllocateSlot(Other(), OutgoingProfile{4, kRemote, "a", "b", 1, false}), nullptr);
    EXPECT_FALSE(device.RemoveSlotBySlci(Other(), 3));
    EXPECT_EQ(device.FindSlotByNumber(Other(), 0, false), nullptr);
    EXPECT_NE(device.FindSlotBySlci(Management(), 3), nullptr);
}

TEST_F(BtDeviceTest, AnSlciOfZeroIsNeverRecordedNorFound) {
    EXPECT_FALSE(device.AddIncomingConnection(Management(), Incoming(0)));
    ASSERT_NE(device.AllocateSlot(Management(), OutgoingProfile{4, kRemote, "a", "b", 1, false}), nullptr);
    EXPECT_EQ(device.FindSlotBySlci(Management(), 0), nullptr);
}

TEST_F(BtDeviceTest, MessageNumbersMatchOnlySlotsInUse) {
    // Every free slot holds number 0; a confirmation numbered 0 after the counter wrapped must
    // find the slot that sent it, not a free one.
    EXPECT_EQ(device.FindSlotByNumber(Management(), 0, false), nullptr);
    ProfileSlot* first = device.AllocateSlot(Management(), OutgoingProfile{4, kRemote, "a", "b", 1, false});
    ProfileSlot* second = device.AllocateSlot(Management(), OutgoingProfile{5, kRemote, "a", "b", 2, false});
    ASSERT_TRUE(first && second);
    first->connectNumber = 65535;
    second->connectNumber = 0;
    second->disconnectNumber = 17;
    EXPECT_EQ(device.FindSlotByNumber(Management(), 0, false), second);
    EXPECT_EQ(device.FindSlotByNumber(Management(), 65535, false), first);
    EXPECT_EQ(device.FindSlotByNumber(Management(), 17, true), second);
}

TEST_F(BtDeviceTest, ResetClearsEverythingButKeepsTheTickets) {
    ProfileSlot* slot = device.AllocateSlot(Management(), OutgoingProfile{4, kRemote, "a", "b", 77, false});
    ASSERT_NE(slot, nullptr);
    device.SetSerialNumber("0123456789abcdefXYZ");
    EXPECT_STREQ(device.SerialNumber(), "0123456789abcdef");
    device.MarkRemoved();
    device.Settings().inquiryScanPresent = 1;
    device.Reset();
    EXPECT_FALSE(device.IsRemoved());
    EXPECT_EQ(device.GetManagementConnection(), nullptr);
    EXPECT_FALSE(device.IsManagementUp());
    EXPECT_EQ(device.Settings().inquiryScanPresent, 0u);
    EXPECT_STREQ(device.SerialNumber(), "");
    EXPECT_FALSE(slot->InUse());
    EXPECT_TRUE(slot->address.IsZero());
    EXPECT_EQ(slot->ticket, 77u);
}

}  // namespace
