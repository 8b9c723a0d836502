// The stack message layer against a scripted zeqxpli: registration, messages both ways, the
// device leaving.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "drivers/stack/msg/btmsg_builders.h"
#include "drivers/stack/msg/struct_cursor.h"
#include "service/StackLayer.h"
#include "service/tests/xpli_scripted.h"

namespace {

using namespace std::chrono_literals;

std::string Hex(const uint8_t* bytes, size_t n) {
    std::string s;
    char two[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(two, sizeof(two), "%02x", bytes[i]);
        s += two;
    }
    return s;
}

// The manager's side: every call as one line.
class RecordingManager : public CStackEvents {
public:
    std::vector<std::string> lines;
    StackConnection* lastConnection = nullptr;
    XpliDeviceEntry* arrived = nullptr;
    std::vector<ProfileNameEntry> nameList;
    StackStatistics statistics = {};
    ClientInfoBlock clientInfo = {};

    // Waits (generously) until a line starting with `prefix` was recorded; that line.
    std::string WaitFor(const std::string& prefix) {
        std::unique_lock lock(m_mutex);
        std::string found;
        m_changed.wait_for(lock, 20s, [&] {
            for (const std::string& line : lines)
                if (line.rfind(prefix, 0) == 0) {
                    found = line;
                    return true;
                }
            return false;
        });
        return found;
    }
    size_t Count(const std::string& prefix) {
        std::lock_guard lock(m_mutex);
        size_t n = 0;
        for (const std::string& line : lines) n += line.rfind(prefix, 0) == 0;
        return n;
    }

