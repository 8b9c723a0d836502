// The service's manager between a scripted zeqxpli and a client whose records it captures, on a
// machine with a system host (the registry store) and the configuration store.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "drivers/stack/msg/btmsg_builders.h"
#include "drivers/stack/msg/struct_cursor.h"
#include "lib/shared/cfgstore/tests/store_fixture.h"
#include "platform/base/clock.h"
#include "platform/base/machine_settings.h"
#include "platform/base/tests/test_user.h"
#include "service/BtServiceManager.h"
#include "service/ServiceRegistry.h"
#include "service/tests/xpli_scripted.h"

namespace {

using namespace std::chrono_literals;

const uint8_t kRemote[6] = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60};
const uint8_t kKey[16] = {0x5A, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0xA5};
constexpr uint32_t kPlci = 0x0101;

// The client's side: records queued for it, a principal of the test's choosing.
class TestManager : public CBtServiceManager {
public:
    std::string principal = "S-1-5-18";

    // The next record with `code` (and every record before it dropped); zero-length when none came.
    PipePaket Wait(uint32_t code) {
        std::unique_lock lock(m_mutex);
        PipePaket found = {};
        m_changed.wait_for(lock, 20s, [&] {
            for (size_t i = 0; i < m_records.size(); ++i)
                if (m_records[i].header.whatToDo == code) {
                    found = m_records[i];
                    m_records.erase(m_records.begin(), m_records.begin() + static_cast<long>(i) + 1);
                    return true;
                }
            return false;
        });
        return found;
    }
    bool Holds(uint32_t code) {
        std::lock_guard lock(m_mutex);
        for (const PipePaket& r : m_records)
            if (r.header.whatToDo == code) return true;
        return false;
    }
    void Send(const PipePaket& record) { RouteRecord(&record); }

protected:
    BOOL QueueRecord(const PipePaket& record) override {
        std::lock_guard lock(m_mutex);
        m_records.push_back(record);
        m_changed.notify_all();
        return TRUE;
    }
    bool ClientAttached() const override { return true; }
    std::string ClientPrincipal() const override { return principal; }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<PipePaket> m_records;
};

class ServiceManagerTest : public cfgstore::test::StoreMachine {
protected:
    static void SetUpTestSuite() {
        StoreMachine::SetUpTestSuite();
        // nobody's group holds the machine's Administrators; zeqtestuser is a plain user.
        zeq::MachineSettings settings = zeq::LoadMachineSettings();
        settings.administratorsGroup = "nogroup";
        zeq::SaveMachineSettings(settings);
    }

    void SetUp() override {
        StoreMachine::SetUp();
        ::setenv("ZEQ_DLL_PATH", SCRIPTED_XPLI_DIR, 1);
        while (ScriptXpli_Take(taken, sizeof(taken), 0)) {
        }
        manager = std::make_unique<TestManager>();
        ASSERT_EQ(BtSvc_Init(manager.get(), "zeqxpli.dll", nullptr), 0u);
        ASSERT_EQ(ScriptXpli_Event(enXPLI_PNP_DEV_ARRIVAL), 1);
        ASSERT_TRUE(TakeUntil(BT_CONNECT, BT_REQ));
        BtMsgRecord conf;
        BtMsg_CONNECT_CONF(&conf, 7, sent.MessageNumber, kPlci, 0);
        Inject(conf);
        if (!ActivatedInSetUp()) return;
        ActivateManagement();
        ASSERT_NE(deviceHandle, 0u);
    }
    // Whether SetUp makes the adapter's management connection active (else the test does).
    virtual bool ActivatedInSetUp() const { return true; }
    // The stack tells the management connection active; the client learns of the adapter.
    void ActivateManagement() {
        BtMsgRecord ind;
        BtMsg_CONNECT_ACTIVE_IND(&ind, 7, 900, kPlci, nullptr, nullptr, nullptr, 0);
        Inject(ind);
        ASSERT_EQ(manager->Wait(ID_DEVICE_ARRIVED_IND).header.whatToDo, ID_DEVICE_ARRIVED_IND);
        const PipePaket up = manager->Wait(ID_MANAGEMENT_CONNECT_IND);
        deviceHandle = up.service.managementDeviceHandle;
    }
    void TearDown() override {
        BtSvc_Stop();
        manager.reset();
        BtSvc_Exit();
        ::unsetenv("ZEQ_DLL_PATH");
    }

