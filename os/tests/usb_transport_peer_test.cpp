// The USB transport against independent controllers: btvirt (bluez-test-tools) behind the H4
// bridge, and the simulated adapter of vradio's server, on the real USB bus. Commands, events and
// ACL data move through the transport as the stack moves them.
#include <atomic>
#include <chrono>
#include <list>
#include <map>
#include <mutex>
#include <thread>

#include "os/StackLock.h"
#include "os/UsbTransport.h"
#include "os/tests/driver_fixture.h"
#include "os/tests/time_moving.h"
#include "platform/base/byteorder.h"
#include "platform/usb/backends.h"
#include "platform/usb/tests/btvirt.h"
#include "platform/usb/tests/capture_check.h"
#include "platform/usb/tests/peers.h"
#include "platform/usb/usbbus.h"

namespace zeq::os::test {
namespace {


using Packet = std::vector<uint8_t>;
using namespace usb::test;  // the commands of the peers

// What the transports reported, per transport, as the stack's callbacks see it.
struct Inbox {
    std::mutex lock;
    std::map<CTransport*, std::vector<Packet>> events;
    std::map<CTransport*, std::vector<Packet>> acl;
    int failures = 0;
    bool unlocked = false;  // a callback ran without the stack lock
};
Inbox g_inbox;

VOID Completed(TransportRequest* request) {
    std::lock_guard<std::mutex> hold(g_inbox.lock);
    g_inbox.unlocked |= !Bt_IsLocked();
    Packet p(request->data + request->offset, request->data + request->offset + request->actual);
    if (request->type == kHciEvent) {
        g_inbox.events[request->transport].push_back(p);
    } else if (request->type == kAclDataIn) {
        g_inbox.acl[request->transport].push_back(p);
    }
    // In-requests go straight back to the bus, as the stack keeps them queued.
    if (request->type == kHciEvent || request->type == kAclDataIn) {
        request->length = request->capacity;
        request->transport->Submit(request);
    }
}

VOID Failed(ULONG code, TransportRequest*) {
    std::lock_guard<std::mutex> hold(g_inbox.lock);
    g_inbox.failures += code == kTransportFailed ? 1 : 0;
}

class PeerTransportTest : public DriverTest {
protected:
    struct Adapter {
        PDEVICE_OBJECT pdo = nullptr;
        CUsbHciTransport* transport = nullptr;
        std::vector<TransportRequest*> requests;
    };

    void TearDown() override {
        Unplug();
        DriverTest::TearDown();
    }

    // Every adapter stopped and gone, the capture closed.
    void Unplug() {
        for (Adapter& a : m_adapters) {
            RunWhileTimeMoves(*m_clock, [&] { a.transport->Stop(); });  // every request is back
            for (TransportRequest* r : a.requests) {
                a.transport->FreeRequest(r);
            }
            delete a.transport;
            usb::DeleteUsbDevice(a.pdo);
        }
        m_adapters.clear();
        m_capture.reset();
        {
            std::lock_guard<std::mutex> hold(g_inbox.lock);
            g_inbox.events.clear();
            g_inbox.acl.clear();
        }
    }

    Adapter* Plug(const std::string& spec) {
        std::string error;
        if (!m_capture) {
            m_capture = usb::BtsnoopCapture::Create(m_root / "hci.btsnoop", &error);
        }
        usb::UsbDeviceSettings settings;
        settings.capture = m_capture;
        Adapter a;
        a.pdo = usb::CreateUsbDevice(usb::MakeBackend(spec, &error), settings, &error);
        EXPECT_NE(a.pdo, nullptr) << error;
        if (a.pdo == nullptr) {
            return nullptr;
        }
        a.transport = new CUsbHciTransport(a.pdo);
        a.transport->Start(Completed, Failed);
        EXPECT_EQ(a.transport->SetConfiguration(0), STATUS_SUCCESS);
        m_adapters.push_back(a);
        Adapter* added = &m_adapters.back();
        for (ULONG type : {ULONG{kHciEvent}, ULONG{kHciEvent}, ULONG{kAclDataIn}, ULONG{kAclDataIn}}) {
            Send(*added, type, {});
        }
        return added;
    }

    // An out-request with the bytes, or an in-request with room for a packet.
    VOID Send(Adapter& a, ULONG type, const Packet& bytes) {
        TransportRequest* r = a.transport->AllocRequest(kRequestPlain, 1024);
        a.requests.push_back(r);
        r->type = type;
        r->length = bytes.empty() ? r->capacity : static_cast<ULONG>(bytes.size());
        if (!bytes.empty()) {
            CopyBytes(r->data, bytes.data(), r->length);
        }
        a.transport->Submit(r);
    }

