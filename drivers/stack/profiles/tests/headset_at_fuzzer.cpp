// What a headset sends to the audio gateway: AT bytes on two DLCs in frames of any size, with
// the gateway's steps, RFCOMM taking the lines, gain requests, the DLCs becoming ready, hang-ups,
// SCO completions and a DLC closed and opened again between them. Every line the headset gets is
// one of the gateway's own, and the line buffers never pass their limit.
//
// Input: steps of a kind byte (bits 0-2: 0 a frame, 1 the gateway runs, 2 RFCOMM takes the lines,
// 3 a gain request, 4 the DLC is ready, 5 a hang-up, 6 the SCO set-up completes, 7 the DLC closes
// and opens again; bit 3 picks the DLC) and its operands.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "drivers/stack/hm/hm_command.h"
#include "drivers/stack/layer_entries.h"
#include "drivers/stack/profiles/headset_internal.h"
#include "drivers/stack/profiles/tests/headset_fakes.h"
#include "drivers/stack/rtos/BtPacket.h"
#include "drivers/stack/tests/fuzz_input.h"
#include "drivers/stack/tests/loopback_usb.h"
#include "os/StackLock.h"
#include "os/startup.h"

namespace {

using namespace zeq::stack::test;

constexpr uint32_t kWords[2] = {0x0103, 0x0105};
constexpr uint32_t kBlockSize = 60;

bool Start() {
    MemInit(0);
    CallStaticConstructors();
    new LoopbackController;  // the system timer's controller, for the button guard
    Os_InitTimers();
    return true;
}

void Check(bool holds) {
    if (!holds) {
        __builtin_trap();
    }
}

bool GatewayLine(const std::string& line) {
    if (line == "\r\nOK\r\n" || line == "\r\nERROR\r\n") {
        return true;
    }
    // "\r\n+VGS=" or "\r\n+VGM=", one or two digits, "\r\n".
    return line.size() >= 10 && line.size() <= 11 &&
           (line.compare(0, 7, "\r\n+VGS=") == 0 || line.compare(0, 7, "\r\n+VGM=") == 0) &&
           line.compare(line.size() - 2, 2, "\r\n") == 0;
}

void TakeLines(uint32_t word) {
    const HsDlc& dlc = Fakes().Dlcs[word];
    if (dlc.Source == nullptr) {
        return;
    }
    uint8_t buffer[128];
    for (uint32_t length; (length = dlc.Source(FakeMux(), word, buffer)) != 0;) {
        Check(length <= sizeof buffer && GatewayLine(std::string(reinterpret_cast<char*>(buffer), length)));
    }
}

void Open(uint32_t word) {
    Hs_DlcOpened(FakeMux(), word, kBlockSize);
    while (Hs_ProcessEvent() != 0) {
    }
}

void Step(FuzzInput& in, uint8_t kind) {
    const uint32_t word = kWords[kind >> 3 & 1];
    const HsDlc& dlc = Fakes().Dlcs[word];
    switch (kind & 7) {
        case 0: {
            uint32_t length = in.U8();
            const uint8_t* bytes = in.Bytes(&length);
            if (dlc.Received != nullptr) {
                CStackLockScope lock;
                dlc.Received(FakeMux(), word, bytes, length);
            }
            break;
        }
        case 1:
            for (int i = 0; i < 4 && Hs_ProcessEvent() != 0; ++i) {
            }
            break;
        case 2: TakeLines(word); break;
        case 3: {
            const uint8_t gain = in.U8();
            PlciRecord* plci = &Fakes().Plcis[kind >> 3 & 1];
            Check((gain & 0x80) != 0 ? Hs_SetMicGain(plci, gain & 0x1F) <= HS_GAIN_REFUSED
                                     : Hs_SetSpeakerGain(plci, gain & 0x1F) <= HS_GAIN_REFUSED);
            break;
        }
        case 4:
            if (dlc.Ready != nullptr) {
                CStackLockScope lock;
                dlc.Ready(FakeMux(), word);
            }
            break;
        case 5: Hs_HangUp(&Fakes().Plcis[kind >> 3 & 1]); break;
        case 6:
            if (!Fakes().Commands.empty()) {
                const HmRecord command = Fakes().Commands.back();
                Fakes().Commands.pop_back();
                const uint32_t handle = in.U8();
                const uint32_t cls = in.U8() % 8;
                if (command.w[HM_W_CODE] == HM_CMD_CONNECT) {
                    CompleteCommand(command, {0, 0, handle, 0, cls, 0});
                } else {
                    CompleteCommand(command, {0, 0, handle, cls, 0});
                }
            }
            break;
        default:
            Hs_DlcClosed(FakeMux(), word, 0);
            Open(word);
            break;
    }
    for (const HsConnection* connection = Hs_FirstConnection(); connection != nullptr; connection = connection->Next) {
        Check(connection->LineLength <= HS_LINE_MAX);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = Start();
    if (!started) {
        return 0;
    }
    ResetHeadsetFakes();
    if (Hs_Init() != 0) {
        return 0;
    }
    for (uint32_t word : kWords) {
        AddHeadsetPlci(word == kWords[0] ? 0 : 1, word);
        Open(word);
    }
    FuzzInput in{data, size};
    while (in.left > 0) {
        Step(in, in.U8());
    }
    while (Hs_ProcessEvent() != 0) {
    }
    for (uint32_t word : kWords) {
        TakeLines(word);
    }
    Hs_Exit();
    ResetHeadsetFakes();
    return 0;
}

// The driver library's calls into the stack, which this harness does not run.
LONG Bt_StackThreadBody() { return 0; }
ULONG Bt_GetApplRecordSize() { return 608; }