    // Takes the layer's messages until one of this command and subcommand (selector when given).
    bool TakeUntil(uint8_t command, uint8_t subcommand, int selector = -1, unsigned timeoutMs = 20000) {
        for (;;) {
            const size_t length = ScriptXpli_Take(taken, sizeof(taken), timeoutMs);
            if (!length) return false;
            if (BtMsg_Decode(&sent, taken, static_cast<uint32_t>(length)) != BT_INFO_SUCCESS) continue;
            if (sent.Command == command && sent.Subcommand == subcommand &&
                (selector < 0 || sent.FacilitySelector == selector))
                return true;
        }
    }
    void Inject(const BtMsgRecord& record) {
        uint8_t bytes[2048];
        ASSERT_EQ(BtMsg_Encode(&record, bytes, sizeof(bytes)), BT_INFO_SUCCESS);
        ScriptXpli_Inject(bytes, bytes[0] | (bytes[1] << 8));
    }
    PipePaket Call(uint32_t code) {
        PipePaket record = MakePipePaket(code);
        record.call.deviceHandle = deviceHandle;
        return record;
    }
    void NotifyLinkKey(const uint8_t* key) {
        uint8_t address[7] = {6};
        std::memcpy(address + 1, kRemote, 6);
        uint8_t keyStruct[17] = {16};
        if (key) std::memcpy(keyStruct + 1, key, 16);
        BtMsgRecord ind;
        BtMsg_FACILITY_IND_NotifyLinkKey(&ind, 7, 40, kPlci, address, key ? keyStruct : nullptr);
        Inject(ind);
    }
    // The service registry's link-key entry of kRemote.
    bool StoredKey(ServiceDeviceRecord& found) {
        CServiceRegistry registry;
        if (registry.OpenAdapter(0) != ERROR_SUCCESS) return false;
        ServiceDeviceRecord d = {};
        for (LONG r = registry.FirstDevice(d); r == ERROR_SUCCESS; r = registry.NextDevice(d))
            if (d.profileId == 0 && std::memcmp(d.address, kRemote, 6) == 0) {
                found = d;
                return true;
            }
        return false;
    }
    static std::string UserSid(const char* name) {
        const passwd* pw = ::getpwnam(name);
        return pw ? "S-1-22-1-" + std::to_string(pw->pw_uid) : std::string();
    }

    std::unique_ptr<TestManager> manager;
    uint32_t deviceHandle = 0;
    uint8_t taken[2048] = {};
    BtMsgRecord sent = {};
};