    // The first event of the adapter matching, waited for up to 5 s of real time.
    template <typename Match>
    std::optional<Packet> Take(std::map<CTransport*, std::vector<Packet>> Inbox::*box, Adapter& a, Match match) {
        for (int i = 0; i < 500; ++i) {
            {
                std::lock_guard<std::mutex> hold(g_inbox.lock);
                auto& list = (g_inbox.*box)[a.transport];
                for (auto it = list.begin(); it != list.end(); ++it) {
                    if (match(*it)) {
                        Packet p = *it;
                        list.erase(it);
                        return p;
                    }
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::nullopt;
    }

    std::optional<Packet> Event(Adapter& a, uint8_t code) {
        return Take(&Inbox::events, a, [code](const Packet& e) { return e.size() >= 2 && e[0] == code; });
    }

    // Sends the command; its Command Complete or Command Status.
    std::optional<Packet> Command(Adapter& a, uint16_t opcode, const Packet& params) {
        Packet bytes = {static_cast<uint8_t>(opcode), static_cast<uint8_t>(opcode >> 8),
                        static_cast<uint8_t>(params.size())};
        bytes.insert(bytes.end(), params.begin(), params.end());
        Send(a, kHciCommand, bytes);
        return Take(&Inbox::events, a, [opcode](const Packet& e) {
            return (e[0] == kCommandComplete && e.size() >= 6 && ReadLe16(&e[3]) == opcode) ||
                   (e[0] == kCommandStatus && e.size() >= 6 && ReadLe16(&e[4]) == opcode);
        });
    }

    // Reset, version and address, each command queued behind the previous one.
    Packet BringUp(Adapter& a) {
        for (uint16_t opcode : {kReset, kReadLocalVersion}) {
            auto done = Command(a, opcode, {});
            EXPECT_TRUE(done && (*done)[5] == 0) << opcode;
        }
        auto address = Command(a, kReadBdAddr, {});
        EXPECT_TRUE(address && address->size() == 12);
        return address && address->size() == 12 ? Packet(address->begin() + 6, address->end()) : Packet{};
    }

    void ExpectCleanCapture(int atLeast) {
        Unplug();
        const usb::test::CaptureReading r = usb::test::ReadCapture((m_root / "hci.btsnoop").string());
        EXPECT_TRUE(r.ran) << r.text;
        EXPECT_GE(r.frames, atLeast) << r.text;
        EXPECT_EQ(r.malformed, 0) << r.text;
    }

    std::shared_ptr<usb::BtsnoopCapture> m_capture;
    std::list<Adapter> m_adapters;
};

TEST_F(PeerTransportTest, BtvirtControllersTalkThroughTheTransport) {
    usb::test::Btvirt btvirt;
    if (!btvirt.Running()) {
        GTEST_SKIP() << "btvirt not run: " << btvirt.Why();
    }
    Adapter* a = Plug("h4:" + btvirt.BredrSocket());
    Adapter* b = Plug("h4:" + btvirt.BredrSocket());
    ASSERT_TRUE(a && b);
    BringUp(*a);
    const Packet addressB = BringUp(*b);
    ASSERT_EQ(addressB.size(), 6u);
    ASSERT_TRUE(Command(*b, kWriteScanEnable, {0x02}));
    ASSERT_TRUE(Command(*a, kCreateConnection, usb::test::CreateConnectionParams(addressB)));
    auto request = Event(*b, kConnectionRequest);
    ASSERT_TRUE(request);
    ASSERT_TRUE(Command(*b, kAcceptConnection, usb::test::AcceptParams(*request)));
    auto doneA = Event(*a, kConnectionComplete);
    auto doneB = Event(*b, kConnectionComplete);
    ASSERT_TRUE(doneA && doneB);
    ASSERT_EQ((*doneA)[2], 0);

    // 128 bytes: whole bulk packets, so a zero-length packet follows; the peer sees one packet.
    Packet acl(4 + 128, 0x5A);
    WriteLe16(&acl[0], static_cast<uint16_t>(ReadLe16(&(*doneA)[3]) | 0x2000));
    WriteLe16(&acl[2], 128);
    WriteLe16(&acl[4], 124);  // L2CAP length
    WriteLe16(&acl[6], 0x0040);
    Send(*a, kAclDataOut, acl);
    auto received = Take(&Inbox::acl, *b, [](const Packet&) { return true; });
    ASSERT_TRUE(received);
    EXPECT_EQ(received->size(), acl.size());
    EXPECT_EQ(ReadLe16(received->data()) & 0x0FFF, ReadLe16(&(*doneB)[3]));
    {
        std::lock_guard<std::mutex> hold(g_inbox.lock);
        EXPECT_FALSE(g_inbox.unlocked);
        EXPECT_EQ(g_inbox.failures, 0);
    }
    ExpectCleanCapture(20);  // two bring-ups, the connection, the ACL packet both ways
}

TEST_F(PeerTransportTest, SimulatedAdapterBringsUpThroughTheTransport) {
    const std::string socket = (m_root / "vradio.sock").string();
    usb::test::VradioRunning vradio(socket);
    ASSERT_TRUE(vradio.Listening()) << vradio.Error();
    Adapter* a = Plug("sim:" + socket + ",addr=00:11:22:33:44:55");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->transport->Usbd()->Ehci(), TRUE);
    EXPECT_EQ(BringUp(*a), (Packet{0x55, 0x44, 0x33, 0x22, 0x11, 0x00}));
    ASSERT_EQ(a->transport->SelectAlternate(1), 1u);
    EXPECT_EQ(a->transport->QueueDepth(kScoDataIn), 4u);
    ExpectCleanCapture(6);
}

}  // namespace
}  // namespace zeq::os::test
