#include "drivers/stack/tests/hci_senders_standin.h"

#include "drivers/stack/hci_sync.h"

std::vector<StandinCommand> g_standin_sent;

// Weak, so that the real senders take their place once btstack carries them.
__attribute__((weak)) ULONG Hci_WritePageScanActivity(USHORT interval, USHORT window) {
    g_standin_sent.push_back({0x0C1C, {interval, window}});
    return 0;
}

__attribute__((weak)) ULONG Hci_HostNumberOfCompletedPackets(UCHAR count, const USHORT* handles, const USHORT* counts) {
    StandinCommand c{kHciOpHostNumberOfCompletedPackets, {count}};
    c.Values.insert(c.Values.end(), handles, handles + count);
    c.Values.insert(c.Values.end(), counts, counts + count);
    g_standin_sent.push_back(c);
    return 0;
}
