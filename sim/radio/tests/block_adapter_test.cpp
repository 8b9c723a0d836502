// The older adapter against what its driver expects of it: its descriptors and two
// configurations, the firmware file in 777-byte chunks with the zero-length rule, the block
// protocol's link (version request and link ready, identity, channel 2's open handshake and
// credits), malformed blocks refused and counted, and a power loss or a bus reset taking it back
// to its loader. On the air, channel 4's HCI reaches the same controller core as the USB HCI
// adapter's: the two find each other, connect and carry ACL data, and the older firmware answers
// its own vendor commands.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/base/byteorder.h"
#include "platform/base/clock.h"
#include "sim/radio/air.h"
#include "sim/radio/tests/block_host.h"
#include "sim/radio/tests/scratch_folder.h"
#include "sim/radio/tests/two_adapters.h"

namespace zeq::radio::test {
namespace block_adapter_test {

AdapterOptions Options(const std::string& text) {
    std::string error;
    const std::optional<AdapterOptions> o = ParseAdapterOptions(text, &error);
    EXPECT_TRUE(o) << text << ": " << error;
    return o.value_or(AdapterOptions{});
}

// Set Event Filter with n parameter bytes (the controller takes any length), as a message of
// channel 4: a block of exactly n + 7 bytes.
Bytes FilterMessage(size_t n) {
    Bytes m = {1, 0x05, 0x0C, static_cast<uint8_t>(n)};
    m.resize(4 + n, 0);
    return m;
}

// Four such blocks back to back.
Bytes FourFilterBlocks(size_t n) {
    Bytes out;
    for (int i = 0; i < 4; ++i) {
        const Bytes block = HciBlocks(FilterMessage(n));
        out.insert(out.end(), block.begin(), block.end());
    }
    return out;
}

class BlockAdapterTest : public ::testing::Test {
protected:
    size_t Answered(uint16_t opcode) {
        size_t n = 0;
        while (host.TakeCommandEvent(opcode)) {
            ++n;
        }
        return n;
    }

