#include <capiutils.h>
#include <gtest/gtest.h>

#include <cstring>

#include "os/CapiDialect.h"
#include "os/tests/capi_fixture.h"

namespace zeq::os::test {
namespace {

const CCapiFormat& Format(ULONG dialect) {
    return *CCapiFormat::ForDialect(dialect);
}

// A message of the given length whose header says so.
Bytes Sized(ULONG dialect, UCHAR command, UCHAR subcommand, ULONG length) {
    Bytes message = Message(dialect, 1, command, subcommand, 1);
    message.resize(length, 0);
    WriteLe16(message.data(), static_cast<USHORT>(length));
    return message;
}

TEST(CapiDialectTest, CheckMessageByDialect) {
    struct Case {
        ULONG dialect;
        UCHAR command, subcommand;
        ULONG length;
        USHORT info;
    };
    const Case cases[] = {
        {kCapi20, 0x02, 0x80, 12, 0},       // CONNECT_REQ, shortest
        {kCapi20, 0x02, 0x80, 11, 0x1102},  // too short
        {kCapi20, 0x02, 0x80, 2048, 0},
        {kCapi20, 0x02, 0x80, 2049, 0x1108},  // too long
        {kCapi20, 0x86, 0x80, 21, 0x1102},    // DATA_B3_REQ below 22 bytes
        {kCapi20, 0x86, 0x80, 22, 0},
        {kCapi20, 0x86, 0x82, 12, 0},       // only the request has a minimum
        {kCapi20, 0x02, 0x84, 12, 0x1102},  // subcommand bit outside 0x83
        {kCapi20, 0x02, 0x01, 12, 0},       // passes the subcommand test
        {kCapi20, 0x06, 0x80, 12, 0x1102},  // not a CAPI 2.0 command
        {kCapi20, 0x41, 0x80, 12, 0},       // SELECT_B_PROTOCOL
        {kCapi20, 0xFF, 0x80, 12, 0},       // MANUFACTURER
        {kCapi11, 0x02, 0x00, 8, 0},
        {kCapi11, 0x02, 0x00, 7, 0x1003},
        {kCapi11, 0x02, 0x00, 180, 0},
        {kCapi11, 0x02, 0x00, 181, 0x1003},
        {kCapi11, 0x86, 0x00, 18, 0x1003},  // DATA_B3_REQ below 19 bytes
        {kCapi11, 0x86, 0x00, 19, 0},
        {kCapi11, 0x00, 0x00, 12, 0x1004},  // command 0 refused
        {kCapi11, 0x88, 0x00, 12, 0x1004},
        {kCapi11, 0x40, 0x00, 12, 0},
        {kCapi11, 0xFF, 0x00, 12, 0},
        {kCapi11, 0x02, 0x80, 12, 0x1004},  // a CAPI 2.0 subcommand
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "dialect " << c.dialect << " command " << +c.command
                                          << " sub " << +c.subcommand << " length " << c.length);
        const Bytes message = Sized(c.dialect, c.command, c.subcommand, c.length);
        EXPECT_EQ(Format(c.dialect).CheckMessage(message.data()), c.info);
    }
}

TEST(CapiDialectTest, BusyAndResourceAnswersByKind) {
    struct Case {
        bool busy;
        ULONG kind;
        USHORT capi20, capi11;
    };
    const Case cases[] = {
        {false, 1, 0x1008, 0x1001},   {false, 3, 0x1108, 0x1005},   {false, 5, 0x1108, 0x1002},
        {false, 240, 0x1108, 0xFFFF}, {false, 243, 0x1108, 0xFFFF}, {false, 7, 0x1108, 0},
        {true, 1, 0x1007, 0},         {true, 2, 0x1107, 0x1002},    {true, 3, 0x1107, 0x1005},
        {true, 4, 0x1107, 0x1006},    {true, 5, 0x1107, 0x1002},    {true, 241, 0x1107, 0xFFFF},
        {true, 9, 0x1107, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.busy ? "busy " : "resource ") << c.kind);
        auto answer = [&](ULONG dialect) {
            return c.busy ? Format(dialect).BusyInfo(c.kind) : Format(dialect).ResourceInfo(c.kind);
        };
        EXPECT_EQ(answer(kCapi20), c.capi20);
        EXPECT_EQ(answer(kCapi11), c.capi11);
    }
    EXPECT_EQ(Format(kCapi11).InfoCode(CapiInfo::Busy), kNoSuchInfo);
    EXPECT_EQ(Format(kCapi20).InfoCode(CapiInfo::RegisterOnlyExternal), 0x100B);
    EXPECT_EQ(CCapiFormat::ForDialect(2), nullptr);
}

