// Applications on a device of a running system host: registration, messages both ways with the
// DATA_B3 conversion, waiting, the queries, release, the error tables and bad handles.
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "lib/access/tests/xpli_recorder.h"
#include "lib/access/xpli_pool.h"
#include "platform/base/byteorder.h"
#include "platform/base/handle_table.h"
#include "platform/base/tests/piped_process.h"
#include "platform/win32/dll.h"

namespace zeq::xpli::test {
namespace {

// Drives the library's application calls against a test driver in a system host that runs as
// another process. XpliApplicationTest adds a device and takes its pointer from the arrival
// callback; the tests register applications on it, put raw little-endian messages and read what
// the driver sends back. A DATA_B3 request carries a 32-bit handle in place of a pointer, and the
// indication coming back carries a handle into the application's pool, which lasts until a
// response or the release gives it up. FailNext makes the driver fail a chosen request, and one
// test starts the program a second time to try the detach at exit.
constexpr DWORD kMaxBDataLen = 128;

// The vector holds at least the 8 header bytes even when the length field says less: Message(0x05,
// 0x80, 7) claims 7 but still writes byte 7 in bounds. Bytes that are not written here stay zero.
std::vector<uint8_t> Message(uint8_t command, uint8_t subcommand, uint16_t length) {
    std::vector<uint8_t> m(std::max<uint16_t>(length, 8), 0);
    WriteLe16(&m[0], length);
    m[4] = command;
    m[5] = subcommand;
    WriteLe16(&m[6], 0x1234);  // message number
    return m;
}

// A DATA_B3 message of 22 bytes: NCCI, Data, DataLength, DataHandle.
std::vector<uint8_t> DataB3(uint8_t subcommand, uint32_t ncci, uint32_t data, uint16_t length, uint16_t handle) {
    // 8 header bytes, NCCI 4, data 4, length 2 and handle 2 make 20; the last two bytes stay zero.
    // The message number is the same in all of them, so the data handle has to tell messages
    // apart.
    std::vector<uint8_t> m = Message(0x86, subcommand, 22);
    WriteLe32(&m[8], ncci);
    WriteLe32(&m[12], data);
    WriteLe16(&m[16], length);
    WriteLe16(&m[18], handle);
    return m;
}

// The DATA_B3 response (0x86) names one buffer by its data handle at offset 12, which makes 14
// bytes. For other commands the message ends after the NCCI and the handle argument is ignored.
std::vector<uint8_t> Response(uint8_t command, uint32_t ncci, uint16_t handle) {
    std::vector<uint8_t> m = Message(command, 0x83, command == 0x86 ? 14 : 12);
    WriteLe32(&m[8], ncci);
    if (command == 0x86) {
        WriteLe16(&m[12], handle);
    }
    return m;
}

// The receive buffers a registration makes in advance: as many as it may hold at a time, as far
// as they fit in the bound; the others are made as data arrive.
TEST(XpliDataPoolTest, BuffersMadeInAdvanceAreBounded) {
    struct Case {
        uint32_t connections, blocks, length;
        size_t made;
    };
    // The first case needs 256 * 2048 bytes, 512 KiB, and stays below the bound. The second wants
    // 256 * 256 buffers of 128 bytes; 2 MiB / 128 leaves 16384 of them.
    const Case cases[] = {{8, 32, 2048, 256},      // the PAN application's: every one of them
                          {256, 256, 128, 16384},  // 8 MiB asked for: 2 MiB made
                          {0, 7, 2048, 0}};        // none for no connection
    for (const Case& c : cases) {
        SCOPED_TRACE(c.connections * c.blocks);
        XpliDataPool pool;
        ASSERT_TRUE(pool.Setup(c.connections, c.blocks, c.length));
        EXPECT_EQ(pool.FreeCount(), c.made);
        const uint8_t data[4] = {1, 2, 3, 4};
        EXPECT_NE(pool.Place(data, 0x10101, 1), 0u) << "one more is made when needed";
    }
}

// Gives a test one device and one registration for its class. The device pointer comes from the
// recorder's arrival event, not from a return value, so no application can be registered before
// that callback has run.
class XpliApplicationTest : public HostFixture {
protected:
    void SetUp() override {
        HostFixture::SetUp();
        m_number = AddDevice(kClassStackDevice);
        m_registration = XPLI_PNP_ADD_IF_GUID(&StackClass(), Recorder::Callback, &m_recorder);
        ASSERT_NE(m_registration, nullptr);
        m_device = m_recorder.Arrived();
        ASSERT_NE(m_device, nullptr);
    }
    void TearDown() override {
        // The registration ends first, so the removal after it is not reported to m_recorder. The
        // base comes last because RemoveDevice needs the control device that it closes. A device
        // removed as gone asks nobody, so no callback can veto it.
        XPLI_PNP_REMOVE_IF_GUID(m_registration);
        RemoveDevice(m_number, true);
        HostFixture::TearDown();
    }
    XpliApplication* Register(DWORD maxBDataLen = kMaxBDataLen) {
        DWORD applId = 0;
        XpliApplication* application = nullptr;
        EXPECT_EQ(XPLI_REGISTER2(m_device, m_registration, 1024, 1, 2, maxBDataLen, &applId, &application), 0u);
        EXPECT_NE(applId, 0u);
        return application;
    }
    // Puts the message and gets what the device answers.
    uint8_t* RoundTrip(XpliApplication* application, const std::vector<uint8_t>& message, DWORD expect = 0) {
        // The put has to succeed; expect is the result of the get alone. The get takes the next
        // message without matching it to the put, so nothing else may be waiting at this point.
        EXPECT_EQ(XPLI_PUT_MESSAGE(application, message.data()), 0u);
        void* answer = nullptr;
        EXPECT_EQ(XPLI_GET_MESSAGE(application, &answer), expect);
        return static_cast<uint8_t*>(answer);
    }