    void OnDeviceArrival(XpliDeviceEntry* entry, const uint8_t address[6], const char* serial) override {
        arrived = entry;
        Add("arrival " + Hex(address, 6) + " " + serial);
    }
    void OnDeviceRemoval(XpliDeviceEntry*) override { Add("removal"); }
    void OnManagementConnectConf(StackConnection* c, uint32_t info) override { Add("mgmt-conf", c, info); }
    void OnManagementConnectInd(StackConnection* c, uint32_t info) override { Add("mgmt-ind", c, info); }
    void OnManagementDisconnectConf(StackConnection* c, uint32_t info) override { Add("mgmt-disc-conf", c, info); }
    void OnManagementDisconnectInd(StackConnection* c, uint32_t reason) override { Add("mgmt-disc-ind", c, reason); }
    void OnProfileNameList(StackConnection* c, const ProfileNameEntry* entries, uint32_t count) override {
        nameList.assign(entries, entries + count);
        Add("name-list", c, count);
    }
    void ScheduleProfileNameList(StackConnection* c) override { Add("schedule", c, 0); }
    void OnProfileConnectConf(StackConnection* c, uint32_t info, uint32_t slci, uint16_t) override {
        Add("profile-conf " + std::to_string(slci), c, info);
    }
    void OnProfileConnectInd(StackConnection* c, const ProfileConnectInd& ind) override {
        Add("profile-ind " + std::string(ind.remoteProfileName) + "/" + ind.deviceName + "/" + ind.profileName, c,
            ind.slci);
    }
    void OnProfileDisconnectConf(StackConnection* c, uint32_t info, uint16_t) override { Add("pdisc-conf", c, info); }
    void OnProfileDisconnectInd(StackConnection* c, const ProfileDisconnectInd& ind) override {
        Add(std::string("pdisc-ind ") + (ind.address ? "address" : "none"), c, ind.slci);
    }
    void OnInquiryConf(StackConnection* c, uint32_t info) override { Add("inquiry-conf", c, info); }
    void OnInquiryResult(StackConnection* c, const uint8_t address[6], uint32_t cod) override {
        Add("inquiry " + Hex(address, 6), c, cod);
    }
    void OnInquiryStopConf(StackConnection* c, uint32_t info) override { Add("stop-conf", c, info); }
    void OnInquiryStopInd(StackConnection* c, uint32_t info) override { Add("stop-ind", c, info); }
    void OnClientInfoConf(StackConnection* c, const ClientInfoBlock& block) override {
        clientInfo = block;
        Add("client-info", c, block.info);
    }
    void OnLocalNameConf(StackConnection* c, uint32_t info, uint16_t, const char* name) override {
        Add("name-conf " + std::string(name), c, info);
    }
    void OnRemoteName(StackConnection* c, uint32_t plci, const char* name, uint32_t info) override {
        Add("remote-name " + std::string(name) + " " + std::to_string(plci), c, info);
    }
    void OnLocalStatistics(StackConnection* c, uint32_t slci, uint32_t info, const StackStatistics& s) override {
        statistics = s;
        Add("local-stat " + std::to_string(slci), c, info);
    }
    void OnRemoteStatisticsConf(StackConnection* c, uint32_t info) override { Add("remote-stat-conf", c, info); }
    void OnRemoteStatistics(StackConnection* c, uint32_t slci, const StackStatistics&) override {
        Add("remote-stat", c, slci);
    }
    void OnDataTestConf(StackConnection* c, uint32_t kind, uint32_t value1, uint32_t info) override {
        Add("data-test " + std::to_string(kind) + " " + std::to_string(value1), c, info);
    }
    void OnPassiveConnectModeConf(StackConnection* c, uint32_t info) override { Add("passive-conf", c, info); }
    void OnIncomingQuery(StackConnection* c, uint16_t profile, const uint8_t address[6]) override {
        Add("incoming " + Hex(address, 6), c, profile);
    }
    void OnPinRequest(StackConnection* c, const uint8_t address[6], uint32_t handle) override {
        Add("pin " + Hex(address, 6), c, handle);
    }
    void OnLinkKey(StackConnection* c, const uint8_t address[6], const uint8_t* key) override {
        Add("link-key " + Hex(address, 6) + " " + (key ? Hex(key, 16) : "none"), c, 0);
    }
    void OnScanConfigConf(StackConnection* c, uint32_t info) override { Add("scan-conf", c, info); }
    void OnCheckEvent(uint32_t event, uint32_t info) override {
        Add("check " + std::to_string(event) + " " + std::to_string(info));
    }
    void OnCheckFeatures(uint32_t, uint32_t) override {}
    void OnCheckVersion(uint16_t, uint16_t, uint16_t) override {}
    bool OnCheckService(uint16_t profile, const char* name, size_t length) override {
        Add("service " + std::to_string(profile) + " " + std::string(name, length));
        return true;
    }

private:
    void Add(const std::string& line, StackConnection* c = nullptr, uint32_t value = 0) {
        std::lock_guard lock(m_mutex);
        if (c) lastConnection = c;
        lines.push_back(c ? line + " " + std::to_string(value) : line);
        m_changed.notify_all();
    }
    std::mutex m_mutex;
    std::condition_variable m_changed;
};

class StackLayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("ZEQ_DLL_PATH", SCRIPTED_XPLI_DIR, 1);
        ASSERT_EQ(BtSvc_Init(&manager, "zeqxpli.dll", nullptr), 0u);
        ASSERT_EQ(ScriptXpli_Event(enXPLI_PNP_DEV_ARRIVAL), 1);
        ASSERT_NE(manager.WaitFor("arrival"), "");
        while (Take(0)) {
        }
    }
    void TearDown() override {
        BtSvc_Exit();
        ::unsetenv("ZEQ_DLL_PATH");
    }

    // The next message the layer put, decoded; false when none came.
    bool Take(unsigned timeoutMs = 20000) {
        const size_t length = ScriptXpli_Take(taken, sizeof(taken), timeoutMs);
        return length && BtMsg_Decode(&sent, taken, static_cast<uint32_t>(length)) == BT_INFO_SUCCESS;
    }
    void Inject(const BtMsgRecord& record) {
        uint8_t bytes[2048];
        ASSERT_EQ(BtMsg_Encode(&record, bytes, sizeof(bytes)), BT_INFO_SUCCESS);
        ScriptXpli_Inject(bytes, bytes[0] | (bytes[1] << 8));
    }

    // The management connection up, its PLCI 0x0101.
    StackConnection* ConnectManagement() {
        StackConnection* connection = nullptr;
        EXPECT_EQ(BtSvc_ManagementConnect(manager.arrived, &connection), 0u);
        EXPECT_TRUE(Take());
        BtMsgRecord conf;
        BtMsg_CONNECT_CONF(&conf, 7, sent.MessageNumber, kPlci, 0);
        Inject(conf);
        EXPECT_NE(manager.WaitFor("mgmt-conf"), "");
        BtMsgRecord ind;
        BtMsg_CONNECT_ACTIVE_IND(&ind, 7, 900, kPlci, nullptr, nullptr, nullptr, 0);
        Inject(ind);
        EXPECT_NE(manager.WaitFor("mgmt-ind"), "");
        EXPECT_TRUE(Take());  // CONNECT_ACTIVE_RESP
        return connection;
    }

    static constexpr uint32_t kPlci = 0x0101;
    RecordingManager manager;
    uint8_t taken[2048] = {};
    BtMsgRecord sent = {};
};