    ScopedVirtualClock clock;
    Air air;
    BlockAdapter& adapter = air.CreateBlockAdapter(Options("addr=00:11:22:33:44:55,kind=block"));
    BlockHost host{adapter};
};

// What the driver reads and checks: one interface whose two pipes are bulk 0x01 then bulk 0x82,
// in both configurations, and no self-powered bit (so it asks for the adapter's version).
TEST_F(BlockAdapterTest, DescriptorsAreThoseItsDriverChecks) {
    const Bytes device = host.Descriptor(1, 0);
    ASSERT_EQ(device.size(), 18u);
    EXPECT_EQ(device[4], 0xFF);  // vendor-specific, not a Bluetooth HCI device
    EXPECT_EQ(ReadLe16(&device[8]), usb::kUsbVendorId);
    EXPECT_EQ(ReadLe16(&device[10]), usb::kBlockProductId);
    EXPECT_EQ(device[17], 2);
    for (uint8_t index = 0; index < 2; ++index) {
        const Bytes c = host.Descriptor(2, index);
        ASSERT_EQ(c.size(), 32u) << int{index};  // configuration, interface, two endpoints
        EXPECT_EQ(ReadLe16(&c[2]), 32);
        EXPECT_EQ(c[5], index + 1);       // bConfigurationValue
        EXPECT_EQ(c[7] & 0x40, 0);        // bus-powered
        EXPECT_EQ(c[9 + 4], 2);           // bNumEndpoints
        EXPECT_EQ(c[18 + 2], 0x01);       // first endpoint: the write pipe
        EXPECT_EQ(c[18 + 3] & 3, 2);      // bulk
        EXPECT_EQ(c[25 + 2], 0x82);       // second: the read pipe
        EXPECT_EQ(c[25 + 3] & 3, 2);
    }
    Bytes none;
    EXPECT_EQ(host.Control(SetupPacket{0x80, 6, 0x0202, 0, 255}, &none), UsbStatus::kStall);
    Bytes configuration;
    host.Control(SetupPacket{0x80, 8, 0, 0, 1}, &configuration);
    EXPECT_EQ(configuration, Bytes{0});
    EXPECT_EQ(host.Write(Bytes{1}), UsbStatus::kStall) << "no pipe before a configuration";
}

// The loader takes the file as the driver writes it and runs it only when it is whole and
// checks out; a zero-length write is the end of the file, wherever it comes.
TEST_F(BlockAdapterTest, TheLoaderRunsOnlyAWholeCheckedFile) {
    enum class Writing : uint8_t { kDriver, kZeroAfterEveryChunk };
    struct Case {
        const char* what;
        Bytes file;
        Writing writing;
        bool runs;
    };
    Bytes truncated = BuildBlockFirmware(1600);
    truncated.resize(1555);
    Bytes overlong = BuildBlockFirmware(1554);
    overlong.push_back(0);
    Bytes corrupt = BuildBlockFirmware(1555);
    corrupt[1000] ^= 1;
    Bytes foreign(1555, 0x5A);
    const Case cases[] = {
        {"1554 bytes: two full chunks, no end mark", BuildBlockFirmware(1554), Writing::kDriver, true},
        {"1555 bytes: a 1-byte chunk and the end mark", BuildBlockFirmware(1555), Writing::kDriver, true},
        {"the build's file", BuildBlockFirmware(), Writing::kDriver, true},
        {"an end mark after a full chunk", BuildBlockFirmware(1554), Writing::kZeroAfterEveryChunk, false},
        {"a file cut short", truncated, Writing::kDriver, false},
        {"a file longer than its header says", overlong, Writing::kDriver, false},
        {"a wrong check value", corrupt, Writing::kDriver, false},
        {"no firmware image", foreign, Writing::kDriver, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(host.SetConfiguration(kBlockLoaderConfiguration), UsbStatus::kSuccess);
        EXPECT_EQ(host.SetConfiguration(kBlockFirmwareConfiguration), UsbStatus::kStall) << "nothing to run yet";
        const uint32_t refusals = adapter.Download().Refusals();
        if (c.writing == Writing::kDriver) {
            host.Download(c.file);
        } else {
            for (size_t at = 0; at < c.file.size(); at += 777) {
                host.Write(std::span(c.file).subspan(at, std::min<size_t>(777, c.file.size() - at)));
                host.Write({});
            }
        }
        EXPECT_EQ(host.SetConfiguration(kBlockFirmwareConfiguration),
                  c.runs ? UsbStatus::kSuccess : UsbStatus::kStall);
        EXPECT_EQ(adapter.FirmwareRunning(), c.runs);
        EXPECT_EQ(adapter.Download().Refusals(), refusals + (c.runs ? 0 : 1));
    }
}

// A bulk transfer ends with a short packet: a write of 1024 bytes (16 full packets) is taken only
// with the zero-length packet after it; one of 1000 bytes at once.
TEST_F(BlockAdapterTest, AWriteOfAMultipleOf64BytesEndsAtItsZeroLengthPacket) {
    ASSERT_TRUE(host.BringUp());
    const Bytes full = FourFilterBlocks(249);  // 4 x 256 bytes
    ASSERT_EQ(full.size(), 1024u);
    ASSERT_EQ(host.Write(full), UsbStatus::kSuccess);
    EXPECT_EQ(Answered(0x0C05), 0u);
    ASSERT_EQ(host.Write({}), UsbStatus::kSuccess);
    EXPECT_EQ(Answered(0x0C05), 4u);

    const Bytes shorter = FourFilterBlocks(243);  // 4 x 250 bytes
    ASSERT_EQ(shorter.size(), 1000u);
    ASSERT_EQ(host.Write(shorter), UsbStatus::kSuccess);
    EXPECT_EQ(Answered(0x0C05), 4u);
    EXPECT_EQ(adapter.RefusedBlocks(), 0u);
}

// The link as the driver opens it: the version request on channel 4 is answered in the block
// form by link ready (7 bytes, the firmware release 3.4, so at least 3.3); then the identity and
// channel 2's open confirmation and credit.
TEST_F(BlockAdapterTest, TheLinkOpensWithLinkReadyIdentityAndCredit) {
    ASSERT_EQ(host.SetConfiguration(kBlockLoaderConfiguration), UsbStatus::kSuccess);
    host.Download(BuildBlockFirmware());
    ASSERT_EQ(host.SetConfiguration(kBlockFirmwareConfiguration), UsbStatus::kSuccess);
    host.KeepReading();
    host.WriteBlocks(Bytes{0xCD, 0x00, 0x03, 0x03, 0x00, 0x00});  // the version request, one block
    ASSERT_EQ(host.Transfers(), 1u);
    const Bytes& first = host.TransferLog()[0];
    EXPECT_EQ(first[0] & 0x03, 0x01) << "the first transfer shows the block form";
    EXPECT_GE(first.size(), 7u);
    const auto ready = host.TakeControl(4);
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->Class(), kClassHci);
    ASSERT_EQ(ready->data.size(), 4u);
    EXPECT_EQ(ReadLe16(&ready->data[0]), 3);
    EXPECT_EQ(ReadLe16(&ready->data[2]), 4);

    host.WriteBlocks(Bytes{0xED, 0x5B, 0x21, 0x42});  // identity request; open channel 2
    const auto identity = host.TakeControl(11);
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->Value(), 1);
    ASSERT_EQ(identity->data.size(), 1u + 34);
    EXPECT_EQ(identity->data[0], 0);                    // status: the block follows
    EXPECT_NE(identity->data[1], 0xFF);                 // 0xFF would mean none
    EXPECT_EQ(ReadLe16(&identity->data[1]), 0x0304);    // firmware release
    EXPECT_EQ(ReadLe32(&identity->data[1 + 4]), kBlockFirmwareSize);
    const auto serial = SerialText(adapter.Address());
    EXPECT_TRUE(std::equal(serial.begin(), serial.end(), identity->data.begin() + 1 + 12));
    EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(serial.data())), 15u);

    const auto opened = host.TakeControl(1);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->Class(), kClassCh2);
    EXPECT_EQ(opened->data, Bytes{0});
    const auto credit = host.TakeControl(6);
    ASSERT_TRUE(credit);
    EXPECT_EQ(credit->Class(), kClassCh2);
    EXPECT_EQ(32 << credit->Value(), 256);
    EXPECT_EQ(host.PendingControls(), 0u);
}

