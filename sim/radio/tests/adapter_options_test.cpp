// A simulated adapter's options as syshost and people write them, and the address an adapter
// gets: given, or derived from its machine or its name, so that it is the same on every run
// and link keys stored on one run still match on the next.
#include <gtest/gtest.h>

#include "platform/base/clock.h"
#include "platform/usb/sim_options.h"
#include "sim/radio/adapter.h"
#include "sim/radio/air.h"

namespace zeq::radio::test {
namespace {

AdapterOptions Options(const std::string& text) {
    std::string error;
    const std::optional<AdapterOptions> o = ParseAdapterOptions(text, &error);
    EXPECT_TRUE(o) << text << ": " << error;
    return o.value_or(AdapterOptions{});
}

TEST(AdapterOptionsTest, RejectsWhatItDoesNotKnow) {
    std::string error;
    for (const char* bad : {"addr=1:2", "hci", "acl_count=0", "refuse=0x0c03", "drop=0x0c03:1", "flash=maybe", "x=1",
                            "machine="}) {
        EXPECT_FALSE(ParseAdapterOptions(bad, &error)) << bad;
    }
    const AdapterOptions o = Options("addr=00:11:22:33:44:55,name=Desk,class=0x5a020c,acl_len=1021");
    ASSERT_TRUE(o.address);
    EXPECT_EQ(FormatBdAddr(*o.address), "00:11:22:33:44:55");
    EXPECT_EQ((*o.address)[0], 0x55);
    EXPECT_EQ(o.aclLength, 1021);
}

TEST(AdapterOptionsTest, ARefusalNamesTheOptionAndWhatIsValid) {
    std::string error;
    EXPECT_FALSE(ParseAdapterOptions("name=Desk,foo=1", &error));
    EXPECT_EQ(error, "unknown adapter option 'foo' (valid: " + usb::SimAdapterOptionKeys() + ")");
    EXPECT_NE(error.find("acl_len"), std::string::npos);
    EXPECT_FALSE(ParseAdapterOptions("acl_len=5", &error));
    EXPECT_EQ(error.rfind("bad adapter option 'acl_len=5' (acl_len=N: ", 0), 0u) << error;
}

// The usage text is the parser's: every key it shows is parsed, and every default it shows is
// the parser's default.
TEST(AdapterOptionsTest, TheUsageTextIsTheParsers) {
    const AdapterOptions defaults = Options("");
    for (const usb::SimAdapterOption& option : usb::SimAdapterOptions()) {
        std::string error;
        ParseAdapterOptions(std::string(option.key) + "=?", &error);
        EXPECT_EQ(error.find("unknown"), std::string::npos) << option.key;
        if (!option.defaultValue.empty()) {
            AdapterOptions o = Options(std::string(option.key) + "=" + std::string(option.defaultValue));
            o.nameGiven = false;
            EXPECT_EQ(o, defaults) << option.key;
        }
    }
}

class AdapterAddressTest : public ::testing::Test {
protected:
    BdAddrBytes AddressIn(Air& air, const std::string& options) { return air.CreateAdapter(Options(options)).Address(); }
    // One run of vradio: its own air.
    BdAddrBytes AddressOfARun(const std::string& options) {
        Air air;
        return AddressIn(air, options);
    }
    static uint32_t Oui(const BdAddrBytes& a) { return uint32_t{a[5]} << 16 | a[4] << 8 | a[3]; }

    ScopedVirtualClock clock;
};

TEST_F(AdapterAddressTest, TheSameForAMachineOrANameOnEveryRun) {
    for (const char* options : {"machine=3f2a", "name=Desk", "name=Desk,flash=empty", "machine=3f2a,name=Desk"}) {
        const BdAddrBytes first = AddressOfARun(options);
        EXPECT_EQ(AddressOfARun(options), first) << options;
        EXPECT_EQ(Oui(first), kMakerOui) << options;
    }
    EXPECT_NE(AddressOfARun("machine=3f2a"), AddressOfARun("machine=3f2b"));
    EXPECT_EQ(AddressOfARun("name=Laptop,machine=3f2a"), AddressOfARun("machine=3f2a"));  // the machine first
    EXPECT_EQ(FormatBdAddr(AddressOfARun("machine=3f2a,addr=00:11:22:33:44:55")), "00:11:22:33:44:55");
    EXPECT_EQ(Oui(AddressOfARun("")), kMakerOui);
}

// A system host that restarts while vradio runs attaches a new adapter: it gets its address back,
// whatever attached in between.
TEST_F(AdapterAddressTest, AnAdapterAttachedAgainGetsItsAddressBack) {
    Air air;
    Adapter& first = air.CreateAdapter(Options("machine=m1"));
    const BdAddrBytes address = first.Address();
    AddressIn(air, "");
    AddressIn(air, "machine=m2");
    air.RemoveAdapter(first);
    AddressIn(air, "");
    EXPECT_EQ(AddressIn(air, "machine=m1"), address);
}

TEST_F(AdapterAddressTest, TwoAdaptersOfOneAirNeverShareADerivedAddress) {
    Air air;
    const BdAddrBytes a = AddressIn(air, "name=Desk");
    const BdAddrBytes b = AddressIn(air, "name=Desk");
    EXPECT_NE(a, b);
    EXPECT_EQ(Oui(b), kMakerOui);
    EXPECT_NE(AddressIn(air, ""), AddressIn(air, ""));
}

}  // namespace
}  // namespace zeq::radio::test