TEST_F(ServiceManagerTest, ALinkKeyIsSealedInBothStoresAndNeverShownToTheClient) {
    NotifyLinkKey(kKey);
    const PipePaket told = manager->Wait(ID_NEW_LINKKEY_IND);
    ASSERT_EQ(told.header.whatToDo, ID_NEW_LINKKEY_IND);
    EXPECT_EQ(0, std::memcmp(told.service.address, kRemote, 6));
    const uint8_t zero[128] = {};
    EXPECT_EQ(0, std::memcmp(told.service.linkKey, zero, sizeof(zero)));

    ServiceDeviceRecord stored = {};
    ASSERT_TRUE(StoredKey(stored));
    EXPECT_EQ(stored.keyPresent, 1u);
    EXPECT_EQ(0, std::memcmp(stored.linkKey, kKey, 16));
    CCfgstore store;
    cfgstore::ApDataRecord device = {};
    SetPipeText(device.key, "60:50:40:30:20:10");
    ASSERT_TRUE(store.GetOneAPData(&device));
    EXPECT_EQ(device.linkKeyKnown, 1u);
    EXPECT_EQ(0, std::memcmp(device.linkKey, kKey, 16));

    // The device list the client reads carries no key either.
    PipePaket list = MakePipePaket(ID_GET_AP_DATA_REQ);
    manager->Send(list);
    const PipePaket listed = manager->Wait(ID_GET_AP_DATA_IND);
    EXPECT_STREQ(PipeBody<cfgstore::ApDataRecord>(listed).key, "60:50:40:30:20:10");  // listed at once
    EXPECT_EQ(PipeBody<cfgstore::ApDataRecord>(listed).linkKeyKnown, 1u);
    EXPECT_EQ(0, std::memcmp(PipeBody<cfgstore::ApDataRecord>(listed).linkKey, zero, sizeof(zero)));

    // A key the stack reports gone sends nothing to the client.
    NotifyLinkKey(nullptr);
    BtMsgRecord after;  // handled after the notification, on the same receive thread
    BtMsg_FACILITY_IND_InquiryStop(&after, 7, 41, kPlci, 0);
    Inject(after);
    manager->Wait(ID_STOP_INQUIRE_IND);
    EXPECT_FALSE(manager->Holds(ID_NEW_LINKKEY_IND));
    ASSERT_TRUE(StoredKey(stored));
    EXPECT_EQ(stored.keyPresent, 0u);
}

TEST_F(ServiceManagerTest, TheDriverTableTakesKeysFromTheStoreNeverFromTheClient) {
    NotifyLinkKey(kKey);
    manager->Wait(ID_NEW_LINKKEY_IND);
    // Two series as the client sends them; the client's key bytes are forged.
    for (int series = 0; series < 2; ++series) {
        PipePaket table = Call(ID_SET_DRIVERTABLE_REQ);
        table.call.profileIndex = 0;
        DriverTableEntry& entry = PipeDriverTableEntry(table);
        std::memcpy(entry.address, kRemote, 6);
        entry.linkKeyKnown = 1;
        std::memset(entry.linkKey, 0xEE, 16);
        entry.profileIndex = 4;
        SetPipeText(entry.localName, "Serial Port");
        manager->Send(table);
        EXPECT_EQ(manager->Wait(ID_SET_DRIVERTABLE_CONF).header.result, 0u);
    }
    // The list the table pushes (the debounced query of the activation may come before it).
    StructCursor list;
    uint32_t count = 0;
    while (count == 0) {
        ASSERT_TRUE(TakeUntil(BT_FACILITY, BT_REQ, BT_FAC_PROFILE_NAME_LIST));
        list = StructCursor::Of(sent.FacilityReqParam);
        ASSERT_TRUE(list.U32(&count));
    }
    ASSERT_EQ(count, 1u);
    StructCursor entry, address, key;
    ASSERT_TRUE(list.Struct(&entry) && entry.Struct(&address) && entry.Struct(&key));
    ASSERT_EQ(key.Left, 16u);
    EXPECT_EQ(0, std::memcmp(key.Position, kKey, 16));
}

TEST_F(ServiceManagerTest, AFailedProfileConnectFreesItsSlot) {
    PipePaket connect = Call(ID_PROFILE_CONNECT_REQ);
    std::memcpy(connect.call.address, kRemote, 6);
    connect.call.profileIndex = 4;
    connect.call.ticket = 77;
    manager->Send(connect);
    ASSERT_TRUE(TakeUntil(BT_FACILITY, BT_REQ, BT_FAC_PROFILE_CONNECT));
    BtMsgRecord conf;
    BtMsg_FACILITY_CONF_ProfileConnect(&conf, 7, sent.MessageNumber, kPlci, 0x3001, 0);
    Inject(conf);
    const PipePaket failed = manager->Wait(ID_PROFILE_CONNECT_CONF);
    EXPECT_EQ(failed.header.result, 0x3001u);
    EXPECT_EQ(failed.call.ticket, 77u);
    // All 32 slots are free again; the 33rd request is answered at once.
    for (int i = 0; i < 32; ++i) {
        manager->Send(connect);
        ASSERT_TRUE(TakeUntil(BT_FACILITY, BT_REQ, BT_FAC_PROFILE_CONNECT)) << i;
    }
    manager->Send(connect);
    EXPECT_EQ(manager->Wait(ID_PROFILE_CONNECT_CONF).header.result, kBtSvcNoRecord);
}

