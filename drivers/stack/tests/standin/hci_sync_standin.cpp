#include "drivers/stack/hci_sync.h"

std::vector<StandinCommand> g_standin_sent;
int g_standin_wakes;

namespace {
void* g_buffer;
uint32_t* g_status;
uint16_t g_opcode;
}  // namespace

void Hci_SetPendingCommand(void* buffer, uint32_t* status, uint16_t opcode) {
    g_buffer = buffer;
    g_status = status;
    g_opcode = opcode;
}

int Hci_MatchPendingCommand(void** buffer, uint32_t** status, uint16_t opcode) {
    if (opcode != g_opcode) {
        if (buffer != nullptr) {
            *buffer = nullptr;
        }
        return 0;
    }
    if (buffer != nullptr && g_buffer != nullptr) {
        *buffer = g_buffer;
    }
    *status = g_status;
    g_opcode = 0;
    return 1;
}

void Hci_SignalCommandComplete() {
    ++g_standin_wakes;
}

int32_t Hci_WritePageScanActivity(uint16_t interval, uint16_t window) {
    g_standin_sent.push_back({0x0C1C, {interval, window}});
    return 0;
}

int32_t Hci_HostNumberOfCompletedPackets(uint8_t count, const uint16_t* handles, const uint16_t* counts) {
    StandinCommand c{0x0C35, {count}};
    c.Values.insert(c.Values.end(), handles, handles + count);
    c.Values.insert(c.Values.end(), counts, counts + count);
    g_standin_sent.push_back(c);
    return 0;
}