    // Its address is the callback's context, so it has to outlive m_registration, which TearDown
    // ends before the members are destroyed.
    Recorder m_recorder;
    uint32_t m_number = 0;
    XpliRegistration* m_registration = nullptr;
    XpliDevice* m_device = nullptr;
};

TEST_F(XpliApplicationTest, RegisteredApplicationPutsAndGetsMessagesAndReleases) {
    XpliApplication* application = Register();
    // Starts as a non-null value, so the null check below proves that the failing get cleared it.
    void* message = reinterpret_cast<void*>(1);
    EXPECT_EQ(XPLI_GET_MESSAGE(application, &message), 0x1104u);  // nothing waits: no-wait reads
    EXPECT_EQ(message, nullptr);

    // The driver sends this message back unchanged, subcommand included, while a DATA_B3 request
    // returns as an indication with 0x82.
    const std::vector<uint8_t> listen = Message(0x05, 0x80, 26);
    const uint8_t* answer = RoundTrip(application, listen);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(std::memcmp(answer, listen.data(), listen.size()), 0);

    // A message waiting ends a wait at once.
    EXPECT_EQ(XPLI_PUT_MESSAGE(application, listen.data()), 0u);
    EXPECT_EQ(XPLI_WAIT_FOR_SIGNAL(application), 0u);

    EXPECT_EQ(XPLI_RELEASE(application), 0u);
    EXPECT_EQ(XPLI_RELEASE(application), 0x1101u);  // gone
    EXPECT_EQ(XPLI_PUT_MESSAGE(application, listen.data()), 0x1101u);
    EXPECT_EQ(XPLI_REGISTER(m_device, 1024, 1, 2, kMaxBDataLen, nullptr, &application), 0u);  // without a registration
    EXPECT_EQ(XPLI_RELEASE(application), 0u);
}

TEST_F(XpliApplicationTest, TheFourQueriesAskTheDevice) {
    char manufacturer[64] = {};
    EXPECT_EQ(XPLI_GET_MANUFACTURER(m_device, manufacturer), 0u);
    EXPECT_STREQ(manufacturer, kManufacturer);
    DWORD version[4] = {};
    EXPECT_EQ(XPLI_GET_VERSION(m_device, &version[0], &version[1], &version[2], &version[3]), 0u);
    EXPECT_EQ(std::vector<DWORD>(version, version + 4), (std::vector<DWORD>{2, 0, 3, 7}));
    char serial[8] = {};
    EXPECT_EQ(XPLI_GET_SERIAL_NUMBER(m_device, serial), 0u);
    EXPECT_STREQ(serial, kSerialNumber);
    uint8_t profile[64] = {};
    EXPECT_EQ(XPLI_GET_PROFILE(m_device, profile, 3), 0u);
    EXPECT_EQ(ReadLe16(profile), 3);  // the controller asked for reached the device
    EXPECT_EQ(profile[50], 0x66);
}

TEST_F(XpliApplicationTest, DataB3DataTravelAsHandlesBothWaysAndComeBackToThePool) {
    XpliApplication* application = Register();
    // 3000 bytes with a maxBDataLen of 128: the put buffer grows to 3022, the pool buffer to 3000;
    // 10000 bytes: the 8192-byte read buffer grows too.
    for (const uint16_t size : {uint16_t{100}, uint16_t{3000}, uint16_t{10000}}) {
        std::vector<uint8_t> data(size);
        for (size_t i = 0; i < data.size(); ++i) {
            // The size goes into the pattern so that bytes left over in a reused buffer show: the
            // first byte is 100 for 100, 184 for 3000 and 16 for 10000.
            data[i] = static_cast<uint8_t>(i * 7 + size);
        }
        // The message has 32 bits for the data, too few for a 64-bit address, so it carries a
        // handle that stands for the address.
        const uint32_t handle = RegisterAddress(data.data());
        const uint8_t* ind = RoundTrip(application, DataB3(0x80, 0x10101, handle, size, 0x33));
        ReleaseHandle(handle);
        ASSERT_NE(ind, nullptr) << size;
        EXPECT_EQ(ind[5], 0x82);
        EXPECT_EQ(ReadLe16(ind + 16), size);
        // This has to be a new handle: the sender's ended above, so ResolveHandle would give null
        // if its number had come back.
        const uint32_t received = ReadLe32(ind + 12);
        const auto* copy = static_cast<const uint8_t*>(ResolveHandle(received));
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(std::memcmp(copy, data.data(), size), 0) << size;
        // The response gives the buffer back: its handle ends.
        EXPECT_EQ(XPLI_PUT_MESSAGE(application, Response(0x86, 0x10101, 0x33).data()), 0u);
        EXPECT_EQ(ResolveHandle(received), nullptr);
    }
    // DISCONNECT_B3_RESP gives back every buffer of its NCCI, and only those.
    uint8_t byte = 1;
    const uint32_t handle = RegisterAddress(&byte);
    // Two buffers belong to NCCI 0x20101 and one to 0x30101, all unanswered, so the disconnect
    // response has something to free and something to leave.
    const uint32_t first = ReadLe32(RoundTrip(application, DataB3(0x80, 0x20101, handle, 1, 1)) + 12);
    const uint32_t second = ReadLe32(RoundTrip(application, DataB3(0x80, 0x20101, handle, 1, 2)) + 12);
    const uint32_t other = ReadLe32(RoundTrip(application, DataB3(0x80, 0x30101, handle, 1, 3)) + 12);
    ReleaseHandle(handle);
    EXPECT_EQ(XPLI_PUT_MESSAGE(application, Response(0x84, 0x20101, 0).data()), 0u);
    EXPECT_EQ(ResolveHandle(first), nullptr);
    EXPECT_EQ(ResolveHandle(second), nullptr);
    EXPECT_NE(ResolveHandle(other), nullptr);
    EXPECT_EQ(XPLI_RELEASE(application), 0u);
    EXPECT_EQ(ResolveHandle(other), nullptr);  // the release frees the pool
}

// A program puts from two threads at once (its sends and its answers to indications): each
// message reaches the device whole and once.
TEST_F(XpliApplicationTest, PutsFromTwoThreadsEachReachTheDeviceWhole) {
    XpliApplication* application = Register();
    constexpr uint16_t kPuts = 300;
    std::vector<uint8_t> data(kMaxBDataLen);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(i);
    }
    const uint32_t handle = RegisterAddress(data.data());
    std::thread sends([&] {
        for (uint16_t i = 0; i < kPuts; ++i) {
            // The data handle carries i and so marks the message, which is how the reading loop
            // counts it. The temporary vector lives until the full expression ends, so its pointer
            // holds for the whole call.
            EXPECT_EQ(XPLI_PUT_MESSAGE(application, DataB3(0x80, 0x10101, handle, kMaxBDataLen, i).data()), 0u);
        }
    });
    std::thread others([&] {
        for (uint16_t i = 0; i < kPuts; ++i) {
            std::vector<uint8_t> listen = Message(0x05, 0x80, 26);
            WriteLe16(&listen[6], i);
            EXPECT_EQ(XPLI_PUT_MESSAGE(application, listen.data()), 0u);
        }
    });
    // Nothing is read before both threads are done, so the device has to hold all 600 messages.
    // The data's handle can end before the reading too, as the puts have already taken the bytes.
    sends.join();
    others.join();
    ReleaseHandle(handle);