// Each block on channel 2 takes its credit, granted again once the transfer is read; a second
// block on one credit, and data on a channel never opened, are refused.
TEST_F(BlockAdapterTest, CreditsAreGrantedBlockByBlock) {
    ASSERT_TRUE(host.BringUp());
    const Bytes one = EncodeBlock(0x0D, 0, Bytes{1, 2, 3});  // channel 2, first and last
    host.WriteBlocks(one);
    const auto again = host.TakeControl(6);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->Class(), kClassCh2);
    EXPECT_EQ(adapter.RefusedBlocks(), 0u);

    Bytes two = one;
    two.insert(two.end(), one.begin(), one.end());
    host.WriteBlocks(two);
    EXPECT_TRUE(host.TakeControl(6));
    EXPECT_FALSE(host.TakeControl(6));
    EXPECT_EQ(adapter.RefusedBlocks(), 1u);

    host.WriteBlocks(EncodeBlock(0x4D, 0, Bytes{1}));  // channel 0, not open
    EXPECT_EQ(adapter.RefusedBlocks(), 2u);
    host.WriteBlocks(Bytes{0x61, 0x42});  // its open request
    const auto opened = host.TakeControl(1);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->Class(), kClassCh0);
    host.WriteBlocks(EncodeBlock(0x4D, 0, Bytes{1}));
    EXPECT_EQ(adapter.RefusedBlocks(), 2u);
}

