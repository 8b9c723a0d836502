#include "pan/pan_log.h"

#include <atomic>
#include <cctype>
#include <cstdio>

#include "platform/win32/debugapi.h"

namespace pan {
namespace {

constexpr const char* kChannelNames[kLogChannels] = {"InfoEx2", "InfoEx", "Info", "InfoQMSI", "Stat", "Packet"};
std::atomic<DEBUG_HANDLE> g_channels[kLogChannels];
std::atomic<bool> g_beep{false};
constexpr unsigned kSweepStep = 10;

}  // namespace

void PanLog_LookUpChannels() {
    for (int i = 0; i < kLogChannels; ++i) {
        g_channels[i] = debug_gethandle(kChannelNames[i]);
    }
}

DEBUG_HANDLE PanLog_Channel(PanLogChannel channel) {
    DEBUG_HANDLE h = g_channels[channel];
    if (h == nullptr) {
        h = debug_gethandle(kChannelNames[channel]);
        g_channels[channel] = h;
    }
    return h;
}

void PanLog_SetBeep(bool on) { g_beep = on; }

void PanLog_Sweep(unsigned from, unsigned to) {
    if (!g_beep) {
        return;
    }
    for (unsigned f = from; from <= to ? f <= to : f >= to; f = from <= to ? f + kSweepStep : f - kSweepStep) {
        Beep(f, 1);
    }
}

void PanLog_DumpPacket(const uint8_t* data, uint32_t length, const char* direction) {
    if (!bDebugOutput) {
        return;
    }
    PanTrace(LogPacket, "Dump-Packet, len=%d, direction %s", static_cast<int>(length), direction);
    for (uint32_t line = 0; line < length; line += 16) {
        char hex[16 * 3 + 4 + 1] = {};
        char text[17] = {};
        int at = 0;
        for (uint32_t i = 0; i < 16 && line + i < length; ++i) {
            const uint8_t b = data[line + i];
            at += std::snprintf(hex + at, sizeof hex - static_cast<size_t>(at), i % 4 == 3 ? "%02X  " : "%02X ", b);
            text[i] = std::isalnum(b) != 0 ? static_cast<char>(b) : '.';
        }
        PanTrace(LogPacket, "%-52s%s", hex, text);
    }
}

}  // namespace pan
