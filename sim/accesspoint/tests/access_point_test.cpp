// The access point's management and controller query, its answers read as the CIP core and
// libcapi20 read them.
#include <capiutils.h>
#include <gtest/gtest.h>

#include "drivers/stack/hm/maker_ids.h"
#include "platform/base/byteorder.h"
#include "sim/accesspoint/access_point.h"

namespace zeq::accesspoint {
namespace {

// A management request of the core: the function and its parameter structure.
Bytes Request(uint16_t applId, uint16_t number, uint16_t function, const Bytes& parameters) {
    Bytes m = {0, 0, 0, 0, 0x20, 0x80, 0, 0, 1, 0, static_cast<uint8_t>(3 + parameters.size()), 0,
               0, static_cast<uint8_t>(parameters.size())};
    zeq::WriteLe16(&m[2], applId);
    zeq::WriteLe16(&m[6], number);
    zeq::WriteLe16(&m[11], function);
    m.insert(m.end(), parameters.begin(), parameters.end());
    zeq::WriteLe16(m.data(), static_cast<uint16_t>(m.size()));
    return m;
}

Bytes Controller(uint32_t n) {
    Bytes b(4);
    zeq::WriteLe32(b.data(), n);
    return b;
}

Bytes Only(AccessPoint& ap, const Bytes& request) {
    EXPECT_EQ(ap.Receive(request.data(), request.size()), Refusal::kNone);
    std::deque<Bytes> out = ap.TakeOutput();
    EXPECT_EQ(out.size(), 1u);
    return out.empty() ? Bytes{} : out.front();
}

TEST(AccessPoint, DescribesItsControllersInTheLayoutTheCoreReads) {
    AccessPoint ap(Options{.controllers = 2, .fax = true, .dtmf = false});
    const Bytes count = Only(ap, Request(0xFFFF, 0, 2, Controller(0)));
    EXPECT_EQ(zeq::ReadLe16(&count[10]), 1);
    EXPECT_EQ(zeq::ReadLe16(&count[13]), 2);
    EXPECT_EQ(zeq::ReadLe16(&count[16]), 0);
    EXPECT_EQ(zeq::ReadLe16(&count[19]), 2);
    const Bytes profile = Only(ap, Request(0xFFFF, 2, 2, Controller(2)));
    EXPECT_EQ(zeq::ReadLe16(&profile[6]), 2);
    ASSERT_EQ(profile[18], 64);
    EXPECT_EQ(zeq::ReadLe32(&profile[19 + 8]) & 0x10, 0x10u);  // fax G3 on B1
    const Bytes version = Only(ap, Request(0xFFFF, 1, 4, Controller(1)));
    ASSERT_GE(version.size(), 40u);
    EXPECT_EQ(zeq::ReadLe32(&version[20]), 1u);
    EXPECT_EQ(zeq::ReadLe32(&version[32]), 0x31u);
    const Bytes serial = Only(ap, Request(0xFFFF, 1, 5, Controller(1)));
    EXPECT_EQ(std::string(serial.begin() + 25, serial.end()), "0004711");
    const Bytes manufacturer = Only(ap, Request(0xFFFF, 1, 3, Controller(1)));
    EXPECT_EQ(std::string(manufacturer.begin() + 23, manufacturer.end()), "zeq access point");
    // A controller it does not have.
    for (uint16_t function : {2, 3, 4, 5}) {
        EXPECT_EQ(zeq::ReadLe16(&Only(ap, Request(0xFFFF, 3, function, Controller(3)))[16]), 0x2002);
    }
}

TEST(AccessPoint, RegistersAndReleasesApplications) {
    AccessPoint ap(Options{});
    const Bytes first = Only(ap, Request(0xFFFF, 7, 0, Bytes{4, 0, 8, 0, 0, 8}));
    EXPECT_EQ(zeq::ReadLe16(&first[6]), 7);
    EXPECT_EQ(zeq::ReadLe16(&first[16]), 0);
    const uint16_t applId = zeq::ReadLe16(&first[2]);
    const Bytes second = Only(ap, Request(0xFFFF, 8, 0, Bytes{4, 0, 2, 0, 0, 1}));
    EXPECT_NE(zeq::ReadLe16(&second[2]), applId);
    EXPECT_EQ(ap.Applications().at(applId), std::make_pair(uint16_t{8}, uint16_t{2048}));
    const Bytes released = Only(ap, Request(applId, 9, 1, {}));
    EXPECT_EQ(zeq::ReadLe16(&released[2]), applId);
    EXPECT_EQ(zeq::ReadLe16(&released[16]), 0);
    EXPECT_EQ(zeq::ReadLe16(&Only(ap, Request(applId, 10, 1, {}))[16]), 0x1101);
    EXPECT_EQ(ap.Applications().size(), 1u);
}

TEST(AccessPoint, AnswersTheMakersControllerQueryAsLibcapi20DecodesIt) {
    AccessPoint ap(Options{.controllers = 1});
    _cmsg request;
    _cbyte buffer[2048];
    static _cbyte query[] = {3, 0x0A, 0x00, 0x00};
    capi_cmsg_header(&request, 5, 0xFF, 0x80, 33, 1);
    request.ManuID = HM_MAKER_MANUFACTURER_ID;
    request.Class = 0;
    request.Function = 9;
    request.ManuData = query;
    ASSERT_EQ(capi_cmsg2message(&request, buffer), 0);
    ASSERT_EQ(ap.Receive(buffer, CAPIMSG_LEN(buffer)), Refusal::kNone);
    std::deque<Bytes> out = ap.TakeOutput();
    ASSERT_EQ(out.size(), 2u);
    _cmsg conf, ind;
    capi_message2cmsg(&conf, out[0].data());
    capi_message2cmsg(&ind, out[1].data());
    EXPECT_EQ(conf.Command, 0xFF);
    EXPECT_EQ(conf.Subcommand, 0x81);
    EXPECT_EQ(conf.Messagenumber, 33);
    EXPECT_EQ(conf.ApplId, 5);
    EXPECT_EQ(conf.Function, 9u);
    ASSERT_NE(conf.ManuData, nullptr);
    EXPECT_EQ(zeq::ReadLe16(&conf.ManuData[4]), 0);  // the result
    EXPECT_EQ(ind.Subcommand, 0x82);
    EXPECT_EQ(ind.Class, 0u);
    ASSERT_NE(ind.ManuData, nullptr);
    EXPECT_GE(ind.ManuData[3], 30);  // what the query needs to fill its record
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&ind.ManuData[4 + 10 + 1]), 16),
              "zeq access point");
    // Another maker's id, or another function, is not this access point's.
    request.ManuID = 0x12345678;
    capi_cmsg2message(&request, buffer);
    ap.Receive(buffer, CAPIMSG_LEN(buffer));
    EXPECT_TRUE(ap.TakeOutput().empty());
}

