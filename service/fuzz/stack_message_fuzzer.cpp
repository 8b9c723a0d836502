// Stack messages into the service's message layer: any bytes the codec decodes, aimed at the
// management connection, a check connection or a profile connection of one device, answered
// as a receive thread answers them (against the scripted zeqxpli). Name lists over several
// confirmations, SDP Profile Data and statistics reach the manager's entry points; nothing is
// freed twice, no connection is used after it was freed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "drivers/stack/msg/btmsg_builders.h"
#include "service/StackLayer.h"
#include "service/tests/xpli_scripted.h"

namespace {

// The manager's part that matters to the layer: a lost management connection is freed.
class Manager : public CStackEvents {
public:
    XpliDeviceEntry* entry = nullptr;
    void OnDeviceArrival(XpliDeviceEntry* e, const uint8_t*, const char*) override { entry = e; }
    void OnDeviceRemoval(XpliDeviceEntry*) override {}
    void OnManagementConnectConf(StackConnection*, uint32_t) override {}
    void OnManagementConnectInd(StackConnection*, uint32_t) override {}
    void OnManagementDisconnectConf(StackConnection*, uint32_t) override {}
    void OnManagementDisconnectInd(StackConnection* c, uint32_t) override { BtSvc_FreeConnection(c); }
    void OnProfileNameList(StackConnection*, const ProfileNameEntry* entries, uint32_t count) override {
        for (uint32_t i = 0; i < count; ++i)
            if (strnlen(entries[i].remoteName, sizeof(entries[i].remoteName)) == sizeof(entries[i].remoteName))
                std::abort();
    }
    void ScheduleProfileNameList(StackConnection*) override {}
    void OnProfileConnectConf(StackConnection*, uint32_t, uint32_t, uint16_t) override {}
    void OnProfileConnectInd(StackConnection*, const ProfileConnectInd& ind) override { Texts(ind.deviceName); }
    void OnProfileDisconnectConf(StackConnection*, uint32_t, uint16_t) override {}
    void OnProfileDisconnectInd(StackConnection*, const ProfileDisconnectInd& ind) override {
        Texts(ind.remoteProfileName);
    }
    void OnInquiryConf(StackConnection*, uint32_t) override {}
    void OnInquiryResult(StackConnection*, const uint8_t*, uint32_t) override {}
    void OnInquiryStopConf(StackConnection*, uint32_t) override {}
    void OnInquiryStopInd(StackConnection*, uint32_t) override {}
    void OnClientInfoConf(StackConnection*, const ClientInfoBlock& block) override { Texts(block.localName); }
    void OnLocalNameConf(StackConnection*, uint32_t, uint16_t, const char* name) override { Texts(name); }
    void OnRemoteName(StackConnection*, uint32_t, const char* name, uint32_t) override { Texts(name); }
    void OnLocalStatistics(StackConnection*, uint32_t, uint32_t, const StackStatistics&) override {}
    void OnRemoteStatisticsConf(StackConnection*, uint32_t) override {}
    void OnRemoteStatistics(StackConnection*, uint32_t, const StackStatistics&) override {}
    void OnDataTestConf(StackConnection*, uint32_t, uint32_t, uint32_t) override {}
    void OnPassiveConnectModeConf(StackConnection*, uint32_t) override {}
    void OnIncomingQuery(StackConnection*, uint16_t, const uint8_t*) override {}
    void OnPinRequest(StackConnection*, const uint8_t*, uint32_t) override {}
    void OnLinkKey(StackConnection*, const uint8_t*, const uint8_t*) override {}
    void OnScanConfigConf(StackConnection*, uint32_t) override {}
    void OnCheckEvent(uint32_t, uint32_t) override {}
    void OnCheckFeatures(uint32_t, uint32_t) override {}
    void OnCheckVersion(uint16_t, uint16_t, uint16_t) override {}
    bool OnCheckService(uint16_t, const char* name, size_t length) override {
        if (length > 0 && !name) std::abort();
        return true;
    }

private:
    static void Texts(const char* text) {
        if (strnlen(text, 300) > 254) std::abort();
    }
};

Manager g_manager;
uint32_t g_handles[3];
const uint32_t kPlcis[3] = {0x0101, 0x0201, 0x0301};

// A connection of the device with its PLCI known, made again when the messages took it away.
void Ensure(int which) {
    if (BtSvc_FindConnection(g_handles[which])) return;
    StackConnection* c = nullptr;
    const uint8_t address[6] = {1, 2, 3, 4, 5, 6};
    if (which == 1) {
        StackConnection* management = BtSvc_FindConnection(g_handles[0]);
        if (!management || BtSvc_CheckConnect(management, address, &c) != 0) return;
    } else if (BtSvc_ManagementConnect(g_manager.entry, &c) != 0) {
        return;
    }
    if (which == 2) c->profile = 4;  // a profile connection, as an application's would be
    g_handles[which] = c->handle;
    BtMsgRecord conf;
    BtMsg_CONNECT_CONF(&conf, 7, static_cast<uint16_t>(c->messageNumber), kPlcis[which], 0);
    BtSvc_HandleMessage(g_manager.entry, conf);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ::setenv("ZEQ_DLL_PATH", SCRIPTED_XPLI_DIR, 1);
    if (BtSvc_Init(&g_manager, "zeqxpli.dll", nullptr) != 0 || ScriptXpli_Event(0) != 1 || !g_manager.entry)
        std::abort();
    // The receive thread ends before the process's exit takes the libraries down.
    std::atexit([] { BtSvc_Exit(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    for (int i = 0; i < 3; ++i) Ensure(i);
    uint8_t message[2048];
    const size_t length = size - 1 < sizeof(message) ? size - 1 : sizeof(message);
    std::memcpy(message, data + 1, length);
    BtMsgRecord record;
    if (BtMsg_Decode(&record, message, static_cast<uint32_t>(length)) != BT_INFO_SUCCESS) return 0;
    // Aim the message at one of the connections by its PLCI, or leave its address as it came.
    const int aim = data[0] % 4;
    if (aim < 3) record.Address = (record.Address & 0xFFFF0000u) | kPlcis[aim];
    BtSvc_HandleMessage(g_manager.entry, record);
    while (ScriptXpli_Take(message, sizeof(message), 0)) {
    }
    return 0;
}
