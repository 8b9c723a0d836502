// Controller input to the firmware service: the loader's vendor events in any order, with the
// service's requests in between. Memory data feeds a parameter-block read, so the block parser
// sees whatever the controller answers; a whole 1024-byte block can also be parsed directly.
//
// Input: records of [kind, bytes...]:
//   0 status (3 bytes)      1 memory data (status, length n, n bytes)
//   2 version text (n, n bytes)   3 second version text (n, n bytes)   4 parameter area (9 bytes)
//   5 ready (status events until the download is through)   6 start a parameter read
//   7 start a parameter write of one record (tag, n, n bytes)   8 start a flash update
//   9 parse a block (the next 1024 bytes, 0xFF where the input ends)   10 step time-out
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "drivers/stack/fw/fw_loader.h"
#include "drivers/stack/tests/fuzz_input.h"
#include "os/StackInterface.h"
#include "os/mem.h"
#include "os/startup.h"

// The firmware the loader downloads: a small image of the harness's own, linked in place of the
// driver's (the library's definition is then never pulled in), so that the ready loader is a few
// events away and not a download of hundreds of lines for every input. The image is the driver's
// constant data, not outside input; the S-record parser has a harness of its own.
const char FirmwareImage[][kFwImageLineSize] = {
    "S00600004844521B",
    "S315600010005A51484CF432000077340BA4500000006B",
    "S309600042F025B45470C7",
    "S705600010008A",
};
const ULONG FirmwareImageLines = sizeof(FirmwareImage) / sizeof(FirmwareImage[0]);

namespace {

using Input = zeq::stack::test::FuzzInput;

VOID Discard(const UCHAR*, ULONG) {}
BOOLEAN NoRawMode() { return FALSE; }
VOID FreeList(ULONG, FwParamRecord* list, ULONG_PTR) { Fw_FreeParamRecords(list); }

// Once per process: the driver library, the service's lower layer, and the image buffer, which
// every later init keeps (taking and zero-filling its 448 KB for each input cost more than most
// inputs).
bool Start() {
    MemInit(0);
    CallStaticConstructors();
    Fw_SetLowerLayer({Discard, NoRawMode});
    Fw_Init();
    Fw_SetAdapterLoaderMode(TRUE);
    Fw_StartLoader();
    return true;
}

void Step(Input& in) {
    ULONG n = 0;
    const uint8_t kind = in.U8() % 11;
    switch (kind) {
    case 0: {
        const UCHAR status = in.U8(), second = in.U8();
        return Fw_LoaderEvent(status, second, in.U8());
    }
    case 1: {
        const UCHAR status = in.U8();
        n = in.U8();
        const uint8_t* p = in.Bytes(&n);
        return Fw_MemoryDataEvent(status, kFwParamBlockAddress, p, n);
    }
    case 2:
    case 3: {
        n = in.U8();
        const uint8_t* p = in.Bytes(&n);
        return kind == 3 ? Fw_SecondVersionTextEvent(p, n) : Fw_VersionTextEvent(p, n);
    }
    case 4: {
        n = 9;
        const uint8_t* p = in.Bytes(&n);
        UCHAR area[9] = {};
        std::memcpy(area, p, n);
        return Fw_ParameterAreaEvent(area[0] | area[1] << 8, area[4] | area[5] << 8, area[8]);
    }
    case 5:
        for (ULONG i = 0; i < FirmwareImageLines + 8; ++i) {
            Fw_LoaderEvent(0, 2, kFwLoaderReady);
        }
        return;
    case 6:
        Fw_ReadParameterBlock(FreeList, 0);
        return;
    case 7: {
        FwParamRecord* list = nullptr;
        const UCHAR tag = in.U8();
        n = in.U8();
        const uint8_t* p = in.Bytes(&n);
        Fw_MergeParamRecord(&list, tag, p, static_cast<UCHAR>(n), in.U8() % 3);
        Fw_WriteParameterBlock(list, nullptr, 0);
        Fw_FreeParamRecords(list);
        return;
    }
    case 8: {
        PUCHAR buffer = nullptr;
        if (Fw_GetImageBuffer(&buffer) != 0) {
            n = 24;
            const uint8_t* p = in.Bytes(&n);
            std::memcpy(buffer, p, n);
            Fw_StartFlashUpdate(nullptr, 0);
        }
        return;
    }
    case 9: {
        UCHAR block[kFwParamBlockSize];
        std::memset(block, 0xFF, sizeof(block));
        n = kFwParamBlockSize;
        const uint8_t* p = in.Bytes(&n);
        std::memcpy(block, p, n);
        FwParamRecord* list = nullptr;
        Fw_ParseParamBlock(block, &list);
        Fw_FreeParamRecords(list);
        return;
    }
    default:
        Fw_StartLoader();  // what the step timer's expiry does after failing pending work
        return;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = Start();
    (void)started;
    // Each input starts from a fresh service on the buffer of the first.
    Fw_Init();
    Fw_SetAdapterLoaderMode(TRUE);
    Fw_StartLoader();
    Input in{data, size};
    while (in.left != 0) {
        Step(in);
    }
    return 0;
}
