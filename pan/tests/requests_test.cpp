// The request server: the status block, the codes, the refusals.
#include <gtest/gtest.h>

#include "pan/pan_requests.h"
#include "pan/tests/pan_test_support.h"
#include "platform/base/byteorder.h"

namespace pan::testing {
namespace {

class RecordingActions : public RequestActions {
public:
    void Shutdown() override { ++Shutdowns; }
    bool SetInternet(uint32_t gateway, uint32_t dns1, uint32_t dns2) override {
        Internet.push_back({gateway, dns1, dns2});
        return true;
    }
    void ResetInternet() override { ++Resets; }
    OwnInfo RefreshOwn() override { return *Own; }
    bool MainLoopStopped() const override { return false; }
    bool ShuttingDown() const override { return false; }

    int Shutdowns = 0;
    int Resets = 0;
    const OwnInfo* Own = nullptr;
    std::vector<std::array<uint32_t, 3>> Internet;
};

class RequestsTest : public ::testing::Test {
protected:
    RequestsTest() : m_server(m_path.Table, m_path.Connections, [this](bool) { return m_path.Own; }, m_actions) {
        m_actions.Own = &m_path.Own;
        m_path.Connections.BTConnectionAdd(kPeerBd, 1);
        PeerValues v;
        v.Ipv4 = 0xC0A80A02;
        v.Dns1 = 0x08080808;
        v.Dns2 = 0x08080404;
        v.Routing = 1;
        v.HttpPort = 8080;
        std::strcpy(v.HostName, "panb");
        SetValues(m_path.Table.Slot(0).Direct, v);
        // One learned peer behind it, and this host as the peer reported it (not shown twice).
        PanStatusEntry& c = m_path.Table.Slot(0).Learned[0];
        c.inUse = 1;
        const BdAddr cBd = kOtherBd;
        std::memcpy(c.address, cBd.data(), 6);
        c.ipv4 = 0xC0A80A03;
        c.nameless = 1;
        PanStatusEntry& self = m_path.Table.Slot(0).Learned[1];
        self.inUse = 1;
        std::memcpy(self.address, kOwnBd.data(), 6);
    }
    Bytes Ask(const Bytes& request, time_t now = 1000) {
        PipeServRequest r{};
        std::copy(request.begin(), request.end(), r.data);
        r.replyLength = 1;
        m_server.Handle(static_cast<DWORD>(request.size()), &r, now);
        return Bytes(r.data, r.data + r.replyLength);
    }
    static Bytes SetInternet(uint32_t gateway, uint32_t dns1 = 1, uint32_t dns2 = 2) {
        Bytes b(13);
        b[0] = 'B';
        zeq::WriteLe32(b.data() + 1, gateway);
        zeq::WriteLe32(b.data() + 5, dns1);
        zeq::WriteLe32(b.data() + 9, dns2);
        return b;
    }

    FramePath m_path;
    RecordingActions m_actions;
    PanRequestServer m_server;
};

TEST_F(RequestsTest, StatusBlockHoldsOwnDirectAndLearnedRecords) {
    const Bytes reply = Ask({1});
    ASSERT_EQ(reply.size(), 624u);
    PanStatusBlock b;
    std::memcpy(&b, reply.data(), sizeof b);
    EXPECT_EQ(b.state, 1u);
    EXPECT_EQ(b.unused, 1u);
    EXPECT_EQ(Bytes(b.local.address, b.local.address + 6), (Bytes{0x02, 0xAD, 0x00, 0x11, 0x22, 0x33}));
    EXPECT_EQ(b.local.ipv4, 0xC0A80A01u);
    EXPECT_EQ(b.local.netmask, 0xFFFFFF00u);
    EXPECT_STREQ(b.local.name, "pana");
    EXPECT_EQ(b.local.stateFlag[0], 1u);
    EXPECT_EQ(b.local.stateFlag[1], 8080u | 1080u << 16);
    EXPECT_EQ(Bytes(b.remote[0].address, b.remote[0].address + 6), (Bytes{0x02, 0xAD, 0x00, 0x44, 0x55, 0x66}));
    EXPECT_EQ(b.remote[0].ipv4, 0xC0A80A02u);
    EXPECT_EQ(b.remote[0].connectValue[0], 0x08080808u);
    EXPECT_STREQ(b.remote[0].name, "panb");
    EXPECT_EQ(b.remote[0].nameless, 0u);
    EXPECT_EQ(Bytes(b.remote[1].address, b.remote[1].address + 6), (Bytes{0x02, 0xAD, 0x00, 0x77, 0x88, 0x99}));
    EXPECT_EQ(b.remote[1].nameless, 1u) << "a record without a name shows \"-\"";
    EXPECT_EQ(b.remote[2].inUse, 0u) << "this host is not its own peer";
}

TEST_F(RequestsTest, BlockIsRefreshedOncePerSecond) {
    Ask({1}, 1000);
    EXPECT_EQ(m_path.TakeSent().size(), 1u) << "the first refresh announces the address";
    m_path.Own.Ipv4 = 0xC0A80A09;
    PanStatusBlock b;
    std::memcpy(&b, Ask({1}, 1000).data(), sizeof b);
    EXPECT_EQ(b.local.ipv4, 0xC0A80A01u) << "same second: the same block";
    EXPECT_TRUE(m_path.TakeSent().empty());
    std::memcpy(&b, Ask({1}, 1001).data(), sizeof b);
    EXPECT_EQ(b.local.ipv4, 0xC0A80A09u);
    EXPECT_EQ(m_path.TakeSent().size(), 1u) << "a changed address is announced";
}

TEST_F(RequestsTest, Codes) {
    EXPECT_EQ(Ask({}), Bytes{'?'});
    EXPECT_EQ(Ask({'Z'}), Bytes{'?'});
    EXPECT_EQ(Ask({'A'}), Bytes{'A'});
    EXPECT_EQ(m_path.TakeSent().size(), 1u) << "a status request to the peer";
    EXPECT_EQ(Ask({'C'}), Bytes{'?'});
    EXPECT_EQ(m_actions.Resets, 1);
    EXPECT_EQ(Ask({'@'}), Bytes{'?'});
    EXPECT_EQ(Ask({'@'}), Bytes{'@'});
    EXPECT_EQ(m_actions.Shutdowns, 1);
    PipeServRequest r{};
    r.replyLength = 1;
    r.data[0] = 'Z';
    m_server.Handle(5000, &r, 1000);
    EXPECT_EQ(r.replyLength, 1u);
}

TEST_F(RequestsTest, InternetOnlyThroughAPeerOfTheBlockWithItsDnsServers) {
    Ask({1});
    EXPECT_EQ(Ask(SetInternet(0x0A000001)), Bytes{'?'}) << "no peer's address";
    EXPECT_EQ(Ask(SetInternet(0)), Bytes{'?'});
    Bytes shortRequest = SetInternet(0xC0A80A02);
    shortRequest.resize(12);
    EXPECT_EQ(Ask(shortRequest), Bytes{'?'});
    EXPECT_TRUE(m_actions.Internet.empty());
    const Bytes accepted = SetInternet(0xC0A80A02, 0x01010101, 0x02020202);
    EXPECT_EQ(Ask(accepted), accepted);
    ASSERT_EQ(m_actions.Internet.size(), 1u);
    EXPECT_EQ(m_actions.Internet[0], (std::array<uint32_t, 3>{0xC0A80A02, 0x08080808, 0x08080404}))
        << "the peer's own DNS servers, not the request's";
}

}  // namespace
}  // namespace pan::testing
