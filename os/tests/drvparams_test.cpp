// The driver's service parameters and their defaults.
#include "os/drvparams.h"

#include "os/hwsettings.h"

#include "os/tests/machine_registry.h"

namespace zeq::os::test {
namespace {

const std::u16string kParameters = u"SYSTEM\\CurrentControlSet\\Services\\stackhci\\Parameters";

class DriverParametersTest : public DriverTest {};

TEST_F(DriverParametersTest, MissingOrMistypedValuesReadAsTheirDefaults) {
    using Reader = ULONG (*)(CDriverParameters&);
    struct Case {
        const char16_t* name;
        Reader read;
        ULONG defaultValue;
    };
    const Case cases[] = {
        {u"NumberOfApplIDs", [](CDriverParameters& p) { return p.NumberOfApplIDs(); }, 20},
        {u"NumberOfNCCIs", [](CDriverParameters& p) { return p.NumberOfNCCIs(); }, 32},
        {u"ProductionTest", [](CDriverParameters& p) { return ULONG{p.ProductionTest()}; }, 0},
        {u"SpecialDeviceMode", [](CDriverParameters& p) { return p.GetSpecialDeviceMode(); }, 0},
        {u"ManufacturerId", [](CDriverParameters& p) { return p.ManufacturerId(0xFFFF); }, 0xFFFF},
    };
    const ULONG shortDword = 0x0101;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
        CDriverParameters parameters;
        EXPECT_EQ(c.read(parameters), c.defaultValue) << "no Parameters key or no value";
        SetString(kParameters, c.name, u"1");
        EXPECT_EQ(c.read(parameters), c.defaultValue) << "REG_SZ";
        SetValue(kParameters, c.name, REG_DWORD, &shortDword, 2);
        EXPECT_EQ(c.read(parameters), c.defaultValue) << "a REG_DWORD of 2 bytes";
        SetValue(kParameters, c.name, REG_BINARY, &shortDword, 4);
        EXPECT_EQ(c.read(parameters), c.defaultValue) << "REG_BINARY";
        SetDword(kParameters, c.name, 1);
        EXPECT_EQ(c.read(parameters), 1u);
    }
}

TEST_F(DriverParametersTest, ValuesAreReadAsStored) {
    CDriverParameters parameters;
    SetDword(kParameters, u"NumberOfApplIDs", 7);
    SetDword(kParameters, u"NumberOfNCCIs", 200);
    SetDword(kParameters, u"ProductionTest", 0);
    EXPECT_EQ(parameters.NumberOfApplIDs(), 7u);
    EXPECT_EQ(parameters.NumberOfNCCIs(), 200u);
    EXPECT_FALSE(parameters.ProductionTest());
    SetDword(kParameters, u"ProductionTest", 2);
    EXPECT_TRUE(parameters.ProductionTest());
}

TEST_F(DriverParametersTest, TheSpecialDeviceModeIsZeroOrOne) {
    CDriverParameters parameters;
    for (ULONG stored : {0u, 1u, 2u, 0xFFFFFFFFu}) {
        SetDword(kParameters, u"SpecialDeviceMode", stored);
        EXPECT_EQ(parameters.GetSpecialDeviceMode(), stored <= 1 ? stored : 0u) << stored;
    }
}

TEST_F(DriverParametersTest, PowerSettingsLiveInTheHardwareKeyOfTheCurrentProfile) {
    PDEVICE_OBJECT pdo = NewPdo(m_driver, u"1");
    const std::u16string key =
        u"SYSTEM\\CurrentControlSet\\Hardware Profiles\\Current\\System\\CurrentControlSet\\"
        u"Enum\\USB\\VID_0A12&PID_0001\\1";
    SetString(key, u"AutoPowerDownDelay", u"30");
    CHardwareKeySettings settings;
    ASSERT_EQ(settings.Load(pdo), STATUS_SUCCESS);
    EXPECT_TRUE(settings.AllowDeviceWake());
    EXPECT_FALSE(settings.AllowAutoPowerManagement());
    EXPECT_EQ(settings.AutoPowerDownDelay(), 60u) << "a REG_SZ reads as the default";

    EXPECT_EQ(settings.SetAllowAutoPowerManagement(TRUE), STATUS_SUCCESS);
    EXPECT_EQ(settings.SetAllowDeviceWake(FALSE), STATUS_SUCCESS);
    SetDword(key, u"AutoPowerDownDelay", 30);
    CHardwareKeySettings reloaded;
    ASSERT_EQ(reloaded.Load(pdo), STATUS_SUCCESS);
    EXPECT_TRUE(reloaded.AllowAutoPowerManagement()) << "written back as REG_DWORD";
    EXPECT_FALSE(reloaded.AllowDeviceWake());
    EXPECT_EQ(reloaded.AutoPowerDownDelay(), 30u);

    PDEVICE_OBJECT noNode;
    ASSERT_EQ(IoCreateDevice(m_driver, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &noNode),
              STATUS_SUCCESS);
    EXPECT_EQ(CHardwareKeySettings().Load(noNode), STATUS_INVALID_DEVICE_REQUEST);
    DeleteDevices(m_driver);
}

}  // namespace
}  // namespace zeq::os::test