TEST_F(StackLayerTest, ADeviceIsRegisteredAndGetsItsManagementConnection) {
    uint32_t sizes[4];
    int live = 0;
    ScriptXpli_Registration(sizes, &live);
    EXPECT_EQ(live, 1);
    EXPECT_EQ(std::vector<uint32_t>(sizes, sizes + 4), (std::vector<uint32_t>{32768, 1, 2, 128}));
    EXPECT_NE(manager.WaitFor("arrival 665544332211 00112233"), "");

    StackConnection* connection = nullptr;
    ASSERT_EQ(BtSvc_ManagementConnect(manager.arrived, &connection), 0u);
    ASSERT_TRUE(Take());
    EXPECT_EQ(sent.Command, BT_CONNECT);
    EXPECT_EQ(sent.Subcommand, BT_REQ);
    EXPECT_EQ(sent.Address, 1u);
    EXPECT_EQ(sent.ConnectReq.ServiceDescription.Profile, kManagementProfile);
    EXPECT_EQ(sent.ConnectReq.ServiceDescription.HciConfiguration.Empty, 1u);
    EXPECT_TRUE(BtMsg_IsEmptyStruct(sent.ConnectReq.DestinationDevice));
    EXPECT_EQ(connection->state, ConnectionState::ConnectSent);
    EXPECT_EQ(BtSvc_FindConnection(connection->handle), connection);

    // A confirmation for a message number nobody holds is dropped.
    BtMsgRecord stray;
    BtMsg_CONNECT_CONF(&stray, 7, static_cast<uint16_t>(sent.MessageNumber + 1000), 0x0202, 0);
    Inject(stray);
    BtMsgRecord conf;
    BtMsg_CONNECT_CONF(&conf, 7, sent.MessageNumber, kPlci, 0);
    Inject(conf);
    EXPECT_NE(manager.WaitFor("mgmt-conf 0"), "");
    EXPECT_EQ(manager.Count("mgmt-conf"), 1u);
    EXPECT_EQ(connection->plci, kPlci);

    BtMsgRecord ind;
    BtMsg_CONNECT_ACTIVE_IND(&ind, 7, 900, kPlci, nullptr, nullptr, nullptr, 0);
    Inject(ind);
    ASSERT_TRUE(Take());
    EXPECT_EQ(sent.Command, BT_CONNECT_ACTIVE);
    EXPECT_EQ(sent.Subcommand, BT_RESP);
    EXPECT_EQ(sent.MessageNumber, 900);
    EXPECT_NE(manager.WaitFor("mgmt-ind 0"), "");
    EXPECT_EQ(connection->state, ConnectionState::Active);
}

TEST_F(StackLayerTest, ARemoveRequestClosesTheConnectionsAndReleases) {
    StackConnection* connection = ConnectManagement();
    const uint32_t handle = connection->handle;
    EXPECT_EQ(ScriptXpli_Event(enXPLI_PNP_DEV_REMOVE_REQUEST), 1);
    EXPECT_NE(manager.WaitFor("mgmt-disc-ind 32781"), "");
    EXPECT_NE(manager.WaitFor("removal"), "");
    uint32_t sizes[4];
    int live = 1;
    ScriptXpli_Registration(sizes, &live);
    EXPECT_EQ(live, 0);
    BtSvc_RemoveDevice(manager.arrived);
    EXPECT_EQ(BtSvc_FindConnection(handle), nullptr);
    EXPECT_EQ(BtSvc_DeviceCount(), 0u);
}

TEST_F(StackLayerTest, AFailedWaitCountsAsTheDevicesRemoval) {
    ConnectManagement();
    ScriptXpli_FailWaits(0x1101);
    EXPECT_NE(manager.WaitFor("mgmt-disc-ind 32781"), "");
    EXPECT_NE(manager.WaitFor("removal"), "");
    ScriptXpli_FailWaits(0);
}

TEST_F(StackLayerTest, AnUnknownSubcommandIsSkippedAndTheThreadReadsOn) {
    ConnectManagement();
    BtMsgRecord request;
    BtMsg_FACILITY_REQ_InquiryStop(&request, 7, 5, kPlci);
    Inject(request);
    BtMsgRecord conf;
    BtMsg_FACILITY_CONF_InquiryStop(&conf, 7, 6, kPlci, 0);
    Inject(conf);
    EXPECT_NE(manager.WaitFor("stop-conf 0"), "");
}

