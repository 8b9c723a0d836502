// The stack-switch library against test devices of the stack-switch and the operating system's
// stack classes, loaded by name as the main client loads it; and the two libraries' export tables.
#include "lib/access/stackselect.h"
#include "lib/access/tests/xpli_fixture.h"
#include "platform/win32/setupapi.h"

namespace zeq::xpli::test {
namespace {

class StackSelectTest : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        m_library = LoadLibraryA("stackselect.dll");
        ASSERT_NE(m_library, nullptr);
        GetActiveStack = Bind<int (*)(int*)>("GetActiveStack");
        InitStackSwitch = Bind<int (*)()>("InitStackSwitch");
        IsMsStackActive = Bind<int (*)()>("IsMsStackActive");
        SetActiveStack = Bind<int (*)(int)>("SetActiveStack");
    }
    void TearDown() override {
        FreeLibrary(m_library);
        HostFixture::TearDown();
    }
    template <class F>
    F Bind(const char* name) {
        return reinterpret_cast<F>(GetProcAddress(m_library, name));
    }

    HMODULE m_library = nullptr;
    int (*GetActiveStack)(int*) = nullptr;
    int (*InitStackSwitch)() = nullptr;
    int (*IsMsStackActive)() = nullptr;
    int (*SetActiveStack)(int) = nullptr;
};

TEST_F(StackSelectTest, WithoutASwitchDeviceEverythingFails) {
    int stack = 7;
    EXPECT_EQ(GetActiveStack(nullptr), 0);
    EXPECT_EQ(GetActiveStack(&stack), 0);
    EXPECT_EQ(stack, -1);
    EXPECT_EQ(SetActiveStack(1), 0);
    EXPECT_EQ(InitStackSwitch(), 0);
    EXPECT_EQ(IsMsStackActive(), 0);
    const uint32_t os = AddDevice(kClassOsStack);
    EXPECT_NE(IsMsStackActive(), 0);
    RemoveDevice(os, true);
    EXPECT_EQ(IsMsStackActive(), 0);
}

TEST_F(StackSelectTest, TheLastSwitchDeviceEnumeratedIsAskedAndSet) {
    const uint32_t first = AddDevice(kClassStackSwitch);
    const uint32_t last = AddDevice(kClassStackSwitch);
    ASSERT_NE(InitStackSwitch(), 0);
    int stack = -5;
    ASSERT_NE(GetActiveStack(&stack), 0);
    EXPECT_EQ(stack, 0);
    ASSERT_NE(SetActiveStack(1), 0);
    ASSERT_NE(GetActiveStack(&stack), 0);
    EXPECT_EQ(stack, 1);
    // The first device was not switched: removing the last makes it the one asked.
    RemoveDevice(last, true);
    ASSERT_NE(GetActiveStack(&stack), 0);
    EXPECT_EQ(stack, 0);
    RemoveDevice(first, true);
}

TEST_F(StackSelectTest, InterfaceSetsAnswerAsSetupDoes) {
    const uint32_t number = AddDevice(kClassStackSwitch);
    HDEVINFO set = SetupDiGetClassDevsA(&stackselect::kStackSwitchClass, nullptr, nullptr,
                                        DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &stackselect::kStackSwitchClass, 0, &data));
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &stackselect::kStackSwitchClass, 1, &data));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
    DWORD size = 0;
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &size, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    std::vector<uint64_t> storage(size / 8 + 1);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(storage.data());
    detail->cbSize = 1;
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &data, detail, size, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_USER_BUFFER);
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    ASSERT_TRUE(SetupDiGetDeviceInterfaceDetailA(set, &data, detail, size, nullptr, nullptr));
    EXPECT_EQ(std::string(detail->DevicePath).rfind("\\\\?\\ROOT#XPLITEST#", 0), 0u) << detail->DevicePath;
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
    EXPECT_FALSE(SetupDiDestroyDeviceInfoList(set));
    EXPECT_EQ(SetupDiGetClassDevsA(&stackselect::kStackSwitchClass, nullptr, nullptr, DIGCF_ALLCLASSES),
              INVALID_HANDLE_VALUE);
    RemoveDevice(number, true);
}

TEST(AccessLibraryExports, EveryExportIsFoundByNameAndByOrdinal) {
    const struct {
        const char* library;
        std::vector<const char*> names;  // by ordinal from 1
    } libraries[] = {
        {"zeqxpli.dll",
         {"XPLI_REGISTER", "XPLI_RELEASE", "XPLI_PUT_MESSAGE", "XPLI_GET_MESSAGE", "XPLI_WAIT_FOR_SIGNAL",
          "XPLI_GET_MANUFACTURER", "XPLI_GET_VERSION", "XPLI_GET_SERIAL_NUMBER", "XPLI_GET_PROFILE",
          "XPLI_PNP_ADD_IF_GUID", "XPLI_PNP_REMOVE_IF_GUID", "XPLI_PNP_ID_TO_GUID", "XPLI_SET_SERVICE",
          "XPLI_SERVICE_HANDLER", "XPLI_REGISTER2"}},
        {"stackselect", {"GetActiveStack", "InitStackSwitch", "IsMsStackActive", "SetActiveStack"}},
    };
    for (const auto& l : libraries) {
        HMODULE module = LoadLibraryA(l.library);
        ASSERT_NE(module, nullptr) << l.library;
        for (size_t i = 0; i < l.names.size(); ++i) {
            const FARPROC byName = GetProcAddress(module, l.names[i]);
            EXPECT_NE(byName, nullptr) << l.names[i];
            EXPECT_EQ(GetProcAddress(module, MAKEINTRESOURCEA(i + 1)), byName) << l.names[i];
        }
        FreeLibrary(module);
    }
}

}  // namespace
}  // namespace zeq::xpli::test