// What breaks the protocol is refused and counted, and never read past: the link goes on.
TEST_F(BlockAdapterTest, MalformedBlocksAreRefusedAndCounted) {
    ASSERT_TRUE(host.BringUp());
    Bytes oversize = {1};
    oversize.resize(2049 + 255, 0);
    Bytes overlongTransfer;
    for (int i = 0; i < 5; ++i) {
        const Bytes four = FourFilterBlocks(249);
        overlongTransfer.insert(overlongTransfer.end(), four.begin(), four.end());
    }
    struct Case {
        const char* what;
        Bytes write;        // one transfer (a zero-length packet follows a multiple of 64)
        Bytes message;      // or a message of channel 4, as the block layer writes it
        uint32_t refused;
    };
    const Case cases[] = {
        {"bits 0-1 not 01", {0xCC, 0x00, 0x01, 0x00}, {}, 1},
        {"a length past the transfer", {0xCD, 0x00, 0x10, 0x01, 0x02}, {}, 1},
        {"a header cut short", {0xED, 0x5B, 0xED}, {}, 1},
        {"a block continuing no message", {0xC9, 0x00, 0x02, 0xAA, 0xBB}, {}, 1},
        {"an empty message", {0xCD, 0x40}, {}, 1},
        {"an unknown control kind", {0xED, 0x47}, {}, 1},
        {"a first block cutting a message off", {0xC5, 0x00, 0x01, 0x01, 0xCD, 0x00, 0x01, 0x09}, {}, 2},
        {"a transfer of more than 4096 bytes", overlongTransfer, {}, 1},
        {"a message of more than 2048 bytes", {}, oversize, 1},
        {"an ACL packet whose length does not match", {}, {2, 0x01, 0x20, 0x10, 0x00, 1, 2}, 1},
        {"a command whose length does not match", {}, {1, 0x09, 0x10, 0x05}, 1},
        {"an unknown packet type", {}, {9, 1, 2, 3}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t before = adapter.RefusedBlocks();
        if (!c.write.empty()) {
            host.WriteBlocks(c.write);
        } else {
            host.SendMessage(c.message);
        }
        EXPECT_EQ(adapter.RefusedBlocks(), before + c.refused);
        EXPECT_EQ(Answered(0x0C05), 0u);
        host.TakeControl(11);
        host.Command(0x1009, {});
        EXPECT_EQ(Answered(0x1009), 1u) << "the link goes on";
    }
}

// Both devices on one air: channel 4's HCI reaches the same controller core as the USB HCI
// adapter's. Every HCI packet of the older adapter's host is captured and read by tshark.
class OlderAdapterOnAir : public ::testing::Test {
protected:
    template <class Host>
    Bytes Expect(Host& h, uint16_t opcode, const Bytes& params, uint8_t status = 0) {
        h.Command(opcode, params);
        clock->RunDue();
        const auto e = h.TakeCommandEvent(opcode);
        EXPECT_TRUE(e) << std::hex << opcode;
        if (!e) {
            return {};
        }
        EXPECT_EQ(EventStatus(*e), status) << std::hex << opcode;
        return *e;
    }
    template <class Host>
    void Up(Host& h) {
        Expect(h, 0x0C03, {});
        Expect(h, 0x0C1A, {0x03});
    }
    // The older adapter pages the USB HCI adapter, whose host accepts: the handles on both sides.
    std::pair<uint16_t, uint16_t> Connect() {
        Up(older);
        Up(usbHost);
        Bytes cc(usb.Address().begin(), usb.Address().end());
        cc.insert(cc.end(), {0x18, 0xCC, 0x01, 0x00, 0x00, 0x00, 0x01});
        Expect(older, 0x0405, cc);
        clock->AdvanceMs(100);
        const auto request = usbHost.TakeEvent(0x04);
        EXPECT_TRUE(request);
        Bytes accept(adapter.Address().begin(), adapter.Address().end());
        accept.push_back(0x01);
        Expect(usbHost, 0x0409, accept);
        clock->AdvanceMs(100);
        const auto a = older.TakeEvent(0x03);
        const auto b = usbHost.TakeEvent(0x03);
        EXPECT_TRUE(a && b && (*a)[2] == 0 && (*b)[2] == 0);
        return a && b ? std::pair{ReadLe16(&(*a)[3]), ReadLe16(&(*b)[3])} : std::pair<uint16_t, uint16_t>{};
    }

    ScratchFolder scratch;
    ScopedVirtualClock clock;
    Air air;
    BtsnoopWriter snoop{scratch / "older.btsnoop"};
    Adapter& usb = air.CreateAdapter(Options("name=Usb,acl_len=1021"));
    BlockAdapter& adapter = air.CreateBlockAdapter(Options("name=Older,acl_len=1021,kind=block"));
    RadioHost usbHost{usb};
    BlockHost older{adapter, &snoop};

    void SetUp() override {
        usbHost.Configure();
        ASSERT_TRUE(older.BringUp());
    }
};

TEST_F(OlderAdapterOnAir, InquiryFindsEachOtherAndALinkCarriesDataBothWays) {
    Up(older);
    Up(usbHost);
    for (auto [from, found] : {std::pair{0, &usb.Address()}, std::pair{1, &adapter.Address()}}) {
        if (from == 0) {
            Expect(older, 0x0401, {0x33, 0x8B, 0x9E, 0x02, 0x00});
        } else {
            Expect(usbHost, 0x0401, {0x33, 0x8B, 0x9E, 0x02, 0x00});
        }
        clock->AdvanceMs(3000);
        const auto result = from == 0 ? older.TakeEvent(0x02) : usbHost.TakeEvent(0x02);
        ASSERT_TRUE(result) << from;
        EXPECT_TRUE(std::equal(found->begin(), found->end(), result->begin() + 3)) << from;
        EXPECT_TRUE(from == 0 ? older.TakeEvent(0x01) : usbHost.TakeEvent(0x01)) << "inquiry complete";
    }

    const auto [handleOlder, handleUsb] = Connect();
    ASSERT_NE(handleOlder, 0);
    // 300 bytes from the older adapter's host: written as blocks of 256 and 44 bytes (plus the
    // type octet and the ACL header).
    Bytes data(300 - 5);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(i);
    }
    older.Acl(handleOlder, data);
    clock->AdvanceMs(50);
    const auto atUsb = usbHost.NextAcl();
    ASSERT_TRUE(atUsb);
    EXPECT_EQ(Bytes(atUsb->begin() + 4, atUsb->end()), data);

    // 1021 bytes the other way: a message of 1026 bytes, cut by the adapter into blocks of 256
    // (length byte 0) and a last of 2, in transfers of at most 1024 bytes.
    const Bytes big(1021, 0xA5);
    const size_t blocksBefore = older.HciBlocksReceived().size();
    usbHost.Acl(handleUsb, big);
    clock->AdvanceMs(50);
    const auto atOlder = older.NextAcl();
    ASSERT_TRUE(atOlder);
    EXPECT_EQ(Bytes(atOlder->begin() + 4, atOlder->end()), big);
    std::vector<size_t> sizes;
    for (size_t i = blocksBefore; i < older.HciBlocksReceived().size(); ++i) {
        sizes.push_back(older.HciBlocksReceived()[i].data.size());
    }
    EXPECT_EQ(sizes, (std::vector<size_t>{256, 256, 256, 256, 2}));

    snoop.Close();
    const std::string decoded = TsharkSummary(scratch / "older.btsnoop");
    EXPECT_NE(decoded.find("Rcvd Inquiry Result"), std::string::npos) << decoded;
    EXPECT_NE(decoded.find("Rcvd Connect Complete"), std::string::npos) << decoded;
    EXPECT_EQ(decoded.find("Malformed"), std::string::npos) << decoded;
}

