// Device watches of the interface service: a removal's query goes out as a frame and waits for
// the process's answer (a veto stops the removal; no answer within the bound is consent), and
// the removal follows as remove-pending and remove-complete.
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/base/byteorder.h"
#include "platform/base/clock.h"
#include "platform/kernel/iomgr.h"
#include "platform/kernel/pnpmgr.h"
#include "platform/syshost/interface_service.h"

namespace zeq::syshost {
namespace device_watch_test {

// {6C1A0D52-9E77-4C3B-8F10-2B4A6D8E9F01}
constexpr GUID kClass = {0x6C1A0D52, 0x9E77, 0x4C3B, {0x8F, 0x10, 0x2B, 0x4A, 0x6D, 0x8E, 0x9F, 0x01}};

struct Function {
    PDEVICE_OBJECT lower;
};

// A function driver on a root device: opens succeed, PnP requests go down, REMOVE deletes it.
NTSTATUS Dispatch(PDEVICE_OBJECT device, PIRP irp) {
    auto* function = static_cast<Function*>(device->DeviceExtension);
    if (IoGetCurrentIrpStackLocation(irp)->MajorFunction != IRP_MJ_PNP) {
        irp->IoStatus.Status = STATUS_SUCCESS;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_SUCCESS;
    }
    const bool remove = IoGetCurrentIrpStackLocation(irp)->MinorFunction == IRP_MN_REMOVE_DEVICE;
    IoSkipCurrentIrpStackLocation(irp);
    const NTSTATUS status = IoCallDriver(function->lower, irp);
    if (remove) {
        IoDetachDevice(function->lower);
        IoDeleteDevice(device);
    }
    return status;
}

NTSTATUS Entry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    for (UCHAR major : {IRP_MJ_CREATE, IRP_MJ_CLEANUP, IRP_MJ_CLOSE, IRP_MJ_PNP}) {
        driver->MajorFunction[major] = Dispatch;
    }
    return STATUS_SUCCESS;
}

class DeviceWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        static PDRIVER_OBJECT driver = nullptr;
        if (driver == nullptr) {
            ASSERT_EQ(StartDriver(Entry, u"watchfn", u"", &driver), STATUS_SUCCESS);
        }
        m_pdo = CreateRootDevice(PnpNewCapabilities());
        PDEVICE_OBJECT fdo = nullptr;
        ASSERT_EQ(IoCreateDevice(driver, sizeof(Function), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &fdo),
                  STATUS_SUCCESS);
        static_cast<Function*>(fdo->DeviceExtension)->lower = IoAttachDeviceToDeviceStack(fdo, m_pdo);
        fdo->Flags &= ~DO_DEVICE_INITIALIZING;
        ASSERT_EQ(SetDeviceInstancePath(m_pdo, u"ROOT\\WATCHTEST\\" + std::u16string(1, u'0' + s_count++)),
                  STATUS_SUCCESS);
        UNICODE_STRING link{};
        ASSERT_EQ(IoRegisterDeviceInterface(m_pdo, &kClass, nullptr, &link), STATUS_SUCCESS);
        ASSERT_EQ(IoSetDeviceInterfaceState(&link, TRUE), STATUS_SUCCESS);
        ASSERT_EQ(OpenFile(std::u16string(link.Buffer, link.Length / 2), 0, UserMode, &m_file), STATUS_SUCCESS);
        RtlFreeUnicodeString(&link);
        const std::vector<uint8_t> reply = m_service.WatchDevice(Request{Op::WatchDevice, 1, 1, 0, 0, {}}, m_file);
        m_watch = DecodeReply(reply)->information;
        ASSERT_NE(m_watch, 0u);
    }
    void TearDown() override {
        m_service.Handle(Request{Op::Unwatch, 2, m_watch, 0, 0, {}});
        CloseFile(m_file);
    }

    // The next frame the service sent: its event and payload word.
    std::pair<uint32_t, uint32_t> NextEvent() {
        std::unique_lock lk(m_lock);
        m_sent.wait(lk, [&] { return !m_frames.empty(); });
        const std::vector<uint8_t> frame = std::move(m_frames.front());
        m_frames.pop_front();
        const std::optional<Reply> event = DecodeReply(frame);
        EXPECT_EQ(event->op, Op::TargetChange);
        EXPECT_EQ(event->information, m_watch);
        return {event->status, event->payload.size() >= 4 ? ReadLe32(event->payload.data()) : 0};
    }
    size_t Pending() {
        std::lock_guard lk(m_lock);
        return m_frames.size();
    }
    std::future<NTSTATUS> Remove() {
        return std::async(std::launch::async, [this] {
            const NTSTATUS status = PnpRemoveDevice(m_pdo);
            if (NT_SUCCESS(status)) {
                DeleteRootDevice(m_pdo);
            }
            return status;
        });
    }
    void Answer(uint32_t query, uint32_t allow) { m_service.Handle(Request{Op::AnswerQuery, 3, m_watch, query, allow, {}}); }

    static inline int s_count = 0;
    std::mutex m_lock;
    std::condition_variable m_sent;
    std::deque<std::vector<uint8_t>> m_frames;
    InterfaceService m_service{[this](std::vector<uint8_t> frame) {
        std::lock_guard lk(m_lock);
        m_frames.push_back(std::move(frame));
        m_sent.notify_all();
    }};
    PDEVICE_OBJECT m_pdo = nullptr;
    PFILE_OBJECT m_file = nullptr;
    uint32_t m_watch = 0;
};

TEST_F(DeviceWatchTest, AVetoStopsTheRemovalAndConsentLetsItGoOn) {
    std::future<NTSTATUS> removal = Remove();
    auto [event, query] = NextEvent();
    EXPECT_EQ(event, kTargetQueryRemove);
    Answer(query + 1, 1);  // not the query asked: changes nothing
    Answer(query, 0);
    EXPECT_FALSE(NT_SUCCESS(removal.get()));
    EXPECT_EQ(Pending(), 0u);  // the vetoing watch hears no cancel

    removal = Remove();
    std::tie(event, query) = NextEvent();
    EXPECT_EQ(event, kTargetQueryRemove);
    Answer(query, 1);
    EXPECT_EQ(removal.get(), STATUS_SUCCESS);
    EXPECT_EQ(NextEvent().first, kTargetRemovePending);
    EXPECT_EQ(NextEvent().first, kTargetRemoveComplete);
}

// The bound runs on the system clock: virtual here, installed before the fixture's set-up.
class DeviceWatchBoundTest : public DeviceWatchTest {
protected:
    // Until the query's wait has started: its timer is due at the bound from now.
    void WaitForTheQuerysTimer() {
        const ClockTime due = m_clock->Now() + MsToClock(kQueryRemoveBoundMs);
        for (int i = 0; i < 5000 && m_clock->NextDue() != due; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(m_clock->NextDue(), due);
    }
    ScopedVirtualClock m_clock;
};

TEST_F(DeviceWatchBoundTest, AQueryNobodyAnswersEndsAsConsentAfterTheBound) {
    std::future<NTSTATUS> removal = Remove();
    EXPECT_EQ(NextEvent().first, kTargetQueryRemove);
    WaitForTheQuerysTimer();
    m_clock->AdvanceMs(kQueryRemoveBoundMs - 1);
    EXPECT_EQ(removal.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    m_clock->AdvanceMs(1);
    EXPECT_EQ(removal.get(), STATUS_SUCCESS);
    EXPECT_EQ(NextEvent().first, kTargetRemovePending);
    EXPECT_EQ(NextEvent().first, kTargetRemoveComplete);
}

}  // namespace device_watch_test
}  // namespace zeq::syshost