TEST(AccessPoint, Function7IsIndicatedAndItsAnswersCounted) {
    AccessPoint ap(Options{});
    ap.IndicateFunction7();
    Bytes indication = ap.TakeOutput().front();
    EXPECT_EQ(indication[5], 0x82);
    EXPECT_EQ(zeq::ReadLe16(&indication[11]), 7);
    indication[5] = 0x83;
    EXPECT_EQ(ap.Receive(indication.data(), indication.size()), Refusal::kNone);
    EXPECT_EQ(ap.Function7Answers(), 1u);
    EXPECT_TRUE(ap.TakeOutput().empty());
}

TEST(AccessPoint, MalformedPayloadsAreRefusedAndCounted) {
    AccessPoint ap(Options{});
    const struct {
        Bytes payload;
        Refusal refusal;
    } cases[] = {
        {Bytes{8, 0, 1, 0, 0x20, 0x80, 0, 0}, Refusal::kMalformed},
        {Bytes{40, 0, 1, 0, 0x20, 0x80, 0, 0, 1, 0, 0, 0}, Refusal::kMalformed},
        {Bytes{12, 0, 1, 0, 0x7E, 0x80, 0, 0, 1, 0, 0, 0}, Refusal::kUnknownCommand},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ap.Receive(c.payload.data(), c.payload.size()), c.refusal);
    }
    // A management request whose structure runs past the message.
    Bytes truncated = Request(0xFFFF, 1, 2, Controller(1));
    truncated[10] = 40;
    ap.Receive(truncated.data(), truncated.size());
    EXPECT_TRUE(ap.TakeOutput().empty());
    EXPECT_EQ(ap.Dropped(), 4u);
}

}  // namespace
}  // namespace zeq::accesspoint
