// Application messages as any local process may send them, under the ids of connected clients and
// under guessed ones, through the service's dispatcher: the roles, the settings exchange and the
// requests handed to running client profiles. Two clients in this process are connected once;
// what the service answers goes to their inboxes, which they empty.
//
// Input: records of [selector][u8 length][length bytes]: the selector's low bits pick the sender
// (the first client, the second, or the id in the record's first four bytes), bit 2 sends a
// disconnect after the message, bit 3 tells the settings that they changed the profiles.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>

#include "obex/ipc/IpcComm.h"
#include "obex/service/ObexClients.h"
#include "obex/service/ObexService.h"
#include "platform/base/byteorder.h"
#include "platform/base/tests/machine_folder.h"

namespace {

class QuietProfile : public CObexServiceProfile {
public:
    bool IsDead() const override { return false; }
    // What a profile reads of a request: its strings.
    void OnOwnerRequest(DWORD, DWORD, const BYTE* body, DWORD size) override {
        if (body && size > 0) {
            ObexTwoStringRecord(body, size).GetSize();
        }
    }
};

class FuzzService : public CObexService {
public:
    bool WithProfile(DWORD kind, const std::function<void(CObexServiceProfile&)>& call) override {
        if (kind != kObexPushClient && kind != kObexFtpClient) {
            return false;
        }
        call(kind == kObexPushClient ? m_push : m_ftp);
        return true;
    }
    bool ApplySettings() override { return changes.load(); }

    std::atomic<bool> changes{false};

private:
    QuietProfile m_push;
    QuietProfile m_ftp;
};

class DrainingClient : public CIpcCommClient {
public:
    explicit DrainingClient(const char* queue) : CIpcCommClient(queue) {}
    ~DrainingClient() override { Close(); }
};

struct World {
    World() : clients(&service, kQueue), first(kQueue), second(kQueue) {
        Connect(first, 1);
        Connect(second, 2);
    }
    static void Connect(DrainingClient& client, DWORD tick) {
        char name[64];
        std::snprintf(name, sizeof name, kObexClientQueueFormat,
                      static_cast<unsigned long>(GetCurrentProcessId()), static_cast<unsigned long>(tick));
        client.Connect(name);
        for (int i = 0; i < 1000 && client.GetClientId() == 0; ++i) {
            Sleep(5);
        }
    }
    static constexpr char kQueue[] = "Global\\ObexClientsFuzz";
    FuzzService service;
    CClients clients;
    DrainingClient first;
    DrainingClient second;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static zeq::test::OwnMachine machine("zeq-obexclients-fuzz");  // its named objects go with it
    static World* world = new World;  // lives to the process's end, as the service would
    size_t at = 0;
    while (at + 2 <= size) {
        const uint8_t selector = data[at];
        const size_t length = std::min<size_t>(data[at + 1], size - at - 2);
        const BYTE* record = data + at + 2;
        at += 2 + length;
        const DWORD id = (selector & 3) == 0   ? world->first.GetClientId()
                   : (selector & 3) == 1 ? world->second.GetClientId()
                   : length >= 4         ? zeq::ReadLe32(record)
                                         : 0;
        world->service.changes = (selector & 8) != 0;
        CIpcMessage message;
        if (length > 0 && message.BuildData(id, static_cast<DWORD>(at), record, static_cast<DWORD>(length))) {
            world->clients.HandleDataReq(message);
        }
        if ((selector & 4) != 0 && (selector & 3) == 2) {
            CIpcMessage disconnect;
            if (disconnect.BuildDisconnect(id, 0)) {
                world->clients.HandleDisconnectReq(disconnect);
            }
        }
    }
    return 0;
}