TEST(CapiDialectTest, FieldsOfTheDataB3Messages) {
    const Bytes request20 = DataB3(kCapi20, kCapiReq, 5, 0x10101, 0xABCD1234, 300, 0x0102);
    const CCapiFormat& capi20 = Format(kCapi20);
    EXPECT_TRUE(capi20.IsDataB3Req(request20.data()));
    EXPECT_FALSE(capi20.IsDataB3Ind(request20.data()));
    EXPECT_EQ(capi20.AddressOf(request20.data()), 0x10101u);
    EXPECT_EQ(capi20.DataPointer(request20.data()), 0xABCD1234u);
    EXPECT_EQ(capi20.DataLengthOf(request20.data()), 300);
    EXPECT_EQ(capi20.ReqDataHandle(request20.data()), 0x0102);

    const Bytes request11 = DataB3(kCapi11, kCapiReq, 5, 0x0201, 0xABCD1234, 300, 0x07);
    const CCapiFormat& capi11 = Format(kCapi11);
    EXPECT_TRUE(capi11.IsDataB3Req(request11.data()));
    EXPECT_FALSE(capi20.IsDataB3Req(request11.data())) << "CAPI 1.1 subcommands are not 2.0's";
    EXPECT_EQ(capi11.AddressOf(request11.data()), 0x0201u);
    EXPECT_EQ(capi11.DataPointer(request11.data()), 0xABCD1234u);
    EXPECT_EQ(capi11.DataLengthOf(request11.data()), 300);
    EXPECT_EQ(capi11.ReqDataHandle(request11.data()), 0x07);

    Bytes address = Message(kCapi20, 1, 0x02, 0x80, 0x41);
    EXPECT_EQ(ControllerIndexOf(address.data()), 0);
    address[8] = 0x00;
    EXPECT_EQ(ControllerIndexOf(address.data()), -1);
}

TEST(CapiDialectTest, RepliesTheCoreBuildsFollowEachLayout) {
    struct Case {
        ULONG dialect;
        Bytes conf, resp;
    };
    const Case cases[] = {
        {kCapi20,
         {16, 0, 5, 0, 0x86, 0x81, 0x11, 0x47, 0x01, 0x01, 0x01, 0x00, 0x02, 0x01, 0x02, 0x20},
         {14, 0, 5, 0, 0x86, 0x83, 0x11, 0x47, 0x01, 0x01, 0x01, 0x00, 0x02, 0x01}},
        {kCapi11,
         {13, 0, 5, 0, 0x86, 0x01, 0x11, 0x47, 0x01, 0x01, 0x02, 0x02, 0x20},
         {11, 0, 5, 0, 0x86, 0x03, 0x11, 0x47, 0x01, 0x01, 0x02}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dialect);
        const CCapiFormat& format = Format(c.dialect);
        const Bytes request = DataB3(c.dialect, kCapiReq, 5, 0x10101, 0, 10, 0x0102);
        const Bytes indication = DataB3(c.dialect, kCapiInd, 5, 0x10101, 0, 10, 0x0102);
        UCHAR out[kCapiSmallMessage];
        ASSERT_EQ(format.BuildDataB3Conf(out, request.data(), 0x2002), c.conf.size());
        EXPECT_EQ(Bytes(out, out + c.conf.size()), c.conf);
        EXPECT_TRUE(format.IsDataB3Conf(out));
        EXPECT_EQ(format.ConfDataHandle(out), c.dialect == kCapi20 ? 0x0102 : 0x02);
        ASSERT_EQ(format.BuildDataB3Resp(out, indication.data()), c.resp.size());
        EXPECT_EQ(Bytes(out, out + c.resp.size()), c.resp);
        EXPECT_EQ(format.CheckMessage(out), 0) << "the stack takes it as an application's";
    }
}

