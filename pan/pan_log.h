#pragma once
// The PAN application's log channels (switched by the debug values of the same names) and its
// error log, both written through zeqcsock.
#include <cstdint>

#include "lib/shared/zeqcsock/zeqcsock.h"

namespace pan {

enum PanLogChannel { LogInfoEx2, LogInfoEx, LogInfo, LogInfoQmsi, LogStat, LogPacket, kLogChannels };

// Looks the six channels up again (at start and when the debug values change).
void PanLog_LookUpChannels();
DEBUG_HANDLE PanLog_Channel(PanLogChannel channel);

// The debug switch "Beep": start and stop tones.
void PanLog_SetBeep(bool on);
// A sweep of 1-ms tones from `from` to `to` Hz in steps of 10 Hz, when "Beep" is on.
void PanLog_Sweep(unsigned from, unsigned to);
// Received data on the "Packet" channel: "Dump-Packet, len=%d, direction %s", then lines of 16
// bytes in hex (grouped by four) and as characters ('.' for all but letters and digits).
void PanLog_DumpPacket(const uint8_t* data, uint32_t length, const char* direction);

}  // namespace pan

// A trace line on a channel; nothing is formatted while no debug value is on.
#define PanTrace(channel, ...)                                           \
    do {                                                                 \
        if (bDebugOutput) {                                              \
            debugmsg(::pan::PanLog_Channel(::pan::channel), __VA_ARGS__); \
        }                                                                \
    } while (0)
