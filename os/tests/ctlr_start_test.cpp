// Controller start: the configuration text from the registry, the download loop, and adding the
// controller object to the CAPI core (and removing it) with a stack thread that serves its
// mailboxes; then the application mailbox fed from the core's ring.
#include <fstream>

#include "os/CApplication.h"
#include "os/CtlrStart.h"
#include "os/UsbController.h"
#include "os/testing.h"
#include "os/tests/capi_fixture.h"
#include "os/tests/fake_transport.h"
#include "os/tests/machine_registry.h"

namespace zeq::os::test {
namespace {

const std::u16string kCtlrPath =
    u"SYSTEM\\CurrentControlSet\\Control\\Class\\{E0CBF06C-CD8B-4647-BB8A-263B43F0F974}\\0000";
const std::u16string kValuesPath = kCtlrPath + u"\\Base-Module\\Values";

size_t CountLogged(ULONG id) {
    size_t count = 0;
    for (const LoggedEvent& event : LoggedEvents()) {
        count += event.id == id ? 1 : 0;
    }
    return count;
}

bool Logged(ULONG id) {
    return CountLogged(id) != 0;
}

// ---- configuration text

class ConfigurationTextTest : public DriverTest {
protected:
    NTSTATUS Build(std::string* text) {
        CtlrConfigurationText built;
        const NTSTATUS status = BuildConfigurationText(kCtlrPath.c_str(), &built);
        if (NT_SUCCESS(status)) {
            text->assign(reinterpret_cast<const char*>(built.data), built.length);
            MemFree(built.data);
        }
        return status;
    }
};

TEST_F(ConfigurationTextTest, ValuesThenEachDigitSubkeyWithItsControllerNumber) {
    SetString(kValuesPath, u"A", u"one");
    SetString(kValuesPath, u"B", u"a longer value that makes the text grow past 32 bytes");
    SetString(kValuesPath + u"\\1", u"D", u"");
    SetString(kValuesPath + u"\\2", u"C", u"three");
    std::string text;
    ASSERT_EQ(Build(&text), STATUS_SUCCESS);
    using namespace std::string_literals;
    EXPECT_EQ(text,
              ":A\0one\0"s
              ":B\0a longer value that makes the text grow past 32 bytes\0"s
              ":CtlrNr\0\\x00\0"s
              ":D\0\0"s
              ":CtlrNr\0\\x01\0"s
              ":C\0three\0"s
              "\0"s);
}

TEST_F(ConfigurationTextTest, NoValuesKeyGivesTheFinalNulAlone) {
    std::string text;
    ASSERT_EQ(Build(&text), STATUS_SUCCESS);
    EXPECT_EQ(text, std::string(1, '\0'));
}

TEST_F(ConfigurationTextTest, NonStringValuesAndSubkeysNotNamedByOneDigitFail) {
    struct Case {
        const char* what;
        std::u16string key;
        bool dword;
        NTSTATUS status;
        bool logged;
    };
    const Case cases[] = {
        {"REG_DWORD value", kValuesPath, true, STATUS_OBJECT_TYPE_MISMATCH, false},
        {"subkey 12", kValuesPath + u"\\12", false, STATUS_DEVICE_CONFIGURATION_ERROR, true},
        {"subkey x", kValuesPath + u"\\x", false, STATUS_DEVICE_CONFIGURATION_ERROR, true},
        {"REG_DWORD in a subkey", kValuesPath + u"\\3", true, STATUS_OBJECT_TYPE_MISMATCH, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.dword ? SetDword(c.key, u"V", 1) : SetString(c.key, u"V", u"v");
        const size_t before = CountLogged(kMsgRegistryValueNotLegible);
        std::string text;
        EXPECT_EQ(Build(&text), c.status);
        EXPECT_EQ(CountLogged(kMsgRegistryValueNotLegible) - before, c.logged ? 1u : 0u);
        for (const std::u16string& path : {c.key, kValuesPath}) {  // start over for the next case
            HANDLE key = CreateMachineKey(path);
            ZwDeleteKey(key);
            ZwClose(key);
        }
    }
}

// ---- download

using CtlrDownloadTest = DriverTest;

// A controller that needs a download: it keeps the chunks and fails where it is told to.
class DownloadController : public CCtlrInterface {
public:
    BOOLEAN NeedsDownload() override { return TRUE; }
    ULONG DownloadChunkSize() override { return 4; }
    NTSTATUS DownloadChunk(const VOID* data, ULONG length) override {
        if (chunks.size() == failChunk) {
            return STATUS_DEVICE_REMOVED;
        }
        chunks.emplace_back(static_cast<const char*>(data), length);
        return STATUS_SUCCESS;
    }
    NTSTATUS DownloadDone() override {
        ++done;
        return doneStatus;
    }
    BOOLEAN UsesCapiCore() override { return FALSE; }

    std::vector<std::string> chunks;
    size_t failChunk = SIZE_MAX;
    int done = 0;
    NTSTATUS doneStatus = STATUS_SUCCESS;
};

TEST_F(CtlrDownloadTest, DownloadHandsTheFileOverInChunksThenEndsIt) {
    std::filesystem::create_directories(m_root / "drive_c");
    std::ofstream(m_root / "drive_c" / "fw.bin") << "0123456789";
    SetString(kCtlrPath + u"\\Base-Module", u"Name", u"C:\\fw.bin");
    DownloadController controller;
    controller.SetName(kCtlrPath.c_str());
    controller.Register(0);

    ASSERT_EQ(CCtlrStart::Start(0, FALSE), STATUS_SUCCESS);
    EXPECT_EQ(controller.chunks, (std::vector<std::string>{"0123", "4567", "89"}));
    EXPECT_EQ(controller.done, 1);
    EXPECT_EQ(CCtlrStart::Start(0, TRUE), STATUS_SUCCESS) << "a restart downloads again";
    EXPECT_EQ(controller.done, 2);

    struct Case {
        const char* what;
        std::u16string name;
        size_t failChunk;
        NTSTATUS doneStatus;
        NTSTATUS status;
        std::vector<ULONG> events;
    };
    const Case cases[] = {
        {"chunk refused",
         u"C:\\fw.bin",
         1,
         STATUS_SUCCESS,
         STATUS_DEVICE_REMOVED,
         {kMsgControllerLoadFailed}},
        {"end refused",
         u"C:\\fw.bin",
         SIZE_MAX,
         STATUS_UNSUCCESSFUL,
         STATUS_UNSUCCESSFUL,
         {kMsgFirmwareActivationFailed}},
        {"no such file",
         u"C:\\none.bin",
         SIZE_MAX,
         STATUS_SUCCESS,
         STATUS_OBJECT_NAME_NOT_FOUND,
         {kMsgFileOpenFailed, kMsgControllerLoadFailed}},
        {"no name",
         u"",
         SIZE_MAX,
         STATUS_SUCCESS,
         STATUS_OBJECT_NAME_NOT_FOUND,
         {kMsgRegistryValueNotLegible, kMsgControllerLoadFailed}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HANDLE key = CreateMachineKey(kCtlrPath + u"\\Base-Module");
        ZwDeleteKey(key);
        ZwClose(key);
        if (!c.name.empty()) {
            SetString(kCtlrPath + u"\\Base-Module", u"Name", c.name);
        }
        controller.chunks.clear();
        controller.failChunk = c.failChunk;
        controller.doneStatus = c.doneStatus;
        const size_t before = LoggedEvents().size();
        EXPECT_EQ(CCtlrStart::Start(0, FALSE), c.status);
        std::vector<ULONG> events;
        for (const LoggedEvent& event : LoggedEvents()) {
            events.push_back(event.id);
        }
        EXPECT_EQ(std::vector<ULONG>(events.begin() + before, events.end()), c.events);
    }
}

TEST_F(CtlrDownloadTest, WithoutTheCoreAControllerThatUsesItNeitherStartsNorStops) {
    std::vector<LONG> configurations;
    CUsbController controller(new FakeTransport(&configurations));
    controller.Register(0);
    EXPECT_EQ(CCtlrStart::Start(0, FALSE), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(CCtlrStart::Stop(0), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(CCtlrStart::Start(1, FALSE), STATUS_UNSUCCESSFUL) << "index 1 is never registered";
}

// ---- add and remove through the core

// The stack thread's pass: serves every mailbox, answering as scripted, noting what it took.
class CtlrStartTest : public CapiCoreTest {
protected:
    void SetUp() override {
        CapiCoreTest::SetUp();
        delete m_hardware;  // the real controller object stands in its place
        m_hardware = nullptr;
        m_controller = new CUsbController(new FakeTransport(&m_configurations));
        ASSERT_EQ(m_controller->Status(), STATUS_SUCCESS);
        ASSERT_EQ(m_controller->SetName(kCtlrPath.c_str()), STATUS_SUCCESS);
        m_controller->Register(0);
        SetStackPass([this] { return Pass(); });
    }
    void TearDown() override {
        if (Controller() != nullptr) {
            RunAdvancing([] { EXPECT_EQ(CCtlrStart::Stop(0), STATUS_SUCCESS); });
        }
        SetStackPass(nullptr);
        delete m_controller;
        CapiCoreTest::TearDown();
    }

    NTSTATUS Start() {
        NTSTATUS status = STATUS_PENDING;
        RunAdvancing([&] { status = CCtlrStart::Start(0, FALSE); });
        return status;
    }
    std::vector<std::string> Seen() {
        std::lock_guard lk(m_lock);
        return m_seen;
    }

    LONG Pass() {
        CCapiController* controller = Controller();
        if (controller == nullptr) {
            return 0;
        }
        while (PULONG view = controller->NextStackRequest()) {
            const ULONG answer = view[0] == kStackInit ? m_initAnswer.load() : 0u;
            Note("stack " + std::to_string(view[0]));
            controller->CompleteStackRequest(answer, view[1]);
        }
        while (PULONG view = controller->NextInterfaceRequest()) {
            Note("interface " + std::to_string(view[0]));
            if (view[0] == kInterfaceAdd) {
                const Bytes block = VersionBlock({"01.02-03"});
                controller->SetVersionBlock(block.data());
            }
            controller->CompleteInterfaceRequest(0, view[2]);
        }
        while (m_serveAppl) {
            PULONG view = controller->NextApplRequest();
            if (view == nullptr) {
                break;
            }
            Note("appl " + std::to_string(view[0]) + " " + std::to_string(view[1]));
            controller->CompleteApplRequest(0, view[5]);
        }
        return 0;
    }
    void Note(std::string what) {
        std::lock_guard lk(m_lock);
        m_seen.push_back(std::move(what));
    }

    std::vector<LONG> m_configurations;
    CUsbController* m_controller = nullptr;
    std::atomic<ULONG> m_initAnswer{0};
    std::atomic<bool> m_serveAppl{true};
    std::mutex m_lock;
    std::vector<std::string> m_seen;
};

TEST_F(CtlrStartTest, StartAddsTheControllerToTheCoreAndStopRemovesIt) {
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    ASSERT_NE(Controller(), nullptr);
    EXPECT_EQ(Controller()->Hardware(), m_controller);
    EXPECT_EQ(Seen(), (std::vector<std::string>{"stack 1", "interface 1"}));
    EXPECT_EQ(m_controller->InterfaceState(), kInterfaceAdded);

    NTSTATUS stopped = STATUS_PENDING;
    RunAdvancing([&] { stopped = CCtlrStart::Stop(0); });
    EXPECT_EQ(stopped, STATUS_SUCCESS);
    EXPECT_EQ(Controller(), nullptr);
    EXPECT_EQ(Seen().back(), "stack 3");
    EXPECT_EQ(m_controller->GetState(), kCtlrStopped);
    RunAdvancing([&] { stopped = CCtlrStart::Stop(0); });
    EXPECT_EQ(stopped, STATUS_UNSUCCESSFUL) << "nothing left to remove";
}

TEST_F(CtlrStartTest, RestartOfTheUsbControllerNeitherDownloadsNorRegisters) {
    NTSTATUS status = STATUS_PENDING;
    RunAdvancing([&] { status = CCtlrStart::Start(0, TRUE); });
    EXPECT_EQ(status, STATUS_SUCCESS);
    EXPECT_EQ(Controller(), nullptr);
    EXPECT_TRUE(Seen().empty());
}

TEST_F(CtlrStartTest, RefusedStackInitFailsTheStartAndLeavesTheControllerRegistered) {
    m_initAnswer = 1;
    EXPECT_EQ(Start(), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(Controller(), nullptr);
    EXPECT_EQ(CtlrInterfaceByIndex(0), m_controller);
    EXPECT_TRUE(Logged(kMsgStackInitFailed));
    EXPECT_EQ(Seen(), (std::vector<std::string>{"stack 1", "stack 3"}))
        << "the parked stack thread still takes the exit";
}

TEST_F(CtlrStartTest, UnreadableConfigurationFailsTheRegistration) {
    SetDword(kValuesPath, u"V", 1);
    EXPECT_EQ(Start(), STATUS_OBJECT_TYPE_MISMATCH);
    EXPECT_TRUE(Logged(kMsgStackConfigurationUnreadable));
    EXPECT_EQ(Controller(), nullptr);
}

TEST_F(CtlrStartTest, ApplicationRegistersThroughTheMailboxAndItsMessagesFollow) {
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    USHORT applId = 0;
    ASSERT_EQ(Register(kCapi20, CapiRegistration{1024, 2, 2, 128}, &applId), 0);
    EXPECT_EQ(Seen().back(), "appl 1 " + std::to_string(applId));

    m_serveAppl = false;  // the test takes the messages as the stack thread would
    Settle();
    Bytes first = Message(kCapi20, applId, 0x02, 0x80, 1, Bytes(20, 0));
    Bytes second = Message(kCapi20, applId, 0x05, 0x80, 1);
    ASSERT_EQ(Put(kCapi20, applId, first), 0);
    ASSERT_EQ(Put(kCapi20, applId, second), 0);
    Settle();

    PULONG view = m_controller->NextApplRequest();
    ASSERT_NE(view, nullptr);
    const std::vector<ULONG> words(view, view + 6);
    EXPECT_EQ(words[0], kApplMessage);
    EXPECT_EQ(words[1], applId);
    CApplication* application = Core()->Applications()->Active(applId);
    EXPECT_EQ(ResolveHandle(words[2]), application->StackRecord());
    EXPECT_EQ(words[3], first.size());
    const auto* bytes = static_cast<const UCHAR*>(ResolveHandle(words[4]));
    EXPECT_EQ(Bytes(bytes, bytes + words[3]), first);
    EXPECT_EQ(m_controller->NextApplRequest(), nullptr) << "no second message while one is out";

    m_controller->CompleteApplRequest(0, words[5]);
    view = m_controller->NextApplRequest();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view[3], second.size());
    m_controller->CompleteApplRequest(0, view[5]);
    m_serveAppl = true;
}

TEST_F(CtlrStartTest, MessageLongerThanTheBufferIsDroppedNotCut) {
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    m_serveAppl = false;
    Settle();
    Bytes huge = Message(kCapi20, 1, 0x02, 0x80, 1, Bytes(2500, 0));
    Bytes small = Message(kCapi20, 1, 0x05, 0x80, 1);
    ASSERT_TRUE(Controller()->QueueMessage(huge.data()));
    ASSERT_TRUE(Controller()->QueueMessage(small.data()));

    PULONG view = m_controller->NextApplRequest();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view[3], small.size()) << "the long one was dropped";
    m_controller->CompleteApplRequest(0, view[5]);
    EXPECT_EQ(m_controller->NextApplRequest(), nullptr);
    m_serveAppl = true;
}

}  // namespace
}  // namespace zeq::os::test