TEST_F(OlderAdapterOnAir, TheOlderFirmwareAnswersItsOwnVendorCommands) {
    const Bytes version = Expect(older, 0x1001, {});
    EXPECT_EQ(ReadLe16(&version[7]), 0x1200) << "HCI revision: the block driver wants 0x1200 at least";
    EXPECT_EQ(ReadLe16(&version[10]), kMakerCompanyId);

    const Bytes serial = Expect(older, 0xFC09, {});
    ASSERT_EQ(serial.size(), 6u + 16);
    const auto text = SerialText(adapter.Address());
    EXPECT_TRUE(std::equal(text.begin(), text.end(), serial.begin() + 6));
    Expect(usbHost, 0xFC09, {}, 0x01);  // not the USB HCI adapter's
    Expect(usbHost, 0xFC12, {0x01, 0x00}, 0x01);

    Expect(older, 0xFC12, {0x01, 0x00}, 0x02);  // no such link
    clock->AdvanceMs(50);
    EXPECT_FALSE(older.TakeEvent(0xFF));

    const auto [handle, peerHandle] = Connect();
    clock->AdvanceMs(3000);
    EXPECT_FALSE(older.TakeEvent(0xFF)) << "statistics come when asked, not on their own";
    EXPECT_TRUE(usbHost.TakeEvent(0xFF)) << "the USB HCI adapter sends them every second";
    Bytes asked(2);
    WriteLe16(asked.data(), handle);
    Expect(older, 0xFC12, asked);
    clock->AdvanceMs(50);
    const auto stats = older.TakeEvent(0xFF);
    ASSERT_TRUE(stats);
    ASSERT_EQ(stats->size(), 2u + 5 + 8 * 4);
    EXPECT_EQ(ReadBe16(&(*stats)[2]), 0x1200);  // sub-code, big-endian
    EXPECT_EQ((*stats)[4], 0);                  // code
    EXPECT_EQ((*stats)[5], 18);                 // type
    EXPECT_EQ((*stats)[6], 8);                  // values
    EXPECT_EQ(ReadLe32(&(*stats)[7]), handle);
    EXPECT_FALSE(older.TakeEvent(0xFF));
}