TEST_F(ServiceManagerTest, AProfileDisconnectForAnUnknownSlciIsRefused) {
    PipePaket disconnect = Call(ID_PROFILE_DISCONNECT_REQ);
    disconnect.call.connectionHandle = 0x80000009;
    manager->Send(disconnect);
    const PipePaket reply = manager->Wait(ID_PROFILE_DISCONNECT_CONF);
    EXPECT_EQ(reply.header.result, kUnknownSlci);
    EXPECT_EQ(reply.call.connectionHandle, 0x80000009u);
}

TEST_F(ServiceManagerTest, AStatusRequestWithoutAttachCountsNoAdapters) {
    PipePaket status = MakePipePaket(ID_SERVICE_STATUS_REQ);
    manager->Send(status);
    PipePaket reply = manager->Wait(ID_SERVICE_STATUS_CONF);
    EXPECT_EQ(PipeBody<ServiceStatusAnswer>(reply).adapterCount, 0u);
    EXPECT_FALSE(manager->Holds(ID_DEVICE_ARRIVED_IND));
    PipeBody<ServiceStatusRequest>(status).attach = 1;
    manager->Send(status);
    reply = manager->Wait(ID_SERVICE_STATUS_CONF);
    EXPECT_EQ(PipeBody<ServiceStatusAnswer>(reply).adapterCount, 1u);
    EXPECT_EQ(manager->Wait(ID_DEVICE_ARRIVED_IND).call.deviceHandle, deviceHandle);
}

// An adapter whose management connection is not active yet takes no request: the attach's
// reply counts it but announces it only once the connection is active.
class ManagementPendingTest : public ServiceManagerTest {
protected:
    bool ActivatedInSetUp() const override { return false; }
};

TEST_F(ManagementPendingTest, TheAttachAnnouncesTheAdapterOnlyOnceItsManagementConnectionIsActive) {
    PipePaket status = MakePipePaket(ID_SERVICE_STATUS_REQ);
    PipeBody<ServiceStatusRequest>(status).attach = 1;
    manager->Send(status);
    const PipePaket reply = manager->Wait(ID_SERVICE_STATUS_CONF);
    EXPECT_EQ(PipeBody<ServiceStatusAnswer>(reply).adapterCount, 1u);
    EXPECT_FALSE(manager->Holds(ID_DEVICE_ARRIVED_IND));
    ActivateManagement();
    EXPECT_NE(deviceHandle, 0u);
}

TEST_F(ServiceManagerTest, ANameReadIsAnsweredWithTheName) {
    manager->Send(Call(ID_GET_CLIENTNAME_REQ));
    ASSERT_TRUE(TakeUntil(BT_FACILITY, BT_REQ, BT_FAC_CHANGE_LOCAL_NAME));
    EXPECT_TRUE(BtMsg_IsEmptyStruct(sent.FacDepParams.ChangeLocalName.Name));
    const uint8_t name[] = {5, 'Z', 'E', 'Q', '-', 'A'};
    BtMsgRecord conf;
    BtMsg_FACILITY_CONF_ChangeLocalName(&conf, 7, sent.MessageNumber, kPlci, 0, name);
    Inject(conf);
    const PipePaket reply = manager->Wait(ID_GET_CLIENTNAME_CONF);
    EXPECT_STREQ(reinterpret_cast<const char*>(reply.bytes + 32), "ZEQ-A");
    EXPECT_EQ(reply.call.address[0], 0x66);
}

