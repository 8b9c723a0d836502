// The HCI transport's data paths on a transport object that completes every transfer at once:
// an ACL packet built from a BtPacket's headers and segments straight into an ACL-out request,
// and a received ACL packet handed through "HCI_List" to the receiver.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/instruction_count.h"
#include "drivers/stack/rtos/BtPacket.h"
#include "drivers/stack/hci/hci_transport.h"
#include "drivers/stack/tests/loopback_usb.h"

namespace {

using zeq::stack::test::LoopbackController;

ULONG g_received = 0;

LoopbackController& Load() {
    static LoopbackController* controller = [] {
        MemInit(0);
        CallStaticConstructors();
        auto* c = new LoopbackController;
        c->usb.loopback = false;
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
    const InstructionCount instructions;
    const uint64_t instructionsAtStart = instructions.Read();
    for (auto _ : state) {
        BtPacket* packet = Bt_AllocPacket();
        memcpy(Bt_PrependHeader(packet, sizeof(l2cap)), l2cap, sizeof(l2cap));
        packet->first = {static_cast<ULONG>(payload.size()), payload.data()};
        if (Hci_SendAcl(1, 2, 0, packet) != kHciSent)
            state.SkipWithError("send refused");
    }
    instructions.Report(state, "instr/packet", instructionsAtStart, static_cast<double>(state.iterations()));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AclSend)->Arg(27)->Arg(339)->Arg(1017);

void BM_AclReceive(benchmark::State& state) {
    LoopbackController& controller = Load();
    std::vector<UCHAR> packet(4 + static_cast<size_t>(state.range(0)), 0x5A);
    packet[0] = 0x01;
    packet[1] = 0x20;
    packet[2] = static_cast<UCHAR>(state.range(0));
    packet[3] = static_cast<UCHAR>(state.range(0) >> 8);
    const InstructionCount instructions;
    const uint64_t instructionsAtStart = instructions.Read();
    for (auto _ : state) {
        controller.usb.Receive(packet.data(), static_cast<ULONG>(packet.size()));
        Hci_RunReceiveList();
    }
    instructions.Report(state, "instr/packet", instructionsAtStart, static_cast<double>(state.iterations()));
    benchmark::DoNotOptimize(g_received);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AclReceive)->Arg(27)->Arg(339)->Arg(1021);

}  // namespace
