#pragma once
// Test stand-in for the synchronous HCI command layer until it lands: the pending-command record
// and the senders the HCI manager base calls, which record what they would send.
#include <cstdint>
#include <vector>

void Hci_SetPendingCommand(void* buffer, uint32_t* status, uint16_t opcode);
int Hci_MatchPendingCommand(void** buffer, uint32_t** status, uint16_t opcode);
void Hci_SignalCommandComplete();
int32_t Hci_WritePageScanActivity(uint16_t interval, uint16_t window);
int32_t Hci_HostNumberOfCompletedPackets(uint8_t count, const uint16_t* handles, const uint16_t* counts);

// What the stand-in senders were asked to send: opcode and parameters.
struct StandinCommand {
    uint16_t Opcode;
    std::vector<uint16_t> Values;
};
extern std::vector<StandinCommand> g_standin_sent;
extern int g_standin_wakes;