TEST_F(StackLayerTest, LinkKeysOfSixteenBytesOrNoneReachTheManagerAndOthersNot) {
    ConnectManagement();
    const uint8_t address[7] = {6, 1, 2, 3, 4, 5, 6};
    uint8_t key16[17] = {16};
    std::memset(key16 + 1, 0xAB, 16);
    uint8_t key8[9] = {8};
    std::memset(key8 + 1, 0xCD, 8);
    BtMsgRecord ind;
    BtMsg_FACILITY_IND_NotifyLinkKey(&ind, 7, 10, kPlci, address, key8);
    Inject(ind);
    BtMsg_FACILITY_IND_NotifyLinkKey(&ind, 7, 11, kPlci, address, key16);
    Inject(ind);
    BtMsg_FACILITY_IND_NotifyLinkKey(&ind, 7, 12, kPlci, address, nullptr);
    Inject(ind);
    EXPECT_NE(manager.WaitFor("link-key 010203040506 none"), "");
    EXPECT_EQ(manager.Count("link-key"), 2u);
    std::string key;
    for (int i = 0; i < 16; ++i) key += "ab";
    EXPECT_NE(manager.WaitFor("link-key 010203040506 " + key), "");
}

TEST_F(StackLayerTest, AProfileNameListOverThreeConfirmationsArrivesOnce) {
    ConnectManagement();
    ASSERT_EQ(BtSvc_ProfileNameList(manager.lastConnection, true, 0, nullptr), 0u);
    ASSERT_TRUE(Take());
    EXPECT_EQ(sent.FacilitySelector, BT_FAC_PROFILE_NAME_LIST);
    const uint16_t number = sent.MessageNumber;
    // {count, entries}: one entry each, then the empty end entry.
    const uint8_t entry[] = {6, 1, 2, 3, 4, 5, 6, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 4, 0, 2, 'S', 'P', 1, 'R'};
    std::vector<uint8_t> one = {static_cast<uint8_t>(4 + 1 + sizeof(entry)), 1, 0, 0, 0,
                                static_cast<uint8_t>(sizeof(entry))};
    one.insert(one.end(), entry, entry + sizeof(entry));
    const uint8_t end[] = {5, 1, 0, 0, 0, 0};
    BtMsgRecord conf;
    for (int i = 0; i < 2; ++i) {
        BtMsg_FACILITY_CONF_ProfileNameList(&conf, 7, number, kPlci, 0, one.data());
        Inject(conf);
    }
    BtMsg_FACILITY_CONF_ProfileNameList(&conf, 7, number, kPlci, 0, end);
    Inject(conf);
    EXPECT_NE(manager.WaitFor("name-list"), "");
    ASSERT_TRUE(Take(0) == false);
    EXPECT_EQ(manager.Count("name-list"), 1u);
    ASSERT_EQ(manager.nameList.size(), 2u);
    EXPECT_STREQ(manager.nameList[1].localName, "SP");
    EXPECT_STREQ(manager.nameList[1].remoteName, "R");
    EXPECT_EQ(manager.nameList[1].profileIndex, 4u);
}

TEST_F(StackLayerTest, StatisticsReachTheManagerReceiveBeforeTransmit) {
    ConnectManagement();
    ASSERT_EQ(BtSvc_ReadLocalStatistic(manager.lastConnection, 0x80000003), 0u);
    ASSERT_TRUE(Take());
    EXPECT_EQ(sent.FacDepParams.ReadLocalStatistic.RemoteSLCI, 0x80000003u);
    BtFacStatistic values = {};
    values.RemoteSLCI = 0x80000003;
    values.SendPwrLevel = 1;
    values.ReceiveRSSI = 2;
    values.SigNoiseRat = 3;
    values.LineQuality = 4;
    values.TxError = 5;
    values.RxError = 6;
    values.TxPakets = 7;
    values.RxPakets = 8;
    values.TxBytes = 9;
    values.RxBytes = 10;
    values.ConnectionTime = 11;
    BtMsgRecord conf;
    BtMsg_FACILITY_CONF_ReadLocalStatistic(&conf, 7, sent.MessageNumber, kPlci, 0, values);
    Inject(conf);
    EXPECT_NE(manager.WaitFor("local-stat 2147483651 0"), "");
    const StackStatistics& s = manager.statistics;
    EXPECT_EQ((std::vector<uint32_t>{s.sendPowerLevel, s.receiveRssi, s.signalNoiseRatio, s.lineQuality, s.rxError,
                                     s.txError, s.rxPackets, s.txPackets, s.rxBytes, s.txBytes, s.connectionTime}),
              (std::vector<uint32_t>{1, 2, 3, 4, 6, 5, 8, 7, 10, 9, 11}));
}

