#include "drivers/stack/msg/tests/sdm_searches.h"

#include <chrono>
#include <thread>

#include "drivers/stack/msg/sdp_manager.h"
#include "drivers/stack/msg/sdp_profile_data.h"
#include "drivers/stack/sdp/sdp_result.h"
#include "drivers/stack/tests/tshark_capture.h"
#include "drivers/stack/tests/two_stacks.h"

namespace zeq::stack::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Written by the stack thread, read under the stack lock.
std::vector<SdmFound> g_found;
uint32_t g_profile = 0;  // the ProfileId of the search the next answer belongs to

void SearchDone(PlciRecord*, SdpResultList* results, uint32_t result) {
    SdmFound found;
    found.Result = result;
    found.Count = Sdp_ResultCount(results);
    if (found.Count != 0) {
        char* name = Sdp_ResultServiceName(results, 1, SDP_TEXT_BASE, 0);
        found.Name = name != nullptr ? name : "";
        Os_Free(name);
        found.Channel = Sdp_ResultChannel(results, 1);
        found.Psm = Sdp_ResultPsm(results, 1);
    }
    found.ProfileData.resize(SDM_PROFILE_DATA_MAX);
    found.ProfileData.resize(Sdm_BuildProfileData(results, g_profile, found.ProfileData.data(), SDM_PROFILE_DATA_MAX));
    Sdp_FreeResultList(results);
    CStackLockScope lock;
    g_found.push_back(found);
    g_profile = g_profile == 4 ? 13 : g_profile == 13 ? 10 : 4;
}

template <class Condition>
bool Within(int seconds, Condition condition) {
    for (int i = 0; i < seconds * 100; ++i) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

Bytes Le32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}
Bytes Long(const Bytes& content) {
    Bytes out{0xFF, static_cast<uint8_t>(content.size()), static_cast<uint8_t>(content.size() >> 8)};
    out.insert(out.end(), content.begin(), content.end());
    return out;
}
Bytes Short(const std::string& text) {
    Bytes out{static_cast<uint8_t>(text.size())};
    out.insert(out.end(), text.begin(), text.end());
    return out;
}
Bytes Join(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

std::vector<SdmFound> SdmSearchAll(PlciRecord* plci) {
    Locked([] {
        g_profile = 4;
        g_found.clear();
        return true;
    });
    for (uint16_t uuid : {0x1101, 0x1105, 0x1116}) {
        EXPECT_EQ(Sdm_SearchForPlci(plci, Sdp_Uuid16(uuid), SearchDone), 0u);
    }
    EXPECT_TRUE(Within(40, [] { return Locked([] { return g_found.size() == 3; }); }))
        << "the three searches were not all answered";
    return Locked([] { return g_found; });
}

bool SdmRecordsGone(PlciRecord* plci) {
    return Within(30, [&] {
        const std::vector<SdmFound> found = SdmSearchAll(plci);
        return found.size() == 3 && found[0].Count == 0 && found[1].Count == 0 && found[2].Count == 0;
    });
}

void ExpectListenedRecords(const std::vector<SdmFound>& found) {
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].Name, "Test Port");
    EXPECT_EQ(found[0].Channel, 10);
    EXPECT_EQ(found[0].ProfileData, Long(Long(Short("Test Port"))));
    EXPECT_EQ(found[1].Name, "Zeq OBEX Push");
    EXPECT_EQ(found[1].Channel, 3);
    // Name, formats.
    EXPECT_EQ(found[1].ProfileData, Long(Long(Join(Short("Zeq OBEX Push"), Long(Join(Le32(1), Le32(2)))))));
    EXPECT_EQ(found[2].Name, "Zeq PAN Network Access Point");
    EXPECT_EQ(found[2].Psm, 15);
    // Name, version 1.0, packet types, description, security, access type 5, 10 Mb/s.
    const Bytes nap = Join(Join(Join(Join(Short("Zeq PAN Network Access Point"), Le32(0x0100)),
                                     Long(Join(Le32(0x0800), Le32(0x0806)))),
                                Short("Test net")),
                           Join(Join(Le32(1), Le32(5)), Le32(10000000)));
    EXPECT_EQ(found[2].ProfileData, Long(Long(nap)));
}

void ExpectCleanSearchCapture(const std::string& capture, const std::vector<std::string>& names) {
    const auto frames = TsharkCaptureFields(
        capture, {"btsdp.data_element.value.uuid_16", "btsdp.service.attribute", "btsdp.service_name", "_ws.malformed"},
        true);
    std::string uuids;
    std::string attributes;
    std::string found;
    for (const auto& f : frames) {
        ASSERT_EQ(f.size(), 4u);
        EXPECT_EQ(f[3], "") << "malformed frame";
        uuids += f[0] + ",";
        attributes += f[1] + ",";
        found += f[2] + ",";
    }
    for (const char* uuid : {"0x1101", "0x1105", "0x1116"}) {
        EXPECT_NE(uuids.find(uuid), std::string::npos) << uuid << " in " << uuids;
    }
    EXPECT_NE(attributes.find("0x0100"), std::string::npos) << attributes;
    for (const std::string& name : names) {
        EXPECT_NE(found.find(name), std::string::npos) << name << " in " << found;
    }
}

}  // namespace zeq::stack::test