    std::vector<int> dataSeen(kPuts);
    std::vector<int> listensSeen(kPuts);
    for (int n = 0; n < 2 * kPuts; ++n) {
        void* answer = nullptr;
        ASSERT_EQ(XPLI_GET_MESSAGE(application, &answer), 0u) << "message " << n;
        const auto* message = static_cast<const uint8_t*>(answer);
        if (message[4] == 0x05) {
            // at() throws for a number of 300 or more, so a garbled message fails the test instead
            // of counting outside the vector.
            ++listensSeen.at(ReadLe16(message + 6));
            continue;
        }
        ASSERT_EQ(message[4], 0x86);
        const uint16_t number = ReadLe16(message + 18);
        ++dataSeen.at(number);
        const auto* copy = static_cast<const uint8_t*>(ResolveHandle(ReadLe32(message + 12)));
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(std::memcmp(copy, data.data(), data.size()), 0) << number;
        EXPECT_EQ(XPLI_PUT_MESSAGE(application, Response(0x86, 0x10101, number).data()), 0u);
    }
    EXPECT_EQ(dataSeen, std::vector<int>(kPuts, 1));
    EXPECT_EQ(listensSeen, std::vector<int>(kPuts, 1));
    EXPECT_EQ(XPLI_RELEASE(application), 0u);
}

TEST_F(XpliApplicationTest, MalformedMessagesAreRefused) {
    XpliApplication* application = Register();
    uint8_t byte = 0;
    const uint32_t data = RegisterAddress(&byte);
    std::vector<uint8_t> shortDataB3 = DataB3(0x80, 1, data, 1, 1);
    // The vector keeps its 22 bytes and a valid data handle; the length field alone is wrong, one
    // below what the conversion needs.
    WriteLe16(shortDataB3.data(), 21);
    const struct {
        const char* what;
        std::vector<uint8_t> message;
    } cases[] = {
        {"shorter than 8", Message(0x05, 0x80, 7)},
        {"DATA_B3_REQ shorter than 22", shortDataB3},
        {"DATA_B3_REQ with a data handle nobody made", DataB3(0x80, 1, 0xFFFFF, 4, 1)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(XPLI_PUT_MESSAGE(application, c.message.data()), 0x1102u) << c.what;
    }
    ReleaseHandle(data);
    // A DATA_B3_IND whose data would lie beyond what the device gave.
    EXPECT_EQ(RoundTrip(application, DataB3(0x82, 1, 0, 500, 1), 0x1102), nullptr);
    EXPECT_EQ(XPLI_RELEASE(application), 0u);
}

TEST_F(XpliApplicationTest, DeviceFailuresMapThroughTheTwoTables) {
    // The driver's status becomes the Win32 error noted at the end of the line, then a code from
    // the table for the call. The same error gives different codes: 5 is 0x1009 for a registration
    // and 0x1109 for a message, 87 is 0x1002 and 0x1106.
    const struct {
        uint32_t what;
        uint32_t status;
        DWORD info;
    } cases[] = {
        {kFailRegister, 0xC0000022, 0x1009},  // STATUS_ACCESS_DENIED: 5
        {kFailRegister, 0x80000010, 0x1009},  // STATUS_DEVICE_OFF_LINE: 21
        {kFailRegister, 0xC00000BB, 0x1005},  // STATUS_NOT_SUPPORTED: 50
        {kFailRegister, 0xC00000BF, 0x1007},  // STATUS_NETWORK_BUSY: 54
        {kFailRegister, 0xC00000CE, 0x1001},  // STATUS_TOO_MANY_SESSIONS: 69
        {kFailRegister, 0xC000000D, 0x1002},  // STATUS_INVALID_PARAMETER: 87
        {kFailRegister, 0xC0000023, 0x1004},  // STATUS_BUFFER_TOO_SMALL: 122
        {kFailRegister, 0xC0000080, 0x100A},  // STATUS_SERVER_DISABLED: 1341
        {kFailRegister, 0xC0000081, 0x100B},  // STATUS_SERVER_NOT_DISABLED: 1342
        {kFailRegister, 0xC0000001, 0x1008},  // STATUS_UNSUCCESSFUL: 31
        {kFailWrite, 0xC00000AF, 0x1102},     // STATUS_ILLEGAL_FUNCTION: 1
        {kFailWrite, 0xC0000022, 0x1109},     // 5
        {kFailWrite, 0x80000010, 0x1109},     // 21
        {kFailWrite, 0xC0000008, 0x1101},     // STATUS_INVALID_HANDLE: 6
        {kFailWrite, 0xC0000120, 0x1101},     // STATUS_CANCELLED: 995
        {kFailWrite, 0xC00000C1, 0x1103},     // STATUS_TOO_MANY_COMMANDS: 56
        {kFailWrite, 0xC000000D, 0x1106},     // 87
        {kFailWrite, 0x80000011, 0x1107},     // STATUS_DEVICE_BUSY: 170
        {kFailWrite, 0xC000003C, 0x1105},     // STATUS_DATA_OVERRUN: 1117
        {kFailWrite, 0xC0000080, 0x110A},     // 1341
        {kFailWrite, 0xC0000081, 0x110B},     // 1342
        {kFailRead, 0xC0000001, 0x1108},      // 31
    };
    XpliApplication* application = Register();
    const std::vector<uint8_t> message = Message(0x05, 0x80, 26);
    for (const auto& c : cases) {
        // The failure holds for one request of its kind, so a case has to make exactly one, or the
        // leftover would hit a later case.
        FailNext(c.what, c.status);
        if (c.what == kFailRegister) {
            XpliApplication* refused = nullptr;
            EXPECT_EQ(XPLI_REGISTER2(m_device, m_registration, 1024, 1, 2, kMaxBDataLen, nullptr, &refused), c.info)
                << std::hex << c.status;
            EXPECT_EQ(refused, nullptr);
        } else if (c.what == kFailWrite) {
            EXPECT_EQ(XPLI_PUT_MESSAGE(application, message.data()), c.info) << std::hex << c.status;
        } else {
            void* answer = nullptr;
            // The failed writes queued nothing, so without the injected failure this get would
            // answer 0x1104.
            EXPECT_EQ(XPLI_GET_MESSAGE(application, &answer), c.info) << std::hex << c.status;
        }
    }
    // A write failure that maps to 0x1101 looks like a released application, yet the object stays
    // registered and this release finds it.
    EXPECT_EQ(XPLI_RELEASE(application), 0u);
}

TEST_F(XpliApplicationTest, UnknownAndStaleHandlesAnswer0x1101WithoutBeingTouched) {
    XpliApplication* released = Register();
    ASSERT_EQ(XPLI_RELEASE(released), 0u);
    uint64_t notAnObject[8] = {};
    auto* bogusApplication = reinterpret_cast<XpliApplication*>(notAnObject);
    auto* bogusDevice = reinterpret_cast<XpliDevice*>(notAnObject);
    const std::vector<uint8_t> message = Message(0x05, 0x80, 26);
    void* answer = nullptr;
    // Four pointers that are not live applications: one released, one to zeroed memory, null, and
    // a live object of another kind. The last shows that knowing the address is not enough; the
    // object's type has to match too.
    for (XpliApplication* application : {released, bogusApplication, static_cast<XpliApplication*>(nullptr),
                                         reinterpret_cast<XpliApplication*>(m_device)}) {
        EXPECT_EQ(XPLI_RELEASE(application), 0x1101u);
        EXPECT_EQ(XPLI_PUT_MESSAGE(application, message.data()), 0x1101u);
        EXPECT_EQ(XPLI_GET_MESSAGE(application, &answer), 0x1101u);
        EXPECT_EQ(XPLI_WAIT_FOR_SIGNAL(application), 0x1101u);
    }
    char text[64];
    for (XpliDevice* device : {bogusDevice, reinterpret_cast<XpliDevice*>(m_registration)}) {
        EXPECT_EQ(XPLI_GET_MANUFACTURER(device, text), 0x1101u);
        EXPECT_EQ(XPLI_REGISTER2(device, nullptr, 1024, 1, 2, 128, nullptr, &released), 0x1101u);
    }
    EXPECT_EQ(notAnObject[0], 0u);
}

// The second process of the test below (run only by it). The system's detach of the library at
// the program's exit comes on the exiting thread while the program's other threads still run (a
// signal wait holding its application, say): here it comes as the exit brings it, with such a
// wait pending, which a release then ends.
constexpr char kEndingProgramVariable[] = "ZEQ_XPLI_ENDING_PROGRAM";
// Does its work when the variable is set and is skipped in an ordinary run. It has no fixture: the
// host and the device it waits for are those of the parent test, which waits for this process to
// end.
TEST(XpliEndingProgram, TheExitsDetachLeavesTheObjectsToThreadsStillInACall) {
    if (std::getenv(kEndingProgramVariable) == nullptr) {
        GTEST_SKIP() << "the second process of XpliApplicationTest.TheExitsDetachLeavesTheObjectsToThreadsStillInACall";
    }
    Recorder recorder;
    XpliRegistration* registration = XPLI_PNP_ADD_IF_GUID(&StackClass(), Recorder::Callback, &recorder);
    ASSERT_NE(registration, nullptr);
    XpliDevice* device = recorder.Arrived();
    ASSERT_NE(device, nullptr);
    XpliApplication* application = nullptr;
    ASSERT_EQ(XPLI_REGISTER2(device, registration, 1024, 1, 2, kMaxBDataLen, nullptr, &application), 0u);
    std::atomic<DWORD> waited{0xFFFF};
    std::thread waiter([&] { waited = XPLI_WAIT_FOR_SIGNAL(application); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the wait is pending at the device

    // RTLD_NOLOAD finds the copy already in the process and never loads another, so the detach
    // below meets the objects made above. It still takes a reference, which dlclose drops.
    void* library = dlopen("libzeqxpli.so", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr);
    const auto descriptor = reinterpret_cast<const ZEQ_DLL_DESCRIPTOR* (*)()>(dlsym(library, "zeq_dll_descriptor"));
    ASSERT_NE(descriptor, nullptr);
    // A non-null last argument tells DllMain that the process is ending; null would mean an unload
    // by FreeLibrary.
    descriptor()->dllMain(nullptr, DLL_PROCESS_DETACH, reinterpret_cast<LPVOID>(1));  // the exit's detach
    // This works because the detach left the application alone while the waiter is still inside
    // its call. The release is also what lets the join below return.
    EXPECT_EQ(XPLI_RELEASE(application), 0u);
    waiter.join();
    EXPECT_NE(waited.load(), 0xFFFFu);
    dlclose(library);
}

TEST_F(XpliApplicationTest, TheExitsDetachLeavesTheObjectsToThreadsStillInACall) {
    setenv(kEndingProgramVariable, "1", 1);
    zeq::test::PipedProcess program("/proc/self/exe", {"--gtest_filter=XpliEndingProgram.*"});
    unsetenv(kEndingProgramVariable);
    std::string said;
    while (const std::optional<std::string> line = program.Line()) {
        said += *line + "\n";
    }
    EXPECT_EQ(program.Wait(std::chrono::seconds(60)), 0) << said;
    // The exit code is also 0 when the test is skipped or the filter matches nothing; the count of
    // passed tests tells these apart.
    EXPECT_NE(said.find("[  PASSED  ] 1 test"), std::string::npos) << said;
}

TEST_F(XpliApplicationTest, ReleaseEndsAWaitAndConcurrentReleasesDropOneRegistration) {
    XpliApplication* application = Register();
    std::atomic<DWORD> waited{0xFFFF};
    std::thread waiter([&] { waited = XPLI_WAIT_FOR_SIGNAL(application); });
    // The wait is pending at the device before the release comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(waited.load(), 0xFFFFu);
    std::atomic<int> released{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> releasers;
    for (int i = 0; i < 4; ++i) {
        // All four race for the same pointer. The conditional picks the counter to raise, so
        // released and refused add up to 4.
        releasers.emplace_back([&] { (XPLI_RELEASE(application) == 0 ? released : refused)++; });
    }
    for (std::thread& t : releasers) {
        t.join();
    }
    // The waiter returns because a release makes the device cancel its request; without that the
    // join would hang.
    waiter.join();
    EXPECT_EQ(waited.load(), 0x1101u);  // the device cancelled it: 995
    EXPECT_EQ(released.load(), 1);
    EXPECT_EQ(refused.load(), 3);
}

}  // namespace
}  // namespace zeq::xpli::test
