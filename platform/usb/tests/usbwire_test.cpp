// The host-to-vradio wire: what encodes decodes to the same message, and the gate refuses
// every frame whose fields do not add up.
#include <gtest/gtest.h>

#include "platform/usb/usbwire.h"

namespace zeq::usb {
namespace {

std::vector<uint8_t> Body(const WireMessage& m) {
    std::vector<uint8_t> frame;
    EncodeWireMessage(m, frame);
    return {frame.begin() + 4, frame.end()};
}

WireMessage Make(WireType type) {
    WireMessage m;
    m.type = type;
    m.id = 0x01020304;
    return m;
}

TEST(UsbWireTest, EveryMessageRoundTrips) {
    std::vector<WireMessage> cases;
    WireMessage attach = Make(WireType::kAttach);
    attach.data = {'f', 'l', 'a', 's', 'h', '=', 'e', 'm', 'p', 't', 'y'};
    cases.push_back(attach);
    WireMessage arrival = Make(WireType::kArrival);
    arrival.data.assign(18, 1);
    arrival.config.assign(25, 2);
    cases.push_back(arrival);
    WireMessage control = Make(WireType::kControl);
    control.setup = {0x20, 0, 0, 0, 3};
    control.data = {0x03, 0x0C, 0x00};
    cases.push_back(control);
    WireMessage getDescriptor = Make(WireType::kControl);
    getDescriptor.setup = {0x80, 6, 0x0100, 0, 18};
    cases.push_back(getDescriptor);
    WireMessage in = Make(WireType::kIn);
    in.endpoint = 0x81;
    in.maxLength = 8192;
    cases.push_back(in);
    WireMessage out = Make(WireType::kOut);
    out.endpoint = 0x02;
    out.data.assign(128, 7);
    cases.push_back(out);
    WireMessage isoOut = Make(WireType::kIsoOut);
    isoOut.endpoint = 0x03;
    isoOut.packetCount = 3;
    isoOut.packetSize = 9;
    isoOut.data.assign(27, 5);
    cases.push_back(isoOut);
    WireMessage done = Make(WireType::kComplete);
    done.status = UsbStatus::kOverflow;
    done.data = {4, 0x0E};
    cases.push_back(done);
    WireMessage isoDone = Make(WireType::kIsoComplete);
    isoDone.iso = {{UsbStatus::kSuccess, 2}, {UsbStatus::kStall, 0}};
    isoDone.data = {9, 9};
    cases.push_back(isoDone);
    cases.push_back(Make(WireType::kCancel));
    cases.push_back(Make(WireType::kRemoved));
    cases.push_back(Make(WireType::kCyclePort));
    WireMessage refused = Make(WireType::kRefused);
    refused.data = {'n', 'o'};
    cases.push_back(refused);

    for (const WireMessage& m : cases) {
        const std::vector<uint8_t> body = Body(m);
        const auto decoded = DecodeWireMessage(body);
        ASSERT_TRUE(decoded) << int(m.type);
        EXPECT_EQ(Body(*decoded), body) << int(m.type);
    }
}

TEST(UsbWireTest, GateRefusesInconsistentFrames) {
    const std::vector<std::vector<uint8_t>> bad = {
        {},
        {0},                                                       // no such type
        {15},                                                      // no such type
        {5, 1, 0, 0, 0, 0x20, 0, 0, 0, 0, 0, 3, 0, 0x03, 0x0C},    // OUT control: 2 bytes of wLength 3
        {5, 1, 0, 0, 0, 0x80, 6, 0, 1, 0, 0, 18, 0, 0},            // IN control carrying data
        {6, 1, 0, 0, 0, 0x02, 0, 0x20, 0, 0},                      // IN transfer on an OUT endpoint
        {7, 1, 0, 0, 0, 0x81, 1, 2},                               // OUT transfer on an IN endpoint
        {8, 1, 0, 0, 0, 0x83, 0, 0, 9, 0},                         // no isochronous packets
        {9, 1, 0, 0, 0, 0x03, 2, 0, 9, 0, 1, 2, 3},                // 3 of 18 isochronous bytes
        {11, 1, 0, 0, 0, 9},                                       // no such status
        {12, 1, 0, 0, 0, 0, 1, 0, 0, 4, 0},                        // packet length without data
        {10, 1, 0, 0},                                             // short id
        {2, 0},                                                    // detach with a tail
        {14, 0},                                                   // port cycle with a tail
    };
    for (const auto& body : bad) {
        EXPECT_FALSE(DecodeWireMessage(body)) << ::testing::PrintToString(body);
    }
}

TEST(UsbWireTest, FrameReaderSplitsAStreamAndRefusesHugeFrames) {
    std::vector<uint8_t> stream;
    WireMessage m = Make(WireType::kCancel);
    EncodeWireMessage(m, stream);
    EncodeWireMessage(m, stream);
    WireFrameReader reader;
    for (uint8_t byte : stream) {  // one byte at a time
        reader.Feed(std::span<const uint8_t>(&byte, 1));
    }
    EXPECT_TRUE(reader.Next());
    EXPECT_TRUE(reader.Next());
    EXPECT_FALSE(reader.Next());

    const uint8_t huge[] = {0x01, 0x00, 0x01, 0x00, 5};
    reader.Feed(huge);
    EXPECT_FALSE(reader.Next());
    EXPECT_TRUE(reader.Broken());
}

}  // namespace
}  // namespace zeq::usb
