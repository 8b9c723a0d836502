// zeqxpli against the stack device of a running system host (with the stand-in stack behind it,
// which confirms every request): the program finds the device, registers, exchanges messages,
// waits, asks the four queries and releases.
#include <thread>

#include "lib/access/tests/xpli_recorder.h"
#include "os/tests/stack_host_client.h"
#include "platform/base/byteorder.h"
#include "platform/base/handle_table.h"

namespace zeq::xpli::test {
namespace {

class XpliStackDeviceTest : public HostSuite {
protected:
    // The stack driver is the one the registry names for a root device: installed on a first
    // run of the host, started by the next.
    static void SetUpTestSuite() {
        HostSuite::SetUpTestSuite();
        s_installed = os::test::InstallStackRootDevice(STACK_DRIVER);
        s_host->Stop();
        delete s_host;
        s_host = new syshost::test::HostProcess(s_root);
    }
    void SetUp() override {
        ASSERT_TRUE(s_installed);
        HostSuite::SetUp();
        m_registration = XPLI_PNP_ADD_IF_GUID(&StackClass(), Recorder::Callback, &m_recorder);
        ASSERT_NE(m_registration, nullptr);
        m_device = m_recorder.Arrived();
        ASSERT_NE(m_device, nullptr) << "the stack device did not arrive";
    }
    void TearDown() override { XPLI_PNP_REMOVE_IF_GUID(m_registration); }

    // A request of 26 bytes to controller 1 (a CONNECT_REQ without its structures).
    static std::vector<uint8_t> Request(uint8_t command) {
        std::vector<uint8_t> m(26, 0);
        WriteLe16(&m[0], 26);
        m[4] = command;
        m[5] = 0x80;
        WriteLe16(&m[6], 0x0101);
        m[8] = 1;
        return m;
    }

    static inline bool s_installed = false;
    Recorder m_recorder;
    XpliRegistration* m_registration = nullptr;
    XpliDevice* m_device = nullptr;
};

TEST_F(XpliStackDeviceTest, BothRegistrationsExchangeMessagesWithTheStack) {
    const struct {
        bool withRegistration;
        DWORD messageBufferSize, maxLogicalConnection, maxBDataBlocks, maxBDataLen;
    } cases[] = {{true, 32768, 1, 2, 128},    // as the stack service registers
                 {true, 0xFFFF, 8, 32, 2048},  // as the PAN application registers
                 {false, 1024, 2, 7, 2048}};   // without a registration
    for (const auto& c : cases) {
        DWORD applId = 0;
        XpliApplication* application = nullptr;
        const DWORD info = c.withRegistration
                               ? XPLI_REGISTER2(m_device, m_registration, c.messageBufferSize, c.maxLogicalConnection,
                                                c.maxBDataBlocks, c.maxBDataLen, &applId, &application)
                               : XPLI_REGISTER(m_device, c.messageBufferSize, c.maxLogicalConnection,
                                               c.maxBDataBlocks, c.maxBDataLen, &applId, &application);
        ASSERT_EQ(info, 0u) << c.maxBDataBlocks;
        EXPECT_GE(applId, 1u);
        void* message = nullptr;
        EXPECT_EQ(XPLI_GET_MESSAGE(application, &message), 0x1104u);  // nothing yet, and no waiting

        EXPECT_EQ(XPLI_PUT_MESSAGE(application, Request(0x02).data()), 0u);
        EXPECT_EQ(XPLI_WAIT_FOR_SIGNAL(application), 0u);
        ASSERT_EQ(XPLI_GET_MESSAGE(application, &message), 0u);
        const auto* conf = static_cast<const uint8_t*>(message);
        EXPECT_EQ(ReadLe16(conf), 14u);
        EXPECT_EQ(ReadLe16(conf + 2), applId);  // the device set the ApplID
        EXPECT_EQ(conf[4], 0x02);
        EXPECT_EQ(conf[5], 0x81);

        // DATA_B3_REQ data larger than the put buffer travel behind the message.
        std::vector<uint8_t> data(3000, 0x5A);
        const uint32_t handle = RegisterAddress(data.data());
        std::vector<uint8_t> dataB3(22, 0);
        WriteLe16(&dataB3[0], 22);
        dataB3[4] = 0x86;
        dataB3[5] = 0x80;
        WriteLe32(&dataB3[8], 0x10101);
        WriteLe32(&dataB3[12], handle);
        WriteLe16(&dataB3[16], 3000);
        EXPECT_NE(XPLI_PUT_MESSAGE(application, dataB3.data()), 0x1102u);  // reached the device
        ReleaseHandle(handle);
        EXPECT_EQ(XPLI_RELEASE(application), 0u);
    }
}

TEST_F(XpliStackDeviceTest, TheFourQueriesAnswerFromTheController) {
    char manufacturer[64] = {};
    EXPECT_EQ(XPLI_GET_MANUFACTURER(m_device, manufacturer), 0u);
    DWORD version[4] = {};
    EXPECT_EQ(XPLI_GET_VERSION(m_device, &version[0], &version[1], &version[2], &version[3]), 0u);
    EXPECT_EQ(version[0], 2u);  // CAPI 2.0
    char serial[8] = {};
    EXPECT_EQ(XPLI_GET_SERIAL_NUMBER(m_device, serial), 0u);
    EXPECT_STREQ(serial, "0004711");
    uint8_t profile[64] = {};
    EXPECT_EQ(XPLI_GET_PROFILE(m_device, profile, 1), 0u);
    EXPECT_EQ(ReadLe16(profile), 1u);  // one controller
}

TEST_F(XpliStackDeviceTest, ReleaseEndsAWaitThatRuns) {
    XpliApplication* application = nullptr;
    ASSERT_EQ(XPLI_REGISTER2(m_device, m_registration, 1024, 1, 2, 128, nullptr, &application), 0u);
    std::atomic<DWORD> waited{0xFFFF};
    std::thread waiter([&] { waited = XPLI_WAIT_FOR_SIGNAL(application); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(waited.load(), 0xFFFFu);
    EXPECT_EQ(XPLI_RELEASE(application), 0u);
    waiter.join();
    EXPECT_EQ(waited.load(), 0x1101u);  // cancelled by the release
    EXPECT_EQ(XPLI_RELEASE(application), 0x1101u);
    EXPECT_EQ(XPLI_PUT_MESSAGE(application, Request(0x02).data()), 0x1101u);
}

}  // namespace
}  // namespace zeq::xpli::test