// The profile name list query on the process clock: the activation's schedule and the attach's.
class NameListDebounceTest : public ServiceManagerTest {
protected:
    // Whether the name list worker waits on its delay, waiting up to 20 s (real) for it.
    bool WorkerWaits() {
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (clock->PendingTimers() == 0) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::yield();
        }
        return true;
    }
    // Whether a query (a name list of no entries) is among what the layer put, waiting up to
    // `timeoutMs` for it.
    bool QuerySent(unsigned timeoutMs) {
        while (TakeUntil(BT_FACILITY, BT_REQ, BT_FAC_PROFILE_NAME_LIST, timeoutMs)) {
            StructCursor list = StructCursor::Of(sent.FacilityReqParam);
            uint32_t count = 1;
            if (list.U32(&count) && count == 0) return true;
        }
        return false;
    }
    void Attach() {
        PipePaket status = MakePipePaket(ID_SERVICE_STATUS_REQ);
        PipeBody<ServiceStatusRequest>(status).attach = 1;
        manager->Send(status);
    }

    zeq::ScopedVirtualClock clock;  // made before SetUp, so the activation's delay runs on it
};

TEST_F(NameListDebounceTest, TheQueryGoesOut500MsAfterItsScheduleForTheLastConnectionNamed) {
    // The activation's query: not at 499 ms, at 500 ms.
    ASSERT_TRUE(WorkerWaits());
    clock->AdvanceMs(499);
    EXPECT_FALSE(QuerySent(0));
    clock->AdvanceMs(1);
    EXPECT_TRUE(QuerySent(20000));

    // A schedule in the delay names a connection that is gone: the last one wins. Its wake-up
    // is kept, so the worker waits once more and finds it gone again.
    Attach();
    ASSERT_TRUE(WorkerWaits());
    manager->ScheduleProfileNameList(nullptr);
    clock->AdvanceMs(500);
    ASSERT_TRUE(WorkerWaits());  // the first delay's outcome is out
    EXPECT_FALSE(QuerySent(0));
    clock->AdvanceMs(500);

    // The other way round: the adapter's connection is asked when the first delay ends.
    manager->ScheduleProfileNameList(nullptr);
    ASSERT_TRUE(WorkerWaits());
    Attach();
    clock->AdvanceMs(500);
    EXPECT_TRUE(QuerySent(20000));
}

// The management role by the client's account.
struct RoleCase {
    const char* account;  // "SYSTEM", or a Linux user
    bool privileged;
};

class ServiceRoleTest : public ServiceManagerTest, public ::testing::WithParamInterface<RoleCase> {
protected:
    void SetUp() override {
        const RoleCase& role = GetParam();
        if (std::string(role.account) != "SYSTEM" && !zeq::test::TestUser())
            GTEST_SKIP() << "needs root to make the test user";
        ServiceManagerTest::SetUp();
        manager->principal = std::string(role.account) == "SYSTEM" ? "S-1-5-18" : UserSid(role.account);
    }
};

