// The vradio program as a system host meets it: over its socket, with the air's time scaled
// down, two adapters find and connect to each other and a flash-less adapter arrives in
// loader mode.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include "platform/base/byteorder.h"
#include "sim/radio/usb_device.h"
#include "platform/usb/usbwire.h"
#include "sim/radio/tests/scratch_folder.h"

namespace zeq::radio {
namespace {

using usb::DecodeWireMessage;
using usb::EncodeWireMessage;
using usb::WireFrameReader;
using usb::WireMessage;
using usb::WireType;

// One adapter's link, as the USB bus of a system host would drive it.
class WireClient {
public:
    explicit WireClient(const std::string& path) {
        m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        for (int i = 0; i < 200 && connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~WireClient() { close(m_fd); }

    void Send(const WireMessage& m) {
        std::vector<uint8_t> frame;
        EncodeWireMessage(m, frame);
        ASSERT_EQ(send(m_fd, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
    }
    std::optional<WireMessage> Receive(int timeoutMs = 5000) {
        for (;;) {
            if (auto body = m_reader.Next()) {
                return DecodeWireMessage(*body);
            }
            pollfd p{m_fd, POLLIN, 0};
            uint8_t buf[4096];
            if (poll(&p, 1, timeoutMs) <= 0) {
                return std::nullopt;
            }
            const ssize_t n = recv(m_fd, buf, sizeof buf, 0);
            if (n <= 0) {
                return std::nullopt;
            }
            m_reader.Feed(std::span<const uint8_t>(buf, static_cast<size_t>(n)));
        }
    }
    WireMessage Attach(const std::string& options) {
        WireMessage m;
        m.type = WireType::kAttach;
        m.data.assign(options.begin(), options.end());
        Send(m);
        auto arrival = Receive();
        EXPECT_TRUE(arrival && arrival->type == WireType::kArrival);
        return arrival ? *arrival : WireMessage{};
    }
    void Control(const SetupPacket& setup, const std::vector<uint8_t>& data = {}) {
        WireMessage m;
        m.type = WireType::kControl;
        m.id = m_nextId++;
        m.setup = setup;
        m.data = data;
        Send(m);
        m_controls.push_back(m.id);
    }
    void Configure(bool acl) {
        Control({0x00, 9, 1, 0, 0});
        PostIn(kEpEvents);
        if (acl) {
            PostIn(kEpAclIn);
        }
    }
    void PostIn(uint8_t endpoint) {
        WireMessage m;
        m.type = WireType::kIn;
        m.id = m_nextId++;
        m.endpoint = endpoint;
        m.maxLength = 1024;
        Send(m);
        m_ins[m.id] = endpoint;
    }
    void Command(uint16_t opcode, std::vector<uint8_t> params) {
        params.insert(params.begin(), {static_cast<uint8_t>(opcode), static_cast<uint8_t>(opcode >> 8),
                                       static_cast<uint8_t>(params.size())});
        Control({0x20, 0, 0, 0, static_cast<uint16_t>(params.size())}, params);
    }
    void Acl(uint16_t handle, const std::vector<uint8_t>& data) {
        WireMessage m;
        m.type = WireType::kOut;
        m.id = m_nextId++;
        m.endpoint = kEpAclOut;
        m.data = {static_cast<uint8_t>(handle), static_cast<uint8_t>(0x20 | handle >> 8), static_cast<uint8_t>(data.size()), 0};
        m.data.insert(m.data.end(), data.begin(), data.end());
        Send(m);
    }
    // The next packet from the given IN endpoint whose first byte is first (an event code),
    // reposting transfers on the way; control completions must come in order of submission.
    std::optional<std::vector<uint8_t>> Await(uint8_t endpoint, int first = -1) {
        while (auto m = Receive()) {
            if (m->type != WireType::kComplete) {
                continue;
            }
            if (!m_controls.empty() && m->id == m_controls.front()) {
                m_controls.erase(m_controls.begin());
                continue;
            }
            const auto it = m_ins.find(m->id);
            if (it == m_ins.end()) {
                continue;
            }
            const uint8_t ep = it->second;
            m_ins.erase(it);
            PostIn(ep);
            if (ep == endpoint && (first < 0 || m->data[0] == first)) {
                EXPECT_TRUE(m_controls.empty()) << "a packet arrived before the control transfer that caused it";
                return m->data;
            }
        }
        return std::nullopt;
    }

private:
    int m_fd = -1;
    uint32_t m_nextId = 1;
    WireFrameReader m_reader;
    std::vector<uint32_t> m_controls;
    std::map<uint32_t, uint8_t> m_ins;
};

class VradioProcess : public ::testing::Test {
protected:
    void SetUp() override {
        m_socket = m_scratch / "vradio.sock";
        m_pid = fork();
        if (m_pid == 0) {
            execl(VRADIO_PATH, "vradio", "--socket", m_socket.c_str(), "--time-scale", "0.01", nullptr);
            _exit(127);
        }
    }
    void TearDown() override {
        kill(m_pid, SIGTERM);
        int status = 0;
        waitpid(m_pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    test::ScratchFolder m_scratch;
    std::string m_socket;
    pid_t m_pid = -1;
};

TEST_F(VradioProcess, TwoAdaptersConnectThroughTheAir) {
    WireClient a(m_socket);
    WireClient b(m_socket);
    const WireMessage arrival = a.Attach("addr=00:00:00:00:0A:01,name=Alpha");
    ASSERT_EQ(arrival.data.size(), 18u);
    EXPECT_EQ(arrival.config[4], 2);  // operational: two interfaces
    b.Attach("addr=00:00:00:00:0B:02,name=Beta");
    a.Configure(true);
    b.Configure(true);

    b.Command(0x0C1A, {0x03});
    ASSERT_TRUE(b.Await(kEpEvents, 0x0E));
    a.Command(0x0401, {0x33, 0x8B, 0x9E, 0x01, 0x00});
    ASSERT_TRUE(a.Await(kEpEvents, 0x0F));
    const auto result = a.Await(kEpEvents, 0x02);
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)[3], 0x02);
    EXPECT_EQ((*result)[4], 0x0B);
    ASSERT_TRUE(a.Await(kEpEvents, 0x01));

    a.Command(0x0405, {0x02, 0x0B, 0, 0, 0, 0, 0x18, 0xCC, 0x01, 0x00, 0x00, 0x00, 0x01});
    ASSERT_TRUE(b.Await(kEpEvents, 0x04));
    b.Command(0x0409, {0x01, 0x0A, 0, 0, 0, 0, 0x01});
    const auto ca = a.Await(kEpEvents, 0x03);
    ASSERT_TRUE(ca);
    ASSERT_EQ((*ca)[2], 0);
    ASSERT_TRUE(b.Await(kEpEvents, 0x03));

    a.Acl(ReadLe16(&(*ca)[3]), {0x01, 0x00, 0x40, 0x00, 0x55});
    const auto data = b.Await(kEpAclIn);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->back(), 0x55);
    ASSERT_TRUE(a.Await(kEpEvents, 0x13));
}

TEST_F(VradioProcess, FlashLessAdapterArrivesInLoaderMode) {
    WireClient c(m_socket);
    const WireMessage arrival = c.Attach("flash=empty");
    ASSERT_GE(arrival.config.size(), 25u);
    EXPECT_EQ(arrival.config[4], 1);
    EXPECT_EQ(arrival.config[9 + 4], 1);
    c.Configure(false);
    c.Command(0xFC00, {0x00});
    const auto status = c.Await(kEpEvents, 0xFF);
    ASSERT_TRUE(status);
    EXPECT_EQ(ReadBe16(&(*status)[2]), 0x0000);
}

}  // namespace
}  // namespace zeq::radio
