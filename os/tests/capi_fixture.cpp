// The CAPI core test fixture and the stack's side of the core.
#include "os/tests/capi_fixture.h"

#include <thread>

namespace zeq::os::test {

Bytes Message(ULONG dialect, USHORT applId, UCHAR command, UCHAR subcommand, ULONG address,
              const Bytes& parameters) {
    const ULONG addressWidth = dialect == kCapi20 ? 4 : 2;
    Bytes message(kCapiHeaderSize + addressWidth, 0);
    message.insert(message.end(), parameters.begin(), parameters.end());
    WriteLe16(message.data(), static_cast<USHORT>(message.size()));
    WriteLe16(message.data() + 2, applId);
    message[4] = command;
    message[5] = subcommand;
    WriteLe16(message.data() + 6, 0x4711);
    if (dialect == kCapi20) {
        WriteLe32(message.data() + 8, address);
    } else {
        WriteLe16(message.data() + 8, static_cast<USHORT>(address));
    }
    return message;
}

Bytes DataB3(ULONG dialect, UCHAR base, USHORT applId, ULONG ncci, ULONG dataHandle, USHORT length,
             USHORT handle) {
    const UCHAR subcommand = dialect == kCapi20 ? base | kCapi20SubcommandBit : base;
    if (dialect == kCapi20) {  // data u32, length u16, handle u16, flags u16
        Bytes parameters(10, 0);
        WriteLe32(parameters.data(), dataHandle);
        WriteLe16(parameters.data() + 4, length);
        WriteLe16(parameters.data() + 6, handle);
        return Message(dialect, applId, kCapiDataB3, subcommand, ncci, parameters);
    }
    Bytes parameters(9, 0);  // length u16, data u32, handle u8, flags u16
    WriteLe16(parameters.data(), length);
    WriteLe32(parameters.data() + 2, dataHandle);
    parameters[6] = static_cast<UCHAR>(handle);
    return Message(dialect, applId, kCapiDataB3, subcommand, ncci, parameters);
}

Bytes VersionBlock(const std::vector<std::string>& strings) {
    Bytes block(1, 0);
    for (const std::string& text : strings) {
        block.push_back(static_cast<UCHAR>(text.size() + 1));
        block.insert(block.end(), text.begin(), text.end());
        block.push_back(0);
    }
    block[0] = static_cast<UCHAR>(block.size() - 1);
    return block;
}

void CapiCoreTest::SetUp() {
    DriverTest::SetUp();
    ASSERT_TRUE(CreateBufAdrStores());
    ASSERT_EQ(CCapiManager::Start(ApplIds(), Nccis()), STATUS_SUCCESS);
    m_hardware = new FakeController;
}

void CapiCoreTest::TearDown() {
    RunAdvancing([] { EXPECT_EQ(CCapiManager::Exit(1), 0); });
    FreeBufAdrStores();
    delete m_hardware;
    DriverTest::TearDown();
}

void CapiCoreTest::RunAdvancing(const std::function<void()>& fn) {
    std::atomic<bool> done{false};
    std::thread runner([&] {
        fn();
        done = true;
    });
    for (int step = 0; !done && step < 100000; ++step) {
        m_clock->AdvanceMs(10);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    runner.join();
}

ULONG CapiCoreTest::AddController() {
    ULONG result = 0;
    RunAdvancing([&] { result = AddControllerByControl(Core()); });
    return result;
}

ULONG CapiCoreTest::RemoveController() {
    UCHAR block[kRemoveBlockSize] = {};
    CCapiBuffer buffer(sizeof(block));
    CapiControlRequest request{&buffer,        nullptr,       0,    kControlControllers,
                               kControlRemove, sizeof(block), block};
    LONG answer = 0;
    RunAdvancing([&] { answer = Core()->Control(&request); });
    EXPECT_EQ(answer, kControlHandled);
    return ReadLe32(block + 4);
}

void CapiCoreTest::AddReadyController(const std::vector<std::string>& strings) {
    ASSERT_EQ(AddController(), kAddDone);
    const Bytes block = VersionBlock(strings);
    Controller()->SetVersionBlock(block.data());
}

USHORT CapiCoreTest::Register(ULONG dialect, CapiRegistration registration, USHORT* applId,
                              BOOLEAN allowNotReady) {
    const ULONG unit = dialect == kCapi20 ? 1 : 180;
    const ULONG total = registration.messageBufferSize * unit + registration.maxLogicalConnection *
                                                                    registration.maxBDataBlocks *
                                                                    registration.maxBDataLen;
    auto* buffer = new CCapiBuffer(total, TRUE);
    CapiRegisterRequest request{buffer,       new FakeSink(&m_notified), dialect, registration, 0,
                                allowNotReady};
    const USHORT info = Core()->Register(&request);
    delete request.buffer;
    delete request.sink;
    *applId = request.applId;
    if (info == 0) {
        CapiNotifierRequest bind{dialect, *applId, this, nullptr};
        EXPECT_EQ(Core()->BindNotifier(&bind), 0);
    }
    return info;
}

USHORT CapiCoreTest::Release(ULONG dialect, USHORT applId) {
    CapiReleaseRequest request{nullptr, dialect, applId};
    const USHORT info = Core()->Release(&request);
    delete request.sink;
    return info;
}

USHORT CapiCoreTest::Put(ULONG dialect, USHORT applId, Bytes& message, CBufAdrBuffer* data) {
    CCapiBuffer buffer;
    CapiPutRequest request{&buffer, data, dialect, applId, message.data()};
    const USHORT info = Core()->PutMessage(&request);
    delete request.data;
    return info;
}

USHORT CapiCoreTest::Get(ULONG dialect, USHORT applId, Bytes* message) {
    CapiGetRequest request{dialect, applId, nullptr, nullptr, nullptr};
    const USHORT info = Core()->GetMessage(&request);
    if (info == 0 && message != nullptr) {
        message->assign(request.message, request.message + MsgLength(request.message));
    }
    return info;
}

std::vector<Bytes> CapiCoreTest::DrainRing() {
    std::vector<Bytes> messages;
    UCHAR buffer[2048];
    while (ULONG length = Controller()->ReadMessage(buffer, sizeof(buffer))) {
        messages.emplace_back(buffer, buffer + length);
    }
    return messages;
}

}  // namespace zeq::os::test
