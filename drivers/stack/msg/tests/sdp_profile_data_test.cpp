// SDP Profile Data from recorded search results: the entries of each profile, records of other
// classes skipped, missing values, and a result too large for one message.
#include <string>

#include "drivers/stack/msg/sdp_profile_data.h"
#include "drivers/stack/msg/tests/profile_fakes.h"
#include "drivers/stack/msg/tests/sdp_elements.h"
#include "drivers/stack/sdp/sdp_result.h"

namespace proftest {
namespace {

// Little-endian u32, a CapiStruct in the three-byte form, a length-byte text: as the data holds them.
Bytes Le32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}
Bytes Struct3(const Bytes& content) {
    return Bytes{0xFF, static_cast<uint8_t>(content.size()), static_cast<uint8_t>(content.size() >> 8)} + content;
}
Bytes Name(const std::string& s) { return Bytes{static_cast<uint8_t>(s.size())} + Bytes(s.begin(), s.end()); }

Bytes Record(uint16_t serviceClass, const std::string& name, const Bytes& more = {}) {
    return Seq({Attr(0x0001, Seq({Uuid(serviceClass)})), Attr(0x0100, Text(name)), more});
}
Bytes Version(uint16_t serviceClass, uint16_t version) { return Attr(0x0009, Seq({Seq({Uuid(serviceClass), U16(version)})})); }

Bytes Build(const Bytes& records, uint32_t profileId) {
    SdpResultList* result = Sdp_ParseResultList(records.data(), static_cast<uint32_t>(records.size()));
    EXPECT_NE(result, nullptr);
    Bytes data(SDM_PROFILE_DATA_MAX);
    data.resize(Sdm_BuildProfileData(result, profileId, data.data(), static_cast<uint32_t>(data.size())));
    Sdp_FreeResultList(result);
    return data;
}

using ProfileDataTest = ProfileTest;

TEST_F(ProfileDataTest, EntriesOfEachProfile) {
    const Bytes pan = Attr(0x0004, Seq({Seq({Uuid(0x0100), U16(0x000F)}),
                                        Seq({Uuid(0x000F), U16(0x0100), Seq({U16(0x0800), U16(0x0806)})})})) +
                      Attr(0x0101, Text("Net"));
    struct Case {
        const char* Name;
        uint32_t Profile;
        Bytes Records;
        Bytes Entries;
    };
    const Case cases[] = {
        {"serial port, other classes skipped", 4,
         Seq({Record(0x1105, "Push"), Record(0x1101, "COM"), Record(0x1101, "")}),
         Struct3(Name("COM")) + Struct3(Name(""))},
        {"dialup, missing version is 256", 2,
         Seq({Record(0x1103, "Dial", Version(0x1103, 0x0100)), Record(0x1103, "Old")}),
         Struct3(Name("Dial") + Le32(0x0100)) + Struct3(Name("Old") + Le32(256))},
        {"PAN NAP", 10,
         Seq({Record(0x1116, "NAP",
                     Version(0x1116, 0x0100) + Attr(0x030A, U16(1)) + Attr(0x030B, U16(5)) +
                         Attr(0x030C, U32(10000000)) + pan)}),
         Struct3(Name("NAP") + Le32(0x0100) + Struct3(Le32(0x0800) + Le32(0x0806)) + Name("Net") + Le32(1) +
                 Le32(5) + Le32(10000000))},
        {"PAN user", 3, Seq({Record(0x1115, "U", pan)}),
         Struct3(Name("U") + Le32(256) + Struct3(Le32(0x0800) + Le32(0x0806)) + Name("Net") + Le32(0))},
        {"OBEX push", 13, Seq({Record(0x1105, "Push", Attr(0x0303, Seq({U8(1), U8(0xFF)})))}),
         Struct3(Name("Push") + Struct3(Le32(1) + Le32(0xFF)))},
        {"headset", 7, Seq({Record(0x1108, "HS", Version(0x1108, 0x0100) + Attr(0x0302, U8(1)))}),
         Struct3(Name("HS") + Le32(0x0100) + Le32(1))},
        {"fax", 5,
         Seq({Record(0x1111, "Fax", Attr(0x0302, U8(1)) + Attr(0x0303, U8(0)) + Attr(0x0304, U8(1)))}),
         Struct3(Name("Fax") + Le32(256) + Le32(1) + Le32(1) + Le32(0))},
        {"hardcopy", 11,
         Seq({Record(0x1126, "Printer", Attr(0x0302, Text("1284")) + Attr(0x0306, Text("P")))}),
         Struct3(Name("Printer") + Le32(256) + Name("1284") + Name("") + Name("P"))},
        {"LAN access: no data", 6, Seq({Record(0x1102, "LAN")}), Struct3({})},
        {"no record of the class", 4, Seq({Record(0x1105, "Push")}), {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Build(c.Records, c.Profile), Struct3(c.Entries)) << c.Name;
    }
}

TEST_F(ProfileDataTest, AResultWithoutRecordsHasNoData) {
    EXPECT_TRUE(Build(Seq({}), 4).empty());
    Bytes data(16);
    EXPECT_EQ(Sdm_BuildProfileData(nullptr, 4, data.data(), static_cast<uint32_t>(data.size())), 0u);
}

TEST_F(ProfileDataTest, OnlyTheEntriesThatFitOneMessage) {
    const std::string name(250, 'n');
    Bytes records;
    for (int i = 0; i < 20; ++i) {
        records = records + Record(0x1101, name);
    }
    const Bytes data = Build(Seq({records}), 4);
    // Seven whole entries of 254 bytes fit beside the message's header; the eighth would not.
    Bytes expected;
    for (int i = 0; i < 7; ++i) {
        expected = expected + Struct3(Name(name));
    }
    EXPECT_EQ(data, Struct3(expected));
}

}  // namespace
}  // namespace proftest