TEST_P(ServiceRoleTest, TheManagementRoleGoesOnlyToSystemAndAdministrators) {
    const bool privileged = GetParam().privileged;
    EXPECT_EQ(IsManagementPrincipal(manager->principal), privileged);
    const uint32_t refusal = privileged ? 0 : kRefusedAccess;

    PipePaket name = Call(ID_SET_CLIENTNAME_REQ);
    std::memcpy(name.bytes + 32, "renamed", 8);
    manager->Send(name);
    EXPECT_EQ(manager->Wait(ID_SET_CLIENTNAME_CONF).header.result, refusal);

    for (const auto& [request, answer] : {std::pair{ID_SET_SCAN_CONFIG_REQ, ID_SET_SCAN_CONFIG_CONF},
                                          std::pair{ID_SET_QUERY_MODE_REQ, ID_SET_QUERY_MODE_CONF}}) {
        manager->Send(Call(request));
        if (!privileged) EXPECT_EQ(manager->Wait(answer).header.result, kRefusedAccess);
    }
    PipePaket table = Call(ID_SET_DRIVERTABLE_REQ);
    manager->Send(table);
    EXPECT_EQ(manager->Wait(ID_SET_DRIVERTABLE_CONF).header.result, refusal);

    PipePaket forget = MakePipePaket(ID_DELETE_LINKKEY_REQ);
    std::memcpy(forget.service.address, kRemote, 6);
    forget.service.deviceHandle = deviceHandle;
    manager->Send(forget);
    EXPECT_EQ(manager->Wait(ID_DELETE_LINKKEY_CONF).header.result, refusal);

    // The adapter's settings with the all-users autostart: refused with 0, nothing written.
    PipePaket client = MakePipePaket(ID_SET_ONE_CLIENT_DATA_REQ);
    SetPipeText(PipeBody<cfgstore::ClientDataRecord>(client).key, "11:22:33:44:55:66");
    SetPipeText(PipeBody<cfgstore::ClientDataRecord>(client).programPath, "/tmp/not-a-client");
    PipeBody<cfgstore::ClientDataRecord>(client).autostartGui = 1;
    PipeBody<cfgstore::ClientDataRecord>(client).incomingCall = 3;  // ask the client
    manager->Send(client);
    const PipePaket stored = manager->Wait(ID_SET_ONE_CLIENT_DATA_CONF);
    if (!privileged) EXPECT_EQ(stored.header.result, 0u);
    HKEY run = nullptr;
    char value[300] = {};
    DWORD size = sizeof(value);
    const bool written =
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, cfgstore::kRunKey, 0, KEY_READ, &run) == ERROR_SUCCESS &&
        RegQueryValueExA(run, cfgstore::kRunValue, nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size) ==
            ERROR_SUCCESS;
    if (run) RegCloseKey(run);
    if (!privileged) EXPECT_FALSE(written);

    // The stack's questions go to a privileged client only; otherwise they are answered at once.
    uint8_t address[7] = {6};
    std::memcpy(address + 1, kRemote, 6);
    BtMsgRecord pin;
    BtMsg_FACILITY_IND_RequestPIN(&pin, 7, 50, kPlci, address, 0, 1234);
    Inject(pin);
    BtMsgRecord incoming;
    BtMsg_FACILITY_IND_PassiveConnectMode(&incoming, 7, 51, kPlci, 4, address);
    Inject(incoming);
    if (privileged) {
        EXPECT_EQ(manager->Wait(ID_QUERY_PIN_IND).call.profileId, 1234u);
        EXPECT_EQ(manager->Wait(ID_QUERY_INCOMING_IND).call.profileIndex, 4u);
    } else {
        ASSERT_TRUE(TakeUntil(BT_FACILITY, BT_RESP, BT_FAC_REQUEST_PIN));
        EXPECT_TRUE(BtMsg_IsEmptyStruct(sent.FacDepParams.RequestPin.PIN));
        ASSERT_TRUE(TakeUntil(BT_FACILITY, BT_RESP, BT_FAC_PASSIVE_CONNECT_MODE));
        EXPECT_EQ(sent.FacDepParams.PassiveConnectMode.Reason, kIncomingRefused);
        EXPECT_FALSE(manager->Holds(ID_QUERY_PIN_IND));
    }

    // Inquiry stays open to every client.
    manager->Send(Call(ID_START_INQUIRE_REQ));
    EXPECT_TRUE(TakeUntil(BT_FACILITY, BT_REQ, BT_FAC_INQUIRY));
}

INSTANTIATE_TEST_SUITE_P(Accounts, ServiceRoleTest,
                         ::testing::Values(RoleCase{"SYSTEM", true}, RoleCase{"nobody", true},
                                           RoleCase{"zeqtestuser", false}),
                         [](const auto& info) { return std::string(info.param.account); });

}  // namespace
