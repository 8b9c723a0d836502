// Device interfaces on a session: enumeration and the watch's arrival and removal frames.
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "platform/base/machine.h"
#include "platform/kernel/iomgr.h"
#include "platform/registry/registry.h"
#include "platform/syshost/interface_service.h"
#include "platform/syshost/session.h"
#include "platform/base/tests/machine_folder.h"

namespace zeq::syshost {
namespace {

// {0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}
constexpr GUID kClass = {0x0F1E2D3C, 0x4B5A, 0x6978, {0x87, 0x96, 0xA5, 0xB4, 0xC3, 0xD2, 0xE1, 0xF0}};
// Filled in by BusEntry when the driver starts; the test registers its interface on this device
// and deletes it at the end.
PDEVICE_OBJECT g_pdo = nullptr;

NTSTATUS BusEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    return IoCreateDevice(driver, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &g_pdo);
}

// Copies the bytes instead of casting the pointer, as text inside a frame need not be aligned for
// char16_t. The length must be even: 8 bytes give 4 characters.
std::u16string WideOf(std::span<const uint8_t> bytes) {
    std::u16string text(bytes.size() / 2, u'\0');
    std::memcpy(text.data(), bytes.data(), bytes.size());
    return text;
}

// The client's end of a socket pair whose other end a real Session serves on a thread of its own,
// so requests and events cross a socket within one process.
class SessionPeer {
public:
    explicit SessionPeer(reg::Registry& registry) {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        m_fd = fds[0];
        m_session = std::make_unique<Session>(fds[1], RequestorRecord{getpid(), getuid(), getgid(), "C:\\t.exe"},
                                              registry);
        m_thread = std::thread([this] { m_session->Serve(); });
    }
    // Closing our end comes first: it is what lets Serve return, and a join before it would wait
    // forever. The session is destroyed only after its thread has ended.
    ~SessionPeer() {
        close(m_fd);
        m_thread.join();
    }
    // Returns whichever frame comes next, without matching it to the request. An event still
    // unread would be taken for the reply, so the test reads each expected event before it asks
    // again.
    std::vector<uint8_t> Ask(Op op, uint32_t arg0) {
        std::vector<uint8_t> guid;
        AppendGuid(guid, kClass);
        EXPECT_TRUE(WriteFrame(m_fd, EncodeRequest(Request{op, 1, 0, arg0, 0, guid})));
        return Next();
    }
    std::vector<uint8_t> Next() {
        std::vector<uint8_t> frame;
        EXPECT_TRUE(ReadFrame(m_fd, ReplyLength, frame));
        return frame;
    }

private:
    int m_fd = -1;
    std::unique_ptr<Session> m_session;
    std::thread m_thread;
};

TEST(SyshostInterfaces, EnumerationAndWatchesFollowTheInterfacesState) {
    const auto root = std::filesystem::temp_directory_path() / ("syshost-if-" + std::to_string(getpid()));
    SetMachineRoot(root);
    ASSERT_TRUE(reg::EnsureMachine());
    reg::Registry registry(root);
    PDRIVER_OBJECT bus;
    ASSERT_EQ(StartDriver(BusEntry, u"ifbus", u"", &bus), STATUS_SUCCESS);
    ASSERT_EQ(SetDeviceInstancePath(g_pdo, u"ROOT\\ZEQTEST\\0000"), STATUS_SUCCESS);
    UNICODE_STRING link{};
    ASSERT_EQ(IoRegisterDeviceInterface(g_pdo, &kClass, nullptr, &link), STATUS_SUCCESS);
    // Length counts bytes, hence the halving to characters.
    const std::u16string userPath = UserModeInterfacePath(std::u16string(link.Buffer, link.Length / 2));
    {
        SessionPeer peer(registry);
        auto reply = DecodeReply(peer.Ask(Op::EnumInterfaces, 0));
        ASSERT_TRUE(reply);
        EXPECT_TRUE(reply->payload.empty());  // registered, not enabled

        // The interface is still disabled, so there is nothing existing to report and the next
        // frame after the reply is the arrival caused by enabling it.
        reply = DecodeReply(peer.Ask(Op::WatchInterfaces, kWatchIncludeExisting));
        ASSERT_TRUE(reply);
        ASSERT_EQ(reply->status, 0u);
        const uint32_t watch = reply->information;
        ASSERT_EQ(IoSetDeviceInterfaceState(&link, TRUE), STATUS_SUCCESS);
        std::vector<uint8_t> frame = peer.Next();
        auto event = DecodeReply(frame);
        ASSERT_TRUE(event);
        EXPECT_EQ(event->op, Op::InterfaceArrival);
        EXPECT_EQ(event->information, watch);
        // The path follows the class GUID in an event's payload.
        EXPECT_EQ(WideOf(event->payload.subspan(kGuidSize)), userPath);

        frame = peer.Ask(Op::EnumInterfaces, 0);
        reply = DecodeReply(frame);
        ASSERT_TRUE(reply);
        ASSERT_GE(reply->payload.size(), 2u);
        // The path starts after two bytes here; comparing all the rest with one path also shows
        // that nothing else is listed.
        EXPECT_EQ(WideOf(reply->payload.subspan(2)), userPath);

        ASSERT_EQ(IoSetDeviceInterfaceState(&link, FALSE), STATUS_SUCCESS);
        frame = peer.Next();
        event = DecodeReply(frame);
        ASSERT_TRUE(event);
        EXPECT_EQ(event->op, Op::InterfaceRemoval);
    }  // the session ends with its watch
    RtlFreeUnicodeString(&link);
    IoDeleteDevice(g_pdo);
    zeq::test::RemoveMachineFolder(root);
}

}  // namespace
}  // namespace zeq::syshost