// ---- against libcapi20, an independent CAPI 2.0 implementation

Bytes PeerMessage(_cmsg& message) {
    UCHAR bytes[2048];
    capi_cmsg2message(&message, bytes);
    return Bytes(bytes, bytes + MsgLength(bytes));
}

TEST(CapiDialectPeerTest, MessagesTheyBuildPassOurChecksAndReadAlike) {
    const CCapiFormat& capi20 = Format(kCapi20);
    _cmsg connect;
    capi_cmsg_header(&connect, 7, CAPI_CONNECT, CAPI_REQ, 0x1234, 0x01);
    const Bytes request = PeerMessage(connect);
    EXPECT_EQ(capi20.CheckMessage(request.data()), 0);
    EXPECT_EQ(MsgApplId(request.data()), 7);
    EXPECT_EQ(MsgNumber(request.data()), 0x1234);
    EXPECT_EQ(ControllerIndexOf(request.data()), 0);

    for (const UCHAR subcommand : {CAPI_REQ, CAPI_IND, CAPI_CONF}) {
        SCOPED_TRACE(+subcommand);
        _cmsg data;
        capi_cmsg_header(&data, 7, CAPI_DATA_B3, subcommand, 9, 0x20301);
        UCHAR payload[4] = {};
        data.Data = payload;
        data.DataLength = 1500;
        data.DataHandle = 0xBEEF;
        data.Flags = 0;
        data.Info = 0;
        const Bytes message = PeerMessage(data);
        EXPECT_EQ(capi20.CheckMessage(message.data()), 0);
        EXPECT_EQ(capi20.AddressOf(message.data()), 0x20301u);
        if (subcommand == CAPI_CONF) {
            EXPECT_TRUE(capi20.IsDataB3Conf(message.data()));
            EXPECT_EQ(capi20.ConfDataHandle(message.data()), 0xBEEF);
            continue;
        }
        EXPECT_EQ(capi20.IsDataB3Req(message.data()), subcommand == CAPI_REQ);
        EXPECT_EQ(capi20.IsDataB3Ind(message.data()), subcommand == CAPI_IND);
        EXPECT_EQ(capi20.DataLengthOf(message.data()), 1500);
        EXPECT_EQ(capi20.ReqDataHandle(message.data()), 0xBEEF);
    }
}

TEST(CapiDialectPeerTest, RepliesWeBuildParseThere) {
    const CCapiFormat& capi20 = Format(kCapi20);
    const Bytes request = DataB3(kCapi20, kCapiReq, 5, 0x20301, 0, 10, 0x0102);
    UCHAR out[kCapiSmallMessage];
    capi20.BuildDataB3Conf(out, request.data(), 0x2002);
    _cmsg parsed;
    std::memset(&parsed, 0, sizeof(parsed));
    capi_message2cmsg(&parsed, out);
    EXPECT_EQ(parsed.Command, CAPI_DATA_B3);
    EXPECT_EQ(parsed.Subcommand, CAPI_CONF);
    EXPECT_EQ(parsed.ApplId, 5);
    EXPECT_EQ(parsed.Messagenumber, 0x4711);
    EXPECT_EQ(parsed.adr.adrNCCI, 0x20301u);
    EXPECT_EQ(parsed.DataHandle, 0x0102);
    EXPECT_EQ(parsed.Info, 0x2002);

    const Bytes indication = DataB3(kCapi20, kCapiInd, 5, 0x20301, 0, 10, 0x0304);
    capi20.BuildDataB3Resp(out, indication.data());
    std::memset(&parsed, 0, sizeof(parsed));
    capi_message2cmsg(&parsed, out);
    EXPECT_EQ(parsed.Subcommand, CAPI_RESP);
    EXPECT_EQ(parsed.adr.adrNCCI, 0x20301u);
    EXPECT_EQ(parsed.DataHandle, 0x0304);
    EXPECT_EQ(parsed.l, 14u) << "all of it read";
}

}  // namespace
}  // namespace zeq::os::test
