// The request gate: what a process may send, and what it may not.
#include "platform/syshost/protocol.h"

#include <gtest/gtest.h>

#include "platform/base/byteorder.h"

namespace zeq::syshost {
namespace {

std::vector<uint8_t> Frame(Op op, uint32_t handle, uint32_t arg0, uint32_t arg1, std::vector<uint8_t> payload) {
    return EncodeRequest(Request{op, 7, handle, arg0, arg1, payload});
}

const std::vector<uint8_t> kPath = {'\\', '\\', '.', '\\', 'x'};

TEST(SyshostProtocol, RequestsOfEveryKindComeBackAsSent) {
    for (const auto& frame : {Frame(Op::Open, 0, 0xC0000000, 0, kPath), Frame(Op::Close, 3, 0, 0, {}),
                              Frame(Op::Read, 3, 0, kMaxTransfer, {}), Frame(Op::Write, 3, 0, 0, {1, 2, 3}),
                              Frame(Op::DeviceControl, 3, 0x222003, 16, {9}), Frame(Op::Cancel, 3, 0, 0, {}),
                              Frame(Op::DeviceState, 0, kDeviceStop, 0, {'R', 'O', 'O', 'T', '\\', 'X'}),
                              Frame(Op::RegisterMessage, 0, 0, 0, {'T', 'a', 's', 'k'}),
                              Frame(Op::Restart, 0, 0, 0, {})}) {
        const auto request = DecodeRequest(frame);
        ASSERT_TRUE(request);
        EXPECT_EQ(request->tag, 7u);
        EXPECT_EQ(EncodeRequest(*request), frame);
    }
}

TEST(SyshostProtocol, TheGateRefusesWhatNoOpAllows) {
    auto withWord = [](std::vector<uint8_t> frame, size_t offset, uint32_t value) {
        WriteLe32(&frame[offset], value);
        return frame;
    };
    const auto open = Frame(Op::Open, 0, 0, 0, kPath);
    const auto read = Frame(Op::Read, 3, 0, 16, {});
    std::vector<uint8_t> nulInPath = open;
    nulInPath.back() = 0;
    std::vector<uint8_t> zeroWord = read;
    zeroWord[6] = 1;
    const struct {
        const char* what;
        std::vector<uint8_t> frame;
    } cases[] = {
        {"short of a header", std::vector<uint8_t>(read.begin(), read.begin() + 20)},
        {"length word past the frame", withWord(read, 0, 40)},
        {"length word short of the frame", withWord(read, 0, 23)},
        {"unknown op", withWord(read, 4, 9)},
        {"reserved word set", zeroWord},
        {"open with a handle", withWord(open, 12, 1)},
        {"open without a path", Frame(Op::Open, 0, 0, 0, {})},
        {"path with a NUL", nulInPath},
        {"path too long", Frame(Op::Open, 0, 0, 0, std::vector<uint8_t>(kMaxPath + 1, 'a'))},
        {"read without a handle", withWord(read, 12, 0)},
        {"read past the cap", withWord(read, 20, kMaxTransfer + 1)},
        {"read with data", Frame(Op::Read, 3, 0, 16, {1})},
        {"close with arguments", Frame(Op::Close, 3, 1, 0, {})},
        {"cancel with data", Frame(Op::Cancel, 3, 0, 0, {1})},
        {"control output past the cap", Frame(Op::DeviceControl, 3, 1, kMaxTransfer + 1, {})},
        {"interface class cut short", Frame(Op::EnumInterfaces, 0, 0, 0, std::vector<uint8_t>(15))},
        {"watch with unknown flags", Frame(Op::WatchInterfaces, 0, 2, 0, std::vector<uint8_t>(16))},
        {"device state without an instance", Frame(Op::DeviceState, 0, kDeviceStart, 0, {})},
        {"device state of no known change", Frame(Op::DeviceState, 0, 4, 0, {'X'})},
        {"device state with a handle", Frame(Op::DeviceState, 3, kDeviceStop, 0, {'X'})},
        {"message without a name", Frame(Op::RegisterMessage, 0, 0, 0, {})},
        {"message name too long", Frame(Op::RegisterMessage, 0, 0, 0, std::vector<uint8_t>(kMaxMessageName + 1, 'a'))},
        {"message name with a NUL", Frame(Op::RegisterMessage, 0, 0, 0, {'a', 0})},
        {"restart with flags", Frame(Op::Restart, 0, 2, 0, {})},
        {"restart with data", Frame(Op::Restart, 0, 0, 0, {1})},
        {"registry name of odd length", Frame(Op::RegOpenKey, kHkeyLocalMachine, 0, 0, {'a'})},
        {"value name past its payload", Frame(Op::RegSetValue, 5, 1, 0, {9, 0, 'a', 0})},
        {"an event sent by a client", Frame(Op::InterfaceArrival, 1, 0, 0, {})},
        {"device watch without an open", Frame(Op::WatchDevice, 0, 0, 0, {})},
        {"answer neither veto nor consent", Frame(Op::AnswerQuery, 1, 7, 2, {})},
        {"a target event sent by a client", Frame(Op::TargetChange, 1, 0, 0, {})},
        {"descriptor past the cap", Frame(Op::RegSetKeySecurity, 5, 4, 0, std::vector<uint8_t>(kMaxSecurityDescriptor + 1))},
        {"key security of unknown parts", Frame(Op::RegSetKeySecurity, 5, 8, 0, {})},
        {"created key's path past its payload", Frame(Op::RegCreateKey, 5, 0, kRegOptionWithSecurity, {4, 0, 'a', 0})},
        {"a service control sent by a client", Frame(Op::ServiceControl, 0, 1, 0, {})},
        {"service without a manager", Frame(Op::ScmOpenService, 0, 0, 0, {'a', 0})},
        {"control 0", Frame(Op::ScmControlService, 3, 0, 0, {})},
        {"control past 255", Frame(Op::ScmControlService, 3, 256, 0, {})},
        {"status of the wrong size", Frame(Op::ServiceSetStatus, 0, 0, 0, std::vector<uint8_t>(27))},
        {"service config cut short", Frame(Op::ScmCreateService, 3, 0, 0, std::vector<uint8_t>(11))},
        {"event source without a name", Frame(Op::EventOpenSource, 0, 0, 0, {})},
        {"event report without a source", Frame(Op::EventReport, 0, 4, 1, {0, 0})},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(DecodeRequest(c.frame)) << c.what;
    }
    // The length gate stops a huge announced frame before anything is read.
    uint8_t huge[4];
    WriteLe32(huge, kMaxRequestSize + 1);
    EXPECT_FALSE(RequestLength(std::span<const uint8_t, 4>(huge)));
}

TEST(SyshostProtocol, ServiceAndEventRequestsPassTheGate) {
    for (const auto& frame :
         {Frame(Op::ScmOpenManager, 0, 0xF003F, 0, {}), Frame(Op::ScmOpenService, 3, 4, 0, {'a', 0}),
          Frame(Op::ScmCreateService, 3, 0, 0, std::vector<uint8_t>(kServiceConfigFixed + 8)),
          Frame(Op::ScmStartService, 4, 0, 0, {0, 0}), Frame(Op::ScmControlService, 4, 255, 0, {}),
          Frame(Op::ServiceConnect, 0, 0, 0, {1, 0, 1, 0, 'a', 0}),
          Frame(Op::ServiceSetStatus, 0, 0, 0, std::vector<uint8_t>(kServiceStatusSize)),
          Frame(Op::ServiceAnswer, 0, 9, 120, {}), Frame(Op::EventOpenSource, 0, 0, 0, {'a', 0}),
          Frame(Op::EventReport, 2, 4, 0x40000001, {0, 0}), Frame(Op::RegSetKeySecurity, 5, 4, 0, {1}),
          Frame(Op::RegCreateKey, 5, 0, kRegOptionWithSecurity | kRegOptionVolatile, {1, 0, 'a', 0, 1})}) {
        const auto request = DecodeRequest(frame);
        ASSERT_TRUE(request) << static_cast<int>(static_cast<Op>(ReadLe16(&frame[4])));
        EXPECT_EQ(EncodeRequest(*request), frame);
    }
}

TEST(SyshostProtocol, RepliesCarryStatusInformationAndData) {
    const std::vector<uint8_t> data = {1, 2};
    const auto frame = EncodeReply(Reply{Op::Read, 5, 0x80000005, 99, data});
    const auto reply = DecodeReply(frame);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 0x80000005u);
    EXPECT_EQ(reply->information, 99u);
    EXPECT_EQ(std::vector<uint8_t>(reply->payload.begin(), reply->payload.end()), data);
}

}  // namespace
}  // namespace zeq::syshost