TEST_F(StackLayerTest, ASecondClientInformationRequestWhileOneIsPendingIsRefused) {
    StackConnection* connection = ConnectManagement();
    ASSERT_EQ(BtSvc_ClientInfo(connection), 0u);
    EXPECT_EQ(BtSvc_ClientInfo(connection), kBtSvcPending);
    ASSERT_TRUE(Take());
    EXPECT_EQ(sent.FacilitySelector, BT_FAC_CHANGE_LOCAL_NAME);
    EXPECT_TRUE(BtMsg_IsEmptyStruct(sent.FacDepParams.ChangeLocalName.Name));
    const uint8_t name[] = {4, 'Z', 'E', 'Q', 'A'};
    BtMsgRecord conf;
    BtMsg_FACILITY_CONF_ChangeLocalName(&conf, 7, sent.MessageNumber, kPlci, 0, name);
    Inject(conf);
    EXPECT_NE(manager.WaitFor("client-info"), "");
    EXPECT_STREQ(manager.clientInfo.localName, "ZEQA");
    EXPECT_STREQ(manager.clientInfo.serialNumber, "00112233");
    EXPECT_STREQ(manager.clientInfo.manufacturer, "ZEQ test adapter");
    EXPECT_EQ(manager.clientInfo.version[3], 4u);
    EXPECT_EQ(BtSvc_ClientInfo(connection), 0u);
}

TEST_F(StackLayerTest, RequestsCarryWhatTheManagerAsked) {
    StackConnection* c = ConnectManagement();
    const uint8_t remote[6] = {1, 2, 3, 4, 5, 6};

    ASSERT_EQ(BtSvc_ScanConfiguration(c, 1, 0), 0u);
    ASSERT_TRUE(Take());
    const BtFacScanConfiguration& scan = sent.FacDepParams.ScanConfiguration;
    EXPECT_EQ(scan.InquiryScanConfig.InquiryScanEnable, 2u);
    EXPECT_EQ(scan.PageScanConfig.PageScanEnable, 0u);
    EXPECT_EQ(scan.InquiryScanConfig.InquiryScanInterval, 2048u);
    EXPECT_EQ(scan.PageScanConfig.PageScanWindow, 34u);

    ASSERT_EQ(BtSvc_PinResponse(c, remote, "0000\0ignored", 77), 0u);
    ASSERT_TRUE(Take());
    EXPECT_EQ(sent.Subcommand, BT_RESP);
    const StructCursor pin = StructCursor::Of(sent.FacDepParams.RequestPin.PIN);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pin.Position), pin.Left), "0000");
    EXPECT_EQ(sent.FacDepParams.RequestPin.Handle, 77u);
    ASSERT_EQ(BtSvc_PinResponse(c, remote, nullptr, 78), 0u);
    ASSERT_TRUE(Take());
    EXPECT_TRUE(BtMsg_IsEmptyStruct(sent.FacDepParams.RequestPin.PIN));
    EXPECT_EQ(BtSvc_PinResponse(c, nullptr, "1", 1), kBtSvcMissing);

    uint16_t number = 0;
    ASSERT_EQ(BtSvc_ProfileConnect(c, 4, "Serial Port", remote, "COM5", &number), 0u);
    ASSERT_TRUE(Take());
    EXPECT_EQ(sent.MessageNumber, number);
    EXPECT_EQ(sent.FacDepParams.ProfileConnect.Profile, 4u);
    const StructCursor name = StructCursor::Of(sent.FacDepParams.ProfileConnect.DestinationProfileName);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(name.Position), name.Left), "COM5");

    ASSERT_EQ(BtSvc_DataTest(c, 1, 11, 22, 33), 0u);
    EXPECT_EQ(BtSvc_DataTest(c, 1, 11, 22, 33), kBtSvcBusy);
    ASSERT_TRUE(Take());
    const StructCursor block = StructCursor::Of(sent.FacilityReqParam);
    ASSERT_EQ(block.Left, 16u);
    uint32_t words[4];
    std::memcpy(words, block.Position, sizeof(words));
    EXPECT_EQ(std::vector<uint32_t>(words, words + 4), (std::vector<uint32_t>{11, 1, 33, 22}));
    BtMsgRecord conf;
    BtMsg_FACILITY_CONF_ProfileInformation(&conf, 7, sent.MessageNumber, kPlci, 0);
    Inject(conf);
    EXPECT_NE(manager.WaitFor("data-test 1 11"), "");

    int stale = 0;
    EXPECT_EQ(BtSvc_StartInquiry(reinterpret_cast<StackConnection*>(&stale)), kBtSvcUnknownConnection);
}

}  // namespace
