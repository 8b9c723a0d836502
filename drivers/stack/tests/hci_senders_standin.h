#pragma once
// Test stand-in for the two HCI senders the HCI manager base calls (Write Page Scan Activity,
// Host Number Of Completed Packets) until the senders are in btstack: they record what they
// would send.
#include <cstdint>
#include <vector>

struct StandinCommand {
    uint16_t Opcode;
    std::vector<uint16_t> Values;
};
extern std::vector<StandinCommand> g_standin_sent;