// A loss of power: the host selects the loader's configuration again. The firmware stops (its
// link is lost for the peer) and the runtime configuration waits for a new download; a mere
// deselection keeps the firmware running.
TEST_F(OlderAdapterOnAir, APowerLossTakesItBackToItsLoader) {
    Connect();
    ASSERT_EQ(older.SetConfiguration(0), UsbStatus::kSuccess);
    ASSERT_EQ(older.SetConfiguration(kBlockFirmwareConfiguration), UsbStatus::kSuccess);
    EXPECT_FALSE(usbHost.TakeEvent(0x05)) << "deselected, the firmware runs on";

    ASSERT_EQ(older.SetConfiguration(kBlockLoaderConfiguration), UsbStatus::kSuccess);
    clock->AdvanceMs(10);
    const auto gone = usbHost.TakeEvent(0x05);
    ASSERT_TRUE(gone);
    EXPECT_EQ((*gone)[5], 0x08);  // connection timeout
    EXPECT_FALSE(adapter.FirmwareRunning());
    EXPECT_EQ(older.SetConfiguration(kBlockFirmwareConfiguration), UsbStatus::kStall);
    older.Download(BuildBlockFirmware());
    EXPECT_EQ(older.SetConfiguration(kBlockFirmwareConfiguration), UsbStatus::kSuccess);
    EXPECT_TRUE(adapter.FirmwareRunning());
}

// The vendor request of the driver's mode 1 (taken once the file is in) and the port cycle after
// it bring the firmware up as the USB HCI adapter, at the same address; a bus reset without it
// brings the loader back with its RAM empty.
TEST_F(OlderAdapterOnAir, ThePortCycleAfterTheVendorRequestBringsUpTheHciFace) {
    ASSERT_EQ(older.SetConfiguration(kBlockLoaderConfiguration), UsbStatus::kSuccess);
    EXPECT_EQ(older.SwitchRequest(), UsbStatus::kStall) << "no file yet";
    EXPECT_EQ(older.Control(SetupPacket{0x40, 0x40, 0x057D, 0, 0}), UsbStatus::kStall);
    older.Download(BuildBlockFirmware());
    ASSERT_EQ(older.SwitchRequest(), UsbStatus::kSuccess);

    adapter.CyclePort();
    EXPECT_EQ(older.removals, 1);
    EXPECT_EQ(older.arrivals, 1);
    ASSERT_TRUE(adapter.Switched());
    const Bytes device = older.Descriptor(1, 0);
    EXPECT_EQ(device, usb::DeviceDescriptor(false));
    EXPECT_EQ(adapter.Mode(), "operational");
    ASSERT_NE(adapter.RunningController(), nullptr);
    EXPECT_EQ(air.Find(adapter.Address()), adapter.RunningController());

    // Without the request: the loader again, and nothing to run.
    BlockAdapter& other = air.CreateBlockAdapter(Options("name=Other,kind=block"));
    BlockHost otherHost(other);
    ASSERT_TRUE(otherHost.BringUp());
    other.CyclePort();
    EXPECT_EQ(otherHost.arrivals, 1);
    EXPECT_FALSE(other.Switched());
    EXPECT_EQ(other.RunningController(), nullptr);
    EXPECT_EQ(otherHost.Descriptor(1, 0), usb::BlockDeviceDescriptor());
    EXPECT_EQ(otherHost.SetConfiguration(kBlockFirmwareConfiguration), UsbStatus::kStall);
}

}  // namespace block_adapter_test
}  // namespace zeq::radio::test
