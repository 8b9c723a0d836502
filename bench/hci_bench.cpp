// The HCI transport's data paths on a transport object that completes every transfer at once:
// an ACL packet built from a BtPacket's headers and segments straight into an ACL-out request,
// and a received ACL packet handed through "HCI_List" to the receiver.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "drivers/stack/rtos/BtPacket.h"
#include "drivers/stack/hci/hci_transport.h"
#include "os/CtlrInterface.h"
#include "os/Transport.h"
#include "os/StackInterface.h"

namespace {

// Completes out transfers as they are submitted; keeps in transfers for the benchmark to fill.
class InstantUsb final : public CTransport {
public:
    ULONG SelectAlternate(ULONG) override { return 1; }
    ULONG Start(TransportCompletion completion, TransportError error) override {
        m_completion = completion;
        m_error = error;
        return 1;
    }
    ULONG Stop() override { return 0; }
    TransportRequest* AllocRequest(ULONG kind, ULONG size) override {
        size_t header = kind == kRequestIso ? sizeof(TransportIsoRequest) : sizeof(TransportRequest);
        auto* memory = new UCHAR[header + size]();
        auto* request = reinterpret_cast<TransportRequest*>(memory);
        request->transport = this;
        request->data = memory + header;
        request->capacity = size;
        request->kind = kind;
        return request;
    }
    VOID FreeRequest(TransportRequest* request) override {
        delete[] reinterpret_cast<UCHAR*>(request);
    }
    ULONG MaxRequestSize() override { return 0x10000; }
    ULONG MaxTransfer(ULONG) override { return 8192; }
    ULONG QueueDepth(ULONG) override { return 0; }
    VOID Submit(TransportRequest* request) override {
        if (request->type == kAclDataIn) {
            aclIn.push_back(request);
        } else if (request->type == kAclDataOut || request->type == kHciCommand) {
            request->actual = request->length;
            m_completion(request);
        }
    }
    ULONG AbortPipe(ULONG) override { return 0; }
    BOOLEAN IsConfigured() override { return TRUE; }
    ULONG AbortAll() override { return 0; }
    NTSTATUS SetConfiguration(LONG) override { return 0; }

    // Completes the oldest ACL-in request with a packet.
    void Receive(const UCHAR* bytes, ULONG length) {
        TransportRequest* request = aclIn.front();
        aclIn.erase(aclIn.begin());
        memcpy(request->data + 1, bytes, length);
        request->actual = length;
        Bt_Lock();
        m_completion(request);
        Bt_Unlock();
    }

    std::vector<TransportRequest*> aclIn;
};

class Controller final : public CCtlrInterface {
public:
    Controller() { Register(0); }
    CTransport* Transport(ULONG n) override { return n == 0 ? &usb : nullptr; }
    InstantUsb usb;
};

ULONG g_received = 0;

Controller& Load() {
    static Controller* controller = [] {
        MemInit(0);
        CallStaticConstructors();
        auto* c = new Controller;
        Hci_TransportInit(0, 0, kHciAclSize);
        Hci_TransportStart();
        HciReceivers receivers{};
        receivers.aclData = [](ULONG, ULONG, ULONG, const UCHAR*, ULONG length) {
            g_received += length;
        };
        Hci_SetReceivers(receivers);
        return c;
    }();
    return *controller;
}

void BM_AclSend(benchmark::State& state) {
    Load();
    std::vector<UCHAR> payload(static_cast<size_t>(state.range(0)), 0x5A);
    const UCHAR l2cap[4] = {0, 0, 0x40, 0};
    for (auto _ : state) {
        BtPacket* packet = Bt_AllocPacket();
        memcpy(Bt_PrependHeader(packet, sizeof(l2cap)), l2cap, sizeof(l2cap));
        packet->first = {static_cast<ULONG>(payload.size()), payload.data()};
        if (Hci_SendAcl(1, 2, 0, packet) != kHciSent)
            state.SkipWithError("send refused");
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AclSend)->Arg(27)->Arg(339)->Arg(1017);

void BM_AclReceive(benchmark::State& state) {
    Controller& controller = Load();
    std::vector<UCHAR> packet(4 + static_cast<size_t>(state.range(0)), 0x5A);
    packet[0] = 0x01;
    packet[1] = 0x20;
    packet[2] = static_cast<UCHAR>(state.range(0));
    packet[3] = static_cast<UCHAR>(state.range(0) >> 8);
    for (auto _ : state) {
        controller.usb.Receive(packet.data(), static_cast<ULONG>(packet.size()));
        Hci_RunReceiveList();
    }
    benchmark::DoNotOptimize(g_received);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AclReceive)->Arg(27)->Arg(339)->Arg(1021);

}  // namespace
